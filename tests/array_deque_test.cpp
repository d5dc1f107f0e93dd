/*
 * Exercises a ring buffer, which adds at the tail and removes at either end, and a binary heap,
 * which keeps its smallest key at index 0. Slot numbers in the ring differ from queue positions
 * once entries have been taken, so the tests go through head, tail or find_pos. Growth is checked
 * by exact sizes, and the heap hook refuses single allocations to show that a failed add changes
 * nothing. Each container ends with a long seeded run beside its standard library counterpart.
 */
#include "heap_hook.hpp"
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <deque>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Kelo::ARGC;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";
constexpr const char *kIndex = "index >= 0 && index < size ()";

using Ring = Kelo::Deque<__int64, ARGC<-2>>;

// Lists the entries from head to tail: find_pos turns the queue position i into the slot that get
// expects. The get (0) inside decltype is never evaluated, so an empty ring fails no check and
// gives an empty vector.
template <class DEQUE>
auto contents (const DEQUE &d) {
	std::vector<std::remove_cvref_t<decltype (d.get (0))>> ret;
	for (__int64 i = 0; i < d.length (); i++)
		ret.push_back (d.get (d.find_pos (i)));
	return ret;
}

TEST (Deque, TheAddThatFillsTheRingGrowsItAtOnce) {
	Ring d;
	EXPECT_EQ (d.size (), 0);
	d.add (__int64 (0));
	EXPECT_EQ (d.size (), 256);
	EXPECT_EQ (d.tail (), 0);
	for (__int64 i = 1; i < 255; i++)
		d.add (i);
	EXPECT_EQ (d.size (), 256);
	// The 256th entry would make the length equal to the size, so the ring doubles within this
	// call. A ring of 256 slots therefore holds at most 255 entries between calls.
	d.add (__int64 (255));
	EXPECT_EQ (d.size (), 512);
	EXPECT_EQ (d.length (), 256);
	EXPECT_EQ (d.tail (), 255);
	for (__int64 i = 0; i < 256; i++)
		EXPECT_EQ (d.get (d.find_pos (i)), i);
	EXPECT_KELO_ASSERT (d.find_pos (256), "pos >= 0 && pos < length ()", kArray);
	EXPECT_KELO_ASSERT (d.find_pos (-1), "pos >= 0 && pos < length ()", kArray);
}

TEST (Deque, AWrappedRingMovesItsHeadPartToTheEnd) {
	Ring d;
	for (__int64 i = 0; i < 200; i++)
		d.add (i);
	for (__int64 i = 0; i < 200; i++)
		d.take ();
	// The head waits at slot 200, so values 0 to 55 go to slots 200 to 255, and values 56 to 254
	// wrap to slots 0 to 198.
	for (__int64 i = 0; i < 255; i++)
		d.add (i);
	EXPECT_EQ (d.head (), 200);
	EXPECT_EQ (d.size (), 256);
	d.add (__int64 (255));
	EXPECT_EQ (d.size (), 512);
	// Growth moves the part from the head on up by the 256 new slots, 200 to 456. The wrapped part
	// stays put, which is why slot 0 still holds 56.
	EXPECT_EQ (d.head (), 456);
	EXPECT_EQ (d.get (0), 56);
	for (__int64 i = 0; i < 256; i++) {
		EXPECT_EQ (d.get (d.head ()), i);
		d.take ();
	}
	EXPECT_TRUE (d.empty ());
}

TEST (Deque, OnlyTheOccupiedSpanCanBeRead) {
	// Asking for 7 gives 8 slots: one more than the entries, so that seven fit without the length
	// reaching the size.
	Ring d (7);
	EXPECT_EQ (d.size (), 8);
	for (__int64 i = 0; i < 5; i++)
		d.add (i);
	for (__int64 i = 0; i < 5; i++)
		d.take ();
	for (__int64 i = 0; i < 5; i++)
		d.add (i);
	// The second five entries fill slots 5, 6, 7, 0 and 1. Slots 2 to 4 exist but are free, and
	// they fail the same check as -1 and 8, which lie outside the ring.
	EXPECT_EQ (d.head (), 5);
	for (const __int64 i : {5, 6, 7, 0, 1})
		EXPECT_NO_THROW (d.get (i));
	for (const __int64 i : {2, 3, 4, -1, 8})
		EXPECT_KELO_ASSERT (d.get (i), "ensure_index (index)", kArray);
	Ring empty (7);
	for (__int64 i = 0; i < 8; i++)
		EXPECT_KELO_ASSERT (std::as_const (empty).get (i), "ensure_index (index)", kArray);
	EXPECT_KELO_ASSERT (empty.pop (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (empty.take (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (empty.head (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (empty.tail (), "!empty ()", kArray);
}

TEST (Deque, PopStepsTheTailBack) {
	Kelo::Deque<std::string, ARGC<-2>> d;
	d.add ("a");
	d.add ("b");
	d.add ("c");
	// The slot number is kept past the pop to show that it can no longer be read once the tail has
	// stepped back.
	const __int64 c = d.tail ();
	EXPECT_EQ (d[c], "c");
	d.pop ();
	EXPECT_EQ (d[d.tail ()], "b");
	EXPECT_KELO_ASSERT (d.get (c), "ensure_index (index)", kArray);
	std::string out;
	d.take (out);
	EXPECT_EQ (out, "a");
	EXPECT_EQ (d.length (), 1);
	d.clear ();
	EXPECT_TRUE (d.empty ());
	EXPECT_EQ (d.size (), 256);
}

TEST (Deque, ReserveGrowsByExactlyTheShortfall) {
	Ring d;
	for (__int64 i = 0; i < 250; i++)
		d.add (i);
	// 250 entries and 5 more make 255, still below the 256 slots. With 10 more it takes 260 slots
	// plus the spare one, hence 261.
	d.reserve (5);
	EXPECT_EQ (d.size (), 256);
	d.reserve (10);
	EXPECT_EQ (d.size (), 261);
	EXPECT_EQ (contents (d).back (), 249);
	d.reserve (-3);
	EXPECT_EQ (d.size (), 261);

	Ring fresh;
	fresh.reserve (4);
	EXPECT_EQ (fresh.size (), 4);
	for (__int64 i = 0; i < 3; i++)
		fresh.add (i);
	EXPECT_EQ (fresh.size (), 4);
	// Here no spare slot was made, so the fourth entry brings the length to the size, and a ring
	// this small grows by 256 slots, from 4 to 260.
	fresh.add (__int64 (3));
	EXPECT_EQ (fresh.size (), 260);
	EXPECT_EQ (contents (fresh), (std::vector<__int64> {0, 1, 2, 3}));

	// a wrapped ring keeps its order through reserve
	Ring wrapped (7);
	for (__int64 i = 0; i < 6; i++)
		wrapped.add (i);
	for (__int64 i = 0; i < 4; i++)
		wrapped.take ();
	for (__int64 i = 6; i < 10; i++)
		wrapped.add (i);
	// The head is at slot 4 and values 8 and 9 have wrapped to slots 0 and 1. Six entries and 5
	// more do not fit in 8 slots, so the ring must grow while wrapped.
	wrapped.reserve (5);
	EXPECT_EQ (contents (wrapped), (std::vector<__int64> {4, 5, 6, 7, 8, 9}));
}

TEST (Deque, AppandCopiesTheOtherHeadToTail) {
	Kelo::Deque<std::string, ARGC<-2>> a;
	Kelo::Deque<std::string, ARGC<-2>> b;
	a.add ("x");
	a.appand (b);
	EXPECT_EQ (contents (a), (std::vector<std::string> {"x"}));
	b.add ("1");
	b.add ("2");
	b.take ();
	b.add ("3");
	a.appand (b);
	EXPECT_EQ (contents (a), (std::vector<std::string> {"x", "2", "3"}));
	// The source gains entries while it is being read, so the copying has to stop at the three it
	// had on entry.
	a.appand (a);
	EXPECT_EQ (contents (a), (std::vector<std::string> {"x", "2", "3", "x", "2", "3"}));
	EXPECT_EQ (contents (b), (std::vector<std::string> {"2", "3"}));
}

TEST (Deque, CopyMoveAndARefusedGrowth) {
	Ring d;
	for (__int64 i = 0; i < 255; i++)
		d.add (i);
	Ring c (d);
	// Armed only after the copy is made, since an allocation in the copy would use up the refusal.
	// The copy then serves as the record of what the ring held.
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (d.add (__int64 (255)), "r2x != nullptr", kBasic);
	EXPECT_EQ (d.length (), 255);
	EXPECT_EQ (contents (d), contents (c));
	d.add (__int64 (255));
	EXPECT_EQ (d.length (), 256);
	Ring m (std::move (d));
	EXPECT_EQ (d.length (), 0);
	EXPECT_EQ (d.size (), 0);
	EXPECT_EQ (m.length (), 256);
	std::vector<__int64> walked;
	for (const auto &v : std::as_const (m))
		walked.push_back (v);
	EXPECT_EQ (walked, contents (m));
	EXPECT_KELO_ASSERT (d.get (0), "ensure_index (index)", kArray);
}

TEST (Deque, MatchesStdDequeOverLongRandomRuns) {
	std::mt19937_64 random (13);
	Kelo::Deque<std::string, ARGC<-2>> d;
	std::deque<std::string> model;
	for (int step = 0; step < 30000; step++) {
		const auto op = random () % 100;
		// Adds slightly outnumber the two kinds of removal, 50 to 45 in a hundred, so the ring
		// slowly fills while its head keeps moving.
		if (op < 50) {
			d.add (std::to_string (step));
			model.push_back (std::to_string (step));
		} else if (op < 70 && !model.empty ()) {
			d.pop ();
			model.pop_back ();
		} else if (op < 95 && !model.empty ()) {
			std::string out;
			d.take (out);
			ASSERT_EQ (out, model.front ());
			model.pop_front ();
		} else if (op < 98) {
			// While the model is empty the two removal branches are skipped, so their share of the
			// steps ends up here too.
			d.reserve (__int64 (random () % 64));
		} else if (!model.empty ()) {
			ASSERT_EQ (d[d.tail ()], model.back ());
			ASSERT_EQ (d[d.head ()], model.front ());
		}
		ASSERT_EQ (d.length (), __int64 (model.size ()));
		if (step % 64 == 0) {
			ASSERT_EQ (contents (d), std::vector<std::string> (model.begin (), model.end ()));
		}
	}
}

using Key = Kelo::Array<__int64, ARGC<2>>;
using Heap = Kelo::Priority<Key, ARGC<-2>>;

TEST (Priority, TakesTheSmallestKeyFirst) {
	Heap h;
	h.add (Key {3, 1}, 0);
	h.add (Key {1, 9}, 1);
	h.add (Key {1, 2}, 2);
	h.add (Key {2, 0}, 3);
	EXPECT_EQ (h.length (), 4);
	// Keys compare by their first number, then by the second, so {1, 2} comes before {1, 9}. mMap
	// is the second argument of add and travels with its key.
	EXPECT_EQ (h[0].mItem, (Key {1, 2}));
	EXPECT_EQ (h[0].mMap, 2);
	for (const Key &k : {Key {1, 9}, Key {2, 0}, Key {3, 1}}) {
		h.take ();
		EXPECT_EQ (h[0].mItem, k);
	}
	h.take ();
	EXPECT_TRUE (h.empty ());
	EXPECT_KELO_ASSERT (h.take (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (h.get (256), kIndex, kBasic);
}

TEST (Priority, EqualKeysDoNotPassEachOther) {
	Heap h;
	h.add (Key {5, 5}, 1);
	h.add (Key {5, 5}, 2);
	EXPECT_EQ (h[0].mMap, 1);
	h.add (Key {5, 5}, 3);
	// Key {4, 0} enters at index 3 and climbs past entry 2 at index 1 and entry 1 at index 0. The
	// order is then 4, 1, 3, 2, which makes entry 2 the last.
	h.add (Key {4, 0}, 4);
	EXPECT_EQ (h[0].mMap, 4);
	// the last entry moves to the top and stays above its equal children
	h.take ();
	EXPECT_EQ (h[0].mMap, 2);
}

TEST (Priority, GrowsWhenTheCountReachesTheCapacity) {
	Heap h;
	// Each key is smaller than all before it, so every add climbs the whole way to the top.
	for (__int64 i = 0; i < 255; i++)
		h.add (Key {-i, 0}, i);
	EXPECT_EQ (h.size (), 256);
	h.add (Key {-255, 0}, 255);
	EXPECT_EQ (h.size (), 512);
	EXPECT_EQ (h[0].mMap, 255);
	Heap m (std::move (h));
	EXPECT_EQ (h.length (), 0);
	EXPECT_EQ (m.length (), 256);
}

TEST (Priority, ARefusedGrowthLeavesTheHeapAsItWas) {
	Heap h;
	for (__int64 i = 0; i < 255; i++)
		h.add (Key {i, 0}, i);
	hook::refuse_next (1);
	// Key {-1, 0} would rise to the top if it went in, so finding entry 0 there afterwards shows
	// that nothing moved.
	EXPECT_KELO_ASSERT (h.add (Key {-1, 0}, -1), "r2x != nullptr", kBasic);
	EXPECT_EQ (h.length (), 255);
	EXPECT_EQ (h[0].mMap, 0);
	h.add (Key {-1, 0}, -1);
	EXPECT_EQ (h[0].mMap, -1);
	EXPECT_EQ (h.length (), 256);
}

TEST (Priority, MatchesStdPriorityQueueOverLongRandomRuns) {
	std::mt19937_64 random (17);
	Heap h;
	// std::greater turns the standard queue, which gives the largest first, into one that gives
	// the smallest first. Pairs compare in the same order as Key.
	std::priority_queue<std::pair<__int64, __int64>, std::vector<std::pair<__int64, __int64>>, std::greater<>> model;
	for (int step = 0; step < 30000; step++) {
		if (random () % 5 < 3 || model.empty ()) {
			const __int64 a = __int64 (random () % 50) - 25;
			const __int64 b = __int64 (random () % 50);
			h.add (Key {a, b}, step);
			model.emplace (a, b);
		} else {
			h.take ();
			model.pop ();
		}
		ASSERT_EQ (h.length (), __int64 (model.size ()));
		if (!model.empty ()) {
			// Only the keys are compared. With 2500 possible pairs duplicates are common, and the
			// two heaps may order equal keys differently, so mMap is left out.
			ASSERT_EQ (h[0].mItem, (Key {model.top ().first, model.top ().second}));
		}
		if (step % 128 == 0) {
			// The heap rule: no entry is smaller than its parent at (i - 1) / 2, so entries 3 and
			// 4 are held against entry 1. Equal keys are allowed.
			for (__int64 i = 1; i < h.length (); i++)
				ASSERT_FALSE (h[i].mItem < h[(i - 1) / 2].mItem);
		}
	}
}

} // namespace
