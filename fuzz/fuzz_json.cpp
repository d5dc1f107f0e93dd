// The JSON reader on any bytes: a document or a Kelo::Exception, nothing else.
#include "kelo_serialization.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// The trap fires at depth 301, so the reader has to refuse such deep nesting itself.
void walk (const Kelo::JsonParser &node, int depth) {
	if (depth > 300)
		__builtin_trap ();
	(void) node.value (__int64 (0));
	(void) node.value (0.0);
	(void) node.value (false);
	(void) node.value (Kelo::String<unsigned char> ());
	for (const auto &i : node.child_array ())
		walk (i, depth + 1);
	for (const auto &i : node.child_member ())
		walk (i, depth + 1);
	// A name the node lists must be accepted by child ().
	for (const auto &i : node.member_names ())
		(void) node.child (i).exist ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	try {
		const Kelo::JsonParser document (data, __int64 (size));
		// The walk is inside the try, so an accessor may refuse a node's text too.
		walk (document, 0);
	} catch (const Kelo::Exception &) {
	}
	return 0;
}
