// Whole-file load beside a plain read loop into a fresh heap block.
#include "kelo_filesystem.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kFileSize = std::size_t (256) << 20;

// One file of 256 MiB for the whole run, removed at exit. The name has no
// destructor, so it is still there when the exit handler runs.
const char *large_file () {
	static char name[4096] = {};
	static const bool made = [] () {
		const char *const tmpdir = std::getenv ("TMPDIR");
		std::snprintf (name, sizeof (name), "%s/kelo_bench_files_XXXXXX", tmpdir != nullptr ? tmpdir : "/tmp");
		const int file = ::mkstemp (name);
		if (file < 0)
			std::abort ();
		std::atexit ([] () { ::unlink (name); });
		std::string chunk (std::size_t (1) << 20, '\0');
		for (std::size_t i = 0; i < chunk.size (); i++)
			chunk[i] = char (i * 31 + 7);
		for (std::size_t i = 0; i < kFileSize / chunk.size (); i++)
			if (::write (file, chunk.data (), chunk.size ()) != ssize_t (chunk.size ()))
				std::abort ();
		::close (file);
		return true;
	}();
	(void) made;
	return name;
}

void load_kelo (benchmark::State &state) {
	const Kelo::String<char> path (large_file ());
	for (auto _ : state) {
		auto contents = Kelo::FileSystemProc::load_file (path);
		benchmark::DoNotOptimize (contents.self ());
	}
	state.SetBytesProcessed (state.iterations () * __int64 (kFileSize));
}

void load_read (benchmark::State &state) {
	const char *const path = large_file ();
	for (auto _ : state) {
		const int file = ::open (path, O_RDONLY | O_CLOEXEC);
		struct stat info {};
		::fstat (file, &info);
		const std::size_t size = std::size_t (info.st_size);
		std::unique_ptr<unsigned char[]> contents (new unsigned char[size]);
		std::size_t done = 0;
		while (done < size) {
			const ssize_t read_bytes = ::read (file, contents.get () + done, size - done);
			if (read_bytes <= 0)
				break;
			done += std::size_t (read_bytes);
		}
		::close (file);
		benchmark::DoNotOptimize (contents.get ());
	}
	state.SetBytesProcessed (state.iterations () * __int64 (kFileSize));
}

BENCHMARK (load_kelo)->Name ("load_file:kelo")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (load_read)->Name ("load_file:read")->Unit (benchmark::kMillisecond)->MinTime (1.0);

} // namespace
