/*
 * Runs ObjReader::LoadObj on small OBJ files and checks the lists it fills, the log lines it
 * writes and the condition, file and position of its failures. The cases go through a fixture:
 * load writes the files into a temporary folder, then load_path sends the log there, calls the
 * reader and keeps the log text in mLog, even when the reader throws. faces_of turns the flat
 * index list back into faces so that they compare with literal lists. Log checks always concern
 * the latest load, since each load replaces mLog.
 */
#include "ObjReader.hpp"
#include "kelo_debugger.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Ardan::ObjReader;
using Kelo::ARGC;
using Kelo::String;
using kelo_test::fails_with;
using kelo_test::read_file;
using kelo_test::write_file;
namespace fs = std::filesystem;

// Expected source location, given to the failure matchers next to the condition text.
constexpr const char *kPath = "Ardan_Common/ObjReader";

std::string str (const String<char> &text) {
	// Empty text is answered before raw () is called; the name of a shape from a file without
	// groups comes through here.
	if (text.empty ())
		return std::string ();
	const auto raw = text.raw ();
	return std::string (raw.self (), std::size_t (raw.size ()));
}

String<char> text (const std::string &value) {
	return String<char> (value.c_str ());
}

// The three outputs of LoadObj kept together, so that a test can prefill them and see whether a
// failed load touched them.
struct RESULT {
	ObjReader::Attrib_t mAttrib;
	Kelo::Array<ObjReader::Material_t, ARGC<-2>> mMaterials;
	Kelo::Array<ObjReader::Shape_t, ARGC<-2>> mShapes;
};

// The faces of one shape as lists of (vertex, texcoord, normal) corners.
std::vector<std::vector<std::vector<__int64>>> faces_of (const ObjReader::Shape_t &shape) {
	std::vector<std::vector<std::vector<__int64>>> ret;
	// Runs on across the faces and is not reset, because the index list is flat and a face starts
	// where the one before it ended. With faces of 4 and 5 corners, the second begins at index 4.
	__int64 ix = 0;
	for (__int64 f = 0; f < shape.mesh.num_face_vertices.size (); f++) {
		std::vector<std::vector<__int64>> corners;
		for (__int64 k = 0; k < shape.mesh.num_face_vertices[f]; k++) {
			const auto &index = shape.mesh.indices[ix++];
			corners.push_back ({index.vertex_index, index.texcoord_index, index.normal_index});
		}
		ret.push_back (corners);
	}
	return ret;
}

// The failure of a step that must fail (an exception on no text otherwise).
Kelo::Exception failure_of (const std::function<void ()> &step) {
	// Catches Kelo::Exception alone; another exception type leaves this function and reaches the
	// test.
	try {
		step ();
	} catch (const Kelo::Exception &e) {
		return e;
	}
	// Reached when step returned normally. ADD_FAILURE records the failure without stopping, and
	// the exception built below gives the caller something to go on with.
	ADD_FAILURE () << "did not fail";
	return Kelo::Exception (Kelo::Plain<char> (""));
}

// Each test writes its OBJ and MTL files into a folder of its own and logs
// into it, so the reader's lines can be checked.
class ObjReaderFile : public ::testing::Test {
protected:
	void SetUp () override {
		// Has to exist before the first load, since load_path makes console.log in it.
		fs::create_directories (mFolder.path () / "log");
	}

	std::string obj_path () const {
		return (mFolder.path () / "mesh.obj").string ();
	}

	// Tests append a bare file name to this, so the prefix has to end with the separator.
	std::string base_path () const {
		return mFolder.prefix ();
	}

	// Writes mesh.obj (and the given material files), reads it into result
	// and keeps the log lines written meanwhile.
	void load (const std::string &obj, RESULT &result, const bool &triangulate = true, const std::map<std::string, std::string> &files = {}) {
		write_file (obj_path (), obj);
		for (const auto &i : files)
			write_file (mFolder.path () / i.first, i.second);
		load_path (obj_path (), base_path (), result, triangulate);
	}

	// Reads path without writing it first, so a test can pass a missing file, a folder or an empty
	// path.
	void load_path (const std::string &path, const std::string &base, RESULT &result, const bool &triangulate = true) {
		// The console service is one instance for the whole process. Its log folder has to be
		// reset after the load, or later output would still go to the folder of this test.
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		console.set_log_folder (text ((mFolder.path () / "log").string () + "/"));
		// Runs on both ways out of the load. The log is directed away first, then read, then
		// removed. Removing it lets the next load start with an empty log, which tests that load
		// several times depend on: a "succeeded" left over from an earlier load would spoil their
		// checks.
		const auto finish = [&] () {
			console.set_log_folder (String<char> ());
			mLog = read_file (mFolder.path () / "log" / "console.log");
			fs::remove (mFolder.path () / "log" / "console.log");
		};
		try {
			ObjReader::LoadObj (text (path), text (base), result.mAttrib, result.mMaterials, result.mShapes, triangulate);
		} catch (...) {
			// Collects the log of a failed load too; the bare throw then passes the same exception
			// on, with its context, for the test to examine.
			finish ();
			throw;
		}
		// Stands outside the try block, so an exception thrown by finish itself does not run it a
		// second time.
		finish ();
	}

	// Plain substring search: brackets and quotes need no escaping, and part of a line is enough
	// to match.
	bool logged (const std::string &line) const {
		return mLog.find (line) != std::string::npos;
	}

	// GoogleTest builds a new fixture object for each test, so the folder belongs to one test and
	// lives until that object is destroyed.
	const kelo_test::TempFolder mFolder {"obj_reader"};
	std::string mLog;
};

TEST_F (ObjReaderFile, TrianglesWithNormalsAndTexcoords) {
	RESULT result;
	load ("# two triangles\n"
		  "v 0 0 0\nv 1 0 0\nv 1 1 0.5\nv 0 1 -2.25\n"
		  "vn 0 0 1\nvn 0 1 0\n"
		  "vt 0 0\nvt 1 0\nvt 0.5 1\n"
		  "f 1/1/1 2/2/1 3/3/2\n"
		  "f 1/1 3/3 4/2\n",
		result);
	ASSERT_EQ (result.mAttrib.vertices.size (), 4);
	const double expected[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, -2.25}};
	for (__int64 i = 0; i < 4; i++) {
		for (__int64 k = 0; k < 3; k++)
			EXPECT_EQ (result.mAttrib.vertices[i][k], expected[i][k]);
		// Points carry 1 as their fourth component and normals carry 0, the usual homogeneous
		// form: a translation then moves points but leaves directions alone.
		EXPECT_EQ (result.mAttrib.vertices[i][3], 1.0);
	}
	ASSERT_EQ (result.mAttrib.normals.size (), 2);
	EXPECT_EQ (result.mAttrib.normals[1][1], 1.0);
	EXPECT_EQ (result.mAttrib.normals[0][3], 0.0);
	EXPECT_EQ (result.mAttrib.normals[1][3], 0.0);
	ASSERT_EQ (result.mAttrib.texcoords.size (), 3);
	EXPECT_EQ (result.mAttrib.texcoords[2][0], 0.5);
	EXPECT_EQ (result.mAttrib.texcoords[2][1], 1.0);
	EXPECT_EQ (result.mMaterials.size (), 0);
	// A file without o or g lines still yields one shape, with an empty name. The ASSERT stops the
	// test before the shape is indexed.
	ASSERT_EQ (result.mShapes.size (), 1);
	const auto &shape = result.mShapes[0];
	EXPECT_EQ (str (shape.name), "");
	ASSERT_EQ (shape.mesh.num_face_vertices.size (), 2);
	EXPECT_EQ (shape.mesh.indices.size (), 6);
	// File indices count from 1 and stored ones from 0, and -1 marks a part the corner left out:
	// 4/2 becomes vertex 3, texcoord 1, normal -1.
	const std::vector<std::vector<std::vector<__int64>>> faces = {
		{{0, 0, 0}, {1, 1, 0}, {2, 2, 1}},
		{{0, 0, -1}, {2, 2, -1}, {3, 1, -1}}};
	EXPECT_EQ (faces_of (shape), faces);
	EXPECT_EQ (shape.mesh.material_ids[0], -1);
	EXPECT_EQ (shape.mesh.material_ids[1], -1);
	EXPECT_TRUE (logged ("[DEBUG] : Loading obj file succeeded...... \r\n")) << mLog;
	EXPECT_FALSE (logged ("[WARN]")) << mLog;
}

TEST_F (ObjReaderFile, PositionsOnlyLeaveOtherListsEmpty) {
	RESULT result;
	// With CR LF line ends, the carriage return must not become part of the last number or corner
	// of a line.
	load ("v 1 2 3\r\nv 4 5 6\r\nv 7 8 9\r\nf 1 2 3\r\n", result);
	ASSERT_EQ (result.mAttrib.vertices.size (), 3);
	EXPECT_EQ (result.mAttrib.vertices[2][2], 9.0);
	EXPECT_EQ (result.mAttrib.normals.size (), 0);
	EXPECT_EQ (result.mAttrib.texcoords.size (), 0);
	ASSERT_EQ (result.mShapes.size (), 1);
	EXPECT_EQ (faces_of (result.mShapes[0]), (std::vector<std::vector<std::vector<__int64>>> {{{0, -1, -1}, {1, -1, -1}, {2, -1, -1}}}));
}

TEST_F (ObjReaderFile, PolygonsTriangulatedOrKept) {
	const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 3 1 0\nv 2.5 2 0\nv 1.5 2 0\nv 1.5 1 0\n"
							"f 1 2 3 4\nf 5 6 7 8 9\n";
	RESULT triangulated;
	load (obj, triangulated, true);
	ASSERT_EQ (triangulated.mShapes.size (), 1);
	const auto &triangles = triangulated.mShapes[0].mesh;
	// A polygon of n corners becomes n - 2 triangles: 2 from the quad and 3 from the pentagon, so
	// 5 faces and 15 indices.
	ASSERT_EQ (triangles.num_face_vertices.size (), 5);
	// Material ids follow the triangles and not the faces of the file, so five entries are
	// expected here too.
	for (__int64 i = 0; i < 5; i++) {
		EXPECT_EQ (triangles.num_face_vertices[i], 3);
		EXPECT_EQ (triangles.material_ids[i], -1);
	}
	EXPECT_EQ (triangles.indices.size (), 15);
	RESULT kept;
	load (obj, kept, false);
	const auto &polygons = kept.mShapes[0].mesh;
	ASSERT_EQ (polygons.num_face_vertices.size (), 2);
	EXPECT_EQ (polygons.num_face_vertices[0], 4);
	EXPECT_EQ (polygons.num_face_vertices[1], 5);
	// Kept polygons store their corners one after another, 4 + 5 = 9. The file names vertices 1 to
	// 9 in order, so index i must hold vertex i.
	ASSERT_EQ (polygons.indices.size (), 9);
	for (__int64 i = 0; i < 9; i++)
		EXPECT_EQ (polygons.indices[i].vertex_index, i);
}

// The material libraries are never opened, even where they exist: no
// materials, every face's material -1, and the loader's warning for each
// material asked for (not a failure). The shapes still split as the file says.
TEST_F (ObjReaderFile, MaterialLibrariesAreNotOpened) {
	RESULT result;
	load ("mtllib scene.mtl\n"
		  "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
		  "o first\nusemtl red\nf 1 2 3\nusemtl wall\nf 2 4 3\n"
		  "g second part\nf 1 2 4\nusemtl red\nf 1 4 3\n",
		result, true,
		{{"scene.mtl", "newmtl red\nKd 1 0 0\n\nnewmtl wall\nKd 1 1 1\nmap_Kd textures/wall.png\n"}});
	// The library written above does define both materials, so an empty list and the warnings show
	// that it was not read.
	EXPECT_EQ (result.mMaterials.size (), 0);
	// Only o and g start a new shape here. The usemtl lines between faces do not split one, so
	// four faces make two shapes of two.
	ASSERT_EQ (result.mShapes.size (), 2);
	EXPECT_EQ (str (result.mShapes[0].name), "first");
	EXPECT_EQ (str (result.mShapes[1].name), "second part");
	for (__int64 s = 0; s < 2; s++) {
		const auto &ids = result.mShapes[s].mesh.material_ids;
		ASSERT_EQ (ids.size (), 2);
		EXPECT_EQ (ids[0], -1);
		EXPECT_EQ (ids[1], -1);
	}
	// Positions are kept because the order matters: the warning has to come before the success
	// line. Both are tested against npos first, since npos is the largest size_t and a missing
	// success line would otherwise satisfy the comparison.
	const std::size_t warning = mLog.find ("[WARN] : WARN: material [ 'red' ] not found in .mtl");
	const std::size_t success = mLog.find ("[DEBUG] : Loading obj file succeeded...... ");
	ASSERT_NE (warning, std::string::npos) << mLog;
	ASSERT_NE (success, std::string::npos) << mLog;
	EXPECT_LT (warning, success);
	EXPECT_TRUE (logged ("material [ 'wall' ] not found in .mtl")) << mLog;
}

// A pipe with no writer in place of the material library would block an open
// for reading: the load finishes at once (a watchdog opens the other end if
// it waits).
TEST_F (ObjReaderFile, PipeInPlaceOfTheMaterialLibrary) {
	const std::string name = (mFolder.path () / "pipe.mtl").string ();
	ASSERT_EQ (::mkfifo (name.c_str (), 0600), 0);
	std::atomic<bool> done {false};
	std::thread watchdog ([&] () {
		// Two seconds is longer than the one-second limit checked after the load, so a load that
		// had to be released by the watchdog still fails the test instead of hanging it.
		const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (2);
		while (!done.load () && std::chrono::steady_clock::now () < deadline)
			std::this_thread::sleep_for (std::chrono::milliseconds (5));
		if (!done.load ()) {
			// Opening the pipe for writing releases a reader that waits in open, and closing it at
			// once gives that reader end of file. O_NONBLOCK makes the call fail when nobody has
			// the pipe open for reading, so the watchdog cannot block itself.
			const int writer = ::open (name.c_str (), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (writer >= 0)
				::close (writer);
		}
	});
	RESULT result;
	const auto start = std::chrono::steady_clock::now ();
	load ("mtllib pipe.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", result);
	EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (1));
	// Set before the join, so the watchdog leaves its loop at the next 5 ms check and does not
	// wait for its deadline.
	done = true;
	watchdog.join ();
	EXPECT_EQ (result.mMaterials.size (), 0);
	EXPECT_EQ (result.mShapes.size (), 1);
}

TEST_F (ObjReaderFile, RelativeIndicesCountBackFromTheirLine) {
	RESULT result;
	// Negative indices count back from the elements read so far. With three vertices -3 is vertex
	// 0; after the fourth vertex line -4 is still vertex 0 and -1 is vertex 3.
	load ("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nvt 1 1\n"
		  "f -3/-2/-1 -2/-1/-1 -1/-1/-1\n"
		  "v 5 5 5\n"
		  "f -4 -1 2\n"
		  "f 4 5 1\n"
		  "v 6 6 6\n",
		result);
	ASSERT_EQ (result.mShapes.size (), 1);
	// The last face names vertex 5 before its line has been read. That is accepted because
	// positive indices are held against the whole file, which has five vertices in the end.
	const std::vector<std::vector<std::vector<__int64>>> faces = {
		{{0, 0, 0}, {1, 1, 0}, {2, 1, 0}},
		{{0, -1, -1}, {3, -1, -1}, {1, -1, -1}},
		{{3, -1, -1}, {4, -1, -1}, {0, -1, -1}}};
	EXPECT_EQ (faces_of (result.mShapes[0]), faces);
}

TEST_F (ObjReaderFile, MarksAndCommentsAccepted) {
	RESULT result;
	// Mixes a byte-order mark before a comment, a leading tab, a comment behind values, a lone CR
	// as line end, empty lines, and a vertex with six numbers of which the first three are its
	// position. The same mark directly before a v statement is refused in MalformedFilesFail.
	load ("\xEF\xBB\xBF# exported\n\tv 1 2 3 # first\rv 4 5 6\r\n\r\rv 7 8 9 0.5 0.5 0.5\nvp 0.5\ns off\nf 1 2 3\n", result);
	ASSERT_EQ (result.mAttrib.vertices.size (), 3);
	EXPECT_EQ (result.mAttrib.vertices[1][0], 4.0);
	EXPECT_EQ (result.mAttrib.vertices[2][2], 9.0);
	EXPECT_EQ (result.mAttrib.vertices[0][0], 1.0);
	EXPECT_EQ (result.mShapes.size (), 1);
}

// A vertex list, then one bad line: every case fails with a clear check and
// leaves the caller's records as they were. A failure of the text check says
// where reading stopped (the token or the statement checked); one found
// after the text was read has no place to name.
struct BAD_CASE {
	const char *mName;
	std::string mObj;
	bool mTriangulate;
	// Text of the failing check as the reader spells it, so renaming a local there means changing
	// it here.
	const char *mCondition;
	// Where the message must point, counted from 1, or empty when the message may not name a
	// column.
	const char *mPosition;
};

// One face with 300 corners, more than the 255 that a one-byte count can hold. The y values run
// through 0, 1, 4, 2, 2, 4, 1, so the points do not all lie on one line.
std::string big_polygon () {
	std::string ret;
	for (int i = 0; i < 300; i++)
		ret += "v " + std::to_string (i) + " " + std::to_string (i * i % 7) + " 0\n";
	ret += "f";
	for (int i = 1; i <= 300; i++)
		ret += " " + std::to_string (i);
	return ret + "\n";
}

TEST_F (ObjReaderFile, MalformedFilesFail) {
	const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n";
	// The binary case gives its length, 17, because the zero bytes at its end would otherwise cut
	// the string short. Its literal is split after \x7F because the escape would take the E of ELF
	// as another hex digit.
	const BAD_CASE kCases[] = {
		{"vertex index past the end", vertices + "f 1 2 4\n", true, "r2x.mTopVertex <= r2x.mVertex", "line 6, column 7"},
		{"quad index past the end", vertices + "f 1 2 3\nf 1 2 3 9\n", true, "r2x.mTopVertex <= r2x.mVertex", "line 7, column 9"},
		{"quad index past the end kept", vertices + "f 1 2 3 9\n", false, "r2x.mTopVertex <= r2x.mVertex", "line 6, column 9"},
		{"normal index past the end", vertices + "f 1//1 2//2 3//1\n", true, "r2x.mTopNormal <= r2x.mNormal", "line 6, column 8"},
		{"texcoord index past the end", vertices + "f 1/1 2/3 3/1\n", true, "r2x.mTopTexcoord <= r2x.mTexcoord", "line 6, column 7"},
		{"forward index past the end", vertices + "f 1 2 5\nv 0 0 1\n", true, "r2x.mTopVertex <= r2x.mVertex", "line 6, column 7"},
		{"relative index before the start", vertices + "f -4 -2 -1\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"relative normal before the start", vertices + "f 1//-2 2//1 3//1\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"zero index", vertices + "f 0 1 2\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"corner with an empty part", vertices + "f 1/ 2 3\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"corner with an empty normal", vertices + "f 1/1/ 2/1/1 3/1/1\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"corner of four parts", vertices + "f 1/1/1/1 2 3\n", true, "corner_token (r10x, r2x)", "line 6, column 3"},
		{"corner with a sign only", vertices + "f 1 2 +\n", true, "corner_token (r10x, r2x)", "line 6, column 7"},
		{"corner past the int range", vertices + "f 1 2 3000000000\n", true, "corner_token (r10x, r2x)", "line 6, column 7"},
		{"face of two corners", vertices + "f 1 2\n", true, "r11x >= 3", "line 6, column 1"},
		{"vertex cut short", vertices + "v 1 2", true, "r11x >= 3 && r11x <= 7", "line 6, column 1"},
		{"normal cut short", vertices + "vn 1", true, "r11x == 3", "line 6, column 1"},
		{"texcoord without numbers", vertices + "vt\n", true, "r11x >= 1 && r11x <= 3", "line 6, column 1"},
		{"word for a number", vertices + "v 1 x 3\n", true, "real_token (r10x)", "line 6, column 5"},
		{"exponent without digits", vertices + "v 1 2e 3\n", true, "real_token (r10x)", "line 6, column 5"},
		{"number too large", vertices + "v 1e999 0 0\n", true, "finite_real (r1x[0]) && finite_real (r1x[1]) && finite_real (r1x[2])", ""},
		{"text garbage", "hello world\n", true, "r17x || statement_keyword (r7x)", "line 1, column 1"},
		{"unknown statement after CR LF lines", "v 0 0 0\r\nv 1 0 0\r\n\tvx 1\r\n", true, "r17x || statement_keyword (r7x)", "line 3, column 2"},
		{"binary garbage", std::string ("v 0 0 0\n\x7F" "ELF\x02\x01\x01\x00\x00", 17), true, "r1x != BYTE_CONTROL", "line 2, column 1"},
		{"control byte in a group name", vertices + "g a\x01b\nf 1 2 3\n", true, "r1x != BYTE_CONTROL", "line 6, column 4"},
		{"empty file", "", true, "file.size () > 0", ""},
		{"statement behind a byte-order mark", "\xEF\xBB\xBFv 1 2 3\n", true, "!(r4x && r3x)", "line 1, column 1"},
		{"point with index zero", vertices + "p 0\n", true, "parser_errors.empty ()", ""},
		{"polygon of 300 corners kept", big_polygon (), false, "r2x == __int64 (r1x.indices.size ())", ""},
	};
	for (const auto &c : kCases) {
		RESULT result;
		// Three different sizes, 1, 2 and 3, so a load that clears, fills or mixes up the caller's
		// lists before it fails shows up in the size checks below.
		result.mAttrib.vertices = Kelo::Array<Kelo::Vector<double>, ARGC<-2>> (1);
		result.mMaterials = Kelo::Array<ObjReader::Material_t, ARGC<-2>> (2);
		result.mShapes = Kelo::Array<ObjReader::Shape_t, ARGC<-2>> (3);
		const Kelo::Exception failure = failure_of ([&] () { load (c.mObj, result, c.mTriangulate); });
		EXPECT_TRUE (kelo_test::matches_assert (failure, c.mCondition, kPath)) << c.mName;
		// every failure names the file
		ASSERT_NE (failure.context (), nullptr) << c.mName;
		EXPECT_EQ (failure.context ()->mFile, obj_path ()) << c.mName;
		// rfind with start 0 can match only at the very beginning, so this tests for a prefix:
		// file, position, then the failed check.
		if (c.mPosition[0] != 0)
			EXPECT_EQ (failure.describe ().rfind (obj_path () + ": " + c.mPosition + ": dynamic_assert failed : ", 0), 0u) << c.mName << "\n" << failure.describe ();
		else
			EXPECT_EQ (failure.context ()->mDetail.find ("column"), std::string::npos) << c.mName << "\n" << failure.describe ();
		EXPECT_EQ (result.mAttrib.vertices.size (), 1) << c.mName;
		EXPECT_EQ (result.mMaterials.size (), 2) << c.mName;
		EXPECT_EQ (result.mShapes.size (), 3) << c.mName;
		EXPECT_FALSE (logged ("succeeded")) << c.mName << mLog;
	}
}

// The parser's own error fails the load with its text (a mesh it broke off
// would pass for a whole one), logged first as the loader's error line.
TEST_F (ObjReaderFile, ParserErrorFailsWithItsText) {
	RESULT result;
	const Kelo::Exception failure = failure_of ([&] () { load ("v 0 0 0\nl 0 1\nl 1 0\n", result); });
	EXPECT_TRUE (kelo_test::matches_assert (failure, "parser_errors.empty ()", kPath));
	EXPECT_EQ (failure.describe ().rfind (obj_path () + ": Failed parse `l' line(e.g. zero value for vertex index. line 2.): dynamic_assert failed : ", 0), 0u) << failure.describe ();
	EXPECT_TRUE (logged ("[WARN] : ERR: Failed parse `l' line")) << mLog;
	EXPECT_FALSE (logged ("succeeded")) << mLog;
}

TEST_F (ObjReaderFile, MissingFileAndEmptyBasePath) {
	RESULT result;
	// Three paths that are not a readable file: one not written yet, the folder itself and an
	// empty text. They fail before the reader writes a log line.
	EXPECT_TRUE (fails_with ([&] () { load_path (obj_path (), base_path (), result); }, "FileSystemProc::find_file (filename)", kPath));
	EXPECT_EQ (mLog, "");
	EXPECT_TRUE (fails_with ([&] () { load_path (mFolder.path ().string (), base_path (), result); }, "FileSystemProc::find_file (filename)", kPath));
	EXPECT_TRUE (fails_with ([&] () { load_path ("", base_path (), result); }, "FileSystemProc::find_file (filename)", kPath));
	// The file has to exist from here on, or the missing-file check would fail first and the empty
	// base path would not be reached.
	write_file (obj_path (), "v 0 0 0\n");
	EXPECT_TRUE (fails_with ([&] () { load_path (obj_path (), "", result); }, "index >= 0 && index < size ()"));
	EXPECT_EQ (mLog, "");
	// a missing file is named too
	const Kelo::Exception missing = failure_of ([&] () { load_path (base_path () + "gone.obj", base_path (), result); });
	ASSERT_NE (missing.context (), nullptr);
	EXPECT_EQ (missing.context ()->mFile, base_path () + "gone.obj");
	// This is the system's own text for ENOENT.
	EXPECT_EQ (missing.context ()->mReason, "No such file or directory");
}

} // namespace
