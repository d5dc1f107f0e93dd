/*
 * Compares the draws of RandomService with a reference built here from std::mt19937, whose 32-bit
 * outputs lose their top bit. Fixed seeds make the sequence, skipping and threaded tests
 * repeatable; a freshly built service is checked just for range and for differing from another.
 * Reseeding restarts the sequence, so a test reseeds before it compares positions.
 */
#include "kelo_runtime.hpp"
#include "kelo_test.hpp"

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

using Kelo::RandomService;

constexpr char kRuntime[] = "dependencies/__Kelo__/kelo_runtime";

std::vector<__int64> reference_sequence (std::uint32_t seed, int count) {
	std::mt19937 engine (seed);
	std::vector<__int64> ret;
	for (int i = 0; i < count; i++)
		ret.push_back (__int64 (std::uint32_t (engine ()) & 0x7fffffffU));
	return ret;
}

TEST (RandomService, ReseedRepeatsTheStandardSequenceWithoutTheTopBit) {
	RandomService service;
	for (const std::uint32_t seed : {5489U, 0U, 0xffffffffU}) {
		const auto expected = reference_sequence (seed, 1000);
		// The second round starts 1000 draws into the sequence, so it shows that reseeding drops
		// the old position.
		for (int round = 0; round < 2; round++) {
			service.reseed (seed);
			std::vector<__int64> drawn;
			for (int i = 0; i < 1000; i++)
				drawn.push_back (service.next ());
			EXPECT_EQ (drawn, expected) << seed;
		}
	}
	service.reseed (5489U);
	// The first output for seed 5489 is 3499211612, above 2147483648, so clearing the top bit
	// gives 1351727964.
	EXPECT_EQ (service.next (), 3499211612LL - 2147483648LL);
}

TEST (RandomService, DiscardSkipsOutputs) {
	RandomService service;
	// The engine refills its 624-word state in one go, so 623 and 624 land on either side of a
	// refill.
	for (const __int64 count : {0LL, 1LL, 623LL, 624LL, 10000LL}) {
		service.reseed (42U);
		service.discard (count);
		const __int64 skipped = service.next ();
		service.reseed (42U);
		for (__int64 i = 0; i < count; i++)
			service.next ();
		EXPECT_EQ (skipped, service.next ()) << count;
	}
	EXPECT_KELO_ASSERT (service.discard (-1), "count >= 0", kRuntime);
}

TEST (RandomService, SeededFromTheDevice) {
	RandomService a;
	RandomService b;
	EXPECT_EQ (a.entropy (), 32);
	std::vector<__int64> first;
	std::vector<__int64> second;
	for (int i = 0; i < 4; i++) {
		first.push_back (a.next ());
		second.push_back (b.next ());
	}
	EXPECT_NE (first, second);
	for (int i = 0; i < 10000; i++) {
		const __int64 value = a.next ();
		ASSERT_GE (value, 0);
		ASSERT_LE (value, 2147483647);
	}
}

// Draws from many threads take turns on the one sequence: together they are
// exactly its first outputs.
TEST (RandomServiceThread, ConcurrentDrawsShareOneSequence) {
	constexpr int kThreads = 8;
	constexpr int kDraws = 2000;
	RandomService service;
	service.reseed (7U);
	// Sized before the threads start, so the outer vector never moves while each thread appends to
	// its own part.
	std::vector<std::vector<__int64>> drawn (kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back ([&, t] () {
			for (int i = 0; i < kDraws; i++)
				drawn[t].push_back (service.next ());
			if (t == 0)
				service.discard (0);
		});
	for (auto &thread : threads)
		thread.join ();
	std::vector<__int64> all;
	for (const auto &part : drawn)
		all.insert (all.end (), part.begin (), part.end ());
	auto expected = reference_sequence (7U, kThreads * kDraws);
	// The interleaving of threads is unknown, so both sides are sorted and compared as multisets;
	// a lost or repeated draw would still show.
	std::sort (all.begin (), all.end ());
	std::sort (expected.begin (), expected.end ());
	EXPECT_EQ (all, expected);
}

} // namespace
