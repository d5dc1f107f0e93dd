// Measures against the truth file: axes, cameras, cloud geometry, colours.

#include "sample_truth.hpp"
#include "test_files.hpp"

#include <open3d/io/PointCloudIO.h>
#include <open3d/geometry/PointCloud.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

namespace sample_check {

namespace {

// Loads the scene and cameras the generator recorded and measures published results against them.
// The readers at the end turn a house matrix, a panorama list or a cloud file into plain values,
// and the statistics methods take these with a to_world matrix that brings them into the truth's
// frame. Cloud and colour measures look up the nearest true surface for each point in parallel,
// then gather the results on the calling thread. A broken file ends in an exception, while entries
// without a counterpart in the truth are left out of the figures.
constexpr double PI = 3.141592653589793;
// Points farther than this from every surface do not count as on one.
constexpr double ON_SURFACE = 0.05;

// Parse errors are thrown again with the file's path in front, because the library's own message
// does not name the file.
nlohmann::json load_json (const std::filesystem::path &file) {
	const std::string text = kelo_test::read_file (file, kelo_test::Unreadable::THROWS);
	try {
		return nlohmann::json::parse (text);
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error (file.string () + ": " + e.what ());
	}
}

// body (i) for i in [0, count) on every core; each i writes only its own slot.
template <class BODY>
void parallel_for (std::size_t count, const BODY &body) {
	// hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
	const std::size_t threads = std::max (1u, std::thread::hardware_concurrency ());
	std::atomic<std::size_t> next {0};
	constexpr std::size_t block = 1024;
	const auto work = [&] () {
		// Each fetch_add claims a block of 1024 indices for one thread, so no index runs twice. A
		// claim at or past count ends that thread's loop.
		for (std::size_t b = next.fetch_add (block); b < count; b = next.fetch_add (block))
			for (std::size_t i = b; i < std::min (count, b + block); i++)
				body (i);
	};
	std::vector<std::thread> pool;
	// The calling thread works as well, so the pool is one smaller than the number of workers. A
	// count of 5000 allows 5000 / 1024 + 1 = 5 workers, and one below 1024 starts no thread. The
	// body must not throw, as an exception leaving a std::thread ends the program.
	for (std::size_t i = 1; i < std::min (threads, count / block + 1); i++)
		pool.emplace_back (work);
	work ();
	for (auto &t : pool)
		t.join ();
}

// Takes a copy because nth_element reorders the values. An empty list gives NaN, which fails any
// less-than check on it.
double quantile (std::vector<double> values, double q) {
	if (values.empty ())
		return std::numeric_limits<double>::quiet_NaN ();
	// Picks the nearest rank without interpolating: four values at 0.5 give 0.5 * 3 + 0.5 = 2, the
	// third smallest.
	const std::size_t k = std::min (values.size () - 1, std::size_t (q * double (values.size () - 1) + 0.5));
	std::nth_element (values.begin (), values.begin () + std::ptrdiff_t (k), values.end ());
	return values[k];
}

// Applies rotation and translation to a point. Normals must go through the rotation block alone.
Vec3 transform_point (const Eigen::Matrix4d &m, const Vec3 &p) {
	return m.topLeftCorner<3, 3> () * p + m.topRightCorner<3, 1> ();
}

double angle_degrees (const Vec3 &a, const Vec3 &b) {
	// Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN, so it is
	// clamped first.
	const double c = a.normalized ().dot (b.normalized ());
	return std::acos (std::clamp (c, -1.0, 1.0)) * 180 / PI;
}

// Sum of the three channel differences, so it runs from 0 to 765 for channels from 0 to 255.
double channel_distance (const Colour &a, const Colour &b) {
	return std::fabs (a[0] - b[0]) + std::fabs (a[1] - b[1]) + std::fabs (a[2] - b[2]);
}

bool same_colour (const sample::Colour &a, const sample::Colour &b) {
	return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

Vec3 vec_of (const nlohmann::json &j) {
	return Vec3 (j.at (0).get<double> (), j.at (1).get<double> (), j.at (2).get<double> ());
}

} // namespace

Eigen::Matrix4d pose_matrix (const std::array<double, 4> &rotation, const Vec3 &translation) {
	Eigen::Matrix4d ret = Eigen::Matrix4d::Identity ();
	// Eigen's constructor takes w first, while the array holds x, y, z, w.
	const Eigen::Quaterniond q (rotation[3], rotation[0], rotation[1], rotation[2]);
	// A quaternion of all zeros cannot be normalized, so the rotation stays the identity in that
	// case.
	if (q.squaredNorm () > 0)
		ret.topLeftCorner<3, 3> () = q.normalized ().toRotationMatrix ();
	ret.topRightCorner<3, 1> () = translation;
	return ret;
}

// A missing key or a wrong type anywhere in the file throws with the path, so a caller never
// receives a half-filled truth.
SampleTruth SampleTruth::load (const std::filesystem::path &folder) {
	const nlohmann::json j = load_json (folder / "sample_truth.json");
	SampleTruth ret;
	try {
		ret.mScene = sample::read_scene (j);
		for (const auto &c : j.at ("cameras")) {
			TrueCamera camera;
			camera.mIndex = c.at ("index").get<int> ();
			camera.mUuid = c.at ("uuid").get<std::string> ();
			camera.mView = c.at ("id_view").get<std::string> ();
			camera.mRoom = c.at ("room").get<int> ();
			camera.mFloor = c.at ("floor").get<int> ();
			camera.mPosition = vec_of (c.at ("position"));
			const auto &q = c.at ("rotation");
			// The file stores x, y, z, w, so index 3 goes first here. The values are used as read,
			// without normalizing.
			camera.mRotation = Eigen::Quaterniond (q.at (3).get<double> (), q.at (0).get<double> (), q.at (1).get<double> (), q.at (2).get<double> ());
			camera.mFloorZ = c.at ("floor_z").get<double> ();
			camera.mHeight = c.at ("height").get<double> ();
			camera.mExposure = c.at ("exposure").get<double> ();
			camera.mVisibles = c.at ("visibles").get<std::vector<int>> ();
			ret.mCameras.push_back (camera);
		}
		ret.mMeanHeight = j.at ("mean_camera_height").get<double> ();
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error ((folder / "sample_truth.json").string () + ": " + e.what ());
	}
	return ret;
}

// Gives nullptr for an unknown uuid. The pointer leads into mCameras and is valid only while this
// object lives.
const TrueCamera *SampleTruth::camera (const std::string &uuid) const {
	for (const TrueCamera &c : mCameras)
		if (c.mUuid == uuid)
			return &c;
	return nullptr;
}

// Compares the first and third columns of the house matrix, its x and z axes, with the true yaw
// and the vertical. The result is the larger of the two errors.
double SampleTruth::axes_error_degrees (const Eigen::Matrix4d &house) const {
	const Vec3 x = house.block<3, 1> (0, 0);
	const Vec3 z = house.block<3, 1> (0, 2);
	const double tilt = angle_degrees (z, Vec3::UnitZ ());
	const double yaw = std::atan2 (x.y (), x.x ()) * 180 / PI;
	// Room axes look the same after a quarter turn, so the yaw difference is folded into -45 to
	// 45. A yaw of 100 against a true 20 gives 80, which becomes -10 and counts as 10 degrees.
	double diff = std::fmod (yaw - mScene.mYawDegrees, 90.0);
	if (diff < -45)
		diff += 90;
	if (diff > 45)
		diff -= 90;
	return std::max (tilt, std::fabs (diff));
}

// Keeps the worst error of each kind over the list. Entries with an unknown uuid are skipped, so a
// caller must check mMatched to know that the maxima cover every camera.
CameraStats SampleTruth::camera_stats (const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &to_world) const {
	CameraStats ret;
	for (const PublishedPanorama &p : list) {
		const TrueCamera *c = camera (p.mUuid);
		if (c == nullptr)
			continue;
		ret.mMatched++;
		// Transforming the origin by the combined matrix yields the camera's position in the
		// world.
		const Vec3 position = transform_point (to_world * p.mPose, Vec3::Zero ());
		const Vec3 puck = transform_point (to_world, p.mPuck);
		ret.mMaxPositionError = std::max (ret.mMaxPositionError, (position - c->mPosition).norm ());
		// The height is measured from the published puck up to the camera. It is held against the
		// camera's own height here and against the mean height of all cameras further down.
		ret.mMaxHeightError = std::max (ret.mMaxHeightError, std::fabs ((position.z () - puck.z ()) - c->mHeight));
		ret.mMaxFloorError = std::max (ret.mMaxFloorError, std::fabs (puck.z () - c->mFloorZ));
		ret.mMaxSharedHeightError = std::max (ret.mMaxSharedHeightError, std::fabs ((position.z () - puck.z ()) - mMeanHeight));
	}
	return ret;
}

// Works in three stages: nearest surface per point, quantiles over the points, then the share of
// visible wall cells that were hit. An empty cloud returns the defaults with a count of zero.
CloudStats SampleTruth::cloud_stats (const std::vector<Vec3> &points, const std::vector<Vec3> &normals, const Eigen::Matrix4d &to_world, double coverage_cell, double coverage_tolerance) const {
	CloudStats ret;
	ret.mPoints = points.size ();
	if (points.empty ())
		return ret;
	// Normals count only when there is one per point; otherwise the normal figures keep their
	// defaults.
	const bool with_normals = normals.size () == points.size ();
	std::vector<double> distance (points.size ());
	std::vector<int> surface (points.size ());
	std::vector<double> angle (with_normals ? points.size () : 0);
	// Bytes rather than vector<bool>, whose neighbouring bits share a word and could not be
	// written by several threads at once.
	std::vector<unsigned char> facing (with_normals ? points.size () : 0);
	const Eigen::Matrix3d rotation = to_world.topLeftCorner<3, 3> ();
	parallel_for (points.size (), [&] (std::size_t i) {
		const Vec3 p = transform_point (to_world, points[i]);
		const sample::Hit h = mScene.nearest (p);
		distance[i] = h.mDistance;
		surface[i] = h.mSurface;
		if (with_normals) {
			const Vec3 n = rotation * normals[i];
			const Vec3 &truth = mScene.mSurfaces[std::size_t (h.mSurface)].mNormal;
			const double a = angle_degrees (n, truth);
			// The sign of the normal is ignored here: 170 degrees counts as 10. Whether it points
			// to the right side is kept separately in facing.
			angle[i] = std::min (a, 180 - a);
			facing[i] = a < 90;
		}
	});
	ret.mMedianDistance = quantile (distance, 0.5);
	ret.mP95Distance = quantile (distance, 0.95);
	if (with_normals) {
		ret.mNormalMedianDegrees = quantile (angle, 0.5);
		ret.mNormalsFacingShare = double (std::count (facing.begin (), facing.end (), 1)) / double (facing.size ());
	}
	// Wall cells that a camera sees, and those a point lands in.
	std::map<std::pair<int, long long>, bool> cells;
	for (std::size_t s = 0; s < mScene.mSurfaces.size (); s++) {
		const sample::Surface &w = mScene.mSurfaces[s];
		if (w.mKind != "wall")
			continue;
		// Rounded up so the last, partial cell exists too: a wall of 4.2 with cells of 0.5 has 9
		// of them.
		const long long ns = std::max (1LL, (long long) std::ceil (w.mSizeS / coverage_cell));
		const long long nt = std::max (1LL, (long long) std::ceil (w.mSizeT / coverage_cell));
		for (long long a = 0; a < ns; a++)
			for (long long b = 0; b < nt; b++) {
				// The centre of a partial last cell could lie past the edge and is pulled back:
				// cell 8 of that wall has its centre at 4.25, which becomes 4.2.
				const double cs = std::min ((double (a) + 0.5) * coverage_cell, w.mSizeS);
				const double ct = std::min ((double (b) + 0.5) * coverage_cell, w.mSizeT);
				// Lifted slightly off the wall along its normal, so that the wall itself does not
				// block the line to the camera.
				const Vec3 centre = w.mOrigin + w.mAxisS * cs + w.mAxisT * ct + w.mNormal * 0.01;
				for (const TrueCamera &c : mCameras)
					if (mScene.clear (c.mPosition, centre)) {
						// One number per cell within a wall: with nt = 5, a = 2 and b = 3 give 13.
						// One camera with a clear view is enough to enter the cell.
						cells[{int (s), a * nt + b}] = false;
						break;
					}
			}
	}
	for (std::size_t i = 0; i < points.size (); i++) {
		const sample::Surface &w = mScene.mSurfaces[std::size_t (surface[i])];
		if (w.mKind != "wall" || distance[i] > coverage_tolerance)
			continue;
		const Eigen::Vector2d st = w.coordinates (transform_point (to_world, points[i]));
		// Must be computed as in the loop above, or the keys would point to other cells.
		const long long nt = std::max (1LL, (long long) std::ceil (w.mSizeT / coverage_cell));
		// A point on or just past the wall's edge is counted in the nearest edge cell.
		const long long a = std::clamp ((long long) std::floor (st.x () / coverage_cell), 0LL, std::max (1LL, (long long) std::ceil (w.mSizeS / coverage_cell)) - 1);
		const long long b = std::clamp ((long long) std::floor (st.y () / coverage_cell), 0LL, nt - 1);
		// Cells no camera sees are not in the map, so a point there changes nothing and the share
		// cannot exceed 1.
		const auto it = cells.find ({surface[i], a * nt + b});
		if (it != cells.end ())
			it->second = true;
	}
	if (!cells.empty ())
		ret.mWallCoverage = double (std::count_if (cells.begin (), cells.end (), [] (const auto &c) { return c.second; })) / double (cells.size ());
	return ret;
}

Colour SampleTruth::expected_colour (const Vec3 &world) const {
	// The nearest surface decides however far away it is; black is returned only when no surface
	// is found.
	const sample::Hit h = mScene.nearest (world);
	if (h.mSurface < 0)
		return {0, 0, 0};
	return mScene.mSurfaces[std::size_t (h.mSurface)].colour_at (world);
}

// Besides the error over all points, it looks at wall points near a differently painted wall and
// asks which of the two colours each one took. That shows colour bleeding across corners. A
// differing number of points and colours throws.
ColourStats SampleTruth::colour_stats (const std::vector<Vec3> &points, const std::vector<Colour> &colours, const Eigen::Matrix4d &to_world, double boundary_band) const {
	ColourStats ret;
	if (points.size () != colours.size ())
		throw std::invalid_argument ("colour_stats: as many colours as points expected");
	// Per point: error per channel (NaN when off every surface), and for a
	// boundary point whether it is nearer its own wall's colour (0/1), else 2.
	std::vector<Colour> error (points.size ());
	std::vector<unsigned char> boundary (points.size (), 2);
	parallel_for (points.size (), [&] (std::size_t i) {
		const Vec3 p = transform_point (to_world, points[i]);
		const sample::Hit h = mScene.nearest (p);
		// Only the first channel is set to NaN, and the gathering loop tests just that one to
		// leave the point out.
		if (h.mSurface < 0 || h.mDistance > ON_SURFACE) {
			error[i][0] = std::numeric_limits<double>::quiet_NaN ();
			return;
		}
		const sample::Surface &own = mScene.mSurfaces[std::size_t (h.mSurface)];
		const Colour expected = own.colour_at (p);
		for (int k = 0; k < 3; k++)
			error[i][std::size_t (k)] = std::fabs (colours[i][std::size_t (k)] - expected[std::size_t (k)]);
		if (own.mKind != "wall")
			return;
		for (const sample::Surface &other : mScene.mSurfaces) {
			// Walls sharing the same base colour cannot tell bleeding from a correct colour, so
			// they are passed over like the wall itself.
			if (other.mKind != "wall" || &other == &own || same_colour (other.mColour, own.mColour) || other.distance (p) > boundary_band)
				continue;
			// A dot product above 0.5 means the normals are less than 60 degrees apart.
			if (other.mNormal.dot (own.mNormal) > 0.5)
				continue;	// a piece of a wall in the same plane, not a corner
			const Colour theirs = other.colour_at (p);
			if (channel_distance (expected, theirs) < 30)
				continue;	// painted alike there (skirting, rails)
			// A colour equally far from both counts as the other wall's. The first wall that
			// passes the tests decides, and later ones are not considered.
			boundary[i] = channel_distance (colours[i], expected) < channel_distance (colours[i], theirs) ? 1 : 0;
			break;
		}
	});
	std::array<std::vector<double>, 3> all, near;
	std::size_t own_count = 0;
	for (std::size_t i = 0; i < points.size (); i++) {
		if (std::isnan (error[i][0]))
			continue;
		ret.mPoints++;
		for (int k = 0; k < 3; k++)
			all[std::size_t (k)].push_back (error[i][std::size_t (k)]);
		// The value 2 marks points that are not near a boundary; these stay in the overall figures
		// only.
		if (boundary[i] == 2)
			continue;
		ret.mBoundaryPoints++;
		own_count += boundary[i];
		for (int k = 0; k < 3; k++)
			near[std::size_t (k)].push_back (error[i][std::size_t (k)]);
	}
	for (int k = 0; k < 3; k++) {
		ret.mMedianError[std::size_t (k)] = quantile (all[std::size_t (k)], 0.5);
		// Without boundary points this median is NaN, whereas the own share below is set to 0.
		ret.mBoundaryMedianError[std::size_t (k)] = quantile (near[std::size_t (k)], 0.5);
	}
	ret.mBoundaryOwnShare = ret.mBoundaryPoints == 0 ? 0 : double (own_count) / double (ret.mBoundaryPoints);
	return ret;
}

// A project without the file gives the identity, so its coordinates pass through unchanged. A file
// that exists but cannot be parsed throws.
Eigen::Matrix4d house_matrix (const std::filesystem::path &folder) {
	const std::filesystem::path file = folder / "caches/floorplan/house_matrix.json";
	if (!std::filesystem::exists (file))
		return Eigen::Matrix4d::Identity ();
	const nlohmann::json j = load_json (file);
	Eigen::Matrix4d ret;
	try {
		const auto &rows = j.at ("axis-matrix");
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++)
				ret (r, c) = rows.at (std::size_t (r)).at (std::size_t (c)).get<double> ();
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error (file.string () + ": " + e.what ());
	}
	return ret;
}

std::vector<PublishedPanorama> read_panorama_list (const std::filesystem::path &file) {
	const nlohmann::json j = load_json (file);
	std::vector<PublishedPanorama> ret;
	try {
		for (const auto &e : j.at ("sweepLocations")) {
			PublishedPanorama p;
			p.mUuid = e.at ("uuid").get<std::string> ();
			const auto &r = e.at ("pose").at ("rotation");
			const auto &t = e.at ("pose").at ("translation");
			p.mPose = pose_matrix ({r.at ("x").get<double> (), r.at ("y").get<double> (), r.at ("z").get<double> (), r.at ("w").get<double> ()}, Vec3 (t.at ("x").get<double> (), t.at ("y").get<double> (), t.at ("z").get<double> ()));
			// The puck is optional in the list, while uuid and pose are required and throw when
			// absent.
			if (e.contains ("puck")) {
				const auto &k = e.at ("puck");
				p.mPuck = Vec3 (k.at ("x").get<double> (), k.at ("y").get<double> (), k.at ("z").get<double> ());
			}
			ret.push_back (p);
		}
	} catch (const nlohmann::json::exception &e) {
		throw std::runtime_error (file.string () + ": " + e.what ());
	}
	return ret;
}

Cloud read_cloud (const std::filesystem::path &file) {
	open3d::geometry::PointCloud cloud;
	// The three flags keep points with NaN or infinite coordinates and turn the progress display
	// off, so the count is that of the file.
	const open3d::io::ReadPointCloudOption option ("auto", false, false, false);
	if (!std::filesystem::exists (file) || !open3d::io::ReadPointCloud (file.string (), cloud, option))
		throw std::runtime_error ("cannot read the cloud " + file.string ());
	Cloud ret;
	ret.mPoints = cloud.points_;
	ret.mNormals = cloud.normals_;
	// Open3D holds colours from 0 to 1, and they are scaled to 0 to 255 without rounding: 0.5
	// becomes 127.5. A file without colours leaves this list empty.
	ret.mColours.reserve (cloud.colors_.size ());
	for (const Vec3 &c : cloud.colors_)
		ret.mColours.push_back ({c.x () * 255, c.y () * 255, c.z () * 255});
	return ret;
}

} // namespace sample_check
