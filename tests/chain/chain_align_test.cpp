// The house alignment run by ardan-reconstruct on generated projects and
// checked against their truth: the house axes, the pucks on the true floor,
// the published poses read back, and a stored house matrix kept.

#include "ICPMatrixProcess.hpp"
#include "PointCloudProcess.hpp"
#include "chain_checks.hpp"
#include "played_process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sample_check;
using reconstruction_test::Played;

const char *const kOutputs[] = {"caches/floorplan/house_matrix.json", "results/vision.txt", "results/laserData/vision.txt", "caches/skybox.json", "caches/panorama.json", "caches/floorplan/old.visibles.obj", "caches/floorplan/new.visibles.obj", "caches/upload.part8.json",
	"caches/floor_group_fix.json", "results/laserData/floorplan_cad.json", "results/floorplan_cad.json"};

using PointCloud = Ardan::PointCloudProcess::Private::Implement;

struct Case {
	const char *mLayout;
	const char *mYaw;
	const char *mVersion;
};

class ChainAlign : public ::testing::TestWithParam<Case> {};

TEST_P (ChainAlign, AxesPucksAndPosesAgainstTheTruth) {
	const Case &c = GetParam ();
	SampleProject project ({"--layout", c.mLayout, "--yaw", c.mYaw, "--vision-version", c.mVersion, "--panoramas", "4", "--width", "1024", "--cloud-width", "16"});
	const RunResult run = project.reconstruct ({"align"});
	ASSERT_EQ (run.mExitCode, 0) << run.mOutput;
	EXPECT_NE (run.mOutput.find ("all done"), std::string::npos);
	for (const char *i : kOutputs)
		EXPECT_TRUE (std::filesystem::is_regular_file (project.folder () / i)) << i;
	const SampleTruth &truth = project.truth ();
	for (const TrueCamera &i : truth.cameras ())
		EXPECT_TRUE (std::filesystem::is_regular_file (project.folder () / "caches/reimages" / (i.mUuid + ".jpg"))) << i.mUuid;

	const Eigen::Matrix4d h = house_matrix (project.folder ());
	EXPECT_LT (truth.axes_error_degrees (h), AXES_DEGREES);

	// the pucks: the version's set in the skybox list, set 1 in panorama.json
	// (whose pucks under version 2.0 are a fixed 1.5 under the camera)
	const auto skyboxes = read_panorama_list (project.folder () / "caches/skybox.json");
	const CameraStats skyboxStats = truth.camera_stats (skyboxes, h);
	EXPECT_EQ (skyboxStats.mMatched, truth.cameras ().size ());
	EXPECT_LT (skyboxStats.mMaxPositionError, POSE_READ_BACK);
	EXPECT_LT (skyboxStats.mMaxFloorError, PUCK_FLOOR);
	const auto panoramas = read_panorama_list (project.folder () / "caches/panorama.json");
	const CameraStats panoramaStats = truth.camera_stats (panoramas, h);
	EXPECT_EQ (panoramaStats.mMatched, truth.cameras ().size ());
	EXPECT_LT (panoramaStats.mMaxPositionError, POSE_READ_BACK);
	if (std::string (c.mVersion) != "2.0") {
		EXPECT_LT (panoramaStats.mMaxFloorError, PUCK_FLOOR);
	}

	// the point-cloud process's reader gives back the aligned poses
	Played<PointCloud> cloud (&Ardan::create_PointCloudProcess, project.folder ());
	const auto &cloudPanoramas = cloud.play<PointCloud::CON_mPanorama> ().mPanorama;
	ASSERT_EQ (std::size_t (cloudPanoramas.length ()), truth.cameras ().size ());
	for (__int64 i = 0; i < cloudPanoramas.length (); i++) {
		const std::string name (cloudPanoramas[i].mName.raw ().self ());
		const TrueCamera *camera = truth.camera (name);
		ASSERT_NE (camera, nullptr) << name;
		const Eigen::Vector4d position = h * Eigen::Vector4d (cloudPanoramas[i].mPosition[0], cloudPanoramas[i].mPosition[1], cloudPanoramas[i].mPosition[2], 1);
		EXPECT_LT ((position.head<3> () - camera->mPosition).norm (), POSE_READ_BACK) << name;
		// the rotation too: house to world of the published pose is the camera's
		Eigen::Matrix3d pose;
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 3; x++)
				pose (y, x) = cloudPanoramas[i].mPose.get (y, x);
		const Eigen::Matrix3d rotation = h.topLeftCorner<3, 3> () * pose;
		EXPECT_LT ((rotation - camera->mRotation.toRotationMatrix ()).norm (), POSE_READ_BACK) << name;
	}

	// a second run reads the stored matrix: its bytes and time stay, and the
	// poses it publishes are the same
	const auto matrixFile = project.folder () / "caches/floorplan/house_matrix.json";
	const std::string matrixBefore = read_file (matrixFile);
	std::filesystem::last_write_time (matrixFile, std::filesystem::last_write_time (matrixFile) - std::chrono::hours (2));
	const auto matrixTime = std::filesystem::last_write_time (matrixFile);
	const std::string visionBefore = read_file (project.folder () / "results/vision.txt");
	const std::string panoramaBefore = read_file (project.folder () / "caches/panorama.json");
	const RunResult rerun = project.reconstruct ({"align"});
	ASSERT_EQ (rerun.mExitCode, 0) << rerun.mOutput;
	EXPECT_EQ (read_file (matrixFile), matrixBefore);
	EXPECT_EQ (std::filesystem::last_write_time (matrixFile), matrixTime);
	EXPECT_EQ (read_file (project.folder () / "results/vision.txt"), visionBefore);
	EXPECT_EQ (read_file (project.folder () / "caches/panorama.json"), panoramaBefore);
}

INSTANTIATE_TEST_SUITE_P (Samples, ChainAlign,
	::testing::Values (Case {"box", "0", "1.0"}, Case {"l", "23", "1.0"}, Case {"two-rooms", "67", "1.0"}, Case {"box", "23", "2.0"}, Case {"two-rooms", "0", "2.0"}),
	[] (const ::testing::TestParamInfo<Case> &info) {
		std::string ret = std::string (info.param.mLayout) + "_yaw" + info.param.mYaw + "_v" + info.param.mVersion;
		for (char &i : ret)
			if (!std::isalnum ((unsigned char) i))
				i = '_';
		return ret;
	});

} // namespace
