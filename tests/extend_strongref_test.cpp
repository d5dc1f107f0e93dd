/*
 * Checks reference-counted handles by comparing the counters behind them with exact expected
 * values after makes, copies, moves, promotions, recasts and failures. Handles share a pack that
 * owns the object, and they reach it through views, one per type it was handed out as. Strong and
 * view counts sit in the pack, while each view has its own weak count. The Peek helpers read these
 * counters, and Tracked and Impl count live objects. The HeapBalance fixture records heap totals
 * before a test and compares them once the test's handles are gone.
 */
#include "heap_hook.hpp"
#include "kelo_extend.hpp"
#include "kelo_test.hpp"

#include <string>
#include <utility>

namespace {

using Kelo::StrongRef;
using Kelo::WeakRef;
namespace hook = kelo_test::heap_hook;

constexpr char kExtend[] = "dependencies/__Kelo__/kelo_extend";
// An empty handle is expected to fail with kExtend, a dead object or a mismatched type with kCore.
constexpr char kCore[] = "dependencies/__Kelo__/kelo_core";

// Counts live instances; the constructor can fail, or make the next heap
// allocation fail.
struct Tracked {
	enum Fault { NONE, THROW, REFUSE_NEXT };
	static inline int live = 0;
	static inline int destroyed = 0;
	std::string name;

	explicit Tracked (std::string name_ = "tracked", Fault fault = NONE) : name (std::move (name_)) {
		// Must stay ahead of live++: an object whose constructor fails never runs its destructor,
		// so counting first would leave live one too high.
		dynamic_assert (fault != THROW);
		// Armed from inside the constructor, so the refusal hits the first allocation after the
		// name is already in place. In make that is the view.
		if (fault == REFUSE_NEXT)
			hook::refuse_next (1);
		live++;
	}
	~Tracked () {
		live--;
		destroyed++;
	}
};

// An interface-and-implementation class as the module writes them.
struct Widget {
	class Abstract : public Kelo::Interface {
	public:
		virtual Kelo::Reference reference () const = 0;
		virtual Kelo::Reference reference () = 0;
		virtual int value () const = 0;
	};

	struct Private {
		class Implement;
	};
};

class Widget::Private::Implement final : public Widget::Abstract {
public:
	static inline int live = 0;
	int mValue;
	// Lets the end of an Impl show up in Tracked::destroyed too.
	Tracked mTracked;

	explicit Implement (int value) : mValue (value) {
		live++;
	}
	~Implement () override {
		live--;
	}
	Kelo::Reference reference () const override {
		// The class is final and *this has its concrete type here, so the reference names
		// Implement although callers only see Abstract.
		return Kelo::Reference::make (*this);
	}
	Kelo::Reference reference () override {
		return Kelo::Reference::make (*this);
	}
	int value () const override {
		return mValue;
	}
};

// An interface that only offers the const self-reference.
struct Clock {
	class Abstract : public Kelo::Interface {
	public:
		// With no non-const overload, a mutable downcast from this interface has to fail;
		// TypeChecks relies on that.
		virtual Kelo::Reference reference () const = 0;
	};
	struct Private {
		class Implement final : public Abstract {
		public:
			long mTicks = 42;
			Kelo::Reference reference () const override {
				return Kelo::Reference::make (*this);
			}
		};
	};
};

using Impl = Widget::Private::Implement;
using View = Widget::Abstract;

// Reads a handle's view and the counts behind it.
struct Counts {
	// Strong is 0 before any strong handle was taken and -1 once the object has been destroyed
	// after its last one.
	long strong;
	long views;
	long weak;
	bool operator== (const Counts &) const = default;
};

template <class T>
struct PeekStrong : StrongRef<T> {
	static WeakRef::Holder *view (const StrongRef<T> &handle) {
		// Naming the member through the derived class satisfies protected access, and the
		// resulting member pointer still applies to a plain StrongRef.
		return static_cast<WeakRef::Holder *> ((handle.*(&PeekStrong::mTarget)).fetch ());
	}
	static long readers (const StrongRef<T> &handle) {
		return long ((handle.*(&PeekStrong::mReaders)).fetch ());
	}
};

struct PeekWeak : WeakRef {
	static WeakRef::Holder *view (const WeakRef &handle) {
		return static_cast<WeakRef::Holder *> ((handle.*(&PeekWeak::mTarget)).fetch ());
	}
};

template <class T>
Counts counts_of (WeakRef::Holder *view) {
	// The cast is unchecked, so T must be the type the view was made for. A weak handle carries no
	// type, which is why its callers spell T out.
	auto &typed = static_cast<WeakRef::Private::ImplHolder<T> &> (*view);
	const WeakRef::THIS_PACK &pack = *typed.mStrongPointer;
	return Counts {long (pack.mStrongCounter.fetch ()), long (pack.mViewCounter.fetch ()), long (typed.mWeakCounter.fetch ())};
}

template <class T>
Counts counts_of (const StrongRef<T> &handle) {
	return counts_of<T> (PeekStrong<T>::view (handle));
}

// Every block taken inside the scope is given back by its end.
class HeapBalance : public ::testing::Test {
protected:
	// The counters are static and outlive a test, so they restart here, and heap totals are kept
	// as baselines because they also include earlier allocations.
	void SetUp () override {
		mAllocations = hook::allocations ();
		mReleases = hook::releases ();
		Tracked::live = 0;
		Tracked::destroyed = 0;
		Impl::live = 0;
	}
	void TearDown () override {
		// Runs after the test body's locals are destroyed, so a block still held by a leaked
		// handle makes the two differences unequal.
		EXPECT_EQ (hook::allocations () - mAllocations, hook::releases () - mReleases);
		EXPECT_EQ (Tracked::live, 0);
		EXPECT_EQ (Impl::live, 0);
	}

private:
	long mAllocations = 0;
	long mReleases = 0;
};

TEST (AtomicCells, CountAndMaskAsDocumented) {
	Kelo::AtomicVar var (5);
	EXPECT_EQ (var.fetch (), 5);
	// increase and decrease return the new value, exchange the old one: 5 goes to 6, back to 5,
	// then to -1.
	EXPECT_EQ (var.increase (), 6);
	EXPECT_EQ (var.decrease (), 5);
	EXPECT_EQ (var.exchange (-1), 5);
	__int64 expect = 0;
	EXPECT_FALSE (var.compare_exchange (expect, 2));
	// The failed exchange wrote the current -1 into expect, so the same call succeeds when
	// repeated.
	EXPECT_EQ (expect, -1);
	EXPECT_TRUE (var.compare_exchange (expect, 2));
	EXPECT_EQ (var.fetch (), 2);

	// A pointer whose three low bits are not all zero reads as null.
	alignas (8) static char cell[16];
	void *const aligned = cell;
	// alignas (8) clears the low three bits of cell, so adding 3 is certain to set some of them.
	void *const tagged = cell + 3;
	Kelo::AtomicPtr pointer (aligned);
	EXPECT_EQ (pointer.fetch (), aligned);
	EXPECT_EQ (pointer.exchange (tagged), aligned);
	EXPECT_EQ (pointer.fetch (), nullptr);
	// The value swapped out is still cell + 3; exchange masks its result just as fetch does.
	EXPECT_EQ (pointer.exchange (nullptr), nullptr);
	EXPECT_EQ (Kelo::AtomicPtr ().fetch (), nullptr);
}

using StrongRefCounts = HeapBalance;
using StrongRefLife = HeapBalance;
using StrongRefAlias = HeapBalance;
using StrongRefFailure = HeapBalance;

TEST_F (StrongRefCounts, EmptyHandles) {
	StrongRef<Tracked> empty;
	const StrongRef<Tracked> &constant = empty;
	const long before = hook::allocations ();
	EXPECT_FALSE (empty.exist ());
	EXPECT_KELO_ASSERT (empty.to (), "r1x != nullptr", kExtend);
	EXPECT_KELO_ASSERT (constant.to (), "r1x != nullptr", kExtend);
	StrongRef<Tracked> copy (empty);
	StrongRef<Tracked> moved (std::move (empty));
	WeakRef weak (copy);
	StrongRef<Tracked> promoted (weak);
	EXPECT_FALSE (copy.exist () || moved.exist () || promoted.exist ());
	EXPECT_EQ (PeekWeak::view (weak), nullptr);
	// On an empty handle share and recast give an empty handle back; recast asserts only when
	// there is a view whose object is dead.
	EXPECT_FALSE (copy.share ().exist ());
	EXPECT_FALSE (copy.recast<const Tracked> ().exist ());
	EXPECT_EQ (PeekStrong<Tracked>::readers (copy), 0);
	EXPECT_EQ (hook::allocations (), before);
}

TEST_F (StrongRefCounts, MakeCopyMoveAndWeakHandles) {
	const long before = hook::allocations ();
	auto made = StrongRef<Tracked>::make ("made");
	// The pack, the object's holder and the view.
	EXPECT_EQ (hook::allocations () - before, 3);
	// A strong handle also holds one weak count on its view, hence 1 in the last place. The outer
	// parentheses stop the macro from splitting the braces at their commas.
	EXPECT_EQ (counts_of (made), (Counts {1, 1, 1}));
	EXPECT_TRUE (made.exist ());
	EXPECT_EQ (made.to ().name, "made");
	{
		const long quiet = hook::allocations ();
		StrongRef<Tracked> copy (made);
		EXPECT_EQ (counts_of (made), (Counts {2, 1, 2}));
		StrongRef<Tracked> shared = made.share ();
		EXPECT_EQ (PeekStrong<Tracked>::view (shared), PeekStrong<Tracked>::view (made));
		EXPECT_EQ (counts_of (made), (Counts {3, 1, 3}));
		StrongRef<Tracked> moved (std::move (copy));
		EXPECT_EQ (PeekStrong<Tracked>::view (copy), nullptr);
		EXPECT_EQ (counts_of (made), (Counts {3, 1, 3}));
		WeakRef weak (made);
		WeakRef weak_copy (weak);
		// Weak handles raise only the weak count: three strong handles plus two weak ones make 5.
		EXPECT_EQ (counts_of (made), (Counts {3, 1, 5}));
		WeakRef weak_moved (std::move (weak));
		EXPECT_EQ (PeekWeak::view (weak), nullptr);
		StrongRef<Tracked> promoted (weak_moved);
		// Strong handles are made, shared, moved and promoted, which is 4; weak_copy and
		// weak_moved bring the weak count to 6.
		EXPECT_EQ (counts_of (made), (Counts {4, 1, 6}));
		EXPECT_EQ (&promoted.to (), &made.to ());
		// Copies, moves and promotions allocate nothing.
		EXPECT_EQ (hook::allocations (), quiet);
	}
	EXPECT_EQ (counts_of (made), (Counts {1, 1, 1}));
}

TEST_F (StrongRefCounts, AssignmentsMoveCountsAndSelfAssignmentDoesNothing) {
	auto a = StrongRef<Tracked>::make ("a");
	auto b = StrongRef<Tracked>::make ("b");
	StrongRef<Tracked> &alias = a;
	// The object has a single strong count, so an assignment that let go before taking would
	// destroy what it is about to hold.
	a = alias;
	a = std::move (alias);
	EXPECT_EQ (counts_of (a), (Counts {1, 1, 1}));
	a = b;
	EXPECT_EQ (Tracked::live, 1);
	EXPECT_EQ (a.to ().name, "b");
	EXPECT_EQ (counts_of (b), (Counts {2, 1, 2}));
	// Both handles already share one view, so the move has to drop the count a held before: strong
	// goes from 2 to 1.
	a = std::move (b);
	EXPECT_EQ (PeekStrong<Tracked>::view (b), nullptr);
	EXPECT_EQ (counts_of (a), (Counts {1, 1, 1}));
	a = StrongRef<Tracked> ();
	EXPECT_EQ (Tracked::live, 0);

	auto c = StrongRef<Tracked>::make ("c");
	WeakRef w1 (c);
	WeakRef w2;
	WeakRef &walias = w1;
	w1 = walias;
	w1 = std::move (walias);
	w2 = w1;
	EXPECT_EQ (counts_of (c), (Counts {1, 1, 3}));
	w2 = std::move (w1);
	EXPECT_EQ (PeekWeak::view (w1), nullptr);
	EXPECT_EQ (counts_of (c), (Counts {1, 1, 2}));
	w2 = WeakRef ();
	EXPECT_EQ (counts_of (c), (Counts {1, 1, 1}));
}

TEST_F (StrongRefLife, WeakHandleOutlivesTheObject) {
	WeakRef weak;
	{
		auto strong = StrongRef<Tracked>::make ();
		weak = WeakRef (strong);
	}
	// The object is gone, the view and the dead pack remain.
	EXPECT_EQ (Tracked::destroyed, 1);
	EXPECT_EQ (counts_of<Tracked> (PeekWeak::view (weak)), (Counts {-1, 1, 1}));
	{
		StrongRef<Tracked> promoted (weak);
		EXPECT_NE (PeekStrong<Tracked>::view (promoted), nullptr);
		EXPECT_FALSE (promoted.exist ());
		// The promotion holds the view, raising weak to 2, but leaves strong at -1; its release
		// must not count down further or destroy again.
		EXPECT_EQ (counts_of (promoted), (Counts {-1, 1, 2}));
		EXPECT_KELO_ASSERT (promoted.to (), "r1x", kCore);
		EXPECT_KELO_ASSERT (promoted.recast<const Tracked> (), "r1x", kCore);
		StrongRef<Tracked> copy (promoted);
		EXPECT_FALSE (copy.exist ());
	}
	EXPECT_EQ (counts_of<Tracked> (PeekWeak::view (weak)), (Counts {-1, 1, 1}));
	EXPECT_EQ (Tracked::destroyed, 1);
}

TEST_F (StrongRefLife, FactoryPatternHandsOutTheInterface) {
	StrongRef<View> handle;
	{
		const long before = hook::allocations ();
		auto made = StrongRef<Impl>::make (7);
		handle = made.recast<View> ();
		// recast adds one view and nothing else.
		EXPECT_EQ (hook::allocations () - before, 4);
		// Both views share the pack, so strong and views read 2 from either side, while each view
		// has one handle of its own.
		EXPECT_EQ (counts_of (made), (Counts {2, 2, 1}));
		EXPECT_EQ (counts_of (handle), (Counts {2, 2, 1}));
		EXPECT_EQ (&handle.to (), static_cast<View *> (&made.to ()));
	}
	EXPECT_EQ (counts_of (handle), (Counts {1, 1, 1}));
	EXPECT_EQ (handle.to ().value (), 7);
	EXPECT_EQ (handle.downcast<Impl> ().mValue, 7);
	EXPECT_EQ (&handle.downcast (Kelo::ARGVAR<const Impl>), &handle.downcast<Impl> ());
	const StrongRef<View> &constant = handle;
	EXPECT_EQ (constant.downcast<Impl> ().mValue, 7);
	handle.downcast<Impl> ().mValue = 8;
	EXPECT_EQ (handle.to ().value (), 8);
	handle = StrongRef<View> ();
	EXPECT_EQ (Impl::live, 0);
	EXPECT_EQ (Tracked::destroyed, 1);
}

// Strong references through both views keep the object; it is destroyed once,
// whichever view lets go last.
TEST_F (StrongRefLife, TwoViewsDestroyTheObjectOnce) {
	for (const bool implementation_last : {false, true}) {
		// The loop runs the test body twice within one SetUp, so the count is restarted by hand.
		Tracked::destroyed = 0;
		auto impl = StrongRef<Impl>::make (1);
		auto view = impl.recast (Kelo::ARGVAR<View>);
		WeakRef weak (view);
		if (implementation_last)
			view = StrongRef<View> ();
		else
			impl = StrongRef<Impl> ();
		EXPECT_EQ (Impl::live, 1);
		// With the implementation last, the weak handle alone keeps the interface view: one
		// strong, two views, one weak. Otherwise the implementation's view is already freed and
		// the interface view has a strong and a weak handle: 1, 1, 2.
		EXPECT_EQ (counts_of<View> (PeekWeak::view (weak)), (Counts {1, implementation_last ? 2 : 1, implementation_last ? 1 : 2}));
		impl = StrongRef<Impl> ();
		view = StrongRef<View> ();
		EXPECT_EQ (Impl::live, 0);
		EXPECT_EQ (Tracked::destroyed, 1);
		EXPECT_EQ (counts_of<View> (PeekWeak::view (weak)), (Counts {-1, 1, 1}));
	}
}

TEST_F (StrongRefLife, ViewNeverStronglyReferencedFreesWithItsLastWeakHandle) {
	{
		// make_pack returns a view with no handle on it yet; the WeakRef takes it over and frees
		// it at the end.
		WeakRef weak (WeakRef::Private::make_pack<Tracked> ("weak only"));
		WeakRef copy (weak);
		EXPECT_EQ (counts_of<Tracked> (PeekWeak::view (weak)), (Counts {0, 1, 2}));
		EXPECT_EQ (Tracked::live, 1);
	}
	EXPECT_EQ (Tracked::destroyed, 1);

	// Nothing keeps such an object: a promotion counts nothing and reaches
	// nothing, and the object still goes with the last weak handle.
	{
		WeakRef weak (WeakRef::Private::make_pack<Tracked> ("weak only"));
		StrongRef<Tracked> promoted (weak);
		EXPECT_FALSE (promoted.exist ());
		EXPECT_KELO_ASSERT (promoted.to (), "r1x", kCore);
		// Strong stays 0 instead of rising to 1; the weak count of 2 is the weak handle plus the
		// promotion.
		EXPECT_EQ (counts_of<Tracked> (PeekWeak::view (weak)), (Counts {0, 1, 2}));
	}
	EXPECT_EQ (Tracked::destroyed, 2);
}

// The handle assigned from lives inside the object its old value keeps alive.
TEST_F (StrongRefAlias, AssignmentFromInsideTheOldObject) {
	struct Node {
		StrongRef<Node> mNext;
		WeakRef mWeak;
		Tracked mTracked;
	};
	for (const bool move : {false, true}) {
		auto head = StrongRef<Node>::make ();
		head.to ().mNext = StrongRef<Node>::make ();
		Node *const second = &head.to ().mNext.to ();
		// The source lives in the node that head alone keeps. If head let go of it first, mNext
		// would be destroyed before it was read.
		if (move)
			head = std::move (head.to ().mNext);
		else
			head = head.to ().mNext;
		EXPECT_EQ (&head.to (), second);
		EXPECT_EQ (counts_of (head), (Counts {1, 1, 1}));
		EXPECT_EQ (Tracked::live, 1);
	}

	// A weak handle whose old pack is the only owner of the source.
	for (const bool move : {false, true}) {
		auto keep = StrongRef<Tracked>::make ("kept");
		WeakRef::Holder *const view = WeakRef::Private::make_pack<Node> ();
		WeakRef weak (view);
		// Strong is 0 here, so a promoted handle would reach nothing; the node is taken straight
		// from the pack's holder.
		Node &node = view->strong_pointer ()->mHolder.to<Node> ();
		node.mWeak = WeakRef (keep);
		if (move)
			weak = std::move (node.mWeak);
		else
			weak = node.mWeak;
		EXPECT_EQ (PeekWeak::view (weak), PeekStrong<Tracked>::view (keep));
		// The node and its mWeak are gone, leaving keep and weak. In the copying round the count
		// passes through 3 first.
		EXPECT_EQ (counts_of (keep), (Counts {1, 1, 2}));
	}
}

TEST_F (StrongRefFailure, TypeChecks) {
	// Tracked has one std::string and otherwise only static members, so both types have the same
	// layout. Adding a data member to Tracked breaks the match.
	struct SameLayout {
		std::string text;
	};
	auto made = StrongRef<Tracked>::make ("typed");
	const WeakRef weak (made);
	// A promotion checks nothing; typed access compares the layout only.
	StrongRef<double> wrong (weak);
	// exist tells only whether the object lives, not whether the handle's type fits it.
	EXPECT_TRUE (wrong.exist ());
	EXPECT_KELO_ASSERT (wrong.to (), "r1x", kCore);
	EXPECT_KELO_ASSERT (std::as_const (wrong).to (), "r1x", kCore);
	StrongRef<SameLayout> same (weak);
	EXPECT_EQ (same.to ().text, "typed");

	auto impl = StrongRef<Impl>::make (3);
	auto view = impl.recast<View> ();
	StrongRef<View> none;
	EXPECT_KELO_ASSERT (none.downcast<Impl> (), "r1x != nullptr", kExtend);
	EXPECT_KELO_ASSERT (view.downcast<Clock::Private::Implement> (), "r1x", kCore);

	// A const self-reference serves only const downcasts.
	auto clock = StrongRef<Clock::Private::Implement>::make ().recast<Clock::Abstract> ();
	// Either a const target or a const handle is enough to select the const self-reference.
	EXPECT_EQ (clock.downcast<const Clock::Private::Implement> ().mTicks, 42);
	EXPECT_EQ (std::as_const (clock).downcast<Clock::Private::Implement> ().mTicks, 42);
	EXPECT_KELO_ASSERT (clock.downcast<Clock::Private::Implement> (), "r1x", kCore);
}

TEST_F (StrongRefFailure, GuardTexts) {
	EXPECT_KELO_ASSERT (StrongRef<Tracked>::release (nullptr), "pointer != nullptr", kExtend);

	const WeakRef::Private::MutexCounter readers;
	EXPECT_KELO_ASSERT (readers.unlock (), "r1x >= 0", kExtend);
	// The failed unlock has already left the counter at -1, so this lock reaches only 0 and fails
	// too. The next one reaches 1.
	EXPECT_KELO_ASSERT (readers.lock (), "r1x >= 1", kExtend);
	readers.lock ();
	EXPECT_EQ (readers.fetch (), 1);

	// A strong reference is only taken by a holder of a weak one.
	WeakRef::Holder *const view = WeakRef::Private::make_pack<Tracked> ();
	EXPECT_KELO_ASSERT (view->strong_aquire (), "mWeakCounter.fetch () > 0", kExtend);
	EXPECT_KELO_ASSERT (view->strong_release (), "mWeakCounter.fetch () > 0", kExtend);
	// Has to come after the two checks, since it raises the weak count they need at 0. It also
	// frees the view and its pack.
	const WeakRef owner (view);
}

// A failing make leaves nothing behind: no block, no object.
TEST_F (StrongRefFailure, MakeFailsCleanly) {
	const auto basic = "dependencies/__Kelo__/kelo_basic";
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (StrongRef<Tracked>::make (), "r1x != nullptr", basic);
	EXPECT_KELO_ASSERT (StrongRef<Tracked>::make ("x", Tracked::THROW), "fault != THROW");
	// The object is built, then the view cannot be had.
	EXPECT_KELO_ASSERT (StrongRef<Tracked>::make ("x", Tracked::REFUSE_NEXT), "r1x != nullptr", basic);
	// Only the third make completed an object: the first was refused its first block and the
	// second failed in the constructor.
	EXPECT_EQ (Tracked::destroyed, 1);

	auto made = StrongRef<Impl>::make (1);
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT (made.recast<View> (), "r1x != nullptr", basic);
	EXPECT_EQ (counts_of (made), (Counts {1, 1, 1}));
	// recast must give up its reader count when it fails as well, or the handle would look as if
	// it were still being read.
	EXPECT_EQ (PeekStrong<Impl>::readers (made), 0);
}

} // namespace
