// The mesh in the house frame, its ray-cast tree, the pinhole depth views and
// the spherical depth map of every main-device panorama.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "ObjReader.hpp"
#include "kelo_thread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::MathProc;

namespace {

void fill_bitmap (Kelo::Bitmap<double> &image, const double &value) {
	for (__int64 y = 0; y < image.cy (); y++)
		for (__int64 x = 0; x < image.cx (); x++)
			image.get (y, x) = value;
}

// Infinite or NaN values become 0, then values are capped at the limit.
void clean_view (Kelo::Bitmap<double> &image, const double &max_depth) {
	for (__int64 y = 0; y < image.cy (); y++) {
		for (__int64 x = 0; x < image.cx (); x++) {
			double &depth = image.get (y, x);
			// This test must come before the cap: with a limit of 20, infinity has to become 0,
			// the mark for no surface, while 35 becomes 20. In the other order a miss would read
			// as a surface at 20.
			if (!std::isfinite (depth))
				depth = 0;
			if (depth > max_depth)
				depth = max_depth;
		}
	}
}

} // namespace

// Casts one ray through each pixel and stores the distance along that ray, not the depth along the
// view axis. mViewMatrix[0] takes camera to world, and mProjectionMatrix[1] takes a pixel back to
// a camera point.
void Implement::draw_pinhole_depthmap (const RayintBvhtree &tree, const double &max_depth, NDS_mDrawPinholeDepthmap &view) {
	// The camera's centre is the transformed origin; w is 1 so that the translation applies.
	const Kelo::Vector<double> origin = view.mViewMatrix[0] * Kelo::Vector<double> (0, 0, 0, 1);
	RayintBvhtree::RAY ray;
	ray.mOrigin = origin;
	ray.mTmin = 0;
	// The ray itself has no upper bound; the depth limit is checked on the hit afterwards.
	ray.mTmax = std::numeric_limits<double>::infinity ();
	RayintBvhtree::HIT hit;
	for (__int64 y = 0; y < view.mDepthmap.cy (); y++) {
		for (__int64 x = 0; x < view.mDepthmap.cx (); x++) {
			double &depth = view.mDepthmap.get (y, x);
			// Set first, so that both early exits below leave 0 for the pixel.
			depth = 0;
			const Kelo::Vector<double> camera_point = view.mProjectionMatrix[1] * GeometryProc::pixel_to_point (x, y);
			const Kelo::Vector<double> camera_direction = camera_point.normalize ();
			// With w at 0 only the rotation acts; the camera's position must not leak into a
			// direction.
			const Kelo::Vector<double> world_direction = view.mViewMatrix[0] * Kelo::Vector<double> (camera_direction[0], camera_direction[1], camera_direction[2], 0);
			// Unit length makes the ray parameter mT a distance in mesh units, comparable with
			// max_depth.
			const Kelo::Vector<double> unit_direction = world_direction.normalize ();
			ray.mDirection = Kelo::Vector<double> (unit_direction[0], unit_direction[1], unit_direction[2], 0);
			if (!tree.ray_intersect (ray, hit))
				continue;
			// A surface beyond the limit counts as no surface and stays 0; here it is not capped
			// to the limit.
			if (hit.mT > max_depth)
				continue;
			depth = hit.mT;
		}
	}
}

// Returns the dominant axis in slot 0 and the cube face, 0 to 5, in slot 1; both are -1 when no
// face fits. Ties go to x, then y, then z: (0.5, -0.7, 0.7) gives axis 1 and face 3.
Kelo::Array<__int64, ARGC<2>> Implement::select_cube_face (const Kelo::Vector<double> &direction) {
	Kelo::Array<__int64, ARGC<2>> ret;
	ret[0] = -1;
	ret[1] = -1;
	// a direction with a component that is not a number meets no face
	if (std::isnan (direction[0]) || std::isnan (direction[1]) || std::isnan (direction[2]))
		return ret;
	const double abs_x = MathProc::abs (direction[0]);
	const double abs_y = MathProc::abs (direction[1]);
	const double abs_z = MathProc::abs (direction[2]);
	// a -0.0 component is not negative: it takes the positive face
	if (abs_x >= std::max (abs_y, abs_z)) {
		ret[0] = 0;
		ret[1] = direction[0] >= 0 ? 0 : 1;
	} else if (abs_y >= std::max (abs_z, abs_x)) {
		ret[0] = 1;
		ret[1] = direction[1] >= 0 ? 2 : 3;
	} else if (abs_z >= std::max (abs_y, abs_x)) {
		ret[0] = 2;
		ret[1] = direction[2] >= 0 ? 4 : 5;
	}
	return ret;
}

// The table's rows follow the face numbers of select_cube_face: +x, -x, +y, -y, +z, -z. Change one
// and the other must follow, or pixels would be read from the wrong view. The second vector of a
// row is perpendicular to the first, which is why the z faces cannot use z there.
Kelo::Matrix<double> Implement::cube_face_rotation (const __int64 &slot) {
	static constexpr double kFace[6][2][3] = {
		{{1, 0, 0}, {0, 0, 1}},
		{{-1, 0, 0}, {0, 0, 1}},
		{{0, 1, 0}, {0, 0, 1}},
		{{0, -1, 0}, {0, 0, 1}},
		{{0, 0, 1}, {0, 1, 0}},
		{{0, 0, -1}, {0, -1, 0}},
	};
	dynamic_assert (slot >= 0 && slot < 6);
	const auto &face = kFace[slot];
	return Kelo::Matrix<double>::make_view_rotated (Kelo::Vector<double> (face[0][0], face[0][1], face[0][2], 0), Kelo::Vector<double> (face[1][0], face[1][1], face[1][2], 0));
}

double Implement::sample_depth (const Kelo::Bitmap<double> &image, const double &x, const double &y) {
	// clang-format off
	dynamic_assert (image.cw () > 0);
	// clang-format on
	const __int64 ix = MathProc::truncate (std::floor (x + 0.5));
	// Pixel centres lie at half coordinates, so rounding picks the right-hand and lower one of the
	// two nearest centres. For x = 3.2 these are pixels 2 and 3, with centres 2.5 and 3.5.
	const __int64 iy = MathProc::truncate (std::floor (y + 0.5));
	// clamped on both sides, so that a sample off the image reads its edge
	const __int64 x0 = std::clamp (ix - 1, __int64 (0), image.cx () - 1);
	const __int64 x1 = std::clamp (ix, __int64 (0), image.cx () - 1);
	const __int64 y0 = std::clamp (iy - 1, __int64 (0), image.cy () - 1);
	const __int64 y1 = std::clamp (iy, __int64 (0), image.cy () - 1);
	// The weight of the left column, above 0 and at most 1. For x = 3.2 it is 3.5 - 3.2 = 0.3,
	// which leaves 0.7 for pixel 3, the nearer one.
	const double a = (double (ix) + 0.5) - x;
	const double b = (double (iy) + 0.5) - y;
	// The four weights sum to 1, so a constant area keeps its value. At the border both indices
	// clamp to the same pixel and the blend returns that edge value. A 0 for no surface is blended
	// like any other depth.
	return image.get (y0, x0) * a * b + image.get (y0, x1) * (1 - a) * b + image.get (y1, x0) * a * (1 - b) + image.get (y1, x1) * (1 - a) * (1 - b);
}

void Implement::render_spherical_depthmap (const Kelo::Function<void (NDS_mDrawPinholeDepthmap &)> &draw, const Kelo::Function<double (const Kelo::Bitmap<double> &, const double &, const double &)> &sampler, const double &max_depth, NDS_mDrawPinholeDepthmap *const (&views)[6], NDS_mDrawSphericalDepthmap &record) {
	for (__int64 k = 0; k < 6; k++) {
		// All six views are drawn and cleaned before the pixel loop, since neighbouring pixels of
		// the map may read different faces. Cleaning keeps infinities out of the sampler's blend.
		draw.invoke (*views[k]);
		clean_view (views[k]->mDepthmap, max_depth);
	}
	const __int64 W = record.mDepthmap.cx ();
	const __int64 H = record.mDepthmap.cy ();
	Kelo::Array<__int64, ARGC<2>> size;
	size[0] = W;
	size[1] = H;
	for (__int64 y = 0; y < H; y++) {
		for (__int64 x = 0; x < W; x++) {
			const auto direction = GeometryProc::texture_to_direction (GeometryProc::pixel_to_texture (x, y, size));
			const Kelo::Vector<double> d = Kelo::Vector<double> (direction[0], direction[1], direction[2], 0).normalize ();
			const auto face = select_cube_face (d);
			// The pixel keeps the value the caller filled in, which is 0 in CON_mPanoramaDepthmap.
			if (face[0] == -1)
				continue;
			const NDS_mDrawPinholeDepthmap &V = *views[face[1]];
			// Scales the direction until its dominant component is 1 or -1, putting the point on
			// the cube's face. For (0.6, 0, 0.8) the scale is 1.25 and the point (0.75, 0, 1).
			const double s = MathProc::inverse (MathProc::abs (d[face[0]]));
			const Kelo::Vector<double> p (d[0] * s, d[1] * s, d[2] * s, 1);
			// The point goes from panorama to world and then into the face's camera. The view was
			// built as pose times face rotation, so the pose cancels and only the inverse face
			// rotation remains.
			const Kelo::Vector<double> q = V.mViewMatrix[1] * (record.mPoseMatrix[0] * p);
			const Kelo::Vector<double> r = V.mProjectionMatrix[0] * q;
			// The perspective divide; without it r would not be in pixel units.
			const double t = MathProc::inverse (r[3]);
			// The views hold distances along rays from the shared centre, so the sample can go
			// into the spherical map without rescaling.
			record.mDepthmap.get (y, x) = sampler.invoke (V.mDepthmap, r[0] * t, r[1] * t);
		}
	}
}

Implement::CON_mMeshfixVertex::CON_mMeshfixVertex (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const auto &house = tree.stack (ARGVAR<CON_mHouseMatrix>).mHouseMatrix;
	tree.then ([this, &path, &house] () {
		ProcessFrame::log_node ("CON_mMeshfixVertex");
		const Kelo::String<char> obj_file = path.mWorkingPath + Kelo::String<char> ("caches/floorplan/meshfix.obj");
		const Kelo::String<char> material_folder = path.mWorkingPath + Kelo::String<char> ("caches/floorplan/");
		ObjReader::Attrib_t attrib;
		Kelo::Array<ObjReader::Material_t, ARGC<-2>> materials;
		Kelo::Array<ObjReader::Shape_t, ARGC<-2>> shapes;
		ObjReader::LoadObj (obj_file, material_folder, attrib, materials, shapes, true);
		mMeshfixVertex = std::move (attrib.vertices);
		// The vertices are moved here, before the tree is built from them, so rays cast into that
		// tree must be in the same frame.
		for (__int64 i = 0; i < mMeshfixVertex.length (); i++)
			mMeshfixVertex[i] = house[1] * mMeshfixVertex[i];
		// Faces are counted over all shapes first, so that the merged list is allocated once at
		// its final size.
		__int64 face_count = 0;
		for (__int64 s = 0; s < shapes.length (); s++)
			face_count += shapes[s].mesh.num_face_vertices.length ();
		mMeshfixFace = Kelo::Array<Kelo::Array<__int64, ARGC<3>>, ARGC<-2>> (face_count);
		__int64 face = 0;
		for (__int64 s = 0; s < shapes.length (); s++) {
			const ObjReader::Mesh_t &mesh = shapes[s].mesh;
			// Indices of a shape lie flat one after another, so the start of each face is a
			// running sum of the vertex counts before it, restarted for each shape.
			__int64 first_index = 0;
			for (__int64 k = 0; k < mesh.num_face_vertices.length (); k++) {
				for (__int64 r = 0; r < 3; r++) {
					const __int64 vertex = mesh.indices[first_index + r].vertex_index;
					// a face names only vertices of the list
					const __int64 &r7x = vertex;
					// Checked while copying, so that a bad index fails here and not inside the
					// tree.
					dynamic_assert (r7x >= 0 && r7x < mMeshfixVertex.length ());
					mMeshfixFace[face][r] = vertex;
				}
				// Steps by the face's own vertex count although only three are copied, which keeps
				// the following faces in line.
				first_index += mesh.num_face_vertices[k];
				face++;
			}
		}
	});
}

Implement::CON_mMeshfixVertexBVHTree::CON_mMeshfixVertexBVHTree (Kelo::SyntaxTree &tree) {
	const auto &vertex = tree.stack (ARGVAR<CON_mMeshfixVertex>).mMeshfixVertex;
	const auto &face = tree.stack (ARGVAR<CON_mMeshfixVertex>).mMeshfixFace;
	tree.then ([this, &vertex, &face] () {
		ProcessFrame::log_node ("CON_mMeshfixVertexBVHTree");
		// An empty mesh builds no tree; SUB_mDrawPinholeDepthmap tests for that with exist ().
		if (vertex.length () > 0 && face.length () > 0)
			mMeshfixVertexBVHTree = Kelo::AutoRef<RayintBvhtree>::make (vertex, face);
	});
}

Implement::SUB_mDrawPinholeDepthmap::SUB_mDrawPinholeDepthmap (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &bvh = tree.stack (ARGVAR<CON_mMeshfixVertexBVHTree>).mMeshfixVertexBVHTree;
	tree.then ([this, &setting, &bvh] () {
		ProcessFrame::log_node ("SUB_mDrawPinholeDepthmap");
		if (!bvh.exist ()) {
			Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("no vertex or face"));
			mDrawPinholeDepthmap = Kelo::Function<void (NDS_mDrawPinholeDepthmap &)> ([] (NDS_mDrawPinholeDepthmap &) {});
			return;
		}
		// The closure holds references to the setting and the tree, so both nodes must outlive
		// each call.
		mDrawPinholeDepthmap = Kelo::Function<void (NDS_mDrawPinholeDepthmap &)> ([&setting, &bvh] (NDS_mDrawPinholeDepthmap &view) {
			draw_pinhole_depthmap (bvh.to (), setting.mPanoramaDepthmapMaxDepth, view);
		});
	});
}

Implement::SUB_mTextureSamplerDepth::SUB_mTextureSamplerDepth (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mTextureSamplerDepth");
		// The sampler is a plain function without state, so the worker threads can share it.
		mTextureSamplerDepth = Kelo::Function<double (const Kelo::Bitmap<double> &, const double &, const double &)> (&sample_depth);
	});
}

Implement::CON_mPanoramaDepthmap::CON_mPanoramaDepthmap (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mPanorama &panorama = tree.stack (ARGVAR<CON_mPanorama>);
	tree.stack (ARGVAR<CON_mPanorama>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	const auto &sampler = tree.stack (ARGVAR<SUB_mTextureSamplerDepth>).mTextureSamplerDepth;
	const auto &draw = tree.stack (ARGVAR<SUB_mDrawPinholeDepthmap>).mDrawPinholeDepthmap;
	tree.then ([this, &version, &setting, &panorama, &pos, &main, &sampler, &draw] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		// The version selects one family of records, poses and device sets, and only the matching
		// result array is filled. The choices below must stay together, since they share one
		// index.
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaDepthmap2") : Kelo::Plain<char> ("CON_mPanoramaDepthmap"));
		const auto &records = version_2 ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &depthmaps = version_2 ? mPanoramaDepthmap2 : mPanoramaDepthmap;
		const __int64 W = setting.mPanoramaDepthmapWidth;
		const __int64 H = setting.mPanoramaDepthmapHeight;
		const double max_depth = setting.mPanoramaDepthmapMaxDepth;
		const auto main_indices = main_device.range ();
		const __int64 n = records.length ();
		// One slot per panorama, so that the index matches the records; those outside the main
		// device get no map.
		depthmaps = Kelo::Array<NDS_mDrawSphericalDepthmap, ARGC<-2>> (n);
		if (main_indices.length () > 0)
			console.debug (Kelo::Plain<char> ("panorama depthmap"));
		// the projection refuses a height below 1 ("fx > REAL (0)")
		const double f = double (H) / 2;
		// A focal length of half the image height gives a field of view of 90 degrees, exactly
		// what six faces need to close the cube. For a height of 512, f is 256 and the edge rays
		// lie at 45 degrees.
		const auto projection = [&] () {
			try {
				return ConsistencyProc::compute_matrix_with_inverse (Kelo::Matrix<double>::make_perspective (f, f, f, f));
			} catch (Kelo::Exception &failure) {
				// Adds the setting to the message and rethrows the same exception, so the reader
				// sees which value caused it.
				failure.about (ProcessFrame::setting_text ("mPanoramaDepthmapHeight", H));
				throw;
			}
		}();
		// A job holds its map and six H by H cube views: at most as many
		// values as an image may hold pixels. A width of 0 gives maps of no
		// pixel; a negative one fails the map's own check in the first job.
		dynamic_assert_setting ("mPanoramaDepthmapWidth", W, W <= Kelo::image_pixel_limit ());
		dynamic_assert_setting ("mPanoramaDepthmapHeight", H, H <= Kelo::image_pixel_limit ());
		// Each side is bounded on its own first, then the total. A 2048 by 1024 map takes 2097152
		// values and its views 6291456, together 8388608.
		dynamic_assert_about (ProcessFrame::setting_text ("mPanoramaDepthmapWidth", W) + "; " + ProcessFrame::setting_text ("mPanoramaDepthmapHeight", H), image_pixel_count (W, H) + 6 * H * H <= Kelo::image_pixel_limit ());
		// Each job makes its map and its views when it draws them, and lets
		// the views go after: only the maps of the jobs running are in the
		// making, whatever the panorama count.
		const Kelo::WorkThread<__int64> workers;
		// Each job writes only to its own slot of depthmaps and reads the rest, so the jobs need
		// no lock. The closure refers to locals of this node, so the pool must be joined before
		// they go out of scope.
		ProcessFrame::start_pool (workers, setting.mThreadConcurrency, [&] (const __int64 &i) {
			dynamic_assert (i >= 0 && i < n);
			console.debug (Kelo::Plain<char> ("processing image ["), records[i].mName, Kelo::Plain<char> ("]"));
			NDS_mDrawSphericalDepthmap &record = depthmaps[i];
			record.mDepthmap = Kelo::Bitmap<double> (W, H);
			fill_bitmap (record.mDepthmap, 0);
			record.mPoseMatrix = poses[i].mAlignedPose;
			NDS_mDrawPinholeDepthmap views[6];
			for (__int64 k = 0; k < 6; k++) {
				NDS_mDrawPinholeDepthmap &view = views[k];
				// Poses times face rotation: the six cameras share the panorama's centre and
				// differ only in direction.
				view.mViewMatrix = ConsistencyProc::compute_matrix_with_inverse (poses[i].mAlignedPose[0] * cube_face_rotation (k));
				view.mProjectionMatrix = projection;
				view.mDepthmap = Kelo::Bitmap<double> (H, H);
				// Infinity marks a pixel as not drawn, so a drawer that writes nothing still ends
				// as 0 after cleaning.
				fill_bitmap (view.mDepthmap, std::numeric_limits<double>::infinity ());
			}
			NDS_mDrawPinholeDepthmap *const face_views[6] = {&views[0], &views[1], &views[2], &views[3], &views[4], &views[5]};
			render_spherical_depthmap (draw, sampler, max_depth, face_views, record);
		});
		console.debug (Kelo::Plain<char> ("async processing "), main_indices.length ());
		// Only main-device panoramas are queued, after the pool has been given its job function.
		workers.post_all (main_indices);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		// Waits for all jobs; a failure under a negative width is reported together with that
		// setting.
		ProcessFrame::blaming_setting ("mPanoramaDepthmapWidth", W, W < 0, [&] () { workers.join (); });
		workers.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	});
}

} // namespace Ardan
