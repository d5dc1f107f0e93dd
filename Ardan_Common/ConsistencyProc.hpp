#pragma once

// Small routines the processes share so that they behave the same everywhere.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_geometry.hpp"
#include "kelo_runtime.hpp"
#include "kelo_serialization.hpp"
#include "kelo_string.hpp"

namespace Ardan {

class ConsistencyProc {
public:
	// "setting.xml" of the working folder (which ends with "/"), the current
	// directory and the executable's folder, their "_Tessaray" elements
	// merged in that order under an unnamed root. A missing copy takes no
	// part; one that cannot be read or parsed is skipped with a warning.
	static Kelo::XmlParser load_Tessaray_setting_xml (const Kelo::String<char, Kelo::ARGC<-2>> &working_path);

	// Sets exactly count distinct bits of chosen, drawn with random modulo range_.
	static void compute_random_shuffle (const Kelo::Function<__int64 ()> &random, const __int64 &count, const __int64 &range_, Kelo::BitSet<Kelo::ARGC<-2>> &chosen);

	// count of the set bits of set, spread evenly; the last set bit is kept.
	static Kelo::BitSet<Kelo::ARGC<-2>> compute_uniform_sample (const Kelo::BitSet<Kelo::ARGC<-2>> &set, const __int64 &count);

	// Sets the bit mapped by each element's text found in keys (mapped -1: none).
	static void compute_read_array_from_json (const Kelo::Array<Kelo::JsonParser, Kelo::ARGC<-2>> &array, const Kelo::Set<Kelo::String<unsigned char, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> &keys, Kelo::BitSet<Kelo::ARGC<-2>> &group);

	// The same for elements read as integers.
	static void compute_read_array_from_json (const Kelo::Array<Kelo::JsonParser, Kelo::ARGC<-2>> &array, const Kelo::Set<__int64, Kelo::ARGC<-2>> &keys, Kelo::BitSet<Kelo::ARGC<-2>> &group);

	static bool equal_to_zero (const double &x);

	static bool greater_than_zero (const double &x);

	static Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> compute_matrix_with_inverse (const Kelo::Matrix<double> &m);

	// Position i holds j + offset where index[j] == i (the last such j), else -1.
	static Kelo::Array<__int64, Kelo::ARGC<-2>> compute_inverse_index (const Kelo::Array<__int64, Kelo::ARGC<-2>> &index, const __int64 &size, const __int64 &offset);

	// "1h:2m:3.456s", "0m:0.250s"; a negative span is written with a leading "-".
	static Kelo::String<char, Kelo::ARGC<-2>> compute_duration_text (const Kelo::TimePoint &start, const Kelo::TimePoint &end);

	static constexpr double tolerance () noexcept {
		return 1e-9;
	}
};

} // namespace Ardan
