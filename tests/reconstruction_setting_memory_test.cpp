// The settings document after reading: a large setting.xml costs memory
// while it is read, and that memory goes back once the typed settings are
// read, so that the rest of the run does not come on top of it.
#include "reconstruction_host_run.hpp"

#include "memory_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace reconstruction_test;
namespace fs = std::filesystem;

class SettingDocumentHost : public HostProject {};

// 200,000 small elements (2 MB) in the house alignment's element. A run
// that stops at its first worker pool, right after the settings, peaks
// where the reading does; a whole run with the same document peaks no
// higher than that or than a run without it.
TEST_F (SettingDocumentHost, LargeDocumentGoesBackOnceTheSettingsAreRead) {
	std::string siblings;
	for (int i = 0; i < 200000; i++)
		siblings += "<a v=\"1\"/>";
	const fs::path reading = copy ();
	add_settings (reading, "ICPMatrixProcess", siblings + key ("mThreadConcurrency", "0"));
	const fs::path large = copy ();
	add_settings (large, "ICPMatrixProcess", siblings);
	const fs::path plain = copy ();
	const HOST_RUN read_only = run_host (reading, "align");
	EXPECT_EQ (read_only.mExit, 1);
	EXPECT_NE (read_only.mErr.find (": CON_mPanoramaVP: mThreadConcurrency = 0: "), std::string::npos) << read_only.mErr;
	const HOST_RUN with = run_host (large, "align");
	EXPECT_EQ (with.mExit, 0) << with.mErr;
	const HOST_RUN without = run_host (plain, "align");
	EXPECT_EQ (without.mExit, 0) << without.mErr;
	std::printf ("[ memory   ] reading %ld MiB, run with the document %ld MiB, without %ld MiB\n", read_only.mPeakMiB, with.mPeakMiB, without.mPeakMiB);
	EXPECT_LT (with.mPeakMiB, (std::max (read_only.mPeakMiB, without.mPeakMiB) + 24) * long (memory_limit::SANITIZER_FACTOR));
}

} // namespace
