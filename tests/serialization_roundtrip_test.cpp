/*
 * Generates random documents, writes them with the library's text writer and repeater, and reads
 * the text back with both JsonParser and nlohmann::json. random_doc builds a Doc tree, Writer
 * turns it into text, and expect_same walks the tree and both parse results in step. Agreement
 * with the second parser shows that the text is standard JSON and not just something the library's
 * own reader accepts. A last test goes the other way and reads what nlohmann::json emits.
 */
#include "kelo_serialization.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Kelo::JsonParser;
using TEXT = Kelo::String<unsigned char>;

TEXT u8 (const std::string &text) {
	TEXT ret (__int64 (text.size ()));
	for (std::size_t i = 0; i < text.size (); i++)
		ret.get (__int64 (i)) = static_cast<unsigned char> (text[i]);
	return ret;
}

std::string str (const TEXT &text) {
	const __int64 n = text.length ();
	return n == 0 ? std::string () : std::string (reinterpret_cast<const char *> (&text.get (0)), std::size_t (n));
}

// A random document: integers, reals, booleans, texts, arrays and objects.
struct Doc {
	// The order matters: random_doc casts a number to this type and relies on the four scalars
	// being 0 to 3 and OBJECT being 5.
	enum KIND { INTEGER, REAL, BOOLEAN, STRING, ARRAY, OBJECT } mKind = OBJECT;
	__int64 mInteger = 0;
	double mReal = 0;
	bool mBoolean = false;
	std::string mText;
	bool mInline = false;
	// A vector keeps the order of writing and would also hold a repeated name, which a map could
	// not.
	std::vector<std::pair<std::string, Doc>> mMembers;
	std::vector<Doc> mItems;
};

std::string random_text (std::mt19937_64 &rng) {
	static const char *const kPieces[] = {"a", "Z", " ", "\t", "\n", "\r", "\x01", "\x1F", "\x7F", "\"", "\\", "/", "'", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\b", "\f", "\v", "0"};
	std::string ret;
	const int n = int (rng () % 12);
	for (int i = 0; i < n; i++)
		ret += kPieces[rng () % std::size (kPieces)];
	return ret;
}

Doc random_doc (std::mt19937_64 &rng, const int &depth, const bool &object) {
	Doc ret;
	// Past depth 5 the choice falls to the four scalars, which ends the recursion: containers sit
	// at depths 0 to 5, far below the reader's limit of 128.
	const int kind = object ? 5 : int (rng () % (depth > 5 ? 4 : 6));
	ret.mKind = Doc::KIND (kind);
	switch (ret.mKind) {
	case Doc::INTEGER:
		// The random shift of 0 to 63 bits spreads the magnitudes, so short numbers turn up as
		// well as 19-digit ones; a shift of 63 leaves 0 or -1.
		ret.mInteger = __int64 (rng ()) >> (rng () % 64);
		break;
	case Doc::REAL:
		// The quotient lies within about -1.003 to 1.003 and is scaled by 2^-100 to 2^99, so very
		// small and very large reals are both covered.
		ret.mReal = std::ldexp (double (__int64 (rng ())) / 9.2e18, int (rng () % 200) - 100);
		break;
	case Doc::BOOLEAN:
		ret.mBoolean = rng () % 2 == 0;
		break;
	case Doc::STRING:
		ret.mText = random_text (rng);
		break;
	default: {
		ret.mInline = !object && rng () % 3 == 0;
		const int n = int (rng () % 5);
		for (int i = 0; i < n; i++) {
			// The index in a member's name keeps names within one object distinct, as in k0_17 and
			// k1_17.
			if (ret.mKind == Doc::ARRAY)
				ret.mItems.push_back (random_doc (rng, depth + 1, false));
			else
				ret.mMembers.emplace_back ("k" + std::to_string (i) + "_" + std::to_string (rng () % 100), random_doc (rng, depth + 1, false));
		}
	}
	}
	return ret;
}

class Writer {
public:
	Writer ()
		: mBuffer (Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (__int64 (1 << 20))), mWriter (mBuffer), mRepeater (u8 ("\t"), u8 (",")) {}

	// Scalars are written and return at once; containers go on below and recurse, so one repeater
	// sees the whole nesting.
	void write (const Doc &doc) {
		switch (doc.mKind) {
		case Doc::INTEGER:
			mWriter.write (doc.mInteger);
			return;
		case Doc::REAL:
			Kelo::TextRepeater<unsigned char>::write_number (mWriter, doc.mReal);
			return;
		case Doc::BOOLEAN:
			mWriter.write (u8 (doc.mBoolean ? "true" : "false"));
			return;
		case Doc::STRING:
			Kelo::TextRepeater<unsigned char>::write_escaped_string (mWriter, u8 (doc.mText));
			return;
		default:
			break;
		}
		const bool isArray = doc.mKind == Doc::ARRAY;
		mWriter.write (STRU8 (isArray ? '[' : '{'));
		// Has to come before the guard enters the block, as the request concerns that block.
		if (doc.mInline)
			mRepeater.begin_inline ();
		{
			// The guard holds the repeater's level for the inner braces. They end before the
			// closing bracket is written, which puts that bracket at the outer depth.
			Kelo::ScopedGuard<Kelo::TextRepeater<unsigned char>> anonymous (mRepeater);
			// A Doc fills either its items or its members, so one of the two loops does nothing.
			for (const auto &i : doc.mItems) {
				mWriter.write (mRepeater);
				write (i);
			}
			for (const auto &i : doc.mMembers) {
				mWriter.write (mRepeater);
				mWriter.write (STRU8 ('\"'));
				mWriter.write (u8 (i.first));
				mWriter.write (STRU8 ('\"'));
				mWriter.write (STRU8 (':'));
				write (i.second);
			}
		}
		mWriter.write (mRepeater);
		mWriter.write (STRU8 (isArray ? ']' : '}'));
	}

	std::string text () const {
		const auto raw = mWriter.raw ();
		return std::string (reinterpret_cast<const char *> (raw.self ()), std::size_t (raw.size ()));
	}

private:
	// Hides the library function of the same name inside this class and takes a char chosen at run
	// time.
	static unsigned char STRU8 (const char &c) {
		return static_cast<unsigned char> (c);
	}

	Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>> mBuffer;
	Kelo::TextWriter<unsigned char> mWriter;
	Kelo::TextRepeater<unsigned char> mRepeater;
};

// 13 significant digits, and below 1 at most 13 fraction digits: what the
// reader gives back is the written value to that precision.
void expect_same (const Doc &doc, const JsonParser &ours, const nlohmann::json &theirs) {
	switch (doc.mKind) {
	case Doc::INTEGER:
		EXPECT_EQ (ours.value (__int64 (0)), doc.mInteger);
		EXPECT_EQ (theirs.get<__int64> (), doc.mInteger);
		return;
	case Doc::REAL: {
		// NaN as the default makes a failed read visible, since no comparison with NaN succeeds.
		const double value = ours.value (std::nan (""));
		// The tolerance is relative with a floor: 5e8 allows 5e-4, while 1e-20 allows 1e-13. The
		// two parsers must still agree exactly, as they read the same digits.
		EXPECT_NEAR (value, doc.mReal, std::fmax (std::fabs (doc.mReal) * 1e-12, 1e-13));
		EXPECT_EQ (value, theirs.get<double> ());
		return;
	}
	case Doc::BOOLEAN:
		// The default is the opposite of the expected value, so falling back to it fails the
		// check.
		EXPECT_EQ (ours.value (!doc.mBoolean), doc.mBoolean);
		EXPECT_EQ (theirs.get<bool> (), doc.mBoolean);
		return;
	case Doc::STRING:
		// The default differs from an empty text, so a lost string cannot pass for an empty one.
		EXPECT_EQ (str (ours.value (u8 ("<none>"))), doc.mText.empty () ? std::string () : doc.mText);
		EXPECT_EQ (theirs.get<std::string> (), doc.mText);
		return;
	case Doc::ARRAY: {
		const auto items = ours.child_array ();
		// The sizes are asserted before the loop because it indexes all three sequences with the
		// same i.
		ASSERT_EQ (std::size_t (items.length ()), doc.mItems.size ());
		ASSERT_TRUE (theirs.is_array ());
		ASSERT_EQ (theirs.size (), doc.mItems.size ());
		for (std::size_t i = 0; i < doc.mItems.size (); i++)
			expect_same (doc.mItems[i], items[__int64 (i)], theirs[i]);
		return;
	}
	case Doc::OBJECT: {
		ASSERT_EQ (ours.type (), 4);
		ASSERT_TRUE (theirs.is_object ());
		for (const auto &i : doc.mMembers) {
			const JsonParser member = ours.child (u8 (i.first));
			ASSERT_NE (member.index (), -1) << i.first;
			// A repeated name reads as its first member.
			const Doc *firstWithName = &i.second;
			for (const auto &k : doc.mMembers) {
				if (k.first == i.first) {
					firstWithName = &k.second;
					break;
				}
			}
			if (firstWithName == &i.second && theirs.count (i.first) == 1) {
				// Comparing addresses skips the member itself, so unique turns false only if
				// another member has its name.
				bool unique = true;
				for (const auto &k : doc.mMembers)
					unique = unique && (&k == &i || k.first != i.first);
				if (unique)
					expect_same (i.second, member, theirs.at (i.first));
			}
		}
		return;
	}
	}
}

TEST (JsonRoundTrip, RandomDocumentsReadBackAndParseAsStandardJson) {
	// The fixed seed makes a failure repeatable with the same build.
	std::mt19937_64 rng (20261226);
	for (int i = 0; i < 300; i++) {
		const Doc doc = random_doc (rng, 0, true);
		// A new writer for each document starts with an empty buffer and a repeater at depth 0.
		Writer writer;
		writer.write (doc);
		const std::string text = writer.text ();
		SCOPED_TRACE (text);
		const JsonParser ours (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
		nlohmann::json theirs;
		ASSERT_NO_THROW (theirs = nlohmann::json::parse (text));
		expect_same (doc, ours, theirs);
	}
}

TEST (JsonRoundTrip, StandardEscapesRead) {
	// What a standard writer emits, \u escapes and surrogate pairs included.
	nlohmann::json theirs;
	theirs["s"] = std::string ("a\x01\x7F\"\\/\xC3\xA9\xF0\x9F\x98\x80\t");
	theirs["n"] = 12.5;
	const std::string text = theirs.dump (-1, ' ', true);
	const JsonParser ours (reinterpret_cast<const unsigned char *> (text.data ()), __int64 (text.size ()));
	EXPECT_EQ (str (ours.child (u8 ("s")).value ()), theirs["s"].get<std::string> ());
	EXPECT_DOUBLE_EQ (ours.child (u8 ("n")).value (0.0), 12.5);
}

} // namespace
