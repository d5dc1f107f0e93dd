// The ray and box query tree beside Embree 3: the build over a mesh of 1M
// triangles (a bumpy closed room with clutter inside), then 1M closest-hit
// rays, once as a panorama from one point and once from scattered points in
// scattered directions. The tree kit's own build is also timed on every
// hardware thread and on one, beside Embree on as many, for the speed-up.
#include "RayintBvhtree.hpp"
#include "acc/bvh_tree.hpp"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// One fixed mesh and two fixed ray sets are generated once, then converted once into the form that
// each tree takes. The accessors hold these in function-local statics, and the benchmarks call
// them before their loops, so generation and conversion stay out of the timings. The build
// benchmarks make and destroy a whole tree on each pass, while the cast benchmarks share one
// finished tree per library. Hit count and mean distance are reported as counters for comparing
// the two sides.
constexpr int kRings = 500;
constexpr int kSegments = 800;
// The wall takes two triangles per grid cell, 2 * 500 * 800 = 800000, which leaves 200000 loose
// ones for a total of 1M. Raising the rings or segments too far would make this negative.
constexpr int kClutter = 1000000 - 2 * kRings * kSegments;
constexpr int kPanoramaWidth = 1000;
constexpr int kRays = 1000000;

struct MESH {
	// Flat x, y, z triples; faces holds three vertex indices per triangle in the same flat way, so
	// both sizes are multiples of 3.
	std::vector<float> vertices;
	std::vector<unsigned> faces;
};

MESH make_mesh () {
	MESH ret;
	const double pi = std::acos (-1.0);
	// A sphere of radius about 5 with bumps: rings of segments, poles shared.
	for (int j = 0; j <= kRings; j++)
		for (int i = 0; i < kSegments; i++) {
			const double theta = pi * j / kRings;
			const double phi = 2 * pi * i / kSegments;
			// The bumps add at most 0.3 + 0.1, so the radius stays between 4.6 and 5.4 and the ray
			// origins used below lie inside the wall.
			const double r = 5 + 0.3 * std::sin (7 * theta) * std::cos (5 * phi) + 0.1 * std::sin (31 * phi);
			ret.vertices.insert (ret.vertices.end (), {float (r * std::sin (theta) * std::cos (phi)), float (r * std::sin (theta) * std::sin (phi)), float (r * std::cos (theta))});
		}
	// The modulo closes each ring without a duplicate seam vertex: at (800, 2) is 2 * 800 + 0 =
	// 1600, the first vertex of ring 2. Only i wraps; j may go up to kRings because there is one
	// more ring of vertices than of cells.
	const auto at = [] (const int &i, const int &j) { return unsigned (j * kSegments + i % kSegments); };
	for (int j = 0; j < kRings; j++)
		for (int i = 0; i < kSegments; i++) {
			// Each cell is split along the diagonal from (i, j) to (i + 1, j + 1), and both
			// triangles wind the same way.
			ret.faces.insert (ret.faces.end (), {at (i, j), at (i + 1, j), at (i + 1, j + 1)});
			ret.faces.insert (ret.faces.end (), {at (i, j), at (i + 1, j + 1), at (i, j + 1)});
		}
	// Small triangles scattered inside.
	std::mt19937 random (1);
	std::uniform_real_distribution<float> inside (-3.5F, 3.5F);
	std::uniform_real_distribution<float> corner (-0.05F, 0.05F);
	for (int k = 0; k < kClutter; k++) {
		// Taken before the three corners are pushed, so it is the index of the first of them.
		// Loose triangles share no vertices with each other or with the wall.
		const unsigned base = unsigned (ret.vertices.size () / 3);
		const float c[3] = {inside (random), inside (random), inside (random)};
		for (int j = 0; j < 3; j++)
			for (int a = 0; a < 3; a++)
				ret.vertices.push_back (c[a] + corner (random));
		ret.faces.insert (ret.faces.end (), {base, base + 1, base + 2});
	}
	return ret;
}

const MESH &mesh () {
	static const MESH ret = make_mesh ();
	return ret;
}

// Flat triples again: ray i starts at element 3 * i of both arrays. Directions are of unit length,
// so a ray parameter is also a distance.
struct RAYS {
	std::vector<float> origin;
	std::vector<float> direction;
};

RAYS make_panorama () {
	RAYS ret;
	const double pi = std::acos (-1.0);
	const int height = kRays / kPanoramaWidth;
	for (int j = 0; j < height; j++)
		for (int i = 0; i < kPanoramaWidth; i++) {
			// Sampling at cell centres keeps theta strictly between 0 and pi, so no row collapses
			// onto a pole. Rays are stored row by row, which makes consecutive ones nearly
			// parallel.
			const double theta = pi * (j + 0.5) / height;
			const double phi = 2 * pi * (i + 0.5) / kPanoramaWidth;
			ret.origin.insert (ret.origin.end (), {0.3F, -0.2F, 0.1F});
			ret.direction.insert (ret.direction.end (), {float (std::sin (theta) * std::cos (phi)), float (std::sin (theta) * std::sin (phi)), float (std::cos (theta))});
		}
	return ret;
}

RAYS make_scattered () {
	RAYS ret;
	// The fixed seed repeats the same rays from run to run, so timings and hit counts can be
	// compared.
	std::mt19937 random (2);
	std::uniform_real_distribution<float> unit (-1, 1);
	for (int k = 0; k < kRays; k++) {
		float d[3];
		float l = 0;
		do {
			for (float &x : d)
				x = unit (random);
			l = std::sqrt (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
		} while (!(l > 0.1F && l <= 1));
		// Coordinates reach 2 on each axis, so an origin is at most about 3.46 from the centre,
		// well short of the wall.
		ret.origin.insert (ret.origin.end (), {2 * unit (random), 2 * unit (random), 2 * unit (random)});
		ret.direction.insert (ret.direction.end (), {d[0] / l, d[1] / l, d[2] / l});
	}
	return ret;
}

const RAYS &panorama () {
	static const RAYS ret = make_panorama ();
	return ret;
}

const RAYS &scattered () {
	static const RAYS ret = make_scattered ();
	return ret;
}

// Ours, built from the arrays the process hands over.
struct KELO_INPUT {
	Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> vertices;
	Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> faces;
};

const KELO_INPUT &kelo_input () {
	static const KELO_INPUT ret = [] () {
		const MESH &m = mesh ();
		KELO_INPUT r;
		// The single-precision corners are widened to double with a fourth component of 1, the
		// mark of a point; the ray directions in cast_kelo carry 0 there.
		r.vertices = Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> (__int64 (m.vertices.size () / 3));
		for (__int64 i = 0; i < r.vertices.length (); i++)
			r.vertices[i] = Kelo::Vector<double> (m.vertices[std::size_t (3 * i)], m.vertices[std::size_t (3 * i + 1)], m.vertices[std::size_t (3 * i + 2)], 1.0);
		r.faces = Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> (__int64 (m.faces.size () / 3));
		for (__int64 i = 0; i < r.faces.length (); i++)
			for (__int64 j = 0; j < 3; j++)
				r.faces[i][j] = m.faces[std::size_t (3 * i + j)];
		return r;
	}();
	return ret;
}

Ardan::RayintBvhtree build_kelo () {
	const KELO_INPUT &r = kelo_input ();
	return Ardan::RayintBvhtree (r.vertices, r.faces);
}

// Built on the first call and shared by both cast benchmarks, so whichever runs first pays for the
// build before its loop begins.
const Ardan::RayintBvhtree &kelo_tree () {
	static const Ardan::RayintBvhtree ret = build_kelo ();
	return ret;
}

// The kit's own input: single-precision corners and 32-bit corner indices.
struct KIT_INPUT {
	std::vector<math::Vector<float, 3>> vertices;
	std::vector<unsigned> faces;
};

const KIT_INPUT &kit_input () {
	static const KIT_INPUT ret = [] () {
		const MESH &m = mesh ();
		KIT_INPUT r;
		for (std::size_t i = 0; i < m.vertices.size (); i += 3)
			r.vertices.push_back (math::Vector<float, 3>{{m.vertices[i], m.vertices[i + 1], m.vertices[i + 2]}});
		r.faces = m.faces;
		return r;
	}();
	return ret;
}

int hardware_threads () {
	// hardware_concurrency may return 0 when the count is unknown; the tree then gets one thread.
	return int (std::max (1U, std::thread::hardware_concurrency ()));
}

// Embree over the same vertices and triangles, default build quality, on
// every hardware thread or on one.
RTCDevice embree_device () {
	static const RTCDevice ret = rtcNewDevice (nullptr);
	return ret;
}

RTCDevice embree_device_one_thread () {
	// The thread limit belongs to the device, so a single-threaded build needs a device of its own
	// rather than an argument to the build.
	static const RTCDevice ret = rtcNewDevice ("threads=1");
	return ret;
}

// Returns a committed scene that the caller must release. Filling the buffers is part of the work,
// so a timed build includes copying the mesh.
RTCScene build_embree (const RTCDevice &device = embree_device ()) {
	const MESH &m = mesh ();
	RTCScene ret = rtcNewScene (device);
	RTCGeometry g = rtcNewGeometry (device, RTC_GEOMETRY_TYPE_TRIANGLE);
	auto *const v = static_cast<float *> (rtcSetNewGeometryBuffer (g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof (float), m.vertices.size () / 3));
	std::copy (m.vertices.begin (), m.vertices.end (), v);
	auto *const f = static_cast<unsigned *> (rtcSetNewGeometryBuffer (g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof (unsigned), m.faces.size () / 3));
	std::copy (m.faces.begin (), m.faces.end (), f);
	rtcCommitGeometry (g);
	rtcAttachGeometry (ret, g);
	// The scene took its own reference when the geometry was attached, so dropping this one leaves
	// the scene as the sole owner.
	rtcReleaseGeometry (g);
	// The tree is built here, which is why the geometry has to be filled, committed and attached
	// first.
	rtcCommitScene (ret);
	return ret;
}

RTCScene embree_scene () {
	static const RTCScene ret = build_embree ();
	return ret;
}

void build_with_kelo (benchmark::State &state) {
	// Called for its side effect: the input is made now and not inside the first timed pass.
	kelo_input ();
	for (auto _ : state)
		benchmark::DoNotOptimize (build_kelo ());
}

void build_with_embree (benchmark::State &state) {
	mesh ();
	embree_device ();
	for (auto _ : state) {
		RTCScene r = build_embree ();
		benchmark::DoNotOptimize (r);
		rtcReleaseScene (r);
	}
}

void kit_build (benchmark::State &state, const int &threads) {
	const KIT_INPUT &r = kit_input ();
	for (auto _ : state) {
		// The tree lives for one pass, so its destruction is timed too, as the scene release is on
		// the Embree side.
		const acc::BVHTree<unsigned, math::Vector<float, 3>> tree (r.faces, r.vertices, threads);
		benchmark::DoNotOptimize (tree.size ());
	}
	state.counters["threads"] = double (threads);
}

void kit_build_kelo (benchmark::State &state) {
	kit_build (state, hardware_threads ());
}

void kit_build_one_thread_kelo (benchmark::State &state) {
	kit_build (state, 1);
}

void embree_build (benchmark::State &state, const RTCDevice &device) {
	mesh ();
	for (auto _ : state) {
		RTCScene r = build_embree (device);
		benchmark::DoNotOptimize (r);
		rtcReleaseScene (r);
	}
}

void kit_build_embree (benchmark::State &state) {
	embree_build (state, embree_device ());
}

void kit_build_one_thread_embree (benchmark::State &state) {
	embree_build (state, embree_device_one_thread ());
}

// Casts every ray; counts the hits and sums their distances so that both
// sides can be seen to find the same surfaces.
void cast_kelo (benchmark::State &state, const RAYS &rays) {
	const Ardan::RayintBvhtree &tree = kelo_tree ();
	double sum = 0;
	std::size_t hits = 0;
	for (auto _ : state) {
		// Reset on each pass, so that the counters describe one pass over the rays and do not grow
		// with the number of iterations.
		sum = 0;
		hits = 0;
		for (std::size_t i = 0; i < std::size_t (kRays); i++) {
			const float *const o = &rays.origin[3 * i];
			const float *const d = &rays.direction[3 * i];
			// The range from 0 to infinity accepts any hit in front of the origin, the same limits
			// that cast_embree sets in tnear and tfar.
			const Ardan::RayintBvhtree::RAY ray{Kelo::Vector<double> (o[0], o[1], o[2], 1.0), Kelo::Vector<double> (d[0], d[1], d[2], 0.0), 0.0, std::numeric_limits<double>::infinity ()};
			Ardan::RayintBvhtree::HIT hit;
			if (tree.ray_intersect (ray, hit)) {
				hits++;
				sum += hit.mT;
			}
		}
		benchmark::DoNotOptimize (sum);
	}
	state.counters["hits"] = double (hits);
	state.counters["mean_t"] = hits == 0 ? 0.0 : sum / double (hits);
	state.SetItemsProcessed (state.iterations () * kRays);
}

void cast_embree (benchmark::State &state, const RAYS &rays) {
	const RTCScene scene = embree_scene ();
	double sum = 0;
	std::size_t hits = 0;
	for (auto _ : state) {
		sum = 0;
		hits = 0;
		RTCIntersectContext context;
		rtcInitIntersectContext (&context);
		for (std::size_t i = 0; i < std::size_t (kRays); i++) {
			const float *const o = &rays.origin[3 * i];
			const float *const d = &rays.direction[3 * i];
			// Left uninitialised, so every input field has to be set below. It is made anew for
			// each ray because the query overwrites tfar and the hit.
			RTCRayHit r;
			r.ray.org_x = o[0];
			r.ray.org_y = o[1];
			r.ray.org_z = o[2];
			r.ray.dir_x = d[0];
			r.ray.dir_y = d[1];
			r.ray.dir_z = d[2];
			r.ray.tnear = 0;
			r.ray.tfar = std::numeric_limits<float>::infinity ();
			r.ray.time = 0;
			r.ray.mask = ~0U;
			r.ray.id = 0;
			r.ray.flags = 0;
			// A miss leaves this field untouched, so it must hold the invalid value beforehand or
			// the test after the query would count misses as hits.
			r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
			r.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
			rtcIntersect1 (scene, &context, &r);
			if (r.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
				hits++;
				// On a hit Embree has shortened tfar to the hit distance; on a miss it is still
				// infinite and must not enter the sum.
				sum += r.ray.tfar;
			}
		}
		benchmark::DoNotOptimize (sum);
	}
	state.counters["hits"] = double (hits);
	state.counters["mean_t"] = hits == 0 ? 0.0 : sum / double (hits);
	state.SetItemsProcessed (state.iterations () * kRays);
}

void panorama_kelo (benchmark::State &state) {
	cast_kelo (state, panorama ());
}

void panorama_embree (benchmark::State &state) {
	cast_embree (state, panorama ());
}

void scattered_kelo (benchmark::State &state) {
	cast_kelo (state, scattered ());
}

void scattered_embree (benchmark::State &state) {
	cast_embree (state, scattered ());
}

// Registers both sides of a group with the same iteration count. The group must be a string
// literal, since it is joined to the suffix at compile time. Wall time is used because builds run
// on several threads, and the main thread's CPU time would miss the others. The last semicolon is
// left to the caller.
#define RAYCAST_BENCH(group, kelo, fn, iterations)                                                                   \
	BENCHMARK (kelo)->Name (group ":kelo")->Iterations (iterations)->Unit (benchmark::kMillisecond)->UseRealTime (); \
	BENCHMARK (fn)->Name (group ":embree")->Iterations (iterations)->Unit (benchmark::kMillisecond)->UseRealTime ()

RAYCAST_BENCH ("raycast_build", build_with_kelo, build_with_embree, 3);
RAYCAST_BENCH ("raycast_kit_build", kit_build_kelo, kit_build_embree, 3);
RAYCAST_BENCH ("raycast_kit_build_one_thread", kit_build_one_thread_kelo, kit_build_one_thread_embree, 2);
RAYCAST_BENCH ("raycast_panorama", panorama_kelo, panorama_embree, 2);
RAYCAST_BENCH ("raycast_scattered", scattered_kelo, scattered_embree, 2);

} // namespace
