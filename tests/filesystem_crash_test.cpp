// Saves killed part-way, leftovers of dead writers, and paths that are not
// the regular files they claim to be.
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::FileSystemProc;
using kelo_test::read_file;
using kelo_test::write_file;

Kelo::String<char> kstr (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> view (const std::string &text) {
	return Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

// The id of a process that has ended and been reaped.
pid_t dead_process () {
	const pid_t ret = ::fork ();
	if (ret == 0)
		::_exit (0);
	int status = 0;
	::waitpid (ret, &status, 0);
	return ret;
}

class FileCrash : public ::testing::Test {
protected:
	const kelo_test::TempFolder mFolder {"kelo_crash"};
	const std::string mDir = mFolder.prefix ();

	std::vector<std::string> entries () const {
		std::vector<std::string> ret;
		for (const auto &i : std::filesystem::directory_iterator (mDir))
			ret.push_back (i.path ().filename ().string ());
		std::sort (ret.begin (), ret.end ());
		return ret;
	}
};

// A save clears the temporary files that saves of ended processes left in
// its folder, and nothing else.
TEST_F (FileCrash, SaveRemovesTemporariesOfEndedWriters) {
	const std::string dead = std::to_string (dead_process ());
	const std::string live = std::to_string (::getppid ());
	struct CASE {
		std::string name;
		bool removed;
	};
	const CASE kCases[] = {
		{".kelo-" + dead + "-0.tmp", true},
		{".kelo-" + dead + "-4711.tmp", true},
		{".kelo-" + live + "-0.tmp", false},
		{".kelo-" + dead + "-0.tmpx", false},
		{".kelo-" + dead + "-.tmp", false},
		{".kelo-" + dead + ".tmp", false},
		{".kelo-x" + dead + "-0.tmp", false},
		{"kelo-" + dead + "-0.tmp", false},
		{"data.bin", false},
	};
	for (const auto &i : kCases)
		write_file (mDir + i.name, "left over");
	FileSystemProc::save_file (kstr (mDir + "target.bin"), view ("new"));
	for (const auto &i : kCases)
		EXPECT_EQ (std::filesystem::exists (mDir + i.name), !i.removed) << i.name;
	EXPECT_EQ (read_file (mDir + "target.bin"), "new");
}

// A writer killed at any point of its saves leaves, after the next save in
// the folder, only the target, holding one whole version.
TEST_F (FileCrash, KilledSavesLeaveNoTemporaries) {
	const std::string target = mDir + "target.bin";
	std::vector<std::string> versions;
	for (char c = 'a'; c <= 'd'; c++)
		versions.push_back (std::string (std::size_t (256) << 10, c));
	FileSystemProc::save_file (kstr (target), view (versions[0]));
	std::mt19937 random (20261229u);
	for (int round = 0; round < 12; round++) {
		const pid_t child = ::fork ();
		if (child == 0) {
			Kelo::_CALL_TRY_ ([&] () {
				for (std::size_t i = 0;; i++)
					FileSystemProc::save_file (kstr (target), view (versions[i % versions.size ()]));
			}, [] () {});
			::_exit (1);
		}
		std::this_thread::sleep_for (std::chrono::microseconds (200 + random () % 8000));
		::kill (child, SIGKILL);
		int status = 0;
		::waitpid (child, &status, 0);
	}
	FileSystemProc::save_file (kstr (mDir + "other.bin"), view ("x"));
	EXPECT_EQ (entries (), (std::vector<std::string> {"other.bin", "target.bin"}));
	const std::string saved = read_file (target);
	EXPECT_NE (std::find (versions.begin (), versions.end (), saved), versions.end ());
}

// The appending stream opens only a regular file at its own path: a link
// (even to a regular file), a pipe or a folder in its place fails at once,
// and the file behind a link is left as it was.
TEST_F (FileCrash, StreamRefusesWhatIsNotARegularFile) {
	const std::string outside = mDir + "outside.txt";
	write_file (outside, "outside\n");
	ASSERT_EQ (::symlink (outside.c_str (), (mDir + "link").c_str ()), 0);
	ASSERT_EQ (::symlink ((mDir + "missing.txt").c_str (), (mDir + "dangling").c_str ()), 0);
	ASSERT_EQ (::mkfifo ((mDir + "pipe").c_str (), 0600), 0);
	std::filesystem::create_directory (mDir + "folder");
	for (const char *i : {"link", "dangling", "pipe", "folder"}) {
		bool failed = false;
		Kelo::_CALL_TRY_ ([&] () {
			Kelo::StreamLoader stream (kstr (mDir + i));
			stream.write (view ("line\n"));
		}, [&] () { failed = true; });
		EXPECT_TRUE (failed) << i;
	}
	EXPECT_EQ (read_file (outside), "outside\n");
	EXPECT_FALSE (std::filesystem::exists (mDir + "missing.txt"));
}

// A pipe with no writer in place of a file fails the load without waiting.
TEST_F (FileCrash, LoadOfAPipeFailsAtOnce) {
	ASSERT_EQ (::mkfifo ((mDir + "pipe").c_str (), 0600), 0);
	const auto saved = std::chrono::steady_clock::now ();
	EXPECT_THROW (FileSystemProc::load_file (kstr (mDir + "pipe")), Kelo::Exception);
	EXPECT_LT (std::chrono::steady_clock::now () - saved, std::chrono::seconds (1));
}

} // namespace
