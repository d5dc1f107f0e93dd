/*
 * Checks Duration and TimePoint, which count ticks of 100 nanoseconds, for unit conversion,
 * overflow, arithmetic, local calendar fields and storage. Expected values are mostly fixed tables
 * and numbers, while the current time is bracketed by direct readings of the system clock.
 * Calendar tests go through a fixture that sets the time zone, as their results depend on it.
 * Failed checks inside the library are matched by their expression text and source name.
 */
#include "heap_hook.hpp"
#include "kelo_runtime.hpp"
#include "kelo_test.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

namespace {

using Kelo::Duration;
using Kelo::TimePoint;
namespace hook = kelo_test::heap_hook;

constexpr char kRuntime[] = "dependencies/__Kelo__/kelo_runtime";
constexpr char kExtend[] = "dependencies/__Kelo__/kelo_extend";
constexpr __int64 kMax = std::numeric_limits<__int64>::max ();
constexpr __int64 kMin = std::numeric_limits<__int64>::min ();

// Recovers the tick count as the distance from tick 0. The way through nanoseconds limits it to
// counts within kMax / 100; 1015 ticks become 101500 ns and then 1015 again.
__int64 ticks_of (const TimePoint &point) {
	return (point - TimePoint (0)).nanoseconds () / 100;
}

__int64 system_ticks () {
	return std::chrono::duration_cast<std::chrono::duration<__int64, std::ratio<1, 10000000>>> (std::chrono::system_clock::now ().time_since_epoch ()).count ();
}

struct Reading {
	__int64 ticks;
	__int64 hours, minutes, seconds, milliseconds, microseconds;
};

// Totals truncated toward zero, never wrapped to 32 bits.
TEST (Duration, ReadingsAreTruncatedTotals) {
	// Each column is the whole span in that unit, not a clock field: 37200000000 ticks are 3720
	// seconds, which is 62 minutes or 1 hour.
	const Reading table[] = {
		{0, 0, 0, 0, 0, 0},
		{10000, 0, 0, 0, 1, 1000},
		{9999, 0, 0, 0, 0, 999},
		{15000000, 0, 0, 1, 1500, 1500000},
		{-15000000, 0, 0, -1, -1500, -1500000},
		{37200000000, 1, 62, 3720, 3720000, 3720000000},
		{-37200000001, -1, -62, -3720, -3720000, -3720000000},
		{kMax, 256204778, 15372286728, 922337203685, 922337203685477, 922337203685477580},
		{kMin, -256204778, -15372286728, -922337203685, -922337203685477, -922337203685477580},
	};
	for (const Reading &row : table) {
		const Duration span (row.ticks);
		SCOPED_TRACE (row.ticks);
		EXPECT_EQ (span.hours (), row.hours);
		EXPECT_EQ (span.minutes (), row.minutes);
		EXPECT_EQ (span.seconds (), row.seconds);
		EXPECT_EQ (span.milliseconds (), row.milliseconds);
		EXPECT_EQ (span.microseconds (), row.microseconds);
	}
	EXPECT_EQ (Duration (10000).nanoseconds (), 1000000);
	EXPECT_EQ (Duration (-3).nanoseconds (), -300);
	EXPECT_EQ (Duration (kMax / 100).nanoseconds (), kMax / 100 * 100);
}

TEST (Duration, OverflowFailsInsteadOfWrapping) {
	// One tick is 100 ns, so kMax / 100 is the last count that fits, as checked above, and one
	// more overflows.
	EXPECT_KELO_ASSERT (Duration (kMax / 100 + 1).nanoseconds (), "!r1x", kRuntime);
	EXPECT_KELO_ASSERT (Duration (kMin / 100 - 1).nanoseconds (), "!r1x", kRuntime);
	EXPECT_KELO_ASSERT (Duration (kMax) + Duration (1), "!r1x", kRuntime);
	EXPECT_KELO_ASSERT (Duration (kMin) - Duration (1), "!r1x", kRuntime);
	EXPECT_KELO_ASSERT (TimePoint (kMax) + Duration (1), "!r1x", kRuntime);
	EXPECT_KELO_ASSERT (TimePoint (kMin) - TimePoint (1), "!r1x", kRuntime);
	// Operands of opposite sign cannot overflow: kMax + kMin is -1 tick, or -100 ns.
	EXPECT_EQ ((Duration (kMax) + Duration (kMin)).nanoseconds (), -100);
}

TEST (Duration, ArithmeticMakesNewValues) {
	const Duration a (25000000);
	const Duration b (10000000);
	EXPECT_EQ ((a + b).milliseconds (), 3500);
	EXPECT_EQ ((a - b).milliseconds (), 1500);
	EXPECT_EQ ((b - a).milliseconds (), -1500);
	EXPECT_EQ (a.plus (b).seconds (), 3);
	EXPECT_EQ (a.milliseconds (), 2500);
	EXPECT_EQ (b.milliseconds (), 1000);

	// A copy shares the value; assignment replaces it.
	Duration c = a;
	EXPECT_EQ (c.milliseconds (), 2500);
	c = b;
	EXPECT_EQ (c.milliseconds (), 1000);
	EXPECT_EQ (a.milliseconds (), 2500);
}

TEST (TimePoint, DifferencesAndSums) {
	const TimePoint earlier (1000);
	const TimePoint later (15001000);
	const Duration forward = later - earlier;
	EXPECT_EQ (forward.seconds (), 1);
	EXPECT_EQ (forward.milliseconds (), 1500);
	// The reading is a total, so the part below a second needs the remainder: 1500 % 1000 is 500.
	EXPECT_EQ (forward.milliseconds () % 1000, 500);
	const Duration backward = earlier - later;
	EXPECT_EQ (backward.seconds (), -1);
	EXPECT_EQ (backward.milliseconds (), -1500);

	EXPECT_EQ (ticks_of (earlier + Duration (15)), 1015);
	EXPECT_EQ (ticks_of (earlier + Duration (-2000)), -1000);
	EXPECT_EQ (ticks_of (earlier.plus (forward)), 15001000);
	EXPECT_EQ (earlier.minus (later).microseconds (), -1500000);
}

TEST (TimePoint, NowReadsTheSystemClockInTicks) {
	const __int64 before = system_ticks ();
	const TimePoint now = TimePoint::now ();
	const __int64 after = system_ticks ();
	EXPECT_GE (ticks_of (now), before);
	EXPECT_LE (ticks_of (now), after);
	// Allows one second, 10000000 ticks, of backward movement, because the system clock can be
	// adjusted between readings.
	EXPECT_GE (ticks_of (TimePoint::now ()), ticks_of (now) - 10000000);
}

// Runs with the time zone TZ, restoring the old one afterwards.
class LocalTime : public ::testing::Test {
protected:
	// Copies the old value, since the pointer from getenv may go stale once setenv runs. The flag
	// tells an unset TZ from an empty one.
	void SetUp () override {
		const char *const old = std::getenv ("TZ");
		mHadZone = old != nullptr;
		if (mHadZone)
			mOldZone = old;
	}

	void TearDown () override {
		if (mHadZone)
			setenv ("TZ", mOldZone.c_str (), 1);
		else
			unsetenv ("TZ");
		// Makes the C library read TZ again; changing the variable alone may leave the previous
		// zone in force.
		tzset ();
	}

	static void zone (const char *name) {
		setenv ("TZ", name, 1);
		tzset ();
	}

	// Joins the calendar fields in index order with single spaces, so a whole date compares as one
	// string.
	static std::string fields (const TimePoint &point) {
		const auto cal = point.calendar ();
		std::string ret;
		for (__int64 i = 0; i < cal.size (); i++)
			ret += (i == 0 ? "" : " ") + std::to_string (cal.get (i));
		return ret;
	}

private:
	bool mHadZone = false;
	std::string mOldZone;
};

// year month day weekday(Sunday 1) yearday hour minute second
TEST_F (LocalTime, CalendarFields) {
	zone ("UTC0");
	// Ticks are seconds times 10000000. In the last row -10000001 is just below -1 second, so it
	// rounds down to -2 and reads 58; cutting toward zero would read 59.
	const std::pair<__int64, const char *> table[] = {
		{0, "1970 1 1 5 1 0 0 0"},
		{9999999, "1970 1 1 5 1 0 0 0"},
		{1672531200LL * 10000000, "2023 1 1 1 1 0 0 0"},
		{1735689599LL * 10000000 + 9999999, "2024 12 31 3 366 23 59 59"},
		{951782400LL * 10000000, "2000 2 29 3 60 0 0 0"},
		// Before 1970 the second is taken toward the past.
		{-1, "1969 12 31 4 365 23 59 59"},
		{-10000000, "1969 12 31 4 365 23 59 59"},
		{-10000001, "1969 12 31 4 365 23 59 58"},
	};
	for (const auto &[ticks, text] : table)
		EXPECT_EQ (fields (TimePoint (ticks)), text) << ticks;
}

TEST_F (LocalTime, CalendarIsLocal) {
	// The sign in TZ counts hours west of UTC, so CST-8 is eight hours ahead and shows 8:00, while
	// EST5 is five behind and shows 19:00 on the day before.
	zone ("CST-8");
	EXPECT_EQ (fields (TimePoint (0)), "1970 1 1 5 1 8 0 0");
	zone ("EST5");
	EXPECT_EQ (fields (TimePoint (0)), "1969 12 31 4 365 19 0 0");
	// The extremes of the tick range still convert.
	EXPECT_EQ (TimePoint (kMax).calendar ().get (0), 31197);
	// The tick range reaches about 29227.7 years either way from 1970, which gives the years 31197
	// and -27258.
	EXPECT_EQ (TimePoint (kMin).calendar ().get (0), -27258);
}

TEST (TimePoint, EmptyHandleFailsItsCheck) {
	TimePoint point (5);
	// Moving hands over the value and leaves point empty; using it from here on must fail a check
	// and not read a stale value.
	TimePoint taken = std::move (point);
	EXPECT_EQ (ticks_of (taken), 5);
	EXPECT_KELO_ASSERT (point.calendar (), "r1x != nullptr", kExtend);
	EXPECT_KELO_ASSERT (taken - point, "r1x != nullptr", kExtend);
	Duration span (1);
	Duration kept = std::move (span);
	EXPECT_KELO_ASSERT (span.seconds (), "r1x != nullptr", kExtend);
	// Here the empty operand is on the right, so the check has to cover the argument as well as
	// the object called.
	EXPECT_KELO_ASSERT (kept + span, "r1x != nullptr", kExtend);
}

TEST (TimePoint, ValuesGiveBackTheirStorage) {
	// The counters are running totals, so the test compares differences. The inner block destroys
	// its values before the second reading.
	const long allocated = hook::allocations ();
	const long released = hook::releases ();
	{
		const TimePoint a = TimePoint::now ();
		const Duration b = (a + Duration (5)) - a;
		EXPECT_EQ (b.nanoseconds (), 500);
		(void) a.calendar ();
	}
	// Without this line the balance below would also hold as 0 == 0 if nothing had been allocated
	// or counted.
	EXPECT_GT (hook::allocations (), allocated);
	EXPECT_EQ (hook::allocations () - allocated, hook::releases () - released);
}

} // namespace
