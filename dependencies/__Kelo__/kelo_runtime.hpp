// Run-time services: time points and durations, the random service.
//
// Guarded by macros rather than #pragma once: this header and kelo_thread.hpp
// need each other (the lock waits take time values, the random service holds
// a recursive mutex). Whichever is included first, the time classes are
// complete before the lock classes, and those before the random service.
#ifndef KELO_RUNTIME_HPP_
#define KELO_RUNTIME_HPP_

#include "kelo_extend.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <ratio>

namespace Kelo {

class Duration;
class TimePoint;
class UniqueLock;

namespace Private {

// 100-ns ticks per unit.
inline constexpr __int64 TICKS_PER_MICROSECOND = 10;
inline constexpr __int64 TICKS_PER_MILLISECOND = 10000;
inline constexpr __int64 TICKS_PER_SECOND = 10000000;
inline constexpr __int64 TICKS_PER_MINUTE = 600000000;
inline constexpr __int64 TICKS_PER_HOUR = 36000000000;

using TICK_DURATION = std::chrono::duration<__int64, std::ratio<1, TICKS_PER_SECOND>>;

// Tick sums and differences fail instead of wrapping around.
inline __int64 add_ticks (const __int64 &a, const __int64 &b) {
	__int64 ret = 0;
	const bool r1x = __builtin_add_overflow (a, b, &ret);
	dynamic_assert (!r1x);
	return ret;
}

inline __int64 sub_ticks (const __int64 &a, const __int64 &b) {
	__int64 ret = 0;
	const bool r1x = __builtin_sub_overflow (a, b, &ret);
	dynamic_assert (!r1x);
	return ret;
}

} // namespace Private

// A span of time in 100-ns ticks; may be negative. Immutable: copies share
// the implementation.
class Duration {
public:
	class Abstract : public Interface {
	public:
		virtual Reference reference () const = 0;
		// Whole units, truncated toward zero; totals, not calendar fields.
		virtual __int64 hours () const = 0;
		virtual __int64 minutes () const = 0;
		virtual __int64 seconds () const = 0;
		virtual __int64 milliseconds () const = 0;
		virtual __int64 microseconds () const = 0;
		virtual __int64 nanoseconds () const = 0;
		virtual Duration plus (const Duration &that) const = 0;
		virtual Duration minus (const Duration &that) const = 0;
	};

	struct Private {
		class Implement;
	};

	explicit Duration (const __int64 &ticks);

	__int64 hours () const {
		return mThis.to ().hours ();
	}

	__int64 minutes () const {
		return mThis.to ().minutes ();
	}

	__int64 seconds () const {
		return mThis.to ().seconds ();
	}

	__int64 milliseconds () const {
		return mThis.to ().milliseconds ();
	}

	__int64 microseconds () const {
		return mThis.to ().microseconds ();
	}

	__int64 nanoseconds () const {
		return mThis.to ().nanoseconds ();
	}

	Duration plus (const Duration &that) const;
	Duration minus (const Duration &that) const;

	Duration operator+ (const Duration &that) const {
		return plus (that);
	}

	Duration operator- (const Duration &that) const {
		return minus (that);
	}

private:
	friend class TimePoint;
	friend class UniqueLock;

	// The tick count, read through the implementation's own reference.
	static __int64 ticks_of (const Duration &that);

	StrongRef<Abstract> mThis;
};

class Duration::Private::Implement final : public Duration::Abstract {
public:
	const __int64 mTicks;

	explicit Implement (const __int64 &ticks) noexcept
		: mTicks (ticks) {}

	Reference reference () const override {
		return Reference::make (*this);
	}

	__int64 hours () const override {
		return mTicks / Kelo::Private::TICKS_PER_HOUR;
	}

	__int64 minutes () const override {
		return mTicks / Kelo::Private::TICKS_PER_MINUTE;
	}

	__int64 seconds () const override {
		return mTicks / Kelo::Private::TICKS_PER_SECOND;
	}

	__int64 milliseconds () const override {
		return mTicks / Kelo::Private::TICKS_PER_MILLISECOND;
	}

	__int64 microseconds () const override {
		return mTicks / Kelo::Private::TICKS_PER_MICROSECOND;
	}

	__int64 nanoseconds () const override {
		__int64 ret = 0;
		const bool r1x = __builtin_mul_overflow (mTicks, __int64 (100), &ret);
		dynamic_assert (!r1x);
		return ret;
	}

	Duration plus (const Duration &that) const override {
		return Duration (Kelo::Private::add_ticks (mTicks, Duration::ticks_of (that)));
	}

	Duration minus (const Duration &that) const override {
		return Duration (Kelo::Private::sub_ticks (mTicks, Duration::ticks_of (that)));
	}
};

inline Duration::Duration (const __int64 &ticks) {
	auto rax = StrongRef<Private::Implement>::make (ticks);
	mThis = rax.recast<Abstract> ();
}

inline __int64 Duration::ticks_of (const Duration &that) {
	return that.mThis.downcast<const Private::Implement> ().mTicks;
}

inline Duration Duration::plus (const Duration &that) const {
	return mThis.to ().plus (that);
}

inline Duration Duration::minus (const Duration &that) const {
	return mThis.to ().minus (that);
}

// A moment in 100-ns ticks since 1970-01-01 00:00 UTC, on the system clock
// that the timed waits read. Immutable: copies share the implementation.
class TimePoint {
public:
	// Local calendar fields: year, month (1-12), day (1-31), day of the week
	// (1-7, Sunday is 1), day of the year (1-366), hour, minute, second (0-60).
	using CALENDAR = Buffer<__int64, ARGC<8>>;

	class Abstract : public Interface {
	public:
		virtual Reference reference () const = 0;
		virtual CALENDAR calendar () const = 0;
		virtual TimePoint plus (const Duration &that) const = 0;
		virtual Duration minus (const TimePoint &that) const = 0;
	};

	struct Private {
		class Implement;
	};

	explicit TimePoint (const __int64 &ticks);

	static TimePoint now () {
		const auto r1x = std::chrono::system_clock::now ().time_since_epoch ();
		const __int64 r2x = std::chrono::duration_cast<Kelo::Private::TICK_DURATION> (r1x).count ();
		return TimePoint (r2x);
	}

	CALENDAR calendar () const {
		return mThis.to ().calendar ();
	}

	TimePoint plus (const Duration &that) const;
	Duration minus (const TimePoint &that) const;

	TimePoint operator+ (const Duration &that) const {
		return plus (that);
	}

	Duration operator- (const TimePoint &that) const {
		return minus (that);
	}

private:
	friend class UniqueLock;

	static __int64 ticks_of (const TimePoint &that);

	StrongRef<Abstract> mThis;
};

class TimePoint::Private::Implement final : public TimePoint::Abstract {
public:
	const __int64 mTicks;

	explicit Implement (const __int64 &ticks) noexcept
		: mTicks (ticks) {}

	Reference reference () const override {
		return Reference::make (*this);
	}

	// Whole seconds are taken toward the past, so a moment before 1970 keeps
	// its own second and day.
	CALENDAR calendar () const override {
		__int64 r1x = mTicks / Kelo::Private::TICKS_PER_SECOND;
		if (mTicks % Kelo::Private::TICKS_PER_SECOND < 0)
			r1x--;
		const std::time_t r2x = std::time_t (r1x);
		std::tm r3x {};
		const std::tm *const r4x = ::localtime_r (&r2x, &r3x);
		dynamic_assert (r4x != nullptr);
		CALENDAR ret;
		ret.get (0) = __int64 (r3x.tm_year) + 1900;
		ret.get (1) = __int64 (r3x.tm_mon) + 1;
		ret.get (2) = __int64 (r3x.tm_mday);
		ret.get (3) = __int64 (r3x.tm_wday) + 1;
		ret.get (4) = __int64 (r3x.tm_yday) + 1;
		ret.get (5) = __int64 (r3x.tm_hour);
		ret.get (6) = __int64 (r3x.tm_min);
		ret.get (7) = __int64 (r3x.tm_sec);
		return ret;
	}

	TimePoint plus (const Duration &that) const override {
		return TimePoint (Kelo::Private::add_ticks (mTicks, Duration::ticks_of (that)));
	}

	Duration minus (const TimePoint &that) const override {
		return Duration (Kelo::Private::sub_ticks (mTicks, TimePoint::ticks_of (that)));
	}
};

inline TimePoint::TimePoint (const __int64 &ticks) {
	auto rax = StrongRef<Private::Implement>::make (ticks);
	mThis = rax.recast<Abstract> ();
}

inline __int64 TimePoint::ticks_of (const TimePoint &that) {
	return that.mThis.downcast<const Private::Implement> ().mTicks;
}

inline TimePoint TimePoint::plus (const Duration &that) const {
	return mThis.to ().plus (that);
}

inline Duration TimePoint::minus (const TimePoint &that) const {
	return mThis.to ().minus (that);
}

} // namespace Kelo

#include "kelo_thread.hpp"

namespace Kelo {

// The pseudo-random source: a Mersenne Twister (MT19937) seeded once from
// the platform's random device. Every call holds the service's recursive
// mutex, so draws from any thread advance the one sequence.
class RandomService {
public:
	class Abstract : public Interface {
	public:
		virtual __int64 entropy () const = 0;
		virtual void reseed (const std::uint32_t &seed) = 0;
		// 0 to 2147483647.
		virtual __int64 next () = 0;
		virtual void discard (const __int64 &count) = 0;
	};

	struct Private {
		class Implement;
	};

	RandomService ();

	__int64 entropy () {
		ScopedGuard<RecursiveMutex> r1x (mMutex);
		return mThis.to ().entropy ();
	}

	void reseed (const std::uint32_t &seed) {
		ScopedGuard<RecursiveMutex> r1x (mMutex);
		mThis.to ().reseed (seed);
	}

	__int64 next () {
		ScopedGuard<RecursiveMutex> r1x (mMutex);
		return mThis.to ().next ();
	}

	void discard (const __int64 &count) {
		ScopedGuard<RecursiveMutex> r1x (mMutex);
		mThis.to ().discard (count);
	}

private:
	RecursiveMutex mMutex;
	StrongRef<Abstract> mThis;
};

class RandomService::Private::Implement final : public RandomService::Abstract {
public:
	// Destroyed in reverse: the generator first, then the seed source.
	AutoRef<std::random_device> mRandomDevice;
	AutoRef<std::mt19937> mEngine;

	Implement () {
		mRandomDevice = AutoRef<std::random_device>::make ();
		std::random_device &r1x = mRandomDevice.to ();
		const std::uint32_t r2x = std::uint32_t (r1x ());
		mEngine = AutoRef<std::mt19937>::make (r2x);
	}

	__int64 entropy () const override {
		mRandomDevice.to ();
		return 32;
	}

	void reseed (const std::uint32_t &seed) override {
		mEngine = AutoRef<std::mt19937>::make (seed);
	}

	__int64 next () override {
		const std::uint32_t r1x = std::uint32_t (mEngine.to () ());
		return __int64 (r1x & 0x7fffffffU);
	}

	void discard (const __int64 &count) override {
		dynamic_assert (count >= 0);
		mEngine.to ().discard (static_cast<unsigned long long> (count));
	}
};

inline RandomService::RandomService () {
	auto rax = StrongRef<Private::Implement>::make ();
	mThis = rax.recast<Abstract> ();
}

} // namespace Kelo

#endif
