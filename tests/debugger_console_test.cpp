#include "kelo_debugger.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Kelo::ConsoleService;
using Kelo::Plain;
using Kelo::Singleton;
using Kelo::String;
using kelo_test::read_file;
using kelo_test::write_file;

ConsoleService &console () {
	return Singleton<ConsoleService>::instance ();
}

// The lines of a log, each with its CR LF.
std::vector<std::string> lines_of (const std::string &text) {
	std::vector<std::string> ret;
	std::size_t start = 0;
	while (start < text.size ()) {
		const std::size_t line_break = text.find ("\r\n", start);
		const std::size_t next = line_break == std::string::npos ? text.size () : line_break + 2;
		ret.push_back (text.substr (start, next - start));
		start = next;
	}
	return ret;
}

const std::regex &line_form () {
	static const std::regex kForm (R"(^\[\d\d:\d\d:\d\d\]\[(PRINT|FATAL|ERROR|WARN|INFO|DEBUG|VERBOSE)\] : .*\r\n$)");
	return kForm;
}

// The message of a log line, after the tag and the separator.
std::string message_of (const std::string &line) {
	const std::size_t separator = line.find ("] : ");
	if (separator == std::string::npos || line.size () < separator + 6)
		return std::string ();
	return line.substr (separator + 4, line.size () - separator - 6);
}

// Runs the step with the standard output on another descriptor; the console
// lets go of the old output before and after.
template <class STEP>
void with_stdout (const int &file, STEP &&step) {
	std::fflush (stdout);
	const int saved = ::dup (STDOUT_FILENO);
	::dup2 (file, STDOUT_FILENO);
	console ().hide ();
	step ();
	console ().hide ();
	::dup2 (saved, STDOUT_FILENO);
	::close (saved);
}

std::string drain (const int &file) {
	std::string ret;
	::fcntl (file, F_SETFL, ::fcntl (file, F_GETFL) | O_NONBLOCK);
	char chunk[4096];
	while (true) {
		const ssize_t got = ::read (file, chunk, sizeof (chunk));
		if (got <= 0)
			break;
		ret.append (chunk, std::size_t (got));
	}
	return ret;
}

class ConsoleLog : public ::testing::Test {
protected:
	void SetUp () override {
		console ().enable (0);
		console ().set_log_folder (String<char> (mFolder.c_str ()));
	}

	void TearDown () override {
		console ().set_log_folder (String<char> ());
		console ().enable (0);
	}

	// A fresh folder, removed with the test.
	const std::filesystem::path &make_folder () {
		return mFolders.emplace_back ("kelo_console").path ();
	}

	// Closes the log file, so what was written can be read whole.
	std::string log_of (const std::filesystem::path &folder, const char *name = "console.log") {
		console ().set_log_folder (String<char> ());
		return read_file (folder / name);
	}

	std::deque<kelo_test::TempFolder> mFolders;
	const std::filesystem::path mFolder = make_folder ();
};

TEST_F (ConsoleLog, EveryLevelWritesOneLineInTheLogForm) {
	const String<char> name ("abc");
	const char raw[] = "view";
	const Kelo::Buffer<char, Kelo::ARGC<-4>> view (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, raw, 4);
	console ().print ();
	console ().fatal ("fatal ", Plain<char> ("text"));
	console ().error ("name=", name, "!");
	console ().warn ("count ", __int64 (-12), " ", 7);
	console ().info ("real ", 1.5, " ", view);
	console ().debug ("d");
	console ().verbose ("v");
	const auto lines = lines_of (log_of (mFolder));
	ASSERT_EQ (lines.size (), 7u);
	const char *const tags[] = {"[PRINT] : ", "[FATAL] : ", "[ERROR] : ", "[WARN] : ", "[INFO] : ", "[DEBUG] : ", "[VERBOSE] : "};
	const char *const messages[] = {"", "fatal text", "name=abc!", "count -12 7", "real 1.5 view", "d", "v"};
	for (std::size_t i = 0; i < lines.size (); i++) {
		EXPECT_TRUE (std::regex_match (lines[i], line_form ())) << lines[i];
		EXPECT_EQ (lines[i].substr (10, std::string (tags[i]).size ()), tags[i]);
		EXPECT_EQ (message_of (lines[i]), messages[i]);
	}
	EXPECT_EQ (console ().limit (), 8380413);
}

TEST_F (ConsoleLog, NoFolderTouchesNoFile) {
	console ().set_log_folder (String<char> ());
	console ().info ("console only");
	EXPECT_TRUE (std::filesystem::is_empty (mFolder));
}

// The first line after a folder is set rotates the log; setting the same
// folder keeps the file, coming back from another folder rotates again.
TEST_F (ConsoleLog, RotationOnEveryOpening) {
	write_file (mFolder / "console.log", "previous\r\n");
	write_file (mFolder / "console.old.log", "oldest\r\n");
	console ().set_log_folder (String<char> (mFolder.c_str ()));
	EXPECT_EQ (read_file (mFolder / "console.log"), "previous\r\n");
	console ().info ("first");
	EXPECT_EQ (read_file (mFolder / "console.old.log"), "previous\r\n");
	console ().set_log_folder (String<char> (mFolder.c_str ()));
	console ().info ("second");
	const auto other = make_folder ();
	console ().set_log_folder (String<char> (other.c_str ()));
	console ().info ("elsewhere");
	console ().set_log_folder (String<char> (mFolder.c_str ()));
	console ().info ("third");
	const auto old = lines_of (read_file (mFolder / "console.old.log"));
	ASSERT_EQ (old.size (), 2u);
	EXPECT_EQ (message_of (old[0]), "first");
	EXPECT_EQ (message_of (old[1]), "second");
	const auto now = lines_of (log_of (mFolder));
	ASSERT_EQ (now.size (), 1u);
	EXPECT_EQ (message_of (now[0]), "third");
	const auto there = lines_of (read_file (other / "console.log"));
	ASSERT_EQ (there.size (), 1u);
	EXPECT_EQ (message_of (there[0]), "elsewhere");
	EXPECT_FALSE (std::filesystem::exists (other / "console.old.log"));
}

TEST_F (ConsoleLog, OptionsSilenceLevels) {
	console ().enable (6);
	console ().debug ("silenced");
	console ().info ("kept");
	console ().disable (6);
	console ().debug ("back");
	console ().enable (5);
	console ().enable (6);
	console ().info ("silenced");
	console ().enable (0);
	console ().info ("all back");
	console ().enable (8);
	console ().debug ("flushed");
	console ().disable (8);
	const auto lines = lines_of (log_of (mFolder));
	ASSERT_EQ (lines.size (), 4u);
	EXPECT_EQ (message_of (lines[0]), "kept");
	EXPECT_EQ (message_of (lines[1]), "back");
	EXPECT_EQ (message_of (lines[2]), "all back");
	EXPECT_EQ (message_of (lines[3]), "flushed");
}

// A link named "console.log" that rotation cannot move away (the old log's
// name is taken by a folder) is never followed: the log stays inside its
// folder and what the link points to is left as it was.
TEST_F (ConsoleLog, LinkInPlaceOfTheLogIsNotFollowed) {
	const auto outside = make_folder ();
	ASSERT_FALSE (outside.empty ());
	write_file (outside / "target.txt", "outside\r\n");
	for (const char *target : {"target.txt", "missing.txt"}) {
		SCOPED_TRACE (target);
		console ().set_log_folder (String<char> ());
		std::filesystem::remove_all (mFolder / "console.log");
		std::filesystem::remove_all (mFolder / "console.old.log");
		std::filesystem::create_directory (mFolder / "console.old.log");
		std::filesystem::create_symlink (outside / target, mFolder / "console.log");
		console ().set_log_folder (String<char> (mFolder.c_str ()));
		console ().info ("inside");
		const auto lines = lines_of (log_of (mFolder));
		ASSERT_EQ (lines.size (), 1u);
		EXPECT_EQ (message_of (lines[0]), "inside");
		EXPECT_FALSE (std::filesystem::is_symlink (mFolder / "console.log"));
		EXPECT_EQ (read_file (outside / "target.txt"), "outside\r\n");
		EXPECT_FALSE (std::filesystem::exists (outside / "missing.txt"));
	}
}

// An append that fails rotates the log: the file so far becomes the old
// log and the same line opens the new one.
TEST_F (ConsoleLog, FailedAppendRotatesTheLog) {
	console ().info ("first");
	const auto size = std::filesystem::file_size (mFolder / "console.log");
	rlimit saved {};
	ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
	const auto handler = std::signal (SIGXFSZ, SIG_IGN);
	rlimit limit = saved;
	limit.rlim_cur = rlim_t (size + 8);
	ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
	console ().info ("second");
	::setrlimit (RLIMIT_FSIZE, &saved);
	std::signal (SIGXFSZ, handler);
	const std::string old = read_file (mFolder / "console.old.log");
	EXPECT_EQ (message_of (lines_of (old)[0]), "first");
	const auto now = lines_of (log_of (mFolder));
	ASSERT_EQ (now.size (), 1u);
	EXPECT_EQ (message_of (now[0]), "second");
}

// A message too long for the writer fails; the lock is let go and the next
// message goes through.
TEST_F (ConsoleLog, OverlongMessageFailsAndReleasesTheLock) {
	const std::string big (9u << 20, 'x');
	const Kelo::Buffer<char, Kelo::ARGC<-4>> view (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, big.data (), __int64 (big.size ()));
	EXPECT_KELO_ASSERT (console ().info (view), "mWrite < mStream.size ()", "dependencies/__Kelo__/kelo_stream");
	std::thread other ([] () { console ().info ("after"); });
	other.join ();
	const auto lines = lines_of (log_of (mFolder));
	ASSERT_EQ (lines.size (), 1u);
	EXPECT_EQ (message_of (lines[0]), "after");
}

TEST (ConsoleColour, EscapesOnATerminalOnly) {
	int master = -1;
	int slave = -1;
	ASSERT_EQ (::openpty (&master, &slave, nullptr, nullptr, nullptr), 0);
	termios mode {};
	::tcgetattr (slave, &mode);
	::cfmakeraw (&mode);
	::tcsetattr (slave, TCSANOW, &mode);
	with_stdout (slave, [] () {
		console ().info ("green");
		console ().error ("red");
		console ().clear ();
	});
	EXPECT_EQ (drain (master), "\033[92mgreen\033[0m\n\033[91mred\033[0m\n\033[H\033[2J\033[3J");
	::close (slave);
	::close (master);

	int pipe_ends[2];
	ASSERT_EQ (::pipe (pipe_ends), 0);
	with_stdout (pipe_ends[1], [] () {
		console ().info ("green");
		console ().error ("red");
		console ().clear ();
	});
	::close (pipe_ends[1]);
	EXPECT_EQ (drain (pipe_ends[0]), "green\nred\n");
	::close (pipe_ends[0]);
}

// Before the first message there is no console to wait on or clear; with a
// terminal on both ends, pause takes one key.
TEST (ConsoleColour, PauseReadsOneKeyFromATerminal) {
	int master = -1;
	int slave = -1;
	ASSERT_EQ (::openpty (&master, &slave, nullptr, nullptr, nullptr), 0);
	termios mode {};
	::tcgetattr (slave, &mode);
	::cfmakeraw (&mode);
	::tcsetattr (slave, TCSANOW, &mode);
	const int saved = ::dup (STDIN_FILENO);
	::dup2 (slave, STDIN_FILENO);
	with_stdout (slave, [&] () {
		console ().pause ();
		console ().clear ();
		console ().info ("ready");
		ASSERT_EQ (::write (master, "kz", 2), 2);
		console ().pause ();
	});
	::dup2 (saved, STDIN_FILENO);
	::close (saved);
	EXPECT_EQ (drain (master), "\033[92mready\033[0m\n\033[37mPress any key to continue . . . \033[0m\n");
	// One byte was taken, the other is still there.
	char rest = 0;
	EXPECT_EQ (::read (slave, &rest, 1), 1);
	EXPECT_EQ (rest, 'z');
	::close (slave);
	::close (master);
}

// A standard output whose reader is gone: the writes fail quietly, no SIGPIPE.
TEST (ConsoleColour, ClosedOutputNeverKillsTheHost) {
	int pipe_ends[2];
	ASSERT_EQ (::pipe (pipe_ends), 0);
	::close (pipe_ends[0]);
	with_stdout (pipe_ends[1], [] () { console ().warn ("nobody reads this"); });
	::close (pipe_ends[1]);
	sigset_t pending;
	sigemptyset (&pending);
	sigpending (&pending);
	EXPECT_EQ (sigismember (&pending, SIGPIPE), 0);

	// A closed descriptor is held as no console at all.
	const int null_file = ::open ("/dev/null", O_WRONLY);
	ASSERT_GE (null_file, 0);
	with_stdout (null_file, [] () {
		::close (STDOUT_FILENO);
		console ().info ("no output at all");
	});
	::close (null_file);
}

} // namespace
