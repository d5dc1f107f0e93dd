#pragma once

// Scalar math: absolute value, guarded reciprocal, stepped floor / ceiling /
// rounding, the run time's transcendental functions and one series.

#include "kelo_array.hpp"
#include "kelo_core.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace Kelo {

inline constexpr double MATH_PI = 3.141592653589793;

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
		const double magnitude = abs (x);
		if (magnitude < zero_threshold ())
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
			const double shifted = double (y) / 2.0 + double (x);
			return _ARG1 (truncate (floor (shifted, double (y))));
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

	// The exact base-2 form {mantissa, exponent, sign} of a finite double:
	// the mantissa odd (or 0 with exponent 0), the sign 0 or -1.
	static Array<__int64, ARGC<3>> ieee754_decode (const double &x) noexcept {
		std::uint64_t bits;
		std::memcpy (&bits, &x, sizeof (bits));
		const std::uint64_t biased = (bits >> 52) & 0x7FF;
		__int64 m = __int64 (bits & 0xFFFFFFFFFFFFFULL);
		__int64 e = -1074;
		if (biased != 0) {
			m += __int64 (1) << 52;
			e = __int64 (biased) - 1075;
		}
		if (m == 0)
			e = 0;
		while (m != 0 && m % 2 == 0) {
			m /= 2;
			e++;
		}
		return Array<__int64, ARGC<3>> ({m, e, (bits >> 63) != 0 ? __int64 (-1) : __int64 (0)});
	}

	// Base 2 to an approximate base 10: one double product by a power of ten
	// from the series.
	static Array<__int64, ARGC<3>> ieee754_e2_to_e10 (const Array<__int64, ARGC<3>> &x) {
		return ieee754_rebase (x, 2, 10);
	}

	// Base 10 to an approximate base 2.
	static Array<__int64, ARGC<3>> ieee754_e10_to_e2 (const Array<__int64, ARGC<3>> &x) {
		return ieee754_rebase (x, 10, 2);
	}

	// Base 2 to a double; bits below the 53 kept are dropped.
	static double ieee754_encode (const Array<__int64, ARGC<3>> &x) {
		check_form (x);
		DATA m = DATA (x[0]);
		__int64 e = x[1];
		if (m != 0) {
			while (m >= (DATA (1) << 53)) {
				m >>= 1;
				e++;
			}
			while (m != 0 && m < (DATA (1) << 52)) {
				m <<= 1;
				e--;
			}
		}
		const __int64 drop = -1074 - e;
		if (drop > 0) {
			m = drop >= 53 ? 0 : m >> drop;
			e = -1075;
		}
		const __int64 stored = m != 0 ? e + 1075 : 0;
		// The biased exponent in its field; anything beyond it keeps bits outside.
		const DATA fields[2] = {m, stored >= 0 && stored < 4096 ? DATA (stored) << 52 : ~DATA (0)};
		const DATA (&r1x)[2] = fields;
		dynamic_assert ((r1x[0] & ~DATA (0X001FFFFFFFFFFFFF)) == 0);
		dynamic_assert ((r1x[1] & ~DATA (0X7FF0000000000000)) == 0);
		const DATA word = (x[2] < 0 ? DATA (1) << 63 : DATA (0)) | fields[1] | (fields[0] & 0xFFFFFFFFFFFFFULL);
		double ret;
		std::memcpy (&ret, &word, sizeof (ret));
		return ret;
	}

	// The decimal digits of a finite, non-zero |x| rounded to `precision`
	// significant digits (1 to 17), halves upward on the exact binary value:
	// returns the digit count (trailing zeros removed) and sets exponent so
	// that |x| is about d.ddd * 10^exponent.
	static __int64 ieee754_digits (const double &x, const __int64 &precision, char (&digits)[32], __int64 &exponent) {
		dynamic_assert (precision >= 1 && precision <= 17);
		std::uint64_t bits;
		std::memcpy (&bits, &x, sizeof (bits));
		bits &= ~(std::uint64_t (1) << 63);
		const std::uint64_t biased_exponent = bits >> 52;
		const std::uint64_t &r1x = bits;
		const std::uint64_t &r2x = biased_exponent;
		dynamic_assert (r1x != 0 && r2x != 0x7FF);
		double magnitude;
		std::memcpy (&magnitude, &bits, sizeof (magnitude));
		const int p = int (precision);
		// The shortest text lies within half an ulp of x: up to 15 digits, when
		// its digits beyond the precision are clearly off the midpoint, they
		// round as x does. Below the normal range the ulp is too coarse for that.
		if (biased_exponent != 0 && p <= 15) {
			int k = 0;
			int e = 0;
			scientific_digits (magnitude, -1, digits, k, e);
			if (k <= p)
				return finish_digits (digits, k, e, exponent);
			std::uint64_t tail = 0;
			std::uint64_t ten = 1;
			for (int i = p; i < k; i++) {
				tail = tail * 10 + std::uint64_t (digits[i] - '0');
				ten *= 10;
			}
			const double offset = double (tail > ten - tail ? 2 * tail - ten : ten - 2 * tail) / double (ten);
			if (offset > 4.5 * power_of_ten (p - 16))
				return round_digits (digits, p, 2 * tail > ten, e, exponent);
		}
		int k = 0;
		int e = 0;
		if (tie_digits (bits, p, digits, k, e))
			return finish_digits (digits, k, e, exponent);
		scientific_digits (magnitude, p - 1, digits, k, e);
		return finish_digits (digits, k, e, exponent);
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

private:
	using DATA = std::uint64_t;

	static constexpr double LN2 = 0.6931471805599453;
	static constexpr double LN10 = 2.302585092994046;

	// A mantissa that is not negative and an exponent far inside the 64-bit range.
	static void check_form (const Array<__int64, ARGC<3>> &x) {
		const __int64 r2x = __int64 (1) << 60;
		dynamic_assert (x[0] >= 0 && x[1] >= -r2x && x[1] <= r2x);
	}

	// m * from^e as g * to^e': m normalised to [2^51, 2^52) (by halving or
	// doubling, or by tenths or tens), the fractional power of `to` from the
	// series, one double product, trailing factors of `to` taken out.
	static Array<__int64, ARGC<3>> ieee754_rebase (const Array<__int64, ARGC<3>> &x, const __int64 &from, const __int64 &to) {
		check_form (x);
		const __int64 limit = __int64 (1) << 52;
		__int64 m = x[0];
		__int64 e = x[1];
		if (m != 0) {
			while (m >= limit) {
				m /= from;
				e++;
			}
			while (m != 0 && m * from < limit) {
				m *= from;
				e--;
			}
		}
		const double ratio = from == 2 ? LN2 / LN10 : LN10 / LN2;
		const double t = ratio * double (e);
		__int64 f = truncate (t);
		if (t < 0 && double (f) != t)
			f--;
		const double r = t - double (f);
		const double w = taylor_exp (to == 10 ? LN10 : LN2, r);
		__int64 g = truncate (w * double (m));
		while (g != 0 && g % to == 0) {
			g /= to;
			f++;
		}
		return Array<__int64, ARGC<3>> ({g, f, x[2]});
	}

	// MathStaticProc::static_taylor_exp, declared below.
	static double taylor_exp (const double &x, const double &y);

	static double power_of_ten (int n) noexcept {
		double ret = 1;
		for (; n > 0; n--)
			ret *= 10;
		for (; n < 0; n++)
			ret /= 10;
		return ret;
	}

	// The digits and exponent of std::to_chars's scientific text (shortest
	// when precision is negative).
	static void scientific_digits (const double &x, const int &precision, char (&digits)[32], int &count, int &exponent) noexcept {
		char text[48];
		const auto written = precision < 0 ? std::to_chars (text, text + sizeof (text), x, std::chars_format::scientific) : std::to_chars (text, text + sizeof (text), x, std::chars_format::scientific, precision);
		count = 0;
		const char *i = text;
		for (; i < written.ptr && *i != 'e'; i++)
			if (*i != '.')
				digits[count++] = *i;
		int sign = 1;
		exponent = 0;
		for (i++; i < written.ptr; i++) {
			if (*i == '-')
				sign = -1;
			else if (*i != '+')
				exponent = exponent * 10 + (*i - '0');
		}
		exponent *= sign;
	}

	static __int64 finish_digits (char (&digits)[32], int count, const int &e, __int64 &exponent) noexcept {
		while (count > 1 && digits[count - 1] == '0')
			count--;
		exponent = e;
		return count;
	}

	// The first `count` digits, plus one in the last place when asked.
	static __int64 round_digits (char (&digits)[32], const int &count, const bool &up, const int &e, __int64 &exponent) noexcept {
		if (up) {
			int i = count - 1;
			while (i >= 0 && digits[i] == '9')
				digits[i--] = '0';
			if (i < 0) {
				digits[0] = '1';
				return finish_digits (digits, 1, e + 1, exponent);
			}
			digits[i]++;
		}
		return finish_digits (digits, count, e, exponent);
	}

	// x (bits, sign clear) lies exactly halfway between two texts of
	// `precision` digits: its exact decimal expansion has precision + 1
	// digits ending in 5. Then the digits rounded up.
	static bool tie_digits (const std::uint64_t &bits, const int &precision, char (&digits)[32], int &count, int &exponent) noexcept {
		__extension__ typedef unsigned __int128 WORD;
		const std::uint64_t biased = bits >> 52;
		std::uint64_t m = bits & 0xFFFFFFFFFFFFFULL;
		int e = biased != 0 ? int (biased) - 1075 : -1074;
		if (biased != 0)
			m |= std::uint64_t (1) << 52;
		while ((m & 1) == 0) {
			m >>= 1;
			e++;
		}
		// The exact value is V * 10^-k.
		WORD v = m;
		int k = 0;
		if (e < 0) {
			if (e < -27)
				return false;
			k = -e;
			for (int i = 0; i < k; i++)
				v *= 5;
		} else {
			// 5^(e + 1) must divide m < 2^53.
			if (e > 21)
				return false;
			v <<= e;
		}
		int n = 0;
		for (WORD t = v; t != 0; t /= 10)
			n++;
		if (n <= precision)
			return false;
		WORD ten = 1;
		for (int i = 0; i < n - precision - 1; i++)
			ten *= 10;
		if (v % (ten * 10) != ten * 5)
			return false;
		WORD r = v / (ten * 10) + 1;
		exponent = n - 1 - k;
		count = 0;
		char text[48];
		for (; r != 0; r /= 10)
			text[count++] = char ('0' + int (r % 10));
		if (count > precision)
			exponent++;
		for (int i = 0; i < count; i++)
			digits[i] = text[count - 1 - i];
		return true;
	}
};

class MathStaticProc {
public:
	// e to the power x * y by its power series, for a non-negative product.
	static double static_taylor_exp (const double &x, const double &y) {
		const double exponent = x * y;
		const double &r1x = exponent;
		dynamic_assert (r1x >= 0);
		double term = 1;
		double sum = 1;
		for (double n = 1;; n++) {
			term = term * (MathProc::inverse (n) * exponent);
			if (MathProc::abs (term) < MathProc::zero_threshold ())
				return sum;
			// A product too large for a double: the series overflows.
			if (!std::isfinite (term))
				return std::numeric_limits<double>::infinity ();
			sum = sum + term;
		}
	}
};

inline double MathProc::taylor_exp (const double &x, const double &y) {
	return MathStaticProc::static_taylor_exp (x, y);
}

} // namespace Kelo
