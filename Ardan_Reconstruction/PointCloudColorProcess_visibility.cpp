// The colouring's visibility search: per final point, the panoramas that see
// it, from each panorama's depth map and hidden-point removal, with the
// panoramas of its nearest points for a point that none sees.
// This is its node; the search itself is in PanoramaVisibility.hpp.

#include "PanoramaVisibility.hpp"

#include <algorithm>
#include <cstdint>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::Vector;
using namespace PanoramaVisibility;

namespace {

// The sector count as the search takes it: the setting's low 32 bits, as a
// signed 32-bit integer (2^32 + 360 is 360).
__int64 sector_count (const __int64 &setting) {
	return __int64 (std::int32_t (std::uint32_t (std::uint64_t (setting))));
}

// The search's settings that cannot give a result fail before it starts.
// A depth identity, window or tolerance of any value gives its result (an
// identity of no size or an empty window: no candidate, every list from the
// neighbours); the voxel width is checked where hidden-point removal takes
// its radius from it.
void check_search_settings (const Implement::CON_mSetting &setting, const __int64 &point_count, const bool &sectors_made) {
	// the sector count, named as the sectors' own check names it
	const __int64 r22x = sector_count (setting.mHiddenPointRemovalBlockNum);
	dynamic_assert_setting ("mHiddenPointRemovalBlockNum", setting.mHiddenPointRemovalBlockNum, r22x >= 1 && r22x <= Kelo::VAR32_MAX);
	// A panorama's sector tables hold two 64-bit counts per sector, its
	// candidate lists 12 bytes per candidate, one candidate per point at
	// most: more sectors than points (beyond 65,536, a table of 1 MiB,
	// whatever the cloud) would take memory out of proportion to the cloud.
	const __int64 sector_limit = std::max (point_count, __int64 (65536));
	if (sectors_made)
		dynamic_assert_setting ("mHiddenPointRemovalBlockNum", setting.mHiddenPointRemovalBlockNum, r22x <= sector_limit);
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
		const __int64 point_count = cloud.size ();
		const bool sfm = vorna_type == "sfm"_u8;
		check_search_settings (setting, point_count, !sfm && panorama.length () > 0);
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		console.debug (Kelo::Plain<char> ("async processing "), point_count);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		const SEARCH_PACK pack {path, setting.mPanoramaDepthmapIdentity, setting.mPanoramaImageDepthMinLimit, setting.mPanoramaVisibleDepthThreshold, sector_count (setting.mHiddenPointRemovalBlockNum), setting.mHiddenPointRemovalMinPointNum, setting.mPointCloudVoxelWidthInit, setting.mPointCloudAdjacentCount, sfm, panorama, cloud, common.mPanoramaResolution, to_vector, kd_tree.to ()};
		mFinalPointCloudOctalSearch = search (pack);
		const Kelo::TimePoint stop = Kelo::TimePoint::now ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, stop));
	});
}

} // namespace Ardan
