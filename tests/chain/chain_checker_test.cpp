// The checker itself: true data passes, and a wrong axis, a shifted cloud,
// wrong colours or a wrong puck are caught.

#include "DatabaseLite.hpp"
#include "chain_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace {

using namespace sample_check;

// Measures the checker itself on one generated project: data built from the truth must pass, and
// the same data spoiled by a known amount must fail. The fixture generates the project once and
// shares it through sProject; surface_samples builds a perfect cloud and true_house a valid house
// frame. The tests spoil copies of these, first against the raw statistics of SampleTruth, then
// against the limits of the chain, and finally against the file checks. As the folder is shared, a
// test that writes into it has to clear up after itself.
constexpr double PI = 3.141592653589793;

class Checker : public ::testing::Test {
protected:
	// Only the widths are given, so the yaw of 27 degrees, the four cameras and the floor at 0.4 m
	// expected below are what the generator gives without options. Changing those defaults breaks
	// these tests.
	static void SetUpTestSuite () {
		sProject = std::make_unique<SampleProject> (std::vector<std::string> {"--width", "256", "--cloud-width", "64"});
	}
	static void TearDownTestSuite () {
		sProject.reset ();
	}
	static const SampleTruth &truth () {
		return sProject->truth ();
	}

	// Points on a grid over every surface, with its normal and colour.
	static Cloud surface_samples (double step) {
		Cloud ret;
		// Samples start half a step in and stop before the far edge, so that no point sits where
		// two surfaces meet. With a step of 0.05, a side 0.12 long takes 0.025 and 0.075, as 0.125
		// is past the end.
		for (const sample::Surface &s : truth ().scene ().mSurfaces)
			for (double a = step / 2; a < s.mSizeS; a += step)
				for (double b = step / 2; b < s.mSizeT; b += step) {
					ret.mPoints.push_back (s.mOrigin + s.mAxisS * a + s.mAxisT * b);
					// Normals and colours are pushed together with their point, so one index
					// serves all three lists; the tests that spoil one list rely on this.
					ret.mNormals.push_back (s.mNormal);
					const sample::Colour c = s.colour_at (a, b);
					ret.mColours.push_back ({c[0], c[1], c[2]});
				}
		return ret;
	}

	// The house frame the truth describes: room axes, any origin.
	static Eigen::Matrix4d true_house () {
		Eigen::Matrix4d ret = Eigen::Matrix4d::Identity ();
		ret.topLeftCorner<3, 3> () = truth ().scene ().room_axes ();
		// The offset does not count for the axes, but it makes a cloud or camera read in the wrong
		// frame land metres away.
		ret.topRightCorner<3, 1> () = Vec3 (1.5, -2, 0.3);
		return ret;
	}

	static std::unique_ptr<SampleProject> sProject;
};

std::unique_ptr<SampleProject> Checker::sProject;

// The turn is multiplied on the right, so it is about the matrix's own axis and leaves its origin
// in place. Turning true_house about UnitZ is therefore a pure yaw error, and about UnitX or UnitY
// a tilt.
Eigen::Matrix4d turned (const Eigen::Matrix4d &m, const Vec3 &axis, double degrees) {
	Eigen::Matrix4d r = Eigen::Matrix4d::Identity ();
	r.topLeftCorner<3, 3> () = Eigen::AngleAxisd (degrees * PI / 180, axis.normalized ()).toRotationMatrix ();
	return m * r;
}

TEST_F (Checker, TruthHoldsTheSceneAndTheCameras) {
	EXPECT_DOUBLE_EQ (truth ().yaw_degrees (), 27);
	ASSERT_EQ (truth ().cameras ().size (), 4u);
	for (const TrueCamera &c : truth ().cameras ()) {
		EXPECT_NEAR (c.mPosition.z () - c.mFloorZ, c.mHeight, 1e-9);
		EXPECT_NEAR (c.mFloorZ, 0.4, 1e-9);
		// Compares addresses: the lookup has to return the element held in cameras (), not a copy.
		EXPECT_EQ (truth ().camera (c.mUuid), &c);
	}
	EXPECT_GT (truth ().scene ().mSurfaces.size (), 20u);
}

TEST_F (Checker, AxesErrorIsModuloAQuarterTurn) {
	const Eigen::Matrix4d house = true_house ();
	EXPECT_LT (truth ().axes_error_degrees (house), 1e-9);
	// Any quarter turn about the vertical names the same room axes.
	for (const double k : {90.0, 180.0, -90.0})
		EXPECT_LT (truth ().axes_error_degrees (turned (house, Vec3::UnitZ (), k)), 1e-9) << k;
	// A wrong yaw or a tilted vertical is measured in degrees.
	EXPECT_NEAR (truth ().axes_error_degrees (turned (house, Vec3::UnitZ (), 3)), 3, 1e-9);
	// 93 degrees is a quarter turn plus 3, so only the 3 may be reported.
	EXPECT_NEAR (truth ().axes_error_degrees (turned (house, Vec3::UnitZ (), 93)), 3, 1e-9);
	EXPECT_NEAR (truth ().axes_error_degrees (turned (house, Vec3::UnitX (), 2)), 2, 1e-9);
	// The identity has no yaw, so its error is the whole yaw of the rooms.
	EXPECT_NEAR (truth ().axes_error_degrees (Eigen::Matrix4d::Identity ()), 27, 1e-9);
}

TEST_F (Checker, CloudOnTheSurfacesPassesAndAShiftedOneFails) {
	const Cloud cloud = surface_samples (0.05);
	const CloudStats good = truth ().cloud_stats (cloud.mPoints, cloud.mNormals);
	EXPECT_EQ (good.mPoints, cloud.mPoints.size ());
	EXPECT_LT (good.mMedianDistance, 1e-9);
	EXPECT_LT (good.mP95Distance, 1e-9);
	EXPECT_GT (good.mWallCoverage, 0.99);
	EXPECT_LT (good.mNormalMedianDegrees, 1e-6);
	// Each normal is the surface's own, so the share must be exactly 1.
	EXPECT_DOUBLE_EQ (good.mNormalsFacingShare, 1);

	// The same cloud 4 cm off along a room axis: most points leave their
	// surfaces (walls along the shift keep theirs).
	std::vector<Vec3> shifted = cloud.mPoints;
	// Walls across this axis move the full 0.04 m off their plane, beyond the 0.03 asked of the
	// 95th percentile. Floors and ceilings slide within their own plane, which is why no bound is
	// put on the median.
	const Vec3 shift = truth ().scene ().room_axes ().col (0) * 0.04;
	for (Vec3 &p : shifted)
		p += shift;
	const CloudStats bad = truth ().cloud_stats (shifted, cloud.mNormals);
	EXPECT_GT (bad.mP95Distance, 0.03);
	EXPECT_LT (bad.mWallCoverage, 0.9);

	// Half the wall area missing shows as coverage.
	std::vector<Vec3> half;
	// Neighbours in the list are neighbours along a surface's second axis, so dropping every other
	// point thins all walls alike instead of emptying some.
	for (std::size_t i = 0; i < cloud.mPoints.size (); i += 2)
		half.push_back (cloud.mPoints[i]);
	// Empty normals are accepted here; the distances and the coverage do not need them.
	EXPECT_LT (truth ().cloud_stats (half, {}, Eigen::Matrix4d::Identity (), 0.05, 0.01).mWallCoverage, 0.7);

	// Normals turned by 30 degrees, and flipped ones.
	std::vector<Vec3> tilted, flipped;
	for (const Vec3 &n : cloud.mNormals) {
		// The axis is perpendicular to the normal, so the normal itself swings by the full 30
		// degrees; about a slanted axis it would swing by less.
		tilted.push_back (Eigen::AngleAxisd (PI / 6, n.unitOrthogonal ()) * n);
		flipped.push_back (-n);
	}
	EXPECT_NEAR (truth ().cloud_stats (cloud.mPoints, tilted).mNormalMedianDegrees, 30, 1e-6);
	const CloudStats stats = truth ().cloud_stats (cloud.mPoints, flipped);
	// The angle is taken between lines, so a flipped normal still scores 0 and only the facing
	// share shows the flip. Both figures are needed to catch both errors.
	EXPECT_LT (stats.mNormalMedianDegrees, 1e-6);
	EXPECT_DOUBLE_EQ (stats.mNormalsFacingShare, 0);
}

TEST_F (Checker, OutputFrameIsTakenToTheWorld) {
	const Cloud cloud = surface_samples (0.1);
	const Eigen::Matrix4d house = true_house ();
	// The house matrix leads from the house frame to the world, so its inverse gives the points as
	// a process would publish them.
	const Eigen::Matrix4d inverse = house.inverse ();
	std::vector<Vec3> points, normals;
	for (std::size_t i = 0; i < cloud.mPoints.size (); i++) {
		points.push_back (inverse.topLeftCorner<3, 3> () * cloud.mPoints[i] + inverse.topRightCorner<3, 1> ());
		// A normal is a direction: it is rotated but not shifted.
		normals.push_back (inverse.topLeftCorner<3, 3> () * cloud.mNormals[i]);
	}
	EXPECT_LT (truth ().cloud_stats (points, normals, house).mP95Distance, 1e-9);
	// Without the house matrix the same points are taken as world points and miss the surfaces.
	EXPECT_GT (truth ().cloud_stats (points, normals).mMedianDistance, 0.05);
	EXPECT_LT (truth ().cloud_stats (points, normals, house).mNormalMedianDegrees, 1e-6);
}

TEST_F (Checker, ColoursAgainstTheSurfaces) {
	// A finer step than in the other tests, to get enough points close to the corners.
	const Cloud cloud = surface_samples (0.02);
	const ColourStats good = truth ().colour_stats (cloud.mPoints, cloud.mColours);
	EXPECT_EQ (good.mPoints, cloud.mPoints.size ());
	for (int k = 0; k < 3; k++)
		EXPECT_EQ (good.mMedianError[std::size_t (k)], 0);
	// Stops here if few points lie at corners, as the share below would then mean little.
	ASSERT_GT (good.mBoundaryPoints, 100u);
	EXPECT_DOUBLE_EQ (good.mBoundaryOwnShare, 1);

	// Darker by 40 levels everywhere.
	std::vector<Colour> dark = cloud.mColours;
	// Clamping at 0 makes dark channels lose less than 40: a red of 25 becomes 0 and is off by 25.
	// The bound below is therefore 30 and not 40.
	for (Colour &c : dark)
		for (double &v : c)
			v = std::max (0.0, v - 40);
	EXPECT_GT (truth ().colour_stats (cloud.mPoints, dark).mMedianError[0], 30);

	// Colours bleeding across wall corners: each boundary point takes the
	// colour of the wall it is near.
	std::vector<Colour> bled = cloud.mColours;
	const auto &surfaces = truth ().scene ().mSurfaces;
	for (std::size_t i = 0; i < cloud.mPoints.size (); i++) {
		const sample::Hit own = truth ().scene ().nearest (cloud.mPoints[i]);
		// Takes another wall within 5 cm whose normal is more than 60 degrees from the point's own
		// (dot below 0.5), which leaves out walls that continue the same plane. The point itself
		// may lie on a floor or ceiling. Where several walls qualify, the last one sets the
		// colour. Surface ids serve as positions in mSurfaces.
		for (const sample::Surface &s : surfaces)
			if (s.mKind == "wall" && s.mId != own.mSurface && s.mNormal.dot (surfaces[std::size_t (own.mSurface)].mNormal) < 0.5 && s.distance (cloud.mPoints[i]) < 0.05) {
				const sample::Colour c = s.colour_at (cloud.mPoints[i]);
				bled[i] = {c[0], c[1], c[2]};
			}
	}
	const ColourStats bad = truth ().colour_stats (cloud.mPoints, bled);
	EXPECT_LT (bad.mBoundaryOwnShare, 0.5);
	EXPECT_EQ (bad.mMedianError[0], 0);	// the rest is unchanged
	// Unlike missing normals, missing colours are refused.
	EXPECT_THROW (truth ().colour_stats (cloud.mPoints, {}), std::invalid_argument);
}

TEST_F (Checker, CamerasAndPucksOfAPanoramaList) {
	const std::vector<PublishedPanorama> list = read_panorama_list (sProject->folder () / "caches/panorama.json");
	const CameraStats good = truth ().camera_stats (list);
	EXPECT_EQ (good.mMatched, 4u);
	EXPECT_LT (good.mMaxPositionError, 1e-9);
	EXPECT_LT (good.mMaxHeightError, 1e-9);
	EXPECT_LT (good.mMaxFloorError, 1e-9);
	EXPECT_LT (good.mMaxSharedHeightError, 1e-9);

	// The same list in a house frame, and a puck 3 cm too high.
	const Eigen::Matrix4d house = true_house ();
	std::vector<PublishedPanorama> moved = list;
	for (PublishedPanorama &p : moved) {
		// A pose is a full matrix and is multiplied as a whole, while the puck is a point and
		// needs the rotation and the offset applied separately.
		p.mPose = house.inverse () * p.mPose;
		p.mPuck = house.inverse ().topLeftCorner<3, 3> () * p.mPuck + house.inverse ().topRightCorner<3, 1> ();
	}
	EXPECT_LT (truth ().camera_stats (moved, house).mMaxPositionError, 1e-9);
	// The house frame is upright, so its z is height. Raising one puck by 3 cm brings it nearer
	// its camera and lifts it off the floor, and one in four is enough because the figures are
	// maxima.
	moved[1].mPuck.z () += 0.03;
	const CameraStats bad = truth ().camera_stats (moved, house);
	EXPECT_NEAR (bad.mMaxHeightError, 0.03, 1e-9);
	EXPECT_NEAR (bad.mMaxFloorError, 0.03, 1e-9);
	EXPECT_NEAR (bad.mMaxSharedHeightError, 0.03, 1e-9);
}

TEST_F (Checker, HouseMatrixIsTheIdentityUntilWritten) {
	EXPECT_EQ (house_matrix (sProject->folder ()), Eigen::Matrix4d::Identity ());
	// The truth is not in the caches subfolder, so loading from there has to throw.
	EXPECT_THROW (SampleTruth::load (sProject->folder () / "caches"), std::runtime_error);
	EXPECT_THROW (read_cloud (sProject->folder () / "missing.ply"), std::runtime_error);
}

// The chain's limits: a true result passes, a deliberately wrong house axis,
// a shifted cloud, off colours or a wrong camera height fail.
TEST_F (Checker, ChainLimitsCatchWrongResults) {
	const Eigen::Matrix4d house = true_house ();
	EXPECT_TRUE (house_axes_match (truth (), house));
	// 90.5 degrees leaves 0.5 after the quarter turn, inside the limit of 1; the 1.5 degrees below
	// are outside it, as yaw and as tilt.
	EXPECT_TRUE (house_axes_match (truth (), turned (house, Vec3::UnitZ (), 90.5)));
	EXPECT_FALSE (house_axes_match (truth (), turned (house, Vec3::UnitZ (), 1.5)));
	EXPECT_FALSE (house_axes_match (truth (), turned (house, Vec3::UnitY (), 1.5)));

	Cloud cloud = surface_samples (0.05);
	EXPECT_TRUE (cloud_matches (truth (), cloud, Eigen::Matrix4d::Identity ()));
	EXPECT_TRUE (colours_match (truth (), cloud, Eigen::Matrix4d::Identity ()));
	// The right cloud in the wrong frame is a shifted cloud.
	EXPECT_FALSE (cloud_matches (truth (), cloud, house));
	Cloud shifted = cloud;
	// Shifted along both horizontal axes, so that walls of either direction leave their planes.
	for (Vec3 &p : shifted.mPoints)
		p += truth ().scene ().room_axes () * Vec3 (0.04, 0.03, 0);
	EXPECT_FALSE (cloud_matches (truth (), shifted, Eigen::Matrix4d::Identity ()));
	// An empty cloud has nothing out of place, yet it must fail.
	EXPECT_FALSE (cloud_matches (truth (), Cloud (), Eigen::Matrix4d::Identity ()));
	// The same through the record store the point cloud process writes.
	const std::filesystem::path store_folder = sProject->folder ().parent_path () / "store";
	// The store lies beside the project and not in it: the project must stay without a final.bin
	// for the last read_final_cloud below to throw.
	std::filesystem::create_directories (store_folder / "caches/reconstruction");
	{
		// The block ends the writer's life before read_final_cloud opens the same file.
		Ardan::DatabaseLite<Ardan::FINAL_POINT_CLOUD_PACK> store (Kelo::String<char> ((store_folder / "caches/reconstruction/final.bin").c_str ()));
		store.link (false, true);
		store.insert (__int64 (shifted.mPoints.size ()));
		for (std::size_t i = 0; i < shifted.mPoints.size (); i++) {
			Ardan::FINAL_POINT_CLOUD_PACK pack {};
			for (int k = 0; k < 3; k++) {
				pack.mPoint[k] = float (shifted.mPoints[i][k]);
				pack.mNormal[k] = float (shifted.mNormals[i][k]);
			}
			store.set (__int64 (i), pack);
		}
		// The reader takes its count from the file info, so this is written once the records are
		// in.
		store.write_file_info ();
	}
	const Cloud stored = read_final_cloud (store_folder);
	ASSERT_EQ (stored.mPoints.size (), shifted.mPoints.size ());
	// The record holds floats, so the points come back rounded and are compared with a tolerance.
	// Checking the last one shows that the order and the whole length survived.
	EXPECT_LT ((stored.mPoints.back () - shifted.mPoints.back ()).norm (), 1e-5);
	EXPECT_FALSE (cloud_matches (truth (), stored, Eigen::Matrix4d::Identity ()));
	EXPECT_THROW (read_final_cloud (sProject->folder ()), std::runtime_error);
	Cloud pale = cloud;
	// Only red is raised, by 35 against a limit of 30: one channel off must be enough to fail.
	for (Colour &c : pale.mColours)
		c = {std::min (255.0, c[0] + 35), c[1], c[2]};
	EXPECT_FALSE (colours_match (truth (), pale, Eigen::Matrix4d::Identity ()));

	std::vector<PublishedPanorama> list = read_panorama_list (sProject->folder () / "caches/panorama.json");
	EXPECT_TRUE (cameras_match (truth (), list, Eigen::Matrix4d::Identity ()));
	// 2.5 cm against a limit of 2, with the camera itself left in its place.
	list[2].mPuck.z () -= 0.025;
	EXPECT_FALSE (cameras_match (truth (), list, Eigen::Matrix4d::Identity ()));
	// Now a camera is missing as well, and cameras_match looks at the count first.
	list.pop_back ();
	EXPECT_FALSE (cameras_match (truth (), list, Eigen::Matrix4d::Identity ()));
}

// JSON that a lenient reader takes and a strict one refuses, PLY that Open3D
// cannot read, files that differ.
TEST_F (Checker, FileChecks) {
	const std::filesystem::path folder = sProject->folder ();
	// Binary mode keeps the line ends and raw bytes as given, and truncating lets bad.json be
	// rewritten for each case.
	const auto write = [&] (const char *name, const std::string &text) {
		std::ofstream (folder / name, std::ios::binary | std::ios::trunc) << text;
	};
	write ("good.json", "{\r\n\t\"a\":[1, 2.5, \"x\"]\r\n}");
	EXPECT_TRUE (json_parses (folder, {"good.json", "caches/vision.json"}));
	// In turn: a nan, a trailing comma, an unclosed object, a signed infinity and an empty file.
	// The good file listed first must not hide the bad one.
	for (const char *bad : {"{\"a\":nan}", "{\"a\":1,}", "{\"a\":1", "{\"a\":+inf}", ""}) {
		write ("bad.json", bad);
		EXPECT_FALSE (json_parses (folder, {"good.json", "bad.json"})) << bad;
	}
	const std::vector<std::string> clouds = files_under (folder / "caches", {".ply"});
	ASSERT_EQ (clouds.size (), 4u);
	EXPECT_TRUE (ply_reads (folder / "caches", clouds));
	// The header promises 10 vertices of three floats, 120 bytes, and two bytes follow.
	write ("cut.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 10\nproperty float x\nproperty float y\nproperty float z\nend_header\n\x01\x02");
	EXPECT_FALSE (ply_reads (folder, {"cut.ply"}));
	EXPECT_FALSE (ply_reads (folder, {"missing.ply"}));

	EXPECT_TRUE (same_files (folder, folder, {"good.json"}));
	const std::filesystem::path other = folder.parent_path () / "other";
	std::filesystem::create_directories (other);
	// One letter differs and the length is the same, so comparing sizes would not find it.
	std::ofstream (other / "good.json", std::ios::binary) << "{\r\n\t\"a\":[1, 2.5, \"y\"]\r\n}";
	EXPECT_FALSE (same_files (folder, other, {"good.json"}));
	// bad.json is still in the first folder but was never written to the second.
	EXPECT_FALSE (same_files (folder, other, {"bad.json"}));
	// The project is shared by the whole suite, so the files made here are taken out again.
	for (const char *name : {"good.json", "bad.json", "cut.ply"})
		std::filesystem::remove (folder / name);
}

} // namespace
