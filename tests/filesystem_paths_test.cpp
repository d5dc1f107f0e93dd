// Path pieces, lexical absolute paths and the process queries.
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::FileSystemProc;
using Kelo::RuntimeProc;

// Copies a library string into a std::string so that EXPECT_EQ can compare and print it. An empty
// string returns before raw () is called, and the length comes from the buffer's size, not from a
// search for a terminator.
std::string str (const Kelo::String<char> &text) {
	if (text.empty ())
		return std::string ();
	const auto chars = text.raw ();
	return std::string (chars.self (), std::size_t (chars.size ()));
}

Kelo::String<char> kstr (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

// Converts each piece as it comes, so order and count are part of what the table compares.
std::vector<std::string> components (const std::string &path) {
	std::vector<std::string> ret;
	for (const auto &i : FileSystemProc::decouple_path_name (kstr (path)))
		ret.push_back (str (i));
	return ret;
}

// Runs in a fresh temporary folder as the current directory, then goes back.
class FileSystemCurrentDirectory : public ::testing::Test {
protected:
	// The old directory is read before the first chdir, as TearDown has no other way back. The
	// folder "w" gives the current directory a known last name, which the "../w" case needs.
	void SetUp () override {
		char cwd[4096];
		ASSERT_NE (::getcwd (cwd, sizeof (cwd)), nullptr);
		mOld = cwd;
		ASSERT_EQ (::chdir (mTemp.path ().c_str ()), 0);
		ASSERT_EQ (::mkdir ("w", 0777), 0);
		ASSERT_EQ (::chdir ("w"), 0);
		// Asked of the system again instead of joined from the temporary path, which may run
		// through a link that getcwd resolves.
		ASSERT_NE (::getcwd (cwd, sizeof (cwd)), nullptr);
		mCurrent = cwd;
		// Keeps the slash: "/tmp/k/w" gives "/tmp/k/", the form absolute_path returns for "..".
		mParent = mCurrent.substr (0, mCurrent.rfind ('/') + 1);
	}

	// Runs before the fixture's members are destroyed, so the process has left the folder when
	// mTemp's destructor runs.
	void TearDown () override {
		(void) ::chdir (mOld.c_str ());
	}

	const kelo_test::TempFolder mTemp {"kelo_paths"};
	std::string mOld;
	std::string mCurrent;
	std::string mParent;
};

// Leading, trailing and doubled slashes yield no empty pieces, so "/" gives an empty list. A
// backslash is an ordinary character of a name.
TEST (FileSystemPaths, DecoupleTable) {
	const struct {
		const char *mPath;
		std::vector<std::string> mExpected;
	} kCases[] = {
		{"a/b/c", {"a", "b", "c"}},
		{"/a/b/c", {"a", "b", "c"}},
		{"a/b/c/", {"a", "b", "c"}},
		{"a//b", {"a", "b"}},
		{"//server/share", {"server", "share"}},
		{"", {}},
		{"/", {}},
		{"a\\b", {"a\\b"}},
	};
	for (const auto &i : kCases)
		EXPECT_EQ (components (i.mPath), i.mExpected) << i.mPath;
	// A default-constructed string, as opposed to one made from "", must give no pieces either.
	EXPECT_TRUE (FileSystemProc::decouple_path_name (Kelo::String<char> ()).empty ());
}

// None of these paths starts with a dot component, so the results do not depend on where the test
// runs, and relative input stays relative. In "a/../../b" the first ".." cancels "a", the second
// finds nothing to cancel and is kept: "../b/". Names such as "..." and "..x" are not dot
// components.
TEST (FileSystemPaths, AbsoluteTableWithoutFileSystemCurrentDirectory) {
	const struct {
		const char *mPath;
		const char *mExpected;
	} kCases[] = {
		{"c/a/./b/../c", "c/a/c/"},
		{"/a/./b/../c", "/a/c/"},
		{"/a/b", "/a/b/"},
		{"/a/b/", "/a/b/"},
		{"x/y", "x/y/"},
		{"c/a/../../b", "b/"},
		{"a/../../b", "../b/"},
		{"a/b/..", "a/"},
		{"a/../..", "../"},
		{"a/.../.b/..x", "a/.../.b/..x/"},
		{"/data//scan", "/data/scan/"},
		{"", ""},
	};
	for (const auto &i : kCases)
		EXPECT_EQ (str (FileSystemProc::absolute_path (kstr (i.mPath))), i.mExpected) << i.mPath;
	EXPECT_EQ (str (FileSystemProc::absolute_path (Kelo::String<char> ())), "");
}

TEST_F (FileSystemCurrentDirectory, AbsoluteTableWithFileSystemCurrentDirectory) {
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr ("./x"))), mCurrent + "/x/");
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr ("."))), mCurrent + "/");
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr (".."))), mParent);
	// From the folder "w", ".." goes up, "w" comes back down, "." drops out and "y/.." cancels,
	// which leaves "z" under the current directory.
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr ("../w/./y/../z"))), mCurrent + "/z/");
	// Only a leading dot component brings the current directory in.
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr ("x/../y"))), "y/");
	// The result ends in a slash, which getcwd does not add below the root.
	EXPECT_EQ (str (RuntimeProc::working_directory ()), mCurrent + "/");
	// At the root the separator is not doubled.
	ASSERT_EQ (::chdir ("/"), 0);
	EXPECT_EQ (str (RuntimeProc::working_directory ()), "/");
	EXPECT_EQ (str (FileSystemProc::absolute_path (kstr ("./x"))), "/x/");
}

// The cut is at the last slash, which belongs to neither half. "/a/" therefore has an empty name
// and the parent "/a", while "/b" has an empty parent, not "/".
TEST (FileSystemPaths, NameAndParent) {
	const struct {
		const char *mPath;
		const char *mName;
		const char *mParent;
	} kCases[] = {
		{"/a/b.txt", "b.txt", "/a"},
		{"/a/", "", "/a"},
		{"b", "b", ""},
		{"/b", "b", ""},
		{"a\\b.exe", "a\\b.exe", ""},
		{"", "", ""},
	};
	for (const auto &i : kCases) {
		EXPECT_EQ (str (FileSystemProc::file_name (kstr (i.mPath))), i.mName) << i.mPath;
		EXPECT_EQ (str (FileSystemProc::parent_path (kstr (i.mPath))), i.mParent) << i.mPath;
	}
}

// A plain name is one non-empty component other than "." and "..". A slash anywhere disqualifies
// it, even a trailing one as in "a/", but "..." and ".x" pass.
TEST (FileSystemPaths, PlainNames) {
	for (const char *i : {"uuid-1", "a.json", "...", ".x", "a\\b"})
		EXPECT_TRUE (FileSystemProc::plain_name (kstr (i))) << i;
	for (const char *i : {"", ".", "..", "a/b", "/a", "a/", "../x"})
		EXPECT_FALSE (FileSystemProc::plain_name (kstr (i))) << i;
	EXPECT_FALSE (FileSystemProc::plain_name (Kelo::String<char> ()));
}

TEST (FileSystemRuntime, ModuleDirectoryHoldsTheExecutable) {
	const auto &folder = RuntimeProc::module_directory ();
	// Equal addresses show that repeated calls hand out the same object, so a caller may hold the
	// reference.
	EXPECT_EQ (&folder, &RuntimeProc::module_directory ());
	char exe_path[4096] = {};
	// readlink writes no terminator; the zeroed array and the size less one provide it.
	ASSERT_GT (::readlink ("/proc/self/exe", exe_path, sizeof (exe_path) - 1), 0);
	const std::string exe (exe_path);
	EXPECT_EQ (str (folder), exe.substr (0, exe.rfind ('/') + 1));
	// The folder ends in a slash, so the file name can be appended directly.
	EXPECT_TRUE (FileSystemProc::find_file (kstr (str (folder) + exe.substr (exe.rfind ('/') + 1))));
}

TEST (FileSystemRuntime, WorkingSetGrowsWithTouchedMemory) {
	const __int64 before = RuntimeProc::working_set_size ();
	EXPECT_GT (before, 0);
	// Filling with 1 writes to the pages of the 64 MiB block, which makes them resident. Only 32
	// MiB of growth is demanded, leaving room for other memory to be given back meanwhile.
	std::vector<char> touched (std::size_t (64) << 20, 1);
	EXPECT_GT (RuntimeProc::working_set_size (), before + (__int64 (32) << 20));
}

TEST (FileSystemRuntimeThread, ConcurrencyFollowsTheAffinity) {
	EXPECT_GE (RuntimeProc::thread_concurrency (), 1);
	// Affinity is per thread: pin a new one to a single CPU.
	__int64 pinned_concurrency = -1;
	std::thread pinned ([&] () {
		cpu_set_t cpus;
		CPU_ZERO (&cpus);
		if (::sched_getaffinity (0, sizeof (cpus), &cpus) != 0)
			return;
		int cpu = 0;
		// Takes the first CPU this thread is allowed to use, as CPU 0 may be outside the set.
		while (cpu < CPU_SETSIZE && !CPU_ISSET (cpu, &cpus))
			cpu++;
		CPU_ZERO (&cpus);
		CPU_SET (cpu, &cpus);
		if (::sched_setaffinity (0, sizeof (cpus), &cpus) != 0)
			return;
		// Reached only if both affinity calls worked; otherwise the value stays -1 and the final
		// check fails. The join makes reading it from the main thread race-free.
		pinned_concurrency = RuntimeProc::thread_concurrency ();
	});
	pinned.join ();
	EXPECT_EQ (pinned_concurrency, 1);
}

} // namespace
