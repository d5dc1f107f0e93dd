/*
 * Pins exact results and failure conditions of the scalar math helpers, mostly at the edges where
 * rounding, sign or NaN matters. The cases are independent of each other. Results are compared
 * with exact equality, so reordering floating-point operations inside the helpers can break them
 * even where the algebra is the same.
 */
#include "kelo_math.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <limits>

namespace {

using Kelo::MathProc;
using Kelo::MathStaticProc;

constexpr double kEpsilon = 2.220446049250313e-16;

TEST (MathProc, InverseTreatsTinyValuesAsZero) {
	EXPECT_EQ (MathProc::inverse (1e-17), 0);
	EXPECT_EQ (MathProc::inverse (-1e-17), 0);
	// The threshold itself is still inverted: kEpsilon is 2^-52, so the result is 2^52.
	EXPECT_EQ (MathProc::inverse (kEpsilon), 4503599627370496.0);
	EXPECT_EQ (MathProc::inverse (4), 0.25);
	// Ordered comparisons with NaN are false, so the check on the result fails.
	EXPECT_KELO_ASSERT (MathProc::inverse (std::nan ("")), "ret >= _ARG1 (0)", "dependencies/__Kelo__/kelo_math");
	// The smallest 64-bit integer has no positive counterpart.
	EXPECT_KELO_ASSERT (MathProc::abs (std::numeric_limits<__int64>::min ()), "ret >= _ARG1 (0)");
	EXPECT_EQ (MathProc::abs (__int64 (-5)), 5);
}

TEST (MathProc, SteppedFloorCeilAndRound) {
	struct Case {
		double x, y, floor, ceil, round;
	};
	// Halves go up, not away from zero: 2.5 rounds to 3 but -2.5 to -2.
	const Case cases[] = {
		{2.5, 1, 2, 3, 3},
		{-2.5, 1, -3, -2, -2},
		{-3, 1, -3, -3, -3},
		{-0.5, 1, -1, 0, 0},
		{3, 1, 3, 3, 3},
		{7, 5, 5, 10, 5},
		{8, 5, 5, 10, 10},
	};
	for (const auto &c : cases) {
		EXPECT_EQ (MathProc::floor (c.x, c.y), c.floor) << c.x << " step " << c.y;
		EXPECT_EQ (MathProc::ceil (c.x, c.y), c.ceil) << c.x << " step " << c.y;
		EXPECT_EQ (MathProc::round (c.x, c.y), c.round) << c.x << " step " << c.y;
	}
	// The quotient is x times the guarded reciprocal: two roundings.
	EXPECT_EQ (MathProc::floor (0.3, 0.1), 0.30000000000000004);
	// 7 / 2 is 3.5, which goes up to 4 steps, so 8; -3.5 goes up to -3 steps, so -6.
	EXPECT_EQ (MathProc::round (__int64 (7), __int64 (2)), 8);
	EXPECT_EQ (MathProc::round (__int64 (-7), __int64 (2)), -6);
	EXPECT_EQ (MathProc::round (__int64 (7), __int64 (3)), 6);
	// A step below the zero threshold makes the quotient 0.
	EXPECT_EQ (MathProc::floor (5, 1e-17), 0);
	EXPECT_EQ (MathProc::floor (-5, 1e-17), -1e-17);
	EXPECT_EQ (MathProc::ceil (-5, 1e-17), 0);
	EXPECT_EQ (MathProc::ceil (5, 1e-17), 1e-17);

	EXPECT_KELO_ASSERT (MathProc::floor (1, 0), "y > 0");
	EXPECT_KELO_ASSERT (MathProc::ceil (1, -1), "y > 0");
	EXPECT_KELO_ASSERT (MathProc::round (1.0, 0.0), "y > _ARG1 (0)");
	EXPECT_KELO_ASSERT (MathProc::round (__int64 (1), __int64 (0)), "y > _ARG1 (0)");
}

TEST (MathStaticProc, TaylorSeries) {
	// The product of the arguments is the exponent: half of ln 2 gives the square root of 2.
	EXPECT_EQ (MathStaticProc::static_taylor_exp (0.6931471805599453, 0.5), 1.4142135623730951);
	EXPECT_EQ (MathStaticProc::static_taylor_exp (3, 0), 1);
	EXPECT_EQ (MathStaticProc::static_taylor_exp (1, 1), 2.7182818284590455);
	EXPECT_KELO_ASSERT (MathStaticProc::static_taylor_exp (-1, 1), "r1x >= 0");
	EXPECT_KELO_ASSERT (MathStaticProc::static_taylor_exp (std::nan (""), 1), "r1x >= 0");
	// A product too large for a double ends instead of looping forever.
	EXPECT_EQ (MathStaticProc::static_taylor_exp (1e6, 1), std::numeric_limits<double>::infinity ());
}

} // namespace
