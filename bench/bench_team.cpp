// The worker team's nested loops beside oneTBB's nested parallel_for in an
// arena of the same size (the CPUs the benchmark may use): 64 outer items,
// each a loop of 256 items of about 2 microseconds, as the colouring's
// panoramas and their sectors, and a flat loop of 16384 such items handed
// out in blocks of 64, as the solver's element-wise steps.
#include "WorkerTeam.hpp"
#include "kelo_filesystem.hpp"

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

namespace {

constexpr __int64 kOuter = 64;
constexpr __int64 kInner = 256;
constexpr __int64 kFlat = 16384;
constexpr __int64 kBlock = 64;

int threads () {
	return int (std::max (Kelo::RuntimeProc::thread_concurrency (), __int64 (1)));
}

// About 2 microseconds of arithmetic, its result in its own slot.
inline void work (double *out, const __int64 &item) {
	double x = double (item);
	for (int i = 0; i < 600; i++)
		x = x * 0.999 + 1.0;
	out[item] = x;
}

void nested_kelo (benchmark::State &state) {
	std::vector<double> out (static_cast<std::size_t> (kOuter * kInner));
	for (auto _ : state)
		Ardan::WorkerTeam::parallel_items (kOuter, [&] (const __int64 &i) {
			Ardan::WorkerTeam::parallel_items (kInner, [&] (const __int64 &j) { work (out.data (), i * kInner + j); });
		});
	benchmark::DoNotOptimize (out.data ());
	state.counters["threads"] = threads ();
}

void nested_tbb (benchmark::State &state) {
	std::vector<double> out (static_cast<std::size_t> (kOuter * kInner));
	tbb::task_arena arena (threads ());
	for (auto _ : state)
		arena.execute ([&] () {
			tbb::parallel_for (__int64 (0), kOuter, [&] (const __int64 &i) {
				tbb::parallel_for (__int64 (0), kInner, [&] (const __int64 &j) { work (out.data (), i * kInner + j); });
			});
		});
	benchmark::DoNotOptimize (out.data ());
	state.counters["threads"] = threads ();
}

void blocks_kelo (benchmark::State &state) {
	std::vector<double> out (static_cast<std::size_t> (kFlat));
	for (auto _ : state)
		Ardan::WorkerTeam::parallel_blocks (kFlat, kBlock, [&] (const __int64 &begin, const __int64 &end) {
			for (__int64 k = begin; k < end; k++)
				work (out.data (), k);
		});
	benchmark::DoNotOptimize (out.data ());
}

void blocks_tbb (benchmark::State &state) {
	std::vector<double> out (static_cast<std::size_t> (kFlat));
	tbb::task_arena arena (threads ());
	for (auto _ : state)
		arena.execute ([&] () {
			tbb::parallel_for (tbb::blocked_range<__int64> (0, kFlat, kBlock), [&] (const tbb::blocked_range<__int64> &range) {
				for (__int64 k = range.begin (); k < range.end (); k++)
					work (out.data (), k);
			}, tbb::simple_partitioner ());
		});
	benchmark::DoNotOptimize (out.data ());
}

BENCHMARK (nested_kelo)->Name ("team_nested:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (nested_tbb)->Name ("team_nested:tbb")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (blocks_kelo)->Name ("team_blocks:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (blocks_tbb)->Name ("team_blocks:tbb")->Unit (benchmark::kMillisecond)->UseRealTime ();

} // namespace
