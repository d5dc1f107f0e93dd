// ardan-sample-report: what the processes made of a sample project, against
// the project's truth file. Reads whatever outputs exist: the house matrix
// and the aligned panorama list, the point cloud's preview and the coloured
// cloud, and lists the published files.
//
//   ardan-sample-report FOLDER [align=ran|failed] [cloud=...] [colour=...]

#include "sample_scene.hpp"

#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sample::Vec3;

constexpr double PI = 3.141592653589793;

// Reads the whole file into memory before parsing. Parse errors are rethrown as runtime_error with
// the file's path in front, because the parser's own message does not say which file was bad.
nlohmann::json load_json (const fs::path &file) {
	std::ifstream in (file, std::ios::binary);
	if (!in)
		throw std::runtime_error ("cannot open " + file.string ());
	std::ostringstream text;
	text << in.rdbuf ();
	try {
		return nlohmann::json::parse (text.str ());
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error (file.string () + " is not valid JSON: " + e.what ());
	}
}

Vec3 vec_of (const nlohmann::json &j) {
	return Vec3 (j.at (0).get<double> (), j.at (1).get<double> (), j.at (2).get<double> ());
}

// Takes its argument by value because nth_element reorders it. With an even count this is the
// upper of the two middle values, not their mean: four values give index 2, the third smallest. An
// empty list gives NaN.
double median (std::vector<double> values) {
	if (values.empty ())
		return std::nan ("");
	const auto mid = values.begin () + std::ptrdiff_t (values.size () / 2);
	std::nth_element (values.begin (), mid, values.end ());
	return *mid;
}

double quantile (std::vector<double> values, double q) {
	if (values.empty ())
		return std::nan ("");
	// The index is q times the count, cut down: 200 values at 0.95 give index 190. The min keeps q
	// = 1 on the last element instead of one past it.
	const auto at = values.begin () + std::ptrdiff_t (std::min (values.size () - 1, std::size_t (q * double (values.size ()))));
	std::nth_element (values.begin (), at, values.end ());
	return *at;
}

// body (i) for every i below count, on every core.
template <class BODY>
void parallel_for (std::size_t count, const BODY &body) {
	// Threads claim blocks of 4096 indices from this shared counter, so a slow block does not hold
	// up the others. A count of 10000 gives blocks starting at 0, 4096 and 8192, the last one cut
	// off at 10000. Calls of body run at the same time and in no fixed order, so body may write
	// only to data belonging to its own i, and it must not throw: an exception leaving a
	// std::thread ends the process.
	std::atomic<std::size_t> next {0};
	const auto work = [&] () {
		for (std::size_t b = next.fetch_add (4096); b < count; b = next.fetch_add (4096))
			for (std::size_t i = b; i < std::min (count, b + 4096); i++)
				body (i);
	};
	std::vector<std::thread> pool;
	// Starts at 1 because the calling thread works too. hardware_concurrency may return 0 when the
	// count is unknown, and then the caller does all the work alone.
	for (unsigned i = 1; i < std::max (1u, std::thread::hardware_concurrency ()); i++)
		pool.emplace_back (work);
	work ();
	for (auto &t : pool)
		t.join ();
}

Eigen::Matrix4d read_house_matrix (const fs::path &file) {
	const nlohmann::json j = load_json (file);
	Eigen::Matrix4d ret;
	try {
		// The file holds the matrix as a list of rows. A missing key, a short row or a value that
		// is not a number throws inside at () or get (), and the handler below turns that into one
		// message naming the file.
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
				ret (r, c) = j.at ("axis-matrix").at (std::size_t (r)).at (std::size_t (c)).get<double> ();
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error (file.string () + ": no 4x4 \"axis-matrix\": " + e.what ());
	}
	return ret;
}

// A camera as the truth file gives it, with its position in the world frame. main fills it by
// brace initialisation, so the order of the fields matters.
struct Camera {
	std::string mUuid;
	Vec3 mPosition;
	double mHeight = 0;
	double mFloorZ = 0;
};

// house is both input and output: the caller passes the identity, and it stays so when there is no
// matrix file. Otherwise it becomes the transform from the house frame to the world, which
// report_cloud needs afterwards.
void report_house (const fs::path &folder, const sample::Scene &scene, const std::vector<Camera> &cameras, Eigen::Matrix4d &house) {
	const fs::path file = folder / "caches/floorplan/house_matrix.json";
	if (!fs::exists (file)) {
		std::printf ("  no house matrix (caches/floorplan/house_matrix.json); outputs are in the world frame\n");
		return;
	}
	house = read_house_matrix (file);
	// The columns of the rotation part are the house's axes seen in the world, so column 0 gives
	// the yaw and column 2 the vertical.
	const Vec3 x = house.block<3, 1> (0, 0);
	const Vec3 z = house.block<3, 1> (0, 2);
	const double yaw = std::atan2 (x.y (), x.x ()) * 180 / PI;
	// A house turned by a quarter is aligned just as well, so the difference is folded into -45 to
	// 45. Yaw 100 against 27 gives 73, which becomes -17; yaw -62 gives -89, which becomes 1.
	double diff = std::fmod (yaw - scene.mYawDegrees, 90.0);
	diff += diff < -45 ? 90 : diff > 45 ? -90 : 0;
	// Rounding can push the component of a unit vector slightly past 1, where acos would return
	// NaN; the clamp prevents that.
	const double tilt = std::acos (std::clamp (z.normalized ().z (), -1.0, 1.0)) * 180 / PI;
	std::printf ("  house axes: x at yaw %.2f degrees, sample's yaw %.2f: off by %.2f degrees (modulo 90), vertical tilted by %.2f\n", yaw, scene.mYawDegrees, std::fabs (diff), tilt);

	const fs::path list = folder / "caches/panorama.json";
	if (!fs::exists (list))
		return;
	const nlohmann::json j = load_json (list);
	double worst_height = 0, worst_position = 0;
	int matched = 0;
	for (const auto &e : j.value ("sweepLocations", nlohmann::json::array ())) {
		const std::string uuid = e.value ("uuid", "");
		const auto c = std::find_if (cameras.begin (), cameras.end (), [&] (const Camera &k) { return k.mUuid == uuid; });
		// Entries that match no camera of the truth, or that lack a pose or puck, are left out of
		// both the count and the worst errors.
		if (c == cameras.end () || !e.contains ("pose") || !e.contains ("puck"))
			continue;
		const auto &t = e.at ("pose").at ("translation");
		const auto &k = e.at ("puck");
		// The list holds positions in the house frame, the truth in the world frame, so both
		// points go through the house matrix before they are compared.
		const Vec3 position = house.topLeftCorner<3, 3> () * Vec3 (t.value ("x", 0.0), t.value ("y", 0.0), t.value ("z", 0.0)) + house.topRightCorner<3, 1> ();
		const Vec3 puck = house.topLeftCorner<3, 3> () * Vec3 (k.value ("x", 0.0), k.value ("y", 0.0), k.value ("z", 0.0)) + house.topRightCorner<3, 1> ();
		worst_position = std::max (worst_position, (position - c->mPosition).norm ());
		// The camera's height is the vertical distance from the puck up to the camera, taken after
		// the move to the world so that a tilted house frame shows up as an error.
		worst_height = std::max (worst_height, std::fabs (position.z () - puck.z () - c->mHeight));
		matched++;
	}
	std::printf ("  %d of %zu panoramas published; camera positions within %.3f m, camera heights within %.3f m of the truth\n", matched, cameras.size (), worst_position, worst_height);
}

// Distances are in metres and colour errors in levels of 0 to 255. The colour errors mean
// something only when mColours is set.
struct CloudSummary {
	std::size_t mPoints = 0;
	double mMedian = 0, mP95 = 0;
	sample::Colour mColourError {};
	bool mColours = false;
};

CloudSummary measure_cloud (const fs::path &file, const sample::Scene &scene, const Eigen::Matrix4d &house) {
	open3d::geometry::PointCloud cloud;
	// NaN and infinite points are not filtered out, so the reported count is that of the file.
	if (!open3d::io::ReadPointCloud (file.string (), cloud, open3d::io::ReadPointCloudOption ("auto", false, false, false)))
		throw std::runtime_error ("cannot read " + file.string ());
	CloudSummary ret;
	ret.mPoints = cloud.points_.size ();
	// Colours count only when there is one for each point; otherwise error stays empty and the
	// colour steps are skipped.
	ret.mColours = cloud.colors_.size () == cloud.points_.size () && !cloud.colors_.empty ();
	std::vector<double> distance (ret.mPoints);
	std::vector<std::array<double, 3>> error (ret.mColours ? ret.mPoints : 0);
	// Both vectors have their full size before the threads start, and each call writes only slot
	// i, so no lock is needed.
	parallel_for (ret.mPoints, [&] (std::size_t i) {
		const Vec3 p = house.topLeftCorner<3, 3> () * cloud.points_[i] + house.topRightCorner<3, 1> ();
		const sample::Hit h = scene.nearest (p);
		distance[i] = h.mDistance;
		if (ret.mColours && h.mSurface >= 0) {
			const sample::Colour c = scene.mSurfaces[std::size_t (h.mSurface)].colour_at (p);
			// Open3D keeps colours as 0 to 1, the scene as 0 to 255. A stored red of 0.5 is 127.5,
			// which is 28.5 levels off a true red of 156.
			for (int k = 0; k < 3; k++)
				error[i][std::size_t (k)] = std::fabs (cloud.colors_[i][k] * 255 - c[std::size_t (k)]);
		}
	});
	ret.mMedian = median (distance);
	ret.mP95 = quantile (distance, 0.95);
	for (int k = 0; ret.mColours && k < 3; k++) {
		std::vector<double> channel (error.size ());
		for (std::size_t i = 0; i < error.size (); i++)
			channel[i] = error[i][std::size_t (k)];
		ret.mColourError[std::size_t (k)] = median (channel);
	}
	return ret;
}

// name is the path relative to the project folder, and is what gets printed when the file is
// missing.
void report_cloud (const char *what, const fs::path &folder, const char *name, const sample::Scene &scene, const Eigen::Matrix4d &house) {
	const fs::path file = folder / name;
	if (!fs::exists (file)) {
		std::printf ("  %s: not written (%s)\n", what, name);
		return;
	}
	const CloudSummary s = measure_cloud (file, scene, house);
	std::printf ("  %s: %s, %zu points; distance to the true surfaces: median %.1f mm, 95%% within %.1f mm\n", what, file.string ().c_str (), s.mPoints, s.mMedian * 1000, s.mP95 * 1000);
	// The empty string padded to the length of what lines this row up under the one above: seven
	// spaces for "preview".
	if (s.mColours)
		std::printf ("  %*s  colour against the true surface colour: median error red %.0f, green %.0f, blue %.0f levels\n", int (std::string (what).size ()), "", s.mColourError[0], s.mColourError[1], s.mColourError[2]);
}

// Any other text counts as not run, including the empty string that main's map yields for a
// process not given on the command line.
const char *status_text (const std::string &status) {
	if (status == "ran")
		return "ran";
	if (status == "failed")
		return "FAILED (see its log)";
	return "not run";
}

} // namespace

// Reads the truth first, since everything else is measured against it, then reports alignment,
// cloud and colouring in that order, because the house matrix found by the first places the clouds
// of the other two. Missing outputs are reported and do not fail the run. Exit status is 0 for a
// report or requested help, 1 for an exception and 2 for wrong usage.
int main (int argc, char **argv) {
	if (argc < 2 || std::string (argv[1]) == "-h" || std::string (argv[1]) == "--help") {
		std::fputs ("Usage: ardan-sample-report FOLDER [align=STATUS] [cloud=STATUS] [colour=STATUS]\n"
					"\n"
					"Prints what the processes made of a project written by ardan-sample,\n"
					"measured against its sample_truth.json: the house axes against the\n"
					"sample's yaw, camera heights, point counts and the distance of the\n"
					"clouds to the true surfaces, colours, and the published files.\n"
					"STATUS is ran or failed, as the caller saw it.\n",
			argc < 2 ? stderr : stdout);
		return argc < 2 ? 2 : 0;
	}
	const fs::path folder = argv[1];
	std::map<std::string, std::string> status;
	for (int i = 2; i < argc; i++) {
		const std::string arg = argv[i];
		const auto eq = arg.find ('=');
		if (eq == std::string::npos) {
			std::fprintf (stderr, "ardan-sample-report: %s: PROCESS=STATUS expected\n", argv[i]);
			return 2;
		}
		// Split at the first equals sign: "align=ran" stores "ran" under "align". A repeated
		// process keeps its last status.
		status[arg.substr (0, eq)] = arg.substr (eq + 1);
	}
	try {
		const nlohmann::json truth = load_json (folder / "sample_truth.json");
		const sample::Scene scene = sample::read_scene (truth);
		std::vector<Camera> cameras;
		for (const auto &c : truth.at ("cameras"))
			cameras.push_back ({c.at ("uuid").get<std::string> (), vec_of (c.at ("position")), c.at ("height").get<double> (), c.at ("floor_z").get<double> ()});
		long long cloud_points = 0;
		for (const auto &c : truth.at ("cameras"))
			cloud_points += c.at ("cloud_points").get<long long> ();
		const auto &options = truth.at ("options");
		// The height is printed as half the width: 1024 gives 1024x512.
		std::printf ("Sample project %s\n  %s layout, yaw %g degrees, %zu panoramas of %dx%d, %lld depth-map points; truth in sample_truth.json\n", folder.string ().c_str (), options.at ("layout").get<std::string> ().c_str (), scene.mYawDegrees, cameras.size (), options.at ("width").get<int> (), options.at ("width").get<int> () / 2, cloud_points);

		Eigen::Matrix4d house = Eigen::Matrix4d::Identity ();
		std::printf ("House alignment: %s\n", status_text (status["align"]));
		report_house (folder, scene, cameras, house);
		std::printf ("Point cloud: %s\n", status_text (status["cloud"]));
		report_cloud ("preview", folder, "caches/reconstruction/final.ply", scene, house);
		std::printf ("Colouring: %s\n", status_text (status["colour"]));
		report_cloud ("coloured cloud", folder, "results/laserData/laser.ply", scene, house);

		std::vector<fs::path> published;
		std::error_code ec;
		// With an error code, a missing results folder yields false instead of an exception, and
		// the list stays empty.
		if (fs::is_directory (folder / "results", ec))
			for (const auto &e : fs::recursive_directory_iterator (folder / "results", ec))
				if (e.is_regular_file ())
					published.push_back (e.path ());
		// Directory iteration has no defined order; sorting makes the listing repeatable.
		std::sort (published.begin (), published.end ());
		std::printf ("Published files (%zu):\n", published.size ());
		for (const fs::path &p : published)
			std::printf ("  %s (%llu bytes)\n", p.string ().c_str (), (unsigned long long) fs::file_size (p, ec));
		if (published.empty ())
			std::printf ("  none yet\n");
		if (fs::exists (folder / "results/laserData/laser.ply"))
			std::printf ("Open results/laserData/laser.ply in any PLY viewer to look at the coloured cloud.\n");
	} catch (const std::exception &e) {
		std::fprintf (stderr, "ardan-sample-report: %s\n", e.what ());
		return 1;
	}
	return 0;
}
