// The colouring's visibility search: per final point, the panoramas that see
// it, from each panorama's depth map and hidden-point removal, with the
// panoramas of its nearest points for a point that none sees.
// This is its node; the search itself is in PanoramaVisibility.hpp.

#include "PanoramaVisibility.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::Vector;
using namespace PanoramaVisibility;

namespace {

// The search's settings that cannot give a result fail before it starts.
void check_search_settings (const Implement::CON_mSetting &setting) {
	// a depth map value v is the depth v / identity
	dynamic_assert_setting ("mPanoramaDepthmapIdentity", setting.mPanoramaDepthmapIdentity, setting.mPanoramaDepthmapIdentity > 0 && std::isfinite (setting.mPanoramaDepthmapIdentity));
	dynamic_assert_setting ("mPanoramaImageDepthMinLimit", setting.mPanoramaImageDepthMinLimit, std::isfinite (setting.mPanoramaImageDepthMinLimit));
	dynamic_assert_setting ("mPanoramaVisibleDepthThreshold", setting.mPanoramaVisibleDepthThreshold, !std::isnan (setting.mPanoramaVisibleDepthThreshold));
	// the sector count, named as the sectors' own check names it
	const __int64 r22x = setting.mHiddenPointRemovalBlockNum;
	dynamic_assert_setting ("mHiddenPointRemovalBlockNum", r22x, r22x >= 1 && r22x <= Kelo::VAR32_MAX);
	// the radius of hidden-point removal is the square of the reach in voxels of this width
	dynamic_assert_setting ("mPointCloudVoxelWidthInit", setting.mPointCloudVoxelWidthInit, setting.mPointCloudVoxelWidthInit > 0 && std::isfinite (setting.mPointCloudVoxelWidthInit));
	dynamic_assert_setting ("mPointCloudAdjacentCount", setting.mPointCloudAdjacentCount, setting.mPointCloudAdjacentCount >= 1);
}

} // namespace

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
		check_search_settings (setting);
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
