// The whole house alignment on a project of 16 panoramas in a box room, at 1
// and at 8 threads, each run in a child process whose peak resident memory
// is reported: the 256 MiB writer buffers are a capacity, not a cost. The
// per-panorama passes (vanishing points, depth maps, pucks, images) log
// their own times; their sum, and its speed-up from 1 to 8 threads, are
// reported too.
#include "Ardan_Reconstruction.hpp"
#include "kelo_string.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void write_text (const std::filesystem::path &path, const std::string &text) {
	std::filesystem::create_directories (path.parent_path ());
	std::ofstream (path, std::ios::binary) << text;
}

// A box room 0..8 by 0..6 by 0..2.8 (each wall split into a grid of
// triangles), 16 cameras 1.5 above its floor, images of 1024 by 512.
std::filesystem::path make_project (const int &threads) {
	const auto ret = std::filesystem::temp_directory_path () / ("ardan_bench_align_" + std::to_string (::getpid ()) + "_" + std::to_string (threads));
	std::filesystem::remove_all (ret);
	write_text (ret / "caches/split_data.json", R"({"ICPMatrixProcess": {}})");
	write_text (ret / "setting.xml", "<_Tessaray><ICPMatrixProcess><mThreadConcurrency v=\"" + std::to_string (threads) + "\"/></ICPMatrixProcess></_Tessaray>");
	std::string obj;
	int vertex_base = 0;
	const auto quad = [&] (const double (&a)[3], const double (&u)[3], const double (&v)[3]) {
		constexpr int n = 40;
		for (int j = 0; j <= n; j++)
			for (int i = 0; i <= n; i++)
				obj += "v " + std::to_string (a[0] + u[0] * i / n + v[0] * j / n) + " " + std::to_string (a[1] + u[1] * i / n + v[1] * j / n) + " " + std::to_string (a[2] + u[2] * i / n + v[2] * j / n) + "\n";
		for (int j = 0; j < n; j++)
			for (int i = 0; i < n; i++) {
				const int p = vertex_base + j * (n + 1) + i + 1;
				obj += "f " + std::to_string (p) + " " + std::to_string (p + 1) + " " + std::to_string (p + n + 2) + "\nf " + std::to_string (p) + " " + std::to_string (p + n + 2) + " " + std::to_string (p + n + 1) + "\n";
			}
		vertex_base += (n + 1) * (n + 1);
	};
	quad ({0, 0, 0}, {8, 0, 0}, {0, 6, 0});
	quad ({0, 0, 2.8}, {8, 0, 0}, {0, 6, 0});
	quad ({0, 0, 0}, {8, 0, 0}, {0, 0, 2.8});
	quad ({0, 6, 0}, {8, 0, 0}, {0, 0, 2.8});
	quad ({0, 0, 0}, {0, 6, 0}, {0, 0, 2.8});
	quad ({8, 0, 0}, {0, 6, 0}, {0, 0, 2.8});
	write_text (ret / "caches/floorplan/meshfix.obj", obj);
	cv::Mat image (512, 1024, CV_8UC3);
	for (int y = 0; y < image.rows; y++)
		for (int x = 0; x < image.cols; x++)
			image.at<cv::Vec3b> (y, x) = cv::Vec3b ((unsigned char) (x / 4), (unsigned char) (y / 2), (unsigned char) ((x ^ y) & 255));
	std::filesystem::create_directories (ret / "caches/images");
	std::string entries;
	for (int i = 0; i < 16; i++) {
		const std::string uuid = "pano" + std::to_string (i);
		cv::imwrite ((ret / "caches/images" / (uuid + ".jpg")).string (), image);
		entries += std::string (i == 0 ? "" : ", ") + "{\"uuid\": \"" + uuid + "\", \"id_view\": \"" + uuid + "\", \"pose\": {\"rotation\": {\"w\": 1}, \"translation\": {\"x\": " + std::to_string (1 + (i % 4) * 2) + ", \"y\": " + std::to_string (1 + (i / 4) * 1.3) + ", \"z\": 1.5}}}";
	}
	write_text (ret / "caches/vision.json", "{\"version\": \"1.0\", \"sweepLocations\": [" + entries + "]}");
	return ret;
}

// The seconds of the "time costs : 0m:12.852s" lines of a log, not the total.
double pass_seconds (const std::filesystem::path &log) {
	std::ifstream in (log);
	double ret = 0;
	const std::string mark = "time costs : ";
	for (std::string line; std::getline (in, line);) {
		const auto at = line.find (mark);
		if (at == std::string::npos || line.find ("total time costs") != std::string::npos)
			continue;
		int minutes = 0;
		double seconds = 0;
		if (std::sscanf (line.c_str () + at + mark.size (), "%dm:%lfs", &minutes, &seconds) == 2)
			ret += minutes * 60 + seconds;
	}
	return ret;
}

// The middle value (the mean of the two middle ones for an even count).
double median (std::vector<double> values) {
	std::sort (values.begin (), values.end ());
	const std::size_t half = values.size () / 2;
	return values.size () % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Runs the process in a child, its output into log; its peak resident set
// in bytes, or -1.
double run_child (const std::filesystem::path &project, const std::filesystem::path &log) {
	const pid_t child = ::fork ();
	if (child == 0) {
		const int out = ::open (log.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (out < 0 || ::dup2 (out, STDOUT_FILENO) < 0)
			::_exit (1);
		int exit_code = 0;
		try {
			auto process = Ardan::create_ICPMatrixProcess ();
			process.to ().initialize (Kelo::String<char> (project.c_str ()));
			process.to ().execute ();
		} catch (...) {
			exit_code = 1;
		}
		::_exit (exit_code);
	}
	int wait_status = 0;
	struct rusage usage {};
	if (child < 0 || ::wait4 (child, &wait_status, 0, &usage) != child || !WIFEXITED (wait_status) || WEXITSTATUS (wait_status) != 0)
		return -1;
	return double (usage.ru_maxrss) * 1024;
}

void align_run (benchmark::State &state) {
	const int threads = int (state.range (0));
	const auto project = make_project (threads);
	const auto log = project.string () + ".log";
	double peak = 0;
	for (auto _ : state) {
		// a new matrix every run
		std::filesystem::remove (project / "caches/floorplan/house_matrix.json");
		peak = run_child (project, log);
		if (peak < 0)
			state.SkipWithError ("the run failed");
	}
	// the per-panorama passes on one thread, every repetition's, for the
	// speed-up at more: over their median, not the last one
	static std::vector<double> one_thread_passes;
	const double passes = pass_seconds (log);
	if (threads == 1 && passes > 0)
		one_thread_passes.push_back (passes);
	state.counters["passes_s"] = passes;
	if (threads > 1 && !one_thread_passes.empty () && passes > 0)
		state.counters["passes_speedup"] = median (one_thread_passes) / passes;
	state.counters["peak_rss_mib"] = peak / 1048576;
	std::filesystem::remove_all (project);
	std::filesystem::remove (log);
}

} // namespace

BENCHMARK (align_run)->Name ("align_16_panoramas")->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
