/*
 * Checks the conversions of GeometryProc between angles, pixels, texture coordinates, directions,
 * quaternions, poses and matrices, and its singular vector solver. Most tests pair a table of
 * landmark values with a round trip through the opposite conversion, so an error in one direction
 * cannot hide behind the same error in the other. Exact comparison is used where the result must
 * be free of rounding, and a tolerance elsewhere. Further tests cover huge, non-finite and
 * degenerate input, either with a defined result or with the check that must refuse it. The last
 * test runs the conversions from several threads at once.
 */
#include "GeometryProc.hpp"
#include "kelo_test.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Ardan::GeometryProc;
using Kelo::ARGC;
using Vec = Kelo::Vector<double>;
using Mat = Kelo::Matrix<double>;
using Grid = Kelo::Bitmap<double>;
using Size = Kelo::Array<__int64, ARGC<2>>;
using Tex = Kelo::Array<double, ARGC<2>>;
using Dir = Kelo::Array<double, ARGC<3>>;
using Pose = Kelo::Array<double, ARGC<7>>;

// The source file in which a refusal is expected to arise, the third argument of
// EXPECT_KELO_ASSERT. It tells a check of GeometryProc itself from one in the library below it.
constexpr const char *kGeometryProc = "Ardan_Common/GeometryProc";
constexpr const char *kMath = "dependencies/__Kelo__/kelo_math";
constexpr const char *kGeometry = "dependencies/__Kelo__/kelo_geometry";
constexpr double kPi = 3.141592653589793;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();
constexpr double kHalfSqrt2 = 0.7071067811865476;
constexpr double kTight = 1e-12;

// Tolerance 0 asks for equality, under which 0 and -0.0 are the same. NaN fails either way, since
// both comparisons are false for it.
bool near (double a, double b, double tolerance) {
	return tolerance == 0 ? a == b : std::fabs (a - b) <= tolerance;
}

::testing::AssertionResult matrix_near (const Mat &m, const std::array<std::array<double, 4>, 4> &rows, double tolerance) {
	// Stops at the first element that differs and reports it as (row, column).
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			if (!near (m.get (y, x), rows[y][x], tolerance))
				return ::testing::AssertionFailure () << "element (" << y << ", " << x << ") is " << m.get (y, x) << ", expected " << rows[y][x];
	return ::testing::AssertionSuccess ();
}

::testing::AssertionResult matrix_near (const Mat &a, const Mat &b, double tolerance) {
	std::array<std::array<double, 4>, 4> rows;
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			rows[y][x] = b.get (y, x);
	return matrix_near (a, rows, tolerance);
}

const std::array<std::array<double, 4>, 4> kIdentity {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

Size size_of (__int64 w, __int64 h) {
	Size ret;
	ret[0] = w;
	ret[1] = h;
	return ret;
}

Tex tex (double u, double v) {
	Tex ret;
	ret[0] = u;
	ret[1] = v;
	return ret;
}

Dir dir (double x, double y, double z) {
	Dir ret;
	ret[0] = x;
	ret[1] = y;
	ret[2] = z;
	return ret;
}

// Fills an n by n grid row by row: with n = 3 the sixth value (i = 5) lands in row 5 / 3 = 1,
// column 5 % 3 = 2. The list may hold at most n * n values.
Grid grid_of (__int64 n, std::initializer_list<double> rows) {
	Grid ret (n, n);
	__int64 i = 0;
	for (const double v : rows) {
		ret.get (i / n, i % n) = v;
		i++;
	}
	return ret;
}

TEST (CommonGeometry, AngleWrapping) {
	struct Case {
		double a;
		double expected;
	};
	// Results lie in 0 to 360 with both ends possible: -1e-17 is a tiny negative angle, and adding
	// a full turn to it rounds to 360 exactly. At 1e17 neighbouring doubles are 16 apart, more
	// than a turn of 2 pi, so no angle is left in the value and 0 is expected.
	const Case degrees[] = {
		{kPi, 180},
		{-kPi / 2, 270},
		{2 * kPi, 0},
		{0, 0},
		{kPi / 2, 90},
		{-1e-17, 360},
		{-2 * kPi, 0},
		{1e17, 0},
		{-1e300, 0},
	};
	for (const Case &c : degrees)
		EXPECT_NEAR (GeometryProc::radian_to_degree (c.a), c.expected, 1e-12) << c.a;
	EXPECT_EQ (GeometryProc::radian_to_degree (-1e-17), 360);

	// The range here is half open, from -pi up to but not including pi. So 180 becomes -pi, as do
	// -180 and 540, and 270 becomes -pi / 2.
	const Case radians[] = {
		{180, -kPi},
		{-180, -kPi},
		{270, -kPi / 2},
		{540, -kPi},
		{360, 0},
		{90, kPi / 2},
		{0, 0},
		{-90, -kPi / 2},
		{1e300, 0},
	};
	for (const Case &c : radians)
		EXPECT_NEAR (GeometryProc::degree_to_radian (c.a), c.expected, 1e-12) << c.a;
	EXPECT_EQ (GeometryProc::degree_to_radian (180), -kPi);
	EXPECT_EQ (GeometryProc::degree_to_radian (-180), -kPi);
	EXPECT_EQ (GeometryProc::degree_to_radian (360), 0);
}

// Values past the 64-bit range stay in range; no angle can be read from a
// non-finite one.
TEST (CommonGeometry, AngleWrappingOfHugeAndNonFiniteValues) {
	// 9.3e18 lies just above 2^63, about 9.22e18, so it is the nearest of these to the limit of a
	// 64-bit integer.
	const double cases[] = {1e19, -1e19, 9.3e18, -9.3e18, 1e300, -1e300, std::numeric_limits<double>::max ()};
	for (const double a : cases) {
		const double d = GeometryProc::radian_to_degree (a);
		EXPECT_TRUE (d >= 0 && d <= 360) << a << " gives " << d;
		const double r = GeometryProc::degree_to_radian (a);
		EXPECT_TRUE (r >= -kPi && r < kPi) << a << " gives " << r;
	}
	// These two routines hand NaN back for non-finite input, whereas the direction and quaternion
	// routines fail a check.
	for (const double a : {kNan, kInf, -kInf}) {
		EXPECT_TRUE (std::isnan (GeometryProc::radian_to_degree (a)));
		EXPECT_TRUE (std::isnan (GeometryProc::degree_to_radian (a)));
	}
}

TEST (CommonGeometry, PixelsAndPoints) {
	// Pixel (0, 0) covers 0 to 1 on both axes, so its centre is at 0.5. The last component is 1
	// because the result is a point, which translations move.
	const Vec p = GeometryProc::pixel_to_point (0, 0);
	EXPECT_EQ (p[0], 0.5);
	EXPECT_EQ (p[1], 0.5);
	EXPECT_EQ (p[2], 0);
	EXPECT_EQ (p[3], 1);
	struct Case {
		double x, y;
		__int64 i, j;
	};
	// The coordinate is rounded down, not towards zero: -0.5 belongs to pixel -1. Values past the
	// integer range stop at its ends, and NaN gives 0.
	const Case cases[] = {
		{-0.5, 2.999, -1, 2},
		{0, 0, 0, 0},
		{-1, -2, -1, -2},
		{3.5, -0.0, 3, 0},
		{1e300, -1e300, std::numeric_limits<__int64>::max (), std::numeric_limits<__int64>::min ()},
		{kNan, kInf, 0, std::numeric_limits<__int64>::max ()},
	};
	for (const Case &c : cases) {
		const auto r = GeometryProc::point_to_pixel (Vec (c.x, c.y, 0, 1));
		EXPECT_EQ (r[0], c.i) << c.x;
		EXPECT_EQ (r[1], c.j) << c.y;
	}
	// Every pixel's centre is found in that pixel.
	for (__int64 j = -3; j < 3; j++)
		for (__int64 i = -3; i < 3; i++) {
			const auto r = GeometryProc::point_to_pixel (GeometryProc::pixel_to_point (i, j));
			EXPECT_EQ (r[0], i);
			EXPECT_EQ (r[1], j);
		}
}

TEST (CommonGeometry, TextureToPixelAndPoint) {
	struct Case {
		double u, v;
		__int64 w, h;
		__int64 i, j;
	};
	// Texture coordinates are limited to the image, so 1.0 falls in the last pixel (4095 of 4096)
	// instead of one past it, and -0.1 falls in pixel 0. Infinity goes to the edge on its side,
	// NaN to pixel 0.
	const Case cases[] = {
		{1.0, 0.5, 4096, 2048, 4095, 1024},
		{-0.1, 1.2, 4096, 2048, 0, 2047},
		{0, 0, 4096, 2048, 0, 0},
		{0.25, 1, 4096, 2048, 1024, 2047},
		{0.5, 0.999999, 4, 2, 2, 1},
		{kNan, kNan, 4, 2, 0, 0},
		{kInf, -kInf, 4, 2, 3, 0},
	};
	for (const Case &c : cases) {
		const auto r = GeometryProc::texture_to_pixel (c.u, c.v, size_of (c.w, c.h));
		EXPECT_EQ (r[0], c.i) << c.u;
		EXPECT_EQ (r[1], c.j) << c.v;
	}
	const Vec p = GeometryProc::texture_to_point (1.0, 1.0, size_of (4, 2));
	// The upper limit of a point is the size less 1e-9, which keeps its floor inside the image: 4
	// - 1e-9 rounds down to 3.
	EXPECT_EQ (p[0], 4 - 1e-9);
	EXPECT_EQ (p[1], 2 - 1e-9);
	EXPECT_EQ (p[2], 0);
	EXPECT_EQ (p[3], 1);
	const Vec q = GeometryProc::texture_to_point (0.5, -3, size_of (4, 2));
	EXPECT_EQ (q[0], 2);
	EXPECT_EQ (q[1], 0);
}

// Past 2^24 the 1e-9 margin is lost in rounding; the floor must still be a
// pixel of the image.
TEST (CommonGeometry, TextureToPixelStaysInsideLargeSizes) {
	// At 2^30 the doubles just below the size are about 1.2e-7 apart, so subtracting 1e-9 gives
	// the size back unchanged.
	for (const __int64 w : {__int64 (1) << 24, __int64 (1) << 30, (__int64 (1) << 40) + 1, __int64 (1) << 62}) {
		const auto r = GeometryProc::texture_to_pixel (1.0, 2.0, size_of (w, w));
		EXPECT_LT (r[0], w);
		// The lower bound is relative because at 2^62 the next smaller double is already 512 less
		// than the size; asking for exactly w - 1 would be too strict.
		EXPECT_GE (double (r[0]), double (w) * (1 - 1e-12) - 1);
		EXPECT_LT (r[1], w);
		const Vec p = GeometryProc::texture_to_point (1.0, 1.0, size_of (w, w));
		EXPECT_LT (p[0], double (w));
	}
}

TEST (CommonGeometry, PixelToTexture) {
	// The centre of the pixel is divided by the size: (0 + 0.5) / 4 = 0.125, and for pixel 3 it is
	// 3.5 / 4 = 0.875.
	const Tex a = GeometryProc::pixel_to_texture (0, 0, size_of (4, 2));
	EXPECT_EQ (a[0], 0.125);
	EXPECT_EQ (a[1], 0.25);
	const Tex b = GeometryProc::pixel_to_texture (3, 1, size_of (4, 2));
	EXPECT_EQ (b[0], 0.875);
	EXPECT_EQ (b[1], 0.75);
	// A width of zero gives 0 instead of a division by zero, and the other axis is still
	// converted.
	const Tex c = GeometryProc::pixel_to_texture (5, 1, size_of (0, 2));
	EXPECT_EQ (c[0], 0);
	EXPECT_EQ (c[1], 0.75);
	// Pixel centres map back to their pixels.
	for (__int64 j = 0; j < 8; j++)
		for (__int64 i = 0; i < 16; i++) {
			const Tex t = GeometryProc::pixel_to_texture (i, j, size_of (16, 8));
			const auto r = GeometryProc::texture_to_pixel (t[0], t[1], size_of (16, 8));
			EXPECT_EQ (r[0], i);
			EXPECT_EQ (r[1], j);
		}
}

// The panorama's landmarks, both ways.
TEST (CommonGeometry, TextureAndDirectionLandmarks) {
	struct Case {
		double u, v;
		double x, y, z;
	};
	// v runs from straight up (+z) at 0 to straight down at 1; u = 0.5 looks along -y, 0.25 along
	// +x, and 0 and 1 both along +y, where the image closes. In the last row v = 0.25 is 45
	// degrees up, so z and the horizontal length are both 0.7071; u = 0.375 splits that length
	// evenly between +x and -y, 0.5 each.
	const Case cases[] = {
		{0.5, 0.5, 0, -1, 0},
		{0.25, 0.5, 1, 0, 0},
		{0.75, 0.5, -1, 0, 0},
		{0, 0.5, 0, 1, 0},
		{1, 0.5, 0, 1, 0},
		{0.5, 0, 0, 0, 1},
		{0.5, 1, 0, 0, -1},
		{0.375, 0.25, 0.5, -0.5, kHalfSqrt2},
	};
	for (const Case &c : cases) {
		const Dir d = GeometryProc::texture_to_direction (tex (c.u, c.v));
		EXPECT_NEAR (d[0], c.x, kTight) << c.u << ", " << c.v;
		EXPECT_NEAR (d[1], c.y, kTight) << c.u << ", " << c.v;
		EXPECT_NEAR (d[2], c.z, kTight) << c.u << ", " << c.v;
		EXPECT_NEAR (d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, kTight);
	}
	struct Back {
		double x, y, z;
		double u, v;
	};
	// The way back has to choose where several u fit. +y gives 0, not 1. Straight up or down
	// leaves u open, and the sign of the zero in y decides: 0 gives u = 0, -0.0 gives 0.5. The
	// zero vector, and one as short as 1e-17, give (0, 0.5). The length of a direction has no
	// influence.
	const Back backs[] = {
		{0, -1, 0, 0.5, 0.5},
		{1, 0, 0, 0.25, 0.5},
		{-1, 0, 0, 0.75, 0.5},
		{0, 1, 0, 0, 0.5},
		{0, 0, 2, 0, 0},
		{0, -0.0, 2, 0.5, 0},
		{0, 0, -3, 0, 1},
		{0, 0, 0, 0, 0.5},
		{1e-17, 0, 0, 0, 0.5},
		{0, -5, 0, 0.5, 0.5},
	};
	for (const Back &c : backs) {
		const Tex t = GeometryProc::direction_to_texture (dir (c.x, c.y, c.z));
		EXPECT_NEAR (t[0], c.u, kTight) << c.x << ", " << c.y << ", " << c.z;
		EXPECT_NEAR (t[1], c.v, kTight) << c.x << ", " << c.y << ", " << c.z;
	}
	EXPECT_EQ (GeometryProc::direction_to_texture (dir (0, -1, 0))[0], 0.5);
	EXPECT_EQ (GeometryProc::direction_to_texture (dir (0, 0, 2))[0], 0);
	// Guards the sign of zero: code that drops it, for example by adding 0.0 to y, would turn this
	// 0.5 into 0.
	EXPECT_EQ (GeometryProc::direction_to_texture (dir (0, -0.0, 2))[0], 0.5);
}

TEST (CommonGeometry, TextureDirectionRoundTrip) {
	// v leaves out 0 and 1, the poles, where u cannot be recovered. The half steps in u keep away
	// from the seam, where 0 and 1 are the same direction.
	for (int j = 1; j < 16; j++)
		for (int i = 0; i < 32; i++) {
			const double u = (i + 0.5) / 32;
			const double v = j / 16.0;
			const Tex t = GeometryProc::direction_to_texture (GeometryProc::texture_to_direction (tex (u, v)));
			EXPECT_NEAR (t[0], u, 1e-12);
			EXPECT_NEAR (t[1], v, 1e-12);
		}
}

// Lengths whose squares overflow keep their direction.
TEST (CommonGeometry, DirectionToTextureOfHugeLengths) {
	// 1e300 squared is infinite as a double, so a length computed from plain squares would lose
	// the direction.
	const Tex a = GeometryProc::direction_to_texture (dir (1e300, 0, 0));
	EXPECT_NEAR (a[0], 0.25, kTight);
	EXPECT_NEAR (a[1], 0.5, kTight);
	const Tex b = GeometryProc::direction_to_texture (dir (0, -1e200, 1e200));
	EXPECT_NEAR (b[0], 0.5, kTight);
	EXPECT_NEAR (b[1], 0.25, kTight);
	const double m = std::numeric_limits<double>::max ();
	const Tex c = GeometryProc::direction_to_texture (dir (m, m, -m));
	// x and y are equal, so u lies halfway between +y (0) and +x (0.25).
	EXPECT_NEAR (c[0], 0.125, kTight);
}

TEST (CommonGeometry, NanAndInfinityAreRefused) {
	// A non-finite component in any argument must be refused by the check in kelo_math, the one
	// that also refuses NaN in the tolerance tests, before a meaningless result can be returned.
	EXPECT_KELO_ASSERT (GeometryProc::texture_to_direction (tex (kNan, 0.5)), "ret >= _ARG1 (0)", kMath);
	EXPECT_KELO_ASSERT (GeometryProc::texture_to_direction (tex (0.5, kInf)), "ret >= _ARG1 (0)", kMath);
	EXPECT_KELO_ASSERT (GeometryProc::direction_to_texture (dir (0, kNan, 1)), "ret >= _ARG1 (0)", kMath);
	EXPECT_KELO_ASSERT (GeometryProc::direction_to_texture (dir (kInf, 0, 1)), "ret >= _ARG1 (0)", kMath);
	EXPECT_KELO_ASSERT (GeometryProc::quaternion_to_matrix (0, 0, kNan, 1), "ret >= _ARG1 (0)", kMath);
	EXPECT_KELO_ASSERT (GeometryProc::quaternion_to_matrix (0, -kInf, 0, 1), "ret >= _ARG1 (0)", kMath);
}

TEST (CommonGeometry, QuaternionToMatrix) {
	// Tolerance 0 demands the exact identity. A zero quaternion counts as no rotation, and a
	// length of 2 must not scale the matrix.
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (0, 0, 0, 1), kIdentity, 0));
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (0, 0, 0, 0), kIdentity, 0));
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (0, 0, 0, 2), kIdentity, 0));
	// Below the zero threshold a quaternion counts as zero.
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (1e-9, 0, 0, 1e-9), kIdentity, 0));
	// A quarter turn about z, half of the angle being 45 degrees: it takes the x axis to the y
	// axis. The fourth component stays 0 because an axis is a direction, not a point.
	const Mat r = GeometryProc::quaternion_to_matrix (0, 0, kHalfSqrt2, kHalfSqrt2);
	const Vec v = r * Vec::axis_x ();
	EXPECT_NEAR (v[0], 0, kTight);
	EXPECT_NEAR (v[1], 1, kTight);
	EXPECT_EQ (v[2], 0);
	EXPECT_EQ (v[3], 0);
	// Rotation by pi about x, from a quaternion of any length.
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (3, 0, 0, 0), {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}, 0));
	// -q is the same rotation as q.
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (-0.1, 0.2, -0.3, -0.9), GeometryProc::quaternion_to_matrix (0.1, -0.2, 0.3, 0.9), 0));
	// Huge components: the same rotation.
	EXPECT_TRUE (matrix_near (GeometryProc::quaternion_to_matrix (0, 0, 1e300, 1e300), r, kTight));
}

// The rotations of a few quaternions back to their unit quaternions, or
// their negation when the chosen component of q is negative.
TEST (CommonGeometry, QuaternionRoundTrip) {
	// The rows let each of x, y, z and w be the largest component in turn, with both signs of w, a
	// tie of all four, and components close to zero.
	const std::array<double, 4> cases[] = {
		{0, 0, 0, 1},
		{1, 0, 0, 0},
		{0, 1, 0, 0},
		{0, 0, 1, 0},
		{0.1, -0.2, 0.3, 0.9},
		{0.1, -0.2, 0.3, -0.9},
		{0.7, 0.1, 0.1, 0.05},
		{-0.1, 0.8, 0.2, -0.05},
		{0.2, 0.1, -0.9, 0.1},
		{0.5, 0.5, 0.5, 0.5},
		{0, 0, 1e-9, 1},
		{0, 0, 1, 1e-9},
		{1, 1e-12, 0, -1e-12},
	};
	for (const auto &c : cases) {
		const double n = std::sqrt (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
		std::array<double, 4> q {c[0] / n, c[1] / n, c[2] / n, c[3] / n};
		const auto r = GeometryProc::matrix_to_quaternion (GeometryProc::quaternion_to_matrix (c[0], c[1], c[2], c[3]));
		// The largest component comes out positive.
		int k = 0;
		// Among equal magnitudes the first is taken. In the row of four equal components all are
		// positive, so the choice does not affect the sign.
		for (int i = 1; i < 4; i++)
			if (std::fabs (q[i]) > std::fabs (q[k]))
				k = i;
		// q and -q are the same rotation, and the routine returns the one whose largest component
		// is positive. For (0.1, -0.2, 0.3, -0.9) the length is sqrt (0.95) and w is the largest,
		// so all signs flip and w comes back as about +0.923.
		const double sign = q[k] < 0 ? -1 : 1;
		EXPECT_GT (r[k], 0);
		for (int i = 0; i < 4; i++)
			EXPECT_NEAR (r[i], sign * q[i], 1e-12) << "component " << i << " of " << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3];
	}
}

TEST (CommonGeometry, MatrixToQuaternionLandmarks) {
	const auto a = GeometryProc::matrix_to_quaternion (Mat::make_identity ());
	EXPECT_EQ (a[0], 0);
	EXPECT_EQ (a[1], 0);
	EXPECT_EQ (a[2], 0);
	EXPECT_EQ (a[3], 1);
	// A half turn about x, with diagonal 1, -1, -1. Its quaternion has w = 0, so the result rests
	// entirely on x.
	Mat m;
	m.get (0, 0) = 1;
	m.get (1, 1) = -1;
	m.get (2, 2) = -1;
	m.get (3, 3) = 1;
	const auto b = GeometryProc::matrix_to_quaternion (m);
	EXPECT_NEAR (b[0], 1, kTight);
	EXPECT_NEAR (b[1], 0, kTight);
	EXPECT_NEAR (b[2], 0, kTight);
	EXPECT_NEAR (b[3], 0, kTight);
	// Scale and translation do not reach the rotation.
	const Mat r = GeometryProc::quaternion_to_matrix (0, 0, kHalfSqrt2, kHalfSqrt2);
	// The scale is multiplied on the right, so it stretches the columns of the rotation by 2, 3
	// and 4. Those lengths must be taken out before the quaternion is read.
	const auto c = GeometryProc::matrix_to_quaternion (Mat::make_translation (4, 5, 6) * r * Mat::make_scale (2, 3, 4, 1));
	EXPECT_NEAR (c[0], 0, kTight);
	EXPECT_NEAR (c[1], 0, kTight);
	EXPECT_NEAR (c[2], kHalfSqrt2, kTight);
	EXPECT_NEAR (c[3], kHalfSqrt2, kTight);
}

TEST (CommonGeometry, PoseToMatrixAndBack) {
	// A pose holds the quaternion as x, y, z, w and then the translation.
	Pose p ({0, 0, kHalfSqrt2, kHalfSqrt2, 1, 2, 3});
	const Mat m = GeometryProc::pose_to_matrix (p);
	EXPECT_TRUE (matrix_near (m, {{{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}}, kTight));
	// The rotation acts first: (1, 0, 0) turns to (0, 1, 0), then moves.
	const Vec v = m * Vec (1, 0, 0, 1);
	EXPECT_NEAR (v[0], 1, kTight);
	EXPECT_NEAR (v[1], 3, kTight);
	EXPECT_NEAR (v[2], 3, kTight);
	EXPECT_EQ (v[3], 1);
	// A zero quaternion is no rotation.
	EXPECT_TRUE (matrix_near (GeometryProc::pose_to_matrix (Pose ({0, 0, 0, 0, -1, 0.5, 7})), {{{1, 0, 0, -1}, {0, 1, 0, 0.5}, {0, 0, 1, 7}, {0, 0, 0, 1}}}, 0));

	const std::array<double, 7> cases[] = {
		{0, 0, kHalfSqrt2, kHalfSqrt2, 1, 2, 3},
		{0.1, -0.2, 0.3, 0.9, -4, 0, 1e3},
		{0.1, -0.2, 0.3, -0.9, 0, 0, 0},
		{0.9, 0.1, 0.3, 0.1, 0.25, -0.5, 2},
		{0, 0, 0, 1, 5, 6, 7},
	};
	// The translation must come back exactly, since it is merely copied through the last column.
	// The quaternion may come back negated and is rounded, so it gets a looser test.
	for (const auto &c : cases) {
		const auto r = GeometryProc::matrix_to_pose (GeometryProc::pose_to_matrix (Pose ({c[0], c[1], c[2], c[3], c[4], c[5], c[6]})));
		const double n = std::sqrt (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
		// q or -q.
		double dot = 0;
		// Two unit quaternions are the same rotation when their dot product is 1 or -1. Dividing
		// by n makes the input one unit length, as the table rows need not be.
		for (int i = 0; i < 4; i++)
			dot += r[i] * c[i] / n;
		EXPECT_NEAR (std::fabs (dot), 1, 1e-12);
		for (int i = 4; i < 7; i++)
			EXPECT_EQ (r[i], c[i]);
	}
	// The translation is the last column as it stands.
	const auto s = GeometryProc::matrix_to_pose (Mat::make_scale (1, 1, 1, 2) * Mat::make_translation (1, 2, 3));
	EXPECT_EQ (s[4], 1);
	EXPECT_EQ (s[5], 2);
	EXPECT_EQ (s[6], 3);
}

TEST (CommonGeometry, NonAffineMatricesAreRefused) {
	Mat m = Mat::make_identity ();
	// The first three elements of the bottom row must be exactly zero: even 1e-300 is refused. The
	// last element is held to a tolerance instead, so 1e-17 counts as zero and is refused as well,
	// while the 2 used in the pose test passes.
	m.get (3, 2) = 1e-300;
	EXPECT_KELO_ASSERT (GeometryProc::matrix_to_quaternion (m), "affine_matrix_like ()", kGeometry);
	EXPECT_KELO_ASSERT (GeometryProc::matrix_to_pose (m), "affine_matrix_like ()", kGeometry);
	Mat n = Mat::make_identity ();
	n.get (3, 3) = 1e-17;
	EXPECT_KELO_ASSERT (GeometryProc::matrix_to_pose (n), "affine_matrix_like ()", kGeometry);
}

TEST (CommonGeometry, SvdRightVector) {
	// The result is a single column with as many rows as the matrix. This matrix maps the third
	// axis to zero, so that axis is the answer; its sign is open, hence the absolute value.
	const Grid r = GeometryProc::solve_svd_right_v (grid_of (3, {1, 0, 0, 0, 1, 0, 0, 0, 0}));
	EXPECT_EQ (r.cx (), 1);
	EXPECT_EQ (r.cy (), 3);
	EXPECT_NEAR (r.get (0, 0), 0, kTight);
	EXPECT_NEAR (r.get (1, 0), 0, kTight);
	EXPECT_NEAR (std::fabs (r.get (2, 0)), 1, kTight);

	// A known matrix: the null direction of rows (1, 2, 3), (4, 5, 6), (7, 8, 9)
	// is (1, -2, 1) / sqrt (6), up to its sign.
	const Grid a = grid_of (3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
	// Each row times (1, -2, 1) is zero, for example 4 - 10 + 6. The sign is taken from the first
	// element, so the other two must agree with it and not merely in size.
	const Grid v = GeometryProc::solve_svd_right_v (a);
	const double sign = v.get (0, 0) < 0 ? -1 : 1;
	const double e = 1 / std::sqrt (6.0);
	EXPECT_NEAR (v.get (0, 0), sign * e, 1e-12);
	EXPECT_NEAR (v.get (1, 0), sign * -2 * e, 1e-12);
	EXPECT_NEAR (v.get (2, 0), sign * e, 1e-12);

	// Full rank: the direction A shrinks most, unit length.
	const Grid b = grid_of (3, {2, 0, 0, 0, 3, 0, 0, 0, 0.5});
	const Grid w = GeometryProc::solve_svd_right_v (b);
	EXPECT_NEAR (std::fabs (w.get (2, 0)), 1, kTight);
	// A 1 by 1 zero matrix is valid: a rank of n - 1 is enough, and here that is 0.
	const Grid one = GeometryProc::solve_svd_right_v (grid_of (1, {0}));
	EXPECT_NEAR (std::fabs (one.get (0, 0)), 1, kTight);
	// A window of a larger storage reads by rows and columns.
	Grid c (3, 3, 5, 2);
	// The nine elements are then overwritten with the matrix of the first case, so the answer must
	// again be the third axis.
	c.fill (9);
	c.get (0, 0) = 1;
	c.get (1, 1) = 1;
	c.get (0, 1) = 0;
	c.get (0, 2) = 0;
	c.get (1, 0) = 0;
	c.get (1, 2) = 0;
	c.get (2, 0) = 0;
	c.get (2, 1) = 0;
	c.get (2, 2) = 0;
	const Grid z = GeometryProc::solve_svd_right_v (c);
	EXPECT_NEAR (std::fabs (z.get (2, 0)), 1, kTight);
}

TEST (CommonGeometry, SvdFailures) {
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (Grid (2, 3)), "ma.cx () == ma.cy ()", kGeometryProc);
	// The rank must be at least n - 1, otherwise more than one direction is mapped to zero and the
	// answer would be arbitrary. The zero matrix has rank 0, and the rows that are multiples of
	// (1, 2, 3) have rank 1; both fall short of 2.
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (Grid (3, 3)), "r2x.rank () >= r4x", kGeometryProc);
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (grid_of (3, {1, 2, 3, 2, 4, 6, 3, 6, 9})), "r2x.rank () >= r4x", kGeometryProc);
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (Grid ()), "mat.cx () > 0", kGeometryProc);
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (Grid (0, 0)), "mat.cx () > 0", kGeometryProc);
	// NaN or infinity has no singular vector.
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (grid_of (2, {1, kNan, 0, 1})), "r1x.allFinite ()", kGeometryProc);
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (grid_of (2, {1, 0, -kInf, 1})), "r1x.allFinite ()", kGeometryProc);
	// A grid without storage fails on its first element.
	Grid g (2, 2);
	// Moving takes the storage out of g, which is then passed on purpose. The refusal comes from
	// the array's index check in kelo_basic, not from a check of the solver.
	Grid h (std::move (g));
	EXPECT_KELO_ASSERT (GeometryProc::solve_svd_right_v (g), "index >= 0 && index < size ()", "dependencies/__Kelo__/kelo_basic");
}

// Jobs of a worker pool read one grid and convert at the same time; the
// first use of the shared axis and identity constants may happen in any of them.
TEST (CommonGeometry, ThreadsShareGridAndRoutines) {
	// Each element holds its own running number, from 0 to 2047, so a pixel read in place of
	// another changes the sum.
	Grid depth (64, 32);
	for (__int64 y = 0; y < 32; y++)
		for (__int64 x = 0; x < 64; x++)
			depth.get (y, x) = double (y * 64 + x);
	std::vector<double> sums (4, 0);
	std::vector<std::thread> threads;
	// The thread number is captured by value because the loop variable changes while the threads
	// run; everything else is shared by reference.
	for (int t = 0; t < 4; t++)
		threads.emplace_back ([&, t] () {
			double sum = 0;
			for (__int64 j = 0; j < 32; j++)
				for (__int64 i = 0; i < 64; i++) {
					const Tex tx = GeometryProc::pixel_to_texture (i, j, size_of (64, 32));
					const Tex back = GeometryProc::direction_to_texture (GeometryProc::texture_to_direction (tx));
					const auto px = GeometryProc::texture_to_pixel (back[0], back[1], size_of (64, 32));
					// The grid takes the row first, the pixel holds the column first, hence the
					// swapped indices.
					sum += depth.get (px[1], px[0]);
				}
			const auto pose = GeometryProc::matrix_to_pose (GeometryProc::pose_to_matrix (Pose ({0, 0, 0, 1, double (t), 0, 0})));
			// Each thread writes one element of its own in a vector that is already at full size,
			// so no lock is needed. pose[4] is the x translation, which is t again after the round
			// trip.
			sums[std::size_t (t)] = sum + pose[4];
		});
	// All threads are joined before sums is read, and before the locals they refer to go out of
	// scope.
	for (auto &t : threads)
		t.join ();
	// The sum of 0 to 2047, 2096128, is reached when each pixel maps back to itself. Thread t adds
	// its own t on top.
	const double total = 2047.0 * 2048.0 / 2;
	for (int t = 0; t < 4; t++)
		EXPECT_NEAR (sums[std::size_t (t)], total + t, 1e-9);
}

} // namespace
