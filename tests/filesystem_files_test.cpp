// Whole-file load and save, find, identical, link, move, erase and folders.
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::FileSystemProc;
using kelo_test::read_file;
using kelo_test::write_file;

constexpr char kPath[] = "dependencies/__Kelo__/kelo_filesystem";

Kelo::String<char> kstr (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> view (const std::string &text) {
	return Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

bool exists (const std::string &path) {
	struct stat info {};
	return ::lstat (path.c_str (), &info) == 0;
}

// Runs the step in a child process whose files may not grow past limit bytes;
// the child's exit code: 0 done, 1 the expected failure, 2 another failure.
template <class STEP>
int run_with_file_limit (const rlim_t &limit, const char *condition, STEP &&step) {
	const pid_t child = ::fork ();
	if (child == 0) {
		::signal (SIGXFSZ, SIG_IGN);
		const rlimit file_limit {limit, limit};
		::setrlimit (RLIMIT_FSIZE, &file_limit);
		try {
			step ();
		} catch (const Kelo::Exception &e) {
			const bool named = e.context () != nullptr && e.context ()->mReason == "File too large";
			::_exit (kelo_test::matches_assert (e, condition, kPath) && named ? 1 : 2);
		} catch (...) {
			::_exit (2);
		}
		::_exit (0);
	}
	int status = 0;
	::waitpid (child, &status, 0);
	return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

class FileSystemFiles : public ::testing::Test {
protected:
	const kelo_test::TempFolder mFolder {"kelo_files"};
	const std::string mDir = mFolder.prefix ();

	// Names in the folder, to see that no temporary file stays behind.
	std::vector<std::string> entries () const {
		std::vector<std::string> ret;
		DIR *const folder = ::opendir (mDir.c_str ());
		if (folder == nullptr)
			return ret;
		while (const dirent *const entry = ::readdir (folder)) {
			const std::string name (entry->d_name);
			if (name != "." && name != "..")
				ret.push_back (name);
		}
		::closedir (folder);
		return ret;
	}
};

TEST_F (FileSystemFiles, SaveAndLoad) {
	const std::string a = mDir + "a.bin";
	std::string data (100000, '\0');
	for (std::size_t i = 0; i < data.size (); i++)
		data[i] = char (i * 7);
	FileSystemProc::save_file (kstr (a), view (data));
	EXPECT_EQ (read_file (a), data);
	const auto loaded = FileSystemProc::load_file (kstr (a));
	ASSERT_EQ (loaded.size (), __int64 (data.size ()));
	EXPECT_EQ (std::string (reinterpret_cast<const char *> (loaded.self ()), data.size ()), data);
	// A second save replaces the content; an empty one leaves an empty file.
	FileSystemProc::save_file (kstr (a), view ("short"));
	EXPECT_EQ (read_file (a), "short");
	FileSystemProc::save_file (kstr (a), Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> ());
	EXPECT_TRUE (exists (a));
	EXPECT_EQ (read_file (a), "");
	const auto loaded_empty = FileSystemProc::load_file (kstr (a));
	EXPECT_EQ (loaded_empty.size (), 0);
	EXPECT_EQ (loaded_empty.self (), nullptr);
	EXPECT_EQ (entries (), std::vector<std::string> {"a.bin"});
}

TEST_F (FileSystemFiles, SaveKeepsTheModeOfTheOldFile) {
	const std::string a = mDir + "a.sh";
	write_file (a, "old");
	ASSERT_EQ (::chmod (a.c_str (), 0751), 0);
	FileSystemProc::save_file (kstr (a), view ("new"));
	struct stat info {};
	ASSERT_EQ (::stat (a.c_str (), &info), 0);
	EXPECT_EQ (info.st_mode & 07777, 0751u);
}

TEST_F (FileSystemFiles, LoadFailures) {
	EXPECT_KELO_ASSERT (FileSystemProc::load_file (kstr (mDir + "missing")), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (FileSystemProc::load_file (kstr (mDir)), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (FileSystemProc::load_file (Kelo::String<char> ()), "me != nullptr", kPath);
	// A pipe is not a file, and opening it does not wait for a writer.
	ASSERT_EQ (::mkfifo ((mDir + "pipe").c_str (), 0666), 0);
	EXPECT_KELO_ASSERT (FileSystemProc::load_file (kstr (mDir + "pipe")), "me != nullptr", kPath);
}

// Every failure names the file it was about and why, around the same text.
TEST_F (FileSystemFiles, FailuresNameTheFileAndTheReason) {
	ASSERT_EQ (::mkfifo ((mDir + "pipe").c_str (), 0666), 0);
	ASSERT_EQ (::mkdir ((mDir + "d").c_str (), 0777), 0);
	write_file (mDir + "taken", "x");
	const struct {
		std::function<void ()> mStep;
		const char *mCondition;
		std::string mFile;
		const char *mReason;
	} cases[] = {
		{[&] () { FileSystemProc::load_file (kstr (mDir + "missing")); }, "me != nullptr", mDir + "missing", "No such file or directory"},
		{[&] () { FileSystemProc::load_file (kstr (mDir + "d")); }, "me != nullptr", mDir + "d", "is a folder, not a file"},
		{[&] () { FileSystemProc::load_file (kstr (mDir + "pipe")); }, "me != nullptr", mDir + "pipe", "not a regular file"},
		{[&] () { FileSystemProc::save_file (kstr (mDir + "no/a.txt"), view ("x")); }, "me != nullptr", mDir + "no/a.txt", "No such file or directory"},
		{[&] () { FileSystemProc::save_file (kstr (mDir + "d"), view ("x")); }, "r5x", mDir + "d", "Is a directory"},
		{[&] () { FileSystemProc::move_file (kstr (mDir + "pipe"), kstr (mDir + "taken")); }, "!r1x", mDir + "taken", "File exists"},
		// a failure of the caller's own while it fills the file: the file, no reason
		{[&] () { FileSystemProc::save_file_from (kstr (mDir + "b.txt"), [] (const int &) { dynamic_assert (false); }); }, "false", mDir + "b.txt", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE (c.mFile);
		try {
			c.mStep ();
			ADD_FAILURE () << "did not fail";
		} catch (const Kelo::Exception &e) {
			EXPECT_TRUE (kelo_test::matches_assert (e, c.mCondition, nullptr));
			ASSERT_NE (e.context (), nullptr);
			EXPECT_EQ (e.context ()->mFile, c.mFile);
			EXPECT_EQ (e.context ()->mReason, c.mReason);
			EXPECT_EQ (e.describe (), c.mFile + ": " + (*c.mReason != 0 ? std::string (c.mReason) + ": " : "") + e.what ());
		}
	}
	// A document that cannot be parsed is named like a file that cannot be opened.
	try {
		FileSystemProc::on_file (kstr (mDir + "taken"), [] () { dynamic_assert (false); });
	} catch (const Kelo::Exception &e) {
		EXPECT_EQ (e.describe (), mDir + "taken: " + e.what ());
	}
}

TEST_F (FileSystemFiles, LoadRejectsFilesAtTheLimitBeforeReading) {
	// Sparse files: the size is checked as a 64-bit value, so a file just
	// over 4 GiB is not mistaken for a small one.
	for (const off_t size : {off_t (4294967294LL), off_t (4294967296LL + 10)}) {
		const std::string a = mDir + "big";
		const int file = ::open (a.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		ASSERT_GE (file, 0);
		const int truncated = ::ftruncate (file, size);
		::close (file);
		if (truncated != 0)
			GTEST_SKIP () << "no sparse files here";
		EXPECT_KELO_ASSERT (FileSystemProc::load_file (kstr (a)), "r2x >= 0 && r2x < load_file_size ()", kPath);
	}
}

TEST_F (FileSystemFiles, SaveFailures) {
	EXPECT_KELO_ASSERT (FileSystemProc::save_file (kstr (mDir + "no/such/a.txt"), view ("x")), "me != nullptr", kPath);
	// The size is checked before anything is touched; the bytes are never read.
	const unsigned char one_byte[1] = {0};
	const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> huge (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, one_byte, FileSystemProc::load_file_size ());
	EXPECT_KELO_ASSERT (FileSystemProc::save_file (kstr (mDir + "a.txt"), huge), "data.size () < load_file_size ()", kPath);
	// A folder in the way is not replaced.
	ASSERT_EQ (::mkdir ((mDir + "d").c_str (), 0777), 0);
	EXPECT_KELO_ASSERT (FileSystemProc::save_file (kstr (mDir + "d"), view ("x")), "r5x", kPath);
	EXPECT_EQ (entries (), std::vector<std::string> {"d"});
}

TEST_F (FileSystemFiles, FailedSaveLeavesTheOldContent) {
	const std::string a = mDir + "a.json";
	const std::string old (300, 'o');
	write_file (a, old);
	// The disk fills up after 1,000 bytes of the new content.
	const std::string data (50000, 'n');
	EXPECT_EQ (run_with_file_limit (1000, "r3x", [&] () { FileSystemProc::save_file (kstr (a), view (data)); }), 1);
	EXPECT_EQ (read_file (a), old);
	EXPECT_EQ (entries (), std::vector<std::string> {"a.json"});
	// Below the limit the same save goes through.
	EXPECT_EQ (run_with_file_limit (100000, "", [&] () { FileSystemProc::save_file (kstr (a), view (data)); }), 0);
	EXPECT_EQ (read_file (a), data);
}

// Writers racing on one file: every reader sees one whole version.
TEST_F (FileSystemFiles, ConcurrentSavesThread) {
	const std::string a = mDir + "shared.json";
	write_file (a, std::string (4096, 'a'));
	std::vector<std::thread> writers;
	std::atomic<int> bad {0};
	for (int i = 0; i < 8; i++) {
		writers.emplace_back ([&, i] () {
			const std::string data (4096 + std::size_t (i) * 1000, char ('b' + i));
			for (int k = 0; k < 50; k++) {
				FileSystemProc::save_file (kstr (a), view (data));
				const auto loaded = FileSystemProc::load_file (kstr (a));
				const std::string seen (reinterpret_cast<const char *> (loaded.self ()), std::size_t (loaded.size ()));
				if (seen.size () < 4096 || seen.size () != 4096 + std::size_t (seen[0] == 'a' ? 0 : seen[0] - 'b') * 1000 || seen.find_first_not_of (seen[0]) != std::string::npos)
					bad++;
			}
		});
	}
	for (auto &i : writers)
		i.join ();
	EXPECT_EQ (bad.load (), 0);
	EXPECT_EQ (entries (), std::vector<std::string> {"shared.json"});
}

TEST_F (FileSystemFiles, FindAndErase) {
	const std::string a = mDir + "a";
	write_file (a, "1");
	EXPECT_TRUE (FileSystemProc::find_file (kstr (a)));
	EXPECT_FALSE (FileSystemProc::find_file (kstr (mDir)));
	EXPECT_FALSE (FileSystemProc::find_file (kstr (mDir + "missing")));
	EXPECT_FALSE (FileSystemProc::find_file (Kelo::String<char> ()));
	FileSystemProc::erase_file (kstr (a));
	EXPECT_FALSE (exists (a));
	FileSystemProc::erase_file (kstr (a));
	// A folder is not a file and stays.
	FileSystemProc::erase_file (kstr (mDir));
	EXPECT_TRUE (exists (mDir));
}

TEST_F (FileSystemFiles, IdenticalAndLink) {
	const std::string a = mDir + "a";
	const std::string b = mDir + "b";
	const std::string c = mDir + "c";
	write_file (a, "same");
	write_file (c, "same");
	FileSystemProc::link_file (kstr (b), kstr (a));
	EXPECT_EQ (read_file (b), "same");
	EXPECT_TRUE (FileSystemProc::identical_file (kstr (a), kstr (b)));
	EXPECT_TRUE (FileSystemProc::identical_file (kstr (a), kstr (mDir + "./a")));
	EXPECT_FALSE (FileSystemProc::identical_file (kstr (a), kstr (c)));
	EXPECT_FALSE (FileSystemProc::identical_file (kstr (a), kstr (mDir + "missing")));
	EXPECT_FALSE (FileSystemProc::identical_file (kstr (mDir + "missing"), kstr (a)));
	EXPECT_FALSE (FileSystemProc::identical_file (kstr (mDir), kstr (mDir)));
	// Onto an existing name: fails before any link is made.
	EXPECT_KELO_ASSERT (FileSystemProc::link_file (kstr (c), kstr (a)), "!r1x", kPath);
	EXPECT_FALSE (FileSystemProc::identical_file (kstr (a), kstr (c)));
	// A link to a missing file makes nothing.
	FileSystemProc::link_file (kstr (mDir + "d"), kstr (mDir + "missing"));
	EXPECT_FALSE (exists (mDir + "d"));
}

TEST_F (FileSystemFiles, MoveNeverReplaces) {
	const std::string a = mDir + "console.log";
	const std::string b = mDir + "console.old.log";
	write_file (a, "new");
	write_file (b, "old");
	EXPECT_KELO_ASSERT (FileSystemProc::move_file (kstr (a), kstr (b)), "!r1x", kPath);
	EXPECT_EQ (read_file (a), "new");
	EXPECT_EQ (read_file (b), "old");
	::unlink (b.c_str ());
	FileSystemProc::move_file (kstr (a), kstr (b));
	EXPECT_FALSE (exists (a));
	EXPECT_EQ (read_file (b), "new");
	// A missing source moves nothing and does not fail.
	FileSystemProc::move_file (kstr (a), kstr (mDir + "x"));
	EXPECT_FALSE (exists (mDir + "x"));
	// A name that is not a file still is not replaced: a dangling link.
	ASSERT_EQ (::symlink ("nowhere", (mDir + "link").c_str ()), 0);
	FileSystemProc::move_file (kstr (b), kstr (mDir + "link"));
	EXPECT_EQ (read_file (b), "new");
	char target[64] = {};
	EXPECT_EQ (::readlink ((mDir + "link").c_str (), target, sizeof (target) - 1), 7);
}

TEST_F (FileSystemFiles, BuildDirectoryCreatesEveryLevel) {
	const std::string p = mDir + "p/caches/floorplan/";
	FileSystemProc::build_directory (kstr (p));
	struct stat info {};
	ASSERT_EQ (::stat (p.c_str (), &info), 0);
	EXPECT_TRUE (S_ISDIR (info.st_mode));
	// Existing and partly existing folders.
	FileSystemProc::build_directory (kstr (p));
	FileSystemProc::build_directory (kstr (mDir + "p/./caches/../x/y"));
	EXPECT_EQ (::stat ((mDir + "p/x/y").c_str (), &info), 0);
	EXPECT_KELO_ASSERT (FileSystemProc::build_directory (Kelo::String<char> ()), "r2x.length () >= 1", kPath);
}

TEST_F (FileSystemFiles, BuildDirectoryFromTheCurrentDirectory) {
	char start_dir[4096];
	ASSERT_NE (::getcwd (start_dir, sizeof (start_dir)), nullptr);
	ASSERT_EQ (::chdir (mDir.c_str ()), 0);
	// A leading dot component makes the path rooted at the current directory.
	FileSystemProc::build_directory (kstr ("./q/r"));
	FileSystemProc::build_directory (kstr ("s/t"));
	(void) ::chdir (start_dir);
	struct stat info {};
	EXPECT_EQ (::stat ((mDir + "q/r").c_str (), &info), 0);
	EXPECT_EQ (::stat ((mDir + "s/t").c_str (), &info), 0);
}

} // namespace
