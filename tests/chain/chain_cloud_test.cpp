// The point cloud through the host on generated projects: every file it
// writes, read back by Open3D and by the colouring's own readers, and the
// final cloud against the scene's true surfaces.

#include "PointCloudColorProcess.hpp"
#include "chain_checks.hpp"
#include "played_process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sample_check;
using reconstruction_test::Played;
using Colour = Ardan::PointCloudColorProcess::Private::Implement;

TEST (ChainCloud, FinalCloudLiesOnTheTrueSurfaces) {
	const struct {
		const char *mLayout;
		const char *mSource;
		const char *mNoise;
	} cases[] = {
		{"box", "slam", "0"},
		{"box", "sfm", "0.003"},
		{"l", "slam", "0.003"},
		{"l", "sfm", "0"},
		{"two-rooms", "slam", "0.003"},
		{"two-rooms", "sfm", "0.003"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::string (i.mLayout) + " " + i.mSource + " " + i.mNoise);
		// the generator's panorama list is in the world frame, as the house
		// alignment would publish it for an upright house at the origin
		SampleProject project ({"--layout", i.mLayout, "--vorna-type", i.mSource, "--noise", i.mNoise, "--width", "256"});
		const RunResult run = project.reconstruct ({"cloud"});
		ASSERT_EQ (run.mExitCode, 0) << run.mOutput;
		const auto folder = project.folder () / "caches/reconstruction";
		for (const char *file : {"origin.ply", "final.ply", "chunk.json", "final.bin"})
			EXPECT_TRUE (std::filesystem::exists (folder / file)) << file;
		EXPECT_NE (read_file (project.folder () / "project.json").find ("\"progress\":0.7"), std::string::npos);

		// Open3D reads both previews, each point with its normal
		const Cloud origin = read_cloud (folder / "origin.ply");
		const Cloud preview = read_cloud (folder / "final.ply");
		EXPECT_GT (origin.mPoints.size (), ORIGIN_PREVIEW_POINTS);
		EXPECT_GT (preview.mPoints.size (), FINAL_PREVIEW_POINTS);
		EXPECT_EQ (preview.mNormals.size (), preview.mPoints.size ());

		// the colouring's readers give the final cloud, chunk by chunk
		Played<Colour> colour (&Ardan::create_PointCloudColorProcess, project.folder ());
		const auto &chunks = colour.play<Colour::CON_mFinalPointCloudChunk> ();
		const auto &final = colour.play<Colour::CON_mFinalPointCloud> ().mFinalPointCloud;
		ASSERT_EQ (chunks.mTotalLength, final.size ());
		std::vector<Vec3> points, normals;
		for (__int64 p = 0; p < final.size (); p++) {
			points.emplace_back (final[p].mPoint[0], final[p].mPoint[1], final[p].mPoint[2]);
			normals.emplace_back (final[p].mNormal[0], final[p].mNormal[1], final[p].mNormal[2]);
		}
		// the preview is every 30th of them
		ASSERT_EQ (preview.mPoints.size (), points.size () / 30);
		const CloudStats stats = project.truth ().cloud_stats (points, normals, house_matrix (project.folder ()));
		EXPECT_LT (stats.mMedianDistance, CLOUD_MEDIAN);
		EXPECT_LT (stats.mP95Distance, CLOUD_P95);
		EXPECT_GT (stats.mWallCoverage, WALL_COVERAGE);
		EXPECT_LT (stats.mNormalMedianDegrees, NORMAL_MEDIAN_DEGREES);
		EXPECT_GT (stats.mNormalsFacingShare, NORMALS_FACING);
	}
}

} // namespace
