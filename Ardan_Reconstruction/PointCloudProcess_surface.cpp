// The surface cloud: the filtered cloud after bilateral smoothing on CGAL's
// point-set processing, and the final cloud mask A keeps of it.

#include "ConsistencyProc.hpp"
#include "PointCloudProcess.hpp"

#include <CGAL/Simple_cartesian.h>
#include <CGAL/bilateral_smooth_point_set.h>
#include <CGAL/for_each.h>
#include <CGAL/property_map.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

using KERNEL = CGAL::Simple_cartesian<double>;
using SMOOTH_POINT = std::pair<KERNEL::Point_3, KERNEL::Vector_3>;
using SMOOTH_POINTS = std::vector<SMOOTH_POINT>;

bool finite_item (const SMOOTH_POINT &item) {
	for (int k = 0; k < 3; k++)
		if (!std::isfinite (item.first[k]) || !std::isfinite (item.second[k]))
			return false;
	return true;
}

#if defined(__SANITIZE_THREAD__)
// The race detector cannot follow the hand-over of OpenMP's and oneTBB's
// threads (the system's libraries are not built for it): under it the same
// work runs in turn on the calling thread.
constexpr bool SPREAD = false;
using CONCURRENCY = CGAL::Sequential_tag;
#else
constexpr bool SPREAD = true;
using CONCURRENCY = CGAL::Parallel_tag;
#endif

// points of the radius search a thread takes at a time
constexpr std::int64_t RADIUS_GRAIN = 256;

// The k + 1 nearest points of a place, as CGAL's point-set neighbour query
// finds them: its tree, its splits and its search, with the tree built on
// every thread (the same splits, so the same answers in the same order).
template <class POINTS, class POINT_MAP>
class NeighbourQuery {
	using SERIAL = CGAL::Point_set_processing_3::internal::Neighbor_query<KERNEL, POINTS &, POINT_MAP>;

public:
	using ITERATOR = typename SERIAL::input_iterator;

	NeighbourQuery (POINTS &points, const POINT_MAP &point_map)
		: mPointMap (point_map), mTraits (mPointMap), mTree (typename SERIAL::iterator (points.begin ()), typename SERIAL::iterator (points.end ()), typename SERIAL::Splitter (), mTraits), mDistance (mPointMap) {
		mTree.template build<CONCURRENCY> ();
	}

	NeighbourQuery (const NeighbourQuery &) = delete;
	NeighbourQuery &operator= (const NeighbourQuery &) = delete;

	template <class OUTPUT>
	void nearest (const KERNEL::Point_3 &place, const std::uint32_t &k, OUTPUT output) const {
		const typename SERIAL::Neighbor_search search (mTree, place, k + 1, 0, true, mDistance);
		auto found = search.begin ();
		for (std::uint32_t i = 0; i < k + 1 && found != search.end (); i++, ++found)
			*(output++) = found->first;
	}

private:
	typename SERIAL::Deref_point_map mPointMap;
	typename SERIAL::Tree_traits mTraits;
	typename SERIAL::Tree mTree;
	typename SERIAL::Distance mDistance;
};

} // namespace

template <class POINTS>
void Implement::bilateral_smooth (POINTS &points, const std::uint32_t &k, const double &sharpness_angle) {
	using ITEM = typename POINTS::value_type;
	using POINT_MAP = CGAL::First_of_pair_property_map<ITEM>;
	using NORMAL_MAP = CGAL::Second_of_pair_property_map<ITEM>;
	using QUERY = NeighbourQuery<POINTS, POINT_MAP>;
	using ITERATOR = typename QUERY::ITERATOR;
	dynamic_assert (k >= 1);
	dynamic_assert (sharpness_angle > 0 && sharpness_angle < 90);
	const std::int64_t count = std::int64_t (points.size ());
	if (count < 1)
		return;
	const POINT_MAP point_map;
	const NORMAL_MAP normal_map;
	// k + 1 nearest of count points are at most all of them: the same lists
	// for any larger k, without room for neighbours that cannot exist.
	const std::uint32_t searched = std::uint32_t (std::min<std::uint64_t> (k, std::uint64_t (count)));
	const QUERY query (points, point_map);
	// The radius: the widest reach of any point's k + 1 nearest, on OpenMP
	// threads; a failure inside is kept and thrown after the loop.
	// Each thread keeps its own widest (a maximum, so the same in any order)
	// and takes the points in runs of RADIUS_GRAIN.
	double widest = 0;
	std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, RADIUS_GRAIN) reduction(max : widest) if (SPREAD)
	for (std::int64_t i = 0; i < count; i++) {
		try {
			const auto &centre = points[std::size_t (i)].first;
			double farthest = 0;
			query.nearest (centre, searched, boost::make_function_output_iterator ([&] (const ITERATOR &it) {
				farthest = std::max (farthest, CGAL::squared_distance (centre, it->first));
			}));
			const double reach = std::sqrt (farthest);
			if (reach > widest)
				widest = reach;
		} catch (...) {
#pragma omp critical
			if (!failure)
				failure = std::current_exception ();
		}
	}
	if (failure)
		std::rethrow_exception (failure);
	const double radius = widest * 0.95;
	// No neighbourhood when the radius is 0: every point keeps its place.
	if (!(radius > 0) || !std::isfinite (radius))
		return;
	std::vector<ITEM> update (points.size ());
	std::vector<std::int64_t> items (points.size ());
	for (std::int64_t i = 0; i < count; i++)
		items[std::size_t (i)] = i;
	CGAL::for_each<CONCURRENCY> (items, [&] (const std::int64_t &i) {
		const ITEM &item = points[std::size_t (i)];
		std::vector<ITERATOR> neighbours;
		neighbours.reserve (std::size_t (searched) + 1);
		query.nearest (item.first, searched, std::back_inserter (neighbours));
		const ITEM projected = CGAL::bilateral_smooth_point_set_internal::compute_denoise_projection<KERNEL, POINTS> (item, point_map, normal_map, neighbours, radius, sharpness_angle);
		// An undefined projection (no weight, a zero normal sum) keeps the point.
		update[std::size_t (i)] = finite_item (projected) ? projected : item;
		return true;
	});
	ProcessFrame::parallel_runs (0, count, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 i = begin; i < end; i++)
			points[std::size_t (i)] = update[std::size_t (i)];
	});
}

template void Implement::bilateral_smooth<SMOOTH_POINTS> (SMOOTH_POINTS &, const std::uint32_t &, const double &);

Implement::CON_mSurfacePointCloud::CON_mSurfacePointCloud (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &vorna_type = tree.stack (ARGVAR<CON_mCommonInfo>).mVornaType;
	const auto &cloud = tree.stack (ARGVAR<CON_mFilterPointCloud>).mFilterPointCloud;
	tree.then ([this, &setting, &vorna_type, &cloud] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloud");
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		const __int64 count = cloud.length ();
		SMOOTH_POINTS working (std::size_t (count < 0 ? 0 : count));
		ProcessFrame::parallel_runs (0, count, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
			for (__int64 i = begin; i < end; i++) {
				const NDS_mFinalPointCloud &record = cloud[i];
				working[std::size_t (i)] = SMOOTH_POINT (KERNEL::Point_3 (record.mPoint[0], record.mPoint[1], record.mPoint[2]), KERNEL::Vector_3 (record.mNormal[0], record.mNormal[1], record.mNormal[2]));
			}
		});
		const bool sfm = sfm_source (vorna_type);
		const __int64 neighbourhood = sfm ? setting.mBilateralSmoothNeighborhoodSizeSfM : setting.mBilateralSmoothNeighborhoodSizeSLAM;
		const double sharpness = sfm ? setting.mBilateralSmoothSharpnessAngleSfM : setting.mBilateralSmoothSharpnessAngleSLAM;
		// The count is taken modulo 2^32. Below 1 there is no neighbourhood;
		// 2^31 and more (-1 gives 2^32 - 1) make every neighbourhood the
		// whole cloud, a search of every point from every point.
		const std::uint32_t neighbours = std::uint32_t (std::uint64_t (neighbourhood));
		dynamic_assert_setting (sfm ? "mBilateralSmoothNeighborhoodSizeSfM" : "mBilateralSmoothNeighborhoodSizeSLAM", neighbourhood, neighbours >= 1 && neighbours < 2147483648u);
		dynamic_assert_setting (sfm ? "mBilateralSmoothSharpnessAngleSfM" : "mBilateralSmoothSharpnessAngleSLAM", sharpness, sharpness > 0 && sharpness < 90);
		bilateral_smooth (working, neighbours, sharpness);
		mSurfacePointCloud = CLOUD (count, Kelo::UNWRITTEN ());
		NDS_mFinalPointCloud *const records = mSurfacePointCloud.self ();
		ProcessFrame::parallel_runs (0, count, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
			for (__int64 i = begin; i < end; i++) {
				NDS_mFinalPointCloud &record = records[i];
				const SMOOTH_POINT &item = working[std::size_t (i)];
				record.mPanoramaIndex = cloud[i].mPanoramaIndex;
				for (int k = 0; k < 3; k++) {
					record.mPoint[k] = float (item.first[k]);
					record.mNormal[k] = float (item.second[k]);
				}
			}
		});
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	});
}

Implement::CON_mFinalPointCloud::CON_mFinalPointCloud (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &range = tree.stack (ARGVAR<CON_mSurfacePointCloudMaskARange>).mSurfacePointCloudMaskARange;
	tree.then ([this, &cloud, &range] () {
		mFinalPointCloud = select_points ("CON_mFinalPointCloud", cloud, range);
	});
}

} // namespace Ardan
