// Merging ten 1024x512 depth-map clouds into one world-frame cloud, beside a
// single-threaded loop over the same points with Eigen.
#include "../Ardan_Reconstruction/PointCloudProcess.hpp"

#include <benchmark/benchmark.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Impl = Ardan::PointCloudProcess::Private::Implement;

constexpr int kClouds = 10;
constexpr int kWidth = 1024;
constexpr int kHeight = 512;
constexpr __int64 kPoints = __int64 (kClouds) * kWidth * kHeight;

// Ten clouds on a sphere of varying depth around the camera, and their poses.
struct Clouds {
	std::string mFolder;
	std::vector<std::string> mFiles;
	std::vector<Eigen::Matrix4d> mTransforms;

	Clouds () {
		char rax[] = "/tmp/bench_origin_XXXXXX";
		if (::mkdtemp (rax) == nullptr)
			std::abort ();
		mFolder = rax;
		for (int c = 0; c < kClouds; c++) {
			mFiles.push_back (mFolder + "/p" + std::to_string (c) + ".ply");
			std::ofstream r1x (mFiles.back (), std::ios::binary);
			r1x << "ply\nformat binary_little_endian 1.0\nelement vertex " << kWidth * kHeight
				<< "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n";
			std::vector<float> r2x;
			r2x.reserve (std::size_t (kWidth) * kHeight * 6);
			for (int y = 0; y < kHeight; y++) {
				for (int x = 0; x < kWidth; x++) {
					const double r3x = (x + 0.5) / kWidth * 2 * M_PI;
					const double r4x = (y + 0.5) / kHeight * M_PI;
					const double r5x = 1.5 + 0.001 * ((x * 7 + y * 13 + c) % 1000);
					const double d[3] = {std::sin (r4x) * std::cos (r3x), std::sin (r4x) * std::sin (r3x), std::cos (r4x)};
					for (int k = 0; k < 3; k++)
						r2x.push_back (float (d[k] * r5x));
					for (int k = 0; k < 3; k++)
						r2x.push_back (float (-d[k]));
				}
			}
			r1x.write (reinterpret_cast<const char *> (r2x.data ()), std::streamsize (r2x.size () * sizeof (float)));
			const double r6x = 0.3 * c;
			const Kelo::Array<double, Kelo::ARGC<7>> r7x ({0, 0, std::sin (r6x / 2), std::cos (r6x / 2), 1.0 * c, 0.5 * c, 1.4});
			const Kelo::Matrix<double> r8x = Impl::CON_mOriginPointCloud::world_transform (Ardan::GeometryProc::pose_to_matrix (r7x));
			Eigen::Matrix4d r9x;
			for (int i = 0; i < 4; i++)
				for (int j = 0; j < 4; j++)
					r9x (i, j) = r8x.get (i, j);
			mTransforms.push_back (r9x);
		}
	}

	~Clouds () {
		std::error_code r1x;
		std::filesystem::remove_all (mFolder, r1x);
	}
};

const Clouds &clouds () {
	static const Clouds kClouds;
	return kClouds;
}

void merge_kelo (benchmark::State &state) {
	const Clouds &r1x = clouds ();
	for (auto _ : state) {
		const auto r2x = Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (kClouds, [&r1x] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
			const open3d::io::ReadPointCloudOption r3x ("auto", true, true, false);
			if (!open3d::io::ReadPointCloud (r1x.mFiles[std::size_t (p)], cloud, r3x) || !cloud.HasNormals ())
				return false;
			cloud.Transform (r1x.mTransforms[std::size_t (p)]);
			return true;
		});
		if (r2x.length () != kPoints)
			state.SkipWithError ("points lost");
		benchmark::DoNotOptimize (r2x[r2x.length () - 1]);
	}
	state.SetItemsProcessed (state.iterations () * kPoints);
}

void merge_eigen (benchmark::State &state) {
	const Clouds &r1x = clouds ();
	for (auto _ : state) {
		std::vector<Impl::NDS_mFinalPointCloud> r2x;
		for (int p = 0; p < kClouds; p++) {
			open3d::geometry::PointCloud rax;
			const open3d::io::ReadPointCloudOption r3x ("auto", true, true, false);
			if (!open3d::io::ReadPointCloud (r1x.mFiles[std::size_t (p)], rax, r3x) || !rax.HasNormals ())
				continue;
			const Eigen::Matrix3d r4x = r1x.mTransforms[std::size_t (p)].topLeftCorner<3, 3> ();
			const Eigen::Vector3d r5x = r1x.mTransforms[std::size_t (p)].topRightCorner<3, 1> ();
			for (std::size_t i = 0; i < rax.points_.size (); i++) {
				const Eigen::Vector3d r6x = r4x * rax.points_[i] + r5x;
				const Eigen::Vector3d r7x = r4x * rax.normals_[i];
				Impl::NDS_mFinalPointCloud r8x;
				r8x.mPanoramaIndex = p;
				for (int k = 0; k < 3; k++) {
					r8x.mPoint[k] = float (r6x (k));
					r8x.mNormal[k] = float (r7x (k));
				}
				r2x.push_back (r8x);
			}
		}
		if (__int64 (r2x.size ()) != kPoints)
			state.SkipWithError ("points lost");
		benchmark::DoNotOptimize (r2x.back ());
	}
	state.SetItemsProcessed (state.iterations () * kPoints);
}

} // namespace

BENCHMARK (merge_kelo)->Name ("depthmap_merge_10x1024x512:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (2.0);
BENCHMARK (merge_eigen)->Name ("depthmap_merge_10x1024x512:eigen")->Unit (benchmark::kMillisecond)->UseRealTime ()->MinTime (2.0);
