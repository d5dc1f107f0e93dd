// Threads and locks on the standard library: Thread, Mutex, RecursiveMutex,
// ConditionLock and UniqueLock; the worker pool WorkThread on top of them.
//
// The time classes come first (see kelo_runtime.hpp for why the guard is a
// macro placed after this include).
#include "kelo_runtime.hpp"

#ifndef KELO_THREAD_HPP_
#define KELO_THREAD_HPP_

#include "kelo_array.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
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
		std::lock_guard<std::mutex> guard (mJoinMutex);
		mThread.join ();
	}
};

inline Thread::Thread (const StrongRef<Binder> &binder) {
	auto implement = StrongRef<Private::Implement>::make (binder);
	mThis = implement.recast<Abstract> ();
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
	auto implement = StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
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
	auto implement = StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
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
	auto implement = StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
}

// Holds a Mutex from construction to destruction (except inside its waits)
// and waits on a ConditionLock. Both are borrowed: they must outlive the
// lock. Made, used and destroyed by one thread; an empty handle holds
// nothing, so assigning one releases the lock early.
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

	// Unlocks; the implementation is kept for the thread's next lock.
	~UniqueLock () noexcept {
		release ();
	}

	UniqueLock (const UniqueLock &) = delete;
	UniqueLock &operator= (const UniqueLock &) = delete;

	UniqueLock (UniqueLock &&that) noexcept
		: mThis (std::move (that.mThis)), mSpare (std::exchange (that.mSpare, nullptr)) {}

	UniqueLock &operator= (UniqueLock &&that) noexcept {
		if (this == &that)
			return *this;
		release ();
		mThis = std::move (that.mThis);
		mSpare = std::exchange (that.mSpare, nullptr);
		return *this;
	}

	// Every wait may also end without a notification: callers test again.
	void wait (const TimePoint &until) {
		held ().wait (until);
	}

	void wait (const Duration &span) {
		held ().wait (span);
	}

	void wait () {
		held ().wait ();
	}

	void notify () {
		held ().notify ();
	}

	void yield () {
		held ().yield ();
	}

private:
	// One implementation per thread, kept by the thread's storage and bound
	// to nothing between locks: the thread's first lock that finds it free
	// binds it and uses it by its address, so a lock costs neither holders
	// nor counts. A lock made while it is in use, or once the thread's
	// storage is gone, has an implementation of its own in mThis.
	struct SPARE_PACK {
		StrongRef<Abstract> mLock;
		Private::Implement *mSelf = nullptr;
		bool mBusy = false;

		// A lock still holding the spare (one in an object that outlives
		// the thread's storage) keeps it: it is left to that lock.
		~SPARE_PACK () noexcept {
			spare_gone () = true;
			if (mBusy)
				new StrongRef<Abstract> (std::move (mLock));
		}
	};

	static SPARE_PACK &spare () noexcept {
		static thread_local SPARE_PACK ret;
		return ret;
	}

	static bool &spare_gone () noexcept {
		static thread_local bool ret = false;
		return ret;
	}

	inline void release () noexcept;

	// mThis only ever holds this class's own implementation.
	inline Private::Implement &implement ();

	// The implementation this lock holds: the thread's spare or its own.
	inline Abstract &held ();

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
	Private::Implement *mSpare = nullptr;
};

class UniqueLock::Private::Implement final : public UniqueLock::Abstract {
public:
	PhanRef<Mutex> mMutex;
	PhanRef<ConditionLock> mCondition;
	Mutex::Private::Implement *mNative = nullptr;
	std::unique_lock<std::mutex> mLock;

	// Unbound: holds nothing until bind.
	Implement () = default;

	// Locks the native mutex directly, not through the handle's lock.
	explicit Implement (const PhanRef<Mutex> &mutex, const PhanRef<ConditionLock> &condition)
		: mMutex (mutex), mCondition (condition) {
		Mutex::Private::Implement &native = UniqueLock::native_of (mMutex.to ());
		Mutex::Private::Implement &r1x = native;
		dynamic_assert (!r1x.owned ());
		mLock = std::unique_lock<std::mutex> (native.mMutex);
		native.own ();
		mNative = &native;
	}

	~Implement () noexcept override {
		unbind ();
	}

	// An unbound implementation takes on a new mutex and condition, as its
	// constructor does; a failure leaves it unbound.
	void bind (const PhanRef<Mutex> &mutex, const PhanRef<ConditionLock> &condition) {
		Mutex::Private::Implement &native = UniqueLock::native_of (mutex.to ());
		Mutex::Private::Implement &r1x = native;
		dynamic_assert (!r1x.owned ());
		mLock = std::unique_lock<std::mutex> (native.mMutex);
		native.own ();
		mNative = &native;
		mMutex = mutex;
		mCondition = condition;
	}

	// Unlocks the mutex if held and forgets both.
	void unbind () noexcept {
		if (mLock.owns_lock ()) {
			mNative->disown ();
			mLock.unlock ();
		}
		mLock = std::unique_lock<std::mutex> ();
		mNative = nullptr;
		mMutex = PhanRef<Mutex> ();
		mCondition = PhanRef<ConditionLock> ();
	}

	void wait (const TimePoint &until) override {
		std::condition_variable &cond = condition ();
		const __int64 target = UniqueLock::ticks_of (until);
		const __int64 now = now_ticks ();
		wait_until (cond, target > now ? target : 0);
	}

	void wait (const Duration &span) override {
		std::condition_variable &cond = condition ();
		const __int64 ticks = UniqueLock::ticks_of (span);
		if (ticks <= 0) {
			wait_until (cond, 0);
			return;
		}
		wait_until (cond, later (now_ticks (), ticks));
	}

	void wait () override {
		std::condition_variable &cond = condition ();
		mNative->disown ();
		cond.wait (mLock);
		mNative->own ();
	}

	void notify () override {
		condition ().notify_all ();
	}

	void yield () override {
		std::condition_variable &cond = condition ();
		cond.notify_all ();
		wait_until (cond, later (now_ticks (), Kelo::Private::TICKS_PER_MILLISECOND));
	}

private:
	std::condition_variable &condition () {
		return UniqueLock::native_of (mCondition.to ()).mCondition;
	}

	static __int64 now_ticks () {
		const auto since_epoch = std::chrono::system_clock::now ().time_since_epoch ();
		return std::chrono::duration_cast<Kelo::Private::TICK_DURATION> (since_epoch).count ();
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
		constexpr __int64 max_ticks = std::numeric_limits<NANOSECONDS::rep>::max () / 100;
		const __int64 ticks = deadline < 0 ? 0 : deadline > max_ticks ? max_ticks : deadline;
		const std::chrono::time_point<std::chrono::system_clock, NANOSECONDS> until (NANOSECONDS (ticks * 100));
		mNative->disown ();
		condition.wait_until (mLock, until);
		mNative->own ();
	}
};

inline UniqueLock::UniqueLock (Mutex &mutex, ConditionLock &condition) {
	if (!spare_gone ()) {
		SPARE_PACK &slot = spare ();
		if (!slot.mLock.exist ()) {
			auto fresh = StrongRef<Private::Implement>::make ();
			slot.mSelf = &fresh.to ();
			slot.mLock = fresh.recast<Abstract> ();
		}
		if (!slot.mBusy) {
			// A failed bind leaves the spare unbound and free.
			slot.mSelf->bind (PhanRef<Mutex> (mutex), PhanRef<ConditionLock> (condition));
			slot.mBusy = true;
			mSpare = slot.mSelf;
			return;
		}
	}
	auto fresh = StrongRef<Private::Implement>::make (PhanRef<Mutex> (mutex), PhanRef<ConditionLock> (condition));
	mThis = fresh.recast<Abstract> ();
}

inline UniqueLock::Private::Implement &UniqueLock::implement () {
	return static_cast<Private::Implement &> (mThis.to ());
}

inline UniqueLock::Abstract &UniqueLock::held () {
	if (mSpare != nullptr)
		return *mSpare;
	return mThis.to ();
}

inline void UniqueLock::release () noexcept {
	if (mSpare != nullptr) {
		std::exchange (mSpare, nullptr)->unbind ();
		// The spare goes back only while the thread's storage lives.
		if (!spare_gone ())
			spare ().mBusy = false;
		return;
	}
	if (!mThis.exist ())
		return;
	implement ().unbind ();
	mThis = StrongRef<Abstract> ();
}

// A pool of worker threads that runs one job over posted items. Use: start,
// post_all, join, stop (or let the last handle go).
//
// State (THIS_PACK). mThreadLock, a spin lock held for a few instructions at
// a time, guards every field but mThreadCounter and the park; nothing waits
// while holding it, and mThreadMutex is never taken under it. mThreadMutex
// keeps start, stop and post_all apart: only they change mThreadFlag,
// mThreadPool and the queue's block, holding both. join and the fills and
// blocked workers wait on mThreadCondition under it. mThreadFlag is absent
// (stopped), 1 (running) or 0 (stopping). mThreadIdle counts the workers
// without a batch, mWorkSleep those asleep in mThreadPark and not yet woken,
// mThreadCounter those inside their body.
//
// Batches. The queued items lie in one block, mHead to mTail; a batch is an
// index range of the block it was taken from, ceil (L / (T + I)) of the L
// queued items (at most 0x20000) with T workers, I of them idle, so batches
// shrink as the queue drains. A worker runs its batch in order to the end
// without the lock. A batch keeps its block alive, and no item a batch may
// still read is moved or overwritten: post_all appends behind mTail where
// there is room, else moves the pending items to the front of a block large
// enough that no batch reads, else gives the queue a new block.
//
// Fills. A post_all of FILL_SIZE items or more queues them at once while they
// are still only in the poster's array; a batch that reaches them reads them
// from there, 256 at a time. The poster watches while the workers claim
// batches, copies chunks into the block from the back once they claimed none
// for FILL_PATIENCE, and no batch is handed out into the chunk being copied.
// When every item is claimed or copied, the poster copies what batches still
// read from its array into the block, waits only for a read in progress, and
// post_all returns. The next post_all waits for the fill to end.
//
// Looks. An idle worker gives back its batch and takes the next one in one
// look at the queue under the lock. When the lock is held it pushes itself on
// mAsking and spins: the holder takes the askers (newest first, in up to two
// rounds) and looks for each before it lets go, and an asker still unanswered
// when the lock is free answers itself. A look that fails throws in its own
// worker, which keeps the failure as a job's and lives on (a worker of a
// stopping pool ends instead).
//
// Waking. What idle workers and join wait for is announced by bumping
// mWorkSignal or mJoinSignal under the lock. A worker with nothing to do
// spins on the signal it read in its look for up to SPIN_TIME, then looks
// again and sleeps in the park only if the signal has not moved; sleepers are
// counted under the lock, and a post wakes at most one per queued item. The
// park's tickets lose no wake.
//
// Failure and join. The first job failure is kept (a foreign exception as
// "unknown C++ exception" with its what () as detail), later ones are
// dropped. Once one is kept no batch is handed out and the running ones
// finish; join reports it when every worker is idle and drops the items still
// queued, so no job outlives the report. Without a failure join returns once
// every worker is idle and the queue is empty. join spins on mJoinSignal,
// then sleeps on mThreadCondition, counted in mJoinSleep so that whoever
// completes the work wakes it. join on a pool that is not running, or from
// one of its own workers, fails.
//
// Stop. The flag goes to 0, both signals move and every sleeper wakes; a
// worker ends its batch, finds the pool stopping at its next look and ends.
// stop waits for the bodies, joins the threads and clears the pool; the items
// still queued are not run. A second stop waits for the first.
template <class ITEM>
class WorkThread {
	static_assert (std::is_trivially_copyable_v<ITEM> && sizeof (TEMP<ITEM>) == sizeof (ITEM), "items are plain values");

	// A post_all of this many items or more is filled in by the workers.
	static constexpr __int64 FILL_SIZE = 0x10000;
	// How long an idle worker or join spins before it sleeps, in microseconds.
	static constexpr __int64 SPIN_TIME = 100;
	// How long a poster lets the workers take no batch of its fill before it
	// copies items in itself, in microseconds.
	static constexpr __int64 FILL_PATIENCE = 100;

public:
	struct THIS_PACK;

	struct Private {
		// The busy count; a ScopedGuard enters and leaves it.
		class ThreadCounter : public AtomicVar {
		public:
			void lock () noexcept {
				increase ();
			}

			void unlock () noexcept {
				decrease ();
			}
		};

		// The lock of the pool state. It is held for a few instructions at a
		// time, so a waiter spins on it, reading only, instead of sleeping;
		// one that waits long yields the processor. Not recursive.
		class SpinLock {
		public:
			// A waiter that lost the race for a freed lock backs off before
			// it looks again, so a crowd of waiters does not pass the lock's
			// line around once per waiter on every release.
			void lock () noexcept {
				__int64 spins = 0;
				__int64 backoff = 1;
				while (mLocked.exchange (true, std::memory_order_acquire)) {
					for (__int64 i = 0; i < backoff; i++)
						static_pause ();
					backoff = std::min (backoff * 2, __int64 (64));
					while (mLocked.load (std::memory_order_relaxed)) {
						if (spins < 1024) {
							spins++;
							static_pause ();
						} else {
							std::this_thread::yield ();
						}
					}
				}
			}

			// Takes the lock only if it is free now.
			bool try_lock () noexcept {
				return !mLocked.load (std::memory_order_relaxed) && !mLocked.exchange (true, std::memory_order_acquire);
			}

			bool locked () const noexcept {
				return mLocked.load (std::memory_order_relaxed);
			}

			void unlock () noexcept {
				mLocked.store (false, std::memory_order_release);
			}

		private:
			std::atomic<bool> mLocked {false};
		};

		// Where idle workers sleep. Each wake hands out one ticket and each
		// sleeper leaves with one, so a wake is never lost and wakes no more
		// sleepers than it has tickets for.
		class ThreadPark {
		public:
			void sleep () {
				std::unique_lock<std::mutex> held (mMutex);
				mWaiting++;
				while (mTicket == 0)
					mCondition.wait (held);
				mWaiting--;
				mTicket--;
			}

			void wake (const __int64 &count) {
				if (count <= 0)
					return;
				bool wake_all = false;
				{
					std::lock_guard<std::mutex> guard (mMutex);
					mTicket += count;
					wake_all = count >= mWaiting;
				}
				if (wake_all) {
					mCondition.notify_all ();
					return;
				}
				for (__int64 i = 0; i < count; i++)
					mCondition.notify_one ();
			}

		private:
			std::mutex mMutex;
			std::condition_variable mCondition;
			__int64 mWaiting = 0;
			__int64 mTicket = 0;
		};

		// A counter on a cache line of its own: waiters spin on it while the
		// workers write the pool state beside it.
		struct alignas (64) SIGNAL_PACK {
			std::atomic<__int64> mValue {0};
		};

		class ThreadBinder;
	};

	// Item storage shared by the queue and the batches taken from it. A
	// large post_all fills its items in while workers already take them:
	// items mFillHead to mFillTail are still only in the poster's array (item
	// k at mFillItem[k - mFillBase]); a worker whose batch reaches them runs
	// them from there. The poster copies from the back, mFillTail to mFillDone
	// being its chunk in progress; once every item is claimed it copies the
	// parts the mFillers batches still read into the block too, and returns.
	// All of it changes only under the pool's lock.
	struct BATCH_PACK;

	// One look of an idle worker at the queue, under the lock: what it saw
	// last (in), and what it found and must do next (out).
	struct LOOK_PACK {
		__int64 mSignal = 0;
		bool mMaySleep = false;
		bool mTaken = false;
		bool mBlocked = false;
		bool mAsleep = false;
		bool mWakeJoin = false;
		bool mStopping = false;
	};

	struct BLOCK_PACK {
		// Storage for mSize items, left unwritten until items are copied in
		// (so a fresh block's pages are first touched by the copying threads).
		TEMP<ITEM> *mItem = nullptr;
		__int64 mSize = 0;
		const ITEM *mFillItem = nullptr;
		__int64 mFillBase = 0;
		__int64 mFillHead = 0;
		__int64 mFillTail = 0;
		__int64 mFillDone = 0;
		__int64 mFillers = 0;
		// The batches counted in mFillers, linked through mNextShared.
		BATCH_PACK *mShared = nullptr;

		explicit BLOCK_PACK (const __int64 &size) {
			auto storage = GlobalHeap::alloc (ARGVAR<TEMP<ITEM>>, size);
			mItem = storage.take ();
			mSize = size;
		}

		BLOCK_PACK (const BLOCK_PACK &) = delete;
		BLOCK_PACK &operator= (const BLOCK_PACK &) = delete;

		~BLOCK_PACK () noexcept {
			GlobalHeap::free (std::exchange (mItem, nullptr));
		}

		ITEM *self () noexcept {
			return mItem->self ();
		}
	};

	// The items not yet handed out, in posting order: mHead to mTail of the
	// block. Its capacity (size ()) is the block's length. mUsers counts the
	// batches that read this block (batches of an earlier block are not
	// counted: nothing moves the items of a block the queue gave up). Every
	// batch taken writes this line, so it has one of its own.
	struct alignas (64) QUEUE_PACK {
		StrongRef<BLOCK_PACK> mBlock;
		// What mBlock holds, for the claim path.
		BLOCK_PACK *mBlockSelf = nullptr;
		__int64 mHead = 0;
		__int64 mTail = 0;
		__int64 mUsers = 0;

		explicit QUEUE_PACK (const __int64 &size)
			: mBlock (StrongRef<BLOCK_PACK>::make (size)) {
			mBlockSelf = &mBlock.to ();
		}

		__int64 size () const {
			return mBlock.to ().mSize;
		}

		__int64 length () const noexcept {
			return mTail - mHead;
		}

		bool empty () const noexcept {
			return mHead == mTail;
		}
	};

	// A worker's batch: items mHead to mTail of mBlock, run in order; those
	// from mCopyHead to mCopyTail are read from mCopyItem, the poster's
	// array, a few at a time, until the poster moved them into the block.
	// mHold keeps mHeld, the block of the worker's last batch, alive; it
	// outlives the batch, so a run of batches from one block takes a
	// reference once.
	struct BATCH_PACK {
		BLOCK_PACK *mBlock = nullptr;
		StrongRef<BLOCK_PACK> mHold;
		BLOCK_PACK *mHeld = nullptr;
		__int64 mHead = 0;
		__int64 mTail = 0;
		const ITEM *mCopyItem = nullptr;
		__int64 mCopyHead = 0;
		__int64 mCopyTail = 0;
		// While linked into its block's mShared (under the lock). The worker
		// sets mReading around each read of the poster's array; the poster
		// sets mMoved once it copied the batch's part into the block, and
		// waits for mReading to drop before it lets the array go.
		BATCH_PACK *mNextShared = nullptr;
		bool mLinked = false;
		std::atomic<bool> mReading {false};
		std::atomic<bool> mMoved {false};
		// A worker that finds the lock held leaves its look at the queue to
		// the holder: linked into the pool's mAsking with what it saw last,
		// it waits until mAnswered, then acts on mLook as if it had looked
		// itself.
		BATCH_PACK *mNextAsking = nullptr;
		LOOK_PACK mLook;
		// What the holder's look for this worker threw, thrown again by the worker.
		std::exception_ptr mLookFailure;
		// Apart from what the holder writes (two lines with the batch), so the
		// spinning worker does not pull those back while they are written.
		alignas (64) std::atomic<bool> mAnswered {false};
	};

	// The pool state; the comment over the class says what guards what.
	struct THIS_PACK {
		Mutex mThreadMutex;
		// join and fills wait here; idle workers sleep in mThreadPark.
		ConditionLock mThreadCondition;
		// Absent: stopped. 1: running. 0: stopping.
		AutoRef<AtomicVar> mThreadFlag;
		typename Private::ThreadCounter mThreadCounter;
		Function<void (const ITEM &)> mThreadProc;
		Array<AutoRef<Thread>, ARGC<-2>> mThreadPool;
		AutoRef<QUEUE_PACK> mItemQueue;
		// The first job failure that join has not reported yet.
		AutoRef<Exception> mException;
		// The lock, on a cache line of its own, and what every batch taken
		// changes beside the queue, on another: the number of idle workers
		// (those without a batch) and of workers asleep in the park and not
		// woken; and what mItemQueue holds, for the claim path.
		alignas (64) typename Private::SpinLock mThreadLock;
		// Idle workers waiting for the holder of mThreadLock to look for them.
		alignas (64) std::atomic<BATCH_PACK *> mAsking {nullptr};
		alignas (64) __int64 mThreadIdle = 0;
		__int64 mWorkSleep = 0;
		QUEUE_PACK *mQueueSelf = nullptr;
		typename Private::SIGNAL_PACK mWorkSignal;
		typename Private::SIGNAL_PACK mJoinSignal;
		// Joins asleep on mThreadCondition: counted before they test
		// mJoinSignal, which their wakers bump before they test the count.
		alignas (64) std::atomic<__int64> mJoinSleep {0};
		typename Private::ThreadPark mThreadPark;
	};

	// mPackOwner goes first and stops the pool before mPack lets the state go.
	struct THREAD_PACK {
		SharedRef<THIS_PACK> mPack;
		UniqueRef<SharedRef<THIS_PACK>> mPackOwner;

		THREAD_PACK ()
			: mPack (SharedRef<THIS_PACK>::make ()),
			  mPackOwner ([&] (SharedRef<THIS_PACK> &me) { me = mPack; }, [] (SharedRef<THIS_PACK> &me) { static_destroy (me.to ()); }) {}
	};

	WorkThread () {
		mThis = StrongRef<THREAD_PACK>::make ();
		THIS_PACK &pack = mThis.to ().mPack.to ();
		ScopedGuard<Mutex> guard (pack.mThreadMutex);
		pack.mThreadCounter.exchange (0);
	}

	// Starts count workers that run proc on the items they are given. A start
	// that fails midway leaves the pool stopped.
	void start (const __int64 &count, Function<void (const ITEM &)> &&proc) const {
		auto hold = mThis.share ();
		THIS_PACK &pack = hold.to ().mPack.to ();
		THIS_PACK &r1x = pack;
		dynamic_assert (count > 0);
		dynamic_assert (proc.exist ());
		bool started = false;
		try {
			ScopedGuard<Mutex> guard (pack.mThreadMutex);
			dynamic_assert (!r1x.mThreadFlag.exist ());
			{
				ScopedGuard<typename Private::SpinLock> state_guard (pack.mThreadLock);
				pack.mThreadFlag = AutoRef<AtomicVar>::make (1);
				started = true;
				pack.mThreadCounter.exchange (0);
				pack.mThreadProc = std::move (proc);
				pack.mThreadIdle = count;
				pack.mWorkSleep = 0;
				pack.mItemQueue = AutoRef<QUEUE_PACK>::make (count);
				pack.mQueueSelf = &pack.mItemQueue.to ();
				pack.mException = AutoRef<Exception> ();
				pack.mThreadPool = Array<AutoRef<Thread>, ARGC<-2>> (count);
			}
			for (__int64 i = 0; i < count; i++) {
				auto binder = StrongRef<typename Private::ThreadBinder>::make (PhanRef<THIS_PACK> (pack), i);
				pack.mThreadPool[i] = AutoRef<Thread>::make (binder.template recast<Thread::Binder> ());
			}
		} catch (...) {
			if (started)
				static_destroy (pack);
			throw;
		}
	}

	// Appends the items, in order, to the queue and wakes the workers: one
	// bulk copy into the free end of the block, which moves its pending items
	// to the front first when no batch reads it. A block too small, or one
	// that batches still read, gives way to a new one holding the pending
	// items and then the new ones. Of many items, the workers run those they
	// reach straight from the array while this thread copies the rest in
	// from the back; post_all returns once every item is taken or copied and
	// no worker reads the array any more. One post_all fills a block at a
	// time.
	void post_all (const Array<ITEM, ARGC<-2>> &item) const {
		auto hold = mThis.share ();
		THIS_PACK &pack = hold.to ().mPack.to ();
		THIS_PACK &r1x = pack;
		UniqueLock lock (pack.mThreadMutex, pack.mThreadCondition);
		while (true) {
			dynamic_assert (r1x.mItemQueue->size () > 0);
			dynamic_assert (r1x.mThreadFlag->fetch ());
			if (!static_filling (pack))
				break;
			lock.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND));
		}
		const __int64 count = item.length ();
		if (count == 0)
			return;
		QUEUE_PACK &queue = pack.mItemQueue.to ();
		ITEM *const tail = static_reserve (pack, count);
		__int64 wakes = 0;
		if (count < FILL_SIZE) {
			// No one reads past the tail: the copy needs no lock.
			std::copy (item.self (), item.self () + count, tail);
			{
				ScopedGuard<typename Private::SpinLock> guard (pack.mThreadLock);
				queue.mTail += count;
				wakes = static_announce_work (pack);
			}
			lock = UniqueLock ();
			pack.mThreadPark.wake (wakes);
			return;
		}
		StrongRef<BLOCK_PACK> kept;
		{
			ScopedGuard<typename Private::SpinLock> guard (pack.mThreadLock);
			BLOCK_PACK &block = queue.mBlock.to ();
			block.mFillItem = item.self ();
			block.mFillBase = queue.mTail;
			block.mFillHead = queue.mTail;
			queue.mTail += count;
			block.mFillTail = queue.mTail;
			block.mFillDone = queue.mTail;
			kept = queue.mBlock;
			wakes = static_announce_work (pack);
		}
		lock = UniqueLock ();
		pack.mThreadPark.wake (wakes);
		static_fill (pack, kept.to ());
	}

	// Waits until every posted item has run and rethrows the first job
	// failure. A failure is reported once no job runs any more; the items
	// still queued then are dropped, so no job outlives the report.
	void join () const {
		auto hold = mThis.share ();
		THIS_PACK &pack = hold.to ().mPack.to ();
		THIS_PACK &r1x = pack;
		dynamic_assert (!static_inside (r1x));
		AutoRef<Exception> failure;
		while (true) {
			__int64 signal = 0;
			{
				ScopedGuard<typename Private::SpinLock> guard (pack.mThreadLock);
				if (!pack.mThreadFlag->fetch () || static_done (pack)) {
					dynamic_assert (r1x.mThreadFlag->fetch ());
					failure = std::move (pack.mException);
					if (failure.exist ()) {
						QUEUE_PACK &queue = pack.mItemQueue.to ();
						queue.mHead = queue.mTail;
					}
					break;
				}
				signal = pack.mJoinSignal.mValue.load ();
			}
			if (static_spin (pack.mJoinSignal, signal))
				continue;
			UniqueLock lock (pack.mThreadMutex, pack.mThreadCondition);
			pack.mJoinSleep.fetch_add (1);
			while (pack.mJoinSignal.mValue.load () == signal)
				lock.wait ();
			pack.mJoinSleep.fetch_sub (1);
		}
		if (!failure.exist ())
			return;
		const Exception copy = failure.to ();
		copy.raise ();
	}

	void stop () const {
		auto hold = mThis.share ();
		static_destroy (hold.to ().mPack.to ());
	}

private:
	// The pool whose worker the calling thread is, if any.
	static THIS_PACK *&static_current () noexcept {
		static thread_local THIS_PACK *ret = nullptr;
		return ret;
	}

	// A job that waited for its own pool would wait for itself.
	static bool static_inside (const THIS_PACK &this_) noexcept {
		return static_current () == &this_;
	}

	static void static_pause () noexcept {
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause ();
#else
		std::this_thread::yield ();
#endif
	}

	// Spins until the signal leaves value, for about SPIN_TIME at most (and
	// yielding now and then); false if it did not move.
	static bool static_spin (const typename Private::SIGNAL_PACK &signal, const __int64 &value) {
		const auto deadline = std::chrono::steady_clock::now () + std::chrono::microseconds (SPIN_TIME);
		while (true) {
			for (__int64 i = 0; i < 64; i++) {
				if (signal.mValue.load (std::memory_order_acquire) != value)
					return true;
				static_pause ();
			}
			if (std::chrono::steady_clock::now () >= deadline)
				return false;
			std::this_thread::yield ();
		}
	}

	// Under the lock: tells idle workers to look again and returns how many
	// sleeping ones to wake, at most one per queued item.
	static __int64 static_announce_work (THIS_PACK &this_) {
		this_.mWorkSignal.mValue.fetch_add (1);
		const __int64 wakes = std::min (this_.mWorkSleep, this_.mQueueSelf->length ());
		this_.mWorkSleep -= wakes;
		return wakes;
	}

	// Under the lock: tells join to look again; true when one sleeps and the
	// caller must wake it (static_notify) once it let the lock go.
	static bool static_announce_join (THIS_PACK &this_) {
		this_.mJoinSignal.mValue.fetch_add (1);
		return this_.mJoinSleep.load () > 0;
	}

	// What join waits for, the flag aside: every worker idle, and the queue
	// empty or a failure to report.
	static bool static_done (THIS_PACK &this_) {
		if (this_.mThreadIdle < this_.mThreadPool.length ())
			return false;
		return this_.mException.exist () || this_.mQueueSelf->empty ();
	}

	// Under the mutex: room for count items at the queue's tail, returned.
	// The block moves its pending items to the front when no batch reads it,
	// or gives way to a new one holding the pending items first. A failure
	// leaves the queue as it was.
	static ITEM *static_reserve (THIS_PACK &this_, const __int64 &count) {
		QUEUE_PACK &queue = this_.mItemQueue.to ();
		__int64 needed = 0;
		{
			ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
			BLOCK_PACK &block = queue.mBlock.to ();
			if (block.mSize - queue.mTail >= count)
				return block.self () + queue.mTail;
			const __int64 pending = queue.length ();
			needed = Kelo::Private::saturated_sum (pending, count);
			if (block.mSize >= needed && queue.mUsers == 0) {
				ITEM *const items = block.self ();
				std::copy (items + queue.mHead, items + queue.mTail, items);
				queue.mHead = 0;
				queue.mTail = pending;
				return items + queue.mTail;
			}
		}
		// Workers only take pending items meanwhile, so needed stays enough.
		auto grown = StrongRef<BLOCK_PACK>::make (needed);
		ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
		const ITEM *const old_items = queue.mBlock.to ().self ();
		std::copy (old_items + queue.mHead, old_items + queue.mTail, grown.to ().self ());
		queue.mTail -= queue.mHead;
		queue.mHead = 0;
		queue.mUsers = 0;
		std::swap (queue.mBlock, grown);
		queue.mBlockSelf = &queue.mBlock.to ();
		return queue.mBlock.to ().self () + queue.mTail;
	}

	// A fill is in progress (see static_fill).
	static bool static_filling (THIS_PACK &this_) {
		ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
		return this_.mItemQueue->mBlock.to ().mFillItem != nullptr;
	}

	// The poster's part of a fill: while the workers take batches, it lets
	// them run the items from the array and only watches; once they took
	// none for a while (held by their jobs, or not scheduled), it copies
	// chunks from the back, until every item is claimed. Then it copies the
	// parts that batches still read from the array. Only the state lock is
	// taken, which allocates nothing; notifying is a courtesy, as every
	// wait for a fill also ends by time.
	static void static_fill (THIS_PACK &this_, BLOCK_PACK &block) {
		ITEM *const items = block.self ();
		// The chunk just copied lies where the workers take their batches.
		bool was_near_head = false;
		// Where the workers' claims stood at the last look.
		__int64 last_head = -1;
		while (true) {
			__int64 chunk_head = 0;
			__int64 chunk_tail = 0;
			bool near_head = false;
			bool finished = false;
			bool claims_moved = false;
			{
				ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
				block.mFillDone = block.mFillTail;
				if (block.mFillHead < block.mFillTail && block.mFillHead != last_head) {
					last_head = block.mFillHead;
					claims_moved = true;
				} else if (block.mFillHead < block.mFillTail) {
					chunk_tail = block.mFillTail;
					chunk_head = std::max (block.mFillHead, chunk_tail - FILL_SIZE);
					block.mFillTail = chunk_head;
					near_head = block.mFillHead + 0x20000 > chunk_head;
				} else {
					static_move_shared (block);
					block.mFillItem = nullptr;
					block.mFillBase = 0;
					block.mFillHead = 0;
					block.mFillTail = 0;
					block.mFillDone = 0;
					finished = true;
				}
			}
			if (was_near_head)
				static_notify (this_);
			was_near_head = near_head;
			if (finished)
				break;
			if (claims_moved) {
				UniqueLock lock (this_.mThreadMutex, this_.mThreadCondition);
				lock.wait (Duration (FILL_PATIENCE * Kelo::Private::TICKS_PER_MILLISECOND / 1000));
				continue;
			}
			if (chunk_head == chunk_tail)
				continue;
			std::copy (block.mFillItem + (chunk_head - block.mFillBase), block.mFillItem + (chunk_tail - block.mFillBase), items + chunk_head);
		}
		static_notify (this_);
	}

	static void static_notify (THIS_PACK &this_) noexcept {
		try {
			UniqueLock lock (this_.mThreadMutex, this_.mThreadCondition);
			lock.notify ();
		} catch (...) {}
	}

	// The size of the next batch: ceil (L / (T + I)) of the L queued items,
	// at most 0x20000, with T workers of which I are idle.
	static __int64 static_batch (const THIS_PACK &this_, const QUEUE_PACK &queue) {
		const __int64 queued = queue.length ();
		const __int64 parts = this_.mThreadPool.length () + this_.mThreadIdle;
		return std::min ({__int64 (0x20000), queued, (queued + parts - 1) / parts});
	}

	static void static_destroy (THIS_PACK &this_) {
		dynamic_assert (!static_inside (this_));
		UniqueLock lock (this_.mThreadMutex, this_.mThreadCondition);
		if (!this_.mThreadFlag.exist ())
			return;
		if (this_.mThreadFlag->exchange (0) == 0) {
			// Another thread is stopping the pool: wait until it is done.
			while (this_.mThreadFlag.exist ())
				lock.yield ();
			return;
		}
		// Every waiter looks again and finds the pool stopping.
		__int64 sleepers = 0;
		{
			ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
			this_.mWorkSignal.mValue.fetch_add (1);
			this_.mJoinSignal.mValue.fetch_add (1);
			sleepers = std::exchange (this_.mWorkSleep, 0);
		}
		this_.mThreadPark.wake (sleepers);
		lock.notify ();
		while (this_.mThreadCounter.fetch () != 0) {
			dynamic_assert (this_.mThreadFlag.exist ());
			lock.yield ();
		}
		const __int64 count = this_.mThreadPool.length ();
		for (__int64 i = 0; i < count; i++) {
			if (!this_.mThreadPool[i].exist ())
				continue;
			Thread thread = this_.mThreadPool[i].to ();
			lock = UniqueLock ();
			thread.join ();
			lock = UniqueLock (this_.mThreadMutex, this_.mThreadCondition);
		}
		ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
		this_.mThreadFlag = AutoRef<AtomicVar> ();
		this_.mThreadCounter.exchange (0);
		this_.mThreadPool = Array<AutoRef<Thread>, ARGC<-2>> ();
		this_.mThreadProc = Function<void (const ITEM &)> ();
		this_.mThreadIdle = 0;
	}

	// The body of one worker. A failure of the pool's own machinery while
	// fetching a batch is reported like a job failure; the worker lives on.
	static void static_execute (THIS_PACK &this_) {
		dynamic_assert (this_.mThreadFlag->fetch ());
		ScopedGuard<typename Private::ThreadCounter> busy (this_.mThreadCounter);
		const Function<void (const ITEM &)> &proc = this_.mThreadProc;
		BATCH_PACK batch;
		while (true) {
			if (batch.mHead >= batch.mTail) {
				try {
					static_poll (this_, batch);
				} catch (const Exception &e) {
					if (!this_.mThreadFlag->fetch ())
						throw;
					static_capture (this_, e);
					continue;
				}
			}
			if (batch.mCopyItem != nullptr) {
				static_run (this_, proc, batch, batch.mCopyHead);
				static_run_shared (this_, proc, batch);
			}
			static_run (this_, proc, batch, batch.mTail);
		}
	}

	// Runs the batch's items from the block up to end, in order.
	static void static_run (THIS_PACK &this_, const Function<void (const ITEM &)> &proc, BATCH_PACK &batch, const __int64 &end) {
		const ITEM *const items = batch.mBlock->self ();
		__int64 ix = batch.mHead;
		while (ix < end) {
			try {
				for (; ix < end; ix++)
					proc.invoke (items[ix]);
			} catch (const Exception &e) {
				batch.mHead = ++ix;
				static_capture (this_, e);
			} catch (const abi::__forced_unwind &) {
				throw;
			} catch (...) {
				batch.mHead = ++ix;
				static_capture (this_, foreign_failure ());
			}
		}
		batch.mHead = end;
	}

	// Runs the batch's items that were still only in the poster's array:
	// copied a few at a time into the worker's own buffer, from the poster's
	// array or, once the poster moved them, from the block. The poster never
	// waits for a job: only for a copy in progress.
	static void static_run_shared (THIS_PACK &this_, const Function<void (const ITEM &)> &proc, BATCH_PACK &batch) {
		constexpr __int64 chunk_size = 256;
		ITEM buffer[chunk_size];
		try {
			while (batch.mHead < batch.mCopyTail) {
				const __int64 count = std::min (chunk_size, batch.mCopyTail - batch.mHead);
				batch.mReading.store (true);
				if (!batch.mMoved.load ())
					std::copy (batch.mCopyItem + (batch.mHead - batch.mCopyHead), batch.mCopyItem + (batch.mHead - batch.mCopyHead + count), buffer);
				else
					std::copy (batch.mBlock->self () + batch.mHead, batch.mBlock->self () + batch.mHead + count, buffer);
				batch.mReading.store (false);
				for (__int64 i = 0; i < count; i++) {
					batch.mHead++;
					try {
						proc.invoke (buffer[i]);
					} catch (const Exception &e) {
						static_capture (this_, e);
					} catch (const abi::__forced_unwind &) {
						throw;
					} catch (...) {
						static_capture (this_, foreign_failure ());
					}
				}
			}
		} catch (...) {
			static_release_shared (this_, batch);
			throw;
		}
		static_release_shared (this_, batch);
	}

	// The worker's batch no longer reads the poster's array; the poster hears
	// of it when it was the last.
	static void static_release_shared (THIS_PACK &this_, BATCH_PACK &batch) noexcept {
		bool last = false;
		{
			ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
			if (batch.mLinked)
				last = static_unlink (*batch.mBlock, batch);
		}
		batch.mCopyItem = nullptr;
		batch.mCopyHead = 0;
		batch.mCopyTail = 0;
		batch.mMoved.store (false);
		if (last)
			static_notify (this_);
	}

	// Under the lock: takes the batch out of the block's list; true when it
	// was the last.
	static bool static_unlink (BLOCK_PACK &block, BATCH_PACK &batch) noexcept {
		BATCH_PACK **link = &block.mShared;
		while (*link != &batch)
			link = &(*link)->mNextShared;
		*link = batch.mNextShared;
		batch.mNextShared = nullptr;
		batch.mLinked = false;
		block.mFillers--;
		return block.mFillers == 0;
	}

	// Under the lock, once every item of the fill is claimed: the poster
	// copies the part of each batch that still reads its array into the
	// block, tells the batch, and waits only for a copy the worker may have
	// in progress.
	static void static_move_shared (BLOCK_PACK &block) noexcept {
		ITEM *const items = block.self ();
		while (block.mShared != nullptr) {
			BATCH_PACK &shared = *block.mShared;
			std::copy (block.mFillItem + (shared.mCopyHead - block.mFillBase), block.mFillItem + (shared.mCopyTail - block.mFillBase), items + shared.mCopyHead);
			shared.mMoved.store (true);
			for (__int64 i = 0; shared.mReading.load (); i++) {
				if (i < 1024)
					static_pause ();
				else
					std::this_thread::yield ();
			}
			static_unlink (block, shared);
		}
	}

	// Gives back the worker's finished batch, waits for work and takes the
	// next batch. No batch is handed out while a failure waits for join, nor
	// into items the poster is still copying. An idle worker spins on the
	// work signal first and sleeps in the park only when the spin ran out
	// and the signal still reads what it read under the lock before.
	static void static_poll (THIS_PACK &this_, BATCH_PACK &batch) {
		LOOK_PACK &look = batch.mLook;
		look.mSignal = 0;
		look.mMaySleep = false;
		while (true) {
			static_look_locked (this_, batch);
			if (look.mStopping)
				dynamic_assert (this_.mThreadFlag->fetch ());
			if (look.mTaken)
				return;
			if (look.mWakeJoin)
				static_notify (this_);
			look.mMaySleep = false;
			if (look.mAsleep) {
				this_.mThreadPark.sleep ();
			} else if (look.mBlocked) {
				UniqueLock lock (this_.mThreadMutex, this_.mThreadCondition);
				lock.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND / 10));
			} else {
				look.mMaySleep = !static_spin (this_.mWorkSignal, look.mSignal);
			}
		}
	}

	// The worker's look at the queue, taken under the lock: by the worker
	// itself when the lock is free, else by its holder. A worker that takes
	// the lock also looks for every worker that asked meanwhile before it
	// lets go, so a crowd of idle workers does not pass the lock around once
	// per batch.
	static void static_look_locked (THIS_PACK &this_, BATCH_PACK &batch) {
		using HELD = std::unique_lock<typename Private::SpinLock>;
		if (this_.mThreadLock.try_lock ()) {
			const HELD held (this_.mThreadLock, std::adopt_lock);
			static_look (this_, batch);
			static_answer (this_);
			return;
		}
		batch.mAnswered.store (false, std::memory_order_relaxed);
		BATCH_PACK *head = this_.mAsking.load (std::memory_order_relaxed);
		do
			batch.mNextAsking = head;
		while (!this_.mAsking.compare_exchange_weak (head, &batch, std::memory_order_release, std::memory_order_relaxed));
		__int64 spins = 0;
		while (!batch.mAnswered.load (std::memory_order_acquire)) {
			if (!this_.mThreadLock.locked () && this_.mThreadLock.try_lock ()) {
				// Unanswered, this worker is still among the askers and
				// answers itself with them.
				const HELD held (this_.mThreadLock, std::adopt_lock);
				static_answer (this_);
				continue;
			}
			if (spins < 1024) {
				spins++;
				static_pause ();
			} else {
				std::this_thread::yield ();
			}
		}
		if (batch.mLookFailure != nullptr)
			std::rethrow_exception (std::exchange (batch.mLookFailure, nullptr));
	}

	// Under the lock: one look for each worker that asked, newest first, as
	// the list links them: the next asker's lines are fetched while the
	// current one's look runs. A worker may go on as soon as it is answered,
	// so its link is read first; a look that fails is that worker's failure,
	// and the others are still answered.
	static void static_answer (THIS_PACK &this_) {
		for (int round = 0; round < 2; round++) {
			BATCH_PACK *asker = this_.mAsking.exchange (nullptr, std::memory_order_acquire);
			if (asker == nullptr)
				return;
			while (asker != nullptr) {
				BATCH_PACK *const next = asker->mNextAsking;
				if (next != nullptr) {
					__builtin_prefetch (&next->mBlock, 1);
					__builtin_prefetch (&next->mNextAsking, 1);
					__builtin_prefetch (&next->mAnswered, 1);
				}
				try {
					static_look (this_, *asker);
				} catch (const abi::__forced_unwind &) {
					throw;
				} catch (...) {
					asker->mLookFailure = std::current_exception ();
				}
				asker->mAnswered.store (true, std::memory_order_release);
				asker = next;
			}
		}
	}

	// Under the lock: ends the worker's batch and hands it the next one, or
	// finds what it must do instead (wait for the poster's chunk, sleep,
	// spin, wake join); a stopping pool takes no batch.
	static void static_look (THIS_PACK &this_, BATCH_PACK &batch) {
		LOOK_PACK &look = batch.mLook;
		look.mTaken = false;
		look.mBlocked = false;
		look.mAsleep = false;
		look.mWakeJoin = false;
		QUEUE_PACK &queue = *this_.mQueueSelf;
		BLOCK_PACK &block = *queue.mBlockSelf;
		const bool returned = static_return (this_, queue, block, batch);
		look.mStopping = !this_.mThreadFlag->fetch ();
		if (look.mStopping)
			return;
		if (!queue.empty () && !this_.mException.exist ()) {
			const __int64 size = static_batch (this_, queue);
			// The batch would reach the poster's chunk in progress.
			look.mBlocked = block.mFillTail < block.mFillDone && queue.mHead + size > block.mFillTail;
			if (!look.mBlocked) {
				static_take (this_, queue, block, size, batch);
				look.mTaken = true;
				return;
			}
		} else if (look.mMaySleep && this_.mWorkSignal.mValue.load () == look.mSignal) {
			// Asleep, the worker keeps no block alive.
			batch.mHold = StrongRef<BLOCK_PACK> ();
			batch.mHeld = nullptr;
			this_.mWorkSleep++;
			look.mAsleep = true;
		}
		look.mSignal = this_.mWorkSignal.mValue.load ();
		if (returned && static_done (this_))
			look.mWakeJoin = static_announce_join (this_);
	}

	// Under the lock: ends the worker's batch, if it has one; the worker is
	// idle now. Returns whether it had one. block is the queue's.
	static bool static_return (THIS_PACK &this_, QUEUE_PACK &queue, BLOCK_PACK &block, BATCH_PACK &batch) {
		if (batch.mBlock == nullptr)
			return false;
		if (batch.mBlock == &block)
			queue.mUsers--;
		batch.mBlock = nullptr;
		batch.mHead = 0;
		batch.mTail = 0;
		this_.mThreadIdle++;
		if (batch.mHeld != &block) {
			batch.mHold = StrongRef<BLOCK_PACK> ();
			batch.mHeld = nullptr;
		}
		return true;
	}

	// Under the lock: hands the idle worker the next batch, size items from
	// the queue's head, and the part of it still to copy from the poster's
	// array. block is the queue's.
	static void static_take (THIS_PACK &this_, QUEUE_PACK &queue, BLOCK_PACK &block, const __int64 &size, BATCH_PACK &batch) {
		if (batch.mHeld != &block) {
			batch.mHold = queue.mBlock;
			batch.mHeld = &block;
		}
		queue.mUsers++;
		batch.mBlock = &block;
		batch.mHead = queue.mHead;
		batch.mTail = queue.mHead + size;
		queue.mHead += size;
		if (block.mFillHead < block.mFillTail && batch.mTail > block.mFillHead) {
			const __int64 tail = std::min (batch.mTail, block.mFillTail);
			batch.mCopyItem = block.mFillItem + (block.mFillHead - block.mFillBase);
			batch.mCopyHead = block.mFillHead;
			batch.mCopyTail = tail;
			block.mFillHead = tail;
			block.mFillers++;
			batch.mNextShared = block.mShared;
			batch.mLinked = true;
			block.mShared = &batch;
		}
		this_.mThreadIdle--;
	}

	// The job failure that stands for the exception being handled, which is
	// not the library's own; its text, where it has one, goes with it.
	static Exception foreign_failure () {
		Exception ret (Plain<char> ("unknown C++ exception"));
		try {
			throw;
		} catch (const std::exception &e) {
			ret.about (e.what ());
		} catch (...) {
		}
		return ret;
	}

	// Keeps the first failure. join hears of it once every worker is idle.
	static void static_capture (THIS_PACK &this_, const Exception &e) {
		bool wake_join = false;
		{
			ScopedGuard<typename Private::SpinLock> guard (this_.mThreadLock);
			if (this_.mException.exist ())
				return;
			this_.mException = AutoRef<Exception>::make (e);
			if (static_done (this_))
				wake_join = static_announce_join (this_);
		}
		if (wake_join)
			static_notify (this_);
	}

	StrongRef<THREAD_PACK> mThis;
};

// What a worker thread runs: the worker body, fenced. A Kelo::Exception ends
// the worker quietly; that is how every worker ends when the pool stops.
template <class ITEM>
class WorkThread<ITEM>::Private::ThreadBinder final : public Thread::Binder {
public:
	PhanRef<THIS_PACK> mPack;
	__int64 mIndex;

	explicit ThreadBinder (const PhanRef<THIS_PACK> &pack, const __int64 &index)
		: mPack (pack), mIndex (index) {}

	~ThreadBinder () noexcept override {
		mPack = PhanRef<THIS_PACK> ();
	}

	void execute () override {
		THIS_PACK &pack = mPack.to ();
		WorkThread::static_current () = &pack;
		_CALL_TRY_ ([&] () { WorkThread::static_execute (pack); }, [] () {});
	}
};

} // namespace Kelo

#endif
