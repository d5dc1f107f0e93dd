#include "heap_hook.hpp"
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";
constexpr const char *kIndex = "index >= 0 && index < size ()";

using List = Kelo::ArrayList<__int64, ARGC<-2>>;

std::vector<__int64> adds (List &list, int n) {
	std::vector<__int64> ret;
	for (int i = 0; i < n; i++)
		ret.push_back (list.add (__int64 (100 + i)));
	return ret;
}

std::vector<__int64> positions (const List &list) {
	const auto r = list.range ();
	return std::vector<__int64> (r.self (), r.self () + r.size ());
}

// The list holds each value of the map at its position, and no other
// position is in use.
testing::AssertionResult holds (const List &list, const std::map<__int64, __int64> &values) {
	std::vector<__int64> keys;
	for (const auto &[p, v] : values) {
		keys.push_back (p);
		if (list.get (p) != v)
			return testing::AssertionFailure () << "position " << p << " holds " << list.get (p) << ", not " << v;
	}
	if (positions (list) != keys)
		return testing::AssertionFailure () << "other positions in use";
	return testing::AssertionSuccess ();
}

TEST (ArrayList, PositionsAreHandedOutInOrderFromTheHint) {
	List a;
	EXPECT_EQ (adds (a, 5), (std::vector<__int64> {0, 1, 2, 3, 4}));
	EXPECT_EQ (a.size (), 256);
	a.remove (1);
	a.remove (3);
	// the search goes on from the hint at 4, not from the freed positions
	EXPECT_EQ (adds (a, 2), (std::vector<__int64> {5, 6}));
	const auto rest = adds (a, 249);
	EXPECT_EQ (rest.back (), 255);
	// past the end of the table the search wraps to the holes
	EXPECT_EQ (a.add (__int64 (1)), 1);
	EXPECT_EQ (a.add (__int64 (3)), 3);
	EXPECT_EQ (a.length (), 256);
	// full: the slots grow, the table follows and the search goes on from 3
	EXPECT_EQ (a.add (__int64 (7)), 256);
	EXPECT_EQ (a.size (), 512);
	EXPECT_EQ (a.get (3), 3);
	EXPECT_EQ (a.get (0), 100);
	a.clear ();
	EXPECT_EQ (a.length (), 0);
	EXPECT_EQ (a.add (), 0);
	EXPECT_EQ (a.get (0), 0);
}

TEST (ArrayList, RangeAndRemap) {
	List a;
	adds (a, 6);
	for (const __int64 p : {1, 3, 4})
		a.remove (p);
	EXPECT_EQ (positions (a), (std::vector<__int64> {0, 2, 5}));
	a.remap ();
	EXPECT_EQ (positions (a), (std::vector<__int64> {0, 1, 2}));
	EXPECT_EQ (a.get (0), 100);
	EXPECT_EQ (a.get (1), 102);
	EXPECT_EQ (a.get (2), 105);
	// the table now has exactly three entries
	EXPECT_KELO_ASSERT (a.get (3), kIndex, kBasic);
	// the next add grows the table back and searches on from the hint
	EXPECT_EQ (a.add (__int64 (9)), 5);
	EXPECT_EQ (positions (a), (std::vector<__int64> {0, 1, 2, 5}));
	// nothing to close: no change
	List b (4);
	adds (b, 4);
	b.remap ();
	EXPECT_EQ (positions (b), (std::vector<__int64> {0, 1, 2, 3}));
}

TEST (ArrayList, InsertMakesSureAValueExists) {
	List a (8);
	EXPECT_EQ (a.insert (5), 5);
	EXPECT_EQ (a.get (5), 0);
	a.get (5) = 55;
	EXPECT_EQ (a.insert (5), 5);
	EXPECT_EQ (a.get (5), 55);
	EXPECT_EQ (a.length (), 1);
	EXPECT_KELO_ASSERT (a.insert (8), kIndex, kBasic);
	// the hint is untouched by insert
	EXPECT_EQ (a.add (__int64 (1)), 0);
}

TEST (ArrayList, FreeOrOutsidePositionsFail) {
	List never;
	EXPECT_KELO_ASSERT (never.next_free_one (), "mRange.size () > 0", kArray);
	EXPECT_KELO_ASSERT (never.get (0), kIndex, kBasic);
	List a (4);
	adds (a, 4);
	EXPECT_EQ (a.next_free_one (), VAR_NONE);
	a.remove (2);
	EXPECT_KELO_ASSERT (a.get (2), kIndex, kBasic);
	EXPECT_KELO_ASSERT (a.get (4), kIndex, kBasic);
	EXPECT_KELO_ASSERT (a.get (-1), kIndex, kBasic);
	// a free position is refused before anything changes
	EXPECT_KELO_ASSERT (a.remove (2), kIndex, kBasic);
	EXPECT_KELO_ASSERT (a.remove (9), kIndex, kBasic);
	EXPECT_EQ (a.length (), 3);
	EXPECT_EQ (positions (a), (std::vector<__int64> {0, 1, 3}));
}

TEST (ArrayList, ARefusedTableLeavesTheListAsItWas) {
	List a (8);
	adds (a, 3);
	a.remap ();
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (a.add (__int64 (5)), "r2x != nullptr", kBasic);
	EXPECT_EQ (a.length (), 3);
	EXPECT_EQ (positions (a), (std::vector<__int64> {0, 1, 2}));
	EXPECT_EQ (a.add (__int64 (5)), 3);
}

// A value whose copy can be refused.
struct Refusable {
	int value = 0;
	bool refuse = false;

	Refusable (int v, bool r)
		: value (v), refuse (r) {}

	Refusable (const Refusable &that)
		: value (that.value), refuse (that.refuse) {
		if (refuse)
			throw std::runtime_error ("copy refused");
	}
};

// A value that cannot be built changes nothing: not the length, not the
// position the next value gets, whether the add appends, grows the slots or
// reuses a freed position.
TEST (ArrayList, ARefusedValueLeavesTheListAsItWas) {
	struct Case {
		const char *name;
		int before;
		int removed;
		__int64 next;
	};
	for (const Case &c : {Case {"append", 3, -1, 3}, Case {"growth", 256, -1, 256}, Case {"reuse", 256, 1, 1}}) {
		SCOPED_TRACE (c.name);
		Kelo::ArrayList<Refusable, ARGC<-2>> a;
		for (int i = 0; i < c.before; i++)
			a.add (Refusable (i, false));
		if (c.removed >= 0)
			a.remove (c.removed);
		const __int64 length = a.length ();
		EXPECT_THROW (a.add (Refusable (-1, true)), std::runtime_error);
		EXPECT_EQ (a.length (), length);
		EXPECT_EQ (a.add (Refusable (7, false)), c.next);
		EXPECT_EQ (a.get (c.next).value, 7);
		EXPECT_EQ (a.range ().size (), length + 1);
	}
}

TEST (ArrayList, CopyAnswersLikeTheSourceAndMoveEmptiesIt) {
	Kelo::ArrayList<std::string, ARGC<-2>> a;
	for (int i = 0; i < 10; i++)
		a.add (std::to_string (i));
	a.remove (4);
	auto b = a;
	for (__int64 p = 0; p < 10; p++) {
		if (p == 4)
			continue;
		EXPECT_EQ (b.get (p), a.get (p));
	}
	EXPECT_EQ (a.add ("x"), b.add ("y"));
	auto c = std::move (a);
	EXPECT_EQ (a.length (), 0);
	EXPECT_EQ (c.get (10), "x");
	static_assert (!std::is_copy_constructible_v<Kelo::ArrayList<std::unique_ptr<int>, ARGC<-2>>>);
}

TEST (ArrayList, IteratesPositionsAscending) {
	List a;
	adds (a, 5);
	a.remove (0);
	a.remove (3);
	std::vector<__int64> seen;
	for (const auto &v : std::as_const (a))
		seen.push_back (v);
	EXPECT_EQ (seen, (std::vector<__int64> {101, 102, 104}));
	for (auto &v : a)
		v = -v;
	EXPECT_EQ (a.get (4), -104);
	const List empty;
	EXPECT_TRUE (empty.begin () == empty.end ());
	EXPECT_EQ (empty.first_used (), VAR_NONE);
	List::ITERATOR none;
	EXPECT_KELO_ASSERT (none.peek (), "exist ()", kBasic);
}

// Random adds, inserts, removes, remaps and clears against a map from
// position to value.
TEST (ArrayList, MatchesAMapOverLongRandomRuns) {
	std::mt19937_64 random (7);
	List a;
	std::map<__int64, __int64> model;
	for (int step = 0; step < 20000; step++) {
		const auto op = random () % 100;
		if (op < 55) {
			const __int64 v = __int64 (random () % 1000000);
			const __int64 p = a.add (v);
			ASSERT_EQ (model.count (p), 0u);
			model[p] = v;
		} else if (op < 90 && !model.empty ()) {
			auto it = model.begin ();
			std::advance (it, random () % model.size ());
			a.remove (it->first);
			model.erase (it);
		} else if (op < 95) {
			const auto r = a.range ();
			if (r.size () > 0) {
				const __int64 p = __int64 (random () % std::uint64_t (r[r.size () - 1] + 1));
				a.insert (p);
				model.emplace (p, 0);
			}
		} else if (op < 99) {
			a.remap ();
			std::map<__int64, __int64> next;
			for (const auto &[p, v] : model)
				next.emplace (__int64 (next.size ()), v);
			model.swap (next);
		} else {
			a.clear ();
			model.clear ();
		}
		ASSERT_EQ (a.length (), __int64 (model.size ()));
		if (step % 16 == 0) {
			ASSERT_TRUE (holds (a, model));
		}
	}
}

// The position table as the list keeps it between operations: one flag per
// entry, the slot count, and the hint of the circular scan.
struct PositionModel {
	std::vector<bool> used;
	__int64 capacity = 0;
	__int64 length = 0;
	__int64 hint = 0;

	__int64 table () const {
		return __int64 (used.size ());
	}

	// A new value takes a slot; the table follows the slot count.
	void take_slot () {
		if (length == capacity)
			capacity = capacity >= 256 ? 2 * capacity : capacity + 256;
		length++;
		used.resize (std::size_t (capacity), false);
	}

	__int64 next_free_one () {
		const __int64 n = table ();
		const __int64 start = hint % n;
		for (hint = start; hint < n; hint++)
			if (!used[std::size_t (hint)])
				return hint;
		for (hint = 0; hint < start; hint++)
			if (!used[std::size_t (hint)])
				return hint;
		return VAR_NONE;
	}

	__int64 add () {
		take_slot ();
		const __int64 p = next_free_one ();
		used[std::size_t (p)] = true;
		return p;
	}
};

// Random runs against the model: every add gives the position the circular
// scan gives, inserts may land anywhere in the table, and copies taken along
// the way go on exactly like their source.
TEST (ArrayList, HandsOutThePositionsOfTheModelOverLongRandomRuns) {
	std::mt19937_64 random (5);
	List a;
	PositionModel model;
	std::map<__int64, __int64> values;
	for (int step = 0; step < 30000; step++) {
		const auto op = random () % 100;
		if (op < 50) {
			const __int64 v = __int64 (random () % 1000000);
			const __int64 p = model.add ();
			ASSERT_EQ (a.add (v), p);
			values[p] = v;
		} else if (op < 85 && model.length > 0) {
			auto it = values.begin ();
			std::advance (it, random () % values.size ());
			a.remove (it->first);
			model.used[std::size_t (it->first)] = false;
			model.length--;
			values.erase (it);
		} else if (op < 92 && model.table () > 0) {
			const __int64 p = __int64 (random () % std::uint64_t (model.table ()));
			ASSERT_EQ (a.insert (p), p);
			if (!model.used[std::size_t (p)]) {
				model.take_slot ();
				model.used[std::size_t (p)] = true;
				values[p] = 0;
			}
		} else if (op < 96) {
			a.remap ();
			if (model.length != model.table ()) {
				model.used.assign (std::size_t (model.length), true);
				std::map<__int64, __int64> next;
				for (const auto &[p, v] : values)
					next.emplace (__int64 (next.size ()), v);
				values.swap (next);
			}
		} else if (op < 97) {
			a.clear ();
			model.used.assign (model.used.size (), false);
			model.length = 0;
			model.hint = 0;
			values.clear ();
		} else {
			List b = a;
			auto probe = model;
			for (int k = 0; k < 3; k++)
				ASSERT_EQ (b.add (__int64 (k)), probe.add ());
			for (const auto &[p, v] : values)
				ASSERT_EQ (b.get (p), v);
		}
		ASSERT_EQ (a.length (), model.length);
		ASSERT_EQ (a.size (), model.capacity);
		if (step % 20 == 0) {
			ASSERT_TRUE (holds (a, values));
			for (__int64 p = 0; p < model.table (); p++) {
				if (!model.used[std::size_t (p)]) {
					ASSERT_TRUE (kelo_test::fails_with ([&] () { a.get (p); }, kIndex, kBasic)) << p;
				}
			}
			ASSERT_TRUE (kelo_test::fails_with ([&] () { a.get (model.table ()); }, kIndex, kBasic));
		}
	}
}

} // namespace
