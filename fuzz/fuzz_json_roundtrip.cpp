// A document our reader accepts, written back by our writer, reads back as
// the same tree: same kinds, same texts, same member order.
#include "kelo_serialization.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using Kelo::JsonParser;
using TEXT = Kelo::String<unsigned char>;
using Kelo::operator""_u8;

void write (Kelo::TextWriter<unsigned char> &writer, Kelo::TextRepeater<unsigned char> &repeater, const JsonParser &node) {
	switch (node.type ()) {
	case JsonParser::NODE_NULL:
		writer.write ("null"_u8);
		return;
	case JsonParser::NODE_VALUE:
		Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, node.value ());
		return;
	default:
		break;
	}
	const bool r1x = node.type () == JsonParser::NODE_ARRAY;
	writer.write (static_cast<unsigned char> (r1x ? '[' : '{'));
	{
		Kelo::ScopedGuard<Kelo::TextRepeater<unsigned char>> anonymous (repeater);
		if (r1x) {
			for (const auto &i : node.child_array ()) {
				writer.write (repeater);
				write (writer, repeater, i);
			}
		} else {
			const auto r2x = node.member_names ();
			for (const auto &i : r2x) {
				writer.write (repeater);
				Kelo::TextRepeater<unsigned char>::write_escaped_string (writer, i);
				writer.write (static_cast<unsigned char> (':'));
				write (writer, repeater, node.child (i));
			}
		}
	}
	writer.write (repeater);
	writer.write (static_cast<unsigned char> (r1x ? ']' : '}'));
}

void compare (const JsonParser &a, const JsonParser &b) {
	if (a.type () != b.type ())
		__builtin_trap ();
	if (a.type () == JsonParser::NODE_VALUE && !(a.value () == b.value ()))
		__builtin_trap ();
	const auto r1x = a.child_array ();
	const auto r2x = b.child_array ();
	if (r1x.length () != r2x.length ())
		__builtin_trap ();
	for (__int64 i = 0; i < r1x.length (); i++)
		compare (r1x[i], r2x[i]);
	const auto r3x = a.member_names ();
	const auto r4x = b.member_names ();
	if (r3x.length () != r4x.length ())
		__builtin_trap ();
	for (__int64 i = 0; i < r3x.length (); i++) {
		if (!(r3x[i] == r4x[i]))
			__builtin_trap ();
		compare (a.child (r3x[i]), b.child (r4x[i]));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	JsonParser rax;
	try {
		rax = JsonParser (data, __int64 (size));
	} catch (const Kelo::Exception &) {
		return 0;
	}
	// Escapes grow a text at most sixfold; brackets and breaks add a little per node.
	auto rbx = Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (size) * 6 + 4096 + __int64 (size) * 300);
	Kelo::TextWriter<unsigned char> r1x (rbx);
	Kelo::TextRepeater<unsigned char> r2x (TEXT ("\t"_u8), TEXT (","_u8));
	write (r1x, r2x, rax);
	const auto r3x = r1x.raw ();
	JsonParser rcx;
	try {
		rcx = JsonParser (r3x.self (), r3x.size ());
	} catch (const Kelo::Exception &) {
		__builtin_trap ();
	}
	compare (rax, rcx);
	return 0;
}
