/*
 * Supplies byte-order reversal for single values, numeric codes for property types and storage
 * kinds, and a reader class that passes its queries to an implementation behind an abstract
 * interface. A caller constructs the reader from a path or a buffer, turns names into element and
 * property positions with the find methods, then hands those positions and a row to the getter
 * that fits the property's storage.
 */
#pragma once

// Reads a whole PLY file at construction (ascii, binary big-endian or binary
// little-endian body) and answers typed queries by element, row and property.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_extend.hpp"
#include "kelo_string.hpp"

#include <cstdint>
#include <cstring>

namespace Ardan {

// Reverses the byte order of one value; a float keeps every bit.
template <class T>
T swap_endian (const T &value) noexcept = delete;

// One byte has no order to reverse, but code templated on the item type needs this specialization
// because the primary template is deleted. For the same reason a call with int or double, which
// have none in this header, fails to compile instead of converting silently.
template <>
inline unsigned char swap_endian (const unsigned char &value) noexcept {
	return value;
}

// Exchanges the two bytes, so 0x1234 becomes 0x3412; a second call restores the value.
template <>
inline unsigned short swap_endian (const unsigned short &value) noexcept {
	return __builtin_bswap16 (value);
}

template <>
inline unsigned int swap_endian (const unsigned int &value) noexcept {
	return __builtin_bswap32 (value);
}

template <>
inline std::uint64_t swap_endian (const std::uint64_t &value) noexcept {
	return __builtin_bswap64 (value);
}

template <>
inline float swap_endian (const float &value) noexcept {
	// The bits are copied out with memcpy because a cast would convert the number, and reading a
	// float through an integer pointer is undefined. For example 1.0f, stored as 0x3F800000, comes
	// back as the float whose bits are 0x0000803F.
	std::uint32_t bits;
	std::memcpy (&bits, &value, sizeof (bits));
	bits = __builtin_bswap32 (bits);
	float ret;
	std::memcpy (&ret, &bits, sizeof (ret));
	return ret;
}

// Type codes: the high digit is the storage kind (1 real, 2 signed, 3 unsigned).
inline constexpr __int64 PLYREADER_TYPE_FLOAT = 0x10;
// Shares the high digit of the float code: both give 1 when shifted right by four bits, and the
// low digit tells them apart.
inline constexpr __int64 PLYREADER_TYPE_DOUBLE = 0x11;
inline constexpr __int64 PLYREADER_TYPE_INT = 0x20;
inline constexpr __int64 PLYREADER_TYPE_INT64 = 0x21;
inline constexpr __int64 PLYREADER_TYPE_UCHAR = 0x30;
inline constexpr __int64 PLYREADER_TYPE_UINT16 = 0x31;
inline constexpr __int64 PLYREADER_TYPE_UINT32 = 0x32;
inline constexpr __int64 PLYREADER_TYPE_UINT64 = 0x33;

// Storage kinds; a list kind is its item kind plus 256.
inline constexpr __int64 PLYREADER_BODY_TYPE_VALUE = 16;
// These numbers overlap the type codes: 17 is also 0x11, the code for double. Keep the two sets in
// separate variables and never compare one with the other.
inline constexpr __int64 PLYREADER_BODY_TYPE_INDEX = 17;
inline constexpr __int64 PLYREADER_BODY_TYPE_BYTE = 18;
inline constexpr __int64 PLYREADER_BODY_TYPE_VALUE_LIST = 272;
inline constexpr __int64 PLYREADER_BODY_TYPE_INDEX_LIST = 273;
inline constexpr __int64 PLYREADER_BODY_TYPE_BYTE_LIST = 274;

class PlyReader {
public:
	class Abstract {
	public:
		virtual ~Abstract () noexcept = default;
		virtual __int64 find_element (const Kelo::String<char, Kelo::ARGC<-2>> &name) const = 0;
		virtual __int64 get_element_size (const __int64 &element_index) const = 0;
		virtual __int64 find_property (const __int64 &element_index, const Kelo::String<char, Kelo::ARGC<-2>> &name) const = 0;
		// The getters return references, so an implementation must keep the converted values in
		// storage of its own and cannot return a temporary. The three positions share one type, so
		// the compiler will not notice if row and property are swapped.
		virtual const double &get_value (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
		virtual const Kelo::Array<double, Kelo::ARGC<-2>> &get_value_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
		virtual const __int64 &get_index (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
		virtual const Kelo::Array<__int64, Kelo::ARGC<-2>> &get_index_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
		virtual const std::uint64_t &get_byte (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
		virtual const Kelo::Array<std::uint64_t, Kelo::ARGC<-2>> &get_byte_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const = 0;
	};

	class Implement;

	// Reads the file whole; any failure leaves as the Kelo::Exception of that failure.
	explicit PlyReader (const Kelo::String<char, Kelo::ARGC<-2>> &path);

	// The same over bytes already in memory.
	explicit PlyReader (Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> &&file);

	static void check_avaliable (const Kelo::StrongRef<Abstract> &pointer);

	// The operations of the implementation, each after check_avaliable.
	__int64 find_element (const Kelo::String<char, Kelo::ARGC<-2>> &name) const;
	__int64 get_element_size (const __int64 &element_index) const;
	// Takes the element as well as the name, since a property position has meaning only within its
	// element.
	__int64 find_property (const __int64 &element_index, const Kelo::String<char, Kelo::ARGC<-2>> &name) const;
	const double &get_value (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;
	const Kelo::Array<double, Kelo::ARGC<-2>> &get_value_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;
	const __int64 &get_index (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;
	const Kelo::Array<__int64, Kelo::ARGC<-2>> &get_index_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;
	const std::uint64_t &get_byte (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;
	const Kelo::Array<std::uint64_t, Kelo::ARGC<-2>> &get_byte_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const;

	// This member is public, so outside code can replace it, which is why each operation checks it
	// before use.
	Kelo::StrongRef<Abstract> mThis;

private:
	const Abstract &self () const;
};

} // namespace Ardan
