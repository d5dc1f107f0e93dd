#pragma once

// Scalar math: absolute value, guarded reciprocal, stepped floor / ceiling /
// rounding, the run time's transcendental functions and one series.

#include "kelo_core.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Kelo {

class MathProc {
public:
	// Values below this magnitude are too small to divide by.
	static constexpr double zero_threshold () noexcept {
		return 2.220446049250313e-16;
	}

	template <class _ARG1>
	static _ARG1 abs (const _ARG1 &x) {
		_ARG1 ret = x;
		// The most negative integer has no positive counterpart: it stays negative and fails.
		if (x < _ARG1 (0) && (std::is_floating_point_v<_ARG1> || x != std::numeric_limits<_ARG1>::min ()))
			ret = -x;
		dynamic_assert (ret >= _ARG1 (0));
		return ret;
	}

	static double inverse (const double &x) {
		const double r1x = abs (x);
		if (r1x < zero_threshold ())
			return 0;
		return 1 / x;
	}

	// The largest multiple of y not above x.
	static double floor (const double &x, const double &y) {
		dynamic_assert (y > 0);
		const __int64 q = truncate (x * inverse (y));
		const double r = double (q) * y;
		if (x >= 0 || x >= r)
			return r;
		return double (q - 1) * y;
	}

	// The smallest multiple of y not below x.
	static double ceil (const double &x, const double &y) {
		dynamic_assert (y > 0);
		const __int64 q = truncate (x * inverse (y));
		const double r = double (q) * y;
		if (x <= 0 || x <= r)
			return r;
		return double (q + 1) * y;
	}

	// The multiple of y nearest to x, halves upward.
	template <class _ARG1>
	static _ARG1 round (const _ARG1 &x, const _ARG1 &y) {
		dynamic_assert (y > _ARG1 (0));
		if constexpr (std::is_floating_point_v<_ARG1>) {
			return _ARG1 (floor (double (y) / 2 + double (x), double (y)));
		} else {
			const double r1x = double (y) / 2.0 + double (x);
			return _ARG1 (truncate (floor (r1x, double (y))));
		}
	}

	static double acos (const double &x) noexcept {
		return std::acos (x);
	}

	static double atan2 (const double &y, const double &x) noexcept {
		return std::atan2 (y, x);
	}

	static double cos (const double &x) noexcept {
		return std::cos (x);
	}

	static double sin (const double &x) noexcept {
		return std::sin (x);
	}

	static double sqrt (const double &x) noexcept {
		return std::sqrt (x);
	}

	static double pow (const double &x, const double &y) noexcept {
		return std::pow (x, y);
	}

	static double log (const double &x) noexcept {
		return std::log (x);
	}

	// Truncation toward zero with a defined result for every double: NaN
	// gives 0, values beyond the 64-bit range saturate.
	static __int64 truncate (const double &x) noexcept {
		if (!(x == x))
			return 0;
		if (x >= 9223372036854775807.0)
			return std::numeric_limits<__int64>::max ();
		if (x <= -9223372036854775808.0)
			return std::numeric_limits<__int64>::min ();
		return __int64 (x);
	}
};

class MathStaticProc {
public:
	// e to the power x * y by its power series, for a non-negative product.
	static double static_taylor_exp (const double &x, const double &y) {
		const double r1x = x * y;
		dynamic_assert (r1x >= 0);
		double term = 1;
		double sum = 1;
		for (double n = 1;; n++) {
			term = term * (MathProc::inverse (n) * r1x);
			if (MathProc::abs (term) < MathProc::zero_threshold ())
				return sum;
			// A product too large for a double: the series overflows.
			if (!std::isfinite (term))
				return std::numeric_limits<double>::infinity ();
			sum = sum + term;
		}
	}
};

} // namespace Kelo
