#include "kelo_serialization.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Kelo::JsonParser;
using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;
using Kelo::STRU8;

constexpr const char *kSerialization = "dependencies/__Kelo__/kelo_serialization";
constexpr const char *kStream = "dependencies/__Kelo__/kelo_stream";

JsonParser parse (const std::string &text) {
	return JsonParser (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

std::string str (const TEXT &text) {
	const __int64 n = text.length ();
	return n == 0 ? std::string () : std::string (reinterpret_cast<const char *> (&text.get (0)), std::size_t (n));
}

TEXT u8 (const std::string &text) {
	TEXT ret (__int64 (text.size ()));
	for (std::size_t i = 0; i < text.size (); i++)
		ret.get (__int64 (i)) = static_cast<unsigned char> (text[i]);
	return ret;
}

TEST (JsonReader, MalformedInputFailsWithItsCondition) {
	struct CASE {
		std::string text;
		const char *condition;
		const char *path;
	};
	const CASE kCases[] = {
		{"", "mLatestIndex == 0", kSerialization},
		{" \r\n\t ", "mLatestIndex == 0", kSerialization},
		{"{} x", "mRis[0] == STRU8 ('\\0')", kSerialization},
		{"01", "mRis[0] == STRU8 ('\\0')", kSerialization},
		{"[1,]", "false", kSerialization},
		{"[1 2]", "get (0) == data[i]", kStream},
		{"{\"a\" 1}", "get (0) == data[i]", kStream},
		{"[1", "get (0) == data[i]", kStream},
		{"True", "get (0) == data[i]", kStream},
		{"NULL", "false", kSerialization},
		{".5", "false", kSerialization},
		{"[-]", "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kStream},
		{"1e", "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kStream},
		{"1e+x", "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kStream},
		{"{a:1}", "rax[0] == STRU8 ('\\\"')", kStream},
		{"\"abc", "rax[0] == STRU8 ('\\\"')", kStream},
		{"\"a\x01\"", "!r2x", kStream},
		{"\"a\\q\"", "ix != VAR_NONE", kStream},
		{"\"a\\", "ix != VAR_NONE", kStream},
		{"[1] \xEF\xBB\xBF", "mRis[0] == STRU8 ('\\0')", kSerialization},
		{"[1 \xEF\xBB\xBF]", "get (0) == data[i]", kStream},
		{"\"\\uD800\"", "r8x", kSerialization},
		{"\"\\uDC00\"", "r6x < 0xDC00 || r6x >= 0xE000", kSerialization},
		{"\"\\u00G0\"", "r7x != VAR_NONE", kSerialization},
		{"\"\\u0000\"", "r6x != 0", kSerialization},
	};
	for (const auto &i : kCases)
		EXPECT_TRUE (kelo_test::fails_with ([&] () { parse (i.text); }, i.condition, i.path)) << i.text;
}

TEST (JsonReader, DocumentShapes) {
	const JsonParser r1x = parse ("  {}  ");
	EXPECT_EQ (r1x.type (), 4);
	EXPECT_FALSE (r1x.child ("a"_u8).exist ());
	EXPECT_EQ (r1x.child ("a"_u8).index (), -1);
	// NUL ends the document; a leading byte-order mark is skipped.
	EXPECT_EQ (parse (std::string ("[1]\0garbage", 11)).child_array ().length (), 1);
	EXPECT_EQ (parse ("\xEF\xBB\xBF{\"a\":1}").child ("a"_u8).value (__int64 (0)), 1);
	const JsonParser r2x = parse ("{\"k\":1,\"k\":2,\"z\":null}");
	EXPECT_EQ (r2x.child ("k"_u8).value (__int64 (0)), 1);
	EXPECT_EQ (r2x.child_member ().length (), 3);
	EXPECT_FALSE (r2x.child ("z"_u8).exist ());
	EXPECT_EQ (r2x.child ("z"_u8).value (__int64 (9)), 9);
	EXPECT_KELO_ASSERT (r2x.child ("z"_u8).value (), "exist ()", kSerialization);
	EXPECT_KELO_ASSERT (r2x.value (), "string_type ()", kSerialization);
	// Nodes are numbered in document order, containers before their contents.
	const JsonParser r3x = parse ("[[1],{\"a\":[]},2]");
	const auto r4x = r3x.child_array ();
	ASSERT_EQ (r4x.length (), 3);
	EXPECT_EQ (r4x[0].index (), 1);
	EXPECT_EQ (r4x[1].index (), 3);
	EXPECT_EQ (r4x[2].index (), 5);
	EXPECT_EQ (r4x[1].child ("a"_u8).child ("b"_u8).child ("c"_u8).index (), -1);
}

TEST (JsonReader, Nesting) {
	const auto r1x = [] (const int &n, const std::string &inner) {
		return std::string (std::size_t (n), '[') + inner + std::string (std::size_t (n), ']');
	};
	EXPECT_NO_THROW (parse (r1x (128, "1")));
	EXPECT_KELO_ASSERT (parse (r1x (129, "")), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
	std::string r2x;
	for (int i = 0; i < 128; i++)
		r2x += "{\"a\":";
	r2x += "0" + std::string (128, '}');
	EXPECT_NO_THROW (parse (r2x));
	EXPECT_KELO_ASSERT (parse ("[" + r2x + "]"), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
	// Deep input fails cleanly, without exhausting the stack.
	EXPECT_KELO_ASSERT (parse (std::string (1000000, '[')), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
}

TEST (JsonReader, ParentLeadsBackToTheHoldingNode) {
	const JsonParser r1x = parse (R"({"a": [1, {"b": null}], "c": 2})");
	const JsonParser r2x = r1x.child ("a"_u8).child_array ()[1].child ("b"_u8);
	EXPECT_EQ (r2x.parent ().parent ().index (), r1x.child ("a"_u8).index ());
	EXPECT_EQ (r2x.parent ().parent ().parent ().index (), r1x.index ());
	EXPECT_EQ (r1x.child ("c"_u8).parent ().index (), r1x.index ());
	EXPECT_EQ (r1x.parent ().index (), -1);
	EXPECT_EQ (r1x.child ("x"_u8).parent ().index (), -1);
	EXPECT_EQ (JsonParser ().parent ().index (), -1);
}

TEST (JsonReader, TypedReadsWithDefaults) {
	const JsonParser r1x = parse ("{\"p\":+5,\"s\":\"42\",\"T\":\"TRUE\",\"one\":1,\"f\":1.5,\"e\":1e3,\"big\":9223372036854775808,"
								  "\"max\":9223372036854775807,\"r\":\"8.0\",\"x\":\"12abc\",\"arr\":[1],\"obj\":{},\"neg\":-0.5,\"t\":true,\"u\":\"\\u00e9\\ud83d\\ude00\"}");
	EXPECT_EQ (str (r1x.child ("p"_u8).value ()), "+5");
	EXPECT_EQ (r1x.child ("p"_u8).value (__int64 (0)), 5);
	EXPECT_EQ (r1x.child ("s"_u8).value (__int64 (0)), 42);
	EXPECT_TRUE (r1x.child ("T"_u8).value (false));
	EXPECT_TRUE (r1x.child ("t"_u8).value (false));
	EXPECT_FALSE (r1x.child ("one"_u8).value (false));
	EXPECT_EQ (r1x.child ("f"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (r1x.child ("e"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (r1x.child ("big"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (r1x.child ("max"_u8).value (__int64 (-1)), 9223372036854775807LL);
	EXPECT_EQ (r1x.child ("r"_u8).value (__int64 (-1)), -1);
	EXPECT_DOUBLE_EQ (r1x.child ("r"_u8).value (0.0), 8.0);
	EXPECT_DOUBLE_EQ (r1x.child ("e"_u8).value (0.0), 1000.0);
	EXPECT_DOUBLE_EQ (r1x.child ("x"_u8).value (7.0), 7.0);
	EXPECT_DOUBLE_EQ (r1x.child ("neg"_u8).value (0.0), -0.5);
	EXPECT_DOUBLE_EQ (r1x.child ("arr"_u8).value (3.0), 3.0);
	EXPECT_DOUBLE_EQ (r1x.child ("obj"_u8).value (3.0), 3.0);
	EXPECT_DOUBLE_EQ (r1x.child ("missing"_u8).value (3.0), 3.0);
	EXPECT_EQ (str (r1x.child ("u"_u8).value (TEXT ())), "\xC3\xA9\xF0\x9F\x98\x80");
	EXPECT_EQ (str (r1x.child ("missing"_u8).value (u8 ("d"))), "d");
	// Fixed-size reads of arrays.
	const auto r2x = r1x.child ("arr"_u8).child_array (3);
	ASSERT_EQ (r2x.length (), 3);
	EXPECT_EQ (r2x[0].value (__int64 (0)), 1);
	EXPECT_EQ (r2x[1].value (__int64 (4)), 4);
	EXPECT_EQ (r1x.child ("missing"_u8).child_array (3).length (), 3);
	EXPECT_KELO_ASSERT (r1x.child ("obj"_u8).child_array (3), "r1x", kSerialization);
	EXPECT_EQ (r1x.child ("obj"_u8).child_array ().length (), 0);
}

TEST (JsonReader, StringEscapes) {
	const JsonParser r1x = parse ("[\"\\t\\v\\b\\r\\n\\f\\'\\\"\\/\\\\\",\"a\tb\",\"\xE4\xB8\xAD\"]");
	const auto r2x = r1x.child_array ();
	EXPECT_EQ (str (r2x[0].value ()), "\t\v\b\r\n\f'\"/\\");
	EXPECT_EQ (str (r2x[1].value ()), "a\tb");
	EXPECT_EQ (str (r2x[2].value ()), "\xE4\xB8\xAD");
}

TEST (JsonReader, HandlesShareTheDocument) {
	JsonParser r1x;
	{
		const JsonParser r2x = parse ("{\"a\":{\"b\":\"x\"}}");
		r1x = r2x.child ("a"_u8).child ("b"_u8);
	}
	EXPECT_EQ (str (r1x.value ()), "x");
	JsonParser r3x (r1x.heap (), 0);
	EXPECT_TRUE (r3x.child ("a"_u8).exist ());
	// A loaded file's shared buffer parses as it stands.
	auto r4x = Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (7));
	for (__int64 i = 0; i < 7; i++)
		r4x.to ().get (i) = static_cast<unsigned char> ("[1,2,3]"[i]);
	EXPECT_EQ (JsonParser (r4x).child_array ().length (), 3);
	EXPECT_FALSE (JsonParser ().exist ());
	EXPECT_EQ (JsonParser ().child_array (2).length (), 2);
}

// The composition every JSON writer follows, over a byte buffer.
class JsonOutput {
public:
	JsonOutput ()
		: mBuffer (Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (1 << 16))), mWriter (mBuffer), mRepeater (u8 ("\t"), u8 (",")) {}

	Kelo::TextWriter<unsigned char> &w () {
		return mWriter;
	}

	Kelo::TextRepeater<unsigned char> &rep () {
		return mRepeater;
	}

	void item () {
		mWriter.write (mRepeater);
	}

	void key (const char *name) {
		item ();
		mWriter.write (STRU8 ('\"'));
		for (const char *i = name; *i != 0; i++)
			mWriter.write (static_cast<unsigned char> (*i));
		mWriter.write (STRU8 ('\"'));
		mWriter.write (STRU8 (':'));
	}

	void open (const unsigned char &bracket, const bool &inline_) {
		mWriter.write (bracket);
		if (inline_)
			mRepeater.begin_inline ();
		mRepeater.lock ();
	}

	void close (const unsigned char &bracket) {
		mRepeater.unlock ();
		item ();
		mWriter.write (bracket);
	}

	std::string text () const {
		const auto r1x = mWriter.raw ();
		return std::string (reinterpret_cast<const char *> (r1x.self ()), std::size_t (r1x.size ()));
	}

private:
	Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>> mBuffer;
	Kelo::TextWriter<unsigned char> mWriter;
	Kelo::TextRepeater<unsigned char> mRepeater;
};

// The folder comes from CMake, so the files are found from any directory.
std::string golden (const char *name) {
	const std::string r1x = std::string (KELO_TEST_GOLDEN "/") + name;
	std::ifstream rax (r1x, std::ios::binary);
	if (!rax.good ()) {
		ADD_FAILURE () << "no golden file " << r1x;
		return std::string ();
	}
	return std::string (std::istreambuf_iterator<char> (rax), std::istreambuf_iterator<char> ());
}

TEST (JsonWriter, WorkedLayout) {
	JsonOutput r1x;
	r1x.open ('{', false);
	r1x.key ("id");
	r1x.w ().write (__int64 (7));
	r1x.key ("visibles");
	r1x.open ('[', true);
	for (__int64 i = 1; i <= 3; i++) {
		r1x.item ();
		r1x.w ().write (i);
	}
	r1x.close (']');
	r1x.key ("chunk");
	r1x.open ('[', false);
	for (__int64 i = 0; i < 2; i++) {
		r1x.item ();
		r1x.open ('{', false);
		r1x.key ("id");
		r1x.w ().write (i);
		r1x.close ('}');
	}
	r1x.close (']');
	r1x.close ('}');
	EXPECT_EQ (r1x.text (), golden ("json_layout.json"));
	EXPECT_EQ (r1x.rep ().depth (), 0);
	// What we write we read.
	const JsonParser r2x = parse (r1x.text ());
	EXPECT_EQ (r2x.child ("chunk"_u8).child_array ()[1].child ("id"_u8).value (__int64 (0)), 1);
}

TEST (JsonWriter, EmptyAndInlineBlocks) {
	JsonOutput r1x;
	r1x.open ('{', false);
	r1x.key ("empty");
	r1x.open ('[', false);
	r1x.close (']');
	r1x.key ("inline");
	r1x.open ('[', true);
	r1x.close (']');
	r1x.key ("nested");
	r1x.open ('[', true);
	r1x.item ();
	r1x.open ('[', false);
	r1x.item ();
	r1x.w ().write (__int64 (1));
	r1x.item ();
	r1x.w ().write (__int64 (2));
	r1x.close (']');
	r1x.item ();
	r1x.open ('[', false);
	r1x.close (']');
	r1x.item ();
	r1x.open ('[', false);
	r1x.item ();
	r1x.w ().write (__int64 (3));
	r1x.item ();
	r1x.open ('[', false);
	r1x.item ();
	r1x.w ().write (__int64 (4));
	r1x.close (']');
	r1x.close (']');
	r1x.close (']');
	r1x.key ("object");
	r1x.open ('{', false);
	r1x.close ('}');
	r1x.close ('}');
	EXPECT_EQ (r1x.text (), golden ("json_blocks.json"));

	JsonOutput r2x;
	r2x.open ('{', false);
	r2x.close ('}');
	EXPECT_EQ (r2x.text (), "{\r\n}");
}

TEST (JsonWriter, EscapesAndNumbers) {
	JsonOutput r1x;
	r1x.open ('{', false);
	r1x.key ("text");
	Kelo::TextRepeater<unsigned char>::write_escaped_string (r1x.w (), u8 ("\t\v\b\r\n\f'\"/\\\x01\x1F\x7F\xC3\xA9"));
	r1x.key ("numbers");
	r1x.open ('[', true);
	for (const double &i : {1.5, -0.25, 1e20, 1.234567890123, 0.0001, HUGE_VAL, std::nan ("")}) {
		r1x.item ();
		Kelo::TextRepeater<unsigned char>::write_number (r1x.w (), i);
	}
	r1x.close (']');
	r1x.close ('}');
	EXPECT_EQ (r1x.text (), golden ("json_escapes.json"));
	const JsonParser r2x = parse (r1x.text ());
	EXPECT_EQ (str (r2x.child ("text"_u8).value ()), "\t\v\b\r\n\f'\"/\\\x01\x1F\x7F\xC3\xA9");
	EXPECT_FALSE (r2x.child ("numbers"_u8).child_array ()[5].exist ());
}

TEST (JsonWriter, DepthLimit) {
	Kelo::TextRepeater<unsigned char> r1x (u8 ("\t"), u8 (","));
	for (int i = 0; i < 256; i++)
		r1x.lock ();
	EXPECT_KELO_ASSERT (r1x.lock (), "mCounter < mMaxDepth", kStream);
	for (int i = 0; i < 256; i++)
		r1x.unlock ();
	EXPECT_EQ (r1x.depth (), 0);
}

} // namespace
