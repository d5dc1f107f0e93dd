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

// mStatus keeps -1 when the fork fails or a signal ends the host, so -1 never stands for an exit
// code. 127 means that the child's own setup or the exec failed before the host ran.
struct RUN {
	int mStatus = -1;
	std::string mOut;
	std::string mErr;
};

// Runs the host in folder cwd with these arguments.
RUN run_host (const std::filesystem::path &cwd, const std::vector<std::string> &args) {
	// Files take the output instead of pipes, so the parent can wait first and read afterwards
	// without the child blocking on a full pipe. Their folder is separate from cwd and the
	// project, so they don't show up in a tree listing.
	const TempFolder outFolder ("ardan_host_out");
	const auto outFile = outFolder.path () / "out";
	const auto errFile = outFolder.path () / "err";
	std::vector<char *> argv;
	std::string host = ARDAN_HOST;
	argv.push_back (host.data ());
	// execv wants writable char pointers, hence the copy. argv points into host and argsCopy, so
	// neither may change or go out of scope before the exec.
	std::vector<std::string> argsCopy = args;
	for (auto &i : argsCopy)
		argv.push_back (i.data ());
	// execv finds the end of the arguments by this null pointer.
	argv.push_back (nullptr);
	const pid_t pid = ::fork ();
	// The child leaves with _exit on failure, so it neither flushes the test program's buffered
	// output a second time nor runs its exit handlers. The exec comes after chdir, so a relative
	// ARDAN_HOST would be looked up from cwd.
	if (pid == 0) {
		const int outFd = ::open (outFile.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int errFd = ::open (errFile.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (outFd < 0 || errFd < 0 || ::dup2 (outFd, 1) < 0 || ::dup2 (errFd, 2) < 0 || ::chdir (cwd.c_str ()) != 0)
			::_exit (127);
		::execv (argv[0], argv.data ());
		::_exit (127);
	}
	RUN ret;
	int status = 0;
	if (pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
		ret.mStatus = WEXITSTATUS (status);
	ret.mOut = read_file (outFile);
	ret.mErr = read_file (errFile);
	return ret;
}

std::vector<std::string> lines_of (const std::string &text) {
	return log_lines (text);
}

// Compares whole lines, so "PointCloudProcess:" is not found in a line that merely contains it.
bool has_line (const std::vector<std::string> &lines, const std::string &line) {
	return std::find (lines.begin (), lines.end (), line) != lines.end ();
}

// SetUp creates mRun but leaves mProject as a bare path until a test writes into it. The two are
// siblings, so a console.log in the working directory cannot change the project's listing.
class Host : public ::testing::Test {
protected:
	void SetUp () override {
		// With an empty root, "proj" and "run" would be relative to the test's own working
		// directory.
		ASSERT_FALSE (mRoot.path ().empty ());
		mProject = mRoot.path () / "proj";
		mRun = mRoot.path () / "run";
		std::filesystem::create_directories (mRun);
	}

	TempFolder mRoot;
	std::filesystem::path mProject;
	std::filesystem::path mRun;
};

// One process is disabled by a null member, the other two by having no member at all.
constexpr const char *kAllDisabled = R"({"ICPMatrixProcess": null, "Common": {"resolution": {"cx": 8192, "cy": 4096}}})";

TEST_F (Host, RunsTheThreeProcessesOnADisabledProject) {
	write_file (mProject / "caches/split_data.json", kAllDisabled);
	const auto before = tree_listing (mProject);
	// The argument already ends in a slash and the output must show exactly one, so the host may
	// not append another.
	const RUN run = run_host (mRun, {mProject.string () + "/"});
	ASSERT_EQ (run.mStatus, 0) << run.mErr;
	EXPECT_EQ (run.mErr, "");
	const std::string folder = mProject.string () + "/";
	// BUILD and TIME stand for lines whose text varies and are matched by prefix below. The
	// colouring's block has no skip line, so the blocks are 8, 8 and 7 lines long, 23 in all.
	const std::vector<std::string> expected = {
		"", "ICPMatrixProcess:", "BUILD", "in proj (" + folder + ")", "skip ICPMatrixProcess", "TIME", "all done", "",
		"", "PointCloudProcess:", "BUILD", "in proj (" + folder + ")", "skip PointCloudProcess", "TIME", "all done", "",
		"", "PointCloudColorProcess:", "BUILD", "in proj (" + folder + ")", "TIME", "all done", ""};
	const auto lines = lines_of (run.mOut);
	// Stops here on a different count, since the loop indexes both lists together.
	ASSERT_EQ (lines.size (), expected.size ()) << run.mOut;
	for (std::size_t i = 0; i < expected.size (); i++) {
		if (expected[i] == "BUILD")
			EXPECT_EQ (lines[i].rfind ("BUILD-TIME = ", 0), 0u) << lines[i];
		else if (expected[i] == "TIME")
			EXPECT_EQ (lines[i].rfind ("total time costs : 0m:", 0), 0u) << lines[i];
		else
			EXPECT_EQ (lines[i], expected[i]);
	}
	// the log in the current directory has the same lines with their levels
	const auto logged = log_lines (read_file (mRun / "console.log"));
	ASSERT_EQ (logged.size (), expected.size ());
	EXPECT_EQ (logged[1], "[INFO] : ICPMatrixProcess:");
	EXPECT_EQ (logged[4], "[WARN] : skip ICPMatrixProcess");
	EXPECT_EQ (logged[6], "[INFO] : all done");
	// Index 20 is the colouring's time line: two blocks of 8, then the fifth line of the third.
	EXPECT_EQ (logged[20].rfind ("[WARN] : total time costs : ", 0), 0u);
	EXPECT_EQ (tree_listing (mProject), before);
}

TEST_F (Host, RunsOnlyTheNamedProcessesAndLogsWhereAsked) {
	write_file (mProject / "caches/split_data.json", kAllDisabled);
	const auto logFolder = mRoot.path () / "logs";
	// The names are given against the running order, one short and one in full, to show that both
	// forms work and that the order of arguments doesn't matter. The log folder does not exist
	// yet, so the host has to make it.
	const RUN run = run_host (mRun, {"--log-folder", logFolder.string (), mProject.string (), "colour", "ICPMatrixProcess"});
	ASSERT_EQ (run.mStatus, 0) << run.mErr;
	const auto lines = lines_of (run.mOut);
	EXPECT_TRUE (has_line (lines, "ICPMatrixProcess:"));
	EXPECT_FALSE (has_line (lines, "PointCloudProcess:"));
	EXPECT_TRUE (has_line (lines, "PointCloudColorProcess:"));
	// A missing line would give the end iterator here, so the comparison relies on the two
	// has_line checks above.
	EXPECT_LT (std::find (lines.begin (), lines.end (), "ICPMatrixProcess:"), std::find (lines.begin (), lines.end (), "PointCloudColorProcess:"));
	EXPECT_TRUE (std::filesystem::exists (logFolder / "console.log"));
	EXPECT_FALSE (std::filesystem::exists (mRun / "console.log"));

	const RUN noLog = run_host (mRun, {"--no-log", mProject.string ()});
	EXPECT_EQ (noLog.mStatus, 0);
	// The first run logged elsewhere, so a console.log here could come from the --no-log run
	// alone.
	EXPECT_FALSE (std::filesystem::exists (mRun / "console.log"));
}

TEST_F (Host, FailsNamingTheProcessAndTheFileAndWritesNothingInTheProject) {
	const std::string named = "ardan-reconstruct: ICPMatrixProcess (house alignment): CON_mSplitDataJson: caches/split_data.json: ";
	// A null mSplitData means no file, "" an empty one. The cut-off text is 21 characters long, so
	// its error is at column 22, just past the end; the empty file fails at column 1.
	const struct {
		const char *mSplitData;
		std::string mLine;
	} cases[] = {
		{nullptr, "ardan-reconstruct: " + mProject.string () + ": not a scan project: caches/split_data.json is missing\n"},
		{R"({"ICPMatrixProcess": )", named + "line 1, column 22: dynamic_assert failed : "},
		{"", named + "line 1, column 1: dynamic_assert failed : "},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSplitData == nullptr ? "(no file)" : i.mSplitData);
		// Rebuilt for each case, so that no file of the case before remains. caches exists even in
		// the first case, which leaves split_data.json as the thing missing.
		std::filesystem::remove_all (mProject);
		std::filesystem::create_directories (mProject / "caches");
		if (i.mSplitData != nullptr)
			write_file (mProject / "caches/split_data.json", i.mSplitData);
		const auto before = tree_listing (mProject);
		const RUN run = run_host (mRun, {mProject.string ()});
		EXPECT_EQ (run.mStatus, 1);
		EXPECT_EQ (run.mErr.rfind (i.mLine, 0), 0u) << run.mErr;
		EXPECT_EQ (tree_listing (mProject), before);
		// the first process failed: the later ones never started
		EXPECT_EQ (run.mOut.find ("PointCloudProcess:"), std::string::npos);
	}
}

TEST_F (Host, ExplainsItsUseAndRefusesBadArguments) {
	const RUN help = run_host (mRun, {"--help"});
	EXPECT_EQ (help.mStatus, 0);
	EXPECT_EQ (help.mOut.rfind ("Usage: ardan-reconstruct", 0), 0u);
	const RUN version = run_host (mRun, {"--version"});
	EXPECT_EQ (version.mStatus, 0);
	EXPECT_EQ (version.mOut.rfind ("ardan-reconstruct BUILD-TIME = ", 0), 0u) << version.mOut;
	// Nothing creates a folder "x", yet the messages are about the options and process names: the
	// arguments are checked before the folder is looked for.
	const struct {
		std::vector<std::string> mArgs;
		const char *mMessage;
	} cases[] = {
		{{}, "no project folder given"},
		{{"--bogus", "x"}, "unknown option --bogus"},
		{{"x", "--bogus"}, "unknown option --bogus"},
		{{"x", "nosuch"}, "unknown process nosuch"},
		{{"--log-folder"}, "--log-folder needs a value"},
		{{"--log-folder=", "x"}, "--log-folder needs a folder"},
		{{""}, "the project folder is empty"},
	};
	for (const auto &i : cases) {
		const RUN run = run_host (mRun, i.mArgs);
		// Wrong usage exits with 2, while a run that fails on its project exits with 1.
		EXPECT_EQ (run.mStatus, 2) << run.mErr;
		EXPECT_EQ (run.mErr.rfind (std::string ("ardan-reconstruct: ") + i.mMessage + "\nTry 'ardan-reconstruct --help'.\n", 0), 0u) << run.mErr;
		EXPECT_EQ (run.mOut, "");
	}
	// After "--" a name that starts with "-" is the folder.
	const RUN dashed = run_host (mRun, {"--no-log", "--", "-x"});
	// Status 1 and not 2 shows that "-x" got through the argument check and failed as a folder.
	EXPECT_EQ (dashed.mStatus, 1);
	EXPECT_EQ (dashed.mErr, "ardan-reconstruct: -x: no such folder\n");
}

// The module exports the three factories and the type information of the
// exception and the process interface, nothing else.
TEST (Module, ExportsOnlyTheFactoriesAndTheirTypes) {
	// The single quotes keep a module path with spaces in one piece for the shell that popen
	// starts.
	const std::string command = std::string ("nm -D --defined-only '") + ARDAN_MODULE + "'";
	FILE *const pipe = ::popen (command.c_str (), "r");
	ASSERT_NE (pipe, nullptr);
	std::set<std::string> symbols;
	std::array<char, 512> line;
	while (std::fgets (line.data (), int (line.size ()), pipe) != nullptr) {
		std::string text (line.data ());
		// Trimmed first, because a trailing space would make the text after the last space empty.
		while (!text.empty () && (text.back () == '\n' || text.back () == ' '))
			text.pop_back ();
		// nm prints address, type and name, so the name follows the last space. Without a space,
		// rfind gives npos, and npos + 1 is 0, which keeps the whole line.
		symbols.insert (text.substr (text.rfind (' ') + 1));
	}
	// Checked before the comparison, so that a failing nm is not reported as missing symbols.
	ASSERT_EQ (::pclose (pipe), 0);
	// _ZTI and _ZTS are the type information and its name string for one class, so each of the two
	// classes appears twice.
	const std::set<std::string> expected {
		"_ZN5Ardan23create_ICPMatrixProcessEv",
		"_ZN5Ardan24create_PointCloudProcessEv",
		"_ZN5Ardan29create_PointCloudColorProcessEv",
		"_ZTIN4Kelo9ExceptionE",
		"_ZTSN4Kelo9ExceptionE",
		"_ZTIN5Ardan7ProcessE",
		"_ZTSN5Ardan7ProcessE",
	};
	EXPECT_EQ (symbols, expected);
}

} // namespace
