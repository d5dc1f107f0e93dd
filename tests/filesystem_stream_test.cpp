// The stream loader: created when missing, appended at the end, read from the start.
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Kelo::StreamLoader;

constexpr char kPath[] = "dependencies/__Kelo__/kelo_filesystem";

Kelo::String<char> kstr (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> view (const std::string &text) {
	return Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
}

std::string read_text (const std::string &path) {
	std::ifstream rax (path, std::ios::binary);
	std::stringstream rbx;
	rbx << rax.rdbuf ();
	return rbx.str ();
}

class FileSystemStream : public ::testing::Test {
protected:
	void SetUp () override {
		std::string rax = ::testing::TempDir () + "kelo_stream_XXXXXX";
		ASSERT_NE (::mkdtemp (rax.data ()), nullptr);
		mDir = rax + "/";
	}

	void TearDown () override {
		std::error_code rax;
		std::filesystem::remove_all (mDir, rax);
	}

	std::string mDir;
};

TEST_F (FileSystemStream, CreatesAndAppends) {
	const std::string a = mDir + "console.log";
	{
		StreamLoader rax (kstr (a));
		EXPECT_EQ (read_text (a), "");
		rax.write (view ("one\r\n"));
		rax.write (Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> ());
		rax.write (view ("two\r\n"));
		rax.flush ();
		EXPECT_EQ (read_text (a), "one\r\ntwo\r\n");
	}
	// An existing file keeps its content and the first write lands after it.
	StreamLoader rbx (kstr (a));
	rbx.write (view ("three\r\n"));
	EXPECT_EQ (read_text (a), "one\r\ntwo\r\nthree\r\n");
	// Copies share one stream.
	StreamLoader rcx = rbx;
	rcx.write (view ("four"));
	EXPECT_EQ (read_text (a), "one\r\ntwo\r\nthree\r\nfour");
}

TEST_F (FileSystemStream, ReadsPastTheEndAsZeros) {
	const std::string a = mDir + "ten";
	std::ofstream (a, std::ios::binary) << "0123456789";
	StreamLoader rax (kstr (a));
	unsigned char rbx[16];
	std::memset (rbx, 0xAA, sizeof (rbx));
	rax.read (Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, rbx, 16));
	EXPECT_EQ (std::string (reinterpret_cast<const char *> (rbx), 10), "0123456789");
	for (int i = 10; i < 16; i++)
		EXPECT_EQ (rbx[i], 0) << i;
	// The read position is the stream's own; appending does not move it.
	rax.write (view ("AB"));
	rax.read (Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, rbx, 2));
	EXPECT_EQ (std::string (reinterpret_cast<const char *> (rbx), 2), "AB");
}

TEST_F (FileSystemStream, Failures) {
	EXPECT_KELO_ASSERT (StreamLoader (kstr (mDir + "no/such/console.log")), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (StreamLoader (kstr (mDir)), "me != nullptr", kPath);
	StreamLoader rax (kstr (mDir + "a"));
	const unsigned char rbx[1] = {0};
	const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> huge (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, rbx, Kelo::FileSystemProc::load_file_size ());
	EXPECT_KELO_ASSERT (rax.write (huge), "data.size () < load_file_size ()", kPath);
	// A full disk: the write fails and the stream stays usable.
	const pid_t r1x = ::fork ();
	if (r1x == 0) {
		::signal (SIGXFSZ, SIG_IGN);
		const rlimit rcx {100, 100};
		::setrlimit (RLIMIT_FSIZE, &rcx);
		const bool r2x = kelo_test::fails_with ([&] () { rax.write (view (std::string (200, 'x'))); }, "r2x == data.size ()", kPath);
		bool r3x = false;
		try {
			rax.write (view ("y"));
		} catch (...) {
			r3x = true;
		}
		::_exit (r2x && r3x ? 0 : 1);
	}
	int status = 0;
	::waitpid (r1x, &status, 0);
	EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
	EXPECT_EQ (read_text (mDir + "a"), std::string (100, 'x'));
}

} // namespace
