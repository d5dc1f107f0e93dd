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
		Mutex::Private::Implement &r1x = UniqueLock::native_of (mMutex.to ());
		dynamic_assert (!r1x.owned ());
		mLock = std::unique_lock<std::mutex> (r1x.mMutex);
		r1x.own ();
		mNative = &r1x;
	}

	~Implement () noexcept override {
		unbind ();
	}

	// An unbound implementation takes on a new mutex and condition, as its
	// constructor does; a failure leaves it unbound.
	void bind (const PhanRef<Mutex> &mutex, const PhanRef<ConditionLock> &condition) {
		Mutex::Private::Implement &r1x = UniqueLock::native_of (mutex.to ());
		dynamic_assert (!r1x.owned ());
		mLock = std::unique_lock<std::mutex> (r1x.mMutex);
		r1x.own ();
		mNative = &r1x;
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
	if (!spare_gone ()) {
		SPARE_PACK &r1x = spare ();
		if (!r1x.mLock.exist ()) {
			auto rax = StrongRef<Private::Implement>::make ();
			r1x.mSelf = &rax.to ();
			r1x.mLock = rax.recast<Abstract> ();
		}
		if (!r1x.mBusy) {
			// A failed bind leaves the spare unbound and free.
			r1x.mSelf->bind (PhanRef<Mutex> (mutex), PhanRef<ConditionLock> (condition));
			r1x.mBusy = true;
			mSpare = r1x.mSelf;
			return;
		}
	}
	auto rax = StrongRef<Private::Implement>::make (PhanRef<Mutex> (mutex), PhanRef<ConditionLock> (condition));
	mThis = rax.recast<Abstract> ();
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

// A pool of worker threads that runs one job over posted items. Items are
// handed out in batches that shrink as the queue drains; a worker always
// finishes a batch it has taken. Use: start, post_all, join, stop (or let
// the last handle go). join reports the first job failure once no job runs.
//
// The queued items lie in one contiguous block; a batch is an index range of
// it. Batches keep their block alive, and the items of a block a batch still
// reads are never moved or overwritten, so workers run a batch without the
// lock and without touching the pool state per item. The items of a large
// post that a worker takes while post_all is still under way are read
// straight from the poster's array; only those still unread when the poster
// is done are copied into the block.
//
// Waking: whatever idle workers (or join) wait for is announced by bumping
// mWorkSignal (or mJoinSignal) under the lock. A waiter that finds nothing
// to do reads the signal under the lock, spins on it for a while, and only
// sleeps after checking under the lock again that it did not move. Sleepers
// are counted, so nobody is woken while everyone spins, and a post wakes at
// most one sleeping worker per queued item. The lock is a spin lock held
// for a few instructions at a time; a crowd of workers taking small
// batches would queue on a sleeping mutex.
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
				__int64 r1x = 0;
				__int64 r2x = 1;
				while (mLocked.exchange (true, std::memory_order_acquire)) {
					for (__int64 i = 0; i < r2x; i++)
						static_pause ();
					r2x = std::min (r2x * 2, __int64 (64));
					while (mLocked.load (std::memory_order_relaxed)) {
						if (r1x < 1024) {
							r1x++;
							static_pause ();
						} else {
							std::this_thread::yield ();
						}
					}
				}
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
				std::unique_lock<std::mutex> r1x (mMutex);
				mWaiting++;
				while (mTicket == 0)
					mCondition.wait (r1x);
				mWaiting--;
				mTicket--;
			}

			void wake (const __int64 &count) {
				if (count <= 0)
					return;
				bool r1x = false;
				{
					std::lock_guard<std::mutex> r2x (mMutex);
					mTicket += count;
					r1x = count >= mWaiting;
				}
				if (r1x) {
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
			auto rax = GlobalHeap::alloc (ARGVAR<TEMP<ITEM>>, size);
			mItem = rax.take ();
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
	// mHold keeps mHeld,
	// the block of the worker's last batch, alive; it outlives the batch, so
	// a run of batches from one block takes a reference once.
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
	};

	// The pool state. mThreadLock guards every field but mThreadCounter and
	// the park; mThreadMutex keeps start, stop and post_all apart, and those
	// change mThreadFlag, mThreadPool and the queue's block holding both.
	// Nothing waits while holding mThreadLock, and mThreadMutex is never
	// taken while holding it.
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
		THIS_PACK &r1x = mThis.to ().mPack.to ();
		ScopedGuard<Mutex> r2x (r1x.mThreadMutex);
		r1x.mThreadCounter.exchange (0);
	}

	// Starts count workers that run proc on the items they are given. A start
	// that fails midway leaves the pool stopped.
	void start (const __int64 &count, Function<void (const ITEM &)> &&proc) const {
		auto rax = mThis.share ();
		THIS_PACK &r1x = rax.to ().mPack.to ();
		dynamic_assert (count > 0);
		dynamic_assert (proc.exist ());
		bool r2x = false;
		try {
			ScopedGuard<Mutex> r3x (r1x.mThreadMutex);
			dynamic_assert (!r1x.mThreadFlag.exist ());
			{
				ScopedGuard<typename Private::SpinLock> r4x (r1x.mThreadLock);
				r1x.mThreadFlag = AutoRef<AtomicVar>::make (1);
				r2x = true;
				r1x.mThreadCounter.exchange (0);
				r1x.mThreadProc = std::move (proc);
				r1x.mThreadIdle = count;
				r1x.mWorkSleep = 0;
				r1x.mItemQueue = AutoRef<QUEUE_PACK>::make (count);
				r1x.mQueueSelf = &r1x.mItemQueue.to ();
				r1x.mException = AutoRef<Exception> ();
				r1x.mThreadPool = Array<AutoRef<Thread>, ARGC<-2>> (count);
			}
			for (__int64 i = 0; i < count; i++) {
				auto rbx = StrongRef<typename Private::ThreadBinder>::make (PhanRef<THIS_PACK> (r1x), i);
				r1x.mThreadPool[i] = AutoRef<Thread>::make (rbx.template recast<Thread::Binder> ());
			}
		} catch (...) {
			if (r2x)
				static_destroy (r1x);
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
		auto rax = mThis.share ();
		THIS_PACK &r1x = rax.to ().mPack.to ();
		UniqueLock r2x (r1x.mThreadMutex, r1x.mThreadCondition);
		while (true) {
			dynamic_assert (r1x.mItemQueue->size () > 0);
			dynamic_assert (r1x.mThreadFlag->fetch ());
			if (!static_filling (r1x))
				break;
			r2x.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND));
		}
		const __int64 r3x = item.length ();
		if (r3x == 0)
			return;
		QUEUE_PACK &r4x = r1x.mItemQueue.to ();
		ITEM *const r5x = static_reserve (r1x, r3x);
		__int64 r6x = 0;
		if (r3x < FILL_SIZE) {
			// No one reads past the tail: the copy needs no lock.
			std::copy (item.self (), item.self () + r3x, r5x);
			{
				ScopedGuard<typename Private::SpinLock> r7x (r1x.mThreadLock);
				r4x.mTail += r3x;
				r6x = static_announce_work (r1x);
			}
			r2x = UniqueLock ();
			r1x.mThreadPark.wake (r6x);
			return;
		}
		StrongRef<BLOCK_PACK> rbx;
		{
			ScopedGuard<typename Private::SpinLock> r8x (r1x.mThreadLock);
			BLOCK_PACK &r9x = r4x.mBlock.to ();
			r9x.mFillItem = item.self ();
			r9x.mFillBase = r4x.mTail;
			r9x.mFillHead = r4x.mTail;
			r4x.mTail += r3x;
			r9x.mFillTail = r4x.mTail;
			r9x.mFillDone = r4x.mTail;
			rbx = r4x.mBlock;
			r6x = static_announce_work (r1x);
		}
		r2x = UniqueLock ();
		r1x.mThreadPark.wake (r6x);
		static_fill (r1x, rbx.to ());
	}

	// Waits until every posted item has run and rethrows the first job
	// failure. A failure is reported once no job runs any more; the items
	// still queued then are dropped, so no job outlives the report.
	void join () const {
		auto rax = mThis.share ();
		THIS_PACK &r1x = rax.to ().mPack.to ();
		dynamic_assert (!static_inside (r1x));
		AutoRef<Exception> r2x;
		while (true) {
			__int64 r3x = 0;
			{
				ScopedGuard<typename Private::SpinLock> r4x (r1x.mThreadLock);
				if (!r1x.mThreadFlag->fetch () || static_done (r1x)) {
					dynamic_assert (r1x.mThreadFlag->fetch ());
					r2x = std::move (r1x.mException);
					if (r2x.exist ()) {
						QUEUE_PACK &r5x = r1x.mItemQueue.to ();
						r5x.mHead = r5x.mTail;
					}
					break;
				}
				r3x = r1x.mJoinSignal.mValue.load ();
			}
			if (static_spin (r1x.mJoinSignal, r3x))
				continue;
			UniqueLock r6x (r1x.mThreadMutex, r1x.mThreadCondition);
			r1x.mJoinSleep.fetch_add (1);
			while (r1x.mJoinSignal.mValue.load () == r3x)
				r6x.wait ();
			r1x.mJoinSleep.fetch_sub (1);
		}
		if (!r2x.exist ())
			return;
		const Exception r7x = r2x.to ();
		r7x.raise ();
	}

	void stop () const {
		auto rax = mThis.share ();
		static_destroy (rax.to ().mPack.to ());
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
		const auto r1x = std::chrono::steady_clock::now () + std::chrono::microseconds (SPIN_TIME);
		while (true) {
			for (__int64 i = 0; i < 64; i++) {
				if (signal.mValue.load (std::memory_order_acquire) != value)
					return true;
				static_pause ();
			}
			if (std::chrono::steady_clock::now () >= r1x)
				return false;
			std::this_thread::yield ();
		}
	}

	// Under the lock: tells idle workers to look again and returns how many
	// sleeping ones to wake, at most one per queued item.
	static __int64 static_announce_work (THIS_PACK &this_) {
		this_.mWorkSignal.mValue.fetch_add (1);
		const __int64 r1x = std::min (this_.mWorkSleep, this_.mQueueSelf->length ());
		this_.mWorkSleep -= r1x;
		return r1x;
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
		QUEUE_PACK &r1x = this_.mItemQueue.to ();
		__int64 r2x = 0;
		{
			ScopedGuard<typename Private::SpinLock> r3x (this_.mThreadLock);
			BLOCK_PACK &r4x = r1x.mBlock.to ();
			if (r4x.mSize - r1x.mTail >= count)
				return r4x.self () + r1x.mTail;
			const __int64 r5x = r1x.length ();
			r2x = Kelo::Private::saturated_sum (r5x, count);
			if (r4x.mSize >= r2x && r1x.mUsers == 0) {
				ITEM *const r6x = r4x.self ();
				std::copy (r6x + r1x.mHead, r6x + r1x.mTail, r6x);
				r1x.mHead = 0;
				r1x.mTail = r5x;
				return r6x + r1x.mTail;
			}
		}
		// Workers only take pending items meanwhile, so r2x stays enough.
		auto rax = StrongRef<BLOCK_PACK>::make (r2x);
		ScopedGuard<typename Private::SpinLock> r7x (this_.mThreadLock);
		const ITEM *const r8x = r1x.mBlock.to ().self ();
		std::copy (r8x + r1x.mHead, r8x + r1x.mTail, rax.to ().self ());
		r1x.mTail -= r1x.mHead;
		r1x.mHead = 0;
		r1x.mUsers = 0;
		std::swap (r1x.mBlock, rax);
		r1x.mBlockSelf = &r1x.mBlock.to ();
		return r1x.mBlock.to ().self () + r1x.mTail;
	}

	// A fill is in progress (see static_fill).
	static bool static_filling (THIS_PACK &this_) {
		ScopedGuard<typename Private::SpinLock> r1x (this_.mThreadLock);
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
		ITEM *const r1x = block.self ();
		// The chunk just copied lies where the workers take their batches.
		bool r2x = false;
		// Where the workers' claims stood at the last look.
		__int64 r9x = -1;
		while (true) {
			__int64 r3x = 0;
			__int64 r4x = 0;
			bool r5x = false;
			bool r6x = false;
			bool r8x = false;
			{
				ScopedGuard<typename Private::SpinLock> r7x (this_.mThreadLock);
				block.mFillDone = block.mFillTail;
				if (block.mFillHead < block.mFillTail && block.mFillHead != r9x) {
					r9x = block.mFillHead;
					r8x = true;
				} else if (block.mFillHead < block.mFillTail) {
					r4x = block.mFillTail;
					r3x = std::max (block.mFillHead, r4x - FILL_SIZE);
					block.mFillTail = r3x;
					r5x = block.mFillHead + 0x20000 > r3x;
				} else {
					static_move_shared (block);
					block.mFillItem = nullptr;
					block.mFillBase = 0;
					block.mFillHead = 0;
					block.mFillTail = 0;
					block.mFillDone = 0;
					r6x = true;
				}
			}
			if (r2x)
				static_notify (this_);
			r2x = r5x;
			if (r6x)
				break;
			if (r8x) {
				UniqueLock r10x (this_.mThreadMutex, this_.mThreadCondition);
				r10x.wait (Duration (FILL_PATIENCE * Kelo::Private::TICKS_PER_MILLISECOND / 1000));
				continue;
			}
			if (r3x == r4x)
				continue;
			std::copy (block.mFillItem + (r3x - block.mFillBase), block.mFillItem + (r4x - block.mFillBase), r1x + r3x);
		}
		static_notify (this_);
	}

	static void static_notify (THIS_PACK &this_) noexcept {
		try {
			UniqueLock r1x (this_.mThreadMutex, this_.mThreadCondition);
			r1x.notify ();
		} catch (...) {}
	}

	// The size of the next batch: ceil (L / (T + I)) of the L queued items,
	// at most 0x20000, with T workers of which I are idle.
	static __int64 static_batch (const THIS_PACK &this_, const QUEUE_PACK &queue) {
		const __int64 r1x = queue.length ();
		const __int64 r2x = this_.mThreadPool.length () + this_.mThreadIdle;
		return std::min ({__int64 (0x20000), r1x, (r1x + r2x - 1) / r2x});
	}

	static void static_destroy (THIS_PACK &this_) {
		dynamic_assert (!static_inside (this_));
		UniqueLock r1x (this_.mThreadMutex, this_.mThreadCondition);
		if (!this_.mThreadFlag.exist ())
			return;
		if (this_.mThreadFlag->exchange (0) == 0) {
			// Another thread is stopping the pool: wait until it is done.
			while (this_.mThreadFlag.exist ())
				r1x.yield ();
			return;
		}
		// Every waiter looks again and finds the pool stopping.
		__int64 r2x = 0;
		{
			ScopedGuard<typename Private::SpinLock> r3x (this_.mThreadLock);
			this_.mWorkSignal.mValue.fetch_add (1);
			this_.mJoinSignal.mValue.fetch_add (1);
			r2x = std::exchange (this_.mWorkSleep, 0);
		}
		this_.mThreadPark.wake (r2x);
		r1x.notify ();
		while (this_.mThreadCounter.fetch () != 0) {
			dynamic_assert (this_.mThreadFlag.exist ());
			r1x.yield ();
		}
		const __int64 r4x = this_.mThreadPool.length ();
		for (__int64 i = 0; i < r4x; i++) {
			if (!this_.mThreadPool[i].exist ())
				continue;
			Thread r5x = this_.mThreadPool[i].to ();
			r1x = UniqueLock ();
			r5x.join ();
			r1x = UniqueLock (this_.mThreadMutex, this_.mThreadCondition);
		}
		ScopedGuard<typename Private::SpinLock> r6x (this_.mThreadLock);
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
		ScopedGuard<typename Private::ThreadCounter> r1x (this_.mThreadCounter);
		const Function<void (const ITEM &)> &r2x = this_.mThreadProc;
		BATCH_PACK rax;
		while (true) {
			if (rax.mHead >= rax.mTail) {
				try {
					static_poll (this_, rax);
				} catch (const Exception &e) {
					if (!this_.mThreadFlag->fetch ())
						throw;
					static_capture (this_, e);
					continue;
				}
			}
			if (rax.mCopyItem != nullptr) {
				static_run (this_, r2x, rax, rax.mCopyHead);
				static_run_shared (this_, r2x, rax);
			}
			static_run (this_, r2x, rax, rax.mTail);
		}
	}

	// Runs the batch's items from the block up to end, in order.
	static void static_run (THIS_PACK &this_, const Function<void (const ITEM &)> &proc, BATCH_PACK &batch, const __int64 &end) {
		const ITEM *const r1x = batch.mBlock->self ();
		__int64 ix = batch.mHead;
		while (ix < end) {
			try {
				for (; ix < end; ix++)
					proc.invoke (r1x[ix]);
			} catch (const Exception &e) {
				batch.mHead = ++ix;
				static_capture (this_, e);
			} catch (const abi::__forced_unwind &) {
				throw;
			} catch (...) {
				batch.mHead = ++ix;
				static_capture (this_, Exception (Plain<char> ("unknown C++ exception")));
			}
		}
		batch.mHead = end;
	}

	// Runs the batch's items that were still only in the poster's array:
	// copied a few at a time into the worker's own buffer, from the poster's
	// array or, once the poster moved them, from the block. The poster never
	// waits for a job: only for a copy in progress.
	static void static_run_shared (THIS_PACK &this_, const Function<void (const ITEM &)> &proc, BATCH_PACK &batch) {
		constexpr __int64 r1x = 256;
		ITEM r2x[r1x];
		try {
			while (batch.mHead < batch.mCopyTail) {
				const __int64 r3x = std::min (r1x, batch.mCopyTail - batch.mHead);
				batch.mReading.store (true);
				if (!batch.mMoved.load ())
					std::copy (batch.mCopyItem + (batch.mHead - batch.mCopyHead), batch.mCopyItem + (batch.mHead - batch.mCopyHead + r3x), r2x);
				else
					std::copy (batch.mBlock->self () + batch.mHead, batch.mBlock->self () + batch.mHead + r3x, r2x);
				batch.mReading.store (false);
				for (__int64 i = 0; i < r3x; i++) {
					batch.mHead++;
					try {
						proc.invoke (r2x[i]);
					} catch (const Exception &e) {
						static_capture (this_, e);
					} catch (const abi::__forced_unwind &) {
						throw;
					} catch (...) {
						static_capture (this_, Exception (Plain<char> ("unknown C++ exception")));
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
		bool r1x = false;
		{
			ScopedGuard<typename Private::SpinLock> r2x (this_.mThreadLock);
			if (batch.mLinked)
				r1x = static_unlink (*batch.mBlock, batch);
		}
		batch.mCopyItem = nullptr;
		batch.mCopyHead = 0;
		batch.mCopyTail = 0;
		batch.mMoved.store (false);
		if (r1x)
			static_notify (this_);
	}

	// Under the lock: takes the batch out of the block's list; true when it
	// was the last.
	static bool static_unlink (BLOCK_PACK &block, BATCH_PACK &batch) noexcept {
		BATCH_PACK **r1x = &block.mShared;
		while (*r1x != &batch)
			r1x = &(*r1x)->mNextShared;
		*r1x = batch.mNextShared;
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
		ITEM *const r1x = block.self ();
		while (block.mShared != nullptr) {
			BATCH_PACK &r2x = *block.mShared;
			std::copy (block.mFillItem + (r2x.mCopyHead - block.mFillBase), block.mFillItem + (r2x.mCopyTail - block.mFillBase), r1x + r2x.mCopyHead);
			r2x.mMoved.store (true);
			for (__int64 i = 0; r2x.mReading.load (); i++) {
				if (i < 1024)
					static_pause ();
				else
					std::this_thread::yield ();
			}
			static_unlink (block, r2x);
		}
	}

	// Gives back the worker's finished batch, waits for work and takes the
	// next batch. No batch is handed out while a failure waits for join, nor
	// into items the poster is still copying. An idle worker spins on the
	// work signal first and sleeps in the park only when the spin ran out
	// and the signal still reads what it read under the lock before.
	static void static_poll (THIS_PACK &this_, BATCH_PACK &batch) {
		__int64 r1x = 0;
		bool r2x = false;
		while (true) {
			bool r3x = false;
			bool r4x = false;
			bool r5x = false;
			{
				ScopedGuard<typename Private::SpinLock> r6x (this_.mThreadLock);
				QUEUE_PACK &r7x = *this_.mQueueSelf;
				BLOCK_PACK &r8x = *r7x.mBlockSelf;
				const bool r9x = static_return (this_, r7x, r8x, batch);
				dynamic_assert (this_.mThreadFlag->fetch ());
				if (!r7x.empty () && !this_.mException.exist ()) {
					const __int64 r10x = static_batch (this_, r7x);
					// The batch would reach the poster's chunk in progress.
					r4x = r8x.mFillTail < r8x.mFillDone && r7x.mHead + r10x > r8x.mFillTail;
					if (!r4x) {
						static_take (this_, r7x, r8x, r10x, batch);
						return;
					}
				} else if (r2x && this_.mWorkSignal.mValue.load () == r1x) {
					// Asleep, the worker keeps no block alive.
					batch.mHold = StrongRef<BLOCK_PACK> ();
					batch.mHeld = nullptr;
					this_.mWorkSleep++;
					r5x = true;
				}
				r1x = this_.mWorkSignal.mValue.load ();
				if (r9x && static_done (this_))
					r3x = static_announce_join (this_);
			}
			if (r3x)
				static_notify (this_);
			r2x = false;
			if (r5x) {
				this_.mThreadPark.sleep ();
			} else if (r4x) {
				UniqueLock r11x (this_.mThreadMutex, this_.mThreadCondition);
				r11x.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND / 10));
			} else {
				r2x = !static_spin (this_.mWorkSignal, r1x);
			}
		}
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
			const __int64 r1x = std::min (batch.mTail, block.mFillTail);
			batch.mCopyItem = block.mFillItem + (block.mFillHead - block.mFillBase);
			batch.mCopyHead = block.mFillHead;
			batch.mCopyTail = r1x;
			block.mFillHead = r1x;
			block.mFillers++;
			batch.mNextShared = block.mShared;
			batch.mLinked = true;
			block.mShared = &batch;
		}
		this_.mThreadIdle--;
	}

	// Keeps the first failure. join hears of it once every worker is idle.
	static void static_capture (THIS_PACK &this_, const Exception &e) {
		bool r1x = false;
		{
			ScopedGuard<typename Private::SpinLock> r2x (this_.mThreadLock);
			if (this_.mException.exist ())
				return;
			this_.mException = AutoRef<Exception>::make (e);
			if (static_done (this_))
				r1x = static_announce_join (this_);
		}
		if (r1x)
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
		THIS_PACK &r1x = mPack.to ();
		WorkThread::static_current () = &r1x;
		_CALL_TRY_ ([&] () { WorkThread::static_execute (r1x); }, [] () {});
	}
};

} // namespace Kelo

#endif
