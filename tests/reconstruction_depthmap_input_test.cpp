// The depth-map clouds as hostile input: what is no regular file, PLY headers
// that Open3D's reader cannot take safely, and counts the file cannot hold.

#include "DepthmapCloud.hpp"
#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <open3d/geometry/PointCloud.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudProcess::Private::Implement;
using Ardan::DepthmapCloud;

// Six float properties make 24 bytes a vertex in a binary body, the figure behind the body sizes
// in the tables below.
const std::string kNormals = "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\n";

// The count is passed as text so that "+1" or a number beyond 64 bits can be written too. The
// extra lines land before the vertex element, so an element added there also puts its rows ahead
// of the vertex rows. Without them the header has ten lines.
std::string binary_header (const std::string &vertices, const std::string &more = std::string ()) {
	return "ply\nformat binary_little_endian 1.0\n" + more + "element vertex " + vertices + "\n" + kNormals + "end_header\n";
}

// A binary cloud of count points (i, 0, 0) with normal (0, 0, 1), its header
// declaring vertices of them.
std::string binary_cloud (const int &count, const std::string &vertices, const std::string &more = std::string ()) {
	std::string ret = binary_header (vertices, more);
	for (int i = 0; i < count; i++) {
		const float values[6] = {float (i), 0, 0, 0, 0, 1};
		// The floats are copied in the host's byte order, which matches the declared
		// binary_little_endian only on a little-endian host.
		ret.append (reinterpret_cast<const char *> (values), sizeof (values));
	}
	return ret;
}

TEST (DepthmapHeader, LinesTypesAndCountsAreChecked) {
	// The limit counts the newline: 8 characters of "comment ", the limit less 9 of c and the
	// newline make exactly HEADER_LINE_MAX. One more c in front goes past it; the first word is
	// then no known keyword either, but the length is the failure expected.
	const std::string comment_at_limit = "comment " + std::string (DepthmapCloud::HEADER_LINE_MAX - 9, 'c') + "\n";
	// with the ten lines of the header around them, the most lines
	std::string many_lines;
	for (int i = 0; i < DepthmapCloud::HEADER_LINES_MAX - 10; i++)
		many_lines += "comment\n";
	// In text the declared types do not change the least size: two vertices of six values need 12
	// characters and 11 separators, 23 bytes, with no line end after the last.
	const std::string ascii = "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\nproperty double nx\r\nproperty double ny\r\nproperty double nz\r\nend_header\r\n";
	// Two binary vertices need 48 bytes, so 47 fails. Three face rows may hold empty lists, but
	// each still has its one-byte count, so with one vertex the least is 3 + 24 = 27. The overflow
	// case takes 768614336404564651 vertices, which times 24 is 2^64 + 8: wrapped to 64 bits that
	// would be 8 and seem to fit the 24-byte body.
	const struct {
		const char *mName;
		std::string mHeader;
		// bytes after the header
		__int64 mBody;
		// the vertex count, or the condition that fails
		__int64 mVertices;
		// A null pointer marks a header that is accepted. Otherwise this is the text of the
		// condition expected to fail, and mVertices is not looked at.
		const char *mFailure;
	} cases[] = {
		{"binary", binary_header ("2"), 48, 2, nullptr},
		{"binary one byte short", binary_header ("2"), 47, 0, "rows_least_size <= body_size"},
		{"text with CR LF, two values a character each and a separator between", ascii, 23, 2, nullptr},
		{"text one byte short", ascii, 22, 0, "rows_least_size <= body_size"},
		{"a list counts its count type", binary_header ("1", "element face 3\nproperty list uchar int vertex_indices\n"), 27, 1, nullptr},
		{"a list short of its counts", binary_header ("1", "element face 3\nproperty list uchar int vertex_indices\n"), 26, 0, "rows_least_size <= body_size"},
		{"no rows need no bytes", binary_header ("0"), 0, 0, nullptr},
		{"a line at the limit", binary_header ("1", comment_at_limit), 24, 1, nullptr},
		{"a line one past the limit", binary_header ("1", "c" + comment_at_limit), 24, 0, "header_line_short"},
		{"a comment of 1100 characters", binary_header ("1", "comment " + std::string (1100, 'c') + "\n"), 24, 0, "header_line_short"},
		{"a word of 1020 characters", binary_header ("1", "obj_info" + std::string (1020, 'o') + "\n"), 24, 0, "header_line_short"},
		{"the most lines", binary_header ("1", many_lines), 24, 1, nullptr},
		{"a line too many", binary_header ("1", many_lines + "comment\n"), 24, 0, "lines <= HEADER_LINES_MAX"},
		{"no end of header", "ply\nformat ascii 1.0\nelement vertex 0\n" + kNormals, 0, 0, "line_end != std::string_view::npos"},
		{"a NUL byte", binary_header ("1", std::string ("comment a\0b\n", 12)), 24, 0, "header_text"},
		{"not a PLY file", "plx\n" + binary_header ("1").substr (4), 24, 0, "magic.size () == 1 && magic[0] == \"ply\""},
		{"another version", "ply\nformat ascii 2.0\nend_header\n", 0, 0, "format.size () == 3 && format[0] == \"format\" && format[2] == \"1.0\""},
		{"an unknown format", "ply\nformat binary 1.0\nend_header\n", 0, 0, "binary || format[1] == \"ascii\""},
		{"a type Open3D does not read", binary_header ("1", "element other 1\nproperty int64 t\n"), 32, 0, "value_type != nullptr"},
		{"a list counted by a float", binary_header ("1", "element face 1\nproperty list float int v\n"), 28, 0, "count_type != nullptr && count_type->mInteger"},
		{"a signed count", binary_header ("+1"), 24, 0, "count_digit"},
		{"a count beyond 64 bits", binary_header ("99999999999999999999"), 24, 0, "count_fits"},
		{"rows whose size overflows", binary_header ("768614336404564651"), 24, 0, "rows_size_fits"},
		{"100,000,000 vertices in 1 MB", binary_header ("100000000"), 1 << 20, 0, "rows_least_size <= body_size"},
		{"rows without values", binary_header ("1", "element empty 5\n"), 24, 0, "rows_have_values"},
		{"no normals", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n", 5, 0, "vertex_has_normals"},
		{"normals as lists", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\nproperty list uchar float nx\nproperty float ny\nproperty float nz\nend_header\n", 0, 0, "vertex_has_normals"},
		{"no vertex element", "ply\nformat ascii 1.0\nelement point 0\nproperty float x\nend_header\n", 0, 0, "vertex_element"},
		{"a property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", 0, 0, "!elements.empty ()"},
		{"an unknown line", binary_header ("1", "elephant 1\n"), 24, 0, "words[0] == \"property\""},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mName);
		// No body is built: check_header gets the header text and the size the whole file would
		// have, so large bodies cost nothing here.
		const __int64 size = __int64 (i.mHeader.size ()) + i.mBody;
		if (i.mFailure == nullptr)
			EXPECT_EQ (DepthmapCloud::check_header (i.mHeader, size), i.mVertices);
		else
			EXPECT_KELO_ASSERT (DepthmapCloud::check_header (i.mHeader, size), i.mFailure, "Ardan_Reconstruction/DepthmapCloud");
	}
	// only the first bytes of a large file are looked at
	const std::string header = binary_header ("1000000");
	// 1,000,000 vertices of 24 bytes are exactly the 24,000,000 bytes claimed after the header, so
	// the count must be accepted from the size alone.
	EXPECT_EQ (DepthmapCloud::check_header (header, __int64 (header.size ()) + 24000000), 1000000);
}

// Runs step on a thread; when it has not returned after a second, opens the
// FIFO for writing and closes it, so a reader blocked on it sees its end.
template <class STEP>
bool returns_without_writer (const std::filesystem::path &fifo, STEP &&step) {
	// The launch policy forces a real thread. A deferred task would run only inside get, on this
	// thread, where nothing could release a blocked open.
	auto done = std::async (std::launch::async, std::forward<STEP> (step));
	if (done.wait_for (std::chrono::seconds (1)) == std::future_status::ready) {
		// get rethrows what the step threw, so an exception reaches the test instead of counting
		// as a return.
		done.get ();
		return true;
	}
	// O_NONBLOCK makes this open fail at once when the FIFO has no reader, instead of blocking
	// this thread too. Without O_CREAT and O_TRUNC, a regular file at the path keeps its content
	// when the step was merely slow.
	const int writer = ::open (fifo.c_str (), O_WRONLY | O_NONBLOCK);
	if (writer >= 0)
		::close (writer);
	// Waiting for the step to end keeps the caller's locals, which its lambda captures by
	// reference, alive for as long as the thread uses them.
	done.get ();
	return false;
}

TEST (DepthmapRead, OnlyRegularFilesAreOpened) {
	const TempFolder folder;
	const auto good = folder.path () / "good.ply";
	write_file (good, binary_cloud (2, "2"));
	const auto fifo = folder.path () / "fifo.ply";
	ASSERT_EQ (::mkfifo (fifo.c_str (), 0600), 0);
	const auto to_fifo = folder.path () / "to_fifo.ply";
	std::filesystem::create_symlink (fifo, to_fifo);
	const auto to_good = folder.path () / "to_good.ply";
	std::filesystem::create_symlink (good, to_good);
	std::filesystem::create_directory (folder.path () / "folder.ply");
	// Links are followed before the kind of file is judged: the one to the cloud is read, the one
	// to the FIFO refused. /dev/zero has no end to reach, and a missing path gives false like the
	// others rather than an exception.
	const struct {
		std::filesystem::path mPath;
		bool mRead;
	} cases[] = {
		{good, true},
		{to_good, true},
		{fifo, false},
		{to_fifo, false},
		{folder.path () / "folder.ply", false},
		{"/dev/zero", false},
		{folder.path () / "missing.ply", false},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mPath.string ());
		open3d::geometry::PointCloud cloud;
		bool read = false;
		// The FIFO is handed over in every case but matters only in the two that lead to it.
		EXPECT_TRUE (returns_without_writer (fifo, [&] () { read = DepthmapCloud::read (i.mPath.string (), cloud); }));
		EXPECT_EQ (read, i.mRead);
		if (i.mRead) {
			// The size is asserted first because the next lines index point 1. That point is
			// checked because its x is 1, while point 0 lies at the origin.
			ASSERT_EQ (cloud.points_.size (), 2u);
			EXPECT_EQ (cloud.points_[1], Eigen::Vector3d (1, 0, 0));
			EXPECT_EQ (cloud.normals_[1], Eigen::Vector3d (0, 0, 1));
		}
	}
}

std::string entry (const std::string &name) {
	return R"({"uuid": ")" + name + R"(", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": 0, "y": 0, "z": 0}}})";
}

// A project of the panoramas "before", "bad" and "after"; the two good ones
// hold one and two points.
std::unique_ptr<Project<Impl>> project_around_bad () {
	// bad.ply is left for the caller to create. The list order gives the panoramas the indices 0,
	// 1 and 2.
	auto ret = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	write_file (ret->folder () / "caches/panorama.json", R"({"sweepLocations": [)" + entry ("before") + ", " + entry ("bad") + ", " + entry ("after") + "]}");
	write_file (ret->folder () / "caches/depthmap/before.ply", binary_cloud (1, "1"));
	write_file (ret->folder () / "caches/depthmap/after.ply", binary_cloud (2, "2"));
	return ret;
}

// The bytes of a file of this size whose head is text, zero-filled after.
std::string padded (const std::string &text, const std::size_t &size) {
	std::string ret = text;
	ret.resize (size, '\0');
	return ret;
}

TEST (OriginCloudInput, BadDepthmapsAreSkippedWithTheirLine) {
	const struct {
		const char *mName;
		// empty: a FIFO with no writer
		std::string mContent;
	} cases[] = {
		{"a FIFO", std::string ()},
		{"a header line of 1,100 characters", binary_cloud (1, "1", "comment " + std::string (1100, 'c') + "\n")},
		{"1 MB declaring 100,000,000 vertices", padded (binary_header ("100000000"), 1 << 20)},
		{"1 MB declaring 300,000,000 vertices", padded (binary_header ("300000000"), 1 << 20)},
		{"1 MB of text declaring 100,000,000 vertices", padded ("ply\nformat ascii 1.0\nelement vertex 100000000\n" + kNormals + "end_header\n", 1 << 20)},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mName);
		auto project = project_around_bad ();
		const auto bad = project->folder () / "caches/depthmap/bad.ply";
		if (i.mContent.empty ())
			ASSERT_EQ (::mkfifo (bad.c_str (), 0600), 0);
		else
			write_file (bad, i.mContent);
		const auto start = std::chrono::steady_clock::now ();
		::testing::internal::CaptureStdout ();
		const Impl::CON_mOriginPointCloud *origin = nullptr;
		const bool returned = returns_without_writer (bad, [&] () { origin = &project->play<Impl::CON_mOriginPointCloud> (); });
		// The capture ends before the checks, so their messages go to the real output.
		const std::string out = ::testing::internal::GetCapturedStdout ();
		EXPECT_TRUE (returned) << "blocked on the FIFO";
		// The bound covers the whole step, the two good clouds included, so a bad file must be
		// refused without working through its declared count.
		EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (1));
		EXPECT_NE (out.find ("Error: when read " + bad.string () + "\n"), std::string::npos) << out;
		// First and last match being the same means a single error in the output: the good clouds
		// report none, and the bad one is not reported twice.
		EXPECT_EQ (out.find ("Error: "), out.rfind ("Error: ")) << out;
		ASSERT_NE (origin, nullptr);
		const auto &cloud = origin->mOriginPointCloud;
		ASSERT_EQ (cloud.length (), 3);
		// "before" gives one point and "after" two. The skipped panorama leaves a gap at index 1;
		// "after" does not move down to fill it.
		const __int64 panoramas[] = {0, 2, 2};
		for (__int64 k = 0; k < 3; k++)
			EXPECT_EQ (cloud[k].mPanoramaIndex, panoramas[k]) << k;
	}
}

// The resident set's peak since the last reset, in bytes.
__int64 peak_resident () {
	// The line holds the name, blanks, a number and the unit kB. Dropping the six characters of
	// "VmHWM:" leaves stoll to skip the blanks and stop at the unit, hence the factor 1024.
	// Without such a line the result is -1.
	std::ifstream status ("/proc/self/status");
	std::string line;
	while (std::getline (status, line))
		if (line.rfind ("VmHWM:", 0) == 0)
			return std::stoll (line.substr (6)) * 1024;
	return -1;
}

// On Linux, writing 5 to clear_refs sets the peak back to the current resident size. Otherwise a
// higher peak from an earlier test would hide the growth measured here. The return type must be
// void because gtest's ASSERT macros return without a value.
void reset_peak_resident () {
	const int clear = ::open ("/proc/self/clear_refs", O_WRONLY);
	ASSERT_GE (clear, 0);
	ASSERT_EQ (::write (clear, "5", 1), 1);
	::close (clear);
}

TEST (OriginCloudInput, PeakMemoryStaysNearTheInput) {
	// the first read sets up what Open3D keeps for good
	::testing::internal::CaptureStdout ();
	project_around_bad ()->play<Impl::CON_mOriginPointCloud> ();
	::testing::internal::GetCapturedStdout ();
	// 400,000 points of 24 bytes are the 9.6 MB of the case name. At 80 bytes each they take 32 MB
	// in memory, below the bound of four times the file plus 16 MiB.
	constexpr int points = 400000;
	const struct {
		const char *mName;
		std::string mContent;
		// of the bad file's size, and bytes beside
		double mTimes;
	} cases[] = {
		// Open3D's doubles and the records: 80 bytes for each point's 24
		{"9.6 MB of points", binary_cloud (points, std::to_string (points)), 4},
		{"1 MB declaring 100,000,000 vertices", padded (binary_header ("100000000"), 1 << 20), 4},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mName);
		auto project = project_around_bad ();
		write_file (project->folder () / "caches/depthmap/bad.ply", i.mContent);
		::testing::internal::CaptureStdout ();
		// The reset comes after the project and its files are written, so neither counts as
		// growth. The peak read next is the resident size at this moment, with the content strings
		// already in it.
		reset_peak_resident ();
		const __int64 before = peak_resident ();
		const auto &cloud = project->play<Impl::CON_mOriginPointCloud> ().mOriginPointCloud;
		const __int64 grown = peak_resident () - before;
		::testing::internal::GetCapturedStdout ();
		EXPECT_GE (cloud.length (), 3);
		// For the short file the bound is 4 + 16 = 20 MiB, while points and normals as doubles for
		// 100,000,000 vertices would fill 4.8 GB.
		EXPECT_LE (grown, __int64 (i.mTimes * double (i.mContent.size ())) + (16 << 20)) << grown;
	}
}

} // namespace
