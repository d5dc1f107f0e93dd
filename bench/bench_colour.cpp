// The colouring on a generated box room (2 M points by default,
// BENCH_COLOUR_POINTS to change): the whole run and the visibility search on
// 8 of the CPUs the benchmark was started on beside the same on one of them;
// the chunks' image requests through the images a pass shares beside one
// cv::imread per image; the merge of the chunk files beside one write of the
// same records. Peak memory (VmHWM) is reported per run.
#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"
#include "bench_memory.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Impl = Ardan::PointCloudColorProcess::Private::Implement;
using Path = std::filesystem::path;

constexpr int CX = 1024;
constexpr int CY = 512;
constexpr int TILE = 64;

const std::array<double, 3> LOW {-2, -1.5, -1.3};
const std::array<double, 3> HIGH {2, 1.5, 1.3};
// sixteen panoramas on a 4 x 4 grid, so eight threads share the panorama pass
const std::array<std::array<double, 3>, 16> PANORAMA = [] () {
	std::array<std::array<double, 3>, 16> ret {};
	for (int i = 0; i < 16; i++)
		ret[std::size_t (i)] = {-1.5 + (i % 4) + 0.1 * (i / 4), -1.0 + 0.66 * (i / 4), 0.2 * ((i % 3) - 1)};
	return ret;
}();
const std::array<cv::Vec3b, 6> FACE {cv::Vec3b (30, 30, 200), cv::Vec3b (40, 180, 40), cv::Vec3b (200, 60, 30), cv::Vec3b (40, 200, 220), cv::Vec3b (120, 120, 120), cv::Vec3b (220, 210, 200)};

__int64 point_target () {
	const char *const requested = std::getenv ("BENCH_COLOUR_POINTS");
	return requested != nullptr ? std::atoll (requested) : 2000000;
}

void write_text (const Path &path, const std::string &text) {
	std::filesystem::create_directories (path.parent_path ());
	std::ofstream (path, std::ios::binary) << text;
}

void reset_peak () {
	std::ofstream ("/proc/self/clear_refs") << "5";
}

// The CPUs the benchmark was started on (by taskset, say).
const cpu_set_t &start_cpus () {
	static const cpu_set_t ret = [] () {
		cpu_set_t cpus;
		CPU_ZERO (&cpus);
		::sched_getaffinity (0, sizeof (cpus), &cpus);
		return cpus;
	}();
	return ret;
}

// Runs on the first count of the start CPUs from here on (threads made
// later inherit it), so that each side of a pair sees the cores it was
// given and no others.
void use_cpus (const int &count) {
	cpu_set_t cpus;
	CPU_ZERO (&cpus);
	int taken = 0;
	for (int i = 0; i < CPU_SETSIZE && taken < count; i++)
		if (CPU_ISSET (i, &start_cpus ())) {
			CPU_SET (i, &cpus);
			taken++;
		}
	::sched_setaffinity (0, sizeof (cpus), &cpus);
}

void use_start_cpus () {
	::sched_setaffinity (0, sizeof (cpu_set_t), &start_cpus ());
}

Path &project_root () {
	static Path ret;
	return ret;
}

void remove_project () {
	std::error_code ec;
	if (!project_root ().empty ())
		std::filesystem::remove_all (project_root (), ec);
}

// The room project: four panoramas rendered (image and depth map), the
// faces sampled on a grid into chunks of TILE x TILE points.
const Path &project () {
	static const Path ret = [] () {
		std::string root = (std::filesystem::temp_directory_path () / "bench_colour_XXXXXX").string ();
		if (::mkdtemp (root.data ()) == nullptr)
			std::abort ();
		project_root () = Path (root);
		const Path folder = Path (root) / "room";
		write_text (folder / "caches/split_data.json", R"({"PointCloudColorProcess": {}, "Common": {"resolution": {"cx": )" + std::to_string (CX) + R"(, "cy": )" + std::to_string (CY) + R"(}, "vorna_type": "slam"}})");
		std::string panoramas = R"({"sweepLocations": [)";
		for (std::size_t p = 0; p < PANORAMA.size (); p++) {
			panoramas += std::string (p == 0 ? "" : ", ") + R"({"uuid": "p)" + std::to_string (p) + R"(", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": )" + std::to_string (PANORAMA[p][0]) + R"(, "y": )" + std::to_string (PANORAMA[p][1]) + R"(, "z": )" + std::to_string (PANORAMA[p][2]) + "}}}";
			cv::Mat colour (CY, CX, CV_8UC3);
			cv::Mat depth (CY, CX, CV_16UC1);
			for (int y = 0; y < CY; y++)
				for (int x = 0; x < CX; x++) {
					const auto d = Ardan::GeometryProc::texture_to_direction ({(x + 0.5) / CX, (y + 0.5) / CY});
					int face = 0;
					double t = 1e30;
					for (int k = 0; k < 3; k++) {
						if (d[k] == 0)
							continue;
						const double distance = ((d[k] > 0 ? HIGH[k] : LOW[k]) - PANORAMA[p][std::size_t (k)]) / d[k];
						if (distance < t) {
							t = distance;
							face = 2 * k + (d[k] > 0 ? 1 : 0);
						}
					}
					colour.at<cv::Vec3b> (y, x) = FACE[std::size_t (face)];
					depth.at<unsigned short> (y, x) = (unsigned short) std::lround (t * 256);
				}
			std::filesystem::create_directories (folder / "caches/images");
			std::filesystem::create_directories (folder / "caches/depthmap_vis");
			cv::imwrite ((folder / "caches/images" / ("p" + std::to_string (p) + ".jpg")).string (), colour, {cv::IMWRITE_JPEG_QUALITY, 90});
			cv::imwrite ((folder / "caches/depthmap_vis" / ("p" + std::to_string (p) + ".png")).string (), depth);
		}
		write_text (folder / "caches/panorama.json", panoramas + "]}");
		// the spacing that gives about the target count over the faces
		double area = 0;
		for (int k = 0; k < 3; k++)
			area += 2 * (HIGH[(k + 1) % 3] - LOW[(k + 1) % 3]) * (HIGH[(k + 2) % 3] - LOW[(k + 2) % 3]);
		const double spacing = std::sqrt (area / double (point_target ()));
		std::vector<Impl::NDS_mFinalPointCloud> cloud;
		std::string chunks = R"({"chunk": [)";
		for (int f = 0; f < 6; f++) {
			const int k = f / 2;
			const int a = (k + 1) % 3;
			const int b = (k + 2) % 3;
			const int nu = int ((HIGH[a] - LOW[a]) / spacing);
			const int nv = int ((HIGH[b] - LOW[b]) / spacing);
			for (int tu = 0; tu < nu; tu += TILE)
				for (int tv = 0; tv < nv; tv += TILE) {
					const __int64 begin = __int64 (cloud.size ());
					for (int u = tu; u < std::min (nu, tu + TILE); u++)
						for (int v = tv; v < std::min (nv, tv + TILE); v++) {
							Impl::NDS_mFinalPointCloud point {};
							point.mPoint[k] = float (f % 2 == 1 ? HIGH[k] : LOW[k]);
							point.mPoint[a] = float (LOW[a] + (u + 0.5) * spacing);
							point.mPoint[b] = float (LOW[b] + (v + 0.5) * spacing);
							point.mNormal[k] = f % 2 == 1 ? -1.0f : 1.0f;
							point.mPanoramaIndex = (u / TILE + v / TILE) % __int64 (PANORAMA.size ());
							cloud.push_back (point);
						}
					const __int64 end = __int64 (cloud.size ());
					chunks += std::string (begin == 0 ? "" : ", ") + R"({"begin": )" + std::to_string (begin) + R"(, "length": )" + std::to_string (end - begin) + R"(, "end": )" + std::to_string (end) + "}";
				}
		}
		write_text (folder / "caches/reconstruction/chunk.json", chunks + "]}");
		Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (Kelo::String<char> ((folder / "caches/reconstruction/final.bin").c_str ()));
		store.link (false, true);
		store.insert (__int64 (cloud.size ()));
		for (std::size_t i = 0; i < cloud.size (); i++)
			store.set (__int64 (i), cloud[i]);
		store.write_file_info ();
		std::atexit (remove_project);
		return folder;
	}();
	return ret;
}

// The process on the room, initialized.
struct Run {
	Kelo::StrongRef<Ardan::Process> mProcess = Ardan::create_PointCloudColorProcess ();
	Impl &mImpl = dynamic_cast<Impl &> (mProcess.to ());

	Run () {
		mProcess.to ().initialize (Kelo::String<char> (project ().c_str ()));
	}
};

void run_whole (benchmark::State &state, const int &cpus) {
	use_cpus (cpus);
	state.counters["cpus"] = double (Kelo::RuntimeProc::thread_concurrency ());
	double peak = 0;
	for (auto _ : state) {
		reset_peak ();
		Run run;
		run.mProcess.to ().execute ();
		peak = std::max (peak, bench_memory::peak_mib ());
	}
	use_start_cpus ();
	state.counters["points"] = double (point_target ());
	state.counters["peak_MiB"] = peak;
}

void BM_colouring_kelo (benchmark::State &state) {
	run_whole (state, 8);
}

void BM_colouring_one_thread (benchmark::State &state) {
	run_whole (state, 1);
}

void run_visibility (benchmark::State &state, const int &cpus) {
	// the inputs are read outside the timing, on the same CPUs
	use_cpus (cpus);
	Run run;
	run.mImpl.mSyntaxTree.stack (Kelo::ARGVAR<Impl::CON_mFinalPointCloudKDTree>);
	run.mImpl.mSyntaxTree.stack (Kelo::ARGVAR<Impl::CON_mPanorama>);
	run.mImpl.mSyntaxTree.play ();
	for (auto _ : state) {
		reset_peak ();
		run.mImpl.mSyntaxTree.stack (Kelo::ARGVAR<Impl::CON_mFinalPointCloudOctalSearch>);
		run.mImpl.mSyntaxTree.play ();
	}
	use_start_cpus ();
	state.counters["peak_MiB"] = bench_memory::peak_mib ();
}

void BM_visibility_kelo (benchmark::State &state) {
	run_visibility (state, 8);
}

void BM_visibility_one_thread (benchmark::State &state) {
	run_visibility (state, 1);
}

// The images the chunks of the run ask for, with their panoramas: each
// chunk its panoramas.
std::vector<std::pair<std::string, __int64>> chunk_images () {
	const std::string image_prefix = std::string (project ().c_str ()) + "/caches/images/p";
	std::vector<std::pair<std::string, __int64>> ret;
	Run run;
	const auto &chunk = run.mImpl.mSyntaxTree.stack (Kelo::ARGVAR<Impl::CON_mFinalPointCloudChunk>).mFinalPointCloudChunk;
	const auto &cloud = run.mImpl.mSyntaxTree.stack (Kelo::ARGVAR<Impl::CON_mFinalPointCloud>).mFinalPointCloud;
	run.mImpl.mSyntaxTree.play ();
	// a chunk's points take the panoramas of their sources and neighbours:
	// at least the sources
	for (__int64 i = 0; i < chunk.size (); i++) {
		std::set<__int64> panoramas;
		for (__int64 g = chunk[i].mBegin; g < chunk[i].mEnd; g++)
			panoramas.insert (cloud[g].mPanoramaIndex);
		for (const __int64 p : panoramas)
			ret.emplace_back (image_prefix + std::to_string (p) + ".jpg", p);
	}
	return ret;
}

// Every chunk's images asked for as the chunk pass asks: through the
// images the chunks of a pass share.
void BM_decode_kelo (benchmark::State &state) {
	const auto images = chunk_images ();
	__int64 decodes = 0;
	const auto load = [&decodes] (const Kelo::String<char> &path, Impl::COLOUR_IMAGE &image) {
		image.load_data_file (path);
		decodes++;
	};
	for (auto _ : state) {
		Ardan::PanoramaImageCache cache;
		const Ardan::PanoramaImageCache::Pass pass (cache, __int64 (1) << 30);
		for (std::size_t i = 0; i < images.size (); i++) {
			const auto handle = cache.image (__int64 (images[i].second), Kelo::String<char> (images[i].first.c_str ()), load);
			benchmark::DoNotOptimize (handle.image ().cx ());
		}
	}
	state.counters["requests"] = double (images.size ());
	state.counters["decodes"] = double (decodes) / double (state.iterations ());
}

void BM_decode_cv_imread_per_image (benchmark::State &state) {
	for (auto _ : state)
		for (std::size_t p = 0; p < PANORAMA.size (); p++) {
			const cv::Mat image = cv::imread ((project () / "caches/images" / ("p" + std::to_string (p) + ".jpg")).string (), cv::IMREAD_COLOR);
			benchmark::DoNotOptimize (image.data);
		}
	state.counters["decodes"] = double (PANORAMA.size ());
}

// The chunk files and info.json of one run, made once.
const Kelo::Buffer<Impl::NDS_mInfoJson, Kelo::ARGC<-2>> &merge_input () {
	static const auto ret = [] () {
		if (!std::filesystem::exists (project () / "caches/resampling/info.json")) {
			Run run;
			run.mProcess.to ().execute ();
		}
		return Impl::read_info_json (Kelo::FileSystemProc::load_file (Kelo::String<char> ((project () / "caches/resampling/info.json").c_str ())));
	}();
	return ret;
}

void BM_merge_kelo (benchmark::State &state) {
	const auto &info = merge_input ();
	const Kelo::String<char> chunk_folder ((project () / "caches/resampling/").c_str ());
	const Kelo::String<char> merged_path ((project () / "merged_kelo.ply").c_str ());
	for (auto _ : state) {
		reset_peak ();
		// as the action does: the old file goes first, as the peer's O_TRUNC drops its contents
		Kelo::FileSystemProc::erase_file (merged_path);
		Impl::save_merged_chunk_files (merged_path, chunk_folder, info);
	}
	state.counters["peak_MiB"] = bench_memory::peak_mib ();
	state.SetBytesProcessed (__int64 (state.iterations ()) * __int64 (std::filesystem::file_size (project () / "merged_kelo.ply")));
}

// The same records, already in memory, written with one write.
void BM_merge_one_write (benchmark::State &state) {
	const auto &info = merge_input ();
	std::string chunk_bytes;
	for (__int64 i = 0; i < info.size (); i++) {
		std::ifstream chunk_file (project () / "caches/resampling" / &info[i].mFile.get (0), std::ios::binary);
		chunk_bytes += std::string (std::istreambuf_iterator<char> (chunk_file), {});
	}
	const std::string merged_path = (project () / "merged_peer.ply").string ();
	for (auto _ : state) {
		reset_peak ();
		const int fd = ::open (merged_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		std::size_t done = 0;
		while (done < chunk_bytes.size ()) {
			const ::ssize_t written = ::write (fd, chunk_bytes.data () + done, chunk_bytes.size () - done);
			if (written <= 0)
				break;
			done += std::size_t (written);
		}
		::fsync (fd);
		::close (fd);
	}
	state.counters["peak_MiB"] = bench_memory::peak_mib ();
	state.SetBytesProcessed (__int64 (state.iterations ()) * __int64 (chunk_bytes.size ()));
}

BENCHMARK (BM_colouring_kelo)->Name ("colouring:kelo")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_colouring_one_thread)->Name ("colouring:one_thread")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_visibility_kelo)->Name ("visibility:kelo")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_visibility_one_thread)->Name ("visibility:one_thread")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_decode_kelo)->Name ("decode:kelo")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_decode_cv_imread_per_image)->Name ("decode:cv_imread_per_image")->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime ();
BENCHMARK (BM_merge_kelo)->Name ("merge:kelo")->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime ();
BENCHMARK (BM_merge_one_write)->Name ("merge:one_write")->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime ();

} // namespace
