// The point cloud's bilateral smoothing against CGAL's own routine, its
// thread independence and the points it must leave alone.

#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"

#include <CGAL/Simple_cartesian.h>
#include <CGAL/bilateral_smooth_point_set.h>
#include <CGAL/property_map.h>

#include <omp.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;
using KERNEL = CGAL::Simple_cartesian<double>;
using ITEM = std::pair<KERNEL::Point_3, KERNEL::Vector_3>;
using POINTS = std::vector<ITEM>;

// A noisy patch of a sphere of radius 2 with its outward normals, plus a
// crease where a plane meets it.
POINTS noisy_patch (const int &count, const unsigned &seed) {
	// The generator is seeded by the caller, so calls with the same count and seed return the same
	// points.
	std::mt19937 random (seed);
	std::uniform_real_distribution<double> angle (-0.6, 0.6);
	std::normal_distribution<double> noise (0, 0.01);
	POINTS ret;
	for (int i = 0; i < count; i++) {
		const double a = angle (random);
		const double b = angle (random);
		// A unit vector for any a and b, so multiplying it by r puts the point at distance r from
		// the origin and the noise acts along the normal.
		const KERNEL::Vector_3 n (std::sin (a) * std::cos (b), std::sin (b), std::cos (a) * std::cos (b));
		// Every fourth point lies near the plane y = 2 instead, with the noise again along its
		// normal.
		if (i % 4 == 0) {
			ret.emplace_back (KERNEL::Point_3 (a * 2, 2.0 + noise (random), b * 2), KERNEL::Vector_3 (0, 1, 0));
			continue;
		}
		const double r = 2 + noise (random);
		ret.emplace_back (KERNEL::Point_3 (n.x () * r, n.y () * r, n.z () * r), n);
	}
	return ret;
}

// Largest absolute difference over all coordinates of points and normals. Both clouds must have
// the same size and order. A NaN difference never compares as larger, so finiteness needs its own
// check.
double largest_difference (const POINTS &a, const POINTS &b) {
	double ret = 0;
	for (std::size_t i = 0; i < a.size (); i++)
		for (int k = 0; k < 3; k++) {
			ret = std::max (ret, std::abs (a[i].first[k] - b[i].first[k]));
			ret = std::max (ret, std::abs (a[i].second[k] - b[i].second[k]));
		}
	return ret;
}

TEST (BilateralSmooth, AgreesWithTheLibraryRoutine) {
	// The k of each case also seeds its cloud, so the three cases differ in points as well as in
	// settings.
	for (const auto &[k, angle] : {std::pair<unsigned, double> {30, 30.0}, std::pair<unsigned, double> {60, 60.0}, std::pair<unsigned, double> {8, 15.0}}) {
		SCOPED_TRACE (k);
		const POINTS input = noisy_patch (3000, k);
		POINTS ours = input;
		POINTS theirs = input;
		Impl::bilateral_smooth (ours, k, angle);
		CGAL::bilateral_smooth_point_set<CGAL::Sequential_tag> (theirs, k, CGAL::parameters::point_map (CGAL::First_of_pair_property_map<ITEM> ()).normal_map (CGAL::Second_of_pair_property_map<ITEM> ()).sharpness_angle (angle));
		// The tolerance is a hundred times smaller than the movement required below, so two
		// routines that left the input unchanged could not pass.
		EXPECT_LE (largest_difference (ours, theirs), 1e-6);
		// and it moved something
		EXPECT_GT (largest_difference (ours, input), 1e-4);
	}
}

TEST (BilateralSmoothThread, SameAtOneAndEightThreads) {
	const POINTS input = noisy_patch (20000, 3);
	POINTS one = input;
	POINTS eight = input;
	// The OpenMP thread count outlives the blocks below and has to be put back by hand, while the
	// TBB limits end with their scope.
	const int previous = omp_get_max_threads ();
	{
		// The scope must close before the next limit is made: TBB applies the smallest live limit,
		// so this 1 would override the 8.
		const tbb::global_control limit (tbb::global_control::max_allowed_parallelism, 1);
		omp_set_num_threads (1);
		Impl::bilateral_smooth (one, 30, 30.0);
	}
	{
		const tbb::global_control limit (tbb::global_control::max_allowed_parallelism, 8);
		omp_set_num_threads (8);
		Impl::bilateral_smooth (eight, 30, 30.0);
	}
	omp_set_num_threads (previous);
	// Exactly zero and not a tolerance: the result may not depend on how the work is split, even
	// in the last bit of a sum.
	EXPECT_EQ (largest_difference (one, eight), 0.0);
}

TEST (BilateralSmooth, PointsThatCannotMoveStay) {
	// a plane with normals along its normal stays on it
	POINTS plane;
	// A 20 by 20 grid. The integer remainder and quotient are taken before the scaling, so i = 45
	// lands at x = 0.5, y = 0.2.
	for (int i = 0; i < 400; i++)
		plane.emplace_back (KERNEL::Point_3 (i % 20 * 0.1, i / 20 * 0.1, 1.5), KERNEL::Vector_3 (0, 0, 1));
	Impl::bilateral_smooth (plane, 12, 30.0);
	for (const auto &i : plane) {
		EXPECT_DOUBLE_EQ (i.first.z (), 1.5);
		EXPECT_DOUBLE_EQ (i.second.z (), 1.0);
	}
	// a radius of 0: every point in one place keeps its point and normal
	POINTS same (10, ITEM (KERNEL::Point_3 (1, 2, 3), KERNEL::Vector_3 (0, 0.6, 0.8)));
	const POINTS before = same;
	Impl::bilateral_smooth (same, 4, 30.0);
	EXPECT_EQ (largest_difference (same, before), 0.0);
	// a lone point, and zero normals whose projection is undefined
	POINTS lone {ITEM (KERNEL::Point_3 (1, 1, 1), KERNEL::Vector_3 (1, 0, 0))};
	Impl::bilateral_smooth (lone, 30, 30.0);
	EXPECT_EQ (lone[0].first.x (), 1.0);
	POINTS zero;
	for (int i = 0; i < 20; i++)
		zero.emplace_back (KERNEL::Point_3 (i * 0.1, 0, 0), KERNEL::Vector_3 (0, 0, 0));
	const POINTS zero_before = zero;
	Impl::bilateral_smooth (zero, 4, 30.0);
	// Checked separately because largest_difference would pass over a NaN.
	for (const auto &i : zero)
		for (int k = 0; k < 3; k++)
			EXPECT_TRUE (std::isfinite (i.first[k]) && std::isfinite (i.second[k]));
	EXPECT_EQ (largest_difference (zero, zero_before), 0.0);
	// a k beyond the cloud takes every point, as k = count does
	POINTS wide = noisy_patch (40, 2);
	POINTS all = wide;
	// The largest 32-bit value: adding one to it in 32 bits would wrap to 0, so the neighbour
	// count must be limited to the cloud before any such sum.
	Impl::bilateral_smooth (wide, 4294967295u, 30.0);
	Impl::bilateral_smooth (all, 40, 30.0);
	EXPECT_EQ (largest_difference (wide, all), 0.0);
	POINTS empty;
	Impl::bilateral_smooth (empty, 30, 30.0);
	EXPECT_TRUE (empty.empty ());
}

TEST (BilateralSmooth, SettingsOutsideTheirRangeFailFirst) {
	POINTS points = noisy_patch (50, 1);
	const POINTS before = points;
	// Each case breaks one setting and keeps the other valid, so the expected check is the one
	// that fires. Both ends of the angle range are excluded, and NaN fails because every
	// comparison with it is false.
	const struct {
		std::uint32_t mK;
		double mAngle;
		const char *mCheck;
	} cases[] = {
		{0, 30.0, "k >= 1"},
		{30, 0.0, "sharpness_angle > 0 && sharpness_angle < 90"},
		{30, 90.0, "sharpness_angle > 0 && sharpness_angle < 90"},
		{30, -5.0, "sharpness_angle > 0 && sharpness_angle < 90"},
		{30, NAN, "sharpness_angle > 0 && sharpness_angle < 90"},
	};
	for (const auto &i : cases)
		EXPECT_KELO_ASSERT (Impl::bilateral_smooth (points, i.mK, i.mAngle), i.mCheck);
	// The same cloud went through all the failing calls, so one comparison shows that none of them
	// changed a point.
	EXPECT_EQ (largest_difference (points, before), 0.0);
}

} // namespace
