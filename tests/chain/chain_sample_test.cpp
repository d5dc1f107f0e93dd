// The generator's projects read by the processes' own nodes: the frames and
// units the generator chose are those the processes use.

#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "ObjReader.hpp"
#include "PlyReader.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"
#include "played_process.hpp"
#include "sample_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using namespace sample_check;
using reconstruction_test::Played;

using Align = Ardan::ICPMatrixProcess::Private::Implement;
using PointCloud = Ardan::PointCloudProcess::Private::Implement;
using Colouring = Ardan::PointCloudColorProcess::Private::Implement;
using TEXT = Kelo::String<unsigned char, Kelo::ARGC<-2>>;

std::string text_of (const Kelo::String<char> &text) {
	return text.empty () ? std::string () : std::string (text.raw ().self ());
}

std::string text_of (const TEXT &text) {
	return text.empty () ? std::string () : std::string (reinterpret_cast<const char *> (text.raw ().self ()));
}

std::vector<__int64> bits_of (const Kelo::BitSet<Kelo::ARGC<-2>> &set) {
	std::vector<__int64> ret;
	for (__int64 i = 0; i < set.size (); i++)
		if (set[i])
			ret.push_back (i);
	return ret;
}

Vec3 vec_of (const Kelo::Vector<double> &v) {
	return Vec3 (v[0], v[1], v[2]);
}

// Points on a grid over every surface that the camera sees, away from
// paint edges: the colour and distance the camera should record there.
struct SEEN {
	Vec3 mPoint;
	sample::Colour mColour;
};

std::vector<SEEN> seen_by (const SampleTruth &truth, const TrueCamera &camera, double step) {
	std::vector<SEEN> ret;
	for (const sample::Surface &s : truth.scene ().mSurfaces)
		for (double a = step / 2; a < s.mSizeS; a += step)
			for (double b = step / 2; b < s.mSizeT; b += step) {
				const Vec3 p = s.mOrigin + s.mAxisS * a + s.mAxisT * b;
				if (!truth.scene ().clear (camera.mPosition, p + s.mNormal * 1e-4) || s.mNormal.dot (camera.mPosition - p) <= 0)
					continue;
				const sample::Colour c = s.colour_at (a, b);
				bool flat = true;
				for (const double da : {-0.04, 0.04})
					for (const double db : {-0.04, 0.04})
						flat = flat && s.colour_at (a + da, b + db) == c;
				if (flat)
					ret.push_back ({p, c});
			}
	return ret;
}

// Where the module's own projection puts a world point in a camera's image.
Kelo::Array<__int64, Kelo::ARGC<2>> pixel_of (const TrueCamera &camera, const Vec3 &p, int width) {
	const Vec3 q = camera.mRotation.conjugate () * (p - camera.mPosition);
	const auto uv = Ardan::GeometryProc::direction_to_texture ({q.x (), q.y (), q.z ()});
	return Ardan::GeometryProc::texture_to_pixel (uv[0], uv[1], {__int64 (width), __int64 (width / 2)});
}

Eigen::Matrix4d matrix_of (const Kelo::Matrix<double> &m) {
	Eigen::Matrix4d ret;
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			ret (r, c) = m[r][c];
	return ret;
}

// The depth-map clouds merged by the point cloud process lie on the true
// surfaces: the clouds' frame and the panorama list's poses agree.
TEST (SampleFrames, MergedDepthCloudsLieOnTheSurfaces) {
	for (const char *layout : {"two-rooms", "two-floors"}) {
		SampleProject project ({"--layout", layout, "--width", "256", "--tilt", "8"});
		Played<PointCloud> process (&Ardan::create_PointCloudProcess, project.folder ());
		const auto &cloud = process.play<PointCloud::CON_mOriginPointCloud> ().mOriginPointCloud;
		std::vector<Vec3> points, normals;
		for (__int64 i = 0; i < cloud.length (); i++) {
			points.emplace_back (cloud[i].mPoint[0], cloud[i].mPoint[1], cloud[i].mPoint[2]);
			normals.emplace_back (cloud[i].mNormal[0], cloud[i].mNormal[1], cloud[i].mNormal[2]);
		}
		const CloudStats stats = project.truth ().cloud_stats (points, normals);
		EXPECT_EQ (stats.mPoints, 4u * 256 * 128) << layout;
		EXPECT_LT (stats.mP95Distance, 1e-5) << layout;
		EXPECT_LT (stats.mNormalMedianDegrees, 1e-3) << layout;
		EXPECT_DOUBLE_EQ (stats.mNormalsFacingShare, 1) << layout;
		EXPECT_GT (stats.mWallCoverage, 0.8) << layout;
	}
}

// The house alignment's vanishing points on the rendered images give the
// rooms' axes.
TEST (SampleFrames, VanishingPointsGiveTheRoomAxes) {
	for (const char *tilt : {"0", "10"}) {
		SampleProject project ({"--layout", "box", "--panoramas", "3", "--width", "1024", "--yaw", "33", "--tilt", tilt, "--cloud-width", "16"});
		Played<Align> process (&Ardan::create_ICPMatrixProcess, project.folder ());
		const Eigen::Matrix4d axes = matrix_of (process.play<Align::CON_mHouseVPMatrix> ().mHouseVPMatrix[0]);
		EXPECT_LT (project.truth ().axes_error_degrees (axes), 1.0) << tilt;
	}
}

// The colour images and the 16-bit depth maps, read through the module's
// own projection of a world point into a panorama.
TEST (SampleFrames, ImagesAndDepthMapsFollowThePanoramaProjection) {
	SampleProject project ({"--width", "512", "--exposure", "0.2", "--tilt", "5"});
	const SampleTruth &truth = project.truth ();
	for (const TrueCamera &camera : truth.cameras ()) {
		const cv::Mat image = cv::imread ((project.folder () / "caches/images" / (camera.mUuid + ".jpg")).string (), cv::IMREAD_COLOR);
		const cv::Mat depth = cv::imread ((project.folder () / "caches/depthmap_vis" / (camera.mUuid + ".png")).string (), cv::IMREAD_UNCHANGED);
		ASSERT_EQ (image.cols, 512);
		ASSERT_EQ (image.rows, 256);
		ASSERT_EQ (depth.type (), CV_16UC1);
		ASSERT_EQ (depth.cols, 512);
		ASSERT_EQ (depth.rows, 256);
		std::vector<double> colour_error, depth_error;
		for (const SEEN &s : seen_by (truth, camera, 0.1)) {
			const auto px = pixel_of (camera, s.mPoint, 512);
			const cv::Vec3b c = image.at<cv::Vec3b> (int (px[1]), int (px[0]));
			for (int k = 0; k < 3; k++)
				colour_error.push_back (std::fabs (c[2 - k] - std::min (255.0, s.mColour[std::size_t (k)] * camera.mExposure)));
			depth_error.push_back (std::fabs (depth.at<std::uint16_t> (int (px[1]), int (px[0])) / 256.0 - (s.mPoint - camera.mPosition).norm ()));
		}
		// Away from paint edges the pixel holds the surface colour times the
		// camera's gain (clipped at 255); the tail is the blur of edges a
		// pixel or two wide.
		ASSERT_GT (colour_error.size (), 1000u);
		std::sort (colour_error.begin (), colour_error.end ());
		EXPECT_LT (colour_error[colour_error.size () / 2], 2.5) << camera.mUuid;
		EXPECT_LT (colour_error[colour_error.size () * 3 / 4], 5) << camera.mUuid;
		std::nth_element (depth_error.begin (), depth_error.begin () + std::ptrdiff_t (depth_error.size () / 2), depth_error.end ());
		EXPECT_LT (depth_error[depth_error.size () / 2], 0.01) << camera.mUuid;
	}
}

// The house alignment's panorama list, groups and floors from vision.json
// and floor_group.json, for both versions.
TEST (SampleReaders, HouseAlignmentReadsThePanoramas) {
	for (const char *version : {"1.0", "2.0"}) {
		SampleProject project ({"--layout", "two-floors", "--vision-version", version, "--width", "128", "--cloud-width", "16"});
		const SampleTruth &truth = project.truth ();
		Played<Align> process (&Ardan::create_ICPMatrixProcess, project.folder ());
		const auto &panoramas = process.play<Align::CON_mPanorama> ();
		ASSERT_EQ (std::size_t (panoramas.mPanorama.length ()), truth.cameras ().size ());
		EXPECT_EQ (panoramas.mPanorama2.length (), std::string (version) == "2.0" ? panoramas.mPanorama.length () : 0);
		for (const TrueCamera &c : truth.cameras ()) {
			const auto &p = panoramas.mPanorama[c.mIndex];
			EXPECT_EQ (text_of (p.mName), c.mUuid);
			EXPECT_LT ((vec_of (p.mPosition) - c.mPosition).norm (), 1e-12);
			const Eigen::Matrix4d pose = matrix_of (p.mPose[0]);
			EXPECT_LT ((pose.topLeftCorner<3, 3> () - c.mRotation.toRotationMatrix ()).norm (), 1e-12);
			EXPECT_EQ (p.mSubgroup, c.mFloor);
			std::vector<__int64> visibles (c.mVisibles.begin (), c.mVisibles.end ());
			EXPECT_EQ (bits_of (p.mVisibles), visibles);
			EXPECT_FALSE (text_of (p.mGgaLat).empty ());
		}
		// Cameras on different floors do not see each other; on one floor they do.
		EXPECT_EQ (truth.cameras ()[0].mVisibles, std::vector<int> {1});
		const auto &floors = process.play<Align::CON_mFloorGroupFix> ().mFloorGroupFix;
		ASSERT_EQ (floors.length (), 2);
		EXPECT_EQ (text_of (floors[0].mFloorName), "Ground floor");
		const auto &setting = process.play<Align::CON_mSetting> ();
		EXPECT_EQ (setting.mPanoramaImageWidthLimit, 128);
		EXPECT_EQ (setting.mFileWriterBufferSize, 16777216);
	}
}

// The colouring's panorama list, its "Common" record and the project
// record; the module's PLY and OBJ readers on the clouds and the mesh.
TEST (SampleReaders, CloudAndColouringReadTheirInputs) {
	SampleProject project ({"--width", "128", "--cloud-width", "32", "--vorna-type", "sfm"});
	const SampleTruth &truth = project.truth ();
	Played<Colouring> process (&Ardan::create_PointCloudColorProcess, project.folder ());
	const auto &panoramas = process.play<Colouring::CON_mPanorama> ().mPanorama;
	ASSERT_EQ (std::size_t (panoramas.length ()), truth.cameras ().size ());
	for (const TrueCamera &c : truth.cameras ()) {
		EXPECT_EQ (text_of (panoramas[c.mIndex].mName), c.mUuid);
		EXPECT_LT ((vec_of (panoramas[c.mIndex].mPosition) - c.mPosition).norm (), 1e-12);
		std::vector<__int64> visibles (c.mVisibles.begin (), c.mVisibles.end ());
		EXPECT_EQ (bits_of (panoramas[c.mIndex].mVisibles), visibles);
	}
	const auto &common = process.play<Colouring::CON_mCommonInfo> ();
	EXPECT_EQ (common.mPanoramaResolution[0], 128);
	EXPECT_EQ (common.mPanoramaResolution[1], 64);
	EXPECT_EQ (text_of (common.mVornaType), "sfm");
	EXPECT_NO_THROW (process.play<Colouring::CON_mProject> ());

	for (const TrueCamera &c : truth.cameras ()) {
		const Ardan::PlyReader ply (Kelo::String<char> ((project.folder () / "caches/depthmap" / (c.mUuid + ".ply")).c_str ()));
		const __int64 vertex = ply.find_element (Kelo::String<char> ("vertex"));
		ASSERT_EQ (vertex, 0);
		EXPECT_EQ (ply.get_element_size (vertex), 32 * 16);
		EXPECT_EQ (ply.find_property (vertex, Kelo::String<char> ("nz")), 5);
	}
	Ardan::ObjReader::Attrib_t attrib;
	Kelo::Array<Ardan::ObjReader::Material_t, Kelo::ARGC<-2>> materials;
	Kelo::Array<Ardan::ObjReader::Shape_t, Kelo::ARGC<-2>> shapes;
	const std::string folder = (project.folder () / "caches/floorplan/").string ();
	Ardan::ObjReader::LoadObj (Kelo::String<char> ((folder + "meshfix.obj").c_str ()), Kelo::String<char> (folder.c_str ()), attrib, materials, shapes, true);
	EXPECT_EQ (std::size_t (attrib.vertices.length ()), truth.scene ().mSurfaces.size () * 4);
	ASSERT_EQ (shapes.length (), 1);
	EXPECT_EQ (std::size_t (shapes[0].mesh.num_face_vertices.length ()), truth.scene ().mSurfaces.size () * 2);
}

} // namespace
