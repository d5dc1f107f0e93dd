// The stream loader: created when missing, appended at the end, read from the start.
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Kelo::StreamLoader;
using kelo_test::read_file;

constexpr char kPath[] = "dependencies/__Kelo__/kelo_filesystem";

Kelo::String<char> kstr (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

// Built from the string's own pointer and length, so keep the text alive while the buffer is in
// use. A temporary passed inline lasts until the end of the full expression, which covers the
// write.
Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> view (const std::string &text) {
	return Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

class FileSystemStream : public ::testing::Test {
protected:
	const kelo_test::TempFolder mFolder {"kelo_stream"};
	// Initialised from mFolder, so it has to be declared after it.
	const std::string mDir = mFolder.prefix ();
};

TEST_F (FileSystemStream, CreatesAndAppends) {
	const std::string a = mDir + "console.log";
	{
		StreamLoader fresh (kstr (a));
		// Opening alone creates the file, before anything is written.
		EXPECT_EQ (read_file (a), "");
		fresh.write (view ("one\r\n"));
		// An empty buffer is accepted and adds nothing between the two lines.
		fresh.write (Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> ());
		fresh.write (view ("two\r\n"));
		fresh.flush ();
		EXPECT_EQ (read_file (a), "one\r\ntwo\r\n");
	}
	// An existing file keeps its content and the first write lands after it.
	StreamLoader reopened (kstr (a));
	reopened.write (view ("three\r\n"));
	// No flush came before this check: a finished write is already visible to other readers of the
	// file.
	EXPECT_EQ (read_file (a), "one\r\ntwo\r\nthree\r\n");
	// Copies share one stream.
	StreamLoader copy = reopened;
	copy.write (view ("four"));
	EXPECT_EQ (read_file (a), "one\r\ntwo\r\nthree\r\nfour");
}

TEST_F (FileSystemStream, ReadsPastTheEndAsZeros) {
	const std::string a = mDir + "ten";
	std::ofstream (a, std::ios::binary) << "0123456789";
	StreamLoader stream (kstr (a));
	unsigned char bytes[16];
	// The filler is not zero, so zeros in bytes 10 to 15 can only have come from the read.
	std::memset (bytes, 0xAA, sizeof (bytes));
	stream.read (Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, bytes, 16));
	EXPECT_EQ (std::string (reinterpret_cast<const char *> (bytes), 10), "0123456789");
	for (int i = 10; i < 16; i++)
		EXPECT_EQ (bytes[i], 0) << i;
	// The read position is the stream's own; appending does not move it.
	stream.write (view ("AB"));
	// The read of 16 bytes stopped at the real end, offset 10. Had it moved on to 16, these two
	// bytes would be missed and come back as zeros.
	stream.read (Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, bytes, 2));
	EXPECT_EQ (std::string (reinterpret_cast<const char *> (bytes), 2), "AB");
}

TEST_F (FileSystemStream, Failures) {
	EXPECT_KELO_ASSERT (StreamLoader (kstr (mDir + "no/such/console.log")), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (StreamLoader (kstr (mDir)), "me != nullptr", kPath);
	StreamLoader stream (kstr (mDir + "a"));
	const unsigned char one_byte[1] = {0};
	// Claims the limit itself as its size over a single byte, so the refusal has to come before
	// any byte is read.
	const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> huge (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, one_byte, Kelo::FileSystemProc::load_file_size ());
	EXPECT_KELO_ASSERT (stream.write (huge), "data.size () < load_file_size ()", kPath);
	// A full disk: the write fails and the stream stays usable.
	const pid_t child = ::fork ();
	// The limit applies to the whole process and a lowered hard limit cannot normally be raised
	// again, so it is set in a child. Ignoring SIGXFSZ turns an oversized write into an error
	// return instead of a killed process.
	if (child == 0) {
		::signal (SIGXFSZ, SIG_IGN);
		const rlimit file_limit {100, 100};
		::setrlimit (RLIMIT_FSIZE, &file_limit);
		// Of the 200 bytes the first 100 fit, so the count written differs from the size asked
		// for.
		const bool full_write_fails = kelo_test::fails_with ([&] () { stream.write (view (std::string (200, 'x'))); }, "r2x == data.size ()", kPath);
		bool next_write_fails = false;
		try {
			// The file is now exactly at the limit, so even one byte must be reported as a failure
			// by an exception.
			stream.write (view ("y"));
		} catch (...) {
			next_write_fails = true;
		}
		::_exit (full_write_fails && next_write_fails ? 0 : 1);
	}
	int status = 0;
	::waitpid (child, &status, 0);
	EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
	// The part that fitted stays in the file; a failed write is not undone, and the "y" left no
	// trace.
	EXPECT_EQ (read_file (mDir + "a"), std::string (100, 'x'));
}

} // namespace
