// The colouring's readers of outside input on any bytes: chunk.json against
// a small final.bin, final.bin itself (header and length) under a chunk
// range from the input, and info.json with the chunk file it lists. Each
// either reads or fails with a Kelo::Exception.
#include "PointCloudColorProcess.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Impl = Ardan::PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;

const std::string &folder () {
	static const std::string ret = [] () {
		char rax[] = "/tmp/fuzz_colour_XXXXXX";
		if (::mkdtemp (rax) == nullptr)
			std::abort ();
		return std::string (rax) + "/";
	}();
	return ret;
}

void write_bytes (const std::string &path, const std::uint8_t *data, const std::size_t &size) {
	FILE *const r1x = std::fopen (path.c_str (), "wb");
	if (r1x == nullptr)
		std::abort ();
	if (size > 0 && std::fwrite (data, 1, size, r1x) != size)
		std::abort ();
	std::fclose (r1x);
}

// A store of eight records, written once.
const std::string &small_store () {
	static const std::string ret = [] () {
		const std::string rax = folder () + "small.bin";
		Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> rbx (Kelo::String<char> (rax.c_str ()));
		rbx.link (false, true);
		rbx.insert (8);
		for (__int64 i = 0; i < 8; i++) {
			Impl::NDS_mFinalPointCloud r1x {};
			r1x.mPanoramaIndex = i;
			rbx.set (i, r1x);
		}
		rbx.write_file_info ();
		return rax;
	}();
	return ret;
}

Kelo::Buffer<unsigned char, ARGC<-2>> bytes_of (const std::uint8_t *data, const std::size_t &size) {
	const __int64 length = __int64 (size);
	Kelo::Buffer<unsigned char, ARGC<-2>> ret (length);
	if (size > 0)
		std::memcpy (ret.self (), data, size);
	return ret;
}

void chunk_json (const std::uint8_t *data, const std::size_t &size) {
	const Kelo::JsonParser r1x (bytes_of (data, size));
	Kelo::Buffer<Impl::NDS_mFinalPointCloudChunk, ARGC<-2>> rax;
	__int64 total = 0;
	Impl::read_chunk_list (r1x, rax, total);
	const auto rbx = Impl::read_final_cloud (Kelo::String<char> (small_store ().c_str ()), rax, total);
	if (rbx.size () != total)
		__builtin_trap ();
}

void final_bin (const std::uint8_t *data, const std::size_t &size) {
	if (size < 16)
		return;
	Kelo::Buffer<Impl::NDS_mFinalPointCloudChunk, ARGC<-2>> rax (1);
	std::int64_t r1x[2];
	std::memcpy (r1x, data, 16);
	// a small range, so a good store of any length is read whole
	rax[0].mBegin = r1x[0] % 64;
	rax[0].mLength = r1x[1] % 64;
	rax[0].mEnd = rax[0].mBegin + rax[0].mLength;
	const std::string r2x = folder () + "final.bin";
	write_bytes (r2x, data + 16, size - 16);
	(void) Impl::read_final_cloud (Kelo::String<char> (r2x.c_str ()), rax, rax[0].mLength);
}

// info.json, a line "--", then the bytes of the one chunk file it may name
// ("Resampling_0.ply").
void info_json (const std::uint8_t *data, const std::size_t &size) {
	const std::string r1x (reinterpret_cast<const char *> (data), size);
	const std::size_t r2x = r1x.find ("\n--\n");
	const std::string r3x = r1x.substr (0, r2x);
	const std::string r4x = folder () + "resampling/";
	::mkdir (r4x.c_str (), 0700);
	const std::string r5x = r2x == std::string::npos ? std::string () : r1x.substr (r2x + 4);
	write_bytes (r4x + "Resampling_0.ply", reinterpret_cast<const std::uint8_t *> (r5x.data ()), r5x.size ());
	const auto rax = Impl::read_info_json (bytes_of (reinterpret_cast<const std::uint8_t *> (r3x.data ()), r3x.size ()));
	const auto rbx = Impl::merge_chunk_files (Kelo::String<char> (r4x.c_str ()), rax);
	if (rbx.size () < 262)
		__builtin_trap ();
}

} // namespace

// The first byte picks the reader.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	if (size == 0)
		return 0;
	try {
		switch (data[0] % 3) {
		case 0:
			chunk_json (data + 1, size - 1);
			break;
		case 1:
			final_bin (data + 1, size - 1);
			break;
		default:
			info_json (data + 1, size - 1);
			break;
		}
	} catch (const Kelo::Exception &) {
	}
	return 0;
}
