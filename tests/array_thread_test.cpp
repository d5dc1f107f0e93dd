#include "kelo_array.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Kelo::ARGC;

// Reading a container only reads it: several threads may search one set at
// once, and jobs may write distinct elements of an array sized before them.
TEST (ContainerThread, ConcurrentReadersAndDistinctWriters) {
	Kelo::Set<__int64, ARGC<-2>> set;
	Kelo::HashSet<__int64, ARGC<-2>> hash;
	Kelo::SoftSet<__int64, ARGC<-2>> soft (0);
	for (__int64 k = 0; k < 2000; k++) {
		set.add (k * 3, k);
		hash.add (k * 5, k);
		soft.add (k * 7, k);
	}
	constexpr int kThreads = 4;
	Kelo::Array<__int64, ARGC<-2>> found (kThreads);
	Kelo::Array<Kelo::BitSet<ARGC<-2>>, ARGC<-2>> masks (kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back ([&, t] () {
			Kelo::BitSet<ARGC<-2>> mask (2000);
			__int64 n = 0;
			for (__int64 k = t; k < 2000; k += kThreads) {
				n += set.map (k * 3) == k && hash.map (k * 5) == k && soft.map (k * 7) == k;
				mask.add (k);
			}
			found[t] = n;
			masks[t] = std::move (mask);
		});
	}
	for (auto &t : threads)
		t.join ();
	for (int t = 0; t < kThreads; t++) {
		EXPECT_EQ (found[t], 2000 / kThreads);
		EXPECT_EQ (masks[t].length (), 2000 / kThreads);
	}
}

} // namespace
