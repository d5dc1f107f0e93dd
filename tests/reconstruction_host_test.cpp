// The command-line host on project folders, and the module's exports.

#include "reconstruction_support.hpp"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace reconstruction_test;

struct RUN {
	int mStatus = -1;
	std::string mOut;
	std::string mErr;
};

// Runs the host in folder cwd with these arguments.
RUN run_host (const std::filesystem::path &cwd, const std::vector<std::string> &args) {
	const TempFolder r1x ("ardan_host_out");
	const auto r2x = r1x.path () / "out";
	const auto r3x = r1x.path () / "err";
	std::vector<char *> r4x;
	std::string r5x = ARDAN_HOST;
	r4x.push_back (r5x.data ());
	std::vector<std::string> r6x = args;
	for (auto &i : r6x)
		r4x.push_back (i.data ());
	r4x.push_back (nullptr);
	const pid_t r7x = ::fork ();
	if (r7x == 0) {
		const int r8x = ::open (r2x.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int r9x = ::open (r3x.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (r8x < 0 || r9x < 0 || ::dup2 (r8x, 1) < 0 || ::dup2 (r9x, 2) < 0 || ::chdir (cwd.c_str ()) != 0)
			::_exit (127);
		::execv (r4x[0], r4x.data ());
		::_exit (127);
	}
	RUN ret;
	int r10x = 0;
	if (r7x > 0 && ::waitpid (r7x, &r10x, 0) == r7x && WIFEXITED (r10x))
		ret.mStatus = WEXITSTATUS (r10x);
	ret.mOut = read_file (r2x);
	ret.mErr = read_file (r3x);
	return ret;
}

std::vector<std::string> lines_of (const std::string &text) {
	return log_lines (text);
}

bool has_line (const std::vector<std::string> &lines, const std::string &line) {
	return std::find (lines.begin (), lines.end (), line) != lines.end ();
}

class Host : public ::testing::Test {
protected:
	void SetUp () override {
		ASSERT_FALSE (mRoot.path ().empty ());
		mProject = mRoot.path () / "proj";
		mRun = mRoot.path () / "run";
		std::filesystem::create_directories (mRun);
	}

	TempFolder mRoot;
	std::filesystem::path mProject;
	std::filesystem::path mRun;
};

constexpr const char *kAllDisabled = R"({"ICPMatrixProcess": null, "Common": {"resolution": {"cx": 8192, "cy": 4096}}})";

TEST_F (Host, RunsTheThreeProcessesOnADisabledProject) {
	write_file (mProject / "caches/split_data.json", kAllDisabled);
	const auto r1x = tree_listing (mProject);
	const RUN r2x = run_host (mRun, {mProject.string () + "/"});
	ASSERT_EQ (r2x.mStatus, 0) << r2x.mErr;
	EXPECT_EQ (r2x.mErr, "");
	const std::string r3x = mProject.string () + "/";
	const std::vector<std::string> r4x = {
		"", "ICPMatrixProcess:", "BUILD", "in proj (" + r3x + ")", "skip ICPMatrixProcess", "TIME", "all done", "",
		"", "PointCloudProcess:", "BUILD", "in proj (" + r3x + ")", "skip PointCloudProcess", "TIME", "all done", "",
		"", "PointCloudColorProcess:", "BUILD", "in proj (" + r3x + ")", "TIME", "all done", ""};
	const auto r5x = lines_of (r2x.mOut);
	ASSERT_EQ (r5x.size (), r4x.size ()) << r2x.mOut;
	for (std::size_t i = 0; i < r4x.size (); i++) {
		if (r4x[i] == "BUILD")
			EXPECT_EQ (r5x[i].rfind ("BUILD-TIME = ", 0), 0u) << r5x[i];
		else if (r4x[i] == "TIME")
			EXPECT_EQ (r5x[i].rfind ("total time costs : 0m:", 0), 0u) << r5x[i];
		else
			EXPECT_EQ (r5x[i], r4x[i]);
	}
	// the log in the current directory has the same lines with their levels
	const auto r6x = log_lines (read_file (mRun / "console.log"));
	ASSERT_EQ (r6x.size (), r4x.size ());
	EXPECT_EQ (r6x[1], "[INFO] : ICPMatrixProcess:");
	EXPECT_EQ (r6x[4], "[WARN] : skip ICPMatrixProcess");
	EXPECT_EQ (r6x[6], "[INFO] : all done");
	EXPECT_EQ (r6x[20].rfind ("[WARN] : total time costs : ", 0), 0u);
	EXPECT_EQ (tree_listing (mProject), r1x);
}

TEST_F (Host, RunsOnlyTheNamedProcessesAndLogsWhereAsked) {
	write_file (mProject / "caches/split_data.json", kAllDisabled);
	const auto r1x = mRoot.path () / "logs";
	const RUN r2x = run_host (mRun, {"--log-folder", r1x.string (), mProject.string (), "colour", "ICPMatrixProcess"});
	ASSERT_EQ (r2x.mStatus, 0) << r2x.mErr;
	const auto r3x = lines_of (r2x.mOut);
	EXPECT_TRUE (has_line (r3x, "ICPMatrixProcess:"));
	EXPECT_FALSE (has_line (r3x, "PointCloudProcess:"));
	EXPECT_TRUE (has_line (r3x, "PointCloudColorProcess:"));
	EXPECT_LT (std::find (r3x.begin (), r3x.end (), "ICPMatrixProcess:"), std::find (r3x.begin (), r3x.end (), "PointCloudColorProcess:"));
	EXPECT_TRUE (std::filesystem::exists (r1x / "console.log"));
	EXPECT_FALSE (std::filesystem::exists (mRun / "console.log"));

	const RUN r4x = run_host (mRun, {"--no-log", mProject.string ()});
	EXPECT_EQ (r4x.mStatus, 0);
	EXPECT_FALSE (std::filesystem::exists (mRun / "console.log"));
}

TEST_F (Host, FailsWithTheAssertionTextAndWritesNothingInTheProject) {
	const struct {
		const char *mSplitData;
		const char *mText;
	} cases[] = {
		{nullptr, "dynamic_assert failed : me != nullptr : "},
		{R"({"ICPMatrixProcess": )", "dynamic_assert failed : "},
		{"", "dynamic_assert failed : "},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSplitData == nullptr ? "(no file)" : i.mSplitData);
		std::filesystem::remove_all (mProject);
		std::filesystem::create_directories (mProject / "caches");
		if (i.mSplitData != nullptr)
			write_file (mProject / "caches/split_data.json", i.mSplitData);
		const auto r1x = tree_listing (mProject);
		const RUN r2x = run_host (mRun, {mProject.string ()});
		EXPECT_EQ (r2x.mStatus, 1);
		EXPECT_EQ (r2x.mErr.rfind (std::string ("ardan-reconstruct: ") + i.mText, 0), 0u) << r2x.mErr;
		EXPECT_EQ (tree_listing (mProject), r1x);
		// the first process failed: the later ones never started
		EXPECT_EQ (r2x.mOut.find ("PointCloudProcess:"), std::string::npos);
	}
}

TEST_F (Host, ExplainsItsUseAndRefusesBadArguments) {
	const RUN r1x = run_host (mRun, {"--help"});
	EXPECT_EQ (r1x.mStatus, 0);
	EXPECT_EQ (r1x.mOut.rfind ("Usage: ardan-reconstruct", 0), 0u);
	for (const std::vector<std::string> &i : std::vector<std::vector<std::string>> {{}, {"--bogus", "x"}, {"x", "nosuch"}, {"--log-folder"}, {""}}) {
		const RUN r2x = run_host (mRun, i);
		EXPECT_EQ (r2x.mStatus, 2) << r2x.mErr;
		EXPECT_NE (r2x.mErr.find ("--help"), std::string::npos);
		EXPECT_EQ (r2x.mOut, "");
	}
}

// The module exports the three factories and the type information of the
// exception and the process interface, nothing else.
TEST (Module, ExportsOnlyTheFactoriesAndTheirTypes) {
	const std::string r1x = std::string ("nm -D --defined-only '") + ARDAN_MODULE + "'";
	FILE *const r2x = ::popen (r1x.c_str (), "r");
	ASSERT_NE (r2x, nullptr);
	std::set<std::string> r3x;
	std::array<char, 512> r4x;
	while (std::fgets (r4x.data (), int (r4x.size ()), r2x) != nullptr) {
		std::string r5x (r4x.data ());
		while (!r5x.empty () && (r5x.back () == '\n' || r5x.back () == ' '))
			r5x.pop_back ();
		r3x.insert (r5x.substr (r5x.rfind (' ') + 1));
	}
	ASSERT_EQ (::pclose (r2x), 0);
	const std::set<std::string> r6x {
		"_ZN5Ardan23create_ICPMatrixProcessEv",
		"_ZN5Ardan24create_PointCloudProcessEv",
		"_ZN5Ardan29create_PointCloudColorProcessEv",
		"_ZTIN4Kelo9ExceptionE",
		"_ZTSN4Kelo9ExceptionE",
		"_ZTIN5Ardan7ProcessE",
		"_ZTSN5Ardan7ProcessE",
	};
	EXPECT_EQ (r3x, r6x);
}

} // namespace
