#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <array>
#include <string>
#include <vector>

namespace {

using Kelo::BasicProc;

TEST (BasicProc, CopyRefusesOverlapButNotTheSameAddress) {
	std::array<int, 8> data {0, 1, 2, 3, 4, 5, 6, 7};
	BasicProc::mem_copy (data.data (), data.data (), 8);
	EXPECT_EQ (data, (std::array<int, 8> {0, 1, 2, 3, 4, 5, 6, 7}));

	EXPECT_KELO_ASSERT (BasicProc::mem_copy (data.data () + 2, data.data (), 3), "_ABS_ (dst - src) >= len");
	EXPECT_KELO_ASSERT (BasicProc::mem_copy (data.data (), data.data () + 2, 3), "_ABS_ (dst - src) >= len");
	BasicProc::mem_copy (data.data () + 3, data.data (), 3);
	EXPECT_EQ (data, (std::array<int, 8> {0, 1, 2, 0, 1, 2, 6, 7}));

	const std::array<int, 2> other {9, 9};
	BasicProc::mem_copy (data.data (), other.data (), 0);
	EXPECT_EQ (data[0], 0);
}

TEST (BasicProc, MoveHandlesOverlapBothWays) {
	std::vector<std::string> up {"a", "b", "c", ""};
	BasicProc::mem_move (up.data () + 1, up.data (), 3);
	EXPECT_EQ (up[1] + up[2] + up[3], "abc");

	std::vector<std::string> down {"", "a", "b", "c"};
	BasicProc::mem_move (down.data (), down.data () + 1, 3);
	EXPECT_EQ (down[0] + down[1] + down[2], "abc");
}

TEST (BasicProc, SearchFillCompareAndHash) {
	const char text[] = "a/b/c";
	EXPECT_EQ (BasicProc::mem_chr (text, 5, '/'), 1);
	EXPECT_EQ (BasicProc::mem_rchr (text, 5, '/'), 3);
	EXPECT_EQ (BasicProc::mem_chr (text, 5, 'z'), -1);
	EXPECT_EQ (BasicProc::mem_rchr (text, 5, 'z'), -1);
	EXPECT_EQ (BasicProc::mem_chr (text, 0, 'a'), -1);

	std::array<__int64, 4> filled {};
	BasicProc::mem_fill (filled.data (), 3, __int64 (-1));
	EXPECT_EQ (filled, (std::array<__int64, 4> {-1, -1, -1, 0}));

	EXPECT_TRUE (BasicProc::mem_equal ("abcd", "abce", 3));
	EXPECT_FALSE (BasicProc::mem_equal ("abcd", "abce", 4));
	// The same address compares equal without reading.
	const char *bogus = reinterpret_cast<const char *> (alignof (std::max_align_t));
	EXPECT_TRUE (BasicProc::mem_equal (bogus, bogus, 1 << 20));

	const unsigned char abc[] = {'a', 'b', 'c'};
	EXPECT_EQ (BasicProc::mem_hash (abc, 0), 0x4bf29ce484222325LL);
	EXPECT_EQ (BasicProc::mem_hash (abc, 3), 0x671fa2190541574bLL);
}

TEST (BasicProc, NegativeLengthsFail) {
	char buffer[4] = {};
	EXPECT_KELO_ASSERT (BasicProc::mem_copy (buffer, buffer + 2, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_move (buffer, buffer, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_fill (buffer, -1, 'x'), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_chr (buffer, -1, 'x'), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_rchr (buffer, -1, 'x'), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_equal (buffer, buffer, -1), "len >= 0");
	EXPECT_KELO_ASSERT (BasicProc::mem_hash (buffer, -1), "len >= 0");
}

} // namespace
