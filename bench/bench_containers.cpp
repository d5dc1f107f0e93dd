// The hot containers beside their standard-library peers.
#include "kelo_array.hpp"

#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

#if __has_include (<boost/dynamic_bitset.hpp>)
#include <boost/dynamic_bitset.hpp>
// Defined only where the Boost header is found. The two Boost peers and their registrations
// further down test it, so without Boost the rest still builds and only those rows are absent from
// the results.
#define KELO_BENCH_BOOST 1
#endif

namespace {

using Kelo::ARGC;

// The generator is seeded with a fixed value, so a Kelo benchmark and its peer get identical keys
// in identical order, and so does each later run. Another seed gives another sequence, which the
// find benchmarks use for their misses.
std::vector<__int64> random_keys (std::size_t n, std::uint64_t seed = 1) {
	std::mt19937_64 random (seed);
	std::vector<__int64> ret (n);
	// The shift drops one of the 64 random bits, so the value fits a signed __int64 and is never
	// negative. The priority benchmarks rely on that: k % 1000 stays within 0 to 999.
	for (auto &k : ret)
		k = __int64 (random () >> 1);
	return ret;
}

void set_insert_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		// The set is made and destroyed inside the timed loop, so the time covers its growth and
		// its release as well as the inserts. The peers do likewise.
		Kelo::Set<__int64, ARGC<-2>> s;
		for (const auto k : keys)
			s.add (k, k);
		// Using the final length keeps the compiler from discarding the inserts as work without a
		// result.
		benchmark::DoNotOptimize (s.length ());
	}
}

void set_insert_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		std::map<__int64, __int64> s;
		for (const auto k : keys)
			s.emplace (k, k);
		benchmark::DoNotOptimize (s.size ());
	}
}

void set_find_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	Kelo::Set<__int64, ARGC<-2>> s;
	for (const auto k : keys)
		s.add (k, k);
	// Seed 2 gives keys that are almost surely not in the set, as they are drawn from 2^63 values.
	// The set and both key lists are made before the loop, so only lookups are timed.
	const auto probes = random_keys (keys.size (), 2);
	for (auto _ : state) {
		__int64 n = 0;
		// Hits and misses alternate: i = 0 looks up probes[0], a miss, i = 1 looks up keys[1], a
		// hit, and so on. Half of the lookups therefore end without a match.
		for (std::size_t i = 0; i < keys.size (); i++)
			n += s.find (i % 2 ? keys[i] : probes[i]);
		benchmark::DoNotOptimize (n);
	}
}

void set_find_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	std::map<__int64, __int64> s;
	for (const auto k : keys)
		s.emplace (k, k);
	const auto probes = random_keys (keys.size (), 2);
	for (auto _ : state) {
		// Counts the hits, 0 or 1 per lookup, while the Kelo side adds up what find returns. The
		// two sums differ and are not meant to be compared; each only keeps its lookups alive.
		__int64 n = 0;
		for (std::size_t i = 0; i < keys.size (); i++)
			n += s.find (i % 2 ? keys[i] : probes[i]) != s.end ();
		benchmark::DoNotOptimize (n);
	}
}

void set_erase_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		// Erasing empties the set, so it has to be refilled for each iteration, and the clock is
		// stopped meanwhile. Pausing has a cost of its own, which is small beside the 100000
		// erases of one iteration.
		state.PauseTiming ();
		Kelo::Set<__int64, ARGC<-2>> s;
		for (const auto k : keys)
			s.add (k, k);
		state.ResumeTiming ();
		// Removal takes two steps here, as remove is given the result of find; the lookup is part
		// of the time. Keys go in insertion order, which is random by value. std::map does both
		// steps in its erase by key.
		for (const auto k : keys)
			s.remove (s.find (k));
		benchmark::DoNotOptimize (s.length ());
	}
}

void set_erase_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		state.PauseTiming ();
		std::map<__int64, __int64> s;
		for (const auto k : keys)
			s.emplace (k, k);
		state.ResumeTiming ();
		for (const auto k : keys)
			s.erase (k);
		benchmark::DoNotOptimize (s.size ());
	}
}

void hash_insert_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		Kelo::HashSet<__int64, ARGC<-2>> h;
		for (const auto k : keys)
			h.add (k, k);
		benchmark::DoNotOptimize (h.length ());
	}
}

void hash_insert_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		// No reserve is called, so the rehashing while the table grows is part of the time.
		std::unordered_map<__int64, __int64> h;
		for (const auto k : keys)
			h.emplace (k, k);
		benchmark::DoNotOptimize (h.size ());
	}
}

void hash_find_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	Kelo::HashSet<__int64, ARGC<-2>> h;
	for (const auto k : keys)
		h.add (k, k);
	// As in the ordered find benchmarks, even indices look up keys from the second seed and odd
	// ones look up stored keys.
	const auto probes = random_keys (keys.size (), 2);
	for (auto _ : state) {
		__int64 n = 0;
		for (std::size_t i = 0; i < keys.size (); i++)
			n += h.find (i % 2 ? keys[i] : probes[i]);
		benchmark::DoNotOptimize (n);
	}
}

void hash_find_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	std::unordered_map<__int64, __int64> h;
	for (const auto k : keys)
		h.emplace (k, k);
	const auto probes = random_keys (keys.size (), 2);
	for (auto _ : state) {
		__int64 n = 0;
		for (std::size_t i = 0; i < keys.size (); i++)
			n += h.find (i % 2 ? keys[i] : probes[i]) != h.end ();
		benchmark::DoNotOptimize (n);
	}
}

// An array of a length known in advance, filled by index.
void array_fill_kelo (benchmark::State &state) {
	for (auto _ : state) {
		Kelo::Array<__int64, ARGC<-2>> a (state.range (0));
		for (__int64 i = 0; i < a.size (); i++)
			a[i] = i;
		benchmark::DoNotOptimize (a.self ());
	}
}

void array_fill_std (benchmark::State &state) {
	for (auto _ : state) {
		// The vector sets all its elements to zero before the loop writes them, so each iteration
		// goes over the memory twice: 800000 bytes per pass for 100000 values.
		std::vector<__int64> a (std::size_t (state.range (0)));
		for (std::size_t i = 0; i < a.size (); i++)
			a[i] = __int64 (i);
		benchmark::DoNotOptimize (a.data ());
	}
}

// Appending one value at a time to a container that grows.
void array_append_kelo (benchmark::State &state) {
	for (auto _ : state) {
		Kelo::ArrayList<__int64, ARGC<-2>> a;
		for (__int64 i = 0; i < state.range (0); i++)
			a.add (i);
		benchmark::DoNotOptimize (a.length ());
	}
}

void array_append_std (benchmark::State &state) {
	for (auto _ : state) {
		// Starts empty and without reserve on purpose of the measurement: the reallocations and
		// moves during growth are what is timed along with the appends.
		std::vector<__int64> a;
		for (__int64 i = 0; i < state.range (0); i++)
			a.push_back (i);
		benchmark::DoNotOptimize (a.data ());
	}
}

// Reference: the same appends into slots as large as the list's (the value,
// its position and the slot's link word), so as much memory moves on growth.
struct ListSlot {
	// Three 8-byte words make a 24-byte slot, so 100000 appends fill 2400000 bytes against 800000
	// in the plain vector. The benchmark name carries the 24, so it has to follow a change to
	// these fields.
	__int64 value;
	__int64 position;
	__int64 link;
};

void array_append_slots_std (benchmark::State &state) {
	for (auto _ : state) {
		std::vector<ListSlot> a;
		for (__int64 i = 0; i < state.range (0); i++)
			a.push_back (ListSlot {i, i, Kelo::VAR_USED});
		benchmark::DoNotOptimize (a.data ());
	}
}

// Fills the deque completely, then drains it from the end it was filled at, so it reaches its full
// length once per iteration.
void deque_stack_kelo (benchmark::State &state) {
	for (auto _ : state) {
		Kelo::Deque<__int64, ARGC<-2>> d;
		for (__int64 i = 0; i < state.range (0); i++)
			d.add (i);
		__int64 n = 0;
		while (!d.empty ()) {
			// The tail is read before pop drops it. Over 0 to 99999 the sum is 4999950000, the
			// same as the std::deque version reaches.
			n += d[d.tail ()];
			d.pop ();
		}
		benchmark::DoNotOptimize (n);
	}
}

void deque_stack_std (benchmark::State &state) {
	for (auto _ : state) {
		std::deque<__int64> d;
		for (__int64 i = 0; i < state.range (0); i++)
			d.push_back (i);
		__int64 n = 0;
		while (!d.empty ()) {
			n += d.back ();
			d.pop_back ();
		}
		benchmark::DoNotOptimize (n);
	}
}

// Adds two values for each one taken, so the deque grows by one per step while its head moves on,
// and it still holds range (0) values at the end. Releasing those is timed too.
void deque_queue_kelo (benchmark::State &state) {
	for (auto _ : state) {
		Kelo::Deque<__int64, ARGC<-2>> d;
		__int64 n = 0;
		for (__int64 i = 0; i < state.range (0); i++) {
			d.add (i);
			d.add (i);
			n += d[d.head ()];
			d.take ();
		}
		benchmark::DoNotOptimize (n);
	}
}

void deque_queue_std (benchmark::State &state) {
	for (auto _ : state) {
		std::deque<__int64> d;
		__int64 n = 0;
		for (__int64 i = 0; i < state.range (0); i++) {
			d.push_back (i);
			d.push_back (i);
			// The values come out as 0, 0, 1, 1, 2, and so on: step i reads i / 2 rounded down, as
			// each value was pushed twice.
			n += d.front ();
			d.pop_front ();
		}
		benchmark::DoNotOptimize (n);
	}
}

using Key = Kelo::Array<__int64, ARGC<2>>;

void priority_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		Kelo::Priority<Key, ARGC<-2>> p;
		for (const auto k : keys)
			p.add (Key {k % 1000, k}, k);
		__int64 n = 0;
		while (!p.empty ()) {
			n += p[0].mMap;
			p.take ();
		}
		benchmark::DoNotOptimize (n);
	}
}

void priority_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	using Entry = std::pair<std::pair<__int64, __int64>, __int64>;
	for (auto _ : state) {
		// std::priority_queue puts the largest entry on top by default; std::greater turns that
		// round, so the smallest pair comes out first. The mapped value is compared last and
		// equals the second key part, so it never changes the order.
		std::priority_queue<Entry, std::vector<Entry>, std::greater<>> p;
		for (const auto k : keys)
			p.emplace (std::make_pair (k % 1000, k), k);
		__int64 n = 0;
		while (!p.empty ()) {
			n += p.top ().second;
			p.pop ();
		}
		benchmark::DoNotOptimize (n);
	}
}

void softset_insert_kelo (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		Kelo::SoftSet<__int64, ARGC<-2>> s (0);
		for (const auto k : keys)
			s.add (k, k);
		benchmark::DoNotOptimize (s.length ());
	}
}

// Repeats the std::map insert loop under its own name, so the soft set has its peer next to it in
// the results.
void softset_insert_std (benchmark::State &state) {
	const auto keys = random_keys (std::size_t (state.range (0)));
	for (auto _ : state) {
		std::map<__int64, __int64> s;
		for (const auto k : keys)
			s.emplace (k, k);
		benchmark::DoNotOptimize (s.size ());
	}
}

// A 10-million-bit set, one bit in range (0) set on average.
constexpr __int64 kBits = 10000000;

std::vector<__int64> random_bits (__int64 every) {
	std::mt19937_64 random (3);
	std::vector<__int64> ret;
	for (__int64 i = 0; i < kBits; i++)
		if (random () % std::uint64_t (every) == 0)
			ret.push_back (i);
	return ret;
}

void bitset_walk_kelo (benchmark::State &state) {
	Kelo::BitSet<ARGC<-2>> b (kBits);
	for (const auto i : random_bits (state.range (0)))
		b.add (i);
	for (auto _ : state) {
		__int64 n = 0;
		// The positions are added up, so each set bit has to be visited and located, not merely
		// counted. Filling the set is outside the timing.
		for (const __int64 i : b.set_bits ())
			n += i;
		benchmark::DoNotOptimize (n);
	}
}

#ifdef KELO_BENCH_BOOST
void bitset_walk_boost (benchmark::State &state) {
	boost::dynamic_bitset<std::uint64_t> b (kBits);
	for (const auto i : random_bits (state.range (0)))
		b.set (std::size_t (i));
	for (auto _ : state) {
		__int64 n = 0;
		// find_first and find_next return npos when no set bit is left, which also ends the loop
		// at once for an empty set.
		for (auto i = b.find_first (); i != b.npos; i = b.find_next (i))
			n += __int64 (i);
		benchmark::DoNotOptimize (n);
	}
}
#endif

void bitset_count_kelo (benchmark::State &state) {
	Kelo::BitSet<ARGC<-2>> b (kBits);
	// The density is fixed at one bit in two, so this benchmark reads no range and is registered
	// without an Arg.
	for (const auto i : random_bits (2))
		b.add (i);
	for (auto _ : state)
		benchmark::DoNotOptimize (b.length ());
}

#ifdef KELO_BENCH_BOOST
void bitset_count_boost (benchmark::State &state) {
	boost::dynamic_bitset<std::uint64_t> b (kBits);
	for (const auto i : random_bits (2))
		b.set (std::size_t (i));
	for (auto _ : state)
		benchmark::DoNotOptimize (b.count ());
}
#endif

// The part of each name before the colon is shared by the rows to compare, the part after it tells
// the implementation. Arg is the number of keys or values, once small and once large.
BENCHMARK (set_insert_kelo)->Name ("set_insert:kelo")->Arg (1000)->Arg (100000);
BENCHMARK (set_insert_std)->Name ("set_insert:std::map")->Arg (1000)->Arg (100000);
BENCHMARK (set_find_kelo)->Name ("set_find:kelo")->Arg (1000)->Arg (100000);
BENCHMARK (set_find_std)->Name ("set_find:std::map")->Arg (1000)->Arg (100000);
BENCHMARK (set_erase_kelo)->Name ("set_erase:kelo")->Arg (100000);
BENCHMARK (set_erase_std)->Name ("set_erase:std::map")->Arg (100000);
BENCHMARK (hash_insert_kelo)->Name ("hash_insert:kelo")->Arg (1000)->Arg (100000);
BENCHMARK (hash_insert_std)->Name ("hash_insert:std::unordered_map")->Arg (1000)->Arg (100000);
BENCHMARK (hash_find_kelo)->Name ("hash_find:kelo")->Arg (1000)->Arg (100000);
BENCHMARK (hash_find_std)->Name ("hash_find:std::unordered_map")->Arg (1000)->Arg (100000);
BENCHMARK (array_fill_kelo)->Name ("array_fill:kelo")->Arg (100000);
BENCHMARK (array_fill_std)->Name ("array_fill:std::vector")->Arg (100000);
BENCHMARK (array_append_kelo)->Name ("array_append:kelo")->Arg (100000);
BENCHMARK (array_append_std)->Name ("array_append:std::vector")->Arg (100000);
BENCHMARK (array_append_slots_std)->Name ("array_append_24_byte_slots:std::vector")->Arg (100000);
BENCHMARK (deque_stack_kelo)->Name ("deque_stack:kelo")->Arg (100000);
BENCHMARK (deque_stack_std)->Name ("deque_stack:std::deque")->Arg (100000);
BENCHMARK (deque_queue_kelo)->Name ("deque_queue:kelo")->Arg (100000);
BENCHMARK (deque_queue_std)->Name ("deque_queue:std::deque")->Arg (100000);
BENCHMARK (priority_kelo)->Name ("priority:kelo")->Arg (100000);
BENCHMARK (priority_std)->Name ("priority:std::priority_queue")->Arg (100000);
BENCHMARK (softset_insert_kelo)->Name ("softset_insert:kelo")->Arg (100000);
BENCHMARK (softset_insert_std)->Name ("softset_insert:std::map")->Arg (100000);
// Here Arg is not a size: it is the average spacing of the set bits, a dense set for 2 and a
// sparse one for 100. The set has kBits positions in both.
BENCHMARK (bitset_walk_kelo)->Name ("bitset_walk:kelo")->Arg (2)->Arg (100);
BENCHMARK (bitset_count_kelo)->Name ("bitset_count:kelo");
#ifdef KELO_BENCH_BOOST
BENCHMARK (bitset_walk_boost)->Name ("bitset_walk:boost::dynamic_bitset")->Arg (2)->Arg (100);
BENCHMARK (bitset_count_boost)->Name ("bitset_count:boost::dynamic_bitset");
#endif

} // namespace
