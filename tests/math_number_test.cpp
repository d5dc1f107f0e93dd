/*
 * Tests numbers as text in both directions, and the IEEE 754 conversions of MathProc. Small
 * helpers write a value into a buffer or parse a string, and tables of fixed cases pin the written
 * forms, the rounding and the exact condition that refuses bad input. Random values are then
 * compared with the C and C++ libraries, which serve as the reference. The generators have fixed
 * seeds, so a failing round comes back on the next run.
 */
#include "kelo_math.hpp"
#include "kelo_stream.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>

namespace {

using Kelo::Array;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Buffer;
using Kelo::MathProc;
using Kelo::TextReader;
using Kelo::TextWriter;

// Where a failing condition is expected to be raised. The overflow condition on the exponent bits
// is expected under both: under kStream when text is parsed, under kMath when ieee754_encode is
// called directly.
constexpr const char *kStream = "dependencies/__Kelo__/kelo_stream";
constexpr const char *kMath = "dependencies/__Kelo__/kelo_math";

template <class CHAR, class T>
std::string written (const T &value) {
	CHAR chars[64] = {};
	// The writer fills the local array directly, and length () then says how many characters it
	// holds, so no terminator is needed. A written number has to fit in 64 characters.
	TextWriter<CHAR> writer (Buffer<CHAR, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, chars, 64));
	writer.write (value);
	return std::string (reinterpret_cast<const char *> (chars), std::size_t (writer.length ()));
}

// The reader is given a pointer to the caller's characters, so the string must outlive it. Tests
// therefore keep the text in a named string before they call this.
TextReader<unsigned char> reader_of (const std::string &text) {
	return TextReader<unsigned char> (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ())));
}

double parsed (const std::string &text) {
	auto reader = reader_of (text);
	double ret = -1;
	reader.read (ret);
	// This read takes no value: it requires that the text ends here and fails otherwise, so parsed
	// accepts nothing but a whole number. Tests that want the rest of the text use the reader
	// itself.
	reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	return ret;
}

double bits_double (const std::uint64_t &bits) {
	double ret;
	// Copying the bytes is the defined way to view an integer's bits as a double; a pointer cast
	// would break the aliasing rules.
	std::memcpy (&ret, &bits, sizeof (ret));
	return ret;
}

// The digits of |x| to p places by the C library (exact, halves to even),
// halves then moved up: "d.ddd" and the exponent.
std::string reference_text (const double &x, const int &p) {
	// Example with p = 1 and x = 2.5: the library rounds the half to even and prints 2e+00. The
	// longer print shows a 5 followed by zeros, so x is nudged up by a factor of 1 + 1e-15 and
	// prints 3e+00.
	char rounded[128];
	std::snprintf (rounded, sizeof (rounded), "%.*e", p - 1, std::fabs (x));
	char exact[128];
	std::snprintf (exact, sizeof (exact), "%.*e", p + 40, std::fabs (x));
	// exact: d.ddd... with p + 40 fraction digits; a half has digit p equal to 5
	// and only zeros after it.
	bool half = exact[p + 1] == '5';
	// The digit before the point is at index 0 and fraction digit n at index n + 1, so this walks
	// fraction digits p + 1 to p + 40, the last one printed.
	for (int i = p + 2; half && i < p + 42; i++)
		half = exact[i] == '0';
	// A half rounds up: round a value just above it instead.
	if (half)
		std::snprintf (rounded, sizeof (rounded), "%.*e", p - 1, std::fabs (x) * (1 + 1e-15));
	return std::string (rounded);
}

TEST (NumberText, DoublesInTheirForms) {
	struct Case {
		double value;
		const char *text;
	};
	// Doubles keep 13 significant digits. 9999999999999 is still written out, 1e13 takes an
	// exponent, and fourteen nines round up to 1e+14. On the small side 1e-12 is written out and
	// 1e-13 is not; the written-out form also stops after 13 decimals, so 1.234e-12 loses its last
	// two digits.
	const Case cases[] = {
		{0, "0"},
		{-0.0, "-0"},
		{1, "1"},
		{0.1, "0.1"},
		{1.0 / 3, "0.3333333333333"},
		{2.0 / 3, "0.6666666666667"},
		{1.5, "1.5"},
		{100, "100"},
		{-123.456, "-123.456"},
		{3.141592653589793, "3.14159265359"},
		{1e12, "1000000000000"},
		{9999999999999, "9999999999999"},
		{1e13, "1e+13"},
		{99999999999999, "1e+14"},
		{123456789012345, "1.234567890123e+14"},
		{1e20, "1e+20"},
		{1e-7, "0.0000001"},
		{1e-12, "0.000000000001"},
		{1.234e-12, "0.0000000000012"},
		{1e-13, "1e-13"},
		{0.9999999999999999, "1"},
		// The exact value is 4.9406564584124654e-324: the 13th digit stays 2.
		{5e-324, "4.940656458412e-324"},
		{1.7976931348623157e308, "1.797693134862e+308"},
		{-2.5e-5, "-0.000025"},
		{123.0000000000004, "123"},
		{0.7, "0.7"},
		{2, "2"},
		// Halves on the exact value go up.
		{12345678901225, "1.234567890123e+13"},
		{1234567890122.5, "1234567890123"},
		{0.5, "0.5"},
	};
	for (const auto &i : cases) {
		EXPECT_EQ (written<unsigned char> (i.value), i.text) << i.text;
		EXPECT_EQ (written<char> (i.value), i.text) << i.text;
	}
}

TEST (NumberText, FloatsInTheirForms) {
	struct Case {
		float value;
		const char *text;
	};
	// Floats keep 6 digits. 999999.5 rounds up to 1e+6 and so changes its form, 98765.25 is a half
	// that goes up to 98765.3, and 0.000012345 is cut after six decimals.
	const Case cases[] = {
		{0.1f, "0.1"},
		{-0.0f, "-0"},
		{3.14159265f, "3.14159"},
		{123456.7f, "123457"},
		{1000000, "1e+6"},
		{1234567, "1.23457e+6"},
		{0.000012345f, "0.000012"},
		{1e-6f, "1e-6"},
		{65535, "65535"},
		{999999.5f, "1e+6"},
		{1234565, "1.23457e+6"},
		{98765.25f, "98765.3"},
		{std::numeric_limits<float>::max (), "3.40282e+38"},
		{std::numeric_limits<float>::denorm_min (), "1.4013e-45"},
	};
	for (const auto &i : cases) {
		EXPECT_EQ (written<unsigned char> (i.value), i.text) << i.text;
		EXPECT_EQ (written<char> (i.value), i.text) << i.text;
	}
}

TEST (NumberText, ParsingIsCorrectlyRounded) {
	struct Case {
		const char *text;
		double value;
	};
	// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below. A
	// zero mantissa stays zero whatever its exponent, too small a number becomes zero instead of
	// failing, and nan reads as 0.
	const Case cases[] = {
		{"1", 1.0},
		{"2048", 2048.0},
		{"8192", 8192.0},
		{"0.1", 0.1},
		{"1.5", 1.5},
		{"123456789012345", 123456789012345.0},
		{"1e20", 1e20},
		{"5e-324", 5e-324},
		{"0042", 42},
		{"+5", 5},
		{"1E+5", 1e5},
		{"1e-5", 1e-5},
		{"2.2250738585072011e-308", 2.2250738585072011e-308},
		{"1.7976931348623157e308", 1.7976931348623157e308},
		{"1234567890123456789012345", 1.2345678901234568e24},
		{"9007199254740993", 9007199254740992.0},
		{"0.30000000000000004", 0.30000000000000004},
		{"1e-400", 0.0},
		{"1e-2000000000", 0.0},
		{"0.000e999", 0.0},
		{"inf", std::numeric_limits<double>::infinity ()},
		{"-INF", -std::numeric_limits<double>::infinity ()},
		{"nan", 0.0},
		{"NAN", 0.0},
	};
	for (const auto &i : cases)
		EXPECT_EQ (parsed (i.text), i.value) << i.text;
	// The table cannot show the sign of a zero, because -0.0 equals 0.0, so the sign bit is looked
	// at separately.
	EXPECT_TRUE (std::signbit (parsed ("-0")));
	EXPECT_TRUE (std::signbit (parsed ("-1e-400")));
	EXPECT_TRUE (std::signbit (parsed ("-nan")));
	EXPECT_EQ (parsed ("-0"), 0.0);
	// A number stops before what does not belong to it.
	for (const auto &[text, value, left] : {std::tuple {"12abc", 12.0, 3}, std::tuple {"0x10", 0.0, 3}, std::tuple {"1.25,", 1.25, 1}, std::tuple {"7e2]", 700.0, 1}}) {
		// A string made inside the call would be destroyed before the read below.
		const std::string owned_text = text;
		auto reader = reader_of (owned_text);
		double got = -1;
		reader.read (got);
		EXPECT_EQ (got, value) << text;
		// length () counts the characters still unread: from "0x10" the 0 is taken and "x10"
		// remains.
		EXPECT_EQ (reader.length (), left) << text;
	}
}

TEST (NumberText, ParsingFromAFirstDigitReadElsewhere) {
	const std::string text = ".25e1 ";
	auto reader = reader_of (text);
	unsigned char first_digit = '3';
	double number = 0;
	// The digit 3 joins the text ".25e1" to give 3.25e1, that is 32.5, and the final space stays
	// unread.
	reader.compute_read_number (number, first_digit);
	EXPECT_EQ (number, 32.5);
	EXPECT_EQ (reader.length (), 1);
}

TEST (NumberText, Rejections) {
	struct Case {
		const char *text;
		const char *condition;
	};
	// An e after the digits commits the reader to an exponent, so "3end" fails where "12abc"
	// merely stops. In the words the case of the first letter binds the rest: "Inf" fails at the n
	// and "NaN" at the a. An exponent too large for 32 bits and one too large for 64 fail at
	// different conditions.
	const Case cases[] = {
		{".5", "r3x"},
		{" 1", "r3x"},
		{"", "r3x"},
		{"+", "r3x"},
		{"5.", "r1x.varify_number_item (top)"},
		{"5.e3", "r1x.varify_number_item (top)"},
		{"1e", "r1x.varify_number_item (top)"},
		{"1e+", "r1x.varify_number_item (top)"},
		{"3end", "r1x.varify_number_item (top)"},
		{"1e400", "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0"},
		{"1.8e308", "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0"},
		{"-2e308", "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0"},
		{"1000000e303", "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0"},
		{"1e5000000000", "r1x >= VAR32_MIN && r1x <= VAR32_MAX"},
		{"1e99999999999999999999", "data <= r2x"},
		{"ix", "rax == REAL ('n')"},
		{"in", "rax == REAL ('f')"},
		{"Inf", "rax == REAL ('N')"},
		{"na", "rax == REAL ('n')"},
		{"NaN", "rax == REAL ('A')"},
	};
	for (const auto &i : cases) {
		double number = 0;
		const std::string text = i.text;
		EXPECT_TRUE (kelo_test::fails_with ([&] () { reader_of (text).read (number); }, i.condition, kStream)) << i.text;
	}
	// Text after a number fails the end check.
	for (const char *i : {"0x10", "12abc", "1 "}) {
		const std::string text = i;
		EXPECT_TRUE (kelo_test::fails_with ([&] () { parsed (text); }, "rbx == r1x.varify_ending_item ()", kStream)) << i;
	}
	__int64 integer = 0;
	const std::string text = "9223372036854775808";
	// One more than the largest signed 64-bit integer. As a double it is exactly 2^63, so the same
	// text parses without loss below.
	EXPECT_KELO_ASSERT (reader_of (text).read (integer), "data <= r2x", kStream);
	EXPECT_EQ (parsed (text), 9223372036854775808.0);
}

TEST (NumberText, DigitsAreThoseOfTheExactValue) {
	std::mt19937_64 rng (13);
	int checked = 0;
	for (int round = 0; round < 200000; round++) {
		double x;
		if (round % 2 == 0) {
			x = bits_double (rng ());
		} else {
			// Short decimals: many halves and near-halves.
			const double mantissa = double (rng () % 100000000000000ULL);
			// Up to 14 digits, one more than the 13 asked for, so a final 5 often falls exactly on
			// a half. The divisor adds values that have no short decimal form.
			x = mantissa * std::pow (10.0, double (int (rng () % 40) - 30)) / double (1 + rng () % 8);
		}
		if (!std::isfinite (x) || x == 0)
			continue;
		for (const int p : {13, 6}) {
			char d[32];
			__int64 e = 0;
			const __int64 k = MathProc::ieee754_digits (x, p, d, e);
			// "d.ddd" padded to p digits, "e" and a signed exponent of two digits or more
			std::string digits (1, d[0]);
			digits += '.';
			// Only the first k digits are read from d; the rest up to p are filled in as zeros, to
			// match the fixed width the library prints.
			for (int i = 1; i < p; i++)
				digits += i < k ? d[i] : '0';
			char exponent[16];
			std::snprintf (exponent, sizeof (exponent), "e%+03d", int (e));
			digits += exponent;
			ASSERT_EQ (digits, reference_text (x, p)) << std::hexfloat << x;
			checked++;
		}
	}
	// At most 400000 comparisons are possible, two per round. The floor makes sure that the
	// skipped values did not empty the test.
	EXPECT_GT (checked, 300000);
}

TEST (NumberText, WriteThenParse) {
	std::mt19937_64 rng (7);
	for (int round = 0; round < 1000000; round++) {
		const double x = bits_double (rng ());
		if (!std::isfinite (x))
			continue;
		const std::string text = written<unsigned char> (x);
		const double read_back = parsed (text);
		// The nearest double of the 13-digit text: within half a unit of its
		// last digit (below 1 the fixed form also cuts after 13 fraction
		// digits) and half an ulp.
		double nearest = 0;
		// from_chars rounds to the nearest double, so it gives the exact answer expected of the
		// reader for this text.
		std::from_chars (text.data (), text.data () + text.size (), nearest);
		ASSERT_EQ (read_back, nearest) << text;
		// Subnormal values are left out because their precision is absolute, and the relative half
		// ulp below would not hold for them.
		if (x != 0 && std::isnormal (x)) {
			// The power of ten of the first digit. For 123.456 it is 2, so the 13th digit counts
			// units of 1e-10 and rounding may move the value by half of that.
			const double decade = std::floor (std::log10 (std::fabs (x)));
			const double fixed_cut = decade < 0 && decade > -13 ? 1e-13 : 0;
			// 1.2e-16 is a little above 2^-53, the relative half ulp of a double. The factor next
			// to it allows for rounding in the bound itself.
			ASSERT_LE (std::fabs (read_back - x), (0.5 * std::pow (10.0, decade - 12) + fixed_cut) * (1 + 1e-9) + std::fabs (x) * 1.2e-16) << text;
		}
	}
	// Integers up to 2^53: their text reads back exactly, and so does the
	// double text of those with at most 13 digits.
	for (int round = 0; round < 200000; round++) {
		const __int64 n = __int64 (rng () % ((std::uint64_t (1) << 53) + 1));
		ASSERT_EQ (parsed (written<unsigned char> (n)), double (n)) << n;
		// Below 10^13 the value has at most 13 digits, so writing it as a double loses nothing.
		const __int64 m = n % 10000000000000LL;
		ASSERT_EQ (parsed (written<unsigned char> (double (m))), double (m)) << m;
	}
	// Floats to 6 digits.
	for (int round = 0; round < 100000; round++) {
		float x;
		const std::uint32_t bits = std::uint32_t (rng ());
		std::memcpy (&x, &bits, sizeof (x));
		if (!std::isfinite (x))
			continue;
		const std::string text = written<unsigned char> (x);
		auto reader = reader_of (text);
		float read_back = 0;
		reader.read (read_back);
		if (std::isnormal (x)) {
			const double decade = std::floor (std::log10 (std::fabs (double (x))));
			const double fixed_cut = decade < 0 && decade > -6 ? 1e-6 : 0;
			// The same bound for 6 digits; 6e-8 is just above 2^-24, the relative half ulp of a
			// float.
			ASSERT_LE (std::fabs (double (read_back) - double (x)), (0.5 * std::pow (10.0, decade - 5) + fixed_cut) * (1 + 1e-6) + std::fabs (double (x)) * 6e-8) << written<char> (x);
		}
	}
}

TEST (NumberText, DigitPrecisionRange) {
	char d[32];
	__int64 e = 0;
	EXPECT_KELO_ASSERT (MathProc::ieee754_digits (1.0, 0, d, e), "precision >= 1 && precision <= 17", kMath);
	EXPECT_KELO_ASSERT (MathProc::ieee754_digits (1.0, 18, d, e), "precision >= 1 && precision <= 17", kMath);
	EXPECT_EQ (MathProc::ieee754_digits (0.1, 17, d, e), 17);
	// The length is given because the digits are taken as a count of characters, not as a
	// terminated string.
	EXPECT_EQ (std::string (d, 17), "10000000000000001");
	EXPECT_EQ (e, -1);
	// 9.5 to one digit is a half that rounds up to 10, so the digit becomes 1 and the exponent
	// rises from 0 to 1.
	EXPECT_EQ (MathProc::ieee754_digits (9.5, 1, d, e), 1);
	EXPECT_EQ (d[0], '1');
	EXPECT_EQ (e, 1);
}

TEST (Ieee754, DecodeAndEncode) {
	using A = Array<__int64, ARGC<3>>;
	struct Case {
		double value;
		A form;
	};
	// A form holds mantissa, power of two and sign, the sign being 0 or -1. Factors of two are
	// moved out of the mantissa: 0.75 is 3 * 2^-2 and -6 is 3 * 2^1 with sign -1.
	const Case cases[] = {
		{1.0, A ({1, 0, 0})},
		{-0.0, A ({0, 0, -1})},
		{0.0, A ({0, 0, 0})},
		{0.75, A ({3, -2, 0})},
		{-6.0, A ({3, 1, -1})},
		{5e-324, A ({1, -1074, 0})},
		{std::numeric_limits<double>::max (), A ({9007199254740991, 971, 0})},
	};
	for (const auto &i : cases) {
		EXPECT_TRUE (MathProc::ieee754_decode (i.value) == i.form) << i.value;
		const double encoded = MathProc::ieee754_encode (i.form);
		EXPECT_EQ (encoded, i.value);
		EXPECT_EQ (std::signbit (encoded), std::signbit (i.value));
	}
	// Bits below the 53 kept are dropped; the subnormal range shifts.
	EXPECT_EQ (MathProc::ieee754_encode (A ({(__int64 (1) << 54) - 1, 0, 0})), 18014398509481982.0);
	// Subnormals count in steps of 2^-1074 and the rest is cut, not rounded: 5 * 2^-1076 is 1.25
	// steps and keeps one, while 3 * 2^-1076 is 0.75 and becomes 0.
	EXPECT_EQ (MathProc::ieee754_encode (A ({5, -1076, 0})), 5e-324);
	EXPECT_EQ (MathProc::ieee754_encode (A ({3, -1076, 0})), 0.0);
	EXPECT_EQ (MathProc::ieee754_encode (A ({1, -1200, 0})), 0.0);
	// An exponent of 1024 lands exactly on the bit pattern of infinity and is let through; from
	// 1025 on the encoding is refused.
	EXPECT_EQ (MathProc::ieee754_encode (A ({1, 1024, 0})), std::numeric_limits<double>::infinity ());
	EXPECT_KELO_ASSERT (MathProc::ieee754_encode (A ({1, 1025, 0})), "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0", kMath);
	EXPECT_KELO_ASSERT (MathProc::ieee754_encode (A ({1, 100000, 0})), "(r1x[1] & ~DATA (0X7FF0000000000000)) == 0", kMath);
	// The sign belongs in the third item, so a negative mantissa is refused, as is an exponent
	// outside the permitted range.
	EXPECT_KELO_ASSERT (MathProc::ieee754_encode (A ({-1, 0, 0})), "x[0] >= 0 && x[1] >= -r2x && x[1] <= r2x", kMath);
	EXPECT_KELO_ASSERT (MathProc::ieee754_e2_to_e10 (A ({1, std::numeric_limits<__int64>::max (), 0})), "x[0] >= 0 && x[1] >= -r2x && x[1] <= r2x", kMath);
}

TEST (Ieee754, SeriesConversions) {
	using A = Array<__int64, ARGC<3>>;
	// The result is a mantissa, a power of ten and the sign. The trailing 58 and 94 are the error
	// of the approximation, compared exactly, so a change to the series arithmetic shows up here
	// even if it is more accurate.
	EXPECT_TRUE (MathProc::ieee754_e2_to_e10 (MathProc::ieee754_decode (1.0)) == A ({10000000000000058, -16, 0}));
	EXPECT_TRUE (MathProc::ieee754_e2_to_e10 (MathProc::ieee754_decode (0.1)) == A ({10000000000000094, -17, 0}));
	EXPECT_TRUE (MathProc::ieee754_e2_to_e10 (A ({0, 0, -1})) == A ({0, 0, -1}));
	// The approximate readings of the series arithmetic.
	struct Case {
		A form;
		double value;
	};
	// Values as the approximation gives them: 15 * 10^-1 comes out just below 1.5, while 10^20 is
	// exact.
	const Case cases[] = {
		{A ({1, 0, 0}), 0.9999999999999964},
		{A ({1, -1, 0}), 0.09999999999999964},
		{A ({15, -1, 0}), 1.4999999999999947},
		{A ({123456789012345, 0, 0}), 123456789012344.94},
		{A ({1, 20, 0}), 1e20},
		{A ({5, -324, 0}), 5e-324},
	};
	for (const auto &i : cases)
		EXPECT_EQ (MathProc::ieee754_encode (MathProc::ieee754_e10_to_e2 (i.form)), i.value) << i.value;
}

} // namespace
