/*
 * Exercises AnyRef as an owning handle to one heap value, both typed and in its void form, where
 * the type is named at the point of access. A value is built by make, passed between handles by
 * move, read through to and duplicated by clone. Tracked keeps a static count of live instances,
 * so the tests that use it set the count to zero before they build anything. The heap hook's
 * counters show that a failed make or a refused clone leaves no block behind.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <memory>
#include <string>
#include <vector>

namespace {

using Kelo::AnyRef;
namespace hook = kelo_test::heap_hook;

// Counts live instances; the constructor can be told to fail.
struct Tracked {
	static inline int live = 0;
	std::vector<int> items;

	explicit Tracked (std::vector<int> items_, bool fail = false) : items (std::move (items_)) {
		// The check throws before the count rises. The destructor does not run for a half-built
		// object, so live stays right.
		dynamic_assert (!fail);
		live++;
	}
	Tracked (const Tracked &that) : items (that.items) {
		live++;
	}
	~Tracked () {
		live--;
	}
};

// Its deleted copy constructor is what makes clone give an empty handle.
struct Pinned {
	int value = 0;
	Pinned () = default;
	Pinned (const Pinned &) = delete;
};

struct SameLayoutAsInt {
	int x;
};

TEST (AnyRef, EmptyHandlesFailTypedAccess) {
	AnyRef<void> none;
	const AnyRef<int> typed;
	EXPECT_FALSE (none.exist ());
	EXPECT_KELO_ASSERT (none.type_mid (), "exist ()", "dependencies/__Kelo__/kelo_basic");
	EXPECT_KELO_ASSERT (none.to<int> (), "exist ()");
	EXPECT_KELO_ASSERT (typed.to (), "exist ()");
	EXPECT_FALSE (none.clone ().exist ());
}

TEST (AnyRef, ValueStaysPutWhileHandlesMove) {
	auto made = AnyRef<std::string>::make ("node");
	std::string *const address = &made.to ();
	AnyRef<void> untyped (std::move (made));
	EXPECT_FALSE (made.exist ());
	std::vector<AnyRef<void>> grown;
	grown.push_back (std::move (untyped));
	// A hundred more handles force the vector to reallocate, which relocates the handle in slot 0
	// but not its string.
	for (int i = 0; i < 100; i++)
		grown.emplace_back ();
	EXPECT_EQ (&grown[0].to<std::string> (), address);
	EXPECT_EQ (grown[0].to<std::string> (), "node");
}

TEST (AnyRef, TypeIdsAreExactAndLayoutChecksAreNot) {
	AnyRef<void> a = AnyRef<int>::make (7);
	AnyRef<void> b = AnyRef<SameLayoutAsInt>::make (SameLayoutAsInt {8});
	EXPECT_EQ (a.type_mid (), Kelo::Class<int>::static_type_mid ());
	EXPECT_NE (a.type_mid (), b.type_mid ());
	// Only the layout is compared by typed access.
	EXPECT_EQ (a.to<SameLayoutAsInt> ().x, 7);
	// A double is larger than the stored int and a char is smaller, so both fail the layout check.
	EXPECT_KELO_ASSERT (a.to<double> (), "r1x", "dependencies/__Kelo__/kelo_core");
	EXPECT_KELO_ASSERT (a.to<char> (), "r1x");
	const AnyRef<void> &constant = a;
	EXPECT_EQ (constant.to<int> (), 7);
}

TEST (AnyRef, AssignmentReleasesTheOldValueOnce) {
	Tracked::live = 0;
	{
		auto a = AnyRef<Tracked>::make (std::vector<int> {1});
		auto b = AnyRef<Tracked>::make (std::vector<int> {2});
		a = std::move (a);
		EXPECT_EQ (a.to ().items, std::vector<int> {1});
		// The value {1} dies here and {2} changes owner, so live falls from 2 to 1.
		a = std::move (b);
		EXPECT_EQ (Tracked::live, 1);
		EXPECT_FALSE (b.exist ());
		EXPECT_EQ (a.to ().items, std::vector<int> {2});
		a = AnyRef<Tracked> ();
		EXPECT_EQ (Tracked::live, 0);
		EXPECT_FALSE (a.exist ());
	}
	EXPECT_EQ (Tracked::live, 0);
}

// A handle assigned from a handle that lives inside its own old value.
TEST (AnyRef, AssignmentFromInsideTheOldValue) {
	struct Box {
		AnyRef<void> inner;
	};
	auto outer = AnyRef<Box>::make ();
	outer.to ().inner = AnyRef<std::string>::make ("kept");
	AnyRef<void> handle = std::move (outer);
	// The source sits inside the Box that this assignment releases, so its string must be taken
	// out first.
	handle = std::move (handle.to<Box> ().inner);
	EXPECT_EQ (handle.to<std::string> (), "kept");
}

TEST (AnyRef, CloneCopiesDeeplyOrGivesEmpty) {
	Tracked::live = 0;
	const AnyRef<void> source = AnyRef<Tracked>::make (std::vector<int> {1, 2});
	AnyRef<void> copy = source.clone ();
	copy.to<Tracked> ().items.push_back (3);
	EXPECT_EQ (source.to<Tracked> ().items.size (), 2u);
	EXPECT_EQ (copy.to<Tracked> ().items.size (), 3u);
	EXPECT_EQ (copy.type_mid (), source.type_mid ());

	const AnyRef<void> pinned = AnyRef<Pinned>::make ();
	// Read after pinned is made, so the comparison covers clone alone.
	const long before = hook::allocations ();
	EXPECT_FALSE (pinned.clone ().exist ());
	EXPECT_EQ (hook::allocations (), before);
}

TEST (AnyRef, FailedMakeLeavesNoBlock) {
	Tracked::live = 0;
	const long allocs = hook::allocations ();
	const long frees = hook::releases ();
	EXPECT_KELO_ASSERT (AnyRef<Tracked>::make (std::vector<int> {1}, true), "!fail");
	// The vectors take blocks too, so allocations are compared with releases and not with a fixed
	// number.
	EXPECT_EQ (hook::allocations () - allocs, hook::releases () - frees);
	EXPECT_EQ (Tracked::live, 0);
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (AnyRef<int>::make (1), "r1x != nullptr");
}

TEST (AnyRef, EmptyRecordsNeedNoAlignment) {
	struct Node {};
	auto node = AnyRef<Node>::make ();
	// An empty struct still has size 1 in C++.
	EXPECT_EQ (Kelo::Class<Node>::static_type_abi ().mSize, 1);
	EXPECT_NO_THROW (node.to ());
}

} // namespace
