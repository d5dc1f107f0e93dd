// The JSON reader and writer on a 50 MB document shaped like a scan's
// vision.json, beside RapidJSON's DOM and nlohmann::json.
#include "kelo_serialization.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace {

using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;
using Kelo::STRU8;

// Thirteen significant digits with sign, point and exponent fit easily into 32 characters.
// to_chars writes no terminator, so the end comes from the returned pointer.
void put (std::string &out, const double &value) {
	char digits[32];
	const auto result = std::to_chars (digits, digits + 32, value, std::chars_format::general, 13);
	out.append (digits, result.ptr);
}

// The longest 64-bit value takes 20 characters with its sign. Callers have to pass exactly __int64
// or double: an int or an unsigned value converts equally well to both, and the call would be
// ambiguous.
void put (std::string &out, const __int64 &value) {
	char digits[24];
	const auto result = std::to_chars (digits, digits + 24, value);
	out.append (digits, result.ptr);
}

// Panoramas with a name, a pose, a 4 x 4 matrix and a visibility list, up
// to about 50 MB.
const std::string &vision_json () {
	// Generated on the first call and kept until exit, so all benchmarks work on the same text.
	// The seed is fixed, so the document does not change from run to run.
	static const std::string ret = [] () {
		std::string out;
		// Leaves about 2 MB above the size at which the loop stops, so the last panorama fits
		// without a reallocation.
		out.reserve (52u << 20);
		std::uint64_t seed = 88172645463325252ULL;
		const auto next = [&] () {
			// Shifts and exclusive ors turn zero into zero, so the seed must not be zero, or every
			// draw would be zero.
			seed ^= seed << 13;
			seed ^= seed >> 7;
			seed ^= seed << 17;
			return seed;
		};
		const auto real = [&] () {
			// Gives about -1000 to 1000, with a small second term for more digits: draws of
			// 1500000 and 250 give 500 + 0.000025. The cast to a signed type comes before the
			// subtraction, which would otherwise wrap for small draws.
			return double (__int64 (next () % 2000001) - 1000000) / 1000.0 + double (next () % 1000) * 1e-7;
		};
		out += "{\r\n\t\"version\":\"1.0\"\r\n,\t\"panoramas\":[";
		// The size is tested only between panoramas, so the text ends with a complete one,
		// slightly past 50 MB.
		for (__int64 i = 0; out.size () < (50u << 20); i++) {
			// The comma leads each later element, so nothing has to be removed after the last one.
			out += i == 0 ? "\r\n\t\t{" : "\r\n,\t\t{";
			out += "\r\n\t\t\t\"id\":";
			put (out, i);
			out += "\r\n,\t\t\t\"name\":\"pano_";
			put (out, i);
			out += "\"\r\n,\t\t\t\"pose\":{\"position\":[";
			for (int k = 0; k < 3; k++) {
				if (k > 0)
					out += ',';
				put (out, real ());
			}
			out += "],\"rotation\":[";
			for (int k = 0; k < 4; k++) {
				if (k > 0)
					out += ',';
				// Brings the components to about -1 to 1; the four are drawn independently and not
				// normalized.
				put (out, real () / 1000.0);
			}
			out += "]}\r\n,\t\t\t\"matrix\":[";
			for (int r = 0; r < 4; r++) {
				out += r == 0 ? "[" : ",[";
				for (int k = 0; k < 4; k++) {
					if (k > 0)
						out += ',';
					put (out, real ());
				}
				out += ']';
			}
			out += "]\r\n,\t\t\t\"visibles\":[";
			// Between 100 and 299 entries, so the lists of small integers make up much of the
			// text.
			const int n = 100 + int (next () % 200);
			for (int k = 0; k < n; k++) {
				if (k > 0)
					out += ',';
				put (out, __int64 (next () % 40000));
			}
			out += "]\r\n,\t\t\t\"valid\":true\r\n\t\t}";
		}
		out += "\r\n\t]\r\n}";
		return out;
	} ();
	return ret;
}

void parse_kelo (benchmark::State &state) {
	const std::string &data = vision_json ();
	for (auto _ : state) {
		// The parser gets a pointer and a length; the text behind them is static and outlives
		// every document.
		const Kelo::JsonParser document (reinterpret_cast<const unsigned char *> (data.data ()), __int64 (data.size ()));
		benchmark::DoNotOptimize (document.index ());
	}
	// All three parsers count the same input size, so their byte rates compare directly.
	state.SetBytesProcessed (state.iterations () * __int64 (data.size ()));
}

void parse_rapidjson (benchmark::State &state) {
	const std::string &data = vision_json ();
	for (auto _ : state) {
		rapidjson::Document document;
		// This form of Parse leaves its input untouched, so each iteration reads the same text.
		document.Parse (data.data (), data.size ());
		benchmark::DoNotOptimize (document.HasParseError ());
	}
	state.SetBytesProcessed (state.iterations () * __int64 (data.size ()));
}

void parse_nlohmann (benchmark::State &state) {
	const std::string &data = vision_json ();
	for (auto _ : state) {
		auto document = nlohmann::json::parse (data);
		benchmark::DoNotOptimize (document.size ());
	}
	state.SetBytesProcessed (state.iterations () * __int64 (data.size ()));
}

// Writes a parsed tree back: a token that reads as a number or a literal
// unquoted, any other text as a string.
void write_node (Kelo::TextWriter<unsigned char> &writer, Kelo::TextRepeater<unsigned char> &repeater, const Kelo::JsonParser &node) {
	const __int64 kind = node.type ();
	if (kind == Kelo::JsonParser::NODE_VALUE) {
		const auto text = node.value_view ();
		// An empty text gives 0, which matches none of the tests below, so it is written as a
		// quoted empty string.
		const unsigned char first = text.size () == 0 ? 0 : text.self ()[0];
		// Only the first character decides. The generated names fit this: pano_7 starts with p and
		// goes to the quoted branch.
		if (first == '-' || (first >= '0' && first <= '9') || first == 't' || first == 'f')
			writer.write (text);
		else
			Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, node.value ());
		return;
	}
	if (kind == Kelo::JsonParser::NODE_NULL) {
		writer.write ("null"_u8);
		return;
	}
	// Values and null have returned by now, so whatever is not an array is written as an object.
	const bool is_array = kind == Kelo::JsonParser::NODE_ARRAY;
	writer.write (STRU8 (is_array ? '[' : '{'));
	// Tested before the guard below takes the repeater. One repeater is passed down the whole
	// recursion, which is how a nested call learns its depth.
	if (repeater.depth () >= 3)
		repeater.begin_inline ();
	{
		// The inner block ends the guard before the repeater is written for the closing bracket,
		// so that bracket belongs to the outer level.
		Kelo::ScopedGuard<Kelo::TextRepeater<unsigned char>> anonymous (repeater);
		if (is_array) {
			for (const auto &i : node.child_array ()) {
				// Written before every element including the first; telling the first from the
				// others is left to the repeater, as no index is kept here.
				writer.write (repeater);
				write_node (writer, repeater, i);
			}
		} else {
			// Members are visited by name and each child is then looked up by that name, so the
			// lookups are part of the measured writing.
			for (const auto &i : node.member_names ()) {
				writer.write (repeater);
				Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, i);
				writer.write (STRU8 (':'));
				write_node (writer, repeater, node.child (i));
			}
		}
	}
	writer.write (repeater);
	writer.write (STRU8 (is_array ? ']' : '}'));
}

void write_kelo (benchmark::State &state) {
	const std::string &data = vision_json ();
	const Kelo::JsonParser document (reinterpret_cast<const unsigned char *> (data.data ()), __int64 (data.size ()));
	// Allocated once outside the loop, at twice the input size to leave room for the layout the
	// writer adds.
	auto buffer = Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (data.size ()) * 2);
	__int64 written = 0;
	for (auto _ : state) {
		Kelo::TextWriter<unsigned char> writer (buffer);
		// Made anew for each pass, so no nesting state carries over from the previous one.
		Kelo::TextRepeater<unsigned char> repeater (TEXT ("\t"_u8), TEXT (","_u8));
		write_node (writer, repeater, document);
		written = writer.length ();
		benchmark::DoNotOptimize (written);
	}
	// Counts the bytes written, not those read. The writers lay out their text differently, so the
	// byte rates refer to different outputs.
	state.SetBytesProcessed (state.iterations () * written);
}

void write_rapidjson (benchmark::State &state) {
	const std::string &data = vision_json ();
	rapidjson::Document document;
	document.Parse (data.data (), data.size ());
	__int64 written = 0;
	for (auto _ : state) {
		// Starts empty in every iteration, so its growth is timed along with the writing.
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer (buffer);
		document.Accept (writer);
		written = __int64 (buffer.GetSize ());
		benchmark::DoNotOptimize (written);
	}
	state.SetBytesProcessed (state.iterations () * written);
}

void write_nlohmann (benchmark::State &state) {
	const std::string &data = vision_json ();
	const auto document = nlohmann::json::parse (data);
	__int64 written = 0;
	for (auto _ : state) {
		// Without arguments dump writes compact text with no indentation.
		const std::string text = document.dump ();
		written = __int64 (text.size ());
		benchmark::DoNotOptimize (written);
	}
	state.SetBytesProcessed (state.iterations () * written);
}

// Our parser is registered once per peer because the ratio table keeps a single peer for each name
// before the colon; a second one would replace the first.
BENCHMARK (parse_kelo)->Name ("json_parse_vs_rapidjson:kelo")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (parse_rapidjson)->Name ("json_parse_vs_rapidjson:rapidjson")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (parse_kelo)->Name ("json_parse_vs_nlohmann:kelo")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (parse_nlohmann)->Name ("json_parse_vs_nlohmann:nlohmann")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (write_kelo)->Name ("json_write_vs_rapidjson:kelo")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (write_rapidjson)->Name ("json_write_vs_rapidjson:rapidjson")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (write_kelo)->Name ("json_write_vs_nlohmann:kelo")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (write_nlohmann)->Name ("json_write_vs_nlohmann:nlohmann")->Unit (benchmark::kMillisecond)->MinTime (1.0);

} // namespace
