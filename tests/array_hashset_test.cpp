/*
 * Exercises Kelo::HashSet, which numbers its keys in order of arrival and keeps one value with
 * each. add returns the slot number, find looks it up again and map gives the value, the last two
 * answering VAR_NONE for an absent key. Slots have to survive growth, copies and moves, so the
 * tests compare slot numbers and not mere presence. The heap hook counts or refuses allocations,
 * and the last test runs beside a std::unordered_map.
 */
#include "heap_hook.hpp"
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <limits>
#include <random>
#include <unordered_map>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";

using Hash = Kelo::HashSet<__int64, ARGC<-2>>;

TEST (HashSet, FirstAddMakes256SlotsAndKeysKeepTheirFirstValue) {
	Hash h;
	// Lookups in a set that was never filled must answer without taking memory.
	const long before = hook::allocations ();
	EXPECT_EQ (h.find (3), VAR_NONE);
	EXPECT_EQ (h.map (3), VAR_NONE);
	EXPECT_EQ (hook::allocations (), before);
	EXPECT_EQ (h.add (3, 30), 0);
	EXPECT_EQ (h.size (), 256);
	EXPECT_EQ (h.add (4, 40), 1);
	// A repeated key gets its old slot back, and the new value 31 is dropped.
	EXPECT_EQ (h.add (3, 31), 0);
	EXPECT_EQ (h.map (3), 30);
	EXPECT_EQ (h.map (5), VAR_NONE);
	EXPECT_EQ (h[1], 4);
	EXPECT_EQ (h.mapped (1), 40);
	h.clear ();
	EXPECT_EQ (h.find (3), VAR_NONE);
	EXPECT_EQ (h.size (), 256);
	// clear keeps the 256 slots but starts the numbering again at 0.
	EXPECT_EQ (h.add (9, 90), 0);
}

TEST (HashSet, KeysOfOneHashAreKeptApart) {
	Hash h;
	// -1 and the maximum differ only in the sign bit, and so do the minimum and 0, which gives two
	// pairs that each share a hash.
	h.add (-1, 1);
	h.add (std::numeric_limits<__int64>::max (), 2);
	h.add (std::numeric_limits<__int64>::min (), 3);
	h.add (0, 4);
	EXPECT_EQ (h.map (-1), 1);
	EXPECT_EQ (h.map (std::numeric_limits<__int64>::max ()), 2);
	EXPECT_EQ (h.map (std::numeric_limits<__int64>::min ()), 3);
	EXPECT_EQ (h.map (0), 4);
	EXPECT_EQ (h.length (), 4);

	Kelo::HashSet<char, ARGC<-2>> chars;
	// Where char is signed this key is negative, and it must still be found.
	chars.add (char (0xE9), 233);
	chars.add ('A', 65);
	EXPECT_EQ (chars.map (char (0xE9)), 233);
	EXPECT_EQ (chars.map ('A'), 65);
	EXPECT_EQ (chars.map ('B'), VAR_NONE);
}

TEST (HashSet, GrowthRebuildsTheTableAndKeepsEverySlot) {
	Hash h;
	for (__int64 k = 0; k < 256; k++)
		EXPECT_EQ (h.add (k * 1000 - 7, k), k);
	EXPECT_EQ (h.size (), 256);
	// All 256 slots may be in use; only the 257th key doubles the table.
	EXPECT_EQ (h.add (42, 256), 256);
	EXPECT_EQ (h.size (), 512);
	for (__int64 k = 0; k < 256; k++)
		EXPECT_EQ (h.find (k * 1000 - 7), k);
	EXPECT_EQ (h.find (42), 256);
}

TEST (HashSet, AFullTableMadeAheadNeverGrows) {
	Kelo::HashSet<char16_t, ARGC<-2>> h (24481);
	const long before = hook::allocations ();
	for (int i = 0; i < 24481; i++)
		h.add (char16_t (0x4E00 + i), i);
	EXPECT_EQ (hook::allocations (), before);
	EXPECT_EQ (h.size (), 24481);
	// Keys start at 0x4E00, so 0x4E2D came in as number 0x2D.
	EXPECT_EQ (h.map (char16_t (0x4E2D)), 0x2D);
	EXPECT_EQ (h.add (char16_t (1), 0), 24481);
	EXPECT_EQ (h.size (), 48962);
	EXPECT_EQ (h.map (char16_t (0x4E00 + 24480)), 24480);
}

TEST (HashSet, ARefusedGrowthChangesNothing) {
	Hash h;
	for (__int64 k = 0; k < 256; k++)
		h.add (k, k);
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (h.add (1000, 0), "r2x != nullptr", kBasic);
	EXPECT_EQ (h.length (), 256);
	EXPECT_EQ (h.size (), 256);
	EXPECT_EQ (h.find (1000), VAR_NONE);
	EXPECT_EQ (h.find (255), 255);
	// The same key now gets slot 256, so the refused add used up no slot.
	EXPECT_EQ (h.add (1000, 0), 256);
}

TEST (HashSet, CopyAndMove) {
	Hash h;
	for (__int64 k = 0; k < 300; k++)
		h.add (k * 3, k);
	Hash c (h);
	c.add (-5, 0);
	EXPECT_EQ (h.find (-5), VAR_NONE);
	EXPECT_EQ (c.find (297), h.find (297));
	Hash m (std::move (c));
	EXPECT_EQ (c.find (3), VAR_NONE);
	EXPECT_EQ (c.length (), 0);
	EXPECT_EQ (m.map (-5), 0);
	// Assigns twice: a copy into a moved-from set, then a move over a filled one.
	c = m;
	c = std::move (m);
	EXPECT_EQ (c.map (-5), 0);
	EXPECT_EQ (m.size (), 0);
}

TEST (HashSet, MatchesStdUnorderedMapOverLongRandomRuns) {
	std::mt19937_64 random (3);
	Hash h;
	std::unordered_map<__int64, std::pair<__int64, __int64>> model;
	for (int step = 0; step < 40000; step++) {
		// keys that differ only in the sign bit share a hash
		__int64 key = __int64 (random () % 3000);
		if (random () % 4 == 0)
			key = __int64 (std::uint64_t (key) | 0x8000000000000000ULL);
		if (random () % 1000 == 0) {
			h.clear ();
			model.clear ();
		} else if (random () % 2 == 0) {
			const __int64 slot = h.add (key, step);
			// emplace leaves an existing entry alone, as add does, so the model keeps the slot and
			// value of the first add, and a repeated key must return that slot.
			const auto [it, added] = model.emplace (key, std::make_pair (slot, __int64 (step)));
			ASSERT_EQ (slot, it->second.first);
		} else {
			const auto it = model.find (key);
			ASSERT_EQ (h.find (key), it == model.end () ? VAR_NONE : it->second.first);
			ASSERT_EQ (h.map (key), it == model.end () ? VAR_NONE : it->second.second);
		}
		ASSERT_EQ (h.length (), __int64 (model.size ()));
	}
	for (const auto &[key, value] : model)
		ASSERT_EQ (h.find (key), value.first);
}

} // namespace
