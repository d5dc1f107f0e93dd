// The colouring's visibility search: per final point, the panoramas that see
// it, from each panorama's depth map and hidden-point removal, with the
// panoramas of its nearest points for a point that none sees.

#include "PanoramaVisibility.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::Vector;
using namespace PanoramaVisibility;

Implement::CON_mFinalPointCloudOctalSearch::CON_mFinalPointCloudOctalSearch (Kelo::SyntaxTree &tree) {
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &vorna_type = tree.stack (ARGVAR<CON_mCommonInfo>).mVornaType;
	const CON_mCommonInfo &common = tree.stack (ARGVAR<CON_mCommonInfo>);
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	const auto &kd_tree = tree.stack (ARGVAR<CON_mFinalPointCloudKDTree>).mFinalPointCloudKDTree;
	tree.then ([this, &path, &setting, &panorama, &cloud, &vorna_type, &common, &to_vector, &kd_tree] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudOctalSearch");
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const __int64 point_count = cloud.size ();
		console.debug (Kelo::Plain<char> ("async processing "), point_count);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		const SEARCH_PACK pack {path, setting.mPanoramaDepthmapIdentity, setting.mPanoramaImageDepthMinLimit, setting.mPanoramaVisibleDepthThreshold, setting.mHiddenPointRemovalBlockNum, setting.mHiddenPointRemovalMinPointNum, setting.mPointCloudVoxelWidthInit, setting.mPointCloudAdjacentCount, vorna_type == "sfm"_u8, panorama, cloud, common.mPanoramaResolution, to_vector, kd_tree.to ()};
		mFinalPointCloudOctalSearch = search (pack);
		const Kelo::TimePoint stop = Kelo::TimePoint::now ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, stop));
	});
}

} // namespace Ardan
