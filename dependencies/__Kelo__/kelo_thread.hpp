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

// A pool of worker threads that runs one job over posted items. Items are
// handed out in batches that shrink as the queue drains; a worker always
// finishes a batch it has taken. Use: start, post_all, join, stop (or let
// the last handle go). join reports the first job failure once no job runs.
//
// The queued items lie in one contiguous block; a batch is an index range of
// it. Batches keep their block alive, and the items of a block a batch still
// reads are never moved or overwritten, so workers run a batch without the
// lock and without touching the pool state per item.
template <class ITEM>
class WorkThread {
	static_assert (std::is_trivially_copyable_v<ITEM> && sizeof (TEMP<ITEM>) == sizeof (ITEM), "items are plain values");

	// A post_all of this many items or more is filled in by the workers.
	static constexpr __int64 FILL_SIZE = 0x10000;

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

		class ThreadBinder;
	};

	// Item storage shared by the queue and the batches taken from it.
	// mUsers counts those batches. A large post_all fills its items in while
	// workers already take them: items mFillHead to mFillTail are still only
	// in the poster's array (item k at mFillItem[k - mFillBase]) and are
	// copied by the worker whose batch reaches them; the poster copies from
	// the back, mFillTail to mFillDone being its chunk in progress, and
	// returns once mFillers, the workers copying now, is 0. All of it changes
	// only under the pool's lock.
	struct BLOCK_PACK {
		// Storage for mSize items, left unwritten until items are copied in
		// (so a fresh block's pages are first touched by the copying threads).
		TEMP<ITEM> *mItem = nullptr;
		__int64 mSize = 0;
		__int64 mUsers = 0;
		const ITEM *mFillItem = nullptr;
		__int64 mFillBase = 0;
		__int64 mFillHead = 0;
		__int64 mFillTail = 0;
		__int64 mFillDone = 0;
		__int64 mFillers = 0;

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
	// block. Its capacity (size ()) is the block's length.
	struct QUEUE_PACK {
		StrongRef<BLOCK_PACK> mBlock;
		__int64 mHead = 0;
		__int64 mTail = 0;

		explicit QUEUE_PACK (const __int64 &size)
			: mBlock (StrongRef<BLOCK_PACK>::make (size)) {}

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

	// A worker's batch: items mHead to mTail of mBlock, run in order, after
	// copying mCopyHead to mCopyTail in from mCopyItem.
	struct BATCH_PACK {
		StrongRef<BLOCK_PACK> mBlock;
		__int64 mHead = 0;
		__int64 mTail = 0;
		const ITEM *mCopyItem = nullptr;
		__int64 mCopyHead = 0;
		__int64 mCopyTail = 0;
	};

	// The pool state; mThreadMutex guards every field but mThreadCounter.
	struct THIS_PACK {
		Mutex mThreadMutex;
		ConditionLock mThreadCondition;
		// Absent: stopped. 1: running. 0: stopping.
		AutoRef<AtomicVar> mThreadFlag;
		typename Private::ThreadCounter mThreadCounter;
		Function<void (const ITEM &)> mThreadProc;
		// The idle workers; one slot per worker.
		Set<__int64, ARGC<-2>> mThreadIdle;
		Array<AutoRef<Thread>, ARGC<-2>> mThreadPool;
		AutoRef<QUEUE_PACK> mItemQueue;
		// The first job failure that join has not reported yet.
		AutoRef<Exception> mException;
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
			r1x.mThreadFlag = AutoRef<AtomicVar>::make (1);
			r2x = true;
			r1x.mThreadCounter.exchange (0);
			r1x.mThreadProc = std::move (proc);
			r1x.mThreadIdle = Set<__int64, ARGC<-2>> (count);
			for (__int64 i = 0; i < count; i++)
				r1x.mThreadIdle.add (i, i);
			r1x.mItemQueue = AutoRef<QUEUE_PACK>::make (count);
			r1x.mException = AutoRef<Exception> ();
			r1x.mThreadPool = Array<AutoRef<Thread>, ARGC<-2>> (count);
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
	// items and then the new ones. Many items are copied in by the workers
	// and this thread together; post_all returns once all are copied. One
	// post_all fills a block at a time.
	void post_all (const Array<ITEM, ARGC<-2>> &item) const {
		auto rax = mThis.share ();
		THIS_PACK &r1x = rax.to ().mPack.to ();
		UniqueLock r2x (r1x.mThreadMutex, r1x.mThreadCondition);
		while (true) {
			dynamic_assert (r1x.mItemQueue->size () > 0);
			dynamic_assert (r1x.mThreadFlag->fetch ());
			if (r1x.mItemQueue->mBlock.to ().mFillItem == nullptr)
				break;
			r2x.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND));
		}
		r2x.notify ();
		const __int64 r3x = item.length ();
		if (r3x == 0)
			return;
		QUEUE_PACK &r4x = r1x.mItemQueue.to ();
		const bool r5x = r3x >= FILL_SIZE;
		if (r4x.mBlock.to ().mSize - r4x.mTail < r3x) {
			BLOCK_PACK &r6x = r4x.mBlock.to ();
			const __int64 r7x = r4x.length ();
			const __int64 r8x = Kelo::Private::saturated_sum (r7x, r3x);
			if (r6x.mSize >= r8x && r6x.mUsers == 0) {
				ITEM *const r9x = r6x.self ();
				std::copy (r9x + r4x.mHead, r9x + r4x.mTail, r9x);
				r4x.mHead = 0;
				r4x.mTail = r7x;
			} else {
				static_rebuild (r4x, r8x);
			}
		}
		BLOCK_PACK &r10x = r4x.mBlock.to ();
		if (!r5x) {
			std::copy (item.self (), item.self () + r3x, r10x.self () + r4x.mTail);
			r4x.mTail += r3x;
			return;
		}
		r10x.mFillItem = item.self ();
		r10x.mFillBase = r4x.mTail;
		r10x.mFillHead = r4x.mTail;
		r4x.mTail += r3x;
		r10x.mFillTail = r4x.mTail;
		r10x.mFillDone = r4x.mTail;
		auto rbx = r4x.mBlock;
		r2x = UniqueLock ();
		static_fill (r1x, rbx.to ());
	}

	// Waits until every posted item has run and rethrows the first job
	// failure. A failure is reported once no job runs any more; the items
	// still queued then are dropped, so no job outlives the report.
	void join () const {
		auto rax = mThis.share ();
		THIS_PACK &r1x = rax.to ().mPack.to ();
		dynamic_assert (!static_inside (r1x));
		UniqueLock r2x (r1x.mThreadMutex, r1x.mThreadCondition);
		while (true) {
			if (!r1x.mThreadFlag->fetch ())
				break;
			if (r1x.mThreadIdle.length () >= r1x.mThreadPool.length ()) {
				if (r1x.mException.exist ())
					break;
				if (r1x.mItemQueue->empty ())
					break;
			}
			r2x.wait ();
		}
		dynamic_assert (r1x.mThreadFlag->fetch ());
		const AutoRef<Exception> r3x = std::move (r1x.mException);
		if (!r3x.exist ())
			return;
		QUEUE_PACK &r4x = r1x.mItemQueue.to ();
		r4x.mHead = r4x.mTail;
		const Exception r5x = r3x.to ();
		r5x.raise ();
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

	// A new block of size items for the queue, its pending items first. A
	// failure leaves the queue as it was.
	static void static_rebuild (QUEUE_PACK &queue, const __int64 &size) {
		auto rax = StrongRef<BLOCK_PACK>::make (size);
		const ITEM *const r1x = queue.mBlock.to ().self ();
		std::copy (r1x + queue.mHead, r1x + queue.mTail, rax.to ().self ());
		queue.mTail -= queue.mHead;
		queue.mHead = 0;
		queue.mBlock = std::move (rax);
	}

	// The poster's part of a fill: chunks from the back until every item is
	// claimed, then a wait for the workers still copying. Only the plain
	// mutex is taken, which allocates nothing; notifying is a courtesy, as
	// every wait for a fill also ends by time.
	static void static_fill (THIS_PACK &this_, BLOCK_PACK &block) {
		ITEM *const r1x = block.self ();
		// The chunk just copied lies where the workers take their batches.
		bool r2x = false;
		while (true) {
			__int64 r3x = 0;
			__int64 r4x = 0;
			bool r5x = false;
			bool r6x = false;
			{
				ScopedGuard<Mutex> r7x (this_.mThreadMutex);
				block.mFillDone = block.mFillTail;
				if (block.mFillHead < block.mFillTail) {
					r4x = block.mFillTail;
					r3x = std::max (block.mFillHead, r4x - FILL_SIZE);
					block.mFillTail = r3x;
					r5x = block.mFillHead + 0x20000 > r3x;
				} else if (block.mFillers == 0) {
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
			if (r3x == r4x) {
				std::this_thread::yield ();
				continue;
			}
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
	static __int64 static_batch (THIS_PACK &this_) {
		const __int64 r1x = this_.mItemQueue->length ();
		const __int64 r2x = this_.mThreadIdle.size () + this_.mThreadIdle.length ();
		return std::min ({__int64 (0x20000), r1x, (r1x + r2x - 1) / r2x});
	}

	// The next batch would reach the poster's chunk in progress.
	static bool static_blocked (THIS_PACK &this_) {
		QUEUE_PACK &r1x = this_.mItemQueue.to ();
		const BLOCK_PACK &r2x = r1x.mBlock.to ();
		if (r2x.mFillTail >= r2x.mFillDone)
			return false;
		return r1x.mHead + static_batch (this_) > r2x.mFillTail;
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
		while (this_.mThreadCounter.fetch () != 0) {
			dynamic_assert (this_.mThreadFlag.exist ());
			r1x.yield ();
		}
		const __int64 r2x = this_.mThreadPool.length ();
		for (__int64 i = 0; i < r2x; i++) {
			if (!this_.mThreadPool[i].exist ())
				continue;
			Thread r3x = this_.mThreadPool[i].to ();
			r1x = UniqueLock ();
			r3x.join ();
			r1x = UniqueLock (this_.mThreadMutex, this_.mThreadCondition);
		}
		this_.mThreadFlag = AutoRef<AtomicVar> ();
		this_.mThreadCounter.exchange (0);
		this_.mThreadPool = Array<AutoRef<Thread>, ARGC<-2>> ();
		this_.mThreadProc = Function<void (const ITEM &)> ();
		this_.mThreadIdle = Set<__int64, ARGC<-2>> ();
	}

	// The body of one worker. A failure of the pool's own machinery while
	// fetching a batch is reported like a job failure; the worker lives on.
	static void static_execute (THIS_PACK &this_, const __int64 &index) {
		dynamic_assert (this_.mThreadFlag->fetch ());
		ScopedGuard<typename Private::ThreadCounter> r1x (this_.mThreadCounter);
		const Function<void (const ITEM &)> &r2x = this_.mThreadProc;
		BATCH_PACK rax;
		while (true) {
			if (rax.mHead >= rax.mTail) {
				try {
					static_poll (this_, index, rax);
				} catch (const Exception &e) {
					if (!this_.mThreadFlag->fetch ())
						throw;
					static_capture (this_, e);
					continue;
				}
			}
			if (rax.mCopyHead < rax.mCopyTail)
				static_copy (this_, rax);
			const ITEM *const r3x = rax.mBlock.to ().self ();
			__int64 ix = rax.mHead;
			const __int64 r4x = rax.mTail;
			while (ix < r4x) {
				try {
					for (; ix < r4x; ix++)
						r2x.invoke (r3x[ix]);
				} catch (const Exception &e) {
					rax.mHead = ++ix;
					static_capture (this_, e);
				} catch (const abi::__forced_unwind &) {
					throw;
				} catch (...) {
					rax.mHead = ++ix;
					static_capture (this_, Exception (Plain<char> ("unknown C++ exception")));
				}
			}
			rax.mHead = r4x;
		}
	}

	// Copies the batch's items that are still only in the poster's array.
	static void static_copy (THIS_PACK &this_, BATCH_PACK &batch) {
		BLOCK_PACK &r1x = batch.mBlock.to ();
		std::copy (batch.mCopyItem, batch.mCopyItem + (batch.mCopyTail - batch.mCopyHead), r1x.self () + batch.mCopyHead);
		ScopedGuard<Mutex> r2x (this_.mThreadMutex);
		r1x.mFillers--;
		batch.mCopyItem = nullptr;
		batch.mCopyHead = 0;
		batch.mCopyTail = 0;
	}

	// Gives back the worker's finished batch, waits for work and takes the
	// next batch (static_batch). No batch is handed out while a failure
	// waits for join, nor into items the poster is still copying. Waiters
	// are woken only when what they wait for may have come: join when the
	// last worker turns idle.
	static void static_poll (THIS_PACK &this_, const __int64 &index, BATCH_PACK &batch) {
		UniqueLock r1x (this_.mThreadMutex, this_.mThreadCondition);
		if (batch.mBlock.exist ()) {
			batch.mBlock.to ().mUsers--;
			batch.mBlock = StrongRef<BLOCK_PACK> ();
		}
		batch.mHead = 0;
		batch.mTail = 0;
		this_.mThreadIdle.add (index, index);
		if (this_.mThreadIdle.length () >= this_.mThreadPool.length ())
			r1x.notify ();
		while (this_.mThreadFlag->fetch ()) {
			if (this_.mItemQueue->empty () || this_.mException.exist ()) {
				r1x.wait ();
				continue;
			}
			if (!static_blocked (this_))
				break;
			r1x.wait (Duration (Kelo::Private::TICKS_PER_MILLISECOND / 10));
		}
		dynamic_assert (this_.mThreadFlag->fetch ());
		QUEUE_PACK &r2x = this_.mItemQueue.to ();
		const __int64 r3x = static_batch (this_);
		BLOCK_PACK &r4x = r2x.mBlock.to ();
		batch.mBlock = r2x.mBlock;
		r4x.mUsers++;
		batch.mHead = r2x.mHead;
		batch.mTail = r2x.mHead + r3x;
		r2x.mHead += r3x;
		if (r4x.mFillHead < r4x.mFillTail && batch.mTail > r4x.mFillHead) {
			const __int64 r5x = std::min (batch.mTail, r4x.mFillTail);
			batch.mCopyItem = r4x.mFillItem + (r4x.mFillHead - r4x.mFillBase);
			batch.mCopyHead = r4x.mFillHead;
			batch.mCopyTail = r5x;
			r4x.mFillHead = r5x;
			r4x.mFillers++;
		}
		const __int64 r6x = this_.mThreadIdle.find (index);
		if (r6x != VAR_NONE)
			this_.mThreadIdle.remove (r6x);
	}

	// Keeps the first failure and wakes join.
	static void static_capture (THIS_PACK &this_, const Exception &e) {
		UniqueLock r1x (this_.mThreadMutex, this_.mThreadCondition);
		if (this_.mException.exist ())
			return;
		r1x.notify ();
		this_.mException = AutoRef<Exception>::make (e);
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
		_CALL_TRY_ ([&] () { WorkThread::static_execute (r1x, mIndex); }, [] () {});
	}
};

} // namespace Kelo

#endif
