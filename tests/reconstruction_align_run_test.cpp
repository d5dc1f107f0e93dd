// The house alignment run whole on small projects: the files it writes, the
// worked vision text, the stored house matrix kept, and bad input refused.

#include "ICPMatrixProcess.hpp"
#include <regex>
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::ICPMatrixProcess::Private::Implement;

// A box room 0..5 by 0..4 by 0..2.6, seen from inside.
const char *const kBoxObj = "v 0 0 0\nv 5 0 0\nv 5 4 0\nv 0 4 0\nv 0 0 2.6\nv 5 0 2.6\nv 5 4 2.6\nv 0 4 2.6\n"
							"f 1 2 3\nf 1 3 4\nf 5 7 6\nf 5 8 7\nf 1 5 6\nf 1 6 2\nf 2 6 7\nf 2 7 3\nf 3 7 8\nf 3 8 4\nf 4 8 5\nf 4 5 1\n";

// The rows form an identity matrix, so a project that stores it keeps its input coordinates and
// the expected numbers can be worked out by hand.
const char *const kIdentity = R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})";

// Makes a test picture whose colours change from pixel to pixel. The casts wrap at 256, so the
// first channel at x = 37 is 259 - 256 = 3.
void write_image (const std::filesystem::path &path, const int &cx, const int &cy) {
	std::filesystem::create_directories (path.parent_path ());
	// cv::Mat takes rows before columns, so the height comes first here, as y does in at () below.
	cv::Mat image (cy, cx, CV_8UC3);
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++)
			image.at<cv::Vec3b> (y, x) = cv::Vec3b ((unsigned char) (x * 7), (unsigned char) (y * 5), (unsigned char) ((x + y) * 3));
	// ASSERT_TRUE returns from this helper alone. The failure is recorded, but the calling test
	// goes on.
	ASSERT_TRUE (cv::imwrite (path.string (), image));
}

// A sweep entry at (x, y, z), turned by yaw degrees about z.
std::string entry (const std::string &uuid, const double &x, const double &y, const double &z, const double &yaw, const std::string &visibles) {
	// A unit quaternion holds half the turning angle, so degrees are divided by 360 and not 180. A
	// yaw of 23 gives 0.2007 radians, hence z = 0.1994 and w = 0.9799.
	const double halfYaw = yaw * 3.14159265358979323846 / 360;
	// The visibles text is pasted in unchanged, so callers pass names with their JSON quotes, or
	// an empty string for an empty list. std::to_string keeps six decimals, so a turned quaternion
	// is of unit length only to about that precision.
	return "{\"uuid\": \"" + uuid + "\", \"id_view\": \"" + uuid + "\", \"pose\": {\"rotation\": {\"x\": 0, \"y\": 0, \"z\": " + std::to_string (std::sin (halfYaw)) + ", \"w\": " + std::to_string (std::cos (halfYaw)) + "}, \"translation\": {\"x\": " + std::to_string (x) + ", \"y\": " + std::to_string (y) + ", \"z\": " + std::to_string (z) + "}}, \"visibles\": [" + visibles + "]}";
}

// A project of two panoramas 1.5 above the floor of the box room.
class AlignRun : public ::testing::Test {
protected:
	// Lays out the input files but leaves house_matrix.json out, so a first run has to produce it.
	// A test that wants a known matrix writes its own.
	void SetUp () override {
		mFolder = mRoot.path () / "proj";
		write_file (mFolder / "caches/split_data.json", R"({"ICPMatrixProcess": {}})");
		// The image size set here, 64 by 32, differs from the 96 by 48 sources below, so a reimage
		// that was merely copied would fail the size check.
		write_file (mFolder / "setting.xml", "<_Tessaray><ICPMatrixProcess><mPanoramaDepthmapWidth v=\"128\"/><mPanoramaDepthmapHeight v=\"64\"/>"
											 "<mPanoramaImageWidth v=\"64\"/><mPanoramaImageHeight v=\"32\"/></ICPMatrixProcess></_Tessaray>");
		// The two panoramas list each other as visible, and the second is turned by 23 degrees so
		// that the poses are not all plain shifts.
		write_file (mFolder / "caches/vision.json", "{\"version\": \"1.0\", \"sweepLocations\": [" + entry ("p0", 1, 1, 1.5, 0, "\"p1\"") + ", " + entry ("p1", 3.5, 2.5, 1.5, 23, "\"p0\"") + "]}");
		write_file (mFolder / "caches/floorplan/meshfix.obj", kBoxObj);
		write_image (mFolder / "caches/images/p0.jpg", 96, 48);
		write_image (mFolder / "caches/images/p1.jpg", 96, 48);
	}

	// Each call creates its own process object, so a repeated run finds the results of the earlier
	// one in the project folder.
	void run () {
		auto process = Ardan::create_ICPMatrixProcess ();
		process.to ().initialize (Kelo::String<char> (mFolder.c_str ()));
		process.to ().execute ();
	}

	TempFolder mRoot;
	std::filesystem::path mFolder;
};

// Paths relative to the project folder. The first test walks this list by index as well, so it
// must stay an array that std::size accepts.
const char *const kOutputs[] = {"caches/floorplan/house_matrix.json", "results/vision.txt", "results/laserData/vision.txt", "caches/skybox.json", "caches/panorama.json", "caches/reimages/p0.jpg", "caches/reimages/p1.jpg", "caches/floorplan/old.visibles.obj",
	"caches/floorplan/new.visibles.obj", "caches/upload.part8.json", "caches/floor_group_fix.json", "results/laserData/floorplan_cad.json", "results/floorplan_cad.json"};

TEST_F (AlignRun, WritesEveryOutputAndKeepsAStoredMatrix) {
	run ();
	for (const char *i : kOutputs)
		EXPECT_TRUE (std::filesystem::is_regular_file (mFolder / i)) << i;
	// The word struct is needed because a function named stat hides the type of the same name.
	struct stat visionStat {};
	struct stat laserStat {};
	ASSERT_EQ (::stat ((mFolder / "results/vision.txt").c_str (), &visionStat), 0);
	ASSERT_EQ (::stat ((mFolder / "results/laserData/vision.txt").c_str (), &laserStat), 0);
	// Equal inode numbers within one folder tree mean that both names are links to a single file,
	// not two copies with the same text.
	EXPECT_EQ (visionStat.st_ino, laserStat.st_ino);
	// imread gives an empty matrix when it can't read a file, so the size checks also catch a
	// missing or broken picture.
	const cv::Mat reimage = cv::imread ((mFolder / "caches/reimages/p1.jpg").string ());
	EXPECT_EQ (reimage.cols, 64);
	EXPECT_EQ (reimage.rows, 32);

	// the second run reads the stored matrix and rewrites nothing of it
	const auto matrixFile = mFolder / "caches/floorplan/house_matrix.json";
	const std::string matrixBefore = read_file (matrixFile);
	// Sets the file's time back an hour. Without this, a rewrite with the same bytes soon after
	// the first run could leave a time too close to tell apart.
	std::filesystem::last_write_time (matrixFile, std::filesystem::last_write_time (matrixFile) - std::chrono::hours (1));
	// The time is read back instead of computed, since the file system may round what it stores.
	const auto matrixTime = std::filesystem::last_write_time (matrixFile);
	// the group colours of the visibility files are drawn anew each run
	const auto published = [&] (const char *file) {
		// Matches three numbers followed by a closing 1 and a line end. A line ending in " 0.5
		// 0.25 0.1 1" keeps just the " 1", while numbers further left stay and are still compared.
		static const std::regex posePart ("( [-0-9.e]+){3} 1\r\n");
		return std::regex_replace (read_file (mFolder / file), posePart, " 1\r\n");
	};
	std::vector<std::string> publishedBefore;
	// Pictures are read here too, although they are not compared later, so that index i means the
	// same file in both lists.
	for (const char *i : kOutputs)
		publishedBefore.push_back (published (i));
	run ();
	EXPECT_EQ (read_file (matrixFile), matrixBefore);
	// The text check above would pass if the same bytes were written again; the unchanged time
	// shows that the file was left alone.
	EXPECT_EQ (std::filesystem::last_write_time (matrixFile), matrixTime);
	for (std::size_t i = 0; i < std::size (kOutputs); i++) {
		// For the pictures the test goes no further than their existence and the size of p1.
		if (std::string (kOutputs[i]).find (".jpg") != std::string::npos)
			continue;
		EXPECT_EQ (published (kOutputs[i]), publishedBefore[i]) << kOutputs[i];
	}
}

// Both panoramas stand at z = 1.5 and the box floor is at z = 0, so each puck should keep its
// panorama's x and y and drop to height 0.
TEST_F (AlignRun, PucksLieOnTheFloorOfTheMesh) {
	write_file (mFolder / "caches/floorplan/house_matrix.json", kIdentity);
	Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	// Project has a folder of its own, so the fixture's inputs are copied over. The stored
	// identity goes with them, which keeps x and y comparable with the poses.
	for (const char *i : {"setting.xml", "caches/vision.json", "caches/floorplan/meshfix.obj", "caches/floorplan/house_matrix.json"})
		write_file (project.folder () / i, read_file (mFolder / i));
	const auto &pucks = project.play<Impl::CON_mPanoramaPuck> ().mPanoramaPuck;
	// Has to be fatal, because the lines below index both pucks.
	ASSERT_EQ (pucks.length (), 2);
	EXPECT_NEAR (pucks[0][0], 1, 1e-9);
	EXPECT_NEAR (pucks[0][1], 1, 1e-9);
	EXPECT_NEAR (pucks[1][0], 3.5, 1e-9);
	EXPECT_NEAR (pucks[1][1], 2.5, 1e-9);
	// Height gets a wider tolerance, 0.02, than the 1e-9 for x and y.
	for (__int64 i = 0; i < 2; i++)
		EXPECT_NEAR (pucks[i][2], 0, 0.02) << i;
}

// One panorama, the stored identity, a mesh without faces: the default height.
TEST (AlignVision, WorkedOnePanoramaExample) {
	Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	write_file (project.folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "a1", "id_view": "v", "id_room": 4, "subgroup": 2,
		"pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": 1, "y": 2, "z": 1.5}},
		"ggaLocation": {"StatusIndicator": 4, "satellitesCount": 12, "lat": "31.2", "lon": "121.5", "alt": "8"}, "visibles": ["v"]}]})");
	write_file (project.folder () / "caches/floorplan/house_matrix.json", kIdentity);
	// Three vertices and no f line: the file can be read, but there is no surface below the
	// panorama.
	write_file (project.folder () / "caches/floorplan/meshfix.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
	project.play<Impl::ACT_mWorkingPath> ();
	project.play<Impl::ACT_mWebVisionJson> ();
	// The visible name "v" is the entry's id_view and comes out as its index 0. The room stays 4,
	// the input subgroup 2 is written as 0, and the puck is at z = 0 under a pose at 1.5. Commas
	// open the following line instead of closing the previous one.
	const std::string expected = "{\r\n"
							"\t\"sweepLocations\":[\r\n"
							"\t\t{\r\n"
							"\t\t\t\"id\":0\r\n"
							",\t\t\t\"uuid\":\"a1\"\r\n"
							",\t\t\t\"pose\":{\r\n"
							"\t\t\t\t\"rotation\":{\r\n"
							"\t\t\t\t\t\"x\":0\r\n"
							",\t\t\t\t\t\"y\":0\r\n"
							",\t\t\t\t\t\"z\":0\r\n"
							",\t\t\t\t\t\"w\":1\r\n"
							"\t\t\t\t}\r\n"
							",\t\t\t\t\"translation\":{\r\n"
							"\t\t\t\t\t\"x\":1\r\n"
							",\t\t\t\t\t\"y\":2\r\n"
							",\t\t\t\t\t\"z\":1.5\r\n"
							"\t\t\t\t}\r\n"
							"\t\t\t}\r\n"
							",\t\t\t\"puck\":{\r\n"
							"\t\t\t\t\"x\":1\r\n"
							",\t\t\t\t\"y\":2\r\n"
							",\t\t\t\t\"z\":0\r\n"
							"\t\t\t}\r\n"
							",\t\t\t\"group\":1\r\n"
							",\t\t\t\"subgroup\":0\r\n"
							",\t\t\t\"device\":0\r\n"
							",\t\t\t\"subdevice\":0\r\n"
							",\t\t\t\"room\":4\r\n"
							",\t\t\t\"ggaLocation\":{\r\n"
							"\t\t\t\t\"StatusIndicator\":4\r\n"
							",\t\t\t\t\"satellitesCount\":12\r\n"
							",\t\t\t\t\"lat\":\"31.2\"\r\n"
							",\t\t\t\t\"lon\":\"121.5\"\r\n"
							",\t\t\t\t\"alt\":\"8\"\r\n"
							"\t\t\t}\r\n"
							",\t\t\t\"visibles\":[0]\r\n"
							",\t\t\t\"visibles2\":[0]\r\n"
							",\t\t\t\"visibles3\":[0]\r\n"
							"\t\t}\r\n"
							"\t]\r\n"
							"}";
	// The comparison is exact, so line ends, tabs, member order and the missing line end after the
	// last brace all count.
	EXPECT_EQ (read_file (project.folder () / "results/vision.txt"), expected);
	EXPECT_EQ (read_file (project.folder () / "results/laserData/vision.txt"), expected);
}

// Each bad input stops the run with a Kelo::Exception; nothing outside the
// project is touched.
TEST (AlignBadInput, EachFailsClearly) {
	const struct {
		const char *mName;
		const char *mFile;
		// Null means that the file is removed; otherwise this text replaces it.
		const char *mText;
		// The source text of the check that must fail, or null where just the exception is
		// expected. In the bad last row, 0.5 stands at [3][1], so the check on ret[3][1] is the
		// one named.
		const char *mCondition;
		// Where the failing check lives. The short row overrides it: index 3 in a row of three
		// numbers is stopped by the container's own range check.
		const char *mPath = "Ardan_Reconstruction/ICPMatrixProcess_matrix";
	} kCases[] = {
		{"fewer than four rows", "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1]]})", "r1x.length() >= 4"},
		{"a short row", "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})", "index >= 0 && index < size ()", "dependencies/__Kelo__/kelo_basic"},
		{"a bad last row", "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0.5, 0, 1]]})", "ConsistencyProc::equal_to_zero (ret[3][1])"},
		{"a zero determinant", "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], ["a", "b", "c", 0], [0, 0, 1, 0], [0, 0, 0, 1]]})", "!ConsistencyProc::equal_to_zero (ret.det ())"},
		{"no mesh", "caches/floorplan/meshfix.obj", nullptr, nullptr},
		{"a face beyond the vertices", "caches/floorplan/meshfix.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", nullptr},
		{"a line the parser refuses", "caches/floorplan/meshfix.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 0 1\nf 1 2 3\n", nullptr},
		{"no image", "caches/images/p1.jpg", nullptr, nullptr},
		{"an undecodable image", "caches/images/p1.jpg", "not a picture", nullptr},
	};
	// Each case starts from a complete valid project and then spoils one file, so the failure can
	// be put down to that file.
	for (const auto &c : kCases) {
		SCOPED_TRACE (c.mName);
		Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
		write_file (project.folder () / "caches/vision.json", "{\"sweepLocations\": [" + entry ("p0", 1, 1, 1.5, 0, "") + ", " + entry ("p1", 2, 2, 1.5, 0, "") + "]}");
		write_file (project.folder () / "caches/floorplan/meshfix.obj", kBoxObj);
		write_file (project.folder () / "caches/floorplan/house_matrix.json", kIdentity);
		write_image (project.folder () / "caches/images/p0.jpg", 32, 16);
		write_image (project.folder () / "caches/images/p1.jpg", 32, 16);
		if (c.mText == nullptr)
			std::filesystem::remove (project.folder () / c.mFile);
		else
			write_file (project.folder () / c.mFile, c.mText);
		std::vector<std::string> lines;
		// Matrix cases need just the step that reads the matrix, so they end here and skip the
		// image and mesh branches.
		if (c.mCondition != nullptr) {
			EXPECT_KELO_ASSERT (project.play<Impl::CON_mHouseMatrix> (), c.mCondition, c.mPath);
			continue;
		}
		project.play<Impl::ACT_mWorkingPath> ();
		if (std::string (c.mFile).find ("images") != std::string::npos) {
			// EXPECT_THROW catches the exception inside the lambda, so logged () can return
			// normally with the lines written up to the failure.
			lines = logged ([&] () { EXPECT_THROW (project.play<Impl::ACT_mPanoramaImages> (), Kelo::Exception); });
			// The message must carry the full path of p1. A missing and an undecodable picture are
			// expected to give the same line.
			EXPECT_NE (std::find (lines.begin (), lines.end (), "[ERROR] : can't load image [" + (project.folder () / c.mFile).string () + "]"), lines.end ());
		} else {
			// Covers the absent file, a face that uses vertex 4 of three, and a line element with
			// index 0, where OBJ counts from 1.
			EXPECT_THROW (project.play<Impl::CON_mMeshfixVertexBVHTree> (), Kelo::Exception);
		}
	}
}

// Panorama names become path components: anything but one plain name is
// refused in either set.
TEST (AlignBadInput, PanoramaNamesMustBePlain) {
	// The last two names hold no separator, so a check that looked for slashes alone would let
	// them through.
	for (const char *i : {"../../../outside/evil", "/etc/passwd", "a/b", "..", "."}) {
		for (const bool set2 : {false, true}) {
			SCOPED_TRACE (std::string (i) + (set2 ? " in set 2" : " in set 1"));
			Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
			const std::string bad = "{\"uuid\": \"" + std::string (i) + "\", \"id_view\": \"x\"}";
			const std::string good = R"({"uuid": "ok", "id_view": "y"})";
			// The other set gets a good name, so a refusal can come from the set under test alone.
			write_file (project.folder () / "caches/vision.json", "{\"version\": \"2.0\", \"sweepLocations\": [" + (set2 ? good : bad) + "], \"sweepLocations2\": [" + (set2 ? bad : good) + "]}");
			// The expected condition names mPanorama or mPanorama2, which shows which set was
			// refused. No picture or mesh is written here, so the refusal has to come while the
			// vision data is read.
			EXPECT_KELO_ASSERT (project.play<Impl::CON_mPanorama> (), set2 ? "Kelo::FileSystemProc::plain_name (mPanorama2[i].mName)" : "Kelo::FileSystemProc::plain_name (mPanorama[i].mName)", "Ardan_Reconstruction/ICPMatrixProcess_vision");
		}
	}
}

} // namespace
