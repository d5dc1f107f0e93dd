// Locks, condition hand-offs, threads and the clock beside the standard library.
#include "kelo_thread.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

void mutex_kelo (benchmark::State &state) {
	Kelo::Mutex mutex;
	for (auto _ : state) {
		// No other thread takes this lock, so the row shows the uncontended cost.
		mutex.lock ();
		mutex.unlock ();
	}
}

void mutex_std (benchmark::State &state) {
	std::mutex mutex;
	for (auto _ : state) {
		mutex.lock ();
		mutex.unlock ();
	}
}

void recursive_mutex_kelo (benchmark::State &state) {
	Kelo::RecursiveMutex mutex;
	for (auto _ : state) {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mutex);
		// Stands in for guarded work: the compiler must assume that memory is read and written
		// while the lock is held.
		benchmark::ClobberMemory ();
	}
}

void recursive_mutex_std (benchmark::State &state) {
	std::recursive_mutex mutex;
	for (auto _ : state) {
		std::lock_guard<std::recursive_mutex> guard (mutex);
		benchmark::ClobberMemory ();
	}
}

// A lock object made and dropped per pass (the worker pool does this per poll).
void unique_lock_kelo (benchmark::State &state) {
	Kelo::Mutex mutex;
	Kelo::ConditionLock condition;
	for (auto _ : state) {
		Kelo::UniqueLock lock (mutex, condition);
		benchmark::ClobberMemory ();
	}
}

void unique_lock_std (benchmark::State &state) {
	std::mutex mutex;
	for (auto _ : state) {
		std::unique_lock<std::mutex> lock (mutex);
		benchmark::ClobberMemory ();
	}
}

// One round trip per pass: this thread hands the turn over and waits for it
// to come back.
void ping_pong_kelo (benchmark::State &state) {
	Kelo::Mutex mutex;
	Kelo::ConditionLock condition;
	// An even turn is this thread's, an odd one the partner's: the first pass takes it from 0 to
	// 1, the partner from 1 to 2. Once the partner runs, turn and stop are touched only with the
	// mutex held.
	long turn = 0;
	bool stop = false;
	std::thread partner ([&] () {
		Kelo::UniqueLock lock (mutex, condition);
		while (true) {
			// Testing again after each wake covers a spurious one. A partner that starts late
			// finds the turn already odd and skips the wait, so a missed notify does no harm.
			while (!stop && turn % 2 == 0)
				lock.wait ();
			if (stop)
				return;
			turn++;
			lock.notify ();
		}
	});
	{
		Kelo::UniqueLock lock (mutex, condition);
		for (auto _ : state) {
			turn++;
			// The partner cannot go on yet, as this thread still holds the mutex; the wait below
			// gives it up.
			lock.notify ();
			while (turn % 2 == 1)
				lock.wait ();
		}
		// The turn is even here, so only stop can bring the partner out of its loop. The block
		// must end before the join, since the partner needs the mutex to see stop and return.
		stop = true;
		lock.notify ();
	}
	partner.join ();
}

void ping_pong_std (benchmark::State &state) {
	std::mutex mutex;
	std::condition_variable condition;
	long turn = 0;
	bool stop = false;
	std::thread partner ([&] () {
		std::unique_lock<std::mutex> lock (mutex);
		while (true) {
			while (!stop && turn % 2 == 0)
				condition.wait (lock);
			if (stop)
				return;
			turn++;
			condition.notify_all ();
		}
	});
	{
		std::unique_lock<std::mutex> lock (mutex);
		for (auto _ : state) {
			turn++;
			condition.notify_all ();
			while (turn % 2 == 1)
				condition.wait (lock);
		}
		stop = true;
		condition.notify_all ();
	}
	partner.join ();
}

void now_kelo (benchmark::State &state) {
	for (auto _ : state) {
		Kelo::TimePoint now = Kelo::TimePoint::now ();
		benchmark::DoNotOptimize (now);
	}
}

void now_std (benchmark::State &state) {
	for (auto _ : state) {
		auto now = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (now);
	}
}

void now_system_std (benchmark::State &state) {
	for (auto _ : state) {
		auto now = std::chrono::system_clock::now ();
		benchmark::DoNotOptimize (now);
	}
}

// An empty job, so that the row holds just the cost of starting and joining a thread.
class EmptyBinder final : public Kelo::Thread::Binder {
public:
	void execute () override {}
};

void thread_kelo (benchmark::State &state) {
	// One binder serves every pass, which keeps its allocation out of the timing.
	const auto binder = Kelo::StrongRef<EmptyBinder>::make ().recast<Kelo::Thread::Binder> ();
	for (auto _ : state) {
		Kelo::Thread thread (binder);
		thread.join ();
	}
}

void thread_std (benchmark::State &state) {
	for (auto _ : state) {
		std::thread thread ([] () {});
		// A std::thread destroyed while still joinable ends the program, so each pass has to join.
		thread.join ();
	}
}

BENCHMARK (mutex_kelo)->Name ("mutex_lock_unlock:kelo");
BENCHMARK (mutex_std)->Name ("mutex_lock_unlock:std::mutex");
BENCHMARK (recursive_mutex_kelo)->Name ("recursive_mutex_guard:kelo");
BENCHMARK (recursive_mutex_std)->Name ("recursive_mutex_guard:std::recursive_mutex");
BENCHMARK (unique_lock_kelo)->Name ("unique_lock_make:kelo");
BENCHMARK (unique_lock_std)->Name ("unique_lock_make:std::unique_lock");
// Wall time, because this thread sleeps while the partner takes its half of the trip and CPU time
// would leave that out.
BENCHMARK (ping_pong_kelo)->Name ("condition_ping_pong:kelo")->UseRealTime ();
BENCHMARK (ping_pong_std)->Name ("condition_ping_pong:std::condition_variable")->UseRealTime ();
BENCHMARK (now_kelo)->Name ("time_point_now:kelo");
BENCHMARK (now_std)->Name ("time_point_now:std::chrono::steady_clock");
// The same function a second time, to stand beside the system clock as well.
BENCHMARK (now_kelo)->Name ("time_point_now_system:kelo");
BENCHMARK (now_system_std)->Name ("time_point_now_system:std::chrono::system_clock");
BENCHMARK (thread_kelo)->Name ("thread_start_join:kelo")->UseRealTime ();
BENCHMARK (thread_std)->Name ("thread_start_join:std::thread")->UseRealTime ();

} // namespace
