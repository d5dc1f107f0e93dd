#include "WorkerTeam.hpp"

#include "kelo_filesystem.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Ardan {

struct WorkerTeam::Private {
	// One running loop. mNext and mFailed are read without the team's lock;
	// everything else is under it.
	struct LOOP {
		CALL mCall;
		const void *mJob;
		__int64 mCount;
		__int64 mMaxThreads;
		// 1 for a loop started outside any item, one more per level inside
		__int64 mDepth;
		std::atomic<__int64> mNext {0};
		std::atomic<bool> mFailed {false};
		// items returned, and threads taking items now
		__int64 mFinished = 0;
		__int64 mUsers = 0;
		std::exception_ptr mFailure;

		bool has_items () const noexcept {
			return mNext.load () < mCount && (mMaxThreads <= 0 || mUsers < mMaxThreads);
		}

		bool finished () const noexcept {
			return mFinished == mCount && mUsers == 0;
		}
	};

	struct TEAM {
		std::mutex mLock;
		std::condition_variable mChanged;
		// the running loops, in the order they started
		std::vector<LOOP *> mLoops;
		bool mStop = false;
		__int64 mSize = 1;
	};

	// The team of this thread, and the depth of the loop whose item it runs.
	static TEAM *&current_team () noexcept {
		static thread_local TEAM *ret = nullptr;
		return ret;
	}

	static __int64 &current_depth () noexcept {
		static thread_local __int64 ret = 0;
		return ret;
	}

	// The deepest loop, the latest of equal depth, at least min_depth deep
	// with items left for one more thread.
	static LOOP *pick (const TEAM &team, const __int64 &min_depth) noexcept {
		LOOP *ret = nullptr;
		for (LOOP *i : team.mLoops)
			if (i->mDepth >= min_depth && i->has_items () && (ret == nullptr || i->mDepth >= ret->mDepth))
				ret = i;
		return ret;
	}

	// Items of loop until none is left, on a thread counted among its users;
	// the team's lock is held on entry and on return.
	static void take_items (TEAM &team, LOOP &loop, std::unique_lock<std::mutex> &lock) {
		loop.mUsers++;
		lock.unlock ();
		const __int64 saved_depth = current_depth ();
		current_depth () = loop.mDepth;
		__int64 done = 0;
		std::exception_ptr failure;
		while (true) {
			const __int64 i = loop.mNext.fetch_add (1);
			if (i >= loop.mCount)
				break;
			done++;
			if (loop.mFailed.load ())
				continue;
			try {
				loop.mCall (loop.mJob, i);
			} catch (...) {
				if (!failure)
					failure = std::current_exception ();
				loop.mFailed.store (true);
			}
		}
		current_depth () = saved_depth;
		lock.lock ();
		if (failure && !loop.mFailure)
			loop.mFailure = failure;
		loop.mFinished += done;
		loop.mUsers--;
		if (loop.finished ())
			team.mChanged.notify_all ();
	}

	static void work (TEAM &team) {
		current_team () = &team;
		std::unique_lock<std::mutex> lock (team.mLock);
		while (!team.mStop) {
			LOOP *const loop = pick (team, 0);
			if (loop == nullptr)
				team.mChanged.wait (lock);
			else
				take_items (team, *loop, lock);
		}
	}

	// The loop on team from this thread, which helps until it is done.
	static void run_on (TEAM &team, LOOP &loop) {
		std::unique_lock<std::mutex> lock (team.mLock);
		team.mLoops.push_back (&loop);
		if (loop.mCount > 1)
			team.mChanged.notify_all ();
		take_items (team, loop, lock);
		while (!loop.finished ()) {
			LOOP *const other = pick (team, loop.mDepth);
			if (other == nullptr)
				team.mChanged.wait (lock);
			else
				take_items (team, *other, lock);
		}
		team.mLoops.erase (std::find (team.mLoops.begin (), team.mLoops.end (), &loop));
	}
};

__int64 WorkerTeam::concurrency () noexcept {
	const Private::TEAM *const team = Private::current_team ();
	if (team != nullptr)
		return team->mSize;
	return std::max (Kelo::RuntimeProc::thread_concurrency (), __int64 (1));
}

void WorkerTeam::run (const __int64 &count, const __int64 &max_threads, CALL call, const void *job) {
	if (count <= 0)
		return;
	Private::LOOP loop;
	loop.mCall = call;
	loop.mJob = job;
	loop.mCount = count;
	loop.mMaxThreads = max_threads;
	loop.mDepth = Private::current_depth () + 1;
	Private::TEAM *const running = Private::current_team ();
	if (running != nullptr) {
		Private::run_on (*running, loop);
	} else {
		// A team for this loop and every loop inside it: this thread and one
		// worker per further CPU; a worker that cannot start leaves its share
		// to the others. However the loop ends, the workers are stopped and
		// joined, and this thread is no longer on the team.
		struct CREW {
			Private::TEAM mTeam;
			std::vector<std::thread> mWorkers;

			~CREW () noexcept {
				Private::current_team () = nullptr;
				{
					const std::lock_guard<std::mutex> guard (mTeam.mLock);
					mTeam.mStop = true;
				}
				mTeam.mChanged.notify_all ();
				for (std::thread &i : mWorkers)
					i.join ();
			}
		} crew;
		try {
			const __int64 size = concurrency ();
			crew.mWorkers.reserve (std::size_t (size - 1));
			for (__int64 i = 1; i < size; i++)
				crew.mWorkers.emplace_back ([&team = crew.mTeam] () { Private::work (team); });
		} catch (...) {
		}
		crew.mTeam.mSize = __int64 (crew.mWorkers.size ()) + 1;
		Private::current_team () = &crew.mTeam;
		Private::run_on (crew.mTeam, loop);
	}
	if (loop.mFailure)
		std::rethrow_exception (loop.mFailure);
}

} // namespace Ardan
