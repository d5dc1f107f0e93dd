// Images through the host: panoramas and depth maps in other formats under
// their usual names give the same outputs as the originals (the formats
// are lossless, so the pixels are the same), and a resolution near 2^62 in
// split_data.json fails the colouring with the reason that the depth map is
// not of that size.

#include "reconstruction_host_run.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#pragma GCC diagnostic pop

#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

class ImageFormats : public HostProject {};

// Every file of folder rewritten in another format, under its own name.
void convert_folder (const fs::path &folder, const char *extension, const std::vector<int> &params) {
	for (const auto &i : fs::directory_iterator (folder)) {
		const cv::Mat image = cv::imread (i.path ().string (), cv::IMREAD_UNCHANGED);
		ASSERT_FALSE (image.empty ()) << i.path ();
		std::vector<unsigned char> bytes;
		ASSERT_TRUE (cv::imencode (extension, image, bytes, params)) << i.path ();
		write_file (i.path (), std::string (bytes.begin (), bytes.end ()));
	}
}

TEST_F (ImageFormats, OtherFormatsUnderTheUsualNamesGiveTheSameOutputs) {
	const struct {
		const char *mCase;
		const char *mProcess;
		std::vector<std::pair<const char *, const char *>> mFolders;
		std::vector<std::string> mOutputs;
	} cases[] = {
		// the house axes come from a random search: only the rescaled images
		// are the same from run to run
		{"WebP panoramas", "align", {{"caches/images", ".webp"}}, {"caches/reimages/" + sPanoramas.front () + ".jpg", "caches/reimages/" + sPanoramas.back () + ".jpg"}},
		{"TIFF panoramas, 16-bit PGM depth maps", "colour", {{"caches/images", ".tiff"}, {"caches/depthmap_vis", ".pgm"}}, {"results/laserData/laser.ply", "caches/resampling/info.json"}},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mCase);
		const fs::path original = copy ();
		const fs::path converted = copy ();
		for (const auto &[folder, extension] : i.mFolders)
			convert_folder (converted / folder, extension, std::string (extension) == ".webp" ? std::vector<int> {cv::IMWRITE_WEBP_QUALITY, 101} : std::vector<int> {});
		// not the same bytes any more
		ASSERT_NE (read_file (original / "caches/images" / (sPanoramas.front () + ".jpg")), read_file (converted / "caches/images" / (sPanoramas.front () + ".jpg")));
		const HOST_RUN before = run_host (original, i.mProcess);
		const HOST_RUN after = run_host (converted, i.mProcess);
		ASSERT_EQ (before.mExit, 0) << before.mErr;
		ASSERT_EQ (after.mExit, 0) << after.mErr;
		EXPECT_EQ (after.mErr, "");
		EXPECT_TRUE (fs::is_regular_file (converted / (std::string (i.mProcess) == "align" ? "results/vision.txt" : "project.json")));
		for (const std::string &output : i.mOutputs) {
			SCOPED_TRACE (output);
			ASSERT_TRUE (fs::is_regular_file (converted / output));
			EXPECT_TRUE (read_file (original / output) == read_file (converted / output));
		}
	}
}

// 2 * 2^62 wrapped once, and a 256 by 128 depth map was refused as far
// larger than expected.
TEST_F (ImageFormats, ResolutionNearTwoToTheSixtySecondGivesTheRightReason) {
	const fs::path project = copy ();
	std::string split = read_file (project / "caches/split_data.json");
	for (const char *side : {"\"cx\": 256", "\"cy\": 128"}) {
		const std::size_t at = split.find (side);
		ASSERT_NE (at, std::string::npos) << split;
		split.replace (at, std::string (side).size (), std::string (side).substr (0, 6) + "4611686018427387904");
	}
	write_file (project / "caches/split_data.json", split);
	const HOST_RUN run = run_host (project, "colour");
	EXPECT_EQ (run.mExit, 1);
	// whichever panorama's map failed first
	EXPECT_EQ (run.mErr.rfind ("ardan-reconstruct: PointCloudColorProcess (colouring): CON_mFinalPointCloudOctalSearch: caches/depthmap_vis/", 0), 0u) << run.mErr;
	EXPECT_NE (run.mErr.find (".png: 256 x 128 pixels, the resolution of caches/split_data.json is 4611686018427387904 x 4611686018427387904: dynamic_assert failed : mTempDepthmap.cx () == mPanoramaResolution[0] : at "), std::string::npos) << run.mErr;
	EXPECT_EQ (run.mErr.find ("runtime error"), std::string::npos) << run.mErr;
}

} // namespace
