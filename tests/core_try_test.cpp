/*
 * Tests how failures travel through _CALL_TRY_ and ScopedGuard. Small parsers that fail on demand
 * show when the fallback runs and what the caller sees if it fails too. Recorder writes its calls
 * to a shared log, from which the guard tests read the order of locking and releasing.
 */
#include "kelo_basic.hpp"
#include "kelo_test.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses a non-negative integer; a check fails on anything else.
__int64 parse_count (const std::string &text) {
	const bool r1x = !text.empty () && text.find_first_not_of ("0123456789") == std::string::npos;
	// The checked expression is the failure text, so renaming r1x breaks the expectation in
	// FallbackFailureReachesTheCaller. For "4x" the search stops at index 1, not npos, and the
	// check fails.
	dynamic_assert (r1x);
	return std::stoll (text);
}

// The conversion-with-default pattern: the result is written only after the converter returned.
template <class CONVERT>
__int64 value_or (CONVERT &&convert, __int64 fallback) {
	__int64 ret = -99;
	Kelo::_CALL_TRY_ ([&] () { ret = convert (); }, [&] () { ret = fallback; });
	return ret;
}

TEST (CallTry, FallbackRunsOnlyForLibraryFailures) {
	EXPECT_EQ (value_or ([] { return parse_count ("42"); }, 7), 42);
	EXPECT_EQ (value_or ([] { return parse_count ("4x"); }, 7), 7);
	int fallbacks = 0;
	// An exception foreign to the library skips the fallback and arrives as a failure with the
	// text "false".
	EXPECT_TRUE (kelo_test::fails_with ([&] { Kelo::_CALL_TRY_ ([] { throw std::runtime_error ("foreign"); }, [&] { fallbacks++; }); }, "false", "dependencies/__Kelo__/kelo_core"));
	EXPECT_EQ (fallbacks, 0);
}

TEST (CallTry, FallbackFailureReachesTheCaller) {
	EXPECT_KELO_ASSERT (Kelo::_CALL_TRY_ ([] { parse_count (""); }, [] { parse_count ("-"); }), "r1x");
}

// A lock-like target that records the order of its calls.
struct Recorder {
	std::vector<std::string> *log;
	std::string name;
	bool fail_lock = false;
	bool fail_unlock = false;

	void lock () {
		// Checked before logging, so a refused lock leaves no entry; unlock logs first and then
		// fails.
		dynamic_assert (!fail_lock);
		log->push_back ("lock " + name);
	}

	void unlock () {
		log->push_back ("unlock " + name);
		dynamic_assert (!fail_unlock);
	}
};

TEST (ScopedGuard, ReleasesInReverseOrder) {
	std::vector<std::string> log;
	Recorder a {&log, "a"};
	Recorder b {&log, "b"};
	{
		Kelo::ScopedGuard<Recorder> ga (a);
		Kelo::ScopedGuard<Recorder> gb (b);
	}
	EXPECT_EQ (log, (std::vector<std::string> {"lock a", "lock b", "unlock b", "unlock a"}));
}

TEST (ScopedGuard, FailedLockReleasesNothing) {
	std::vector<std::string> log;
	Recorder a {&log, "a", true};
	EXPECT_KELO_ASSERT (Kelo::ScopedGuard<Recorder> guard (a), "!fail_lock");
	EXPECT_TRUE (log.empty ());
}

TEST (ScopedGuardDeathTest, FailedUnlockEndsTheProcess) {
	GTEST_FLAG_SET (death_test_style, "threadsafe");
	const auto release_fails = [] {
		std::vector<std::string> log;
		Recorder a {&log, "a", false, true};
		Kelo::ScopedGuard<Recorder> guard (a);
	};
	// The guard releases as the lambda returns, so the failure arises during scope exit and no
	// caller can catch it.
	EXPECT_DEATH (release_fails (), "Kelo::Exception");
}

} // namespace
