/*
 * Checks conversions between UTF-8, UTF-16, UTF-32 and ANSI strings by exact code units,
 * ill-formed input included. Most cases list units as numbers: make builds the string, a
 * conversion runs, and units_of or bytes_of reads the text back. What ANSI means depends on the
 * codeset in force, which is shared state, so tests that need a given one hold a ForcedCodeset for
 * as long as they convert. GBK results are also compared with those of iconv.
 */
#include "kelo_string.hpp"
#include "kelo_test.hpp"

#include <iconv.h>

#include <clocale>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::LocaleStaticProc;
using Kelo::String;
using Kelo::StringProc;

// Each unit is narrowed to ITEM, so 0xE9 becomes one byte in a char string. A zero unit would end
// the text early, because units_of reads only up to length ().
template <class ITEM>
String<ITEM> make (const std::vector<unsigned> &units) {
	String<ITEM> ret (__int64 (units.size ()));
	for (std::size_t i = 0; i < units.size (); i++)
		ret.get (__int64 (i)) = ITEM (units[i]);
	return ret;
}

// The unsigned cast keeps byte 0xE4 of a signed char as 0xE4 instead of 0xFFFFFFE4.
template <class ITEM>
std::vector<unsigned> units_of (const String<ITEM> &s) {
	std::vector<unsigned> ret;
	for (__int64 i = 0; i < s.length (); i++)
		ret.push_back (unsigned (std::make_unsigned_t<ITEM> (s.get (i))));
	return ret;
}

String<char> ansi (const std::string &text) {
	return String<char> (text.c_str ());
}

std::string bytes_of (const String<char> &s) {
	std::string ret;
	for (__int64 i = 0; i < s.length (); i++)
		ret.push_back (s.get (i));
	return ret;
}

// Forces the codeset of the ANSI code page for one scope.
class ForcedCodeset {
public:
	explicit ForcedCodeset (const char *codeset) {
		LocaleStaticProc::static_locale_force_codeset (codeset);
	}

	// Null drops the forced codeset and does not bring back an earlier one, so two of these
	// objects must not be nested.
	~ForcedCodeset () {
		LocaleStaticProc::static_locale_force_codeset (nullptr);
	}
};

TEST (StringProc, Utf16ToUtf8) {
	struct Case {
		std::vector<unsigned> in;
		std::vector<unsigned> out;
	};
	// A high surrogate before a non-low unit empties the whole result, even the 0x42 ahead of it,
	// while one at the very end becomes 0x3F. A lone low surrogate is encoded like any three-byte
	// value: 0xDC00 gives ED B0 80.
	const Case cases[] = {
		{{0x61, 0xE9}, {0x61, 0xC3, 0xA9}},
		{{0x4F60}, {0xE4, 0xBD, 0xA0}},
		{{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
		{{0xDC00}, {0xED, 0xB0, 0x80}},
		{{0xD83D, 0x41}, {}},
		{{0x42, 0xD83D, 0x41, 0x43}, {}},
		{{0x61, 0xD83D}, {0x61, 0x3F}},
		{{0x7FF, 0x800, 0xFFFF}, {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
	};
	for (const auto &i : cases) {
		const auto utf8 = StringProc::cvt_u16s_u8s (make<char16_t> (i.in));
		EXPECT_EQ (units_of (utf8), i.out) << i.in.size ();
		// 3L + 1 elements whatever was written.
		EXPECT_EQ (utf8.size (), __int64 (3 * i.in.size ()));
	}
	EXPECT_EQ (StringProc::cvt_u16s_u8s (String<char16_t> ()).size (), 0);
}

TEST (StringProc, Utf8ToUtf16IsLenient) {
	struct Case {
		std::vector<unsigned> in;
		std::vector<unsigned> out;
	};
	// A continuation byte adds its low six bits, so C3 28 gives 3 * 64 + 0x28 = 0xE8. F4 90 80 80
	// decodes to 0x110000, beyond the last code point, and becomes 0x3F. A sequence cut off by the
	// end also gives 0x3F, but a bad lead byte such as FE empties the result, even the 0x41 ahead
	// of it.
	const Case cases[] = {
		{{0xC3, 0xA9}, {0xE9}},
		{{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
		{{0xF8, 0x88, 0x80, 0x80, 0x80}, {0x3F}},
		{{0xC0, 0x80, 0x41}, {}},
		{{0xC3, 0x28}, {0xE8}},
		{{0x41, 0xC3}, {0x41, 0x3F}},
		{{0x41, 0xFE}, {}},
		{{0xFF}, {}},
		{{0x41, 0xC3, 0xC3}, {}},
		{{0x80, 0x80, 0x41}, {}},
		{{0xED, 0xB0, 0x80}, {0xDC00}},
		{{0xF4, 0x90, 0x80, 0x80}, {0x3F}},
	};
	for (const auto &i : cases) {
		const auto utf16 = StringProc::cvt_u8s_u16s (make<unsigned char> (i.in));
		EXPECT_EQ (units_of (utf16), i.out) << i.in.size ();
		EXPECT_EQ (utf16.size (), __int64 (i.in.size ()));
	}
}

TEST (StringProc, Utf32Conversions) {
	// 0xFFFF is the last point with one UTF-16 unit, 0x10000 the first with two. For 0x1F600 the
	// pair comes from 0xF600: shifted right by ten it is 0x3D, giving 0xD83D, and its low ten bits
	// are 0x200, giving 0xDE00.
	const std::vector<unsigned> points = {0x41, 0xE9, 0x4F60, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
	const auto utf32 = make<char32_t> (points);
	const auto utf16 = StringProc::cvt_u32s_u16s (utf32);
	EXPECT_EQ (units_of (utf16), (std::vector<unsigned> {0x41, 0xE9, 0x4F60, 0xFFFF, 0xD800, 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
	EXPECT_EQ (units_of (StringProc::cvt_u16s_u32s (utf16)), points);
	const auto utf8 = StringProc::cvt_u32s_u8s (utf32);
	EXPECT_EQ (units_of (StringProc::cvt_u8s_u32s (utf8)), points);
	EXPECT_EQ (units_of (StringProc::cvt_u8s_u16s (utf8)), units_of (utf16));
	// Beyond U+10FFFF is "?"; the lenient rules are those of UTF-16.
	EXPECT_EQ (units_of (StringProc::cvt_u32s_u8s (make<char32_t> ({0x110000}))), (std::vector<unsigned> {0x3F}));
	EXPECT_EQ (units_of (StringProc::cvt_u32s_u16s (make<char32_t> ({0x110000}))), (std::vector<unsigned> {0x3F}));
	EXPECT_EQ (units_of (StringProc::cvt_u16s_u32s (make<char16_t> ({0xD83D, 0x41}))), (std::vector<unsigned> {}));
	EXPECT_EQ (units_of (StringProc::cvt_u16s_u32s (make<char16_t> ({0x41, 0xDBFF}))), (std::vector<unsigned> {0x41, 0x3F}));
	EXPECT_EQ (units_of (StringProc::cvt_u8s_u32s (make<unsigned char> ({0xF8, 0x88, 0x80, 0x80, 0x80}))), (std::vector<unsigned> {0x3F}));
}

TEST (StringProc, RandomTextsRoundTrip) {
	std::mt19937 rng (5);
	std::uniform_int_distribution<unsigned> plane (0, 3);
	for (int round = 0; round < 2000; round++) {
		std::vector<unsigned> points;
		const int n = int (rng () % 12);
		for (int k = 0; k < n; k++) {
			unsigned c = 0;
			// Choosing the UTF-8 length first gives one to four bytes equal shares; a draw over
			// all code points would be four bytes long about 94 percent of the time.
			switch (plane (rng)) {
			case 0:
				// Starts at 1 because a zero would end the text.
				c = 1 + rng () % 0x7F;
				break;
			case 1:
				c = 0x80 + rng () % (0x800 - 0x80);
				break;
			case 2:
				c = 0x800 + rng () % (0x10000 - 0x800);
				break;
			default:
				c = 0x10000 + rng () % (0x110000 - 0x10000);
				break;
			}
			// Surrogates do not round trip: a high one before an ordinary unit empties the result,
			// and a high and a low one in a row would merge into one point.
			if (c >= 0xD800 && c <= 0xDFFF)
				c = 0x4E2D;
			points.push_back (c);
		}
		const auto utf8 = StringProc::cvt_u32s_u8s (make<char32_t> (points));
		const auto utf16 = StringProc::cvt_u8s_u16s (utf8);
		ASSERT_EQ (units_of (StringProc::cvt_u16s_u32s (utf16)), points);
		ASSERT_EQ (units_of (StringProc::cvt_u16s_u8s (utf16)), units_of (utf8));
		ASSERT_EQ (units_of (StringProc::cvt_u32s_u16s (make<char32_t> (points))), units_of (utf16));
	}
}

TEST (StringProc, CodesetSelectsTheRegime) {
	for (const char *i : {"GBK", "gbk", "GB2312", "GB18030", "CP936"})
		EXPECT_TRUE (LocaleStaticProc::static_locale_cp936 (i)) << i;
	for (const char *i : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", "BIG5", ""})
		EXPECT_FALSE (LocaleStaticProc::static_locale_cp936 (i)) << i;
	{
		const ForcedCodeset codeset ("GB2312");
		EXPECT_STREQ (LocaleStaticProc::static_locale_codeset (), "GB2312");
	}
	EXPECT_STRNE (LocaleStaticProc::static_locale_codeset (), "GB2312");
}

TEST (StringProc, AnsiIsUtf8OutsideCodePage936) {
	// Bytes pass unchanged both ways, valid UTF-8 or not.
	const std::string texts[] = {"caches/vision.json", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xC3\xA9t\xC3\xA9", "\xFF\xC0 bad"};
	const auto check = [&] () {
		for (const auto &i : texts) {
			const auto utf8 = StringProc::cvt_as_u8s (ansi (i));
			EXPECT_EQ (std::string (utf8.size () > 0 ? reinterpret_cast<const char *> (&utf8.get (0)) : ""), i);
			EXPECT_EQ (bytes_of (StringProc::cvt_u8s_as (utf8)), i);
		}
		EXPECT_EQ (units_of (StringProc::cvt_as_ws (ansi ("\xC3\xA9"))), (std::vector<unsigned> {0xE9}));
		EXPECT_EQ (bytes_of (StringProc::cvt_ws_as (make<char16_t> ({0xE9}))), "\xC3\xA9");
		EXPECT_EQ (StringProc::cvt_u8s_as (String<unsigned char> ()).size (), 0);
		EXPECT_EQ (StringProc::cvt_ws_as (String<char16_t> ()).size (), 0);
	};
	{
		const ForcedCodeset codeset ("UTF-8");
		check ();
	}
	{
		const ForcedCodeset codeset ("ANSI_X3.4-1968");
		check ();
	}
	// The locale itself: "C", then C.UTF-8 when the system has it.
	check ();
	// setlocale returns null and changes nothing when the locale is absent. Afterwards "C" is put
	// back so that later tests do not inherit C.UTF-8.
	if (std::setlocale (LC_CTYPE, "C.UTF-8") != nullptr) {
		check ();
		std::setlocale (LC_CTYPE, "C");
	}
}

TEST (StringProc, SevenBitAnsi) {
	EXPECT_EQ (units_of (StringProc::cvt_uas_u8s (ansi ("abc"))), (std::vector<unsigned> {0x61, 0x62, 0x63}));
	EXPECT_KELO_ASSERT (StringProc::cvt_uas_u8s (ansi ("a\xC4")), "i <= STRUA (0X7F)", "dependencies/__Kelo__/kelo_string");
}

TEST (StringProc, CodePage936Decode) {
	const ForcedCodeset codeset ("GBK");
	struct Case {
		std::string in;
		std::vector<unsigned> out;
	};
	// An invalid pair takes both bytes for a single 0x3F, so the 0x42 after 81 7F is still read on
	// its own. A lead byte at the end, such as a lone C4, gives 0x3F too, while 80 and FF are
	// characters by themselves.
	const Case cases[] = {
		{"\xC4\xE3", {0x4F60}},
		{"\x41\xC4\xE3", {0x41, 0x4F60}},
		{"\x80", {0x20AC}},
		{"\xFF", {0xF8F5}},
		{"\xAA\xA1", {0xE000}},
		{"\xC4", {0x3F}},
		{"\x81\x7F", {0x3F}},
		{"\x81\x7F\x42", {0x3F, 0x42}},
		{"\x61", {0x61}},
		{"\xA1\xA1", {0x3000}},
	};
	for (const auto &i : cases)
		EXPECT_EQ (units_of (StringProc::cvt_as_ws (ansi (i.in))), i.out) << bytes_of (ansi (i.in)).size ();
}

TEST (StringProc, CodePage936Encode) {
	const ForcedCodeset codeset ("GB18030");
	struct Case {
		std::vector<unsigned> in;
		std::string out;
	};
	const Case cases[] = {
		{{0x4F60}, "\xC4\xE3"},
		{{0x3000}, "\xA1\xA1"},
		{{0x20AC}, "\x80"},
		{{0xF8F5}, "\xFF"},
		{{0xE000}, "\xAA\xA1"},
		{{0xE2}, "a"},
		{{0xAA}, "a"},
		{{0xD83D, 0xDE00}, "??"},
		{{0x41, 0x10A0}, "A?"},
	};
	for (const auto &i : cases) {
		const auto ansiText = StringProc::cvt_ws_as (make<char16_t> (i.in));
		EXPECT_EQ (bytes_of (ansiText), i.out);
		EXPECT_EQ (ansiText.size (), __int64 (2 * i.in.size ()));
	}
}

// The bytes of a UTF-8 text in the system's GBK converter.
std::string system_gbk (const std::string &utf8) {
	// iconv_open takes the target first. Failure gives an empty string, which the caller's
	// ASSERT_FALSE turns into a test failure.
	const iconv_t cd = iconv_open ("GBK", "UTF-8");
	if (cd == (iconv_t) -1)
		return std::string ();
	std::string ret (utf8.size () * 2 + 4, '\0');
	char *ip = const_cast<char *> (utf8.data ());
	char *op = ret.data ();
	std::size_t il = utf8.size ();
	std::size_t ol = ret.size ();
	iconv (cd, &ip, &il, &op, &ol);
	iconv_close (cd);
	// iconv counts ol down as it writes: for 6 input bytes the buffer has 16, and a 4-byte result
	// leaves ol at 12, so 4 remain.
	ret.resize (ret.size () - ol);
	return ret;
}

TEST (StringProc, CjkNamesUnderGbk) {
	const ForcedCodeset codeset ("GBK");
	// The last name is split into two literals because a hex escape also takes the hex digits
	// after it, so the 5 would become part of the escape.
	const std::string names[] = {"\xE5\xAE\xA2\xE5\x8E\x85", "\xE5\x8D\xA7\xE5\xAE\xA4_2", "\xE5\x8E\xA8\xE6\x88\xBF", "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82", "\xE4\xB8\x8A\xE6\xB5\xB7 room", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", "\xE6\x9D\xB1\xE4\xBA\xAC", "caf\xC3\xA9", "\xE2\x82\xAC" "5"};
	for (const auto &i : names) {
		const std::string gbk = system_gbk (i);
		ASSERT_FALSE (gbk.empty ());
		const String<unsigned char> utf8 (reinterpret_cast<const unsigned char *> (i.c_str ()));
		const auto ansiText = StringProc::cvt_u8s_as (utf8);
		EXPECT_EQ (bytes_of (ansiText), gbk) << i;
		const auto back = StringProc::cvt_as_u8s (ansiText);
		EXPECT_TRUE (back == utf8) << i;
	}
}

TEST (StringProc, CodePage936TablesThread) {
	const ForcedCodeset codeset ("GBK");
	std::vector<std::thread> threads;
	// Sized before the threads start and not resized, so each thread can write its own slot
	// without a lock; the slots are read after the joins.
	std::vector<int> good (4, 0);
	for (int t = 0; t < 4; t++) {
		threads.emplace_back ([&good, t] () {
			for (int k = 0; k < 50; k++) {
				const auto ansiText = StringProc::cvt_ws_as (make<char16_t> ({0x4F60, 0x597D}));
				const auto wide = StringProc::cvt_as_ws (ansiText);
				if (units_of (wide) == std::vector<unsigned> {0x4F60, 0x597D})
					good[t]++;
			}
		});
	}
	for (auto &i : threads)
		i.join ();
	EXPECT_EQ (good, std::vector<int> (4, 50));
}

} // namespace
