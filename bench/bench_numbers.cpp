// Number text beside the standard conversions: a million mixed numbers
// written and parsed.
#include "kelo_stream.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A multiple of four, so the four kinds of value in numbers () get exactly 250,000 values each.
constexpr std::size_t kCount = 1000000;

// Random bit patterns, short decimals, integers and scaled values.
const std::vector<double> &numbers () {
	static const std::vector<double> ret = [] () {
		std::vector<double> values;
		std::mt19937_64 rng (42);
		while (values.size () < kCount) {
			double x = 0;
			// The kind follows from the values kept so far, not from the attempts: a value dropped
			// below as not finite is drawn again as the same kind.
			switch (values.size () % 4) {
			case 0: {
				// All 64 bits are random, so the exponents spread over the whole range of double,
				// and a few patterns are infinities or NaNs.
				const std::uint64_t bits = rng ();
				std::memcpy (&x, &bits, sizeof (x));
				break;
			}
			case 1:
				// The remainder is unsigned and must become signed before the subtraction, or half
				// the values would wrap around. The result runs from -1000 to 999.999 in steps of
				// 0.001: a remainder of 1,234 gives -998.766.
				x = double (__int64 (rng () % 2000000) - 1000000) / 1000;
				break;
			case 2:
				x = double (rng () % 100000000);
				break;
			default:
				// The power of ten runs from -30 to 29, so both very small and very large
				// magnitudes occur.
				x = double (rng () % 1000000) * std::pow (10.0, double (int (rng () % 60) - 30));
				break;
			}
			if (std::isfinite (x))
				values.push_back (x);
		}
		return values;
	}();
	return ret;
}

const std::vector<__int64> &integers () {
	static const std::vector<__int64> ret = [] () {
		std::vector<__int64> values;
		std::mt19937_64 rng (43);
		// The shift by 0 to 63 bits spreads the values over all digit counts; without it nearly
		// all would have 18 or 19 digits. Every second value has its sign turned.
		for (std::size_t i = 0; i < kCount; i++)
			values.push_back (__int64 (rng () >> (rng () % 64)) * (i % 2 == 0 ? 1 : -1));
		return values;
	}();
	return ret;
}

// The numbers as our text, one blank after each.
template <class T>
const std::string &text_of (const std::vector<T> &values) {
	// Built once per T from the list of the first call; a later call with another list of the same
	// T would get the old text. It works because each T here has one list: numbers () for double,
	// integers () for __int64.
	static const std::string ret = [&] () {
		std::string text (values.size () * 32, '\0');
		Kelo::TextWriter<char> writer (Kelo::Buffer<char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, text.data (), __int64 (text.size ())));
		for (const T &i : values) {
			writer.write (i);
			writer.write (' ');
		}
		// Cuts the unused rest but keeps the blank after the last number, which the parsers step
		// over like the others.
		text.resize (std::size_t (writer.length ()));
		return text;
	}();
	return ret;
}

template <class T>
void write_kelo (benchmark::State &state, const std::vector<T> &values) {
	// Allocated before the timed loop and reused, so that an iteration measures the writing and
	// not the allocation.
	std::string out (values.size () * 32, '\0');
	for (auto _ : state) {
		Kelo::TextWriter<char> writer (Kelo::Buffer<char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, out.data (), __int64 (out.size ())));
		for (const T &i : values) {
			writer.write (i);
			writer.write (' ');
		}
		benchmark::DoNotOptimize (out.data ());
	}
	state.SetItemsProcessed (state.iterations () * __int64 (values.size ()));
}

// The format arguments go straight to std::to_chars: none gives the shortest text that reads back
// to the same double, or the plain integer overload.
template <class T, class... ARGS>
void write_std (benchmark::State &state, const std::vector<T> &values, ARGS... format) {
	// The shortest text of a double takes at most 24 characters and an __int64 at most 20, so with
	// the blank each value stays below its 32 bytes and the end is not reached.
	std::string out (values.size () * 32, '\0');
	for (auto _ : state) {
		char *i = out.data ();
		char *const end = out.data () + out.size ();
		for (const T &v : values) {
			i = std::to_chars (i, end, v, format...).ptr;
			*i++ = ' ';
		}
		benchmark::DoNotOptimize (out.data ());
	}
	state.SetItemsProcessed (state.iterations () * __int64 (values.size ()));
}

template <class T>
void parse_kelo (benchmark::State &state, const std::vector<T> &values) {
	// Both parsers read this same text, made before the timed loop starts.
	const std::string &text = text_of (values);
	for (auto _ : state) {
		Kelo::TextReader<char> reader (Kelo::Buffer<char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, text.data (), __int64 (text.size ())));
		T sum = 0;
		for (std::size_t k = 0; k < values.size (); k++) {
			T v = 0;
			reader.read (v);
			char blank;
			reader.read (blank);
			sum += v;
		}
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * __int64 (values.size ()));
}

template <class T>
void parse_std (benchmark::State &state, const std::vector<T> &values) {
	const std::string &text = text_of (values);
	for (auto _ : state) {
		const char *i = text.data ();
		const char *const end = text.data () + text.size ();
		T sum = 0;
		for (std::size_t k = 0; k < values.size (); k++) {
			T v = 0;
			// The returned pointer is just behind the number, and one more skips the blank. In "12
			// 7 " the first call stops at offset 2 and the next starts at 3; after the last number
			// i equals end.
			i = std::from_chars (i, end, v).ptr + 1;
			sum += v;
		}
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * __int64 (values.size ()));
}

void write_real_kelo (benchmark::State &state) {
	write_kelo (state, numbers ());
}

void write_real_std (benchmark::State &state) {
	write_std (state, numbers ());
}

void write_real13_std (benchmark::State &state) {
	write_std (state, numbers (), std::chars_format::general, 13);
}

void parse_real_kelo (benchmark::State &state) {
	parse_kelo (state, numbers ());
}

void parse_real_std (benchmark::State &state) {
	parse_std (state, numbers ());
}

void write_int_kelo (benchmark::State &state) {
	write_kelo (state, integers ());
}

void write_int_std (benchmark::State &state) {
	write_std (state, integers ());
}

void parse_int_kelo (benchmark::State &state) {
	parse_kelo (state, integers ());
}

void parse_int_std (benchmark::State &state) {
	parse_std (state, integers ());
}

} // namespace

BENCHMARK (write_real_kelo)->Name ("write_real:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (write_real_std)->Name ("write_real:to_chars_shortest")->Unit (benchmark::kMillisecond);
// The same function as write_real:kelo under a second name, which gives the 13-digit std run a
// partner with its own prefix.
BENCHMARK (write_real_kelo)->Name ("write_real13:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (write_real13_std)->Name ("write_real13:to_chars_general13")->Unit (benchmark::kMillisecond);
BENCHMARK (parse_real_kelo)->Name ("parse_real:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (parse_real_std)->Name ("parse_real:from_chars")->Unit (benchmark::kMillisecond);
BENCHMARK (write_int_kelo)->Name ("write_int:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (write_int_std)->Name ("write_int:to_chars")->Unit (benchmark::kMillisecond);
BENCHMARK (parse_int_kelo)->Name ("parse_int:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (parse_int_std)->Name ("parse_int:from_chars")->Unit (benchmark::kMillisecond);
