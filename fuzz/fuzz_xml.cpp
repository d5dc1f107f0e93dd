// The XML reader and the merge on any bytes: the input is split in two
// documents at the first 0xFF byte, both are parsed and merged.
#include "kelo_serialization.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

using Kelo::operator""_u8;

namespace {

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
	const void *const r1x = std::memchr (data, 0xFF, size);
	const std::size_t r2x = r1x == nullptr ? size : std::size_t (static_cast<const std::uint8_t *> (r1x) - data);
	Kelo::Array<Kelo::XmlParser, Kelo::ARGC<-2>> rax (__int64 (2));
	rax[0] = parse_or_empty (data, r2x);
	if (r2x < size)
		rax[1] = parse_or_empty (data + r2x + 1, size - r2x - 1);
	for (auto &i : rax) {
		const auto r3x = i.child_member ();
		if (r3x.length () > 0)
			i = r3x[0];
	}
	try {
		walk (Kelo::XmlParser (rax), 0);
	} catch (const Kelo::Exception &) {
	}
	return 0;
}
