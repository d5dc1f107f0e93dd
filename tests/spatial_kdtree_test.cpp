/*
 * Checks KD_Tree's nearest, n-nearest, radius and hybrid searches against a brute-force scan of
 * the cloud and against Open3D's KDTreeFlann. The tests build clouds as plain vectors of points,
 * and most turn them into a tree through tree_of and pass tree, cloud and query to a shared
 * checker. The brute-force checker compares distances and so accepts any order among ties, while
 * the FLANN checker demands identical indices and distances. find_nn reports squared distances but
 * find_nns reports plain ones, so the expected values take roots accordingly. Further tests cover
 * copied and moved handles, refused input, heap use and concurrent queries.
 */
#include "KD_Tree.hpp"
#include "heap_hook.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>
#include <open3d/geometry/KDTreeFlann.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Ardan::KD_Tree;
using Kelo::ARGC;
using Kelo::Array;
using Kelo::PACK;
using Kelo::Vector;

using POINT_FN = Kelo::Function<Vector<double> (const __int64 &)>;
using PAIRS = Array<PACK<__int64, double>, ARGC<-2>>;
using INDICES = Array<__int64, ARGC<-2>>;

// Expected source of the failures KD_Tree raises itself. Checks that fire in the Kelo library or
// in this test's own point source are matched against other paths.
constexpr char kPath[] = "Ardan_Common/KD_Tree";

Vector<double> point_of (const std::vector<Vector<double>> &cloud, const __int64 &i) {
	return cloud[std::size_t (i)];
}

// The point function holds the cloud by reference, so the cloud has to outlive the constructor
// call. An empty cloud passes a count of 0, which the constructor refuses.
KD_Tree tree_of (const std::vector<Vector<double>> &cloud) {
	return KD_Tree (__int64 (cloud.size ()), POINT_FN ([&cloud] (const __int64 &i) { return point_of (cloud, i); }));
}

// Results are compared with EXPECT_EQ against the tree's squared distances, so the order of the
// sum matters: regrouping the terms could change the last bits. The fourth component takes no
// part.
double dist2 (const Vector<double> &a, const Vector<double> &b) {
	const double dx = a[0] - b[0];
	const double dy = a[1] - b[1];
	const double dz = a[2] - b[2];
	return dx * dx + dy * dy + dz * dz;
}

// Squared distances from the query to every point, increasing.
std::vector<double> sorted_dist2 (const std::vector<Vector<double>> &cloud, const Vector<double> &query) {
	// Only distances are kept, not indices, so entry i is the distance of the i-th nearest point
	// whichever of several tied points a search returns.
	std::vector<double> ret;
	for (const auto &p : cloud)
		ret.push_back (dist2 (p, query));
	std::sort (ret.begin (), ret.end ());
	return ret;
}

// The tolerance is absolute up to a magnitude of 1 and relative to b above it: 1e-12 for b = 0.5,
// 5e-11 for b = 50. A NaN on either side gives false.
bool near (const double &a, const double &b) {
	return std::abs (a - b) <= 1e-12 * std::max (1.0, std::abs (b));
}

std::vector<Vector<double>> random_cloud (const std::size_t &count, const unsigned &seed) {
	// The fixed seed makes a cloud repeatable from run to run, so a failing query can be
	// reproduced.
	std::mt19937_64 random (seed);
	std::uniform_real_distribution<double> coordinate (-1.0, 1.0);
	std::vector<Vector<double>> ret;
	for (std::size_t i = 0; i < count; i++)
		ret.emplace_back (coordinate (random), coordinate (random), coordinate (random), 1.0);
	return ret;
}

// Every search of the tree checked against the brute-force answer: the
// indices are distinct, in range, nearest first and at the brute-force
// distances (the order among equal distances is the index's).
void expect_matches_brute_force (const KD_Tree &tree, const std::vector<Vector<double>> &cloud, const Vector<double> &query) {
	// The cloud must not be empty, because all[0] is read below without a check.
	const std::vector<double> all = sorted_dist2 (cloud, query);
	// Compares the distance at each position rather than the index, so tied points may come in any
	// order. The set catches an index returned twice, which equal distances alone would not reveal
	// among duplicates. A failed ASSERT leaves only this lambda; the remaining searches are still
	// checked.
	const auto check_indices = [&] (const INDICES &found, const std::size_t &count) {
		ASSERT_EQ (found.size (), __int64 (count));
		std::set<__int64> seen;
		for (__int64 i = 0; i < found.size (); i++) {
			ASSERT_GE (found[i], 0);
			ASSERT_LT (found[i], __int64 (cloud.size ()));
			EXPECT_TRUE (seen.insert (found[i]).second);
			EXPECT_EQ (dist2 (cloud[std::size_t (found[i])], query), all[std::size_t (i)]) << i;
		}
	};

	const auto nn = tree.find_nn (query);
	EXPECT_EQ (nn.mP2, all[0]);
	EXPECT_EQ (dist2 (cloud[std::size_t (nn.mP1)], query), all[0]);

	// The last count is the whole cloud for up to 150 points. A cloud of 15 is searched with 1, 7
	// and 15; a cloud of 2 with 1 and 2, as 7 is skipped.
	for (const __int64 n : {__int64 (1), __int64 (7), std::min (__int64 (cloud.size ()), __int64 (150))}) {
		// find_nns fails instead of returning a short list when n exceeds the number of points.
		if (n > __int64 (cloud.size ()))
			continue;
		const PAIRS out = tree.find_nns (query, n, PAIRS (n));
		INDICES found (n);
		for (__int64 i = 0; i < n; i++) {
			found[i] = out[i].mP1;
			// These are plain distances, hence the root of the brute-force value.
			EXPECT_TRUE (near (out[i].mP2, std::sqrt (all[std::size_t (i)]))) << i;
		}
		check_indices (found, std::size_t (n));
	}

	// The index counts the points strictly closer than the radius.
	for (const double radius : {0.0, 0.05, 0.3, 1.0, 4.0}) {
		// lower_bound stops at the first value not below the squared radius, so a point exactly on
		// the sphere is left out. Radius 0 therefore expects no points, even for a query that
		// coincides with one.
		const auto inside = std::size_t (std::lower_bound (all.begin (), all.end (), radius * radius) - all.begin ());
		check_indices (tree.find_radius (query, radius), inside);
		for (const __int64 max_count : {__int64 (1), __int64 (5), std::min (__int64 (cloud.size () + 10), __int64 (60))})
			check_indices (tree.find_hybrid (query, radius, max_count), std::min (inside, std::size_t (max_count)));
	}
}

TEST (KdTree, RandomCloudsMatchBruteForce) {
	// The loop over the cloud's own points steps by 1 + size / 20: every point is queried in the
	// three small clouds, and every 151st, 20 in all, in the cloud of 3000.
	for (const std::size_t count : {std::size_t (2), std::size_t (15), std::size_t (16), std::size_t (3000)}) {
		const auto cloud = random_cloud (count, unsigned (count));
		const KD_Tree tree = tree_of (cloud);
		const auto queries = random_cloud (60, 99);
		for (const auto &q : queries)
			expect_matches_brute_force (tree, cloud, q);
		// Queries at the points themselves and far outside the cloud.
		for (std::size_t i = 0; i < cloud.size (); i += 1 + cloud.size () / 20)
			expect_matches_brute_force (tree, cloud, cloud[i]);
		expect_matches_brute_force (tree, cloud, Vector<double> (50, -30, 20, 1));
	}
}

// The index reads the coordinates of the matrix it was built over: the tree
// must keep that matrix, whatever becomes of the memory of the construction.
TEST (KdTree, KeepsItsPointsAfterConstruction) {
	const auto cloud = random_cloud (5000, 21);
	const KD_Tree tree = tree_of (cloud);
	// Each block holds 15000 doubles, as many as a 3 x 5000 matrix, filled with values near 1e6.
	// Had the tree let go of its coordinates, these blocks could take over that memory and the
	// searches below would go wrong. They stay allocated until the test ends.
	std::vector<std::vector<double>> churn;
	for (int i = 0; i < 64; i++)
		churn.emplace_back (3 * cloud.size (), 1e6 + i);
	for (const auto &q : random_cloud (40, 22))
		expect_matches_brute_force (tree, cloud, q);
}

TEST (KdTree, TiesAndDuplicates) {
	// A lattice queried at centres and corners has many equal distances; every
	// lattice point is there three times.
	std::vector<Vector<double>> lattice;
	// Gives 3 * 216 = 648 points. From (2.5, 2.5, 2.5) the eight surrounding corners all lie at
	// squared distance 0.75, so 24 points tie for nearest and a search for 7 has to cut through
	// the tie.
	for (int copy = 0; copy < 3; copy++)
		for (int x = 0; x < 6; x++)
			for (int y = 0; y < 6; y++)
				for (int z = 0; z < 6; z++)
					lattice.emplace_back (x, y, z, 1);
	const KD_Tree tree = tree_of (lattice);
	for (const auto &q : {Vector<double> (2.5, 2.5, 2.5, 1), Vector<double> (0, 0, 0, 1), Vector<double> (3, 2.5, 1, 1), Vector<double> (-1, 2, 2, 1)})
		expect_matches_brute_force (tree, lattice, q);

	// One position only: every search finds every point.
	const std::vector<Vector<double>> same (1000, Vector<double> (0.5, -2, 7, 1));
	// No coordinate separates these points, so the build must finish although no split can tell
	// them apart.
	const KD_Tree flat = tree_of (same);
	expect_matches_brute_force (flat, same, Vector<double> (0.5, -2, 7, 1));
	expect_matches_brute_force (flat, same, Vector<double> (1, 1, 1, 1));
	// The query is 0.5 away along z, well inside the radius, so all 1000 copies count.
	EXPECT_EQ (flat.find_radius (Vector<double> (0.5, -2, 7.5, 1), 1).size (), 1000);
}

TEST (KdTree, OnePoint) {
	const std::vector<Vector<double>> one {Vector<double> (1, 2, 3, 1)};
	const KD_Tree tree = tree_of (one);
	// The offset from the point is (3, 4, 0): squared distance 25, distance 5. find_nn must report
	// the former and find_nns the latter.
	const Vector<double> q (4, 6, 3, 1);
	EXPECT_EQ (tree.find_nn (q), (PACK<__int64, double> {0, 25.0}));
	const PAIRS out = tree.find_nns (q, 1, PAIRS (1));
	EXPECT_EQ (out[0], (PACK<__int64, double> {0, 5.0}));
	// The point lies exactly at the radius and is excluded; 5.5 takes it in.
	EXPECT_EQ (tree.find_radius (q, 5.0).size (), 0);
	EXPECT_EQ (tree.find_radius (q, 5.5).size (), 1);
	EXPECT_EQ (tree.find_hybrid (q, 5.5, 3).size (), 1);
	EXPECT_KELO_ASSERT (tree.find_nns (q, 2, PAIRS (2)), "r1x == int(n)", kPath);
}

TEST (KdTree, NearestAgreesWithNearestList) {
	const auto cloud = random_cloud (500, 5);
	const KD_Tree tree = tree_of (cloud);
	for (const auto &q : random_cloud (50, 6)) {
		const auto nn = tree.find_nn (q);
		const PAIRS out = tree.find_nns (q, 1, PAIRS (1));
		EXPECT_EQ (nn.mP1, out[0].mP1);
		// Squaring the rounded root need not restore the exact bits, so this comparison allows a
		// tolerance while the indices must be equal.
		EXPECT_TRUE (near (nn.mP2, out[0].mP2 * out[0].mP2));
	}
}

TEST (KdTree, WholeSetAndOneMore) {
	const auto cloud = random_cloud (40, 7);
	const KD_Tree tree = tree_of (cloud);
	const Vector<double> q (0.1, 0.2, 0.3, 1);
	const PAIRS out = tree.find_nns (q, 40, PAIRS (40));
	std::set<__int64> seen;
	for (__int64 i = 0; i < 40; i++) {
		seen.insert (out[i].mP1);
		if (i > 0) {
			EXPECT_LE (out[i - 1].mP2, out[i].mP2);
		}
	}
	// Forty distinct indices from forty points mean that none was missed or repeated.
	EXPECT_EQ (seen.size (), 40u);
	EXPECT_KELO_ASSERT (tree.find_nns (q, 41, PAIRS (41)), "r1x == int(n)", kPath);
	// Far more than there are points: refused without a search of that size.
	EXPECT_KELO_ASSERT (tree.find_nns (q, Kelo::VAR32_MAX, PAIRS (0)), "r1x == int(n)", kPath);
	// A shorter out is filled up to its size.
	const PAIRS part = tree.find_nns (q, 40, PAIRS (3));
	ASSERT_EQ (part.size (), 3);
	for (__int64 i = 0; i < 3; i++)
		EXPECT_EQ (part[i], out[i]);
}

TEST (KdTree, WIsIgnored) {
	const auto cloud = random_cloud (300, 8);
	std::vector<Vector<double>> shifted = cloud;
	// The fourth components become whole numbers from -500 to 499, far larger than the
	// coordinates, so any use of them in a distance would change the neighbours.
	std::mt19937_64 random (3);
	for (auto &p : shifted)
		p[3] = double (random () % 1000) - 500.0;
	const KD_Tree a = tree_of (cloud);
	const KD_Tree b = tree_of (shifted);
	for (const auto &q : random_cloud (30, 9)) {
		Vector<double> qw = q;
		// The query's own fourth component differs too, which covers the search side as well as
		// the build.
		qw[3] = -7;
		EXPECT_EQ (a.find_nn (q), b.find_nn (qw));
		const PAIRS x = a.find_nns (q, 10, PAIRS (10));
		const PAIRS y = b.find_nns (qw, 10, PAIRS (10));
		EXPECT_TRUE (x == y);
		EXPECT_TRUE (a.find_radius (q, 0.4) == b.find_radius (qw, 0.4));
		EXPECT_TRUE (a.find_hybrid (q, 0.4, 6) == b.find_hybrid (qw, 0.4, 6));
	}
}

TEST (KdTree, PointSourceIsCalledOnceInOrder) {
	std::vector<__int64> calls;
	const KD_Tree tree (5, POINT_FN ([&calls] (const __int64 &i) {
		calls.push_back (i);
		return Vector<double> (double (i), 0, 0, 1);
	}));
	// All calls have been made by the time the constructor returns, which is why tree_of can pass
	// a function that refers to the caller's cloud.
	EXPECT_EQ (calls, (std::vector<__int64> {0, 1, 2, 3, 4}));
	// Point 3 is 0.2 away and point 4 is 0.8 away, so index i still belongs to the i-th point
	// supplied.
	EXPECT_EQ (tree.find_nn (Vector<double> (3.2, 0, 0, 1)).mP1, 3);
}

TEST (KdTree, HandleCopiesShareOneTree) {
	const auto cloud = random_cloud (100, 10);
	// Held on the heap so that the first handle can be destroyed while its copy is still in use.
	KD_Tree *first = new KD_Tree (tree_of (cloud));
	const KD_Tree second = *first;
	const Vector<double> q (0, 0, 0, 1);
	const auto expected = first->find_nn (q);
	delete first;
	EXPECT_EQ (second.find_nn (q), expected);

	KD_Tree moved = tree_of (cloud);
	const KD_Tree target = std::move (moved);
	EXPECT_EQ (target.find_nn (q), expected);
	// Moving leaves the source handle empty. The failure comes from the library's null check, so
	// the expected path is not kPath.
	EXPECT_KELO_ASSERT (moved.find_nns (q, 1, PAIRS (1)), "r1x != nullptr", "dependencies/__Kelo__/kelo_extend");
}

TEST (KdTree, ConstructionFailures) {
	const std::vector<Vector<double>> none;
	EXPECT_KELO_ASSERT (tree_of (none), "len > 0", kPath);
	EXPECT_KELO_ASSERT (KD_Tree (-3, POINT_FN ([] (const __int64 &) { return Vector<double> (); })), "len > 0", kPath);
	EXPECT_KELO_ASSERT (KD_Tree (Kelo::VAR32_MAX + 1, POINT_FN ([] (const __int64 &) { return Vector<double> (); })), "len <= Kelo::VAR32_MAX", kPath);
	// An empty function is caught by the function object's own check, hence the different path.
	EXPECT_KELO_ASSERT (KD_Tree (3, POINT_FN ()), "exist ()", "dependencies/__Kelo__/kelo_basic");

	// A coordinate the index cannot order is refused.
	for (const double bad : {std::numeric_limits<double>::quiet_NaN (), std::numeric_limits<double>::infinity ()}) {
		std::vector<Vector<double>> cloud = random_cloud (50, 11);
		// One bad value among 150 coordinates is enough to refuse the whole cloud.
		cloud[17][1] = bad;
		EXPECT_KELO_ASSERT (tree_of (cloud), "mPoints.allFinite ()", kPath);
	}

	// The point source's own failure passes through; nothing is kept.
	const long allocated = kelo_test::heap_hook::allocations () - kelo_test::heap_hook::releases ();
	const std::vector<Vector<double>> cloud = random_cloud (10, 12);
	const auto source = [&cloud] (const __int64 &i) {
		dynamic_assert (i >= 0 && i < __int64 (cloud.size ()));
		return cloud[std::size_t (i)];
	};
	// Indices 0 to 9 succeed and 10 fails, so the construction is interrupted partway through
	// reading its points.
	EXPECT_KELO_ASSERT (KD_Tree (20, POINT_FN (source)), "i >= 0 && i < __int64 (cloud.size ())", "tests/spatial_kdtree_test");
	EXPECT_EQ (kelo_test::heap_hook::allocations () - kelo_test::heap_hook::releases (), allocated);
}

TEST (KdTree, QueryFailures) {
	const auto cloud = random_cloud (30, 13);
	const KD_Tree tree = tree_of (cloud);
	const Vector<double> q (0, 0, 0, 1);
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	const double inf = std::numeric_limits<double>::infinity ();

	EXPECT_KELO_ASSERT (tree.find_nns (q, 0, PAIRS (0)), "n > 0 && n <= Kelo::VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (tree.find_nns (q, -1, PAIRS (0)), "n > 0 && n <= Kelo::VAR32_MAX", kPath);
	// Cut to 32 bits this count would be 30, exactly the size of the cloud, and would look valid.
	// The range check must therefore see the full 64-bit value.
	EXPECT_KELO_ASSERT (tree.find_nns (q, (__int64 (1) << 32) + 30, PAIRS (0)), "n > 0 && n <= Kelo::VAR32_MAX", kPath);
	// Room for more than n would be read past the index's lists.
	EXPECT_KELO_ASSERT (tree.find_nns (q, 3, PAIRS (4)), "out.size () <= n", kPath);

	// A NaN fails because every ordered comparison with it is false. A negative radius has to be
	// caught before squaring, as -0.5 would turn into a plausible 0.25.
	for (const double radius : {-0.5, nan}) {
		EXPECT_KELO_ASSERT (tree.find_radius (q, radius), "radius >= 0", kPath);
		EXPECT_KELO_ASSERT (tree.find_hybrid (q, radius, 3), "radius >= 0", kPath);
	}
	EXPECT_KELO_ASSERT (tree.find_hybrid (q, 1, 0), "max_count > 0", kPath);
	EXPECT_KELO_ASSERT (tree.find_hybrid (q, 1, -4), "max_count > 0", kPath);
	// Every point is closer than an infinite radius.
	EXPECT_EQ (tree.find_radius (q, inf).size (), 30);

	// Only y is bad here, so a check of the first coordinate alone would not be enough.
	for (const double bad : {nan, inf, -inf}) {
		const Vector<double> p (0.5, bad, 0, 1);
		EXPECT_KELO_ASSERT (tree.find_nn (p), "r1x.allFinite ()", kPath);
		EXPECT_KELO_ASSERT (tree.find_nns (p, 2, PAIRS (2)), "r1x.allFinite ()", kPath);
		EXPECT_KELO_ASSERT (tree.find_radius (p, 1), "r1x.allFinite ()", kPath);
		EXPECT_KELO_ASSERT (tree.find_hybrid (p, 1, 2), "r1x.allFinite ()", kPath);
	}
}

// The index the tree was first built on, as it answered before: the same
// neighbours in the same order at the same distances, ties included.
void expect_same_as_flann_tree (const KD_Tree &tree, const open3d::geometry::KDTreeFlann &reference, const Vector<double> &query) {
	const Eigen::Vector3d q (query[0], query[1], query[2]);
	std::vector<int> index;
	std::vector<double> distance;
	ASSERT_EQ (reference.SearchKNN (q, 1, index, distance), 1);
	// The reference reports squared distances, which match find_nn directly; the n-nearest
	// comparison below takes their root.
	EXPECT_EQ (tree.find_nn (query), (PACK<__int64, double> {index[0], distance[0]}));
	for (const int n : {1, 8, 30}) {
		ASSERT_EQ (reference.SearchKNN (q, n, index, distance), n);
		const PAIRS out = tree.find_nns (query, n, PAIRS (n));
		for (int i = 0; i < n; i++)
			EXPECT_EQ (out[i], (PACK<__int64, double> {index[std::size_t (i)], std::sqrt (distance[std::size_t (i)])})) << n << " " << i;
	}
	// Reads the shared index vector by reference. The reference search is written as an argument
	// of the call, so it has refilled that vector before this body runs.
	const auto same_indices = [&index] (const INDICES &found, const int &count) {
		ASSERT_EQ (found.size (), count);
		for (int i = 0; i < count; i++)
			EXPECT_EQ (found[i], index[std::size_t (i)]) << i;
	};
	for (const double radius : {0.0, 0.02, 0.1, 0.5}) {
		same_indices (tree.find_radius (query, radius), reference.SearchRadius (q, radius, index, distance));
		same_indices (tree.find_hybrid (query, radius, 30), reference.SearchHybrid (q, radius, 30, index, distance));
	}
}

TEST (KdTree, SameAnswersAsFlannTree) {
	// the last cloud is large enough for the build to split on several threads
	for (const unsigned seed : {1u, 2u, 3u, 4u}) {
		// Seed 4 gives 160000 + 80000 + 80000 = 320000 points, the other seeds 8000 each.
		const std::size_t scale = seed == 4 ? 40 : 1;
		// Random points, a third of them repeated, and points on a coarse
		// grid: many neighbours tie in distance.
		auto cloud = random_cloud (4000 * scale, seed);
		std::mt19937_64 random (seed + 100);
		for (std::size_t i = 0; i < 2000 * scale; i++)
			cloud.push_back (cloud[random () % cloud.size ()]);
		for (auto &p : random_cloud (2000 * scale, seed + 200))
			cloud.emplace_back (std::round (p[0] * 8) / 8, std::round (p[1] * 8) / 8, std::round (p[2] * 8) / 8, 1.0);
		// Mixes copies and grid points among the random ones, so tied points do not sit next to
		// each other in index order.
		std::shuffle (cloud.begin (), cloud.end (), random);
		// Column i holds point i, the same numbering tree_of uses, so indices from both trees can
		// be compared directly.
		Eigen::MatrixXd matrix (3, Eigen::Index (cloud.size ()));
		for (std::size_t i = 0; i < cloud.size (); i++)
			matrix.col (Eigen::Index (i)) = Eigen::Vector3d (cloud[i][0], cloud[i][1], cloud[i][2]);
		const open3d::geometry::KDTreeFlann reference (matrix);
		const KD_Tree tree = tree_of (cloud);
		for (const auto &q : random_cloud (100, seed + 300))
			expect_same_as_flann_tree (tree, reference, q);
		// The step grows with the cloud, which keeps it at 83 queries for either size.
		for (std::size_t i = 0; i < cloud.size (); i += 97 * scale)
			expect_same_as_flann_tree (tree, reference, cloud[i]);
		// All three coordinates are multiples of 1/8, so the query falls on the coarse grid and
		// meets many equal distances.
		expect_same_as_flann_tree (tree, reference, Vector<double> (0.25, 0.125, -0.5, 1));
	}
}

// After a thread's first search, its searches allocate nothing.
TEST (KdTree, RepeatedSearchesAllocateNothing) {
	const auto cloud = random_cloud (3000, 31);
	const KD_Tree tree = tree_of (cloud);
	const auto queries = random_cloud (50, 32);
	PAIRS out (30);
	// This search comes before the count is taken, so whatever the thread sets up once is not
	// charged to the loop.
	out = tree.find_nns (queries[0], 30, std::move (out));
	double nearest = 0;
	const long before = kelo_test::heap_hook::allocations ();
	for (const auto &q : queries) {
		// The array is moved in and handed back, so its storage is reused for each query; passing
		// a fresh PAIRS would itself allocate. find_nn has not run before the count, so it may not
		// allocate on its first use either.
		out = tree.find_nns (q, 30, std::move (out));
		nearest += tree.find_nn (q).mP2;
	}
	EXPECT_EQ (kelo_test::heap_hook::allocations (), before);
	EXPECT_GT (nearest, 0);
}

// Sixteen threads query one tree at once; every answer is the one a single
// thread got.
TEST (KdTreeThread, ConcurrentQueries) {
	const auto cloud = random_cloud (20000, 14);
	const KD_Tree tree = tree_of (cloud);
	const auto queries = random_cloud (400, 15);
	struct ANSWER {
		PACK<__int64, double> nn;
		PAIRS nns;
		INDICES radius;
		INDICES hybrid;
	};
	const auto answer = [&tree] (const Vector<double> &q) {
		return ANSWER {tree.find_nn (q), tree.find_nns (q, 12, PAIRS (12)), tree.find_radius (q, 0.1), tree.find_hybrid (q, 0.2, 20)};
	};
	// Filled before any thread starts and only read afterwards, so the threads need no lock.
	std::vector<ANSWER> expected;
	for (const auto &q : queries)
		expected.push_back (answer (q));

	// Each thread counts in its own element, and the totals are read only after the joins.
	std::vector<int> mismatches (16, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 16; t++) {
		threads.emplace_back ([&, t] () {
			for (int round = 0; round < 3; round++) {
				for (std::size_t k = 0; k < queries.size (); k++) {
					// 7 shares no factor with 400, so each round visits every query exactly once.
					// The offset of 31 per thread makes them start at different queries: thread 0
					// goes 0, 7, 14 while thread 1 goes 31, 38, 45.
					const std::size_t i = (k * 7 + std::size_t (t) * 31) % queries.size ();
					const ANSWER got = answer (queries[i]);
					const ANSWER &want = expected[i];
					if (!(got.nn == want.nn && got.nns == want.nns && got.radius == want.radius && got.hybrid == want.hybrid))
						mismatches[std::size_t (t)]++;
				}
			}
		});
	}
	for (auto &t : threads)
		t.join ();
	for (int t = 0; t < 16; t++)
		EXPECT_EQ (mismatches[std::size_t (t)], 0) << t;
}

} // namespace
