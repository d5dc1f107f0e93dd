// What a user sees when a run fails: one line on standard error and the
// same ERROR line in console.log, naming the process, the node, the file
// relative to the project and the reason, with the check's own text kept.
// Each row breaks a copy of one small generated project.

#include "chain_checks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

namespace {

using namespace sample_check;
namespace fs = std::filesystem;

// Where the child puts a small file system of its own, or how it keeps
// files small where it may not mount one.
enum class Limit { NONE, FULL_DISK, READ_ONLY };

struct HostRun {
	int mExitCode = -1;
	std::string mErr;
	std::string mLog;
};

// The child's side: everything before exec is a plain system call. A
// tmpfs of 64 KiB or a read-only bind mount over limited, in a mount
// namespace of the child's own; where it may not make one, a file-size
// limit stands for the full disk and the folder's mode for read-only
// (root ignores the mode, so root needs the namespace).
[[noreturn]] void exec_host (const std::vector<char *> &argv, const int &err, const Limit &limit, const char *limited) {
	if (::dup2 (err, 2) < 0)
		::_exit (126);
	const int null = ::open ("/dev/null", O_WRONLY);
	if (null < 0 || ::dup2 (null, 1) < 0)
		::_exit (126);
	if (limit != Limit::NONE) {
		const bool isolated = ::unshare (CLONE_NEWNS) == 0 && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
		bool mounted = false;
		if (isolated && limit == Limit::FULL_DISK)
			mounted = ::mount ("tmpfs", limited, "tmpfs", 0, "size=64k") == 0;
		if (isolated && limit == Limit::READ_ONLY)
			mounted = ::mount (limited, limited, nullptr, MS_BIND, nullptr) == 0 && ::mount (nullptr, limited, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
		if (!mounted && limit == Limit::FULL_DISK) {
			const rlimit size {64 << 10, 64 << 10};
			if (::setrlimit (RLIMIT_FSIZE, &size) != 0)
				::_exit (126);
		}
		if (!mounted && limit == Limit::READ_ONLY && (::geteuid () == 0 || ::chmod (limited, 0555) != 0))
			::_exit (126);
	}
	::execv (argv[0], argv.data ());
	::_exit (127);
}

HostRun run_host (const std::vector<std::string> &args, const fs::path &log_folder, const Limit &limit = Limit::NONE, const fs::path &limited = {}) {
	std::vector<std::string> owned {SampleProject::host_path ()};
	owned.insert (owned.end (), args.begin (), args.end ());
	std::vector<char *> argv;
	for (std::string &i : owned)
		argv.push_back (i.data ());
	argv.push_back (nullptr);
	const std::string limited_path = limited.string ();
	const fs::path err_file = log_folder.parent_path () / "stderr";
	const int err = ::open (err_file.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (err < 0)
		return {};
	const pid_t pid = ::fork ();
	if (pid == 0)
		exec_host (argv, err, limit, limited_path.c_str ());
	::close (err);
	HostRun ret;
	int status = 0;
	if (pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
		ret.mExitCode = WEXITSTATUS (status);
	ret.mErr = read_file (err_file, Unreadable::THROWS);
	std::error_code ec;
	if (fs::exists (log_folder / "console.log", ec))
		ret.mLog = read_file (log_folder / "console.log", Unreadable::THROWS);
	return ret;
}

// One small project, generated once and copied for each row.
class Failures : public ::testing::Test {
protected:
	static void SetUpTestSuite () {
		sProject = std::make_unique<SampleProject> (std::vector<std::string> {"--layout", "box", "--panoramas", "2", "--width", "256", "--cloud-width", "64"});
	}

	static void TearDownTestSuite () {
		sProject.reset ();
	}

	void SetUp () override {
		fs::copy (sProject->folder (), mProject, fs::copy_options::recursive);
	}

	// Lets the folder be removed after a run that took its rights away.
	void TearDown () override {
		std::error_code ec;
		for (const char *folder : {"results", "caches/reimages"})
			fs::permissions (mProject / folder, fs::perms::owner_all, ec);
	}

	// The host on the copy (or on folder), logging into its own folder.
	HostRun host (const std::vector<std::string> &processes, const Limit &limit = Limit::NONE, const fs::path &limited = {}, const std::string &folder = {}) const {
		std::vector<std::string> args {"--log-folder", mLogs.string (), folder.empty () ? mProject.string () : folder};
		args.insert (args.end (), processes.begin (), processes.end ());
		return run_host (args, mLogs, limit, limited);
	}

	static std::unique_ptr<SampleProject> sProject;
	const kelo_test::TempFolder mRoot {"ardan_failure"};
	const fs::path mProject = mRoot.path () / "project";
	const fs::path mLogs = mRoot.path () / "logs";
};

std::unique_ptr<SampleProject> Failures::sProject;

// The first file of the folder in name order.
fs::path first_file (const fs::path &folder) {
	std::vector<fs::path> files;
	for (const auto &i : fs::directory_iterator (folder))
		files.push_back (i.path ());
	std::sort (files.begin (), files.end ());
	return files.empty () ? folder / "none" : files.front ();
}

// The point cloud run on the project, with these settings first in its
// element of setting.xml (the file as it was again afterwards).
void run_cloud (const fs::path &project, const std::string &settings = {}) {
	const fs::path setting = project / "setting.xml";
	const std::string xml = read_file (setting, Unreadable::THROWS);
	std::string changed = xml;
	changed.insert (changed.find ("<PointCloudProcess>") + std::string ("<PointCloudProcess>").size (), settings);
	std::ofstream (setting, std::ios::binary | std::ios::trunc) << changed;
	const RunResult run = run_command ({SampleProject::host_path (), "--no-log", project.string (), "cloud"});
	std::ofstream (setting, std::ios::binary | std::ios::trunc) << xml;
	ASSERT_EQ (run.mExitCode, 0) << run.mOutput;
}

// The one line on standard error, without the host's name.
std::string failure_line (const HostRun &run) {
	const std::string prefix = "ardan-reconstruct: ";
	std::string line = run.mErr.substr (0, run.mErr.find ('\n'));
	return line.compare (0, prefix.size (), prefix) == 0 ? line.substr (prefix.size ()) : std::string ();
}

TEST_F (Failures, EachCauseIsNamedOnStandardErrorAndInTheLog) {
	const struct {
		const char *mCause;
		std::function<void (const fs::path &)> mBreak;
		std::vector<std::string> mProcesses;
		Limit mLimit;
		const char *mLimited;	// below the project
		int mExitCode;
		// The line, as a regular expression, and the check's own text in it.
		const char *mLine;
		const char *mCheck;
	} rows[] = {
		{"missing vision.json", [] (const fs::path &p) { fs::remove (p / "caches/vision.json"); }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): CON_mVisionJson: caches/vision\\.json: No such file or directory: .*", "dynamic_assert failed : me != nullptr : at "},
		{"malformed vision.json", [] (const fs::path &p) { std::ofstream (p / "caches/vision.json") << "{\"sweepLocations\": [1,"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): CON_mVisionJson: caches/vision\\.json: line 1, column 23: dynamic_assert failed : false : at .*", "dynamic_assert failed : false : at "},
		{"split_data.json that does not parse", [] (const fs::path &p) { std::ofstream (p / "caches/split_data.json") << "{\n\t\"ICPMatrixProcess\": {}\n\t\"Common\": {}\n}\n"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): CON_mSplitDataJson: caches/split_data\\.json: line 3, column 2: dynamic_assert failed : get \\(0\\) == data\\[i\\] : at .*",
			"dynamic_assert failed : get (0) == data[i] : at "},
		{"vision.json without panoramas", [] (const fs::path &p) { std::ofstream (p / "caches/vision.json") << "{\"version\": \"1.0\", \"sweepLocations\": []}"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): CON_mPanoramaViewDeviceSet: caches/vision\\.json: it holds no panorama of the main device \\(\"sweepLocations\" is missing, not an array or empty\\): dynamic_assert failed : r1x\\.length\\(\\) > 0 : at .*",
			"dynamic_assert failed : r1x.length() > 0 : at "},
		{"missing meshfix.obj", [] (const fs::path &p) { fs::remove (p / "caches/floorplan/meshfix.obj"); }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): [A-Za-z_]+: caches/floorplan/meshfix\\.obj: No such file or directory: .*", "dynamic_assert failed : "},
		{"missing panorama image", [] (const fs::path &p) { fs::remove (first_file (p / "caches/images")); }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): [A-Za-z_]+: caches/images/[0-9a-f-]+\\.jpg: No such file or directory: .*", "dynamic_assert failed : "},
		{"undecodable panorama image", [] (const fs::path &p) { std::ofstream (first_file (p / "caches/images")) << "not a jpeg"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): [A-Za-z_]+: caches/images/[0-9a-f-]+\\.jpg: not an image that can be decoded: .*", "dynamic_assert failed : "},
		{"broken meshfix.obj", [] (const fs::path &p) { std::ofstream (p / "caches/floorplan/meshfix.obj", std::ios::app) << "l 0 1\n"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): [A-Za-z_]+: caches/floorplan/meshfix\\.obj: Failed parse `l' line\\(e\\.g\\. zero value for vertex index\\. line [0-9]+\\.\\): dynamic_assert failed : parser_errors\\.empty \\(\\) : at .*",
			"dynamic_assert failed : parser_errors.empty () : at "},
		{"meshfix.obj that does not parse", [] (const fs::path &p) { std::ofstream (p / "caches/floorplan/meshfix.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 x\n"; }, {"align"}, Limit::NONE, "", 1,
			"ICPMatrixProcess \\(house alignment\\): [A-Za-z_]+: caches/floorplan/meshfix\\.obj: line 5, column 7: dynamic_assert failed : corner_token \\(r10x, r2x\\) : at .*",
			"dynamic_assert failed : corner_token (r10x, r2x) : at "},
		{"colouring before the point cloud", [] (const fs::path &) {}, {"colour"}, Limit::NONE, "", 1,
			"PointCloudColorProcess \\(colouring\\): CON_mFinalPointCloudChunkJson: caches/reconstruction/chunk\\.json: No such file or directory: it is written by PointCloudProcess \\(point cloud\\), which has to run first: .*",
			"dynamic_assert failed : me != nullptr : at "},
		{"point cloud before the alignment", [] (const fs::path &p) { fs::remove (p / "caches/panorama.json"); }, {"cloud"}, Limit::NONE, "", 1,
			"PointCloudProcess \\(point cloud\\): CON_mPanoramaJson: caches/panorama\\.json: No such file or directory: it is written by ICPMatrixProcess \\(house alignment\\), which has to run first: .*",
			"dynamic_assert failed : me != nullptr : at "},
		{"no depth-map cloud readable",
			[] (const fs::path &p) {
				for (const auto &i : fs::directory_iterator (p / "caches/depthmap"))
					std::ofstream (i.path ()) << "not a cloud";
			},
			{"cloud"}, Limit::NONE, "", 1,
			"PointCloudProcess \\(point cloud\\): CON_mSmoothPointCloudBoundingBox: caches/depthmap/[0-9a-f-]+\\.ply: not a PLY cloud with a normal per point that can be read: no point is left: every depth-map cloud failed to read \\(2 of 2\\): dynamic_assert failed : .*",
			"dynamic_assert failed : mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1] : at "},
		{"a read-only results folder", [] (const fs::path &p) { fs::create_directories (p / "results"); }, {"align"}, Limit::READ_ONLY, "results", 1,
			"ICPMatrixProcess \\(house alignment\\): ACT_[A-Za-z_]+: results/[a-zA-Z_./]+: (Read-only file system|Permission denied): .*", "dynamic_assert failed : "},
		{"a read-only reimages folder", [] (const fs::path &p) { fs::create_directories (p / "caches/reimages"); }, {"align"}, Limit::READ_ONLY, "caches/reimages", 1,
			"ICPMatrixProcess \\(house alignment\\): ACT_mPanoramaImages: caches/reimages/[0-9a-f-]+\\.jpg: (Read-only file system|Permission denied): dynamic_assert failed : r4x : at .*",
			"dynamic_assert failed : r4x : at "},
		{"a full disk", [] (const fs::path &p) { fs::create_directories (p / "caches/reconstruction"); }, {"cloud"}, Limit::FULL_DISK, "caches/reconstruction", 1,
			"PointCloudProcess \\(point cloud\\): [A-Za-z_]+: caches/reconstruction/[a-z_.]+: (No space left on device|File too large): .*", "dynamic_assert failed : "},
		{"a truncated final.bin", [] (const fs::path &p) { run_cloud (p); fs::resize_file (p / "caches/reconstruction/final.bin", 600000); }, {"colour"}, Limit::NONE, "", 1,
			"PointCloudColorProcess \\(colouring\\): CON_mFinalPointCloud: caches/reconstruction/final\\.bin: shorter than its header says: 600000 bytes of [0-9]+: dynamic_assert failed : r2x != nullptr : at .*",
			"dynamic_assert failed : r2x != nullptr : at "},
		{"a chunk list of another run", [] (const fs::path &p) {
			// the chunk list of a run with wider voxels beside the store of a run without
			const fs::path chunks = p / "caches/reconstruction/chunk.json";
			run_cloud (p, "<mPointCloudUniformVoxelWidthSLAM v=\"0.06\"/>");
			const std::string other = read_file (chunks, Unreadable::THROWS);
			run_cloud (p);
			std::ofstream (chunks, std::ios::binary | std::ios::trunc) << other;
		}, {"colour"}, Limit::NONE, "", 1,
			"PointCloudColorProcess \\(colouring\\): CON_mFinalPointCloud: caches/reconstruction/final\\.bin: holds [0-9]+ records, but caches/reconstruction/chunk\\.json lists [0-9]+ ending at [0-9]+: the two files are of different point cloud runs; PointCloudProcess \\(point cloud\\) has to run again: dynamic_assert failed : total == stored && last_end == stored : at .*",
			"dynamic_assert failed : total == stored && last_end == stored : at "},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE (row.mCause);
		fs::remove_all (mProject);
		fs::remove_all (mLogs);
		fs::copy (sProject->folder (), mProject, fs::copy_options::recursive);
		row.mBreak (mProject);
		const HostRun run = host (row.mProcesses, row.mLimit, mProject / row.mLimited);
		EXPECT_EQ (run.mExitCode, row.mExitCode) << run.mErr;
		const std::string line = failure_line (run);
		EXPECT_TRUE (std::regex_match (line, std::regex (row.mLine))) << run.mErr;
		EXPECT_NE (line.find (row.mCheck), std::string::npos) << line;
		// The same line, at ERROR level, in the log.
		EXPECT_NE (run.mLog.find ("][ERROR] : " + line + "\r\n"), std::string::npos) << run.mLog;
	}
}

// What the host refuses before any process runs: the folder, and a log
// folder it cannot write.
TEST_F (Failures, TheHostNamesAFolderItCannotRunOn) {
	std::ofstream (mRoot.path () / "file") << "x";
	fs::remove (mProject / "caches/split_data.json");
	const struct {
		std::vector<std::string> mArgs;
		int mExitCode;
		std::string mLine;
		bool mLogged;
	} rows[] = {
		{{(mRoot.path () / "missing").string ()}, 1, (mRoot.path () / "missing").string () + ": no such folder", true},
		{{(mRoot.path () / "file").string ()}, 1, (mRoot.path () / "file").string () + ": not a folder", true},
		{{mProject.string ()}, 1, mProject.string () + ": not a scan project: caches/split_data.json is missing", true},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE (row.mLine);
		fs::remove_all (mLogs);
		const HostRun run = host ({}, Limit::NONE, {}, row.mArgs[0]);
		EXPECT_EQ (run.mExitCode, row.mExitCode) << run.mErr;
		EXPECT_EQ (failure_line (run), row.mLine) << run.mErr;
		EXPECT_NE (run.mLog.find ("][ERROR] : " + row.mLine + "\r\n"), std::string::npos) << run.mLog;
	}

	// A log folder that is a file, or below one: nothing runs, nothing is logged.
	for (const fs::path &log : {mRoot.path () / "file", mRoot.path () / "file" / "logs"}) {
		const HostRun run = run_host ({"--log-folder", log.string (), sProject->folder ().string ()}, mLogs);
		EXPECT_EQ (run.mExitCode, 2) << run.mErr;
		EXPECT_EQ (failure_line (run).rfind ("log folder " + log.string () + ": "), 0u) << run.mErr;
		EXPECT_TRUE (std::regex_search (run.mErr, std::regex (": (not a folder|cannot be created: Not a directory)\n"))) << run.mErr;
	}
	EXPECT_EQ (read_file (mRoot.path () / "file", Unreadable::THROWS), "x");
}

} // namespace
