#pragma once

// The host run as a child process on copies of one small generated project:
// its exit, its output, its peak memory; settings put into the project's
// setting.xml.

#include "reconstruction_support.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace reconstruction_test {

namespace host_run_fs = std::filesystem;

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

// Built with a sanitizer (and so is the child).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The child's address space is at most 8 GiB, so that a fault cannot take
// the machine's memory. A sanitizer's shadow alone maps more than that, so
// under one the child's address space is not bounded; its peak resident
// size, which the tests bound, is.
inline constexpr bool kBoundAddressSpace = !kSanitized;

// A bound of the optimised build on a child's peak resident size, in MiB: a
// sanitizer's shadow, red zones and quarantine take about three times as
// much (seen: 1.9 to 3.3 times).
inline long peak_bound_mib (const long &mib) {
	return kSanitized ? mib * 3 : mib;
}

// Runs argv with stdout and stderr kept.
inline HOST_RUN run_child (const std::vector<std::string> &argv, const CHILD_LIMITS &limits = {}) {
	const TempFolder logs ("ardan_hostile_err");
	const host_run_fs::path errFile = logs.path () / "err";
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
		if (err < 0 || ::dup2 (out[1], 1) < 0 || ::dup2 (err, 2) < 0 || (kBoundAddressSpace && ::setrlimit (RLIMIT_AS, &memory) != 0))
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
inline HOST_RUN run_host (const host_run_fs::path &project, const char *process, const CHILD_LIMITS &limits = {}) {
	return run_child ({ARDAN_HOST, "--no-log", project.string (), process}, limits);
}

// The elements put first in the process's element of the project's
// setting.xml, so that they win over the generator's own keys.
inline void add_settings (const host_run_fs::path &project, const char *process, const std::string &elements) {
	std::string xml = read_file (project / "setting.xml");
	const std::string element = std::string ("<") + process + ">";
	const std::size_t at = xml.find (element);
	ASSERT_NE (at, std::string::npos) << xml;
	xml.insert (at + element.size (), elements);
	write_file (project / "setting.xml", xml);
}

inline std::string key (const char *name, const char *value) {
	return std::string ("<") + name + " v=\"" + value + "\"/>";
}

// Files directly in folder whose name starts with stem.
inline std::vector<std::string> files_named (const host_run_fs::path &folder, const std::string &stem) {
	std::vector<std::string> ret;
	for (const auto &i : host_run_fs::directory_iterator (folder))
		if (i.path ().filename ().string ().rfind (stem, 0) == 0)
			ret.push_back (i.path ().filename ().string ());
	std::sort (ret.begin (), ret.end ());
	return ret;
}

// A setting for a process ("align", "cloud", "colour").
struct SETTING_CASE {
	std::string mProcess;
	std::string mKey;
	std::string mValue;
};

inline const char *element_of (const std::string &process) {
	return process == "align" ? "ICPMatrixProcess" : process == "cloud" ? "PointCloudProcess" : "PointCloudColorProcess";
}

// The generated project (its point cloud run once, so that the colouring
// has its inputs) and its panorama names; each test works on copies.
class HostProject : public ::testing::Test {
protected:
	static void SetUpTestSuite () {
		sRoot = std::make_unique<TempFolder> ("ardan_host_project");
		const host_run_fs::path base = sRoot->path () / "base";
		const HOST_RUN made = run_child ({ARDAN_SAMPLE, base.string (), "--layout", "box", "--panoramas", "2", "--width", "256", "--cloud-width", "64"});
		ASSERT_EQ (made.mExit, 0) << made.mOut << made.mErr;
		const HOST_RUN cloud = run_host (base, "cloud");
		ASSERT_EQ (cloud.mExit, 0) << cloud.mOut << cloud.mErr;
		for (const auto &i : host_run_fs::directory_iterator (base / "caches/images"))
			sPanoramas.push_back (i.path ().stem ().string ());
		std::sort (sPanoramas.begin (), sPanoramas.end ());
		ASSERT_FALSE (sPanoramas.empty ());
	}

	static void TearDownTestSuite () {
		sRoot.reset ();
	}

	// A fresh copy of the project.
	host_run_fs::path copy () {
		mCopies.push_back (std::make_unique<TempFolder> ("ardan_host_copy"));
		const host_run_fs::path ret = mCopies.back ()->path () / "proj";
		host_run_fs::copy (sRoot->path () / "base", ret, host_run_fs::copy_options::recursive);
		return ret;
	}

	static host_run_fs::path base () {
		return sRoot->path () / "base";
	}

	static inline std::unique_ptr<TempFolder> sRoot;
	static inline std::vector<std::string> sPanoramas;
	std::vector<std::unique_ptr<TempFolder>> mCopies;
};

} // namespace reconstruction_test
