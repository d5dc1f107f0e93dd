// The point cloud's start: the depth-map clouds merged in the world frame,
// mask B, its index list and the cloud it keeps.

#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <open3d/geometry/PointCloud.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudProcess::Private::Implement;

// One vertex as a test writes it, in the panorama's own frame. A bare {} for the normal gives
// zeros. Each array is three packed doubles, which ply_binary needs when it copies them out as raw
// bytes.
struct POINT_PACK {
	std::array<double, 3> mPoint;
	std::array<double, 3> mNormal;
};

// An ASCII PLY cloud; normals left out when with_normals is false.
std::string ply_text (const std::vector<POINT_PACK> &points, const bool &with_normals = true, const char *type = "float") {
	// The header's count is taken from the list itself, so header and rows agree. An empty list
	// gives "element vertex 0" and no row.
	std::string ret = "ply\nformat ascii 1.0\nelement vertex " + std::to_string (points.size ()) + "\n";
	for (const char *i : {"x", "y", "z"})
		ret += std::string ("property ") + type + " " + i + "\n";
	if (with_normals)
		for (const char *i : {"nx", "ny", "nz"})
			ret += std::string ("property ") + type + " " + i + "\n";
	ret += "end_header\n";
	for (const auto &i : points) {
		char line[256];
		// 17 significant digits bring a finite double back unchanged from text. Such a number
		// takes at most 24 characters, so three with their spaces stay far below the 256 bytes.
		std::snprintf (line, sizeof (line), "%.17g %.17g %.17g", i.mPoint[0], i.mPoint[1], i.mPoint[2]);
		ret += line;
		if (with_normals) {
			std::snprintf (line, sizeof (line), " %.17g %.17g %.17g", i.mNormal[0], i.mNormal[1], i.mNormal[2]);
			ret += line;
		}
		ret += "\n";
	}
	return ret;
}

// A binary little-endian PLY cloud of doubles with normals.
std::string ply_binary (const std::vector<POINT_PACK> &points) {
	std::string ret = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string (points.size ()) + "\n";
	for (const char *i : {"x", "y", "z", "nx", "ny", "nz"})
		ret += std::string ("property double ") + i + "\n";
	ret += "end_header\n";
	// The values go out as the bytes they have in memory, which fits the header on a little-endian
	// machine. This way a NaN or an infinity reaches the reader bit for bit, whatever a text
	// parser would make of the word.
	for (const auto &i : points)
		for (const auto *values : {&i.mPoint, &i.mNormal})
			ret.append (reinterpret_cast<const char *> (values->data ()), 3 * sizeof (double));
	return ret;
}

// A panorama entry: its name, its rotation (x, y, z, w) and its translation.
std::string entry (const std::string &name, const std::array<double, 4> &q = {0, 0, 0, 1}, const std::array<double, 3> &t = {0, 0, 0}) {
	char text[512];
	// The name is pasted in without escaping, so it must hold no quote or backslash. The entry
	// must also stay under 512 bytes, because snprintf would cut a longer one and leave broken
	// JSON.
	std::snprintf (text, sizeof (text), R"({"uuid": "%s", "pose": {"rotation": {"x": %.17g, "y": %.17g, "z": %.17g, "w": %.17g}, "translation": {"x": %.17g, "y": %.17g, "z": %.17g}}})", name.c_str (), q[0], q[1], q[2], q[3], t[0], t[1], t[2]);
	return text;
}

// keys is ready-made XML, one element per setting, and is placed inside the process's element as
// it stands.
std::string setting_of (const std::string &keys) {
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<_Tessaray><PointCloudProcess>" + keys + "</PointCloudProcess></_Tessaray>\n";
}

// A project whose panorama list holds these entries.
std::unique_ptr<Project<Impl>> project_of (const std::vector<std::string> &entries, const std::string &setting = std::string ()) {
	// An empty setting becomes a null pointer, not a pointer to an empty text, so leaving the
	// argument out and passing an empty string mean the same.
	auto ret = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})", setting.empty () ? nullptr : setting.c_str ());
	std::string json = R"({"sweepLocations": [)";
	// An entry's position here is the mPanoramaIndex the tests expect later. The comma goes before
	// each entry but the first, so an empty list still gives the valid array [].
	for (std::size_t i = 0; i < entries.size (); i++)
		json += (i == 0 ? "" : ", ") + entries[i];
	// The project must exist first, since it supplies the folder. The list has to be in place
	// before a test calls play on a node that reads it.
	write_file (ret->folder () / "caches/panorama.json", json + "]}");
	return ret;
}

// name must equal the uuid of an entry for the cloud to be found. A test gets the unreadable case
// simply by not writing a cloud for an entry.
void write_cloud (const Project<Impl> &project, const std::string &name, const std::string &text) {
	write_file (project.folder () / "caches/depthmap" / (name + ".ply"), text);
}

// The records of each panorama, in their order.
std::map<__int64, std::vector<Impl::NDS_mFinalPointCloud>> by_panorama (const Kelo::Array<Impl::NDS_mFinalPointCloud, Kelo::ARGC<-2>> &cloud) {
	// push_back keeps the order inside a panorama, so element j of a list is the j-th kept point.
	// Indexing the map with an absent panorama inserts an empty list, so check its size or count
	// before using [].
	std::map<__int64, std::vector<Impl::NDS_mFinalPointCloud>> ret;
	for (__int64 i = 0; i < cloud.length (); i++)
		ret[cloud[i].mPanoramaIndex].push_back (cloud[i]);
	return ret;
}

void expect_record (const Impl::NDS_mFinalPointCloud &record, const std::array<double, 3> &point, const std::array<double, 3> &normal, const double &tolerance = 0) {
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR (record.mPoint[i], point[i], tolerance) << i;
		EXPECT_NEAR (record.mNormal[i], normal[i], tolerance) << i;
	}
}

TEST (OriginCloud, PointsMoveToTheWorldFrame) {
	// A quaternion (s, 0, 0, s) with s = cos 45° is a turn of 90° about x, because a quaternion
	// holds the half angle.
	const double s = std::sqrt (0.5);
	// "missing" is entry 2 and gets no cloud. The gap shows that mPanoramaIndex is the position in
	// the list and not a running count of the clouds read: "tilt" must stay 3.
	auto p = project_of ({entry ("id"), entry ("turn", {0, 0, 1, 0}, {10, 20, 30}), entry ("missing"), entry ("tilt", {s, 0, 0, s}, {0, 0, 1})});
	write_cloud (*p, "id", ply_text ({{{1, 2, 3}, {0, 0, 1}}, {{-4, 0.5, 0}, {1, 0, 0}}}));
	write_cloud (*p, "turn", ply_text ({{{1, 2, 3}, {0, 1, 0}}}));
	write_cloud (*p, "tilt", ply_text ({{{1, 2, 3}, {0, 1, 0}}}));
	::testing::internal::CaptureStdout ();
	const auto &cloud = p->play<Impl::CON_mOriginPointCloud> ().mOriginPointCloud;
	const std::string output = ::testing::internal::GetCapturedStdout ();
	// The failed read is reported on standard output and the merge goes on. The message is
	// searched for inside the captured text, so other output around it does no harm.
	const std::string message = "Error: when read " + (p->folder () / "caches/depthmap/missing.ply").string () + "\n";
	EXPECT_NE (output.find (message), std::string::npos) << output;

	ASSERT_EQ (cloud.length (), 4);
	auto byPanorama = by_panorama (cloud);
	ASSERT_EQ (byPanorama.size (), 3u);
	// the identity pose keeps only the half turn about z
	ASSERT_EQ (byPanorama[0].size (), 2u);
	expect_record (byPanorama[0][0], {-1, -2, 3}, {0, 0, 1});
	expect_record (byPanorama[0][1], {4, -0.5, 0}, {-1, 0, 0});
	// a half turn about z undoes it
	ASSERT_EQ (byPanorama[1].size (), 1u);
	// (1, 2, 3) becomes (-1, -2, 3) by the fixed half turn, (1, 2, 3) again by the pose's turn,
	// and (11, 22, 33) by the translation. The normal takes both turns but not the translation, so
	// it ends as (0, 1, 0).
	expect_record (byPanorama[1][0], {11, 22, 33}, {0, 1, 0});
	// count is used because [2] would insert the entry whose absence is being checked.
	EXPECT_EQ (byPanorama.count (2), 0u);
	// a quarter turn about x after the half turn about z
	ASSERT_EQ (byPanorama[3].size (), 1u);
	// The half turn gives (-1, -2, 3), the quarter turn maps (x, y, z) to (x, -z, y) and gives
	// (-1, -3, -2), and the translation adds 1 to z. The other order of turns would give another
	// point. The tolerance is needed because sqrt (0.5) is rounded.
	expect_record (byPanorama[3][0], {-1, -3, -1}, {0, 0, -1}, 1e-6);
	// each panorama's points are one block
	for (__int64 i = 1; i + 1 < cloud.length (); i++)
		EXPECT_FALSE (cloud[i - 1].mPanoramaIndex == cloud[i + 1].mPanoramaIndex && cloud[i].mPanoramaIndex != cloud[i - 1].mPanoramaIndex);
}

TEST (OriginCloud, CloudsThatAddNothing) {
	auto p = project_of ({entry ("bare"), entry ("empty"), entry ("odd"), entry ("good")});
	// no normals: refused like an unreadable file
	write_cloud (*p, "bare", ply_text ({{{1, 2, 3}, {}}}, false));
	// the reader takes a cloud without points for unreadable
	write_cloud (*p, "empty", ply_text ({}));
	// a NaN, an infinity and a position beyond the float range are left out
	write_cloud (*p, "odd", ply_binary ({{{NAN, 0, 0}, {0, 0, 1}}, {{0, INFINITY, 0}, {0, 0, 1}}, {{1e300, 0, 0}, {0, 0, 1}}, {{5, 6, 7}, {0, 0, 1}}, {{0, 0, -1e39}, {0, 0, 1}}}));
	// The last entry is a good cloud, so the test also shows that refused clouds before it do not
	// end the merge.
	write_cloud (*p, "good", ply_text ({{{1, 1, 1}, {0, 0, 1}}}));
	::testing::internal::CaptureStdout ();
	const auto &cloud = p->play<Impl::CON_mOriginPointCloud> ().mOriginPointCloud;
	const std::string output = ::testing::internal::GetCapturedStdout ();
	EXPECT_NE (output.find ("Error: when read " + (p->folder () / "caches/depthmap/bare.ply").string () + "\n"), std::string::npos);
	EXPECT_NE (output.find ("Error: when read " + (p->folder () / "caches/depthmap/empty.ply").string () + "\n"), std::string::npos);
	// "odd" is a readable cloud, so it must not be reported. Its bad points are dropped one by
	// one, and four of its five go.
	EXPECT_EQ (output.find ("odd.ply"), std::string::npos);
	auto byPanorama = by_panorama (cloud);
	// One point is left from "odd" and one from "good". The length is checked before the records
	// are indexed.
	ASSERT_EQ (cloud.length (), 2);
	ASSERT_EQ (byPanorama[2].size (), 1u);
	// This is the fourth point of the file, (5, 6, 7), after the half turn. Its z stays positive
	// because the turn is about z.
	expect_record (byPanorama[2][0], {-5, -6, 7}, {0, 0, 1});
	ASSERT_EQ (byPanorama[3].size (), 1u);
	expect_record (byPanorama[3][0], {-1, -1, 1}, {0, 0, 1});
}

TEST (OriginCloud, ManyPanoramasKeepTheirPoints) {
	std::vector<std::string> entries;
	for (int i = 0; i < 40; i++)
		entries.push_back (entry ("p" + std::to_string (i), {0, 0, 0, 1}, {double (i), 0, 0}));
	auto p = project_of (entries);
	for (int i = 0; i < 40; i++) {
		std::vector<POINT_PACK> points;
		// Cloud i has i + 1 points, so no two clouds have the same size and a point filed under
		// the wrong panorama changes a count. In the result x gives the panorama, through its
		// translation, and y gives the point's place, with its sign turned.
		for (int j = 0; j <= i; j++)
			points.push_back ({{0, double (j), 0}, {0, 0, 1}});
		write_cloud (*p, "p" + std::to_string (i), ply_text (points));
	}
	const auto &cloud = p->play<Impl::CON_mOriginPointCloud> ().mOriginPointCloud;
	// 1 + 2 + ... + 40 = 820 points.
	ASSERT_EQ (cloud.length (), 40 * 41 / 2);
	auto byPanorama = by_panorama (cloud);
	for (int i = 0; i < 40; i++) {
		ASSERT_EQ (byPanorama[i].size (), std::size_t (i + 1)) << i;
		for (int j = 0; j <= i; j++)
			expect_record (byPanorama[i][j], {double (i), -double (j), 0}, {0, 0, 1});
	}
}

TEST (OriginMergeThread, BlocksFollowThePanoramaOrder) {
	// Later panoramas are read first. Panorama p has p + 1 points, except
	// that 3 is not read (a header that failed), 5 reads as unreadable and 7
	// has fewer points than its header allows; with far, point 1 of each
	// cloud is beyond the float range and left out.
	constexpr __int64 count = 12;
	// The capacity is an upper bound for a cloud's points, known before it is read. A negative one
	// means that read must not be called for this panorama at all.
	const auto capacity = [] (const __int64 &p) { return p == 3 ? __int64 (-1) : p + 1; };
	for (const bool far : {false, true}) {
		SCOPED_TRACE (far);
		const auto read = [far] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
			// Panorama 0 waits 36 ms and panorama 11 only 3 ms, so with several threads the late
			// ones tend to finish first. The merged order must then come from the panorama's
			// number and not from who finishes first.
			std::this_thread::sleep_for (std::chrono::milliseconds (3 * (count - p)));
			// ASSERT_NE cannot be used here: it returns without a value, and this lambda returns
			// bool.
			EXPECT_NE (p, 3);
			if (p == 5)
				return false;
			// Panorama 7 delivers 2 points where 8 are allowed, so the merge has to close up the
			// places left unused before panorama 8.
			for (__int64 i = 0; i < (p == 7 ? 2 : p + 1); i++) {
				cloud.points_.emplace_back (double (p), double (i), far && i == 1 ? 1e39 : 0.5);
				// The normal's z repeats the point's number, so a normal that slipped to a
				// neighbouring point would be noticed.
				cloud.normals_.emplace_back (0, 0, double (i));
			}
			return true;
		};
		// The expected result is built by a plain loop in panorama order. It has 62 points, or 53
		// with far, where each of the nine contributing clouds with two or more points loses point
		// 1.
		std::vector<std::array<double, 3>> expected;
		std::vector<__int64> panoramas;
		for (__int64 p = 0; p < count; p++) {
			for (__int64 i = 0; p != 3 && p != 5 && i < (p == 7 ? 2 : p + 1); i++) {
				if (far && i == 1)
					continue;
				expected.push_back ({double (p), double (i), 0.5});
				panoramas.push_back (p);
			}
		}
		// Threads can interleave differently from one run to the next, and both runs must give the
		// same cloud.
		for (int run = 0; run < 2; run++) {
			// The merge is called directly with the two callbacks, without project or files. It
			// applies no pose: the points come out with the coordinates that read gave them.
			const auto merged = Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (count, capacity, read);
			ASSERT_EQ (merged.length (), __int64 (expected.size ()));
			for (__int64 k = 0; k < merged.length (); k++) {
				EXPECT_EQ (merged[k].mPanoramaIndex, panoramas[std::size_t (k)]) << k;
				expect_record (merged[k], expected[std::size_t (k)], {0, 0, expected[std::size_t (k)][1]});
			}
		}
	}
	// a cloud larger than its header allows, and a failure inside, come out
	// after the loop
	const auto two = [] (const __int64 &, open3d::geometry::PointCloud &cloud) {
		// Both clouds below hold two valid points for any panorama, so the capacity or the raised
		// exception is the one thing that can fail.
		cloud.points_.assign (2, Eigen::Vector3d (0, 0, 0));
		cloud.normals_.assign (2, Eigen::Vector3d (0, 0, 1));
		return true;
	};
	// Panorama 9 allows 1 point and receives 2. That must end in the assertion, since a write past
	// its slice would land in the next panorama's points.
	EXPECT_KELO_ASSERT (Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (count, [] (const __int64 &p) { return p == 9 ? 1 : 2; }, two), "cloud_fits_slice");
	// The exception starts inside read, possibly on a worker thread, and must still reach the
	// caller as a Kelo::Exception.
	const auto fails = [&two] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
		if (p == 4)
			Kelo::Exception (Kelo::Plain<char> ("read 4")).raise ();
		return two (p, cloud);
	};
	EXPECT_THROW (Impl::CON_mOriginPointCloud::merge_clouds<open3d::geometry::PointCloud> (count, [] (const __int64 &) { return 2; }, fails), Kelo::Exception);
}

TEST (OriginCloud, NamesMustBePlainComponents) {
	// "." and ".." hold no separator but are refused too, as neither is an ordinary name.
	for (const char *i : {"../outside", "a/b", ".", ".."}) {
		SCOPED_TRACE (i);
		// The name becomes part of the cloud's path, and one like "../outside" would leave the
		// depthmap folder. So it stops the node with an assertion, while a missing file is just
		// reported. The bad name stands second, which shows that later entries are checked as
		// well.
		auto p = project_of ({entry ("fine"), entry (i)});
		EXPECT_KELO_ASSERT (p->play<Impl::CON_mOriginPointCloud> (), "Kelo::FileSystemProc::plain_name (r2x)", "Ardan_Reconstruction/PointCloudProcess_origin");
	}
}

TEST (OriginCloud, AnEmptyListMergesNothing) {
	auto p = project_of ({});
	// Asking for the smooth cloud also runs the nodes it depends on, so one play produces the
	// lines of all four.
	const auto lines = logged ([&] () {
		const auto &smooth = p->play<Impl::CON_mSmoothPointCloud> ();
		EXPECT_EQ (smooth.mSmoothPointCloud.length (), 0);
	});
	// With no point at all the share is printed as 0%, although it would be 0 divided by 0.
	const std::vector<std::string> expected = {
		"[INFO] : CON_mOriginPointCloud",
		"[INFO] : CON_mOriginPointCloudMaskB",
		"[DEBUG] : total points count = 0",
		"[DEBUG] : removal points count = 0 (0%)",
		"[INFO] : CON_mOriginPointCloudMaskBRange",
		"[INFO] : CON_mSmoothPointCloud",
		"[DEBUG] : total points count = 0",
		"[DEBUG] : rest points count = 0 (0%)"};
	// each body's lines follow one another
	for (std::size_t i : {0, 1, 4, 5}) {
		// The search starts anew for each heading, so the order of the four nodes among themselves
		// is left open. Only the debug lines of a node must directly follow its own heading.
		auto logLine = std::find (lines.begin (), lines.end (), expected[i]);
		ASSERT_NE (logLine, lines.end ()) << expected[i];
		// The walk stops at the next heading. From entry 1 it checks entries 2 and 3 and ends at
		// entry 4, which is an [INFO] line.
		for (std::size_t j = i + 1; j < expected.size () && expected[j].rfind ("[DEBUG]", 0) == 0; j++)
			EXPECT_EQ (*++logLine, expected[j]);
	}
}

// count points of one panorama, point i at (0, i, 0), with this sample limit.
class MaskB : public ::testing::Test {
protected:
	void make (const int &count, const std::string &limit) {
		// No setting is written for an empty limit, so the default applies. Each call replaces the
		// project and destroys the one before, which ends the use of references into it.
		mProject = project_of ({entry ("p")}, limit.empty () ? std::string () : setting_of ("<mPointCloudSampleMaxCount value=\"" + limit + "\"/>"));
		std::vector<POINT_PACK> points;
		for (int i = 0; i < count; i++)
			points.push_back ({{0, double (i), 0}, {0, 0, 1}});
		write_cloud (*mProject, "p", ply_text (points));
	}

	std::unique_ptr<Project<Impl>> mProject;
};

// The kept indexes of the sampled cases fit this rule: point i stays when (i + 1) * limit / count,
// rounded down, is greater than i * limit / count, rounded down. For 10 points and limit 3, point
// 3 stays because 12 / 10 gives 1 and 9 / 10 gives 0, and points 6 and 9 follow. The last point
// thus stays whenever the limit is at least 1.
TEST_F (MaskB, EvenDecimationAboveTheLimit) {
	const struct {
		int mCount;
		const char *mLimit;
		// The indexes must be ascending, as they are compared in order with the set bits and the
		// index list.
		std::vector<__int64> mKept;
		// These are the exact texts of the log, with the share cut to three significant digits: 2
		// of 3 is 66.7%.
		const char *mRemoval;
		const char *mRest;
	} cases[] = {
		{10, "3", {3, 6, 9}, "7 (70%)", "3 (30%)"},
		{5, "5", {0, 1, 2, 3, 4}, "0 (0%)", "5 (100%)"},
		{5, "4", {1, 2, 3, 4}, "1 (20%)", "4 (80%)"},
		{3, "1", {2}, "2 (66.7%)", "1 (33.3%)"},
		// the default limit is far away
		{6, "", {0, 1, 2, 3, 4, 5}, "0 (0%)", "6 (100%)"},
		// a limit of no point removes every point, however far below 0
		{4, "0", {}, "4 (100%)", "0 (0%)"},
		{4, "-2", {}, "4 (100%)", "0 (0%)"},
		{4, "-9223372036854775807", {}, "4 (100%)", "0 (0%)"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::to_string (i.mCount) + " " + i.mLimit);
		make (i.mCount, i.mLimit);
		std::vector<std::string> lines;
		const Impl::CON_mSmoothPointCloud *smooth = nullptr;
		// Just this play is recorded. The play calls further down cannot add lines to the counts
		// checked at the end.
		lines = logged ([&] () { smooth = &mProject->play<Impl::CON_mSmoothPointCloud> (); });
		const auto &mask = mProject->play<Impl::CON_mOriginPointCloudMaskB> ().mOriginPointCloudMaskB;
		// The mask has one bit per point of the merged cloud and keeps that size however few bits
		// are set.
		EXPECT_EQ (mask.size (), i.mCount);
		EXPECT_EQ (bits_of (mask), i.mKept);
		const auto &maskRange = mProject->play<Impl::CON_mOriginPointCloudMaskBRange> ().mOriginPointCloudMaskBRange;
		ASSERT_EQ (maskRange.length (), __int64 (i.mKept.size ()));
		const auto &smoothCloud = smooth->mSmoothPointCloud;
		ASSERT_EQ (smoothCloud.length (), __int64 (i.mKept.size ()));
		for (std::size_t j = 0; j < i.mKept.size (); j++) {
			// The index list is the mask's set bits written out: element j is the merged cloud's
			// index of the j-th kept point, and the smooth cloud holds that point at place j.
			EXPECT_EQ (maskRange[__int64 (j)], i.mKept[j]);
			expect_record (smoothCloud[__int64 (j)], {0, -double (i.mKept[j]), 0}, {0, 0, 1});
			EXPECT_EQ (smoothCloud[__int64 (j)].mPanoramaIndex, 0);
		}
		// The sampling line appears just when points are removed. A limit equal to the count, as
		// with 5 and 5, does not sample.
		const bool sampled = std::find (lines.begin (), lines.end (), "[DEBUG] : inlier_count_sample_limit") != lines.end ();
		EXPECT_EQ (sampled, i.mKept.size () < std::size_t (i.mCount));
		// The line comes twice because the mask and the smooth cloud each log the total, both
		// counted before the removal.
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : total points count = " + std::to_string (i.mCount)), 2);
		EXPECT_NE (std::find (lines.begin (), lines.end (), std::string ("[DEBUG] : removal points count = ") + i.mRemoval), lines.end ());
		EXPECT_NE (std::find (lines.begin (), lines.end (), std::string ("[DEBUG] : rest points count = ") + i.mRest), lines.end ());
	}
}

// A smooth cloud with no point fails at its box with the box's own text,
// and says why no point is left: the first cloud that could not be read
// with its reason, or the sample cap.
TEST (SmoothCloud, AnEmptyBoxSaysWhyNoPointIsLeft) {
	// The text ends before the source position, which is left out of the comparison.
	const std::string box = "dynamic_assert failed : mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1] : at ";
	const struct {
		const char *mCase;
		std::vector<std::string> mEntries;
		// the clouds written, by name
		std::vector<std::pair<std::string, std::string>> mClouds;
		// The inner XML elements alone; setting_of adds the rest.
		std::string mSetting;
		// the file named, relative to the project, and its reason
		std::string mFile;
		// The cause names the first cloud that failed to read, not the first in the list. With
		// "far" read but without a finite point and "junk" unreadable, "junk" is named and counted
		// as 1 of 2.
		std::string mCause;
	} cases[] = {
		{"no panorama", {}, {}, "", "", "no point is left: the panorama list is empty"},
		{"none read", {entry ("gone"), entry ("junk")}, {{"junk", "not a cloud"}}, "", "caches/depthmap/gone.ply", "No such file or directory: no point is left: every depth-map cloud failed to read (2 of 2)"},
		{"a folder", {entry ("dir")}, {}, "", "caches/depthmap/dir.ply", "not a regular file: no point is left: every depth-map cloud failed to read (1 of 1)"},
		{"the rest not finite", {entry ("far"), entry ("junk")}, {{"junk", "ply\nformat ascii 1.0\n"}, {"far", ply_binary ({{{1e300, 0, 0}, {0, 0, 1}}})}}, "", "caches/depthmap/junk.ply",
			"not a PLY cloud with a normal per point that can be read: no point is left: 1 of 2 depth-map clouds failed to read, the others hold no finite point"},
		{"no finite point", {entry ("far")}, {{"far", ply_binary ({{{1e300, 0, 0}, {0, 0, 1}}})}}, "", "", "no point is left: the depth-map clouds hold no finite point"},
		{"sample cap", {entry ("p")}, {{"p", ply_text ({{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}, {{0, 2, 0}, {0, 0, 1}}})}}, "<mPointCloudSampleMaxCount value=\"0\"/>", "",
			"no point is left: the sample cap removed all 3 points; mPointCloudSampleMaxCount = 0"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mCase);
		auto p = project_of (i.mEntries, i.mSetting.empty () ? std::string () : setting_of (i.mSetting));
		for (const auto &[name, text] : i.mClouds)
			write_cloud (*p, name, text);
		// The folder stands where a cloud file would be. It is made in every case, but only the
		// case with an entry "dir" looks at it.
		std::filesystem::create_directories (p->folder () / "caches/depthmap/dir.ply");
		::testing::internal::CaptureStdout ();
		std::string described;
		try {
			p->play<Impl::CON_mSmoothPointCloudBoundingBox> ();
			// A failure added here does not throw by default, so described stays empty and the
			// last check of the case fails too.
			ADD_FAILURE () << "the box did not fail";
		} catch (const Kelo::Exception &failure) {
			EXPECT_TRUE (kelo_test::matches_assert (failure, "mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1]", nullptr));
			described = failure.describe ();
		}
		::testing::internal::GetCapturedStdout ();
		const std::string file = i.mFile.empty () ? std::string () : (p->folder () / i.mFile).string () + ": ";
		// rfind from position 0 tests whether the text starts with the pattern. The parts come as
		// file, cause, assertion, so with no panorama it begins "no point is left: the panorama
		// list is empty: dynamic_assert failed".
		EXPECT_EQ (described.rfind (file + i.mCause + ": " + box, 0), 0u) << described;
	}
}

TEST (OriginMergeThread, FailureIsThrownAfterTheRunningJobs) {
	std::atomic<__int64> begun {0};
	std::atomic<__int64> finished {0};
	const auto runAll = [&] () {
		Ardan::ProcessFrame::parallel_items (1000, [&] (const __int64 &i) {
			begun++;
			// Item 7 is counted as begun but not as finished, which is the difference of one
			// checked below. How many of the 1000 items begin at all is left open, since the
			// failure may keep later ones from starting.
			if (i == 7)
				Kelo::Exception (Kelo::Plain<char> ("job 7")).raise ();
			finished++;
		});
	};
	EXPECT_THROW (runAll (), Kelo::Exception);
	// every item begun was finished before the failure came out
	EXPECT_EQ (finished.load () + 1, begun.load ());

	// Atomics cannot be moved, so the vector gets its full size at once. One counter per item
	// shows both an item left out and an item run twice.
	std::vector<std::atomic<int>> counts (257);
	Ardan::ProcessFrame::parallel_items (257, [&] (const __int64 &i) { counts[std::size_t (i)]++; });
	for (auto &i : counts)
		EXPECT_EQ (i.load (), 1);
	// With no items the job must not be called even once.
	Ardan::ProcessFrame::parallel_items (0, [&] (const __int64 &) { ADD_FAILURE (); });
}

} // namespace
