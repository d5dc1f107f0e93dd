// The three processes through the host on generated projects, each process
// at one worker and at eight, the pair of a project and a process side by
// side ("<project>_<process>:kelo" at eight workers beside ":one_worker").
// A run at n workers sees n of this program's processors (its affinity), the
// processes' mThreadConcurrency is n and OMP_NUM_THREADS is n, so every pool
// of a run has the same cores. Each worker count runs on its own copy of the
// generated project, the processes in the order of the chain. At the end a
// table gives per process its wall time, its node time (from the first
// node's line to the end: the wall time less the loading of the libraries),
// the speed-up of the node times and of the wall times, the peak resident
// memory and the three slowest nodes, then every node of over 0.2 s beside
// its time at one worker (a node's time: from its log line to the next
// node's line, stamped as the lines arrive). The benchmark's own time is the
// node time.
//
// Projects (BENCH_PIPELINE_PROJECTS, a comma list; default "bench,large"):
//   bench  ardan-sample --size bench (24 panoramas of 2048, 12.6 M points)
//   large  100 panoramas at the largest width whose expected peak fits in
//          half the memory available now (BENCH_PIPELINE_WIDTH overrides),
//          --cloud-width 1024 (52 M points)
// They are generated under the temporary folder and removed at the end.
#include "bench_memory.hpp"
#include "bench_nodes.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *PROCESSES[] = {"align", "cloud", "colour"};
constexpr int WORKERS[] = {1, 8};

struct RUN {
	bool mDone = false;
	// from the start of the program to its end
	double mSeconds = 0;
	// from its first node's line to its end: the wall time less the loading
	// of the system's libraries (the same at every worker count)
	double mNodesSeconds = 0;
	double mPeakMiB = 0;
	// per node name, its seconds
	std::map<std::string, double> mNodeSeconds;
	std::string mLastLines;
};

// The processors this program may run on, ascending.
std::vector<int> own_processors () {
	std::vector<int> ret;
	cpu_set_t set;
	CPU_ZERO (&set);
	if (::sched_getaffinity (0, sizeof (set), &set) == 0)
		for (int i = 0; i < CPU_SETSIZE; i++)
			if (CPU_ISSET (i, &set))
				ret.push_back (i);
	return ret;
}

// Runs the program with the arguments on the processors, with extra
// variables in its environment, its output read line by line; a line that
// names a node ("CON_…", "SUB_…", "ACT_…") starts that node. The peak is the
// child's own (this program's is far below any process's).
RUN run (const std::vector<std::string> &arguments, const std::vector<int> &processors, const std::vector<std::string> &extra_environment) {
	RUN ret;
	std::vector<char *> argv;
	for (const auto &i : arguments)
		argv.push_back (const_cast<char *> (i.c_str ()));
	argv.push_back (nullptr);
	std::vector<std::string> environment (extra_environment);
	for (char **i = environ; *i != nullptr; i++) {
		const std::string entry (*i);
		const auto name = entry.substr (0, entry.find ('=') + 1);
		if (std::none_of (extra_environment.begin (), extra_environment.end (), [&] (const std::string &j) { return j.rfind (name, 0) == 0; }))
			environment.push_back (entry);
	}
	std::vector<char *> envp;
	for (auto &i : environment)
		envp.push_back (i.data ());
	envp.push_back (nullptr);
	cpu_set_t set;
	CPU_ZERO (&set);
	for (const int &i : processors)
		CPU_SET (i, &set);
	int pipe_ends[2];
	if (::pipe2 (pipe_ends, O_CLOEXEC) != 0)
		return ret;
	const Clock::time_point start = Clock::now ();
	const pid_t child = ::fork ();
	if (child == 0) {
		if (::dup2 (pipe_ends[1], STDOUT_FILENO) < 0 || ::dup2 (pipe_ends[1], STDERR_FILENO) < 0 || ::sched_setaffinity (0, sizeof (set), &set) != 0)
			::_exit (127);
		::execve (argv[0], argv.data (), envp.data ());
		::_exit (127);
	}
	::close (pipe_ends[1]);
	if (child < 0) {
		::close (pipe_ends[0]);
		return ret;
	}
	bench_nodes::NodeTimes nodes (start);
	std::vector<std::string> tail;
	char block[4096];
	for (::ssize_t got; (got = ::read (pipe_ends[0], block, sizeof (block))) > 0;)
		nodes.feed (block, std::size_t (got), Clock::now (), [&tail] (const std::string &line) {
			tail.push_back (line);
			if (tail.size () > 5)
				tail.erase (tail.begin ());
		});
	const Clock::time_point end = Clock::now ();
	ret.mNodeSeconds = nodes.finish (end);
	::close (pipe_ends[0]);
	int status = 0;
	struct rusage usage {};
	if (::wait4 (child, &status, 0, &usage) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0) {
		ret.mDone = true;
		ret.mSeconds = std::chrono::duration<double> (end - start).count ();
		for (const auto &[name, seconds] : ret.mNodeSeconds)
			ret.mNodesSeconds += seconds;
		ret.mPeakMiB = double (usage.ru_maxrss) / 1024;
	}
	for (const auto &i : tail)
		ret.mLastLines += i + "\n";
	if (WIFSIGNALED (status))
		ret.mLastLines += "signal " + std::to_string (WTERMSIG (status)) + "\n";
	else if (WIFEXITED (status) && WEXITSTATUS (status) != 0)
		ret.mLastLines += "exit status " + std::to_string (WEXITSTATUS (status)) + "\n";
	return ret;
}

std::string environment_text (const char *name, const char *fallback) {
	const char *const value = std::getenv (name);
	return value != nullptr && value[0] != 0 ? value : fallback;
}

bool selected (const std::string &project) {
	std::stringstream list (environment_text ("BENCH_PIPELINE_PROJECTS", "bench,large"));
	for (std::string i; std::getline (list, i, ',');)
		if (i == project)
			return true;
	return false;
}

// The memory the system can give now, in MiB (0 when it does not say).
double available_mib () {
	std::ifstream meminfo ("/proc/meminfo");
	for (std::string line; std::getline (meminfo, line);)
		if (line.rfind ("MemAvailable:", 0) == 0)
			return std::atof (line.c_str () + 13) / 1024;
	return 0;
}

// The largest panorama width of the large project whose peak (about 4 GiB
// at 8192, a quarter per halving) fits in half the available memory.
int large_width () {
	const int chosen = std::atoi (environment_text ("BENCH_PIPELINE_WIDTH", "0").c_str ());
	if (chosen > 0)
		return chosen;
	const double room = available_mib () / 2;
	for (const int width : {8192, 4096})
		if (4096.0 * width / 8192 * width / 8192 <= room)
			return width;
	return 2048;
}

std::filesystem::path temporary_root () {
	return std::filesystem::temp_directory_path () / ("bench_pipeline_" + std::to_string (::getpid ()));
}

// The three elements of setting.xml get the worker count.
bool set_workers (const std::filesystem::path &project, const int &workers) {
	const auto path = project / "setting.xml";
	std::ifstream in (path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf ();
	std::string xml = text.str ();
	for (const char *process : {"ICPMatrixProcess", "PointCloudProcess", "PointCloudColorProcess"}) {
		const std::string element = std::string ("<") + process + ">";
		const auto at = xml.find (element);
		if (at == std::string::npos)
			return false;
		xml.insert (at + element.size (), "\n\t\t<mThreadConcurrency v=\"" + std::to_string (workers) + "\"/>");
	}
	std::ofstream (path, std::ios::binary | std::ios::trunc) << xml;
	return true;
}

// A project generated once and copied for each worker count: the folder of
// the copy for workers, or empty when it could not be made.
std::filesystem::path project_copy (const std::string &project, const int &workers) {
	static std::map<std::string, bool> generated;
	const auto root = temporary_root () / project;
	if (!generated.count (project)) {
		generated[project] = false;
		std::vector<std::string> arguments {ARDAN_SAMPLE, (root / "generated").string (), "--force"};
		if (project == "bench") {
			arguments.insert (arguments.end (), {"--size", "bench"});
		} else {
			arguments.insert (arguments.end (), {"--panoramas", "100", "--width", std::to_string (large_width ()), "--cloud-width", "1024"});
		}
		if (!run (arguments, own_processors (), {}).mDone)
			return {};
		std::error_code failed;
		for (const int &i : WORKERS) {
			std::filesystem::copy (root / "generated", root / std::to_string (i), std::filesystem::copy_options::recursive, failed);
			if (failed || !set_workers (root / std::to_string (i), i))
				return {};
		}
		std::filesystem::remove_all (root / "generated", failed);
		generated[project] = true;
	}
	return generated[project] ? root / std::to_string (workers) : std::filesystem::path ();
}

struct ROW {
	std::string mProject;
	std::string mProcess;
	int mWorkers = 0;
	RUN mRun;
};

// The rows of the runs so far; printed, and the projects removed, at the end.
struct TABLE {
	std::vector<ROW> mRows;

	~TABLE () {
		std::error_code ignored;
		std::filesystem::remove_all (temporary_root (), ignored);
		if (mRows.empty ())
			return;
		std::printf ("\n%-8s %-7s %7s %9s %9s %8s %8s %9s  %s\n", "project", "process", "workers", "wall_s", "nodes_s", "speedup", "wall_x", "peak_MiB", "slowest nodes (s)");
		for (const ROW &row : mRows) {
			// the speed-up of the node times, and of the wall times
			std::string speedup = "-";
			std::string wall_speedup = "-";
			for (const ROW &one : mRows)
				if (row.mWorkers > 1 && one.mWorkers == 1 && one.mProject == row.mProject && one.mProcess == row.mProcess && one.mRun.mDone && row.mRun.mDone) {
					char text[32];
					std::snprintf (text, sizeof (text), "%.2f", one.mRun.mNodesSeconds / row.mRun.mNodesSeconds);
					speedup = text;
					std::snprintf (text, sizeof (text), "%.2f", one.mRun.mSeconds / row.mRun.mSeconds);
					wall_speedup = text;
				}
			std::vector<std::pair<double, std::string>> slowest;
			for (const auto &[name, seconds] : row.mRun.mNodeSeconds)
				slowest.emplace_back (seconds, name);
			std::sort (slowest.rbegin (), slowest.rend ());
			std::string nodes;
			for (std::size_t i = 0; i < slowest.size () && i < 3; i++) {
				char text[160];
				std::snprintf (text, sizeof (text), "%s%s %.2f", i == 0 ? "" : ", ", slowest[i].second.c_str (), slowest[i].first);
				nodes += text;
			}
			std::printf ("%-8s %-7s %7d %9.2f %9.2f %8s %8s %9.0f  %s\n", row.mProject.c_str (), row.mProcess.c_str (), row.mWorkers, row.mRun.mSeconds, row.mRun.mNodesSeconds, speedup.c_str (), wall_speedup.c_str (), row.mRun.mPeakMiB, row.mRun.mDone ? nodes.c_str () : "(failed)");
		}
		// Every node of over 0.2 s at more workers beside its time at one.
		std::printf ("\n%-8s %-7s %-40s %8s %8s %8s\n", "project", "process", "node over 0.2 s", "1 (s)", "n (s)", "speedup");
		for (const ROW &row : mRows)
			for (const ROW &one : mRows)
				if (row.mWorkers > 1 && one.mWorkers == 1 && one.mProject == row.mProject && one.mProcess == row.mProcess && one.mRun.mDone && row.mRun.mDone)
					for (const auto &[name, seconds] : row.mRun.mNodeSeconds) {
						const auto alone = one.mRun.mNodeSeconds.find (name);
						if (seconds <= 0.2 || alone == one.mRun.mNodeSeconds.end ())
							continue;
						const double speedup = alone->second / seconds;
						std::printf ("%-8s %-7s %-40s %8.2f %8.2f %8.2f%s\n", row.mProject.c_str (), row.mProcess.c_str (), name.c_str (), alone->second, seconds, speedup, speedup < 1 ? "  slower" : "");
					}
		std::printf ("this program's own peak: %.0f MiB\n", bench_memory::peak_mib ());
	}
};

TABLE &table () {
	static TABLE ret;
	return ret;
}

void process_run (benchmark::State &state, const std::string &project, const std::string &process, const int &workers) {
	const std::vector<int> processors = own_processors ();
	if (int (processors.size ()) < workers) {
		state.SkipWithError ("fewer processors than workers");
		return;
	}
	const auto folder = project_copy (project, workers);
	if (folder.empty ()) {
		state.SkipWithError ("the project could not be generated");
		return;
	}
	const std::vector<int> used (processors.begin (), processors.begin () + workers);
	const std::string count = std::to_string (workers);
	RUN last;
	for (auto _ : state) {
		last = run ({ARDAN_HOST, "--log-folder", (folder / ("log_" + process)).string (), folder.string (), process}, used, {"OMP_NUM_THREADS=" + count});
		if (!last.mDone) {
			state.SkipWithError (("the run failed: " + last.mLastLines).c_str ());
			break;
		}
		state.SetIterationTime (last.mNodesSeconds);
	}
	state.counters["peak_MiB"] = last.mPeakMiB;
	table ().mRows.push_back (ROW {project, process, workers, last});
}

// Each pair side by side, in the order of the chain.
bool register_runs () {
	for (const char *project : {"bench", "large"}) {
		if (!selected (project))
			continue;
		for (const char *process : PROCESSES)
			for (const int &workers : WORKERS) {
				const std::string name = std::string (project) + "_" + process + (workers == 1 ? ":one_worker" : ":kelo");
				benchmark::RegisterBenchmark (name.c_str (), [project, process, workers] (benchmark::State &state) { process_run (state, project, process, workers); })
					->Iterations (1)
					->UseManualTime ()
					->Unit (benchmark::kSecond);
			}
	}
	return true;
}

[[maybe_unused]] const bool registered = register_runs ();

} // namespace
