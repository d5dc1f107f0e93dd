/*
 * Exercises Function, which holds either a plain function or a callable kept in a heap holder.
 * invoke calls what is held, while to hands back a plain function and fails if there is none.
 * Moves pass the holder on and leave the source empty, and replacing or destroying a Function
 * releases its holder. Capture's static counters and the heap hook make copies, destructions and
 * blocks visible, and the tests that use Capture set live to zero before building one.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::Function;
namespace hook = kelo_test::heap_hook;

constexpr const char *kBasic = "dependencies/__Kelo__/kelo_basic";

int twice (int x) {
	return 2 * x;
}

// Counts its live copies and how often one was destroyed.
struct Capture {
	static inline int live = 0;
	// live alone would miss a copy that is made and destroyed again at once. This count catches
	// it.
	static inline int destroyed = 0;
	int value;

	explicit Capture (int value_) : value (value_) {
		live++;
	}
	Capture (const Capture &that) : value (that.value) {
		live++;
	}
	~Capture () {
		live--;
		destroyed++;
	}
};

TEST (Function, EmptyFailsAndFreesNothing) {
	// Read outside the scope, so the destructors of both empty Functions are covered.
	const long frees = hook::releases ();
	{
		const Function<int (int)> empty;
		EXPECT_FALSE (empty.exist ());
		EXPECT_KELO_ASSERT (empty.invoke (1), "exist ()", kBasic);
		EXPECT_KELO_ASSERT (empty.to (), "mFunction != nullptr", kBasic);
		// A null function pointer gives an empty Function, not one that would crash when invoked.
		const Function<int (int)> null (static_cast<int (*) (int)> (nullptr));
		EXPECT_FALSE (null.exist ());
	}
	EXPECT_EQ (hook::releases (), frees);
}

// Which words a Function sets follows from what it was made from.
TEST (Function, PlainCapturelessAndCapturingForms) {
	const long allocs = hook::allocations ();
	const Function<int (int)> plain (twice);
	// A plain function of the matching signature needs no holder, so no block is taken.
	EXPECT_EQ (hook::allocations (), allocs);
	EXPECT_EQ (plain.invoke (4), 8);
	EXPECT_EQ (&plain.to (), &twice);

	// A captureless lambda takes a holder, yet it also converts to a function pointer, so to works
	// on it.
	const Function<int (int)> captureless ([] (int x) { return x + 1; });
	EXPECT_EQ (hook::allocations (), allocs + 1);
	EXPECT_EQ (captureless.invoke (4), 5);
	EXPECT_EQ (captureless.to () (9), 10);

	const int offset = 100;
	const Function<int (int)> capturing ([offset] (int x) { return x + offset; });
	EXPECT_EQ (capturing.invoke (4), 104);
	// A lambda with captures has no function pointer form, so invoke works and to fails.
	EXPECT_KELO_ASSERT (capturing.to (), "mFunction != nullptr", kBasic);

	// A plain function of another signature is kept as a callable.
	const Function<long (const int &)> converted (twice);
	// The int result of twice is converted to long on the way out: 21 gives 42.
	EXPECT_EQ (converted.invoke (21), 42);
	EXPECT_KELO_ASSERT (converted.to (), "mFunction != nullptr");
}

TEST (Function, ArgumentsAndResultsPassAsDeclared) {
	const Function<void (__int64 &)> bump ([] (__int64 &me) { me += 2; });
	__int64 cell = 1;
	bump.invoke (cell);
	EXPECT_EQ (cell, 3);
	// The lambda returns a reference, but the signature says void, so the result is dropped and
	// just the increment remains.
	const Function<void (__int64 &)> counted ([] (__int64 &me) { return ++me; });
	counted.invoke (cell);
	EXPECT_EQ (cell, 4);

	// Arguments and results by value are moved, never copied.
	const Function<std::unique_ptr<int> (std::unique_ptr<int>)> pass ([] (std::unique_ptr<int> p) {
		*p += 1;
		return p;
	});
	// A unique_ptr cannot be copied, so this compiles only if argument and result are moved at
	// each step.
	auto out = pass.invoke (std::make_unique<int> (41));
	EXPECT_EQ (*out, 42);
	const Function<std::string (const std::string &, std::string)> join ([&cell] (const std::string &a, std::string b) { return a + b + std::to_string (cell); });
	// cell is captured by reference and read at the call, when it holds 4.
	EXPECT_EQ (join.invoke ("a", std::string (20, 'b')), "a" + std::string (20, 'b') + "4");
}

TEST (Function, CapturesAreKeptAndDestroyedOnce) {
	Capture::live = 0;
	Capture::destroyed = 0;
	{
		Function<int ()> made ([c = Capture (7)] () { return c.value; });
		// Building the Function may already destroy temporary captures. Taking the count here
		// leaves just the moves below to be measured.
		const int copies = Capture::destroyed;
		EXPECT_EQ (Capture::live, 1);
		Function<int ()> moved (std::move (made));
		Function<int ()> assigned;
		assigned = std::move (moved);
		std::vector<Function<int ()>> slots (3);
		slots[1] = std::move (assigned);
		EXPECT_EQ (slots[1].invoke (), 7);
		EXPECT_EQ (Capture::live, 1);
		EXPECT_EQ (Capture::destroyed, copies);
		EXPECT_FALSE (made.exist ());
		EXPECT_FALSE (moved.exist ());
		EXPECT_FALSE (assigned.exist ());
		EXPECT_KELO_ASSERT (made.invoke (), "exist ()");
	}
	EXPECT_EQ (Capture::live, 0);

	// A move-only capture is moved in.
	auto owned = std::make_unique<int> (5);
	// The lambda itself is move-only here, so the constructor must not need a copy of it.
	const Function<int ()> unique ([p = std::move (owned)] () { return *p; });
	EXPECT_EQ (unique.invoke (), 5);
}

TEST (Function, AssignmentReleasesTheOldHolderAtOnce) {
	Capture::live = 0;
	Function<int ()> target ([c = Capture (1)] () { return c.value; });
	// A self-move must keep the holder; releasing the old one first would leave nothing to call.
	target = std::move (target);
	EXPECT_EQ (target.invoke (), 1);
	EXPECT_EQ (Capture::live, 1);

	const long frees = hook::releases ();
	target = Function<int ()> ([] () { return 2; });
	EXPECT_EQ (Capture::live, 0);
	// One release, for the old holder. The new one passes from the temporary to target without
	// being freed.
	EXPECT_EQ (hook::releases (), frees + 1);
	EXPECT_EQ (target.invoke (), 2);

	target = Function<int ()> ();
	EXPECT_FALSE (target.exist ());
	EXPECT_EQ (hook::releases (), frees + 2);
}

// A Function assigned from a Function that lives inside its own old callable.
TEST (Function, AssignmentFromInsideTheOldCallable) {
	Function<int ()> *inner = nullptr;
	// next is captured by value, so it lives in outer's own holder. mutable keeps it non-const,
	// which lets the test move from it.
	Function<int ()> outer ([next = Function<int ()> ([v = std::string (32, 'x')] () { return int (v.size ()); }), &inner] () mutable {
		inner = &next;
		return 1;
	});
	// This call is what sets inner, so it has to come before the move below.
	EXPECT_EQ (outer.invoke (), 1);
	// The source dies with the old callable, so its contents must be taken before that callable is
	// released.
	outer = std::move (*inner);
	EXPECT_EQ (outer.invoke (), 32);
}

TEST (Function, FailuresPassThroughAndLeaveItCallable) {
	int calls = 0;
	const Function<void ()> flaky ([&calls] () {
		// The first call throws a foreign exception, the second fails the assertion and the third
		// succeeds, so neither failure may damage the held callable.
		if (++calls == 1)
			throw std::runtime_error ("first");
		dynamic_assert (calls != 2);
	});
	EXPECT_THROW (flaky.invoke (), std::runtime_error);
	EXPECT_KELO_ASSERT (flaky.invoke (), "calls != 2", "tests/basic_function_test");
	EXPECT_NO_THROW (flaky.invoke ());
	EXPECT_EQ (calls, 3);
}

TEST (Function, RefusedHolderLeavesNothing) {
	Capture::live = 0;
	const long allocs = hook::allocations ();
	const long frees = hook::releases ();
	hook::refuse_next (1);
	// The capture already exists when the holder is refused, so it must be destroyed on the way
	// out.
	EXPECT_KELO_ASSERT (Function<int ()> ([c = Capture (3)] () { return c.value; }), "r1x != nullptr", kBasic);
	EXPECT_EQ (hook::allocations () - allocs, hook::releases () - frees);
	EXPECT_EQ (Capture::live, 0);
}

// One Function, one callable, sixteen threads calling it at the same time.
TEST (FunctionThread, SixteenThreadsInvokeOneFunction) {
	constexpr int kThreads = 16;
	constexpr int kCalls = 2000;
	std::atomic<__int64> sum {0};
	const std::vector<__int64> table {1, 2, 3, 4};
	// Relaxed order is enough: the table is read-only while the threads run, and the sum is read
	// after they are joined.
	const Function<void (const __int64 &)> job ([&sum, &table] (const __int64 &index) { sum.fetch_add (table[std::size_t (index % 4)], std::memory_order_relaxed); });
	const Function<int (int)> plain (twice);
	std::atomic<__int64> plain_sum {0};
	// Holds the workers back until sixteen have arrived, so that their calls overlap.
	std::latch start (kThreads);
	std::vector<std::thread> workers;
	for (int t = 0; t < kThreads; t++) {
		workers.emplace_back ([&] () {
			start.arrive_and_wait ();
			for (int i = 0; i < kCalls; i++) {
				job.invoke (__int64 (i));
				plain_sum.fetch_add (plain.invoke (1), std::memory_order_relaxed);
			}
		});
	}
	for (auto &worker : workers)
		worker.join ();
	// Four calls in a row add 1 + 2 + 3 + 4 = 10, so the total is 16 * 500 * 10 = 80000.
	EXPECT_EQ (sum.load (), __int64 (kThreads) * (kCalls / 4) * 10);
	EXPECT_EQ (plain_sum.load (), __int64 (kThreads) * kCalls * 2);
}

} // namespace
