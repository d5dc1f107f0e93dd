/*
 * Checks 4x4 double matrices that are built, multiplied, inverted and decomposed by the geometry
 * library, mostly on inputs whose results can be worked out by hand. Expected values are written
 * as rows: from_rows turns such a literal into a matrix, and matrix_is and vector_is compare a
 * result with one element by element. Refused input goes through EXPECT_KELO_ASSERT together with
 * the text of the condition that must fail and the source path it belongs to. The tests share only
 * constants, so they can run in any order.
 */
#include "kelo_geometry.hpp"
#include "kelo_test.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace {

using Vec = Kelo::Vector<double>;
using Mat = Kelo::Matrix<double>;
using Rows = std::array<std::array<double, 4>, 4>;

// The condition strings passed along with these paths are literal text, so rewording an assertion
// in the library means changing the tests too.
constexpr const char *kGeometry = "dependencies/__Kelo__/kelo_geometry";
constexpr const char *kMath = "dependencies/__Kelo__/kelo_math";
constexpr double kNan = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();
// This is the double just below the one nearest to sqrt (0.5). The two neighbours lie about
// 1.1e-16 apart, so a tolerance of 2e-16 accepts either.
constexpr double kHalfSqrt2 = 0.7071067811865475;

// The outer index is the row, so a literal reads like the matrix on paper.
Mat from_rows (const Rows &rows) {
	Mat ret;
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			ret.get (y, x) = rows[y][x];
	return ret;
}

// Element by element; exact when tolerance is 0.
::testing::AssertionResult matrix_is (const Mat &m, const Rows &rows, double tolerance = 0) {
	// Both comparisons below are negated successes. A NaN element makes the inner test false and
	// so counts as a mismatch, whereas a plain "difference > tolerance" would let it pass. Exact
	// mode also treats 0.0 and -0.0 as equal.
	for (__int64 y = 0; y < 4; y++) {
		for (__int64 x = 0; x < 4; x++) {
			const double a = m.get (y, x);
			const double e = rows[y][x];
			if (tolerance == 0 ? !(a == e) : !(std::fabs (a - e) <= tolerance))
				return ::testing::AssertionFailure () << "element (" << y << ", " << x << ") is " << a << ", expected " << e;
		}
	}
	return ::testing::AssertionSuccess ();
}

::testing::AssertionResult vector_is (const Vec &v, const std::array<double, 4> &e, double tolerance = 0) {
	// Follows the same NaN and zero rules as matrix_is.
	for (__int64 i = 0; i < 4; i++) {
		if (tolerance == 0 ? !(v[i] == e[i]) : !(std::fabs (v[i] - e[i]) <= tolerance))
			return ::testing::AssertionFailure () << "component " << i << " is " << v[i] << ", expected " << e[i];
	}
	return ::testing::AssertionSuccess ();
}

const Rows kIdentity {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// The index order is row, then column, but the range check runs the other way: (4, 4) breaks both
// limits and must report the condition on x.
TEST (GeometryMatrix, AccessTestsTheColumnFirst) {
	Mat m;
	EXPECT_TRUE (matrix_is (m, Rows {}));
	m.get (1, 2) = 5;
	EXPECT_EQ (m[1][2], 5);
	// Element (2, 1) is the transposed position of the write above and must stay 0, which catches
	// swapped indices.
	EXPECT_EQ (m[2][1], 0);
	struct Case {
		__int64 y, x;
		const char *condition;
	};
	const Case cases[] = {
		{0, 4, "x >= 0 && x < 4"},
		{4, 4, "x >= 0 && x < 4"},
		{0, -1, "x >= 0 && x < 4"},
		{4, 0, "y >= 0 && y < 4"},
		{-1, 3, "y >= 0 && y < 4"},
	};
	// The const reference selects the const access, so both overloads are checked for the same
	// conditions.
	const Mat &cm = m;
	for (const auto &c : cases) {
		EXPECT_KELO_ASSERT (m.get (c.y, c.x), c.condition, kGeometry);
		EXPECT_KELO_ASSERT (cm.get (c.y, c.x), c.condition, kGeometry);
		// Even here [4][4] reports the column, so the first bracket cannot refuse a bad row by
		// itself; the check has to wait for the second index.
		EXPECT_KELO_ASSERT ((void) cm[c.y][c.x], c.condition, kGeometry);
	}
}

TEST (GeometryMatrix, VectorsBecomeColumns) {
	EXPECT_TRUE (matrix_is (Mat (Vec::axis_x (), Vec::axis_y (), Vec::axis_z (), Vec::axis_w ()), kIdentity));
	// The first argument fills (0, 0) to (3, 0). With unequal components, a constructor that
	// stored rows would put the 2 at (0, 1) instead of (1, 0).
	const Mat m (Vec (1, 2, 3, 4), Vec::axis_y (), Vec::axis_z (), Vec::axis_w ());
	EXPECT_EQ (m.get (1, 0), 2);
	EXPECT_EQ (m.get (0, 1), 0);
	EXPECT_EQ (m.get (3, 0), 4);
	EXPECT_TRUE (matrix_is (Mat::make_identity (), kIdentity));
	// Equal addresses show that the identity is one shared object and not a new value for each
	// call.
	EXPECT_EQ (&Mat::make_identity (), &Mat::make_identity ());
}

TEST (GeometryMatrix, ProductsRunTheRightFactorFirst) {
	// The elements are small integers, so the sums are exact and need no tolerance. For example,
	// (0, 0) of a * b is 1*0 + 2*1 + 3*0 + 4*0 = 2.
	const Mat a = from_rows ({{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}});
	const Mat b = from_rows ({{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}});
	// b swaps the first two columns of a and doubles the third
	EXPECT_TRUE (matrix_is (a * b, {{{2, 1, 6, 4}, {6, 5, 14, 8}, {10, 9, 22, 12}, {14, 13, 30, 16}}}));
	// On the left, b acts on rows instead: the first two rows of a swap and the third doubles,
	// from 9, 10, 11, 12 to 18, 20, 22, 24.
	EXPECT_TRUE (matrix_is (b.mul (a), {{{5, 6, 7, 8}, {1, 2, 3, 4}, {18, 20, 22, 24}, {13, 14, 15, 16}}}));
	// w takes part
	EXPECT_TRUE (vector_is (a * Vec (1, 0, -1, 2), {6, 14, 22, 30}));
	// The translation sits in the last column, so it is multiplied by w: a point (w = 1) moves,
	// while a direction (w = 0) on the next line stays as it was.
	EXPECT_TRUE (vector_is (Mat::make_translation (1, 2, 3) * Vec (1, 1, 1, 1), {2, 3, 4, 1}));
	EXPECT_TRUE (vector_is (Mat::make_translation (1, 2, 3) * Vec (1, 1, 1, 0), {1, 1, 1, 0}));
	EXPECT_TRUE (matrix_is (Mat::make_scale (2, 3, 4, 5), {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}}));
}

TEST (GeometryMatrix, Determinant) {
	struct Case {
		Rows rows;
		double det;
	};
	// The results are compared exactly, so the elimination has to round to these integers. The
	// triangular case gives 2*3*4*5 = 120 whatever stands below its diagonal, and two equal rows
	// or a zero row give 0.
	const Case cases[] = {
		{kIdentity, 1},
		{{{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, -1},
		{{{{1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 0},
		{{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 2, 3, 5}}}, 120},
		// needs two row exchanges
		{{{{0, 0, 1, 0}, {0, 2, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 4}}}, -24},
		{{{{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, -2},
		{{{{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ (from_rows (c.rows).det (), c.det) << c.det;
	// A NaN does not come back as a result: it fails the comparison with 0 in the math source,
	// because every ordered comparison with NaN is false.
	EXPECT_KELO_ASSERT (from_rows ({{{1, 0, 0, 0}, {0, kNan, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}).det (), "ret >= _ARG1 (0)", kMath);
}

TEST (GeometryMatrix, InverseRefusesDeterminantsBelowTheZeroThreshold) {
	// The limit applies to the determinant and not to how well the matrix could be inverted. The
	// uniform scale by 1e-4 is harmless in itself, but its determinant is 1e-16 and it is refused.
	const Rows refused[] = {
		{{{1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
		{{{1e-17, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
		{{{1e-4, 0, 0, 0}, {0, 1e-4, 0, 0}, {0, 0, 1e-4, 0}, {0, 0, 0, 1e-4}}},
		Rows {},
		// an infinite determinant has a zero reciprocal
		{{{1e200, 0, 0, 0}, {0, 1e200, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
	};
	for (const auto &rows : refused)
		EXPECT_KELO_ASSERT (from_rows (rows).inverse (), "r1x != REAL (0)", kGeometry);
	// just above the threshold still inverts
	const double above = 4.440892098500626e-16;
	// The value is 2 to the power -51, so its reciprocal is exact and the comparison can be exact
	// as well.
	EXPECT_TRUE (matrix_is (Mat::make_scale (above, 1, 1, 1).inverse (), {{{1 / above, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
}

TEST (GeometryMatrix, InverseKeepsAnExactAffineLastRow) {
	EXPECT_TRUE (matrix_is (Mat::make_translation (1, 2, 3).inverse (), {{{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}}}));
	// (3, 3) is 2: no clean-up, the last element stays 0.5
	EXPECT_TRUE (matrix_is (Mat::make_scale (2, 2, 2, 2).inverse (), {{{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 0.5}}}));
	// The view is a quarter turn about z that takes x to y and y to -x. The inverse of translation
	// * rotation has the transposed rotation and the translation -(R^T t), here -(2, -1, 3) = (-2,
	// 1, -3).
	const Mat rigid = Mat::make_translation (1, 2, 3) * Mat::make_view (Vec::axis_y (), Vec (-1, 0, 0, 0));
	const Mat inverse = rigid.inverse ();
	EXPECT_TRUE (matrix_is (inverse, {{{0, 1, 0, -2}, {-1, 0, 0, 1}, {0, 0, 1, -3}, {0, 0, 0, 1}}}, 1e-15));
	// The other elements are allowed rounding, but the last row must be exactly 0, 0, 0, 1, since
	// affine_matrix_like compares its first three elements with zero exactly.
	EXPECT_TRUE (vector_is (Vec (inverse.get (3, 0), inverse.get (3, 1), inverse.get (3, 2), inverse.get (3, 3)), {0, 0, 0, 1}));
	EXPECT_TRUE (matrix_is (rigid * inverse, kIdentity, 1e-15));
	// The last row (1, 0, 0, 2) makes this matrix non-affine, so the last row of its inverse must
	// be left as computed. Both product orders are tried.
	const Mat general = from_rows ({{{4, 7, 2, 1}, {3, 6, 1, 0}, {2, 5, 3, 1}, {1, 0, 0, 2}}});
	EXPECT_TRUE (matrix_is (general * general.inverse (), kIdentity, 1e-14));
	EXPECT_TRUE (matrix_is (general.inverse () * general, kIdentity, 1e-14));
}

TEST (GeometryMatrix, AffineMatrixLike) {
	struct Case {
		std::array<double, 4> last;
		bool affine;
	};
	// The first three elements must equal zero exactly, so 1e-300 fails while -0.0 passes. The
	// last one may have either sign but must be neither negligible nor infinite: 2.2e-16 passes
	// and 1e-17 does not. In the final case the leading 1 settles the answer before the NaN is
	// looked at.
	const Case cases[] = {
		{{0, 0, 0, 1}, true},
		{{-0.0, 0, -0.0, -3}, true},
		{{0, 0, 0, 2.220446049250313e-16}, true},
		{{0, 0, 1e-300, 1}, false},
		{{0, 0, 0, 1e-17}, false},
		{{0, 0, 0, 0}, false},
		{{0, 0, 0, kInf}, false},
		{{1, 0, 0, kNan}, false},
	};
	for (const auto &c : cases) {
		Mat m = Mat::make_identity ();
		for (__int64 x = 0; x < 4; x++)
			m.get (3, x) = c.last[x];
		EXPECT_EQ (m.affine_matrix_like (), c.affine) << c.last[2] << " " << c.last[3];
	}
	// With three zeros in front, the NaN is reached, and the call fails an assertion instead of
	// returning false.
	Mat m = Mat::make_identity ();
	m.get (3, 3) = kNan;
	EXPECT_KELO_ASSERT (m.affine_matrix_like (), "ret >= _ARG1 (0)", kMath);
}

TEST (GeometryMatrix, ViewFrames) {
	EXPECT_TRUE (matrix_is (Mat::make_view (Vec::axis_x (), Vec::axis_y ()), kIdentity));
	// In the next check vx normalises to (0, 0, 1) and vy to (h, h, 0). The third column is their
	// cross product, (-h, h, 0).
	const double h = kHalfSqrt2;
	EXPECT_TRUE (matrix_is (Mat::make_view (Vec (0, 0, 2, 0), Vec (1, 1, 0, 0)), {{{0, h, -h, 0}, {0, h, h, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}, 2e-16));
	// the second column is the part of vy orthogonal to vx
	EXPECT_TRUE (matrix_is (Mat::make_view (Vec (3, 0, 0, 0), Vec (5, 0, -2, 0)), {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}}, 2e-16));
	// parallel or zero inputs give zero columns, no failure
	EXPECT_TRUE (matrix_is (Mat::make_view (Vec::axis_x (), Vec (2, 0, 0, 0)), {{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}}));
	// A zero vx also wipes out the second column, although vy is a proper axis, because both other
	// columns come from cross products with vx. Only (3, 3) stays 1.
	EXPECT_TRUE (matrix_is (Mat::make_view (Vec (), Vec::axis_y ()), {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}}));
	// Both arguments have to be directions. A w other than 0 is refused separately for each.
	EXPECT_KELO_ASSERT (Mat::make_view (Vec::axis_w (), Vec::axis_y ()), "vx[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (Mat::make_view (Vec::axis_x (), Vec::axis_w ()), "vy[3] == REAL (0)", kGeometry);

	// The rotated view holds vx in its third column and the orthogonal part of vy in its second.
	// The first is the cross product of the second and third: (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
	const Mat rotated = Mat::make_view_rotated (Vec::axis_x (), Vec::axis_y ());
	EXPECT_TRUE (vector_is (rotated * Vec::axis_z (), {1, 0, 0, 0}));
	EXPECT_TRUE (vector_is (rotated * Vec::axis_x (), {0, 0, -1, 0}));
	EXPECT_TRUE (matrix_is (rotated, {{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}}));
	// the camera looks along vx with +y along vy
	const Mat face = Mat::make_view_rotated (Vec (0, -1, 0, 0), Vec (0, 0, -1, 0));
	EXPECT_TRUE (vector_is (face * Vec::axis_z (), {0, -1, 0, 0}));
	EXPECT_TRUE (vector_is (face * Vec::axis_y (), {0, 0, -1, 0}));
	EXPECT_KELO_ASSERT (Mat::make_view_rotated (Vec::axis_x (), Vec::axis_w ()), "vy[3] == REAL (0)", kGeometry);
}

// The result has to be divided by its w, which receives the input z: (0, 0, 2, 1) maps to (512,
// 512, 1, 2), that is, image point (256, 256). In the inverse the roles of z and w swap back, so
// an image point with third component 0 comes out with w = 0 and z = 1.
TEST (GeometryMatrix, PinholePerspective) {
	const Mat p = Mat::make_perspective (256, 256, 256, 256);
	EXPECT_TRUE (matrix_is (p, {{{256, 0, 256, 0}, {0, 256, 256, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}}));
	EXPECT_TRUE (vector_is (p * Vec (1, -1, 1, 1), {512, 0, 1, 1}));
	EXPECT_TRUE (vector_is (p * Vec (0, 0, 2, 1), {512, 512, 1, 2}));
	// Four different arguments show which element each one fills, which the equal values above
	// cannot.
	EXPECT_TRUE (matrix_is (Mat::make_perspective (2, 3, 4, 5), {{{2, 0, 4, 0}, {0, 3, 5, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}}));
	// the inverse turns an image point into a direction
	EXPECT_TRUE (vector_is (p.inverse () * Vec (128, 384, 0, 1), {-0.5, 0.5, 1, 0}, 1e-15));
	EXPECT_KELO_ASSERT (Mat::make_perspective (0, 1, 0, 0), "fx > REAL (0)", kGeometry);
	// The condition is written as "greater than", so NaN fails it just as zero does.
	EXPECT_KELO_ASSERT (Mat::make_perspective (kNan, 1, 0, 0), "fx > REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (Mat::make_perspective (1, -1, 0, 0), "fy > REAL (0)", kGeometry);
	// With both factors bad, the first one is reported.
	EXPECT_KELO_ASSERT (Mat::make_perspective (0, 0, 0, 0), "fx > REAL (0)", kGeometry);
}

// Column j holds the j-th unit direction, expressed in the orthonormal frame that starts with vx.
// That is why (1, 1, 0, 0) as vy gives a second column of two values close to 0.7071.
TEST (GeometryMatrix, ShearIsTheTriangularFactorOfThreeDirections) {
	EXPECT_TRUE (matrix_is (Mat::make_shear (Vec::axis_x (), Vec::axis_y (), Vec::axis_z ()), kIdentity));
	EXPECT_TRUE (matrix_is (Mat::make_shear (Vec::axis_x (), Vec (1, 1, 0, 0), Vec::axis_z ()), {{{1, 0.7071067811865475, 0, 0}, {0, 0.7071067811865476, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
	// lengths do not matter
	EXPECT_TRUE (matrix_is (Mat::make_shear (Vec (2, 0, 0, 0), Vec (0, 3, 0, 0), Vec (0, 0, 4, 0)), kIdentity));
	// exactly parallel vx and vy: B = 0 and U = 0
	EXPECT_TRUE (matrix_is (Mat::make_shear (Vec::axis_x (), Vec::axis_x (), Vec::axis_z ()), {{{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
	// the columns are unit vectors
	const Mat s = Mat::make_shear (Vec (1, 2, 3, 0), Vec (-1, 0, 2, 0), Vec (0, 1, 1, 0));
	// The comparisons j == 0, j == 1 and j == 2 turn into 1 or 0 and so pick column j. The w of 0
	// is needed because magnitude refuses points.
	for (__int64 j = 0; j < 3; j++)
		EXPECT_NEAR ((s * Vec (j == 0, j == 1, j == 2, 0)).magnitude (), 1, 1e-15) << j;
	EXPECT_KELO_ASSERT (Mat::make_shear (Vec::axis_w (), Vec::axis_y (), Vec::axis_z ()), "vx[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (Mat::make_shear (Vec::axis_x (), Vec::axis_w (), Vec::axis_z ()), "vy[3] == REAL (0)", kGeometry);
	EXPECT_KELO_ASSERT (Mat::make_shear (Vec::axis_x (), Vec::axis_y (), Vec (0, 0, 1, 1)), "vz[3] == REAL (0)", kGeometry);
}

TEST (GeometryMatrix, DecomposeIntoShearScaleRotationTranslation) {
	const Mat view = Mat::make_view (Vec::axis_y (), Vec (-1, 0, 0, 0));
	const Mat m = Mat::make_translation (1, 2, 3) * view * Mat::make_scale (2, 3, 4, 1);
	// The parts come back in the order they act on a vector: shear, scale, rotation, translation.
	const auto parts = m.decompose ();
	EXPECT_TRUE (matrix_is (parts[0], kIdentity));
	EXPECT_TRUE (matrix_is (parts[1], {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}));
	EXPECT_TRUE (matrix_is (parts[2], {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
	EXPECT_TRUE (matrix_is (parts[3], {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}}));

	// a homogeneous multiple decomposes the same: scale and translation are divided by w
	Mat doubled = m;
	// This also doubles (3, 3) to 2, which is still an affine last row. The raw first column then
	// has length 4, and 4 / 2 gives the expected factor 2.
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			doubled.get (y, x) = 2 * m.get (y, x);
	const auto same = doubled.decompose ();
	EXPECT_TRUE (matrix_is (same[1], {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}));
	EXPECT_TRUE (matrix_is (same[2], {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
	EXPECT_TRUE (matrix_is (same[3], {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}}));

	// a mirror: every scale factor turns negative, the rotation stays proper
	const auto mirror = Mat::make_scale (-1, 1, 1, 1).decompose ();
	EXPECT_TRUE (matrix_is (mirror[1], {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}));
	EXPECT_TRUE (matrix_is (mirror[2], {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}));
	// Two of the three diagonal signs are negative, so the determinant is (-1)*1*(-1) = 1.
	EXPECT_EQ (mirror[2].det (), 1);

	// The first row breaks the exact zero rule and the second has a last element that is too
	// small. Both must stop at the precondition, before any division by w.
	for (const std::array<double, 4> &last : {std::array<double, 4> {0, 0, 1e-300, 1}, std::array<double, 4> {0, 0, 0, 1e-17}}) {
		Mat bad = m;
		for (__int64 x = 0; x < 4; x++)
			bad.get (3, x) = last[x];
		EXPECT_KELO_ASSERT (bad.decompose (), "affine_matrix_like ()", kGeometry);
	}
	// parallel first columns: the shear itself is singular
	EXPECT_KELO_ASSERT (from_rows ({{{1, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}).decompose (), "r1x != REAL (0)", kGeometry);
}

} // namespace
