// The text buffer's size through the host, for each process: a buffer of no
// byte, and one of 100 bytes, fail in the writer at the first text file that
// does not fit, naming the file and the key with its value; the file is not
// written, and the one of a run before stays as it was.

#include "reconstruction_host_run.hpp"

#include <algorithm>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;

class SettingsWriter : public HostProject {};

TEST_F (SettingsWriter, TextLargerThanTheBufferFailsNamingFileAndKey) {
	// the writer's room checks: a character, and a line end with a cell left for a terminator
	const std::vector<std::string> character {"mWrite < mStream.size ()"};
	const std::vector<std::string> room {"mWrite < mStream.size ()", "rax.length () + 2 < rax.size ()"};
	const std::string align = "ICPMatrixProcess (house alignment): ACT_mWebVisionJson";
	const std::string cloud = "PointCloudProcess (point cloud): ACT_mFinalPointCloudChunkJson";
	const std::string colour = "PointCloudColorProcess (colouring): ACT_CalculateColorC";
	const struct {
		const char *mProcess;
		const char *mValue;
		std::string mStep;
		const char *mFile;
		std::vector<std::string> mChecks;
	} cases[] = {
		{"align", "0", align, "results/vision.txt", character},
		{"align", "100", align, "results/vision.txt", room},
		{"cloud", "0", cloud, "caches/reconstruction/chunk.json", character},
		{"cloud", "100", cloud, "caches/reconstruction/chunk.json", room},
		// a size the buffer refuses, with the buffer's own check
		{"cloud", "-5", cloud, "caches/reconstruction/chunk.json", {"len > 0"}},
		{"colour", "0", colour, "caches/resampling/info.json", character},
		// the chunks' info.json of the small project fits in 100 bytes
		{"colour", "100", "PointCloudColorProcess (colouring): ACT_mProjectJson", "project.json", room},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (std::string (i.mProcess) + " " + i.mValue);
		const fs::path project = copy ();
		// the file of a run before, if there is one, stays as it was
		const fs::path file = project / i.mFile;
		const bool before = fs::exists (file);
		const std::string old = before ? read_file (file) : std::string ();
		add_settings (project, element_of (i.mProcess), key ("mFileWriterBufferSize", i.mValue));
		const HOST_RUN run = run_host (project, i.mProcess);
		EXPECT_EQ (run.mExit, 1) << run.mErr;
		const std::string head = "ardan-reconstruct: " + i.mStep + ": " + i.mFile + ": mFileWriterBufferSize = " + i.mValue + ": dynamic_assert failed : ";
		ASSERT_EQ (run.mErr.rfind (head, 0), 0u) << run.mErr;
		const std::size_t end = run.mErr.find (" : at ", head.size ());
		ASSERT_NE (end, std::string::npos) << run.mErr;
		const std::string check = run.mErr.substr (head.size (), end - head.size ());
		EXPECT_NE (std::find (i.mChecks.begin (), i.mChecks.end (), check), i.mChecks.end ()) << run.mErr;
		EXPECT_EQ (fs::exists (file), before);
		if (before) {
			EXPECT_EQ (read_file (file), old);
		}
	}
}

} // namespace
