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

	explicit Tokens (const char *text)
		: Tokens (text, std::strlen (text)) {}

	Tokens (const Tokens &) = delete;
	Tokens &operator= (const Tokens &) = delete;

	RegularReader &operator* () {
		return mTokens;
	}

	RegularReader *operator-> () {
		return &mTokens;
	}

	TextReader<unsigned char> mReader;
	RegularReader mTokens;
};

std::string take (RegularReader &tokens) {
	String<unsigned char> rax;
	tokens.read (rax);
	std::string ret;
	for (__int64 i = 0; i < rax.length (); i++)
		ret.push_back (char (rax.get (i)));
	return ret;
}

TEST (RegularReader, LookAhead) {
	Tokens rax ("ab");
	EXPECT_EQ (rax->get (0), 'a');
	EXPECT_EQ (rax->get (1), 'b');
	EXPECT_KELO_ASSERT (rax->get (2), "index >= 0 && index < mCache.length ()", kPath);
	EXPECT_KELO_ASSERT (rax->get (-1), "index >= 0 && index < mCache.length ()", kPath);
	rax->next ();
	EXPECT_EQ (rax->get (0), 'b');
	EXPECT_EQ (rax->get (1), 0);
	rax->next ();
	rax->next ();
	EXPECT_EQ (rax->get (0), 0);
	// The byte-order mark is skipped before the look-ahead fills.
	Tokens rbx ("\xEF\xBB\xBF{}");
	EXPECT_EQ (rbx->get (0), '{');
	EXPECT_EQ (rbx->get (1), '}');
}

TEST (RegularReader, OneTokenReaderPerTextReader) {
	Tokens rax ("x");
	EXPECT_KELO_ASSERT (RegularReader (PhanRef<TextReader<unsigned char>> (rax.mReader), 2), "ix == VAR_NONE", kPath);
	EXPECT_KELO_ASSERT (RegularReader (PhanRef<TextReader<unsigned char>> (), 2), "exist ()", "dependencies/__Kelo__/kelo_basic");
}

TEST (RegularReader, LiteralsAndSpaces) {
	Tokens rax (" \t\r\n true\t\r\nx");
	rax->skip_blank ();
	EXPECT_EQ (rax->get (0), '\r');
	rax->skip_line_end ();
	rax->skip_space ();
	rax->read ("true"_u8);
	rax->skip_blank ();
	EXPECT_EQ (rax->get (0), '\r');
	rax->skip_space ();
	EXPECT_KELO_ASSERT (rax->read ("y"_u8), "get (0) == data[i]", kPath);
	rax->read ("x"_u8);
	EXPECT_EQ (rax->get (0), 0);
	rax->skip_space ();
	EXPECT_EQ (rax->get (0), 0);
}

TEST (RegularReader, NumberScan) {
	struct Case {
		const char *text;
		const char *token;
	};
	const Case cases[] = {
		{"-12.5e+3,", "-12.5e+3"},
		{"0123", "0"},
		{"1.", "1."},
		{"+7]", "+7"},
		{"42", "42"},
		{"3E-02x", "3E-02"},
	};
	for (const auto &i : cases) {
		Tokens rax (i.text);
		rax->read (ARGVAR<ARGVP<ARGC<2>>>);
		// Measuring moves nothing.
		EXPECT_EQ (rax->get (0), i.text[0]);
		EXPECT_EQ (take (*rax), i.token) << i.text;
		EXPECT_EQ (rax->get (0), i.text[std::strlen (i.token)]) << i.text;
	}
	EXPECT_KELO_ASSERT (Tokens ("1e").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens ("1e+x").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens ("-x").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kPath);
	EXPECT_KELO_ASSERT (Tokens (".5").mTokens.read (ARGVAR<ARGVP<ARGC<2>>>), "r1x >= STRU8 ('0') && r1x <= STRU8 ('9')", kPath);
}

TEST (RegularReader, QuotedScan) {
	Tokens rax ("\"a\\tb\"!");
	rax->read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (take (*rax), "a\tb");
	EXPECT_EQ (rax->get (0), '!');
	// Every registered escape, and raw spaces.
	Tokens rbx ("\"\\t\\v\\b\\r\\n\\f\\'\\\"\\/\\\\\t\n\"");
	rbx->read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (take (*rbx), "\t\v\b\r\n\f'\"/\\\t\n");
	EXPECT_EQ (rbx->get (0), 0);
	Tokens rcx ("\"\"");
	rcx->read (ARGVAR<ARGVP<ARGC<3>>>);
	EXPECT_EQ (take (*rcx), "");
	struct Case {
		const char *text;
		const char *condition;
	};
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
	Tokens rax ("ns:tag-1.x=\"v\"");
	rax->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*rax), "ns:tag-1.x");
	EXPECT_EQ (rax->get (0), '=');
	Tokens rbx ("_a9 ");
	rbx->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*rbx), "_a9");
	EXPECT_KELO_ASSERT (Tokens ("1abc").mTokens.read (ARGVAR<ARGVP<ARGC<1>>>), "r1x || r2x || r3x", kPath);
	EXPECT_KELO_ASSERT (Tokens ("").mTokens.read (ARGVAR<ARGVP<ARGC<1>>>), "r1x || r2x || r3x", kPath);
}

TEST (RegularReader, LineScan) {
	Tokens rax ("comment made by tool\r\nformat");
	rax->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*rax), "comment made by tool");
	EXPECT_EQ (rax->get (0), '\r');
	rax->skip_line_end ();
	rax->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*rax), "format");
	// A backslash in a line is part of it.
	Tokens rbx ("comment C:\\new\\x\nend");
	rbx->read (ARGVAR<ARGVP<ARGC<5>>>);
	EXPECT_EQ (take (*rbx), "comment C:\\new\\x");
	EXPECT_EQ (rbx->get (0), '\n');
	EXPECT_KELO_ASSERT (Tokens ("bad\x01line").mTokens.read (ARGVAR<ARGVP<ARGC<5>>>), "!r1x.varify_control (rax[0])", kPath);
}

TEST (RegularReader, TakingIntoAString) {
	// The receiving string keeps its storage when it is large enough.
	Tokens rax ("\"abc\" \"de\"");
	String<unsigned char> r1x;
	rax->read (ARGVAR<ARGVP<ARGC<3>>>);
	rax->read (r1x);
	EXPECT_TRUE (r1x == "abc"_u8);
	EXPECT_EQ (r1x.size (), 3);
	rax->skip_space ();
	rax->read (ARGVAR<ARGVP<ARGC<3>>>);
	rax->read (r1x);
	EXPECT_TRUE (r1x == "de"_u8);
	EXPECT_EQ (r1x.size (), 3);
	// A quoted token whose quotes moved away.
	Tokens rbx ("\"ab\"");
	rbx->read (ARGVAR<ARGVP<ARGC<3>>>);
	rbx->next ();
	EXPECT_KELO_ASSERT (rbx->read (r1x), "get (0) == STRU8 ('\\\"')", kPath);
}

TEST (RegularReader, CopiesScanIndependently) {
	Tokens rax ("alpha beta");
	RegularReader r1x (*rax);
	r1x.read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (r1x), "alpha");
	r1x.skip_space ();
	r1x.read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (r1x), "beta");
	EXPECT_EQ (r1x.get (0), 0);
	// The original has not moved.
	EXPECT_EQ (rax->get (0), 'a');
	rax->read (ARGVAR<ARGVP<ARGC<1>>>);
	EXPECT_EQ (take (*rax), "alpha");
	RegularReader r2x (std::move (r1x));
	EXPECT_EQ (r2x.get (0), 0);
	r2x = RegularReader (*rax);
	EXPECT_EQ (r2x.get (0), ' ');
}

} // namespace
