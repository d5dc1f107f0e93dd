// The point cloud's settings through the host, on copies of one small
// generated project: a value the process gives a result for runs to the end
// with that result; a value it fails on fails at its node with its own
// check's text, the key and the value around it.

#include "reconstruction_host_run.hpp"

#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

class CloudSettings : public HostProject {};

const char *const kOutputs[] = {"caches/reconstruction/origin.ply", "caches/reconstruction/final.ply", "caches/reconstruction/chunk.json", "caches/reconstruction/final.bin"};

std::map<std::string, std::string> outputs_of (const fs::path &project) {
	std::map<std::string, std::string> ret;
	for (const char *i : kOutputs)
		ret[i] = fs::exists (project / i) ? read_file (project / i) : std::string ("(none)");
	return ret;
}

// The first number after the first line that is start, on the first later
// line that begins with prefix (-1: none).
long long number_after (const std::string &out, const std::string &start, const std::string &prefix) {
	const std::vector<std::string> lines = log_lines (out);
	auto at = std::find (lines.begin (), lines.end (), start);
	for (; at != lines.end (); ++at)
		if (at->rfind (prefix, 0) == 0)
			return std::stoll (at->substr (prefix.size ()));
	return -1;
}

// The cloud on a fresh copy with these settings, its old outputs removed.
HOST_RUN run_cloud (const fs::path &project, const std::string &settings) {
	for (const char *i : kOutputs)
		fs::remove (project / i);
	add_settings (project, "PointCloudProcess", settings);
	return run_host (project, "cloud");
}

// The settings with the value of their first key replaced.
std::string with_value (std::string settings, const std::string &value) {
	const std::size_t begin = settings.find ('"') + 1;
	return settings.replace (begin, settings.find ('"', begin) - begin, value);
}

TEST_F (CloudSettings, EachValueGivesTheResultOrFailsAtItsNode) {
	// width 0 on chunks of fewer than 1000 points: one point per chunk goes
	// on, so mask C looks at a neighbourhood of one (the point itself)
	const std::string one_per_chunk = key ("mPointCloudUniformChunkCapacity", "1000") + key ("mFilterSearchNeighborhoodSize", "1");
	const auto one_representative_per_chunk = [] (const HOST_RUN &run) {
		const long long chunks = number_after (run.mOut, "CON_mSmoothPointCloudMaskA", "async processing ");
		EXPECT_GT (chunks, 1);
		EXPECT_EQ (number_after (run.mOut, "CON_mMergedPointCloud", "rest points count = "), chunks);
	};
	// mask B's lines: every point of the origin cloud removed
	const auto every_point_removed = [] (const HOST_RUN &run) {
		const long long total = number_after (run.mOut, "CON_mOriginPointCloudMaskB", "total points count = ");
		EXPECT_GT (total, 0);
		const std::vector<std::string> lines = log_lines (run.mOut);
		const auto sampled = std::find (lines.begin (), lines.end (), "inlier_count_sample_limit");
		ASSERT_NE (sampled, lines.end ()) << run.mOut;
		ASSERT_LT (sampled + 2, lines.end ());
		EXPECT_EQ (sampled[2], "removal points count = " + std::to_string (total) + " (100%)");
		EXPECT_NE (run.mErr.find ("CON_mSmoothPointCloudBoundingBox: no point is left: the sample cap removed all " + std::to_string (total) + " points; "), std::string::npos) << run.mErr;
	};
	const char *const box = "mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1]";
	const char *const neighbours = "neighbours >= 1 && neighbours < 2147483648u";
	const struct {
		std::string mSettings;
		// a failure: its node, "key = value" and the check's condition
		const char *mNode;
		std::string mNamed;
		const char *mCheck;
		// a run that ends with the outputs of the settings with this value
		// ("": the project's own run), or nullptr
		const char *mSameAs;
		std::function<void (const HOST_RUN &)> mResult;
	} rows[] = {
		// every point removed, then the empty box, saying why
		{key ("mPointCloudSampleMaxCount", "0"), "CON_mSmoothPointCloudBoundingBox", "mPointCloudSampleMaxCount = 0", box, nullptr, every_point_removed},
		{key ("mPointCloudSampleMaxCount", "-5"), "CON_mSmoothPointCloudBoundingBox", "mPointCloudSampleMaxCount = -5", box, nullptr, every_point_removed},
		// width 0, one too small to invert, an infinite one and NaN: one voxel per chunk
		{key ("mPointCloudUniformVoxelWidthSLAM", "0") + one_per_chunk, nullptr, "", nullptr, nullptr, one_representative_per_chunk},
		{key ("mPointCloudUniformVoxelWidthSLAM", "1e-300") + one_per_chunk, nullptr, "", nullptr, "0", nullptr},
		{key ("mPointCloudUniformVoxelWidthSLAM", "inf") + one_per_chunk, nullptr, "", nullptr, "0", nullptr},
		{key ("mPointCloudUniformVoxelWidthSLAM", "-inf") + one_per_chunk, nullptr, "", nullptr, "0", nullptr},
		{key ("mPointCloudUniformVoxelWidthSLAM", "nan") + one_per_chunk, nullptr, "", nullptr, "0", nullptr},
		// a negative width mirrors the grid: cells of the same size
		{key ("mPointCloudUniformVoxelWidthSLAM", "-0.02"), nullptr, "", nullptr, "0.02", nullptr},
		// no room in the root's name
		{key ("mPointCloudUniformChunkMaxDepth", "-1"), "CON_mSmoothPointCloudChunk", "mPointCloudUniformChunkMaxDepth = -1", "len > 0", nullptr, nullptr},
		{key ("mPointCloudUniformChunkMaxDepth", "-40"), "CON_mSmoothPointCloudChunk", "mPointCloudUniformChunkMaxDepth = -40", "len > 0", nullptr, nullptr},
		// the first worker pool refuses the count
		{key ("mThreadConcurrency", "0"), "CON_mSmoothPointCloudMaskA", "mThreadConcurrency = 0", "count > 0", nullptr, nullptr},
		{key ("mThreadConcurrency", "-4"), "CON_mSmoothPointCloudMaskA", "mThreadConcurrency = -4", "count > 0", nullptr, nullptr},
		// a neighbourhood modulo 2^32: 2^32 + 60 and 60 - 2^32 are 60, the default
		{key ("mBilateralSmoothNeighborhoodSizeSLAM", "4294967356"), nullptr, "", nullptr, "", nullptr},
		{key ("mBilateralSmoothNeighborhoodSizeSLAM", "-4294967236"), nullptr, "", nullptr, "", nullptr},
		// none, or every point of the cloud from every point
		{key ("mBilateralSmoothNeighborhoodSizeSLAM", "4294967296"), "CON_mSurfacePointCloud", "mBilateralSmoothNeighborhoodSizeSLAM = 4294967296", neighbours, nullptr, nullptr},
		{key ("mBilateralSmoothNeighborhoodSizeSLAM", "2147483648"), "CON_mSurfacePointCloud", "mBilateralSmoothNeighborhoodSizeSLAM = 2147483648", neighbours, nullptr, nullptr},
		// a NaN floor is never the larger; a NaN position reads the first ratio
		{key ("mDeleteGoodNormalMinRatio", "nan"), nullptr, "", nullptr, "-1", nullptr},
		{key ("mFilterPointCloudMinRatio", "nan"), nullptr, "", nullptr, "0", nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE (row.mSettings);
		const fs::path project = copy ();
		const HOST_RUN run = run_cloud (project, row.mSettings);
		std::printf ("[ setting  ] %s: exit %d, %.1f s, peak %ld MiB\n", row.mSettings.c_str (), run.mExit, run.mSeconds, run.mPeakMiB);
		if (row.mResult)
			row.mResult (run);
		if (row.mNode != nullptr) {
			EXPECT_EQ (run.mExit, 1);
			EXPECT_EQ (run.mErr.rfind (std::string ("ardan-reconstruct: PointCloudProcess (point cloud): ") + row.mNode + ": ", 0), 0u) << run.mErr;
			EXPECT_NE (run.mErr.find (row.mNamed + ": dynamic_assert failed : " + row.mCheck + " : at "), std::string::npos) << run.mErr;
			EXPECT_LT (run.mPeakMiB, peak_bound_mib (400));
			continue;
		}
		ASSERT_EQ (run.mExit, 0) << run.mErr;
		if (row.mSameAs == nullptr)
			continue;
		fs::path reference = base ();
		if (*row.mSameAs != 0) {
			const std::string settings = with_value (row.mSettings, row.mSameAs);
			SCOPED_TRACE (settings);
			reference = copy ();
			const HOST_RUN made = run_cloud (reference, settings);
			ASSERT_EQ (made.mExit, 0) << made.mErr;
		}
		EXPECT_TRUE (outputs_of (project) == outputs_of (reference));
	}
}

} // namespace
