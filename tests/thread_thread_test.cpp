/*
 * Checks how a Thread runs, joins and releases the Binder it is given. Test binders record what
 * happens to them in counters or fields that outlive them, and each test reads those records once
 * the thread is known to have ended, mostly through join or the end of a scope. The later binders
 * instead act on their own Thread from inside execute, so the test hands them the handle under a
 * mutex and wakes them through a condition variable.
 */
#include "kelo_test.hpp"
#include "kelo_thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Kelo::StrongRef;
using Kelo::Thread;

constexpr char kExtend[] = "dependencies/__Kelo__/kelo_extend";

// Counts its runs and its own end; can wait before it returns.
class CountingBinder final : public Thread::Binder {
public:
	std::atomic<int> &mRuns;
	std::atomic<int> &mDestroyed;
	std::chrono::milliseconds mDelay;
	// Plain, not atomic: read it only after join, which orders the write before the read.
	std::thread::id mRanOn;

	CountingBinder (std::atomic<int> &runs, std::atomic<int> &destroyed, std::chrono::milliseconds delay = std::chrono::milliseconds (0))
		: mRuns (runs), mDestroyed (destroyed), mDelay (delay) {}

	~CountingBinder () override {
		mDestroyed++;
	}

	void execute () override {
		std::this_thread::sleep_for (mDelay);
		mRanOn = std::this_thread::get_id ();
		// Counted last, so a run that shows in the counter has already slept its delay and stored
		// its thread id.
		mRuns++;
	}
};

template <class B, class... ARGS>
StrongRef<Thread::Binder> make_binder (ARGS &&...args) {
	return StrongRef<B>::make (std::forward<ARGS> (args)...).template recast<Thread::Binder> ();
}

TEST (Thread, RunsItsBinderOnceOnANewThread) {
	std::atomic<int> runs {0};
	std::atomic<int> destroyed {0};
	auto binder = StrongRef<CountingBinder>::make (runs, destroyed);
	{
		Thread thread (binder.recast<Thread::Binder> ());
		thread.join ();
		EXPECT_EQ (runs.load (), 1);
		EXPECT_NE (binder.to ().mRanOn, std::this_thread::get_id ());
		// Drops the test's own reference, so only the thread's can still hold off the destructor.
		binder = StrongRef<CountingBinder> ();
		// The thread keeps the binder until it goes.
		EXPECT_EQ (destroyed.load (), 0);
	}
	EXPECT_EQ (destroyed.load (), 1);
	EXPECT_EQ (runs.load (), 1);
}

TEST (Thread, ManyThreadsRunTogether) {
	constexpr int kThreads = 16;
	std::atomic<int> runs {0};
	std::atomic<int> destroyed {0};
	{
		std::vector<Thread> threads;
		for (int i = 0; i < kThreads; i++)
			threads.emplace_back (make_binder<CountingBinder> (runs, destroyed));
		for (auto &thread : threads)
			thread.join ();
		EXPECT_EQ (runs.load (), kThreads);
	}
	EXPECT_EQ (destroyed.load (), kThreads);
}

TEST (Thread, EmptyBinderFails) {
	// The extra parentheses keep this a variable definition; without them it would parse as a
	// function declaration.
	EXPECT_KELO_ASSERT (Thread thread ((StrongRef<Thread::Binder> ())), "r1x != nullptr", kExtend);
	std::atomic<int> runs {0};
	std::atomic<int> destroyed {0};
	Thread kept (make_binder<CountingBinder> (runs, destroyed));
	kept.join ();
	Thread moved = std::move (kept);
	EXPECT_KELO_ASSERT (kept.join (), "r1x != nullptr", kExtend);
}

// A second join, or one from the thread itself, is the native facility's error.
class SelfJoiner final : public Thread::Binder {
public:
	std::mutex mMutex;
	std::condition_variable mCondition;
	Thread *mThread = nullptr;
	std::errc mError {};

	void execute () override {
		std::unique_lock<std::mutex> lock (mMutex);
		// The predicate also covers a pointer set before this wait begins, when the notification
		// would otherwise be missed.
		mCondition.wait (lock, [&] () { return mThread != nullptr; });
		try {
			mThread->join ();
		} catch (const std::system_error &e) {
			mError = std::errc (e.code ().value ());
		}
	}
};

TEST (Thread, JoinTwiceOrFromItselfIsTheNativeError) {
	auto binder = StrongRef<SelfJoiner>::make ();
	Thread thread (binder.recast<Thread::Binder> ());
	{
		std::lock_guard<std::mutex> lock (binder.to ().mMutex);
		binder.to ().mThread = &thread;
	}
	binder.to ().mCondition.notify_all ();
	// Returns only after execute has ended, so mError can be read below without the mutex.
	thread.join ();
	EXPECT_EQ (binder.to ().mError, std::errc::resource_deadlock_would_occur);
	EXPECT_THROW (thread.join (), std::system_error);
}

// A thread that was never joined is joined when its last handle goes.
TEST (Thread, ReleaseWithoutJoinWaitsForTheThread) {
	std::atomic<int> runs {0};
	std::atomic<int> destroyed {0};
	{
		Thread thread (make_binder<CountingBinder> (runs, destroyed, std::chrono::milliseconds (30)));
		// Both handles go at the brace, copy first; the release of the second must wait out the 30
		// ms, or runs would still be 0.
		Thread copy = thread;
	}
	EXPECT_EQ (runs.load (), 1);
	EXPECT_EQ (destroyed.load (), 1);
}

// The thread itself drops the last handle: it runs on to the end of
// execute with its binder alive, and the binder goes when the thread ends.
struct SelfReleaseState {
	std::mutex mMutex;
	std::condition_variable mCondition;
	std::optional<Thread> mThread;
	std::atomic<bool> mFinished {false};
	std::atomic<bool> mBinderGone {false};
	long mChecked = 0;
};

class SelfReleaser final : public Thread::Binder {
public:
	std::shared_ptr<SelfReleaseState> mState;
	// The destructor zeroes this, so reading 0x5eed after the handle is dropped shows the binder
	// was still alive.
	long mMark = 0x5eed;

	explicit SelfReleaser (std::shared_ptr<SelfReleaseState> state)
		: mState (std::move (state)) {}

	~SelfReleaser () override {
		mMark = 0;
		mState->mBinderGone = true;
	}

	void execute () override {
		std::optional<Thread> mine;
		{
			std::unique_lock<std::mutex> lock (mState->mMutex);
			mState->mCondition.wait (lock, [&] () { return mState->mThread.has_value (); });
			mine = std::move (mState->mThread);
			// A moved-from optional still has a value, so it is emptied explicitly.
			mState->mThread.reset ();
		}
		// Drops the last handle from inside the thread it belongs to, after the mutex is released.
		mine.reset ();
		mState->mChecked = mMark;
		mState->mFinished = true;
	}
};

TEST (Thread, ReleasedFromItsOwnThread) {
	auto state = std::make_shared<SelfReleaseState> ();
	{
		Thread thread (make_binder<SelfReleaser> (state));
		std::lock_guard<std::mutex> lock (state->mMutex);
		// Moving leaves the local handle empty, so the end of this scope does not wait for a
		// thread that is itself waiting for the notification.
		state->mThread.emplace (std::move (thread));
	}
	state->mCondition.notify_all ();
	// No handle is left to join, so the test polls, up to 2000 sleeps of at least 1 ms each.
	for (int i = 0; i < 2000 && !state->mBinderGone; i++)
		std::this_thread::sleep_for (std::chrono::milliseconds (1));
	// The flag is set after mChecked is written, so seeing it true makes the plain read below well
	// ordered.
	ASSERT_TRUE (state->mBinderGone.load ());
	EXPECT_TRUE (state->mFinished.load ());
	EXPECT_EQ (state->mChecked, 0x5eed);
}

} // namespace
