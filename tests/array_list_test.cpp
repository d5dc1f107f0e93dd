/*
 * Exercises Kelo::List, whose values sit in numbered slots while separate links give their order.
 * The slots helper copies the list's range into a vector of slot numbers, so a test can compare
 * link order and slot numbering in one step. Fixed cases cover reuse of freed slots, a capacity
 * that cannot grow, exchange, copy and move. A random run then repeats adds, removes, takes and
 * exchanges on a plain vector of slots and expects both to agree.
 */
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";

using Names = Kelo::List<std::string, ARGC<-2>>;

template <class LIST>
std::vector<__int64> slots (const LIST &list) {
	// The range is kept in a local so that both pointers come from one object that is alive while
	// the vector copies from it.
	const auto r = list.range ();
	return std::vector<__int64> (r.self (), r.self () + r.size ());
}

TEST (List, AddsAtTheTailAndUnlinksBySlot) {
	Names l;
	EXPECT_EQ (l.add ("a"), 0);
	EXPECT_EQ (l.add ("b"), 1);
	EXPECT_EQ (l.add ("c"), 2);
	EXPECT_EQ (l.size (), 256);
	l.remove (1);
	EXPECT_EQ (slots (l), (std::vector<__int64> {0, 2}));
	l.take ();
	EXPECT_EQ (l.head (), 2);
	EXPECT_EQ (l.tail (), 2);
	EXPECT_EQ (l[2], "c");
	l.take ();
	EXPECT_TRUE (l.empty ());
	EXPECT_KELO_ASSERT (l.head (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (l.tail (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (l.take (), "!empty ()", kArray);
	EXPECT_KELO_ASSERT (l.get (1), "used (index)", kBasic);
	EXPECT_KELO_ASSERT (l.remove (0), "used (index)", kBasic);
	EXPECT_TRUE (slots (l).empty ());
}

TEST (List, RangeFollowsTheListNotTheSlots) {
	Names l;
	for (const char *s : {"a", "b", "c", "d"})
		l.add (s);
	// The freed slot 1 is handed to "e", but "e" is linked at the tail. The order therefore reads
	// 0, 2, 3, 1 and the text "acde", although slot 1 lies between 0 and 2.
	l.remove (1);
	EXPECT_EQ (l.add ("e"), 1);
	EXPECT_EQ (slots (l), (std::vector<__int64> {0, 2, 3, 1}));
	std::string seen;
	for (const auto &s : std::as_const (l))
		seen += s;
	EXPECT_EQ (seen, "acde");
	EXPECT_EQ (l.add (), 4);
	EXPECT_EQ (l[4], "");
	Names::ITERATOR none;
	EXPECT_KELO_ASSERT (none.peek (), "exist ()", kBasic);
}

TEST (List, FixedCapacityNeverGrows) {
	Kelo::List<__int64, ARGC<-1>> l (4);
	for (__int64 i = 0; i < 4; i++)
		EXPECT_EQ (l.add (i), i);
	EXPECT_KELO_ASSERT (l.add (__int64 (4)), "false", kBasic);
	EXPECT_EQ (l.length (), 4);
	EXPECT_EQ (l.size (), 4);
	// Taking the head frees slot 0, the one slot a full list of four can reuse; the 9 goes there
	// and still comes last.
	l.take ();
	EXPECT_EQ (l.add (__int64 (9)), 0);
	EXPECT_EQ (slots (l), (std::vector<__int64> {1, 2, 3, 0}));
}

TEST (List, ExchangeSwapsPlacesAndKeepsSlots) {
	const struct {
		__int64 a, b;
		std::vector<__int64> order;
	} cases[] = {
		{1, 2, {0, 2, 1, 3, 4}}, // neighbours
		{2, 1, {0, 2, 1, 3, 4}},
		{0, 4, {4, 1, 2, 3, 0}}, // head and tail
		{4, 0, {4, 1, 2, 3, 0}},
		{1, 3, {0, 3, 2, 1, 4}}, // one node between
		{3, 4, {0, 1, 2, 4, 3}}, // with the tail
		{0, 1, {1, 0, 2, 3, 4}}, // with the head
		{2, 2, {0, 1, 2, 3, 4}},
	};
	for (const auto &c : cases) {
		Kelo::List<__int64, ARGC<-2>> l;
		for (__int64 i = 0; i < 5; i++)
			l.add (i * 10);
		// Only the links change. For 1 and 3 the order 0, 1, 2, 3, 4 becomes 0, 3, 2, 1, 4, while
		// slot 1 still holds 10.
		l.exchange (c.a, c.b);
		EXPECT_EQ (slots (l), c.order) << c.a << " " << c.b;
		EXPECT_EQ (l[c.a], c.a * 10);
		EXPECT_EQ (l.head (), c.order.front ());
		EXPECT_EQ (l.tail (), c.order.back ());
		// the left links: taking tails gives the order backwards
		std::vector<__int64> backwards;
		while (!l.empty ()) {
			backwards.push_back (l.tail ());
			l.remove (l.tail ());
		}
		EXPECT_EQ (backwards, std::vector<__int64> (c.order.rbegin (), c.order.rend ()));
	}
	Kelo::List<__int64, ARGC<-2>> two;
	two.add (__int64 (1));
	two.add (__int64 (2));
	two.exchange (0, 1);
	// After the exchange the order is 1, 0, so the take drops slot 1 and leaves slot 0 as both
	// head and tail. Slot 1 is then free, which is why the next exchange is refused.
	two.take ();
	EXPECT_EQ (two.head (), 0);
	EXPECT_EQ (two.tail (), 0);
	EXPECT_KELO_ASSERT (two.exchange (0, 1), "used (index)", kBasic);
}

TEST (List, CopyMoveAndClear) {
	Names l;
	l.add ("a");
	l.add ("b");
	Names c (l);
	c[0] = "z";
	EXPECT_EQ (l[0], "a");
	Names m (std::move (c));
	EXPECT_TRUE (c.empty ());
	EXPECT_EQ (c.add ("q"), 0);
	EXPECT_EQ (m[0], "z");
	l = m;
	EXPECT_EQ (l[0], "z");
	l.clear ();
	EXPECT_TRUE (l.empty ());
	EXPECT_EQ (l.size (), 256);
	EXPECT_EQ (l.add ("x"), 0);
	static_assert (!std::is_copy_constructible_v<Kelo::List<std::unique_ptr<int>, ARGC<-2>>>);
}

// Random adds, removes, takes and exchanges against a model of the order.
TEST (List, MatchesAnOrderModelOverLongRandomRuns) {
	std::mt19937_64 random (9);
	Kelo::List<__int64, ARGC<-2>> l;
	std::vector<__int64> order;
	// Entries of removed slots stay behind here, but only slots listed in order are read, and an
	// add overwrites the entry of a reused slot.
	std::map<__int64, __int64> value;
	for (int step = 0; step < 20000; step++) {
		const auto op = random () % 10;
		// An empty list always gets an add, so the other branches have an element to pick and the
		// modulo by the size is never by zero.
		if (op < 5 || order.empty ()) {
			const __int64 s = l.add (__int64 (step));
			order.push_back (s);
			value[s] = step;
		} else if (op < 7) {
			const auto at = random () % order.size ();
			l.remove (order[at]);
			order.erase (order.begin () + std::ptrdiff_t (at));
		} else if (op < 8) {
			l.take ();
			order.erase (order.begin ());
		} else {
			const auto a = random () % order.size ();
			const auto b = random () % order.size ();
			l.exchange (order[a], order[b]);
			std::swap (order[a], order[b]);
		}
		ASSERT_EQ (l.length (), __int64 (order.size ()));
		if (step % 8 == 0) {
			ASSERT_EQ (slots (l), order);
			for (const auto s : order)
				ASSERT_EQ (l[s], value[s]);
		}
	}
}

} // namespace
