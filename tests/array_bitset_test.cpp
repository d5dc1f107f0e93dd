/*
 * Exercises Kelo::BitSet at fixed widths, from zero to the largest one it accepts. Two helpers
 * turn a set into a plain vector by separate routes, range () and the set_bits () walk, so that a
 * test can hold both against one ascending list. Short tests pin the bounds checks, the width
 * limit, moves, swap and the upward search; the last one mirrors random writes in a
 * std::vector<bool>.
 */
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <limits>
#include <random>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";

using Bits = Kelo::BitSet<ARGC<-2>>;

std::vector<__int64> listed (const Bits &b) {
	const auto r = b.range ();
	return std::vector<__int64> (r.self (), r.self () + r.size ());
}

std::vector<__int64> walked (const Bits &b) {
	std::vector<__int64> ret;
	for (const __int64 i : b.set_bits ())
		ret.push_back (i);
	return ret;
}

TEST (BitSet, WidthZeroHasNoBits) {
	for (const Bits &b : {Bits (), Bits (0)}) {
		EXPECT_EQ (b.size (), 0);
		EXPECT_EQ (b.length (), 0);
		EXPECT_TRUE (listed (b).empty ());
		EXPECT_TRUE (walked (b).empty ());
		EXPECT_EQ (b.first_set (), VAR_NONE);
		// -1 stands for the place before the first bit, so even a set without bits accepts it.
		EXPECT_EQ (b.next_set (-1), VAR_NONE);
	}
}

TEST (BitSet, BitsAreCheckedAgainstTheWidth) {
	Bits b (9);
	EXPECT_EQ (b.size (), 9);
	EXPECT_KELO_ASSERT (b.get (9), "index >= 0 && index < mWidth", kArray);
	EXPECT_KELO_ASSERT (std::as_const (b).get (-1), "index >= 0 && index < mWidth", kArray);
	EXPECT_KELO_ASSERT (b.add (9), "item >= 0 && item < mWidth", kArray);
	EXPECT_KELO_ASSERT (b.add (-1), "item >= 0 && item < mWidth", kArray);
	b.add (0);
	// 8 is the last position of width 9.
	b[8] = true;
	EXPECT_EQ (b.length (), 2);
	EXPECT_EQ (listed (b), (std::vector<__int64> {0, 8}));
	EXPECT_TRUE (bool (std::as_const (b)[8]));
	EXPECT_FALSE (bool (b[7]));
	b[8] = false;
	// The assignment must carry the value of bit 0 over to bit 3. With bit 8 just cleared, the
	// list becomes {0, 3}.
	b[3] = b[0];
	EXPECT_EQ (listed (b), (std::vector<__int64> {0, 3}));
	b.clear ();
	EXPECT_EQ (b.length (), 0);
	EXPECT_EQ (b.size (), 9);
}

TEST (BitSet, WidthLimit) {
	using Width = Bits;
	EXPECT_KELO_ASSERT (Width (Kelo::VAR32_MAX), "width >= 0 && width < VAR32_MAX", kArray);
	EXPECT_KELO_ASSERT (Width (-1), "width >= 0 && width < VAR32_MAX", kArray);
	EXPECT_KELO_ASSERT (Width (std::numeric_limits<__int64>::max ()), "width >= 0 && width < VAR32_MAX", kArray);
	// The upper limit is exclusive, so this is the largest legal width, and its last bit is one
	// lower, at VAR32_MAX - 2.
	Bits widest (Kelo::VAR32_MAX - 1);
	widest.add (Kelo::VAR32_MAX - 2);
	EXPECT_EQ (widest.length (), 1);
	EXPECT_EQ (widest.first_set (), Kelo::VAR32_MAX - 2);
}

TEST (BitSet, AMovedFromSetHasNoBits) {
	Bits a (9);
	a.add (1);
	a.add (8);
	Bits b (std::move (a));
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (a.length (), 0);
	EXPECT_EQ (a.first_set (), VAR_NONE);
	EXPECT_TRUE (listed (a).empty ());
	// The moved-from set is refused by the size () check in kBasic, not by the mWidth check that
	// add fails with above.
	EXPECT_KELO_ASSERT (a.add (1), "index >= 0 && index < size ()", kBasic);
	EXPECT_EQ (b.length (), 2);
	Bits c (17);
	c = std::move (b);
	EXPECT_EQ (c.size (), 9);
	EXPECT_EQ (b.length (), 0);
}

TEST (BitSet, SwapExchangesBitsAndWidths) {
	Bits a (5);
	a.add (4);
	Bits b (70);
	b.add (69);
	b.add (0);
	a.swap (b);
	EXPECT_EQ (a.size (), 70);
	EXPECT_EQ (listed (a), (std::vector<__int64> {0, 69}));
	EXPECT_EQ (b.size (), 5);
	EXPECT_EQ (listed (b), (std::vector<__int64> {4}));
	Bits copy (a);
	copy.add (1);
	EXPECT_EQ (a.length (), 2);
	EXPECT_EQ (copy.length (), 3);
}

TEST (BitSet, NextSetLooksAboveTheIndex) {
	Bits b (200);
	for (const __int64 i : {0, 63, 64, 130, 199})
		b.add (i);
	EXPECT_EQ (b.first_set (), 0);
	EXPECT_EQ (b.next_set (0), 63);
	EXPECT_EQ (b.next_set (63), 64);
	EXPECT_EQ (b.next_set (64), 130);
	// The search may start from a clear bit: 131 is not set, and the next one above it is 199.
	EXPECT_EQ (b.next_set (131), 199);
	EXPECT_EQ (b.next_set (199), VAR_NONE);
	EXPECT_EQ (b.next_set (std::numeric_limits<__int64>::max ()), VAR_NONE);
	EXPECT_EQ (b.next_set (-1), 0);
	// The two ends differ: an index past the width just finds nothing, while one below -1 is an
	// error.
	EXPECT_KELO_ASSERT (b.next_set (-5), "index >= 0 && index < mWidth", kArray);
	EXPECT_EQ (walked (b), listed (b));
	decltype (b.set_bits ().begin ()) none;
	EXPECT_KELO_ASSERT (none.next (), "exist ()", kBasic);
}

TEST (BitSet, MatchesVectorBoolOverLongRandomRuns) {
	std::mt19937_64 random (21);
	// The widths sit just below, at and just above 8 and 64.
	for (const __int64 width : {1, 7, 8, 9, 63, 64, 65, 127, 500, 4099}) {
		Bits b (width);
		std::vector<bool> model (std::size_t (width), false);
		for (int step = 0; step < 3000; step++) {
			const __int64 i = __int64 (random () % std::uint64_t (width));
			const bool value = random () % 3 != 0;
			b[i] = value;
			model[std::size_t (i)] = value;
			// This comparison scans the whole width, so it runs on every seventh step; the bit
			// just written is read back on every step.
			if (step % 7 == 0) {
				std::vector<__int64> expected;
				for (__int64 k = 0; k < width; k++)
					if (model[std::size_t (k)])
						expected.push_back (k);
				ASSERT_EQ (b.length (), __int64 (expected.size ()));
				ASSERT_EQ (listed (b), expected);
				ASSERT_EQ (walked (b), expected);
			}
			ASSERT_EQ (bool (b[i]), value);
		}
	}
}

} // namespace
