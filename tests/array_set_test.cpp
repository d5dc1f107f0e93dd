/*
 * Exercises Kelo::Set, a red-black tree whose nodes live in numbered slots and carry a mapped
 * value. After changes, red_black walks the tree from the root through node () and checks key
 * order, parent links, colours and the node count, so a test can fail on a damaged tree even when
 * lookups still answer correctly. Fixed cases pin down tree shapes, slot reuse, removal, copies
 * and moves, and a long random run compares the set with a std::map that remembers each key's slot
 * and value.
 */
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kIndex = "index >= 0 && index < size ()";

using Set = Kelo::Set<__int64, ARGC<-2>>;

// Checks the search order, the parent links and the red-black rules below
// ix; returns the black height, -1 on a broken rule.
template <class SET, class K>
int black_height (const SET &s, const __int64 &ix, const __int64 &parent, const K *low, const K *high, __int64 &count) {
	// A missing child counts as one black node, so a red leaf returns 1 and a black root over two
	// red leaves returns 2.
	if (ix == VAR_NONE)
		return 1;
	const auto &n = s.node (ix);
	count++;
	if (n.mParent != parent)
		return -1;
	// A null bound means that side is open. Both comparisons are strict, so an equal key on either
	// side of an ancestor is an error too.
	if ((low != nullptr && !(*low < n.mItem)) || (high != nullptr && !(n.mItem < *high)))
		return -1;
	if (n.mRed && ((n.mLeft != VAR_NONE && s.node (n.mLeft).mRed) || (n.mRight != VAR_NONE && s.node (n.mRight).mRed)))
		return -1;
	// This node's key becomes the upper bound on the left and the lower bound on the right, so a
	// key is checked against its ancestors and not just its parent.
	const int l = black_height (s, n.mLeft, ix, low, &n.mItem, count);
	const int r = black_height (s, n.mRight, ix, &n.mItem, high, count);
	// A failure on the right alone is caught by the inequality, since a sound left side returns at
	// least 1.
	if (l < 0 || l != r)
		return -1;
	return l + (n.mRed ? 0 : 1);
}

template <class SET>
::testing::AssertionResult red_black (const SET &s) {
	if (s.root () == VAR_NONE)
		return s.length () == 0 ? ::testing::AssertionSuccess () : ::testing::AssertionFailure () << "no root";
	if (s.node (s.root ()).mRed)
		return ::testing::AssertionFailure () << "red root";
	__int64 count = 0;
	using K = std::remove_cvref_t<decltype (s.node (0).mItem)>;
	if (black_height<SET, K> (s, s.root (), VAR_NONE, nullptr, nullptr, count) < 0)
		return ::testing::AssertionFailure () << "broken tree";
	// A node that has been cut off breaks no rule in the part that is still reachable; only the
	// count shows it.
	if (count != s.length ())
		return ::testing::AssertionFailure () << "tree holds " << count << " of " << s.length ();
	return ::testing::AssertionSuccess ();
}

int height (const Set &s, const __int64 &ix) {
	if (ix == VAR_NONE)
		return 0;
	return 1 + std::max (height (s, s.node (ix).mLeft), height (s, s.node (ix).mRight));
}

// Iteration goes by slot and not by key: once 3 in slot 1 has been replaced by 1, the walk gives
// 5, 1, 9.
std::vector<__int64> walk (const Set &s) {
	std::vector<__int64> ret;
	for (const auto &k : s)
		ret.push_back (k);
	return ret;
}

TEST (Set, SlotsFollowTheFirstAddAndKeysKeepTheirFirstValue) {
	Set s;
	EXPECT_EQ (s.find (5), VAR_NONE);
	EXPECT_EQ (s.add (5, 50), 0);
	EXPECT_EQ (s.size (), 256);
	EXPECT_EQ (s.add (3, 30), 1);
	EXPECT_EQ (s.add (9, 90), 2);
	// A repeated key returns its existing slot and drops the new value, so 3 still maps to 30 and
	// the length stays 3.
	EXPECT_EQ (s.add (3, 31), 1);
	EXPECT_EQ (s.map (3), 30);
	EXPECT_EQ (s.map (4), VAR_NONE);
	EXPECT_EQ (s.length (), 3);
	EXPECT_EQ (s[2], 9);
	EXPECT_EQ (s.mapped (2), 90);
	EXPECT_EQ (walk (s), (std::vector<__int64> {5, 3, 9}));
	s.remove (1);
	EXPECT_EQ (s.add (1, 10), 1);
	EXPECT_EQ (walk (s), (std::vector<__int64> {5, 1, 9}));
	EXPECT_TRUE (red_black (s));
	s.clear ();
	EXPECT_EQ (s.length (), 0);
	EXPECT_EQ (s.size (), 256);
	EXPECT_EQ (s.add (7, 0), 0);
}

TEST (Set, BuiltFromAnArrayMapsEachKeyToItsIndex) {
	const Kelo::Array<__int64, ARGC<4>> keys {40, 10, 30, 20};
	const Set s (keys);
	// Building from an array sizes the set to its four keys, where the first add to an empty set
	// brings 256 slots.
	EXPECT_EQ (s.size (), 4);
	for (__int64 i = 0; i < 4; i++) {
		EXPECT_EQ (s.map (keys[i]), i);
		EXPECT_EQ (s.find (keys[i]), i);
	}
	EXPECT_TRUE (red_black (s));
}

TEST (Set, InsertCasesGiveTheFixedShapes) {
	// the inner grandchild: 2 becomes the black root with red children 1 and 3
	const struct {
		std::vector<__int64> keys;
	} cases[] = {{{3, 1, 2}}, {{1, 3, 2}}, {{1, 2, 3}}, {{3, 2, 1}}};
	for (const auto &c : cases) {
		Set s;
		for (const auto k : c.keys)
			s.add (k, k);
		ASSERT_TRUE (red_black (s));
		const auto &root = s.node (s.root ());
		EXPECT_EQ (root.mItem, 2);
		EXPECT_FALSE (root.mRed);
		EXPECT_EQ (s.node (root.mLeft).mItem, 1);
		EXPECT_EQ (s.node (root.mRight).mItem, 3);
		EXPECT_TRUE (s.node (root.mLeft).mRed);
		EXPECT_TRUE (s.node (root.mRight).mRed);
		EXPECT_EQ (s.node (root.mLeft).mParent, s.root ());
	}
	Set ascending;
	for (__int64 i = 1; i <= 1000; i++)
		ascending.add (i, i);
	EXPECT_TRUE (red_black (ascending));
	// A red-black tree of n keys is at most 2 * log2 (n + 1) high, here about 19.9; without
	// rebalancing, ascending keys would form a chain of 1000.
	EXPECT_LE (height (ascending, ascending.root ()), 2 * std::log2 (1001.0));
}

TEST (Set, RemoveKeepsEveryOtherSlot) {
	Set s;
	for (__int64 k : {50, 30, 70, 20, 40, 60, 80, 35, 45})
		s.add (k, k * 2);
	// 30 has two children; its successor 35 is not its right child
	const __int64 thirty = s.find (30);
	const __int64 successor = s.find (35);
	// The successor takes over the place of 30 in the tree but must stay in its own slot, because
	// callers may hold slot numbers. Copying key 35 into the slot of 30 would fail the find below.
	s.remove (thirty);
	EXPECT_TRUE (red_black (s));
	EXPECT_EQ (s.find (35), successor);
	EXPECT_EQ (s.find (30), VAR_NONE);
	for (__int64 k : {50, 70, 20, 40, 60, 80, 45})
		EXPECT_EQ (s.map (k), k * 2);
	// 70 has two children and its successor is its right child
	const __int64 eighty = s.find (80);
	s.remove (s.find (70));
	EXPECT_TRUE (red_black (s));
	EXPECT_EQ (s.find (80), eighty);
	// the root of a one-key set
	Set one;
	one.add (1, 1);
	one.remove (0);
	EXPECT_EQ (one.root (), VAR_NONE);
	EXPECT_EQ (one.add (2, 2), 0);
}

TEST (Set, RemoveOfAFreeSlotChangesNothing) {
	Set s;
	s.add (1, 1);
	s.add (2, 2);
	s.remove (0);
	EXPECT_KELO_ASSERT (s.remove (0), "used (index)", kBasic);
	EXPECT_KELO_ASSERT (s.remove (-1), kIndex, kBasic);
	EXPECT_KELO_ASSERT (s.remove (256), kIndex, kBasic);
	EXPECT_EQ (s.length (), 1);
	EXPECT_EQ (s.find (2), 1);
	EXPECT_TRUE (red_black (s));
}

TEST (Set, CopiesKeepSlotsAndSelfAssignmentKeepsTheKeys) {
	Set s;
	// 41 is prime, so k * 7 % 41 gives forty distinct keys. Key 14 comes from k = 2 and key 7 from
	// k = 1, hence the mapped value 1 further down.
	for (__int64 k = 0; k < 40; k++)
		s.add (k * 7 % 41, k);
	s.remove (s.find (14));
	Set c (s);
	for (__int64 k = 0; k < 40; k++)
		EXPECT_EQ (c.find (k * 7 % 41), s.find (k * 7 % 41));
	// The removal left a free slot that the copy has to inherit as well, or the two sets would
	// place key 100 differently. This add also brings the length back to 40.
	EXPECT_EQ (c.add (100, 0), s.add (100, 0));
	Set &self = s;
	s = self;
	EXPECT_EQ (s.length (), 40);
	EXPECT_EQ (s.map (7), 1);
	EXPECT_TRUE (red_black (s));
	Set m (std::move (s));
	EXPECT_EQ (s.length (), 0);
	EXPECT_EQ (s.find (7), VAR_NONE);
	EXPECT_EQ (m.map (7), 1);
	s = std::move (m);
	EXPECT_EQ (s.map (7), 1);
	EXPECT_EQ (m.root (), VAR_NONE);
}

TEST (Set, TextAndTripleKeys) {
	Kelo::Set<std::string, ARGC<-2>> names;
	names.add ("b", 1);
	names.add ("", 2);
	std::string moved = "a";
	names.add (std::move (moved), 3);
	EXPECT_TRUE (moved.empty ());
	std::string kept = "b";
	// The set moves out of its argument only when the key is new. "b" is already there, so kept
	// keeps its text, while moved above was emptied.
	names.add (std::move (kept), 4);
	EXPECT_EQ (kept, "b");
	EXPECT_EQ (names.map ("b"), 1);
	EXPECT_EQ (names.map (""), 2);
	EXPECT_EQ (names.map ("c"), VAR_NONE);
	EXPECT_TRUE (red_black (names));

	using Triple = Kelo::Array<__int64, ARGC<3>>;
	Kelo::Set<Triple, ARGC<-2>> cells;
	cells.add (Triple {1, 2, 3}, 0);
	cells.add (Triple {1, 2, 4}, 1);
	cells.add (Triple {-1, 0, 0}, 2);
	EXPECT_EQ (cells.map (Triple {1, 2, 4}), 1);
	EXPECT_EQ (cells.map (Triple {1, 2, 5}), VAR_NONE);
	// The two later keys fall on either side of the first, so the first stays the root.
	EXPECT_EQ (cells.node (cells.root ()).mItem, (Triple {1, 2, 3}));
}

TEST (Set, IteratorWithoutASetFails) {
	Set::CONST_ITERATOR none;
	EXPECT_KELO_ASSERT (none.peek (), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (none.next (), "exist ()", kBasic);
}

// Random adds, removes and finds against std::map; the tree is checked
// after every step and every key keeps its slot.
TEST (Set, MatchesStdMapOverLongRandomRuns) {
	std::mt19937_64 random (11);
	Set s;
	std::map<__int64, std::pair<__int64, __int64>> model;
	for (int step = 0; step < 12000; step++) {
		// The cast comes before the subtraction, as an unsigned remainder minus 350 would wrap.
		// Only 700 keys, from -350 to 349, are in play, so repeats and hits are frequent.
		const __int64 key = __int64 (random () % 700) - 350;
		const auto op = random () % 100;
		if (op < 50) {
			const __int64 slot = s.add (key, step);
			// emplace leaves an existing entry alone, which matches the set's rule that the first
			// slot and value stay.
			const auto [it, added] = model.emplace (key, std::make_pair (slot, __int64 (step)));
			ASSERT_EQ (slot, it->second.first);
		} else if (op < 90) {
			const auto it = model.find (key);
			ASSERT_EQ (s.find (key), it == model.end () ? VAR_NONE : it->second.first);
			if (it != model.end ()) {
				s.remove (it->second.first);
				model.erase (it);
			}
		} else if (op < 99) {
			const auto it = model.find (key);
			ASSERT_EQ (s.map (key), it == model.end () ? VAR_NONE : it->second.second);
		} else {
			s.clear ();
			model.clear ();
		}
		ASSERT_EQ (s.length (), __int64 (model.size ()));
		ASSERT_TRUE (red_black (s)) << "step " << step;
	}
	for (const auto &[key, value] : model)
		ASSERT_EQ (s.find (key), value.first);
}

} // namespace
