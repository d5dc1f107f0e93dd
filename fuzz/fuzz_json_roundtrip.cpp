// A document our reader accepts, written back by our writer, reads back as
// the same tree: same kinds, same texts, same member order.
#include "kelo_serialization.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using Kelo::JsonParser;
using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;

// Recurses once per nested node. All levels share one writer and one repeater, and the repeater is
// written before each item and once more before the closing bracket.
void write (Kelo::TextWriter<unsigned char> &writer, Kelo::TextRepeater<unsigned char> &repeater, const JsonParser &node) {
	switch (node.type ()) {
	case JsonParser::NODE_NULL:
		writer.write ("null"_u8);
		return;
	case JsonParser::NODE_VALUE:
		// Numbers and literals go out through the string writer as well: 12 and "12" are written
		// alike. That is enough, as compare () looks only at the node's kind and its text.
		Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, node.value ());
		return;
	default:
		break;
	}
	const bool is_array = node.type () == JsonParser::NODE_ARRAY;
	writer.write (static_cast<unsigned char> (is_array ? '[' : '{'));
	{
		// The guard's scope ends before the closing bracket is written, so the repeater is back at
		// the outer level by then.
		Kelo::ScopedGuard<Kelo::TextRepeater<unsigned char>> anonymous (repeater);
		if (is_array) {
			for (const auto &i : node.child_array ()) {
				writer.write (repeater);
				write (writer, repeater, i);
			}
		} else {
			const auto names = node.member_names ();
			for (const auto &i : names) {
				writer.write (repeater);
				Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, i);
				writer.write (static_cast<unsigned char> (':'));
				write (writer, repeater, node.child (i));
			}
		}
	}
	writer.write (repeater);
	writer.write (static_cast<unsigned char> (is_array ? ']' : '}'));
}

// Array items are matched by position, members by name at the same position, so a changed member
// order traps even if the contents agree.
void compare (const JsonParser &a, const JsonParser &b) {
	if (a.type () != b.type ())
		__builtin_trap ();
	if (a.type () == JsonParser::NODE_VALUE && !(a.value () == b.value ()))
		__builtin_trap ();
	const auto items_a = a.child_array ();
	const auto items_b = b.child_array ();
	if (items_a.length () != items_b.length ())
		__builtin_trap ();
	for (__int64 i = 0; i < items_a.length (); i++)
		compare (items_a[i], items_b[i]);
	const auto names_a = a.member_names ();
	const auto names_b = b.member_names ();
	if (names_a.length () != names_b.length ())
		__builtin_trap ();
	for (__int64 i = 0; i < names_a.length (); i++) {
		if (!(names_a[i] == names_b[i]))
			__builtin_trap ();
		compare (a.child (names_a[i]), b.child (names_b[i]));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	JsonParser original;
	try {
		original = JsonParser (data, __int64 (size));
	} catch (const Kelo::Exception &) {
		// Refusing the input is a valid outcome; only accepted documents are round-tripped.
		return 0;
	}
	// Escapes grow a text at most sixfold; brackets and breaks add a little per node.
	auto buffer = Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (size) * 6 + 4096 + __int64 (size) * 300);
	// For an input of 10 bytes the buffer has 60 + 4096 + 3000 = 7156 bytes.
	Kelo::TextWriter<unsigned char> writer (buffer);
	Kelo::TextRepeater<unsigned char> repeater (TEXT ("\t"_u8), TEXT (","_u8));
	write (writer, repeater, original);
	const auto text = writer.raw ();
	JsonParser reread;
	try {
		reread = JsonParser (text.self (), text.size ());
	} catch (const Kelo::Exception &) {
		// Here a refusal is a failure, because the text came from our own writer.
		__builtin_trap ();
	}
	compare (original, reread);
	return 0;
}
