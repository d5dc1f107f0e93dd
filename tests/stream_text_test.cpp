/*
 * Checks the bounded text writer and the text reader, which turn strings, integers, reals and
 * booleans into characters or back. Writers work on storage given by the caller; `Cells` keeps it
 * in a plain array, so a test can look at the characters even after a write has failed. Readers
 * depend on tables of space and escape characters reached through `attr ()`, which a test fills
 * before it skips spaces or measures words. Failures are matched by condition text, and the
 * overflow test also checks how the message begins.
 */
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

// The view carries its own length, so no terminator is needed. A null view is replaced by "" so
// that no null pointer reaches the string constructor.
std::string text_of (const Buffer<char, ARGC<-4>> &view) {
	return std::string (view.self () == nullptr ? "" : view.self (), std::size_t (view.size ()));
}

// A writer over a char array of its own.
template <__int64 N>
struct Cells {
	// Starts zeroed, which lets a test tell a cell that was never written from one that was.
	char mCells[N] = {};

	// The writer stores straight into mCells, so this object must outlive the writer and the views
	// taken from it.
	TextWriter<char> writer () {
		return TextWriter<char> (Buffer<char, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, mCells, N));
	}
};

// Readers over texts that outlive them (literals or named strings).
TextReader<char> reader_of (const char *text, std::size_t size) {
	return TextReader<char> (Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, text, __int64 (size)));
}

// Stops at the first 0. A text with zeros inside has to be passed with its size.
TextReader<char> reader_of (const char *text) {
	return reader_of (text, std::strlen (text));
}

TextReader<unsigned char> u8_reader_of (const char *text) {
	return TextReader<unsigned char> (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (text), __int64 (std::strlen (text))));
}

TEST (TextWriter, BoundedStorage) {
	Cells<10> cells;
	auto writer = cells.writer ();
	for (int i = 0; i < 10; i++)
		writer.write (char ('0' + i));
	// The writer keeps no cell back for a terminator: all ten are usable and the eleventh
	// character fails. That is why the array is read with an explicit length.
	EXPECT_KELO_ASSERT (writer.write ('x'), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (std::string (cells.mCells, 10), "0123456789");
	EXPECT_EQ (writer.length (), 10);
	// A literal that does not fit keeps what fitted.
	Cells<4> small;
	auto smallWriter = small.writer ();
	// Characters are stored one at a time, so "abcd" is in place when 'e' finds no room.
	EXPECT_KELO_ASSERT (smallWriter.write (Plain<char> ("abcdef")), "mWrite < mStream.size ()", kPath);
	EXPECT_EQ (std::string (small.mCells, 4), "abcd");
}

TEST (TextWriter, LineEndLeavesRoomForATerminator) {
	Cells<10> cells;
	auto writer = cells.writer ();
	writer.write (Plain<char> ("1234567"));
	// This tag writes "\r\n". The check is strict, so one cell must remain after it: 7 + 2 = 9 is
	// below 10 and passes, while 8 + 2 = 10 in the next case does not.
	writer.write (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (writer.length (), 9);
	EXPECT_EQ (std::string (cells.mCells, 9), "1234567\r\n");
	Cells<10> full;
	auto fullWriter = full.writer ();
	fullWriter.write (Plain<char> ("12345678"));
	EXPECT_KELO_ASSERT (fullWriter.write (ARGVAR<ARGVP<ARGC<3>>>), "rax.length () + 2 < rax.size ()", kPath);
	EXPECT_EQ (fullWriter.length (), 8);
	// The room is checked before the first character goes out, so not even the '\r' was stored.
	EXPECT_EQ (full.mCells[8], 0);
}

TEST (TextWriter, RawAndTerminator) {
	Cells<8> cells;
	auto writer = cells.writer ();
	// Storage with nothing written gives an empty range, whereas a writer without storage fails on
	// the same call further down.
	EXPECT_EQ (writer.raw ().size (), 0);
	writer.write (Plain<char> ("abc"));
	writer.write_terminator ();
	const auto raw = writer.raw ();
	// The terminator is an ordinary written character and counts in the length: three letters and
	// the 0.
	ASSERT_EQ (raw.size (), 4);
	EXPECT_EQ (std::string (raw.self (), 4), std::string ("abc\0", 4));
	// The extra parentheses keep this from being parsed as the declaration of a function.
	TextWriter<char> none ((Buffer<char, ARGC<-5>> ()));
	EXPECT_KELO_ASSERT (none.raw (), "size () > 0", kPath);
	EXPECT_KELO_ASSERT (none.write_terminator (), "mWrite < mStream.size ()", kPath);
}

TEST (TextWriter, StringsAndViews) {
	Cells<16> cells;
	auto writer = cells.writer ();
	writer.write (String<char> ());
	EXPECT_EQ (writer.length (), 0);
	// Room for ten characters, of which two are set. The write must follow the text and not the
	// capacity, so the length goes up by 2.
	String<char> capacity (__int64 (10));
	capacity.get (0) = 'a';
	capacity.get (1) = 'b';
	writer.write (capacity);
	EXPECT_EQ (writer.length (), 2);
	const String<char> text ("cd");
	writer.write (text.raw ());
	EXPECT_EQ (text_of (writer.raw ()), "abcd");
}

TEST (TextWriter, Integers) {
	struct Case {
		__int64 value;
		const char *text;
	};
	// The smallest 64-bit value has no positive counterpart in its type, so it catches a
	// conversion that simply negates before taking digits.
	const Case cases[] = {
		{0, "0"},
		{-42, "-42"},
		{7, "7"},
		{std::numeric_limits<__int64>::min (), "-9223372036854775808"},
		{std::numeric_limits<__int64>::max (), "9223372036854775807"},
	};
	for (const auto &i : cases) {
		Cells<32> cells;
		auto writer = cells.writer ();
		writer.write (i.value);
		EXPECT_EQ (text_of (writer.raw ()), i.text);
	}
	Cells<32> cells;
	auto writer = cells.writer ();
	writer.write (int (-5));
	// Goes past the signed range, so it must not be converted through a signed type. It follows
	// "-5" directly, since the writer puts no separator between values.
	writer.write (std::numeric_limits<std::uint64_t>::max ());
	EXPECT_EQ (text_of (writer.raw ()), "-518446744073709551615");
}

TEST (TextWriter, SpecialReals) {
	struct Case {
		double value;
		const char *text;
	};
	// Infinities are written with their sign, '+' included. Not-a-number is written without one,
	// whichever sign it has.
	const Case cases[] = {
		{std::numeric_limits<double>::infinity (), "+inf"},
		{-std::numeric_limits<double>::infinity (), "-inf"},
		{std::nan (""), "nan"},
		{-std::nan (""), "nan"},
	};
	for (const auto &i : cases) {
		Cells<8> cells;
		auto writer = cells.writer ();
		writer.write (i.value);
		EXPECT_EQ (text_of (writer.raw ()), i.text);
		Cells<8> floatCells;
		auto floatWriter = floatCells.writer ();
		// Infinity and not-a-number survive the conversion to float, so the same text is expected.
		floatWriter.write (float (i.value));
		EXPECT_EQ (text_of (floatWriter.raw ()), i.text);
	}
}

TEST (TextWriter, CopiesShareTheStorage) {
	Cells<8> cells;
	auto writer = cells.writer ();
	writer.write ('a');
	// The copy has the same cells but its own position. Both writers stand at cell 1, so the 'c'
	// of the copy replaces the 'b' written just before.
	TextWriter<char> copy (writer);
	writer.write ('b');
	copy.write ('c');
	EXPECT_EQ (std::string (cells.mCells, 2), "ac");
	// Assignment takes over the position too, which is 2 in the copy, so 'd' lands after "ac" and
	// not on top of it.
	writer = copy;
	writer.write ('d');
	EXPECT_EQ (std::string (cells.mCells, 3), "acd");
}

TEST (TextWriter, SharedBufferOutlivesItsReference) {
	auto buffer = SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (__int64 (6));
	TextWriter<unsigned char> writer (buffer);
	// Gives up the test's own reference. The writer has to hold one itself, or the writes below
	// would go to freed storage.
	buffer = SharedRef<Buffer<unsigned char, ARGC<-1>>> ();
	writer.write ("ok"_u8);
	// Two letters plus two is 4, below the size of 6, so the line end fits.
	writer.write (ARGVAR<ARGVP<ARGC<3>>>);
	const auto raw = writer.raw ();
	ASSERT_EQ (raw.size (), 4);
	EXPECT_EQ (raw.get (1), 'k');
	EXPECT_EQ (raw.get (3), '\n');
	// A buffer of no length gives an empty view.
	TextWriter<unsigned char> empty (SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (__int64 (0)));
	EXPECT_EQ (empty.size (), 0);
}

// A write that does not fit names what the owner of the storage said the
// text is for, around the writer's own text; copies share it; a writer
// without it names nothing; a failure of another check is not named.
TEST (TextWriter, OverflowNamesWhatTheOwnerSaid) {
	// Returns the message of the failure that `write` raises. If it raises none, the fixed text
	// returned instead matches no expected beginning, so the test still fails.
	const auto described = [] (const auto &write) {
		try {
			write ();
		} catch (const Kelo::Exception &e) {
			return e.describe ();
		}
		return std::string ("no failure");
	};
	TextWriter<unsigned char> writer (SharedRef<Buffer<unsigned char, ARGC<-1>>>::make (__int64 (10)));
	writer.about_overflow ("out/a.json", "mFileWriterBufferSize = 10");
	writer.write ("12345678"_u8);
	// `rfind` with position 0 returns 0 only if the message starts with this text. What follows
	// "at " is left out of the comparison.
	EXPECT_EQ (described ([&] () { writer.write (ARGVAR<ARGVP<ARGC<3>>>); }).rfind ("out/a.json: mFileWriterBufferSize = 10: dynamic_assert failed : rax.length () + 2 < rax.size () : at ", 0), 0u);
	// Copied after the description was set and with eight characters written. Two more fill the
	// ten cells, and the next one fails under the same name.
	TextWriter<unsigned char> copy (writer);
	copy.write ("ab"_u8);
	EXPECT_EQ (described ([&] () { copy.write ((unsigned char) ('x')); }).rfind ("out/a.json: mFileWriterBufferSize = 10: dynamic_assert failed : mWrite < mStream.size () : at ", 0), 0u);
	// what fitted stays
	EXPECT_EQ (copy.length (), 10);

	// over storage of its own, and with no storage at all
	Cells<2> cells;
	auto plain = cells.writer ();
	plain.write (Plain<char> ("ab"));
	EXPECT_EQ (described ([&] () { plain.write ('c'); }).rfind ("dynamic_assert failed : mWrite < mStream.size () : at ", 0), 0u);
	// With an empty second part its ": " is left out as well, so the message goes from "b.txt: "
	// straight to the condition.
	plain.about_overflow ("b.txt", "");
	EXPECT_EQ (described ([&] () { plain.write (Plain<char> ("cd")); }).rfind ("b.txt: dynamic_assert failed : mWrite < mStream.size () : at ", 0), 0u);
	TextWriter<char> none ((Buffer<char, ARGC<-5>> ()));
	none.about_overflow ("c.txt", "mFileWriterBufferSize = 0");
	EXPECT_EQ (described ([&] () { none.write (__int64 (7)); }).rfind ("c.txt: mFileWriterBufferSize = 0: dynamic_assert failed : mWrite < mStream.size () : at ", 0), 0u);
	EXPECT_EQ (described ([&] () { none.raw (); }).rfind ("dynamic_assert failed : size () > 0 : at ", 0), 0u);
}

TEST (TextWriter, Binder) {
	// Shows how a type of one's own can be written: the writer hands itself to `write_to`, which
	// appends through the ordinary calls.
	class Stars final : public TextWriter<char>::Binder {
	public:
		void write_to (TextWriter<char> &writer) const override {
			writer.write (Plain<char> ("**"));
		}
	};
	Cells<8> cells;
	auto writer = cells.writer ();
	writer.write (Stars ());
	writer.write (Stars ());
	EXPECT_EQ (text_of (writer.raw ()), "****");
}

TEST (TextReader, EndOfText) {
	auto reader = reader_of ("abc");
	char c = 0;
	reader.read (c);
	reader.read (c);
	// One character is still unread. The check fails without consuming it, and the next read gets
	// 'c'.
	EXPECT_KELO_ASSERT (reader.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	reader.read (c);
	EXPECT_EQ (c, 'c');
	reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	// Reading past the end may be repeated: it gives 0 each time and does not disturb the end
	// check that follows.
	for (int i = 0; i < 3; i++) {
		reader.read (c);
		EXPECT_EQ (c, 0);
	}
	reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	// Text behind a 0 is not an end; trailing zeros are.
	auto inner = reader_of ("ab\0cd", 5);
	inner.read (c);
	inner.read (c);
	EXPECT_KELO_ASSERT (inner.read (ARGVAR<ARGVP<ARGC<4>>>), "rbx == r1x.varify_ending_item ()", kPath);
	auto trailing = reader_of ("ab\0\0", 4);
	trailing.read (c);
	trailing.read (c);
	trailing.read (ARGVAR<ARGVP<ARGC<4>>>);
	// The end check also consumes the trailing zeros, so nothing is left.
	EXPECT_EQ (trailing.length (), 0);
}

TEST (TextReader, ByteOrderMark) {
	auto reader = u8_reader_of ("\xEF\xBB\xBF{");
	reader.read_bom ();
	unsigned char c = 0;
	reader.read (c);
	EXPECT_EQ (c, '{');
	auto partial = u8_reader_of ("\xEF\xBB{");
	// Only two bytes of the mark are present. The reader must go back to the start, so the first
	// byte read next is 0xEF.
	partial.read_bom ();
	partial.read (c);
	EXPECT_EQ (c, 0xEF);
}

TEST (TextReader, Booleans) {
	struct Case {
		const char *text;
		bool value;
	};
	for (const Case &i : {Case {"true", true}, Case {"TRUE", true}, Case {"false", false}, Case {"FALSE", false}}) {
		auto reader = u8_reader_of (i.text);
		// Starts as the opposite of the expected value, so a read that stores nothing is noticed.
		bool value = !i.value;
		reader.read (value);
		EXPECT_EQ (value, i.value) << i.text;
		reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	}
	auto reader = u8_reader_of ("truex");
	bool value = false;
	// Reads the word and no further; whether something may follow is left to the caller.
	reader.read (value);
	EXPECT_TRUE (value);
	unsigned char next = 0;
	reader.read (next);
	EXPECT_EQ (next, 'x');
	bool ignored = false;
	// The case of the first letter decides the rest: after 'T' an 'R' is expected, so mixed case
	// fails at the second letter.
	EXPECT_KELO_ASSERT (u8_reader_of ("True").read (ignored), "rax == REAL ('R')", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("yes").read (ignored), "false", kPath);
	// The end of the text reads as 0, which is not the missing 'e'.
	EXPECT_KELO_ASSERT (u8_reader_of ("fals").read (ignored), "rax == REAL ('e')", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("").read (ignored), "false", kPath);
}

TEST (TextReader, Words) {
	auto reader = reader_of ("usr/local/bin");
	// Words end at a registered space character, so this makes '/' the separator. It has to come
	// before the first measurement.
	reader.attr ().modify_space ('/', 0);
	// Measuring consumes nothing: the read below still gets "usr".
	EXPECT_EQ (reader.measure_word (), 3);
	String<char> word;
	reader.read (word);
	EXPECT_TRUE (word == "usr");
	char separator = 0;
	reader.read (separator);
	EXPECT_EQ (separator, '/');
	// A longer word gets new storage; a shorter one reuses it.
	String<char> small (__int64 (2));
	reader.read (small);
	EXPECT_TRUE (small == "local");
	// Two cells are too few for "local", so the string gets storage of five. "bin" then fits into
	// it and the size stays 5.
	EXPECT_EQ (small.size (), 5);
	reader.read (separator);
	reader.read (small);
	EXPECT_TRUE (small == "bin");
	EXPECT_EQ (small.size (), 5);
	EXPECT_EQ (reader.measure_word (), 0);
}

TEST (TextReader, Tables) {
	auto reader = reader_of ("a");
	const auto attr = reader.attr ();
	attr.modify_space (' ', 1);
	attr.modify_space ('\n', 2);
	EXPECT_KELO_ASSERT (attr.modify_space (' ', 1), "ix == VAR_NONE", kPath);
	// The 0 stands for the end of the text, so it cannot be registered as a space, nor as the
	// meaning of an escape below.
	EXPECT_KELO_ASSERT (attr.modify_space ('\0', 1), "item != varify_ending_item ()", kPath);
	attr.modify_escape_r ('n', '\n');
	EXPECT_KELO_ASSERT (attr.modify_escape_r ('n', 'x'), "ix == VAR_NONE", kPath);
	EXPECT_KELO_ASSERT (attr.modify_escape_r ('0', '\0'), "str_e != varify_ending_item ()", kPath);
	EXPECT_EQ (attr.convert_escape_r ('n'), '\n');
	EXPECT_KELO_ASSERT (attr.convert_escape_r ('u'), "ix != VAR_NONE", kPath);
	EXPECT_TRUE (attr.varify_space (' '));
	EXPECT_TRUE (attr.varify_space ('\n', 2));
	// Without a second argument a space of any group matches; with one, the group has to agree.
	// '\n' was registered in group 2.
	EXPECT_FALSE (attr.varify_space ('\n', 1));
	// Registering a control character as a space takes it out of the control set. '\n' was added
	// above, while '\t' is not yet in the table.
	EXPECT_TRUE (attr.varify_control ('\t'));
	EXPECT_FALSE (attr.varify_control ('\n'));
	EXPECT_TRUE (attr.varify_control (char (127)));
	EXPECT_FALSE (attr.varify_control ('a'));
	// Copies share the tables.
	TextReader<char> copy (reader);
	EXPECT_TRUE (copy.attr ().varify_space ('\n'));
	// Sharing works in both directions: an entry added through the copy shows up in the handle
	// taken from the original.
	copy.attr ().modify_space ('\t', 1);
	EXPECT_TRUE (attr.varify_space ('\t'));
}

TEST (TextReader, SkipSpace) {
	auto reader = u8_reader_of (" \t\n x");
	const auto attr = reader.attr ();
	for (const unsigned char i : {' ', '\t', '\n'})
		attr.modify_space (i, 1);
	reader.skip_space ();
	unsigned char c = 0;
	reader.read (c);
	EXPECT_EQ (c, 'x');
	// Nothing is left here, and the skip has to stop at the end instead of running on.
	reader.skip_space ();
	EXPECT_EQ (reader.length (), 0);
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
		auto reader = u8_reader_of (i.text);
		// No case expects -1, so a value that was never stored is noticed.
		__int64 value = -1;
		reader.read (value);
		EXPECT_EQ (value, i.value) << i.text;
		EXPECT_EQ (reader.length (), i.left) << i.text;
	}
	__int64 value = 0;
	// One above the largest signed 64-bit value. The limit applies to the digits before the sign,
	// so the same digits with '-' fail too.
	EXPECT_KELO_ASSERT (u8_reader_of ("9223372036854775808").read (value), "data <= r2x", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-9223372036854775808").read (value), "data <= r2x", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("x").read (value), "r1x.varify_number_item (top)", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-").read (value), "r1x.varify_number_item (top)", kPath);
	// A number read does not skip spaces; the caller has to do so first.
	EXPECT_KELO_ASSERT (u8_reader_of (" 1").read (value), "r1x.varify_number_item (top)", kPath);
	int small = 0;
	auto reader = u8_reader_of ("-2147483648");
	reader.read (small);
	EXPECT_EQ (small, std::numeric_limits<int>::min ());
	// The number is read in full and then checked against the range of int, whose lowest value was
	// accepted just above.
	EXPECT_KELO_ASSERT (u8_reader_of ("2147483648").read (small), "r1x >= VAR32_MIN && r1x <= VAR32_MAX", kPath);
	// The digits after a first digit read by the caller.
	auto digits = u8_reader_of ("7345 ");
	unsigned char first = 0;
	digits.read (first);
	// The first digit is already consumed, so it is passed in: 7 is continued with 345 to give
	// 7345, and the space remains.
	digits.compute_read_number (value, first);
	EXPECT_EQ (value, 7345);
	EXPECT_EQ (digits.length (), 1);
}

TEST (TextReader, Floats) {
	struct Case {
		const char *text;
		float value;
	};
	// "1e-50" is too small for a float and becomes 0. 16777217 lies halfway between two floats and
	// goes to the even one, 16777216. The text "nan" is expected to read as 0.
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
		auto reader = u8_reader_of (i.text);
		float value = -1;
		reader.read (value);
		EXPECT_EQ (value, i.value) << i.text;
		reader.read (ARGVAR<ARGVP<ARGC<4>>>);
	}
	// The single rounding of the text, not the rounding of its double.
	auto reader = u8_reader_of ("1.00000005960464477539062500000000001");
	float value = 0;
	reader.read (value);
	EXPECT_EQ (value, 1.00000011920928955078125f);
	// Slightly above the largest float, 3.4028234663852886e38, which the table above accepts.
	// Values out of range fail and are not turned into infinity.
	EXPECT_KELO_ASSERT (u8_reader_of ("3.4028235e38").read (value), "r1x >= VAL32_MIN && r1x <= VAL32_MAX", kPath);
	EXPECT_KELO_ASSERT (u8_reader_of ("-1e39").read (value), "r1x >= VAL32_MIN && r1x <= VAL32_MAX", kPath);
	auto negativeNan = u8_reader_of ("-nan");
	negativeNan.read (value);
	// Looks at the sign bit because `==` cannot tell -0 from 0.
	EXPECT_TRUE (std::signbit (value));
}

} // namespace
