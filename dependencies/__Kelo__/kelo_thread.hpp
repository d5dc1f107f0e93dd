// Threads and locks on the standard library: Thread, Mutex, RecursiveMutex,
// ConditionLock and UniqueLock.
//
// The time classes come first (see kelo_runtime.hpp for why the guard is a
// macro placed after this include).
#include "kelo_runtime.hpp"

#ifndef KELO_THREAD_HPP_
#define KELO_THREAD_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace Kelo {

namespace Private {

// The calling thread's control block: one per running thread, the same in
// every module, and read with a single instruction.
inline void *thread_marker () noexcept {
	return __builtin_thread_pointer ();
}

} // namespace Private

// A native thread that runs a binder's execute once. The thread is joined
// before the handle's last copy goes; joining twice, or from the thread
// itself, is the native facility's error (std::system_error).
class Thread {
public:
	// What a thread runs. An exception that leaves execute ends the process.
	class Binder : public Interface {
	public:
		virtual void execute () = 0;
	};

	class Abstract : public Interface {
	public:
		virtual void join () = 0;
	};

	struct Private {
		class Implement;
		class Runnable;
	};

	explicit Thread (const StrongRef<Binder> &binder);

	void join () {
		mThis.to ().join ();
	}

private:
	StrongRef<Abstract> mThis;
};

// The callable handed to the native thread. It keeps its own hold on the
// binder, so a thread whose handle goes from inside execute runs on safely.
class Thread::Private::Runnable {
public:
	explicit Runnable (const StrongRef<Binder> &binder)
		: mBinder (binder) {}

	void operator() () {
		mBinder.to ().execute ();
	}

private:
	StrongRef<Binder> mBinder;
};

class Thread::Private::Implement final : public Thread::Abstract {
public:
	StrongRef<Binder> mBinder;
	std::thread mThread;
	std::thread::id mThreadId;
	// Two threads joining at once get the native error, not a race.
	std::mutex mJoinMutex;

	explicit Implement (const StrongRef<Binder> &binder)
		: mBinder (binder) {
		mBinder.to ();
		mThread = std::thread (Runnable (mBinder));
		mThreadId = mThread.get_id ();
	}

	// A thread that was never joined is joined here; a handle released by
	// the thread itself lets it run to its end.
	~Implement () noexcept override {
		if (!mThread.joinable ())
			return;
		if (mThreadId == std::this_thread::get_id ())
			mThread.detach ();
		else
			mThread.join ();
	}

	void join () override {
		if (mThreadId == std::this_thread::get_id ())
			throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur));
		std::lock_guard<std::mutex> r1x (mJoinMutex);
		mThread.join ();
	}
};

inline Thread::Thread (const StrongRef<Binder> &binder) {
	auto rax = StrongRef<Private::Implement>::make (binder);
	mThis = rax.recast<Abstract> ();
}

// A non-recursive mutex. Locking it again on the thread that holds it, or
// unlocking it on a thread that does not, fails instead of deadlocking.
class Mutex {
public:
	class Abstract : public Interface {
	public:
		virtual Reference reference () const = 0;
		virtual Reference reference () = 0;
		virtual void lock () = 0;
		virtual bool try_lock () = 0;
		virtual void unlock () = 0;
	};

	struct Private {
		class Implement;
	};

	Mutex ();

	void lock () {
		mThis.to ().lock ();
	}

	bool try_lock () {
		return mThis.to ().try_lock ();
	}

	void unlock () {
		mThis.to ().unlock ();
	}

private:
	friend class UniqueLock;

	StrongRef<Abstract> mThis;
};

class Mutex::Private::Implement final : public Mutex::Abstract {
public:
	std::mutex mMutex;
	// The thread that holds mMutex; written only by that thread.
	std::atomic<void *> mOwner {nullptr};

	Reference reference () const override {
		return Reference::make (*this);
	}

	Reference reference () override {
		return Reference::make (*this);
	}

	bool owned () const noexcept {
		return mOwner.load (std::memory_order_relaxed) == Kelo::Private::thread_marker ();
	}

	void own () noexcept {
		mOwner.store (Kelo::Private::thread_marker (), std::memory_order_relaxed);
	}

	void disown () noexcept {
		mOwner.store (nullptr, std::memory_order_relaxed);
	}

	void lock () override {
		dynamic_assert (!owned ());
		mMutex.lock ();
		own ();
	}

	bool try_lock () override {
		if (owned ())
			return false;
		if (!mMutex.try_lock ())
			return false;
		own ();
		return true;
	}

	void unlock () override {
		dynamic_assert (owned ());
		disown ();
		mMutex.unlock ();
	}
};

inline Mutex::Mutex () {
	auto rax = StrongRef<Private::Implement>::make ();
	mThis = rax.recast<Abstract> ();
}

// A mutex its holder may lock again; each unlock releases one level.
// Unlocking it on a thread that does not hold it fails.
class RecursiveMutex {
public:
	class Abstract : public Interface {
	public:
		virtual Reference reference () const = 0;
		virtual Reference reference () = 0;
		virtual void lock () = 0;
		virtual bool try_lock () = 0;
		virtual void unlock () = 0;
	};

	struct Private {
		class Implement;
	};

	RecursiveMutex ();

	void lock () {
		mThis.to ().lock ();
	}

	bool try_lock () {
		return mThis.to ().try_lock ();
	}

	void unlock () {
		mThis.to ().unlock ();
	}

private:
	StrongRef<Abstract> mThis;
};

class RecursiveMutex::Private::Implement final : public RecursiveMutex::Abstract {
public:
	std::recursive_mutex mMutex;
	std::atomic<void *> mOwner {nullptr};
	// Levels held; touched only by the holder.
	__int64 mDepth = 0;

	Reference reference () const override {
		return Reference::make (*this);
	}

	Reference reference () override {
		return Reference::make (*this);
	}

	bool owned () const noexcept {
		return mOwner.load (std::memory_order_relaxed) == Kelo::Private::thread_marker ();
	}

	void lock () override {
		mMutex.lock ();
		enter ();
	}

	bool try_lock () override {
		if (!mMutex.try_lock ())
			return false;
		enter ();
		return true;
	}

	void unlock () override {
		dynamic_assert (owned ());
		mDepth--;
		if (mDepth == 0)
			mOwner.store (nullptr, std::memory_order_relaxed);
		mMutex.unlock ();
	}

private:
	void enter () noexcept {
		mDepth++;
		mOwner.store (Kelo::Private::thread_marker (), std::memory_order_relaxed);
	}
};

inline RecursiveMutex::RecursiveMutex () {
	auto rax = StrongRef<Private::Implement>::make ();
	mThis = rax.recast<Abstract> ();
}

// A condition variable; waiting and notifying go through a UniqueLock.
class ConditionLock {
public:
	class Abstract : public Interface {
	public:
		virtual Reference reference () const = 0;
		virtual Reference reference () = 0;
	};

	struct Private {
		class Implement;
	};

	ConditionLock ();

private:
	friend class UniqueLock;

	StrongRef<Abstract> mThis;
};

class ConditionLock::Private::Implement final : public ConditionLock::Abstract {
public:
	std::condition_variable mCondition;

	Reference reference () const override {
		return Reference::make (*this);
	}

	Reference reference () override {
		return Reference::make (*this);
	}
};

inline ConditionLock::ConditionLock () {
	auto rax = StrongRef<Private::Implement>::make ();
	mThis = rax.recast<Abstract> ();
}

// Holds a Mutex from construction to destruction (except inside its waits)
// and waits on a ConditionLock. Both are borrowed: they must outlive the
// lock. Made, used and destroyed by one thread; an empty handle holds nothing,
// so assigning one releases the lock early.
class UniqueLock {
public:
	class Abstract : public Interface {
	public:
		virtual void wait (const TimePoint &until) = 0;
		virtual void wait (const Duration &span) = 0;
		virtual void wait () = 0;
		// Wakes every waiter.
		virtual void notify () = 0;
		// Notifies, then waits at most 1 millisecond.
		virtual void yield () = 0;
	};

	struct Private {
		class Implement;
	};

	constexpr UniqueLock () noexcept = default;

	explicit UniqueLock (Mutex &mutex, ConditionLock &condition);

	UniqueLock (const UniqueLock &) = delete;
	UniqueLock &operator= (const UniqueLock &) = delete;
	UniqueLock (UniqueLock &&) noexcept = default;
	UniqueLock &operator= (UniqueLock &&) noexcept = default;

	// Every wait may also end without a notification: callers test again.
	void wait (const TimePoint &until) {
		mThis.to ().wait (until);
	}

	void wait (const Duration &span) {
		mThis.to ().wait (span);
	}

	void wait () {
		mThis.to ().wait ();
	}

	void notify () {
		mThis.to ().notify ();
	}

	void yield () {
		mThis.to ().yield ();
	}

private:
	static __int64 ticks_of (const TimePoint &that) {
		return TimePoint::ticks_of (that);
	}

	static __int64 ticks_of (const Duration &that) {
		return Duration::ticks_of (that);
	}

	static Mutex::Private::Implement &native_of (Mutex &that) {
		return that.mThis.downcast<Mutex::Private::Implement> ();
	}

	static ConditionLock::Private::Implement &native_of (ConditionLock &that) {
		return that.mThis.downcast<ConditionLock::Private::Implement> ();
	}

	StrongRef<Abstract> mThis;
};

class UniqueLock::Private::Implement final : public UniqueLock::Abstract {
public:
	PhanRef<Mutex> mMutex;
	PhanRef<ConditionLock> mCondition;
	Mutex::Private::Implement *mNative = nullptr;
	std::unique_lock<std::mutex> mLock;

	// Locks the native mutex directly, not through the handle's lock.
	explicit Implement (const PhanRef<Mutex> &mutex, const PhanRef<ConditionLock> &condition)
		: mMutex (mutex), mCondition (condition) {
		Mutex::Private::Implement &r1x = UniqueLock::native_of (mMutex.to ());
		dynamic_assert (!r1x.owned ());
		mLock = std::unique_lock<std::mutex> (r1x.mMutex);
		r1x.own ();
		mNative = &r1x;
	}

	~Implement () noexcept override {
		if (!mLock.owns_lock ())
			return;
		mNative->disown ();
		mLock.unlock ();
	}

	void wait (const TimePoint &until) override {
		std::condition_variable &r1x = condition ();
		const __int64 r2x = UniqueLock::ticks_of (until);
		const __int64 r3x = now_ticks ();
		wait_until (r1x, r2x > r3x ? r2x : 0);
	}

	void wait (const Duration &span) override {
		std::condition_variable &r1x = condition ();
		const __int64 r2x = UniqueLock::ticks_of (span);
		if (r2x <= 0) {
			wait_until (r1x, 0);
			return;
		}
		wait_until (r1x, later (now_ticks (), r2x));
	}

	void wait () override {
		std::condition_variable &r1x = condition ();
		mNative->disown ();
		r1x.wait (mLock);
		mNative->own ();
	}

	void notify () override {
		condition ().notify_all ();
	}

	void yield () override {
		std::condition_variable &r1x = condition ();
		r1x.notify_all ();
		wait_until (r1x, later (now_ticks (), Kelo::Private::TICKS_PER_MILLISECOND));
	}

private:
	std::condition_variable &condition () {
		return UniqueLock::native_of (mCondition.to ()).mCondition;
	}

	static __int64 now_ticks () {
		const auto r1x = std::chrono::system_clock::now ().time_since_epoch ();
		return std::chrono::duration_cast<Kelo::Private::TICK_DURATION> (r1x).count ();
	}

	// A deadline past the end of the clock saturates.
	static __int64 later (const __int64 &ticks, const __int64 &span) noexcept {
		__int64 ret = 0;
		if (__builtin_add_overflow (ticks, span, &ret))
			return std::numeric_limits<__int64>::max ();
		return ret;
	}

	// The deadline is absolute, in ticks on the system clock; one beyond what
	// the native wait can represent ends the wait there, as a wake-up
	// without notification would.
	void wait_until (std::condition_variable &condition, const __int64 &deadline) {
		using NANOSECONDS = std::chrono::nanoseconds;
		constexpr __int64 r1x = std::numeric_limits<NANOSECONDS::rep>::max () / 100;
		const __int64 r2x = deadline < 0 ? 0 : deadline > r1x ? r1x : deadline;
		const std::chrono::time_point<std::chrono::system_clock, NANOSECONDS> r3x (NANOSECONDS (r2x * 100));
		mNative->disown ();
		condition.wait_until (mLock, r3x);
		mNative->own ();
	}
};

inline UniqueLock::UniqueLock (Mutex &mutex, ConditionLock &condition) {
	auto rax = StrongRef<Private::Implement>::make (PhanRef<Mutex> (mutex), PhanRef<ConditionLock> (condition));
	mThis = rax.recast<Abstract> ();
}

} // namespace Kelo

#endif
