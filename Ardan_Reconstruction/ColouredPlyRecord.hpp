#pragma once

// The point record of the colouring's PLY files, as the chunk pass writes it
// and the merge reads it: six little-endian floats (position, normal), then
// red, green, blue.

#include "PlyReader.hpp"

#include <bit>
#include <cstring>

namespace Ardan {

namespace ColouredPlyRecord {

constexpr __int64 RECORD_SIZE = 27;

inline void put_float (unsigned char *out, const float &value) noexcept {
	const float stored = std::endian::native == std::endian::little ? value : swap_endian (value);
	std::memcpy (out, &stored, sizeof (stored));
}

} // namespace ColouredPlyRecord

} // namespace Ardan
