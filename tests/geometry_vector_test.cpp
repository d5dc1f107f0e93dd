/*
 * Checks four-component vectors, where w separates directions (0) from points. Length,
 * normalisation and cross product accept only directions, while subtraction, signs and the dot
 * product work on all four components. Results are compared exactly through expect_vector, and
 * refused calls through the text of the failing condition.
 */
#include "kelo_geometry.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <limits>

namespace {

using Vec = Kelo::Vector<double>;

constexpr const char *kGeometry = "dependencies/__Kelo__/kelo_geometry";
constexpr const char *kMath = "dependencies/__Kelo__/kelo_math";

void expect_vector (const Vec &v, double x, double y, double z, double w) {
	EXPECT_EQ (v[0], x);
	EXPECT_EQ (v[1], y);
	EXPECT_EQ (v[2], z);
	EXPECT_EQ (v[3], w);
}

TEST (GeometryVector, ValueInitialisedIsZeroAndAxesAreShared) {
	expect_vector (Vec (), 0, 0, 0, 0);
	expect_vector (Vec::axis_x (), 1, 0, 0, 0);
	expect_vector (Vec::axis_y (), 0, 1, 0, 0);
	expect_vector (Vec::axis_z (), 0, 0, 1, 0);
	expect_vector (Vec::axis_w (), 0, 0, 0, 1);
	// The same address twice means that the axes are shared objects.
	EXPECT_EQ (&Vec::axis_x (), &Vec::axis_x ());
	Vec v (1, 2, 3, 4);
	v[2] = 7;
	expect_vector (v, 1, 2, 7, 4);
	EXPECT_KELO_ASSERT ((void) v[4], "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT ((void) v[-1], "index >= 0 && index < size ()");
}

// Normalising multiplies by 1 / length, and this reciprocal is 0 for a negligible length. So
// (1e-17, 0, 0, 0) becomes the zero vector instead of a unit vector, and a zero vector causes no
// division by zero.
TEST (GeometryVector, NormalizeMultipliesByTheGuardedReciprocal) {
	struct Case {
		Vec in;
		double x, y, z;
	};
	const Case cases[] = {
		// 3 * 0.2 and 4 * 0.2, not 3 / 5 and 4 / 5
		{Vec (3, 4, 0, 0), 0.6000000000000001, 0.8, 0},
		{Vec (1e-17, 0, 0, 0), 0, 0, 0},
		{Vec (0, 0, 0, 0), 0, 0, 0},
		{Vec (0, 0, -2, 0), 0, 0, -1},
	};
	for (const auto &c : cases)
		expect_vector (c.in.normalize (), c.x, c.y, c.z, 0);
	EXPECT_EQ (Vec (3, 4, 0, 0).magnitude (), 5);
	EXPECT_EQ (Vec (1, 2, 2, 0).magnitude (), 3);
}

TEST (GeometryVector, DirectionOperationsRefusePoints) {
	const Vec point (1, 0, 0, 1);
	EXPECT_KELO_ASSERT (point.magnitude (), "mVector[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (point.normalize (), "mVector[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (point.cross (Vec::axis_x ()), "mVector[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (Vec::axis_x ().cross (point), "that.mVector[3] == REAL (0)", kGeometry);
	// w must be exactly 0
	EXPECT_KELO_ASSERT (Vec (1, 0, 0, 1e-300).magnitude (), "mVector[3] == REAL (0)");
	// Negative zero compares equal to 0 and therefore still counts as a direction.
	EXPECT_EQ (Vec (1, 0, 0, -0.0).magnitude (), 1);
	EXPECT_KELO_ASSERT (Vec (std::nan (""), 0, 0, 0).normalize (), "ret >= _ARG1 (0)", kMath);
}

TEST (GeometryVector, CrossSubtractionAndSigns) {
	expect_vector (Vec::axis_x ().cross (Vec::axis_y ()), 0, 0, 1, 0);
	expect_vector (Vec::axis_y ().cross (Vec::axis_z ()), 1, 0, 0, 0);
	expect_vector (Vec::axis_y ().cross (Vec::axis_x ()), 0, 0, -1, 0);
	// By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
	expect_vector (Vec (1, 2, 3, 0).cross (Vec (4, 5, 6, 0)), -3, 6, -3, 0);
	// a point minus a point is a direction
	expect_vector (Vec (5, 7, 9, 1) - Vec (1, 2, 3, 1), 4, 5, 6, 0);
	// The sign change includes w, so a negated point has w = -1.
	expect_vector (-Vec (1, -2, 3, 1), -1, 2, -3, -1);
	expect_vector (+Vec (1, -2, 3, 1), 1, -2, 3, 1);
	EXPECT_EQ (Vec (1, 2, 3, 4).dot (Vec (5, 6, 7, 8)), 70);
}

} // namespace
