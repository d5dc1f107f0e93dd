// The nodes that bring the project's inputs into the point-cloud and
// colouring graphs, and the output folders of every process.

#include "ICPMatrixProcess.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <cmath>

namespace {

using Kelo::ARGVAR;
using Kelo::String;
using namespace Kelo::Literals;
using namespace reconstruction_test;
using CloudImpl = Ardan::PointCloudProcess::Private::Implement;
using ColourImpl = Ardan::PointCloudColorProcess::Private::Implement;
using AlignImpl = Ardan::ICPMatrixProcess::Private::Implement;

// Asked at run time, so the expected thread counts fit whatever machine runs the tests.
__int64 hardware_threads () {
	return Kelo::RuntimeProc::thread_concurrency ();
}

// Bounds from above alone: with 8 hardware threads 64 becomes 8 and 4 stays 4, while 0 and -3 pass
// through unchanged. std::min returns a reference that may be to the temporary count, but
// returning by value copies it in time.
__int64 capped (const __int64 &count) {
	return std::min (count, hardware_threads ());
}

// The keys go in verbatim, so they have to be well-formed XML themselves. The process name selects
// the element, which lets a test write settings that belong to another process.
std::string setting_of (const char *process, const std::string &keys) {
	return std::string ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<_Tessaray><") + process + ">" + keys + "</" + process + "></_Tessaray>\n";
}

// No settings text is passed to the project, so the values below come from the node itself. Real
// values are compared exactly, since a default has to be the same double as its literal here.
TEST (PointCloudInputs, SettingsKeepTheirDefaultsWithoutAFile) {
	Project<CloudImpl> project (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	const auto &setting = project.play<CloudImpl::CON_mSetting> ();
	EXPECT_EQ (setting.mThreadConcurrency, capped (64));
	EXPECT_EQ (setting.mBilateralSmoothNeighborhoodSizeSLAM, 60);
	EXPECT_EQ (setting.mBilateralSmoothSharpnessAngleSLAM, 60.0);
	EXPECT_EQ (setting.mPointCloudUniformVoxelWidthSLAM, 0.02);
	EXPECT_EQ (setting.mBilateralSmoothNeighborhoodSizeSfM, 30);
	EXPECT_EQ (setting.mBilateralSmoothSharpnessAngleSfM, 30.0);
	EXPECT_EQ (setting.mPointCloudUniformVoxelWidthSfM, 0.01);
	EXPECT_EQ (setting.mPointCloudPreviewDownSampleSize, 30.0);
	EXPECT_EQ (setting.mFilterSearchNeighborhoodSize, 30);
	EXPECT_EQ (setting.mDeleteGoodNormalMinRatio, 0.4);
	EXPECT_EQ (setting.mFilterPointCloudMinRatio, 0.01);
	EXPECT_EQ (setting.mPointCloudUniformChunkMaxDepth, 16);
	EXPECT_EQ (setting.mPointCloudUniformChunkCapacity, 5000000);
	EXPECT_EQ (setting.mPointCloudSampleMaxCount, 200000000);
	EXPECT_EQ (setting.mFileWriterBufferSize, 268435456);
}

TEST (PointCloudInputs, EachKeyIsReadOrKeepsItsDefault) {
	// Each row names one or two keys and lists four results, so a key the row leaves out is
	// checked for its default too. Text that is not wholly a number ("0.5x", "abc"), attributes
	// other than v, and a child element inside the key all leave the default in place. So does
	// 99999999999999999999, which is beyond the 64-bit maximum of about 9.2e18. A real key does
	// accept "inf".
	const struct {
		const char *mKeys;
		__int64 mThreads;
		double mPreview;
		__int64 mNeighbours;
		double mRatio;
	} cases[] = {
		{R"(<mPointCloudPreviewDownSampleSize v="10"/>)", capped (64), 10.0, 30, 0.4},
		{R"(<mThreadConcurrency v="1000"/>)", capped (1000), 30.0, 30, 0.4},
		{R"(<mThreadConcurrency v="4"/>)", capped (4), 30.0, 30, 0.4},
		{R"(<mThreadConcurrency v="0"/><mFilterSearchNeighborhoodSize v="12"/>)", 0, 30.0, 12, 0.4},
		{R"(<mThreadConcurrency v="-3"/>)", -3, 30.0, 30, 0.4},
		// a real key without a fraction; an integer key with one keeps its default
		{R"(<mDeleteGoodNormalMinRatio v="1"/><mFilterSearchNeighborhoodSize v="12.5"/>)", capped (64), 30.0, 30, 1.0},
		{R"(<mFilterSearchNeighborhoodSize a="1" b="2"/><mDeleteGoodNormalMinRatio v="0.5x"/>)", capped (64), 30.0, 30, 0.4},
		{R"(<mFilterSearchNeighborhoodSize v="7"><x v="1"/></mFilterSearchNeighborhoodSize><mDeleteGoodNormalMinRatio/>)", capped (64), 30.0, 30, 0.4},
		{R"(<mFilterSearchNeighborhoodSize v="abc"/><mPointCloudPreviewDownSampleSize v="inf"/>)", capped (64), INFINITY, 30, 0.4},
		{R"(<mFilterSearchNeighborhoodSize v="99999999999999999999"/>)", capped (64), 30.0, 30, 0.4},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mKeys);
		// A new project for each row, so no value read for one row can reach the next.
		Project<CloudImpl> project (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})", setting_of ("PointCloudProcess", i.mKeys).c_str ());
		const auto &setting = project.play<CloudImpl::CON_mSetting> ();
		// The count is capped whether it comes from the file or from the default: 1000 gives the
		// hardware count on a machine with fewer threads, while 0 and -3 arrive as written.
		EXPECT_EQ (setting.mThreadConcurrency, i.mThreads);
		EXPECT_EQ (setting.mPointCloudPreviewDownSampleSize, i.mPreview);
		EXPECT_EQ (setting.mFilterSearchNeighborhoodSize, i.mNeighbours);
		EXPECT_EQ (setting.mDeleteGoodNormalMinRatio, i.mRatio);
		// No row sets this key, so it must keep its default whatever else the element holds.
		EXPECT_EQ (setting.mPointCloudSampleMaxCount, 200000000);
	}
}

TEST (ColourInputs, SettingsKeepTheirDefaultsWithoutTheirElement) {
	// The settings do exist here, but under the point cloud's element. Its thread count of 2 must
	// not reach the colouring, which falls back to its default of 64, capped.
	Project<ColourImpl> project (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})", setting_of ("PointCloudProcess", R"(<mThreadConcurrency v="2"/>)").c_str ());
	const auto &setting = project.play<ColourImpl::CON_mSetting> ();
	EXPECT_EQ (setting.mThreadConcurrency, capped (64));
	EXPECT_EQ (setting.mPanoramaDepthmapIdentity, 256.0);
	EXPECT_EQ (setting.mFileWriterBufferSize, 268435456);
	EXPECT_EQ (setting.mPanoramaImageYFovLimitL, 180);
	EXPECT_EQ (setting.mPanoramaImageYFovLimitH, 360);
	EXPECT_EQ (setting.mPanoramaImageUpAddDepth, 10.0);
	EXPECT_EQ (setting.mPanoramaImageDepthMinLimit, 0.2);
	EXPECT_EQ (setting.mPointCloudAdjacentCount, 8);
	EXPECT_EQ (setting.mHiddenPointRemovalBlockNum, 360);
	EXPECT_EQ (setting.mHiddenPointRemovalMinPointNum, 40);
	EXPECT_EQ (setting.mPanoramaVisibleDepthThreshold, 0.5);
	EXPECT_EQ (setting.mPointCloudVoxelWidthInit, 0.01);
	EXPECT_EQ (setting.mPointCloudAdjacentDistance, 0.1);
}

// The node derives mHouseVPRansacThresholdCos from the threshold in degrees, so both are checked:
// the default of 10 degrees gives about 0.9848. That comparison allows a few units in the last
// place because the value is computed, while the plain defaults are compared exactly.
TEST (AlignmentInputs, SettingsAndTheThresholdCosine) {
	Project<AlignImpl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	const auto &defaults = project.play<AlignImpl::CON_mSetting> ();
	EXPECT_EQ (defaults.mThreadConcurrency, capped (64));
	EXPECT_EQ (defaults.mHouseVPRansacThreshold, 10.0);
	EXPECT_DOUBLE_EQ (defaults.mHouseVPRansacThresholdCos, 0.984807753012208);
	EXPECT_EQ (defaults.mHouseVPRansacInlierSampleLimit, 100);
	EXPECT_EQ (defaults.mHouseVPRansacInlierLowPercent, 50.0);
	EXPECT_EQ (defaults.mHousePCADeflectionAngle, 0.0);
	EXPECT_EQ (defaults.mHouseVPDeflectionAngle, 0.0);
	EXPECT_EQ (defaults.mPanoramaImageWidthLimit, 2048);
	EXPECT_EQ (defaults.mPanoramaImageHeightLimit, 1024);
	EXPECT_EQ (defaults.mPanoramaImageCompress, 95);
	EXPECT_EQ (defaults.mPanoramaImageWidth, 2048);
	EXPECT_EQ (defaults.mPanoramaImageHeight, 1024);
	EXPECT_EQ (defaults.mPanoramaDepthmapWidth, 512);
	EXPECT_EQ (defaults.mPanoramaDepthmapHeight, 256);
	EXPECT_EQ (defaults.mPanoramaDepthmapMaxDepth, 50.0);
	EXPECT_EQ (defaults.mPanoramaPuckShaftDefault, 1.5);
	EXPECT_EQ (defaults.mPanoramaPuckWidth, 0.3);
	EXPECT_EQ (defaults.mPanoramaPuckRansacThreshold, 0.3);
	EXPECT_EQ (defaults.mFileWriterBufferSize, 268435456);

	// The cosine is expected without its sign: 190 and 170 degrees both have a cosine of about
	// -0.9848, and both must give the value of 10 degrees. The first row also shows an integer key
	// with a fraction (2048.5) keeping 2048 and a real key taking "1"; in the second, attributes
	// other than v leave 0.3.
	const struct {
		const char *mKeys;
		double mCos;
		__int64 mWidth;
		double mPuckWidth;
	} cases[] = {
		{R"(<mHouseVPRansacThreshold v="190"/><mPanoramaImageWidth v="2048.5"/><mPanoramaPuckWidth v="1"/>)", defaults.mHouseVPRansacThresholdCos, 2048, 1.0},
		{R"(<mHouseVPRansacThreshold v="170"/><mPanoramaImageWidth v="4096"/><mPanoramaPuckWidth a="1" b="2"/>)", defaults.mHouseVPRansacThresholdCos, 4096, 0.3},
		{R"(<mHouseVPRansacThreshold v="90"/>)", 0.0, 2048, 0.3},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mKeys);
		Project<AlignImpl> configured (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})", setting_of ("ICPMatrixProcess", i.mKeys).c_str ());
		const auto &setting = configured.play<AlignImpl::CON_mSetting> ();
		// The tolerance is for the 90 degree row, where pi / 2 is not exact in a double and the
		// cosine comes out near 6e-17 instead of 0. Near 0.98 neighbouring doubles are about
		// 1.1e-16 apart, so the other two rows still have to match to the last bit.
		EXPECT_NEAR (setting.mHouseVPRansacThresholdCos, i.mCos, 1e-16);
		EXPECT_EQ (setting.mPanoramaImageWidth, i.mWidth);
		EXPECT_EQ (setting.mPanoramaPuckWidth, i.mPuckWidth);
	}
	// an infinite threshold has no cosine
	Project<AlignImpl> infinite (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})", setting_of ("ICPMatrixProcess", R"(<mHouseVPRansacThreshold v="inf"/>)").c_str ());
	// The cosine of infinity is NaN, and NaN >= 0 is false, so the assertion on the result's sign
	// stops it before it can serve as a threshold. The last argument gives the place the failure
	// is expected to name.
	EXPECT_KELO_ASSERT (infinite.play<AlignImpl::CON_mSetting> (), "ret >= _ARG1 (0)", "dependencies/__Kelo__/kelo_math");
}

// The "Common" section through both processes' nodes, and the colouring's
// field-of-view limit derived from it.
TEST (ColourInputs, CommonSectionAndFieldOfViewLimit) {
	// NAME stands for the process's member and is filled in below, so one row serves both
	// processes. mThreshold follows mHigh: 360 when it is true, otherwise 180, which also holds
	// when the section is missing, mistyped or not consulted.
	const struct {
		const char *mSplitData;
		__int64 mCx;
		__int64 mCy;
		bool mHigh;
		const char *mVornaType;
		__int64 mThreshold;
	} cases[] = {
		{R"({"NAME": {}, "Common": {"resolution": {"cx": 8192, "cy": 4096, "high": true}, "vorna_type": "sfm"}})", 8192, 4096, true, "sfm", 360},
		{R"({"NAME": {}, "Common": {"resolution": {"cx": 8192, "cy": 4096, "high": false}, "vorna_type": "SfM"}})", 8192, 4096, false, "SfM", 180},
		// "high" belongs to "resolution"; mistyped members keep their defaults
		{R"({"NAME": {}, "Common": {"high": true, "resolution": {"cx": "wide", "cy": 2048}, "vorna_type": {}}})", 0, 2048, false, "", 180},
		{R"({"NAME": {}, "Common": 5})", 0, 0, false, "", 180},
		{R"({"NAME": {}})", 0, 0, false, "", 180},
		// a null member is not enabled and its section is not consulted
		{R"({"NAME": null, "Common": {"resolution": {"cx": 8192, "cy": 4096, "high": true}}})", 0, 0, false, "", 180},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSplitData);
		std::string splitData = i.mSplitData;
		// find gives the first NAME, which is the member's key in every row. The process's own
		// name has to stand there, because a process consults the section only if its own member
		// is enabled.
		splitData.replace (splitData.find ("NAME"), 4, "PointCloudColorProcess");
		Project<ColourImpl> colour (&Ardan::create_PointCloudColorProcess, splitData);
		const auto &colourInfo = colour.play<ColourImpl::CON_mCommonInfo> ();
		EXPECT_EQ (colourInfo.mPanoramaResolution[0], i.mCx);
		EXPECT_EQ (colourInfo.mPanoramaResolution[1], i.mCy);
		EXPECT_EQ (colourInfo.mHigh, i.mHigh);
		// The raw characters are read up to their terminating zero, and only for a type that is
		// not empty; an empty one is compared as "". The case is kept as written: "SfM" does not
		// become "sfm".
		EXPECT_EQ (colourInfo.mVornaType.empty () ? std::string () : std::string (reinterpret_cast<const char *> (colourInfo.mVornaType.raw ().self ())), i.mVornaType);
		EXPECT_EQ (colour.play<ColourImpl::CON_mDynamicThreshold> ().mDynamicThreshold, i.mThreshold);
		// The threshold is a number of rows out of mCy, turned into an angle with pi for the full
		// height: 360 of 4096 rows gives about 0.276 radians and a cosine of about 0.962. A height
		// of 0 would divide by zero, so 1.0 is expected there. The factors stay in this order
		// because the next check is exact, and another order may round differently.
		const double expectedCos = i.mCy == 0 ? 1.0 : std::cos (double (i.mThreshold) * (1.0 / double (i.mCy)) * 3.141592653589793);
		EXPECT_EQ (colour.play<ColourImpl::CON_mPanoramaImageYFovLimitCos> ().mPanoramaImageYFovLimitCos, expectedCos);

		// Starts again from the row's text, since NAME has already been replaced in the copy used
		// for the colouring.
		splitData = i.mSplitData;
		splitData.replace (splitData.find ("NAME"), 4, "PointCloudProcess");
		Project<CloudImpl> cloud (&Ardan::create_PointCloudProcess, splitData);
		const auto &cloudInfo = cloud.play<CloudImpl::CON_mCommonInfo> ();
		EXPECT_EQ (cloudInfo.mPanoramaResolution[1], i.mCy);
		EXPECT_EQ (cloudInfo.mHigh, i.mHigh);
		// The text itself was compared for the colouring; here the two processes need only agree
		// on whether there is a type.
		EXPECT_EQ (cloudInfo.mVornaType.empty (), colourInfo.mVornaType.empty ());
	}
}

TEST (ColourInputs, PanoramaListIsParsedWhole) {
	Project<ColourImpl> colour (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	// No panorama.json has been written for this project, and playing the node has to end in an
	// assertion, not in an empty list.
	EXPECT_KELO_ASSERT (colour.play<ColourImpl::CON_mPanoramaJson> (), "me != nullptr");
	Project<CloudImpl> cloud (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	// Written after the project is constructed but before the node is played, so the node must
	// read the file when it is played.
	write_file (cloud.folder () / "caches/panorama.json", R"({"sweepLocations": [{"uuid": "a"}]})");
	const auto &panoramaJson = cloud.play<CloudImpl::CON_mPanoramaJson> ();
	// The parsed root has index 0, and its list holds the single entry written above.
	EXPECT_EQ (panoramaJson.mPanoramaJson.index (), 0);
	EXPECT_EQ (panoramaJson.mPanoramaJson.child ("sweepLocations"_u8).child_array ().length (), 1);
}

// Each process makes its output folders, whether or not their parents
// exist, and leaves what is there alone.
template <class IMPL>
void expect_output_folders (Kelo::StrongRef<Ardan::Process> (*factory) (), const char *split_data, const std::vector<const char *> &folders) {
	Project<IMPL> project (factory, split_data);
	// Put there before the action runs, so results/mesh already exists with something in it. For
	// the alignment and the colouring that is one of their own output folders, which must be
	// accepted as it stands and not emptied.
	write_file (project.folder () / "results/mesh/keep.txt", "keep");
	// The template keyword is needed because the type of project depends on IMPL; without it the <
	// would be read as a comparison.
	project.template play<typename IMPL::ACT_mWorkingPath> ();
	for (const char *i : folders)
		EXPECT_TRUE (std::filesystem::is_directory (project.folder () / i)) << i;
	EXPECT_EQ (read_file (project.folder () / "results/mesh/keep.txt"), "keep");
}

// The three processes share the helper and differ in their lists. The alignment's list does not
// name results itself, which is implied by the two folders below it, while the colouring's does.
TEST (ProcessInputs, WorkingPathActionMakesTheOutputFolders) {
	expect_output_folders<AlignImpl> (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})", {"caches/reimages", "caches/floorplan", "results/mesh", "results/laserData"});
	expect_output_folders<CloudImpl> (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})", {"caches/reconstruction"});
	expect_output_folders<ColourImpl> (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})", {"results", "caches/resampling", "results/mesh", "results/laserData"});
}

// The single-precision value nearest 0.1 is widened exactly: it does not
// become the double nearest 0.1.
TEST (ProcessInputs, ToVectorWidensSinglePrecisionExactly) {
	Project<CloudImpl> cloud (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	const auto &toVector = cloud.play<CloudImpl::SUB_mToVector> ().mToVector;
	// 1.5 and -2.5 are exact in binary, so they would survive any conversion; 0.1f is the
	// component that shows how the widening is done.
	const Kelo::Array<float, Kelo::ARGC<3>> point {1.5f, -2.5f, 0.1f};
	// The second argument becomes the fourth component, which the point itself doesn't carry: 1
	// here, 0 in the colouring's check below.
	const Kelo::Vector<double> vector = toVector.invoke (point, 1.0f);
	EXPECT_EQ (vector[0], 1.5);
	EXPECT_EQ (vector[1], -2.5);
	// This is the full decimal value of the float nearest 0.1. The double nearest 0.1 differs from
	// it from the ninth decimal on, so a conversion by way of rounded text would fail here.
	EXPECT_EQ (vector[2], 0.100000001490116119384765625);
	EXPECT_EQ (vector[3], 1.0);
	Project<ColourImpl> colour (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	// The colouring's graph has a node of its own for this, so it is played separately, with 0 as
	// the fourth component.
	EXPECT_EQ (colour.play<ColourImpl::SUB_mToVector> ().mToVector.invoke (point, 0.0f)[3], 0.0);
}

} // namespace
