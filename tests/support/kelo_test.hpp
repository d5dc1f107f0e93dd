#pragma once

#include "kelo_core.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kelo_test {

// The pieces of a "dynamic_assert failed : ..." text.
struct AssertText {
	std::string condition;
	std::string function;
	std::string path;
	std::string line;
};

// Splits an assertion text; false when it does not have the assertion form.
bool split_assert_text (const char *text, AssertText &out);

::testing::AssertionResult matches_assert (const Kelo::Exception &e, const char *condition, const char *path);

// Runs the step and expects it to fail a check with this condition text (and,
// when given, this source path).
template <class STEP>
::testing::AssertionResult fails_with (STEP &&step, const char *condition, const char *path = nullptr) {
	try {
		std::forward<STEP> (step) ();
	} catch (const Kelo::Exception &e) {
		return matches_assert (e, condition, path);
	} catch (...) {
		return ::testing::AssertionFailure () << "threw a foreign exception, expected \"" << condition << "\"";
	}
	return ::testing::AssertionFailure () << "did not fail, expected \"" << condition << "\"";
}

// As fails_with, and the failure's one line (describe ()) puts context
// right before the check's text, such as "line 3, column 2: ".
template <class STEP>
::testing::AssertionResult fails_with_context (STEP &&step, const std::string &context, const char *condition, const char *path = nullptr) {
	std::string line;
	const ::testing::AssertionResult failed = fails_with ([&] () {
		try {
			std::forward<STEP> (step) ();
		} catch (const Kelo::Exception &e) {
			line = e.describe ();
			throw;
		}
	}, condition, path);
	if (!failed)
		return failed;
	if (line.rfind (context + ": dynamic_assert failed : ", 0) != 0)
		return ::testing::AssertionFailure () << "the line \"" << line << "\" does not start with \"" << context << ": \"";
	return ::testing::AssertionSuccess ();
}

} // namespace kelo_test

#define EXPECT_KELO_ASSERT(statement, ...) EXPECT_TRUE (::kelo_test::fails_with ([&] () { statement; }, __VA_ARGS__))
