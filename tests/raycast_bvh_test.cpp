/*
 * Checks the ray and box queries of a triangle tree against plain loops that test the triangles
 * one after another in single precision. Seeded generators build a MESH, small converters turn it
 * into the library's arrays and rays, and triangle_rule decides what counts as a hit. brute_force
 * runs that rule over the mesh and expect_same_hit demands equal values from the tree, so the
 * order of float operations in the rule matters, not just its mathematics. Box answers are sorted
 * before comparison. Hand-made cases then pin the edges of the contract, and the last part puts
 * acc::BVHTree itself through meshes rich in ties, comparing its traversals with one another and
 * its answers with fixed digests.
 */
#include "RayintBvhtree.hpp"
#include "acc/bvh_tree.hpp"
#include "heap_hook.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using Ardan::RayintBvhtree;
using Kelo::ARGC;
using Kelo::Array;
using Kelo::Vector;

using VERTICES = Array<Vector<double>, ARGC<-2>>;
using FACES = Array<Array<__int64, ARGC<3>>, ARGC<-2>>;
using INDICES = Array<__int64, ARGC<-2>>;

// Handed to EXPECT_KELO_ASSERT along with the condition text for failures of the constructor's own
// checks; the refused allocation in Failures is expected without it.
constexpr char kPath[] = "Ardan_Common/RayintBvhtree";
constexpr float kInf = std::numeric_limits<float>::infinity ();

// Holds floats on purpose: the reference arithmetic runs in single precision, and widening a float
// to double for the library loses nothing.
struct P3 {
	float x, y, z;
};

struct MESH {
	std::vector<P3> vertices;
	std::vector<std::array<__int64, 3>> faces;
};

// Points get 1 as the fourth component, while ray_of gives directions 0.
VERTICES vertices_of (const MESH &mesh) {
	VERTICES ret (__int64 (mesh.vertices.size ()));
	for (__int64 i = 0; i < ret.length (); i++) {
		const P3 &v = mesh.vertices[std::size_t (i)];
		ret[i] = Vector<double> (v.x, v.y, v.z, 1.0);
	}
	return ret;
}

FACES faces_of (const MESH &mesh) {
	FACES ret (__int64 (mesh.faces.size ()));
	for (__int64 i = 0; i < ret.length (); i++)
		for (__int64 j = 0; j < 3; j++)
			ret[i][j] = mesh.faces[std::size_t (i)][std::size_t (j)];
	return ret;
}

RayintBvhtree tree_of (const MESH &mesh) {
	return RayintBvhtree (vertices_of (mesh), faces_of (mesh));
}

// The range stays in double so that tests can pass bounds a float cannot hold, such as 1e300.
RayintBvhtree::RAY ray_of (const P3 &o, const P3 &d, const double &tmin, const double &tmax) {
	return RayintBvhtree::RAY{Vector<double> (o.x, o.y, o.z, 1.0), Vector<double> (d.x, d.y, d.z, 0.0), tmin, tmax};
}

// The hit rule, triangle by triangle in single precision; a later triangle
// at an equal t replaces an earlier one.
struct EXPECT_HIT {
	bool hit = false;
	float t = kInf;
	__int64 triangle = -1;
	float b[3] = {0, 0, 0};
};

// t is written before the range check and b before the weight check, so both mean something only
// when the result is true. Callers pass locals and copy them out after a hit.
bool triangle_rule (const MESH &mesh, const __int64 &f, const P3 &o, const P3 &d, const float &tmin, const float &tmax, float &t, float (&b)[3]) {
	const auto &face = mesh.faces[std::size_t (f)];
	const P3 &a = mesh.vertices[std::size_t (face[0])];
	const P3 &pb = mesh.vertices[std::size_t (face[1])];
	const P3 &pc = mesh.vertices[std::size_t (face[2])];
	const float e1[3] = {pb.x - a.x, pb.y - a.y, pb.z - a.z};
	const float e2[3] = {pc.x - a.x, pc.y - a.y, pc.z - a.z};
	const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
	// The length of the cross product is twice the triangle's area. Legs of 1e-5 at a right angle
	// give 1e-10, below 2^-23 (about 1.2e-7), so such a triangle is refused.
	const float len = std::sqrt (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	// The negated comparison also refuses a NaN length; the checks below are written the same way
	// for the same reason.
	if (!(len >= 0x1p-23F))
		return false;
	const float d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
	const float d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
	const float d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
	// In exact arithmetic this is the squared length of n, but float rounding can part the two, so
	// it gets its own check before it divides the weights.
	const float den = d11 * d22 - d12 * d12;
	if (!(den > 0.0F))
		return false;
	const float u[3] = {n[0] / len, n[1] / len, n[2] / len};
	// The direction is not normalised here, so c carries its length and t counts in lengths of d.
	// From z = 3 with d = (0, 0, -2) above the plane z = 0, c is -2 and t is 1.5.
	const float c = u[0] * d.x + u[1] * d.y + u[2] * d.z;
	if (!(std::fabs (c) >= 0x1p-52F))
		return false;
	const float w[3] = {o.x - a.x, o.y - a.y, o.z - a.z};
	t = -(u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / c;
	if (!(t >= tmin && t <= tmax))
		return false;
	// The hit point is formed first and a subtracted afterwards. Rearranging this to w + t * d
	// would round differently and could break the exact comparison with the tree.
	const float p[3] = {(o.x + t * d.x) - a.x, (o.y + t * d.y) - a.y, (o.z + t * d.z) - a.z};
	const float q1 = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
	const float q2 = p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2];
	// Solves the two-by-two system for the weights of the second and third corner. For corners
	// (0,0), (1,0), (0,1) and p = (0.25, 0.5), d11 = d22 = den = 1 and d12 = 0, giving b1 = 0.25,
	// b2 = 0.5 and b0 = 0.25.
	b[1] = (d22 * q1 - d12 * q2) / den;
	b[2] = (d11 * q2 - d12 * q1) / den;
	b[0] = 1.0F - b[1] - b[2];
	// The margin of 0.001 applies to the three weights alike, so a triangle reaches slightly past
	// its edges. Neighbours therefore overlap a little instead of leaving a gap that rounding
	// could let a ray through.
	for (const float &i : b)
		if (!(i >= -0.001F && i <= 1.001F))
			return false;
	return true;
}

// The accepted t becomes the new upper bound. Since triangle_rule includes its bounds, a later
// triangle at the same t still passes and replaces the earlier one, while one farther along is
// refused.
EXPECT_HIT brute_force (const MESH &mesh, const P3 &o, const P3 &d, const float &tmin, const float &tmax) {
	EXPECT_HIT ret;
	float limit = tmax;
	for (__int64 f = 0; f < __int64 (mesh.faces.size ()); f++) {
		float t = 0;
		float b[3];
		if (!triangle_rule (mesh, f, o, d, tmin, limit, t, b))
			continue;
		limit = t;
		ret.hit = true;
		ret.t = t;
		ret.triangle = f;
		std::copy (b, b + 3, ret.b);
	}
	return ret;
}

// The tree's answer equals the brute-force one bit for bit, the triangle too:
// at a tie in t the largest position wins. Returns whether the rule hits.
bool expect_same_hit (const RayintBvhtree &tree, const MESH &mesh, const P3 &o, const P3 &d, const float &tmin, const float &tmax) {
	const EXPECT_HIT want = brute_force (mesh, o, d, tmin, tmax);
	// ASSERT macros return from the enclosing function and so need one that returns void. The
	// lambda supplies it; a failed ASSERT leaves just the lambda, and the caller still gets
	// want.hit.
	[&] () {
		RayintBvhtree::HIT hit{};
		const bool hitFound = tree.ray_intersect (ray_of (o, d, tmin, tmax), hit);
		ASSERT_EQ (hitFound, want.hit) << o.x << " " << o.y << " " << o.z << " / " << d.x << " " << d.y << " " << d.z;
		if (!want.hit) {
			// A miss must put infinity in mT, so the caller can tell it from the hit record alone.
			EXPECT_EQ (hit.mT, std::numeric_limits<double>::infinity ());
			return;
		}
		// Exact equality, not closeness: the tree's double has to be the widened float of the
		// rule.
		ASSERT_EQ (hit.mT, double (want.t));
		ASSERT_EQ (hit.mTriangle, want.triangle);
		EXPECT_EQ (hit.mB0, double (want.b[0]));
		EXPECT_EQ (hit.mB1, double (want.b[1]));
		EXPECT_EQ (hit.mB2, double (want.b[2]));
	}();
	return want.hit;
}

// The distribution is made afresh for each draw; what carries on between calls is the generator,
// which is why it comes by reference.
float uniform (std::mt19937 &random, const float &lo, const float &hi) {
	return std::uniform_real_distribution<float> (lo, hi) (random);
}

P3 random_point (std::mt19937 &random, const float &lo, const float &hi) {
	// Braces evaluate their elements from left to right, so x, y and z take their draws in a fixed
	// order. Separate function arguments would not promise that, and a seed would no longer fix
	// the mesh.
	return P3{uniform (random, lo, hi), uniform (random, lo, hi), uniform (random, lo, hi)};
}

// Draws from a cube and keeps points within the unit ball, so that the cube's corners are not
// favoured. Very short vectors are redrawn too, as dividing by a tiny length would magnify
// rounding.
P3 random_direction (std::mt19937 &random) {
	while (true) {
		const P3 r = random_point (random, -1, 1);
		const float l = std::sqrt (r.x * r.x + r.y * r.y + r.z * r.z);
		if (l > 0.1F && l <= 1.0F)
			return P3{r.x / l, r.y / l, r.z / l};
	}
}

// count triangles in the unit cube, each with corners within size of a random centre.
MESH triangle_soup (const int &count, const float &size, const unsigned &seed) {
	std::mt19937 random (seed);
	MESH ret;
	for (int i = 0; i < count; i++) {
		const P3 c = random_point (random, 0, 1);
		for (int j = 0; j < 3; j++) {
			const P3 r = random_point (random, -size, size);
			ret.vertices.push_back (P3{c.x + r.x, c.y + r.y, c.z + r.z});
		}
		// No corner is shared: triangle i owns vertices 3i to 3i + 2, so triangle 2 uses 6, 7 and
		// 8.
		ret.faces.push_back ({3 * i, 3 * i + 1, 3 * i + 2});
	}
	return ret;
}

// A bumpy height field over [0, 1]^2 whose triangles share edges and vertices.
MESH height_field (const int &cells, const unsigned &seed) {
	std::mt19937 random (seed);
	MESH ret;
	for (int j = 0; j <= cells; j++)
		for (int i = 0; i <= cells; i++)
			ret.vertices.push_back (P3{float (i) / float (cells), float (j) / float (cells), uniform (random, 0, 0.1F)});
	// Vertices lie row by row with cells + 1 in a row. With 8 cells, at (2, 1) is 1 * 9 + 2 = 11.
	const auto at = [&] (const int &i, const int &j) { return __int64 (j * (cells + 1) + i); };
	for (int j = 0; j < cells; j++)
		for (int i = 0; i < cells; i++) {
			// The two triangles of a cell share the diagonal from (i, j) to (i + 1, j + 1), using
			// the same vertex positions, so the edge is identical in both.
			ret.faces.push_back ({at (i, j), at (i + 1, j), at (i + 1, j + 1)});
			ret.faces.push_back ({at (i, j), at (i + 1, j + 1), at (i, j + 1)});
		}
	return ret;
}

// Flat and degenerate triangles mixed into a soup: repeated corners,
// collinear corners, and axis-aligned ones lying in the planes x, y, z = 0.5.
MESH mixed_mesh (const unsigned &seed) {
	MESH ret = triangle_soup (400, 0.15F, seed);
	std::mt19937 random (seed + 1);
	for (int i = 0; i < 200; i++) {
		const __int64 base = __int64 (ret.vertices.size ());
		const P3 a = random_point (random, 0, 1);
		const P3 b = random_point (random, 0, 1);
		const float s = uniform (random, 0, 1);
		// Gives 50 triangles of each kind: a repeated corner, a third corner on the line from a to
		// b (up to rounding), one in the plane x = 0.5 and one in the plane z = 0.5. The flat ones
		// have boxes without thickness.
		switch (i % 4) {
		case 0:
			ret.vertices.insert (ret.vertices.end (), {a, a, b});
			break;
		case 1:
			ret.vertices.insert (ret.vertices.end (), {a, b, P3{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)}});
			break;
		case 2:
			ret.vertices.insert (ret.vertices.end (), {P3{0.5F, a.y, a.z}, P3{0.5F, b.y, b.z}, P3{0.5F, s, a.y}});
			break;
		default:
			ret.vertices.insert (ret.vertices.end (), {P3{a.x, a.y, 0.5F}, P3{b.x, b.y, 0.5F}, P3{s, a.x, 0.5F}});
			break;
		}
		ret.faces.push_back ({base, base + 1, base + 2});
	}
	// One triangle three times over.
	for (int i = 0; i < 3; i++)
		ret.faces.push_back (ret.faces[7]);
	// The copies sit at 600, 601 and 602, after 400 soup and 200 special triangles. A ray whose
	// nearest hit is triangle 7 ties with them and must report 602.
	return ret;
}

// Rays from inside and outside the unit cube in random directions, with
// unbounded, bounded and negative ranges. Returns the number of hits.
int expect_random_rays_match (const MESH &mesh, const int &count, const unsigned &seed) {
	// The tree is built once and serves the whole run, so a mismatch concerns the queries on one
	// build.
	const RayintBvhtree tree = tree_of (mesh);
	std::mt19937 random (seed);
	int ret = 0;
	for (int i = 0; i < count; i++) {
		const P3 o = random_point (random, -0.5F, 1.5F);
		P3 d = random_direction (random);
		// Some axis-parallel rays, whose slabs meet zero components.
		if (i % 7 == 0)
			d = P3{0, 0, i % 2 == 0 ? 1.0F : -1.0F};
		// Keeps just the x part without normalising again, so these directions are usually shorter
		// than 1.
		if (i % 11 == 0)
			d = P3{d.x, 0, 0};
		// The two special cases above can cancel each other. At i = 77 the direction becomes (0,
		// 0, -1) and then (0, 0, 0), which could hit nothing, so it is replaced by (1, 0, 0).
		if (d.x == 0 && d.y == 0 && d.z == 0)
			d.x = 1;
		// Every fifth ray has its direction doubled, which catches code that takes t for a
		// distance.
		const float scale = i % 5 == 0 ? 2.0F : 1.0F;
		const P3 ds{d.x * scale, d.y * scale, d.z * scale};
		// The ranges go round with i % 3: forward without end, 0.1 to 0.8, and the whole line
		// including what lies behind the origin.
		const float tmin[] = {0, 0.1F, -kInf};
		const float tmax[] = {kInf, 0.8F, kInf};
		ret += expect_same_hit (tree, mesh, o, ds, tmin[i % 3], tmax[i % 3]) ? 1 : 0;
		// A failed ASSERT in expect_same_hit leaves only its lambda, so the loop has to ask here
		// and stop, or one fault would be reported for ray after ray.
		if (testing::Test::HasFatalFailure ())
			break;
	}
	return ret;
}

TEST (RayintBvhtreeTest, RandomMeshesMatchBruteForce) {
	struct CASE {
		const char *name;
		MESH mesh;
		// Enough of the rays hit for the comparison to mean something.
		int hits;
	};
	const CASE cases[] = {
		{"small soup", triangle_soup (3000, 0.05F, 1), 500},
		{"large overlapping soup", triangle_soup (300, 0.5F, 2), 1000},
		{"height field", height_field (40, 3), 200},
		{"flat and degenerate", mixed_mesh (4), 400},
		{"one triangle", triangle_soup (1, 0.5F, 5), 50},
	};
	for (const CASE &c : cases) {
		// Names the mesh in failure messages, since the loop checks them all from one place.
		SCOPED_TRACE (c.name);
		const int hitCount = expect_random_rays_match (c.mesh, 3000, 17);
		EXPECT_GE (hitCount, c.hits);
	}
}

// Rays aimed at the shared vertices and the midpoints of the shared edges
// of a height field hit it: the weights' tolerance closes the seams.
TEST (RayintBvhtreeTest, RaysThroughVerticesAndEdges) {
	const MESH mesh = height_field (8, 6);
	const RayintBvhtree tree = tree_of (mesh);
	std::mt19937 random (7);
	// Walks the edges of each triangle from corner j to the next, so an inner edge is visited once
	// from either side.
	for (const auto &f : mesh.faces)
		for (int j = 0; j < 3; j++) {
			const P3 &a = mesh.vertices[std::size_t (f[std::size_t (j)])];
			const P3 &b = mesh.vertices[std::size_t (f[std::size_t ((j + 1) % 3)])];
			for (const P3 &target : {a, P3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}}) {
				// Starts at z = 2, well above a field no higher than 0.1, and shifted sideways so
				// the ray comes in at a slant. With d reaching from o to the target, the hit is
				// expected near t = 1.
				const P3 o{target.x + uniform (random, -0.3F, 0.3F), target.y + uniform (random, -0.3F, 0.3F), 2.0F};
				const P3 d{target.x - o.x, target.y - o.y, target.z - o.z};
				RayintBvhtree::HIT hit{};
				// Needed beside the comparison below, which would also pass if the rule and the
				// tree both missed.
				EXPECT_TRUE (tree.ray_intersect (ray_of (o, d, 0, kInf), hit));
				expect_same_hit (tree, mesh, o, d, 0, kInf);
			}
		}
}

// A right triangle with legs of length 1. For a point (x, y) on it the weights are b1 = x, b2 = y
// and b0 = 1 - x - y, which the expected values in the tests rely on.
MESH unit_triangle (const float &z) {
	MESH ret;
	ret.vertices = {P3{0, 0, z}, P3{1, 0, z}, P3{0, 1, z}};
	ret.faces = {{0, 1, 2}};
	return ret;
}

// Returns the record after a miss as well, so tests can look at what a miss leaves in it; found
// tells the two apart when the caller wants to know.
RayintBvhtree::HIT hit_of (const RayintBvhtree &tree, const P3 &o, const P3 &d, const double &tmin = 0, const double &tmax = kInf, bool *found = nullptr) {
	RayintBvhtree::HIT ret{};
	const bool hitFound = tree.ray_intersect (ray_of (o, d, tmin, tmax), ret);
	if (found != nullptr)
		*found = hitFound;
	return ret;
}

bool hits (const RayintBvhtree &tree, const P3 &o, const P3 &d, const double &tmin = 0, const double &tmax = kInf) {
	bool ret = false;
	hit_of (tree, o, d, tmin, tmax, &ret);
	return ret;
}

TEST (RayintBvhtreeTest, DistanceWeightsAndBothSides) {
	const RayintBvhtree tree = tree_of (unit_triangle (0));
	bool found = false;
	// Front and back faces are hit alike.
	for (const float side : {1.0F, -1.0F}) {
		const RayintBvhtree::HIT hit = hit_of (tree, P3{0.25F, 0.5F, 3 * side}, P3{0, 0, -side}, 0, kInf, &found);
		ASSERT_TRUE (found);
		EXPECT_EQ (hit.mTriangle, 0);
		EXPECT_DOUBLE_EQ (hit.mT, 3.0);
		EXPECT_NEAR (hit.mB0, 0.25, 1e-6);
		EXPECT_NEAR (hit.mB1, 0.25, 1e-6);
		EXPECT_NEAR (hit.mB2, 0.5, 1e-6);
		EXPECT_NEAR (hit.mB0 + hit.mB1 + hit.mB2, 1.0, 1e-6);
	}
	// t counts lengths of the direction.
	EXPECT_DOUBLE_EQ (hit_of (tree, P3{0.2F, 0.2F, 3}, P3{0, 0, -2}).mT, 1.5);
	// The drop of 4 at 0.8 per unit gives t = 5, and y moves from -2.9 by 5 * 0.6 to 0.1, so b1
	// and b2 are both 0.1.
	const RayintBvhtree::HIT slanted = hit_of (tree, P3{0.1F, -2.9F, 4}, P3{0, 0.6F, -0.8F}, 0, kInf, &found);
	ASSERT_TRUE (found);
	EXPECT_NEAR (slanted.mT, 5.0, 1e-5);
	EXPECT_NEAR (slanted.mB1, 0.1, 1e-5);
	EXPECT_NEAR (slanted.mB2, 0.1, 1e-5);
	// Parallel to the plane, or in it: no hit.
	EXPECT_FALSE (hits (tree, P3{-1, 0.2F, 1}, P3{1, 0, 0}));
	// These two rays run within the plane, one across the triangle and one along its edge y = 0.
	// The normal has no part along d, so there is no single t to report.
	EXPECT_FALSE (hits (tree, P3{-1, 0.2F, 0}, P3{1, 0, 0}));
	EXPECT_FALSE (hits (tree, P3{-1, 0, 0}, P3{1, 0, 0}));
	// Pointing away.
	EXPECT_FALSE (hits (tree, P3{0.2F, 0.2F, 1}, P3{0, 0, 1}));
}

TEST (RayintBvhtreeTest, RangeBoundsAreInclusive) {
	MESH mesh = unit_triangle (0);
	const MESH far = unit_triangle (-2);
	mesh.vertices.insert (mesh.vertices.end (), far.vertices.begin (), far.vertices.end ());
	mesh.faces.push_back ({3, 4, 5});
	// Seen from z = 4 looking down, triangle 0 is at t = 4 and triangle 1 at t = 6. The cases move
	// the bounds around these two numbers.
	const RayintBvhtree tree = tree_of (mesh);
	const P3 o{0.2F, 0.2F, 4};
	const P3 d{0, 0, -1};
	struct CASE {
		double tmin, tmax;
		bool found;
		double t;
		__int64 triangle;
	};
	// A lower bound of 4.001 skips triangle 0 and must reveal triangle 1 rather than end the
	// search. The range from 5 to 4 is empty and gives a miss, not an error.
	const CASE cases[] = {
		{0, kInf, true, 4, 0},
		{4, 4, true, 4, 0},
		{0, 3.999, false, 0, 0},
		{4.001, kInf, true, 6, 1},
		{4.001, 6, true, 6, 1},
		{4.001, 5.999, false, 0, 0},
		{-kInf, kInf, true, 4, 0},
		{5, 4, false, 0, 0},
		// A huge tmax is infinity in single precision.
		{0, 1e300, true, 4, 0},
	};
	for (const CASE &c : cases) {
		SCOPED_TRACE (c.tmin);
		SCOPED_TRACE (c.tmax);
		bool found = false;
		const RayintBvhtree::HIT hit = hit_of (tree, o, d, c.tmin, c.tmax, &found);
		ASSERT_EQ (found, c.found);
		if (!found) {
			EXPECT_EQ (hit.mT, std::numeric_limits<double>::infinity ());
			// Position 0 is a real triangle, so a miss has to be marked with -1.
			EXPECT_EQ (hit.mTriangle, -1);
			continue;
		}
		EXPECT_EQ (hit.mT, c.t);
		EXPECT_EQ (hit.mTriangle, c.triangle);
	}
	// The origin behind the ray's start: negative t within the range.
	EXPECT_EQ (hit_of (tree, P3{0.2F, 0.2F, -4}, d, -10, 0).mT, -4.0);
}

TEST (RayintBvhtreeTest, WeightsTolerance) {
	const RayintBvhtree tree = tree_of (unit_triangle (0));
	const P3 d{0, 0, -1};
	struct CASE {
		float x, y;
		bool found;
	};
	// The rays fall straight down, so x and y are the weights b1 and b2 themselves. The pairs
	// straddle the limit: -0.0009 passes and -0.0011 does not. (1.0009, -0.0004) passes with the
	// three weights outside 0 to 1 but within the margin.
	const CASE cases[] = {
		{0.50025F, 0.50025F, true}, // b0 = -0.0005
		{0.501F, 0.501F, false},	// b0 = -0.002
		{-0.0009F, 0.5F, true},
		{-0.0011F, 0.5F, false},
		{0.5F, -0.0009F, true},
		{0.5F, -0.0011F, false},
		{1.0009F, -0.0004F, true},
		{1.0F, 0.0F, true},
		{0.0F, 0.0F, true},
		{1.5F, 1.5F, false},
	};
	for (const CASE &c : cases)
		EXPECT_EQ (hits (tree, P3{c.x, c.y, 1}, d), c.found) << c.x << " " << c.y;
}

TEST (RayintBvhtreeTest, DegenerateTrianglesAreNeverHit) {
	MESH mesh;
	mesh.vertices = {P3{0, 0, 0}, P3{1, 0, 0}, P3{2, 0, 0}, P3{0, 1, 0}, P3{1e-5F, 0, 0}, P3{0, 1e-5F, 0}};
	// Collinear corners, a repeated corner, one point, and a triangle whose
	// normal is shorter than 2^-23.
	mesh.faces = {{0, 1, 2}, {0, 3, 3}, {1, 1, 1}, {0, 4, 5}};
	// The rays below go through points of these triangles, the last through the inside of the tiny
	// one, so a miss comes from the shape and not from the aim.
	const RayintBvhtree tree = tree_of (mesh);
	for (const P3 &o : {P3{0.5F, 0, 1}, P3{0, 0.5F, 1}, P3{1, 0, 1}, P3{2e-6F, 2e-6F, 1}})
		EXPECT_FALSE (hits (tree, o, P3{0, 0, -1}, -kInf, kInf));
	// Their boxes are still found.
	EXPECT_EQ (tree.box_overlap (Vector<double> (-1, -1, -1, 1), Vector<double> (3, 3, 1, 1)).length (), 4);
}

TEST (RayintBvhtreeTest, NonFiniteRaysMeetNothing) {
	const RayintBvhtree tree = tree_of (triangle_soup (50, 0.5F, 8));
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	const double inf = std::numeric_limits<double>::infinity ();
	// Covers NaN and infinity in origin, direction and range. -1e300 is finite as a double but
	// infinite as a float, and a zero direction is finite but leads nowhere.
	const RayintBvhtree::RAY cases[] = {
		{Vector<double> (nan, 0.5, 0.5, 1), Vector<double> (1, 0, 0, 0), 0, inf},
		{Vector<double> (-1, 0.5, 0.5, 1), Vector<double> (1, nan, 0, 0), 0, inf},
		{Vector<double> (-1, 0.5, 0.5, 1), Vector<double> (inf, 0, 0, 0), 0, inf},
		{Vector<double> (-inf, 0.5, 0.5, 1), Vector<double> (1, 0, 0, 0), 0, inf},
		{Vector<double> (-1e300, 0.5, 0.5, 1), Vector<double> (1, 0, 0, 0), 0, inf},
		{Vector<double> (-1, 0.5, 0.5, 1), Vector<double> (1, 0, 0, 0), nan, inf},
		{Vector<double> (-1, 0.5, 0.5, 1), Vector<double> (1, 0, 0, 0), 0, nan},
		{Vector<double> (-1, 0.5, 0.5, 1), Vector<double> (0, 0, 0, 0), -inf, inf},
	};
	for (const auto &ray : cases) {
		RayintBvhtree::HIT hit{};
		EXPECT_FALSE (tree.ray_intersect (ray, hit));
		EXPECT_EQ (hit.mT, inf);
	}
}

// Puts positions in ascending order, so the tests do not depend on the order in which the tree
// reports them. Duplicates stay and would show as a mismatch.
std::vector<__int64> sorted (const INDICES &x) {
	std::vector<__int64> ret;
	for (const __int64 &i : x)
		ret.push_back (i);
	std::sort (ret.begin (), ret.end ());
	return ret;
}

std::vector<__int64> brute_force_boxes (const MESH &mesh, const P3 &qmin, const P3 &qmax) {
	std::vector<__int64> ret;
	for (__int64 f = 0; f < __int64 (mesh.faces.size ()); f++) {
		P3 lo{kInf, kInf, kInf};
		P3 hi{-kInf, -kInf, -kInf};
		for (const __int64 &i : mesh.faces[std::size_t (f)]) {
			const P3 &v = mesh.vertices[std::size_t (i)];
			lo = P3{std::min (lo.x, v.x), std::min (lo.y, v.y), std::min (lo.z, v.z)};
			hi = P3{std::max (hi.x, v.x), std::max (hi.y, v.y), std::max (hi.z, v.z)};
		}
		if (qmax.x > lo.x && qmin.x < hi.x && qmax.y > lo.y && qmin.y < hi.y && qmax.z > lo.z && qmin.z < hi.z)
			ret.push_back (f);
	}
	return ret;
}

INDICES boxes_of (const RayintBvhtree &tree, const P3 &qmin, const P3 &qmax) {
	return tree.box_overlap (Vector<double> (qmin.x, qmin.y, qmin.z, 1), Vector<double> (qmax.x, qmax.y, qmax.z, 1));
}

TEST (RayintBvhtreeTest, BoxOverlapMatchesBruteForce) {
	for (const MESH &mesh : {triangle_soup (3000, 0.02F, 9), mixed_mesh (10), height_field (30, 11)}) {
		const RayintBvhtree tree = tree_of (mesh);
		std::mt19937 random (12);
		for (int i = 0; i < 500; i++) {
			const P3 a = random_point (random, -0.2F, 1.2F);
			// Alternates small queries, up to 0.1 a side, with large ones up to 0.6, so both short
			// and long answers are compared.
			const P3 r = random_point (random, 0, i % 2 == 0 ? 0.1F : 0.6F);
			const P3 b{a.x + r.x, a.y + r.y, a.z + r.z};
			const INDICES found = boxes_of (tree, a, b);
			const std::vector<__int64> want = brute_force_boxes (mesh, a, b);
			ASSERT_EQ (sorted (found), want);
		}
	}
}

TEST (RayintBvhtreeTest, BoxOverlapIsStrict) {
	MESH mesh = unit_triangle (0.5F);
	// A second triangle with the box [2, 3] x [0, 1] x [0, 1].
	mesh.vertices.insert (mesh.vertices.end (), {P3{2, 0, 0}, P3{3, 1, 0}, P3{2, 1, 1}});
	mesh.faces.push_back ({3, 4, 5});
	const RayintBvhtree tree = tree_of (mesh);
	struct CASE {
		P3 qmin, qmax;
		std::vector<__int64> want;
	};
	// In the third case the query reaches 0.001 into the second box but still only touches the
	// first at x = 1, so just triangle 1 is expected.
	const CASE cases[] = {
		// Touching on one face only.
		{P3{3, 0, 0}, P3{4, 1, 1}, {}},
		{P3{1, -1, -1}, P3{2, 2, 2}, {}},
		{P3{1, -1, -1}, P3{2.001F, 2, 2}, {1}},
		// The flat triangle at z = 0.5 only with qmin.z < 0.5 < qmax.z.
		{P3{-1, -1, 0.5F}, P3{2, 2, 1}, {}},
		{P3{-1, -1, 0}, P3{2, 2, 0.5F}, {}},
		{P3{-1, -1, 0.49F}, P3{1, 2, 0.51F}, {0}},
		// Nothing, everything, and a box that is not one.
		{P3{5, 5, 5}, P3{6, 6, 6}, {}},
		{P3{-1, -1, -1}, P3{4, 4, 4}, {0, 1}},
		{P3{4, 4, 4}, P3{-1, -1, -1}, {}},
	};
	for (const CASE &c : cases)
		EXPECT_EQ (sorted (boxes_of (tree, c.qmin, c.qmax)), c.want) << c.qmin.x << " " << c.qmin.z << " " << c.qmax.x << " " << c.qmax.z;
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	// Comparisons with NaN are false, so the strict test fails and the answer is empty.
	EXPECT_EQ (tree.box_overlap (Vector<double> (nan, -1, -1, 1), Vector<double> (4, 4, 4, 1)).length (), 0);
	const double inf = std::numeric_limits<double>::infinity ();
	EXPECT_EQ (tree.box_overlap (Vector<double> (-inf, -inf, -inf, 1), Vector<double> (1e300, 1e300, 1e300, 1)).length (), 2);
}

// Many equal triangles (no split separates them) and a mesh shrunk to one
// point.
TEST (RayintBvhtreeTest, HardBuilds) {
	MESH same;
	same.vertices = {P3{0, 0, 0}, P3{1, 0, 0}, P3{0, 1, 0}};
	same.faces.assign (5000, {0, 1, 2});
	const RayintBvhtree sameTree = tree_of (same);
	EXPECT_EQ (hit_of (sameTree, P3{0.3F, 0.3F, 1}, P3{0, 0, -1}).mT, 1.0);
	EXPECT_EQ (sorted (boxes_of (sameTree, P3{-1, -1, -1}, P3{2, 2, 2})).size (), 5000U);
	// The size above would also be 5000 with some triangles reported twice and others left out.
	// Collecting the positions in a set shows that they are all different.
	std::set<__int64> seen;
	for (const __int64 &i : boxes_of (sameTree, P3{-1, -1, -1}, P3{2, 2, 2}))
		seen.insert (i);
	EXPECT_EQ (seen.size (), 5000U);

	MESH point;
	point.vertices = {P3{0, 0, 0}};
	point.faces.assign (100, {0, 0, 0});
	const RayintBvhtree pointTree = tree_of (point);
	EXPECT_FALSE (hits (pointTree, P3{0, 0, 1}, P3{0, 0, -1}));
	EXPECT_EQ (boxes_of (pointTree, P3{-1, -1, -1}, P3{1, 1, 1}).length (), 100);
}

// A mesh large enough for a build on several threads.
TEST (RayintBvhtreeThreadTest, LargeBuildOnThreads) {
	// Corners lie within 0.01 of the unit cube, so the query from -1 to 2 below holds the whole
	// mesh and must return 200000 positions. The rays are few because each one is also tested
	// against every triangle in turn.
	const MESH large = triangle_soup (200000, 0.01F, 13);
	EXPECT_GE (expect_random_rays_match (large, 100, 14), 10);
	const RayintBvhtree largeTree = tree_of (large);
	EXPECT_EQ (boxes_of (largeTree, P3{-1, -1, -1}, P3{2, 2, 2}).length (), 200000);
}

TEST (RayintBvhtreeTest, HandlesShareOneTree) {
	const MESH mesh = unit_triangle (0);
	RayintBvhtree first = tree_of (mesh);
	const RayintBvhtree copy = first;
	// Replacing the first handle leaves the tree to the copy.
	first = tree_of (unit_triangle (5));
	// The copy must still see the triangle at z = 0, one unit below the origin, while the replaced
	// handle sees the one at z = 5, four units above it.
	EXPECT_EQ (hit_of (copy, P3{0.2F, 0.2F, 1}, P3{0, 0, -1}).mT, 1.0);
	EXPECT_EQ (hit_of (first, P3{0.2F, 0.2F, 1}, P3{0, 0, 1}).mT, 4.0);
}

TEST (RayintBvhtreeTest, Failures) {
	const MESH mesh = unit_triangle (0);
	EXPECT_KELO_ASSERT (RayintBvhtree (vertices_of (mesh), FACES ()), "mMeshfixFace.length() > 0", kPath);
	EXPECT_KELO_ASSERT (RayintBvhtree (VERTICES (), faces_of (mesh)), "r3x >= 0 && r3x < r1x", kPath);
	// One below the range, one equal to the vertex count, and 2^32, which would become 0 if cut to
	// 32 bits before being checked.
	for (const __int64 bad : {__int64 (-1), __int64 (3), __int64 (1) << 32}) {
		MESH badFace = mesh;
		badFace.faces.push_back ({0, bad, 1});
		EXPECT_KELO_ASSERT (tree_of (badFace), "r3x >= 0 && r3x < r1x", kPath);
	}
	// A corner that is not finite in single precision; an unused one is no matter.
	for (const double bad : {std::numeric_limits<double>::quiet_NaN (), std::numeric_limits<double>::infinity (), 1e39}) {
		// 1e39 is a finite double above the largest float, about 3.4e38, so it counts as not
		// finite here.
		VERTICES badCorner = vertices_of (mesh);
		badCorner[1][1] = bad;
		EXPECT_KELO_ASSERT (RayintBvhtree (badCorner, faces_of (mesh)), "finite_point (rbx[std::size_t (r3x)])", kPath);
		MESH withUnused = mesh;
		// Vertex 3 belongs to no face. The bad value is put there, and the tree must still build
		// and answer.
		withUnused.vertices.push_back (P3{0, 0, 0});
		VERTICES badUnused = vertices_of (withUnused);
		badUnused[3][0] = bad;
		EXPECT_TRUE (hits (RayintBvhtree (badUnused, faces_of (withUnused)), P3{0.2F, 0.2F, 1}, P3{0, 0, -1}));
	}
	// A value just past the largest float still rounds to it.
	VERTICES nearMax = vertices_of (mesh);
	// Floats are 2^104 apart at this size and the factor adds about 2^102, less than half a step,
	// so the conversion rounds back to the largest float instead of infinity.
	nearMax[1][0] = double (std::numeric_limits<float>::max ()) * (1 + 0x1p-26);
	EXPECT_NO_THROW (RayintBvhtree (nearMax, faces_of (mesh)));
	// No memory for the shared object: a clean failure, nothing leaks.
	const VERTICES vertices = vertices_of (mesh);
	const FACES faces = faces_of (mesh);
	kelo_test::heap_hook::refuse_next (1);
	EXPECT_KELO_ASSERT (RayintBvhtree (vertices, faces), "r1x != nullptr");
	// Lifts the refusal; the same arguments must then build, which shows that the failure left
	// them usable.
	kelo_test::heap_hook::refuse_next (0);
	EXPECT_NO_THROW (RayintBvhtree (vertices, faces));
}

// One tree queried from 16 threads at once; every answer is the one the
// tree gives on a single thread.
TEST (RayintBvhtreeThreadTest, ConcurrentQueries) {
	const MESH mesh = height_field (60, 15);
	const RayintBvhtree tree = tree_of (mesh);
	constexpr int kRays = 400;
	std::vector<RayintBvhtree::RAY> rays;
	std::vector<RayintBvhtree::HIT> want (kRays);
	std::vector<bool> found (kRays);
	std::mt19937 random (16);
	for (int i = 0; i < kRays; i++) {
		const P3 o = random_point (random, 0, 1);
		rays.push_back (ray_of (P3{o.x, o.y, 1}, random_direction (random), 0, kInf));
		// The expected answers are recorded here before a thread starts. The workers afterwards
		// only read them, so they need no lock.
		found[std::size_t (i)] = tree.ray_intersect (rays.back (), want[std::size_t (i)]);
	}
	const std::vector<__int64> boxes = sorted (boxes_of (tree, P3{0.2F, 0.2F, -1}, P3{0.4F, 0.5F, 1}));
	// Each worker writes to its own int. A vector<bool> would pack several counters into one word,
	// and separate threads could not write to it without a lock.
	std::vector<int> errors (16, 0);
	std::vector<std::thread> workers;
	for (int w = 0; w < 16; w++)
		workers.emplace_back ([&, w] () {
			// Ray queries go through the worker's own handle and box queries through the common
			// one, so copying handles, sharing one and dropping them are exercised together.
			const RayintBvhtree mine = tree;
			for (int i = 0; i < kRays; i++) {
				// Workers start 37 rays apart, so they ask different things at the same moment,
				// yet each goes round all 400. Worker 2 starts at ray 74 and wraps after ray 399.
				const std::size_t k = std::size_t ((i + w * 37) % kRays);
				RayintBvhtree::HIT hit{};
				const bool mineFound = mine.ray_intersect (rays[k], hit);
				if (mineFound != found[k] || hit.mT != want[k].mT || hit.mTriangle != want[k].mTriangle)
					errors[std::size_t (w)]++;
				if (i % 50 == 0 && sorted (boxes_of (tree, P3{0.2F, 0.2F, -1}, P3{0.4F, 0.5F, 1})) != boxes)
					errors[std::size_t (w)]++;
			}
		});
	// The counters may be read only after the joins, which also make the workers' writes visible
	// here.
	for (auto &i : workers)
		i.join ();
	for (int w = 0; w < 16; w++)
		EXPECT_EQ (errors[std::size_t (w)], 0) << w;
}

// The kit itself: the leaf test that takes several triangles at once against
// the one that takes them one by one, and the answers pinned.
using VEC3F = math::Vector<float, 3>;
using KIT_TREE = acc::BVHTree<unsigned, VEC3F>;

// A mesh where rays meet exact ties: a flat grid (coplanar triangles sharing
// edges and vertices), a bumpy grid above it, and stacks of equal triangles
// that fill leaves of up to eight.
struct KIT_MESH {
	std::vector<VEC3F> vertices;
	// Three entries to a triangle in one flat list, so triangle f starts at 3 * f.
	std::vector<unsigned> faces;
};

KIT_MESH tie_mesh (const int &cells, const unsigned &seed) {
	KIT_MESH ret;
	std::mt19937 random (seed);
	std::uniform_real_distribution<float> bump (0.0F, 0.05F);
	for (int layer = 0; layer < 2; layer++) {
		// Taken before the layer's vertices are added, so that at () gives positions within this
		// layer.
		const unsigned base = unsigned (ret.vertices.size ());
		// The flat layer takes no draw from the generator, because the conditional evaluates just
		// the chosen arm.
		for (int j = 0; j <= cells; j++)
			for (int i = 0; i <= cells; i++)
				ret.vertices.push_back (VEC3F{{float (i) / cells, float (j) / cells, layer == 0 ? 0.25F : 0.5F + bump (random)}});
		const auto at = [&] (const int &i, const int &j) { return base + unsigned (j * (cells + 1) + i); };
		for (int j = 0; j < cells; j++)
			for (int i = 0; i < cells; i++)
				ret.faces.insert (ret.faces.end (), {at (i, j), at (i + 1, j), at (i + 1, j + 1), at (i, j), at (i + 1, j + 1), at (i, j + 1)});
	}
	std::uniform_real_distribution<float> unit (0.0F, 1.0F);
	for (int s = 0; s < 40; s++) {
		const unsigned base = unsigned (ret.vertices.size ());
		const float x = unit (random);
		const float y = unit (random);
		const float z = unit (random) * 0.2F;
		ret.vertices.insert (ret.vertices.end (), {VEC3F{{x, y, z}}, VEC3F{{x + 0.1F, y, z}}, VEC3F{{x, y + 0.1F, z + 0.01F}}});
		// Stacks hold 1 to 12 equal triangles. The 40 stacks come to 244, so with 24 cells the
		// mesh has 2 * 2 * 24 * 24 + 244 = 2548 triangles.
		for (int k = 0; k < 1 + s % 12; k++)
			ret.faces.insert (ret.faces.end (), {base, base + 1, base + 2});
	}
	return ret;
}

// Rays from above, half aimed at a corner or an edge's midpoint of a random
// triangle, some straight down and some with a range that starts late.
template <class FN>
void tie_rays (const KIT_MESH &mesh, const int &count, const unsigned &seed, const FN &fn) {
	std::mt19937 random (seed);
	std::uniform_real_distribution<float> unit (-0.2F, 1.2F);
	// The upper bound is inclusive, hence the - 1. The mesh must have at least one triangle, or
	// the unsigned subtraction would wrap.
	std::uniform_int_distribution<std::size_t> face (0, mesh.faces.size () / 3 - 1);
	for (int i = 0; i < count; i++) {
		const VEC3F o{{unit (random), unit (random), 1.0F + unit (random)}};
		VEC3F d{{unit (random) - 0.5F, unit (random) - 0.5F, -1.0F}};
		if (i % 2 == 0) {
			const std::size_t f = face (random);
			const VEC3F &a = mesh.vertices[mesh.faces[3 * f + std::size_t (i / 2 % 3)]];
			const VEC3F &b = mesh.vertices[mesh.faces[3 * f + std::size_t ((i / 2 + 1) % 3)]];
			// Among the even i, multiples of 4 aim at the corner itself and the others at the
			// midpoint, while i / 2 % 3 goes round the three corners. Such targets are where
			// neighbouring triangles tie.
			const VEC3F target = i % 4 == 0 ? a : VEC3F{{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}};
			d = VEC3F{{target[0] - o[0], target[1] - o[1], target[2] - o[2]}};
		}
		if (i % 9 == 0)
			d = VEC3F{{0.0F, 0.0F, -1.0F}};
		// An aimed ray has its target near t = 1, so starting at 0.9 skips surfaces met earlier on
		// the way and can reach triangles hidden beneath the two grids.
		fn (KIT_TREE::Ray{o, d, i % 5 == 0 ? 0.9F : 0.0F, std::numeric_limits<float>::infinity ()});
	}
}

// FNV-1a over every answer's bits.
template <class TREE>
std::uint64_t hit_digest (const TREE &tree, const KIT_MESH &mesh) {
	std::uint64_t ret = 1469598103934665603ULL;
	const auto add = [&ret] (const void *const p, const std::size_t &n) {
		for (std::size_t i = 0; i < n; i++) {
			ret ^= static_cast<const unsigned char *> (p)[i];
			ret *= 1099511628211ULL;
		}
	};
	// The mesh, the number of rays and their seed are part of the result: changing a draw in
	// tie_mesh or tie_rays changes the digest though the tree is the same.
	tie_rays (mesh, 20000, 5, [&] (const KIT_TREE::Ray &ray) {
		typename TREE::Hit hit;
		const bool found = tree.intersect (typename TREE::Ray{ray.origin, ray.dir, ray.tmin, ray.tmax}, &hit);
		// The record is added after a miss too, so what a miss leaves in it is pinned as well. The
		// fixed sizes expect a 4-byte t and idx and three packed floats.
		add (&found, 1);
		add (&hit.t, 4);
		add (&hit.idx, 4);
		add (&hit.bcoords, 12);
	});
	return ret;
}

// Keeps the order of the triangles, so a position means the same triangle in both forms and idx
// can be compared with the brute-force answer.
MESH mesh_of (const KIT_MESH &mesh) {
	MESH ret;
	for (const VEC3F &v : mesh.vertices)
		ret.vertices.push_back (P3{v[0], v[1], v[2]});
	for (std::size_t i = 0; i < mesh.faces.size (); i += 3)
		ret.faces.push_back ({__int64 (mesh.faces[i]), __int64 (mesh.faces[i + 1]), __int64 (mesh.faces[i + 2])});
	return ret;
}

// The number of triangles the rule hits at the ray's smallest t.
int tied (const MESH &mesh, const KIT_TREE::Ray &ray, const float &t) {
	int ret = 0;
	const P3 o{ray.origin[0], ray.origin[1], ray.origin[2]};
	const P3 d{ray.dir[0], ray.dir[1], ray.dir[2]};
	for (__int64 f = 0; f < __int64 (mesh.faces.size ()); f++) {
		float hitT = 0;
		float b[3];
		// Uses the ray's full range rather than a shrinking one, so that each tied triangle is
		// counted. The exact comparison works because the tree's t is expected to carry the same
		// bits as the rule's.
		if (triangle_rule (mesh, f, o, d, ray.tmin, ray.tmax, hitT, b) && hitT == t)
			ret++;
	}
	return ret;
}

TEST (RayintBvhtreeKitTest, LeafTestMatchesOneByOne) {
	const KIT_MESH mesh = tie_mesh (24, 3);
	const MESH brute = mesh_of (mesh);
	const KIT_TREE tree (mesh.faces, mesh.vertices, 4);
	int ties = 0;
	int found = 0;
	tie_rays (mesh, 6000, 21, [&] (const KIT_TREE::Ray &ray) {
		KIT_TREE::Hit fast;
		const bool hitFound = tree.intersect (ray, &fast);
		KIT_TREE::Hit other[2];
		// The same ray goes through two further ways of searching the same tree, and both must
		// agree with intersect.
		const bool otherFound[2] = {tree.intersect_scalar (ray, &other[0]), tree.intersect_four_wide (ray, &other[1])};
		for (int k = 0; k < 2; k++) {
			ASSERT_EQ (hitFound, otherFound[k]) << k;
			// Compares bytes rather than values, so 0 and -0 count as different. This runs after a
			// miss as well, so the traversals must also leave equal records then.
			ASSERT_EQ (std::memcmp (&fast.t, &other[k].t, sizeof (float)), 0) << fast.t << " " << other[k].t << " " << k;
			ASSERT_EQ (fast.idx, other[k].idx) << k;
			ASSERT_EQ (std::memcmp (&fast.bcoords, &other[k].bcoords, sizeof (VEC3F)), 0) << k;
		}
		if (!hitFound)
			return;
		found++;
		ties += tied (brute, ray, fast.t) > 1 ? 1 : 0;
		// Of tied triangles the largest position, as the brute force gives.
		const P3 o{ray.origin[0], ray.origin[1], ray.origin[2]};
		const P3 d{ray.dir[0], ray.dir[1], ray.dir[2]};
		ASSERT_EQ (__int64 (fast.idx), brute_force (brute, o, d, ray.tmin, ray.tmax).triangle);
	});
	// The rays meet the mesh, and many meet two or more triangles at one t.
	EXPECT_GE (found, 3000);
	// Without these minimums the comparisons could pass while hardly a ray met a tie, and the rule
	// for ties would go untested.
	EXPECT_GE (ties, 500);
}

// Pinned answers of two meshes (the larger one binned and partitioned in
// parts): any change to the tests that moves a hit, even which of two tied
// triangles wins, shows here. The answers depend neither on the tree nor on
// the number of threads.
TEST (RayintBvhtreeKitTest, AnswersArePinned) {
	struct CASE {
		int cells;
		std::uint64_t digest;
	};
	// With 260 cells the mesh has 4 * 260 * 260 + 244 = 270644 triangles, against 2548 for the
	// smaller one. One digest serves both thread counts, so a build whose answers varied with the
	// number of threads would fail.
	const CASE cases[] = {{24, 0xbcba4d0f0d27f2e1ULL}, {260, 0xcf0011dcc0c4e322ULL}};
	for (const CASE &c : cases) {
		const KIT_MESH mesh = tie_mesh (c.cells, 3);
		for (const int threads : {1, 8}) {
			const KIT_TREE tree (mesh.faces, mesh.vertices, threads);
			EXPECT_EQ (hit_digest (tree, mesh), c.digest) << c.cells << " cells, " << threads << " threads";
		}
	}
}

} // namespace
