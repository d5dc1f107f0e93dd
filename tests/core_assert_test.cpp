/*
 * Pins down what a failed dynamic_assert throws and how the exception behaves as it is copied,
 * raised again and given context. Small failing functions are run through a helper that hands back
 * the text pointer, which is then split into pieces or compared by address. The text itself must
 * stay fixed, while context added by outer layers appears only in the description.
 */
#include "heap_hook.hpp"
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <cstring>
#include <string>

void kelo_probe_fail_fill ();

namespace {

using kelo_test::AssertText;
using kelo_test::split_assert_text;

// Returns null if the step does not throw. The pointer is used after the exception is gone, which
// works only because the text does not belong to the exception object. Taking a plain function
// pointer limits lambdas to those without captures.
const char *text_of (void (*step) ()) {
	try {
		step ();
	} catch (const Kelo::Exception &e) {
		return e.what ();
	}
	return nullptr;
}

void fail_here () {
	// The variable's name and the spacing of the condition are part of the expected text.
	const int r1x = 0;
	dynamic_assert (r1x != 0);
}

template <class T>
void fail_in_template () {
	dynamic_assert (sizeof (T) == 0);
}

TEST (Plain, LengthExcludesTerminator) {
	constexpr Kelo::Plain<char> empty ("");
	constexpr Kelo::Plain<char> log ("async processing ");
	static_assert (empty.size () == 0 && log.size () == 17);
	EXPECT_EQ (*empty.text (), '\0');
	EXPECT_EQ (log.text ()[17], '\0');
}

TEST (Assert, TextHasEveryPieceInOrder) {
	const char *text = text_of (fail_here);
	ASSERT_NE (text, nullptr);
	AssertText pieces;
	ASSERT_TRUE (split_assert_text (text, pieces)) << text;
	EXPECT_EQ (pieces.condition, "r1x != 0");
	EXPECT_NE (pieces.function.find ("fail_here"), std::string::npos) << pieces.function;
	EXPECT_EQ (pieces.path, "tests/core_assert_test");
	// The line number is taken from the text under test, so moving code in this file does not
	// break the comparison.
	EXPECT_EQ (std::string (text), "dynamic_assert failed : r1x != 0 : at " + pieces.function + " in tests/core_assert_test ," + pieces.line);
}

TEST (Assert, TextIsStaticAndSharedByEveryFailure) {
	const char *first = text_of (fail_here);
	const char *second = text_of (fail_here);
	ASSERT_NE (first, nullptr);
	// For two char pointers this compares addresses, not characters.
	EXPECT_EQ (first, second);
}

TEST (Assert, FailurePathTakesNothingFromTheHeap) {
	// Anything that allocates between the two counter readings would fail the test.
	const long before = kelo_test::heap_hook::allocations ();
	EXPECT_NE (text_of (fail_here), nullptr);
	EXPECT_EQ (kelo_test::heap_hook::allocations (), before);
}

TEST (Assert, LambdaAndTemplateInstancesNameTheirOwnFunction) {
	const char *lambda = text_of ([] () { dynamic_assert (false); });
	AssertText pieces;
	ASSERT_TRUE (split_assert_text (lambda, pieces));
	EXPECT_NE (pieces.function.find ("<lambda"), std::string::npos) << pieces.function;

	AssertText a, b;
	ASSERT_TRUE (split_assert_text (text_of (fail_in_template<int>), a));
	ASSERT_TRUE (split_assert_text (text_of (fail_in_template<double>), b));
	EXPECT_EQ (a.condition, b.condition);
	EXPECT_EQ (a.path, b.path);
	EXPECT_EQ (a.line, b.line);
	// Both instances share one check, so only the function piece, which names the template
	// argument, may differ.
	EXPECT_NE (a.function, b.function);
}

TEST (Exception, CopiesAndRethrowsKeepTheTextPointer) {
	const char *original = text_of (fail_here);
	const Kelo::Exception copy = [&] {
		try {
			fail_here ();
		} catch (const Kelo::Exception &e) {
			return Kelo::Exception (e);
		}
		// Reached only if nothing was thrown; its different text pointer would then fail the
		// comparison below.
		return Kelo::Exception (Kelo::Plain<char> ("unreached"));
	} ();
	try {
		try {
			copy.raise ();
		} catch (const Kelo::Exception &e) {
			e.raise ();
		}
	} catch (const Kelo::Exception &e) {
		EXPECT_EQ (e.what (), original);
	}
}

// What outer layers add goes around the text, which stays the check's own;
// a copy kept elsewhere does not see later additions.
TEST (Exception, ContextGoesAroundTheTextAndCopiesKeepTheirOwn) {
	const char *original = text_of (fail_here);
	Kelo::Exception e (Kelo::Plain<char> ("x"));
	try {
		fail_here ();
	} catch (const Kelo::Exception &caught) {
		// Assignment replaces the placeholder text "x" along with everything else.
		e = caught;
	}
	EXPECT_EQ (e.context (), nullptr);
	EXPECT_EQ (e.describe (), original);
	// The innermost file and reason win; a reason may come before its file.
	e.about_file (nullptr, ENOSPC).about_file ("/p/caches/a.json", ENOENT).about_file ("/p/other", "not a regular file");
	const Kelo::Exception kept = e;
	// Details accumulate, joined by semicolons, but only the first step is kept, so CON_mB does
	// not appear. Renaming replaces the path shown.
	e.about ("mCount = -1").about ("second").in_step ("CON_mA").in_step ("CON_mB").in_process ("P (p)").rename_file ("caches/a.json");
	EXPECT_EQ (e.what (), original);
	EXPECT_EQ (e.context ()->mError, ENOSPC);
	EXPECT_EQ (e.describe (), std::string ("P (p): CON_mA: caches/a.json: No space left on device: mCount = -1; second: ") + original);
	EXPECT_EQ (kept.describe (), std::string ("/p/caches/a.json: No space left on device: ") + original);
	// a library's text with line breaks stays on the one line
	Kelo::Exception folded (Kelo::Plain<char> ("x"));
	folded.about ("error: (-215) a\nb \r\n").about ("k = 0");
	EXPECT_EQ (folded.describe (), "error: (-215) a b; k = 0: x");
}

TEST (Exception, ThrownTypeIsExactlyKeloException) {
	const Kelo::Exception e (Kelo::Plain<char> ("unknown C++ exception"));
	EXPECT_THROW (e.raise (), Kelo::Exception);
	// The std::exception handler comes first, so a type derived from it would be caught there and
	// fail.
	try {
		e.raise ();
	} catch (const std::exception &) {
		FAIL () << "caught as std::exception";
	} catch (const Kelo::Exception &caught) {
		EXPECT_STREQ (caught.what (), "unknown C++ exception");
	}
}

TEST (Exception, CrossesTheSharedLibraryBoundary) {
	EXPECT_TRUE (kelo_test::fails_with (kelo_probe_fail_fill, "len >= 0", "dependencies/__Kelo__/kelo_basic"));
}

} // namespace
