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
// Two triangles per grid cell: 2 * 500 * 1000 = 1,000,000. The readers' results are checked
// against this count.
constexpr int kTriangles = 2 * (kWidth - 1) * (kHeight - 1);

// The file, written once into a temporary folder.
struct Files {
	std::string mFolder;
	std::string mObj;

	Files () {
		// mkdtemp replaces the six X in place, so this must be a writable array and not a pointer
		// to a literal.
		char name_template[] = "/tmp/bench_obj_XXXXXX";
		if (::mkdtemp (name_template) == nullptr)
			std::abort ();
		// The slash at the end lets file names be appended directly; the loaders also get the
		// folder in this form.
		mFolder = std::string (name_template) + "/";
		mObj = mFolder + "mesh.obj";
		std::ofstream out (mObj, std::ios::binary);
		// The longest text is a pair of faces with six-digit indices, 130 characters, so snprintf
		// never cuts a line and its return value is the length to write.
		char line[256];
		for (int y = 0; y < kHeight; y++) {
			for (int x = 0; x < kWidth; x++) {
				const double height = std::sin (x * 0.05) * std::cos (y * 0.03);
				// Each vertex gets one position, one normal and one texture coordinate, so the
				// three lists run in step and a face can use one index for all three. The texture
				// coordinates run from 0 to 1 inclusive, hence the division by the size less one.
				int length = std::snprintf (line, sizeof (line), "v %.6f %.6f %.6f\nvn 0 0 1\nvt %.6f %.6f\n", x * 0.01, y * 0.01, height, double (x) / (kWidth - 1), double (y) / (kHeight - 1));
				out.write (line, length);
			}
		}
		for (int y = 0; y + 1 < kHeight; y++) {
			for (int x = 0; x + 1 < kWidth; x++) {
				// OBJ indices start at 1, and the vertices were written row by row. The first cell
				// has a = 1, b = 2, c = 502 and d = 503, giving the triangles 1 2 503 and 1 503
				// 502, which share the diagonal and turn the same way. The last cell's d is
				// 501,501, the last vertex.
				const int a = y * kWidth + x + 1;
				const int b = a + 1;
				const int c = a + kWidth;
				const int d = c + 1;
				const int length = std::snprintf (line, sizeof (line), "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d, a, a, a, d, d, d, c, c, c);
				out.write (line, length);
			}
		}
	}

	~Files () {
		// With an error code remove_all reports a failure instead of throwing, which a destructor
		// must not do.
		std::error_code ignored;
		std::filesystem::remove_all (mFolder, ignored);
	}
};

const Files &files () {
	// Written at the first call and removed when the program ends normally; all readers share the
	// one file.
	static const Files kFiles;
	return kFiles;
}

void read_kelo (benchmark::State &state) {
	// The first call of files () writes the mesh, so the paths are made before the timed loop.
	const Kelo::String<char> obj_path (files ().mObj.c_str ());
	const Kelo::String<char> folder (files ().mFolder.c_str ());
	// The DEBUG level off: one success line per load would fill the output.
	Kelo::Singleton<Kelo::ConsoleService>::instance ().enable (6);
	for (auto _ : state) {
		Ardan::ObjReader::Attrib_t attrib;
		Kelo::Array<Ardan::ObjReader::Material_t, Kelo::ARGC<-2>> materials;
		Kelo::Array<Ardan::ObjReader::Shape_t, Kelo::ARGC<-2>> shapes;
		Ardan::ObjReader::LoadObj (obj_path, folder, attrib, materials, shapes, true);
		// A partial or split mesh must not pass as a fast load, so the shape and triangle counts
		// are checked in every iteration.
		if (shapes.size () != 1 || shapes[0].mesh.num_face_vertices.size () != kTriangles)
			state.SkipWithError ("wrong mesh");
		benchmark::DoNotOptimize (attrib.vertices[attrib.vertices.size () - 1]);
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

void read_tinyobj (benchmark::State &state) {
	for (auto _ : state) {
		tinyobj::attrib_t attrib;
		std::vector<tinyobj::shape_t> shapes;
		std::vector<tinyobj::material_t> materials;
		std::string warning;
		std::string error;
		// The first flag asks for triangles, the second for white vertex colours where the file
		// has none, as here.
		if (!tinyobj::LoadObj (&attrib, &shapes, &materials, &warning, &error, files ().mObj.c_str (), files ().mFolder.c_str (), true, true) || shapes.size () != 1 || shapes[0].mesh.num_face_vertices.size () != kTriangles)
			state.SkipWithError ("wrong mesh");
		benchmark::DoNotOptimize (attrib.vertices.back ());
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

void read_open3d (benchmark::State &state) {
	for (auto _ : state) {
		open3d::geometry::TriangleMesh mesh;
		// Open3D picks its reader by the file's extension, so the name must end in .obj.
		if (!open3d::io::ReadTriangleMesh (files ().mObj, mesh) || mesh.triangles_.size () != std::size_t (kTriangles))
			state.SkipWithError ("Open3D could not read the file");
		benchmark::DoNotOptimize (mesh.vertices_.back ());
	}
	state.SetItemsProcessed (state.iterations () * kTriangles);
}

BENCHMARK (read_kelo)->Name ("obj_load_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (read_tinyobj)->Name ("obj_load_1M:tinyobj")->Unit (benchmark::kMillisecond)->MinTime (4.0);
// The same function as obj_load_1M:kelo, registered again as the partner of the Open3D run.
BENCHMARK (read_kelo)->Name ("obj_mesh_1M:kelo")->Unit (benchmark::kMillisecond)->MinTime (4.0);
BENCHMARK (read_open3d)->Name ("obj_mesh_1M:open3d")->Unit (benchmark::kMillisecond)->MinTime (4.0);

} // namespace
