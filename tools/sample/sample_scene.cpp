// The sample scene: layouts of rooms in the room frame, placed in the world
// by yaw and offset; ray casts and colours over its rectangles.

#include "sample_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sample {

namespace {

constexpr double PI = 3.141592653589793;
// Rectangles that meet along an edge both take a ray through the seam.
constexpr double SEAM = 1e-9;

// Whole levels, as the truth file keeps them.
Colour scaled (const Colour &c, double factor) {
	// Rounding here means that colour_json loses nothing later. {198, 86, 72} at 0.55 is 108.9,
	// 47.3, 39.6 and becomes {109, 47, 40}.
	return {std::round (c[0] * factor), std::round (c[1] * factor), std::round (c[2] * factor)};
}

const Colour FLOOR_WOOD {156, 112, 76};
const Colour FLOOR_TILE {118, 128, 140};
const Colour TILE_LINE {70, 56, 44};
const Colour CEILING {238, 236, 226};
const Colour SKIRTING {58, 46, 38};
const Colour DOOR_FRAME {84, 60, 40};
const Colour WINDOW_FRAME {46, 48, 58};
const Colour GLASS {168, 208, 236};
const Colour EDGE_LINE {34, 34, 34};

// Wall colours; each room starts at its own place in the list.
const Colour WALLS[] = {
	{198, 86, 72}, {84, 138, 198}, {224, 196, 92}, {104, 170, 110}, {168, 108, 182}, {232, 150, 88}, {116, 190, 188}, {204, 204, 196},
};
constexpr int WALL_COUNT = int (sizeof (WALLS) / sizeof (WALLS[0]));

// mS0 must be below mS1. Both are measured from the corner where the wall starts, so the same
// opening has different values in two walls that run in opposite directions.
struct DOOR {
	double mS0, mS1, mHeight;	// along the wall, from the floor
};

// One wall's features; the default is a plain wall with neither window nor door.
struct WALL_EDGE {
	bool mWindow = false;
	std::vector<DOOR> mDoors;
};

// Builds surfaces in the room frame; place () then moves them to the world.
class Builder {
public:
	// Keeps a reference to the scene and appends to it, so the scene must outlive the builder.
	explicit Builder (Scene &scene) : mScene (scene) {}

	// The two axes must be unit vectors at right angles, because later lookups measure along them
	// with plain dot products. The returned reference points into a growing vector and holds only
	// until the next add, so paint a surface before adding another.
	Surface &add (const char *kind, int room, int floor, const Vec3 &origin, const Vec3 &axis_s, double extent_s, const Vec3 &axis_t, double extent_t, const Vec3 &normal, const Colour &colour) {
		Surface surface;
		// The id equals the surface's index in the scene, which is also what cast and nearest
		// return.
		surface.mId = int (mScene.mSurfaces.size ());
		surface.mKind = kind;
		surface.mRoom = room;
		surface.mFloor = floor;
		surface.mOrigin = origin;
		surface.mAxisS = axis_s;
		surface.mAxisT = axis_t;
		surface.mSizeS = extent_s;
		surface.mSizeT = extent_t;
		surface.mNormal = normal;
		surface.mColour = colour;
		mScene.mSurfaces.push_back (surface);
		return mScene.mSurfaces.back ();
	}

	// A room: its outline counter-clockwise in the room frame (walls face
	// inwards), the rectangles of its footprint, its storey and height.
	void room (const std::string &name, int floor, double z0, double height, const std::vector<Eigen::Vector2d> &outline, const std::vector<std::array<double, 4>> &footprint, const std::vector<WALL_EDGE> &edges, const Colour &floor_colour) {
		Room record;
		record.mIndex = int (mScene.mRooms.size ());
		record.mFloor = floor;
		record.mName = name;
		record.mFootprint = footprint;
		record.mFloorZ = z0;
		record.mHeight = height;
		mScene.mRooms.push_back (record);
		const int index = record.mIndex;
		for (std::size_t i = 0; i < outline.size (); i++) {
			const Eigen::Vector2d a = outline[i];
			// The modulo closes the outline: with four corners, wall 3 runs from corner 3 back to
			// corner 0.
			const Eigen::Vector2d b = outline[(i + 1) % outline.size ()];
			// edges may be shorter than the outline; the walls left over are plain.
			const WALL_EDGE edge = i < edges.size () ? edges[i] : WALL_EDGE ();
			// Room 1 starts at entry 3, so its wall 2 takes entry 5, and the list wraps around
			// after its last colour.
			wall (index, floor, z0, height, a, b, edge, WALLS[(index * 3 + int (i)) % WALL_COUNT]);
		}
		// An outline that is not a rectangle needs several footprint rectangles, which together
		// must cover it without overlap: the L shape uses two. Nothing here checks them against
		// the outline.
		for (const auto &r : footprint) {
			Surface &floor_surface = add ("floor", index, floor, Vec3 (r[0], r[1], z0), Vec3::UnitX (), r[2] - r[0], Vec3::UnitY (), r[3] - r[1], Vec3::UnitZ (), floor_colour);
			// Must come before the ceiling is added, as that may reallocate the surfaces and leave
			// floor_surface dangling.
			tiles (floor_surface, r[0], r[1]);
			Surface &ceiling = add ("ceiling", index, floor, Vec3 (r[0], r[1], z0 + height), Vec3::UnitX (), r[2] - r[0], Vec3::UnitY (), r[3] - r[1], -Vec3::UnitZ (), CEILING);
			(void) ceiling;
		}
	}

	// A closed box standing on the floor (no bottom; no back face when it
	// stands against a wall on that side).
	void box (int room, int floor, const Vec3 &low, const Vec3 &high, const Colour &side, const Colour &top, int no_face = -1) {
		// low must lie below high in all three coordinates, or the sizes turn negative.
		const Vec3 size = high - low;
		// faces: 0 -y, 1 +x, 2 +y, 3 -x
		const struct {
			// Each face starts at a bottom corner and runs counter-clockwise around the box seen
			// from above, with its normal pointing outwards.
			Vec3 mOrigin, mAxisS;
			double mSizeS;
			Vec3 mNormal;
		} faces[4] = {
			{Vec3 (low.x (), low.y (), low.z ()), Vec3::UnitX (), size.x (), -Vec3::UnitY ()},
			{Vec3 (high.x (), low.y (), low.z ()), Vec3::UnitY (), size.y (), Vec3::UnitX ()},
			{Vec3 (high.x (), high.y (), low.z ()), -Vec3::UnitX (), size.x (), Vec3::UnitY ()},
			{Vec3 (low.x (), high.y (), low.z ()), -Vec3::UnitY (), size.y (), -Vec3::UnitX ()},
		};
		for (int i = 0; i < 4; i++) {
			// The default of -1 matches no face. The layouts pass 0 for the box that stands 0.02 m
			// off the wall at y = 0, dropping the side turned to that wall.
			if (i == no_face)
				continue;
			Surface &face = add ("furniture", room, floor, faces[i].mOrigin, faces[i].mAxisS, faces[i].mSizeS, Vec3::UnitZ (), size.z (), faces[i].mNormal, side);
			border (face);
		}
		Surface &top_face = add ("furniture", room, floor, Vec3 (low.x (), low.y (), high.z ()), Vec3::UnitX (), size.x (), Vec3::UnitY (), size.y (), Vec3::UnitZ (), top);
		border (top_face);
	}

	// The passage through a wall of the given thickness between two rooms:
	// a door opening at y in [y0, y1] from x0 to x1, of the given height.
	void passage (int room, int floor, double x0, double x1, double y0, double y1, double z0, double height) {
		// Two sides facing each other, a head facing down and a strip of floor. They close the gap
		// inside the wall's thickness, which neither room's walls nor footprint cover; without
		// them rays could leave through the gap.
		add ("passage", room, floor, Vec3 (x0, y0, z0), Vec3::UnitX (), x1 - x0, Vec3::UnitZ (), height, Vec3::UnitY (), DOOR_FRAME);
		add ("passage", room, floor, Vec3 (x0, y1, z0), Vec3::UnitX (), x1 - x0, Vec3::UnitZ (), height, -Vec3::UnitY (), DOOR_FRAME);
		add ("passage", room, floor, Vec3 (x0, y0, z0 + height), Vec3::UnitX (), x1 - x0, Vec3::UnitY (), y1 - y0, -Vec3::UnitZ (), DOOR_FRAME);
		add ("passage", room, floor, Vec3 (x0, y0, z0), Vec3::UnitX (), x1 - x0, Vec3::UnitY (), y1 - y0, Vec3::UnitZ (), FLOOR_WOOD);
	}

private:
	// One wall from a to b: pieces around its doors, every piece with the
	// wall's paints in the wall's own coordinates.
	void wall (int room, int floor, double z0, double height, const Eigen::Vector2d &a, const Eigen::Vector2d &b, const WALL_EDGE &edge, const Colour &colour) {
		// The corners a and b must differ, since the direction is divided by this length.
		const double length = (b - a).norm ();
		const Eigen::Vector2d dir = (b - a) / length;
		const Vec3 axis_s (dir.x (), dir.y (), 0);
		// This is the direction turned left by 90 degrees. For a counter-clockwise outline that is
		// inwards: a wall from (0, 0) to (5, 0) gets the normal (0, 1).
		const Vec3 normal (-dir.y (), dir.x (), 0);
		const Vec3 origin (a.x (), a.y (), z0);
		std::vector<Paint> paints;
		const Colour line = scaled (colour, 0.55);
		// Paints are in metres along the wall and up from the floor. Order matters, because
		// colour_at lets a later paint cover an earlier one.
		paints.push_back ({0, length, 0, 0.10, SKIRTING});
		// Vertical lines stop short of the far corner: a wall of 4 m gets them at 0.6, 1.6, 2.6
		// and 3.6.
		for (double x = 0.6; x < length - 0.3; x += 1.0)
			paints.push_back ({x - 0.012, x + 0.012, 0.10, height - 0.04, line});
		paints.push_back ({0, length, 1.00, 1.025, line});
		paints.push_back ({0, length, height - 0.04, height, line});
		// A window is only paint on a solid wall, so rays still stop there. The frame goes first,
		// the glass covers its middle and the thin bar covers the glass.
		if (edge.mWindow) {
			const double c = length / 2;
			paints.push_back ({c - 0.66, c + 0.66, 0.84, 2.06, WINDOW_FRAME});
			paints.push_back ({c - 0.60, c + 0.60, 0.90, 2.00, GLASS});
			paints.push_back ({c - 0.015, c + 0.015, 0.90, 2.00, WINDOW_FRAME});
		}
		// The frame is painted on the wall beside and above the opening, 0.07 m wide, and leaves
		// the opening's size as it is.
		for (const DOOR &d : edge.mDoors) {
			paints.push_back ({d.mS0 - 0.07, d.mS0, 0, d.mHeight + 0.07, DOOR_FRAME});
			paints.push_back ({d.mS1, d.mS1 + 0.07, 0, d.mHeight + 0.07, DOOR_FRAME});
			paints.push_back ({d.mS0 - 0.07, d.mS1 + 0.07, d.mHeight, d.mHeight + 0.07, DOOR_FRAME});
		}
		// Pieces: full-height spans between doors, and the lintel over each.
		std::vector<DOOR> doors = edge.mDoors;
		// The sweep below moves from one door to the next, so the doors must be in order along the
		// wall. They must not overlap either.
		std::sort (doors.begin (), doors.end (), [] (const DOOR &x, const DOOR &y) { return x.mS0 < y.mS0; });
		double s = 0;
		const auto piece = [&] (double s0, double s1, double t0, double t1) {
			// Drops empty pieces, such as the span before a door that starts at the corner or the
			// lintel over a door as high as the room.
			if (s1 - s0 <= 0 || t1 - t0 <= 0)
				return;
			// Later pieces may move this reference, so the paints are added before the next piece
			// is made.
			Surface &piece_surface = add ("wall", room, floor, origin + axis_s * s0 + Vec3::UnitZ () * t0, axis_s, s1 - s0, Vec3::UnitZ (), t1 - t0, normal, colour);
			// Paints that touch the piece are shifted to its own origin but not cut to its size.
			// Over a door from 1.4 to 2.3 that is 2.1 high, the head of the frame, 1.33 to 2.37
			// along the wall, becomes -0.07 to 0.97. The overhang does no harm, as lookups stay
			// within the surface.
			for (const Paint &p : paints)
				if (p.mS1 > s0 && p.mS0 < s1 && p.mT1 > t0 && p.mT0 < t1)
					piece_surface.mPaints.push_back ({p.mS0 - s0, p.mS1 - s0, p.mT0 - t0, p.mT1 - t0, p.mColour});
		};
		// s is where the wall built so far ends. A 4 m wall, 2.7 high, with that door yields a
		// full piece from 0 to 1.4, a lintel from 1.4 to 2.3 between heights 2.1 and 2.7, and a
		// full piece from 2.3 to 4.
		for (const DOOR &d : doors) {
			piece (s, d.mS0, 0, height);
			piece (d.mS0, d.mS1, d.mHeight, height);
			s = d.mS1;
		}
		piece (s, length, 0, height);
	}

	// Tile lines every 0.6 m of the room frame, so they run on across rectangles.
	static void tiles (Surface &surface, double x0, double y0) {
		constexpr double step = 0.6;
		constexpr double half = 0.011;
		for (double x = std::ceil (x0 / step) * step; x < x0 + surface.mSizeS; x += step)
			if (x - x0 > half)
				surface.mPaints.push_back ({x - x0 - half, x - x0 + half, 0, surface.mSizeT, TILE_LINE});
		for (double y = std::ceil (y0 / step) * step; y < y0 + surface.mSizeT; y += step)
			if (y - y0 > half)
				surface.mPaints.push_back ({0, surface.mSizeS, y - y0 - half, y - y0 + half, TILE_LINE});
	}

	// Four strips of 0.02 m just inside the edges, which make the outlines of a plain box visible
	// in the images.
	static void border (Surface &surface) {
		constexpr double w = 0.02;
		const double s = surface.mSizeS;
		const double t = surface.mSizeT;
		surface.mPaints.push_back ({0, s, 0, w, EDGE_LINE});
		surface.mPaints.push_back ({0, s, t - w, t, EDGE_LINE});
		surface.mPaints.push_back ({0, w, 0, t, EDGE_LINE});
		surface.mPaints.push_back ({s - w, s, 0, t, EDGE_LINE});
	}

	Scene &mScene;
};

// Counter-clockwise from the low corner, as room () needs. Walls are therefore numbered 0 at y0, 1
// at x1, 2 at y1 and 3 at x0, and the edge lists in build_scene follow that order.
std::vector<Eigen::Vector2d> rectangle (double x0, double y0, double x1, double y1) {
	return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Overwrites the surfaces, so it must run exactly once per scene. Origins are turned and shifted,
// directions only turned. The room records are left in the room frame.
void place (Scene &scene) {
	const Eigen::Matrix3d axes = scene.room_axes ();
	for (Surface &s : scene.mSurfaces) {
		s.mOrigin = axes * s.mOrigin + scene.mOffset;
		s.mAxisS = axes * s.mAxisS;
		s.mAxisT = axes * s.mAxisT;
		s.mNormal = axes * s.mNormal;
	}
}

nlohmann::ordered_json vec_json (const Vec3 &v) {
	return nlohmann::ordered_json::array ({v.x (), v.y (), v.z ()});
}

Vec3 json_vec (const nlohmann::json &j) {
	if (!j.is_array () || j.size () != 3)
		throw std::runtime_error ("a vector of three numbers expected");
	return Vec3 (j[0].get<double> (), j[1].get<double> (), j[2].get<double> ());
}

nlohmann::ordered_json colour_json (const Colour &c) {
	// Written as whole numbers; a colour with fractions would not read back the same.
	return nlohmann::ordered_json::array ({int (std::lround (c[0])), int (std::lround (c[1])), int (std::lround (c[2]))});
}

Colour json_colour (const nlohmann::json &j) {
	if (!j.is_array () || j.size () != 3)
		throw std::runtime_error ("a colour of three numbers expected");
	return {j[0].get<double> (), j[1].get<double> (), j[2].get<double> ()};
}

} // namespace

Colour Surface::colour_at (double s, double t) const {
	// Searches from the last paint to the first, so the one painted last wins. The ranges are half
	// open: on the edge shared by two paints, the one that starts there applies.
	for (auto i = mPaints.rbegin (); i != mPaints.rend (); ++i)
		if (s >= i->mS0 && s < i->mS1 && t >= i->mT0 && t < i->mT1)
			return i->mColour;
	return mColour;
}

Eigen::Vector2d Surface::coordinates (const Vec3 &p) const {
	// Coordinates along the two axes, measured from the origin corner. The part of p along the
	// normal drops out, so p need not lie on the surface.
	const Vec3 offset = p - mOrigin;
	return Eigen::Vector2d (offset.dot (mAxisS), offset.dot (mAxisT));
}

Colour Surface::colour_at (const Vec3 &p) const {
	const Eigen::Vector2d coords = coordinates (p);
	// A measured point may project slightly outside the rectangle; it gets the colour at the
	// nearest edge.
	return colour_at (std::clamp (coords.x (), 0.0, mSizeS), std::clamp (coords.y (), 0.0, mSizeT));
}

double Surface::distance (const Vec3 &p) const {
	const Vec3 offset = p - mOrigin;
	// Clamping finds the closest point of the rectangle, and what remains of the offset is the
	// distance. On a surface 2 m long, a point in its plane at s = 3 clamps to 2 and is 1 m away.
	const double s = std::clamp (offset.dot (mAxisS), 0.0, mSizeS);
	const double t = std::clamp (offset.dot (mAxisT), 0.0, mSizeT);
	return (offset - mAxisS * s - mAxisT * t).norm ();
}

Eigen::Matrix3d Scene::room_axes () const {
	return Eigen::AngleAxisd (mYawDegrees * PI / 180, Vec3::UnitZ ()).toRotationMatrix ();
}

// The same turn and shift that place () applies to surface origins, so points given in the room
// frame, such as corners of a footprint, land where the surfaces are.
Vec3 Scene::to_world (const Vec3 &room_point) const {
	return room_axes () * room_point + mOffset;
}

// Finds the closest surface strictly between the two distances. Distances are multiples of
// direction, so they are metres only when it has unit length. Surfaces are hit from either side,
// because the sign of the normal is not tested.
Hit Scene::cast (const Vec3 &origin, const Vec3 &direction, double min_distance, double max_distance) const {
	Hit ret;
	double best = max_distance;
	for (std::size_t i = 0; i < mSurfaces.size (); i++) {
		const Surface &s = mSurfaces[i];
		const double denom = s.mNormal.dot (direction);
		// A ray parallel to the plane has no single crossing, and the division below would blow
		// up.
		if (std::fabs (denom) < 1e-12)
			continue;
		const Vec3 to_surface = s.mOrigin - origin;
		const double tau = s.mNormal.dot (to_surface) / denom;
		// best shrinks with each hit, so farther surfaces drop out before the rectangle test, and
		// of two at equal distance the first stays. Written as a negation, the test also rejects
		// NaN.
		if (!(tau > min_distance && tau < best))
			continue;
		// The crossing point relative to the surface's origin corner, so u and v compare directly
		// with its sizes.
		const Vec3 hit_offset = direction * tau - to_surface;
		const double u = hit_offset.dot (s.mAxisS);
		const double v = hit_offset.dot (s.mAxisT);
		if (u < -SEAM || u > s.mSizeS + SEAM || v < -SEAM || v > s.mSizeT + SEAM)
			continue;
		best = tau;
		ret.mSurface = int (i);
		ret.mDistance = tau;
	}
	return ret;
}

// Tells whether nothing stands between two points. Both ends are trimmed by 1e-6, so a surface
// that a or b itself lies on does not block the view.
bool Scene::clear (const Vec3 &a, const Vec3 &b) const {
	const double length = (b - a).norm ();
	// Points that coincide count as clear; this also avoids dividing by zero.
	if (length <= 1e-9)
		return true;
	return cast (a, (b - a) / length, 1e-6, length - 1e-6).mSurface < 0;
}

// Tries all surfaces, so the cost grows with their number for each point asked. On a tie the
// lowest index wins, which happens at corners where surfaces meet.
Hit Scene::nearest (const Vec3 &p) const {
	Hit ret;
	double best = std::numeric_limits<double>::infinity ();
	for (std::size_t i = 0; i < mSurfaces.size (); i++) {
		const double d = mSurfaces[i].distance (p);
		if (d < best) {
			best = d;
			ret.mSurface = int (i);
			ret.mDistance = d;
		}
	}
	return ret;
}

bool parse_layout (const std::string &text, Layout &layout) {
	// Compares with layout_name, so the spelling is kept in one place. A new layout must be added
	// to this list as well, or it cannot be chosen by name. On failure layout keeps its value.
	for (const Layout i : {Layout::BOX, Layout::L_SHAPE, Layout::TWO_ROOMS, Layout::TWO_FLOORS})
		if (text == layout_name (i)) {
			layout = i;
			return true;
		}
	return false;
}

const char *layout_name (Layout layout) {
	switch (layout) {
	case Layout::BOX:
		return "box";
	case Layout::L_SHAPE:
		return "l";
	case Layout::TWO_ROOMS:
		return "two-rooms";
	case Layout::TWO_FLOORS:
		return "two-floors";
	}
	return "box";
}

// Everything below is given in the room frame, in metres; the move to the world comes once, at the
// end.
Scene build_scene (Layout layout, double yaw_degrees, const Vec3 &offset) {
	Scene ret;
	ret.mYawDegrees = yaw_degrees;
	ret.mOffset = offset;
	Builder b (ret);
	WALL_EDGE window;
	window.mWindow = true;
	switch (layout) {
	case Layout::BOX:
		// Only wall 0, the one along y = 0, has a window; the shorter edge list leaves the other
		// walls plain.
		b.room ("living room", 0, 0, 2.7, rectangle (0, 0, 5.2, 4.1), {{0, 0, 5.2, 4.1}}, {window}, FLOOR_WOOD);
		b.box (0, 0, Vec3 (0.5, 0.02, 0), Vec3 (1.7, 0.52, 0.9), {92, 64, 120}, {132, 100, 162}, 0);
		b.box (0, 0, Vec3 (3.6, 2.7, 0), Vec3 (4.4, 3.5, 0.75), {58, 118, 92}, {92, 160, 122});
		break;
	case Layout::L_SHAPE:
		// Six corners make six walls, with windows in wall 0 and in wall 2, the one from (6, 3) to
		// (3, 3). The two rectangles split the floor at y = 3.
		b.room ("hall", 0, 0, 2.6, {{0, 0}, {6, 0}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}, {{0, 0, 6, 3}, {0, 3, 3, 6}}, {window, WALL_EDGE (), window}, FLOOR_TILE);
		b.box (0, 0, Vec3 (0.6, 0.02, 0), Vec3 (1.8, 0.52, 0.9), {92, 64, 120}, {132, 100, 162}, 0);
		b.box (0, 0, Vec3 (1.0, 4.4, 0), Vec3 (1.8, 5.2, 0.75), {58, 118, 92}, {92, 160, 122});
		break;
	case Layout::TWO_ROOMS: {
		// Room B stands 0.2 m (the wall) beyond room A; a door joins them.
		WALL_EDGE a_east;
		// Wall 1 of room A runs from y = 0 upwards, so its door coordinates equal y.
		a_east.mDoors.push_back ({1.4, 2.3, 2.1});
		WALL_EDGE b_west;
		// Wall 3 of room B runs from y = 4.5 down to 0, so y turns into 4.5 - y: the opening from
		// 1.4 to 2.3 is at 2.2 to 3.1 here. This door, a_east and the passage must describe the
		// same opening, or the rooms do not join.
		b_west.mDoors.push_back ({4.5 - 2.3, 4.5 - 1.4, 2.1});
		b.room ("living room", 0, 0, 2.7, rectangle (0, 0, 5, 4), {{0, 0, 5, 4}}, {window, a_east}, FLOOR_WOOD);
		b.room ("bedroom", 0, 0, 2.7, rectangle (5.2, 0, 9.2, 4.5), {{5.2, 0, 9.2, 4.5}}, {WALL_EDGE (), window, WALL_EDGE (), b_west}, FLOOR_TILE);
		b.passage (0, 0, 5, 5.2, 1.4, 2.3, 0, 2.1);
		b.box (0, 0, Vec3 (0.5, 0.02, 0), Vec3 (1.7, 0.52, 0.9), {92, 64, 120}, {132, 100, 162}, 0);
		b.box (1, 0, Vec3 (7.6, 3.0, 0), Vec3 (8.4, 3.8, 0.75), {58, 118, 92}, {92, 160, 122});
		break;
	}
	case Layout::TWO_FLOORS:
		ret.mFloorCount = 2;
		b.room ("ground floor", 0, 0, 2.7, rectangle (0, 0, 6, 4.5), {{0, 0, 6, 4.5}}, {window}, FLOOR_WOOD);
		// The upper floor lies at 3.0, which leaves 0.3 m above the lower ceiling at 2.7. No
		// opening joins the storeys. Heights of things up here include that 3.0, as the box below
		// shows.
		b.room ("first floor", 1, 3.0, 2.6, rectangle (0, 0, 6, 4.5), {{0, 0, 6, 4.5}}, {WALL_EDGE (), window}, FLOOR_TILE);
		b.box (0, 0, Vec3 (0.5, 0.02, 0), Vec3 (1.7, 0.52, 0.9), {92, 64, 120}, {132, 100, 162}, 0);
		b.box (1, 1, Vec3 (4.2, 3.0, 3.0), Vec3 (5.0, 3.8, 3.75), {58, 118, 92}, {92, 160, 122});
		break;
	}
	place (ret);
	return ret;
}

// The SplitMix64 step. It keeps no state, so a value depends only on its key and not on which
// thread asks or in what order. Unsigned overflow wraps and is intended.
std::uint64_t mix (std::uint64_t key) {
	key += 0x9E3779B97F4A7C15ull;
	key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
	key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
	return key ^ (key >> 31);
}

double uniform (std::uint64_t key) {
	// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The result is
	// at least 0 and always below 1.
	return double (mix (key) >> 11) * (1.0 / 9007199254740992.0);
}

double gaussian (std::uint64_t key) {
	// Box-Muller transform, with mean 0 and deviation 1. uniform can return 0 but not 1, so the
	// subtraction keeps u1 above 0 and the logarithm finite.
	const double u1 = 1.0 - uniform (key);
	// A changed key gives a second number that is unrelated to the first, though both come from
	// the one key.
	const double u2 = uniform (key ^ 0x5851F42D4C957F2Dull);
	return std::sqrt (-2.0 * std::log (u1)) * std::cos (2 * PI * u2);
}

std::uint64_t key_of (std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
	// Nested, not just combined by xor, so that the position of each part counts: swapping two
	// parts gives a different key.
	return mix (a ^ mix (b ^ mix (c ^ mix (d))));
}

// The surfaces are written as placed in the world, the rooms in the room frame. read_scene reads
// these same keys, so the two must change together; the axes are extra, as it rebuilds them from
// the yaw.
void write_scene (const Scene &scene, nlohmann::ordered_json &truth) {
	const Eigen::Matrix3d axes = scene.room_axes ();
	truth["house"] = {
		{"yaw_degrees", scene.mYawDegrees},
		{"offset", vec_json (scene.mOffset)},
		{"axes", nlohmann::ordered_json::array ({vec_json (axes.col (0)), vec_json (axes.col (1)), vec_json (axes.col (2))})},
		{"floor_count", scene.mFloorCount},
	};
	auto &rooms = truth["rooms"] = nlohmann::ordered_json::array ();
	for (const Room &r : scene.mRooms) {
		auto footprint = nlohmann::ordered_json::array ();
		for (const auto &f : r.mFootprint)
			footprint.push_back ({f[0], f[1], f[2], f[3]});
		rooms.push_back ({{"index", r.mIndex}, {"floor", r.mFloor}, {"name", r.mName}, {"floor_z", r.mFloorZ}, {"height", r.mHeight}, {"footprint", footprint}});
	}
	// An ordered_json object stores its members in a vector, so adding this key may move the
	// others: rooms must not be used from here on.
	auto &surfaces = truth["surfaces"] = nlohmann::ordered_json::array ();
	for (const Surface &s : scene.mSurfaces) {
		auto paints = nlohmann::ordered_json::array ();
		// The order of the paints is part of the data, since later ones cover earlier ones.
		for (const Paint &p : s.mPaints)
			paints.push_back ({{"s", {p.mS0, p.mS1}}, {"t", {p.mT0, p.mT1}}, {"colour", colour_json (p.mColour)}});
		surfaces.push_back ({
			{"id", s.mId},
			{"kind", s.mKind},
			{"room", s.mRoom},
			{"floor", s.mFloor},
			{"origin", vec_json (s.mOrigin)},
			{"axis_s", vec_json (s.mAxisS)},
			{"size_s", s.mSizeS},
			{"axis_t", vec_json (s.mAxisT)},
			{"size_t", s.mSizeT},
			{"normal", vec_json (s.mNormal)},
			{"colour", colour_json (s.mColour)},
			{"paints", paints},
		});
	}
}

// Rebuilds the scene from the truth file. place () must not be called on the result, because the
// surfaces are already in the world. A missing key or a wrong type throws, so no partly filled
// scene is returned.
Scene read_scene (const nlohmann::json &truth) {
	Scene ret;
	const auto &house = truth.at ("house");
	ret.mYawDegrees = house.at ("yaw_degrees").get<double> ();
	ret.mOffset = json_vec (house.at ("offset"));
	ret.mFloorCount = house.at ("floor_count").get<int> ();
	for (const auto &r : truth.at ("rooms")) {
		Room room;
		room.mIndex = r.at ("index").get<int> ();
		room.mFloor = r.at ("floor").get<int> ();
		room.mName = r.at ("name").get<std::string> ();
		room.mFloorZ = r.at ("floor_z").get<double> ();
		room.mHeight = r.at ("height").get<double> ();
		for (const auto &f : r.at ("footprint"))
			room.mFootprint.push_back ({f.at (0).get<double> (), f.at (1).get<double> (), f.at (2).get<double> (), f.at (3).get<double> ()});
		ret.mRooms.push_back (room);
	}
	// Surfaces are appended in file order, so the indices that cast and nearest return match those
	// of the scene that was written.
	for (const auto &j : truth.at ("surfaces")) {
		Surface s;
		s.mId = j.at ("id").get<int> ();
		s.mKind = j.at ("kind").get<std::string> ();
		s.mRoom = j.at ("room").get<int> ();
		s.mFloor = j.at ("floor").get<int> ();
		s.mOrigin = json_vec (j.at ("origin"));
		s.mAxisS = json_vec (j.at ("axis_s"));
		s.mSizeS = j.at ("size_s").get<double> ();
		s.mAxisT = json_vec (j.at ("axis_t"));
		s.mSizeT = j.at ("size_t").get<double> ();
		s.mNormal = json_vec (j.at ("normal"));
		s.mColour = json_colour (j.at ("colour"));
		for (const auto &p : j.at ("paints"))
			s.mPaints.push_back ({p.at ("s").at (0).get<double> (), p.at ("s").at (1).get<double> (), p.at ("t").at (0).get<double> (), p.at ("t").at (1).get<double> (), json_colour (p.at ("colour"))});
		ret.mSurfaces.push_back (s);
	}
	return ret;
}

} // namespace sample
