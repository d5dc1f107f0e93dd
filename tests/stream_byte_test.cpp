/*
 * Checks the byte writer and byte reader against explicit byte sequences, with each multi-byte
 * value laid out most significant byte first. Writers fill a shared buffer of fixed length from
 * `storage`, `bytes_of` copies out the part written so far, and `reader_of` puts a reader over a
 * vector. Failure tests match the text of the failed condition, so rewording a condition in the
 * stream code breaks them. After a caught failure many tests look at `length ()`, which counts
 * bytes written for a writer and bytes left for a reader.
 */
#include "kelo_stream.hpp"
#include "kelo_test.hpp"

#include <cstdint>
#include <vector>

namespace {

using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Buffer;
using Kelo::ByteReader;
using Kelo::ByteWriter;
using Kelo::SharedRef;
using namespace Kelo::Literals;

constexpr const char *kPath = "dependencies/__Kelo__/kelo_stream";

// The view is made from the vector's pointer and size alone, so a vector with content has to stay
// alive, unchanged in size, while the reader is used.
ByteReader<unsigned char> reader_of (const std::vector<unsigned char> &bytes) {
	return ByteReader<unsigned char> (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, bytes.data (), __int64 (bytes.size ())));
}

SharedRef<Buffer<unsigned char, ARGC<-1>>> storage (const __int64 &len) {
	return SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (len);
}

// Fails for a writer whose storage has length 0, because `raw ()` asserts there.
std::vector<unsigned char> bytes_of (const ByteWriter<unsigned char> &writer) {
	const auto raw = writer.raw ();
	return std::vector<unsigned char> (raw.self (), raw.self () + raw.size ());
}

TEST (ByteWriter, MostSignificantByteFirst) {
	ByteWriter<unsigned char> writer (storage (32));
	writer.write (int (0x12345678));
	writer.write (1.0f);
	writer.write (__int64 (1));
	writer.write (std::uint16_t (0xABCD));
	writer.write (static_cast<unsigned char> (0x7F));
	// 19 bytes: 4 for the int, 4 for the float, 8 for the 64-bit integer, 2 and 1 for the rest.
	// Reals go out as their bit pattern, so 1.0f is 0x3F800000.
	EXPECT_EQ (bytes_of (writer), (std::vector<unsigned char> {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD, 0x7F}));
	ByteWriter<unsigned char> negative (storage (8));
	negative.write (-2.0);
	EXPECT_EQ (bytes_of (negative), (std::vector<unsigned char> {0xC0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST (ByteWriter, BoundedStorage) {
	ByteWriter<unsigned char> writer (storage (6));
	writer.write (int (7));
	// Four bytes of int and two of marker fill the six cells exactly, so the next single byte is
	// the first to fail.
	writer.write_space ();
	EXPECT_EQ (writer.length (), 6);
	EXPECT_KELO_ASSERT (writer.write (static_cast<unsigned char> (1)), "mWrite < mStream.size ()", kPath);
	// A space marker that does not fit leaves the writer where it was.
	ByteWriter<unsigned char> almostFull (storage (3));
	almostFull.write (static_cast<unsigned char> (9));
	almostFull.write (static_cast<unsigned char> (9));
	// One cell is free and the marker needs two. The length of 2 afterwards shows that no half
	// marker was written.
	EXPECT_KELO_ASSERT (almostFull.write_space (), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (almostFull.length (), 2);
	ByteWriter<unsigned char> empty (storage (0));
	EXPECT_KELO_ASSERT (empty.raw (), "size () > 0", kPath);
	// Blocks: whole when they fit.
	ByteWriter<unsigned char> blocks (storage (4));
	const std::vector<unsigned char> block {1, 2, 3};
	blocks.write (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, block.data (), 3));
	// Only one cell is left for three bytes. Unlike the marker, a block is stored byte by byte
	// until the storage is full, which leaves 1, 2, 3, 1.
	EXPECT_KELO_ASSERT (blocks.write (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, block.data (), 3)), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (bytes_of (blocks), (std::vector<unsigned char> {1, 2, 3, 1}));
}

TEST (ByteReader, MostSignificantByteFirst) {
	const std::vector<unsigned char> bytes {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00};
	auto reader = reader_of (bytes);
	int integer = 0;
	float real = 0;
	reader.read (integer);
	reader.read (real);
	EXPECT_EQ (integer, 0x12345678);
	EXPECT_EQ (real, 1.0f);
}

TEST (ByteReader, ValuesRoundTrip) {
	ByteWriter<unsigned char> writer (storage (64));
	writer.write (int (-123456));
	writer.write (std::uint32_t (0xDEADBEEF));
	writer.write (__int64 (-9));
	writer.write (std::uint64_t (0x0102030405060708ULL));
	writer.write (3.25);
	writer.write (-0.5f);
	writer.write (std::uint16_t (0x1234));
	writer.write_space ();
	const auto bytes = bytes_of (writer);
	auto reader = reader_of (bytes);
	int a = 0;
	std::uint32_t b = 0;
	__int64 c = 0;
	std::uint64_t d = 0;
	double e = 0;
	float f = 0;
	unsigned short g = 0;
	// The bytes carry no type information, so the reads must repeat the types and order of the
	// writes.
	reader.read (a);
	reader.read (b);
	reader.read (c);
	reader.read (d);
	reader.read (e);
	reader.read (f);
	reader.read (g);
	reader.read (ARGVAR<ARGVP<ARGC<3>>>);
	reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	EXPECT_EQ (a, -123456);
	EXPECT_EQ (b, 0xDEADBEEF);
	EXPECT_EQ (c, -9);
	EXPECT_EQ (d, 0x0102030405060708ULL);
	EXPECT_EQ (e, 3.25);
	EXPECT_EQ (f, -0.5f);
	EXPECT_EQ (g, 0x1234);
	EXPECT_EQ (reader.length (), 0);
}

TEST (ByteReader, Markers) {
	const std::vector<unsigned char> spaceBytes {0, 0, 5};
	auto space = reader_of (spaceBytes);
	space.read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (space.length (), 1);
	const std::vector<unsigned char> badSpaceBytes {0, 1, 0};
	auto badSpace = reader_of (badSpaceBytes);
	EXPECT_KELO_ASSERT (badSpace.read (ARGVAR<ARGVP<ARGC<3>>>), "rbx == r1x.varify_space_item ()", kPath);
	// The mismatch is in the second byte, yet all three bytes are still there: a failed marker
	// read consumes nothing.
	EXPECT_EQ (badSpace.length (), 3);
	const std::vector<unsigned char> endingBytes {0, 0, 0};
	auto ending = reader_of (endingBytes);
	// Zeros up to the end of the data count as the end and are consumed, taking the length from 3
	// to 0. The 7 in the next case breaks such a run.
	ending.read (ARGVAR<ARGVP<ARGC<4>>>);
	EXPECT_EQ (ending.length (), 0);
	const std::vector<unsigned char> badEndingBytes {0, 7, 0};
	auto badEnding = reader_of (badEndingBytes);
	EXPECT_KELO_ASSERT (badEnding.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	EXPECT_EQ (badEnding.length (), 3);
	// Over no data the end check reads nothing.
	auto none = reader_of ({});
	none.read (ARGVAR<ARGVP<ARGC<4>>>);
}

TEST (ByteReader, Literals) {
	const std::vector<unsigned char> bytes {'P', 'L', 'Y', '!'};
	auto reader = reader_of (bytes);
	reader.read ("PLY"_u8);
	unsigned char mark = 0;
	reader.read (mark);
	EXPECT_EQ (mark, '!');
	auto wrong = reader_of (bytes);
	// 'P' and 'L' match, and the third byte fails as 'Y' against 'Z'.
	EXPECT_KELO_ASSERT (wrong.read ("PLZ"_u8), "rax == data[i]", kPath);
	// A literal cut short meets the 0 past the end.
	const std::vector<unsigned char> shortBytes {'P', 'L'};
	auto cut = reader_of (shortBytes);
	EXPECT_KELO_ASSERT (cut.read ("PLY"_u8), "rax == data[i]", kPath);
}

TEST (ByteReader, TruncatedReadsFail) {
	// Single bytes past the end read as 0 and the reader stays.
	const std::vector<unsigned char> bytes {0x12, 0x34};
	auto reader = reader_of (bytes);
	unsigned char byte = 1;
	reader.read (byte);
	reader.read (byte);
	reader.read (byte);
	// The variable held 0x34 from the read before, so this 0 was really stored by the read past
	// the end.
	EXPECT_EQ (byte, 0);
	EXPECT_EQ (reader.length (), 0);
	// A value of several bytes must be there whole: no zero-filled value.
	for (const auto &i : {std::vector<unsigned char> {0x12, 0x34}, std::vector<unsigned char> {}, std::vector<unsigned char> {1, 2, 3}}) {
		auto partialReader = reader_of (i);
		int integer = 0;
		EXPECT_KELO_ASSERT (partialReader.read (integer), "mWrite - mRead >= r1x", kPath);
		// The int needs four bytes and finds two, none or three. The size is checked before
		// anything is taken, so the length is unchanged.
		EXPECT_EQ (partialReader.length (), __int64 (i.size ()));
	}
	auto halfReader = reader_of (bytes);
	std::uint16_t half = 0;
	halfReader.read (half);
	EXPECT_EQ (half, 0x1234);
	double real = 0;
	EXPECT_KELO_ASSERT (halfReader.read (real), "mWrite - mRead >= r1x", kPath);
	// A space marker cut short.
	const std::vector<unsigned char> shortBytes {0};
	auto cut = reader_of (shortBytes);
	// The size check matters here: a lone 0 followed by the 0 that stands for the end would
	// otherwise look like a whole marker.
	EXPECT_KELO_ASSERT (cut.read (ARGVAR<ARGVP<ARGC<3>>>), "r1x.mWrite - r1x.mRead >= r2x", kPath);
	EXPECT_EQ (cut.length (), 1);
}

} // namespace
