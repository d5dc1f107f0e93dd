// The files of a sample project, rendered by casting rays through the
// scene's rectangles (no ray tree of the module takes part).
//
// Camera frame: the pose maps camera to world coordinates. A panorama pixel
// (i, j) of a W x H image looks along d(u, v) with u = (i + 0.5) / W,
// v = (j + 0.5) / H, λ = (0.5 - u) 2π, θ = v π and
// d = (sin θ sin λ, -sin θ cos λ, cos θ): u = 0.5 looks along -y, u = 0.25
// along +x, v = 0 straight up. The colour images and the 16-bit depth maps
// use it directly; the depth-map clouds hold R_z(π) p for a camera-frame
// point p, the frame in which the point cloud process applies the pose
// after its own half turn.

#include "sample_project.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sample {

namespace {

constexpr double PI = 3.141592653589793;
// Fixes the range of the 16-bit maps: 2.5 m is stored as 640, and the largest level, 65535, is
// just under 256 m. The truth file states the same scale in words.
constexpr double DEPTH_UNITS = 256.0;	// depth-map levels per metre
constexpr int SUPERSAMPLE = 2;	// colour samples per pixel, along each axis

// mIndex equals the camera's position in the list, which mVisibles and vision_json rely on.
// mPosition and mFloorZ are in the world frame, mHeight is measured from the room's floor, and
// mRotation and mQuaternion hold the same rotation.
struct Camera {
	int mIndex = 0;
	std::string mUuid;
	std::string mView;
	int mRoom = 0;
	int mFloor = 0;
	Vec3 mPosition = Vec3::Zero ();
	Eigen::Matrix3d mRotation = Eigen::Matrix3d::Identity ();
	Eigen::Quaterniond mQuaternion = Eigen::Quaterniond::Identity ();
	double mFloorZ = 0;
	double mHeight = 0;
	// Factor on the surface colours; 1 leaves them unchanged.
	double mGain = 1;
	std::vector<int> mVisibles;
	// Filled in by write_project once the camera is rendered; zero until then.
	long long mCloudPoints = 0;
};

// Lays the bits out as a version 4 UUID: the literal 4 is the version, and 0x8000 with 14 bits of
// b gives a variant digit from 8 to b. The 36 characters and the final zero fit into text. Equal
// inputs give equal names.
std::string hex_uuid (std::uint64_t a, std::uint64_t b) {
	char text[40];
	std::snprintf (text, sizeof (text), "%08llx-%04llx-4%03llx-%04llx-%012llx", (unsigned long long) (a >> 32), (unsigned long long) ((a >> 16) & 0xFFFF), (unsigned long long) (a & 0xFFF), (unsigned long long) (0x8000 | ((b >> 48) & 0x3FFF)), (unsigned long long) (b & 0xFFFFFFFFFFFFull));
	return text;
}

// Runs body (row) for rows 0 .. count - 1 on the worker threads.
template <class BODY>
void parallel_rows (int count, int threads, const BODY &body) {
	// Shared counter from which the threads take rows. Which thread gets which row is open, so
	// body may write only to its own row and must not depend on the order. It must not throw
	// either: an exception leaving a pool thread ends the process.
	std::atomic<int> next {0};
	const auto work = [&] () {
		for (int r = next++; r < count; r = next++)
			body (r);
	};
	std::vector<std::thread> pool;
	// The calling thread works too, so one thread fewer is started: 7 for 8 threads, none for 1.
	// There are never more workers than rows.
	for (int i = 1; i < std::min (threads, count); i++)
		pool.emplace_back (work);
	work ();
	for (auto &t : pool)
		t.join ();
}

// The result has length 1, so a distance along it is in metres. With v = 0.5, u = 0.75 gives λ =
// -π/2 and the direction -x; v = 1 looks straight down.
Vec3 direction_of (double u, double v) {
	const double lambda = (0.5 - u) * 2 * PI;
	const double theta = v * PI;
	return Vec3 (std::sin (theta) * std::sin (lambda), -(std::sin (theta) * std::cos (lambda)), std::cos (theta));
}

// A footprint is a union of rectangles stored as least x, least y, largest x, largest y. Points
// exactly on an edge do not count as inside.
bool inside_footprint (const Room &room, double x, double y) {
	for (const auto &r : room.mFootprint)
		if (x > r[0] && x < r[2] && y > r[1] && y < r[3])
			return true;
	return false;
}

// Cameras spread over each room, away from walls and furniture.
std::vector<Camera> place_cameras (const Scene &scene, const Options &options) {
	const int rooms = int (scene.mRooms.size ());
	std::vector<Camera> ret;
	for (int k = 0; k < rooms; k++) {
		const Room &room = scene.mRooms[std::size_t (k)];
		// The remainder goes to the first rooms: 5 panoramas in 2 rooms give 3 and 2. With fewer
		// panoramas than rooms the last rooms get none and are skipped.
		const int count = options.mPanoramas / rooms + (k < options.mPanoramas % rooms ? 1 : 0);
		if (count == 0)
			continue;
		// Starts inside out, so that the first rectangle replaces all four limits.
		double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
		for (const auto &r : room.mFootprint) {
			x0 = std::min (x0, r[0]);
			y0 = std::min (y0, r[1]);
			x1 = std::max (x1, r[2]);
			y1 = std::max (y1, r[3]);
		}
		std::vector<Vec3> candidates;	// room frame, on the floor
		// Grid of 0.2 m steps starting 0.1 m inside the box: 0.1, 0.3, 0.5 and so on.
		for (double x = x0 + 0.1; x < x1; x += 0.2)
			for (double y = y0 + 0.1; y < y1; y += 0.2) {
				// The box of an L-shaped room also covers the missing corner; its points drop out
				// here.
				if (!inside_footprint (room, x, y))
					continue;
				bool free = true;
				for (const Surface &s : scene.mSurfaces) {
					// Floors and ceilings must be left out: the lower test point is 0.45 m above
					// the floor, so the floor itself would rule out every candidate. Surfaces of
					// other storeys do not count.
					if (s.mFloor != room.mFloor || s.mKind == "floor" || s.mKind == "ceiling")
						continue;
					// Tested at two heights, so that low furniture is noticed as well as what
					// stands at camera level. The surfaces are in the world frame and the grid in
					// the room frame, hence to_world.
					for (const double z : {0.45, options.mHeight})
						if (s.distance (scene.to_world (Vec3 (x, y, room.mFloorZ + z))) < 0.8)
							free = false;
				}
				if (free)
					candidates.emplace_back (x, y, room.mFloorZ);
			}
		// Also guarantees that candidates is not empty for the indexing below, as count is at
		// least 1 here.
		if (int (candidates.size ()) < count)
			throw std::runtime_error ("room \"" + room.mName + "\" has no room for " + std::to_string (count) + " cameras");
		std::vector<Vec3> chosen;
		// The first place is drawn from the seed and the room's number. The index stays in range
		// as long as uniform returns less than 1.
		chosen.push_back (candidates[std::size_t (uniform (key_of (options.mSeed, std::uint64_t (k), 11)) * double (candidates.size ()))]);
		// Each further camera takes the candidate whose nearest chosen place is farthest away. On
		// a line of places 0 to 4 with 1 chosen, 4 comes next at distance 3. A chosen place has
		// distance 0, so it is not taken again while others are left.
		while (int (chosen.size ()) < count) {
			std::size_t best = 0;
			double best_distance = -1;
			for (std::size_t i = 0; i < candidates.size (); i++) {
				double d = 1e30;
				for (const Vec3 &c : chosen)
					d = std::min (d, (candidates[i] - c).norm ());
				// Strictly greater: of equal distances the first candidate wins, which keeps the
				// choice reproducible.
				if (d > best_distance) {
					best_distance = d;
					best = i;
				}
			}
			chosen.push_back (candidates[best]);
		}
		for (const Vec3 &c : chosen) {
			Camera camera;
			camera.mIndex = int (ret.size ());
			// Depends on the seed and the camera's index alone. Each draw below mixes in its own
			// number, so a new draw with an unused number leaves the existing ones as they are.
			const std::uint64_t key = key_of (options.mSeed, std::uint64_t (camera.mIndex), 1);
			camera.mRoom = k;
			camera.mFloor = room.mFloor;
			// Moves the camera off the grid by up to 8 cm along x and y.
			const Vec3 jitter (0.16 * uniform (key ^ 1) - 0.08, 0.16 * uniform (key ^ 2) - 0.08, 0);
			// The draw spreads both ways about the chosen height and is then limited: height 1.6
			// with spread 0.4 can reach 2.0, which becomes 1.7.
			camera.mHeight = std::clamp (options.mHeight + options.mHeightSpread * (2 * uniform (key ^ 3) - 1), 1.3, 1.7);
			camera.mPosition = scene.to_world (c + jitter + Vec3 (0, 0, camera.mHeight));
			const double heading = 2 * PI * uniform (key ^ 4);
			const double pitch = options.mTiltDegrees * PI / 180 * (2 * uniform (key ^ 5) - 1);
			const double roll = options.mTiltDegrees * PI / 180 * (2 * uniform (key ^ 6) - 1);
			// The product acts from right to left: roll first, then pitch, then the heading about
			// the upright axis. The heading therefore turns a tilted camera without changing how
			// far it leans.
			camera.mRotation = (Eigen::AngleAxisd (heading, Vec3::UnitZ ()) * Eigen::AngleAxisd (pitch, Vec3::UnitY ()) * Eigen::AngleAxisd (roll, Vec3::UnitX ())).toRotationMatrix ();
			camera.mQuaternion = Eigen::Quaterniond (camera.mRotation);
			// q and -q are the same rotation; the one with w not negative is kept, so that the
			// files hold a single form.
			if (camera.mQuaternion.w () < 0)
				camera.mQuaternion.coeffs () = -camera.mQuaternion.coeffs ();
			// Rebuilt from the quaternion, so that the images are rendered with the rotation that
			// the files state and not with one that differs by rounding.
			camera.mRotation = camera.mQuaternion.toRotationMatrix ();
			const double sign = camera.mIndex % 2 == 0 ? 1 : -1;
			// Even cameras are brighter, odd ones darker. With an exposure of 0.2 the gain lies
			// between 1.12 and 1.2, or between 0.8 and 0.88.
			camera.mGain = 1 + options.mExposure * sign * (0.6 + 0.4 * uniform (key ^ 7));
			camera.mUuid = hex_uuid (mix (key ^ 8), mix (key ^ 9));
			camera.mView = "view-" + std::to_string (camera.mIndex);
			// Measures what really lies below the camera instead of assuming the room's floor
			// height. A negative mSurface means that the ray hit nothing.
			const Hit down = scene.cast (camera.mPosition, -Vec3::UnitZ ());
			if (down.mSurface < 0)
				throw std::runtime_error ("no floor under camera " + std::to_string (camera.mIndex));
			camera.mFloorZ = camera.mPosition.z () - down.mDistance;
			ret.push_back (camera);
		}
	}
	// A second pass, since it needs the position of every camera. All rooms are compared, so a
	// view through an opening counts too, and the indices come out in ascending order.
	for (Camera &a : ret)
		for (const Camera &b : ret)
			if (a.mIndex != b.mIndex && scene.clear (a.mPosition, b.mPosition))
				a.mVisibles.push_back (b.mIndex);
	return ret;
}

// The two images have a value for each pixel, while mCloud holds only the rays that hit, so its
// length differs between cameras.
struct Render {
	cv::Mat mColour;	// BGR, 8 bits
	cv::Mat mDepth;	// 16 bits, DEPTH_UNITS per metre, 0 where nothing is hit
	std::vector<float> mCloud;	// x, y, z, nx, ny, nz per point
};

// Rounds, then limits: 254.6 gives 255, -3 gives 0 and 300 gives 255. The L suffixes are needed
// because lround returns long and clamp takes one type.
unsigned char level (double value) {
	return (unsigned char) std::clamp (std::lround (value), 0L, 255L);
}

Render render (const Scene &scene, const Camera &camera, const Options &options, int threads) {
	Render ret;
	const int width = options.mWidth;
	const int height = width / 2;
	ret.mColour = cv::Mat (height, width, CV_8UC3);
	ret.mDepth = cv::Mat (height, width, CV_16UC1);
	// The last argument separates the random streams: image noise uses 2 here, cloud noise 3,
	// camera places 1 and 11.
	const std::uint64_t key = key_of (options.mSeed, std::uint64_t (camera.mIndex), 2);
	parallel_rows (height, threads, [&] (int j) {
		auto *colour = ret.mColour.ptr<cv::Vec3b> (j);
		auto *depth = ret.mDepth.ptr<std::uint16_t> (j);
		for (int i = 0; i < width; i++) {
			Colour sum {0, 0, 0};
			for (int b = 0; b < SUPERSAMPLE; b++)
				for (int a = 0; a < SUPERSAMPLE; a++) {
					// The samples lie at 0.25 and 0.75 of the pixel along each axis, which gives
					// four rays per pixel.
					const double u = (i + (a + 0.5) / SUPERSAMPLE) / width;
					const double v = (j + (b + 0.5) / SUPERSAMPLE) / height;
					const Vec3 d = camera.mRotation * direction_of (u, v);
					const Hit h = scene.cast (camera.mPosition, d);
					if (h.mSurface < 0)
						continue;
					const Colour c = scene.mSurfaces[std::size_t (h.mSurface)].colour_at (camera.mPosition + d * h.mDistance);
					for (int k = 0; k < 3; k++)
						sum[k] += c[k];
				}
			// Divides by all four samples, including those that hit nothing: a pixel with two hits
			// gets half the brightness.
			const double n = SUPERSAMPLE * SUPERSAMPLE;
			cv::Vec3b &px = colour[i];
			for (int k = 0; k < 3; k++) {
				double value = sum[std::size_t (k)] / n * camera.mGain;
				// The noise is computed from the pixel's number and channel instead of being drawn
				// from a shared generator, so the order in which threads reach the rows cannot
				// change it.
				if (options.mImageNoise > 0)
					value += options.mImageNoise * gaussian (key_of (key, std::uint64_t (j) * std::uint64_t (width) + std::uint64_t (i), std::uint64_t (k)));
				px[2 - k] = level (value);	// stored blue, green, red
			}
			// One ray through the centre instead of an average: across an edge, a mean of near and
			// far would be a depth at which there is no surface.
			const Vec3 d = camera.mRotation * direction_of ((i + 0.5) / width, (j + 0.5) / height);
			const Hit h = scene.cast (camera.mPosition, d);
			// 0 is reserved for rays that hit nothing, so a hit is stored as at least 1.
			depth[i] = h.mSurface < 0 ? 0 : std::uint16_t (std::clamp (std::lround (h.mDistance * DEPTH_UNITS), 1L, 65535L));
		}
	});
	const int cloud_width = options.mCloudWidth;
	const int cloud_height = cloud_width / 2;
	// One fixed slot of six floats per cell lets the threads write without locks; cells without a
	// hit are dropped later.
	std::vector<float> grid (std::size_t (cloud_width) * std::size_t (cloud_height) * 6);
	// Bytes and not vector<bool>, whose packed bits would make threads write to the same memory.
	std::vector<unsigned char> hit (std::size_t (cloud_width) * std::size_t (cloud_height));
	// The transpose of a rotation is its inverse, so this takes world directions into the camera
	// frame.
	const Eigen::Matrix3d to_camera = camera.mRotation.transpose ();
	const std::uint64_t noise_key = key_of (options.mSeed, std::uint64_t (camera.mIndex), 3);
	parallel_rows (cloud_height, threads, [&] (int j) {
		for (int i = 0; i < cloud_width; i++) {
			const std::size_t cell = std::size_t (j) * std::size_t (cloud_width) + std::size_t (i);
			const Vec3 local = direction_of ((i + 0.5) / cloud_width, (j + 0.5) / cloud_height);
			const Hit h = scene.cast (camera.mPosition, camera.mRotation * local);
			if (h.mSurface < 0)
				continue;
			double distance = h.mDistance;
			// Shifts the point along its own ray, so its direction from the camera stays exact
			// while its distance varies.
			if (options.mNoise > 0)
				distance += options.mNoise * gaussian (key_of (noise_key, cell));
			Vec3 normal = scene.mSurfaces[std::size_t (h.mSurface)].mNormal;
			// Both vectors are in the world frame here. A positive product means that the normal
			// points the same way as the ray, away from the camera, so it is turned round.
			if (normal.dot (camera.mRotation * local) > 0)
				normal = -normal;	// towards the camera
			const Vec3 p = local * distance;
			const Vec3 n = to_camera * normal;
			float *out = &grid[cell * 6];
			// The half turn about z negates x and y: (1, 2, 0.5) is stored as (-1, -2, 0.5). The
			// normals turn with the points, otherwise they would no longer face the camera.
			const double values[6] = {-p.x (), -p.y (), p.z (), -n.x (), -n.y (), n.z ()};
			for (int k = 0; k < 6; k++)
				out[k] = float (values[k]);
			hit[cell] = 1;
		}
	});
	// Runs on one thread and in cell order, so the order of the points does not depend on the
	// thread count.
	for (std::size_t c = 0; c < hit.size (); c++)
		if (hit[c])
			ret.mCloud.insert (ret.mCloud.end (), grid.begin () + std::ptrdiff_t (c * 6), grid.begin () + std::ptrdiff_t (c * 6 + 6));
	return ret;
}

// Writes a temporary file beside path and renames it over path, so that a
// link at path is replaced, never followed, and a failed write leaves the old
// file.
void save_text (const std::filesystem::path &path, const std::string &text) {
	// In the same folder as the target, because rename does not work across file systems. The
	// process number keeps two runs apart.
	const std::filesystem::path temporary = path.parent_path () / ("." + path.filename ().string () + ".ardan-sample-" + std::to_string (::getpid ()));
	// With O_EXCL an existing name makes the open fail, even when it is a link.
	const int file = ::open (temporary.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (file < 0)
		throw std::runtime_error ("cannot write " + path.string () + ": " + std::strerror (errno));
	std::size_t written = 0;
	while (written < text.size ()) {
		// write may take fewer bytes than asked, so the loop goes on from the count so far; an
		// interrupted call is simply repeated.
		const ssize_t step = ::write (file, text.data () + written, text.size () - written);
		if (step < 0 && errno == EINTR)
			continue;
		if (step <= 0)
			break;
		written += std::size_t (step);
	}
	// Saved at once, since close may change errno.
	const int error = written < text.size () ? errno : 0;
	// The order matters: close runs in any case, and rename only when all bytes were written and
	// close succeeded, so path never receives a partial file.
	if (::close (file) != 0 || error != 0 || ::rename (temporary.c_str (), path.c_str ()) != 0) {
		// Picked before unlink, which may set errno itself.
		const int reason = error != 0 ? error : errno;
		::unlink (temporary.c_str ());
		throw std::runtime_error ("cannot write " + path.string () + ": " + std::strerror (reason));
	}
}

// The extension of path selects the encoder. Encoding into memory lets images take the same
// temporary file and rename as the text files.
void save_image (const std::filesystem::path &path, const cv::Mat &image, const std::vector<int> &parameters) {
	std::vector<uchar> encoded;
	bool ok = false;
	// OpenCV may throw or return false; both end in one error that names the file.
	try {
		ok = cv::imencode (path.extension ().string (), image, encoded, parameters);
	} catch (const cv::Exception &) {
		ok = false;
	}
	if (!ok)
		throw std::runtime_error ("cannot encode " + path.string ());
	save_text (path, std::string (encoded.begin (), encoded.end ()));
}

// Makes the folders of sub below folder; a link on the way is replaced by a
// folder, so that nothing is written outside folder.
void make_folders (const std::filesystem::path &folder, const std::filesystem::path &sub) {
	// folder itself may be a link, as only the parts below it are examined.
	std::filesystem::path at = folder;
	for (const std::filesystem::path &name : sub) {
		at /= name;
		std::error_code ec;
		// symlink_status looks at the link and not at its target, so remove deletes the link and
		// leaves what it points to.
		if (std::filesystem::is_symlink (std::filesystem::symlink_status (at, ec)))
			std::filesystem::remove (at, ec);
		// A part that does not exist yet is no failure. create_directory sets ec anew and reports
		// no error for a folder that is already there.
		if (!ec || ec == std::errc::no_such_file_or_directory)
			std::filesystem::create_directory (at, ec);
		if (ec)
			throw std::runtime_error ("cannot create " + at.string () + ": " + ec.message ());
	}
}

// Binary little-endian PLY of float points with normals.
void save_cloud (const std::filesystem::path &path, const std::vector<float> &cloud) {
	// Six floats per point, in the order in which render stores them; the property lines below
	// must keep that order.
	const std::size_t count = cloud.size () / 6;
	std::string text = "ply\nformat binary_little_endian 1.0\ncomment ardan-sample depth-map cloud\nelement vertex " + std::to_string (count) + "\n";
	for (const char *name : {"x", "y", "z", "nx", "ny", "nz"})
		text += std::string ("property float ") + name + "\n";
	text += "end_header\n";
	// The floats are copied as they lie in memory, which matches the header on a little-endian
	// machine.
	text.append (reinterpret_cast<const char *> (cloud.data ()), cloud.size () * sizeof (float));
	save_text (path, text);
}

std::string mesh_text (const Scene &scene) {
	std::string ret = "# ardan-sample scene mesh, world frame, metres\no meshfix\n";
	char line[160];
	for (const Surface &s : scene.mSurfaces) {
		// The corners run once round the rectangle, which the two triangles below depend on.
		const Vec3 corners[4] = {s.mOrigin, s.mOrigin + s.mAxisS * s.mSizeS, s.mOrigin + s.mAxisS * s.mSizeS + s.mAxisT * s.mSizeT, s.mOrigin + s.mAxisT * s.mSizeT};
		for (const Vec3 &c : corners) {
			std::snprintf (line, sizeof (line), "v %.6f %.6f %.6f\n", c.x (), c.y (), c.z ());
			ret += line;
		}
	}
	for (std::size_t i = 0; i < scene.mSurfaces.size (); i++) {
		// OBJ counts vertices from 1 and each surface adds four: surface 2 starts at 9 and gives
		// the faces 9 10 11 and 9 11 12, which share a diagonal.
		const std::size_t b = i * 4 + 1;
		std::snprintf (line, sizeof (line), "f %zu %zu %zu\nf %zu %zu %zu\n", b, b + 1, b + 2, b, b + 2, b + 3);
		ret += line;
	}
	return ret;
}

// ordered_json keeps the order of insertion, so the same values give the same text.
std::string json_text (const nlohmann::ordered_json &j) {
	return j.dump (1, '\t') + "\n";
}

nlohmann::ordered_json pose_json (const Camera &c) {
	return {
		{"rotation", {{"x", c.mQuaternion.x ()}, {"y", c.mQuaternion.y ()}, {"z", c.mQuaternion.z ()}, {"w", c.mQuaternion.w ()}}},
		{"translation", {{"x", c.mPosition.x ()}, {"y", c.mPosition.y ()}, {"z", c.mPosition.z ()}}},
	};
}

nlohmann::ordered_json gga_json (const Camera &c) {
	char lat[32], lon[32], alt[32];
	// A made-up position that follows the camera linearly: each metre of y adds 0.0001, so y =
	// -2.25 gives "3112.345375". Latitude, longitude and altitude are stored as text.
	std::snprintf (lat, sizeof (lat), "%.6f", 3112.345600 + 0.0001 * c.mPosition.y ());
	std::snprintf (lon, sizeof (lon), "%.6f", 12128.456700 + 0.0001 * c.mPosition.x ());
	std::snprintf (alt, sizeof (alt), "%.2f", 12.5 + c.mPosition.z ());
	return {{"StatusIndicator", 4}, {"satellitesCount", 12}, {"lat", lat}, {"lon", lon}, {"alt", alt}};
}

nlohmann::ordered_json vision_json (const Options &options, const std::vector<Camera> &cameras) {
	auto entries = nlohmann::ordered_json::array ();
	for (const Camera &c : cameras) {
		auto visibles = nlohmann::ordered_json::array ();
		// Lists the visible cameras by view name, whereas panorama_json lists their indices. The
		// lookup works because an index is also a position in cameras.
		for (const int v : c.mVisibles)
			visibles.push_back (cameras[std::size_t (v)].mView);
		entries.push_back ({
			{"uuid", c.mUuid},
			{"id_view", c.mView},
			{"is_main_view", true},
			{"group", 0},
			{"subgroup", c.mFloor},
			{"id_room", c.mRoom},
			{"pose", pose_json (c)},
			{"ggaLocation", gga_json (c)},
			{"visibles", visibles},
		});
	}
	nlohmann::ordered_json ret = {{"version", options.mVersion}, {"adjustAxisZ", true}, {"sweepLocations", entries}};
	if (options.mVersion == "2.0")
		ret["sweepLocations2"] = entries;
	return ret;
}

// The panorama list in the world frame (identity house matrix), so the
// point cloud and colouring run without the house alignment; the house
// alignment rewrites it in the house frame.
nlohmann::ordered_json panorama_json (const std::vector<Camera> &cameras) {
	// "puck" has the camera's x and y but the height of the surface measured below it.
	auto entries = nlohmann::ordered_json::array ();
	for (const Camera &c : cameras)
		entries.push_back ({
			{"id", c.mIndex},
			{"uuid", c.mUuid},
			{"pose", pose_json (c)},
			{"puck", {{"x", c.mPosition.x ()}, {"y", c.mPosition.y ()}, {"z", c.mFloorZ}}},
			{"group", 1},
			{"subgroup", c.mFloor},
			{"device", c.mIndex},
			{"subdevice", 0},
			{"room", c.mRoom},
			{"ggaLocation", gga_json (c)},
			{"visibles", c.mVisibles},
		});
	return {{"sweepLocations", entries}};
}

std::string setting_xml (const Options &options, long long points) {
	const int w = options.mWidth;
	// The working size is the panorama's own up to 1024: width 2048 gives 1024 x 512, width 512
	// stays 512 x 256.
	const int rescaled = std::min (w, 1024);
	// A quarter of the points, rounded up to the next 10000, but at least 50000: 131072 points
	// give 40000 and so 50000, while 12582912 points give 3150000.
	const long long chunk = std::max (50000LL, (points / 4 + 9999) / 10000 * 10000);
	std::ostringstream out;
	out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
		<< "<!-- ardan-sample: sizes for tests; every other key keeps its default -->\n"
		<< "<_Tessaray>\n"
		<< "\t<ICPMatrixProcess>\n"
		<< "\t\t<mPanoramaImageWidthLimit v=\"" << w << "\"/>\n"
		<< "\t\t<mPanoramaImageHeightLimit v=\"" << w / 2 << "\"/>\n"
		<< "\t\t<mPanoramaImageWidth v=\"" << rescaled << "\"/>\n"
		<< "\t\t<mPanoramaImageHeight v=\"" << rescaled / 2 << "\"/>\n"
		<< "\t\t<mPanoramaDepthmapWidth v=\"256\"/>\n"
		<< "\t\t<mPanoramaDepthmapHeight v=\"128\"/>\n"
		<< "\t\t<mFileWriterBufferSize v=\"16777216\"/>\n"
		<< "\t</ICPMatrixProcess>\n"
		<< "\t<PointCloudProcess>\n"
		<< "\t\t<mPointCloudUniformChunkCapacity v=\"" << chunk << "\"/>\n"
		<< "\t\t<mFileWriterBufferSize v=\"16777216\"/>\n"
		<< "\t</PointCloudProcess>\n"
		<< "\t<PointCloudColorProcess>\n"
		<< "\t\t<mFileWriterBufferSize v=\"16777216\"/>\n"
		<< "\t</PointCloudColorProcess>\n"
		<< "</_Tessaray>\n";
	return out.str ();
}

// Records the values in use after the preset was applied. The thread count is not among them, as
// it does not affect the files.
nlohmann::ordered_json options_json (const Options &o) {
	return {
		{"layout", layout_name (o.mLayout)},
		{"yaw_degrees", o.mYawDegrees},
		{"offset", {o.mOffset.x (), o.mOffset.y (), o.mOffset.z ()}},
		{"seed", o.mSeed},
		{"panoramas", o.mPanoramas},
		{"height", o.mHeight},
		{"height_spread", o.mHeightSpread},
		{"tilt_degrees", o.mTiltDegrees},
		{"exposure", o.mExposure},
		{"width", o.mWidth},
		{"cloud_width", o.mCloudWidth},
		{"version", o.mVersion},
		{"vorna_type", o.mVornaType},
		{"noise", o.mNoise},
		{"image_noise", o.mImageNoise},
		{"size", o.mSize},
	};
}

// Call this after rendering, because the cameras' point counts are part of the result.
nlohmann::ordered_json truth_json (const Scene &scene, const Options &options, const std::vector<Camera> &cameras) {
	nlohmann::ordered_json ret;
	ret["format"] = "ardan-sample truth 1";
	ret["options"] = options_json (options);
	ret["conventions"] = {
		{"frame", "world frame of caches/vision.json, z up, metres; outputs in the house frame map to it by caches/floorplan/house_matrix.json"},
		{"pose", "rotation (x, y, z, w) and translation map camera to world coordinates"},
		{"image", "equirectangular; u = 0.5 looks along camera -y, u = 0.25 along +x, v = 0 along +z"},
		{"depth_png", "caches/depthmap_vis: distance along the pixel's ray, 256 levels per metre, 0 where nothing is hit"},
		{"depth_cloud", "caches/depthmap: R_z(pi) p for camera-frame points p, normals towards the camera"},
		{"colour", "surface colours are RGB before the panorama's exposure gain"},
	};
	write_scene (scene, ret);
	auto floors = nlohmann::ordered_json::array ();
	// Takes the first room found on each floor, and the break stops a second one from adding the
	// floor again. Adding the z offset is enough for the world height, as a yaw about z does not
	// change it.
	for (int f = 0; f < scene.mFloorCount; f++)
		for (const Room &r : scene.mRooms)
			if (r.mFloor == f) {
				floors.push_back ({{"floor", f}, {"subgroup", f}, {"name", r.mName}, {"z", r.mFloorZ + scene.mOffset.z ()}});
				break;
			}
	ret["floors"] = floors;
	auto list = nlohmann::ordered_json::array ();
	double mean = 0;
	for (const Camera &c : cameras) {
		// Each height adds its share of the mean, so no division by zero can occur when there are
		// no cameras.
		mean += c.mHeight / double (cameras.size ());
		list.push_back ({
			{"index", c.mIndex},
			{"uuid", c.mUuid},
			{"id_view", c.mView},
			{"room", c.mRoom},
			{"floor", c.mFloor},
			{"position", {c.mPosition.x (), c.mPosition.y (), c.mPosition.z ()}},
			{"rotation", {c.mQuaternion.x (), c.mQuaternion.y (), c.mQuaternion.z (), c.mQuaternion.w ()}},
			{"floor_z", c.mFloorZ},
			{"height", c.mHeight},
			{"exposure", c.mGain},
			{"visibles", c.mVisibles},
			{"cloud_points", c.mCloudPoints},
		});
	}
	ret["cameras"] = list;
	ret["mean_camera_height"] = mean;
	return ret;
}

} // namespace

// Builds the scene, places the cameras, renders and saves one camera at a time, then writes the
// files that describe them. Files are replaced one by one, so a failure midway leaves the earlier
// ones in place.
Summary write_project (const std::filesystem::path &folder, const Options &options, int threads) {
	const Scene scene = build_scene (options.mLayout, options.mYawDegrees, options.mOffset);
	// Comes before any folder is made, so a placement that fails leaves the disk untouched.
	std::vector<Camera> cameras = place_cameras (scene, options);
	std::error_code made;
	std::filesystem::create_directories (folder, made);
	if (made)
		throw std::runtime_error ("cannot create " + folder.string () + ": " + made.message ());
	// make_folders walks each part of the path, so the first entry also creates caches.
	for (const char *sub : {"caches/images", "caches/depthmap", "caches/depthmap_vis", "caches/floorplan"})
		make_folders (folder, sub);
	Summary ret;
	// By reference, because mCloudPoints is set for truth_json. The images and points are released
	// after each turn, so memory holds one camera's data at a time.
	for (Camera &c : cameras) {
		const Render rendered = render (scene, c, options, threads);
		c.mCloudPoints = (long long) (rendered.mCloud.size () / 6);
		ret.mCloudPoints += c.mCloudPoints;
		save_image (folder / "caches/images" / (c.mUuid + ".jpg"), rendered.mColour, {cv::IMWRITE_JPEG_QUALITY, 95});
		// PNG keeps the 16-bit depths exactly, which JPEG could not; the compression level affects
		// only size and speed.
		save_image (folder / "caches/depthmap_vis" / (c.mUuid + ".png"), rendered.mDepth, {cv::IMWRITE_PNG_COMPRESSION, 1});
		save_cloud (folder / "caches/depthmap" / (c.mUuid + ".ply"), rendered.mCloud);
	}
	save_text (folder / "caches/floorplan/meshfix.obj", mesh_text (scene));
	save_text (folder / "caches/vision.json", json_text (vision_json (options, cameras)));
	save_text (folder / "caches/panorama.json", json_text (panorama_json (cameras)));
	const nlohmann::ordered_json split = {
		{"ICPMatrixProcess", nlohmann::ordered_json::object ()},
		{"PointCloudProcess", nlohmann::ordered_json::object ()},
		{"PointCloudColorProcess", nlohmann::ordered_json::object ()},
		{"Common", {{"resolution", {{"cx", options.mWidth}, {"cy", options.mWidth / 2}, {"high", false}}}, {"vorna_type", options.mVornaType}}},
	};
	save_text (folder / "caches/split_data.json", json_text (split));
	auto groups = nlohmann::ordered_json::array ();
	for (int f = 0; f < scene.mFloorCount; f++) {
		// Leaves out floors without a camera, as can happen when there are fewer panoramas than
		// rooms.
		const bool used = std::any_of (cameras.begin (), cameras.end (), [f] (const Camera &c) { return c.mFloor == f; });
		if (used)
			groups.push_back ({{"subgroup", f}, {"name", f == 0 ? "Ground floor" : "Floor " + std::to_string (f)}});
	}
	save_text (folder / "caches/floor_group.json", json_text ({{"floor_group", groups}}));
	// The identifier comes from the seed and the creation time is a constant, so that equal
	// options give equal bytes.
	const nlohmann::ordered_json project = {
		{"protocol", "ardan-sample/1"},
		{"version", "1.0"},
		{"description", "synthetic sample project"},
		{"category", "sample"},
		{"uuid", hex_uuid (mix (options.mSeed ^ 0xA5A5), mix (options.mSeed ^ 0x5A5A))},
		{"sceneNum", "1"},
		{"dataSource", options.mVornaType},
		{"create_time", 1700000000},
		{"create_time_s", "2023-11-14 22:13:20"},
		{"state", {{"done", false}, {"crashed", false}, {"expect_time", 0}, {"expect_time_s", ""}, {"progress", 0.0}}},
	};
	save_text (folder / "project.json", json_text (project));
	// Needs the total point count for the chunk size, so it has to follow the render loop.
	save_text (folder / "setting.xml", setting_xml (options, ret.mCloudPoints));
	save_text (folder / "sample_truth.json", json_text (truth_json (scene, options, cameras)));
	return ret;
}

// Runs the placement for its exceptions and drops the cameras. Since placement depends on the
// options alone, write_project will arrive at the same places. Number ranges are not tested here.
void check_options (const Options &options) {
	(void) place_cameras (build_scene (options.mLayout, options.mYawDegrees, options.mOffset), options);
}

} // namespace sample
