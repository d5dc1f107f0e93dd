// The setting readers of the three processes on any bytes as the project's
// setting.xml: each process's settings node over a project folder of its
// own, then the text that names a setting's value in a failure, for every
// value read. A document that does not parse leaves the defaults; nothing
// may fail but a Kelo::Exception, and a record read must keep the readers'
// rules.
#include "ICPMatrixProcess.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_folder.hpp"

namespace {

using Kelo::ARGVAR;

// The project folder, with a trailing slash; it goes at exit.
const std::string &project () {
	static const std::string kPath = [] () {
		// the nodes log every step; only errors are kept
		for (Kelo::EFLAG i = 3; i <= 7; i++)
			Kelo::Singleton<Kelo::ConsoleService>::instance ().enable (i);
		return fuzz_folder::own_folder ("fuzz_settings") + "/";
	}();
	return kPath;
}

// The settings node of a process, played over the project; null when it
// failed (a merge of contradicting elements, the house alignment's cosine).
template <class IMPL>
const typename IMPL::CON_mSetting *read (Kelo::SyntaxTree &tree, const Kelo::String<char> &path) {
	const typename IMPL::CON_mSetting &ret = tree.stack (ARGVAR<typename IMPL::CON_mSetting>);
	tree.redo (ARGVAR<typename IMPL::VAR_mWorkingPath>, path);
	try {
		tree.play ();
	} catch (const Kelo::Exception &) {
		return nullptr;
	}
	return &ret;
}

void name (const char *key, const __int64 &value) {
	if (Ardan::ProcessFrame::setting_text (key, value).empty ())
		__builtin_trap ();
}

// The shortest text of a double reads back as the same double.
void name (const char *key, const double &value) {
	const std::string text = Ardan::ProcessFrame::setting_text (key, value);
	const std::size_t at = text.find (" = ");
	if (at == std::string::npos)
		__builtin_trap ();
	const double back = std::strtod (text.c_str () + at + 3, nullptr);
	if (!(back == value || (std::isnan (back) && std::isnan (value))))
		__builtin_trap ();
}

// The values of a settings record, by key.
struct VALUES {
	std::vector<std::pair<const char *, __int64>> mIntegers;
	std::vector<std::pair<const char *, double>> mReals;
};

// Plays the process's settings node and names each value that values gives
// for its record; a thread count above the machine's must be capped (zero
// and below stay).
template <class IMPL, class VALUES_OF>
void read_process (const VALUES_OF &values_of) {
	const Kelo::String<char> path (project ().c_str ());
	Kelo::SyntaxTree tree;
	const typename IMPL::CON_mSetting *const record = read<IMPL> (tree, path);
	if (record == nullptr)
		return;
	const __int64 threads = record->mThreadConcurrency;
	if (threads > Kelo::RuntimeProc::thread_concurrency () && threads > 0)
		__builtin_trap ();
	const VALUES values = values_of (*record);
	for (const auto &[key, value] : values.mIntegers)
		name (key, value);
	for (const auto &[key, value] : values.mReals)
		name (key, value);
}

void read_all () {
	read_process<Ardan::ICPMatrixProcess::Private::Implement> ([] (const auto &s) {
		// an angle's cosine, taken without its sign
		if (!(s.mHouseVPRansacThresholdCos >= 0 && s.mHouseVPRansacThresholdCos <= 1))
			__builtin_trap ();
		return VALUES {{{"mThreadConcurrency", s.mThreadConcurrency}, {"mHouseVPRansacInlierSampleLimit", s.mHouseVPRansacInlierSampleLimit}, {"mPanoramaImageWidthLimit", s.mPanoramaImageWidthLimit}, {"mPanoramaImageHeightLimit", s.mPanoramaImageHeightLimit}, {"mPanoramaImageCompress", s.mPanoramaImageCompress}, {"mPanoramaImageWidth", s.mPanoramaImageWidth}, {"mPanoramaImageHeight", s.mPanoramaImageHeight}, {"mPanoramaDepthmapWidth", s.mPanoramaDepthmapWidth}, {"mPanoramaDepthmapHeight", s.mPanoramaDepthmapHeight}, {"mFileWriterBufferSize", s.mFileWriterBufferSize}},
			{{"mHouseVPRansacThreshold", s.mHouseVPRansacThreshold}, {"mHouseVPRansacInlierLowPercent", s.mHouseVPRansacInlierLowPercent}, {"mHousePCADeflectionAngle", s.mHousePCADeflectionAngle}, {"mHouseVPDeflectionAngle", s.mHouseVPDeflectionAngle}, {"mPanoramaDepthmapMaxDepth", s.mPanoramaDepthmapMaxDepth}, {"mPanoramaPuckShaftDefault", s.mPanoramaPuckShaftDefault}, {"mPanoramaPuckWidth", s.mPanoramaPuckWidth}, {"mPanoramaPuckRansacThreshold", s.mPanoramaPuckRansacThreshold}}};
	});
	read_process<Ardan::PointCloudProcess::Private::Implement> ([] (const auto &s) {
		return VALUES {{{"mThreadConcurrency", s.mThreadConcurrency}, {"mBilateralSmoothNeighborhoodSizeSLAM", s.mBilateralSmoothNeighborhoodSizeSLAM}, {"mBilateralSmoothNeighborhoodSizeSfM", s.mBilateralSmoothNeighborhoodSizeSfM}, {"mFilterSearchNeighborhoodSize", s.mFilterSearchNeighborhoodSize}, {"mPointCloudUniformChunkMaxDepth", s.mPointCloudUniformChunkMaxDepth}, {"mPointCloudUniformChunkCapacity", s.mPointCloudUniformChunkCapacity}, {"mPointCloudSampleMaxCount", s.mPointCloudSampleMaxCount}, {"mFileWriterBufferSize", s.mFileWriterBufferSize}},
			{{"mBilateralSmoothSharpnessAngleSLAM", s.mBilateralSmoothSharpnessAngleSLAM}, {"mPointCloudUniformVoxelWidthSLAM", s.mPointCloudUniformVoxelWidthSLAM}, {"mBilateralSmoothSharpnessAngleSfM", s.mBilateralSmoothSharpnessAngleSfM}, {"mPointCloudUniformVoxelWidthSfM", s.mPointCloudUniformVoxelWidthSfM}, {"mPointCloudPreviewDownSampleSize", s.mPointCloudPreviewDownSampleSize}, {"mDeleteGoodNormalMinRatio", s.mDeleteGoodNormalMinRatio}, {"mFilterPointCloudMinRatio", s.mFilterPointCloudMinRatio}}};
	});
	read_process<Ardan::PointCloudColorProcess::Private::Implement> ([] (const auto &s) {
		return VALUES {{{"mThreadConcurrency", s.mThreadConcurrency}, {"mFileWriterBufferSize", s.mFileWriterBufferSize}, {"mPanoramaImageYFovLimitL", s.mPanoramaImageYFovLimitL}, {"mPanoramaImageYFovLimitH", s.mPanoramaImageYFovLimitH}, {"mPointCloudAdjacentCount", s.mPointCloudAdjacentCount}, {"mHiddenPointRemovalBlockNum", s.mHiddenPointRemovalBlockNum}, {"mHiddenPointRemovalMinPointNum", s.mHiddenPointRemovalMinPointNum}},
			{{"mPanoramaDepthmapIdentity", s.mPanoramaDepthmapIdentity}, {"mPanoramaImageUpAddDepth", s.mPanoramaImageUpAddDepth}, {"mPanoramaImageDepthMinLimit", s.mPanoramaImageDepthMinLimit}, {"mPanoramaVisibleDepthThreshold", s.mPanoramaVisibleDepthThreshold}, {"mPointCloudVoxelWidthInit", s.mPointCloudVoxelWidthInit}, {"mPointCloudAdjacentDistance", s.mPointCloudAdjacentDistance}}};
	});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	{
		std::ofstream file (project () + "setting.xml", std::ios::binary | std::ios::trunc);
		file.write (reinterpret_cast<const char *> (data), std::streamsize (size));
		if (!file)
			std::abort ();
	}
	read_all ();
	return 0;
}
