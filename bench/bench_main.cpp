// Runs the benchmarks, then prints each of ours beside its peer as a ratio.
// Both sides run on the heap as the host sets it up.
#include "host_memory.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Side {
	double kelo = 0;
	std::string peer;
	double peer_time = 0;
	// Set once a median of repetitions gave the time, which then holds.
	bool kelo_median = false;
	bool peer_median = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
	// Single runs give their time; with repetitions the median of them does.
	void ReportRuns (const std::vector<Run> &runs) override {
		ConsoleReporter::ReportRuns (runs);
		for (const Run &run : runs) {
			if (run.error_occurred)
				continue;
			const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
			if (run.run_type != Run::RT_Iteration && !median)
				continue;
			// "<group>:<side>/<args>"
			const std::string name = run.run_name.str ();
			const auto colon = name.find (':');
			if (colon == std::string::npos)
				continue;
			const auto slash = name.find ('/', colon);
			const std::string side = name.substr (colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
			const std::string key = name.substr (0, colon) + (slash == std::string::npos ? "" : name.substr (slash));
			Side &entry = mSides[key];
			if (side == "kelo") {
				if (entry.kelo_median && !median)
					continue;
				entry.kelo = run.GetAdjustedRealTime ();
				entry.kelo_median = median;
			} else {
				if (entry.peer_median && !median)
					continue;
				entry.peer = side;
				entry.peer_time = run.GetAdjustedRealTime ();
				entry.peer_median = median;
			}
		}
	}

	void Finalize () override {
		ConsoleReporter::Finalize ();
		std::printf ("\n%-40s %-22s %10s\n", "benchmark", "peer", "kelo/peer");
		for (const auto &[key, side] : mSides) {
			if (side.kelo <= 0 || side.peer_time <= 0)
				continue;
			std::printf ("%-40s %-22s %10.2f\n", key.c_str (), side.peer.c_str (), side.kelo / side.peer_time);
		}
	}

private:
	std::map<std::string, Side> mSides;
};

} // namespace

int main (int argc, char **argv) {
	ardan_host::keep_freed_memory ();
	benchmark::Initialize (&argc, argv);
	if (benchmark::ReportUnrecognizedArguments (argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks (&reporter);
	benchmark::Shutdown ();
	return 0;
}
