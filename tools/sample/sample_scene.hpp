#pragma once

// The synthetic scene of a sample scan project: rooms of flat-coloured
// rectangles with painted lines, the rays through them and the colour each
// surface shows. The generator renders the project from it; the test checker
// reads the same model back from the project's truth file to measure what
// the processes made of it.
//
// Frames: every surface is stored in the world frame of caches/vision.json
// (z up, metres). The rooms stand at a yaw about z and an offset; in the
// room frame (before yaw and offset) every wall is parallel to x or y.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

using Vec3 = Eigen::Vector3d;
// Red, green, blue in 0..255.
using Colour = std::array<double, 3>;

// A painted rectangle in a surface's own (s, t) coordinates, metres from
// the surface's origin corner; later paints cover earlier ones.
struct Paint {
	double mS0, mS1, mT0, mT1;
	Colour mColour;
};

// A flat rectangle: the points origin + s * axis_s + t * axis_t with s in
// [0, size_s] and t in [0, size_t]. normal is the side the scene is seen
// from (into the room for walls, floors and ceilings; outwards for
// furniture). Surfaces are hit from either side.
struct Surface {
	int mId = 0;
	std::string mKind;	// "wall", "floor", "ceiling", "furniture", "passage"
	int mRoom = 0;		// room index; passages take the first room they join
	int mFloor = 0;		// storey, 0 at the bottom
	Vec3 mOrigin = Vec3::Zero ();
	Vec3 mAxisS = Vec3::UnitX ();	// unit vector
	Vec3 mAxisT = Vec3::UnitY ();	// unit vector, orthogonal to mAxisS
	double mSizeS = 0;
	double mSizeT = 0;
	Vec3 mNormal = Vec3::UnitZ ();	// unit, orthogonal to both axes
	Colour mColour {};
	std::vector<Paint> mPaints;

	// The colour at surface coordinates (s, t).
	Colour colour_at (double s, double t) const;
	// The colour at the point of the surface closest to p.
	Colour colour_at (const Vec3 &p) const;
	// Distance from p to the rectangle (not only its plane).
	double distance (const Vec3 &p) const;
	// (s, t) of the projection of p on the plane.
	Eigen::Vector2d coordinates (const Vec3 &p) const;
};

struct Hit {
	int mSurface = -1;	// index into Scene::mSurfaces, -1: nothing hit
	double mDistance = 0;
};

struct Room {
	int mIndex = 0;
	int mFloor = 0;
	std::string mName;
	// The footprint as rectangles in the room frame (x0, y0, x1, y1).
	std::vector<std::array<double, 4>> mFootprint;
	double mFloorZ = 0;
	double mHeight = 0;
};

struct Scene {
	std::vector<Surface> mSurfaces;
	std::vector<Room> mRooms;
	// World from room frame: rotation about z by the yaw, then the offset.
	double mYawDegrees = 0;
	Vec3 mOffset = Vec3::Zero ();
	int mFloorCount = 1;

	Eigen::Matrix3d room_axes () const;	// columns: room x, y, z in the world
	Vec3 to_world (const Vec3 &room_point) const;

	// The closest surface along the ray (direction of unit length) beyond
	// min_distance and before max_distance.
	Hit cast (const Vec3 &origin, const Vec3 &direction, double min_distance = 1e-9, double max_distance = 1e30) const;
	// Nothing blocks the straight segment from a to b.
	bool clear (const Vec3 &a, const Vec3 &b) const;
	// The surface nearest to p and its distance (-1 when there is none).
	Hit nearest (const Vec3 &p) const;
};

// The layouts the generator builds, in the room frame, then placed in the
// world by yaw and offset.
enum class Layout { BOX, L_SHAPE, TWO_ROOMS, TWO_FLOORS };

bool parse_layout (const std::string &text, Layout &layout);
const char *layout_name (Layout layout);

Scene build_scene (Layout layout, double yaw_degrees, const Vec3 &offset);

// A counter-based random source: the same key gives the same numbers,
// whatever order or thread asks.
std::uint64_t mix (std::uint64_t key);
double uniform (std::uint64_t key);	// in [0, 1)
double gaussian (std::uint64_t key);	// standard normal
std::uint64_t key_of (std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0);

// The scene's part of the truth file ("house", "rooms", "surfaces") and back.
void write_scene (const Scene &scene, nlohmann::ordered_json &truth);
Scene read_scene (const nlohmann::json &truth);

} // namespace sample
