// The point cloud's hot steps beside their peers: the bilateral smoothing
// beside CGAL's own routine on 1M points (time, and peak memory measured in
// a child process each), mask C's neighbour search beside nanoflann, the
// voxel representatives of one chunk beside Open3D's voxel down-sampling,
// and on a scan of 6.3 M points in scan order the chunk tree on 8 threads
// beside one, and mask A beside the same mask from the voxel function, one
// chunk per job on an 8-worker pool.
#include "PointCloudProcess.hpp"
#include "bench_memory.hpp"

#include <CGAL/Simple_cartesian.h>
#include <CGAL/bilateral_smooth_point_set.h>
#include <CGAL/property_map.h>
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>
#include <open3d/geometry/PointCloud.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;
using KERNEL = CGAL::Simple_cartesian<double>;
using ITEM = std::pair<KERNEL::Point_3, KERNEL::Vector_3>;
using POINTS = std::vector<ITEM>;

constexpr std::size_t kSmoothPoints = 1000000;
constexpr std::size_t kFilterPoints = 1000000;
constexpr __int64 kFilterNeighbours = 30;
constexpr std::size_t kVoxelPoints = 2000000;

// Noisy walls of a 10 x 8 x 3 m room: points with normals, as a scan gives.
POINTS room_points (const std::size_t &count, const unsigned &seed) {
	std::mt19937_64 random (seed);
	std::uniform_real_distribution<double> unit (0, 1);
	std::normal_distribution<double> noise (0, 0.003);
	const double size[3] = {10, 8, 3};
	POINTS ret;
	ret.reserve (count);
	for (std::size_t i = 0; i < count; i++) {
		const int axis = int (i % 3);
		const double side = (i / 3) % 2 == 0 ? 0.0 : 1.0;
		double p[3];
		for (int k = 0; k < 3; k++)
			p[k] = unit (random) * size[k];
		p[axis] = side * size[axis] + noise (random);
		double n[3] = {0, 0, 0};
		n[axis] = side > 0 ? -1 : 1;
		ret.emplace_back (KERNEL::Point_3 (p[0], p[1], p[2]), KERNEL::Vector_3 (n[0], n[1], n[2]));
	}
	return ret;
}

const POINTS &smooth_input () {
	static const POINTS ret = room_points (kSmoothPoints, 1);
	return ret;
}

void smooth_kelo (POINTS &points) {
	Impl::bilateral_smooth (points, 30, 30.0);
}

void smooth_cgal (POINTS &points) {
	CGAL::bilateral_smooth_point_set<CGAL::Parallel_tag> (points, 30, CGAL::parameters::point_map (CGAL::First_of_pair_property_map<ITEM> ()).normal_map (CGAL::Second_of_pair_property_map<ITEM> ()).sharpness_angle (30.0));
}

template <void (*SMOOTH) (POINTS &)>
void smooth_run (benchmark::State &state) {
	smooth_input ();
	for (auto _ : state) {
		state.PauseTiming ();
		POINTS points = smooth_input ();
		state.ResumeTiming ();
		SMOOTH (points);
		benchmark::DoNotOptimize (points.data ());
	}
	state.SetItemsProcessed (state.iterations () * __int64 (kSmoothPoints));
}

// The descriptor a measuring child writes its peak to.
constexpr int kPeakDescriptor = 3;

// The peak resident size of this program run again with only the named
// smoothing side (or only the input for "none"), in MiB, as the child
// reports it. The child's ru_maxrss would not do: a spawned child starts in
// this program's memory, so it also counts this program's peak.
double child_peak (const char *side) {
	const std::string variable = std::string ("ARDAN_CLOUD_PEAK=") + side;
	std::vector<char *> environment;
	for (char **i = environ; *i != nullptr; i++)
		if (std::strncmp (*i, "ARDAN_CLOUD_PEAK=", 17) != 0)
			environment.push_back (*i);
	environment.push_back (const_cast<char *> (variable.c_str ()));
	environment.push_back (nullptr);
	char filter[] = "--benchmark_filter=^cloud_peak_child/";
	char program[] = "/proc/self/exe";
	char *arguments[] = {program, filter, nullptr};
	int pipe_ends[2];
	if (::pipe2 (pipe_ends, O_CLOEXEC) != 0)
		return -1;
	// the child's own report is not wanted, only its peak
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init (&actions);
	posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_adddup2 (&actions, pipe_ends[1], kPeakDescriptor);
	pid_t child = 0;
	const int spawned = posix_spawn (&child, program, &actions, nullptr, arguments, environment.data ());
	posix_spawn_file_actions_destroy (&actions);
	::close (pipe_ends[1]);
	std::string report;
	char block[64];
	for (::ssize_t got; spawned == 0 && (got = ::read (pipe_ends[0], block, sizeof (block))) > 0;)
		report.append (block, std::size_t (got));
	::close (pipe_ends[0]);
	if (spawned != 0)
		return -1;
	int status = 0;
	if (::waitpid (child, &status, 0) != child || !WIFEXITED (status) || WEXITSTATUS (status) != 0 || report.empty ())
		return -1;
	return std::atof (report.c_str ());
}

void peak_child (benchmark::State &state) {
	const char *side = std::getenv ("ARDAN_CLOUD_PEAK");
	for (auto _ : state) {
		if (side == nullptr)
			continue;
		POINTS points = smooth_input ();
		if (std::strcmp (side, "kelo") == 0)
			smooth_kelo (points);
		else if (std::strcmp (side, "cgal") == 0)
			smooth_cgal (points);
		benchmark::DoNotOptimize (points.data ());
	}
	if (side != nullptr) {
		const double peak = bench_memory::peak_mib ();
		const std::string report = std::to_string (peak);
		if (!(peak > 0) || ::write (kPeakDescriptor, report.data (), report.size ()) != ::ssize_t (report.size ()))
			std::exit (1);
	}
}

// Peak memory of each side above the input alone.
void smooth_peak (benchmark::State &state) {
	double base = 0;
	double kelo = 0;
	double cgal = 0;
	for (auto _ : state) {
		base = child_peak ("none");
		kelo = child_peak ("kelo");
		cgal = child_peak ("cgal");
	}
	if (base < 0 || kelo < 0 || cgal < 0) {
		state.SkipWithError ("a measuring child failed");
		return;
	}
	state.counters["kelo_MiB"] = kelo - base;
	state.counters["cgal_MiB"] = cgal - base;
	state.counters["input_MiB"] = base;
}

// The merged cloud of mask C: the room's points as records.
const Impl::CLOUD &filter_cloud () {
	static const Impl::CLOUD ret = [] () {
		const POINTS points = room_points (kFilterPoints, 2);
		Impl::CLOUD cloud (__int64 (points.size ()));
		for (std::size_t i = 0; i < points.size (); i++) {
			Impl::NDS_mFinalPointCloud &record = cloud[__int64 (i)];
			record.mPanoramaIndex = 0;
			for (int k = 0; k < 3; k++) {
				record.mPoint[k] = float (points[i].first[k]);
				record.mNormal[k] = float (points[i].second[k]);
			}
		}
		return cloud;
	}();
	return ret;
}

Impl::TO_VECTOR to_vector () {
	return Impl::TO_VECTOR ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
		return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
	});
}

const Ardan::KD_Tree &filter_tree () {
	static const Ardan::KD_Tree ret = [] () {
		const Impl::CLOUD &cloud = filter_cloud ();
		const Impl::TO_VECTOR points = to_vector ();
		return Ardan::KD_Tree (cloud.length (), Kelo::Function<Kelo::Vector<double> (const __int64 &)> ([&] (const __int64 &i) { return points.invoke (cloud[i].mPoint, 1.0f); }));
	}();
	return ret;
}

struct NanoCloud {
	const Impl::CLOUD *mCloud;

	std::size_t kdtree_get_point_count () const {
		return std::size_t (mCloud->length ());
	}

	double kdtree_get_pt (const std::size_t &index, const std::size_t &dim) const {
		return double ((*mCloud)[__int64 (index)].mPoint[__int64 (dim)]);
	}

	template <class BBOX>
	bool kdtree_get_bbox (BBOX &) const {
		return false;
	}
};

using NANO_TREE = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, NanoCloud>, NanoCloud, 3, std::size_t>;

const NANO_TREE &nano_tree () {
	static const NanoCloud cloud {&filter_cloud ()};
	static const NANO_TREE ret (3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams (15));
	return ret;
}

// Every point's ratio, as mask C's jobs compute them, on one thread.
void ratio_kelo (benchmark::State &state) {
	const Impl::CLOUD &cloud = filter_cloud ();
	const Ardan::KD_Tree &tree = filter_tree ();
	const Impl::TO_VECTOR points = to_vector ();
	for (auto _ : state) {
		double sum = 0;
		for (__int64 i = 0; i < cloud.length (); i++)
			sum += Impl::good_normal_ratio (points, cloud, tree, kFilterNeighbours, i);
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * cloud.length ());
}

void ratio_nanoflann (benchmark::State &state) {
	const Impl::CLOUD &cloud = filter_cloud ();
	const NANO_TREE &tree = nano_tree ();
	for (auto _ : state) {
		double sum = 0;
		std::size_t index[kFilterNeighbours];
		double distance[kFilterNeighbours];
		for (__int64 i = 0; i < cloud.length (); i++) {
			const auto &record = cloud[i];
			const double query[3] = {record.mPoint[0], record.mPoint[1], record.mPoint[2]};
			const std::size_t found = tree.knnSearch (query, kFilterNeighbours, index, distance);
			__int64 good = 0;
			for (std::size_t j = 0; j < found; j++) {
				const auto &other = cloud[__int64 (index[j])].mNormal;
				const double agreement = double (record.mNormal[0]) * other[0] + double (record.mNormal[1]) * other[1] + double (record.mNormal[2]) * other[2];
				if (std::abs (agreement) >= 1e-9 && agreement >= 0)
					good++;
			}
			sum += double (good) / double (kFilterNeighbours);
		}
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * cloud.length ());
}

// One chunk of 2M room points and its voxels of 2 cm.
struct VoxelInput {
	Impl::CLOUD mCloud;
	Impl::CHUNK_LIST mChunks;
	Impl::INDEX_LIST mNext;
	open3d::geometry::PointCloud mOpen3D;
};

const VoxelInput &voxel_input () {
	static const VoxelInput ret = [] () {
		VoxelInput input;
		const POINTS points = room_points (kVoxelPoints, 3);
		input.mCloud = Impl::CLOUD (__int64 (points.size ()));
		for (std::size_t i = 0; i < points.size (); i++) {
			Impl::NDS_mFinalPointCloud &record = input.mCloud[__int64 (i)];
			record.mPanoramaIndex = 0;
			for (int k = 0; k < 3; k++) {
				record.mPoint[k] = float (points[i].first[k]);
				record.mNormal[k] = float (points[i].second[k]);
			}
			input.mOpen3D.points_.emplace_back (record.mPoint[0], record.mPoint[1], record.mPoint[2]);
			input.mOpen3D.normals_.emplace_back (record.mNormal[0], record.mNormal[1], record.mNormal[2]);
		}
		const auto box = Impl::bounding_box<Impl::TREE::SMOOTH> (input.mCloud, to_vector ());
		Impl::build_chunk_tree<Impl::TREE::SMOOTH> (16, 5000000, input.mCloud, box, input.mChunks, input.mNext, nullptr);
		return input;
	}();
	return ret;
}

void voxel_kelo (benchmark::State &state) {
	const VoxelInput &input = voxel_input ();
	for (auto _ : state)
		benchmark::DoNotOptimize (Impl::chunk_voxels (0.02, input.mCloud, input.mChunks, input.mNext, 0).length ());
	state.SetItemsProcessed (state.iterations () * input.mCloud.length ());
}

void voxel_open3d (benchmark::State &state) {
	const VoxelInput &input = voxel_input ();
	for (auto _ : state)
		benchmark::DoNotOptimize (input.mOpen3D.VoxelDownSample (0.02)->points_.size ());
	state.SetItemsProcessed (state.iterations () * input.mCloud.length ());
}

// A scan of the room from 12 places, each a panorama of 1024 x 512 rays in
// pixel order (the order and spread of a merged depth-map cloud), 6.3 M
// points, and its chunk tree at a capacity of 1 M.
struct ScanInput {
	Impl::CLOUD mCloud;
	Impl::BOUNDING_BOX mBox;
	Impl::CHUNK_LIST mChunks;
	Impl::INDEX_LIST mNext;
};

constexpr __int64 kScanCapacity = 1000000;

const ScanInput &scan_input () {
	static const ScanInput ret = [] () {
		Kelo::Singleton<Kelo::ConsoleService>::instance ().hide ();
		constexpr int kPlaces = 12;
		constexpr int kWidth = 1024;
		constexpr int kHeight = 512;
		const double size[3] = {10, 8, 3};
		std::mt19937_64 random (5);
		std::uniform_real_distribution<double> unit (0.2, 0.8);
		std::normal_distribution<double> noise (0, 0.003);
		ScanInput input;
		input.mCloud = Impl::CLOUD (__int64 (kPlaces) * kWidth * kHeight);
		__int64 at = 0;
		for (int place = 0; place < kPlaces; place++) {
			const double camera[3] = {unit (random) * size[0], unit (random) * size[1], 1.5};
			for (int v = 0; v < kHeight; v++)
				for (int u = 0; u < kWidth; u++) {
					const double longitude = (u + 0.5) / kWidth * 2 * M_PI;
					const double latitude = (0.5 - (v + 0.5) / kHeight) * M_PI;
					const double direction[3] = {std::cos (latitude) * std::cos (longitude), std::cos (latitude) * std::sin (longitude), std::sin (latitude)};
					// the nearest wall along the ray
					double reach = 1e9;
					int axis = 0;
					for (int k = 0; k < 3; k++) {
						if (std::abs (direction[k]) < 1e-12)
							continue;
						const double wall = ((direction[k] > 0 ? size[k] : 0) - camera[k]) / direction[k];
						if (wall < reach) {
							reach = wall;
							axis = k;
						}
					}
					reach += noise (random);
					Impl::NDS_mFinalPointCloud &record = input.mCloud[at++];
					record.mPanoramaIndex = place;
					for (int k = 0; k < 3; k++) {
						record.mPoint[k] = float (camera[k] + reach * direction[k]);
						record.mNormal[k] = k == axis ? (direction[k] > 0 ? -1.0f : 1.0f) : 0.0f;
					}
				}
		}
		input.mBox = Impl::bounding_box<Impl::TREE::SMOOTH> (input.mCloud, to_vector ());
		Impl::build_chunk_tree<Impl::TREE::SMOOTH> (16, kScanCapacity, input.mCloud, input.mBox, input.mChunks, input.mNext, nullptr);
		return input;
	}();
	return ret;
}

// Both sides of a pair on the same 8 of this program's processors (fewer
// when it has fewer).
__int64 pair_threads () {
	return std::min<__int64> (8, Kelo::RuntimeProc::thread_concurrency ());
}

// The scan's chunk tree, its splits sorted on the threads given.
template <int ONE_THREAD>
void chunk_tree_run (benchmark::State &state) {
	const ScanInput &input = scan_input ();
	const __int64 threads = ONE_THREAD ? 1 : pair_threads ();
	for (auto _ : state) {
		Impl::CHUNK_LIST chunks;
		Impl::INDEX_LIST next;
		Impl::build_chunk_tree<Impl::TREE::SMOOTH> (16, kScanCapacity, input.mCloud, input.mBox, chunks, next, nullptr, threads);
		benchmark::DoNotOptimize (chunks.length ());
	}
	state.SetItemsProcessed (state.iterations () * input.mCloud.length ());
}

// Mask A of the scan: the voxels of all chunks shared out over the workers.
void mask_a_kelo (benchmark::State &state) {
	const ScanInput &input = scan_input ();
	for (auto _ : state)
		benchmark::DoNotOptimize (Impl::voxel_mask (pair_threads (), 0.02, input.mCloud, input.mChunks, input.mNext).length ());
	state.SetItemsProcessed (state.iterations () * input.mCloud.length ());
}

// The same mask from the voxel function, one chunk per job on the worker
// pool, the flags turned into the mask after the pool.
void mask_a_voxel_function (benchmark::State &state) {
	const ScanInput &input = scan_input ();
	for (auto _ : state) {
		std::vector<unsigned char> kept (std::size_t (input.mCloud.length ()), 0);
		const Kelo::WorkThread<__int64> pool;
		pool.start (pair_threads (), [&] (const __int64 &chunk) {
			const Impl::VOXEL_LIST chosen = Impl::chunk_voxels (0.02, input.mCloud, input.mChunks, input.mNext, chunk);
			for (__int64 i = 0; i < chosen.length (); i++)
				kept[std::size_t (chosen[i].mPointIndex)] = 1;
		});
		pool.post_all (Impl::INDEX_LIST::make (0, input.mChunks.length ()));
		pool.join ();
		pool.stop ();
		Impl::MASK mask (input.mCloud.length ());
		for (__int64 i = 0; i < input.mCloud.length (); i++)
			if (kept[std::size_t (i)] != 0)
				mask.add (i);
		benchmark::DoNotOptimize (mask.length ());
	}
	state.SetItemsProcessed (state.iterations () * input.mCloud.length ());
}

} // namespace

BENCHMARK (smooth_run<smooth_kelo>)->Name ("smooth_1M_vs_cgal:kelo")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (smooth_run<smooth_cgal>)->Name ("smooth_1M_vs_cgal:cgal")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (smooth_peak)->Name ("smooth_1M_peak_memory")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (peak_child)->Name ("cloud_peak_child")->Iterations (1);
BENCHMARK (ratio_kelo)->Name ("mask_c_1M_k30_vs_nanoflann:kelo")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ratio_nanoflann)->Name ("mask_c_1M_k30_vs_nanoflann:nanoflann")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (voxel_kelo)->Name ("voxel_2M_vs_open3d:kelo")->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (voxel_open3d)->Name ("voxel_2M_vs_open3d:open3d")->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (chunk_tree_run<0>)->Name ("chunk_tree_scan_6M:kelo")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (chunk_tree_run<1>)->Name ("chunk_tree_scan_6M:one_thread")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (mask_a_kelo)->Name ("mask_a_scan_6M:kelo")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (mask_a_voxel_function)->Name ("mask_a_scan_6M:voxel_function")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
