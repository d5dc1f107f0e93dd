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
		char name_template[] = "/tmp/fuzz_colour_XXXXXX";
		if (::mkdtemp (name_template) == nullptr)
			std::abort ();
		return std::string (name_template) + "/";
	}();
	return ret;
}

void write_bytes (const std::string &path, const std::uint8_t *data, const std::size_t &size) {
	FILE *const file = std::fopen (path.c_str (), "wb");
	if (file == nullptr)
		std::abort ();
	if (size > 0 && std::fwrite (data, 1, size, file) != size)
		std::abort ();
	std::fclose (file);
}

// A store of eight records, written once.
const std::string &small_store () {
	static const std::string ret = [] () {
		const std::string path = folder () + "small.bin";
		Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (Kelo::String<char> (path.c_str ()));
		store.link (false, true);
		store.insert (8);
		for (__int64 i = 0; i < 8; i++) {
			Impl::NDS_mFinalPointCloud record {};
			record.mPanoramaIndex = i;
			store.set (i, record);
		}
		store.write_file_info ();
		return path;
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
	const Kelo::JsonParser json (bytes_of (data, size));
	Kelo::Buffer<Impl::NDS_mFinalPointCloudChunk, ARGC<-2>> chunks;
	__int64 total = 0;
	Impl::read_chunk_list (json, chunks, total);
	const auto cloud = Impl::read_final_cloud (Kelo::String<char> (small_store ().c_str ()), chunks, total);
	if (cloud.size () != total)
		__builtin_trap ();
}

void final_bin (const std::uint8_t *data, const std::size_t &size) {
	if (size < 16)
		return;
	Kelo::Buffer<Impl::NDS_mFinalPointCloudChunk, ARGC<-2>> chunks (1);
	std::int64_t range[2];
	std::memcpy (range, data, 16);
	// a small range, so a good store of any length is read whole
	chunks[0].mBegin = range[0] % 64;
	chunks[0].mLength = range[1] % 64;
	chunks[0].mEnd = chunks[0].mBegin + chunks[0].mLength;
	const std::string final_path = folder () + "final.bin";
	write_bytes (final_path, data + 16, size - 16);
	(void) Impl::read_final_cloud (Kelo::String<char> (final_path.c_str ()), chunks, chunks[0].mLength);
}

// info.json, a line "--", then the bytes of the one chunk file it may name
// ("Resampling_0.ply").
void info_json (const std::uint8_t *data, const std::size_t &size) {
	const std::string text (reinterpret_cast<const char *> (data), size);
	const std::size_t cut = text.find ("\n--\n");
	const std::string info_text = text.substr (0, cut);
	const std::string chunk_folder = folder () + "resampling/";
	::mkdir (chunk_folder.c_str (), 0700);
	const std::string chunk_bytes = cut == std::string::npos ? std::string () : text.substr (cut + 4);
	write_bytes (chunk_folder + "Resampling_0.ply", reinterpret_cast<const std::uint8_t *> (chunk_bytes.data ()), chunk_bytes.size ());
	const auto info = Impl::read_info_json (bytes_of (reinterpret_cast<const std::uint8_t *> (info_text.data ()), info_text.size ()));
	const auto merged = Impl::merge_chunk_files (Kelo::String<char> (chunk_folder.c_str ()), info);
	if (merged.size () < 262)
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
