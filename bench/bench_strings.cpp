// Strings and UTF conversions beside their standard-library peers.
#include "kelo_string.hpp"

#include <benchmark/benchmark.h>

#include <codecvt>
#include <locale>
#include <string>

namespace {

// A path: working folder, relative folder, name, extension.
void concat_kelo (benchmark::State &state) {
	const Kelo::String<char> r1x ("/data/projects/scan-0042/");
	const Kelo::String<char> r2x ("panorama_017");
	for (auto _ : state) {
		auto r3x = Kelo::String<char>::concat (r1x, Kelo::Plain<char> ("caches/images/"), r2x, Kelo::Plain<char> (".jpg"));
		benchmark::DoNotOptimize (r3x);
	}
}

void concat_std (benchmark::State &state) {
	const std::string r1x ("/data/projects/scan-0042/");
	const std::string r2x ("panorama_017");
	for (auto _ : state) {
		std::string r3x = r1x + "caches/images/" + r2x + ".jpg";
		benchmark::DoNotOptimize (r3x);
	}
}

// Mixed ASCII, two- and three-byte characters and pairs.
std::string sample_utf8 () {
	std::string ret;
	for (int i = 0; i < 64; i++)
		ret += "room_\xC3\xA9t\xC3\xA9 \xE5\xAE\xA2\xE5\x8E\x85 \xF0\x9F\x98\x80 ";
	return ret;
}

void utf8_kelo (benchmark::State &state) {
	const std::string r1x = sample_utf8 ();
	const Kelo::String<unsigned char> r2x (reinterpret_cast<const unsigned char *> (r1x.c_str ()));
	for (auto _ : state) {
		auto r3x = Kelo::StringProc::cvt_u8s_u16s (r2x);
		auto r4x = Kelo::StringProc::cvt_u16s_u8s (r3x);
		benchmark::DoNotOptimize (r4x);
	}
	state.SetBytesProcessed (state.iterations () * __int64 (r1x.size ()));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void utf8_std (benchmark::State &state) {
	const std::string r1x = sample_utf8 ();
	std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> rax;
	for (auto _ : state) {
		auto r3x = rax.from_bytes (r1x);
		auto r4x = rax.to_bytes (r3x);
		benchmark::DoNotOptimize (r4x);
	}
	state.SetBytesProcessed (state.iterations () * __int64 (r1x.size ()));
}
#pragma GCC diagnostic pop

} // namespace

BENCHMARK (concat_kelo)->Name ("concat_path:kelo");
BENCHMARK (concat_std)->Name ("concat_path:std_string");
BENCHMARK (utf8_kelo)->Name ("utf8_utf16_round_trip:kelo");
BENCHMARK (utf8_std)->Name ("utf8_utf16_round_trip:codecvt");
