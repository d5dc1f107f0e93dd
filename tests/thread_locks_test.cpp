#include "kelo_test.hpp"
#include "kelo_thread.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace {

using Kelo::ConditionLock;
using Kelo::Duration;
using Kelo::Mutex;
using Kelo::RecursiveMutex;
using Kelo::TimePoint;
using Kelo::UniqueLock;

constexpr char kThread[] = "dependencies/__Kelo__/kelo_thread";
constexpr char kExtend[] = "dependencies/__Kelo__/kelo_extend";
constexpr __int64 kMax = std::numeric_limits<__int64>::max ();
constexpr __int64 kMillisecond = 10000;

// try_lock on another thread; a lock it gets is given back at once.
template <class M>
bool try_lock_elsewhere (M &mutex) {
	bool ret = false;
	std::thread ([&] () {
		ret = mutex.try_lock ();
		if (ret)
			mutex.unlock ();
	}).join ();
	return ret;
}

__int64 elapsed_ticks (const TimePoint &since) {
	return (TimePoint::now () - since).microseconds () * 10;
}

TEST (MutexThread, TryLockTellsWhetherItIsHeld) {
	Mutex mutex;
	EXPECT_TRUE (try_lock_elsewhere (mutex));
	ASSERT_TRUE (mutex.try_lock ());
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	mutex.unlock ();
	mutex.lock ();
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	mutex.unlock ();
	EXPECT_TRUE (try_lock_elsewhere (mutex));
}

// Misuse is a failed check, never a deadlock or an unlock of a foreign lock.
TEST (MutexThread, RelockAndForeignUnlockFail) {
	Mutex mutex;
	EXPECT_KELO_ASSERT (mutex.unlock (), "owned ()", kThread);
	mutex.lock ();
	EXPECT_KELO_ASSERT (mutex.lock (), "!owned ()", kThread);
	EXPECT_FALSE (mutex.try_lock ());
	bool failed = false;
	std::thread ([&] () { failed = bool (kelo_test::fails_with ([&] () { mutex.unlock (); }, "owned ()", kThread)); }).join ();
	EXPECT_TRUE (failed);
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	mutex.unlock ();
	EXPECT_KELO_ASSERT (mutex.unlock (), "owned ()", kThread);
	EXPECT_TRUE (try_lock_elsewhere (mutex));
}

TEST (MutexThread, ScopedGuardReleasesOnUnwinding) {
	Mutex mutex;
	const auto step = [&] () {
		Kelo::ScopedGuard<Mutex> guard (mutex);
		EXPECT_FALSE (try_lock_elsewhere (mutex));
		dynamic_assert (false);
	};
	EXPECT_TRUE (kelo_test::fails_with (step, "false"));
	EXPECT_TRUE (try_lock_elsewhere (mutex));
}

TEST (MutexThread, CopiesShareOneMutex) {
	Mutex mutex;
	Mutex copy = mutex;
	copy.lock ();
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	mutex.unlock ();
	EXPECT_TRUE (try_lock_elsewhere (copy));
}

TEST (RecursiveMutexThread, FreeOnlyAfterAsManyUnlocks) {
	RecursiveMutex mutex;
	mutex.lock ();
	ASSERT_TRUE (mutex.try_lock ());
	mutex.lock ();
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	mutex.unlock ();
	mutex.unlock ();
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	bool failed = false;
	std::thread ([&] () { failed = bool (kelo_test::fails_with ([&] () { mutex.unlock (); }, "owned ()", kThread)); }).join ();
	EXPECT_TRUE (failed);
	mutex.unlock ();
	EXPECT_TRUE (try_lock_elsewhere (mutex));
	EXPECT_KELO_ASSERT (mutex.unlock (), "owned ()", kThread);
	{
		Kelo::ScopedGuard<RecursiveMutex> outer (mutex);
		Kelo::ScopedGuard<RecursiveMutex> inner (mutex);
		EXPECT_FALSE (try_lock_elsewhere (mutex));
	}
	EXPECT_TRUE (try_lock_elsewhere (mutex));
}

TEST (UniqueLockThread, ConstructionBlocksWhileAnotherThreadHoldsTheMutex) {
	Mutex mutex;
	ConditionLock condition;
	std::atomic<bool> locked {false};
	mutex.lock ();
	std::thread other ([&] () {
		UniqueLock lock (mutex, condition);
		locked = true;
	});
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	EXPECT_FALSE (locked.load ());
	mutex.unlock ();
	other.join ();
	EXPECT_TRUE (locked.load ());
	EXPECT_TRUE (try_lock_elsewhere (mutex));
}

TEST (UniqueLockThread, WaitsWithoutTimeLeftReturnAtOnceHoldingTheLock) {
	Mutex mutex;
	ConditionLock condition;
	UniqueLock lock (mutex, condition);
	const TimePoint start = TimePoint::now ();
	lock.wait (Duration (0));
	lock.wait (Duration (-kMax));
	lock.wait (TimePoint (0));
	lock.wait (TimePoint::now ());
	lock.wait (TimePoint::now () + Duration (-kMillisecond));
	EXPECT_LT (elapsed_ticks (start), 100 * kMillisecond);
	EXPECT_FALSE (try_lock_elsewhere (mutex));
	// The holder is still known after the waits.
	EXPECT_KELO_ASSERT (mutex.lock (), "!owned ()", kThread);
}

TEST (UniqueLockThread, TimedWaitsEndAtTheirDeadline) {
	Mutex mutex;
	ConditionLock condition;
	UniqueLock lock (mutex, condition);
	TimePoint start = TimePoint::now ();
	lock.yield ();
	const __int64 yielded = elapsed_ticks (start);
	EXPECT_GE (yielded, 9 * kMillisecond / 10);
	EXPECT_LT (yielded, 500 * kMillisecond);

	start = TimePoint::now ();
	lock.wait (Duration (20 * kMillisecond));
	EXPECT_GE (elapsed_ticks (start), 19 * kMillisecond);

	start = TimePoint::now ();
	lock.wait (start + Duration (20 * kMillisecond));
	EXPECT_GE (elapsed_ticks (start), 19 * kMillisecond);
	EXPECT_FALSE (try_lock_elsewhere (mutex));
}

// Deadlines far beyond the clock neither overflow nor return early on their
// own: the waits end with the notification. A deadline taken as past or near
// would return at once, again and again, long before it comes.
TEST (UniqueLockThread, FarDeadlinesWaitForTheNotification) {
	Mutex mutex;
	ConditionLock condition;
	for (int form = 0; form < 3; form++) {
		bool ready = false;
		int returns = 0;
		UniqueLock lock (mutex, condition);
		// before the notifier starts, so that its sleep lies inside the wait
		const TimePoint start = TimePoint::now ();
		std::thread other ([&] () {
			std::this_thread::sleep_for (std::chrono::milliseconds (50));
			UniqueLock notifier (mutex, condition);
			ready = true;
			notifier.notify ();
		});
		while (!ready) {
			if (form == 0)
				lock.wait (Duration (kMax));
			else if (form == 1)
				lock.wait (TimePoint (kMax));
			else
				lock.wait ();
			returns++;
		}
		EXPECT_GE (elapsed_ticks (start), 45 * kMillisecond) << form;
		// One return for the notification, the rest spare for spurious wake-ups.
		EXPECT_LE (returns, 3) << form;
		EXPECT_FALSE (try_lock_elsewhere (mutex)) << form;
		lock = UniqueLock ();
		other.join ();
	}
}

TEST (ConditionLockThread, PingPong) {
	constexpr int kRounds = 2000;
	Mutex mutex;
	ConditionLock condition;
	int turn = 0;
	auto player = [&] (int side) {
		for (int i = 0; i < kRounds; i++) {
			UniqueLock lock (mutex, condition);
			while (turn % 2 != side)
				lock.wait ();
			turn++;
			lock.notify ();
		}
	};
	std::thread other (player, 1);
	player (0);
	other.join ();
	EXPECT_EQ (turn, 2 * kRounds);
}

TEST (UniqueLock, EmptyHandleReleasesEarly) {
	Mutex mutex;
	ConditionLock condition;
	UniqueLock lock (mutex, condition);
	EXPECT_FALSE (mutex.try_lock ());
	lock = UniqueLock ();
	ASSERT_TRUE (mutex.try_lock ());
	mutex.unlock ();
	EXPECT_KELO_ASSERT (lock.notify (), "r1x != nullptr", kExtend);

	UniqueLock moved (mutex, condition);
	UniqueLock taken (std::move (moved));
	EXPECT_FALSE (mutex.try_lock ());
	taken.wait (Duration (0));
	taken = std::move (moved);
	EXPECT_TRUE (mutex.try_lock ());
	mutex.unlock ();
}

// Whether another thread finds the mutex held.
bool held_elsewhere (Mutex &mutex) {
	bool ret = false;
	std::thread ([&] () {
		ret = !mutex.try_lock ();
		if (!ret)
			mutex.unlock ();
	}).join ();
	return ret;
}

// Locks made one after another on a thread each hold their own mutex and
// wait on their own condition, also after a construction that failed.
TEST (UniqueLock, EachLockHoldsItsOwnMutex) {
	Mutex first;
	Mutex second;
	ConditionLock condition;
	for (int round = 0; round < 3; round++) {
		Mutex &mutex = round % 2 == 0 ? first : second;
		Mutex &other = round % 2 == 0 ? second : first;
		UniqueLock lock (mutex, condition);
		EXPECT_TRUE (held_elsewhere (mutex)) << round;
		EXPECT_FALSE (held_elsewhere (other)) << round;
		lock.wait (Duration (0));
		EXPECT_TRUE (held_elsewhere (mutex)) << round;
	}
	{
		Kelo::ScopedGuard<Mutex> guard (first);
		EXPECT_KELO_ASSERT (UniqueLock again (first, condition), "!r1x.owned ()", kThread);
	}
	UniqueLock lock (second, condition);
	EXPECT_TRUE (held_elsewhere (second));
	EXPECT_FALSE (held_elsewhere (first));
}

// Locks held at once on one thread, released in any order, each hold and
// release only their own mutex; a lock moved out keeps holding it.
TEST (UniqueLock, NestedLocksOnOneThreadHoldTheirOwnMutex) {
	Mutex first;
	Mutex second;
	Mutex third;
	ConditionLock condition;
	auto outer = std::make_unique<UniqueLock> (first, condition);
	UniqueLock inner (second, condition);
	EXPECT_TRUE (held_elsewhere (first));
	EXPECT_TRUE (held_elsewhere (second));
	outer.reset ();
	EXPECT_FALSE (held_elsewhere (first));
	UniqueLock last (third, condition);
	// Only the lock taken last waits, so the mutexes keep one order.
	last.wait (Duration (0));
	EXPECT_TRUE (held_elsewhere (second));
	EXPECT_TRUE (held_elsewhere (third));
	UniqueLock moved (std::move (last));
	inner = UniqueLock ();
	EXPECT_FALSE (held_elsewhere (second));
	EXPECT_TRUE (held_elsewhere (third));
	moved = UniqueLock ();
	EXPECT_FALSE (held_elsewhere (third));
	UniqueLock again (first, condition);
	EXPECT_TRUE (held_elsewhere (first));
}

TEST (UniqueLock, EmptyOrHeldObjectsFail) {
	Mutex mutex;
	ConditionLock condition;
	Mutex kept = std::move (mutex);
	EXPECT_KELO_ASSERT (UniqueLock lock (mutex, condition), "r1x != nullptr", kExtend);

	ConditionLock keptCondition = std::move (condition);
	UniqueLock lock (kept, condition);
	EXPECT_KELO_ASSERT (lock.wait (), "r1x != nullptr", kExtend);
	EXPECT_KELO_ASSERT (lock.yield (), "r1x != nullptr", kExtend);
	EXPECT_KELO_ASSERT (lock.wait (Duration (0)), "r1x != nullptr", kExtend);
	lock = UniqueLock ();

	// The thread that holds the mutex cannot lock it again through a UniqueLock.
	Kelo::ScopedGuard<Mutex> guard (kept);
	EXPECT_KELO_ASSERT (UniqueLock again (kept, keptCondition), "!r1x.owned ()", kThread);
}

} // namespace
