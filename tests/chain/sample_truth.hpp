#pragma once

// Checks of a sample project's outputs against its truth file.
//
// A project made by ardan-sample holds sample_truth.json at its top: the
// scene (rooms and their flat rectangles with colours, in the world frame of
// caches/vision.json), the house frame (room axes and yaw) and the cameras
// (positions, rotations, floor heights under them, exposure gains).
//
// The processes publish in the house frame: a point p of their outputs is
// H p in the world, H being caches/floorplan/house_matrix.json (house to
// world) once the house alignment has written it, the identity before (the
// generator's own caches/panorama.json is in the world frame). Every check
// takes that matrix as to_world; house_matrix (folder) reads it.
//
// Typical use:
//
//   SampleProject project ({"--layout", "box"});           // sample_fixture.hpp
//   ASSERT_EQ (project.reconstruct ({"align", "cloud"}).mExitCode, 0);
//   const SampleTruth &truth = project.truth ();
//   const Eigen::Matrix4d h = house_matrix (project.folder ());
//   EXPECT_LT (truth.axes_error_degrees (h), 1.0);
//   const Cloud cloud = read_cloud (project.folder () / "caches/reconstruction/origin.ply");
//   const CloudStats stats = truth.cloud_stats (cloud.mPoints, cloud.mNormals, h);
//   EXPECT_LT (stats.mMedianDistance, 0.01);

#include "sample_scene.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace sample_check {

using Vec3 = Eigen::Vector3d;
using Colour = std::array<double, 3>;	// red, green, blue, 0..255

struct TrueCamera {
	int mIndex = 0;
	std::string mUuid;	// file stem of its image, depth map and cloud
	std::string mView;	// "id_view" in caches/vision.json
	int mRoom = 0;
	int mFloor = 0;	// also its "subgroup"
	Vec3 mPosition = Vec3::Zero ();	// world
	Eigen::Quaterniond mRotation = Eigen::Quaterniond::Identity ();	// camera to world
	double mFloorZ = 0;	// world z of the floor under the camera
	double mHeight = 0;	// camera above that floor
	double mExposure = 1;	// gain applied to its image's colours
	std::vector<int> mVisibles;	// indices of the cameras in line of sight
};

struct CloudStats {
	std::size_t mPoints = 0;
	double mMedianDistance = 0;	// to the nearest true surface, metres
	double mP95Distance = 0;
	// Share of the wall area that some camera sees which has a point within
	// the tolerance of it, in cells of the given size.
	double mWallCoverage = 0;
	double mNormalMedianDegrees = 0;	// angle between the normal's line and the surface normal
	double mNormalsFacingShare = 0;	// normals on the side the surface is seen from
};

struct ColourStats {
	std::size_t mPoints = 0;
	Colour mMedianError {};	// per channel, against the surface colour before exposure
	// Points within the band of a corner between two walls of different
	// colours: their error, and the share closer to their own wall's colour.
	std::size_t mBoundaryPoints = 0;
	Colour mBoundaryMedianError {};
	double mBoundaryOwnShare = 0;
};

struct CameraStats {
	std::size_t mMatched = 0;	// published panoramas found among the cameras
	double mMaxPositionError = 0;	// metres, world frame
	double mMaxHeightError = 0;	// (camera z - puck z) against the true camera height
	double mMaxFloorError = 0;	// puck z against the true floor z
	// (camera z - puck z) against the mean of the true camera heights: the
	// pucks of one panorama set share one height, the mean of those measured.
	double mMaxSharedHeightError = 0;
};

// One entry of a published panorama list (caches/panorama.json).
struct PublishedPanorama {
	std::string mUuid;
	Eigen::Matrix4d mPose = Eigen::Matrix4d::Identity ();	// camera to output frame
	Vec3 mPuck = Vec3::Zero ();	// output frame
};

struct Cloud {
	std::vector<Vec3> mPoints;
	std::vector<Vec3> mNormals;	// empty when the file has none
	std::vector<Colour> mColours;	// empty when the file has none
};

class SampleTruth {
public:
	// Reads folder/sample_truth.json; throws std::runtime_error when it is
	// missing or malformed.
	static SampleTruth load (const std::filesystem::path &folder);

	const sample::Scene &scene () const {
		return mScene;
	}
	const std::vector<TrueCamera> &cameras () const {
		return mCameras;
	}
	const TrueCamera *camera (const std::string &uuid) const;
	double yaw_degrees () const {
		return mScene.mYawDegrees;
	}
	double mean_camera_height () const {
		return mMeanHeight;
	}

	// The larger of the tilt of the house z axis from the world vertical and
	// the yaw of its x axis from the room axes, modulo 90 degrees. house maps
	// house to world coordinates.
	double axes_error_degrees (const Eigen::Matrix4d &house) const;

	// Published poses and pucks against the cameras (matched by uuid).
	CameraStats camera_stats (const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &to_world = Eigen::Matrix4d::Identity ()) const;

	// Geometry of a cloud in the output frame; normals may be empty.
	CloudStats cloud_stats (const std::vector<Vec3> &points, const std::vector<Vec3> &normals, const Eigen::Matrix4d &to_world = Eigen::Matrix4d::Identity (), double coverage_cell = 0.1, double coverage_tolerance = 0.03) const;

	// Colours of a cloud in the output frame (points farther than 5 cm from
	// every surface are left out).
	ColourStats colour_stats (const std::vector<Vec3> &points, const std::vector<Colour> &colours, const Eigen::Matrix4d &to_world = Eigen::Matrix4d::Identity (), double boundary_band = 0.05) const;

	// The colour the scene shows at the surface point nearest to p (world).
	Colour expected_colour (const Vec3 &world) const;

private:
	sample::Scene mScene;
	std::vector<TrueCamera> mCameras;
	double mMeanHeight = 0;
};

// caches/floorplan/house_matrix.json of the project ("axis-matrix", four
// rows of four numbers), the identity when the file does not exist.
Eigen::Matrix4d house_matrix (const std::filesystem::path &folder);

// The panorama list of a published JSON file ("sweepLocations" entries with
// "uuid", "pose" and "puck").
std::vector<PublishedPanorama> read_panorama_list (const std::filesystem::path &file);

// A PLY cloud read through Open3D; throws when it cannot be read.
Cloud read_cloud (const std::filesystem::path &file);

// Translation times rotation, the quaternion (x, y, z, w) normalised.
Eigen::Matrix4d pose_matrix (const std::array<double, 4> &rotation, const Vec3 &translation);

} // namespace sample_check
