// The point cloud's normal-agreement mask C: the ratios, the threshold and
// the mask of the merged cloud.

#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <array>
#include <cmath>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudProcess::Private::Implement;

Impl::TO_VECTOR to_vector () {
	return Impl::TO_VECTOR ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
		return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
	});
}

Kelo::Array<double, Kelo::ARGC<-2>> ratios_of (const std::vector<double> &values) {
	Kelo::Array<double, Kelo::ARGC<-2>> ret (__int64 (values.size ()));
	for (std::size_t i = 0; i < values.size (); i++)
		ret[__int64 (i)] = values[i];
	return ret;
}

TEST (MaskCThreshold, FloorQuantileAndOutOfRangePositions) {
	// 1000 ratios 0.000, 0.001, ... in shuffled order
	std::vector<double> spread;
	for (int i = 0; i < 1000; i++)
		spread.push_back (double ((i * 7919) % 1000) / 1000);
	const std::vector<double> ones (1000, 1.0);
	const struct {
		const std::vector<double> *mRatios;
		double mFloor;
		double mPosition;
		double mThreshold;
	} cases[] = {
		// q = 10: the eleventh smallest is 0.010, below the floor
		{&spread, 0.4, 0.01, 0.4},
		{&spread, 0.0, 0.01, 0.010},
		{&spread, 0.0, 0.5, 0.5},
		// every normal agrees: the threshold is 1 and nothing goes
		{&ones, 0.4, 0.01, 1.0},
		// positions outside [0, 1) read the ends instead of past them
		{&spread, 0.0, 1.0, 0.999},
		{&spread, 0.0, 7.5, 0.999},
		{&spread, 0.0, -0.3, 0.0},
		{&spread, 0.0, NAN, 0.0},
		// a NaN floor is never the larger: the quantile alone
		{&spread, NAN, 0.01, 0.010},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::to_string (i.mFloor) + " " + std::to_string (i.mPosition));
		EXPECT_DOUBLE_EQ (Impl::good_normal_threshold (ratios_of (*i.mRatios), i.mFloor, i.mPosition), i.mThreshold);
	}
	// no ratio at all: nothing to read, the floor holds
	EXPECT_EQ (Impl::good_normal_threshold (ratios_of ({}), 0.4, 0.01), 0.4);
}

// A 10 x 10 grid of points in the plane z = 0 with these normals.
struct Grid {
	Impl::CLOUD mCloud;
	Kelo::AutoRef<Ardan::KD_Tree> mTree;

	explicit Grid (const std::function<std::array<float, 3> (int)> &normal) {
		mCloud = Impl::CLOUD (100);
		for (int i = 0; i < 100; i++) {
			Impl::NDS_mFinalPointCloud record {};
			record.mPoint = {float (i % 10), float (i / 10), 0};
			const auto n = normal (i);
			record.mNormal = {n[0], n[1], n[2]};
			mCloud[i] = record;
		}
		const auto points = to_vector ();
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> position ([this, &points] (const __int64 &i) { return points.invoke (mCloud[i].mPoint, 1.0f); });
		mTree = Kelo::AutoRef<Ardan::KD_Tree>::make (__int64 (100), position);
	}
};

TEST (MaskCRatio, SharesOfAgreeingNeighbours) {
	// the left half faces up, the right half down; point 55 has a zero normal
	const Grid grid ([] (int i) -> std::array<float, 3> {
		if (i == 55)
			return {0, 0, 0};
		return {0, 0, i % 10 < 5 ? 1.0f : -1.0f};
	});
	const auto to = to_vector ();
	// an inner point of the left half: all 5 nearest (itself first) agree
	EXPECT_EQ (Impl::good_normal_ratio (to, grid.mCloud, grid.mTree.to (), 5, 22), 1.0);
	// on the edge at x = 4, four of the five nearest (itself, x 3 and 5, y 1 and 3)
	// ... x = 5 disagrees
	EXPECT_EQ (Impl::good_normal_ratio (to, grid.mCloud, grid.mTree.to (), 5, 24), 0.8);
	// a zero normal agrees with none
	EXPECT_EQ (Impl::good_normal_ratio (to, grid.mCloud, grid.mTree.to (), 5, 55), 0.0);
	// more neighbours than points fails the search
	EXPECT_KELO_ASSERT (Impl::good_normal_ratio (to, grid.mCloud, grid.mTree.to (), 101, 0), "r1x == int(n)");
}

TEST (MaskC, KeepsWhatReachesTheThreshold) {
	// the left three columns face down
	const Grid grid ([] (int i) -> std::array<float, 3> { return {0, 0, i % 10 < 3 ? -1.0f : 1.0f}; });
	const auto to = to_vector ();
	std::vector<double> values;
	for (__int64 i = 0; i < 100; i++)
		values.push_back (Impl::good_normal_ratio (to, grid.mCloud, grid.mTree.to (), 5, i));
	EXPECT_EQ (values[22], 0.8);
	EXPECT_EQ (values[23], 0.8);
	EXPECT_EQ (values[55], 1.0);
	// a ratio equal to the threshold stays
	const auto mask = Impl::good_normal_mask (grid.mCloud, ratios_of (values), 0.8);
	EXPECT_EQ (mask.size (), 100);
	EXPECT_TRUE (mask[22]);
	EXPECT_TRUE (mask[23]);
	EXPECT_TRUE (mask[55]);
	const auto strict = Impl::good_normal_mask (grid.mCloud, ratios_of (values), 0.9);
	EXPECT_FALSE (strict[22]);
	EXPECT_FALSE (strict[23]);
	EXPECT_TRUE (strict[55]);
	// the two columns either side of the fold
	EXPECT_EQ (strict.length (), 80);
	// a NaN normal cannot be judged and stops the filter
	const Grid broken ([] (int i) -> std::array<float, 3> { return {0, 0, i == 3 ? NAN : 1.0f}; });
	EXPECT_KELO_ASSERT (Impl::good_normal_ratio (to, broken.mCloud, broken.mTree.to (), 5, 2), "ret >= _ARG1 (0)");
}

} // namespace
