/*
 * Checks Kelo's array with a fixed length, ARGC<3>, and with a length set at run time, ARGC<-2>,
 * then the pair range ArrayRange. Refusals are matched by the text of the failed condition and
 * mostly by its source path too, so rewording a condition in the library means changing it here.
 * Tests on memory compare the heap hook's counters around a block, whose end must release what it
 * took. Element keeps its ids and its log in static members, so a test resets them before it
 * builds the elements it wants to count.
 */
#include "heap_hook.hpp"
#include "kelo_array.hpp"
#include "kelo_test.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::Array;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kArray = "dependencies/__Kelo__/kelo_array";
constexpr const char *kIndex = "index >= 0 && index < size ()";

// Logs destroyed ids; the construction of one id can be told to fail.
struct Element {
	static inline std::vector<int> destroyed;
	static inline int next_id = 0;
	// Ids start at 0, so -1 lets every construction succeed.
	static inline int fail_at = -1;
	int id;

	Element () : id (next_id++) {
		// The id is taken before the check, so a failed construction uses one up. Its destructor
		// does not run, so that id is never logged.
		dynamic_assert (id != fail_at);
	}
	Element (const Element &) : id (next_id++) {
		dynamic_assert (id != fail_at);
	}
	Element &operator= (const Element &) = default;
	~Element () {
		destroyed.push_back (id);
	}

	static void reset () {
		destroyed.clear ();
		next_id = 0;
		fail_at = -1;
	}
};

// A record with plain fields and owning members.
struct RECORD_PACK {
	__int64 mIndex;
	bool mFlag;
	double mValue;
	Array<__int64, ARGC<3>> mCell;
	Array<__int64, ARGC<-2>> mList;
	Kelo::BitSet<ARGC<-2>> mMask;
};

TEST (Array, FixedArrayFromAListOfExactlyNValues) {
	const Array<double, ARGC<3>> a {1.0, 2.0, 3.0};
	EXPECT_EQ (a.size (), 3);
	EXPECT_EQ (a.length (), 3);
	EXPECT_EQ (a[0], 1.0);
	EXPECT_EQ (a[2], 3.0);
	using Triple = Array<__int64, ARGC<3>>;
	// Too many values and too few fail on different conditions, in different files.
	EXPECT_KELO_ASSERT ((Triple {1, 2, 3, 4}), "len >= 0 && len <= SIZE::compile ()", kBasic);
	EXPECT_KELO_ASSERT ((Triple {1, 2}), "size () == LENGTH (that.size ())", kArray);
	const Triple zero;
	EXPECT_EQ (zero, (Triple {0, 0, 0}));
	const Array<Array<__int64, ARGC<2>>, ARGC<2>> nested {{1, 2}, {3, 4}};
	EXPECT_EQ (nested[1][0], 3);
}

TEST (Array, EveryIndexIsVerified) {
	Array<__int64, ARGC<-2>> a (5);
	a[4] = 9;
	EXPECT_EQ (a.get (4), 9);
	// The nearest indices outside a length of 5, one on each side.
	for (const __int64 i : {__int64 (-1), __int64 (5)}) {
		EXPECT_KELO_ASSERT (a[i], kIndex, kBasic);
		EXPECT_KELO_ASSERT (std::as_const (a).get (i), kIndex, kBasic);
	}
	Array<__int64, ARGC<-2>> empty (0);
	EXPECT_EQ (empty.size (), 0);
	EXPECT_KELO_ASSERT (empty[0], kIndex, kBasic);
	Array<__int64, ARGC<3>> fixed;
	EXPECT_KELO_ASSERT (fixed[3], kIndex, kBasic);
	using Variable = Array<__int64, ARGC<-2>>;
	// Length 0 gave an empty array above, while a negative one reaches the check for a positive
	// length.
	EXPECT_KELO_ASSERT (Variable (-1), "len > 0", kBasic);
}

TEST (Array, MakeGivesTheIndexRange) {
	const auto a = Array<__int64, ARGC<-2>>::make (0, 3);
	ASSERT_EQ (a.size (), 3);
	EXPECT_EQ (a[0], 0);
	EXPECT_EQ (a[2], 2);
	const long before = hook::allocations ();
	using Indices = Array<__int64, ARGC<-2>>;
	// An empty or reversed range gives an empty array without touching the heap.
	EXPECT_EQ (Indices::make (0, 0).size (), 0);
	EXPECT_EQ (Indices::make (0, __int64 (-1)).size (), 0);
	EXPECT_EQ (hook::allocations (), before);
	// The end is exclusive: 2, 3, 4.
	const auto b = Array<__int64, ARGC<-2>>::make (2, 5);
	ASSERT_EQ (b.size (), 3);
	EXPECT_EQ (b[0], 2);
	EXPECT_EQ (b[2], 4);
}

TEST (Array, CopyIsDeepAndMoveEmptiesTheSource) {
	Array<__int64, ARGC<-2>> a (3);
	a[0] = 7;
	auto b = a;
	b[0] = 8;
	EXPECT_EQ (a[0], 7);
	const Array<__int64, ARGC<-2>> empty;
	const long before = hook::allocations ();
	const auto copy = empty;
	EXPECT_EQ (copy.size (), 0);
	EXPECT_EQ (hook::allocations (), before);
	auto c = std::move (a);
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (c[0], 7);
	// Self-assignment must not release the elements it is about to copy.
	c = c;
	EXPECT_EQ (c[0], 7);
	// Whether the array can be copied follows its element type; moving needs no element copy.
	static_assert (!std::is_copy_constructible_v<Array<std::unique_ptr<int>, ARGC<-2>>>);
	static_assert (std::is_move_constructible_v<Array<std::unique_ptr<int>, ARGC<-2>>>);
}

TEST (Array, OrderIsLexicographic) {
	using Triple = Array<__int64, ARGC<3>>;
	const struct {
		Triple a, b;
		bool less;
	} cases[] = {
		{{1, 5, 0}, {2, 0, 0}, true},
		{{1, 2, 3}, {1, 2, 4}, true},
		{{-1, 0, 0}, {0, 0, 0}, true},
		{{1, 2, 3}, {1, 2, 3}, false},
		{{2, 0, 0}, {1, 9, 9}, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ (c.a < c.b, c.less);
		// Equal only if neither side is less: {2, 0, 0} against {1, 9, 9} is not less, but the
		// reverse is, so == must be false.
		EXPECT_EQ (c.a == c.b, !c.less && !(c.b < c.a));
	}
	const Triple t {4, 5, 6};
	EXPECT_EQ (t.compare (t), 0);
	EXPECT_FALSE (t < t);
}

TEST (Array, IteratorsWalkEveryElementAndCheckTheirArray) {
	Array<__int64, ARGC<-2>> a (4);
	__int64 n = 0;
	for (auto &i : a)
		i = n++;
	std::vector<__int64> seen;
	for (const auto &i : std::as_const (a))
		seen.push_back (i);
	EXPECT_EQ (seen, (std::vector<__int64> {0, 1, 2, 3}));
	const Array<__int64, ARGC<-2>> empty;
	EXPECT_TRUE (empty.begin () == empty.end ());
	// A default iterator has no array and fails on exist (); end () has one and fails on the index
	// instead.
	Array<__int64, ARGC<-2>>::ITERATOR none;
	EXPECT_KELO_ASSERT (none.peek (), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (none.next (), "exist ()", kBasic);
	auto past = a.end ();
	EXPECT_KELO_ASSERT (past.peek (), kIndex, kBasic);
}

TEST (Array, RecordsAreValueInitialisedAndCopiedDeeply) {
	const long allocs = hook::allocations ();
	const long frees = hook::releases ();
	{
		Array<RECORD_PACK, ARGC<-2>> a (3);
		for (const auto &r : std::as_const (a)) {
			EXPECT_EQ (r.mIndex, 0);
			EXPECT_FALSE (r.mFlag);
			EXPECT_EQ (r.mValue, 0.0);
			EXPECT_EQ (r.mCell, (Array<__int64, ARGC<3>> {0, 0, 0}));
			EXPECT_EQ (r.mList.size (), 0);
			EXPECT_EQ (r.mMask.size (), 0);
		}
		a[1].mList = Array<__int64, ARGC<-2>> (2);
		a[1].mMask = Kelo::BitSet<ARGC<-2>> (10);
		a[1].mMask.add (3);
		auto b = a;
		b[1].mList[0] = 5;
		b[1].mMask.add (4);
		// The writes to b must not reach a. A mask's length () counts its members: {3} in a, {3,
		// 4} in b.
		EXPECT_EQ (a[1].mList[0], 0);
		EXPECT_EQ (a[1].mMask.length (), 1);
		EXPECT_EQ (b[1].mMask.length (), 2);
	}
	EXPECT_EQ (hook::allocations () - allocs, hook::releases () - frees);
}

TEST (Array, ElementsAreReleasedInTheFixedOrders) {
	Element::reset ();
	{
		Array<Element, ARGC<-2>> a (4);
	}
	// Elements of a run-time length go first to last, those of a fixed length last to first.
	EXPECT_EQ (Element::destroyed, (std::vector<int> {0, 1, 2, 3}));
	Element::reset ();
	{
		Array<Element, ARGC<3>> a;
	}
	EXPECT_EQ (Element::destroyed, (std::vector<int> {2, 1, 0}));
}

TEST (Array, AFailingElementUndoesTheConstruction) {
	using Elements = Array<Element, ARGC<-2>>;
	const long allocs = hook::allocations ();
	const long frees = hook::releases ();
	Element::reset ();
	Element::fail_at = 3;
	EXPECT_KELO_ASSERT (Elements (5), "id != fail_at");
	// Ids 0 to 2 were built when 3 failed. They are undone in reverse, unlike the release of a
	// complete array of this type.
	EXPECT_EQ (Element::destroyed, (std::vector<int> {2, 1, 0}));

	Element::reset ();
	{
		const Elements a (4);
		// The source holds ids 0 to 3 and the copy takes 4 and 5 before failing at 6. The source
		// is still alive at the check, so only 5 and 4 are logged.
		Element::fail_at = 6;
		EXPECT_KELO_ASSERT (Elements b (a), "id != fail_at");
		EXPECT_EQ (Element::destroyed, (std::vector<int> {5, 4}));
	}
	EXPECT_EQ (hook::allocations () - allocs, hook::releases () - frees);
}

TEST (ArrayRange, VisitsEveryPairRowByRow) {
	std::vector<std::pair<__int64, __int64>> seen;
	for (const auto &p : Kelo::ArrayRange<ARGC<2>> (3, 2))
		seen.emplace_back (p[0], p[1]);
	// The first coordinate runs fastest: with width 3, the fourth pair is {0, 1}.
	EXPECT_EQ (seen, (std::vector<std::pair<__int64, __int64>> {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
	int n = 0;
	for (const auto &p : Kelo::ArrayRange<ARGC<2>> (0, 5)) {
		(void) p;
		n++;
	}
	EXPECT_EQ (n, 0);
	Kelo::ArrayRange<ARGC<2>>::Iterator none;
	EXPECT_KELO_ASSERT (none.next (), "exist ()", kBasic);
	using Range = Kelo::ArrayRange<ARGC<2>>;
	EXPECT_KELO_ASSERT (Range (-1, 2), "width >= 0 && height >= 0", kArray);
	// Each side fits in 64 bits, but their product, 2 to the 80th, does not.
	EXPECT_KELO_ASSERT (Range (__int64 (1) << 40, __int64 (1) << 40), "r1x", kArray);
}

} // namespace
