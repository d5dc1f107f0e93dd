/*
 * Builds PlyReader objects, mostly from byte strings in memory, and checks byte swapping, header
 * parsing, the three body encodings, the getters and use from several threads. header wraps the
 * element lines in the fixed first and last lines, a body made by be, le, hex, ascii or hand is
 * appended, and read passes the bytes to the reader. The constructor parses everything, so
 * malformed input fails there, while a wrong index, row or kind fails in a getter. Failures are
 * matched by the text of the failing check, so rewording a condition in the reader means changing
 * it here.
 */
#include "PlyReader.hpp"
#include "heap_hook.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using Ardan::PlyReader;
using Ardan::swap_endian;
using Kelo::ARGC;
using Kelo::String;
using kelo_test::fails_with;
namespace fs = std::filesystem;

// Names the reader as the place of a failure, for conditions whose text also occurs elsewhere,
// such as the index bounds check.
constexpr const char *kPath = "Ardan_Common/PlyReader";

// Goes through c_str, so a zero byte would end the text early; file contents go through bytes_of
// instead.
String<char> text (const std::string &value) {
	return String<char> (value.c_str ());
}

// Copies by size and not up to a zero byte, so binary bodies arrive whole.
Kelo::Buffer<unsigned char, ARGC<-2>> bytes_of (const std::string &data) {
	Kelo::Buffer<unsigned char, ARGC<-2>> ret (__int64 (data.size ()));
	// memcpy needs valid pointers even for a length of 0, so the empty case skips it.
	if (!data.empty ())
		std::memcpy (ret.self (), data.data (), data.size ());
	return ret;
}

PlyReader read (const std::string &data) {
	return PlyReader (bytes_of (data));
}

// Bytes of a value, most significant first or last.
template <class T>
std::string be (const T &value) {
	unsigned char bytes[sizeof (T)];
	std::memcpy (bytes, &value, sizeof (T));
	std::string ret;
	// Walks from the last byte in memory to the first. On a little-endian host, which be and le
	// both take for granted, that puts the most significant byte first: the 32-bit 6 becomes 0, 0,
	// 0, 6. le copies the bytes as they lie.
	for (std::size_t i = sizeof (T); i > 0; i--)
		ret += char (bytes[i - 1]);
	return ret;
}

template <class T>
std::string le (const T &value) {
	std::string ret (sizeof (T), '\0');
	std::memcpy (ret.data (), &value, sizeof (T));
	return ret;
}

// Takes int so that values above 127, such as 0xFF, can be listed without a narrowing error; each
// is cut to one byte below.
std::string hex (std::initializer_list<int> list) {
	std::string ret;
	for (const int i : list)
		ret += char (i);
	return ret;
}

std::string header (const std::string &format, const std::string &lines) {
	// Ends with exactly one line feed after end_header, so whatever is appended is the first byte
	// of the body.
	return "ply\nformat " + format + " 1.0\n" + lines + "end_header\n";
}

// Byte order

TEST (PlyReaderSwapEndian, ReversesBytesOfEveryWidth) {
	EXPECT_EQ (swap_endian<unsigned short> (0x1234), 0x3412);
	EXPECT_EQ (swap_endian<unsigned int> (0x12345678U), 0x78563412U);
	EXPECT_EQ (swap_endian<std::uint64_t> (0x0102030405060708ULL), 0x0807060504030201ULL);
	// A single byte reversed is itself, so all 256 values must come back unchanged.
	for (int i = 0; i < 256; i++)
		EXPECT_EQ (swap_endian<unsigned char> ((unsigned char) i), (unsigned char) i);
}

TEST (PlyReaderSwapEndian, FloatMovesBitsOnly) {
	// 1.0f has the bits 3F800000, reversed 0000803F. As a float that is a denormal, so the result
	// is compared through its bits.
	const float swapped = swap_endian<float> (1.0f);
	std::uint32_t swappedBits;
	std::memcpy (&swappedBits, &swapped, 4);
	EXPECT_EQ (swappedBits, 0x0000803FU);
	EXPECT_EQ (swap_endian<float> (swapped), 1.0f);
	// patterns whose reversal is a NaN with a payload, an infinity or a denormal
	for (const std::uint32_t i : {0x01C0807FU, 0x0000807FU, 0x0000803FU, 0xFFFFFFFFU, 0x0100807FU, 0x12345678U}) {
		float value;
		std::memcpy (&value, &i, 4);
		// Two swaps must give back the same bits. 0x01C0807F passes through 7F80C001, a signalling
		// NaN, whose bits could change if the swapped value took part in float arithmetic on the
		// way.
		const float twice = swap_endian<float> (swap_endian<float> (value));
		std::uint32_t bits;
		std::memcpy (&bits, &twice, 4);
		EXPECT_EQ (bits, i);
	}
}

// Header

class PlyReaderFile : public ::testing::Test {
protected:
	std::string write (const std::string &name, const std::string &data) {
		const fs::path path = mFolder.path () / name;
		// The stream is a temporary that ends with this statement, so the data is flushed and the
		// file closed before the path is used.
		std::ofstream (path, std::ios::binary) << data;
		return path.string ();
	}

	const kelo_test::TempFolder mFolder {"ply_reader"};
};

TEST_F (PlyReaderFile, ReadsHeaderAndLooksUpNames) {
	std::string body;
	// A row is 13 bytes, three floats and one byte, with no padding between them. Row 7 holds 7,
	// 14, -7 and 207, which are read back below.
	for (int i = 0; i < 8; i++)
		body += le (float (i)) + le (float (i * 2)) + le (float (-i)) + char (200 + i);
	const auto path = write ("cloud.ply", header ("binary_little_endian", "element vertex 8\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n") + body);
	const PlyReader reader (text (path));
	EXPECT_EQ (reader.find_element (text ("vertex")), 0);
	// Lookups answer -1 for an unknown or empty name, but an index of -1 makes the calls below
	// fail. Callers therefore have to test a lookup before using its result.
	EXPECT_EQ (reader.find_element (text ("face")), -1);
	EXPECT_EQ (reader.find_element (String<char> ()), -1);
	EXPECT_EQ (reader.get_element_size (0), 8);
	EXPECT_EQ (reader.find_property (0, text ("red")), 3);
	EXPECT_EQ (reader.find_property (0, text ("green")), -1);
	EXPECT_EQ (reader.get_value (0, 5, 1), 10.0);
	EXPECT_EQ (reader.get_value (0, 7, 2), -7.0);
	EXPECT_EQ (reader.get_byte (0, 7, 3), 207U);
	EXPECT_KELO_ASSERT (reader.get_element_size (1), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (reader.find_property (-1, text ("x")), "index >= 0 && index < size ()");
}

TEST_F (PlyReaderFile, MissingFileFails) {
	// The constructor that takes a text opens the file of that name, so a missing file fails
	// during construction. The cast only discards the object.
	EXPECT_THROW ((void) PlyReader (text ((mFolder.path () / "none.ply").string ())), Kelo::Exception);
}

TEST (PlyReaderHeader, AcceptsTheDialect) {
	const std::string lines = "element vertex 1\nproperty int a\n";
	// CR LF lines, a byte-order mark, no version, comments, empty lines,
	// blanks between tokens and none after "format"
	for (const std::string &i : {std::string ("ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty int a\r\nend_header\r\n7\r\n"),
			 "\xEF\xBB\xBF" + header ("ascii", lines) + "7",
			 "ply\nformat ascii\n" + lines + "end_header\n7",
			 "ply\nformatascii 1.0\n" + lines + "end_header\n7",
			 "ply\n\n\rformat\t ascii  1.0 \f\ncomment made by hand: x/y\\z \t \ncomment\n" + lines + "end_header\n7",
			 std::string ("ply\nformat ascii 1.0\nelement \t vertex  1 \nproperty  int \t a\n\nend_header\n7")}) {
		SCOPED_TRACE (i);
		// The spellings differ, yet all have to lead to the same element, property and value.
		const PlyReader reader = read (i);
		EXPECT_EQ (reader.find_element (text ("vertex")), 0);
		EXPECT_EQ (reader.find_property (0, text ("a")), 0);
		EXPECT_EQ (reader.get_index (0, 0, 0), 7);
	}
}

TEST (PlyReaderHeader, RejectsWhatItDoesNotKnow) {
	struct CASE {
		std::string mData;
		const char *mCondition;
	};
	// Put before the line under test in many cases, because a property line without an element
	// fails for that reason alone.
	const std::string vertexLine = "element vertex 1\n";
	// Each case breaks one rule. Type names go through three lookups: the count of a list (r4x)
	// refuses float and double, the item of a list (r5x) and a plain property (r6x) refuse short,
	// and float32 and uint8 are unknown as well. Twenty nines exceed 64 bits and fail before the
	// number can wrap. Keywords are case sensitive. After end_header a line feed has to follow,
	// with at most a CR before it: a blank, a lone CR or the end of the data fails.
	const std::vector<CASE> cases = {
		{"ply\nformat ascii 1.0\nproperty float x\nend_header\n1", "ix != VAR_NONE"},
		{header ("ascii", "element vertex -1\n"), "r3x >= 0"},
		{header ("ascii", "element vertex 1.5\nproperty float x\n") + "1", "rbx == r1x.varify_ending_item ()"},
		{header ("ascii", "element vertex 1e2\n"), "rbx == r1x.varify_ending_item ()"},
		{header ("ascii", "element vertex 99999999999999999999\n"), "data <= r2x"},
		{header ("ascii", "element vertex\n"), "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')"},
		{header ("ascii", "element 1vertex 1\n"), "r1x || r2x || r3x"},
		{header ("ascii", vertexLine + "property list float int a\n"), "r4x != VAR_NONE"},
		{header ("ascii", vertexLine + "property list double int a\n"), "r4x != VAR_NONE"},
		{header ("ascii", vertexLine + "property list uchar short a\n"), "r5x != VAR_NONE"},
		{header ("ascii", vertexLine + "property list uchar\n"), "r1x || r2x || r3x"},
		{header ("ascii", vertexLine + "property short a\n"), "r6x != VAR_NONE"},
		{header ("ascii", vertexLine + "property float32 a\n"), "r6x != VAR_NONE"},
		{header ("ascii", vertexLine + "property uint8 a\n"), "r6x != VAR_NONE"},
		{header ("ascii", vertexLine + "obj_info x\n"), "false"},
		{header ("ascii", vertexLine + " property float a\n"), "r1x || r2x || r3x"},
		{header ("ascii", vertexLine + "comment bad \x01 byte\n"), "!r1x.varify_control (rax[0])"},
		{"ply\nformat ascii 1.0\x7F\nend_header\n", "!r1x.varify_control (rax[0])"},
		{"ply\nformat ascii 1.0\n" + vertexLine + "end_header \n", "mTempRis[0] == STRU8 ('\\n')"},
		{"ply\nformat ascii 1.0\n" + vertexLine + "end_header\r1", "mTempRis[0] == STRU8 ('\\n')"},
		{"ply\nformat ascii 1.0\n" + vertexLine + "end_header", "mTempRis[0] == STRU8 ('\\n')"},
		{"ply\nformat ascii 1.0\n" + vertexLine, "r1x || r2x || r3x"},
		{"PLY\nformat ascii 1.0\nend_header\n", "get (0) == data[i]"},
		{"ply\nfromat ascii 1.0\nend_header\n", "get (0) == data[i]"},
		{"", "get (0) == data[i]"},
		{header ("binary", vertexLine), "false"},
		{header ("Ascii", vertexLine), "false"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mData);
		EXPECT_TRUE (fails_with ([&] () { read (i.mData); }, i.mCondition));
	}
}

TEST (PlyReaderHeader, ListPropertyAndDuplicateNames) {
	// Two elements are named vertex and two properties a. Lookups answer the first, index 0, while
	// the second stays reachable by its number. The body splits into the list {5, 6}, the value
	// 1.5 and the rows 8 and 9 of the second element.
	const std::string data = header ("ascii", "element vertex 1\nproperty list uchar int a\nproperty float a\nelement vertex 2\nproperty int b\n") + "2 5 6 1.5 8 9";
	const PlyReader reader = read (data);
	EXPECT_EQ (reader.find_element (text ("vertex")), 0);
	EXPECT_EQ (reader.find_property (0, text ("a")), 0);
	EXPECT_EQ (reader.get_index_list (0, 0, 0).length (), 2);
	EXPECT_EQ (reader.get_value (0, 0, 1), 1.5);
	EXPECT_EQ (reader.get_element_size (1), 2);
	EXPECT_EQ (reader.find_property (1, text ("b")), 0);
	EXPECT_EQ (reader.get_index (1, 1, 0), 9);
}

// Bodies

// One row of every scalar type and a list of every item type, written in
// each of the three encodings; all read back the same.
struct Sample {
	float mFloat = -1.5f;
	// Has no exact binary form, so it shows whether the text encoding keeps full double precision.
	double mDouble = 0.1;
	// Written as a subtraction because the literal 2147483648 does not fit an int.
	std::int32_t mInt = -2147483647 - 1;
	std::int64_t mInt64 = -9000000000000000000LL;
	std::uint8_t mUchar = 255;
	std::uint16_t mUint16 = 65535;
	std::uint32_t mUint32 = 4294967295U;
	// 2^63 - 1 rather than the largest unsigned value: in text the reader refuses numbers above
	// the signed 64-bit range, as TextValueChecks shows.
	std::uint64_t mUint64 = 9223372036854775807ULL;
};

// The order of these lines has to match the put calls in every_type_body and the property numbers
// in expect_every_type: scalars are 0 to 7, lists 8 to 15. The lists vary the type of their count
// as well as that of their items.
const std::string kEveryType = "element sample 2\nproperty float f\nproperty double d\nproperty int i\nproperty int64 l\nproperty uchar c\nproperty uint16 s\nproperty uint32 u\nproperty uint64 w\n"
							   "property list uchar float lf\nproperty list int double ld\nproperty list uint16 int li\nproperty list uint32 int64 ll\nproperty list uint64 uchar lc\nproperty list int64 uint16 ls\nproperty list uchar uint32 lu\nproperty list uchar uint64 lw\n";

// put encodes one value, so the same rows serve all three encodings. Its argument must have the
// exact type of the property, because that type decides how many bytes a binary encoding writes.
template <class PUT>
std::string every_type_body (PUT &&put) {
	const Sample sample;
	std::string ret;
	for (int row = 0; row < 2; row++) {
		ret += put (sample.mFloat) + put (sample.mDouble) + put (sample.mInt) + put (sample.mInt64) + put (sample.mUchar) + put (sample.mUint16) + put (sample.mUint32) + put (sample.mUint64);
		ret += put (std::uint8_t (2)) + put (sample.mFloat) + put (float (row));
		ret += put (std::int32_t (1)) + put (sample.mDouble);
		ret += put (std::uint16_t (1)) + put (sample.mInt);
		ret += put (std::uint32_t (1)) + put (sample.mInt64);
		// Row 0 writes a count of 0 and no item, row 1 a count of 1 and one item. An empty list in
		// the middle of a row shows that the following values are still found.
		ret += put (std::uint64_t (row)) + (row == 1 ? put (sample.mUchar) : std::string ());
		ret += put (std::int64_t (1)) + put (sample.mUint16);
		ret += put (std::uint8_t (1)) + put (sample.mUint32);
		ret += put (std::uint8_t (1)) + put (sample.mUint64);
	}
	return ret;
}

// Overload resolution prefers this to the template for one-byte values. The three forms end in a
// blank, a line feed or a tab, so the text body mixes its separators.
std::string ascii (const std::uint8_t &value) {
	return std::to_string (unsigned (value)) + " ";
}

template <class T>
std::string ascii (const T &value) {
	if constexpr (std::is_floating_point_v<T>) {
		char number[64];
		// Seventeen significant digits are enough to read any finite double back exactly.
		std::snprintf (number, sizeof (number), "%.17g\n", double (value));
		return number;
	} else {
		return std::to_string (value) + "\t";
	}
}

void expect_every_type (const PlyReader &reader) {
	const Sample sample;
	// ASSERT leaves this helper only; the calling test goes on.
	ASSERT_EQ (reader.get_element_size (0), 2);
	for (__int64 row = 0; row < 2; row++) {
		// The getter follows the kind and not the width: get_value for float and double, get_index
		// for signed and get_byte for unsigned integers.
		EXPECT_EQ (reader.get_value (0, row, 0), double (sample.mFloat));
		EXPECT_EQ (reader.get_value (0, row, 1), sample.mDouble);
		EXPECT_EQ (reader.get_index (0, row, 2), sample.mInt);
		EXPECT_EQ (reader.get_index (0, row, 3), sample.mInt64);
		EXPECT_EQ (reader.get_byte (0, row, 4), sample.mUchar);
		EXPECT_EQ (reader.get_byte (0, row, 5), sample.mUint16);
		EXPECT_EQ (reader.get_byte (0, row, 6), sample.mUint32);
		EXPECT_EQ (reader.get_byte (0, row, 7), sample.mUint64);
		const auto &list = reader.get_value_list (0, row, 8);
		ASSERT_EQ (list.length (), 2);
		EXPECT_EQ (list[0], double (sample.mFloat));
		EXPECT_EQ (list[1], double (row));
		EXPECT_EQ (reader.get_value_list (0, row, 9)[0], sample.mDouble);
		EXPECT_EQ (reader.get_index_list (0, row, 10)[0], sample.mInt);
		EXPECT_EQ (reader.get_index_list (0, row, 11)[0], sample.mInt64);
		// The length equals the row number, and item 0 may be read only in row 1, since row 0 has
		// none.
		ASSERT_EQ (reader.get_byte_list (0, row, 12).length (), row);
		if (row == 1) {
			EXPECT_EQ (reader.get_byte_list (0, row, 12)[0], sample.mUchar);
		}
		EXPECT_EQ (reader.get_byte_list (0, row, 13)[0], sample.mUint16);
		EXPECT_EQ (reader.get_byte_list (0, row, 14)[0], sample.mUint32);
		EXPECT_EQ (reader.get_byte_list (0, row, 15)[0], sample.mUint64);
	}
}

TEST (PlyReaderBody, EveryTypeInEveryEncoding) {
	{
		SCOPED_TRACE ("binary_big_endian");
		expect_every_type (read (header ("binary_big_endian", kEveryType) + every_type_body ([] (const auto &v) { return be (v); })));
	}
	{
		SCOPED_TRACE ("binary_little_endian");
		expect_every_type (read (header ("binary_little_endian", kEveryType) + every_type_body ([] (const auto &v) { return le (v); })));
	}
	{
		SCOPED_TRACE ("ascii");
		expect_every_type (read (header ("ascii", kEveryType) + every_type_body ([] (const auto &v) { return ascii (v); })));
	}
}

// Counts share their table with the scalars of their kind, row after row.
TEST (PlyReaderBody, RowsOfMixedKinds) {
	const std::string lines = "element a 3\nproperty list uchar int l\nproperty uchar c\nproperty int i\nproperty list int uchar m\nelement b 2\nproperty uint16 s\nproperty int64 t\n";
	// Row 0 reads as list {10}, byte 20, index 30, list {5, 6}; row 1 as an empty list, 21, 31 and
	// an empty list; row 2 as {12, 13}, 22, 32 and {7}. The last line gives element b the rows 100
	// 200 and 300 400. Line breaks do not matter; the counts alone decide where a row ends.
	const PlyReader reader = read (header ("ascii", lines) + "1 10 20 30 2 5 6\n0 21 31 0\n2 12 13 22 32 1 7\n100 200 300 400");
	const __int64 firstLengths[3] = {1, 0, 2};
	const __int64 lastLengths[3] = {2, 0, 1};
	for (__int64 row = 0; row < 3; row++) {
		SCOPED_TRACE (row);
		EXPECT_EQ (reader.get_index_list (0, row, 0).length (), firstLengths[row]);
		EXPECT_EQ (reader.get_byte (0, row, 1), 20U + row);
		EXPECT_EQ (reader.get_index (0, row, 2), 30 + row);
		EXPECT_EQ (reader.get_byte_list (0, row, 3).length (), lastLengths[row]);
	}
	EXPECT_EQ (reader.get_index_list (0, 0, 0)[0], 10);
	EXPECT_EQ (reader.get_index_list (0, 2, 0)[1], 13);
	EXPECT_EQ (reader.get_byte_list (0, 0, 3)[1], 6U);
	EXPECT_EQ (reader.get_byte_list (0, 2, 3)[0], 7U);
	EXPECT_EQ (reader.get_byte (1, 1, 0), 300U);
	EXPECT_EQ (reader.get_index (1, 1, 1), 400);
}

TEST (PlyReaderBody, BinaryDecoding) {
	const std::string lines = "element v 1\nproperty float f\nproperty int i\nproperty uint32 u\nproperty uchar c\nproperty list uchar int l\n";
	// The first four bytes are 1.0f. The nine FF bytes are then read three ways: four as the
	// signed -1, four as the unsigned 4294967295 and one as 255. The 3 counts the ints that
	// follow.
	const std::string body = hex ({0x3F, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3}) + be (std::int32_t (-5)) + be (std::int32_t (6)) + be (std::int32_t (70000));
	const PlyReader reader = read (header ("binary_big_endian", lines) + body);
	EXPECT_EQ (reader.get_value (0, 0, 0), 1.0);
	EXPECT_EQ (reader.get_index (0, 0, 1), -1);
	EXPECT_EQ (reader.get_byte (0, 0, 2), 4294967295U);
	EXPECT_EQ (reader.get_byte (0, 0, 3), 255U);
	const auto &list = reader.get_index_list (0, 0, 4);
	ASSERT_EQ (list.length (), 3);
	EXPECT_EQ (list[0], -5);
	EXPECT_EQ (list[2], 70000);
	// The same float with its bytes in the other order.
	const PlyReader little = read (header ("binary_little_endian", "element v 1\nproperty float f\n") + hex ({0, 0, 0x80, 0x3F}));
	EXPECT_EQ (little.get_value (0, 0, 0), 1.0);
	// Two rows of one zero count byte each: the body is two bytes long, and both lists are empty.
	const PlyReader emptyLists = read (header ("binary_big_endian", "element v 2\nproperty list uchar int l\n") + hex ({0, 0}));
	EXPECT_EQ (emptyLists.get_index_list (0, 1, 0).length (), 0);
}

TEST (PlyReaderBody, BinaryTrailingBytes) {
	const std::string data = header ("binary_big_endian", "element v 1\nproperty float f\n") + hex ({0x3F, 0x80, 0, 0});
	// Zero bytes behind the last row are accepted in a binary body. A 1 or a line feed there is
	// refused, although a text body may end in line feeds.
	EXPECT_EQ (read (data + hex ({0, 0})).get_value (0, 0, 0), 1.0);
	EXPECT_KELO_ASSERT (read (data + hex ({0, 1})), "rbx == r1x.varify_ending_item ()");
	EXPECT_KELO_ASSERT (read (data + "\n"), "rbx == r1x.varify_ending_item ()");
}

TEST (PlyReaderBody, NegativeListCount) {
	// The second case sets only the top bit of a uint64 count, which as a signed 64-bit number is
	// the smallest negative one. All three counts are stopped by the length check in kelo_basic
	// and not by one of the reader's own.
	for (const std::string &i : {header ("binary_big_endian", "element v 1\nproperty list int float l\n") + be (std::int32_t (-1)),
			 header ("binary_little_endian", "element v 1\nproperty list uint64 float l\n") + le (std::uint64_t (0x8000000000000000ULL)),
			 header ("ascii", "element v 1\nproperty list int float l\n") + "-1 2"}) {
		SCOPED_TRACE (i);
		EXPECT_KELO_ASSERT (read (i), "len > 0", "dependencies/__Kelo__/kelo_basic");
	}
}

// A body shorter than its header announces fails; nothing is zero-filled.
TEST (PlyReaderBody, TruncatedBodyFails) {
	struct CASE {
		std::string mData;
		const char *mCondition;
		// Defaults to the reader; the cases in which the text stream itself runs out of input name
		// its module instead.
		const char *mPath = kPath;
	};
	// A row needs at least 5 bytes, a zero count and a float, so two rows pass the first bound
	// with 10. The case with 11 bytes uses 8 for row 0 and one for the count of row 1, which
	// leaves 2 of the 4 bytes of its float.
	const std::string lines = "element v 2\nproperty list uchar uchar l\nproperty float f\n";
	// Rows are first held against what the remaining bytes can hold: 8 rows of 5 bytes need 40 and
	// only 39 are there. List counts get the same test: 2 ints need 8 bytes and 5 are left. For
	// text, 5 rows fail this bound on "1 2", while 3 rows pass it and fail when the third value is
	// read.
	const std::vector<CASE> cases = {
		{header ("binary_big_endian", "element v 1\nproperty float f\n") + hex ({0x3F, 0x80}), "rows <= r5x"},
		{header ("binary_big_endian", "element v 8\nproperty float f\nproperty uchar c\n") + std::string (39, '\0'), "rows <= r5x"},
		{header ("binary_big_endian", "element v 1\nproperty float f\n"), "rows <= r5x"},
		{header ("binary_little_endian", "element v 1\nproperty list uchar int l\n") + hex ({2, 1, 0, 0, 0, 2}), "count <= r10x"},
		// the rows fit their smallest form, the second float does not
		{header ("binary_little_endian", lines) + hex ({3, 1, 2, 3}) + le (1.0f) + hex ({0, 0, 0}), "mReader.length () >= r1x"},
		{header ("ascii", "element v 5\nproperty float f\n") + "1 2", "rows <= r5x"},
		{header ("ascii", "element v 3\nproperty float f\n") + "1 2", "r3x", "dependencies/__Kelo__/kelo_stream"},
		{header ("ascii", "element v 2\nproperty float f\nproperty float g\n") + "1 2 3  ", "r3x", "dependencies/__Kelo__/kelo_stream"},
		{header ("ascii", "element v 1\nproperty list uchar float l\n") + "9 1 2", "count <= r10x"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mData);
		EXPECT_TRUE (fails_with ([&] () { read (i.mData); }, i.mCondition, i.mPath));
	}
}

// Counts far beyond the file fail on their bound, before room is made for them.
TEST (PlyReaderBody, HugeCountsAreBounded) {
	struct CASE {
		std::string mData;
		const char *mCondition;
	};
	// The numbers are chosen so that careless arithmetic would wrap. In the second case, 2^62 rows
	// of four properties make 2^64 values, which is 0 in 64 bits, so a bound resting on that
	// product would let the file through.
	const std::vector<CASE> cases = {
		{header ("binary_little_endian", "element v 9223372036854775807\nproperty double x\nproperty double y\n") + le (1.0), "rows <= r5x"},
		{header ("ascii", "element v 4611686018427387904\nproperty uchar a\nproperty uchar b\nproperty uchar c\nproperty uchar d\n") + "1 2 3 4", "rows <= r5x"},
		{header ("binary_big_endian", "element v 1\nproperty list uint32 double l\n") + hex ({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), "count <= r10x"},
		{header ("binary_big_endian", "element v 1\nproperty list uint64 uchar l\n") + be (std::uint64_t (0x7FFFFFFFFFFFFFFFULL)) + "ab", "count <= r10x"},
		{header ("ascii", "element v 1\nproperty list int64 uint64 l\n") + "9223372036854775807 1 2 3", "count <= r10x"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mData);
		// Made before the allocation counter is read and then moved into the reader, so building
		// the input does not count.
		auto bytes = bytes_of (i.mData);
		const long allocationsBefore = kelo_test::heap_hook::allocations ();
		EXPECT_KELO_ASSERT (PlyReader (std::move (bytes)), i.mCondition, kPath);
		// the header records and a few small tables only
		EXPECT_LT (kelo_test::heap_hook::allocations () - allocationsBefore, 400);
	}
	// an element without properties has no body, whatever its count
	const PlyReader noProperties = read (header ("binary_big_endian", "element v 9223372036854775807\n"));
	EXPECT_EQ (noProperties.get_element_size (0), 9223372036854775807LL);
}

TEST (PlyReaderBody, HeaderEndsTheFile) {
	for (const std::string i : {"ascii", "binary_big_endian", "binary_little_endian"}) {
		SCOPED_TRACE (i);
		// Zero rows need no body at all, while one row under the same header fails because nothing
		// follows it.
		const PlyReader reader = read (header (i, "element v 0\nproperty float x\n"));
		EXPECT_EQ (reader.get_element_size (0), 0);
		EXPECT_KELO_ASSERT (read (header (i, "element v 1\nproperty float x\n")), "rows <= r5x", kPath);
	}
	// A header without any element is valid, and a lookup in it answers -1.
	EXPECT_EQ (read ("ply\r\nformat ascii 1.0\r\nend_header\r\n").find_element (text ("v")), -1);
}

TEST (PlyReaderBody, TextLayoutIsFree) {
	const std::string lines = "element v 3\nproperty int a\nproperty float b\n";
	// In the last body a sign alone separates two values: it reads as 1 1.5, +2 2.5, -3 -3.5. Its
	// third row is negative, which is why the checks of that row take the absolute value.
	const std::vector<std::string> bodies = {"1 1.5\n2 2.5\n3 3.5\n", "1 1.5 2 2.5 3 3.5", "\n\n 1\t1.5\r\n2\n2.5 3\f3.5\n\n\n", "1 1.5+2 2.5-3-3.5"};
	for (const auto &i : bodies) {
		SCOPED_TRACE (i);
		const PlyReader reader = read (header ("ascii", lines) + i);
		EXPECT_EQ (reader.get_index (0, 1, 0), 2);
		EXPECT_EQ (reader.get_value (0, 1, 1), 2.5);
		EXPECT_EQ (std::abs (reader.get_index (0, 2, 0)), 3);
		EXPECT_EQ (std::abs (reader.get_value (0, 2, 1)), 3.5);
	}
	// Once the announced rows are read, a further word or number is an error and is not skipped.
	EXPECT_KELO_ASSERT (read (header ("ascii", lines) + "1 1.5 2 2.5 3 3.5 end"), "rbx == r1x.varify_ending_item ()");
	EXPECT_KELO_ASSERT (read (header ("ascii", lines) + "1 1.5 2 2.5 3 3.5 4"), "rbx == r1x.varify_ending_item ()");
}

TEST (PlyReaderBody, TextValueChecks) {
	struct CASE {
		std::string mLines;
		std::string mBody;
		const char *mCondition;
	};
	// 1e39 and -3.5e38 lie beyond the float range, which ends near 3.4e38, and the int cases are
	// one step outside 32 bits. An int property reads "1.5" as 1, and the ".5" left over then
	// fails the check for the end of the item. Every unsigned type has a sign check of its own,
	// for scalars and for list items, so each needs its own case.
	const std::vector<CASE> cases = {
		{"property float a\n", "1e39", "r1x >= VAL32_MIN && r1x <= VAL32_MAX"},
		{"property float a\n", "-3.5e38", "r1x >= VAL32_MIN && r1x <= VAL32_MAX"},
		{"property int a\n", "2147483648", "r1x >= VAR32_MIN && r1x <= VAR32_MAX"},
		{"property int a\n", "-2147483649", "r1x >= VAR32_MIN && r1x <= VAR32_MAX"},
		{"property int64 a\n", "9223372036854775808", "data <= r2x"},
		{"property uint64 a\n", "18446744073709551615", "data <= r2x"},
		{"property int a\n", "1.5", "rbx == r1x.varify_ending_item ()"},
		{"property int a\n", "x", "r1x.varify_number_item (top)"},
		{"property uchar a\n", "-1", "r9x >= 0"},
		{"property uint16 a\n", "-1", "r10x >= 0"},
		{"property uint32 a\n", "-1", "r11x >= 0"},
		{"property uint64 a\n", "-1", "r12x >= 0"},
		{"property list uchar uchar a\n", "1 -1", "r18x >= 0"},
		{"property list uchar uint16 a\n", "1 -1", "r19x >= 0"},
		{"property list uchar uint32 a\n", "1 -1", "r20x >= 0"},
		{"property list uchar uint64 a\n", "1 -1", "r21x >= 0"},
		{"property list uint16 float a\n", "-1 2", "r10x >= 0"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mLines + i.mBody);
		EXPECT_TRUE (fails_with ([&] () { read (header ("ascii", "element v 1\n" + i.mLines) + i.mBody); }, i.mCondition));
	}
}

TEST (PlyReaderBody, TextValues) {
	const PlyReader reader = read (header ("ascii", "element v 1\nproperty float f\nproperty double d\nproperty uchar c\nproperty float i\nproperty double n\n") + "0.1 0.1 300 -inf nan\n\n");
	// A float property rounds to single precision first: 0.1f widened to double is about
	// 0.1000000015, so it must differ from the 0.1 that the double property keeps.
	EXPECT_EQ (reader.get_value (0, 0, 0), double (0.1f));
	EXPECT_NE (reader.get_value (0, 0, 0), 0.1);
	EXPECT_EQ (reader.get_value (0, 0, 1), 0.1);
	// In text, an unsigned value is checked for its sign but not for its width: 300 under uchar
	// stays 300.
	EXPECT_EQ (reader.get_byte (0, 0, 2), 300U);
	EXPECT_EQ (reader.get_value (0, 0, 3), -std::numeric_limits<double>::infinity ());
	// The word nan is read as 0, while -inf above keeps its value.
	EXPECT_EQ (reader.get_value (0, 0, 4), 0.0);
}

// Getters

TEST (PlyReaderGetters, ChecksInOrder) {
	// Row 0 is 1 with the list {7}, row 1 is 2 with an empty list. Element e announces no rows.
	const PlyReader reader = read (header ("ascii", "element v 2\nproperty float f\nproperty list uchar int l\nelement e 0\nproperty int a\n") + "1 1 7 2 0");
	EXPECT_EQ (reader.get_value (0, 1, 0), 2.0);
	EXPECT_KELO_ASSERT (reader.get_value (2, 0, 0), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (reader.get_value (0, 0, 2), "index >= 0 && index < size ()");
	// Bad element and property numbers give the same condition text; the path is added here to tie
	// the row check to the reader itself.
	EXPECT_KELO_ASSERT (reader.get_value (0, 2, 0), "index >= 0 && index < size ()", kPath);
	EXPECT_KELO_ASSERT (reader.get_value (0, -1, 0), "index >= 0 && index < size ()", kPath);
	// the kind is checked before the row
	EXPECT_KELO_ASSERT (reader.get_index (0, 9, 0), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX");
	EXPECT_KELO_ASSERT (reader.get_index (0, 0, 1), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX");
	EXPECT_KELO_ASSERT (reader.get_value_list (0, 0, 1), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_VALUE_LIST");
	EXPECT_KELO_ASSERT (reader.get_byte_list (0, 0, 1), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_BYTE_LIST");
	EXPECT_KELO_ASSERT (reader.get_index_list (0, 0, 0), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX_LIST");
	EXPECT_KELO_ASSERT (reader.get_byte (0, 0, 0), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_BYTE");
	EXPECT_KELO_ASSERT (reader.get_value (0, 0, 1), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_VALUE");
	EXPECT_EQ (reader.get_index_list (0, 0, 1)[0], 7);
	EXPECT_EQ (reader.get_index_list (0, 1, 1).length (), 0);
	// an element without rows has no kinds
	EXPECT_KELO_ASSERT (reader.get_index (1, 0, 0), "mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX");
}

TEST (PlyReaderGetters, EmptyHandle) {
	// No element is needed, since only the handle of the reader is examined.
	PlyReader reader = read (header ("ascii", ""));
	EXPECT_KELO_ASSERT (PlyReader::check_avaliable (Kelo::StrongRef<PlyReader::Abstract> ()), "pointer.exist ()", kPath);
	PlyReader::check_avaliable (reader.mThis);
	// Puts an empty reference in place of the handle. find_element has to notice that before it
	// uses the handle.
	reader.mThis = Kelo::StrongRef<PlyReader::Abstract> ();
	EXPECT_KELO_ASSERT (reader.find_element (text ("v")), "pointer.exist ()", kPath);
	// make takes the constructor's arguments and builds the reader inside the reference; the
	// handle of such a reader must work like any other.
	Kelo::AutoRef<PlyReader> made = Kelo::AutoRef<PlyReader>::make (bytes_of (header ("ascii", "element v 0\n")));
	PlyReader::check_avaliable (made.to ().mThis);
	EXPECT_EQ (made.to ().mThis.to ().find_element (text ("v")), 0);
}

} // namespace

namespace {

// A built reader is read-only: many threads may query it at once.
TEST (PlyReaderThread, GettersFromManyThreads) {
	std::string body;
	// A row is 15 bytes: a float, an int, the count 3 and three 16-bit items, the first of which
	// is the row number. Rows up to 999 fit 16 bits.
	for (int i = 0; i < 1000; i++)
		body += be (float (i)) + be (std::int32_t (-i)) + char (3) + be (std::uint16_t (i)) + be (std::uint16_t (1)) + be (std::uint16_t (2));
	const PlyReader reader = read (header ("binary_big_endian", "element v 1000\nproperty float x\nproperty int i\nproperty list uchar uint16 l\n") + body);
	std::vector<std::thread> threads;
	std::atomic<int> wrong {0};
	for (int t = 0; t < 4; t++) {
		// The lambda captures by reference, so reader and wrong must outlive the threads; the
		// joins below see to that.
		threads.emplace_back ([&] () {
			for (__int64 i = 0; i < 1000; i++) {
				// Copying in every pass makes the threads take and release the handle at the same
				// time, besides reading through it.
				const PlyReader copy = reader;
				// Mismatches only raise an atomic counter in the threads. It is compared once,
				// after all of them have been joined.
				if (copy.get_value (0, i, 0) != double (i) || copy.get_index (0, i, 1) != -i || copy.get_byte_list (0, i, 2)[0] != std::uint64_t (i))
					wrong++;
			}
		});
	}
	for (auto &i : threads)
		i.join ();
	EXPECT_EQ (wrong.load (), 0);
}

} // namespace
