/*
 * Exercises Buffer in its size classes: a positive ARGC keeps the elements in place, -1 is a fixed
 * heap block, -2 a growable one, and -4 and -5 are views onto elements owned elsewhere. Element
 * numbers its instances and logs their destruction, which lets a test read the order of cleanup
 * and make one chosen construction fail. Those counters are static, so a test calls Element::reset
 * before it builds elements. NoLeak compares the heap hook's counters from its own construction
 * onwards. Failed checks are recognised by the text of their condition.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Buffer;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";
constexpr const char *kIndex = "index >= 0 && index < size ()";

template <class T>
using View = Buffer<T, ARGC<-4>>;
template <class T>
using WritableView = Buffer<T, ARGC<-5>>;

// Logs the ids of destroyed elements; the construction of one id can be told to fail.
struct Element {
	static inline std::vector<int> destroyed;
	static inline int next_id = 0;
	// Ids count up from 0, so -1 matches none and switches the failure off.
	static inline int fail_at = -1;
	static inline int live = 0;
	int id;
	std::string text;

	Element () : id (next_id++) {
		// A failing element has already used up its id but is neither counted in live nor logged
		// in destroyed.
		dynamic_assert (id != fail_at);
		live++;
	}
	// A copy takes a fresh id instead of the source's, so the log tells the two apart and fail_at
	// can hit a copy.
	Element (const Element &that) : id (next_id++), text (that.text) {
		dynamic_assert (id != fail_at);
		live++;
	}
	~Element () {
		destroyed.push_back (id);
		live--;
	}

	static void reset () {
		destroyed.clear ();
		next_id = 0;
		fail_at = -1;
		live = 0;
	}
};

// The snapshot is taken by the member initialisers, so an instance must be declared before the
// code it measures.
struct NoLeak {
	long allocs = hook::allocations ();
	long frees = hook::releases ();
	long taken () const {
		return hook::allocations () - allocs;
	}
	// Holds when as many blocks were released as allocated since the snapshot. Freeing a block
	// that is older than the snapshot would upset it.
	bool balanced () const {
		return hook::allocations () - allocs == hook::releases () - frees;
	}
};

// Every size class checks every index against its size.
TEST (Buffer, IndexChecksOfEverySizeClass) {
	int raw[3] = {1, 2, 3};
	Buffer<int, ARGC<3>> inline_ {};
	Buffer<int, ARGC<-1>> fixed (3);
	Buffer<int, ARGC<-2>> growable (3);
	const View<int> view (ARGVAR<ARGVP<ARGC<0>>>, raw, 3);
	const WritableView<int> writable (ARGVAR<ARGVP<ARGC<0>>>, raw, 3);
	const auto check = [] (auto &buffer) {
		EXPECT_EQ (buffer.size (), 3);
		EXPECT_KELO_ASSERT (buffer.get (-1), kIndex, kBasic);
		EXPECT_KELO_ASSERT (buffer.get (3), kIndex, kBasic);
		// The lowest 64-bit value must be caught by the lower bound before it is used to form an
		// address.
		EXPECT_KELO_ASSERT (buffer.get (std::numeric_limits<__int64>::min ()), kIndex);
		EXPECT_NO_THROW (buffer.get (2));
		EXPECT_EQ (&buffer.get (2), buffer.self () + 2);
		const auto &constant = buffer;
		EXPECT_KELO_ASSERT (constant.get (3), kIndex);
	};
	check (inline_);
	check (fixed);
	check (growable);
	check (view);
	check (writable);

	const Buffer<int, ARGC<-2>> empty;
	// With size 0 even index 0 is out of range, and there is no block to point to.
	EXPECT_KELO_ASSERT (empty.get (0), kIndex);
	EXPECT_EQ (empty.self (), nullptr);
}

TEST (Buffer, LengthConstruction) {
	const NoLeak heap;
	{
		// Zero is a valid length for a heap buffer and takes no block, although the allocation
		// itself demands len > 0.
		const Buffer<double, ARGC<-2>> empty (0);
		EXPECT_EQ (empty.size (), 0);
		EXPECT_EQ (heap.taken (), 0);
	}
	EXPECT_KELO_ASSERT ((Buffer<int, ARGC<-2>> (-1)), "len > 0", kBasic);
	EXPECT_KELO_ASSERT ((Buffer<int, ARGC<-1>> (-5)), "len > 0");
	// The length is 2^62 - 1. At four bytes per int that makes 2^64 - 4 bytes, which reads as -4
	// in a signed 64-bit count and fails r1x > 0.
	EXPECT_KELO_ASSERT ((Buffer<int, ARGC<-2>> (std::numeric_limits<__int64>::max () / 2)), "r1x > 0", kBasic);
	// Four ints pass the length checks, so the refusal hits the block of the elements.
	hook::refuse_next (1);
	EXPECT_KELO_ASSERT ((Buffer<int, ARGC<-2>> (4)), "r2x != nullptr", kBasic);
	EXPECT_TRUE (heap.balanced ());

	// Two blocks per holding buffer: the elements and their holder.
	{
		const NoLeak scope;
		const Buffer<__int64, ARGC<-1>> numbers (100);
		EXPECT_EQ (scope.taken (), 2);
		for (__int64 i = 0; i < numbers.size (); i++)
			EXPECT_EQ (numbers.get (i), 0);
	}
	EXPECT_TRUE (heap.balanced ());
}

// Records are value-initialised on zeroed storage.
TEST (Buffer, NewElementsStartFromZero) {
	// The constructor leaves untouched unset, so its zero can come from nothing but the zeroed
	// storage.
	struct Record {
		__int64 untouched;
		int set;
		Record () : set (5) {}
	};
	const Buffer<Record, ARGC<-2>> records (8);
	for (__int64 i = 0; i < records.size (); i++) {
		EXPECT_EQ (records.get (i).untouched, 0);
		EXPECT_EQ (records.get (i).set, 5);
	}
	const Buffer<bool, ARGC<-2>> flags (3);
	EXPECT_FALSE (flags.get (2));
	const Buffer<std::string, ARGC<-1>> texts (2);
	EXPECT_TRUE (texts.get (1).empty ());
}

TEST (Buffer, FailedElementUndoesTheBuiltOnes) {
	Element::reset ();
	const NoLeak heap;
	Element::fail_at = 3;
	// Ids 0, 1 and 2 are built and id 3 throws. The finished ones are undone last first, and id 3
	// does not appear because its destructor does not run.
	EXPECT_KELO_ASSERT ((Buffer<Element, ARGC<-2>> (5)), "id != fail_at", "tests/basic_buffer_test");
	EXPECT_EQ (Element::destroyed, (std::vector<int> {2, 1, 0}));
	EXPECT_EQ (Element::live, 0);
	EXPECT_TRUE (heap.balanced ());

	// A refused holder gives the built elements back too. The block of an
	// over-aligned type bypasses the counted allocator, so the refusal hits the holder.
	struct alignas (64) Wide {
		Element element;
	};
	Element::reset ();
	hook::refuse_next (1);
	// Here the three elements are complete when the holder is refused, so the same undo has to
	// cover the whole array.
	EXPECT_KELO_ASSERT ((Buffer<Wide, ARGC<-2>> (3)), "r1x != nullptr", kBasic);
	EXPECT_EQ (Element::destroyed, (std::vector<int> {2, 1, 0}));

	Element::reset ();
	const Buffer<Element, ARGC<-2>> source (3);
	// The source holds ids 0 to 2, so its copies become 3 and 4. Failing at 4 undoes 3 alone and
	// leaves the source's three elements live.
	Element::fail_at = 4;
	EXPECT_KELO_ASSERT ((Buffer<Element, ARGC<-2>> (source)), "id != fail_at");
	EXPECT_EQ (Element::destroyed, std::vector<int> {3});
	EXPECT_EQ (Element::live, 3);
}

TEST (Buffer, DestructionOrder) {
	Element::reset ();
	{
		const Buffer<Element, ARGC<-1>> heap (3);
	}
	// A heap buffer destroys its elements first to last, while the in-place one below follows the
	// reverse order of a C++ array.
	EXPECT_EQ (Element::destroyed, (std::vector<int> {0, 1, 2}));
	Element::reset ();
	{
		const Buffer<Element, ARGC<3>> in_place;
	}
	EXPECT_EQ (Element::destroyed, (std::vector<int> {2, 1, 0}));
}

TEST (Buffer, CopiesAreDeepAndOnlyWhereTheTypeCopies) {
	static_assert (std::is_copy_constructible_v<Buffer<std::string, ARGC<-2>>>);
	// The trait looks at the declaration only, so Buffer has to withdraw its copy constructor
	// there. An error inside the body would still report true.
	static_assert (!std::is_copy_constructible_v<Buffer<std::unique_ptr<int>, ARGC<-2>>>);
	static_assert (!std::is_copy_constructible_v<Buffer<int, ARGC<-1>>>);
	static_assert (!std::is_copy_constructible_v<WritableView<int>>);
	static_assert (std::is_nothrow_move_constructible_v<Buffer<std::unique_ptr<int>, ARGC<-2>>>);

	Buffer<std::string, ARGC<-2>> source (2);
	source.get (0) = "zero";
	Buffer<std::string, ARGC<-2>> copy (source);
	copy.get (0) = "changed";
	EXPECT_EQ (source.get (0), "zero");
	EXPECT_NE (copy.self (), source.self ());

	// Declared after the filled buffers so that it measures just the two empty ones.
	const NoLeak heap;
	const Buffer<std::string, ARGC<-2>> empty;
	const Buffer<std::string, ARGC<-2>> empty_copy (empty);
	EXPECT_EQ (empty_copy.size (), 0);
	EXPECT_EQ (heap.taken (), 0);

	Buffer<__int64, ARGC<-2>> bytes (3);
	bytes.get (2) = 9;
	const Buffer<__int64, ARGC<-2>> byte_copy = bytes;
	EXPECT_EQ (byte_copy.get (2), 9);
}

TEST (Buffer, AssignmentCases) {
	Element::reset ();
	Buffer<Element, ARGC<-2>> a (2);
	const Element *const address = a.self ();
	// Self-assignment, by copy or by move, must keep the block. Releasing the old elements first
	// would destroy the source as well.
	a = a;
	a = std::move (a);
	EXPECT_EQ (a.self (), address);
	EXPECT_EQ (Element::live, 2);

	Buffer<Element, ARGC<-2>> b (std::move (a));
	EXPECT_EQ (a.size (), 0);
	EXPECT_EQ (a.self (), nullptr);
	EXPECT_EQ (b.self (), address);

	Buffer<Element, ARGC<-2>> c (3);
	// Five elements are live before this. The three old ones of c go, and the two from b arrive in
	// the same block.
	c = std::move (b);
	EXPECT_EQ (Element::live, 2);
	EXPECT_EQ (c.self (), address);
	// a was emptied by the move above, so this adds two copies and destroys nothing.
	a = c;
	EXPECT_EQ (Element::live, 4);
	c = Buffer<Element, ARGC<-2>> ();
	EXPECT_EQ (Element::live, 2);

	// A fixed buffer cannot be copied but can still hand over its block.
	Buffer<int, ARGC<-1>> fixed (4);
	Buffer<int, ARGC<-1>> other;
	other = std::move (fixed);
	EXPECT_EQ (other.size (), 4);
	EXPECT_EQ (fixed.size (), 0);
}

// A buffer assigned from a buffer that lives inside one of its own old elements.
struct MoveTree {
	int id = 0;
	std::unique_ptr<Buffer<MoveTree, ARGC<-2>>> kids;
};

// A shared_ptr keeps the element copyable, which copy assignment of the buffer needs. With the
// unique_ptr of MoveTree the buffer could not be copied.
struct CopyTree {
	int id = 0;
	std::shared_ptr<Buffer<CopyTree, ARGC<-2>>> kids;
};

TEST (Buffer, AssignmentFromInsideTheOldElements) {
	Buffer<MoveTree, ARGC<-2>> moved (1);
	moved.get (0).kids = std::make_unique<Buffer<MoveTree, ARGC<-2>>> (2);
	moved.get (0).kids->get (1).id = 7;
	// The source belongs to element 0 of the target. Its block must be taken over before the old
	// elements are destroyed, or it would go with them.
	moved = std::move (*moved.get (0).kids);
	EXPECT_EQ (moved.size (), 2);
	EXPECT_EQ (moved.get (1).id, 7);

	Buffer<CopyTree, ARGC<-2>> copied (1);
	copied.get (0).kids = std::make_shared<Buffer<CopyTree, ARGC<-2>>> (3);
	copied.get (0).kids->get (2).id = 8;
	// The old element is the sole owner of the source, so the copy must be complete before that
	// element is released.
	copied = *copied.get (0).kids;
	EXPECT_EQ (copied.size (), 3);
	EXPECT_EQ (copied.get (2).id, 8);
}

TEST (Buffer, InPlaceLengthsAndFixedExpand) {
	using Three = Buffer<int, ARGC<3>>;
	// The length is checked but does not change the size: the in-place buffer has 3 elements even
	// for length 0.
	for (const __int64 len : {__int64 (0), __int64 (1), __int64 (3)})
		EXPECT_EQ (Three (len).size (), 3);
	// One below and one above the range 0 to 3. The braces matter: as a statement, Three (len)
	// would declare a variable named len.
	for (const __int64 len : {__int64 (-1), __int64 (4)})
		EXPECT_KELO_ASSERT (Three {len}, "len >= 0 && len <= SIZE::compile ()", kBasic);

	Three a;
	a.get (1) = 5;
	const Three b = a;
	a.get (1) = 6;
	EXPECT_EQ (b.get (1), 5);

	// Fixed buffers refuse expand for any of these lengths, even 2, which is the size they already
	// have.
	const Buffer<int, ARGC<-1>> fixed (2);
	for (const __int64 len : {__int64 (0), __int64 (2), __int64 (100)})
		EXPECT_KELO_ASSERT (fixed.expand (len), "false", kBasic);
}

TEST (Buffer, ViewsShareTheOwnersElements) {
	Buffer<char, ARGC<-2>> owner (4);
	// A view of length 0 drops the pointer it was given, so self gives null as it does for an
	// empty owner.
	const View<char> empty (ARGVAR<ARGVP<ARGC<0>>>, owner.self (), 0);
	EXPECT_EQ (empty.size (), 0);
	EXPECT_EQ (empty.self (), nullptr);
	EXPECT_KELO_ASSERT ((View<char> (ARGVAR<ARGVP<ARGC<0>>>, owner.self (), -1)), "size_ > 0", kBasic);
	EXPECT_KELO_ASSERT ((WritableView<char> (ARGVAR<ARGVP<ARGC<0>>>, owner.self (), -3)), "size_ > 0");
	EXPECT_KELO_ASSERT ((View<char> (ARGVAR<ARGVP<ARGC<0>>>, nullptr, 2)), "buffer != nullptr", kBasic);

	const NoLeak heap;
	{
		// The view is const but its elements are not: constness of the handle does not pass on to
		// what it points at.
		const WritableView<char> writer (ARGVAR<ARGVP<ARGC<0>>>, owner.self (), owner.size ());
		View<char> reader (ARGVAR<ARGVP<ARGC<0>>>, owner.self (), owner.size ());
		const View<char> reader_copy = reader;
		writer.get (1) = 'w';
		EXPECT_EQ (reader.get (1), 'w');
		owner.get (2) = 'o';
		EXPECT_EQ (reader_copy.get (2), 'o');

		View<char> moved (std::move (reader));
		// Moving empties the source view although nothing is owned.
		EXPECT_EQ (reader.size (), 0);
		EXPECT_EQ (moved.get (1), 'w');
		moved = std::move (moved);
		EXPECT_EQ (moved.size (), 4);
		moved = View<char> ();
		EXPECT_EQ (moved.size (), 0);
	}
	EXPECT_EQ (heap.taken (), 0);
	// The views are gone by now, and the owner's elements are still there with the value written
	// through one of them.
	EXPECT_EQ (owner.get (1), 'w');
}

} // namespace
