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
	enum KIND { INTEGER, REAL, BOOLEAN, STRING, ARRAY, OBJECT } mKind = OBJECT;
	__int64 mInteger = 0;
	double mReal = 0;
	bool mBoolean = false;
	std::string mText;
	bool mInline = false;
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
	const int r1x = object ? 5 : int (rng () % (depth > 5 ? 4 : 6));
	ret.mKind = Doc::KIND (r1x);
	switch (ret.mKind) {
	case Doc::INTEGER:
		ret.mInteger = __int64 (rng ()) >> (rng () % 64);
		break;
	case Doc::REAL:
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
		const bool r1x = doc.mKind == Doc::ARRAY;
		mWriter.write (STRU8 (r1x ? '[' : '{'));
		if (doc.mInline)
			mRepeater.begin_inline ();
		{
			Kelo::ScopedGuard<Kelo::TextRepeater<unsigned char>> anonymous (mRepeater);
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
		mWriter.write (STRU8 (r1x ? ']' : '}'));
	}

	std::string text () const {
		const auto r1x = mWriter.raw ();
		return std::string (reinterpret_cast<const char *> (r1x.self ()), std::size_t (r1x.size ()));
	}

private:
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
		const double r1x = ours.value (std::nan (""));
		EXPECT_NEAR (r1x, doc.mReal, std::fmax (std::fabs (doc.mReal) * 1e-12, 1e-13));
		EXPECT_EQ (r1x, theirs.get<double> ());
		return;
	}
	case Doc::BOOLEAN:
		EXPECT_EQ (ours.value (!doc.mBoolean), doc.mBoolean);
		EXPECT_EQ (theirs.get<bool> (), doc.mBoolean);
		return;
	case Doc::STRING:
		EXPECT_EQ (str (ours.value (u8 ("<none>"))), doc.mText.empty () ? std::string () : doc.mText);
		EXPECT_EQ (theirs.get<std::string> (), doc.mText);
		return;
	case Doc::ARRAY: {
		const auto r2x = ours.child_array ();
		ASSERT_EQ (std::size_t (r2x.length ()), doc.mItems.size ());
		ASSERT_TRUE (theirs.is_array ());
		ASSERT_EQ (theirs.size (), doc.mItems.size ());
		for (std::size_t i = 0; i < doc.mItems.size (); i++)
			expect_same (doc.mItems[i], r2x[__int64 (i)], theirs[i]);
		return;
	}
	case Doc::OBJECT: {
		ASSERT_EQ (ours.type (), 4);
		ASSERT_TRUE (theirs.is_object ());
		for (const auto &i : doc.mMembers) {
			const JsonParser r3x = ours.child (u8 (i.first));
			ASSERT_NE (r3x.index (), -1) << i.first;
			// A repeated name reads as its first member.
			const Doc *r4x = &i.second;
			for (const auto &k : doc.mMembers) {
				if (k.first == i.first) {
					r4x = &k.second;
					break;
				}
			}
			if (r4x == &i.second && theirs.count (i.first) == 1) {
				bool r5x = true;
				for (const auto &k : doc.mMembers)
					r5x = r5x && (&k == &i || k.first != i.first);
				if (r5x)
					expect_same (i.second, r3x, theirs.at (i.first));
			}
		}
		return;
	}
	}
}

TEST (JsonRoundTrip, RandomDocumentsReadBackAndParseAsStandardJson) {
	std::mt19937_64 rng (20261226);
	for (int i = 0; i < 300; i++) {
		const Doc r1x = random_doc (rng, 0, true);
		Writer r2x;
		r2x.write (r1x);
		const std::string r3x = r2x.text ();
		SCOPED_TRACE (r3x);
		const JsonParser r4x (reinterpret_cast<const unsigned char *> (r3x.data ()), __int64 (r3x.size ()));
		nlohmann::json r5x;
		ASSERT_NO_THROW (r5x = nlohmann::json::parse (r3x));
		expect_same (r1x, r4x, r5x);
	}
}

TEST (JsonRoundTrip, StandardEscapesRead) {
	// What a standard writer emits, \u escapes and surrogate pairs included.
	nlohmann::json r1x;
	r1x["s"] = std::string ("a\x01\x7F\"\\/\xC3\xA9\xF0\x9F\x98\x80\t");
	r1x["n"] = 12.5;
	const std::string r2x = r1x.dump (-1, ' ', true);
	const JsonParser r3x (reinterpret_cast<const unsigned char *> (r2x.data ()), __int64 (r2x.size ()));
	EXPECT_EQ (str (r3x.child (u8 ("s")).value ()), r1x["s"].get<std::string> ());
	EXPECT_DOUBLE_EQ (r3x.child (u8 ("n")).value (0.0), 12.5);
}

} // namespace
