// The generator's projects read by the processes' own nodes: the frames and
// units the generator chose are those the processes use.

#include "ICPMatrixProcess.hpp"
#include "PointCloudProcess.hpp"
#include "sample_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace sample_check;

// A process initialized on an existing project, its nodes played on demand.
template <class IMPL>
class Played {
public:
	Played (Kelo::StrongRef<Ardan::Process> (*factory) (), const std::filesystem::path &folder) {
		mProcess = factory ();
		mImpl = dynamic_cast<IMPL *> (&mProcess.to ());
		mImpl->initialize (Kelo::String<char> (folder.c_str ()));
	}

	template <class NODE>
	const NODE &play () {
		const NODE &ret = mImpl->mSyntaxTree.stack (Kelo::ARGVAR<NODE>);
		mImpl->mSyntaxTree.play ();
		return ret;
	}

private:
	Kelo::StrongRef<Ardan::Process> mProcess;
	IMPL *mImpl = nullptr;
};

using Align = Ardan::ICPMatrixProcess::Private::Implement;
using PointCloud = Ardan::PointCloudProcess::Private::Implement;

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

} // namespace
