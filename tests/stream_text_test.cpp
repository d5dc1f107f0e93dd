#include "kelo_stream.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Buffer;
using Kelo::Plain;
using Kelo::SharedRef;
using Kelo::String;
using Kelo::TextReader;
using Kelo::TextWriter;
using namespace Kelo::Literals;

constexpr const char *kPath = "dependencies/__Kelo__/kelo_stream";

std::string text_of (const Buffer<char, ARGC<-4>> &view) {
	return std::string (view.self () == nullptr ? "" : view.self (), std::size_t (view.size ()));
}

// A writer over a char array of its own.
template <__int64 N>
struct Cells {
	char mCells[N] = {};

	TextWriter<char> writer () {
		return TextWriter<char> (Buffer<char, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, mCells, N));
	}
};

// Readers over texts that outlive them (literals or named strings).
TextReader<char> reader_of (const char *text, std::size_t size) {
	return TextReader<char> (Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, text, __int64 (size)));
}

TextReader<char> reader_of (const char *text) {
	return reader_of (text, std::strlen (text));
}

TextReader<unsigned char> u8_reader_of (const char *text) {
	return TextReader<unsigned char> (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (text), __int64 (std::strlen (text))));
}

TEST (TextWriter, BoundedStorage) {
	Cells<10> rax;
	auto r1x = rax.writer ();
	for (int i = 0; i < 10; i++)
		r1x.write (char ('0' + i));
	EXPECT_KELO_ASSERT (r1x.write ('x'), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (std::string (rax.mCells, 10), "0123456789");
	EXPECT_EQ (r1x.length (), 10);
	// A literal that does not fit keeps what fitted.
	Cells<4> rbx;
	auto r2x = rbx.writer ();
	EXPECT_KELO_ASSERT (r2x.write (Plain<char> ("abcdef")), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (std::string (rbx.mCells, 4), "abcd");
}

TEST (TextWriter, LineEndLeavesRoomForATerminator) {
	Cells<10> rax;
	auto r1x = rax.writer ();
	r1x.write (Plain<char> ("1234567"));
	r1x.write (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (r1x.length (), 9);
	EXPECT_EQ (std::string (rax.mCells, 9), "1234567\r\n");
	Cells<10> rbx;
	auto r2x = rbx.writer ();
	r2x.write (Plain<char> ("12345678"));
	EXPECT_KELO_ASSERT (r2x.write (ARGVAR<ARGVP<ARGC<3>>>), "rax.length () + 2 < rax.size ()", kPath);
	EXPECT_EQ (r2x.length (), 8);
	EXPECT_EQ (rbx.mCells[8], 0);
}

TEST (TextWriter, RawAndTerminator) {
	Cells<8> rax;
	auto r1x = rax.writer ();
	EXPECT_EQ (r1x.raw ().size (), 0);
	r1x.write (Plain<char> ("abc"));
	r1x.write_terminator ();
	const auto r2x = r1x.raw ();
	ASSERT_EQ (r2x.size (), 4);
	EXPECT_EQ (std::string (r2x.self (), 4), std::string ("abc\0", 4));
	TextWriter<char> r3x ((Buffer<char, ARGC<-5>> ()));
	EXPECT_KELO_ASSERT (r3x.raw (), "size () > 0", kPath);
	EXPECT_KELO_ASSERT (r3x.write_terminator (), "mWrite < mStream.size ()", kPath);
}

TEST (TextWriter, StringsAndViews) {
	Cells<16> rax;
	auto r1x = rax.writer ();
	r1x.write (String<char> ());
	EXPECT_EQ (r1x.length (), 0);
	String<char> r2x (__int64 (10));
	r2x.get (0) = 'a';
	r2x.get (1) = 'b';
	r1x.write (r2x);
	EXPECT_EQ (r1x.length (), 2);
	const String<char> r3x ("cd");
	r1x.write (r3x.raw ());
	EXPECT_EQ (text_of (r1x.raw ()), "abcd");
}

TEST (TextWriter, Integers) {
	struct Case {
		__int64 value;
		const char *text;
	};
	const Case cases[] = {
		{0, "0"},
		{-42, "-42"},
		{7, "7"},
		{std::numeric_limits<__int64>::min (), "-9223372036854775808"},
		{std::numeric_limits<__int64>::max (), "9223372036854775807"},
	};
	for (const auto &i : cases) {
		Cells<32> rax;
		auto r1x = rax.writer ();
		r1x.write (i.value);
		EXPECT_EQ (text_of (r1x.raw ()), i.text);
	}
	Cells<32> rbx;
	auto r2x = rbx.writer ();
	r2x.write (int (-5));
	r2x.write (std::numeric_limits<std::uint64_t>::max ());
	EXPECT_EQ (text_of (r2x.raw ()), "-518446744073709551615");
}

TEST (TextWriter, SpecialReals) {
	struct Case {
		double value;
		const char *text;
	};
	const Case cases[] = {
		{std::numeric_limits<double>::infinity (), "+inf"},
		{-std::numeric_limits<double>::infinity (), "-inf"},
		{std::nan (""), "nan"},
		{-std::nan (""), "nan"},
	};
	for (const auto &i : cases) {
		Cells<8> rax;
		auto r1x = rax.writer ();
		r1x.write (i.value);
		EXPECT_EQ (text_of (r1x.raw ()), i.text);
		Cells<8> rbx;
		auto r2x = rbx.writer ();
		r2x.write (float (i.value));
		EXPECT_EQ (text_of (r2x.raw ()), i.text);
	}
}

TEST (TextWriter, CopiesShareTheStorage) {
	Cells<8> rax;
	auto r1x = rax.writer ();
	r1x.write ('a');
	TextWriter<char> r2x (r1x);
	r1x.write ('b');
	r2x.write ('c');
	EXPECT_EQ (std::string (rax.mCells, 2), "ac");
	r1x = r2x;
	r1x.write ('d');
	EXPECT_EQ (std::string (rax.mCells, 3), "acd");
}

TEST (TextWriter, SharedBufferOutlivesItsReference) {
	auto r1x = SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (__int64 (6));
	TextWriter<unsigned char> r2x (r1x);
	r1x = SharedRef<Buffer<unsigned char, ARGC<-1>>> ();
	r2x.write ("ok"_u8);
	r2x.write (ARGVAR<ARGVP<ARGC<3>>>);
	const auto r3x = r2x.raw ();
	ASSERT_EQ (r3x.size (), 4);
	EXPECT_EQ (r3x.get (1), 'k');
	EXPECT_EQ (r3x.get (3), '\n');
	// A buffer of no length gives an empty view.
	TextWriter<unsigned char> r4x (SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (__int64 (0)));
	EXPECT_EQ (r4x.size (), 0);
}

TEST (TextWriter, Binder) {
	class Stars final : public TextWriter<char>::Binder {
	public:
		void write_to (TextWriter<char> &writer) const override {
			writer.write (Plain<char> ("**"));
		}
	};
	Cells<8> rax;
	auto r1x = rax.writer ();
	r1x.write (Stars ());
	r1x.write (Stars ());
	EXPECT_EQ (text_of (r1x.raw ()), "****");
}

TEST (TextReader, EndOfText) {
	auto rax = reader_of ("abc");
	char r1x = 0;
	rax.read (r1x);
	rax.read (r1x);
	EXPECT_KELO_ASSERT (rax.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	rax.read (r1x);
	EXPECT_EQ (r1x, 'c');
	rax.read (ARGVAR<ARGVP<ARGC<4>>>);
	for (int i = 0; i < 3; i++) {
		rax.read (r1x);
		EXPECT_EQ (r1x, 0);
	}
	rax.read (ARGVAR<ARGVP<ARGC<4>>>);
	// Text behind a 0 is not an end; trailing zeros are.
	auto rbx = reader_of ("ab\0cd", 5);
	rbx.read (r1x);
	rbx.read (r1x);
	EXPECT_KELO_ASSERT (rbx.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	auto rcx = reader_of ("ab\0\0", 4);
	rcx.read (r1x);
	rcx.read (r1x);
	rcx.read (ARGVAR<ARGVP<ARGC<4>>>);
	EXPECT_EQ (rcx.length (), 0);
}

TEST (TextReader, ByteOrderMark) {
	auto rax = u8_reader_of ("\xEF\xBB\xBF{");
	rax.read_bom ();
	unsigned char r1x = 0;
	rax.read (r1x);
	EXPECT_EQ (r1x, '{');
	auto rbx = u8_reader_of ("\xEF\xBB{");
	rbx.read_bom ();
	rbx.read (r1x);
	EXPECT_EQ (r1x, 0xEF);
}

TEST (TextReader, Booleans) {
	struct Case {
		const char *text;
		bool value;
	};
	for (const Case &i : {Case {"true", true}, Case {"TRUE", true}, Case {"false", false}, Case {"FALSE", false}}) {
		auto rax = u8_reader_of (i.text);
		bool r1x = !i.value;
		rax.read (r1x);
		EXPECT_EQ (r1x, i.value) << i.text;
		rax.read (ARGVAR<ARGVP<ARGC<4>>>);
	}
	auto rbx = u8_reader_of ("truex");
	bool r2x = false;
	rbx.read (r2x);
	EXPECT_TRUE (r2x);
	unsigned char r3x = 0;
	rbx.read (r3x);
	EXPECT_EQ (r3x, 'x');
	bool r4x = false;
	EXPECT_KELO_ASSERT (u8_reader_of ("True").read (r4x), "rax == REAL ('R')", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("yes").read (r4x), "false", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("fals").read (r4x), "rax == REAL ('e')", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("").read (r4x), "false", kPath);
}

TEST (TextReader, Words) {
	auto rax = reader_of ("usr/local/bin");
	rax.attr ().modify_space ('/', 0);
	EXPECT_EQ (rax.measure_word (), 3);
	String<char> r1x;
	rax.read (r1x);
	EXPECT_TRUE (r1x == "usr");
	char r2x = 0;
	rax.read (r2x);
	EXPECT_EQ (r2x, '/');
	// A longer word gets new storage; a shorter one reuses it.
	String<char> r3x (__int64 (2));
	rax.read (r3x);
	EXPECT_TRUE (r3x == "local");
	EXPECT_EQ (r3x.size (), 5);
	rax.read (r2x);
	rax.read (r3x);
	EXPECT_TRUE (r3x == "bin");
	EXPECT_EQ (r3x.size (), 5);
	EXPECT_EQ (rax.measure_word (), 0);
}

TEST (TextReader, Tables) {
	auto rax = reader_of ("a");
	const auto r1x = rax.attr ();
	r1x.modify_space (' ', 1);
	r1x.modify_space ('\n', 2);
	EXPECT_KELO_ASSERT (r1x.modify_space (' ', 1), "ix == VAR_NONE", kPath);
	EXPECT_KELO_ASSERT (r1x.modify_space ('\0', 1), "item != varify_ending_item ()", kPath);
	r1x.modify_escape_r ('n', '\n');
	EXPECT_KELO_ASSERT (r1x.modify_escape_r ('n', 'x'), "ix == VAR_NONE", kPath);
	EXPECT_KELO_ASSERT (r1x.modify_escape_r ('0', '\0'), "str_e != varify_ending_item ()", kPath);
	EXPECT_EQ (r1x.convert_escape_r ('n'), '\n');
	EXPECT_KELO_ASSERT (r1x.convert_escape_r ('u'), "ix != VAR_NONE", kPath);
	EXPECT_TRUE (r1x.varify_space (' '));
	EXPECT_TRUE (r1x.varify_space ('\n', 2));
	EXPECT_FALSE (r1x.varify_space ('\n', 1));
	EXPECT_TRUE (r1x.varify_control ('\t'));
	EXPECT_FALSE (r1x.varify_control ('\n'));
	EXPECT_TRUE (r1x.varify_control (char (127)));
	EXPECT_FALSE (r1x.varify_control ('a'));
	// Copies share the tables.
	TextReader<char> r2x (rax);
	EXPECT_TRUE (r2x.attr ().varify_space ('\n'));
	r2x.attr ().modify_space ('\t', 1);
	EXPECT_TRUE (r1x.varify_space ('\t'));
}

TEST (TextReader, SkipSpace) {
	auto rax = u8_reader_of (" \t\n x");
	const auto r1x = rax.attr ();
	for (const unsigned char i : {' ', '\t', '\n'})
		r1x.modify_space (i, 1);
	rax.skip_space ();
	unsigned char r2x = 0;
	rax.read (r2x);
	EXPECT_EQ (r2x, 'x');
	rax.skip_space ();
	EXPECT_EQ (rax.length (), 0);
}

TEST (TextReader, Integers) {
	struct Case {
		const char *text;
		__int64 value;
		__int64 left;
	};
	const Case cases[] = {
		{"0", 0, 0},
		{"42", 42, 0},
		{"0042", 42, 0},
		{"-42", -42, 0},
		{"+7", 7, 0},
		{"12abc", 12, 3},
		{"9223372036854775807", 9223372036854775807, 0},
		{"-9223372036854775807", -9223372036854775807, 0},
	};
	for (const auto &i : cases) {
		auto rax = u8_reader_of (i.text);
		__int64 r1x = -1;
		rax.read (r1x);
		EXPECT_EQ (r1x, i.value) << i.text;
		EXPECT_EQ (rax.length (), i.left) << i.text;
	}
	__int64 r2x = 0;
	EXPECT_KELO_ASSERT (u8_reader_of ("9223372036854775808").read (r2x), "data <= r2x", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-9223372036854775808").read (r2x), "data <= r2x", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("x").read (r2x), "r1x.varify_number_item (top)", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-").read (r2x), "r1x.varify_number_item (top)", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of (" 1").read (r2x), "r1x.varify_number_item (top)", kPath);
	int r3x = 0;
	auto rbx = u8_reader_of ("-2147483648");
	rbx.read (r3x);
	EXPECT_EQ (r3x, std::numeric_limits<int>::min ());
	EXPECT_KELO_ASSERT (u8_reader_of ("2147483648").read (r3x), "r1x >= VAR32_MIN && r1x <= VAR32_MAX", kPath);
	// The digits after a first digit read by the caller.
	auto rcx = u8_reader_of ("7345 ");
	unsigned char r4x = 0;
	rcx.read (r4x);
	rcx.compute_read_number (r2x, r4x);
	EXPECT_EQ (r2x, 7345);
	EXPECT_EQ (rcx.length (), 1);
}

TEST (TextReader, Floats) {
	struct Case {
		const char *text;
		float value;
	};
	const Case cases[] = {
		{"0.1", 0.1f},
		{"3.14159265", 3.14159265f},
		{"-2.5", -2.5f},
		{"1e-50", 0.0f},
		{"16777217", 16777216.0f},
		{"3.4028234663852886e38", 3.4028234663852886e38f},
		{"inf", std::numeric_limits<float>::infinity ()},
		{"-INF", -std::numeric_limits<float>::infinity ()},
		{"nan", 0.0f},
	};
	for (const auto &i : cases) {
		auto rax = u8_reader_of (i.text);
		float r1x = -1;
		rax.read (r1x);
		EXPECT_EQ (r1x, i.value) << i.text;
		rax.read (ARGVAR<ARGVP<ARGC<4>>>);
	}
	// The single rounding of the text, not the rounding of its double.
	auto rbx = u8_reader_of ("1.00000005960464477539062500000000001");
	float r2x = 0;
	rbx.read (r2x);
	EXPECT_EQ (r2x, 1.00000011920928955078125f);
	EXPECT_KELO_ASSERT (u8_reader_of ("3.4028235e38").read (r2x), "r1x >= VAL32_MIN && r1x <= VAL32_MAX", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-1e39").read (r2x), "r1x >= VAL32_MIN && r1x <= VAL32_MAX", kPath);
	auto rcx = u8_reader_of ("-nan");
	rcx.read (r2x);
	EXPECT_TRUE (std::signbit (r2x));
}

} // namespace
