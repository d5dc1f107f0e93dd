// The worker pool's dispatch of many trivial items beside oneTBB's
// parallel_for and an OpenMP parallel loop, on the same thread count. Every
// side runs the job on each item of the same posted array (the pool is given
// items, not a range, so its peers read them too); "dispatch_range:tbb" is
// TBB over the bare index range, for reference.
#include "kelo_filesystem.hpp"
#include "kelo_thread.hpp"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr __int64 kItems = 10000000;
// A small post: the pool's fixed cost per post_all and join shows here.
constexpr __int64 kSmallItems = 1000;
// Fewer items than twice the workers, each a 10 microsecond job: how soon
// the workers start and how evenly they share.
constexpr __int64 kSlowItems = 64;

// The processors this process may run on, for every side: under an
// affinity of 8 of 15 cores each side runs 8 workers.
__int64 thread_count () {
	return std::max<__int64> (1, Kelo::RuntimeProc::thread_concurrency ());
}

// Each item writes its own slot, as the jobs of a node body do.
inline void run_item (__int64 *out, const __int64 &item) {
	out[item] = item * 2 + 1;
}

// Posting every index in one array and joining, on a started pool (the
// queue keeps its capacity from one pass to the next).
void dispatch_kelo_of (benchmark::State &state, const __int64 &count) {
	std::vector<__int64> out (count);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, count);
	Kelo::WorkThread<__int64> pool;
	pool.start (thread_count (), [slots] (const __int64 &item) { run_item (slots, item); });
	for (auto _ : state) {
		pool.post_all (items);
		pool.join ();
		benchmark::ClobberMemory ();
	}
	pool.stop ();
	state.SetItemsProcessed (state.iterations () * count);
}

// Busy for about 10 microseconds, then writes its slot.
inline void run_slow_item (__int64 *out, const __int64 &item) {
	const auto end = std::chrono::steady_clock::now () + std::chrono::microseconds (10);
	while (std::chrono::steady_clock::now () < end) {}
	run_item (out, item);
}

void dispatch_slow_kelo (benchmark::State &state) {
	std::vector<__int64> out (kSlowItems);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, kSlowItems);
	Kelo::WorkThread<__int64> pool;
	pool.start (thread_count (), [slots] (const __int64 &item) { run_slow_item (slots, item); });
	for (auto _ : state) {
		pool.post_all (items);
		pool.join ();
		benchmark::ClobberMemory ();
	}
	pool.stop ();
	state.SetItemsProcessed (state.iterations () * kSlowItems);
}

void dispatch_slow_tbb (benchmark::State &state) {
	std::vector<__int64> out (kSlowItems);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, kSlowItems);
	const __int64 *const posted = items.self ();
	tbb::global_control limit (tbb::global_control::max_allowed_parallelism, std::size_t (thread_count ()));
	for (auto _ : state) {
		tbb::parallel_for (tbb::blocked_range<__int64> (0, kSlowItems), [slots, posted] (const tbb::blocked_range<__int64> &range) {
			for (__int64 i = range.begin (); i != range.end (); i++)
				run_slow_item (slots, posted[i]);
		});
		benchmark::ClobberMemory ();
	}
	state.SetItemsProcessed (state.iterations () * kSlowItems);
}

void dispatch_kelo (benchmark::State &state) {
	dispatch_kelo_of (state, kItems);
}

void dispatch_small_kelo (benchmark::State &state) {
	dispatch_kelo_of (state, kSmallItems);
}

// A node body's whole use: start, post every index in one array, join, stop.
void session_kelo (benchmark::State &state) {
	std::vector<__int64> out (kItems);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, kItems);
	for (auto _ : state) {
		Kelo::WorkThread<__int64> pool;
		pool.start (thread_count (), [slots] (const __int64 &item) { run_item (slots, item); });
		pool.post_all (items);
		pool.join ();
		pool.stop ();
		benchmark::ClobberMemory ();
	}
	state.SetItemsProcessed (state.iterations () * kItems);
}

// The same use on TBB: its workers start for the loop and are waited for
// to end afterwards, as stop joins the pool's threads.
void session_tbb (benchmark::State &state) {
	std::vector<__int64> out (kItems);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, kItems);
	const __int64 *const posted = items.self ();
	bool finalized = true;
	for (auto _ : state) {
		tbb::task_scheduler_handle handle {tbb::attach {}};
		{
			tbb::global_control limit (tbb::global_control::max_allowed_parallelism, std::size_t (thread_count ()));
			tbb::parallel_for (tbb::blocked_range<__int64> (0, kItems), [slots, posted] (const tbb::blocked_range<__int64> &range) {
				for (__int64 i = range.begin (); i != range.end (); i++)
					run_item (slots, posted[i]);
			});
		}
		finalized = tbb::finalize (handle, std::nothrow) && finalized;
		benchmark::ClobberMemory ();
	}
	if (!finalized)
		state.SkipWithError ("TBB's workers did not end");
	state.SetItemsProcessed (state.iterations () * kItems);
}

void dispatch_tbb_of (benchmark::State &state, const __int64 &count) {
	std::vector<__int64> out (count);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, count);
	const __int64 *const posted = items.self ();
	tbb::global_control limit (tbb::global_control::max_allowed_parallelism, std::size_t (thread_count ()));
	for (auto _ : state) {
		tbb::parallel_for (tbb::blocked_range<__int64> (0, count), [slots, posted] (const tbb::blocked_range<__int64> &range) {
			for (__int64 i = range.begin (); i != range.end (); i++)
				run_item (slots, posted[i]);
		});
		benchmark::ClobberMemory ();
	}
	state.SetItemsProcessed (state.iterations () * count);
}

void dispatch_tbb (benchmark::State &state) {
	dispatch_tbb_of (state, kItems);
}

void dispatch_range_tbb (benchmark::State &state) {
	std::vector<__int64> out (kItems);
	__int64 *const slots = out.data ();
	tbb::global_control limit (tbb::global_control::max_allowed_parallelism, std::size_t (thread_count ()));
	for (auto _ : state) {
		tbb::parallel_for (tbb::blocked_range<__int64> (0, kItems), [slots] (const tbb::blocked_range<__int64> &range) {
			for (__int64 i = range.begin (); i != range.end (); i++)
				run_item (slots, i);
		});
		benchmark::ClobberMemory ();
	}
	state.SetItemsProcessed (state.iterations () * kItems);
}

void dispatch_small_tbb (benchmark::State &state) {
	dispatch_tbb_of (state, kSmallItems);
}

void dispatch_openmp (benchmark::State &state) {
	std::vector<__int64> out (kItems);
	__int64 *const slots = out.data ();
	const auto items = Kelo::Array<__int64, Kelo::ARGC<-2>>::make (0, kItems);
	const __int64 *const posted = items.self ();
	const int threads = int (thread_count ());
	for (auto _ : state) {
#pragma omp parallel for num_threads (threads) schedule (static)
		for (__int64 i = 0; i < kItems; i++)
			run_item (slots, posted[i]);
		benchmark::ClobberMemory ();
	}
	state.SetItemsProcessed (state.iterations () * kItems);
}

} // namespace

BENCHMARK (dispatch_kelo)->Name ("dispatch:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (dispatch_tbb)->Name ("dispatch:tbb")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (dispatch_range_tbb)->Name ("dispatch_range:tbb")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (dispatch_small_kelo)->Name ("dispatch_small:kelo")->Unit (benchmark::kMicrosecond)->UseRealTime ();
BENCHMARK (dispatch_small_tbb)->Name ("dispatch_small:tbb")->Unit (benchmark::kMicrosecond)->UseRealTime ();
BENCHMARK (dispatch_slow_kelo)->Name ("dispatch_slow:kelo")->Unit (benchmark::kMicrosecond)->UseRealTime ();
BENCHMARK (dispatch_slow_tbb)->Name ("dispatch_slow:tbb")->Unit (benchmark::kMicrosecond)->UseRealTime ();
BENCHMARK (dispatch_kelo)->Name ("dispatch_omp:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (session_kelo)->Name ("session:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (session_tbb)->Name ("session:tbb")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (dispatch_openmp)->Name ("dispatch_omp:openmp")->Unit (benchmark::kMillisecond)->UseRealTime ();
