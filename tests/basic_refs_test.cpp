/*
 * Exercises four kinds of handle: AutoRef owns one value alone, SharedRef shares one among several
 * owners, UniqueRef pairs a value with the function that releases it, and PhanRef points at a
 * value it does not own. They follow common rules: access through an empty handle fails "exist
 * ()", and a move empties its source while a self-move changes nothing. The owning kinds are also
 * assigned from a handle that lives inside their own old value, where the new value must be
 * secured before the old one is released. Tracked and NoLeak reveal values and blocks that outlive
 * their owners.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::AutoRef;
using Kelo::PhanRef;
using Kelo::SharedRef;
using Kelo::SPECIALIZATION;
using Kelo::UniqueRef;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";

// Counts live instances; the constructor can be told to fail.
struct Tracked {
	static inline int live = 0;
	std::string text;

	explicit Tracked (std::string text_ = "", bool fail = false) : text (std::move (text_)) {
		// A refused construction leaves here before live is raised, and no destructor will lower
		// it again.
		dynamic_assert (!fail);
		live++;
	}
	Tracked (const Tracked &that) : text (that.text) {
		live++;
	}
	~Tracked () {
		live--;
	}
};

// Not copyable, so AutoRef picks the variant with copy flag 0 for it.
struct Pinned {
	int value = 0;
	Pinned () = default;
	Pinned (const Pinned &) = delete;
};

// The heap's balance over a scope: every block taken was given back.
struct NoLeak {
	long allocs = hook::allocations ();
	long frees = hook::releases ();
	// Compares differences, not totals, so blocks taken by earlier code do not matter.
	bool balanced () const {
		return hook::allocations () - allocs == hook::releases () - frees;
	}
};

// ---- AutoRef ----

TEST (AutoRef, IsBuiltOnItsCopyFlagVariant) {
	// The flag in the base is 1 for a copyable type and 0 otherwise. It describes the value:
	// AutoRef itself cannot be copied in either case.
	EXPECT_TRUE ((std::is_base_of_v<AutoRef<SPECIALIZATION<std::string, ARGC<1>>>, AutoRef<std::string>>));
	EXPECT_TRUE ((std::is_base_of_v<AutoRef<SPECIALIZATION<Pinned, ARGC<0>>>, AutoRef<Pinned>>));
	EXPECT_FALSE (std::is_copy_constructible_v<AutoRef<std::string>>);
	EXPECT_EQ (sizeof (AutoRef<std::string>), sizeof (void *));
}

TEST (AutoRef, EmptyAndOwningAccess) {
	AutoRef<std::string> empty;
	const AutoRef<std::string> &constant = empty;
	EXPECT_FALSE (empty.exist ());
	EXPECT_KELO_ASSERT (empty.to (), "exist ()", kBasic);
	// The const and the non-const form of to are separate paths, and both must check.
	EXPECT_KELO_ASSERT (constant.to (), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (empty->size (), "exist ()");

	// make passes its arguments on to the constructor, here string (3, 'a'), which gives "aaa".
	auto made = AutoRef<std::string>::make (3, 'a');
	std::string *const address = &made.to ();
	made->append ("b");
	AutoRef<std::string> moved (std::move (made));
	EXPECT_FALSE (made.exist ());
	// The address is unchanged: moving the handle does not move the string.
	EXPECT_EQ (&moved.to (), address);
	EXPECT_EQ (std::as_const (moved).to (), "aaab");
}

TEST (AutoRef, AssignmentReleasesTheOldValueOnce) {
	Tracked::live = 0;
	{
		auto a = AutoRef<Tracked>::make ("one");
		auto b = AutoRef<Tracked>::make ("two");
		a = std::move (a);
		EXPECT_EQ (a->text, "one");
		// "one" is destroyed at this point, not at the end of the scope, so live falls from 2 to
		// 1.
		a = std::move (b);
		EXPECT_EQ (Tracked::live, 1);
		EXPECT_FALSE (b.exist ());
		EXPECT_EQ (a->text, "two");
		a = AutoRef<Tracked> ();
		EXPECT_EQ (Tracked::live, 0);
	}
	EXPECT_EQ (Tracked::live, 0);
}

// A handle assigned from a handle that lives inside its own old value.
struct AutoNode {
	std::string text;
	// The base of AutoRef depends on whether AutoNode can be copied, which is not known until the
	// struct is complete. The extra pointer puts that question off.
	std::unique_ptr<AutoRef<AutoNode>> child;

	explicit AutoNode (std::string text_) : text (std::move (text_)) {}
};

TEST (AutoRef, AssignmentFromInsideTheOldValue) {
	auto root = AutoRef<AutoNode>::make ("root");
	root->child = std::make_unique<AutoRef<AutoNode>> (AutoRef<AutoNode>::make ("child"));
	// The child handle belongs to the root node, so it must be emptied into root before that node
	// is deleted.
	root = std::move (*root->child);
	EXPECT_EQ (root->text, "child");
}

TEST (AutoRef, FailedMakeLeavesNoBlock) {
	Tracked::live = 0;
	const NoLeak heap;
	// Here the constructor fails after its block was taken. In the second case the block itself is
	// refused.
	EXPECT_KELO_ASSERT (AutoRef<Tracked>::make ("x", true), "!fail");
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (AutoRef<Tracked>::make ("x"), "r1x != nullptr", kBasic);
	EXPECT_TRUE (heap.balanced ());
	EXPECT_EQ (Tracked::live, 0);
}

// ---- SharedRef ----

TEST (SharedRef, OwnersShareOneValue) {
	Tracked::live = 0;
	const NoLeak heap;
	{
		const auto first = SharedRef<Tracked>::make ("shared");
		{
			const SharedRef<Tracked> second = first;
			// Sharing does not make the value read-only.
			second.to ().text = "changed";
			EXPECT_EQ (&second.to (), &first.to ());
		}
		// The inner owner has gone, but first still holds a share, so the value lives on.
		EXPECT_EQ (Tracked::live, 1);
		EXPECT_EQ (first.to ().text, "changed");
	}
	EXPECT_EQ (Tracked::live, 0);
	EXPECT_TRUE (heap.balanced ());

	const SharedRef<Tracked> empty;
	// Copying an empty handle has no count to raise and must simply give another empty one.
	const SharedRef<Tracked> copy = empty;
	EXPECT_FALSE (copy.exist ());
	EXPECT_KELO_ASSERT (empty.to (), "exist ()", kBasic);
}

TEST (SharedRef, AssignmentCases) {
	Tracked::live = 0;
	auto a = SharedRef<Tracked>::make ("a");
	auto b = SharedRef<Tracked>::make ("b");
	// A second owner of "a", used for the assignment between two handles that already share a
	// value.
	auto a2 = a;

	a = a;
	a = std::move (a);
	// Source and target own the same value. Its count must not drop to zero on the way, or the
	// value would be destroyed while still in use.
	a = a2;
	EXPECT_EQ (a.to ().text, "a");
	EXPECT_EQ (Tracked::live, 2);

	// Onto the last owner of another value: that value goes first.
	b = a;
	EXPECT_EQ (Tracked::live, 1);
	EXPECT_EQ (b.to ().text, "a");

	SharedRef<Tracked> c;
	c = std::move (b);
	EXPECT_FALSE (b.exist ());
	// Together with the next line this leaves c as the last owner of "a".
	a = SharedRef<Tracked> ();
	a2 = SharedRef<Tracked> ();
	EXPECT_EQ (Tracked::live, 1);
	auto d = c;
	// Gives up one share. d still holds the other, so the value stays.
	c.release ();
	EXPECT_FALSE (c.exist ());
	EXPECT_EQ (Tracked::live, 1);
	// Taking over null drops the share held so far. It was the last one, so the value is
	// destroyed.
	d.aquire (nullptr);
	EXPECT_FALSE (d.exist ());
	EXPECT_EQ (Tracked::live, 0);
}

// Copy and move assignment from a handle inside the target's own old value.
struct SharedNode {
	std::string text;
	SharedRef<SharedNode> next;

	explicit SharedNode (std::string text_) : text (std::move (text_)) {}
};

TEST (SharedRef, AssignmentFromInsideTheOldValue) {
	auto head = SharedRef<SharedNode>::make ("head");
	head.to ().next = SharedRef<SharedNode>::make ("second");
	head.to ().next.to ().next = SharedRef<SharedNode>::make ("third");
	// "second" is owned by the node about to be released. It must gain its new share first, or it
	// would be destroyed together with "head".
	head = head.to ().next;
	EXPECT_EQ (head.to ().text, "second");
	// The same with a move: next must be emptied before its node goes.
	head = std::move (head.to ().next);
	EXPECT_EQ (head.to ().text, "third");
}

TEST (SharedRef, HoldsAFixedBufferBuiltInPlace) {
	// A fixed buffer cannot be copied, so it has to be constructed from the length inside the
	// shared block.
	const auto bytes = SharedRef<Kelo::Buffer<unsigned char, ARGC<-1>>>::make (16);
	EXPECT_EQ (bytes.to ().size (), 16);
	bytes.to ().get (15) = 7;
	const auto other = bytes;
	EXPECT_EQ (other.to ().get (15), 7);
}

// ---- UniqueRef ----

// Counts the releases of the handles it made.
struct Handles {
	int releases = 0;
	std::vector<int> released;

	// The first function writes the handle into the value and the second logs its release. The
	// second keeps a pointer to this object, so Handles must outlive the refs it opens.
	UniqueRef<int> open (int handle) {
		return UniqueRef<int> ([handle] (int &me) { me = handle; }, [this] (int &me) {
			releases++;
			released.push_back (me);
		});
	}
};

TEST (UniqueRef, ReleasesExactlyOnce) {
	Handles handles;
	{
		auto a = handles.open (1);
		EXPECT_EQ (a.to (), 1);
		// The value is read-only through the handle, so the number to be released stays the one
		// that was opened.
		static_assert (std::is_same_v<decltype (a.to ()), const int &>);
		UniqueRef<int> b (std::move (a));
		EXPECT_FALSE (a.exist ());
		UniqueRef<int> c;
		c = std::move (b);
		c = std::move (c);
		// Two moves and a self-move have passed the handle on without releasing it.
		EXPECT_EQ (handles.releases, 0);
		EXPECT_KELO_ASSERT (a.to (), "exist ()", kBasic);
	}
	EXPECT_EQ (handles.released, std::vector<int> {1});
}

TEST (UniqueRef, AssignmentReleasesTheOldHandleFirst) {
	Handles handles;
	{
		auto a = handles.open (1);
		auto b = handles.open (2);
		a = std::move (b);
		// Handle 1 is released by the assignment itself, not when the scope ends.
		EXPECT_EQ (handles.released, std::vector<int> {1});
		EXPECT_EQ (a.to (), 2);
		a = UniqueRef<int> ();
		EXPECT_EQ (handles.released, (std::vector<int> {1, 2}));
	}
	// Both releases have already happened, and the empty handles add none at the end of the scope.
	EXPECT_EQ (handles.releases, 2);
}

TEST (UniqueRef, FailingInitRunsNoRelease) {
	int releases = 0;
	const NoLeak heap;
	// If the init function fails there is no handle to give back, so the release function must not
	// run.
	EXPECT_KELO_ASSERT (UniqueRef<int> ([] (int &me) {
		const int r1x = -1;
		dynamic_assert (r1x >= 0);
		me = r1x;
	},
							    [&releases] (int &) { releases++; }),
			    "r1x >= 0");
	// This init function would succeed, so the refused block is the one cause of failure, and
	// again no release may follow.
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (UniqueRef<int> ([] (int &me) { me = 1; }, [&releases] (int &) { releases++; }), "r1x != nullptr", kBasic);
	EXPECT_EQ (releases, 0);
	EXPECT_TRUE (heap.balanced ());
}

// The value is a pointer to a box that holds the source handle.
struct Box {
	UniqueRef<Box *> inner;
	int id;
};

UniqueRef<Box *> make_box (int id, int &released) {
	// Deleting a box also destroys its inner handle, which releases the box held there in turn.
	return UniqueRef<Box *> ([id] (Box *&me) { me = new Box {UniqueRef<Box *> (), id}; }, [&released] (Box *&me) {
		released++;
		delete me;
	});
}

TEST (UniqueRef, AssignmentFromInsideTheOldValue) {
	int released = 0;
	{
		auto outer = make_box (1, released);
		outer.to ()->inner = make_box (2, released);
		// Box 1 owns the handle to box 2. If box 1 were deleted before the handle was moved out,
		// box 2 would go too and released would be 2.
		outer = std::move (outer.to ()->inner);
		EXPECT_EQ (released, 1);
		EXPECT_EQ (outer.to ()->id, 2);
	}
	EXPECT_EQ (released, 2);
}

// A failing release ends the process with the assertion "false".
void print_and_abort () {
	try {
		// Rethrows the exception that ended the process, the way for a terminate handler to learn
		// its type.
		throw;
	} catch (const Kelo::Exception &e) {
		// The death tests match what is written to stderr, so the text has to be printed before
		// the process ends.
		std::fputs (e.what (), stderr);
	} catch (...) {
	}
	// A terminate handler must not return.
	std::abort ();
}

TEST (UniqueRefDeathTest, FailingReleaseEndsTheProcess) {
	// This style runs the test in a freshly started process instead of a bare fork, which matters
	// once threads may exist.
	GTEST_FLAG_SET (death_test_style, "threadsafe");
	// The value is 1, so the release fails its own check. The message expected is "false" and not
	// "me == 0", as the failure is reported by the handle.
	EXPECT_DEATH (
		{
			std::set_terminate (print_and_abort);
			UniqueRef<int> handle ([] (int &me) { me = 1; }, [] (int &me) { dynamic_assert (me == 0); });
		},
		"dynamic_assert failed : false : at .* in dependencies/__Kelo__/kelo_basic");
	// A foreign exception ends the same way, here during an assignment and not in a destructor.
	EXPECT_DEATH (
		{
			std::set_terminate (print_and_abort);
			UniqueRef<int> handle ([] (int &me) { me = 1; }, [] (int &) { throw std::runtime_error ("foreign"); });
			UniqueRef<int> other;
			handle = std::move (other);
		},
		"dynamic_assert failed : false");
	// An empty release function fails its "exist ()" when it is due.
	EXPECT_DEATH (
		{
			std::set_terminate (print_and_abort);
			UniqueRef<int> handle ([] (int &me) { me = 1; }, Kelo::Function<void (int &)> ());
		},
		"dynamic_assert failed : false");
}

// ---- PhanRef ----

TEST (PhanRef, PointsWithoutOwning) {
	std::string target = "target";
	PhanRef<std::string> a (target);
	EXPECT_EQ (&a.to (), &target);
	// Writes go straight to the target, as the copy made afterwards and the last check confirm.
	a.to () += "!";
	const PhanRef<std::string> copy = a;
	EXPECT_EQ (copy.to (), "target!");

	PhanRef<std::string> moved (std::move (a));
	// The move clears the source although there is no ownership to pass on.
	EXPECT_FALSE (a.exist ());
	EXPECT_KELO_ASSERT (a.to (), "exist ()", kBasic);
	a = std::move (moved);
	a = std::move (a);
	EXPECT_FALSE (moved.exist ());
	EXPECT_EQ (&a.to (), &target);

	// A reader of const type can be made from a mutable target, but it gives out const access.
	const PhanRef<const std::string> reader (target);
	static_assert (std::is_same_v<decltype (reader.to ()), const std::string &>);
	// A temporary is rejected, because it would be gone before the handle could be used.
	static_assert (!std::is_constructible_v<PhanRef<const std::string>, std::string &&>);
	EXPECT_EQ (reader.to (), "target!");
	{
		// Leaving this scope destroys the handle and must not touch the target.
		const PhanRef<std::string> gone (target);
	}
	EXPECT_EQ (target, "target!");
}

} // namespace
