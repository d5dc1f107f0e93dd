// Memory operations beside their standard-library peers.
#include "kelo_basic.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The values cycle through the 23 letters 'a' to 'w' (index 23 gives 'a' again), so '/' never
// occurs; both chr benchmarks rely on that.
std::vector<unsigned char> bytes (std::size_t n) {
	std::vector<unsigned char> ret (n);
	for (std::size_t i = 0; i < n; i++)
		ret[i] = static_cast<unsigned char> ('a' + i % 23);
	return ret;
}

void hash_kelo (benchmark::State &state) {
	const auto data = bytes (std::size_t (state.range (0)));
	for (auto _ : state)
		benchmark::DoNotOptimize (Kelo::BasicProc::mem_hash (data.data (), __int64 (data.size ())));
	state.SetBytesProcessed (state.iterations () * state.range (0));
}

void hash_std (benchmark::State &state) {
	const auto data = bytes (std::size_t (state.range (0)));
	const std::string_view view (reinterpret_cast<const char *> (data.data ()), data.size ());
	for (auto _ : state)
		benchmark::DoNotOptimize (std::hash<std::string_view> () (view));
	state.SetBytesProcessed (state.iterations () * state.range (0));
}

void chr_kelo (benchmark::State &state) {
	auto data = bytes (std::size_t (state.range (0)));
	// The only '/' is the last byte, so the search has to pass over the whole buffer. back ()
	// needs at least one byte, so range(0) must not be 0.
	data.back () = '/';
	for (auto _ : state)
		benchmark::DoNotOptimize (Kelo::BasicProc::mem_chr (data.data (), __int64 (data.size ()), (unsigned char) '/'));
}

void chr_std (benchmark::State &state) {
	auto data = bytes (std::size_t (state.range (0)));
	data.back () = '/';
	for (auto _ : state)
		benchmark::DoNotOptimize (std::memchr (data.data (), '/', data.size ()));
}

// A copy of range(0) bytes to a target range(1) bytes past the source's
// offset within a page: 16 is where the C library's string move is slow on
// some processors, 64 where it is not.
struct CopyPair {
	std::vector<unsigned char> source;
	std::vector<unsigned char> target;
	// Points into target's own storage, so a copied CopyPair would still write to the first pair's
	// buffer.
	unsigned char *to;

	// source is declared before target because target's size is taken from it. The shift below is
	// at most 4095, so the 8192 spare bytes keep the whole copy inside target.
	explicit CopyPair (const benchmark::State &state)
		: source (bytes (std::size_t (state.range (0)))), target (source.size () + 8192) {
		const auto page_of = [] (const void *p) { return reinterpret_cast<std::uintptr_t> (p) % 4096; };
		// With source at page offset 100, target at 4000 and range(1) 16, the shift is (100 + 16 +
		// 4096 - 4000) % 4096 = 212, which lands at page offset 116.
		to = target.data () + (page_of (source.data ()) + std::size_t (state.range (1)) + 4096 - page_of (target.data ())) % 4096;
	}
};

void copy_kelo (benchmark::State &state) {
	CopyPair pair (state);
	for (auto _ : state) {
		Kelo::BasicProc::copy_bytes (pair.to, pair.source.data (), pair.source.size ());
		benchmark::ClobberMemory ();
	}
	state.SetBytesProcessed (state.iterations () * state.range (0));
}

void copy_std (benchmark::State &state) {
	CopyPair pair (state);
	for (auto _ : state) {
		std::memcpy (pair.to, pair.source.data (), pair.source.size ());
		benchmark::ClobberMemory ();
	}
	state.SetBytesProcessed (state.iterations () * state.range (0));
}

void move_kelo (benchmark::State &state) {
	// The extra element leaves room for the shift by one place. All are 7, so every iteration
	// starts from the same contents.
	std::vector<__int64> data (std::size_t (state.range (0)) + 1, 7);
	for (auto _ : state) {
		Kelo::BasicProc::mem_move (data.data () + 1, data.data (), state.range (0));
		benchmark::ClobberMemory ();
	}
}

void move_std (benchmark::State &state) {
	std::vector<__int64> data (std::size_t (state.range (0)) + 1, 7);
	for (auto _ : state) {
		// Elements 0 to n-1 go to 1 to n, last one first; a forward pass would overwrite elements
		// not yet moved.
		std::move_backward (data.begin (), data.end () - 1, data.end ());
		benchmark::ClobberMemory ();
	}
}

void equal_kelo (benchmark::State &state) {
	const auto a = bytes (std::size_t (state.range (0)));
	// Equal contents in separate storage: no early mismatch can end the comparison.
	const auto b = a;
	for (auto _ : state)
		benchmark::DoNotOptimize (Kelo::BasicProc::mem_equal (a.data (), b.data (), __int64 (a.size ())));
}

void equal_std (benchmark::State &state) {
	const auto a = bytes (std::size_t (state.range (0)));
	const auto b = a;
	for (auto _ : state)
		benchmark::DoNotOptimize (std::equal (a.begin (), a.end (), b.begin ()));
}

BENCHMARK (hash_kelo)->Name ("mem_hash:kelo")->Arg (64)->Arg (4096);
BENCHMARK (hash_std)->Name ("mem_hash:std::hash")->Arg (64)->Arg (4096);
BENCHMARK (chr_kelo)->Name ("mem_chr:kelo")->Arg (4096);
BENCHMARK (chr_std)->Name ("mem_chr:memchr")->Arg (4096);
BENCHMARK (copy_kelo)->Name ("mem_copy:kelo")->Args ({65536, 16})->Args ({65536, 64});
BENCHMARK (copy_std)->Name ("mem_copy:memcpy")->Args ({65536, 16})->Args ({65536, 64});
// The argument counts __int64 elements, not bytes: 4096 of them are 32768 bytes.
BENCHMARK (move_kelo)->Name ("mem_move:kelo")->Arg (4096);
BENCHMARK (move_std)->Name ("mem_move:std::move_backward")->Arg (4096);
BENCHMARK (equal_kelo)->Name ("mem_equal:kelo")->Arg (4096);
BENCHMARK (equal_std)->Name ("mem_equal:std::equal")->Arg (4096);

} // namespace
