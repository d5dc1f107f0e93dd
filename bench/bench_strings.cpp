// Strings and UTF conversions beside their standard-library peers.
#include "kelo_string.hpp"

#include <benchmark/benchmark.h>

#include <codecvt>
#include <locale>
#include <string>

namespace {

// A path: working folder, relative folder, name, extension.
void concat_kelo (benchmark::State &state) {
	// Both strings are built before the loop, so a pass times only the joining: 25 + 14 + 12 + 4 =
	// 55 characters.
	const Kelo::String<char> folder ("/data/projects/scan-0042/");
	const Kelo::String<char> name ("panorama_017");
	for (auto _ : state) {
		auto path = Kelo::String<char>::concat (folder, Kelo::Plain<char> ("caches/images/"), name, Kelo::Plain<char> (".jpg"));
		benchmark::DoNotOptimize (path);
	}
}

void concat_std (benchmark::State &state) {
	const std::string folder ("/data/projects/scan-0042/");
	const std::string name ("panorama_017");
	for (auto _ : state) {
		// The first + makes a new string and the later ones append to that temporary, which may
		// have to grow on the way to 55 characters.
		std::string path = folder + "caches/images/" + name + ".jpg";
		benchmark::DoNotOptimize (path);
	}
}

// Mixed ASCII, two- and three-byte characters and pairs.
std::string sample_utf8 () {
	std::string ret;
	// One round is 23 bytes of UTF-8 but 15 UTF-16 units, so the 64 rounds give 1472 bytes and 960
	// units. A hex escape takes in every hex digit after it; the t after the first \xA9 is not one
	// and so ends it.
	for (int i = 0; i < 64; i++)
		ret += "room_\xC3\xA9t\xC3\xA9 \xE5\xAE\xA2\xE5\x8E\x85 \xF0\x9F\x98\x80 ";
	return ret;
}

void utf8_kelo (benchmark::State &state) {
	const std::string sample = sample_utf8 ();
	const Kelo::String<unsigned char> utf8 (reinterpret_cast<const unsigned char *> (sample.c_str ()));
	for (auto _ : state) {
		auto utf16 = Kelo::StringProc::cvt_u8s_u16s (utf8);
		auto back = Kelo::StringProc::cvt_u16s_u8s (utf16);
		benchmark::DoNotOptimize (back);
	}
	// Counts the UTF-8 bytes once per pass though a pass converts there and back; utf8_std counts
	// alike, so the two rates compare.
	state.SetBytesProcessed (state.iterations () * __int64 (sample.size ()));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void utf8_std (benchmark::State &state) {
	const std::string sample = sample_utf8 ();
	std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
	for (auto _ : state) {
		auto utf16 = converter.from_bytes (sample);
		auto back = converter.to_bytes (utf16);
		benchmark::DoNotOptimize (back);
	}
	state.SetBytesProcessed (state.iterations () * __int64 (sample.size ()));
}
#pragma GCC diagnostic pop

} // namespace

BENCHMARK (concat_kelo)->Name ("concat_path:kelo");
BENCHMARK (concat_std)->Name ("concat_path:std_string");
BENCHMARK (utf8_kelo)->Name ("utf8_utf16_round_trip:kelo");
BENCHMARK (utf8_std)->Name ("utf8_utf16_round_trip:codecvt");
