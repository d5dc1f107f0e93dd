// The normal-agreement filter: the k-d tree of the merged cloud, mask C of
// the points whose neighbours' normals agree with their own, and the cloud
// it keeps.

#include "ConsistencyProc.hpp"
#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

double Implement::good_normal_ratio (const TO_VECTOR &to_vector, const CLOUD &cloud, const KD_Tree &tree, const __int64 &k, const __int64 &point) {
	const Kelo::Vector<double> position = to_vector.invoke (cloud[point].mPoint, 1.0f);
	const Kelo::Vector<double> normal = to_vector.invoke (cloud[point].mNormal, 0.0f);
	// Each thread's neighbour list, reused from point to point.
	thread_local Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> nearest;
	if (nearest.length () != k)
		nearest = Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (k);
	nearest = tree.find_nns (position, k, std::move (nearest));
	// The search read the positions from the tree's own copy, so the
	// neighbours' records are cold: their loads start together here.
	for (__int64 i = 0; i < nearest.length (); i++)
		__builtin_prefetch (cloud[nearest[i].mP1].mNormal.self ());
	__int64 good = 0;
	for (__int64 i = 0; i < nearest.length (); i++) {
		const Kelo::Vector<double> other = to_vector.invoke (cloud[nearest[i].mP1].mNormal, 0.0f);
		const double agreement = normal[0] * other[0] + normal[1] * other[1] + normal[2] * other[2] + normal[3] * other[3];
		if (ConsistencyProc::greater_than_zero (agreement))
			good++;
	}
	return double (good) / double (k);
}

double Implement::good_normal_threshold (Kelo::Array<double, ARGC<-2>> sorted_copy, const double &floor, const double &position) {
	std::sort (sorted_copy.self (), sorted_copy.self () + sorted_copy.length ());
	if (sorted_copy.length () == 0)
		return floor;
	// A position outside [0, 1) reads the nearest end of the sorted ratios,
	// a NaN one the first (its truncation is 0). A NaN floor is never the
	// larger: the ratio at the position alone is the threshold.
	const __int64 quantile = std::clamp (Kelo::MathProc::truncate (double (sorted_copy.length ()) * position), __int64 (0), sorted_copy.length () - 1);
	return floor > sorted_copy[quantile] ? floor : sorted_copy[quantile];
}

Implement::MASK Implement::good_normal_mask (const CLOUD &cloud, const Kelo::Array<double, ARGC<-2>> &ratio, const double &threshold) {
	MASK ret (cloud.length ());
	for (__int64 j = 0; j < cloud.length (); j++)
		if (!(threshold > ratio[j]))
			ret.add (j);
	return ret;
}

Implement::CON_mMergedPointCloudKDTree::CON_mMergedPointCloudKDTree (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mMergedPointCloud>).mMergedPointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mMergedPointCloudKDTree");
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> position ([&cloud, &to_vector] (const __int64 &index) {
			return to_vector.invoke (cloud[index].mPoint, 1.0f);
		});
		mMergedPointCloudKDTree = Kelo::AutoRef<KD_Tree>::make (cloud.length (), position);
	});
}

Implement::CON_mMergedPointCloudMaskC::CON_mMergedPointCloudMaskC (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	const auto &cloud = tree.stack (ARGVAR<CON_mMergedPointCloud>).mMergedPointCloud;
	const auto &search = tree.stack (ARGVAR<CON_mMergedPointCloudKDTree>).mMergedPointCloudKDTree;
	tree.then ([this, &setting, &to_vector, &cloud, &search] () {
		ProcessFrame::log_node ("CON_mMergedPointCloudMaskC");
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const __int64 count = cloud.length ();
		Kelo::Array<double, ARGC<-2>> ratio (count);
		for (__int64 i = 0; i < count; i++)
			ratio[i] = 0;
		const KD_Tree &neighbours = search.to ();
		const __int64 k = setting.mFilterSearchNeighborhoodSize;
		dynamic_assert_setting ("mFilterSearchNeighborhoodSize", k, k >= 1);
		// More neighbours than points: one search fails as every search
		// would ("r1x == int(n)"), before a list of k is made for any.
		if (k > count) {
			try {
				(void) neighbours.find_nns (to_vector.invoke (cloud[0].mPoint, 1.0f), k, Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (count));
			} catch (Kelo::Exception &failure) {
				failure.about (ProcessFrame::setting_text ("mFilterSearchNeighborhoodSize", k));
				throw;
			}
		}
		const Kelo::WorkThread<__int64> pool;
		ProcessFrame::start_pool (pool, setting.mThreadConcurrency, [&] (const __int64 &point) {
			ratio[point] = good_normal_ratio (to_vector, cloud, neighbours, k, point);
		});
		const INDEX_LIST items = INDEX_LIST::make (0, count);
		console.debug (Kelo::Plain<char> ("async processing "), count);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		pool.post_all (items);
		pool.join ();
		pool.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
		const double threshold = good_normal_threshold (ratio, setting.mDeleteGoodNormalMinRatio, setting.mFilterPointCloudMinRatio);
		console.debug (Kelo::Plain<char> ("good normal ratio > "), threshold);
		mMergedPointCloudMaskC = good_normal_mask (cloud, ratio, threshold);
		const __int64 removed = count - mMergedPointCloudMaskC.length ();
		console.debug (Kelo::Plain<char> ("removal points count = "), removed, Kelo::Plain<char> (" ("), count_percentage (removed, count), Kelo::Plain<char> ("%)"));
	});
}

Implement::CON_mMergedPointCloudMaskCRange::CON_mMergedPointCloudMaskCRange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mMergedPointCloudMaskC>).mMergedPointCloudMaskC;
	tree.then ([this, &mask] () {
		ProcessFrame::log_node ("CON_mMergedPointCloudMaskCRange");
		mMergedPointCloudMaskCRange = mask_range (mask);
	});
}

Implement::CON_mFilterPointCloud::CON_mFilterPointCloud (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mMergedPointCloud>).mMergedPointCloud;
	const auto &range = tree.stack (ARGVAR<CON_mMergedPointCloudMaskCRange>).mMergedPointCloudMaskCRange;
	tree.then ([this, &cloud, &range] () {
		mFilterPointCloud = select_points ("CON_mFilterPointCloud", cloud, range);
	});
}

} // namespace Ardan
