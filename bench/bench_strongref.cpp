// StrongRef copy and release beside std::shared_ptr, alone and contended.
#include "kelo_extend.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

struct Payload {
	long mValue = 1;
};

// One source per kind, copied by every thread.
Kelo::StrongRef<Payload> &kelo_source () {
	static Kelo::StrongRef<Payload> ret = Kelo::StrongRef<Payload>::make ();
	return ret;
}

// shared_ptr counts without atomics until the process starts its first thread;
// one is started so that it is measured as in a threaded program.
std::shared_ptr<Payload> &std_source () {
	static std::shared_ptr<Payload> ret = [] () {
		std::thread ([] () {}).join ();
		return std::make_shared<Payload> ();
	}();
	return ret;
}

void copy_kelo (benchmark::State &state) {
	const auto &source = kelo_source ();
	for (auto _ : state) {
		Kelo::StrongRef<Payload> copy (source);
		benchmark::DoNotOptimize (copy);
	}
}

void copy_std (benchmark::State &state) {
	const auto &source = std_source ();
	for (auto _ : state) {
		std::shared_ptr<Payload> copy (source);
		benchmark::DoNotOptimize (copy);
	}
}

// Copies of a thread's own handle: the counts are shared, the source is not.
void copy_local_kelo (benchmark::State &state) {
	const Kelo::StrongRef<Payload> source (kelo_source ());
	for (auto _ : state) {
		Kelo::StrongRef<Payload> copy (source);
		benchmark::DoNotOptimize (copy);
	}
}

void copy_local_std (benchmark::State &state) {
	const std::shared_ptr<Payload> source (std_source ());
	for (auto _ : state) {
		std::shared_ptr<Payload> copy (source);
		benchmark::DoNotOptimize (copy);
	}
}

BENCHMARK (copy_kelo)->Name ("strongref_copy:kelo")->Threads (1)->Threads (4)->Threads (8);
BENCHMARK (copy_std)->Name ("strongref_copy:std::shared_ptr")->Threads (1)->Threads (4)->Threads (8);
BENCHMARK (copy_local_kelo)->Name ("strongref_copy_own_source:kelo")->Threads (4)->Threads (8);
BENCHMARK (copy_local_std)->Name ("strongref_copy_own_source:std::shared_ptr")->Threads (4)->Threads (8);

} // namespace
