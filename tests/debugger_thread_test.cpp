/*
 * Logs from many threads at once and then checks both outputs, the log file and the redirected
 * standard output. Each message carries its thread, its line number and a long run of one letter,
 * so a torn, lost or reordered line shows up. The outputs are read only after the threads are
 * joined and the console has let go of both files.
 */
#include "kelo_debugger.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Kelo::ConsoleService;
using Kelo::Singleton;
using Kelo::String;
using kelo_test::read_file;

// Splits at the end text, which every piece keeps.
std::vector<std::string> split (const std::string &text, const std::string &end) {
	std::vector<std::string> ret;
	std::size_t start = 0;
	while (start < text.size ()) {
		const std::size_t end_at = text.find (end, start);
		// A last piece without the end text is kept as it is: "a\nb" split at "\n" gives "a\n" and
		// "b".
		const std::size_t next = end_at == std::string::npos ? text.size () : end_at + end.size ();
		ret.push_back (text.substr (start, next - start));
		start = next;
	}
	return ret;
}

constexpr int THREADS = 16;
constexpr int LINES = 200;

// "thread T line L " and a payload made of one letter per thread.
bool whole_message (const std::string &text, std::vector<int> &seen) {
	int t = -1;
	int l = -1;
	int n = 0;
	// %n stores the payload's offset but doesn't count as a conversion, hence 2. The range of t is
	// tested before it indexes seen, and l must be the next number expected from that thread.
	if (std::sscanf (text.c_str (), "thread %d line %d %n", &t, &l, &n) != 2 || t < 0 || t >= THREADS || l != seen[std::size_t (t)])
		return false;
	seen[std::size_t (t)]++;
	return text.substr (std::size_t (n)) == std::string (300, char ('a' + t));
}

// 16 threads log at once: each line reaches the console and the log whole,
// and each thread's lines keep their order.
TEST (ConsoleThread, LinesNeverInterleave) {
	ConsoleService &console = Singleton<ConsoleService>::instance ();
	const kelo_test::TempFolder folder ("kelo_console");
	const std::string out_path = folder.prefix () + "stdout.txt";
	const int out = ::open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE (out, 0);
	console.set_log_folder (String<char> (folder.path ().c_str ()));
	// Flushes text still buffered for the old output, which would otherwise land in the file and
	// upset the line count.
	std::fflush (stdout);
	const int saved = ::dup (STDOUT_FILENO);
	::dup2 (out, STDOUT_FILENO);
	console.hide ();
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++) {
		// t is captured by value because the loop changes it while the threads run.
		threads.emplace_back ([&console, t] () {
			const std::string payload (300, char ('a' + t));
			const String<char> letters (payload.c_str ());
			for (int i = 0; i < LINES; i++)
				console.info ("thread ", t, " line ", i, " ", letters);
		});
	}
	for (auto &i : threads)
		i.join ();
	console.hide ();
	::dup2 (saved, STDOUT_FILENO);
	::close (saved);
	::close (out);
	console.set_log_folder (String<char> ());

	static const std::regex kForm (R"(^\[\d\d:\d\d:\d\d\]\[INFO\] : .*\r\n$)");
	const auto log = split (read_file (folder.path () / "console.log"), "\r\n");
	ASSERT_EQ (log.size (), std::size_t (THREADS * LINES));
	std::vector<int> seen (THREADS, 0);
	for (const auto &i : log) {
		ASSERT_TRUE (std::regex_match (i, kForm)) << i;
		// In "[12:00:00][INFO] : x\r\n" the separator is at 15, so the message starts at 19;
		// taking 6 off the remaining length drops the separator's 4 characters and the CR LF.
		ASSERT_TRUE (whole_message (i.substr (i.find ("] : ") + 4, i.size () - i.find ("] : ") - 6), seen)) << i;
	}
	const auto lines = split (read_file (out_path), "\n");
	ASSERT_EQ (lines.size (), std::size_t (THREADS * LINES));
	// The console repeats the same messages, so the expected numbers start again from 0.
	std::fill (seen.begin (), seen.end (), 0);
	for (const auto &i : lines)
		ASSERT_TRUE (whole_message (i.substr (0, i.size () - 1), seen)) << i;
}

} // namespace
