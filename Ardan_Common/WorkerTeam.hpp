#pragma once

// Parallel loops that nest: a loop started inside an item of another runs on
// the same threads, one per CPU the process may use (the caller among them).
// Loops within loops never start more threads than there are CPUs, and a
// thread whose own work is done takes items of whichever loop has some left.

#include "kelo_basic.hpp"

#include <algorithm>

namespace Ardan {

class WorkerTeam {
public:
	// job (i) for i = 0 .. count - 1, each index once, on the team that runs
	// this thread, or on a team made for this loop when none does. Indices go
	// out in increasing order to whichever thread is free, to at most
	// max_threads threads at once (0: no limit). A thread that waits for the
	// last items of its loop runs items of loops started inside it, or beside
	// it at the same depth, meanwhile. The first failure is kept, no further
	// item of the loop starts, and the failure is thrown again once every
	// started item has returned. No result may depend on which thread ran an
	// item: jobs write only what belongs to their own index.
	template <class JOB>
	static void parallel_items (const __int64 &count, const JOB &job, const __int64 &max_threads = 0) {
		run (count, max_threads, &call_item<JOB>, &job);
	}

	// job (begin, end) over consecutive blocks of at most grain indices that
	// cover 0 .. count - 1, as parallel_items runs its items.
	template <class JOB>
	static void parallel_blocks (const __int64 &count, const __int64 &grain, const JOB &job, const __int64 &max_threads = 0) {
		if (count <= 0)
			return;
		const __int64 step = std::max (grain, __int64 (1));
		const __int64 blocks = (count - 1) / step + 1;
		parallel_items (blocks, [&] (const __int64 &block) {
			const __int64 begin = block * step;
			job (begin, std::min (begin + step, count));
		}, max_threads);
	}

	// body () on a team, this thread's own or one made for it, so that the
	// loops inside share its threads.
	template <class BODY>
	static void with_team (const BODY &body) {
		parallel_items (1, [&body] (const __int64 &) { body (); });
	}

	// The threads of the team that runs this thread, or the threads a team
	// made now would have.
	static __int64 concurrency () noexcept;

	struct Private;

private:
	using CALL = void (*) (const void *, const __int64 &);

	template <class JOB>
	static void call_item (const void *job, const __int64 &i) {
		(*static_cast<const JOB *> (job)) (i);
	}

	static void run (const __int64 &count, const __int64 &max_threads, CALL call, const void *job);
};

} // namespace Ardan
