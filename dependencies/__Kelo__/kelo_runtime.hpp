// Run-time services: time points and durations, the random service, type names
// from signatures and the process-wide singleton registry.
//
// Guarded by macros rather than #pragma once: this header and kelo_thread.hpp
// need each other (the lock waits take time values, the random service holds
// a recursive mutex). Whichever is included first, the time classes are
// complete before the lock classes, and those before the random service.
// The time classes stay here rather than in a header of their own: their
// checks' texts carry this file's path.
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
	auto implement = StrongRef<Private::Implement>::make (ticks);
	mThis = implement.recast<Abstract> ();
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
		const auto since_epoch = std::chrono::system_clock::now ().time_since_epoch ();
		const __int64 ticks = std::chrono::duration_cast<Kelo::Private::TICK_DURATION> (since_epoch).count ();
		return TimePoint (ticks);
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
		__int64 whole_seconds = mTicks / Kelo::Private::TICKS_PER_SECOND;
		if (mTicks % Kelo::Private::TICKS_PER_SECOND < 0)
			whole_seconds--;
		const std::time_t stamp = std::time_t (whole_seconds);
		std::tm fields {};
		const std::tm *const r4x = ::localtime_r (&stamp, &fields);
		dynamic_assert (r4x != nullptr);
		CALENDAR ret;
		ret.get (0) = __int64 (fields.tm_year) + 1900;
		ret.get (1) = __int64 (fields.tm_mon) + 1;
		ret.get (2) = __int64 (fields.tm_mday);
		ret.get (3) = __int64 (fields.tm_wday) + 1;
		ret.get (4) = __int64 (fields.tm_yday) + 1;
		ret.get (5) = __int64 (fields.tm_hour);
		ret.get (6) = __int64 (fields.tm_min);
		ret.get (7) = __int64 (fields.tm_sec);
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
	auto implement = StrongRef<Private::Implement>::make (ticks);
	mThis = implement.recast<Abstract> ();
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
		ScopedGuard<RecursiveMutex> guard (mMutex);
		return mThis.to ().entropy ();
	}

	void reseed (const std::uint32_t &seed) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().reseed (seed);
	}

	__int64 next () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		return mThis.to ().next ();
	}

	void discard (const __int64 &count) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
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
		std::random_device &device = mRandomDevice.to ();
		const std::uint32_t seed = std::uint32_t (device ());
		mEngine = AutoRef<std::mt19937>::make (seed);
	}

	__int64 entropy () const override {
		mRandomDevice.to ();
		return 32;
	}

	void reseed (const std::uint32_t &seed) override {
		mEngine = AutoRef<std::mt19937>::make (seed);
	}

	__int64 next () override {
		const std::uint32_t draw = std::uint32_t (mEngine.to () ());
		return __int64 (draw & 0x7fffffffU);
	}

	void discard (const __int64 &count) override {
		dynamic_assert (count >= 0);
		mEngine.to ().discard (static_cast<unsigned long long> (count));
	}
};

inline RandomService::RandomService () {
	auto implement = StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
}

} // namespace Kelo

// Process-wide singletons: one registry per host process, shared by the host
// and every module it loads, each with its own copy of this library.

#include "Ardan_Runtime.hpp"
#include "kelo_stream.hpp"

#include <dlfcn.h>

namespace Kelo {

template <class T>
class Singleton;

template <class T>
class GlobalStatic;

// A type's name cut out of a function signature, the same text in every
// module built by the same compiler.
class TypeNameInvokeProc {
public:
	struct TYPENAME {
		String<char> mName;
	};

	// GCC writes "static Kelo::TypeNameInvokeProc::TYPENAME
	// Kelo::TypeNameInvokeProc::typeid_name_from_func() [with T = NAME]",
	// clang "static TYPENAME Kelo::TypeNameInvokeProc::typeid_name_from_func()
	// [T = NAME]"; NAME is what is kept.
	template <class T>
	static TYPENAME typeid_name_from_func () {
		constexpr std::size_t prefix_length = signature_prefix_length (__PRETTY_FUNCTION__);
		static_assert (prefix_length > 0, "the compiler writes another signature form");
		TYPENAME ret;
		ret.mName = String<char> (__PRETTY_FUNCTION__);
		const __int64 length = ret.mName.length ();
		const __int64 suffix_length = __int64 (sizeof (SIGNATURE_SUFFIX)) - 1;
		ret.mName = ret.mName.segment (__int64 (prefix_length), length - suffix_length - 1);
		return ret;
	}

	// The registry key of GlobalStatic<T>.
	template <class T>
	static void type_name_writer (TextWriter<char> &writer) {
		key_writer (writer, ARGV<T> ());
	}

private:
	static constexpr char SIGNATURE_PREFIX[] = "static Kelo::TypeNameInvokeProc::TYPENAME Kelo::TypeNameInvokeProc::typeid_name_from_func() [with T = ";
	static constexpr char SIGNATURE_PREFIX_CLANG[] = "static TYPENAME Kelo::TypeNameInvokeProc::typeid_name_from_func() [T = ";
	static constexpr char SIGNATURE_SUFFIX[] = "]";

	template <std::size_t N, std::size_t M>
	static constexpr bool signature_starts_with (const char (&text)[N], const char (&prefix)[M]) noexcept {
		if (N - 1 < M - 1 + 2)
			return false;
		for (std::size_t i = 0; i < M - 1; i++)
			if (text[i] != prefix[i])
				return false;
		return text[N - 2] == SIGNATURE_SUFFIX[0];
	}

	// The length of the signature's text before NAME, or 0 for an unknown form.
	template <std::size_t N>
	static constexpr std::size_t signature_prefix_length (const char (&text)[N]) noexcept {
		if (signature_starts_with (text, SIGNATURE_PREFIX))
			return sizeof (SIGNATURE_PREFIX) - 1;
		if (signature_starts_with (text, SIGNATURE_PREFIX_CLANG))
			return sizeof (SIGNATURE_PREFIX_CLANG) - 1;
		return 0;
	}

	template <class T>
	static void key_writer (TextWriter<char> &writer, const ARGV<T> &) {
		writer.write ("class '");
		writer.write (typeid_name_from_func<T> ().mName);
		writer.write ("'");
	}

	// "template 'Kelo::Singleton<X>'<class 'X'>"
	template <class X>
	static void key_writer (TextWriter<char> &writer, const ARGV<Singleton<X>> &) {
		writer.write ("template '");
		writer.write (typeid_name_from_func<Singleton<X>> ().mName);
		writer.write ("'<");
		key_writer (writer, ARGV<X> ());
		writer.write (">");
	}
};

namespace Private {

// Keeps the calling module loaded until the process ends. Objects it made
// are shared with other modules and run its code, so its code must outlive
// its own unloading.
inline void pin_module () noexcept {
	static constinit const char kMarker = 0;
	Dl_info info {};
	if (::dladdr (&kMarker, &info) == 0 || info.dli_fname == nullptr)
		return;
	// The handle is kept for good.
	(void) ::dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace Private

// The registry of process-wide objects. Its root is the one slot of the host
// run time; the slot keeps a weak count on the published engine, so a late
// lookup finds a dead engine rather than freed memory.
class GlobalStaticEngine {
public:
	struct CLAZZ_NODE {
		String<char> mName;
		// The registered object's pack; empty until its creation succeeded.
		WeakRef mHolder;
	};

	struct THIS_PACK {
		Mutex mMutex;
		Deque<CLAZZ_NODE, ARGC<-2>> mClazzList;
		HashSet<__int64, ARGC<-2>> mClazzIndex;

		// Entries match by their key text; the index names the first entry of
		// a hash, later entries of the same hash are found by their text.
		CLAZZ_NODE *find (const String<char> &key, const __int64 &hash) {
			const __int64 slot = mClazzIndex.map (hash);
			if (slot == VAR_NONE)
				return nullptr;
			CLAZZ_NODE &node = mClazzList.get (slot);
			if (node.mName == key)
				return &node;
			for (auto &i : mClazzList)
				if (i.mName == key)
					return &i;
			return nullptr;
		}

		CLAZZ_NODE *find (const String<char> &key) {
			return find (key, key.hash ());
		}

		CLAZZ_NODE *insert (const String<char> &key, const __int64 &hash) {
			CLAZZ_NODE *const found = find (key, hash);
			if (found != nullptr)
				return found;
			CLAZZ_NODE node;
			node.mName = key;
			mClazzList.add (std::move (node));
			const __int64 slot = mClazzList.tail ();
			try {
				mClazzIndex.add (hash, slot);
			} catch (...) {
				mClazzList.pop ();
				throw;
			}
			return &mClazzList.get (slot);
		}

		CLAZZ_NODE *insert (const String<char> &key) {
			return insert (key, key.hash ());
		}
	};

	static THIS_PACK &static_unique () {
		static const StrongRef<THIS_PACK> kUnique = cache_unique ();
		StrongRef<THIS_PACK> engine = kUnique.share ();
		const StrongRef<THIS_PACK> &rax = engine;
		dynamic_assert (rax.exist ());
		return engine.to ();
	}

	// The published engine, or a new one published now; the loser of a race
	// adopts the winner's engine and drops its own.
	static StrongRef<THIS_PACK> cache_unique () {
		void *read_expected = nullptr;
		void *read_desired = nullptr;
		void *published = native_unique_compare_exchange (&read_expected, &read_desired);
		if (published == nullptr) {
			WeakRef::Holder *const pack = WeakRef::Private::make_pack<THIS_PACK> ();
			const StrongRef<THIS_PACK> made (pack);
			void *expected = nullptr;
			void *desired = pack;
			published = native_unique_compare_exchange (&expected, &desired);
			void *const &rax = published;
			dynamic_assert (rax != nullptr);
			if (published == desired) {
				pack->weak_aquire ();
				Private::pin_module ();
			}
			return StrongRef<THIS_PACK> (static_cast<WeakRef::Holder *> (published));
		}
		return StrongRef<THIS_PACK> (static_cast<WeakRef::Holder *> (published));
	}
};

// One T per process, default-constructed by the first module that asks.
template <class T>
class GlobalStatic {
public:
	struct THIS_PACK {
		T mValue;
	};

	static T &unique () {
		static const StrongRef<THIS_PACK> kUnique = cache_unique ();
		StrongRef<THIS_PACK> held = kUnique.share ();
		const StrongRef<THIS_PACK> &rax = held;
		dynamic_assert (rax.exist ());
		return held.to ().mValue;
	}

	static String<char> key_text () {
		return String<char> (Function<void (TextWriter<char> &)> ([] (TextWriter<char> &writer) { TypeNameInvokeProc::type_name_writer<T> (writer); }));
	}

	// Creation runs under the engine lock, so two modules never both create.
	// An entry whose creation failed, or whose object is gone, is filled anew.
	static StrongRef<THIS_PACK> cache_unique () {
		GlobalStaticEngine::THIS_PACK &engine = GlobalStaticEngine::static_unique ();
		const String<char> key = key_text ();
		ScopedGuard<Mutex> guard (engine.mMutex);
		GlobalStaticEngine::CLAZZ_NODE *const node = engine.insert (key);
		GlobalStaticEngine::CLAZZ_NODE *const &rax = node;
		dynamic_assert (rax != nullptr);
		StrongRef<THIS_PACK> ret (node->mHolder);
		if (ret.exist ())
			return ret;
		ret = StrongRef<THIS_PACK> (WeakRef::Private::make_pack<THIS_PACK> ());
		node->mHolder = WeakRef (ret);
		Private::pin_module ();
		return ret;
	}
};

// The registered form of a process-wide service: a counted reference to it.
template <class T>
class Singleton {
public:
	struct THIS_PACK {
		T mValue;
	};

	Singleton ()
		: mThis (StrongRef<THIS_PACK>::make ()) {}

	static T &instance () {
		return GlobalStatic<Singleton>::unique ().mThis.to ().mValue;
	}

private:
	StrongRef<THIS_PACK> mThis;
};

} // namespace Kelo

#endif
