// The colouring's settings through the host, on copies of one small
// generated project: a value for which the search's arithmetic gives a
// result colours the cloud exactly as the value it amounts to does; a value
// that cannot end well fails at its node, naming the key and the value
// around the check's own text, fast and small.

#include "reconstruction_host_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

class ColourSettings : public HostProject {
protected:
	// A colouring run on a fresh copy with these settings, on "sfm" data if
	// sfm: the search then reads no depth map, so every visibility list comes
	// from the neighbours.
	HOST_RUN colour (const std::string &settings, const bool &sfm, fs::path &project) {
		project = copy ();
		add_settings (project, "PointCloudColorProcess", settings);
		if (sfm) {
			std::string split = read_file (project / "caches/split_data.json");
			const std::size_t at = split.find ("\"slam\"");
			EXPECT_NE (at, std::string::npos) << split;
			if (at != std::string::npos)
				split.replace (at, 6, "\"sfm\"");
			write_file (project / "caches/split_data.json", split);
		}
		return run_host (project, "colour");
	}

	std::string laser (const std::string &settings, const bool &sfm = false) {
		fs::path project;
		const HOST_RUN run = colour (settings, sfm, project);
		EXPECT_EQ (run.mExit, 0) << run.mErr;
		return read_file (project / "results/laserData/laser.ply");
	}
};

TEST_F (ColourSettings, ValuesGiveTheirResultOrFailAtTheirNode) {
	// what the values amount to
	const std::string fallback = laser ("", true);
	const std::string sectors = laser (key ("mHiddenPointRemovalBlockNum", "360"));
	// the depth maps see most points: the fallback alone colours otherwise
	ASSERT_NE (fallback, sectors);
	const std::string octal = "CON_mFinalPointCloudOctalSearch: ";
	const struct {
		const char *mKey;
		const char *mValue;
		std::string mMore;
		bool mSfm;
		// the laser.ply it colours, or else the failure: its node with the
		// key and value, then the check's text, and where the check is
		const std::string *mLaser;
		std::string mFailure;
		std::string mWhere;
	} rows[] = {
		// no depth, no window, no candidate: every list from the neighbours
		{"mPanoramaDepthmapIdentity", "-256", "", false, &fallback, "", ""},
		{"mPanoramaDepthmapIdentity", "0", "", false, &fallback, "", ""},
		{"mPanoramaDepthmapIdentity", "inf", "", false, &fallback, "", ""},
		{"mPanoramaImageDepthMinLimit", "inf", "", false, &fallback, "", ""},
		{"mPanoramaImageDepthMinLimit", "-inf", "", false, &fallback, "", ""},
		{"mPanoramaVisibleDepthThreshold", "-inf", "", false, &fallback, "", ""},
		// no sector is made for "sfm" data: the width plays no part
		{"mPointCloudVoxelWidthInit", "0", "", true, &fallback, "", ""},
		// the low 32 bits: 2^32 + 360 sectors are 360
		{"mHiddenPointRemovalBlockNum", "4294967656", "", false, &sectors, "", ""},
		// hidden-point removal has no radius
		{"mPointCloudVoxelWidthInit", "0", "", false, nullptr, octal + "mPointCloudVoxelWidthInit = 0: dynamic_assert failed : std::isfinite (r27x) && r27x > 0 : at ", ""},
		{"mPointCloudVoxelWidthInit", "inf", "", false, nullptr, octal + "mPointCloudVoxelWidthInit = inf: dynamic_assert failed : std::isfinite (r27x) && r27x > 0 : at ", ""},
		// 2^32 sectors are none; 2^31 - 1 would take tables out of proportion to the cloud
		{"mHiddenPointRemovalBlockNum", "4294967296", "", false, nullptr, octal + "mHiddenPointRemovalBlockNum = 4294967296: dynamic_assert failed : r22x >= 1 && r22x <= Kelo::VAR32_MAX : at ", ""},
		{"mHiddenPointRemovalBlockNum", "2147483647", "", false, nullptr, octal + "mHiddenPointRemovalBlockNum = 2147483647: dynamic_assert failed : r22x <= sector_limit : at ", ""},
		// more neighbours than points for lists that no panorama fills
		{"mPointCloudAdjacentCount", "100000000", key ("mPanoramaDepthmapIdentity", "-256"), false, nullptr, octal + "mPointCloudAdjacentCount = 100000000: dynamic_assert failed : r1x == int(n) : at ", " in Ardan_Common/KD_Tree ,"},
		// the neighbourhoods' worker count, refused as a pool refuses it
		{"mThreadConcurrency", "0", "", false, nullptr, "ACT_CalculateColorC: mThreadConcurrency = 0: dynamic_assert failed : count > 0 : at ", " in dependencies/__Kelo__/kelo_thread ,"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE (std::string (row.mKey) + " = " + row.mValue + (row.mSfm ? " (sfm)" : ""));
		fs::path project;
		const HOST_RUN run = colour (key (row.mKey, row.mValue) + row.mMore, row.mSfm, project);
		if (row.mLaser != nullptr) {
			EXPECT_EQ (run.mExit, 0) << run.mErr;
			EXPECT_TRUE (read_file (project / "results/laserData/laser.ply") == *row.mLaser);
		} else {
			EXPECT_EQ (run.mExit, 1);
			EXPECT_EQ (run.mErr.rfind ("ardan-reconstruct: PointCloudColorProcess (colouring): " + row.mFailure, 0), 0u) << run.mErr;
			EXPECT_NE (run.mErr.find (row.mWhere), std::string::npos) << run.mErr;
			EXPECT_LT (run.mPeakMiB, peak_bound_mib (300));
			EXPECT_LT (run.mSeconds, 60);
		}
		std::printf ("[ setting  ] %s = %s: exit %d, %.1f s, peak %ld MiB\n", row.mKey, row.mValue, run.mExit, run.mSeconds, run.mPeakMiB);
	}
}

// A point-cloud rerun whose record store cannot be saved (here a disk too
// small for it) leaves its new chunk list beside the store of the run
// before: the colouring refuses the pair, naming both files. So does the
// chunk list of another project over this store.
TEST_F (ColourSettings, AChunkListOfAnotherRunFailsNamingBothFiles) {
	const std::string named = "ardan-reconstruct: PointCloudColorProcess (colouring): CON_mFinalPointCloud: caches/reconstruction/final.bin: holds ";
	const std::string again = ": the two files are of different point cloud runs; PointCloudProcess (point cloud) has to run again: dynamic_assert failed : ";
	{
		const fs::path project = copy ();
		const std::string store = read_file (project / "caches/reconstruction/final.bin");
		const std::string chunks = read_file (project / "caches/reconstruction/chunk.json");
		// wider voxels: fewer points, another chunk list
		add_settings (project, "PointCloudProcess", key ("mPointCloudUniformVoxelWidthSLAM", "0.06"));
		const HOST_RUN cloud = run_host (project, "cloud", {(long long) 3 << 19, nullptr});
		ASSERT_EQ (cloud.mExit, 1) << cloud.mErr;
		ASSERT_NE (cloud.mErr.find ("caches/reconstruction/final.bin: File too large: "), std::string::npos) << cloud.mErr;
		ASSERT_TRUE (read_file (project / "caches/reconstruction/final.bin") == store);
		ASSERT_NE (read_file (project / "caches/reconstruction/chunk.json"), chunks);
		const HOST_RUN run = run_host (project, "colour");
		EXPECT_EQ (run.mExit, 1);
		EXPECT_EQ (run.mErr.rfind (named, 0), 0u) << run.mErr;
		EXPECT_NE (run.mErr.find (" records, but caches/reconstruction/chunk.json lists "), std::string::npos) << run.mErr;
		EXPECT_NE (run.mErr.find (again + "total == stored && last_end == stored : at "), std::string::npos) << run.mErr;
		EXPECT_FALSE (fs::exists (project / "results/laserData/laser.ply"));
	}
	{
		// a chunk list of more points than the store holds
		const fs::path project = copy ();
		write_file (project / "caches/reconstruction/chunk.json", R"({"chunk": [{"begin": 0, "length": 200000000, "end": 200000000}]})");
		const HOST_RUN run = run_host (project, "colour");
		EXPECT_EQ (run.mExit, 1);
		EXPECT_EQ (run.mErr.rfind (named, 0), 0u) << run.mErr;
		EXPECT_NE (run.mErr.find (" records, but caches/reconstruction/chunk.json lists 200000000 ending at 200000000" + again + "total <= stored : at "), std::string::npos) << run.mErr;
		EXPECT_LT (run.mPeakMiB, peak_bound_mib (300));
	}
}

} // namespace
