// The JSON reader on long tokens and on inputs much larger than what it
// reads before it fails: its failure texts and its working memory; the XML
// reader's working memory on many small elements, and on large texts of
// few elements.
#include "kelo_serialization.hpp"
#include "kelo_test.hpp"

#include "memory_limit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using Kelo::JsonParser;
using Kelo::operator""_u8;

constexpr const char *kStream = "dependencies/__Kelo__/kelo_stream";

JsonParser parse (const std::string &text) {
	return JsonParser (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

// A long token fails as a short one does: the reader's own condition, not a
// replay cut short.
TEST (JsonLimits, LongTokensFailWithTheirCondition) {
	struct CASE {
		std::string text;
		const char *condition;
	};
	const char *const kDigit = "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')";
	const CASE kCases[] = {
		{"[" + std::string (1, '1') + "e]", kDigit},
		{"[" + std::string (61, '1') + "e]", kDigit},
		{"[" + std::string (62, '1') + "e]", kDigit},
		{"[" + std::string (200, '1') + "e+]", kDigit},
		{"[-" + std::string (5000, '7') + ".5e-x]", kDigit},
		{"{\"k\":" + std::string (100, '2') + "E}", kDigit},
	};
	for (const auto &i : kCases)
		EXPECT_TRUE (kelo_test::fails_with ([&] () { parse (i.text); }, i.condition, kStream)) << i.text.substr (0, 80);
}

// The stores grow with what was read: a long document that fails early
// neither reserves nor commits much.
TEST (JsonLimits, EarlyFailureReservesLittle) {
	std::string expected;
	try {
		parse (std::string (300, '['));
	} catch (const Kelo::Exception &e) {
		expected = e.what ();
	}
	ASSERT_FALSE (expected.empty ());
	const std::size_t kSize = std::size_t (24) << 20;
	const std::string text (kSize, '[');
	const auto code = memory_limit::run_limited (4 * kSize, [&] () {
		std::string failure;
		const std::size_t growth = memory_limit::peak_growth ([&] () {
			try {
				parse (text);
			} catch (const Kelo::Exception &e) {
				failure = e.what ();
			}
		});
		if (failure != expected)
			return 1;
		return growth <= kSize / 4 ? 0 : 2;
	});
	EXPECT_EQ (code, 0) << memory_limit::describe (code);
}

// A whole document parses within a few times its size.
TEST (JsonLimits, DocumentPeakIsASmallMultiple) {
	std::string text = "{\"panoramas\":[";
	for (int i = 0; text.size () < (std::size_t (8) << 20); i++) {
		if (i > 0)
			text += ',';
		text += "[" + std::to_string (100000 + i % 99991) + ".125375,-" + std::to_string (i % 313) + ".55,\"pano_" + std::to_string (i) + "\"]";
	}
	text += "]}";
	const auto code = memory_limit::run_limited (text.size () * 16, [&] () {
		__int64 elements = 0;
		const std::size_t growth = memory_limit::peak_growth ([&] () {
			const JsonParser document = parse (text);
			elements = document.child ("panoramas"_u8).child_array ().size ();
		});
		if (elements < 100000)
			return 1;
		return growth <= text.size () * 6 ? 0 : 2;
	});
	EXPECT_EQ (code, 0) << memory_limit::describe (code);
}

// Many small elements, each with an attribute (the shape of a hostile
// setting file), parse and merge within a bounded multiple of the text: the
// stores are sized once from the text, and an element's attribute list has
// room for what it holds (an empty list once took room for 256 values).
TEST (XmlLimits, ManySmallElementsParseAndMergeWithinABoundedMultiple) {
	std::string text = "<_Tessaray><PointCloudProcess>";
	for (int i = 0; i < 200000; i++)
		text += "<a v=\"1\"/>";
	text += "<mThreadConcurrency v=\"3\"/></PointCloudProcess></_Tessaray>";
	const auto code = memory_limit::run_limited (text.size () * 400 * memory_limit::SANITIZER_FACTOR, [&] () {
		__int64 threads = 0;
		const std::size_t growth = memory_limit::peak_growth ([&] () {
			Kelo::Array<Kelo::XmlParser, Kelo::ARGC<-2>> sources (__int64 (1));
			sources[0] = Kelo::XmlParser (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ())).child ("_Tessaray"_u8);
			const Kelo::XmlParser merged (sources);
			threads = merged.child ("_Tessaray"_u8).child ("PointCloudProcess"_u8).child ("mThreadConcurrency"_u8).value (__int64 (0));
		});
		if (threads != 3)
			return 1;
		std::printf ("[ memory   ] %zu bytes of text, peak growth %zu bytes (%.0f a byte)\n", text.size (), growth, double (growth) / double (text.size ()));
		std::fflush (stdout);
		return growth <= text.size () * 240 * memory_limit::SANITIZER_FACTOR ? 0 : 2;
	});
	EXPECT_EQ (code, 0) << memory_limit::describe (code);
}

// The XML reader's memory follows the nodes it builds, not what the text
// looks like: a text of start tags that fails at its first bytes, and valid
// one-element documents whose comment holds millions of start tags or of
// "=", stay within a few bytes a byte of address space and of peak.
TEST (XmlLimits, FewNodesTakeLittleWhateverTheTextHolds) {
	std::string tags;
	for (int i = 0; i < (4 << 20); i++)
		tags += "<a";
	const struct {
		const char *mName;
		std::string mText;
		const char *mFailure;
	} kCases[] = {
		{"start tags", tags, "dynamic_assert failed : get (0) == data[i] : at "},
		{"start tags in a comment", "<a><!--" + tags + "--></a>", nullptr},
		{"attributes in a comment", "<a v=\"1\"/><!--" + std::string (std::size_t (8) << 20, '=') + "-->", nullptr},
	};
	for (const auto &c : kCases) {
		const std::size_t size = c.mText.size ();
		const auto code = memory_limit::run_limited (size * 4 * memory_limit::SANITIZER_FACTOR, [&] () {
			std::string failure;
			__int64 members = 0;
			const std::size_t growth = memory_limit::peak_growth ([&] () {
				try {
					const Kelo::XmlParser document (reinterpret_cast<const unsigned char *> (c.mText.data ()), __int64 (size));
					members = document.child_member ().length ();
				} catch (const Kelo::Exception &e) {
					failure = e.what ();
				}
			});
			if (c.mFailure != nullptr ? failure.rfind (c.mFailure, 0) != 0 : !failure.empty () || members != 1)
				return 1;
			std::printf ("[ memory   ] %s: %zu bytes of text, peak growth %zu bytes\n", c.mName, size, growth);
			std::fflush (stdout);
			return growth <= size * 2 * memory_limit::SANITIZER_FACTOR ? 0 : 2;
		});
		EXPECT_EQ (code, 0) << c.mName << ": " << memory_limit::describe (code);
	}
}

} // namespace
