/*
 * Checks the XML reader and the merging of several XML documents into one. The reader tests cover
 * accepted texts, refusals with their position, and typed reads of an element's value. The merge
 * tests build an array of handles, usually each at its element "S", and construct one XmlParser
 * from it; the "type" attribute of an element (object, array, final or the default table) decides
 * how same-named elements combine. Sources come in order of precedence, first one strongest.
 */
#include "kelo_serialization.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kelo::XmlParser;
using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;

// Passed to the failure helpers with a condition, to name the source in which that check must
// fail.
constexpr const char *kSerialization = "dependencies/__Kelo__/kelo_serialization";
constexpr const char *kStream = "dependencies/__Kelo__/kelo_stream";

// The length is explicit, so a NUL inside the text is handed over too. The string may be a
// temporary: handles are read after it is gone.
XmlParser parse (const std::string &text) {
	return XmlParser (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

// An empty text is handled apart, as it has no element 0 whose address could be taken.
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

// The n elements sit inside one another, not side by side. An opening tag is 3 bytes, so the 129th
// starts at column 128 * 3 + 1 = 385, the position expected in the refusal table.
std::string nested (const int &n) {
	std::string ret;
	for (int i = 0; i < n; i++)
		ret += "<e>";
	for (int i = 0; i < n; i++)
		ret += "</e>";
	return ret;
}

// Covers what the reader tolerates, from an empty text to the deepest nesting allowed, 128
// elements.
TEST (XmlReader, AcceptedDocuments) {
	// None of these texts holds an element. The root still exists, has no members, and gives index
	// -1 for a lookup.
	for (const std::string &i : {std::string (), std::string ("  \r\n\t"), std::string ("\xEF\xBB\xBF"), std::string ("<?xml version=\"1.0\"?>"),
			 std::string ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"), std::string ("<?xml version='1.0' encoding='UTF-8' standalone=\"yes\"?>"),
			 std::string ("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Utf-8\"?>\r\n<!---->")}) {
		const XmlParser doc = parse (i);
		EXPECT_TRUE (doc.exist ()) << i;
		EXPECT_EQ (doc.child_member ().length (), 0) << i;
		EXPECT_EQ (doc.child ("a"_u8).index (), -1) << i;
	}
	// Packs several leniencies into one text: no space between two attributes, a space before the
	// ">" of a closing tag, and comments before, inside and after elements.
	const XmlParser doc = parse ("<!-- head --><a x=\"1\"y=\"2\">\n\t<!--between--><k v=\"7\"/><k v=\"8\"></k>   </a ><b/><!-- tail -->");
	const auto members = doc.child_member ();
	// Comments leave no node behind, so the root has just a and b.
	ASSERT_EQ (members.length (), 2);
	EXPECT_EQ (str (members[0].name ()), "a");
	EXPECT_EQ (str (members[1].name ()), "b");
	const XmlParser element = doc.child ("a"_u8);
	EXPECT_EQ (str (element.attribute ("y"_u8)), "2");
	EXPECT_TRUE (element.attribute ("z"_u8).empty ());
	EXPECT_EQ (element.child_member ().length (), 2);
	// An element's value is that of its single attribute, whatever its name. Of the two k
	// elements, child returns the first; the second is reached through child_member.
	EXPECT_EQ (str (element.child ("k"_u8).value ()), "7");
	EXPECT_EQ (element.child ("k"_u8).value (__int64 (0)), 7);
	EXPECT_EQ (element.child_member ()[1].value (0), 8);
	EXPECT_EQ (element.child ("k"_u8).child ("none"_u8).child ("deeper"_u8).index (), -1);
	// Names with '_', ':', '.', '-'; escapes and entities in values; NUL ends the text.
	static constexpr char kText[] = "<_a:b.c-d v=\"q\\\"\\\\\\n&amp;\tx\"/>\0<";
	// The size minus 1 drops the literal's own terminator but keeps the NUL in the middle. The "<"
	// after it would be refused if the reader went on past the NUL.
	const XmlParser special = parse (std::string (kText, sizeof (kText) - 1));
	// Backslash escapes are decoded, while the entity &amp; stays as written and the raw tab is
	// kept.
	EXPECT_EQ (str (special.child ("_a:b.c-d"_u8).value ()), "q\"\\\n&amp;\tx");
	EXPECT_NO_THROW (parse (nested (128)));
}

// Each refusal keeps the check's own text and says, before it, where
// reading stopped.
TEST (XmlReader, RefusedDocumentsWhereReadingStopped) {
	struct CASE {
		std::string text;
		const char *condition;
		const char *path;
		const char *position;
	};
	const CASE kCases[] = {
		{nested (129), "mSelf <= DEFAULT_RECURSIVE_SIZE::compile ()", kSerialization, "line 1, column 385"},
		{"<a x=\"1\" x=\"2\"/>", "ix == VAR_NONE", kSerialization, "line 1, column 10"},
		{"<a></b>", "mNodeTree[ix].mName == mLatestString", kSerialization, "line 1, column 6"},
		{"<a/> x", "mRis[0] == STRU8 ('\\0')", kSerialization, "line 1, column 6"},
		{"<a/></a>", "mRis[0] == STRU8 ('\\0')", kSerialization, "line 1, column 5"},
		{"< a/>", "r1x || r2x || r3x", kStream, "line 1, column 2"},
		{"<a></ a>", "r1x || r2x || r3x", kStream, "line 1, column 6"},
		{" <?xml version=\"1.0\"?>", "r1x || r2x || r3x", kStream, "line 1, column 3"},
		{"<a>text</a>", "get (0) == data[i]", kStream, "line 1, column 4"},
		{"<!DOCTYPE a>", "get (0) == data[i]", kStream, "line 1, column 3"},
		{"<!-- a -- b -->", "get (0) == data[i]", kStream, "line 1, column 10"},
		{"<!-- open", "get (0) == data[i]", kStream, "line 1, column 10"},
		{"<a x/>", "get (0) == data[i]", kStream, "line 1, column 5"},
		{"<a / >", "get (0) == data[i]", kStream, "line 1, column 5"},
		{"<a x='1'/>", "rax[0] == STRU8 ('\\\"')", kStream, "line 1, column 6"},
		{"<a x=\"1/>", "rax[0] == STRU8 ('\\\"')", kStream, "line 1, column 10"},
		{"<a x=\"\x01\"/>", "!r2x", kStream, "line 1, column 7"},
		{"<a x=\"\\q\"/>", "ix != VAR_NONE", kStream, "line 1, column 8"},
		{"<a x=\"\\u0041\"/>", "ix != VAR_NONE", kStream, "line 1, column 8"},
		{"<?xml version=\"1.1\"?>", "r2x == \"1.0\"_u8", kSerialization, "line 1, column 20"},
		{"<?xml version=\"1.0\" encoding=\"latin1\"?>", "r4x", kSerialization, "line 1, column 38"},
		{"<?xml version=\"1.0\" standalone=\"maybe\"?>", "r6x", kSerialization, "line 1, column 39"},
		{"<?xml version=\"1.0\"><a/>", "get (0) == data[i]", kStream, "line 1, column 20"},
		{"<?php ?>", "get (0) == data[i]", kStream, "line 1, column 3"},
		{"<a>\n  <b v=\"1\"/>\r\n  <c v=\"2\" v=\"3\"/>\n</a>", "ix == VAR_NONE", kSerialization, "line 3, column 12"},
		{"<_Tessaray>\r\n\t<k v=\"1\">\r\n</_Tessaray>", "mNodeTree[ix].mName == mLatestString", kSerialization, "line 3, column 3"},
	};
	// Non-fatal checks let the remaining cases run after a failure, and the text identifies the
	// one that failed.
	for (const auto &i : kCases)
		EXPECT_TRUE (kelo_test::fails_with_context ([&] () { parse (i.text); }, i.position, i.condition, i.path)) << i.text;
}

// With a default, a value that does not convert yields that default; without one, a missing or
// unsuitable element is an assertion.
TEST (XmlReader, TypedValues) {
	const XmlParser root = parse ("<s><a v=\"2.5\"/><b v=\"2.5x\"/><c/><d x=\"1\" y=\"2\"/><e v=\"1\"><f/></e><g v=\"7\"/><h v=\" 7\"/></s>").child ("s"_u8);
	EXPECT_DOUBLE_EQ (root.child ("a"_u8).value (5.0), 2.5);
	// The number must fill the whole text: the trailing x of "2.5x" and the leading space of " 7"
	// both lead to the default.
	EXPECT_DOUBLE_EQ (root.child ("b"_u8).value (5.0), 5.0);
	EXPECT_DOUBLE_EQ (root.child ("missing"_u8).value (5.0), 5.0);
	// 2.5 is not truncated to 2 for an integer read.
	EXPECT_EQ (root.child ("a"_u8).value (__int64 (3)), 3);
	EXPECT_EQ (root.child ("g"_u8).value (__int64 (3)), 7);
	EXPECT_EQ (root.child ("h"_u8).value (__int64 (3)), 3);
	EXPECT_KELO_ASSERT (root.child ("missing"_u8).value (), "exist ()", kSerialization);
	EXPECT_KELO_ASSERT (root.child ("missing"_u8).name (), "exist ()", kSerialization);
	// A value needs exactly one attribute: c has none and d has two. The element e has one but
	// also a child, which is refused by a separate check.
	EXPECT_KELO_ASSERT (root.child ("c"_u8).value (), "mHeap.to ()[mIndex].mAttributeMappingSet.length () == 1", kSerialization);
	EXPECT_KELO_ASSERT (root.child ("d"_u8).value (), "mHeap.to ()[mIndex].mAttributeMappingSet.length () == 1", kSerialization);
	EXPECT_KELO_ASSERT (root.child ("e"_u8).value (), "mHeap.to ()[mIndex].mMemberSet.size () == 0", kSerialization);
	// A default-made handle can be asked for an attribute and answers with an empty text.
	EXPECT_TRUE (XmlParser ().attribute ("type"_u8).empty ());
}

// The merge of documents given as texts, each taken at its element "S".
XmlParser merge (const std::vector<std::string> &texts) {
	Kelo::Array<XmlParser, Kelo::ARGC<-2>> sources (__int64 (texts.size ()));
	// An empty string stands for a source that was never loaded and becomes a default-made handle.
	// A text without an "S" gives a missing node, so both kinds of absent source can be tested.
	for (std::size_t i = 0; i < texts.size (); i++)
		sources[__int64 (i)] = texts[i].empty () ? XmlParser () : parse (texts[i]).child ("S"_u8);
	return XmlParser (sources);
}

// Returns one entry per member, in order, so a comparison checks both the count and the sequence.
std::vector<std::string> attributes_of (const XmlParser &node, const char *key) {
	std::vector<std::string> ret;
	for (const auto &i : node.child_member ())
		ret.push_back (str (i.attribute (u8 (key))));
	return ret;
}

TEST (XmlMerge, Precedence) {
	// No source.
	const XmlParser none = merge ({"", "<T/>"});
	EXPECT_EQ (none.child_member ().length (), 0);
	EXPECT_EQ (none.child ("S"_u8).index (), -1);
	// Table (the default): both occurrences, the first source's first.
	const XmlParser table = merge ({"<S><K v=\"a\"/></S>", "<S><K v=\"b\"/><L v=\"c\"/></S>"}).child ("S"_u8);
	EXPECT_EQ (attributes_of (table, "v"), (std::vector<std::string> {"a", "b", "c"}));
	EXPECT_EQ (str (table.child ("K"_u8).value ()), "a");
	// Object: one K; attributes of the first source win, others are added.
	const XmlParser object = merge ({"<S type=\"object\"><K v=\"a\"/></S>", "<S type=\"object\"><K v=\"b\" w=\"c\"/></S>"}).child ("S"_u8);
	ASSERT_EQ (object.child_member ().length (), 1);
	EXPECT_EQ (str (object.child ("K"_u8).attribute ("v"_u8)), "a");
	EXPECT_EQ (str (object.child ("K"_u8).attribute ("w"_u8)), "c");
	EXPECT_EQ (object.child ("K"_u8).value (__int64 (-1)), -1);
	EXPECT_EQ (str (object.attribute ("type"_u8)), "object");
	// Objects merge same-named members within one source as well, recursively.
	const XmlParser nested = merge ({"<S type=\"object\"><K type=\"object\"><X v=\"1\"/></K><K type=\"object\"><X w=\"2\"/><Y v=\"3\"/></K></S>"}).child ("S"_u8);
	EXPECT_EQ (nested.child_member ().length (), 1);
	EXPECT_EQ (nested.child ("K"_u8).child_member ().length (), 2);
	EXPECT_EQ (str (nested.child ("K"_u8).child ("X"_u8).attribute ("w"_u8)), "2");
	// Array: all items, the first source's first; single and empty arrays pass.
	const XmlParser array = merge ({"<S type=\"array\"><I v=\"1\"/><I v=\"2\"/></S>", "<S type=\"array\"><I v=\"3\"/></S>", "<S type=\"array\"></S>"}).child ("S"_u8);
	EXPECT_EQ (attributes_of (array, "v"), (std::vector<std::string> {"1", "2", "3"}));
	// A final member in one source is taken whole; an empty element keeps its attribute.
	const XmlParser finalMember = merge ({"<S type=\"object\"><F type=\"final\"><A v=\"1\"/><A v=\"2\"/></F><E v=\"9\"></E></S>", "<S type=\"object\"/>"}).child ("S"_u8);
	EXPECT_EQ (finalMember.child ("F"_u8).child_member ().length (), 2);
	EXPECT_EQ (finalMember.child ("E"_u8).value (__int64 (0)), 9);
	// The members that follow a source element in its parent merge at the root too.
	Kelo::Array<XmlParser, Kelo::ARGC<-2>> sources (__int64 (2));
	// The first handle points at S, but its following sibling T takes part too and meets the T of
	// the second source. The root ends up with 2 members, S and the merged T, where v stays "x"
	// and w is added.
	sources[0] = parse ("<S><K v=\"1\"/></S><T v=\"x\"/>").child ("S"_u8);
	sources[1] = parse ("<T v=\"y\" w=\"z\"/>").child ("T"_u8);
	const XmlParser merged (sources);
	EXPECT_EQ (merged.child_member ().length (), 2);
	EXPECT_EQ (str (merged.child ("T"_u8).attribute ("v"_u8)), "x");
	EXPECT_EQ (str (merged.child ("T"_u8).attribute ("w"_u8)), "z");
	// An empty "type" counts as a table.
	EXPECT_EQ (merge ({"<S type=\"\"><K/></S>", "<S><K/></S>"}).child ("S"_u8).child_member ().length (), 2);
}

// Sources that cannot be reconciled must fail instead of one silently winning.
TEST (XmlMerge, Contradictions) {
	struct CASE {
		std::vector<std::string> texts;
		const char *condition;
	};
	// In order: an object meets a table of the same name; one final name comes from two sources;
	// an array holds a second item that is final; array items differ in name; and two unknown
	// types are refused, the first differing from "object" only in case.
	const CASE kCases[] = {
		{{"<S type=\"object\"/>", "<S/>"}, "mFoundNode[ix].mClazz == r2x"},
		{{"<S type=\"object\"><K type=\"final\"/></S>", "<S type=\"object\"><K type=\"final\"/></S>"}, "r2x != NODE_CLAZZ_FINAL"},
		{{"<S type=\"array\"><I/><I type=\"final\"/></S>"}, "r2x != NODE_CLAZZ_FINAL"},
		{{"<S type=\"array\"><I/></S>", "<S type=\"array\"><J/></S>"}, "mFoundNode[ix].mName == r1x"},
		{{"<S type=\"Object\"/>"}, "r1x.empty ()"},
		{{"<S><K type=\"list\"/></S>"}, "r1x.empty ()"},
	};
	for (const auto &i : kCases)
		EXPECT_TRUE (kelo_test::fails_with ([&] () { merge (i.texts); }, i.condition, kSerialization)) << i.texts[0];
}

TEST (XmlMerge, SourcesOutliveTheirHandles) {
	// Declared outside the block because the source array and the parsed documents end with it;
	// the read below must work from the merged document alone.
	XmlParser merged;
	{
		Kelo::Array<XmlParser, Kelo::ARGC<-2>> sources (__int64 (1));
		sources[0] = parse ("<S><K v=\"5\"/></S>").child ("S"_u8);
		merged = XmlParser (sources);
	}
	EXPECT_EQ (merged.child ("S"_u8).child ("K"_u8).value (0), 5);
}

} // namespace
