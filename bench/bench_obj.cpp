// Reading a 1M-triangle OBJ file (positions, normals, texture coordinates)
// beside a bare call of the loader and beside Open3D's mesh reader.
#include "ObjReader.hpp"
#include "kelo_debugger.hpp"

#include <benchmark/benchmark.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A 501 x 1001 grid: 501,501 vertices and 1,000,000 triangles.
constexpr int kWidth = 501;
constexpr int kHeight = 1001;
constexpr int kTriangles = 2 * (kWidth - 1) * (kHeight - 1);

// The file, written once into a temporary folder.
struct Files {
	std::string mFolder;
	std::string mObj;

	Files () {
		char rax[] = "/tmp/bench_obj_XXXXXX";
		if (::mkdtemp (rax) == nullptr)
			std::abort ();
		mFolder = std::string (rax) + "/";
		mObj = mFolder + "mesh.obj";
		std::ofstream r1x (mObj, std::ios::binary);
		char rbx[256];
		for (int y = 0; y < kHeight; y++) {
			for (int x = 0; x < kWidth; x++) {
				const double r2x = std::sin (x * 0.05) * std::cos (y * 0.03);
				int r3x = std::snprintf (rbx, sizeof (rbx), "v %.6f %.6f %.6f\nvn 0 0 1\nvt %.6f %.6f\n", x * 0.01, y * 0.01, r2x, double (x) / (kWidth - 1), double (y) / (kHeight - 1));
				r1x.write (rbx, r3x);
			}
		}
		for (int y = 0; y + 1 < kHeight; y++) {
			for (int x = 0; x + 1 < kWidth; x++) {
				const int a = y * kWidth + x + 1;
				const int b = a + 1;
				const int c = a + kWidth;
				const int d = c + 1;
				const int r4x = std::snprintf (rbx, sizeof (rbx), "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d, a, a, a, d, d, d, c, c, c);
				r1x.write (rbx, r4x);
			}
		}
	}

	~Files () {
		std::error_code r1x;
		std::filesystem::remove_all (mFolder, r1x);
	}
};

const Files &files () {
	static const Files kFiles;
	return kFiles;
}

void read_kelo (benchmark::State &state) {
	const Kelo::String<char> r1x (files ().mObj.c_str ());
	const Kelo::String<char> r2x (files ().mFolder.c_str ());
	// The DEBUG level off: one success line per load would fill the output.
	Kelo::Singleton<Kelo::ConsoleService>::instance ().enable (6);
	for (auto _ : state) {
		Ardan::ObjReader::Attrib_t rax;
		Kelo::Array<Ardan::ObjReader::Material_t, Kelo::ARGC<-2>> rbx;
		Kelo::Array<Ardan::ObjReader::Shape_t, Kelo::ARGC<-2>> rcx;
		Ardan::ObjReader::LoadObj (r1x, r2x, rax, rbx, rcx, true);
		if (rcx.size () != 1 || rcx[0].mesh.num_face_vertices.size () != kTriangles)
			state.SkipWithError ("wrong mesh");
		benchmark::DoNotOptimize (rax.vertices[rax.vertices.size () - 1]);
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

void read_tinyobj (benchmark::State &state) {
	for (auto _ : state) {
		tinyobj::attrib_t rax;
		std::vector<tinyobj::shape_t> rbx;
		std::vector<tinyobj::material_t> rcx;
		std::string r1x;
		std::string r2x;
		if (!tinyobj::LoadObj (&rax, &rbx, &rcx, &r1x, &r2x, files ().mObj.c_str (), files ().mFolder.c_str (), true, true) || rbx.size () != 1 || rbx[0].mesh.num_face_vertices.size () != kTriangles)
			state.SkipWithError ("wrong mesh");
		benchmark::DoNotOptimize (rax.vertices.back ());
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

void read_open3d (benchmark::State &state) {
	for (auto _ : state) {
		open3d::geometry::TriangleMesh rax;
		if (!open3d::io::ReadTriangleMesh (files ().mObj, rax) || rax.triangles_.size () != std::size_t (kTriangles))
			state.SkipWithError ("Open3D could not read the file");
		benchmark::DoNotOptimize (rax.vertices_.back ());
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

BENCHMARK (read_kelo)->Name ("obj_load_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (read_tinyobj)->Name ("obj_load_1M:tinyobj")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (read_kelo)->Name ("obj_mesh_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (read_open3d)->Name ("obj_mesh_1M:open3d")->Unit (benchmark::kMillisecond)->MinTime (4.0);

} // namespace
