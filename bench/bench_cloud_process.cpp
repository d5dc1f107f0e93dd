// The whole point-cloud process through the host on a generated sample of
// about 5 M points (16 panoramas, depth-map clouds 800 wide), after house
// alignment, at every core. Each run is a child whose output lines are
// stamped as they arrive: a node's time is the time from its line to the
// next one. Reported: the run's time and peak resident memory, the points
// of the merged depth-map clouds, and the slowest nodes' times in seconds.
#include "bench_nodes.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct RUN {
	bool mDone = false;
	double mPeakMiB = 0;
	// per node name, its seconds
	std::map<std::string, double> mNodeSeconds;
};

// Runs the program with the arguments, its output read line by line; each
// line that names a node ("CON_…", "SUB_…", "ACT_…") starts that node.
RUN run (const std::vector<std::string> &arguments) {
	RUN ret;
	int pipe_ends[2];
	if (::pipe2 (pipe_ends, O_CLOEXEC) != 0)
		return ret;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init (&actions);
	posix_spawn_file_actions_adddup2 (&actions, pipe_ends[1], STDOUT_FILENO);
	posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	std::vector<char *> argv;
	for (const auto &i : arguments)
		argv.push_back (const_cast<char *> (i.c_str ()));
	argv.push_back (nullptr);
	pid_t child = 0;
	const int spawned = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data (), environ);
	posix_spawn_file_actions_destroy (&actions);
	::close (pipe_ends[1]);
	if (spawned != 0) {
		::close (pipe_ends[0]);
		return ret;
	}
	bench_nodes::NodeTimes nodes (Clock::now ());
	char block[4096];
	for (::ssize_t got; (got = ::read (pipe_ends[0], block, sizeof (block))) > 0;)
		nodes.feed (block, std::size_t (got), Clock::now ());
	ret.mNodeSeconds = nodes.finish (Clock::now ());
	::close (pipe_ends[0]);
	int status = 0;
	struct rusage usage {};
	if (::wait4 (child, &status, 0, &usage) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0) {
		ret.mDone = true;
		ret.mPeakMiB = double (usage.ru_maxrss) / 1024;
	}
	return ret;
}

// The sample project, generated and aligned once.
const std::filesystem::path &project () {
	static const std::filesystem::path ret = [] () {
		const auto folder = std::filesystem::temp_directory_path () / ("bench_cloud_process_" + std::to_string (::getpid ()));
		if (!run ({ARDAN_SAMPLE, folder.string (), "--layout", "two-rooms", "--panoramas", "16", "--cloud-width", "800", "--force"}).mDone ||
			!run ({ARDAN_HOST, "--no-log", folder.string (), "align"}).mDone)
			std::abort ();
		return folder;
	}();
	return ret;
}

// The vertex count a PLY header declares, or -1.
long long vertex_count (const std::filesystem::path &ply) {
	std::FILE *const file = std::fopen (ply.c_str (), "rb");
	if (file == nullptr)
		return -1;
	long long ret = -1;
	char line[256];
	while (std::fgets (line, sizeof (line), file) != nullptr && std::string (line).rfind ("end_header", 0) != 0)
		if (std::sscanf (line, "element vertex %lld", &ret) == 1)
			break;
	std::fclose (file);
	return ret;
}

struct CLEANUP {
	~CLEANUP () {
		std::error_code ignored;
		std::filesystem::remove_all (std::filesystem::temp_directory_path () / ("bench_cloud_process_" + std::to_string (::getpid ())), ignored);
	}
};

void cloud_process (benchmark::State &state) {
	static CLEANUP cleanup;
	const auto &folder = project ();
	RUN last;
	for (auto _ : state) {
		last = run ({ARDAN_HOST, "--no-log", folder.string (), "cloud"});
		if (!last.mDone) {
			state.SkipWithError ("the run failed");
			return;
		}
	}
	state.counters["peak_MiB"] = last.mPeakMiB;
	long long points = 0;
	for (const auto &i : std::filesystem::directory_iterator (folder / "caches/depthmap"))
		if (i.path ().extension () == ".ply")
			points += std::max (vertex_count (i.path ()), 0LL);
	state.counters["depthmap_points"] = double (points);
	std::vector<std::pair<double, std::string>> slowest;
	for (const auto &[name, seconds] : last.mNodeSeconds)
		slowest.emplace_back (seconds, name);
	std::sort (slowest.rbegin (), slowest.rend ());
	for (std::size_t i = 0; i < slowest.size () && i < 5; i++)
		state.counters[slowest[i].second + "_s"] = slowest[i].first;
}

} // namespace

BENCHMARK (cloud_process)->Name ("cloud_process_5M")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
