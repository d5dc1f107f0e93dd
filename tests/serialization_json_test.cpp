/*
 * Checks the JSON reader on refused and accepted texts, then a JSON writer composed of a text
 * writer and a repeater, and feeds written text back to the reader. Reader tests turn a string
 * into a document with parse, walk it through node handles and compare texts through str. Writer
 * tests drive JsonOutput, whose open, item, key and close calls must nest as the brackets do,
 * because they share one repeater that holds the depth and separator state. The finished bytes are
 * compared with golden files or a literal.
 */
#include "kelo_serialization.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Kelo::JsonParser;
using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;
using Kelo::STRU8;

// The failure helpers take one of these paths along with a condition, so a case names both the
// check that must fail and the source it belongs to.
constexpr const char *kSerialization = "dependencies/__Kelo__/kelo_serialization";
constexpr const char *kStream = "dependencies/__Kelo__/kelo_stream";

// Pointer and length are passed separately, so a NUL inside the text reaches the reader. Many
// callers pass a temporary string and read the handles after it has died, so the tests rely on the
// document keeping no pointer into this text.
JsonParser parse (const std::string &text) {
	return JsonParser (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

// An empty text returns early because get (0) would have no element to refer to.
std::string str (const TEXT &text) {
	const __int64 n = text.length ();
	return n == 0 ? std::string () : std::string (reinterpret_cast<const char *> (&text.get (0)), std::size_t (n));
}

// Sizes the result first, then fills it byte by byte; no decoding takes place, so UTF-8 such as C3
// A9 stays two elements.
TEXT u8 (const std::string &text) {
	TEXT ret (__int64 (text.size ()));
	for (std::size_t i = 0; i < text.size (); i++)
		ret.get (__int64 (i)) = static_cast<unsigned char> (text[i]);
	return ret;
}

// Each failure keeps the check's own text and says, before it, where
// reading stopped: the line and the column (in bytes) of that byte.
TEST (JsonReader, MalformedInputFailsWithItsConditionWhereReadingStopped) {
	struct CASE {
		std::string text;
		// Spelled as the check stands in the source, spaces included; rewording a check there
		// means changing it here.
		const char *condition;
		const char *path;
		const char *position;
	};
	const CASE kCases[] = {
		{"", "mLatestIndex == 0", kSerialization, "line 1, column 1"},
		{" \r\n\t ", "mLatestIndex == 0", kSerialization, "line 2, column 3"},
		{"{} x", "mRis[0] == STRU8 ('\\0')", kSerialization, "line 1, column 4"},
		{"01", "mRis[0] == STRU8 ('\\0')", kSerialization, "line 1, column 2"},
		{"[1,]", "false", kSerialization, "line 1, column 4"},
		{"[1 2]", "get (0) == data[i]", kStream, "line 1, column 4"},
		{"{\"a\" 1}", "get (0) == data[i]", kStream, "line 1, column 6"},
		{"[1", "get (0) == data[i]", kStream, "line 1, column 3"},
		{"True", "get (0) == data[i]", kStream, "line 1, column 2"},
		{"NULL", "false", kSerialization, "line 1, column 1"},
		{".5", "false", kSerialization, "line 1, column 1"},
		{"[-]", "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kStream, "line 1, column 3"},
		{"1e", "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kStream, "line 1, column 3"},
		{"1e+x", "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kStream, "line 1, column 4"},
		{"{a:1}", "rax[0] == STRU8 ('\\\"')", kStream, "line 1, column 2"},
		{"\"abc", "rax[0] == STRU8 ('\\\"')", kStream, "line 1, column 5"},
		{"\"a\x01\"", "!r2x", kStream, "line 1, column 3"},
		{"\"a\\q\"", "ix != VAR_NONE", kStream, "line 1, column 4"},
		{"\"a\\", "ix != VAR_NONE", kStream, "line 1, column 4"},
		{"[1] \xEF\xBB\xBF", "mRis[0] == STRU8 ('\\0')", kSerialization, "line 1, column 5"},
		{"[1 \xEF\xBB\xBF]", "get (0) == data[i]", kStream, "line 1, column 4"},
		{"\"\\uD800\"", "r8x", kSerialization, "line 1, column 2"},
		{"\"\\uDC00\"", "r6x < 0xDC00 || r6x >= 0xE000", kSerialization, "line 1, column 2"},
		{"\"\\u00G0\"", "r7x != VAR_NONE", kSerialization, "line 1, column 2"},
		{"\"\\u0000\"", "r6x != 0", kSerialization, "line 1, column 2"},
		// lines end at LF, CR LF or a lone CR; a byte-order mark takes no column
		{"[1,\n2,\n]", "false", kSerialization, "line 3, column 1"},
		{"{\r\n\"a\": \"\\u0041\",\r\n\"b\": tru\r\n}", "get (0) == data[i]", kStream, "line 3, column 9"},
		{"[\r\r\"x\x01\"]", "!r2x", kStream, "line 3, column 3"},
		{"\xEF\xBB\xBF[1 2]", "get (0) == data[i]", kStream, "line 1, column 4"},
		{std::string (300, '['), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization, "line 1, column 129"},
	};
	for (const auto &i : kCases)
		EXPECT_TRUE (kelo_test::fails_with_context ([&] () { parse (i.text); }, i.position, i.condition, i.path)) << i.text;
}

// A lookup that finds nothing returns a handle with index -1 instead of failing, so calls can be
// chained without checks between them. The text with a NUL is given its length, 11 = 3 + 1 + 7,
// because a string built from the bare literal would end at the NUL.
TEST (JsonReader, DocumentShapes) {
	const JsonParser empty = parse ("  {}  ");
	// 4 is the type code that an object node reports.
	EXPECT_EQ (empty.type (), 4);
	EXPECT_FALSE (empty.child ("a"_u8).exist ());
	EXPECT_EQ (empty.child ("a"_u8).index (), -1);
	// NUL ends the document; a leading byte-order mark is skipped.
	EXPECT_EQ (parse (std::string ("[1]\0garbage", 11)).child_array ().length (), 1);
	EXPECT_EQ (parse ("\xEF\xBB\xBF{\"a\":1}").child ("a"_u8).value (__int64 (0)), 1);
	// A repeated name is kept as a separate member, hence the length of 3, but lookup by name
	// returns the first one.
	const JsonParser repeated = parse ("{\"k\":1,\"k\":2,\"z\":null}");
	EXPECT_EQ (repeated.child ("k"_u8).value (__int64 (0)), 1);
	EXPECT_EQ (repeated.child_member ().length (), 3);
	// A null member has a node and counts in the length, yet exist () denies it: a read with a
	// default gives the default, and one without fails.
	EXPECT_FALSE (repeated.child ("z"_u8).exist ());
	EXPECT_EQ (repeated.child ("z"_u8).value (__int64 (9)), 9);
	EXPECT_KELO_ASSERT (repeated.child ("z"_u8).value (), "exist ()", kSerialization);
	EXPECT_KELO_ASSERT (repeated.value (), "string_type ()", kSerialization);
	// Nodes are numbered in document order, containers before their contents.
	const JsonParser nested = parse ("[[1],{\"a\":[]},2]");
	// The numbers run: outer array 0, [1] 1, its 1 is 2, the object 3, its empty array 4, the last
	// 2 is 5. The items are therefore 1, 3 and 5.
	const auto items = nested.child_array ();
	ASSERT_EQ (items.length (), 3);
	EXPECT_EQ (items[0].index (), 1);
	EXPECT_EQ (items[1].index (), 3);
	EXPECT_EQ (items[2].index (), 5);
	EXPECT_EQ (items[1].child ("a"_u8).child ("b"_u8).child ("c"_u8).index (), -1);
}

// Pins the depth limit from both sides: 128 nested containers parse, 129 do not.
TEST (JsonReader, Nesting) {
	const auto arrays = [] (const int &n, const std::string &inner) {
		return std::string (std::size_t (n), '[') + inner + std::string (std::size_t (n), ']');
	};
	// The scalar inside the 128 brackets adds no level of its own.
	EXPECT_NO_THROW (parse (arrays (128, "1")));
	EXPECT_KELO_ASSERT (parse (arrays (129, "")), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
	std::string objects;
	for (int i = 0; i < 128; i++)
		objects += "{\"a\":";
	objects += "0" + std::string (128, '}');
	EXPECT_NO_THROW (parse (objects));
	// Arrays and objects count towards the same limit: one array around 128 objects makes 129.
	EXPECT_KELO_ASSERT (parse ("[" + objects + "]"), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
	// Deep input fails cleanly, without exhausting the stack.
	EXPECT_KELO_ASSERT (parse (std::string (1000000, '[')), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization);
}

TEST (JsonReader, ParentLeadsBackToTheHoldingNode) {
	const JsonParser doc = parse (R"({"a": [1, {"b": null}], "c": 2})");
	// This is the null node: navigation upwards works from it although it does not exist () as a
	// value. Its parent is the object inside the array, and the next parent is the array "a".
	const JsonParser inner = doc.child ("a"_u8).child_array ()[1].child ("b"_u8);
	EXPECT_EQ (inner.parent ().parent ().index (), doc.child ("a"_u8).index ());
	EXPECT_EQ (inner.parent ().parent ().parent ().index (), doc.index ());
	EXPECT_EQ (doc.child ("c"_u8).parent ().index (), doc.index ());
	// The root, a failed lookup and a default-made handle all answer with index -1, so walking up
	// ends without an assertion.
	EXPECT_EQ (doc.parent ().index (), -1);
	EXPECT_EQ (doc.child ("x"_u8).parent ().index (), -1);
	EXPECT_EQ (JsonParser ().parent ().index (), -1);
}

TEST (JsonReader, TypedReadsWithDefaults) {
	const JsonParser doc = parse ("{\"p\":+5,\"s\":\"42\",\"T\":\"TRUE\",\"one\":1,\"f\":1.5,\"e\":1e3,\"big\":9223372036854775808,"
								  "\"max\":9223372036854775807,\"r\":\"8.0\",\"x\":\"12abc\",\"arr\":[1],\"obj\":{},\"neg\":-0.5,\"t\":true,\"u\":\"\\u00e9\\ud83d\\ude00\"}");
	// Without a default, a number comes back as the text that was written, sign included.
	EXPECT_EQ (str (doc.child ("p"_u8).value ()), "+5");
	EXPECT_EQ (doc.child ("p"_u8).value (__int64 (0)), 5);
	// Quoted numbers and booleans convert as well, and "TRUE" shows that case does not matter. The
	// number 1 is not taken as true.
	EXPECT_EQ (doc.child ("s"_u8).value (__int64 (0)), 42);
	EXPECT_TRUE (doc.child ("T"_u8).value (false));
	EXPECT_TRUE (doc.child ("t"_u8).value (false));
	EXPECT_FALSE (doc.child ("one"_u8).value (false));
	// Integer reads do not round or truncate: 1.5, the exponent form 1e3 and the quoted "8.0" give
	// the default, even where the value is whole.
	EXPECT_EQ (doc.child ("f"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (doc.child ("e"_u8).value (__int64 (-1)), -1);
	// This is 2^63, one above the largest __int64, so it gives the default instead of wrapping;
	// the next check reads the largest value itself.
	EXPECT_EQ (doc.child ("big"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (doc.child ("max"_u8).value (__int64 (-1)), 9223372036854775807LL);
	EXPECT_EQ (doc.child ("r"_u8).value (__int64 (-1)), -1);
	EXPECT_DOUBLE_EQ (doc.child ("r"_u8).value (0.0), 8.0);
	EXPECT_DOUBLE_EQ (doc.child ("e"_u8).value (0.0), 1000.0);
	// The whole text must be a number; the leading 12 of "12abc" is not enough.
	EXPECT_DOUBLE_EQ (doc.child ("x"_u8).value (7.0), 7.0);
	EXPECT_DOUBLE_EQ (doc.child ("neg"_u8).value (0.0), -0.5);
	EXPECT_DOUBLE_EQ (doc.child ("arr"_u8).value (3.0), 3.0);
	EXPECT_DOUBLE_EQ (doc.child ("obj"_u8).value (3.0), 3.0);
	EXPECT_DOUBLE_EQ (doc.child ("missing"_u8).value (3.0), 3.0);
	EXPECT_EQ (str (doc.child ("u"_u8).value (TEXT ())), "\xC3\xA9\xF0\x9F\x98\x80");
	EXPECT_EQ (str (doc.child ("missing"_u8).value (u8 ("d"))), "d");
	// Fixed-size reads of arrays.
	const auto items = doc.child ("arr"_u8).child_array (3);
	// A requested size fixes the length: the one real item comes first, and the rest are handles
	// that yield defaults. A missing node gives such an array too, whereas an object is refused.
	ASSERT_EQ (items.length (), 3);
	EXPECT_EQ (items[0].value (__int64 (0)), 1);
	EXPECT_EQ (items[1].value (__int64 (4)), 4);
	EXPECT_EQ (doc.child ("missing"_u8).child_array (3).length (), 3);
	EXPECT_KELO_ASSERT (doc.child ("obj"_u8).child_array (3), "r1x", kSerialization);
	EXPECT_EQ (doc.child ("obj"_u8).child_array ().length (), 0);
}

TEST (JsonReader, StringEscapes) {
	// The first text includes \v and \', which standard JSON lacks. The second holds a raw tab,
	// accepted inside a string although a raw \x01 is refused.
	const JsonParser doc = parse ("[\"\\t\\v\\b\\r\\n\\f\\'\\\"\\/\\\\\",\"a\tb\",\"\xE4\xB8\xAD\"]");
	const auto items = doc.child_array ();
	EXPECT_EQ (str (items[0].value ()), "\t\v\b\r\n\f'\"/\\");
	EXPECT_EQ (str (items[1].value ()), "a\tb");
	EXPECT_EQ (str (items[2].value ()), "\xE4\xB8\xAD");
}

TEST (JsonReader, HandlesShareTheDocument) {
	// Declared outside the block so that it outlives doc; reading it afterwards shows that one
	// handle is enough to keep the nodes alive.
	JsonParser kept;
	{
		const JsonParser doc = parse ("{\"a\":{\"b\":\"x\"}}");
		kept = doc.child ("a"_u8).child ("b"_u8);
	}
	EXPECT_EQ (str (kept.value ()), "x");
	// Index 0 is the root, so any handle's heap leads back to the whole document.
	JsonParser root (kept.heap (), 0);
	EXPECT_TRUE (root.child ("a"_u8).exist ());
	// A loaded file's shared buffer parses as it stands.
	auto buffer = Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (7));
	// 7 is the length of "[1,2,3]" without its terminator; the buffer has exactly that size.
	for (__int64 i = 0; i < 7; i++)
		buffer.to ().get (i) = static_cast<unsigned char> ("[1,2,3]"[i]);
	EXPECT_EQ (JsonParser (buffer).child_array ().length (), 3);
	EXPECT_FALSE (JsonParser ().exist ());
	EXPECT_EQ (JsonParser ().child_array (2).length (), 2);
}

// The composition every JSON writer follows, over a byte buffer.
class JsonOutput {
public:
	// The buffer has room for 65536 bytes; the repeater gets the tab as indentation and the comma
	// as separator.
	JsonOutput ()
		: mBuffer (Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (1 << 16))), mWriter (mBuffer), mRepeater (u8 ("\t"), u8 (",")) {}

	Kelo::TextWriter<unsigned char> &w () {
		return mWriter;
	}

	Kelo::TextRepeater<unsigned char> &rep () {
		return mRepeater;
	}

	// Must precede each array item. The repeater decides what to emit from its state, so callers
	// never write a comma or a line break themselves.
	void item () {
		mWriter.write (mRepeater);
	}

	// Calls item () itself, so callers must not do so before a key. The name is written without
	// escaping and has to be plain text.
	void key (const char *name) {
		item ();
		mWriter.write (STRU8 ('\"'));
		for (const char *i = name; *i != 0; i++)
			mWriter.write (static_cast<unsigned char> (*i));
		mWriter.write (STRU8 ('\"'));
		mWriter.write (STRU8 (':'));
	}

	// begin_inline comes before lock, so that it applies to the block about to be entered.
	void open (const unsigned char &bracket, const bool &inline_) {
		mWriter.write (bracket);
		if (inline_)
			mRepeater.begin_inline ();
		mRepeater.lock ();
	}

	// Unlocking first puts the closing bracket at the outer depth; the item () that follows lays
	// out the line before it without a trailing comma.
	void close (const unsigned char &bracket) {
		mRepeater.unlock ();
		item ();
		mWriter.write (bracket);
	}

	std::string text () const {
		const auto raw = mWriter.raw ();
		return std::string (reinterpret_cast<const char *> (raw.self ()), std::size_t (raw.size ()));
	}

private:
	// Must stay declared before mWriter, which is constructed from it.
	Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>> mBuffer;
	Kelo::TextWriter<unsigned char> mWriter;
	Kelo::TextRepeater<unsigned char> mRepeater;
};

// The folder comes from CMake, so the files are found from any directory.
std::string golden (const char *name) {
	// Throwing on an unreadable file keeps it from being compared as if it were empty text.
	// KELO_TEST_GOLDEN has to be a string literal, as it is joined to "/" by the compiler.
	return kelo_test::read_file (std::string (KELO_TEST_GOLDEN "/") + name, kelo_test::Unreadable::THROWS);
}

TEST (JsonWriter, WorkedLayout) {
	JsonOutput out;
	out.open ('{', false);
	out.key ("id");
	out.w ().write (__int64 (7));
	out.key ("visibles");
	out.open ('[', true);
	for (__int64 i = 1; i <= 3; i++) {
		out.item ();
		out.w ().write (i);
	}
	out.close (']');
	out.key ("chunk");
	out.open ('[', false);
	for (__int64 i = 0; i < 2; i++) {
		out.item ();
		out.open ('{', false);
		out.key ("id");
		out.w ().write (i);
		out.close ('}');
	}
	out.close (']');
	out.close ('}');
	EXPECT_EQ (out.text (), golden ("json_layout.json"));
	// Depth 0 shows that each open had its close.
	EXPECT_EQ (out.rep ().depth (), 0);
	// What we write we read.
	const JsonParser doc = parse (out.text ());
	EXPECT_EQ (doc.child ("chunk"_u8).child_array ()[1].child ("id"_u8).value (__int64 (0)), 1);
}

TEST (JsonWriter, EmptyAndInlineBlocks) {
	JsonOutput out;
	out.open ('{', false);
	out.key ("empty");
	out.open ('[', false);
	out.close (']');
	out.key ("inline");
	out.open ('[', true);
	out.close (']');
	out.key ("nested");
	// Writes [[1,2],[],[3,[4]]] with inline requested for the outer array alone, to fix how blocks
	// opened normally are laid out inside an inline one.
	out.open ('[', true);
	out.item ();
	out.open ('[', false);
	out.item ();
	out.w ().write (__int64 (1));
	out.item ();
	out.w ().write (__int64 (2));
	out.close (']');
	out.item ();
	out.open ('[', false);
	out.close (']');
	out.item ();
	out.open ('[', false);
	out.item ();
	out.w ().write (__int64 (3));
	out.item ();
	out.open ('[', false);
	out.item ();
	out.w ().write (__int64 (4));
	out.close (']');
	out.close (']');
	out.close (']');
	out.key ("object");
	out.open ('{', false);
	out.close ('}');
	out.close ('}');
	EXPECT_EQ (out.text (), golden ("json_blocks.json"));

	JsonOutput emptyObject;
	emptyObject.open ('{', false);
	emptyObject.close ('}');
	EXPECT_EQ (emptyObject.text (), "{\r\n}");
}

TEST (JsonWriter, EscapesAndNumbers) {
	JsonOutput out;
	out.open ('{', false);
	out.key ("text");
	// Supplies the surrounding quotes too, which is why none are written here.
	Kelo::TextRepeater<unsigned char>::write_escaped_string (out.w (), u8 ("\t\v\b\r\n\f'\"/\\\x01\x1F\x7F\xC3\xA9"));
	out.key ("numbers");
	out.open ('[', true);
	// Infinity and NaN have no JSON number form. Infinity is item 5, and the check below finds
	// that it reads back as not existing.
	for (const double &i : {1.5, -0.25, 1e20, 1.234567890123, 0.0001, HUGE_VAL, std::nan ("")}) {
		out.item ();
		Kelo::TextRepeater<unsigned char>::write_number (out.w (), i);
	}
	out.close (']');
	out.close ('}');
	EXPECT_EQ (out.text (), golden ("json_escapes.json"));
	const JsonParser doc = parse (out.text ());
	EXPECT_EQ (str (doc.child ("text"_u8).value ()), "\t\v\b\r\n\f'\"/\\\x01\x1F\x7F\xC3\xA9");
	EXPECT_FALSE (doc.child ("numbers"_u8).child_array ()[5].exist ());
}

TEST (JsonWriter, DepthLimit) {
	Kelo::TextRepeater<unsigned char> repeater (u8 ("\t"), u8 (","));
	for (int i = 0; i < 256; i++)
		repeater.lock ();
	// The 257th lock must fail without counting: the 256 unlocks below then bring the depth back
	// to exactly 0.
	EXPECT_KELO_ASSERT (repeater.lock (), "mCounter < mMaxDepth", kStream);
	for (int i = 0; i < 256; i++)
		repeater.unlock ();
	EXPECT_EQ (repeater.depth (), 0);
}

} // namespace
