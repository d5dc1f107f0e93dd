// The function object beside std::function: calls, and making plus handing on.
#include "kelo_basic.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>

namespace {

__int64 plain_add (const __int64 &x) {
	return x + 3;
}

// Captures of one word (std::function keeps them in place) and of four
// words (both sides allocate).
struct Small {
	__int64 a;
	explicit Small (__int64 v) : a (v) {}
	__int64 operator() (const __int64 &x) const {
		return x + a;
	}
};

struct Large {
	__int64 a, b, c, d;
	explicit Large (__int64 v) : a (v), b (v + 1), c (v + 2), d (v + 3) {}
	__int64 operator() (const __int64 &x) const {
		return x + a + b + c + d;
	}
};

template <class F>
void invoke_loop (benchmark::State &state, const F &call) {
	__int64 x = 0;
	for (auto _ : state) {
		x = call (x);
		benchmark::DoNotOptimize (x);
	}
}

void invoke_kelo (benchmark::State &state) {
	const Kelo::Function<__int64 (const __int64 &)> f (Large (1));
	benchmark::DoNotOptimize (&f);
	invoke_loop (state, [&f] (const __int64 &x) { return f.invoke (x); });
}

void invoke_std (benchmark::State &state) {
	const std::function<__int64 (const __int64 &)> f (Large (1));
	benchmark::DoNotOptimize (&f);
	invoke_loop (state, [&f] (const __int64 &x) { return f (x); });
}

void invoke_plain_kelo (benchmark::State &state) {
	const Kelo::Function<__int64 (const __int64 &)> f (plain_add);
	benchmark::DoNotOptimize (&f);
	invoke_loop (state, [&f] (const __int64 &x) { return f.invoke (x); });
}

void invoke_plain_std (benchmark::State &state) {
	const std::function<__int64 (const __int64 &)> f (plain_add);
	benchmark::DoNotOptimize (&f);
	invoke_loop (state, [&f] (const __int64 &x) { return f (x); });
}

template <class C>
void make_move_kelo (benchmark::State &state) {
	__int64 x = 0;
	for (auto _ : state) {
		Kelo::Function<__int64 (const __int64 &)> made {C (x)};
		Kelo::Function<__int64 (const __int64 &)> moved (std::move (made));
		x = moved.invoke (x) & 0xff;
		benchmark::DoNotOptimize (x);
	}
}

template <class C>
void make_move_std (benchmark::State &state) {
	__int64 x = 0;
	for (auto _ : state) {
		std::function<__int64 (const __int64 &)> made {C (x)};
		std::function<__int64 (const __int64 &)> moved (std::move (made));
		x = moved (x) & 0xff;
		benchmark::DoNotOptimize (x);
	}
}

BENCHMARK (invoke_kelo)->Name ("function_invoke:kelo");
BENCHMARK (invoke_std)->Name ("function_invoke:std::function");
BENCHMARK (invoke_plain_kelo)->Name ("function_invoke_plain:kelo");
BENCHMARK (invoke_plain_std)->Name ("function_invoke_plain:std::function");
BENCHMARK (make_move_kelo<Large>)->Name ("function_make_move:kelo");
BENCHMARK (make_move_std<Large>)->Name ("function_make_move:std::function");
BENCHMARK (make_move_kelo<Small>)->Name ("function_make_move_small:kelo");
BENCHMARK (make_move_std<Small>)->Name ("function_make_move_small:std::function");

} // namespace
