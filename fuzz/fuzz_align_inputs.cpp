// The house alignment's readers on any bytes, each through its node in a
// graph over a project folder of this process's own. The first byte picks
// the file: 0 caches/vision.json (the panorama records and their groups),
// 1 caches/floorplan/house_matrix.json, 2 caches/floor_group.json (against a
// fixed vision.json), 3 caches/floorplan/meshfix.obj (against a fixed
// vision.json and a stored identity matrix). A reader may refuse its file
// with a Kelo::Exception; anything else fails.
#include "ICPMatrixProcess.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz_folder.hpp"

namespace {

using Impl = Ardan::ICPMatrixProcess::Private::Implement;
using Kelo::ARGVAR;

constexpr char VISION[] = R"({"version":"1.0","sweepLocations":[{"uuid":"a","id_view":"v0","group":0,"subgroup":2,"pose":{"rotation":{"x":0,"y":0,"z":0,"w":1},"translation":{"x":0,"y":0,"z":1.5}},"visibles":["v0"]}]})";
constexpr char MATRIX[] = R"({"axis-matrix":[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})";

// The project folder, with a trailing slash; it goes at exit.
const std::string &project () {
	static const std::string kPath = [] () {
		const std::string folder = fuzz_folder::own_folder ("fuzz_align");
		std::filesystem::create_directories (folder + "/caches/floorplan");
		// the nodes log every step; only errors are kept
		for (Kelo::EFLAG i = 3; i <= 7; i++)
			Kelo::Singleton<Kelo::ConsoleService>::instance ().enable (i);
		return folder + "/";
	}();
	return kPath;
}

void write_file (const std::string &name, const void *data, const std::size_t &size) {
	std::ofstream file (project () + name, std::ios::binary | std::ios::trunc);
	file.write (static_cast<const char *> (data), std::streamsize (size));
	if (!file)
		std::abort ();
}

void remove_file (const std::string &name) {
	std::filesystem::remove (project () + name);
}

template <class T>
void play (const Kelo::String<char> &path) {
	Kelo::SyntaxTree tree;
	tree.stack (ARGVAR<T>);
	tree.redo (ARGVAR<Impl::VAR_mWorkingPath>, path);
	try {
		tree.play ();
	} catch (const Kelo::Exception &) {
	}
}

void read_inputs (const std::uint8_t *data, const std::size_t &size) {
	if (size == 0)
		return;
	const Kelo::String<char> path (project ().c_str ());
	const std::uint8_t *const body = data + 1;
	const std::size_t length = size - 1;
	remove_file ("caches/floorplan/house_matrix.json");
	switch (data[0] % 4) {
	case 0:
		write_file ("caches/vision.json", body, length);
		play<Impl::CON_mPanorama> (path);
		play<Impl::CON_mPanoramaXGroupSet> (path);
		break;
	case 1:
		write_file ("caches/floorplan/house_matrix.json", body, length);
		play<Impl::CON_mHouseMatrix_mOldMatrix> (path);
		break;
	case 2:
		write_file ("caches/vision.json", VISION, sizeof (VISION) - 1);
		write_file ("caches/floor_group.json", body, length);
		play<Impl::CON_mFloorGroupFix> (path);
		break;
	default:
		write_file ("caches/vision.json", VISION, sizeof (VISION) - 1);
		write_file ("caches/floorplan/house_matrix.json", MATRIX, sizeof (MATRIX) - 1);
		write_file ("caches/floorplan/meshfix.obj", body, length);
		play<Impl::CON_mMeshfixVertex> (path);
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	read_inputs (data, size);
	return 0;
}
