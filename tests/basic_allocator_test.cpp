/*
 * Exercises Kelo::Allocator, a pool that keeps values in numbered slots and chains its free slots
 * into a list. Slot numbers must survive growth, copying and moving, so the tests check which slot
 * each alloc returns as well as the stored values. Tracked counts live objects and can make a
 * chosen construction fail, and the heap hook refuses memory, which together show that a failed
 * alloc leaves the pool as it was. FreeListModel keeps the same free list by hand, and random runs
 * expect pool and model to agree.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Kelo::Allocator;
using Kelo::ARGC;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kIndex = "index >= 0 && index < size ()";

using Slots = Allocator<__int64, ARGC<-2>>;

// Takes n slots, returning their indices in order.
template <class A>
std::vector<__int64> take (A &a, int n) {
	std::vector<__int64> ret;
	for (int i = 0; i < n; i++)
		ret.push_back (a.alloc (__int64 (i)));
	return ret;
}

// Counts live values and logs destruction; a construction can be told to fail.
struct Tracked {
	static inline int live = 0;
	// Counts down to a failing construction: 0 fails the next one and 4 lets four succeed first.
	// From -1 it only moves further below zero, so it never fires.
	static inline int fail_in = -1;
	static inline std::vector<int> destroyed;
	int id;
	std::string text;

	explicit Tracked (int id_) : id (id_), text (std::string (40, char ('a' + id_ % 26))) {
		// The check runs before either counter changes, so a failed construction is not counted as
		// live and fail_in stays 0 until a test sets it back.
		dynamic_assert (fail_in != 0);
		fail_in--;
		live++;
	}
	Tracked (const Tracked &that) : id (that.id), text (that.text) {
		dynamic_assert (fail_in != 0);
		fail_in--;
		live++;
	}
	// Moving neither fails nor uses up the countdown, so values shifted by growth do not disturb a
	// planned failure. The emptied source stays live until its own destructor runs.
	Tracked (Tracked &&that) noexcept : id (that.id), text (std::move (that.text)) {
		live++;
	}
	~Tracked () {
		destroyed.push_back (id);
		live--;
	}

	// The counters are static and shared by the tests, so a test that uses Tracked has to call
	// this first.
	static void reset () {
		live = 0;
		fail_in = -1;
		destroyed.clear ();
	}
};

TEST (Allocator, GrowsToTwiceOrPlus256AndHandsOutNewSlotsInOrder) {
	Slots a;
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (a.length (), 0);
	const auto first = take (a, 256);
	for (__int64 i = 0; i < 256; i++)
		EXPECT_EQ (first[std::size_t (i)], i);
	EXPECT_EQ (a.size (), 256);
	EXPECT_EQ (a.alloc (__int64 (7)), 256);
	EXPECT_EQ (a.size (), 512);
	EXPECT_EQ (a.length (), 257);

	// capacity before the growth -> capacity after, slot of the new value
	const struct {
		// The new capacity is the larger of twice the old and the old plus 256: 100 gives 356, 300
		// gives 600, and at 256 both rules give 512.
		__int64 from, to;
	} cases[] = {{100, 356}, {256, 512}, {300, 600}, {1000, 2000}};
	for (const auto &c : cases) {
		Slots b (c.from);
		take (b, int (c.from));
		EXPECT_EQ (b.alloc (__int64 (0)), c.from);
		EXPECT_EQ (b.size (), c.to);
		// the new slots follow in ascending order
		EXPECT_EQ (b.alloc (__int64 (0)), c.from + 1);
	}
	// values keep their slots across growth
	for (__int64 i = 0; i < 256; i++)
		EXPECT_EQ (a.get (i), i);
}

TEST (Allocator, FreedSlotsAreReusedLastFreedFirst) {
	Slots a;
	take (a, 10);
	// Freed slots go to the front of the free list, which now reads 7, 3, 10 and onwards; the
	// three allocs below follow it.
	a.free (3);
	a.free (7);
	EXPECT_EQ (a.length (), 8);
	EXPECT_EQ (a.alloc (__int64 (70)), 7);
	EXPECT_EQ (a.alloc (__int64 (30)), 3);
	EXPECT_EQ (a.alloc (__int64 (100)), 10);
	EXPECT_EQ (a.get (7), 70);
}

TEST (Allocator, ReserveGrowsByTheShortfallAndPutsNewSlotsFirst) {
	Slots a (10);
	take (a, 5);
	// Five slots are free, so asking for 3 changes nothing. Asking for 10 lacks five, so the size
	// grows from 10 to 15 and the new slots 10 to 14 come before the old free ones 5 to 9.
	a.reserve (3);
	EXPECT_EQ (a.size (), 10);
	a.reserve (10);
	EXPECT_EQ (a.size (), 15);
	const auto order = take (a, 10);
	EXPECT_EQ (order, (std::vector<__int64> {10, 11, 12, 13, 14, 5, 6, 7, 8, 9}));
	EXPECT_EQ (a.get (4), 4);

	// four slots with slot 2 free: the free list becomes 4, 5, 2
	Slots b (4);
	take (b, 4);
	b.free (2);
	b.reserve (3);
	EXPECT_EQ (b.size (), 6);
	EXPECT_EQ (take (b, 3), (std::vector<__int64> {4, 5, 2}));

	EXPECT_KELO_ASSERT (a.reserve (-1), "len >= 0", kBasic);
	// All 15 slots are in use by now, so the whole request is a shortfall and the new size would
	// overflow. It is refused before anything changes.
	EXPECT_KELO_ASSERT (a.reserve (std::numeric_limits<__int64>::max ()), "mSize + r3x > mSize", kBasic);
	EXPECT_EQ (a.size (), 15);
}

TEST (Allocator, CleanShrinksToAUsedPrefixOnly) {
	Slots gap (4);
	take (gap, 3);
	// Slots 0 and 2 remain in use, so cutting the storage to two slots would lose the value in
	// slot 2. clean refuses and leaves the size at 4.
	gap.free (1);
	EXPECT_KELO_ASSERT (gap.clean (), "r1x == mLength", kBasic);
	EXPECT_EQ (gap.size (), 4);

	Slots prefix (4);
	take (prefix, 2);
	prefix.clean ();
	EXPECT_EQ (prefix.size (), 2);
	EXPECT_EQ (prefix.get (1), 1);
	// no free slot is left: the next value grows the storage
	EXPECT_EQ (prefix.alloc (__int64 (9)), 2);
	EXPECT_EQ (prefix.size (), 258);

	Slots full (2);
	take (full, 2);
	full.clean ();
	EXPECT_EQ (full.size (), 2);

	Slots none (5);
	none.clean ();
	EXPECT_EQ (none.size (), 0);
	EXPECT_EQ (none.alloc (__int64 (1)), 0);
	EXPECT_EQ (none.size (), 256);
}

TEST (Allocator, AccessChecksBoundsThenUse) {
	Slots a (4);
	take (a, 2);
	const Slots &c = a;
	// Slot 2 lies inside the capacity but holds nothing, so the use check fails. The indices in
	// the loop are out of range and must fail the bounds check first, before any slot is looked
	// at.
	EXPECT_KELO_ASSERT (a.get (2), "used (index)", kBasic);
	EXPECT_KELO_ASSERT (c.get (3), "used (index)", kBasic);
	for (const __int64 i : {__int64 (-1), __int64 (4), std::numeric_limits<__int64>::min ()}) {
		EXPECT_KELO_ASSERT (a.get (i), kIndex, kBasic);
		EXPECT_KELO_ASSERT (c.used (i), kIndex, kBasic);
	}
	EXPECT_TRUE (a.used (1));
	EXPECT_FALSE (a.used (2));
	Slots empty;
	EXPECT_KELO_ASSERT (empty.get (0), kIndex, kBasic);
}

TEST (Allocator, FreeOfAFreeSlotEndsTheProcess) {
	Slots a (4);
	take (a, 1);
	// Freeing an unused slot ends the process instead of raising something the caller can catch.
	// The death test runs it in a child process and looks for the exception's name in the error
	// output.
	EXPECT_DEATH (a.free (2), "Kelo::Exception");
}

TEST (Allocator, CopyKeepsSlotsFreeListAndIsDeep) {
	Allocator<std::string, ARGC<-2>> a;
	for (int i = 0; i < 20; i++)
		a.alloc (std::to_string (i));
	a.free (4);
	a.free (11);
	auto b = a;
	EXPECT_EQ (b.size (), a.size ());
	EXPECT_EQ (b.length (), a.length ());
	for (__int64 i = 0; i < 20; i++) {
		EXPECT_EQ (b.used (i), a.used (i));
		if (a.used (i)) {
			EXPECT_EQ (b.get (i), a.get (i));
		}
	}
	// The free list is 11, 4 at this point, and the copy must hold the same order, so both pools
	// return 11 and then 4. The texts differ, but only the slots are compared.
	EXPECT_EQ (a.alloc ("x"), b.alloc ("y"));
	EXPECT_EQ (a.alloc ("x"), b.alloc ("y"));
	b.get (0) = "changed";
	EXPECT_EQ (a.get (0), "0");

	// copy assignment, also onto itself
	Allocator<std::string, ARGC<-2>> c;
	c = a;
	EXPECT_EQ (c.get (11), "x");
	auto &self = c;
	c = self;
	EXPECT_EQ (c.get (11), "x");
	EXPECT_EQ (c.length (), 20);
}

TEST (Allocator, MoveLeavesTheSourceEmpty) {
	Slots a;
	take (a, 3);
	Slots b (std::move (a));
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (a.length (), 0);
	EXPECT_EQ (b.get (2), 2);
	EXPECT_EQ (a.alloc (__int64 (5)), 0);
	// The target already holds the 5 added after the first move; the assignment replaces it with
	// the three values from b.
	a = std::move (b);
	EXPECT_EQ (a.length (), 3);
	EXPECT_EQ (b.size (), 0);
}

TEST (Allocator, FixedCapacityServesItsSlotsThenFails) {
	Allocator<__int64, ARGC<-1>> a (4);
	EXPECT_EQ (take (a, 4), (std::vector<__int64> {0, 1, 2, 3}));
	EXPECT_KELO_ASSERT (a.alloc (__int64 (4)), "false", kBasic);
	EXPECT_KELO_ASSERT (a.reserve (1), "false", kBasic);
	EXPECT_EQ (a.size (), 4);
	a.free (1);
	EXPECT_EQ (a.alloc (__int64 (9)), 1);
	EXPECT_EQ (a.get (1), 9);
}

TEST (Allocator, ClearDestroysValuesAndKeepsCapacity) {
	Tracked::reset ();
	{
		Allocator<Tracked, ARGC<-2>> a;
		for (int i = 0; i < 5; i++)
			a.alloc (i);
		a.free (2);
		a.clear ();
		EXPECT_EQ (Tracked::live, 0);
		EXPECT_EQ (a.length (), 0);
		EXPECT_EQ (a.size (), 256);
		// clear links the slots again from 0 upwards, so the slot 2 freed earlier is no longer
		// first in line.
		EXPECT_EQ (a.alloc (7), 0);
		EXPECT_EQ (a.alloc (8), 1);
	}
	EXPECT_EQ (Tracked::live, 0);
}

TEST (Allocator, DestroysEveryValueOnceFromTheHighestSlot) {
	Tracked::reset ();
	{
		Allocator<Tracked, ARGC<-2>> a;
		for (int i = 0; i < 300; i++)
			a.alloc (i);
		a.free (5);
		// Growth at the 257th value destroyed moved-from objects, and slot 5 was just freed.
		// Emptying the log leaves only what the pool's destructor does: 299 values, from slot 299
		// down to slot 0.
		Tracked::destroyed.clear ();
	}
	ASSERT_EQ (Tracked::destroyed.size (), 299u);
	EXPECT_EQ (Tracked::destroyed.front (), 299);
	EXPECT_EQ (Tracked::destroyed.back (), 0);
	EXPECT_EQ (Tracked::live, 0);
}

TEST (Allocator, NewValueIsBuiltBeforeOldValuesMove) {
	Allocator<std::string, ARGC<-2>> a;
	for (int i = 0; i < 256; i++)
		a.alloc (std::string (50, char ('a' + i % 26)));
	// The pool is full and the argument refers to one of its own values. If growth moved the old
	// values first, the new one would be copied from an emptied string.
	const auto ix = a.alloc (a.get (5));
	EXPECT_EQ (ix, 256);
	EXPECT_EQ (a.get (256), std::string (50, 'f'));
	EXPECT_EQ (a.get (5), std::string (50, 'f'));
}

TEST (Allocator, FailingConstructionOrGrowthChangesNothing) {
	Tracked::reset ();
	Allocator<Tracked, ARGC<-2>> a;
	for (int i = 0; i < 256; i++)
		a.alloc (i);
	a.free (9);
	Tracked::fail_in = 0;
	EXPECT_KELO_ASSERT (a.alloc (1000), "fail_in != 0");
	Tracked::fail_in = -1;
	// Getting slot 9 shows that the failed construction did not take it off the free list.
	EXPECT_EQ (a.alloc (9), 9);

	// full: the new value fails in the new storage
	Tracked::fail_in = 0;
	EXPECT_KELO_ASSERT (a.alloc (1000), "fail_in != 0");
	Tracked::fail_in = -1;
	EXPECT_EQ (a.size (), 256);
	EXPECT_EQ (Tracked::live, 256);

	// full: the new storage is refused
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (a.alloc (1000), "r2x != nullptr", kBasic);
	EXPECT_EQ (a.size (), 256);
	EXPECT_EQ (a.get (200).id, 200);
	// The refusal covered a single request, so the same growth now succeeds and the new value
	// lands in slot 256.
	EXPECT_EQ (a.alloc (256), 256);
	EXPECT_EQ (a.get (100).text, std::string (40, char ('a' + 100 % 26)));
}

TEST (Allocator, FailingCopyDestroysTheValuesCopiedSoFar) {
	Tracked::reset ();
	Allocator<Tracked, ARGC<-2>> a;
	for (int i = 0; i < 10; i++)
		a.alloc (i);
	// Four copies succeed and the fifth fails. The half-built pool must destroy those four, which
	// brings the live count back to the ten originals.
	Tracked::fail_in = 4;
	using Pool = Allocator<Tracked, ARGC<-2>>;
	// The alias is needed because the comma between template arguments would split the macro's
	// argument in two.
	EXPECT_KELO_ASSERT (Pool b (a), "fail_in != 0");
	Tracked::fail_in = -1;
	EXPECT_EQ (Tracked::live, 10);
}

TEST (Allocator, IndexOfNamesTheSlotOfAUsedValue) {
	Slots a (8);
	take (a, 4);
	// The address is taken while slot 2 is still in use, since get refuses a free slot. After the
	// free it still points into the storage, but index_of must not name an unused slot.
	const __int64 *const freed = &a.get (2);
	a.free (2);
	EXPECT_EQ (a.index_of (a.get (3)), 3);
	EXPECT_EQ (a.index_of (a.get (0)), 0);
	EXPECT_EQ (a.index_of (*freed), Kelo::VAR_NONE);
	const __int64 outside = 0;
	EXPECT_EQ (a.index_of (outside), Kelo::VAR_NONE);
	Slots empty;
	EXPECT_EQ (empty.index_of (outside), Kelo::VAR_NONE);
}

// The free list written out link by link, slot for slot, as the pool keeps
// it between operations.
struct FreeListModel {
	// Holds the next free slot for each slot, -1 at the end of the list and -2 for a slot in use.
	std::vector<__int64> next;
	__int64 head = -1;
	__int64 length = 0;

	__int64 size () const {
		return __int64 (next.size ());
	}

	// Links the slots [size, capacity) in front of the head.
	void chain_new (__int64 capacity) {
		const __int64 from = size ();
		next.resize (std::size_t (capacity));
		// Running downwards leaves the lowest new slot at the head. Growing from 4 to 6 with slot
		// 2 free links 5 to 2 and 4 to 5, which gives 4, 5, 2.
		for (__int64 k = capacity - 1; k >= from; k--) {
			next[std::size_t (k)] = head;
			head = k;
		}
	}

	__int64 alloc () {
		if (head == -1)
			chain_new (size () >= 256 ? 2 * size () : size () + 256);
		const __int64 ret = head;
		head = next[std::size_t (ret)];
		next[std::size_t (ret)] = -2;
		length++;
		return ret;
	}

	void free (__int64 i) {
		next[std::size_t (i)] = head;
		head = i;
		length--;
	}

	void clear () {
		head = -1;
		for (__int64 k = size () - 1; k >= 0; k--) {
			next[std::size_t (k)] = head;
			head = k;
		}
		length = 0;
	}

	void reserve (__int64 len) {
		// Only the shortfall is added: with size 10, length 5 and a request for 10, the capacity
		// becomes 10 + 10 - 5 = 15.
		if (len > size () - length)
			chain_new (size () + len - (size () - length));
	}

	// Only when the used slots are a prefix.
	void clean () {
		// With the used slots forming a prefix, cutting to length drops exactly the free ones, so
		// the free list ends up empty.
		next.resize (std::size_t (length));
		head = -1;
	}
};

// Random runs of every operation against the model: the same slots come out
// in the same order, the same slots are in use and every value stays intact,
// also in copies taken along the way.
template <class T, class MAKE>
void run_against_the_model (MAKE make) {
	std::mt19937_64 random (11);
	Allocator<T, ARGC<-2>> a;
	FreeListModel model;
	std::vector<__int64> tag;
	for (int step = 0; step < 6000; step++) {
		const auto op = random () % 100;
		if (op < 50) {
			const __int64 i = model.alloc ();
			ASSERT_EQ (a.alloc (make (step)), i);
			// The model may have grown, so tag has to follow before it is indexed. It stores the
			// step that filled each slot, from which make can rebuild the expected value.
			tag.resize (std::size_t (model.size ()), -1);
			tag[std::size_t (i)] = step;
		} else if (op < 85 && model.length > 0) {
			__int64 i = __int64 (random () % std::uint64_t (model.size ()));
			// Starts at a random slot and moves on, wrapping round, to the next one in use. The
			// search ends because this branch requires a length above zero.
			while (model.next[std::size_t (i)] != -2)
				i = (i + 1) % model.size ();
			a.free (i);
			model.free (i);
		} else if (op < 90) {
			const __int64 len = __int64 (random () % 300);
			a.reserve (len);
			model.reserve (len);
			tag.resize (std::size_t (model.size ()), -1);
		} else if (op < 93) {
			a.clear ();
			model.clear ();
		} else if (op < 96) {
			__int64 top = model.size ();
			// Finds the end of the highest used slot. It equals the length only when there is no
			// gap below, which is what clean demands.
			while (top > 0 && model.next[std::size_t (top - 1)] != -2)
				top--;
			if (top == model.length) {
				a.clean ();
				model.clean ();
				tag.resize (std::size_t (model.size ()));
			}
		} else {
			auto copy = a;
			a = std::move (copy);
		}
		ASSERT_EQ (a.size (), model.size ());
		ASSERT_EQ (a.length (), model.length);
		if (step % 50 == 0 || op >= 90) {
			for (__int64 i = 0; i < model.size (); i++) {
				ASSERT_EQ (a.used (i), model.next[std::size_t (i)] == -2) << i;
				if (a.used (i)) {
					ASSERT_EQ (a.get (i), make (int (tag[std::size_t (i)])));
				}
			}
			// the copy hands out the same free slots in the same order
			auto copy = a;
			// The probing allocs run on copies of both sides, so the run itself goes on
			// undisturbed; they may use up the free list and then compare growth as well.
			auto probe = model;
			for (int k = 0; k < 20; k++)
				ASSERT_EQ (copy.alloc (make (k)), probe.alloc ());
		}
	}
}

TEST (Allocator, MatchesAFreeListModelOverLongRandomRuns) {
	run_against_the_model<__int64> ([] (int v) { return __int64 (v); });
	run_against_the_model<std::string> ([] (int v) { return std::string (30, char ('a' + v % 26)) + std::to_string (v); });
}

} // namespace
