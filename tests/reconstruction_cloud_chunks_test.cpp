// The point cloud's chunk trees, voxel representatives, masks A and the
// per-chunk index lists.

#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudProcess::Private::Implement;
using TREE = Impl::TREE;

Impl::CLOUD cloud_of (const std::vector<std::array<float, 3>> &points) {
	Impl::CLOUD ret (__int64 (points.size ()));
	for (std::size_t i = 0; i < points.size (); i++) {
		ret[__int64 (i)] = Impl::NDS_mFinalPointCloud {};
		ret[__int64 (i)].mPanoramaIndex = __int64 (i);
		for (int k = 0; k < 3; k++) {
			ret[__int64 (i)].mPoint[k] = points[i][std::size_t (k)];
			ret[__int64 (i)].mNormal[k] = k == 2 ? 1.0f : 0.0f;
		}
	}
	return ret;
}

Impl::TO_VECTOR to_vector () {
	return Impl::TO_VECTOR ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
		return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
	});
}

std::string name_of (const Impl::NDS_mPointCloudChunk &chunk) {
	std::string ret;
	for (__int64 i = 0; i < chunk.mNode.length (); i++)
		ret += char (chunk.mNode.get (i));
	return ret;
}

std::vector<__int64> list_of (const Impl::NDS_mPointCloudChunk &chunk, const Impl::INDEX_LIST &next) {
	std::vector<__int64> ret;
	for (__int64 i = chunk.mFirst; i != -1; i = next[i])
		ret.push_back (i);
	return ret;
}

std::vector<__int64> values_of (const Impl::INDEX_LIST &list) {
	std::vector<__int64> ret;
	for (__int64 i = 0; i < list.length (); i++)
		ret.push_back (list[i]);
	return ret;
}

// A tree over the cloud with these settings; order filled for the final kind.
struct TreeOf {
	Impl::CHUNK_LIST mChunks;
	Impl::INDEX_LIST mNext;
	Impl::INDEX_LIST mOrder;

	TreeOf (const Impl::CLOUD &cloud, const __int64 &capacity, const __int64 &depth = 16) {
		const auto box = Impl::bounding_box<TREE::FINAL> (cloud, to_vector ());
		Impl::build_chunk_tree<TREE::FINAL> (depth, capacity, cloud, box, mChunks, mNext, &mOrder);
	}
};

TEST (ChunkTree, OneChunkHoldsTheWholeCloud) {
	const auto cloud = cloud_of ({{1, -2, 0.5f}, {-3, 1, 2}, {0, 0, -1}});
	const TreeOf tree (cloud, 5000000);
	ASSERT_EQ (tree.mChunks.length (), 1);
	const auto &root = tree.mChunks[0];
	EXPECT_EQ (name_of (root), "");
	EXPECT_EQ (root.mWidth, 6.0);
	for (int k = 0; k < 3; k++)
		EXPECT_EQ (root.mCenter[k], 0.0);
	const double bound[] = {-3, 1, -2, 1, -1, 2};
	for (int k = 0; k < 6; k++)
		EXPECT_EQ (root.mBound[k], bound[k]);
	EXPECT_EQ (list_of (root, tree.mNext), (std::vector<__int64> {0, 1, 2}));
	EXPECT_EQ (root.mBegin, 0);
	EXPECT_EQ (root.mEnd, 3);
	EXPECT_EQ (values_of (tree.mOrder), (std::vector<__int64> {0, 1, 2}));
}

TEST (ChunkTree, ASplitKeepsItsNonEmptyChildren) {
	// point 1 lies on the x = 0 face: the lower x half (an even digit) takes it
	const auto cloud = cloud_of ({{-1, -1, -1}, {0, -0.5f, -0.5f}, {1, 1, 1}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}});
	const TreeOf tree (cloud, 5);
	ASSERT_EQ (tree.mChunks.length (), 3);
	EXPECT_EQ (name_of (tree.mChunks[0]), "0");
	EXPECT_EQ (name_of (tree.mChunks[1]), "1");
	EXPECT_EQ (name_of (tree.mChunks[2]), "7");
	// one level down the lists run backwards
	EXPECT_EQ (list_of (tree.mChunks[0], tree.mNext), (std::vector<__int64> {4, 1, 0}));
	EXPECT_EQ (list_of (tree.mChunks[1], tree.mNext), (std::vector<__int64> {3}));
	EXPECT_EQ (list_of (tree.mChunks[2], tree.mNext), (std::vector<__int64> {2}));
	EXPECT_EQ (tree.mChunks[0].mWidth, 1.0);
	EXPECT_EQ (tree.mChunks[2].mCenter[0], 0.5);
	EXPECT_EQ (tree.mChunks[0].mCenter[2], -0.5);
	// bound: the parent's region cut at its centre
	const double bound[] = {-1, 0, -1, 0, -1, 0};
	for (int k = 0; k < 6; k++)
		EXPECT_EQ (tree.mChunks[0].mBound[k], bound[k]);
	const std::pair<__int64, __int64> ranges[] = {{0, 3}, {3, 4}, {4, 5}};
	for (__int64 c = 0; c < 3; c++) {
		EXPECT_EQ (tree.mChunks[c].mBegin, ranges[c].first);
		EXPECT_EQ (tree.mChunks[c].mEnd, ranges[c].second);
	}
	EXPECT_EQ (values_of (tree.mOrder), (std::vector<__int64> {4, 1, 0, 3, 2}));
}

TEST (ChunkTree, ACloudAtPositiveXFillsOnlyUpperHalves) {
	std::vector<std::array<float, 3>> points;
	for (int i = 0; i < 40; i++)
		points.push_back ({float (1 + i % 5), float (i % 3) - 1.0f, float (i % 7) - 3.0f});
	const TreeOf tree (Impl::CLOUD (cloud_of (points)), 8);
	for (__int64 c = 0; c < tree.mChunks.length (); c++) {
		const std::string name = name_of (tree.mChunks[c]);
		ASSERT_FALSE (name.empty ());
		EXPECT_EQ ((name[0] - '0') % 2, 1) << name;
	}
}

TEST (ChunkTree, EveryPointInExactlyOneChunkBelowCapacity) {
	std::mt19937 random (7);
	std::normal_distribution<float> spread (0, 3);
	std::vector<std::array<float, 3>> points;
	for (int i = 0; i < 5000; i++)
		points.push_back ({spread (random), spread (random), spread (random) * 0.1f});
	// duplicates and points on the faces of the first cuts
	for (int i = 0; i < 50; i++)
		points.push_back ({0, 0, 0});
	for (const __int64 capacity : {__int64 (60), __int64 (500), __int64 (5001), __int64 (6000)}) {
		SCOPED_TRACE (capacity);
		const auto cloud = cloud_of (points);
		const TreeOf tree (cloud, capacity);
		std::vector<int> seen (points.size (), 0);
		__int64 total = 0;
		for (__int64 c = 0; c < tree.mChunks.length (); c++) {
			const auto &chunk = tree.mChunks[c];
			const auto list = list_of (chunk, tree.mNext);
			EXPECT_EQ (__int64 (list.size ()), chunk.mLength);
			EXPECT_GT (chunk.mLength, 0);
			EXPECT_LT (chunk.mLength, capacity);
			EXPECT_EQ (chunk.mBegin, total);
			total += chunk.mLength;
			EXPECT_EQ (chunk.mEnd, total);
			for (const __int64 &i : list) {
				seen[std::size_t (i)]++;
				for (int k = 0; k < 3; k++) {
					EXPECT_LE (chunk.mBound[2 * k], cloud[i].mPoint[k]);
					EXPECT_GE (chunk.mBound[2 * k + 1], cloud[i].mPoint[k]);
				}
				EXPECT_EQ (tree.mOrder[chunk.mBegin + __int64 (&i - list.data ())], i);
			}
		}
		EXPECT_EQ (total, __int64 (points.size ()));
		EXPECT_EQ (std::count (seen.begin (), seen.end (), 1), __int64 (points.size ()));
	}
}

TEST (ChunkTree, FailuresNameTheirTree) {
	const auto cloud = cloud_of ({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
	Impl::CHUNK_LIST chunks;
	Impl::INDEX_LIST next;
	const auto box = Impl::bounding_box<TREE::SMOOTH> (cloud, to_vector ());
	// three coincident points cannot be split below a capacity of 3
	EXPECT_KELO_ASSERT (Impl::build_chunk_tree<TREE::SMOOTH> (16, 3, cloud, box, chunks, next, nullptr), "kx < mSmoothPointCloudChunk[iy].mNode.size ()");
	// at or below zero even an empty chunk is split until the depth fails
	for (const __int64 capacity : {__int64 (0), __int64 (-4)})
		EXPECT_KELO_ASSERT (Impl::build_chunk_tree<TREE::SURFACE> (3, capacity, cloud, box, chunks, next, nullptr), "kx < mSurfacePointCloudChunk[iy].mNode.size ()");
	EXPECT_KELO_ASSERT (Impl::build_chunk_tree<TREE::FINAL> (0, 1, cloud, box, chunks, next, nullptr), "kx < mFinalPointCloudChunk[iy].mNode.size ()");
	// a negative depth leaves the root's name no room, even unsplit
	for (const __int64 depth : {__int64 (-1), __int64 (-9)})
		EXPECT_KELO_ASSERT (Impl::build_chunk_tree<TREE::SMOOTH> (depth, 5000000, cloud, box, chunks, next, nullptr), "len > 0", "dependencies/__Kelo__/kelo_basic");
	// an empty or all-NaN cloud has no box
	EXPECT_KELO_ASSERT (Impl::bounding_box<TREE::FINAL> (cloud_of ({}), to_vector ()), "mFinalPointCloudBoundingBox[0][0] <= mFinalPointCloudBoundingBox[0][1]");
	EXPECT_KELO_ASSERT (Impl::bounding_box<TREE::SMOOTH> (cloud_of ({{NAN, NAN, NAN}}), to_vector ()), "mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1]");
	EXPECT_KELO_ASSERT (Impl::bounding_box<TREE::SURFACE> (cloud_of ({{1, NAN, 2}}), to_vector ()), "mSurfacePointCloudBoundingBox[1][0] <= mSurfacePointCloudBoundingBox[1][1]");
}

TEST (ChunkTree, APointThatFitsNoChildFailsInsteadOfVanishing) {
	const auto cloud = cloud_of ({{1, 2, 3}, {NAN, 0, 0}, {-1, -2, -3}});
	const auto box = Impl::bounding_box<TREE::FINAL> (cloud, to_vector ());
	Impl::CHUNK_LIST chunks;
	Impl::INDEX_LIST next;
	Impl::INDEX_LIST order;
	EXPECT_KELO_ASSERT (Impl::build_chunk_tree<TREE::FINAL> (16, 2, cloud, box, chunks, next, &order), "point_fits_a_child");
	// unsplit, the root keeps it
	Impl::build_chunk_tree<TREE::FINAL> (16, 4, cloud, box, chunks, next, &order);
	ASSERT_EQ (chunks.length (), 1);
	EXPECT_EQ (chunks[0].mLength, 3);
}

// A chunk of the given points; the voxel function of that chunk.
std::vector<std::pair<__int64, double>> voxels_of (const std::vector<std::array<float, 3>> &points, const double &width, const __int64 &capacity = 5000000, const __int64 &chunk = 0) {
	const auto cloud = cloud_of (points);
	const TreeOf tree (cloud, capacity);
	const auto list = Impl::chunk_voxels (width, cloud, tree.mChunks, tree.mNext, chunk);
	std::vector<std::pair<__int64, double>> ret;
	for (__int64 i = 0; i < list.length (); i++)
		ret.push_back ({list[i].mPointIndex, list[i].mDistance});
	return ret;
}

TEST (ChunkVoxel, OneRepresentativePerVoxel) {
	// voxels of 0.5; point 1 lies at the centre of voxel (0, 0, 0)
	const auto found = voxels_of ({{0.1f, 0.1f, 0.1f}, {0.25f, 0.25f, 0.25f}, {0.6f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}}, 0.5);
	ASSERT_EQ (found.size (), 2u);
	// point 1 at the voxel centre wins; the voxels in the order first met
	EXPECT_EQ (found[0].first, 1);
	EXPECT_NEAR (found[0].second, 0, 1e-6);
	EXPECT_EQ (found[1].first, 2);
	EXPECT_NEAR (found[1].second, std::sqrt (0.3 * 0.3 + 2 * 0.3 * 0.3), 1e-6);

	// a tie keeps the first point met, whichever it is
	for (const auto &points : {std::vector<std::array<float, 3>> {{0.125f, 0.25f, 0.25f}, {0.375f, 0.25f, 0.25f}}, std::vector<std::array<float, 3>> {{0.375f, 0.25f, 0.25f}, {0.125f, 0.25f, 0.25f}}}) {
		const auto tie = voxels_of (points, 0.5);
		ASSERT_EQ (tie.size (), 1u);
		EXPECT_EQ (tie[0].first, 0);
		EXPECT_EQ (tie[0].second, 0.25);
	}

	// width 0 (or infinite, or NaN): every point in voxel (0, 0, 0), the
	// first listed is the only one
	for (const double width : {0.0, double (INFINITY), -double (INFINITY), double (NAN)}) {
		SCOPED_TRACE (width);
		const auto zero = voxels_of ({{5, 6, 7}, {-1, 2, 3}, {0.5f, 0.5f, 0.5f}}, width);
		ASSERT_EQ (zero.size (), 1u);
		EXPECT_EQ (zero[0].first, 0);
		if (!std::isnan (width)) {
			EXPECT_NEAR (zero[0].second, std::sqrt (0.75), 1e-12);
		}
	}

	// a negative width mirrors the grid: the same voxels, the same distances
	const std::vector<std::array<float, 3>> spread = {{0.1f, 0.1f, 0.1f}, {0.25f, 0.25f, 0.25f}, {0.6f, -0.1f, 0.1f}, {-0.7f, 0.2f, 0.2f}, {-0.8f, 0.3f, 0.3f}};
	EXPECT_EQ (voxels_of (spread, -0.5), voxels_of (spread, 0.5));

	// a negative coordinate floors downwards
	EXPECT_EQ (voxels_of ({{-0.1f, 0, 0}, {0.1f, 0, 0}}, 1).size (), 2u);
}

TEST (ChunkVoxel, AVoxelCutByAChunkBoundaryHasOneRepresentativeEachSide) {
	// the second split cuts x at 0.25, inside the voxel [0, 1) of width 1
	const std::vector<std::array<float, 3>> points = {{0.1f, 0.5f, 0.5f}, {0.2f, 0.5f, 0.5f}, {0.4f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
	const auto cloud = cloud_of (points);
	const TreeOf tree (cloud, 3);
	ASSERT_EQ (tree.mChunks.length (), 2);
	EXPECT_EQ (name_of (tree.mChunks[0]), "76");
	EXPECT_EQ (name_of (tree.mChunks[1]), "77");
	std::set<__int64> kept;
	for (__int64 c = 0; c < 2; c++) {
		const auto list = Impl::chunk_voxels (1, cloud, tree.mChunks, tree.mNext, c);
		ASSERT_EQ (list.length (), 1);
		kept.insert (list[0].mPointIndex);
	}
	EXPECT_EQ (kept, (std::set<__int64> {1, 3}));
}

TEST (ChunkVoxel, CellsBeyondTheIntegerRangeAreItsEnds) {
	// coordinates scaled by 1e15 beyond 2^63 share the cell at the range's
	// end on their side (with the same distance, the first met keeps it);
	// within the range a point keeps its own cell
	const auto found = voxels_of ({{30000, 1, 1}, {-30000, 1, 1}, {30001, 1, 1}, {1, 1, 1}, {-30001, 1, 1}}, 1e-15);
	ASSERT_EQ (found.size (), 3u);
	EXPECT_EQ (found[0].first, 0);
	EXPECT_EQ (found[1].first, 1);
	EXPECT_EQ (found[2].first, 3);
	for (const auto &i : found)
		EXPECT_TRUE (std::isfinite (i.second));
	// mask A keeps the same on any worker count
	const auto cloud = cloud_of ({{30000, 1, 1}, {-30000, 1, 1}, {30001, 1, 1}, {1, 1, 1}, {-30001, 1, 1}});
	const TreeOf tree (cloud, 5000000);
	for (const __int64 threads : {__int64 (1), __int64 (4)}) {
		Impl::MASK mask;
		logged ([&] () { mask = Impl::voxel_mask (threads, 1e-15, cloud, tree.mChunks, tree.mNext); });
		EXPECT_EQ (bits_of (mask), (std::vector<__int64> {0, 1, 3}));
	}
}

TEST (ChunkVoxel, AChunkOutsideTheTreeFails) {
	EXPECT_KELO_ASSERT (voxels_of ({{1, 1, 1}}, 0.1, 5000000, 1), "index >= 0 && index < size ()");
}

TEST (ChunkVoxel, SourceTypeChoosesTheWidth) {
	auto project = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	const auto &setting = project->play<Impl::CON_mSetting> ();
	const struct {
		const char *mType;
		double mWidth;
	} cases[] = {{"sfm", 0.01}, {"SFM", 0.02}, {"sfm ", 0.02}, {"", 0.02}, {"slam", 0.02}, {"sf", 0.02}};
	for (const auto &i : cases)
		EXPECT_EQ (Impl::voxel_width (setting, Kelo::String<unsigned char, Kelo::ARGC<-2>> (reinterpret_cast<const unsigned char *> (i.mType))), i.mWidth) << i.mType;
}

// The union of the voxel function's representatives over every chunk.
std::set<__int64> representatives (const Impl::CLOUD &cloud, const TreeOf &tree, const double &width) {
	std::set<__int64> ret;
	for (__int64 c = 0; c < tree.mChunks.length (); c++) {
		const auto list = Impl::chunk_voxels (width, cloud, tree.mChunks, tree.mNext, c);
		for (__int64 i = 0; i < list.length (); i++)
			ret.insert (list[i].mPointIndex);
	}
	return ret;
}

TEST (MaskA, KeepsTheUnionOfTheRepresentatives) {
	// a grid with points on voxel faces, on both sides of the origin (-0
	// too), then all of it again: every voxel's nearest point is tied with
	// its copy, and the one its chunk lists first (the later index in a list
	// that runs backwards) must be kept
	std::vector<std::array<float, 3>> points;
	for (int i = 0; i < 600; i++) {
		const float x = float (i % 10) * 0.125f - 0.625f;
		points.push_back ({i % 7 == 0 ? -0.0f : x, float (i / 10 % 4) * 0.375f, float (i / 40) * 0.05f});
	}
	const auto grid = points;
	points.insert (points.end (), grid.begin (), grid.end ());
	const auto cloud = cloud_of (points);
	const struct {
		__int64 mCapacity;
		double mWidth;
	} cases[] = {{30, 0.5}, {5000000, 0.5}, {100, 0.25}, {60, 0}, {45, 1e-15}};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::to_string (i.mCapacity) + " " + std::to_string (i.mWidth));
		const TreeOf tree (cloud, i.mCapacity);
		const std::set<__int64> expected = representatives (cloud, tree, i.mWidth);
		for (const __int64 threads : {__int64 (1), __int64 (3), __int64 (8)}) {
			Impl::MASK mask;
			const auto lines = logged ([&] () { mask = Impl::voxel_mask (threads, i.mWidth, cloud, tree.mChunks, tree.mNext); });
			EXPECT_EQ (mask.size (), cloud.length ());
			const auto bits = bits_of (mask);
			EXPECT_EQ (std::set<__int64> (bits.begin (), bits.end ()), expected);
			const __int64 removed = cloud.length () - __int64 (expected.size ());
			char text[128];
			std::snprintf (text, sizeof (text), "[DEBUG] : removal points count = %lld (", (long long) removed);
			EXPECT_NE (std::find_if (lines.begin (), lines.end (), [&] (const std::string &line) { return line.rfind (text, 0) == 0; }), lines.end ());
		}
	}
}

TEST (MaskA, CountsAndPercentages) {
	const struct {
		__int64 mCount;
		const char *mLine;
	} cases[] = {{0, "[DEBUG] : removal points count = 0 (0%)"}, {3, "[DEBUG] : removal points count = 3 (100%)"}};
	for (const auto &i : cases) {
		Impl::MASK mask;
		const auto cloud = cloud_of (std::vector<std::array<float, 3>> (std::size_t (i.mCount), {1, 2, 3}));
		// no chunk: no point is anyone's representative
		const auto lines = logged ([&] () { mask = Impl::voxel_mask (4, 0.02, cloud, Impl::CHUNK_LIST (), Impl::INDEX_LIST (i.mCount)); });
		EXPECT_EQ (mask.size (), i.mCount);
		EXPECT_EQ (mask.length (), 0);
		EXPECT_NE (std::find (lines.begin (), lines.end (), i.mLine), lines.end ()) << i.mLine;
		EXPECT_NE (std::find (lines.begin (), lines.end (), "[DEBUG] : async processing 0"), lines.end ());
	}
	EXPECT_EQ (Impl::count_percentage (1, 3), 333 * 0.1);
	EXPECT_EQ (Impl::count_percentage (3, 3), 1000 * 0.1);
	EXPECT_EQ (Impl::count_percentage (2, 3), 667 * 0.1);
	// a chunk whose list runs past its length, or a list array of another
	// cloud, fails before anything is written out of place
	const auto cloud = cloud_of ({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
	TreeOf tree (cloud, 5000000);
	EXPECT_KELO_ASSERT (Impl::voxel_mask (2, 0.5, cloud, tree.mChunks, Impl::INDEX_LIST (2)), "next_fits_cloud");
	// a worker count below 1 fails as a worker pool refuses it, first
	EXPECT_KELO_ASSERT (Impl::voxel_mask (0, 0.5, cloud, tree.mChunks, Impl::INDEX_LIST (2)), "count > 0", "dependencies/__Kelo__/kelo_thread");
	tree.mChunks[0].mLength = 2;
	EXPECT_KELO_ASSERT (Impl::voxel_mask (2, 0.5, cloud, tree.mChunks, tree.mNext), "at < stop");
}

// Clouds of several runs of points, split over more than one level, sorted
// on several workers: the trees are the same at any worker count, each
// chunk lists its points in increasing index order at an even depth and in
// decreasing order at an odd one, and mask A is the union of the voxel
// function's representatives.
TEST (ChunkTree, LargeCloudsGiveOneTreeAtAnyWorkerCount) {
	std::mt19937 random (11);
	std::uniform_real_distribution<float> room (-4, 6);
	std::vector<std::array<float, 3>> points;
	for (int i = 0; i < 2 * int (Impl::RUN_SIZE); i++) {
		// every 16th point on a centre plane of the first splits
		const float x = i % 16 == 0 ? 0.0f : room (random);
		points.push_back ({x, room (random), room (random) * 0.3f});
	}
	// every fourth point again, far down the lists: ties of mask A between
	// the stretches of different workers
	for (int i = 0; i < 2 * int (Impl::RUN_SIZE); i += 4)
		points.push_back (points[std::size_t (i)]);
	const auto cloud = cloud_of (points);
	const auto box = Impl::bounding_box<TREE::FINAL> (cloud, to_vector ());
	for (const __int64 capacity : {__int64 (20000), __int64 (150000)}) {
		SCOPED_TRACE (capacity);
		std::vector<std::vector<__int64>> first_lists;
		std::vector<__int64> first_order;
		for (const __int64 threads : {__int64 (1), __int64 (8)}) {
			Impl::CHUNK_LIST chunks;
			Impl::INDEX_LIST next;
			Impl::INDEX_LIST order;
			Impl::build_chunk_tree<TREE::FINAL> (16, capacity, cloud, box, chunks, next, &order, threads);
			ASSERT_GE (chunks.length (), 8);
			std::vector<std::vector<__int64>> lists;
			for (__int64 c = 0; c < chunks.length (); c++) {
				lists.push_back (list_of (chunks[c], next));
				const auto &list = lists.back ();
				ASSERT_EQ (__int64 (list.size ()), chunks[c].mLength);
				const bool increasing = chunks[c].mNode.length () % 2 == 0;
				for (std::size_t j = 1; j < list.size (); j++)
					ASSERT_EQ (list[j] > list[j - 1], increasing) << name_of (chunks[c]);
			}
			if (threads == 1) {
				first_lists = lists;
				first_order = values_of (order);
			} else {
				EXPECT_EQ (lists, first_lists);
				EXPECT_EQ (values_of (order), first_order);
			}
		}
		const TreeOf tree (cloud, capacity);
		const std::set<__int64> expected = representatives (cloud, tree, 0.02);
		for (const __int64 threads : {__int64 (1), __int64 (8)}) {
			Impl::MASK mask;
			logged ([&] () { mask = Impl::voxel_mask (threads, 0.02, cloud, tree.mChunks, tree.mNext); });
			const auto bits = bits_of (mask);
			EXPECT_EQ (std::set<__int64> (bits.begin (), bits.end ()), expected);
		}
	}
}

TEST (ChunkRange, ListsFollowTheChunksAndTheMask) {
	const auto cloud = cloud_of ({{-1, -1, -1}, {-0.5f, -0.5f, -0.5f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {-0.7f, -0.7f, -0.7f}});
	const TreeOf tree (cloud, 4);
	ASSERT_EQ (tree.mChunks.length (), 2);
	const auto all = Impl::chunk_range (tree.mChunks, tree.mNext, nullptr);
	ASSERT_EQ (all.length (), 2);
	EXPECT_EQ (all[0].length (), 3);
	EXPECT_EQ (all[0][0], 4);
	EXPECT_EQ (all[1].length (), 2);
	// the second chunk's points all cleared: its list is empty but there
	Impl::MASK mask (5);
	mask.add (0);
	mask.add (1);
	const auto some = Impl::chunk_range (tree.mChunks, tree.mNext, &mask);
	ASSERT_EQ (some.length (), 2);
	EXPECT_EQ (some[0].length (), 2);
	EXPECT_EQ (some[0][0], 1);
	EXPECT_EQ (some[0][1], 0);
	EXPECT_EQ (some[1].length (), 0);
}

TEST (PointSelection, CopiesTheIndexedRecords) {
	const auto cloud = cloud_of ({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
	Impl::INDEX_LIST index (4);
	index[0] = 2;
	index[1] = 0;
	index[2] = 2;
	index[3] = 1;
	Impl::CLOUD kept;
	const auto lines = logged ([&] () { kept = Impl::select_points ("CON_mMergedPointCloud", cloud, index); });
	ASSERT_EQ (kept.length (), 4);
	EXPECT_EQ (kept[0].mPanoramaIndex, 2);
	EXPECT_EQ (kept[2].mPoint[1], 8.0f);
	EXPECT_EQ (kept[3].mPanoramaIndex, 1);
	const std::vector<std::string> expected = {"[INFO] : CON_mMergedPointCloud", "[DEBUG] : total points count = 3", "[DEBUG] : rest points count = 4 (133.3%)"};
	EXPECT_EQ (std::vector<std::string> (lines.end () - 3, lines.end ()), expected);
	const auto none = logged ([&] () { kept = Impl::select_points ("CON_mFilterPointCloud", cloud, Impl::INDEX_LIST ()); });
	EXPECT_EQ (kept.length (), 0);
	EXPECT_EQ (none.back (), "[DEBUG] : rest points count = 0 (0%)");
	index[1] = 3;
	EXPECT_KELO_ASSERT (Impl::select_points ("CON_mFinalPointCloud", cloud, index), "index >= 0 && index < size ()");
}

} // namespace
