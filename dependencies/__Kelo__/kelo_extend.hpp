#pragma once

// Atomic cells and the cross-thread shared handles StrongRef and WeakRef.

#include "kelo_basic.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace Kelo {

namespace Private {

// DEREF[pointer] is the pointee; it keeps check texts readable.
struct Dereference {
	template <class T>
	constexpr T &operator[] (T *const &pointer) const noexcept {
		return *pointer;
	}
};

} // namespace Private

inline constexpr Private::Dereference DEREF {};

// A signed 64-bit atomic cell; every operation is sequentially consistent.
class AtomicVar {
public:
	constexpr AtomicVar () noexcept = default;

	explicit AtomicVar (const __int64 &value) {
		const __int64 r1x = value;
		mValue.exchange (r1x);
		__int64 r2x = r1x;
		mValue.compare_exchange_strong (r2x, r1x);
		dynamic_assert (r2x == r1x);
	}

	AtomicVar (const AtomicVar &) = delete;
	AtomicVar &operator= (const AtomicVar &) = delete;

	__int64 fetch () const noexcept {
		return mValue.load ();
	}

	// The value before the exchange.
	__int64 exchange (const __int64 &value) noexcept {
		return mValue.exchange (value);
	}

	// The value after the change.
	__int64 increase () noexcept {
		return mValue.fetch_add (1) + 1;
	}

	__int64 decrease () noexcept {
		return mValue.fetch_sub (1) - 1;
	}

	// On failure, expect receives the value found.
	bool compare_exchange (__int64 &expect, const __int64 &value) noexcept {
		return mValue.compare_exchange_strong (expect, value);
	}

private:
	std::atomic<__int64> mValue {0};
};

// An atomic pointer cell. A stored value whose three low bits are not all
// zero reads as null.
class AtomicPtr {
public:
	constexpr AtomicPtr () noexcept = default;

	explicit AtomicPtr (void *const &pointer) {
		mPointer.exchange (pointer);
		void *const r2x = pointer;
		void *r3x = r2x;
		mPointer.compare_exchange_strong (r3x, r2x);
		dynamic_assert (r3x == r2x);
	}

	AtomicPtr (const AtomicPtr &) = delete;
	AtomicPtr &operator= (const AtomicPtr &) = delete;

	void *fetch () const noexcept {
		return masked (mPointer.load ());
	}

	// The value before the exchange.
	void *exchange (void *const &pointer) noexcept {
		return masked (mPointer.exchange (pointer));
	}

private:
	static void *masked (void *pointer) noexcept {
		if ((reinterpret_cast<std::uintptr_t> (pointer) & 7) != 0)
			return nullptr;
		return pointer;
	}

	std::atomic<void *> mPointer {nullptr};
};

template <class T>
class StrongRef;

class WeakRef {
public:
	struct THIS_PACK;

	// A typed view of one shared object; handles point at views.
	class Holder : public Interface {
	public:
		virtual THIS_PACK *strong_pointer () const noexcept = 0;
		// Empty once the object was destroyed.
		virtual Reference reference () const noexcept = 0;
		virtual void weak_aquire () = 0;
		virtual void weak_release () noexcept = 0;
		virtual void strong_aquire () = 0;
		virtual void strong_release () = 0;
		virtual void spin_wait () const noexcept = 0;
		virtual void destroy_pack () noexcept = 0;
		virtual void destroy () noexcept = 0;
	};

	// The control block: owns the object and counts its strong references.
	struct THIS_PACK {
		// The storage of this pack, given back when the pack goes.
		TEMP<THIS_PACK> *mOrigin = nullptr;
		AnyRef<void> mHolder;
		// 0 before the first strong reference and while the last one destroys
		// the object, -1 after that; once it left 1 for 0 it never rises again.
		AtomicVar mStrongCounter {0};
		// Views whose own count is above zero.
		AtomicVar mViewCounter {0};
	};

	struct Private {
		// Threads copying out of a handle right now.
		class MutexCounter {
		public:
			constexpr MutexCounter () noexcept = default;

			void lock () const {
				const __int64 r1x = mCounter.increase ();
				dynamic_assert (r1x >= 1);
			}

			void unlock () const {
				const __int64 r1x = mCounter.decrease ();
				dynamic_assert (r1x >= 0);
			}

			__int64 fetch () const noexcept {
				return mCounter.fetch ();
			}

		private:
			mutable AtomicVar mCounter;
		};

		template <class T>
		class ImplHolder final : public Holder {
		public:
			THIS_PACK *mStrongPointer;
			Reference mReference;
			// Handles (strong and weak) pointing at this view.
			AtomicVar mWeakCounter;

			explicit ImplHolder (THIS_PACK *const &pack, const Reference &reference)
				: mStrongPointer (pack), mReference (reference), mWeakCounter (0) {}

			THIS_PACK *strong_pointer () const noexcept override {
				return mStrongPointer;
			}

			// Empty unless a strong reference keeps the object: a handle that
			// counts none never reaches an object that is being destroyed.
			Reference reference () const noexcept override {
				if (mStrongPointer == nullptr || mStrongPointer->mStrongCounter.fetch () <= 0)
					return Reference {};
				return mReference;
			}

			void weak_aquire () override {
				const __int64 weak_count = mWeakCounter.increase ();
				const __int64 &r1x = weak_count;
				dynamic_assert (r1x >= 1);
				if (weak_count != 1)
					return;
				const __int64 r2x = DEREF[mStrongPointer].mViewCounter.increase ();
				dynamic_assert (r2x >= 1);
			}

			void weak_release () noexcept override {
				if (mWeakCounter.decrease () > 0)
					return;
				if (DEREF[mStrongPointer].mViewCounter.decrease () <= 0)
					destroy_pack ();
				destroy ();
			}

			// Counts only while another strong reference keeps the object, so a
			// dead or dying object is never revived; the one exception is the
			// first reference of a new pack, taken by the only handle on its view.
			void strong_aquire () override {
				dynamic_assert (mWeakCounter.fetch () > 0);
				AtomicVar &counter = DEREF[mStrongPointer].mStrongCounter;
				__int64 strong_count = counter.fetch ();
				while (true) {
					if (strong_count < 0)
						return;
					if (strong_count == 0 && mWeakCounter.fetch () != 1)
						return;
					if (counter.compare_exchange (strong_count, strong_count + 1))
						break;
				}
				strong_count++;
				const __int64 &r2x = strong_count;
				dynamic_assert (r2x >= 1);
				if (strong_count == 1)
					dynamic_assert (DEREF[mStrongPointer].mHolder.exist ());
			}

			// A handle that counted no strong reference finds the count at 0 or
			// below, and gives nothing back.
			void strong_release () override {
				dynamic_assert (mWeakCounter.fetch () > 0);
				AtomicVar &counter = DEREF[mStrongPointer].mStrongCounter;
				if (counter.fetch () <= 0)
					return;
				if (counter.decrease () > 0)
					return;
				DEREF[mStrongPointer].mHolder = AnyRef<void> ();
				const __int64 before = counter.exchange (-1);
				if (before > 0)
					dynamic_assert (!DEREF[mStrongPointer].mHolder.exist ());
			}

			void spin_wait () const noexcept override {}

			void destroy_pack () noexcept override {
				THIS_PACK *const pack = std::exchange (mStrongPointer, nullptr);
				pack->mHolder = AnyRef<void> ();
				TEMP<THIS_PACK> *const origin = pack->mOrigin;
				std::destroy_at (pack);
				GlobalHeap::free (origin);
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}
		};

		// A new pack owning a T built from the arguments, and its first view;
		// nothing is counted yet: the caller builds the first handle on it.
		template <class T, class... ARGS>
		static Holder *make_pack (ARGS &&...args) {
			auto storage = GlobalHeap::alloc (ARGVAR<TEMP<THIS_PACK>>);
			std::memset (static_cast<void *> (storage.to ()), 0, sizeof (TEMP<THIS_PACK>));
			ScopedBuild<THIS_PACK> builder (storage);
			THIS_PACK &pack = builder.build ();
			pack.mOrigin = storage.to ();
			pack.mHolder = AnyRef<T>::make (std::forward<ARGS> (args)...);
			T &object = pack.mHolder.template to<T> ();
			Holder *const view = make_view<T> (&pack, object);
			storage.take ();
			return view;
		}

		// A new view of a pack's object as T; not counted yet.
		template <class T>
		static Holder *make_view (THIS_PACK *const &pack, T &object) {
			return Kelo::Private::make_holder<ImplHolder<T>> (pack, Reference::make (object));
		}

		// Takes the counts of a new handle on the view a handle points at, under
		// that handle's reader count; null for an empty handle.
		static Holder *share_view (const MutexCounter &readers, const AtomicPtr &target, const bool &strong) {
			ScopedGuard<const MutexCounter> guard (readers);
			Holder *const view = static_cast<Holder *> (target.fetch ());
			if (view == nullptr)
				return nullptr;
			aquire_view (view, strong);
			return view;
		}

		// The weak reference first, then the strong one; a failure gives back
		// what was taken.
		static void aquire_view (Holder *const &view, const bool &strong) {
			view->weak_aquire ();
			if (!strong)
				return;
			try {
				view->strong_aquire ();
			} catch (...) {
				view->weak_release ();
				throw;
			}
		}

		// Empties a handle's pointer cell (or puts a replacement in) and waits
		// until no thread is still copying the old pointer out of it.
		static Holder *take_view (const MutexCounter &readers, AtomicPtr &target, Holder *const &replacement) noexcept {
			Holder *const view = static_cast<Holder *> (target.exchange (replacement));
			if (view == nullptr)
				return nullptr;
			while (readers.fetch () != 0)
				view->spin_wait ();
			return view;
		}
	};

	constexpr WeakRef () noexcept = default;

	explicit WeakRef (Holder *const &pointer) {
		if (pointer == nullptr)
			return;
		Private::aquire_view (pointer, false);
		mTarget.exchange (pointer);
	}

	WeakRef (const WeakRef &that) {
		Holder *const view = Private::share_view (that.mReaders, that.mTarget, false);
		mTarget.exchange (view);
	}

	template <class T>
	WeakRef (const StrongRef<T> &that) {
		Holder *const view = Private::share_view (that.mReaders, that.mTarget, false);
		mTarget.exchange (view);
	}

	WeakRef (WeakRef &&that) noexcept {
		Holder *const view = Private::take_view (that.mReaders, that.mTarget, nullptr);
		mTarget.exchange (view);
	}

	~WeakRef () noexcept {
		release (Private::take_view (mReaders, mTarget, nullptr));
	}

	// The source is counted before the old value goes: the source may live
	// inside the object the old value keeps alive.
	WeakRef &operator= (const WeakRef &that) {
		if (this == &that)
			return *this;
		Holder *const view = Private::share_view (that.mReaders, that.mTarget, false);
		release (Private::take_view (mReaders, mTarget, view));
		return *this;
	}

	WeakRef &operator= (WeakRef &&that) noexcept {
		if (this == &that)
			return *this;
		Holder *const view = Private::take_view (that.mReaders, that.mTarget, nullptr);
		release (Private::take_view (mReaders, mTarget, view));
		return *this;
	}

private:
	template <class>
	friend class StrongRef;

	static void release (Holder *const &pointer) noexcept {
		if (pointer == nullptr)
			return;
		pointer->weak_release ();
	}

protected:
	Private::MutexCounter mReaders;
	AtomicPtr mTarget;
};

// A shared reference that keeps its object alive; safe to copy from while its
// owner replaces or clears it.
template <class T>
class StrongRef {
public:
	constexpr StrongRef () noexcept = default;

	// Takes a weak and then a strong reference on the view.
	explicit StrongRef (WeakRef::Holder *const &pointer) {
		if (pointer == nullptr)
			return;
		WeakRef::Private::aquire_view (pointer, true);
		mTarget.exchange (pointer);
	}

	StrongRef (const StrongRef &that) {
		WeakRef::Holder *const view = WeakRef::Private::share_view (that.mReaders, that.mTarget, true);
		mTarget.exchange (view);
	}

	// Promotion: a handle on a destroyed object is non-empty but does not exist.
	explicit StrongRef (const WeakRef &that) {
		WeakRef::Holder *const view = WeakRef::Private::share_view (that.mReaders, that.mTarget, true);
		mTarget.exchange (view);
	}

	StrongRef (StrongRef &&that) noexcept {
		WeakRef::Holder *const view = WeakRef::Private::take_view (that.mReaders, that.mTarget, nullptr);
		mTarget.exchange (view);
	}

	~StrongRef () noexcept {
		WeakRef::Holder *const view = WeakRef::Private::take_view (mReaders, mTarget, nullptr);
		if (view != nullptr)
			release (view);
	}

	// The source is counted before the old value goes: the source may live
	// inside the object the old value keeps alive.
	StrongRef &operator= (const StrongRef &that) {
		if (this == &that)
			return *this;
		WeakRef::Holder *const view = WeakRef::Private::share_view (that.mReaders, that.mTarget, true);
		replace (view);
		return *this;
	}

	StrongRef &operator= (StrongRef &&that) noexcept {
		if (this == &that)
			return *this;
		WeakRef::Holder *const view = WeakRef::Private::take_view (that.mReaders, that.mTarget, nullptr);
		replace (view);
		return *this;
	}

	// A new T in a new pack, and the first strong reference to it.
	template <class... ARGS>
	static StrongRef make (ARGS &&...args) {
		WeakRef::Holder *const view = WeakRef::Private::make_pack<T> (std::forward<ARGS> (args)...);
		return StrongRef (view);
	}

	// True while the handle points at a view whose object lives.
	bool exist () const noexcept {
		const auto view = static_cast<WeakRef::Holder *> (mTarget.fetch ());
		if (view == nullptr)
			return false;
		return view->reference ().mPointer != nullptr;
	}

	T &to () {
		const auto view = static_cast<WeakRef::Holder *> (mTarget.fetch ());
		const auto &r1x = view;
		dynamic_assert (r1x != nullptr);
		return SafeReference<T> (view->reference ()).to ();
	}

	const T &to () const {
		const auto view = static_cast<WeakRef::Holder *> (mTarget.fetch ());
		const auto &r1x = view;
		dynamic_assert (r1x != nullptr);
		return SafeReference<const T> (view->reference ()).to ();
	}

	// A second handle on the same view.
	StrongRef share () const {
		return StrongRef (*this);
	}

	// The same object seen as its base B, through a new view of its pack.
	template <class B>
	StrongRef<B> recast () const {
		static_assert (std::is_convertible_v<T *, B *>, "recast goes to a base");
		ScopedGuard<const WeakRef::Private::MutexCounter> guard (mReaders);
		const auto view = static_cast<WeakRef::Holder *> (mTarget.fetch ());
		if (view == nullptr)
			return StrongRef<B> ();
		T &object = SafeReference<T> (view->reference ()).to ();
		WeakRef::THIS_PACK *const pack = view->strong_pointer ();
		WeakRef::Holder *const base_view = WeakRef::Private::make_view<B> (pack, static_cast<B &> (object));
		return StrongRef<B> (base_view);
	}

	template <class B>
	StrongRef<B> recast (ARGVF<B> &) const {
		return recast<B> ();
	}

	// The implementation behind an interface, through the interface's own
	// reference to itself; verified, and no count is taken.
	template <class R>
	R &downcast () {
		if constexpr (std::is_const_v<R>) {
			const T &object = std::as_const (*this).to ();
			return SafeReference<R> (object.reference ()).to ();
		} else {
			T &object = to ();
			return SafeReference<R> (object.reference ()).to ();
		}
	}

	template <class R>
	const R &downcast () const {
		const T &object = to ();
		return SafeReference<const R> (object.reference ()).to ();
	}

	template <class R>
	R &downcast (ARGVF<R> &) {
		return downcast<R> ();
	}

	template <class R>
	const R &downcast (ARGVF<R> &) const {
		return downcast<R> ();
	}

	// Gives back the strong and the weak reference a handle held on the view.
	static void release (WeakRef::Holder *const &pointer) {
		dynamic_assert (pointer != nullptr);
		pointer->strong_release ();
		pointer->weak_release ();
	}

private:
	template <class>
	friend class StrongRef;
	friend class WeakRef;

	void replace (WeakRef::Holder *const &pointer) noexcept {
		WeakRef::Holder *const old = WeakRef::Private::take_view (mReaders, mTarget, pointer);
		if (old != nullptr)
			release (old);
	}

protected:
	WeakRef::Private::MutexCounter mReaders;
	AtomicPtr mTarget;
};

} // namespace Kelo
