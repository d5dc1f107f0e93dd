/*
 * Takes the text of a failed check apart into condition, function, path and line, and compares the
 * condition, and the path when one is given, exactly with what a test expects.
 */
#include "kelo_test.hpp"

#include <cctype>
#include <cstring>

namespace kelo_test {

bool split_assert_text (const char *text, AssertText &out) {
	static constexpr char kPrefix[] = "dynamic_assert failed : ";
	const std::string all = text == nullptr ? std::string () : std::string (text);
	if (all.rfind (kPrefix, 0) != 0)
		return false;
	const auto at = all.find (" : at ", sizeof (kPrefix) - 1);
	// The later separators are searched from the end, so a comma or " in " inside the condition or
	// function does not split it.
	const auto comma = all.rfind (" ,");
	if (at == std::string::npos || comma == std::string::npos || comma < at)
		return false;
	const auto in = all.rfind (" in ", comma);
	if (in == std::string::npos || in < at)
		return false;
	// For example, "dynamic_assert failed : a > 0 : at f in p ,12" gives "a > 0", "f", "p" and
	// "12"; 6 and 4 are the lengths of " : at " and " in ".
	out.condition = all.substr (sizeof (kPrefix) - 1, at - (sizeof (kPrefix) - 1));
	out.function = all.substr (at + 6, in - (at + 6));
	out.path = all.substr (in + 4, comma - (in + 4));
	out.line = all.substr (comma + 2);
	if (out.line.empty ())
		return false;
	for (const char c : out.line)
		if (!std::isdigit (static_cast<unsigned char> (c)))
			return false;
	return true;
}

::testing::AssertionResult matches_assert (const Kelo::Exception &e, const char *condition, const char *path) {
	AssertText pieces;
	if (!split_assert_text (e.what (), pieces))
		return ::testing::AssertionFailure () << "not an assertion text: " << (e.what () ? e.what () : "(null)");
	if (pieces.condition != condition)
		return ::testing::AssertionFailure () << "condition \"" << pieces.condition << "\", expected \"" << condition << "\" in: " << e.what ();
	if (path != nullptr && pieces.path != path)
		return ::testing::AssertionFailure () << "path \"" << pieces.path << "\", expected \"" << path << "\"";
	return ::testing::AssertionSuccess ();
}

} // namespace kelo_test
