/*
 * Exercises BasicProc's helpers for runs of elements: copying, moving, searching, filling,
 * comparing and hashing. Lengths count elements of the given type, not bytes, apart from
 * copy_bytes, which works on bytes. mem_copy demands ranges that are identical or apart, while
 * mem_move accepts overlap in both directions. The copy tests use patterns and guard bytes, so
 * that a misplaced or stray write shows up as a wrong value.
 */
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Kelo::BasicProc;

TEST (BasicProc, CopyRefusesOverlapButNotTheSameAddress) {
	std::array<int, 8> data {0, 1, 2, 3, 4, 5, 6, 7};
	// The distance of 0 is below the length of 8, so the same address must be let through before
	// the overlap check.
	BasicProc::mem_copy (data.data (), data.data (), 8);
	EXPECT_EQ (data, (std::array<int, 8> {0, 1, 2, 3, 4, 5, 6, 7}));

	// The distance is 2 and the length 3, so one element would be shared. The next line has the
	// same overlap from the other side.
	EXPECT_KELO_ASSERT (BasicProc::mem_copy (data.data () + 2, data.data (), 3), "_ABS_ (dst - src) >= len");
	EXPECT_KELO_ASSERT (BasicProc::mem_copy (data.data (), data.data () + 2, 3), "_ABS_ (dst - src) >= len");
	// Distance and length are both 3: the ranges touch without sharing an element, which is
	// allowed.
	BasicProc::mem_copy (data.data () + 3, data.data (), 3);
	EXPECT_EQ (data, (std::array<int, 8> {0, 1, 2, 0, 1, 2, 6, 7}));

	const std::array<int, 2> other {9, 9};
	BasicProc::mem_copy (data.data (), other.data (), 0);
	EXPECT_EQ (data[0], 0);
}

// Byte copies at each distance class the copy tells apart (the same page
// offset, 1 to 31 bytes on, further on) and at lengths around its 2 KB and
// 64-byte steps: every byte lands and nothing outside the target changes.
TEST (BasicProc, CopyBytesAtEveryDistanceAndLength) {
	const std::size_t page = 4096;
	// Room for the longest copy of 70000 bytes starting at offset 16.
	std::vector<unsigned char> source (70016);
	// The factor 131 is odd, so 256 neighbouring bytes are all different and a shifted copy is
	// noticed.
	for (std::size_t i = 0; i < source.size (); i++)
		source[i] = static_cast<unsigned char> (i * 131 + 7);
	const unsigned char *const from = source.data () + 16;
	for (const std::size_t distance : {0, 1, 8, 16, 31, 32, 63, 2048, 4095}) {
		for (const std::size_t bytes : {0, 1, 2047, 2048, 2049, 4100, 70000}) {
			// Two spare pages filled with 0xEE. The copy starts in the second page, which leaves
			// at least 4096 guard bytes before it and at least one after it.
			std::vector<unsigned char> target (bytes + 2 * page, 0xEE);
			// the first byte of the target's second page whose offset is the source's plus distance
			const std::uintptr_t second_page = reinterpret_cast<std::uintptr_t> (target.data ()) + page;
			// The subtraction may wrap below zero, which does no harm because the page size
			// divides the range of the unsigned type. If from and the target's start both lie 16
			// bytes into a page, distance 8 gives 4096 + 8 = 4104.
			const std::size_t at = page + (reinterpret_cast<std::uintptr_t> (from) + distance - second_page) % page;
			BasicProc::copy_bytes (target.data () + at, from, bytes);
			SCOPED_TRACE (testing::Message () << "distance " << distance << ", bytes " << bytes);
			EXPECT_TRUE (std::equal (from, from + bytes, target.begin () + std::ptrdiff_t (at)));
			EXPECT_TRUE (std::all_of (target.begin (), target.begin () + std::ptrdiff_t (at), [] (unsigned char byte) { return byte == 0xEE; }));
			EXPECT_TRUE (std::all_of (target.begin () + std::ptrdiff_t (at + bytes), target.end (), [] (unsigned char byte) { return byte == 0xEE; }));
		}
	}
}

// Blocks that do not overlap take the same copy; overlapping ones still move.
TEST (BasicProc, MoveOfPlainValuesAtEveryOverlap) {
	// With 2000 elements to move, shifts of 1 and 5 overlap either way, while 3000 and 6000 do
	// not. The largest shift ends at 4000 + 6000 + 2000 = 12000, just at the end of the data.
	for (const __int64 shift : {-3000, -5, -1, 1, 5, 3000, 6000}) {
		std::vector<__int64> data (12000);
		for (std::size_t i = 0; i < data.size (); i++)
			data[i] = __int64 (i);
		const __int64 from = 4000;
		BasicProc::mem_move (data.data () + from + shift, data.data () + from, 2000);
		for (__int64 i = 0; i < 2000; i++)
			ASSERT_EQ (data[std::size_t (from + shift + i)], from + i) << "shift " << shift;
	}
}

TEST (BasicProc, MoveHandlesOverlapBothWays) {
	std::vector<std::string> up {"a", "b", "c", ""};
	// The target lies above the source, so the last string must move first. Going forwards, "a"
	// would overwrite "b" before it was moved.
	BasicProc::mem_move (up.data () + 1, up.data (), 3);
	EXPECT_EQ (up[1] + up[2] + up[3], "abc");

	std::vector<std::string> down {"", "a", "b", "c"};
	// The opposite case: the target lies below, so the first string must move first.
	BasicProc::mem_move (down.data (), down.data () + 1, 3);
	EXPECT_EQ (down[0] + down[1] + down[2], "abc");
}

TEST (BasicProc, SearchFillCompareAndHash) {
	const char text[] = "a/b/c";
	// Length 5 leaves out the terminating null. The first slash is at index 1 and the last at 3,
	// and -1 means not found.
	EXPECT_EQ (BasicProc::mem_chr (text, 5, '/'), 1);
	EXPECT_EQ (BasicProc::mem_rchr (text, 5, '/'), 3);
	EXPECT_EQ (BasicProc::mem_chr (text, 5, 'z'), -1);
	EXPECT_EQ (BasicProc::mem_rchr (text, 5, 'z'), -1);
	EXPECT_EQ (BasicProc::mem_chr (text, 0, 'a'), -1);

	std::array<__int64, 4> filled {};
	BasicProc::mem_fill (filled.data (), 3, __int64 (-1));
	// The fourth element stays 0, which shows that the fill stops at its length.
	EXPECT_EQ (filled, (std::array<__int64, 4> {-1, -1, -1, 0}));

	EXPECT_TRUE (BasicProc::mem_equal ("abcd", "abce", 3));
	// The strings differ at index 3, so length 4 is the first that sees it.
	EXPECT_FALSE (BasicProc::mem_equal ("abcd", "abce", 4));
	// The same address compares equal without reading.
	const char *bogus = reinterpret_cast<const char *> (alignof (std::max_align_t));
	EXPECT_TRUE (BasicProc::mem_equal (bogus, bogus, 1 << 20));

	const unsigned char abc[] = {'a', 'b', 'c'};
	// An empty input gives a fixed non-zero start value. Both numbers pin the algorithm down, so a
	// change to it shows here.
	EXPECT_EQ (BasicProc::mem_hash (abc, 0), 0x4bf29ce484222325LL);
	EXPECT_EQ (BasicProc::mem_hash (abc, 3), 0x671fa2190541574bLL);
}

TEST (BasicProc, NegativeLengthsFail) {
	char buffer[4] = {};
	// A distance of 2 is not below -1, so the overlap check would pass and the length check has to
	// catch this.
	EXPECT_KELO_ASSERT (BasicProc::mem_copy (buffer, buffer + 2, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_move (buffer, buffer, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_fill (buffer, -1, 'x'), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_chr (buffer, -1, 'x'), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_rchr (buffer, -1, 'x'), "len >= 0");
	// The shortcut for equal addresses must not skip the length check.
	EXPECT_KELO_ASSERT (BasicProc::mem_equal (buffer, buffer, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_hash (buffer, -1), "len >= 0");
}

} // namespace
