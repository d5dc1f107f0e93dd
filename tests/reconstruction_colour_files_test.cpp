// The colouring's files: chunk.json and final.bin read with their counts
// checked, the chunk files and info.json of a run, and the merge into
// laser.ply.

#include "kelo_test.hpp"
#include "memory_limit.hpp"
#include "reconstruction_colour_scene.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace colour_test;

// Counts that wrap or that the store cannot hold fail before the cloud is
// allocated.
TEST (ColourInputs, ChunkCountsAreCheckedBeforeTheCloudIsMade) {
	const std::string two_pow_62 = "4611686018427387904";
	const std::string int64_max = "9223372036854775807";
	const struct {
		std::string mChunks;
		const char *mCondition;
	} cases[] = {
		// begin + length wraps
		{R"([{"begin": )" + two_pow_62 + R"(, "length": )" + two_pow_62 + R"(, "end": 0}])", "end_fits"},
		// 2^62 + 2^62 + (2^63 - 1) + 2 wraps to 1
		{R"([{"begin": 0, "length": )" + two_pow_62 + R"(, "end": )" + two_pow_62 + R"(}, {"begin": 0, "length": )" + two_pow_62 + R"(, "end": )" + two_pow_62 + R"(}, {"begin": 0, "length": )" + int64_max + R"(, "end": )" + int64_max + R"(}, {"begin": 0, "length": 2, "end": 2}])", "total_fits"},
		// far more points than the store's eight
		{R"([{"begin": 0, "length": 100000000, "end": 100000000}])", "total <= stored"},
		{R"([{"begin": 0, "length": 1000000000000, "end": 1000000000000}])", "total <= stored"},
		{R"([{"begin": 0, "length": 4, "end": 4}, {"begin": 4, "length": 5, "end": 9}])", "total <= stored"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mChunks);
		Project<Impl> project (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
		write_final_bin (project.folder (), std::vector<POINT> (8));
		write_file (project.folder () / "caches/reconstruction/chunk.json", R"({"chunk": )" + i.mChunks + "}");
		EXPECT_KELO_ASSERT (project.play<Impl::CON_mFinalPointCloud> (), i.mCondition);
	}
}

// Reading the final cloud commits memory in proportion to what final.bin
// holds: a chunk.json that claims more fails without reserving for it.
TEST (ColourInputs, FinalCloudPeakFollowsTheStore) {
	const struct {
		__int64 mStored;
		__int64 mClaimed;
		bool mFails;
	} cases[] = {
		{8, 100000000, true},
		{200000, 200000, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.mClaimed);
		Project<Impl> project (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
		write_final_bin (project.folder (), std::vector<POINT> (std::size_t (c.mStored)));
		const std::string claimed = std::to_string (c.mClaimed);
		write_file (project.folder () / "caches/reconstruction/chunk.json", R"({"chunk": [{"begin": 0, "length": )" + claimed + R"(, "end": )" + claimed + "}]}");
		const std::size_t store_bytes = std::filesystem::file_size (project.folder () / "caches/reconstruction/final.bin");
		const std::size_t allowance = 6 * store_bytes + (std::size_t (64) << 20);
		const int code = memory_limit::run_limited (std::size_t (512) << 20, [&] () {
			bool failed = false;
			const std::size_t growth = memory_limit::peak_growth ([&] () {
				try {
					project.play<Impl::CON_mFinalPointCloud> ();
				} catch (const Kelo::Exception &) {
					failed = true;
				}
			});
			if (failed != c.mFails)
				return 1;
			return growth <= allowance ? 0 : 2;
		});
		EXPECT_EQ (code, 0) << memory_limit::describe (code);
	}
}

// The merge on chunk files written by hand, each case over an older, longer
// laser.ply.
class Merge : public ::testing::Test {
protected:
	void SetUp () override {
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
		std::filesystem::create_directories (folder () / "caches/resampling");
		write_file (folder () / "results/laserData/laser.ply", std::string (5000, 'x'));
	}

	const Path &folder () const {
		return mProject->folder ();
	}

	void write_chunk_file (const std::string &name, const std::vector<RECORD> &record) {
		std::string bytes = header_text (__int64 (record.size ()));
		for (const RECORD &i : record)
			bytes += record_bytes (i);
		write_file (folder () / "caches/resampling" / name, bytes);
	}

	void write_info (const std::vector<std::string> &entry) {
		std::string info = R"({"info": [)";
		for (std::size_t i = 0; i < entry.size (); i++)
			info += (i == 0 ? "" : ", ") + entry[i];
		write_file (folder () / "caches/resampling/info.json", info + "]}");
	}

	void merge () {
		mProject->play<Impl::ACT_mSaveBigFilePLY> ();
	}

	Path laser () const {
		return folder () / "results/laserData/laser.ply";
	}

	static std::vector<RECORD> records (const int &count, const int &first) {
		std::vector<RECORD> ret;
		for (int i = first; i < first + count; i++)
			ret.push_back (RECORD {{float (i), 0.5f, -1}, {0, 0, 1}, {(unsigned char) i, 2, 3}});
		return ret;
	}

	std::unique_ptr<Project<Impl>> mProject;
};

TEST_F (Merge, RecordsInListOrderUnderOneHeader) {
	write_info ({});
	merge ();
	EXPECT_EQ (read_file (laser ()), header_text (0));
	EXPECT_EQ (header_text (0).size (), 262u);

	SetUp ();
	write_chunk_file ("Resampling_4.ply", records (3, 0));
	write_chunk_file ("Resampling_1.ply", records (5, 10));
	write_chunk_file ("Resampling_7.ply", records (2, 50));
	// listed out of id order; an unlisted file stays out
	write_info ({R"({"id": 9, "file": "Resampling_4.ply", "count": 3})", R"({"file": "Resampling_1.ply", "count": 5})"});
	merge ();
	std::vector<RECORD> expected = records (3, 0);
	for (const RECORD &i : records (5, 10))
		expected.push_back (i);
	EXPECT_EQ (read_coloured_ply (laser ()), expected);
	EXPECT_EQ (std::filesystem::file_size (laser ()), 262 + 8 * 27u);

	// properties in another order, as text: looked up by name
	SetUp ();
	write_file (folder () / "caches/resampling/other.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty uchar blue\nproperty uchar green\nproperty uchar red\nproperty float z\nproperty float y\nproperty float x\nproperty float nz\nproperty float ny\nproperty float nx\nend_header\n3 2 1 0.25 -2 7 1 0 0\n6 5 4 0 0 0.125 0 1 0\n");
	write_info ({R"({"file": "other.ply", "count": 2})"});
	merge ();
	EXPECT_EQ (read_coloured_ply (laser ()), (std::vector<RECORD> {{{7, -2, 0.25f}, {0, 0, 1}, {1, 2, 3}}, {{0.125f, 0, 0}, {0, 1, 0}, {4, 5, 6}}}));
}

// The saved cloud is byte for byte the merge made in memory, whichever way
// each file's records arrive: copied whole in the chunk pass's layout (also
// through a link to a file on another file system), or read row by row;
// more records than one gathered write holds.
TEST_F (Merge, SavedFileIsTheMergeInMemory) {
	write_chunk_file ("Resampling_0.ply", records (400000, 0));
	write_file (folder () / "caches/resampling/other.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n1 2 3 0 0 1 9 8 7\n");
	const Path elsewhere = std::filesystem::exists ("/dev/shm") ? Path ("/dev/shm") : std::filesystem::temp_directory_path ();
	const Path moved = elsewhere / ("merge_elsewhere_" + std::to_string (::getpid ()) + ".ply");
	std::filesystem::copy_file (folder () / "caches/resampling/Resampling_0.ply", moved, std::filesystem::copy_options::overwrite_existing);
	std::filesystem::create_symlink (moved, folder () / "caches/resampling/Resampling_2.ply");
	write_info ({R"({"file": "Resampling_0.ply", "count": 400000})", R"({"file": "other.ply", "count": 1})", R"({"file": "Resampling_2.ply", "count": 400000})"});
	merge ();
	const auto info = Impl::read_info_json (Kelo::FileSystemProc::load_file (Kelo::String<char> ((folder () / "caches/resampling/info.json").c_str ())));
	const auto in_memory = Impl::merge_chunk_files (Kelo::String<char> ((folder () / "caches/resampling/").c_str ()), info);
	std::filesystem::remove (moved);
	const std::string saved = read_file (laser ());
	ASSERT_EQ (saved.size (), std::size_t (in_memory.size ()));
	EXPECT_EQ (0, std::memcmp (saved.data (), in_memory.self (), saved.size ()));
	EXPECT_EQ (saved.size (), header_text (800001).size () + 800001 * 27u);
	EXPECT_EQ (read_coloured_ply (laser ())[400000], (RECORD {{1, 2, 3}, {0, 0, 1}, {9, 8, 7}}));
}

TEST_F (Merge, BadListFailsAndWritesNoCloud) {
	const struct {
		std::string mEntry;
		const char *mCondition;
	} cases[] = {
		{R"({"count": 3})", "FileSystemProc::find_file (r5x)"},
		{R"({"file": "Resampling_9.ply", "count": 3})", "FileSystemProc::find_file (r5x)"},
		// names outside the folder
		{R"({"file": "../resampling/Resampling_0.ply", "count": 3})", "FileSystemProc::plain_name (entry.mFile)"},
		{R"({"file": "./Resampling_0.ply", "count": 3})", "FileSystemProc::plain_name (entry.mFile)"},
		// counts the file does not hold
		{R"({"file": "Resampling_0.ply", "count": 4})", "rows == entry.mCount"},
		{R"({"file": "Resampling_0.ply", "count": 2})", "rows == entry.mCount"},
		{R"({"file": "Resampling_0.ply", "count": -1})", "count >= 0 && count <= file_size (r5x) / ROW_SIZE_AT_LEAST"},
		{R"({"file": "Resampling_0.ply", "count": 1000000000000000})", "count >= 0 && count <= file_size (r5x) / ROW_SIZE_AT_LEAST"},
		// a missing count reads as the entry's position
		{R"({"file": "Resampling_0.ply"})", "rows == entry.mCount"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mEntry);
		SetUp ();
		write_chunk_file ("Resampling_0.ply", records (3, 0));
		write_info ({i.mEntry});
		EXPECT_KELO_ASSERT (merge (), i.mCondition);
		EXPECT_FALSE (std::filesystem::exists (laser ()));
	}
	// not a PLY file at all
	SetUp ();
	write_file (folder () / "caches/resampling/Resampling_0.ply", std::string (100, 'p'));
	write_info ({R"({"file": "Resampling_0.ply", "count": 1})"});
	EXPECT_THROW (merge (), Kelo::Exception);
	EXPECT_FALSE (std::filesystem::exists (laser ()));
	// no info.json
	SetUp ();
	EXPECT_KELO_ASSERT (merge (), "me != nullptr");
}

// A failure while earlier blocks are still being written, in the merge or in
// the writing itself (a file-size limit), leaves neither a cloud nor a
// temporary file.
TEST_F (Merge, FailureMidWayLeavesNoCloud) {
	const auto laser_folder_is_empty = [this] () { return std::filesystem::is_empty (folder () / "results/laserData"); };
	// a file that does not hold its count, after more records than several
	// gathered blocks hold
	write_chunk_file ("Resampling_0.ply", records (200000, 0));
	write_file (folder () / "caches/resampling/other.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n1 2 3 0 0 1 9 8 7\n");
	write_info ({R"({"file": "Resampling_0.ply", "count": 200000})", R"({"file": "other.ply", "count": 2})"});
	EXPECT_KELO_ASSERT (merge (), "rows == entry.mCount");
	EXPECT_TRUE (laser_folder_is_empty ());

	SetUp ();
	write_chunk_file ("Resampling_0.ply", records (200000, 0));
	write_info ({R"({"file": "Resampling_0.ply", "count": 200000})"});
	rlimit saved {};
	ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
	const auto handler = std::signal (SIGXFSZ, SIG_IGN);
	rlimit limit = saved;
	limit.rlim_cur = rlim_t (2) << 20;
	ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
	EXPECT_KELO_ASSERT (merge (), "written");
	::setrlimit (RLIMIT_FSIZE, &saved);
	std::signal (SIGXFSZ, handler);
	EXPECT_TRUE (laser_folder_is_empty ());
}

// A small project: chunk 0 and chunk 2 are four points 3 cm apart, chunk 1
// four points a metre apart (no neighbours, no colour), chunk 3 three points
// (too few). One panorama, a grey image.
class ColourRun : public ::testing::Test {
protected:
	void SetUp () override {
		write (0, 0);
	}

	// The clusters' points from panorama cluster, the others from other.
	void write (const __int64 &cluster_source, const __int64 &other) {
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudColorProcess, split_data (64, 32, "sfm"));
		std::vector<POINT> points;
		const auto cluster = [&] (const float &x) {
			for (int i = 0; i < 4; i++)
				points.push_back (POINT {{x + 0.03f * float (i % 2), 2, 0.03f * float (i / 2)}, {0, -1, 0}, cluster_source});
		};
		cluster (0);
		for (int i = 0; i < 4; i++)
			points.push_back (POINT {{float (i), 2, 3}, {0, -1, 0}, other});
		cluster (-2);
		for (int i = 0; i < 3; i++)
			points.push_back (POINT {{float (i), 2, -3}, {0, -1, 0}, other});
		write_final_bin (folder (), points);
		write_chunks (folder (), {4, 4, 4, 3});
		write_panoramas (folder (), {{"p0", {0, 0, 0}}, {"p1", {0, 0, 0.5}}});
		for (const char *i : {"p0", "p1"})
			write_colour_image (folder (), i, 64, 32, [] (int, int) { return BGR {40, 90, 200}; });
	}

	const Path &folder () const {
		return mProject->folder ();
	}

	std::unique_ptr<Project<Impl>> mProject;
};

TEST_F (ColourRun, WritesTheColouredChunksTheirListAndTheCloud) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	const TempFolder logs ("ardan_log");
	console.set_log_folder (Kelo::String<char> (logs.path ().c_str ()));
	run_colouring (folder ());
	console.set_log_folder (Kelo::String<char> ());
	EXPECT_EQ (read_file (folder () / "caches/resampling/info.json"),
		"{\r\n\t\"info\":[\r\n\t\t{\r\n\t\t\t\"id\":0\r\n,\t\t\t\"file\":\"Resampling_0.ply\"\r\n,\t\t\t\"count\":4\r\n\t\t}"
		"\r\n,\t\t{\r\n\t\t\t\"id\":2\r\n,\t\t\t\"file\":\"Resampling_2.ply\"\r\n,\t\t\t\"count\":4\r\n\t\t}\r\n\t]\r\n}");
	EXPECT_FALSE (std::filesystem::exists (folder () / "caches/resampling/Resampling_1.ply"));
	EXPECT_FALSE (std::filesystem::exists (folder () / "caches/resampling/Resampling_3.ply"));
	const auto first_chunk = read_coloured_ply (folder () / "caches/resampling/Resampling_0.ply");
	auto expected = first_chunk;
	for (const RECORD &i : read_coloured_ply (folder () / "caches/resampling/Resampling_2.ply"))
		expected.push_back (i);
	EXPECT_EQ (read_coloured_ply (folder () / "results/laserData/laser.ply"), expected);
	ASSERT_EQ (first_chunk.size (), 4u);
	// one panorama: every point its sample, red first in the file (the
	// bilinear sum of four equal pixels may come out just below the byte)
	for (const RECORD &i : expected)
		for (int c = 0; c < 3; c++)
			EXPECT_TRUE (i.mRGB[std::size_t (c)] == (std::array<int, 3> {200, 90, 40})[std::size_t (c)] || i.mRGB[std::size_t (c)] + 1 == (std::array<int, 3> {200, 90, 40})[std::size_t (c)]) << int (i.mRGB[std::size_t (c)]);
	EXPECT_EQ (first_chunk[1].mPoint, (std::array<float, 3> {0.03f, 2, 0}));
	EXPECT_NE (read_file (folder () / "project.json").find ("0.8"), std::string::npos);
	// the actions in the order asked for; the list read after it was written
	const auto lines = log_lines (read_file (logs.path () / "console.log"));
	std::vector<std::string> positions;
	for (const char *i : {"ACT_mWorkingPath", "ACT_CalculateColorC 4", "ACT_mMveJson", "CON_mReadInfoJson", "ACT_mSaveBigFilePLY", "ACT_mProjectJson"}) {
		const auto found = std::find (lines.begin (), lines.end (), std::string ("[INFO] : ") + i);
		EXPECT_NE (found, lines.end ()) << i;
		positions.push_back (std::to_string (found - lines.begin ()));
	}
	EXPECT_TRUE (std::is_sorted (positions.begin (), positions.end (), [] (const std::string &a, const std::string &b) { return std::stoi (a) < std::stoi (b); }));
	for (const char *i : {"group id = 0", "group id = 1", "group id = 2"})
		EXPECT_EQ (std::count (lines.begin (), lines.end (), std::string ("[DEBUG] : ") + i), 1) << i;
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : group id = 3"), 0);
}

// The clusters see panorama 1 only; the points that see panorama 0 have no
// neighbours, so no chunk needs its image.
TEST_F (ColourRun, ChunksDecodeOnlyTheImagesTheyUse) {
	write (1, 0);
	std::filesystem::remove (folder () / "caches/images/p0.jpg");
	run_colouring (folder ());
	EXPECT_EQ (read_coloured_ply (folder () / "results/laserData/laser.ply").size (), 8u);
}

TEST_F (ColourRun, MissingImageFailsNamingIt) {
	std::filesystem::remove (folder () / "caches/images/p0.jpg");
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	const TempFolder logs ("ardan_log");
	console.set_log_folder (Kelo::String<char> (logs.path ().c_str ()));
	EXPECT_KELO_ASSERT (run_colouring (folder ()), "FileSystemProc::find_file (r2x)");
	console.set_log_folder (Kelo::String<char> ());
	EXPECT_NE (read_file (logs.path () / "console.log").find ("caches/images/p0.jpg"), std::string::npos);
	EXPECT_FALSE (std::filesystem::exists (folder () / "caches/resampling/info.json"));
	// an image that does not decode
	write_file (folder () / "caches/images/p0.jpg", "not an image");
	EXPECT_THROW (run_colouring (folder ()), Kelo::Exception);
}

} // namespace
