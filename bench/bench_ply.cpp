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

// Both readers parse the same points from a binary and an ASCII file, which files () writes on its
// first call, before any timed loop starts. Each benchmark hands one path to read_kelo or
// read_open3d; these open and parse the whole file again on every pass, then read a value near the
// end of the data. This count must agree with the one spelled out in kHeader.
constexpr int kVertices = 1000000;

// Follows each file's own format line. Six floats and three uchars make a binary record of 6 * 4 +
// 3 = 27 bytes, and Files must write them in this order.
const char *const kHeader = "element vertex 1000000\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
							"property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";

// Gives values from -50 to about 50 in steps of 0.001: i = 1, k = 2 yields 59 * 0.001 - 50 =
// -49.941. The largest sum, about 37 million, fits an int.
float coordinate (const int &i, const int &k) {
	return float ((i * 37 + k * 11) % 100003) * 0.001f - 50.0f;
}

// The two files, written once into a temporary folder.
struct Files {
	std::string mBinary;
	std::string mAscii;

	Files () {
		// mkdtemp fills in the name in place, so this must be a writable array, not a pointer to a
		// literal.
		char folder[] = "/tmp/bench_ply_XXXXXX";
		if (::mkdtemp (folder) == nullptr)
			std::abort ();
		mBinary = std::string (folder) + "/cloud_le.ply";
		mAscii = std::string (folder) + "/cloud_ascii.ply";
		std::ofstream binary_out (mBinary, std::ios::binary);
		std::ofstream ascii_out (mAscii, std::ios::binary);
		binary_out << "ply\nformat binary_little_endian 1.0\n" << kHeader;
		ascii_out << "ply\nformat ascii 1.0\n" << kHeader;
		char line[256];
		for (int i = 0; i < kVertices; i++) {
			float values[6];
			for (int k = 0; k < 6; k++)
				values[k] = k < 3 ? coordinate (i, k) : (k == 5 ? 1.0f : 0.0f);
			const unsigned char colour[3] = {(unsigned char) (i % 256), (unsigned char) (i / 256 % 256), 7};
			// The floats go out in the host's byte order, which has to be little-endian to match
			// the header. Writing the colour separately keeps padding out of the record.
			binary_out.write (reinterpret_cast<const char *> (values), sizeof (values));
			binary_out.write (reinterpret_cast<const char *> (colour), sizeof (colour));
			const int length = std::snprintf (line, sizeof (line), "%g %g %g %g %g %g %d %d %d\n", values[0], values[1], values[2], values[3], values[4], values[5], colour[0], colour[1], colour[2]);
			ascii_out.write (line, length);
		}
	}

	~Files () {
		// With an error code remove_all reports failure without throwing, which a destructor must
		// not do.
		std::error_code ignored;
		std::filesystem::remove_all (std::filesystem::path (mBinary).parent_path (), ignored);
	}
};

const Files &files () {
	static const Files kFiles;
	return kFiles;
}

void read_kelo (benchmark::State &state, const std::string &path) {
	const Kelo::String<char> kelo_path (path.c_str ());
	for (auto _ : state) {
		const Ardan::PlyReader reader (kelo_path);
		benchmark::DoNotOptimize (reader.get_value (0, kVertices - 1, 2));
	}
	state.SetItemsProcessed (state.iterations () * kVertices);
}

void read_open3d (benchmark::State &state, const std::string &path) {
	for (auto _ : state) {
		open3d::geometry::PointCloud cloud;
		if (!open3d::io::ReadPointCloud (path, cloud))
			state.SkipWithError ("Open3D could not read the file");
		benchmark::DoNotOptimize (cloud.points_.back ());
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
