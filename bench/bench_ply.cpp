// Reading a 1M-vertex PLY file (positions, normals, colours) beside Open3D's reader.
#include "PlyReader.hpp"

#include <benchmark/benchmark.h>
#include <open3d/io/PointCloudIO.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kVertices = 1000000;

const char *const kHeader = "element vertex 1000000\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
							"property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";

float coordinate (const int &i, const int &k) {
	return float ((i * 37 + k * 11) % 100003) * 0.001f - 50.0f;
}

// The two files, written once into a temporary folder.
struct Files {
	std::string mBinary;
	std::string mAscii;

	Files () {
		char rax[] = "/tmp/bench_ply_XXXXXX";
		if (::mkdtemp (rax) == nullptr)
			std::abort ();
		mBinary = std::string (rax) + "/cloud_le.ply";
		mAscii = std::string (rax) + "/cloud_ascii.ply";
		std::ofstream r1x (mBinary, std::ios::binary);
		std::ofstream r2x (mAscii, std::ios::binary);
		r1x << "ply\nformat binary_little_endian 1.0\n" << kHeader;
		r2x << "ply\nformat ascii 1.0\n" << kHeader;
		char rbx[256];
		for (int i = 0; i < kVertices; i++) {
			float r3x[6];
			for (int k = 0; k < 6; k++)
				r3x[k] = k < 3 ? coordinate (i, k) : (k == 5 ? 1.0f : 0.0f);
			const unsigned char r4x[3] = {(unsigned char) (i % 256), (unsigned char) (i / 256 % 256), 7};
			r1x.write (reinterpret_cast<const char *> (r3x), sizeof (r3x));
			r1x.write (reinterpret_cast<const char *> (r4x), sizeof (r4x));
			const int r5x = std::snprintf (rbx, sizeof (rbx), "%g %g %g %g %g %g %d %d %d\n", r3x[0], r3x[1], r3x[2], r3x[3], r3x[4], r3x[5], r4x[0], r4x[1], r4x[2]);
			r2x.write (rbx, r5x);
		}
	}

	~Files () {
		std::error_code r1x;
		std::filesystem::remove_all (std::filesystem::path (mBinary).parent_path (), r1x);
	}
};

const Files &files () {
	static const Files kFiles;
	return kFiles;
}

void read_kelo (benchmark::State &state, const std::string &path) {
	const Kelo::String<char> r1x (path.c_str ());
	for (auto _ : state) {
		const Ardan::PlyReader rax (r1x);
		benchmark::DoNotOptimize (rax.get_value (0, kVertices - 1, 2));
	}
	state.SetItemsProcessed (state.iterations () * kVertices);
}

void read_open3d (benchmark::State &state, const std::string &path) {
	for (auto _ : state) {
		open3d::geometry::PointCloud rax;
		if (!open3d::io::ReadPointCloud (path, rax))
			state.SkipWithError ("Open3D could not read the file");
		benchmark::DoNotOptimize (rax.points_.back ());
	}
	state.SetItemsProcessed (state.iterations () * kVertices);
}

void binary_kelo (benchmark::State &state) {
	read_kelo (state, files ().mBinary);
}

void binary_open3d (benchmark::State &state) {
	read_open3d (state, files ().mBinary);
}

void ascii_kelo (benchmark::State &state) {
	read_kelo (state, files ().mAscii);
}

void ascii_open3d (benchmark::State &state) {
	read_open3d (state, files ().mAscii);
}

BENCHMARK (binary_kelo)->Name ("ply_binary_le_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (binary_open3d)->Name ("ply_binary_le_1M:open3d")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (ascii_kelo)->Name ("ply_ascii_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (ascii_open3d)->Name ("ply_ascii_1M:open3d")->Unit (benchmark::kMillisecond)->MinTime (4.0);

} // namespace
