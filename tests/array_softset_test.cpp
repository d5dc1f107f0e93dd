/*
 * Exercises Kelo::SoftSet, a search tree balanced by subtree size whose nodes live in a heap that
 * several sets can share. Keys iterate in the order they were added, while find and map go through
 * the tree. size_balanced recomputes the subtree sizes from the root and compares them with the
 * stored weights and the set's length. Tests cover sets without a heap, shared heaps, appending
 * one set to another and moves; a random run drives three sets on one heap against
 * insertion-ordered models.
 */
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::VAR_NONE;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";

using Names = Kelo::SoftSet<std::string, ARGC<-2>>;
using Numbers = Kelo::SoftSet<__int64, ARGC<-2>>;

// Checks search order, subtree sizes and the size balance below ix; returns
// the subtree size, -1 on a broken rule.
template <class SET, class K>
__int64 balanced (const SET &s, const __int64 &ix, const K *low, const K *high) {
	if (ix == VAR_NONE)
		return 0;
	const auto &n = s.node (ix);
	if ((low != nullptr && !(*low < n.mItem)) || (high != nullptr && !(n.mItem < *high)))
		return -1;
	const __int64 l = balanced (s, n.mLeft, low, &n.mItem);
	const __int64 r = balanced (s, n.mRight, &n.mItem, high);
	// A node's weight counts itself and both subtrees, so a leaf weighs 1. The sign tests come
	// first so that a -1 from below cannot enter the sum.
	if (l < 0 || r < 0 || n.mWeight != l + r + 1)
		return -1;
	const auto weight = [&] (const __int64 &i) { return i == VAR_NONE ? __int64 (0) : s.node (i).mWeight; };
	// Neither child of the left node may outweigh the right subtree, and the next test mirrors
	// this. A chain 1, 2, 3 rooted at 1 breaks the mirrored rule: the left weight is 0, but the
	// right child has a child of weight 1.
	if (n.mLeft != VAR_NONE && (r < weight (s.node (n.mLeft).mLeft) || r < weight (s.node (n.mLeft).mRight)))
		return -1;
	if (n.mRight != VAR_NONE && (l < weight (s.node (n.mRight).mLeft) || l < weight (s.node (n.mRight).mRight)))
		return -1;
	return n.mWeight;
}

template <class SET>
::testing::AssertionResult size_balanced (const SET &s) {
	using K = std::remove_cvref_t<decltype (s.node (0).mItem)>;
	const __int64 n = balanced<SET, K> (s, s.root (), nullptr, nullptr);
	// A broken tree yields -1, which no length equals, so this one comparison catches both a
	// broken rule and lost nodes.
	if (n != s.length ())
		return ::testing::AssertionFailure () << "tree of " << n << " for " << s.length () << " keys";
	return ::testing::AssertionSuccess ();
}

template <class SET>
auto keys (const SET &s) {
	std::vector<std::remove_cvref_t<decltype (s.node (0).mItem)>> ret;
	for (const auto &n : s)
		ret.push_back (n.mItem);
	return ret;
}

TEST (SoftSet, WithoutAHeapItIsEmptyAndRefusesKeys) {
	// A default-built set has no heap. Lookups treat it as empty, but adding needs somewhere to
	// put the node and is refused; Names (0) does have a heap, one that starts with no capacity.
	Names s;
	EXPECT_EQ (s.find ("a"), VAR_NONE);
	EXPECT_EQ (s.map ("a"), VAR_NONE);
	EXPECT_EQ (s.length (), 0);
	EXPECT_EQ (s.size (), 0);
	EXPECT_EQ (s.range ().size (), 0);
	EXPECT_TRUE (keys (s).empty ());
	EXPECT_KELO_ASSERT (s.add ("a", 1), "mHeap.exist ()", kArray);
	EXPECT_KELO_ASSERT (s.add (std::string ("a"), 1), "mHeap.exist ()", kArray);
	const Names other (0);
	EXPECT_KELO_ASSERT (s.appand (other), "mHeap.exist ()", kArray);
	Names::CONST_ITERATOR none;
	EXPECT_KELO_ASSERT (none.peek (), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (none.next (), "exist ()", kBasic);
}

TEST (SoftSet, KeysComeBackInTheOrderOfAdding) {
	Names s (0);
	EXPECT_EQ (s.add ("b", 1), 0);
	EXPECT_EQ (s.size (), 256);
	s.add ("a", 2);
	s.add ("c", 3);
	// The second "a" changes neither its place nor its value, so the order stays b, a, c and "a"
	// still maps to 2.
	s.add ("a", 4);
	EXPECT_EQ (keys (s), (std::vector<std::string> {"b", "a", "c"}));
	const auto r = s.range ();
	ASSERT_EQ (r.size (), 3);
	EXPECT_EQ (s[r[1]], "a");
	EXPECT_EQ (s.map ("a"), 2);
	EXPECT_EQ (s.mapped (r[2]), 3);
	EXPECT_TRUE (size_balanced (s));
}

TEST (SoftSet, AscendingKeysGiveAPerfectTree) {
	Numbers s (0);
	for (__int64 k = 1; k <= 7; k++)
		s.add (k, k);
	const auto &root = s.node (s.root ());
	// Inserting 1 to 7 in order must rotate the root up to 4, with 3 + 3 + 1 = 7 nodes.
	EXPECT_EQ (root.mItem, 4);
	EXPECT_EQ (root.mWeight, 7);
	EXPECT_EQ (s.node (root.mLeft).mWeight, 3);
	EXPECT_EQ (s.node (root.mRight).mWeight, 3);
	EXPECT_EQ (s.node (s.node (root.mLeft).mLeft).mWeight, 1);
	EXPECT_EQ (s.node (s.node (root.mRight).mRight).mWeight, 1);
	EXPECT_TRUE (size_balanced (s));
}

TEST (SoftSet, SetsOnOneHeapShareItsSlotsButNotTheirKeys) {
	Names first (0);
	Names second (first.heap ());
	EXPECT_EQ (first.add ("b", 1), 0);
	EXPECT_EQ (second.add ("a", 2), 1);
	EXPECT_EQ (first.find ("a"), VAR_NONE);
	EXPECT_EQ (second.find ("b"), VAR_NONE);
	// size () counts the set's own keys plus the free slots of the shared heap. Two of the 256
	// slots are taken, so each set sees 1 + 254 = 255, and a key added by a third set lowers that
	// to 254.
	EXPECT_EQ (first.size (), 255);
	EXPECT_EQ (second.size (), 255);
	{
		Names third (first.heap ());
		third.add ("x", 0);
	}
	// a set that goes leaves its nodes in the heap
	EXPECT_EQ (first.size (), 254);
	// the heap outlives the set that made it
	Names kept (first.heap ());
	// The first set gives up its share here, yet second and kept still hold the heap. Slots 0 to 2
	// stay taken, the last by the set that has already gone, so "y" gets slot 3.
	first = Names ();
	EXPECT_EQ (second.map ("a"), 2);
	EXPECT_EQ (kept.add ("y", 5), 3);
}

TEST (SoftSet, AppandAddsOnlyTheNewKeysInTheOtherOrder) {
	Names a (0);
	a.add ("k", 1);
	a.add ("m", 2);
	Names b (a.heap ());
	b.add ("z", 10);
	b.add ("m", 20);
	b.add ("a", 30);
	// Of z, m and a only z and a are new; they follow k and m in that order with their values, and
	// "m" keeps 2 rather than taking 20.
	a.appand (b);
	EXPECT_EQ (keys (a), (std::vector<std::string> {"k", "m", "z", "a"}));
	EXPECT_EQ (a.map ("m"), 2);
	EXPECT_EQ (a.map ("a"), 30);
	EXPECT_TRUE (size_balanced (a));
	// onto itself: nothing new
	a.appand (a);
	EXPECT_EQ (a.length (), 4);
	// from a set without a heap: nothing
	a.appand (Names ());
	EXPECT_EQ (a.length (), 4);
	// from another heap, reserving the room first
	Names c (0);
	c.appand (a);
	EXPECT_EQ (keys (c), keys (a));
	// the room was reserved exactly
	EXPECT_EQ (c.size (), 4);
}

TEST (SoftSet, MoveHandsTheHeapOver) {
	Numbers a (4);
	a.add (3, 1);
	Numbers b (std::move (a));
	EXPECT_EQ (a.length (), 0);
	// A size of 0 shows that the heap left with the keys, so the source is now like a
	// default-built set.
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (a.find (3), VAR_NONE);
	EXPECT_EQ (b.map (3), 1);
	a = std::move (b);
	EXPECT_EQ (a.map (3), 1);
	EXPECT_EQ (b.find (3), VAR_NONE);
	static_assert (!std::is_copy_constructible_v<Numbers>);
}

// Random adds to three sets on one heap against insertion-ordered models;
// each tree is checked after every step.
TEST (SoftSet, MatchesAnInsertionOrderedModelOverLongRandomRuns) {
	std::mt19937_64 random (5);
	Numbers sets[3] = {Numbers (0), Numbers (), Numbers ()};
	// The second and third sets are replaced by sets on the first one's heap, so their nodes
	// interleave in one pool of slots while the trees must stay separate.
	sets[1] = Numbers (sets[0].heap ());
	sets[2] = Numbers (sets[0].heap ());
	std::vector<__int64> order[3];
	std::map<__int64, __int64> mapped[3];
	for (int step = 0; step < 6000; step++) {
		const auto which = random () % 3;
		const __int64 key = __int64 (random () % 2000) - 1000;
		if (random () % 50 == 0) {
			const auto from = random () % 3;
			sets[which].appand (sets[from]);
			// This is a copy because from may equal which, and the loop must not walk a vector
			// that it may also append to.
			const auto other = order[from];
			for (const auto k : other)
				if (mapped[which].emplace (k, mapped[from][k]).second)
					order[which].push_back (k);
		} else {
			sets[which].add (key, step);
			if (mapped[which].emplace (key, step).second)
				order[which].push_back (key);
		}
		ASSERT_EQ (sets[which].length (), __int64 (order[which].size ()));
		ASSERT_TRUE (size_balanced (sets[which])) << "step " << step;
		ASSERT_EQ (sets[which].map (key), mapped[which].count (key) ? mapped[which][key] : VAR_NONE);
	}
	for (int i = 0; i < 3; i++)
		ASSERT_EQ (keys (sets[i]), order[i]);
}

} // namespace
