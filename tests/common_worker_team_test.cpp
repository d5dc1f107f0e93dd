#include "WorkerTeam.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Ardan::WorkerTeam;

// Which threads ran items, and how many ran at once at most.
struct THREADS {
	std::mutex mLock;
	std::set<std::thread::id> mSeen;
	std::atomic<int> mRunning {0};
	std::atomic<int> mMost {0};

	void enter () {
		{
			const std::lock_guard<std::mutex> guard (mLock);
			mSeen.insert (std::this_thread::get_id ());
		}
		const int now = ++mRunning;
		int most = mMost.load ();
		while (now > most && !mMost.compare_exchange_weak (most, now)) {
		}
	}

	void leave () {
		--mRunning;
	}
};

void spin () {
	volatile int sink = 0;
	for (int i = 0; i < 20000; i++)
		sink = sink + i;
}

// Three levels of loops inside one another: every index of every loop runs
// once, on no more threads than the team has.
TEST (WorkerTeamThread, NestedLoopsRunEachItemOnceOnTheTeamsThreads) {
	constexpr int outer = 7;
	constexpr int middle = 5;
	constexpr int inner = 300;
	std::vector<std::atomic<int>> runs (outer * middle * inner);
	THREADS threads;
	std::atomic<__int64> size {0};
	WorkerTeam::parallel_items (outer, [&] (const __int64 &i) {
		size = WorkerTeam::concurrency ();
		WorkerTeam::parallel_items (middle, [&] (const __int64 &j) {
			WorkerTeam::parallel_blocks (inner, 7, [&] (const __int64 &begin, const __int64 &end) {
				threads.enter ();
				for (__int64 k = begin; k < end; k++)
					runs[std::size_t ((i * middle + j) * inner + k)]++;
				spin ();
				threads.leave ();
			});
		});
	});
	for (const auto &i : runs)
		ASSERT_EQ (i.load (), 1);
	EXPECT_EQ (size.load (), std::max (Kelo::RuntimeProc::thread_concurrency (), __int64 (1)));
	EXPECT_LE (__int64 (threads.mSeen.size ()), size.load ());
	EXPECT_LE (__int64 (threads.mMost.load ()), size.load ());
	// nothing is left of the team once the outer loop has returned
	EXPECT_EQ (WorkerTeam::concurrency (), size.load ());
	EXPECT_NO_THROW (WorkerTeam::parallel_items (0, [] (const __int64 &) { FAIL (); }));
}

// A loop whose limit is 2 never has more than two of its items running,
// while the team's other threads are free for other work.
TEST (WorkerTeamThread, ThreadLimitOfALoop) {
	THREADS threads;
	WorkerTeam::parallel_items (64, [&] (const __int64 &) {
		threads.enter ();
		spin ();
		threads.leave ();
	}, 2);
	EXPECT_LE (threads.mMost.load (), 2);
}

// The first failure of a loop leaves it once every started item has
// returned, and no item is handed out after it; a failure inside a nested
// loop leaves the outer one too.
TEST (WorkerTeamThread, FailureIsThrownOnceTheStartedItemsHaveReturned) {
	std::atomic<int> running {0};
	std::atomic<int> ran {0};
	const auto loop = [&] () {
		WorkerTeam::parallel_items (2000, [&] (const __int64 &i) {
			++running;
			++ran;
			if (i == 0) {
				--running;
				dynamic_assert (i != 0);
			}
			spin ();
			--running;
		});
	};
	EXPECT_KELO_ASSERT (loop (), "i != 0");
	EXPECT_EQ (running.load (), 0);
	EXPECT_LT (ran.load (), 2000);
	const auto nested = [] () {
		WorkerTeam::parallel_items (3, [] (const __int64 &) {
			WorkerTeam::parallel_items (50, [] (const __int64 &j) {
				spin ();
				dynamic_assert (j != 40);
			});
		});
	};
	EXPECT_KELO_ASSERT (nested (), "j != 40");
	// a foreign exception is carried as it is
	EXPECT_THROW (WorkerTeam::parallel_items (10, [] (const __int64 &i) {
		if (i == 9)
			throw std::runtime_error ("nine");
	}),
		std::runtime_error);
}

// Threads of the process that start loops of their own each get a team,
// and the loops keep apart.
TEST (WorkerTeamThread, SeparateCallersHaveSeparateTeams) {
	std::vector<std::thread> callers;
	std::vector<__int64> sums (4, 0);
	for (std::size_t c = 0; c < sums.size (); c++)
		callers.emplace_back ([&sums, c] () {
			std::vector<__int64> part (100, 0);
			WorkerTeam::parallel_items (100, [&] (const __int64 &i) {
				WorkerTeam::parallel_items (10, [&] (const __int64 &) { spin (); });
				part[std::size_t (i)] = i * __int64 (c + 1);
			});
			for (const __int64 &i : part)
				sums[c] += i;
		});
	for (std::thread &i : callers)
		i.join ();
	for (std::size_t c = 0; c < sums.size (); c++)
		EXPECT_EQ (sums[c], 4950 * __int64 (c + 1));
}

} // namespace
