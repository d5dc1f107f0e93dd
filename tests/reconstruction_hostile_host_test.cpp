// Hostile input through the host, on copies of one small generated project:
// a rerun that cannot finish the record store leaves the store of the run
// before, a setting that cannot give a result fails at once naming its key
// and value, and inputs that would take memory out of all proportion fail
// naming their file (or their key) within a bound on the peak memory.

#include "reconstruction_support.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

struct HOST_RUN {
	int mExit = -1;	  // -1: ended by a signal
	int mSignal = 0;
	std::string mOut;
	std::string mErr;
	long mPeakMiB = 0;
	double mSeconds = 0;
};

struct CHILD_LIMITS {
	// RLIMIT_FSIZE of the child, with SIGXFSZ ignored; -1: none
	long long mFileSize = -1;
	// killed with SIGKILL as soon as it prints this line
	const char *mKillAt = nullptr;
};

// Runs argv with stdout and stderr kept; the child may map at most 8 GiB, so
// that a fault here cannot take the machine's memory.
HOST_RUN run_child (const std::vector<std::string> &argv, const CHILD_LIMITS &limits = {}) {
	const TempFolder logs ("ardan_hostile_err");
	const fs::path errFile = logs.path () / "err";
	int out[2];
	if (::pipe2 (out, O_CLOEXEC) != 0)
		return HOST_RUN ();
	std::vector<std::string> copy = argv;
	std::vector<char *> args;
	for (auto &i : copy)
		args.push_back (i.data ());
	args.push_back (nullptr);
	const auto start = std::chrono::steady_clock::now ();
	const pid_t pid = ::fork ();
	if (pid == 0) {
		const int err = ::open (errFile.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const rlimit memory {rlim_t (8) << 30, rlim_t (8) << 30};
		if (err < 0 || ::dup2 (out[1], 1) < 0 || ::dup2 (err, 2) < 0 || ::setrlimit (RLIMIT_AS, &memory) != 0)
			::_exit (127);
		if (limits.mFileSize >= 0) {
			const rlimit size {rlim_t (limits.mFileSize), rlim_t (limits.mFileSize)};
			::signal (SIGXFSZ, SIG_IGN);
			if (::setrlimit (RLIMIT_FSIZE, &size) != 0)
				::_exit (127);
		}
		::execv (args[0], args.data ());
		::_exit (127);
	}
	::close (out[1]);
	HOST_RUN ret;
	// line by line, so that a kill comes right after its line
	FILE *const lines = ::fdopen (out[0], "r");
	char line[4096];
	while (lines != nullptr && std::fgets (line, sizeof (line), lines) != nullptr) {
		ret.mOut += line;
		if (limits.mKillAt != nullptr && pid > 0 && std::string (line) == std::string (limits.mKillAt) + "\n")
			::kill (pid, SIGKILL);
	}
	if (lines != nullptr)
		std::fclose (lines);
	else
		::close (out[0]);
	int status = 0;
	rusage usage {};
	if (pid > 0 && ::wait4 (pid, &status, 0, &usage) == pid) {
		ret.mExit = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
		ret.mSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
		// kB; a forked child's peak also counts what it shared of the test's
		ret.mPeakMiB = usage.ru_maxrss / 1024;
	}
	ret.mSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	ret.mErr = read_file (errFile);
	return ret;
}

// The host on the project, one process ("align", "cloud" or "colour").
HOST_RUN run_host (const fs::path &project, const char *process, const CHILD_LIMITS &limits = {}) {
	return run_child ({ARDAN_HOST, "--no-log", project.string (), process}, limits);
}

// The elements put first in the process's element of the project's
// setting.xml, so that they win over the generator's own keys.
void add_settings (const fs::path &project, const char *process, const std::string &elements) {
	std::string xml = read_file (project / "setting.xml");
	const std::string element = std::string ("<") + process + ">";
	const std::size_t at = xml.find (element);
	ASSERT_NE (at, std::string::npos) << xml;
	xml.insert (at + element.size (), elements);
	write_file (project / "setting.xml", xml);
}

std::string key (const char *name, const char *value) {
	return std::string ("<") + name + " v=\"" + value + "\"/>";
}

// Files directly in folder whose name starts with stem.
std::vector<std::string> files_named (const fs::path &folder, const std::string &stem) {
	std::vector<std::string> ret;
	for (const auto &i : fs::directory_iterator (folder))
		if (i.path ().filename ().string ().rfind (stem, 0) == 0)
			ret.push_back (i.path ().filename ().string ());
	std::sort (ret.begin (), ret.end ());
	return ret;
}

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
	ret += std::string ("\x10\0\0\0\0\0\0\0\0\0\0IEND\xAE\x42\x60\x82", 21);
	return ret;
}

// A setting for a process ("align", "cloud", "colour"): refused, or kept
// within the input's size so that the run finishes.
struct SETTING_CASE {
	std::string mProcess;
	std::string mKey;
	std::string mValue;
	bool mFinishes = false;
};

const char *element_of (const std::string &process) {
	return process == "align" ? "ICPMatrixProcess" : process == "cloud" ? "PointCloudProcess" : "PointCloudColorProcess";
}

// The generated project (its point cloud run once, so that the colouring
// has its inputs) and its panorama names; each test works on copies.
class HostileHost : public ::testing::Test {
protected:
	static void SetUpTestSuite () {
		sRoot = std::make_unique<TempFolder> ("ardan_hostile");
		const fs::path base = sRoot->path () / "base";
		const HOST_RUN made = run_child ({ARDAN_SAMPLE, base.string (), "--layout", "box", "--panoramas", "2", "--width", "256", "--cloud-width", "64"});
		ASSERT_EQ (made.mExit, 0) << made.mOut << made.mErr;
		const HOST_RUN cloud = run_host (base, "cloud");
		ASSERT_EQ (cloud.mExit, 0) << cloud.mOut << cloud.mErr;
		for (const auto &i : fs::directory_iterator (base / "caches/images"))
			sPanoramas.push_back (i.path ().stem ().string ());
		std::sort (sPanoramas.begin (), sPanoramas.end ());
		ASSERT_FALSE (sPanoramas.empty ());
	}

	static void TearDownTestSuite () {
		sRoot.reset ();
	}

	// A fresh copy of the project.
	fs::path copy () {
		mCopies.push_back (std::make_unique<TempFolder> ("ardan_hostile_copy"));
		const fs::path ret = mCopies.back ()->path () / "proj";
		fs::copy (sRoot->path () / "base", ret, fs::copy_options::recursive);
		return ret;
	}

	static fs::path base () {
		return sRoot->path () / "base";
	}

	static inline std::unique_ptr<TempFolder> sRoot;
	static inline std::vector<std::string> sPanoramas;
	std::vector<std::unique_ptr<TempFolder>> mCopies;
};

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

// Every run fails at once with the key and its value named, or (a limit
// above the input's size) keeps the input's size and finishes.
TEST_F (HostileHost, SettingsThatCannotGiveAResultFailNamingKeyAndValue) {
	const SETTING_CASE cases[] = {
		// the issue's three: a neighbourhood narrowed to 2^32 - 1, a step of no count, a limit far above the images
		{"cloud", "mBilateralSmoothNeighborhoodSizeSLAM", "-1"},
		{"cloud", "mPointCloudPreviewDownSampleSize", "1e-300"},
		{"align", "mPanoramaImageWidthLimit", "1000000", true},
		// a worker count the pool refuses
		{"cloud", "mThreadConcurrency", "0"},
		// counts below one, widths of none, sizes beyond an image
		{"cloud", "mFilterSearchNeighborhoodSize", "0"},
		// more neighbours than points: a list of a million for every worker, once
		{"cloud", "mFilterSearchNeighborhoodSize", "1000000"},
		{"cloud", "mPointCloudUniformChunkCapacity", "1"},
		{"cloud", "mPointCloudUniformVoxelWidthSLAM", "-0.02"},
		{"cloud", "mPointCloudSampleMaxCount", "0"},
		{"cloud", "mFileWriterBufferSize", "-5"},
		{"align", "mHouseVPRansacThreshold", "inf"},
		{"align", "mPanoramaImageWidthLimit", "0"},
		{"align", "mPanoramaDepthmapHeight", "100000"},
		{"align", "mPanoramaImageCompress", "101"},
		{"colour", "mHiddenPointRemovalBlockNum", "0"},
		{"colour", "mPanoramaDepthmapIdentity", "-256"},
		{"colour", "mPointCloudAdjacentCount", "-8"},
	};
	for (const auto &i : cases) {
		const std::string named = i.mKey + " = " + i.mValue;
		SCOPED_TRACE (named);
		const fs::path project = copy ();
		add_settings (project, element_of (i.mProcess), key (i.mKey.c_str (), i.mValue.c_str ()));
		const HOST_RUN run = run_host (project, i.mProcess.c_str ());
		if (i.mFinishes) {
			EXPECT_EQ (run.mExit, 0) << run.mErr;
			EXPECT_LT (run.mPeakMiB, 400);
		} else {
			EXPECT_EQ (run.mExit, 1);
			EXPECT_EQ (run.mErr.rfind ("ardan-reconstruct: ", 0), 0u) << run.mErr;
			EXPECT_NE (run.mErr.find (named + ": dynamic_assert failed : "), std::string::npos) << run.mErr;
		}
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
		EXPECT_LT (run.mPeakMiB, i.mPeakMiB);
		std::printf ("[ input    ] %s: exit %d, %.1f s, peak %ld MiB\n", i.mCase, run.mExit, run.mSeconds, run.mPeakMiB);
	}
}

} // namespace
