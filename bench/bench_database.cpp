// The record store writing and reading point records beside plain loops over
// the same file layout: one record at a time through a mapping of the file,
// and one pwrite or pread per 1 MiB chunk; and the store saved as the point
// cloud saves it, through a temporary file renamed in place.
#include "DatabaseLite.hpp"
#include "kelo_filesystem.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using POINT = Ardan::FINAL_POINT_CLOUD_PACK;
using STORE = Ardan::DatabaseLite<POINT>;

constexpr __int64 CHUNK = 1048576;
// Rounds down, so a record never straddles two chunks. The chunk-wise peers move CHUNK bytes from
// or to a buffer of PER_CHUNK records, which needs a record size that divides CHUNK exactly.
constexpr __int64 PER_CHUNK = CHUNK / __int64 (sizeof (POINT));

const std::string &folder () {
	static const std::string ret = [] () {
		// mkdtemp requires the six trailing X characters and overwrites them in place, which is
		// why it gets the string's own writable buffer.
		std::string path = (std::filesystem::temp_directory_path () / "bench_database_XXXXXX").string ();
		if (::mkdtemp (path.data ()) == nullptr)
			std::abort ();
		return path;
	}();
	return ret;
}

void remove_folder () {
	// With the error code overload a failed removal is ignored; an exception leaving an exit
	// handler would end the process through std::terminate.
	std::error_code ec;
	std::filesystem::remove_all (folder (), ec);
}

std::string file (const char *name) {
	// folder () has to run before the atexit call. Exit undoes things in reverse order, so
	// remove_folder then runs while the static path string still exists. The static flag keeps the
	// handler to one registration.
	const std::string &ret = folder ();
	static const bool registered = std::atexit (remove_folder) == 0;
	(void) registered;
	return ret + "/" + name;
}

POINT point (const __int64 &i) {
	POINT ret {};
	// Cycles through 0 to 63, so record 130 gets 2. The coordinates stay exact, as a float holds
	// whole numbers up to 16777216 and the benchmarks stop at 10000000 records.
	ret.mPanoramaIndex = i & 63;
	ret.mPoint[0] = float (i);
	ret.mPoint[1] = float (i) * 0.5f;
	ret.mPoint[2] = -float (i);
	ret.mNormal[2] = 1.0f;
	return ret;
}

__int64 offset_of (const __int64 &i) {
	// The first CHUNK bytes are left free of records. Record 0 lies at 1048576, and record
	// PER_CHUNK opens the next chunk at 2097152. This must match the store's layout for read_mmap,
	// which reads a file the store wrote.
	return CHUNK + (i / PER_CHUNK) * CHUNK + (i % PER_CHUNK) * __int64 (sizeof (POINT));
}

__int64 length_of (const __int64 &n) {
	// One leading chunk plus the record chunks, rounded up: n = 1 and n = PER_CHUNK both give two
	// chunks, PER_CHUNK + 1 gives three.
	return CHUNK + (n + PER_CHUNK - 1) / PER_CHUNK * CHUNK;
}

void write_store (const std::string &path, const __int64 &n) {
	STORE store (Kelo::String<char> (path.c_str ()));
	store.link (false, true);
	store.insert (n);
	for (__int64 i = 0; i < n; i++)
		store.set (i, point (i));
	store.write_file_info ();
}

// A file of the same length with the records at the same offsets.
int open_plain (const std::string &path, const __int64 &n) {
	const int ret = ::open (path.c_str (), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	// posix_fallocate returns an error number instead of setting errno, so any nonzero result is a
	// failure. Reserving the space first means that the later writes need no further growth of the
	// file.
	if (ret < 0 || ::posix_fallocate (ret, 0, length_of (n)) != 0)
		std::abort ();
	return ret;
}

void finish_plain (const int &fd) {
	// fsync comes before close, so the time includes getting the data to the device, and a
	// write-back error ends the run.
	if (::fsync (fd) != 0 || ::close (fd) != 0)
		std::abort ();
}

void write_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	for (auto _ : state)
		write_store (file ("kelo.bin"), n);
	// Only record bytes are counted, not the leading chunk or padding, so the rates of all
	// variants rest on the same amount.
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

// The store as the point cloud saves it: made in a temporary file beside
// its path, synced, then renamed over the store before it.
void write_saved (benchmark::State &state) {
	const __int64 n = state.range (0);
	const Kelo::String<char> path (file ("saved.bin").c_str ());
	for (auto _ : state) {
		Kelo::FileSystemProc::save_file_from (path, [&] (const int &fd) {
			// The store lives inside the callback, so it is destroyed before save_file_from
			// continues with the file.
			STORE store (path);
			store.link (fd);
			store.insert (n);
			for (__int64 i = 0; i < n; i++)
				store.set (i, point (i));
			store.write_file_info ();
		});
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

// The file mapped whole; records copied in one at a time.
void write_mmap (benchmark::State &state) {
	const __int64 n = state.range (0);
	const std::size_t length = std::size_t (length_of (n));
	for (auto _ : state) {
		const int fd = open_plain (file ("plain.bin"), n);
		// MAP_SHARED is what carries the copies into the file; a private mapping would keep them
		// in this process.
		void *const map = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (map == MAP_FAILED)
			std::abort ();
		char *const base = static_cast<char *> (map);
		for (__int64 i = 0; i < n; i++) {
			const POINT record = point (i);
			std::memcpy (base + offset_of (i), &record, sizeof (record));
		}
		// msync must come before munmap, as it works on mapped addresses. MS_SYNC waits for the
		// write-back.
		if (::msync (map, length, MS_SYNC) != 0 || ::munmap (map, length) != 0)
			std::abort ();
		finish_plain (fd);
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

void write_pwrite_chunk (benchmark::State &state) {
	const __int64 n = state.range (0);
	std::vector<POINT> block (static_cast<std::size_t> (PER_CHUNK));
	for (auto _ : state) {
		const int fd = open_plain (file ("plain.bin"), n);
		for (__int64 c = 0; c * PER_CHUNK < n; c++) {
			// The buffer is reused, so clearing it keeps records of the previous chunk out of the
			// tail of a last chunk that is only partly filled.
			std::memset (static_cast<void *> (block.data ()), 0, std::size_t (CHUNK));
			for (__int64 k = 0; k < PER_CHUNK && c * PER_CHUNK + k < n; k++)
				block[std::size_t (k)] = point (c * PER_CHUNK + k);
			// Chunk c starts where offset_of puts record c * PER_CHUNK. A short write counts as a
			// failure.
			if (::pwrite (fd, block.data (), std::size_t (CHUNK), off_t (CHUNK + c * CHUNK)) != ssize_t (CHUNK))
				std::abort ();
		}
		finish_plain (fd);
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

// The file the readers read, written once.
const std::string &read_file (const __int64 &n) {
	// The first call fixes the count for the whole process; later calls get the same file whatever
	// n they pass. The readers must therefore share one count, and all are registered with
	// RECORDS.
	static const std::string ret = [&] () {
		write_store (file ("read.bin"), n);
		return file ("read.bin");
	}();
	return ret;
}

void read_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	const std::string &path = read_file (n);
	for (auto _ : state) {
		STORE store (Kelo::String<char> (path.c_str ()));
		store.link (true, false);
		double sum = 0;
		for (__int64 i = 0; i < n; i++)
			sum += double (store.get (i).mPoint[1]);
		benchmark::DoNotOptimize (sum);
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

void read_mmap (benchmark::State &state) {
	const __int64 n = state.range (0);
	const std::string &path = read_file (n);
	const std::size_t length = std::size_t (length_of (n));
	for (auto _ : state) {
		const int fd = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
		// A failed open is turned into MAP_FAILED, so the one check below covers both calls.
		void *const map = fd < 0 ? MAP_FAILED : ::mmap (nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
		if (map == MAP_FAILED)
			std::abort ();
		const char *const base = static_cast<const char *> (map);
		double sum = 0;
		for (__int64 i = 0; i < n; i++) {
			POINT record;
			std::memcpy (&record, base + offset_of (i), sizeof (record));
			sum += double (record.mPoint[1]);
		}
		benchmark::DoNotOptimize (sum);
		::munmap (map, length);
		::close (fd);
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

void read_pread_chunk (benchmark::State &state) {
	const __int64 n = state.range (0);
	const std::string &path = read_file (n);
	std::vector<POINT> block (static_cast<std::size_t> (PER_CHUNK));
	for (auto _ : state) {
		const int fd = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
		double sum = 0;
		for (__int64 c = 0; c * PER_CHUNK < n; c++) {
			// A short read aborts, and so does a failed open, since pread on a negative descriptor
			// returns -1.
			if (::pread (fd, block.data (), std::size_t (CHUNK), off_t (CHUNK + c * CHUNK)) != ssize_t (CHUNK))
				std::abort ();
			// The second condition stops at record n, so the padding of the last chunk is not
			// summed.
			for (__int64 k = 0; k < PER_CHUNK && c * PER_CHUNK + k < n; k++) {
				POINT record;
				std::memcpy (&record, &block[std::size_t (k)], sizeof (record));
				sum += double (record.mPoint[1]);
			}
		}
		benchmark::DoNotOptimize (sum);
		::close (fd);
	}
	state.SetBytesProcessed (state.iterations () * n * __int64 (sizeof (POINT)));
}

constexpr __int64 RECORDS = 10000000;

// Each iteration handles the whole file, so the count is set by hand instead of being left to the
// library.
BENCHMARK (write_kelo)->Name ("write_records:kelo")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (write_mmap)->Name ("write_records:mmap")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (write_saved)->Name ("write_records:kelo_saved")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (2);
// The same function as in write_records, registered again so that the chunk-wise peer has a Kelo
// row of its own group; read_chunks does likewise.
BENCHMARK (write_kelo)->Name ("write_chunks:kelo")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (write_pwrite_chunk)->Name ("write_chunks:pwrite")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (read_kelo)->Name ("read_records:kelo")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (read_mmap)->Name ("read_records:mmap")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (read_kelo)->Name ("read_chunks:kelo")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (read_pread_chunk)->Name ("read_chunks:pread")->Arg (RECORDS)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
