// The k-d tree beside nanoflann and FLANN's own single k-d tree index: the
// build over 1M points, then 1M queries of every kind over them.
#include "KD_Tree.hpp"

#include <benchmark/benchmark.h>
#include <flann/flann.hpp>
#include <nanoflann.hpp>

#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPoints = 1000000;
constexpr std::size_t kQueries = 1000000;
// Also sizes the result arrays on the stack, so it has to remain a compile-time constant.
constexpr int kNeighbours = 8;
// About ten points of the unit cube's million lie within this radius.
constexpr double kRadius = 0.0134;
// A sphere of this radius holds about 33 of the million points, so the limit of kNeighbours
// normally cuts the result.
constexpr double kHybridRadius = 0.02;
// The largest leaf size, given to nanoflann and FLANN alike so that their trees are comparable.
constexpr int kLeaf = 15;

// Packs the coordinates as x, y, z, so point i starts at 3 * i. The same seed gives the same
// points again.
std::vector<double> random_points (const std::size_t &count, const unsigned &seed) {
	std::mt19937_64 random (seed);
	std::uniform_real_distribution<double> coordinate (0.0, 1.0);
	std::vector<double> ret (3 * count);
	for (double &x : ret)
		x = coordinate (random);
	return ret;
}

// Static because the trees and the build callback work from pointers into this storage, which has
// to stay in place.
const std::vector<double> &cloud () {
	static const std::vector<double> ret = random_points (kPoints, 1);
	return ret;
}

// A different seed from the cloud's, so the queries are not the stored points themselves.
const std::vector<double> &queries () {
	static const std::vector<double> ret = random_points (kQueries, 2);
	return ret;
}

Ardan::KD_Tree build_kelo () {
	const double *const data = cloud ().data ();
	// This tree asks for each point by index through a callback instead of reading an array. The
	// lambda copies only the pointer, which stays valid as the cloud is static.
	return Ardan::KD_Tree (__int64 (kPoints), Kelo::Function<Kelo::Vector<double> (const __int64 &)> ([data] (const __int64 &i) {
		return Kelo::Vector<double> (data[3 * i], data[3 * i + 1], data[3 * i + 2], 1.0);
	}));
}

// Built on first use and then shared by all query benchmarks. They fetch it before their loop, so
// the build is not timed with the queries.
const Ardan::KD_Tree &kelo_tree () {
	static const Ardan::KD_Tree ret = build_kelo ();
	return ret;
}

// nanoflann over the packed coordinates.
struct Cloud {
	// Borrowed from cloud, not owned.
	const double *mData;
	std::size_t mCount;

	// nanoflann calls these members by name from its templates, so the names and the call forms
	// are fixed by the library.
	std::size_t kdtree_get_point_count () const {
		return mCount;
	}

	double kdtree_get_pt (const std::size_t &index, const std::size_t &dim) const {
		// Dimension 1 of point 2 is element 3 * 2 + 1 = 7.
		return mData[3 * index + dim];
	}

	// Returning false tells nanoflann to compute the bounding box from the points itself.
	template <class BBOX>
	bool kdtree_get_bbox (BBOX &) const {
		return false;
	}
};

using NANO_TREE = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, std::size_t>;

// The index keeps a reference to this object, so it has to outlive every tree; a local one would
// dangle.
const Cloud &nano_cloud () {
	static const Cloud ret {cloud ().data (), kPoints};
	return ret;
}

std::unique_ptr<NANO_TREE> build_nano () {
	auto ret = std::make_unique<NANO_TREE> (3, nano_cloud (), nanoflann::KDTreeSingleIndexAdaptorParams (kLeaf));
	ret->buildIndex ();
	return ret;
}

const NANO_TREE &nano_tree () {
	static const std::unique_ptr<NANO_TREE> ret = build_nano ();
	return *ret;
}

using FLANN_TREE = flann::Index<flann::L2_Simple<double>>;

std::unique_ptr<FLANN_TREE> build_flann () {
	// FLANN's matrix is a view that takes a non-const pointer, hence the cast; it neither copies
	// nor owns the coordinates.
	const flann::Matrix<double> points (const_cast<double *> (cloud ().data ()), kPoints, 3);
	auto ret = std::make_unique<FLANN_TREE> (points, flann::KDTreeSingleIndexParams (kLeaf));
	ret->buildIndex ();
	return ret;
}

const FLANN_TREE &flann_tree () {
	static const std::unique_ptr<FLANN_TREE> ret = build_flann ();
	return *ret;
}

flann::SearchParams flann_params () {
	// No limit on checks and an error bound of zero ask for exact results; the last argument sorts
	// them by distance.
	flann::SearchParams ret (flann::FLANN_CHECKS_UNLIMITED, 0.0f, true);
	return ret;
}

// Runs one query per query point and counts the neighbours found.
template <class QUERY>
void run_queries (benchmark::State &state, QUERY &&query) {
	// Query i starts at q + 3 * i. The callback returns how many neighbours it found, and the sum
	// keeps the searches from being optimized away.
	const double *const q = queries ().data ();
	for (auto _ : state) {
		std::size_t found = 0;
		for (std::size_t i = 0; i < kQueries; i++)
			found += query (q + 3 * i);
		benchmark::DoNotOptimize (found);
	}
	state.SetItemsProcessed (state.iterations () * __int64 (kQueries));
}

// The fourth component is 1.0, as for the points given to the tree in build_kelo.
Kelo::Vector<double> kelo_point (const double *const &q) {
	return Kelo::Vector<double> (q[0], q[1], q[2], 1.0);
}

void build_with_kelo (benchmark::State &state) {
	// Called only for its effect: the points are generated before the clock starts, not in the
	// first iteration.
	cloud ();
	for (auto _ : state)
		benchmark::DoNotOptimize (build_kelo ());
}

void build_with_nanoflann (benchmark::State &state) {
	nano_cloud ();
	for (auto _ : state)
		benchmark::DoNotOptimize (build_nano ());
}

void build_with_flann (benchmark::State &state) {
	cloud ();
	for (auto _ : state)
		benchmark::DoNotOptimize (build_flann ());
}

void nn_kelo (benchmark::State &state) {
	const Ardan::KD_Tree &tree = kelo_tree ();
	// Counts one for an index that is not negative, so the total is comparable with the counts the
	// peers return.
	run_queries (state, [&tree] (const double *q) { return std::size_t (tree.find_nn (kelo_point (q)).mP1 >= 0); });
}

void nn_nanoflann (benchmark::State &state) {
	const NANO_TREE &tree = nano_tree ();
	run_queries (state, [&tree] (const double *q) {
		std::size_t index;
		double d2;
		return tree.knnSearch (q, 1, &index, &d2);
	});
}

void nn_flann (benchmark::State &state) {
	const FLANN_TREE &tree = flann_tree ();
	const flann::SearchParams params = flann_params ();
	run_queries (state, [&tree, &params] (const double *q) {
		std::size_t index;
		double d2;
		// Wraps the query and the two results as one-row matrices over existing memory. This is
		// the form FLANN's search takes, so it is part of each query's cost.
		const flann::Matrix<double> query (const_cast<double *> (q), 1, 3);
		flann::Matrix<std::size_t> indices (&index, 1, 1);
		flann::Matrix<double> dists (&d2, 1, 1);
		return std::size_t (tree.knnSearch (query, indices, dists, 1, params));
	});
}

void nns_kelo (benchmark::State &state) {
	const Ardan::KD_Tree &tree = kelo_tree ();
	run_queries (state, [&tree] (const double *q) {
		return std::size_t (tree.find_nns (kelo_point (q), kNeighbours, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> (kNeighbours)).size ());
	});
}

void nns_nanoflann (benchmark::State &state) {
	const NANO_TREE &tree = nano_tree ();
	run_queries (state, [&tree] (const double *q) {
		std::size_t index[kNeighbours];
		double d2[kNeighbours];
		return tree.knnSearch (q, kNeighbours, index, d2);
	});
}

void nns_flann (benchmark::State &state) {
	const FLANN_TREE &tree = flann_tree ();
	const flann::SearchParams params = flann_params ();
	run_queries (state, [&tree, &params] (const double *q) {
		std::size_t index[kNeighbours];
		double d2[kNeighbours];
		const flann::Matrix<double> query (const_cast<double *> (q), 1, 3);
		flann::Matrix<std::size_t> indices (index, 1, kNeighbours);
		flann::Matrix<double> dists (d2, 1, kNeighbours);
		return std::size_t (tree.knnSearch (query, indices, dists, kNeighbours, params));
	});
}

void radius_kelo (benchmark::State &state) {
	const Ardan::KD_Tree &tree = kelo_tree ();
	// The radius is given as a plain distance here, while both peers take it squared.
	run_queries (state, [&tree] (const double *q) { return std::size_t (tree.find_radius (kelo_point (q), kRadius).size ()); });
}

void radius_nanoflann (benchmark::State &state) {
	const NANO_TREE &tree = nano_tree ();
	run_queries (state, [&tree] (const double *q) {
		// A new vector for each query, so its allocations are included, as they are for the FLANN
		// results.
		std::vector<std::pair<std::size_t, double>> matches;
		// The L2 metrics work on squared distances, so the limit is 0.0134 * 0.0134 = 0.00017956.
		return tree.radiusSearch (q, kRadius * kRadius, matches, nanoflann::SearchParams (32, 0.0f, true));
	});
}

void radius_flann (benchmark::State &state) {
	const FLANN_TREE &tree = flann_tree ();
	const flann::SearchParams params = flann_params ();
	run_queries (state, [&tree, &params] (const double *q) {
		// One inner vector for each query row, here just one; the search returns the number of
		// matches.
		std::vector<std::vector<std::size_t>> indices;
		std::vector<std::vector<double>> dists;
		const flann::Matrix<double> query (const_cast<double *> (q), 1, 3);
		return std::size_t (tree.radiusSearch (query, indices, dists, float (kRadius * kRadius), params));
	});
}

void hybrid_kelo (benchmark::State &state) {
	const Ardan::KD_Tree &tree = kelo_tree ();
	run_queries (state, [&tree] (const double *q) { return std::size_t (tree.find_hybrid (kelo_point (q), kHybridRadius, kNeighbours).size ()); });
}

// nanoflann has no limited radius search: the nearest ones, cut at the radius.
void hybrid_nanoflann (benchmark::State &state) {
	const NANO_TREE &tree = nano_tree ();
	run_queries (state, [&tree] (const double *q) {
		std::size_t index[kNeighbours];
		double d2[kNeighbours];
		const std::size_t count = tree.knnSearch (q, kNeighbours, index, d2);
		std::size_t ret = 0;
		// The neighbours come sorted by squared distance, so the first one outside ends the count:
		// 0.0001, 0.0003, 0.0005 against 0.0004 gives 2. Testing count first keeps unfilled
		// entries from being read.
		while (ret < count && d2[ret] < kHybridRadius * kHybridRadius)
			ret++;
		return ret;
	});
}

void hybrid_flann (benchmark::State &state) {
	const FLANN_TREE &tree = flann_tree ();
	// Not const, unlike in the other searches, because the limit is set on this copy. With it the
	// radius search returns at most kNeighbours matches.
	flann::SearchParams params = flann_params ();
	params.max_neighbors = kNeighbours;
	run_queries (state, [&tree, &params] (const double *q) {
		std::vector<std::vector<std::size_t>> indices;
		std::vector<std::vector<double>> dists;
		const flann::Matrix<double> query (const_cast<double *> (q), 1, 3);
		return std::size_t (tree.radiusSearch (query, indices, dists, float (kHybridRadius * kHybridRadius), params));
	});
}

// Each of ours is registered once for each peer: a line of the ratio table
// pairs one of ours with one peer.
#define KDTREE_BENCH(group, kelo, peer, fn, iterations) \
	BENCHMARK (kelo)->Name (group "_vs_" peer ":kelo")->Iterations (iterations)->Unit (benchmark::kMillisecond); \
	BENCHMARK (fn)->Name (group "_vs_" peer ":" peer)->Iterations (iterations)->Unit (benchmark::kMillisecond)

// The macro joins adjacent string literals, so group and peer have to be literals; this line
// registers "kdtree_build_vs_nanoflann:kelo" and "kdtree_build_vs_nanoflann:nanoflann". The
// iteration count is fixed, as a single build of a million points is already long.
KDTREE_BENCH ("kdtree_build", build_with_kelo, "nanoflann", build_with_nanoflann, 3);
KDTREE_BENCH ("kdtree_build", build_with_kelo, "flann", build_with_flann, 3);
// Two iterations are two passes over all queries, that is two million searches for each side.
KDTREE_BENCH ("kdtree_nn", nn_kelo, "nanoflann", nn_nanoflann, 2);
KDTREE_BENCH ("kdtree_nn", nn_kelo, "flann", nn_flann, 2);
KDTREE_BENCH ("kdtree_nns", nns_kelo, "nanoflann", nns_nanoflann, 2);
KDTREE_BENCH ("kdtree_nns", nns_kelo, "flann", nns_flann, 2);
KDTREE_BENCH ("kdtree_radius", radius_kelo, "nanoflann", radius_nanoflann, 2);
KDTREE_BENCH ("kdtree_radius", radius_kelo, "flann", radius_flann, 2);
KDTREE_BENCH ("kdtree_hybrid", hybrid_kelo, "nanoflann", hybrid_nanoflann, 2);
KDTREE_BENCH ("kdtree_hybrid", hybrid_kelo, "flann", hybrid_flann, 2);

} // namespace
