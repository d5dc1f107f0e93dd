// The house alignment run by ardan-reconstruct on generated projects and
// checked against their truth: the house axes, the pucks on the true floor,
// the published poses read back, and a stored house matrix kept.

#include "ICPMatrixProcess.hpp"
#include "PointCloudProcess.hpp"
#include "sample_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace sample_check;

std::string read_all (const std::filesystem::path &file) {
	std::ifstream r1x (file, std::ios::binary);
	std::ostringstream r2x;
	r2x << r1x.rdbuf ();
	return r2x.str ();
}

const char *const kOutputs[] = {"caches/floorplan/house_matrix.json", "results/vision.txt", "results/laserData/vision.txt", "caches/skybox.json", "caches/panorama.json", "caches/floorplan/old.visibles.obj", "caches/floorplan/new.visibles.obj", "caches/upload.part8.json",
	"caches/floor_group_fix.json", "results/laserData/floorplan_cad.json", "results/floorplan_cad.json"};

using PointCloud = Ardan::PointCloudProcess::Private::Implement;

// The point-cloud process's panorama records of a project.
const Kelo::Array<PointCloud::NDS_mPanorama, Kelo::ARGC<-2>> &cloud_panoramas (Kelo::StrongRef<Ardan::Process> &process, const std::filesystem::path &folder) {
	process = Ardan::create_PointCloudProcess ();
	auto &r1x = dynamic_cast<PointCloud &> (process.to ());
	r1x.initialize (Kelo::String<char> (folder.c_str ()));
	const auto &ret = r1x.mSyntaxTree.stack (Kelo::ARGVAR<PointCloud::CON_mPanorama>).mPanorama;
	r1x.mSyntaxTree.play ();
	return ret;
}

struct Case {
	const char *mLayout;
	const char *mYaw;
	const char *mVersion;
};

class ChainAlign : public ::testing::TestWithParam<Case> {};

TEST_P (ChainAlign, AxesPucksAndPosesAgainstTheTruth) {
	const Case &c = GetParam ();
	SampleProject project ({"--layout", c.mLayout, "--yaw", c.mYaw, "--version", c.mVersion, "--panoramas", "4", "--width", "1024", "--cloud-width", "16"});
	const RunResult r1x = project.reconstruct ({"align"});
	ASSERT_EQ (r1x.mExitCode, 0) << r1x.mOutput;
	EXPECT_NE (r1x.mOutput.find ("all done"), std::string::npos);
	for (const char *i : kOutputs)
		EXPECT_TRUE (std::filesystem::is_regular_file (project.folder () / i)) << i;
	const SampleTruth &truth = project.truth ();
	for (const TrueCamera &i : truth.cameras ())
		EXPECT_TRUE (std::filesystem::is_regular_file (project.folder () / "caches/reimages" / (i.mUuid + ".jpg"))) << i.mUuid;

	const Eigen::Matrix4d h = house_matrix (project.folder ());
	EXPECT_LT (truth.axes_error_degrees (h), 1.0);

	// the pucks: the version's set in the skybox list, set 1 in panorama.json
	// (whose pucks under version 2.0 are a fixed 1.5 under the camera)
	const auto r2x = read_panorama_list (project.folder () / "caches/skybox.json");
	const CameraStats r3x = truth.camera_stats (r2x, h);
	EXPECT_EQ (r3x.mMatched, truth.cameras ().size ());
	EXPECT_LT (r3x.mMaxPositionError, 1e-6);
	EXPECT_LT (r3x.mMaxFloorError, 0.02);
	const auto r4x = read_panorama_list (project.folder () / "caches/panorama.json");
	const CameraStats r5x = truth.camera_stats (r4x, h);
	EXPECT_EQ (r5x.mMatched, truth.cameras ().size ());
	EXPECT_LT (r5x.mMaxPositionError, 1e-6);
	if (std::string (c.mVersion) != "2.0") {
		EXPECT_LT (r5x.mMaxFloorError, 0.02);
	}

	// the point-cloud process's reader gives back the aligned poses
	Kelo::StrongRef<Ardan::Process> r15x;
	const auto &r6x = cloud_panoramas (r15x, project.folder ());
	ASSERT_EQ (std::size_t (r6x.length ()), truth.cameras ().size ());
	for (__int64 i = 0; i < r6x.length (); i++) {
		const std::string r16x (r6x[i].mName.raw ().self ());
		const TrueCamera *r7x = truth.camera (r16x);
		ASSERT_NE (r7x, nullptr) << r16x;
		const Eigen::Vector4d r8x = h * Eigen::Vector4d (r6x[i].mPosition[0], r6x[i].mPosition[1], r6x[i].mPosition[2], 1);
		EXPECT_LT ((r8x.head<3> () - r7x->mPosition).norm (), 1e-6) << r16x;
		// the rotation too: house to world of the published pose is the camera's
		Eigen::Matrix3d r17x;
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 3; x++)
				r17x (y, x) = r6x[i].mPose.get (y, x);
		const Eigen::Matrix3d r18x = h.topLeftCorner<3, 3> () * r17x;
		EXPECT_LT ((r18x - r7x->mRotation.toRotationMatrix ()).norm (), 1e-6) << r16x;
	}

	// a second run reads the stored matrix: its bytes and time stay, and the
	// poses it publishes are the same
	const auto r9x = project.folder () / "caches/floorplan/house_matrix.json";
	const std::string r10x = read_all (r9x);
	std::filesystem::last_write_time (r9x, std::filesystem::last_write_time (r9x) - std::chrono::hours (2));
	const auto r11x = std::filesystem::last_write_time (r9x);
	const std::string r12x = read_all (project.folder () / "results/vision.txt");
	const std::string r13x = read_all (project.folder () / "caches/panorama.json");
	const RunResult r14x = project.reconstruct ({"align"});
	ASSERT_EQ (r14x.mExitCode, 0) << r14x.mOutput;
	EXPECT_EQ (read_all (r9x), r10x);
	EXPECT_EQ (std::filesystem::last_write_time (r9x), r11x);
	EXPECT_EQ (read_all (project.folder () / "results/vision.txt"), r12x);
	EXPECT_EQ (read_all (project.folder () / "caches/panorama.json"), r13x);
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
