/*
 * Checks how String stores, joins, compares and hashes text. Two measures run through the tests:
 * size () is the capacity in elements, length () the text before its terminator, and a string may
 * have the first without the second. Expected failures are recognised by the text of the failed
 * condition and its source path, so rewording a check in the library breaks them. The allocation
 * test also relies on the per-thread counters and refusals of heap_hook.
 */
#include "heap_hook.hpp"
#include "kelo_string.hpp"
#include "kelo_test.hpp"

#include <string>
#include <vector>

namespace {

using Kelo::Plain;
using Kelo::String;
using namespace Kelo::Literals;

constexpr const char *kPath = "dependencies/__Kelo__/kelo_string";

template <class ITEM>
std::basic_string<ITEM> text_of (const String<ITEM> &s) {
	std::basic_string<ITEM> ret;
	for (__int64 i = 0; i < s.length (); i++)
		ret.push_back (s.get (i));
	return ret;
}

TEST (String, EmptyFormsHaveNoStorage) {
	const char *const none = nullptr;
	// Without storage size () is 0, and raw () and hash () then fail their check instead of
	// returning an empty view or a value.
	const String<char> forms[] = {String<char> (none), String<char> (""), String<char> (), String<char> (Plain<char> (""))};
	for (const auto &i : forms) {
		EXPECT_EQ (i.size (), 0);
		EXPECT_EQ (i.length (), 0);
		EXPECT_TRUE (i.empty ());
		EXPECT_KELO_ASSERT (i.raw (), "mString.size () > 0", kPath);
		EXPECT_KELO_ASSERT (i.hash (), "mString.size () > 0", kPath);
	}
	// A capacity without text is empty too.
	const String<unsigned char> capacity (__int64 (5));
	EXPECT_EQ (capacity.size (), 5);
	EXPECT_EQ (capacity.length (), 0);
	EXPECT_TRUE (capacity.empty ());
	EXPECT_EQ (capacity.raw ().size (), 0);
}

TEST (String, CStringLimit) {
	std::vector<char> chars (8388608 + 1, 'a');
	// With the zero at index 8388607 the length just passes; one place further on it lies outside
	// the searched range of 8388608 elements and the constructor fails.
	chars[8388607] = 0;
	const String<char> longest (chars.data ());
	EXPECT_EQ (longest.length (), 8388607);
	EXPECT_EQ (longest.size (), 8388607);
	chars[8388607] = 'a';
	chars[8388608] = 0;
	EXPECT_KELO_ASSERT (String<char> (chars.data ()), "ret >= 0 && ret <= DEFAULT_HUGESTRING_SIZE::compile ()", kPath);
	// No terminator within the searched range: the search stops there.
	std::vector<char> unterminated (8388608, 'b');
	// The vector has exactly 8388608 elements, so a search one element longer would read past its
	// end.
	EXPECT_KELO_ASSERT (String<char>::plain_string_length (unterminated.data ()), "ret >= 0 && ret <= DEFAULT_HUGESTRING_SIZE::compile ()", kPath);
	// Literals have no limit.
	const String<char> literal (Plain<char> ("abc"));
	EXPECT_EQ (text_of (literal), "abc");
}

TEST (String, AccessStopsBeforeTheTerminator) {
	String<char> text ("abc");
	EXPECT_EQ (text.get (2), 'c');
	// Index 3 is where the terminator sits; get () stops at size (), which does not count it.
	EXPECT_KELO_ASSERT (text.get (3), "index >= 0 && index < size ()", kPath);
	EXPECT_KELO_ASSERT (text.get (-1), "index >= 0 && index < size ()", kPath);
	text.get (1) = 'X';
	EXPECT_EQ (text_of (text), "aXc");
	// The writable view covers the capacity, the read-only one the text.
	String<unsigned char> capacity (__int64 (8));
	capacity.get (0) = 'q';
	EXPECT_EQ (capacity.raw ().size (), 8);
	EXPECT_EQ (std::as_const (capacity).raw ().size (), 1);
}

TEST (String, CopiesAreDeepAndMovesEmptyTheSource) {
	String<char> original ("path");
	String<char> copy (original);
	copy.get (0) = 'b';
	EXPECT_EQ (text_of (original), "path");
	String<char> moved (std::move (copy));
	EXPECT_EQ (copy.size (), 0);
	EXPECT_EQ (text_of (moved), "bath");
	// Copying keeps the capacity; assigning into itself keeps the text.
	String<unsigned char> capacity (__int64 (9));
	capacity.get (0) = 'x';
	String<unsigned char> assigned;
	assigned = capacity;
	EXPECT_EQ (assigned.size (), 9);
	// as_const adds const without making a new object, so source and target are the same string;
	// freeing the target first would lose the text.
	assigned = std::as_const (assigned);
	EXPECT_EQ (assigned.length (), 1);
}

TEST (String, Equality) {
	const String<char> none;
	const String<char> blank (Plain<char> ("x"));
	String<unsigned char> cap (__int64 (3));
	// Literal equality needs storage; text equality does not.
	EXPECT_FALSE (none == "");
	EXPECT_TRUE (String<char> (Plain<char> ("abc")) == "abc");
	EXPECT_FALSE (String<char> (Plain<char> ("abcd")) == "abc");
	EXPECT_FALSE (String<char> (Plain<char> ("ab")) == "abc");
	EXPECT_TRUE (cap == String<unsigned char> ());
	EXPECT_TRUE (String<unsigned char> () == cap);
	EXPECT_TRUE (cap == ""_u8);
	EXPECT_FALSE (blank == String<char> ("y"));
	EXPECT_TRUE (blank == String<char> ("x"));
	// A builder result of any capacity equals the literal of its text.
	EXPECT_TRUE (String<char>::concat (Plain<char> ("ab"), 1) == "ab1");
}

TEST (String, CompareOrdersUnsignedBytes) {
	struct Case {
		String<unsigned char> a;
		String<unsigned char> b;
		__int64 want;
	};
	// A string without storage sorts before one that has capacity but no text, although == treats
	// such strings as equal. Byte 0xE4 is 228 and follows "z" at 122, where a signed char would be
	// -28 and come first.
	const Case cases[] = {
		{String<unsigned char> (), String<unsigned char> (), 0},
		{String<unsigned char> (), String<unsigned char> (__int64 (1)), -1},
		{String<unsigned char> (__int64 (1)), String<unsigned char> (), 1},
		{"b"_u8, "a"_u8, 1},
		{"a"_u8, "ab"_u8, -1},
		{"\xE4"_u8, "z"_u8, 1},
		{"\x7F"_u8, "\x80"_u8, -1},
		{"abc"_u8, "abc"_u8, 0},
	};
	for (const auto &i : cases)
		EXPECT_EQ (i.a.compare (i.b), i.want) << text_of (i.a).size ();
	// char compares as unsigned too.
	EXPECT_EQ (String<char> ("\xE4").compare (String<char> ("z")), 1);
}

TEST (String, HashIsFnv1aWithTopBitCleared) {
	// A string of zeros hashes the empty text: the offset basis, top bit cleared.
	String<char> empty = String<char>::concat ();
	// Clearing the top bit turns the leading 0xcb into 0x4b and keeps the signed result from being
	// negative.
	EXPECT_EQ (empty.hash (), __int64 (0xcbf29ce484222325ULL & 0x7FFFFFFFFFFFFFFFULL));
	std::uint64_t expected = 0xcbf29ce484222325ULL;
	for (const char i : std::string ("caches")) {
		// FNV-1a takes the xor before the multiplication, which wraps modulo 2^64. Where char is
		// signed, the cast keeps bytes from 0x80 up from setting the upper bits.
		expected ^= std::uint64_t (static_cast<unsigned char> (i));
		expected *= 0x100000001b3ULL;
	}
	EXPECT_EQ (String<char> ("caches").hash (), __int64 (expected & 0x7FFFFFFFFFFFFFFFULL));
	EXPECT_GE (String<char> ("\xFF\xFE").hash (), 0);
}

TEST (String, Segment) {
	const String<char> text ("caches");
	// Both bounds are inclusive, so 1 to 3 gives 3 - 1 + 1 = 3 characters. Reversed bounds give an
	// empty string, but a bound outside 0 to size () - 1 fails.
	EXPECT_EQ (text_of (text.segment (1, 3)), "ach");
	EXPECT_EQ (text.segment (1, 3).size (), 3);
	EXPECT_EQ (text.segment (3, 1).size (), 0);
	EXPECT_EQ (text_of (text.segment (0, 5)), "caches");
	EXPECT_KELO_ASSERT (text.segment (0, 6), "rb >= 0 && rb < size ()", kPath);
	EXPECT_KELO_ASSERT (text.segment (-1, 2), "lb >= 0 && lb < size ()", kPath);
	EXPECT_KELO_ASSERT (String<char> ().segment (0, 0), "lb >= 0 && lb < size ()", kPath);
}

TEST (String, JoiningAndAppending) {
	const String<char> text ("ab");
	EXPECT_EQ (text_of (text + String<char> ("cd")), "abcd");
	EXPECT_EQ ((text + String<char> ("cd")).size (), 4);
	EXPECT_EQ ((String<char> () + String<char> ()).size (), 0);
	// An exact-size string is reallocated to the exact new size.
	String<char> exact (Plain<char> ("abc"));
	exact += Plain<char> ("de");
	EXPECT_EQ (exact.size (), 5);
	EXPECT_EQ (exact.length (), 5);
	EXPECT_EQ (text_of (exact), "abcde");
	// A builder result takes appends in place while its capacity lasts.
	String<char> built = String<char>::concat (Plain<char> ("abc"));
	EXPECT_EQ (built.length (), 3);
	EXPECT_EQ (built.size (), 8195);
	// 8192 characters after the 3 in place fill the capacity of 8195 exactly, and the unchanged
	// address shows that the text was not moved. One more character forces new storage of exactly
	// 8196.
	const String<char> fill (std::string (8192, 'x').c_str ());
	const char *const storage = &built.get (0);
	built += fill;
	EXPECT_EQ (built.size (), 8195);
	EXPECT_EQ (built.length (), 8195);
	EXPECT_EQ (&built.get (0), storage);
	built += Plain<char> ("y");
	EXPECT_EQ (built.size (), 8196);
	EXPECT_EQ (built.length (), 8196);
	EXPECT_EQ (built.get (8195), 'y');
	// Appending a string to itself.
	String<char> twice ("ha");
	// Source and target share one buffer here, so the old text must stay alive until both halves
	// are copied.
	twice += twice;
	EXPECT_EQ (text_of (twice), "haha");
}

TEST (String, Builders) {
	const String<char> folder ("/data/scan/");
	const String<char> joined = String<char>::concat (folder, Plain<char> ("caches/vision.json"));
	EXPECT_EQ (text_of (joined), "/data/scan/caches/vision.json");
	EXPECT_EQ (joined.size (), 8195);
	EXPECT_EQ (text_of (String<char>::concat (folder, Plain<char> ("caches/images/"), String<char> ("p1"), Plain<char> (".jpg"))), "/data/scan/caches/images/p1.jpg");
	EXPECT_EQ (text_of (String<char>::concat (Plain<char> ("Resampling_"), __int64 (-12), Plain<char> (".ply"))), "Resampling_-12.ply");
	EXPECT_EQ (text_of (String<char>::concat (folder, Plain<char> ("r_"), int (7), Plain<char> (".ply"))), "/data/scan/r_7.ply");
	EXPECT_EQ (text_of (String<char>::concat (folder, "x/", folder)), "/data/scan/x//data/scan/");
	const String<unsigned char> empty = String<unsigned char>::concat ();
	EXPECT_EQ (empty.size (), 8195);
	EXPECT_EQ (empty.length (), 0);
	// The writer function form.
	const String<char> written (Kelo::Function<void (Kelo::TextWriter<char> &)> ([] (Kelo::TextWriter<char> &writer) {
		writer.write (Plain<char> ("key_"));
		writer.write (__int64 (42));
	}));
	EXPECT_EQ (text_of (written), "key_42");
	// An empty function is refused by its own check, hence the different path.
	EXPECT_KELO_ASSERT (String<char> (Kelo::Function<void (Kelo::TextWriter<char> &)> ()), "exist ()", "dependencies/__Kelo__/kelo_basic");
}

TEST (String, BuilderLimit) {
	// A builder accepts at most 8194 characters, one fewer than its capacity, while += can fill
	// all 8195 elements.
	const String<char> fits (std::string (8194, 'a').c_str ());
	EXPECT_EQ (String<char>::concat (fits).length (), 8194);
	const String<char> tooLong (std::string (8195, 'a').c_str ());
	EXPECT_KELO_ASSERT (String<char>::concat (tooLong), "mWrite < mStream.size ()", "dependencies/__Kelo__/kelo_stream");
}

TEST (String, FailedAllocationChangesNothing) {
	namespace hook = kelo_test::heap_hook;
	String<char> text ("abc");
	// Blocks still held, not totals: a step may allocate and release freely as long as the
	// difference returns to this value.
	const long liveBefore = hook::allocations () - hook::releases ();
	// The new text is built aside: refused, the old text stays.
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (text += Plain<char> ("def"), "r2x != nullptr", "dependencies/__Kelo__/kelo_basic");
	EXPECT_TRUE (text == "abc");
	// Each refusal uses up the count, so it is set again for the second step.
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (String<char>::concat (text, Plain<char> ("x")), "r2x != nullptr", "dependencies/__Kelo__/kelo_basic");
	EXPECT_EQ (hook::allocations () - hook::releases (), liveBefore);
}

TEST (String, IteratorWalksThroughVerifiedAccess) {
	const String<char> text ("ok");
	String<char>::Iterator iterator (text);
	EXPECT_EQ (iterator.peek (), 'o');
	iterator.next ();
	EXPECT_EQ (iterator.peek (), 'k');
	iterator.next ();
	// next () steps past the end without failing; the check comes when peek () reads index 2 of a
	// 2-character text.
	EXPECT_KELO_ASSERT (iterator.peek (), "index >= 0 && index < size ()", kPath);
}

} // namespace
