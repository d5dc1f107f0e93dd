// Hostile input through the host, on copies of one small generated project:
// a rerun that cannot finish the record store leaves the store of the run
// before, a setting that cannot give a result fails at once naming its key
// and value, and inputs that would take memory out of all proportion fail
// naming their file (or their key) within a bound on the peak memory.

#include "reconstruction_host_run.hpp"

#include <csignal>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

// A JPEG stream of a grey 8-bit frame whose header claims cx by cy pixels,
// one scan of no data and the end marker: what a decoder would allocate
// for before it found the data missing.
std::string jpeg_claiming (const int &cx, const int &cy) {
	const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, (unsigned char) (cy >> 8), (unsigned char) cy, (unsigned char) (cx >> 8), (unsigned char) cx, 0x01, 0x01, 0x11, 0x00,
		0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF, 0xD9};
	return std::string (reinterpret_cast<const char *> (head), sizeof (head));
}

// A PNG stream whose header claims cx by cy 16-bit grey pixels.
std::string png_claiming (const std::uint32_t &cx, const std::uint32_t &cy) {
	std::string ret ("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
	for (const std::uint32_t &i : {cx, cy})
		for (int shift = 24; shift >= 0; shift -= 8)
			ret += char ((i >> shift) & 0xFF);
	ret += std::string ("\x10\0\0\0\0\0\0\0\0\0\0\0\0IEND\xAE\x42\x60\x82", 21);
	return ret;
}

// The small project, for the hostile cases.
class HostileHost : public HostProject {};

// A rerun of the point cloud that cannot finish its record store (a disk
// too small for it, a kill while it writes) leaves the store of the run
// before byte for byte, and no temporary file; a link in the store's place
// is replaced by the new store, its target left untouched.
TEST_F (HostileHost, RecordStoreSurvivesAFailedRerunAndReplacesALink) {
	const std::string before = read_file (base () / "caches/reconstruction/final.bin");
	ASSERT_GE (before.size (), std::size_t (2 << 20));
	const struct {
		const char *mCase;
		CHILD_LIMITS mLimits;
		bool mLink;
		int mExit;
		const char *mErr;
	} cases[] = {
		// room for the previews and chunk.json, not for the 2 MiB and more of the store
		{"full disk", {(long long) 3 << 19, nullptr}, false, 1, "caches/reconstruction/final.bin: File too large: "},
		{"killed while saving", {-1, "saving caches"}, false, -1, ""},
		{"link in its place", {}, true, 0, ""},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mCase);
		const fs::path project = copy ();
		const fs::path store = project / "caches/reconstruction/final.bin";
		const fs::path outside = project.parent_path () / "outside.bin";
		if (i.mLink) {
			write_file (outside, "not the project's");
			fs::remove (store);
			fs::create_symlink (outside, store);
		}
		const HOST_RUN run = run_host (project, "cloud", i.mLimits);
		EXPECT_EQ (run.mExit, i.mExit) << run.mErr;
		EXPECT_NE (run.mErr.find (i.mErr), std::string::npos) << run.mErr;
		if (i.mLimits.mKillAt != nullptr) {
			EXPECT_EQ (run.mSignal, SIGKILL);
		}
		EXPECT_FALSE (fs::is_symlink (store));
		// the same inputs make the same store: whole, whichever run wrote it
		EXPECT_TRUE (read_file (store) == before);
		EXPECT_EQ (files_named (store.parent_path (), ".kelo-"), std::vector<std::string> ());
		if (i.mLink) {
			EXPECT_EQ (read_file (outside), "not the project's");
		}
	}
}

// Values that would hang a run or take memory out of all proportion: every
// run fails at once with the key and its value named.
TEST_F (HostileHost, SettingsThatCannotGiveAResultFailNamingKeyAndValue) {
	const SETTING_CASE cases[] = {
		// a neighbourhood narrowed to 2^32 - 1 (each the whole cloud), a step of no count
		{"cloud", "mBilateralSmoothNeighborhoodSizeSLAM", "-1"},
		{"cloud", "mPointCloudPreviewDownSampleSize", "1e-300"},
		// counts below one, widths of none, sizes beyond an image
		{"cloud", "mFilterSearchNeighborhoodSize", "0"},
		// more neighbours than points: a list of a million for every worker, once
		{"cloud", "mFilterSearchNeighborhoodSize", "1000000"},
		{"cloud", "mPointCloudUniformChunkCapacity", "1"},
		{"cloud", "mFileWriterBufferSize", "-5"},
		{"align", "mPanoramaDepthmapHeight", "100000"},
		{"colour", "mHiddenPointRemovalBlockNum", "0"},
		{"colour", "mPointCloudAdjacentCount", "-8"},
	};
	for (const auto &i : cases) {
		const std::string named = i.mKey + " = " + i.mValue;
		SCOPED_TRACE (named);
		const fs::path project = copy ();
		add_settings (project, element_of (i.mProcess), key (i.mKey.c_str (), i.mValue.c_str ()));
		const HOST_RUN run = run_host (project, i.mProcess.c_str ());
		EXPECT_EQ (run.mExit, 1);
		EXPECT_EQ (run.mErr.rfind ("ardan-reconstruct: ", 0), 0u) << run.mErr;
		EXPECT_NE (run.mErr.find (named + ": dynamic_assert failed : "), std::string::npos) << run.mErr;
		EXPECT_LT (run.mPeakMiB, peak_bound_mib (400));
		std::printf ("[ setting  ] %s: exit %d, %.1f s, peak %ld MiB\n", named.c_str (), run.mExit, run.mSeconds, run.mPeakMiB);
	}
}

// Inputs whose reading or decoding once grew far beyond their own size fail
// naming their file (or, for the settings, the key that stops the run) and
// stay under a bound of peak memory.
TEST_F (HostileHost, InputsOutOfProportionFailNamingTheirFileWithinAMemoryBound) {
	const std::string panorama = sPanoramas.front ();
	// 200,000 sibling elements with an attribute (2 MB), then a buffer of nothing
	std::string siblings;
	for (int i = 0; i < 200000; i++)
		siblings += "<a v=\"1\"/>";
	// 40,000 panoramas, each its own view (so each with a depth map of its
	// own), a stored house matrix, and no worker to draw with: the maps and
	// their cube views, once made for all of them before the pool started,
	// are made by the jobs that draw them
	std::string vision = R"({"version":"1.0","sweepLocations":[)";
	for (int i = 0; i < 40000; i++)
		vision += std::string (i == 0 ? "" : ",") + R"({"uuid":"p)" + std::to_string (i) + R"(","id_view":"v)" + std::to_string (i) + R"(","pose":{"rotation":{"w":1},"translation":{"z":1.5}}})";
	vision += "]}";
	const std::string image = "caches/images/" + panorama + ".jpg";
	const std::string huge = jpeg_claiming (30000, 15000);
	const std::string refused = ": more pixels than an image may hold: 30000 x 15000 pixels: ";
	const struct {
		const char *mCase;
		const char *mProcess;
		std::string mSettings;
		std::string mFile;
		std::string mContent;
		std::string mNamed;
		long mPeakMiB;
	} cases[] = {
		{"2 MB setting.xml", "align", siblings + key ("mThreadConcurrency", "0"), "", "", ": mThreadConcurrency = 0: ", 600},
		{"40,000 panoramas", "align", key ("mThreadConcurrency", "0"), "caches/vision.json", vision, ": mThreadConcurrency = 0: ", 500},
		// every panorama enlarged to a million by 1024 (the default height) for its vanishing points
		{"vanishing points at a million pixels wide", "align", key ("mPanoramaImageWidthLimit", "1000000") + key ("mPanoramaImageHeightLimit", "1024"), "", "", ": CON_mPanoramaVP: mPanoramaImageWidthLimit = 1000000; mPanoramaImageHeightLimit = 1024: ", 300},
		{"30000 x 15000 panorama, alignment", "align", "", image, huge, ": " + image + refused, 300},
		// the colouring decoded it once per chunk, the chunks in parallel
		{"30000 x 15000 panorama, colouring", "colour", "", image, huge, ": " + image + refused, 300},
		{"depth map 16 times the resolution", "colour", "", "caches/depthmap_vis/" + panorama + ".png", png_claiming (4096, 2048), ": caches/depthmap_vis/" + panorama + ".png: far larger than the image expected: 4096 x 2048 pixels, 256 x 128 expected: ", 300},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mCase);
		const fs::path project = copy ();
		add_settings (project, "ICPMatrixProcess", i.mSettings);
		if (!i.mFile.empty ())
			write_file (project / i.mFile, i.mContent);
		if (i.mFile == "caches/vision.json")
			write_file (project / "caches/floorplan/house_matrix.json", R"({"axis-matrix":[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})");
		const HOST_RUN run = run_host (project, i.mProcess);
		EXPECT_EQ (run.mExit, 1);
		EXPECT_NE (run.mErr.find (i.mNamed), std::string::npos) << run.mErr;
		EXPECT_LT (run.mPeakMiB, peak_bound_mib (i.mPeakMiB));
		std::printf ("[ input    ] %s: exit %d, %.1f s, peak %ld MiB\n", i.mCase, run.mExit, run.mSeconds, run.mPeakMiB);
	}
}

} // namespace
