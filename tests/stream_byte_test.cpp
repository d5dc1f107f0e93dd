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

ByteReader<unsigned char> reader_of (const std::vector<unsigned char> &bytes) {
	return ByteReader<unsigned char> (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, bytes.data (), __int64 (bytes.size ())));
}

SharedRef<Buffer<unsigned char, ARGC<-1>>> storage (const __int64 &len) {
	return SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (len);
}

std::vector<unsigned char> bytes_of (const ByteWriter<unsigned char> &writer) {
	const auto r1x = writer.raw ();
	return std::vector<unsigned char> (r1x.self (), r1x.self () + r1x.size ());
}

TEST (ByteWriter, MostSignificantByteFirst) {
	ByteWriter<unsigned char> rax (storage (32));
	rax.write (int (0x12345678));
	rax.write (1.0f);
	rax.write (__int64 (1));
	rax.write (std::uint16_t (0xABCD));
	rax.write (static_cast<unsigned char> (0x7F));
	EXPECT_EQ (bytes_of (rax), (std::vector<unsigned char> {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD, 0x7F}));
	ByteWriter<unsigned char> rbx (storage (8));
	rbx.write (-2.0);
	EXPECT_EQ (bytes_of (rbx), (std::vector<unsigned char> {0xC0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST (ByteWriter, BoundedStorage) {
	ByteWriter<unsigned char> rax (storage (6));
	rax.write (int (7));
	rax.write_space ();
	EXPECT_EQ (rax.length (), 6);
	EXPECT_KELO_ASSERT (rax.write (static_cast<unsigned char> (1)), "mWrite < mStream.size ()", kPath);
	// A space marker that does not fit leaves the writer where it was.
	ByteWriter<unsigned char> rbx (storage (3));
	rbx.write (static_cast<unsigned char> (9));
	rbx.write (static_cast<unsigned char> (9));
	EXPECT_KELO_ASSERT (rbx.write_space (), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (rbx.length (), 2);
	ByteWriter<unsigned char> rcx (storage (0));
	EXPECT_KELO_ASSERT (rcx.raw (), "size () > 0", kPath);
	// Blocks: whole when they fit.
	ByteWriter<unsigned char> rdx (storage (4));
	const std::vector<unsigned char> r1x {1, 2, 3};
	rdx.write (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, r1x.data (), 3));
	EXPECT_KELO_ASSERT (rdx.write (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, r1x.data (), 3)), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (bytes_of (rdx), (std::vector<unsigned char> {1, 2, 3, 1}));
}

TEST (ByteReader, MostSignificantByteFirst) {
	const std::vector<unsigned char> r1x {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00};
	auto rax = reader_of (r1x);
	int r2x = 0;
	float r3x = 0;
	rax.read (r2x);
	rax.read (r3x);
	EXPECT_EQ (r2x, 0x12345678);
	EXPECT_EQ (r3x, 1.0f);
}

TEST (ByteReader, ValuesRoundTrip) {
	ByteWriter<unsigned char> rax (storage (64));
	rax.write (int (-123456));
	rax.write (std::uint32_t (0xDEADBEEF));
	rax.write (__int64 (-9));
	rax.write (std::uint64_t (0x0102030405060708ULL));
	rax.write (3.25);
	rax.write (-0.5f);
	rax.write (std::uint16_t (0x1234));
	rax.write_space ();
	const auto r1x = bytes_of (rax);
	auto rbx = reader_of (r1x);
	int a = 0;
	std::uint32_t b = 0;
	__int64 c = 0;
	std::uint64_t d = 0;
	double e = 0;
	float f = 0;
	unsigned short g = 0;
	rbx.read (a);
	rbx.read (b);
	rbx.read (c);
	rbx.read (d);
	rbx.read (e);
	rbx.read (f);
	rbx.read (g);
	rbx.read (ARGVAR<ARGVP<ARGC<3>>>);
	rbx.read (ARGVAR<ARGVP<ARGC<4>>>);
	EXPECT_EQ (a, -123456);
	EXPECT_EQ (b, 0xDEADBEEF);
	EXPECT_EQ (c, -9);
	EXPECT_EQ (d, 0x0102030405060708ULL);
	EXPECT_EQ (e, 3.25);
	EXPECT_EQ (f, -0.5f);
	EXPECT_EQ (g, 0x1234);
	EXPECT_EQ (rbx.length (), 0);
}

TEST (ByteReader, Markers) {
	const std::vector<unsigned char> r1x {0, 0, 5};
	auto rax = reader_of (r1x);
	rax.read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (rax.length (), 1);
	const std::vector<unsigned char> r2x {0, 1, 0};
	auto rbx = reader_of (r2x);
	EXPECT_KELO_ASSERT (rbx.read (ARGVAR<ARGVP<ARGC<3>>>), "rbx == r1x.varify_space_item ()", kPath);
	EXPECT_EQ (rbx.length (), 3);
	const std::vector<unsigned char> r3x {0, 0, 0};
	auto rcx = reader_of (r3x);
	rcx.read (ARGVAR<ARGVP<ARGC<4>>>);
	EXPECT_EQ (rcx.length (), 0);
	const std::vector<unsigned char> r4x {0, 7, 0};
	auto rdx = reader_of (r4x);
	EXPECT_KELO_ASSERT (rdx.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	EXPECT_EQ (rdx.length (), 3);
	// Over no data the end check reads nothing.
	auto rex = reader_of ({});
	rex.read (ARGVAR<ARGVP<ARGC<4>>>);
}

TEST (ByteReader, Literals) {
	const std::vector<unsigned char> r1x {'P', 'L', 'Y', '!'};
	auto rax = reader_of (r1x);
	rax.read ("PLY"_u8);
	unsigned char r2x = 0;
	rax.read (r2x);
	EXPECT_EQ (r2x, '!');
	auto rbx = reader_of (r1x);
	EXPECT_KELO_ASSERT (rbx.read ("PLZ"_u8), "rax == data[i]", kPath);
	// A literal cut short meets the 0 past the end.
	const std::vector<unsigned char> r3x {'P', 'L'};
	auto rcx = reader_of (r3x);
	EXPECT_KELO_ASSERT (rcx.read ("PLY"_u8), "rax == data[i]", kPath);
}

TEST (ByteReader, TruncatedReadsFail) {
	// Single bytes past the end read as 0 and the reader stays.
	const std::vector<unsigned char> r1x {0x12, 0x34};
	auto rax = reader_of (r1x);
	unsigned char r2x = 1;
	rax.read (r2x);
	rax.read (r2x);
	rax.read (r2x);
	EXPECT_EQ (r2x, 0);
	EXPECT_EQ (rax.length (), 0);
	// A value of several bytes must be there whole: no zero-filled value.
	for (const auto &i : {std::vector<unsigned char> {0x12, 0x34}, std::vector<unsigned char> {}, std::vector<unsigned char> {1, 2, 3}}) {
		auto rbx = reader_of (i);
		int r3x = 0;
		EXPECT_KELO_ASSERT (rbx.read (r3x), "mWrite - mRead >= r1x", kPath);
		EXPECT_EQ (rbx.length (), __int64 (i.size ()));
	}
	auto rcx = reader_of (r1x);
	std::uint16_t r4x = 0;
	rcx.read (r4x);
	EXPECT_EQ (r4x, 0x1234);
	double r5x = 0;
	EXPECT_KELO_ASSERT (rcx.read (r5x), "mWrite - mRead >= r1x", kPath);
	// A space marker cut short.
	const std::vector<unsigned char> r6x {0};
	auto rdx = reader_of (r6x);
	EXPECT_KELO_ASSERT (rdx.read (ARGVAR<ARGVP<ARGC<3>>>), "r1x.mWrite - r1x.mRead >= r2x", kPath);
	EXPECT_EQ (rdx.length (), 1);
}

} // namespace
