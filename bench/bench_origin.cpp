// Merging sixteen 1024x512 depth-map clouds into one world-frame cloud on 1
// and on 8 CPUs, beside an OpenMP loop over the panoramas that converts each
// cloud into a list of its own and joins the lists (a plain loop on 1 CPU),
// and beside the same clouds only read and moved on the same threads, which
// bounds what any merge can take. All read through the same checked reader;
// the merge's speed-up is its time on 1 CPU over its time on 8.
#include "../Ardan_Reconstruction/DepthmapCloud.hpp"
#include "../Ardan_Reconstruction/PointCloudProcess.hpp"

#include <benchmark/benchmark.h>
#include <open3d/geometry/PointCloud.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <omp.h>
#include <sched.h>
#include <unistd.h>

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;

constexpr int kClouds = 16;
constexpr int kWidth = 1024;
constexpr int kHeight = 512;
// The first factor is widened so that the whole product is computed in 64 bits: 16 * 1024 * 512 =
// 8,388,608 points.
constexpr __int64 kPoints = __int64 (kClouds) * kWidth * kHeight;

// Sixteen clouds on a sphere of varying depth around the camera, and their poses.
struct Clouds {
	std::string mFolder;
	std::vector<std::string> mFiles;
	// Entry p belongs to entry p of mFiles; the constructor appends to both in the same pass.
	std::vector<Eigen::Matrix4d> mTransforms;

	Clouds () {
		char name_template[] = "/tmp/bench_origin_XXXXXX";
		if (::mkdtemp (name_template) == nullptr)
			std::abort ();
		mFolder = name_template;
		for (int c = 0; c < kClouds; c++) {
			mFiles.push_back (mFolder + "/p" + std::to_string (c) + ".ply");
			std::ofstream out (mFiles.back (), std::ios::binary);
			// The header must match the values written below: six floats per vertex, 24 bytes, in
			// the order position then normal. The floats go out in the machine's own byte order,
			// so this needs a little-endian machine.
			out << "ply\nformat binary_little_endian 1.0\nelement vertex " << kWidth * kHeight
				<< "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n";
			std::vector<float> values;
			values.reserve (std::size_t (kWidth) * kHeight * 6);
			for (int y = 0; y < kHeight; y++) {
				for (int x = 0; x < kWidth; x++) {
					// The half puts each direction at the centre of its pixel; the latitude thus
					// never reaches 0 or pi, where a whole row would fall on one point.
					const double longitude = (x + 0.5) / kWidth * 2 * M_PI;
					const double latitude = (y + 0.5) / kHeight * M_PI;
					// The depth runs from 1.5 to 2.499 in steps of 0.001, and c shifts the pattern
					// so that the clouds differ: pixel (0, 0) of cloud 3 has 1.503.
					const double radius = 1.5 + 0.001 * ((x * 7 + y * 13 + c) % 1000);
					const double d[3] = {std::sin (latitude) * std::cos (longitude), std::sin (latitude) * std::sin (longitude), std::cos (latitude)};
					for (int k = 0; k < 3; k++)
						values.push_back (float (d[k] * radius));
					// The unit direction turned round: each normal points back at the camera in
					// the origin.
					for (int k = 0; k < 3; k++)
						values.push_back (float (-d[k]));
				}
			}
			out.write (reinterpret_cast<const char *> (values.data ()), std::streamsize (values.size () * sizeof (float)));
			const double angle = 0.3 * c;
			// A unit quaternion with its real part last, for a turn of 0.3 * c about z, then the
			// position. Cloud 2 turns by 0.6 radians, so the quaternion is about (0, 0, 0.296,
			// 0.955), and stands at (2, 1, 1.4).
			const Kelo::Array<double, Kelo::ARGC<7>> pose ({0, 0, std::sin (angle / 2), std::cos (angle / 2), 1.0 * c, 0.5 * c, 1.4});
			// The transform comes from the process's own function, so the benchmark places the
			// clouds as that code does.
			const Kelo::Matrix<double> world = Impl::CON_mOriginPointCloud::world_transform (Ardan::GeometryProc::pose_to_matrix (pose));
			Eigen::Matrix4d transform;
			for (int i = 0; i < 4; i++)
				for (int j = 0; j < 4; j++)
					transform (i, j) = world.get (i, j);
			mTransforms.push_back (transform);
		}
	}

	~Clouds () {
		std::error_code ignored;
		std::filesystem::remove_all (mFolder, ignored);
	}

	// The points cloud p may have, from its header.
	__int64 capacity (const __int64 &p) const {
		return Ardan::DepthmapCloud::count (mFiles[std::size_t (p)]);
	}

	// Cloud p as the point cloud reads it, in the world frame.
	bool read (const __int64 &p, open3d::geometry::PointCloud &cloud) const {
		if (!Ardan::DepthmapCloud::read (mFiles[std::size_t (p)], cloud))
			return false;
		// Open3D moves the points and turns the normals along with them.
		cloud.Transform (mTransforms[std::size_t (p)]);
		return true;
	}
};

const Clouds &clouds () {
	static const Clouds kClouds;
	return kClouds;
}

// The calling thread, and the threads it starts, on the first count CPUs it
// may use, for one scope.
class CpuLimit {
public:
	explicit CpuLimit (const int &count) {
		CPU_ZERO (&mOld);
		// The old mask is kept for the destructor. The 0 stands for the calling thread, not for
		// the whole process.
		if (::sched_getaffinity (0, sizeof (mOld), &mOld) != 0)
			std::abort ();
		cpu_set_t limited;
		CPU_ZERO (&limited);
		int cpus = 0;
		// Takes the lowest CPUs of the current mask and may find fewer than asked: with four
		// allowed and a count of 8, mCount becomes 4. Nested limits can therefore only narrow.
		for (int i = 0; i < CPU_SETSIZE && cpus < count; i++) {
			if (CPU_ISSET (i, &mOld)) {
				CPU_SET (i, &limited);
				cpus++;
			}
		}
		mCount = cpus;
		// New threads inherit this mask, while threads that already run keep theirs, so the limit
		// has to stand before the measured work starts its threads.
		if (::sched_setaffinity (0, sizeof (limited), &limited) != 0)
			std::abort ();
	}

	// A copy would restore the old mask a second time, possibly in the middle of another scope.
	CpuLimit (const CpuLimit &) = delete;
	CpuLimit &operator= (const CpuLimit &) = delete;

	~CpuLimit () {
		::sched_setaffinity (0, sizeof (mOld), &mOld);
	}

	// The CPUs really obtained, which may be fewer than the count asked for.
	int mCount = 0;

private:
	cpu_set_t mOld;
};

std::vector<Impl::NDS_mFinalPointCloud> merge_openmp (const Clouds &clouds, const int &threads) {
	// One list per cloud: each pass of the loop fills only its own, so no lock is needed, and
	// joining them by index gives the same order whichever thread finishes first.
	std::vector<std::vector<Impl::NDS_mFinalPointCloud>> lists (kClouds);
#pragma omp parallel for num_threads (threads) schedule (dynamic, 1)
	for (int p = 0; p < kClouds; p++) {
		open3d::geometry::PointCloud cloud;
		// A cloud that cannot be read leaves its list empty; same_records () then sees a total
		// below kPoints.
		if (!clouds.read (p, cloud))
			continue;
		auto &list = lists[std::size_t (p)];
		list.reserve (cloud.points_.size ());
		for (std::size_t i = 0; i < cloud.points_.size (); i++) {
			// Tested on the double values, before they are narrowed to float below; a point that
			// fails is left out.
			if (!Impl::CON_mOriginPointCloud::fits_float (cloud.points_[i]))
				continue;
			Impl::NDS_mFinalPointCloud record;
			record.mPanoramaIndex = p;
			for (int k = 0; k < 3; k++) {
				record.mPoint[k] = float (cloud.points_[i] (k));
				record.mNormal[k] = float (cloud.normals_[i] (k));
			}
			list.push_back (record);
		}
	}
	std::vector<Impl::NDS_mFinalPointCloud> ret;
	for (const auto &i : lists)
		ret.insert (ret.end (), i.begin (), i.end ());
	return ret;
}

// Takes no thread count: the CpuLimit around the call is what bounds its CPUs.
Kelo::Array<Impl::NDS_mFinalPointCloud, Kelo::ARGC<-2>> merge_kelo (const Clouds &clouds) {
	const auto capacity = [&clouds] (const __int64 &p) { return clouds.capacity (p); };
	return Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (kClouds, capacity, [&clouds] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
		return clouds.read (p, cloud);
	});
}

// Both merges give the same records, byte for byte, at every thread count.
bool same_records () {
	// Worked out at the first call and remembered, so the costly comparison runs once per program.
	static const bool kSame = [] () {
		const auto plain = merge_openmp (clouds (), 1);
		for (const int i : {1, 8}) {
			// Lives for one pass of the loop, so the full mask is back before the next count is
			// tried.
			const CpuLimit limit (i);
			const auto merged = merge_kelo (clouds ());
			// The comparison with kPoints catches points that both merges lost alike; equal
			// lengths also keep memcmp within both buffers.
			if (merged.length () != __int64 (plain.size ()) || merged.length () != kPoints)
				return false;
			if (std::memcmp (merged.self (), plain.data (), plain.size () * sizeof (plain[0])) != 0)
				return false;
		}
		return true;
	}();
	return kSame;
}

void bench_kelo (benchmark::State &state) {
	const Clouds &sample = clouds ();
	// Must come before the limit below. Under a limit of one CPU the check's own pass for 8 would
	// find only that one CPU.
	if (!same_records ()) {
		state.SkipWithError ("the merges differ");
		return;
	}
	const CpuLimit limit (int (state.range (0)));
	for (auto _ : state) {
		const auto merged = merge_kelo (sample);
		benchmark::DoNotOptimize (merged[merged.length () - 1]);
	}
	// Reports the CPUs really used, since the benchmark's name shows only the number asked for.
	state.counters["cpus"] = limit.mCount;
	state.SetItemsProcessed (state.iterations () * kPoints);
}

void bench_openmp (benchmark::State &state) {
	const Clouds &sample = clouds ();
	const CpuLimit limit (int (state.range (0)));
	for (auto _ : state) {
		// Uses the CPUs obtained rather than the argument, so there are never more threads than
		// CPUs.
		const auto merged = merge_openmp (sample, limit.mCount);
		benchmark::DoNotOptimize (merged.back ());
	}
	state.counters["cpus"] = limit.mCount;
	state.SetItemsProcessed (state.iterations () * kPoints);
}

void bench_reads (benchmark::State &state) {
	const Clouds &sample = clouds ();
	const CpuLimit limit (int (state.range (0)));
	for (auto _ : state) {
		// Each cloud is dropped at the end of its call: no records are built or joined, which
		// leaves only the reading and moving in the time.
		Ardan::ProcessFrame::parallel_items (kClouds, [&sample] (const __int64 &p) {
			open3d::geometry::PointCloud cloud;
			// A failure ends the program, as a skipped cloud would make this bound look faster
			// than it is.
			if (sample.capacity (p) < 0 || !sample.read (p, cloud))
				std::abort ();
			benchmark::DoNotOptimize (cloud.points_.back ());
		});
	}
	state.counters["cpus"] = limit.mCount;
	state.SetItemsProcessed (state.iterations () * kPoints);
}

} // namespace

// Wall time is used because the default, the CPU time of the main thread, would miss the work of
// the other threads. The merge is registered under this name too, as the partner of reads_only.
BENCHMARK (bench_kelo)->Name ("depthmap_reads_16x1024x512:kelo")->ArgName ("threads")->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
BENCHMARK (bench_reads)->Name ("depthmap_reads_16x1024x512:reads_only")->ArgName ("threads")->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
BENCHMARK (bench_kelo)->Name ("depthmap_merge_16x1024x512:kelo")->ArgName ("threads")->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
BENCHMARK (bench_openmp)->Name ("depthmap_merge_16x1024x512:openmp")->ArgName ("threads")->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (3.0);
