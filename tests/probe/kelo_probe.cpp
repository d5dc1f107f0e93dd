// Built like the module (hidden visibility): fails a library check on request.
#include "kelo_basic.hpp"

KELO_EXPORT void kelo_probe_fail_fill () {
	char text[4] = {};
	Kelo::BasicProc::mem_fill (text, -1, 'x');
}
