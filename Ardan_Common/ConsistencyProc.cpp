#include "ConsistencyProc.hpp"

#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_math.hpp"
#include "kelo_stream.hpp"

#include <string>

namespace Ardan {

using Kelo::ARGC;
using namespace Kelo::Literals;

namespace {

// Why a copy could not be used: the operating system's reason, where the
// reading stopped, and the check's text.
std::string unreadable_reason (const Kelo::Exception &failure) noexcept {
	try {
		std::string ret;
		const Kelo::Exception::CONTEXT_PACK *const context = failure.context ();
		if (context != nullptr) {
			for (const std::string *i : {&context->mReason, &context->mDetail})
				if (!i->empty ())
					ret += *i + ": ";
		}
		return ret + failure.what ();
	} catch (...) {
		return std::string ();
	}
}

// The "_Tessaray" element of one copy into slot; a copy that exists but
// cannot be read or parsed is left empty with one warning naming it and
// the reason.
void load_setting_copy (const Kelo::String<char> &path, Kelo::XmlParser &slot) {
	if (!Kelo::FileSystemProc::find_file (path))
		return;
	std::string reason;
	Kelo::_CALL_TRY_ ([&] () {
		try {
			const auto text = Kelo::FileSystemProc::load_file (path);
			const Kelo::XmlParser document (text);
			slot = document.child ("_Tessaray"_u8);
		} catch (const Kelo::Exception &failure) {
			reason = unreadable_reason (failure);
			throw;
		}
	}, [&] () {
		slot = Kelo::XmlParser ();
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		if (reason.empty ())
			console.warn ("skip unreadable setting file : ", path);
		else
			console.warn ("skip unreadable setting file : ", path, ": ", Kelo::String<char> (reason.c_str ()));
	});
}

} // namespace

Kelo::XmlParser ConsistencyProc::load_Tessaray_setting_xml (const Kelo::String<char, ARGC<-2>> &working_path) {
	Kelo::Array<Kelo::XmlParser, ARGC<-2>> copies (3);
	const Kelo::String<char> working_file = working_path + Kelo::String<char> ("setting.xml");
	load_setting_copy (working_file, copies[0]);
	// A place that cannot be named (a removed current directory) stays an
	// empty path, which names no file.
	Kelo::String<char> current_file;
	Kelo::_CALL_TRY_ ([&] () {
		current_file = Kelo::RuntimeProc::working_directory () + Kelo::String<char> ("setting.xml");
	}, [] () {});
	if (!Kelo::FileSystemProc::identical_file (working_file, current_file))
		load_setting_copy (current_file, copies[1]);
	Kelo::String<char> module_file;
	Kelo::_CALL_TRY_ ([&] () {
		module_file = Kelo::RuntimeProc::module_directory () + Kelo::String<char> ("setting.xml");
	}, [] () {});
	if (!Kelo::FileSystemProc::identical_file (working_file, module_file) && !Kelo::FileSystemProc::identical_file (current_file, module_file))
		load_setting_copy (module_file, copies[2]);
	return Kelo::XmlParser (copies);
}

void ConsistencyProc::compute_random_shuffle (const Kelo::Function<__int64 ()> &random, const __int64 &count, const __int64 &range_, Kelo::BitSet<ARGC<-2>> &chosen) {
	dynamic_assert (range_ > 0);
	dynamic_assert (count >= 0 && count <= range_);
	dynamic_assert (chosen.size () == range_);
	chosen.clear ();
	// A function that keeps repeating drawn indices (or cannot reach the
	// rest, for a range past its values) would never finish: this many
	// repeats in a row fail; a fair source gets there about once in e^64.
	const __int64 r1x = range_ * 64 + 64;
	// Counted as bits turn on: the same as recounting after every draw.
	__int64 drawn = 0;
	__int64 repeats = 0;
	while (drawn < count) {
		const __int64 index = random.invoke () % range_;
		auto bit = chosen.get (index);
		if (bool (bit)) {
			repeats++;
			const __int64 &rcx = repeats;
			dynamic_assert (rcx < r1x);
			continue;
		}
		bit = true;
		drawn++;
		repeats = 0;
	}
}

Kelo::BitSet<ARGC<-2>> ConsistencyProc::compute_uniform_sample (const Kelo::BitSet<ARGC<-2>> &set, const __int64 &count) {
	const __int64 bits = set.size ();
	Kelo::BitSet<ARGC<-2>> ret (bits);
	const __int64 ones = set.length ();
	// More than all is all, and none or fewer is none (the sum never reaches
	// the first step): the clamp keeps the running sum far from overflow.
	const __int64 take = count < 0 ? 0 : count < ones ? count : ones;
	__int64 sum = 0;
	__int64 threshold = ones;
	for (__int64 i = set.first_set (); i != Kelo::VAR_NONE; i = set.next_set (i)) {
		sum += take;
		if (sum < threshold)
			continue;
		ret.get (i) = true;
		threshold += ones;
	}
	return ret;
}

namespace {

template <class K, class F>
void read_array_from_json (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &array, const Kelo::Set<K, ARGC<-2>> &keys, Kelo::BitSet<ARGC<-2>> &group, F &&read) {
	for (__int64 i = 0; i < array.size (); i++) {
		const K key = read (array[i]);
		if (keys.find (key) == Kelo::VAR_NONE)
			continue;
		const __int64 ix = keys.map (key);
		if (ix == -1)
			continue;
		dynamic_assert (ix >= 0 && ix < group.size ());
		group.get (ix) = true;
	}
}

} // namespace

void ConsistencyProc::compute_read_array_from_json (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &array, const Kelo::Set<Kelo::String<unsigned char, ARGC<-2>>, ARGC<-2>> &keys, Kelo::BitSet<ARGC<-2>> &group) {
	read_array_from_json (array, keys, group, [] (const Kelo::JsonParser &item) {
		return item.value (Kelo::String<unsigned char, ARGC<-2>> ());
	});
}

void ConsistencyProc::compute_read_array_from_json (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &array, const Kelo::Set<__int64, ARGC<-2>> &keys, Kelo::BitSet<ARGC<-2>> &group) {
	read_array_from_json (array, keys, group, [] (const Kelo::JsonParser &item) {
		return item.value (__int64 (-1));
	});
}

bool ConsistencyProc::equal_to_zero (const double &x) {
	return Kelo::MathProc::abs (x) < tolerance ();
}

bool ConsistencyProc::greater_than_zero (const double &x) {
	if (Kelo::MathProc::abs (x) < tolerance ())
		return false;
	return x >= 0;
}

Kelo::Array<Kelo::Matrix<double>, ARGC<2>> ConsistencyProc::compute_matrix_with_inverse (const Kelo::Matrix<double> &m) {
	return Kelo::Array<Kelo::Matrix<double>, ARGC<2>> {m, m.inverse ()};
}

Kelo::Array<__int64, ARGC<-2>> ConsistencyProc::compute_inverse_index (const Kelo::Array<__int64, ARGC<-2>> &index, const __int64 &size, const __int64 &offset) {
	Kelo::Array<__int64, ARGC<-2>> ret (size);
	for (__int64 i = 0; i < ret.size (); i++)
		ret[i] = -1;
	for (__int64 j = 0; j < index.size (); j++) {
		__int64 position = 0;
		// Positions and offsets come from our own tables, but a sum past the
		// range is refused rather than wrapped.
		__int64 &r1x = position;
		dynamic_assert (!__builtin_add_overflow (j, offset, &r1x));
		ret[index[j]] = position;
	}
	return ret;
}

Kelo::String<char, ARGC<-2>> ConsistencyProc::compute_duration_text (const Kelo::TimePoint &start, const Kelo::TimePoint &end) {
	const Kelo::Duration elapsed = end - start;
	// Total milliseconds of 100-ns ticks: never the most negative integer.
	const __int64 total = elapsed.milliseconds ();
	const __int64 magnitude = total < 0 ? -total : total;
	const __int64 hours = magnitude / 3600000;
	const __int64 minutes = magnitude / 60000 % 60;
	const __int64 seconds = magnitude / 1000 % 60;
	const __int64 millis = magnitude % 1000;
	return Kelo::String<char, ARGC<-2>> (Kelo::Function<void (Kelo::TextWriter<char> &)> ([&] (Kelo::TextWriter<char> &writer) {
		if (total < 0)
			writer.write ('-');
		if (hours != 0) {
			writer.write (hours);
			writer.write ("h:");
		}
		writer.write (minutes);
		writer.write ("m:");
		writer.write (seconds);
		writer.write ('.');
		writer.write (char ('0' + millis / 100));
		writer.write (char ('0' + millis / 10 % 10));
		writer.write (char ('0' + millis % 10));
		writer.write ('s');
	}));
}

} // namespace Ardan
