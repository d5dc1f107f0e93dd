// One panorama's depth map at the default size (six cube views of 256 by 256
// rays, then 512 by 256 spherical samples) over a room of 200k triangles:
// our views drawn through the ray-cast tree beside the same rays cast through
// Embree 3, both resampled the same way. Then the depth maps of 16 panoramas
// on the worker pool at 1 and 8 threads.
#include "ConsistencyProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "kelo_thread.hpp"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Impl = Ardan::ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;

constexpr int kRings = 200;
constexpr int kSegments = 400;
constexpr int kClutter = 200000 - 2 * kRings * kSegments;
constexpr __int64 kSide = 256;
constexpr __int64 kWidth = 512;
constexpr double kMaxDepth = 50;

struct MESH {
	Kelo::Array<Kelo::Vector<double>, ARGC<-2>> mVertex;
	Kelo::Array<Kelo::Array<__int64, ARGC<3>>, ARGC<-2>> mFace;
};

// A bumpy closed room of radius about 5 with small triangles inside.
MESH make_mesh () {
	std::vector<std::array<double, 3>> vertices;
	std::vector<std::array<__int64, 3>> faces;
	const double pi = std::acos (-1.0);
	for (int j = 0; j <= kRings; j++)
		for (int i = 0; i < kSegments; i++) {
			const double theta = pi * j / kRings;
			const double phi = 2 * pi * i / kSegments;
			const double r = 5 + 0.3 * std::sin (7 * theta) * std::cos (5 * phi);
			vertices.push_back ({r * std::sin (theta) * std::cos (phi), r * std::sin (theta) * std::sin (phi), r * std::cos (theta)});
		}
	const auto at = [] (const int &i, const int &j) { return __int64 (j * kSegments + i % kSegments); };
	for (int j = 0; j < kRings; j++)
		for (int i = 0; i < kSegments; i++) {
			faces.push_back ({at (i, j), at (i + 1, j), at (i + 1, j + 1)});
			faces.push_back ({at (i, j), at (i + 1, j + 1), at (i, j + 1)});
		}
	std::mt19937 random (1);
	std::uniform_real_distribution<double> inside (-3.5, 3.5);
	std::uniform_real_distribution<double> corner (-0.05, 0.05);
	for (int k = 0; k < kClutter; k++) {
		const __int64 base = __int64 (vertices.size ());
		const double c[3] = {inside (random), inside (random), inside (random)};
		for (int j = 0; j < 3; j++)
			vertices.push_back ({c[0] + corner (random), c[1] + corner (random), c[2] + corner (random)});
		faces.push_back ({base, base + 1, base + 2});
	}
	MESH ret;
	ret.mVertex = Kelo::Array<Kelo::Vector<double>, ARGC<-2>> (__int64 (vertices.size ()));
	for (std::size_t i = 0; i < vertices.size (); i++)
		ret.mVertex[__int64 (i)] = Kelo::Vector<double> (vertices[i][0], vertices[i][1], vertices[i][2], 1);
	ret.mFace = Kelo::Array<Kelo::Array<__int64, ARGC<3>>, ARGC<-2>> (__int64 (faces.size ()));
	for (std::size_t i = 0; i < faces.size (); i++)
		for (int k = 0; k < 3; k++)
			ret.mFace[__int64 (i)][k] = faces[i][std::size_t (k)];
	return ret;
}

const MESH &mesh () {
	static const MESH ret = make_mesh ();
	return ret;
}

const Ardan::RayintBvhtree &kelo_tree () {
	static const Ardan::RayintBvhtree ret (mesh ().mVertex, mesh ().mFace);
	return ret;
}

RTCScene embree_scene () {
	static const RTCScene ret = [] () {
		const RTCDevice device = rtcNewDevice (nullptr);
		const RTCScene scene = rtcNewScene (device);
		const RTCGeometry g = rtcNewGeometry (device, RTC_GEOMETRY_TYPE_TRIANGLE);
		const MESH &m = mesh ();
		float *const v = static_cast<float *> (rtcSetNewGeometryBuffer (g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof (float), std::size_t (m.mVertex.length ())));
		for (__int64 i = 0; i < m.mVertex.length (); i++)
			for (int k = 0; k < 3; k++)
				v[3 * i + k] = float (m.mVertex[i][k]);
		unsigned *const f = static_cast<unsigned *> (rtcSetNewGeometryBuffer (g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof (unsigned), std::size_t (m.mFace.length ())));
		for (__int64 i = 0; i < m.mFace.length (); i++)
			for (int k = 0; k < 3; k++)
				f[3 * i + k] = unsigned (m.mFace[i][k]);
		rtcCommitGeometry (g);
		rtcAttachGeometry (scene, g);
		rtcReleaseGeometry (g);
		rtcCommitScene (scene);
		return scene;
	}();
	return ret;
}

// The six views and the spherical record of a camera at (x, y, 0.2).
struct PANORAMA {
	Impl::NDS_mDrawPinholeDepthmap mView[6];
	Impl::NDS_mDrawSphericalDepthmap mRecord;

	explicit PANORAMA (const double &x = 0.3, const double &y = -0.2) {
		const Kelo::Matrix<double> pose = Kelo::Matrix<double>::make_translation (x, y, 0.2);
		mRecord.mPoseMatrix = Ardan::ConsistencyProc::compute_matrix_with_inverse (pose);
		mRecord.mDepthmap = Kelo::Bitmap<double> (kWidth, kSide);
		const double f = double (kSide) / 2;
		const auto projection = Ardan::ConsistencyProc::compute_matrix_with_inverse (Kelo::Matrix<double>::make_perspective (f, f, f, f));
		for (__int64 k = 0; k < 6; k++) {
			mView[k].mViewMatrix = Ardan::ConsistencyProc::compute_matrix_with_inverse (pose * Impl::cube_face_rotation (k));
			mView[k].mProjectionMatrix = projection;
			mView[k].mDepthmap = Kelo::Bitmap<double> (kSide, kSide);
		}
	}

	void prepare () {
		for (auto &i : mView)
			for (__int64 y = 0; y < kSide; y++)
				for (__int64 x = 0; x < kSide; x++)
					i.mDepthmap.get (y, x) = std::numeric_limits<double>::infinity ();
	}

	void render (const Kelo::Function<void (Impl::NDS_mDrawPinholeDepthmap &)> &draw) {
		static const Kelo::Function<double (const Kelo::Bitmap<double> &, const double &, const double &)> sampler (&Impl::sample_depth);
		Impl::NDS_mDrawPinholeDepthmap *const views[6] = {&mView[0], &mView[1], &mView[2], &mView[3], &mView[4], &mView[5]};
		Impl::render_spherical_depthmap (draw, sampler, kMaxDepth, views, mRecord);
	}

	double sum () const {
		double ret = 0;
		for (__int64 y = 0; y < kSide; y++)
			for (__int64 x = 0; x < kWidth; x++)
				ret += mRecord.mDepthmap.get (y, x);
		return ret;
	}
};

// The same pixel rays as the tree's drawing, cast through Embree.
void draw_embree (Impl::NDS_mDrawPinholeDepthmap &view) {
	const RTCScene scene = embree_scene ();
	RTCIntersectContext context;
	rtcInitIntersectContext (&context);
	const Kelo::Vector<double> o = view.mViewMatrix[0] * Kelo::Vector<double> (0, 0, 0, 1);
	for (__int64 y = 0; y < view.mDepthmap.cy (); y++) {
		for (__int64 x = 0; x < view.mDepthmap.cx (); x++) {
			const Kelo::Vector<double> camera_ray = (view.mProjectionMatrix[1] * Kelo::Vector<double> (double (x) + 0.5, double (y) + 0.5, 0, 1)).normalize ();
			const Kelo::Vector<double> d = (view.mViewMatrix[0] * Kelo::Vector<double> (camera_ray[0], camera_ray[1], camera_ray[2], 0)).normalize ();
			RTCRayHit r;
			r.ray.org_x = float (o[0]);
			r.ray.org_y = float (o[1]);
			r.ray.org_z = float (o[2]);
			r.ray.dir_x = float (d[0]);
			r.ray.dir_y = float (d[1]);
			r.ray.dir_z = float (d[2]);
			r.ray.tnear = 0;
			r.ray.tfar = std::numeric_limits<float>::infinity ();
			r.ray.time = 0;
			r.ray.mask = ~0U;
			r.ray.id = 0;
			r.ray.flags = 0;
			r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
			r.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
			rtcIntersect1 (scene, &context, &r);
			const double t = r.hit.geomID != RTC_INVALID_GEOMETRY_ID ? double (r.ray.tfar) : 0.0;
			view.mDepthmap.get (y, x) = t <= kMaxDepth ? t : 0.0;
		}
	}
}

void depthmap_kelo (benchmark::State &state) {
	const Ardan::RayintBvhtree &tree = kelo_tree ();
	const Kelo::Function<void (Impl::NDS_mDrawPinholeDepthmap &)> draw ([&tree] (Impl::NDS_mDrawPinholeDepthmap &view) { Impl::draw_pinhole_depthmap (tree, kMaxDepth, view); });
	PANORAMA panorama;
	for (auto _ : state) {
		state.PauseTiming ();
		panorama.prepare ();
		state.ResumeTiming ();
		panorama.render (draw);
	}
	state.counters["mean_depth"] = panorama.sum () / double (kWidth * kSide);
}

void depthmap_embree (benchmark::State &state) {
	embree_scene ();
	const Kelo::Function<void (Impl::NDS_mDrawPinholeDepthmap &)> draw (&draw_embree);
	PANORAMA panorama;
	for (auto _ : state) {
		state.PauseTiming ();
		panorama.prepare ();
		state.ResumeTiming ();
		panorama.render (draw);
	}
	state.counters["mean_depth"] = panorama.sum () / double (kWidth * kSide);
}

// 16 panoramas on the worker pool, one job each, as the depth-map node runs them.
void depthmap_pool (benchmark::State &state) {
	const Ardan::RayintBvhtree &tree = kelo_tree ();
	const Kelo::Function<void (Impl::NDS_mDrawPinholeDepthmap &)> draw ([&tree] (Impl::NDS_mDrawPinholeDepthmap &view) { Impl::draw_pinhole_depthmap (tree, kMaxDepth, view); });
	std::vector<std::unique_ptr<PANORAMA>> panoramas;
	for (int i = 0; i < 16; i++)
		panoramas.push_back (std::make_unique<PANORAMA> (-2 + 0.25 * i, 1 - 0.1 * i));
	Kelo::Array<__int64, ARGC<-2>> indices (16);
	for (__int64 i = 0; i < 16; i++)
		indices[i] = i;
	for (auto _ : state) {
		state.PauseTiming ();
		for (auto &i : panoramas)
			i->prepare ();
		state.ResumeTiming ();
		const Kelo::WorkThread<__int64> workers;
		workers.start (state.range (0), [&] (const __int64 &i) { panoramas[std::size_t (i)]->render (draw); });
		workers.post_all (indices);
		workers.join ();
		workers.stop ();
	}
}

// The same, each job first making its map and its six views (filled with
// +infinity) as the depth-map node's jobs do, where the others had them
// made and filled before the pool started.
void depthmap_pool_made (benchmark::State &state) {
	const Ardan::RayintBvhtree &tree = kelo_tree ();
	const Kelo::Function<void (Impl::NDS_mDrawPinholeDepthmap &)> draw ([&tree] (Impl::NDS_mDrawPinholeDepthmap &view) { Impl::draw_pinhole_depthmap (tree, kMaxDepth, view); });
	Kelo::Array<__int64, ARGC<-2>> indices (16);
	for (__int64 i = 0; i < 16; i++)
		indices[i] = i;
	for (auto _ : state) {
		std::vector<std::unique_ptr<PANORAMA>> panoramas (16);
		const Kelo::WorkThread<__int64> workers;
		workers.start (state.range (0), [&] (const __int64 &i) {
			auto &panorama = panoramas[std::size_t (i)];
			panorama = std::make_unique<PANORAMA> (-2 + 0.25 * double (i), 1 - 0.1 * double (i));
			panorama->prepare ();
			panorama->render (draw);
		});
		workers.post_all (indices);
		workers.join ();
		workers.stop ();
	}
}

} // namespace

BENCHMARK (depthmap_kelo)->Name ("depthmap_panorama:kelo")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (depthmap_embree)->Name ("depthmap_panorama:embree")->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (depthmap_pool)->Name ("depthmap_16_panoramas")->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (depthmap_pool_made)->Name ("depthmap_16_panoramas:made_in_job")->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
