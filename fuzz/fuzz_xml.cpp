// The XML reader and the merge on any bytes: the input is split in two
// documents at the first 0xFF byte, both are parsed and merged.
#include "kelo_serialization.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

using Kelo::operator""_u8;

namespace {

// The trap at depth 301 holds the reader, and the merge whose result is walked too, to a nesting
// limit.
void walk (const Kelo::XmlParser &node, int depth) {
	if (depth > 300)
		__builtin_trap ();
	(void) node.value (__int64 (0));
	(void) node.value (0.0);
	(void) node.attribute ("type"_u8);
	for (const auto &i : node.child_member ()) {
		(void) node.child (i.name ()).exist ();
		walk (i, depth + 1);
	}
}

// A document that does not parse comes back as the default node. If only the walk throws, the
// parsed document is kept.
Kelo::XmlParser parse_or_empty (const std::uint8_t *data, const std::size_t &size) {
	Kelo::XmlParser ret;
	try {
		ret = Kelo::XmlParser (data, __int64 (size));
		walk (ret, 0);
	} catch (const Kelo::Exception &) {
	}
	return ret;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	const void *const split = std::memchr (data, 0xFF, size);
	// With 10 bytes and 0xFF at index 4, the documents get 4 and 5 bytes; the separator belongs to
	// neither.
	const std::size_t first_size = split == nullptr ? size : std::size_t (static_cast<const std::uint8_t *> (split) - data);
	Kelo::Array<Kelo::XmlParser, Kelo::ARGC<-2>> documents (__int64 (2));
	documents[0] = parse_or_empty (data, first_size);
	if (first_size < size)
		documents[1] = parse_or_empty (data + first_size + 1, size - first_size - 1);
	// Each document gives way to its first child, so the merge works on the top elements. An empty
	// document stays as it is.
	for (auto &i : documents) {
		const auto members = i.child_member ();
		if (members.length () > 0)
			i = members[0];
	}
	try {
		walk (Kelo::XmlParser (documents), 0);
	} catch (const Kelo::Exception &) {
	}
	return 0;
}
