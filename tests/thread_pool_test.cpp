#include "kelo_test.hpp"
#include "kelo_thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Pool = Kelo::WorkThread<__int64>;
using Items = Kelo::Array<__int64, Kelo::ARGC<-2>>;
using Job = Kelo::Function<void (const __int64 &)>;

constexpr char kThread[] = "dependencies/__Kelo__/kelo_thread";
constexpr char kBasic[] = "dependencies/__Kelo__/kelo_basic";

Items range (const __int64 &first, const __int64 &last) {
	return Items::make (first, last);
}

// Spins (with short sleeps) until done () holds; false after 10 seconds.
template <class F>
bool eventually (F &&done) {
	const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (10);
	while (!done ()) {
		if (std::chrono::steady_clock::now () > deadline)
			return false;
		std::this_thread::sleep_for (std::chrono::microseconds (200));
	}
	return true;
}

// Jobs wait here until the test opens it.
class Gate {
public:
	void pass () {
		std::unique_lock<std::mutex> lock (mMutex);
		mCondition.wait (lock, [&] () { return mOpen; });
	}

	void open () {
		std::lock_guard<std::mutex> lock (mMutex);
		mOpen = true;
		mCondition.notify_all ();
	}

private:
	std::mutex mMutex;
	std::condition_variable mCondition;
	bool mOpen = false;
};

// The items jobs ran, in the order they started.
class Journal {
public:
	void note (const __int64 &item) {
		std::lock_guard<std::mutex> lock (mMutex);
		mItems.push_back (item);
	}

	std::vector<__int64> items () {
		std::lock_guard<std::mutex> lock (mMutex);
		return mItems;
	}

	std::size_t size () {
		std::lock_guard<std::mutex> lock (mMutex);
		return mItems.size ();
	}

private:
	std::mutex mMutex;
	std::vector<__int64> mItems;
};

std::vector<__int64> sorted (std::vector<__int64> items) {
	std::sort (items.begin (), items.end ());
	return items;
}

std::vector<__int64> iota (const __int64 &first, const __int64 &last) {
	std::vector<__int64> ret;
	for (__int64 i = first; i < last; i++)
		ret.push_back (i);
	return ret;
}

__int64 hardware_count () {
	return std::max<__int64> (1, std::thread::hardware_concurrency ());
}

class WorkThreadCount : public ::testing::TestWithParam<__int64> {};

// Every item runs once and writes only its own slot (a second run, or two
// workers on one slot, shows in the value or under the race detector).
TEST_P (WorkThreadCount, EveryItemRunsOnceInItsOwnSlot) {
	constexpr __int64 kItems = 1000000;
	std::vector<__int64> out (kItems, 0);
	Pool pool;
	pool.start (GetParam (), [&] (const __int64 &item) { out[std::size_t (item)] += item + 1; });
	pool.post_all (range (0, kItems));
	pool.join ();
	pool.stop ();
	__int64 wrong = 0;
	for (__int64 i = 0; i < kItems; i++)
		wrong += out[std::size_t (i)] != i + 1 ? 1 : 0;
	EXPECT_EQ (wrong, 0);
}

INSTANTIATE_TEST_SUITE_P (OneAndHardware, WorkThreadCount, ::testing::Values (__int64 (1), hardware_count ()));

TEST (WorkThread, NothingToDoReturnsAtOnce) {
	std::atomic<int> runs {0};
	Pool pool;
	pool.start (64, [&] (const __int64 &) { runs++; });
	// Every worker counts as idle from the start.
	pool.join ();
	pool.post_all (Items ());
	pool.join ();
	pool.post_all (range (5, 6));
	pool.join ();
	EXPECT_EQ (runs.load (), 1);
	pool.stop ();
	pool.stop ();
}

// With T workers of which I are idle, a worker takes ceil (L / (T + I)) of
// the L queued items. Jobs that hold their worker let every worker take
// exactly one batch: 7, 7, 7, 7, 6, 6, 6, 6 of 100 on 8 workers.
TEST (WorkThread, BatchesShrinkAsTheQueueDrains) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (8, [&] (const __int64 &item) {
		journal.note (item);
		gate.pass ();
	});
	pool.post_all (range (0, 100));
	ASSERT_TRUE (eventually ([&] () { return journal.size () == 8; }));
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	EXPECT_EQ (sorted (journal.items ()), (std::vector<__int64> {0, 7, 14, 21, 28, 34, 40, 46}));
	gate.open ();
	pool.join ();
	EXPECT_EQ (sorted (journal.items ()), iota (0, 100));
}

// Idle workers spin for a while and then sleep; a post must reach them
// either way, and a batch is still ceil (L / (T + I)) after they slept.
TEST (WorkThread, BatchesShrinkAlsoAfterTheWorkersSlept) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (8, [&] (const __int64 &item) {
		journal.note (item);
		gate.pass ();
	});
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	pool.post_all (range (0, 100));
	ASSERT_TRUE (eventually ([&] () { return journal.size () == 8; }));
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	EXPECT_EQ (sorted (journal.items ()), (std::vector<__int64> {0, 7, 14, 21, 28, 34, 40, 46}));
	gate.open ();
	pool.join ();
	EXPECT_EQ (sorted (journal.items ()), iota (0, 100));
}

// A post of fewer items than sleeping workers wakes only some of them; the
// items still run once each, and the workers left asleep wake for the next.
TEST (WorkThread, FewItemsWakeSleepingWorkers) {
	std::atomic<__int64> runs {0};
	std::atomic<__int64> sum {0};
	Pool pool;
	pool.start (64, [&] (const __int64 &item) {
		runs++;
		sum += item;
	});
	__int64 expected_runs = 0;
	__int64 expected_sum = 0;
	for (const __int64 count : {1, 3, 1, 200, 2}) {
		std::this_thread::sleep_for (std::chrono::milliseconds (5));
		pool.post_all (range (1000, 1000 + count));
		pool.join ();
		expected_runs += count;
		expected_sum += count * 1000 + count * (count - 1) / 2;
		EXPECT_EQ (runs.load (), expected_runs) << count;
		EXPECT_EQ (sum.load (), expected_sum) << count;
	}
	std::this_thread::sleep_for (std::chrono::milliseconds (5));
	// Stopping wakes every sleeping worker.
	pool.stop ();
}

// Many tiny posts in a row, some after a pause long enough for the workers
// (and join) to go to sleep: every item runs once, in its own round.
TEST (WorkThread, ManyTinyPostsInARowRunEveryItemOnce) {
	std::atomic<__int64> runs {0};
	std::atomic<__int64> sum {0};
	Pool pool;
	pool.start (hardware_count (), [&] (const __int64 &item) {
		runs++;
		sum += item;
	});
	__int64 wrong = 0;
	for (__int64 round = 0; round < 3000; round++) {
		const __int64 count = round % 17;
		if (round % 500 == 499)
			std::this_thread::sleep_for (std::chrono::milliseconds (2));
		runs = 0;
		sum = 0;
		pool.post_all (range (round, round + count));
		pool.join ();
		wrong += runs.load () != count || sum.load () != count * round + count * (count - 1) / 2 ? 1 : 0;
	}
	EXPECT_EQ (wrong, 0);
	pool.stop ();
}

// Small posts from several threads at once, joined by each of them and by
// this thread: every item runs exactly once.
TEST (WorkThread, SmallPostsFromSeveralThreadsRunEveryItemOnce) {
	constexpr __int64 kPosters = 4;
	constexpr __int64 kRounds = 300;
	constexpr __int64 kPerRound = 7;
	std::vector<std::atomic<int>> runs (kPosters * kRounds * kPerRound);
	Pool pool;
	pool.start (hardware_count (), [&] (const __int64 &item) { runs[std::size_t (item)]++; });
	std::vector<std::thread> posters;
	for (__int64 poster = 0; poster < kPosters; poster++) {
		posters.emplace_back ([&, poster] () {
			for (__int64 round = 0; round < kRounds; round++) {
				const __int64 first = (poster * kRounds + round) * kPerRound;
				pool.post_all (range (first, first + kPerRound));
				if (round % 50 == 0)
					pool.join ();
			}
		});
	}
	for (std::thread &poster : posters)
		poster.join ();
	pool.join ();
	pool.stop ();
	__int64 wrong = 0;
	for (std::atomic<int> &i : runs)
		wrong += i.load () != 1 ? 1 : 0;
	EXPECT_EQ (wrong, 0);
}

// Jobs that outlast the spin: join sleeps and is woken by the last worker
// to turn idle, with the failure when there is one.
TEST (WorkThread, JoinSleepsUntilTheLastJobReturned) {
	for (const bool fail : {false, true}) {
		std::atomic<int> done {0};
		Pool pool;
		pool.start (2, [&] (const __int64 &item) {
			std::this_thread::sleep_for (std::chrono::milliseconds (3));
			done++;
			if (fail && item == 3)
				Kelo::Exception (Kelo::Plain<char> ("late failure")).raise ();
		});
		pool.post_all (range (0, 4));
		if (fail) {
			try {
				pool.join ();
				ADD_FAILURE () << "no failure reported";
			} catch (const Kelo::Exception &e) {
				EXPECT_STREQ (e.what (), "late failure");
			}
		} else {
			pool.join ();
		}
		EXPECT_EQ (done.load (), 4) << fail;
		pool.stop ();
	}
}

// One worker runs the items in posting order, also when a second post_all
// outgrows the queue while items of the first are still queued.
TEST (WorkThread, OneWorkerKeepsPostingOrderAcrossARebuiltQueue) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (1, [&] (const __int64 &item) {
		journal.note (item);
		if (item == 0)
			gate.pass ();
	});
	pool.post_all (range (0, 5));
	ASSERT_TRUE (eventually ([&] () { return journal.size () == 1; }));
	pool.post_all (range (5, 10));
	pool.post_all (range (10, 2000));
	gate.open ();
	pool.join ();
	EXPECT_EQ (journal.items (), iota (0, 2000));
}

// A large post is copied in by the workers while the poster copies from the
// back; the poster may overwrite its array as soon as post_all returns, and
// post_all returns even while every worker is held by a job.
TEST (WorkThread, OneWorkerKeepsPostingOrderAcrossALargePost) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (1, [&] (const __int64 &item) {
		journal.note (item);
		if (item == 0)
			gate.pass ();
	});
	pool.post_all (range (0, 5));
	ASSERT_TRUE (eventually ([&] () { return journal.size () == 1; }));
	Items large = range (5, 300000);
	pool.post_all (large);
	for (__int64 i = 0; i < large.length (); i++)
		large[i] = -1;
	pool.post_all (range (300000, 300010));
	gate.open ();
	pool.join ();
	EXPECT_EQ (journal.items (), iota (0, 300010));
}

// Workers that take items of a large post while it is under way may be held
// by their jobs until the poster acts: post_all still returns, and the items
// those workers have not run yet keep the values they were posted with.
TEST (WorkThread, ALargePostReturnsWhileItsWorkersAreHeld) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (4, [&] (const __int64 &item) {
		journal.note (item);
		gate.pass ();
	});
	std::this_thread::sleep_for (std::chrono::milliseconds (5));
	Items large = range (0, 300000);
	pool.post_all (large);
	for (__int64 i = 0; i < large.length (); i++)
		large[i] = -1;
	gate.open ();
	pool.join ();
	EXPECT_EQ (sorted (journal.items ()), iota (0, 300000));
}

// Two threads post large arrays at once and overwrite them right after:
// every item runs once with the value it was posted with.
TEST (WorkThread, LargePostsFromTwoThreadsRunEveryItemOnce) {
	constexpr __int64 kItems = 400000;
	std::vector<std::atomic<int>> runs (kItems);
	Pool pool;
	pool.start (hardware_count (), [&] (const __int64 &item) {
		if (item >= 0 && item < kItems)
			runs[std::size_t (item)]++;
	});
	for (int pass = 0; pass < 3; pass++) {
		std::vector<std::thread> posters;
		for (__int64 half = 0; half < 2; half++) {
			posters.emplace_back ([&, half] () {
				Items items = range (half * kItems / 2, (half + 1) * kItems / 2);
				pool.post_all (items);
				for (__int64 i = 0; i < items.length (); i++)
					items[i] = kItems;
			});
		}
		for (std::thread &poster : posters)
			poster.join ();
		pool.join ();
	}
	pool.stop ();
	__int64 wrong = 0;
	for (std::atomic<int> &i : runs)
		wrong += i.load () != 3 ? 1 : 0;
	EXPECT_EQ (wrong, 0);
}

// The failure reaches join once, only after every running job has returned;
// no job starts after that, so the caller may free what the jobs write to.
TEST (WorkThread, AJobFailureReachesJoinOnceAfterEveryJobReturned) {
	constexpr __int64 kItems = 800;
	auto out = std::make_unique<__int64[]> (kItems);
	__int64 *const slots = out.get ();
	std::atomic<int> running {0};
	std::atomic<int> started {0};
	Pool pool;
	pool.start (4, [&] (const __int64 &item) {
		running++;
		started++;
		if (item == 1) {
			running--;
			Kelo::Exception (Kelo::Plain<char> ("job failed")).raise ();
		}
		std::this_thread::sleep_for (std::chrono::microseconds (100));
		slots[item] = item;
		running--;
	});
	pool.post_all (range (0, kItems));
	int failures = 0;
	try {
		pool.join ();
	} catch (const Kelo::Exception &e) {
		failures++;
		EXPECT_STREQ (e.what (), "job failed");
		EXPECT_EQ (running.load (), 0);
	}
	EXPECT_EQ (failures, 1);
	const int startedBeforeReset = started.load ();
	EXPECT_LT (startedBeforeReset, kItems);
	out.reset ();
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	EXPECT_EQ (started.load (), startedBeforeReset);
	// Reported once: the pool runs on and the next join is clean.
	pool.join ();
	pool.stop ();
}

TEST (WorkThread, AForeignFailureBecomesUnknownCppException) {
	Pool pool;
	pool.start (3, [] (const __int64 &item) {
		if (item == 3)
			throw std::runtime_error ("foreign");
	});
	pool.post_all (range (0, 10));
	try {
		pool.join ();
		ADD_FAILURE () << "no failure reported";
	} catch (const Kelo::Exception &e) {
		EXPECT_STREQ (e.what (), "unknown C++ exception");
		EXPECT_EQ (e.describe (), "foreign: unknown C++ exception");
	} catch (...) {
		ADD_FAILURE () << "a foreign exception reached join";
	}
}

// One worker takes items 0 and 1 as its first batch; both fail, the first
// failure is the one kept, and the queued items 2 and 3 are dropped.
TEST (WorkThread, OnlyTheFirstFailureIsKept) {
	Journal journal;
	Pool pool;
	pool.start (1, [&] (const __int64 &item) {
		journal.note (item);
		if (item == 0)
			Kelo::Exception (Kelo::Plain<char> ("first")).raise ();
		Kelo::Exception (Kelo::Plain<char> ("later")).raise ();
	});
	pool.post_all (range (0, 4));
	try {
		pool.join ();
		ADD_FAILURE () << "no failure reported";
	} catch (const Kelo::Exception &e) {
		EXPECT_STREQ (e.what (), "first");
	}
	EXPECT_EQ (journal.items (), (std::vector<__int64> {0, 1}));
	pool.join ();
	pool.stop ();
}

// Stopping lets busy workers finish their batches, drops the queued items
// and joins every thread; post_all and join fail meanwhile, a second stop
// waits for the first, and the pool starts again with a clean slate.
TEST (WorkThread, StopAndRestart) {
	Gate gate;
	Journal journal;
	Pool pool;
	pool.start (2, [&] (const __int64 &item) {
		journal.note (item);
		if (item == 0 || item == 25)
			gate.pass ();
	});
	// Batches: 0 ... 24 and 25 ... 49; 50 ... 99 stay queued.
	pool.post_all (range (0, 100));
	ASSERT_TRUE (eventually ([&] () { return journal.size () == 2; }));
	std::thread first ([&] () { pool.stop (); });
	std::thread second ([&] () { pool.stop (); });
	// post_all fails as soon as stopping has begun.
	ASSERT_TRUE (eventually ([&] () { return bool (kelo_test::fails_with ([&] () { pool.post_all (Items ()); }, "r1x.mThreadFlag->fetch ()", kThread)); }));
	EXPECT_KELO_ASSERT (pool.join (), "r1x.mThreadFlag->fetch ()", kThread);
	EXPECT_KELO_ASSERT (pool.start (1, [] (const __int64 &) {}), "!r1x.mThreadFlag.exist ()", kThread);
	gate.open ();
	first.join ();
	second.join ();
	EXPECT_EQ (sorted (journal.items ()), iota (0, 50));
	pool.stop ();

	// A failure that join never reported is gone after the restart.
	pool.start (2, [] (const __int64 &) { Kelo::Exception (Kelo::Plain<char> ("stale")).raise (); });
	pool.post_all (range (0, 1));
	std::this_thread::sleep_for (std::chrono::milliseconds (5));
	pool.stop ();
	std::atomic<__int64> sum {0};
	pool.start (3, [&] (const __int64 &item) { sum += item; });
	pool.post_all (range (0, 100));
	pool.join ();
	EXPECT_EQ (sum.load (), 4950);
}

TEST (WorkThread, TheLastHandleStopsThePool) {
	std::atomic<int> runs {0};
	{
		Pool kept;
		{
			Pool pool;
			pool.start (4, [&] (const __int64 &) { runs++; });
			kept = pool;
		}
		kept.post_all (range (0, 1000));
		kept.join ();
		EXPECT_EQ (runs.load (), 1000);
		kept.post_all (range (0, 100000));
	}
	// The workers were joined: the count no longer moves.
	const int runsAfterJoin = runs.load ();
	std::this_thread::sleep_for (std::chrono::milliseconds (5));
	EXPECT_EQ (runs.load (), runsAfterJoin);
}

TEST (WorkThread, MisuseFails) {
	Pool pool;
	EXPECT_KELO_ASSERT (pool.post_all (range (0, 1)), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (pool.join (), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (pool.start (0, [] (const __int64 &) {}), "count > 0", kThread);
	EXPECT_KELO_ASSERT (pool.start (-3, [] (const __int64 &) {}), "count > 0", kThread);
	EXPECT_KELO_ASSERT (pool.start (1, Job ()), "proc.exist ()", kThread);
	pool.start (2, [] (const __int64 &) {});
	EXPECT_KELO_ASSERT (pool.start (2, [] (const __int64 &) {}), "!r1x.mThreadFlag.exist ()", kThread);
	pool.stop ();
	EXPECT_KELO_ASSERT (pool.post_all (range (0, 1)), "exist ()", kBasic);
	EXPECT_KELO_ASSERT (pool.join (), "exist ()", kBasic);
}

// A job that waited for its own pool would wait for itself forever.
TEST (WorkThread, AJobCannotWaitForItsOwnPool) {
	Pool pool;
	pool.start (2, [&] (const __int64 &item) {
		if (item == 0)
			pool.join ();
		else
			pool.stop ();
	});
	pool.post_all (range (0, 1));
	EXPECT_KELO_ASSERT (pool.join (), "!static_inside (r1x)", kThread);
	pool.post_all (range (1, 2));
	EXPECT_KELO_ASSERT (pool.join (), "!static_inside (this_)", kThread);
	pool.stop ();
}

// A start that fails midway leaves the pool stopped and ready to start.
TEST (WorkThread, AFailedStartLeavesThePoolStopped) {
	Pool pool;
	EXPECT_KELO_ASSERT (pool.start (__int64 (1) << 60, [] (const __int64 &) {}), "r1x > 0", kBasic);
	EXPECT_KELO_ASSERT (pool.join (), "exist ()", kBasic);
	std::atomic<int> runs {0};
	pool.start (2, [&] (const __int64 &) { runs++; });
	pool.post_all (range (0, 10));
	pool.join ();
	EXPECT_EQ (runs.load (), 10);
}

} // namespace
