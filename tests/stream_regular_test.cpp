/*
 * Checks the token reader, which keeps a short window of coming characters over a text reader.
 * Taking a token needs two calls in order: a tagged `read` measures the token at the front (the
 * tag picks identifier, number, quoted text or line), then `read` into a string takes it and moves
 * on. `Tokens` keeps a text reader and the token reader built on it together, and `take` does the
 * second step. Rejected texts are matched by the condition that failed.
 */
#include "kelo_stream.hpp"
#include "kelo_test.hpp"

#include <cstring>
#include <string>

namespace {

using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Buffer;
using Kelo::PhanRef;
using Kelo::RegularReader;
using Kelo::String;
using Kelo::TextReader;
using namespace Kelo::Literals;

constexpr const char *kPath = "dependencies/__Kelo__/kelo_stream";

// A token reader over a literal, with a look-ahead of two.
class Tokens {
public:
	explicit Tokens (const char *text, std::size_t size)
		: mReader (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (text), __int64 (size))), mTokens (PhanRef<TextReader<unsigned char>> (mReader), 2) {}

	// The length comes from `strlen`, so a text with a 0 inside needs the constructor that takes a
	// size.
	explicit Tokens (const char *text)
		: Tokens (text, std::strlen (text)) {}

	// mTokens is set up from a reference to the mReader beside it, a pairing that a member-wise
	// copy would not rebuild.
	Tokens (const Tokens &) = delete;
	Tokens &operator= (const Tokens &) = delete;

	RegularReader &operator* () {
		return mTokens;
	}

	RegularReader *operator-> () {
		return &mTokens;
	}

	// Must stay declared before mTokens: members are initialised in declaration order, and mTokens
	// is built on this reader.
	TextReader<unsigned char> mReader;
	RegularReader mTokens;
};

// Call it only after a tagged scan has measured a token. The loop runs to `length ()`, not `size
// ()`, since a string can have more room than text.
std::string take (RegularReader &tokens) {
	String<unsigned char> token;
	tokens.read (token);
	std::string ret;
	for (__int64 i = 0; i < token.length (); i++)
		ret.push_back (char (token.get (i)));
	return ret;
}

TEST (RegularReader, LookAhead) {
	Tokens tokens ("ab");
	EXPECT_EQ (tokens->get (0), 'a');
	EXPECT_EQ (tokens->get (1), 'b');
	// With a look-ahead of two, only indices 0 and 1 are valid.
	EXPECT_KELO_ASSERT (tokens->get (2), "index >= 0 && index < mCache.length ()", kPath);
	EXPECT_KELO_ASSERT (tokens->get (-1), "index >= 0 && index < mCache.length ()", kPath);
	tokens->next ();
	EXPECT_EQ (tokens->get (0), 'b');
	EXPECT_EQ (tokens->get (1), 0);
	tokens->next ();
	// The text is already used up here. Stepping further is allowed and the window goes on giving
	// 0.
	tokens->next ();
	EXPECT_EQ (tokens->get (0), 0);
	// The byte-order mark is skipped before the look-ahead fills.
	Tokens withMark ("\xEF\xBB\xBF{}");
	EXPECT_EQ (withMark->get (0), '{');
	EXPECT_EQ (withMark->get (1), '}');
}

TEST (RegularReader, OneTokenReaderPerTextReader) {
	Tokens tokens ("x");
	// `Tokens` has already built one token reader on mReader. The second fails on the same
	// condition that rejects a character added twice to a text reader's tables.
	EXPECT_KELO_ASSERT (RegularReader (PhanRef<TextReader<unsigned char>> (tokens.mReader), 2), "ix == VAR_NONE", kPath);
	EXPECT_KELO_ASSERT (RegularReader (PhanRef<TextReader<unsigned char>> (), 2), "exist ()", "dependencies/__Kelo__/kelo_basic");
}

TEST (RegularReader, LiteralsAndSpaces) {
	Tokens tokens (" \t\r\n true\t\r\nx");
	tokens->skip_blank ();
	// Blanks are spaces and tabs, so the skip stops at the line end. `skip_space` further down
	// passes "\r\n" as well.
	EXPECT_EQ (tokens->get (0), '\r');
	tokens->skip_line_end ();
	tokens->skip_space ();
	tokens->read ("true"_u8);
	tokens->skip_blank ();
	EXPECT_EQ (tokens->get (0), '\r');
	tokens->skip_space ();
	EXPECT_KELO_ASSERT (tokens->read ("y"_u8), "get (0) == data[i]", kPath);
	// Still succeeds after the failed "y", so a mismatch on the first character leaves the reader
	// in place.
	tokens->read ("x"_u8);
	EXPECT_EQ (tokens->get (0), 0);
	tokens->skip_space ();
	EXPECT_EQ (tokens->get (0), 0);
}

TEST (RegularReader, NumberScan) {
	struct Case {
		const char *text;
		const char *token;
	};
	// A leading 0 ends the integer part, so "0123" gives "0" and leaves "123". A point needs no
	// digits after it, and a sign may be '+' or '-'.
	const Case cases[] = {
		{"-12.5e+3,", "-12.5e+3"},
		{"0123", "0"},
		{"1.", "1."},
		{"+7]", "+7"},
		{"42", "42"},
		{"3E-02x", "3E-02"},
	};
	for (const auto &i : cases) {
		Tokens tokens (i.text);
		tokens->read (ARGVAR<ARGVP<ARGC<2>>>);
		// Measuring moves nothing.
		EXPECT_EQ (tokens->get (0), i.text[0]);
		EXPECT_EQ (take (*tokens), i.token) << i.text;
		// Where the token is the whole text, as with "42", this index lands on the literal's
		// terminating 0, which equals what the reader gives past the end.
		EXPECT_EQ (tokens->get (0), i.text[std::strlen (i.token)]) << i.text;
	}
	// An exponent needs a digit after its optional sign, and the number itself must begin with a
	// digit after its own, which rules out ".5".
	EXPECT_KELO_ASSERT (Tokens ("1e").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens ("1e+x").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens ("-x").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens (".5").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kPath);
}

TEST (RegularReader, QuotedScan) {
	Tokens tokens ("\"a\\tb\"!");
	tokens->read (ARGVAR<ARGVP<ARGC<3>>>);
	// Both quotes are dropped and the escape is decoded: six characters of text become three, and
	// '!' is next.
	EXPECT_EQ (take (*tokens), "a\tb");
	EXPECT_EQ (tokens->get (0), '!');
	// Every registered escape, and raw spaces.
	Tokens escapes ("\"\\t\\v\\b\\r\\n\\f\\'\\\"\\/\\\\\t\n\"");
	escapes->read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (take (*escapes), "\t\v\b\r\n\f'\"/\\\t\n");
	EXPECT_EQ (escapes->get (0), 0);
	Tokens empty ("\"\"");
	empty->read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (take (*empty), "");
	struct Case {
		const char *text;
		const char *condition;
	};
	// In order: two escapes that are not registered, a backslash with nothing after it, a raw
	// control character, a missing closing quote and a missing opening one.
	const Case cases[] = {
		{"\"\\u0041\"", "ix != VAR_NONE"},
		{"\"\\0\"", "ix != VAR_NONE"},
		{"\"a\\", "ix != VAR_NONE"},
		{"\"a\x01\"", "!r2x"},
		{"\"open", "rax[0] == STRU8 ('\\\"')"},
		{"bare", "rax[0] == STRU8 ('\\\"')"},
	};
	for (const auto &i : cases)
		EXPECT_TRUE (kelo_test::fails_with ([&] () { Tokens (i.text).mTokens.read (ARGVAR<ARGVP<ARGC<3>>>); }, i.condition, kPath)) << i.text;
}

TEST (RegularReader, IdentifierScan) {
	Tokens tokens ("ns:tag-1.x=\"v\"");
	tokens->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*tokens), "ns:tag-1.x");
	EXPECT_EQ (tokens->get (0), '=');
	Tokens underscore ("_a9 ");
	underscore->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*underscore), "_a9");
	// Digits are accepted inside a name, as in "_a9", but not as its first character. An empty
	// text has no first character and fails alike.
	EXPECT_KELO_ASSERT (Tokens ("1abc").mTokens.read (ARGVAR<ARGVP<ARGC<1>>>), "r1x || r2x || r3x", kPath);
	EXPECT_KELO_ASSERT (Tokens ("").mTokens.read (ARGVAR<ARGVP<ARGC<1>>>), "r1x || r2x || r3x", kPath);
}

TEST (RegularReader, LineScan) {
	Tokens tokens ("comment made by tool\r\nformat");
	tokens->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*tokens), "comment made by tool");
	// The scan stops in front of the line end without taking it, so the caller has to skip it. The
	// end of the text closes a line too, as "format" shows.
	EXPECT_EQ (tokens->get (0), '\r');
	tokens->skip_line_end ();
	tokens->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*tokens), "format");
	// A backslash in a line is part of it.
	Tokens backslashes ("comment C:\\new\\x\nend");
	backslashes->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*backslashes), "comment C:\\new\\x");
	EXPECT_EQ (backslashes->get (0), '\n');
	EXPECT_KELO_ASSERT (Tokens ("bad\x01line").mTokens.read (ARGVAR<ARGVP<ARGC<5>>>), "!r1x.varify_control (rax[0])", kPath);
}

TEST (RegularReader, TakingIntoAString) {
	// The receiving string keeps its storage when it is large enough.
	Tokens tokens ("\"abc\" \"de\"");
	String<unsigned char> token;
	tokens->read (ARGVAR<ARGVP<ARGC<3>>>);
	tokens->read (token);
	EXPECT_TRUE (token == "abc"_u8);
	EXPECT_EQ (token.size (), 3);
	tokens->skip_space ();
	tokens->read (ARGVAR<ARGVP<ARGC<3>>>);
	tokens->read (token);
	EXPECT_TRUE (token == "de"_u8);
	// The two characters of "de" went into the storage made for "abc", so the size stays 3 while
	// the text is shorter.
	EXPECT_EQ (token.size (), 3);
	// A quoted token whose quotes moved away.
	Tokens unquoted ("\"ab\"");
	unquoted->read (ARGVAR<ARGVP<ARGC<3>>>);
	// Moves the opening quote out of the window after the token was measured. Taking the token
	// checks for the quote again and fails.
	unquoted->next ();
	EXPECT_KELO_ASSERT (unquoted->read (token), "get (0) == STRU8 ('\\\"')", kPath);
}

TEST (RegularReader, CopiesScanIndependently) {
	Tokens tokens ("alpha beta");
	RegularReader copy (*tokens);
	copy.read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (copy), "alpha");
	copy.skip_space ();
	copy.read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (copy), "beta");
	EXPECT_EQ (copy.get (0), 0);
	// The original has not moved.
	EXPECT_EQ (tokens->get (0), 'a');
	tokens->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*tokens), "alpha");
	RegularReader moved (std::move (copy));
	EXPECT_EQ (moved.get (0), 0);
	// Assignment replaces the position as well: the original stands on the space after "alpha",
	// while `moved` was at the end.
	moved = RegularReader (*tokens);
	EXPECT_EQ (moved.get (0), ' ');
}

} // namespace
