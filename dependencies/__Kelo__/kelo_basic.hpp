#pragma once

// The global heap, construction guards, scoped guards, the single-owner and
// shared references, the function object, memory operations and Buffer.

#include "kelo_core.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Kelo {

// Raw storage for one T: its size and alignment, no constructor or destructor.
template <class T>
struct TEMP {
	alignas (T) unsigned char mStorage[sizeof (T)];

	// The T built in this storage.
	T *self () noexcept {
		return std::launder (reinterpret_cast<T *> (mStorage));
	}

	const T *self () const noexcept {
		return std::launder (reinterpret_cast<const T *> (mStorage));
	}
};

class GlobalHeap;

// Sole owner of one heap block (P = TEMP<T>) or array block (P = TEMP<T>[])
// until its object's owner takes the pointer over and sets mPointer to null.
template <class P, class HEAP>
class ScopedPtr {
public:
	using ELEMENT = std::remove_extent_t<P>;

	ELEMENT *mPointer = nullptr;

	constexpr ScopedPtr () noexcept = default;

	explicit constexpr ScopedPtr (ELEMENT *pointer) noexcept
		: mPointer (pointer) {}

	ScopedPtr (const ScopedPtr &) = delete;
	ScopedPtr &operator= (const ScopedPtr &) = delete;

	ScopedPtr (ScopedPtr &&that) noexcept
		: mPointer (std::exchange (that.mPointer, nullptr)) {}

	ScopedPtr &operator= (ScopedPtr &&that) noexcept {
		if (this == &that)
			return *this;
		ELEMENT *const old = std::exchange (mPointer, std::exchange (that.mPointer, nullptr));
		HEAP::free (old);
		return *this;
	}

	~ScopedPtr () noexcept {
		if (mPointer == nullptr)
			return;
		HEAP::free (mPointer);
		mPointer = nullptr;
	}

	ELEMENT *const &to () const & {
		dynamic_assert (mPointer != nullptr);
		return mPointer;
	}

	// Takes the block over: the caller owns it from now on.
	ELEMENT *take () noexcept {
		return std::exchange (mPointer, nullptr);
	}
};

// Stateless: every block is one platform allocation of exactly the bytes asked for.
class GlobalHeap {
public:
	template <class T>
	static ScopedPtr<TEMP<T>, GlobalHeap> alloc (ARGVF<TEMP<T>> &) {
		const auto raw = raw_alloc<T> (sizeof (TEMP<T>));
		const auto &r1x = raw;
		dynamic_assert (r1x != nullptr);
		const auto block = aligned_or_null<T> (raw);
		const auto &r2x = block;
		dynamic_assert (r2x != nullptr);
		return ScopedPtr<TEMP<T>, GlobalHeap> (block);
	}

	template <class T>
	static ScopedPtr<TEMP<T>[], GlobalHeap> alloc (ARGVF<TEMP<T>> &, const __int64 &len) {
		dynamic_assert (len > 0);
		__int64 bytes = 0;
		if (__builtin_mul_overflow (len, __int64 (sizeof (TEMP<T>)), &bytes))
			bytes = 0;
		const __int64 &r1x = bytes;
		dynamic_assert (r1x > 0);
		const auto raw = raw_alloc<T> (std::size_t (bytes));
		const auto &r2x = raw;
		dynamic_assert (r2x != nullptr);
		const auto block = aligned_or_null<T> (raw);
		const auto &r3x = block;
		dynamic_assert (r3x != nullptr);
		return ScopedPtr<TEMP<T>[], GlobalHeap> (block);
	}

	// Returns a block from either form of alloc; null is ignored.
	template <class T>
	static void free (TEMP<T> *block) noexcept {
		if (block == nullptr)
			return;
		if constexpr (alignof (T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
			::operator delete (static_cast<void *> (block), std::align_val_t (alignof (T)), std::nothrow);
		else
			::operator delete (static_cast<void *> (block), std::nothrow);
	}

private:
	template <class T>
	static void *raw_alloc (std::size_t bytes) noexcept {
		if constexpr (alignof (T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
			return ::operator new (bytes, std::align_val_t (alignof (T)), std::nothrow);
		else
			return ::operator new (bytes, std::nothrow);
	}

	template <class T>
	static TEMP<T> *aligned_or_null (void *block) noexcept {
		if (reinterpret_cast<std::uintptr_t> (block) % alignof (T) != 0) {
			free (static_cast<TEMP<T> *> (block));
			return nullptr;
		}
		return static_cast<TEMP<T> *> (block);
	}
};

// Construction guard: destroys what was built in a ScopedPtr's storage when
// the building code is left by an exception. Taking the pointer over from the
// ScopedPtr disarms it.
template <class T>
class ScopedBuild {
public:
	explicit ScopedBuild (ScopedPtr<TEMP<T>, GlobalHeap> &owner) noexcept
		: mSlot (&owner.mPointer) {}

	ScopedBuild (const ScopedBuild &) = delete;
	ScopedBuild &operator= (const ScopedBuild &) = delete;

	template <class... ARGS>
	T &build (ARGS &&...args) {
		dynamic_assert (mSlot != nullptr && *mSlot != nullptr && mBuilt == 0);
		T *const ret = ::new (static_cast<void *> ((*mSlot)->mStorage)) T (std::forward<ARGS> (args)...);
		mBuilt = 1;
		return *ret;
	}

	~ScopedBuild () noexcept {
		if (mSlot == nullptr || *mSlot == nullptr)
			return;
		if (mBuilt > 0) {
			std::destroy_at ((*mSlot)->self ());
			mBuilt--;
		}
		mSlot = nullptr;
	}

private:
	TEMP<T> **mSlot;
	__int64 mBuilt = 0;
};

// Array form: elements are built from index 0 upward and destroyed last first.
template <class T>
class ScopedBuild<T[]> {
public:
	explicit ScopedBuild (ScopedPtr<TEMP<T>[], GlobalHeap> &owner) noexcept
		: mSlot (&owner.mPointer) {}

	ScopedBuild (const ScopedBuild &) = delete;
	ScopedBuild &operator= (const ScopedBuild &) = delete;

	// Builds the next element in place.
	template <class... ARGS>
	T &build (ARGS &&...args) {
		dynamic_assert (mSlot != nullptr && *mSlot != nullptr);
		T *const ret = ::new (static_cast<void *> ((*mSlot)[mBuilt].mStorage)) T (std::forward<ARGS> (args)...);
		mBuilt++;
		return *ret;
	}

	__int64 built () const noexcept {
		return mBuilt;
	}

	~ScopedBuild () noexcept {
		if (mSlot == nullptr || *mSlot == nullptr)
			return;
		while (mBuilt > 0) {
			std::destroy_at ((*mSlot)[mBuilt - 1].self ());
			mBuilt--;
		}
		mSlot = nullptr;
	}

private:
	TEMP<T> **mSlot;
	__int64 mBuilt = 0;
};

// Holds a lock-like target (lock / unlock) for the extent of a scope. A failed
// unlock ends the process: the destructor lets nothing out.
template <class T>
class ScopedGuard {
public:
	explicit ScopedGuard (T &target) {
		target.lock ();
		mTarget = &target;
	}

	ScopedGuard (const ScopedGuard &) = delete;
	ScopedGuard &operator= (const ScopedGuard &) = delete;

	~ScopedGuard () noexcept {
		if (mTarget == nullptr)
			return;
		release (mTarget);
		mTarget = nullptr;
	}

private:
	// Kept out of line so that the failure reaches the terminate handler as
	// the active exception, with its text.
	__attribute__ ((noinline)) static void release (T *target) {
		_CALL_TRY_ ([&] () { target->unlock (); }, [] () { dynamic_assert (false); });
	}

	T *mTarget = nullptr;
};

namespace Private {

// Builds one holder H in fresh, zero-filled heap storage; a failing
// construction frees the storage and passes its failure on.
template <class H, class... ARGS>
H *make_holder (ARGS &&...args) {
	auto storage = GlobalHeap::alloc (ARGVAR<TEMP<H>>);
	std::memset (static_cast<void *> (storage.to ()), 0, sizeof (TEMP<H>));
	ScopedBuild<H> guard (storage);
	H &ret = guard.build (std::forward<ARGS> (args)...);
	storage.take ();
	return &ret;
}

// The one release of every holder kind: destructor in place, then the block.
template <class H>
void destroy_holder (H *holder) noexcept {
	std::destroy_at (holder);
	GlobalHeap::free (reinterpret_cast<TEMP<H> *> (holder));
}

} // namespace Private

template <class T = void>
class AnyRef;

// The type-erased single owner: one holder, one value, moved and never copied.
template <>
class AnyRef<void> {
public:
	class Holder : public Interface {
	public:
		virtual __int64 type_mid () const noexcept = 0;
		virtual TYPEABI type_abi () const noexcept = 0;
		virtual Reference reference () const noexcept = 0;
		// A holder with a copy of the value, or an empty one when it cannot be copied.
		virtual AnyRef<void> clone () const = 0;
		virtual void destroy () noexcept = 0;
	};

	constexpr AnyRef () noexcept = default;

	AnyRef (AnyRef &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)) {}

	AnyRef &operator= (AnyRef &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old value: detach it first.
		Holder *const taken = std::exchange (that.mHolder, nullptr);
		Holder *const old = std::exchange (mHolder, taken);
		if (old != nullptr)
			old->destroy ();
		return *this;
	}

	~AnyRef () noexcept {
		if (mHolder == nullptr)
			return;
		std::exchange (mHolder, nullptr)->destroy ();
	}

	bool exist () const noexcept {
		return mHolder != nullptr;
	}

	__int64 type_mid () const {
		dynamic_assert (exist ());
		return mHolder->type_mid ();
	}

	AnyRef clone () const {
		if (mHolder == nullptr)
			return AnyRef ();
		return mHolder->clone ();
	}

	// The held value read as T, after its layout was verified.
	template <class T>
	T &to () {
		dynamic_assert (exist ());
		return SafeReference<T> (mHolder->reference ()).to ();
	}

	template <class T>
	const T &to () const {
		dynamic_assert (exist ());
		return SafeReference<const T> (mHolder->reference ()).to ();
	}

protected:
	explicit AnyRef (Holder *holder) noexcept
		: mHolder (holder) {}

	Holder *mHolder = nullptr;
};

template <class T>
class AnyRef : public AnyRef<void> {
public:
	struct Private {
		class PureHolder final : public AnyRef<void>::Holder {
		public:
			template <class... ARGS>
			explicit PureHolder (ARGS &&...args)
				: mValue (std::forward<ARGS> (args)...) {}

			__int64 type_mid () const noexcept override {
				return Class<T>::static_type_mid ();
			}

			TYPEABI type_abi () const noexcept override {
				return Class<T>::static_type_abi ();
			}

			Reference reference () const noexcept override {
				return Reference::make (const_cast<T &> (mValue));
			}

			AnyRef<void> clone () const override {
				if constexpr (std::is_copy_constructible_v<T>)
					return AnyRef<T> (Kelo::Private::make_holder<PureHolder> (mValue));
				else
					return AnyRef<void> ();
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

		private:
			T mValue;
		};
	};

	constexpr AnyRef () noexcept = default;

	template <class... ARGS>
	static AnyRef make (ARGS &&...args) {
		return AnyRef (Kelo::Private::make_holder<typename Private::PureHolder> (std::forward<ARGS> (args)...));
	}

	T &to () {
		return AnyRef<void>::to<T> ();
	}

	const T &to () const {
		return AnyRef<void>::to<T> ();
	}

private:
	explicit AnyRef (AnyRef<void>::Holder *holder) noexcept
		: AnyRef<void> (holder) {}
};

template <class>
class Function;

// A callable of one signature: a plain function, a callable object in a heap
// holder, or both (a lambda without captures). Moved, never copied; invoking
// only reads it, so several threads may invoke one Function at once.
template <class R, class... P>
class Function<R (P...)> {
public:
	using FUNCTION = R (P...);

	class Holder : public Interface {
	public:
		virtual Reference reference () const noexcept = 0;
		virtual R invoke (P &&...args) = 0;
		virtual void destroy () noexcept = 0;
	};

	struct Private {
		template <class L>
		class ImplHolder final : public Holder {
		public:
			template <class A>
			explicit ImplHolder (A &&callable)
				: mCallable (std::forward<A> (callable)) {}

			Reference reference () const noexcept override {
				return Reference::make (const_cast<L &> (mCallable));
			}

			// A result the signature has no room for is dropped.
			R invoke (P &&...args) override {
				if constexpr (std::is_void_v<R>)
					mCallable (std::forward<P> (args)...);
				else
					return mCallable (std::forward<P> (args)...);
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

		private:
			L mCallable;
		};
	};

	constexpr Function () noexcept = default;

	// A null function gives an empty Function.
	constexpr Function (FUNCTION *function) noexcept
		: mFunction (function) {}

	// Any other callable is kept in a holder; a plain function of exactly
	// this signature takes the constructor above.
	template <class L>
		requires (!std::is_same_v<std::remove_cvref_t<L>, Function> && std::is_invocable_r_v<R, std::decay_t<L> &, P...> && !(std::is_pointer_v<std::decay_t<L>> && std::is_convertible_v<std::decay_t<L>, FUNCTION *>))
	Function (L &&callable) {
		using D = std::decay_t<L>;
		using HOLDER = typename Private::template ImplHolder<D>;
		auto storage = GlobalHeap::alloc (ARGVAR<TEMP<HOLDER>>);
		std::memset (static_cast<void *> (storage.to ()), 0, sizeof (TEMP<HOLDER>));
		ScopedBuild<HOLDER> guard (storage);
		HOLDER &holder = guard.build (std::forward<L> (callable));
		const D &value = SafeReference<D> (holder.reference ()).to ();
		storage.take ();
		mHolder = &holder;
		if constexpr (std::is_empty_v<D> && std::is_convertible_v<const D &, FUNCTION *>)
			mFunction = static_cast<FUNCTION *> (value);
	}

	Function (const Function &) = delete;
	Function &operator= (const Function &) = delete;

	Function (Function &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)), mFunction (std::exchange (that.mFunction, nullptr)) {}

	Function &operator= (Function &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old callable: detach it first.
		Holder *const holder = std::exchange (that.mHolder, nullptr);
		FUNCTION *const function = std::exchange (that.mFunction, nullptr);
		Holder *const old = std::exchange (mHolder, holder);
		mFunction = function;
		if (old != nullptr)
			old->destroy ();
		return *this;
	}

	~Function () noexcept {
		mFunction = nullptr;
		if (mHolder == nullptr)
			return;
		std::exchange (mHolder, nullptr)->destroy ();
	}

	bool exist () const noexcept {
		return mHolder != nullptr || mFunction != nullptr;
	}

	// The plain function is called directly whenever there is one.
	R invoke (P... args) const {
		dynamic_assert (exist ());
		if (mFunction != nullptr)
			return mFunction (std::forward<P> (args)...);
		return mHolder->invoke (std::forward<P> (args)...);
	}

	FUNCTION &to () const & {
		dynamic_assert (mFunction != nullptr);
		return *mFunction;
	}

	FUNCTION &to () const && = delete;

private:
	Holder *mHolder = nullptr;
	FUNCTION *mFunction = nullptr;
};

template <class T>
class AutoRef;

// The single owner of one T built in place; C is 1 when T can be copied.
template <class T, __int64 C>
class AutoRef<SPECIALIZATION<T, ARGC<C>>> {
public:
	class Holder : public Interface {
	public:
		virtual Reference reference () const noexcept = 0;
		virtual void destroy () noexcept = 0;
	};

	struct Private {
		class PureHolder final : public Holder {
		public:
			template <class... ARGS>
			explicit PureHolder (ARGS &&...args)
				: mValue (std::forward<ARGS> (args)...) {}

			Reference reference () const noexcept override {
				return Reference::make (const_cast<T &> (mValue));
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

		private:
			T mValue;
		};
	};

	constexpr AutoRef () noexcept = default;

	AutoRef (AutoRef &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)) {}

	AutoRef &operator= (AutoRef &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old value: detach it first.
		Holder *const taken = std::exchange (that.mHolder, nullptr);
		Holder *const old = std::exchange (mHolder, taken);
		if (old != nullptr)
			old->destroy ();
		return *this;
	}

	~AutoRef () noexcept {
		if (mHolder == nullptr)
			return;
		std::exchange (mHolder, nullptr)->destroy ();
	}

	bool exist () const noexcept {
		return mHolder != nullptr;
	}

protected:
	explicit AutoRef (Holder *holder) noexcept
		: mHolder (holder) {}

	Holder *mHolder = nullptr;
};

template <class T>
class AutoRef : public AutoRef<SPECIALIZATION<T, ARGC<(std::is_copy_constructible_v<T> ? 1 : 0)>>> {
	using BASE = AutoRef<SPECIALIZATION<T, ARGC<(std::is_copy_constructible_v<T> ? 1 : 0)>>>;

public:
	using BASE::exist;

	constexpr AutoRef () noexcept = default;
	AutoRef (AutoRef &&) noexcept = default;
	AutoRef &operator= (AutoRef &&) noexcept = default;

	template <class... ARGS>
	static AutoRef make (ARGS &&...args) {
		return AutoRef (Kelo::Private::make_holder<typename BASE::Private::PureHolder> (std::forward<ARGS> (args)...));
	}

	T &to () {
		dynamic_assert (exist ());
		return SafeReference<T> (this->mHolder->reference ()).to ();
	}

	const T &to () const {
		dynamic_assert (exist ());
		return SafeReference<const T> (this->mHolder->reference ()).to ();
	}

	T *operator-> () {
		return &to ();
	}

	const T *operator-> () const {
		return &to ();
	}

private:
	explicit AutoRef (typename BASE::Holder *holder) noexcept
		: BASE (holder) {}
};

// One T shared by several owners of one thread through a plain use count.
template <class T>
class SharedRef {
public:
	class Holder : public Interface {
	public:
		virtual Reference reference () const noexcept = 0;
		virtual __int64 increase () noexcept = 0;
		virtual __int64 decrease () noexcept = 0;
		virtual void destroy () noexcept = 0;
	};

	struct Private {
		class PureHolder final : public Holder {
		public:
			template <class... ARGS>
			explicit PureHolder (ARGS &&...args)
				: mValue (std::forward<ARGS> (args)...) {}

			Reference reference () const noexcept override {
				return Reference::make (const_cast<T &> (mValue));
			}

			__int64 increase () noexcept override {
				return ++mUseCounter;
			}

			__int64 decrease () noexcept override {
				return --mUseCounter;
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

		private:
			T mValue;
			__int64 mUseCounter = 0;
		};
	};

	constexpr SharedRef () noexcept = default;

	SharedRef (const SharedRef &that) {
		aquire (that.mHolder);
	}

	SharedRef (SharedRef &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)) {}

	SharedRef &operator= (const SharedRef &that) {
		if (this != &that)
			aquire (that.mHolder);
		return *this;
	}

	SharedRef &operator= (SharedRef &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old value: detach it first.
		Holder *const taken = std::exchange (that.mHolder, nullptr);
		drop (std::exchange (mHolder, taken));
		return *this;
	}

	~SharedRef () noexcept {
		release ();
	}

	template <class... ARGS>
	static SharedRef make (ARGS &&...args) {
		SharedRef ret;
		ret.aquire (Kelo::Private::make_holder<typename Private::PureHolder> (std::forward<ARGS> (args)...));
		return ret;
	}

	bool exist () const noexcept {
		return mHolder != nullptr;
	}

	// Takes one use of the holder (null empties this), then drops the old
	// use: the holder may live inside the old value.
	void aquire (Holder *const &holder) {
		if (holder == mHolder)
			return;
		if (holder != nullptr) {
			const auto r1x = holder->increase ();
			dynamic_assert (r1x >= 1);
		}
		drop (std::exchange (mHolder, holder));
	}

	void release () noexcept {
		drop (std::exchange (mHolder, nullptr));
	}

	// Sharing does not make the value read-only.
	T &to () const {
		dynamic_assert (exist ());
		return SafeReference<T> (mHolder->reference ()).to ();
	}

private:
	static void drop (Holder *holder) noexcept {
		if (holder == nullptr)
			return;
		if (holder->decrease () <= 0)
			holder->destroy ();
	}

	Holder *mHolder = nullptr;
};

// The single owner of one T and of the release function applied to it when
// the owner ends. The value is set only by the init function; a failing init
// runs no release.
template <class T>
class UniqueRef {
public:
	class Holder : public Interface {
	public:
		virtual Reference reference () const noexcept = 0;
		virtual void release () = 0;
		virtual void destroy () noexcept = 0;
	};

	struct Private {
		template <class F>
		class ImplHolder final : public Holder {
		public:
			explicit ImplHolder (F &&release)
				: mValue (), mRelease (std::move (release)) {}

			Reference reference () const noexcept override {
				return Reference::make (const_cast<T &> (mValue));
			}

			void release () override {
				mRelease.invoke (mValue);
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

		private:
			T mValue;
			F mRelease;
		};
	};

	constexpr UniqueRef () noexcept = default;

	template <class INIT, class RELEASE>
	explicit UniqueRef (INIT &&init, RELEASE &&release) {
		using HOLDER = typename Private::template ImplHolder<Function<void (T &)>>;
		auto storage = GlobalHeap::alloc (ARGVAR<TEMP<HOLDER>>);
		Function<void (T &)> releaser (std::forward<RELEASE> (release));
		std::memset (static_cast<void *> (storage.to ()), 0, sizeof (TEMP<HOLDER>));
		ScopedBuild<HOLDER> guard (storage);
		HOLDER &holder = guard.build (std::move (releaser));
		T &me = SafeReference<T> (holder.reference ()).to ();
		std::forward<INIT> (init) (me);
		storage.take ();
		mHolder = &holder;
	}

	UniqueRef (const UniqueRef &) = delete;
	UniqueRef &operator= (const UniqueRef &) = delete;

	UniqueRef (UniqueRef &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)) {}

	// A release that fails ends the process.
	UniqueRef &operator= (UniqueRef &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old value: detach it first.
		Holder *const taken = std::exchange (that.mHolder, nullptr);
		finish (std::exchange (mHolder, taken));
		return *this;
	}

	~UniqueRef () noexcept {
		finish (std::exchange (mHolder, nullptr));
	}

	bool exist () const noexcept {
		return mHolder != nullptr;
	}

	const T &to () const {
		dynamic_assert (exist ());
		return SafeReference<const T> (mHolder->reference ()).to ();
	}

private:
	static void finish (Holder *holder) noexcept {
		if (holder == nullptr)
			return;
		release (holder);
		holder->destroy ();
	}

	// Kept out of line so that the failure reaches the terminate handler
	// as the active exception.
	__attribute__ ((noinline)) static void release (Holder *holder) {
		_CALL_TRY_ ([&] () { holder->release (); }, [] () { dynamic_assert (false); });
	}

	Holder *mHolder = nullptr;
};

// A non-owning pointer whose target must outlive every access.
template <class T>
class PhanRef {
public:
	constexpr PhanRef () noexcept = default;

	explicit constexpr PhanRef (T &target) noexcept
		: mPointer (std::addressof (target)) {}

	// A temporary does not outlive the reference.
	PhanRef (std::remove_const_t<T> &&) = delete;

	constexpr PhanRef (const PhanRef &) noexcept = default;
	constexpr PhanRef &operator= (const PhanRef &) noexcept = default;

	constexpr PhanRef (PhanRef &&that) noexcept
		: mPointer (std::exchange (that.mPointer, nullptr)) {}

	constexpr PhanRef &operator= (PhanRef &&that) noexcept {
		if (this != &that)
			mPointer = std::exchange (that.mPointer, nullptr);
		return *this;
	}

	constexpr ~PhanRef () noexcept {
		mPointer = nullptr;
	}

	constexpr bool exist () const noexcept {
		return mPointer != nullptr;
	}

	T &to () const {
		dynamic_assert (exist ());
		return *mPointer;
	}

private:
	T *mPointer = nullptr;
};

// Element-wise memory operations, each checking its length.
class BasicProc {
public:
	// std::memcpy of bytes that do not overlap. The C library copies mid-sized
	// blocks with the string-move instruction, which some processors (AMD Zen 3
	// among them) run more than ten times slower when the target lies 1 to 31
	// bytes past the source modulo a page. Such a copy goes in 64-byte pieces,
	// plain vector moves, instead; below 2 KB the library uses those anyway.
	static void copy_bytes (void *target, const void *source, const std::size_t &bytes) noexcept {
		const std::uintptr_t distance = (reinterpret_cast<std::uintptr_t> (target) - reinterpret_cast<std::uintptr_t> (source)) % 4096;
		if (bytes >= 2048 && distance != 0 && distance < 32) [[unlikely]]
			copy_in_pieces (static_cast<unsigned char *> (target), static_cast<const unsigned char *> (source), bytes);
		else
			std::memcpy (target, source, bytes);
	}

	template <class T>
	static void mem_copy (T *target, const T *source, const __int64 &len) {
		dynamic_assert (len >= 0);
		if (static_cast<const T *> (target) == source)
			return;
		const auto dst = ElementAddress::of (target);
		const auto src = ElementAddress::of (source);
		dynamic_assert (_ABS_ (dst - src) >= len);
		if constexpr (std::is_trivially_copyable_v<T>) {
			if (len > 0)
				copy_bytes (static_cast<void *> (target), static_cast<const void *> (source), std::size_t (len) * sizeof (T));
		} else {
			for (__int64 i = 0; i < len; i++)
				target[i] = source[i];
		}
	}

	template <class T>
	static void mem_move (T *dst, T *src, const __int64 &len) {
		dynamic_assert (len >= 0);
		if (dst == src)
			return;
		if constexpr (std::is_trivially_copyable_v<T>) {
			const std::size_t bytes = std::size_t (len) * sizeof (T);
			if (len > 0 && _ABS_ (ElementAddress::of (dst) - ElementAddress::of (src)) >= len)
				copy_bytes (static_cast<void *> (dst), static_cast<const void *> (src), bytes);
			else if (len > 0)
				std::memmove (static_cast<void *> (dst), static_cast<const void *> (src), bytes);
		} else if (std::less<T *> () (src, dst)) {
			for (__int64 i = len - 1; i >= 0; i--)
				dst[i] = std::move (src[i]);
		} else {
			for (__int64 i = 0; i < len; i++)
				dst[i] = std::move (src[i]);
		}
	}

	template <class T>
	static void mem_fill (T *dst, const __int64 &len, const T &value) {
		dynamic_assert (len >= 0);
		for (__int64 i = 0; i < len; i++)
			dst[i] = value;
	}

	template <class T>
	static __int64 mem_chr (const T *src, const __int64 &len, const T &value) {
		dynamic_assert (len >= 0);
		if constexpr (is_byte<T>) {
			const void *const hit = len > 0 ? std::memchr (src, static_cast<unsigned char> (value), std::size_t (len)) : nullptr;
			return hit == nullptr ? VAR_NONE : __int64 (static_cast<const T *> (hit) - src);
		}
		for (__int64 i = 0; i < len; i++)
			if (src[i] == value)
				return i;
		return VAR_NONE;
	}

	template <class T>
	static __int64 mem_rchr (const T *src, const __int64 &len, const T &value) {
		dynamic_assert (len >= 0);
		if constexpr (is_byte<T>) {
			const void *const hit = len > 0 ? ::memrchr (src, static_cast<unsigned char> (value), std::size_t (len)) : nullptr;
			return hit == nullptr ? VAR_NONE : __int64 (static_cast<const T *> (hit) - src);
		}
		for (__int64 i = len - 1; i >= 0; i--)
			if (src[i] == value)
				return i;
		return VAR_NONE;
	}

	template <class T>
	static bool mem_equal (const T *a, const T *b, const __int64 &len) {
		dynamic_assert (len >= 0);
		if (a == b)
			return true;
		if constexpr (std::is_scalar_v<T> && std::has_unique_object_representations_v<T>)
			return len == 0 || std::memcmp (a, b, std::size_t (len) * sizeof (T)) == 0;
		for (__int64 i = 0; i < len; i++)
			if (!(a[i] == b[i]))
				return false;
		return true;
	}

	// 64-bit FNV-1a over the elements, made non-negative.
	template <class T>
		requires std::is_integral_v<T>
	static __int64 mem_hash (const T *src, const __int64 &len) {
		dynamic_assert (len >= 0);
		std::uint64_t ret = 0xcbf29ce484222325ULL;
		for (__int64 i = 0; i < len; i++) {
			ret ^= std::uint64_t (std::make_unsigned_t<T> (src[i]));
			ret *= 0x100000001b3ULL;
		}
		return __int64 (ret & 0x7fffffffffffffffULL);
	}

private:
	[[gnu::noinline]] static void copy_in_pieces (unsigned char *target, const unsigned char *source, const std::size_t &bytes) noexcept {
		constexpr std::size_t PIECE = 64;
		std::size_t done = 0;
		for (; bytes - done >= PIECE; done += PIECE)
			std::memcpy (target + done, source + done, PIECE);
		std::memcpy (target + done, source + done, bytes - done);
	}

	template <class T>
	static constexpr bool is_byte = std::is_same_v<T, char> || std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>;

	// An element address whose difference is the element distance, defined
	// for blocks that are not parts of one array.
	struct ElementAddress {
		std::uintptr_t mAddress;
		std::uintptr_t mSize;

		template <class T>
		static ElementAddress of (const T *pointer) noexcept {
			return ElementAddress {reinterpret_cast<std::uintptr_t> (pointer), sizeof (T)};
		}

		friend __int64 operator- (const ElementAddress &a, const ElementAddress &b) noexcept {
			if (a.mAddress >= b.mAddress)
				return __int64 ((a.mAddress - b.mAddress) / a.mSize);
			return -__int64 ((b.mAddress - a.mAddress) / a.mSize);
		}
	};
};


template <class T, class SIZE>
class Buffer;

// Selects the owning buffers' constructor that leaves a new block unwritten:
// for storage whose owner writes every element before it reads one (slot
// blocks whose free slots hold no value, tables that are filled at once).
struct UNWRITTEN {};

// N elements in place.
template <class T, __int64 N>
class Buffer<T, ARGC<N>> {
	static_assert (N > 0, "an in-place buffer holds at least one element");

public:
	using SIZE = ARGC<N>;

	constexpr Buffer () = default;

	// The buffer has N elements whatever the length asked for.
	explicit Buffer (const __int64 &len) {
		dynamic_assert (len >= 0 && len <= SIZE::compile ());
	}

	constexpr __int64 size () const noexcept {
		return N;
	}

	T &get (const __int64 &index) & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	const T &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	// The element array as a whole, for the memory operations.
	T *self () & noexcept {
		return mBuffer;
	}

	const T *self () const & noexcept {
		return mBuffer;
	}

private:
	T mBuffer[N] {};
};

// A heap block of a length fixed at construction. Empty, or a holder that
// owns the block, the first element and a positive count.
template <class T>
class Buffer<T, ARGC<-1>> {
public:
	using SIZE = ARGC<-1>;

	class Holder : public Interface {
	public:
		virtual void destroy_block () noexcept = 0;
		virtual void destroy () noexcept = 0;
	};

	struct Private {
		class PureHolder final : public Holder {
		public:
			explicit PureHolder (TEMP<T> *block, const __int64 &size) noexcept
				: mBlock (block), mBuffer (block->self ()), mSize (size) {}

			// Elements first to last, then the block.
			void destroy_block () noexcept override {
				const __int64 count = mSize > 0 ? mSize : 0;
				if constexpr (!std::is_trivially_destructible_v<T>) {
					for (__int64 i = 0; i < count; i++)
						std::destroy_at (mBuffer + i);
				}
				GlobalHeap::free (mBlock);
				mBlock = nullptr;
				mBuffer = nullptr;
				mSize = 0;
			}

			void destroy () noexcept override {
				Kelo::Private::destroy_holder (this);
			}

			TEMP<T> *mBlock;
			T *mBuffer;
			__int64 mSize;
		};

		// len > 0 elements, each value-initialised in zero-filled storage
		// (copies of source[0 ... len - 1] when a source is given). A failure
		// destroys the elements built so far, last first, and frees all.
		static PureHolder *make_block (const __int64 &len, const T *source = nullptr) {
			auto storage = GlobalHeap::alloc (ARGVAR<TEMP<T>>, len);
			TEMP<T> *const block = storage.to ();
			const std::size_t bytes = std::size_t (len) * sizeof (TEMP<T>);
			ScopedBuild<T[]> elements (storage);
			if (source == nullptr) {
				std::memset (static_cast<void *> (block), 0, bytes);
				if constexpr (!(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>)) {
					for (__int64 i = 0; i < len; i++)
						elements.build ();
				}
			} else if constexpr (std::is_trivially_copyable_v<T>) {
				BasicProc::copy_bytes (static_cast<void *> (block), static_cast<const void *> (source), bytes);
			} else if constexpr (std::is_copy_constructible_v<T>) {
				std::memset (static_cast<void *> (block), 0, bytes);
				for (__int64 i = 0; i < len; i++)
					elements.build (source[i]);
			}
			PureHolder *const ret = Kelo::Private::make_holder<PureHolder> (block, len);
			storage.take ();
			return ret;
		}

		// len > 0 elements of a type without construction, left unwritten.
		static PureHolder *make_unwritten_block (const __int64 &len) {
			static_assert (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "unwritten storage holds plain values");
			auto storage = GlobalHeap::alloc (ARGVAR<TEMP<T>>, len);
			PureHolder *const ret = Kelo::Private::make_holder<PureHolder> (storage.to (), len);
			storage.take ();
			return ret;
		}

		static void release (Holder *&holder, T *&buffer, __int64 &size) noexcept {
			if (holder != nullptr && buffer != nullptr) {
				holder->destroy_block ();
				holder->destroy ();
			}
			holder = nullptr;
			buffer = nullptr;
			size = 0;
		}
	};

	constexpr Buffer () noexcept = default;

	explicit Buffer (const __int64 &len) {
		if (len == 0)
			return;
		dynamic_assert (len > 0);
		PureHolder *const block = Private::make_block (len);
		mHolder = block;
		mBuffer = block->mBuffer;
		mSize = len;
	}

	// len elements whose contents are left unwritten (plain types only).
	explicit Buffer (const __int64 &len, const UNWRITTEN &) {
		if (len == 0)
			return;
		dynamic_assert (len > 0);
		PureHolder *const block = Private::make_unwritten_block (len);
		mHolder = block;
		mBuffer = block->mBuffer;
		mSize = len;
	}

	Buffer (const Buffer &) = delete;
	Buffer &operator= (const Buffer &) = delete;

	Buffer (Buffer &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)), mBuffer (std::exchange (that.mBuffer, nullptr)), mSize (std::exchange (that.mSize, 0)) {}

	Buffer &operator= (Buffer &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old elements: detach it first.
		Holder *holder = std::exchange (that.mHolder, nullptr);
		T *buffer = std::exchange (that.mBuffer, nullptr);
		__int64 size = std::exchange (that.mSize, 0);
		std::swap (mHolder, holder);
		std::swap (mBuffer, buffer);
		std::swap (mSize, size);
		Private::release (holder, buffer, size);
		return *this;
	}

	~Buffer () noexcept {
		Private::release (mHolder, mBuffer, mSize);
	}

	__int64 size () const noexcept {
		return mSize;
	}

	T &get (const __int64 &index) & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	const T &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	// The same checked access, for records kept in a buffer.
	T &operator[] (const __int64 &index) & {
		return get (index);
	}

	const T &operator[] (const __int64 &index) const & {
		return get (index);
	}

	T *self () & noexcept {
		return mBuffer;
	}

	const T *self () const & noexcept {
		return mBuffer;
	}

	// A fixed-length buffer never grows: a container built on it is full.
	Buffer<T, ARGC<-2>> expand (const __int64 &len) const {
		(void) len;
		dynamic_assert (false);
		return Buffer<T, ARGC<-2>> ();
	}

private:
	using PureHolder = typename Private::PureHolder;

	Holder *mHolder = nullptr;
	T *mBuffer = nullptr;
	__int64 mSize = 0;
};

// The growable heap buffer of a type that cannot be copied. Its owner grows
// it by building a longer one and moving the elements over.
template <class T>
class Buffer<SPECIALIZATION<T, ARGC<0>>, ARGC<-2>> {
public:
	using SIZE = ARGC<-2>;
	using Holder = typename Buffer<T, ARGC<-1>>::Holder;

	constexpr Buffer () noexcept = default;

	explicit Buffer (const __int64 &len) {
		if (len == 0)
			return;
		dynamic_assert (len > 0);
		auto *const block = BLOCK::make_block (len);
		mHolder = block;
		mBuffer = block->mBuffer;
		mSize = len;
	}

	explicit Buffer (const __int64 &len, const UNWRITTEN &) {
		if (len == 0)
			return;
		dynamic_assert (len > 0);
		auto *const block = BLOCK::make_unwritten_block (len);
		mHolder = block;
		mBuffer = block->mBuffer;
		mSize = len;
	}

	Buffer (Buffer &&that) noexcept
		: mHolder (std::exchange (that.mHolder, nullptr)), mBuffer (std::exchange (that.mBuffer, nullptr)), mSize (std::exchange (that.mSize, 0)) {}

	Buffer &operator= (Buffer &&that) noexcept {
		if (this == &that)
			return *this;
		// The source may live inside the old elements: detach it first.
		Holder *holder = std::exchange (that.mHolder, nullptr);
		T *buffer = std::exchange (that.mBuffer, nullptr);
		__int64 size = std::exchange (that.mSize, 0);
		std::swap (mHolder, holder);
		std::swap (mBuffer, buffer);
		std::swap (mSize, size);
		BLOCK::release (holder, buffer, size);
		return *this;
	}

	~Buffer () noexcept {
		BLOCK::release (mHolder, mBuffer, mSize);
	}

protected:
	using BLOCK = typename Buffer<T, ARGC<-1>>::Private;

	Holder *mHolder = nullptr;
	T *mBuffer = nullptr;
	__int64 mSize = 0;
};

// The growable heap buffer of a copyable type: copies are deep.
template <class T>
class Buffer<SPECIALIZATION<T, ARGC<1>>, ARGC<-2>> : public Buffer<SPECIALIZATION<T, ARGC<0>>, ARGC<-2>> {
	using BASE = Buffer<SPECIALIZATION<T, ARGC<0>>, ARGC<-2>>;

public:
	constexpr Buffer () noexcept = default;

	explicit Buffer (const __int64 &len)
		: BASE (len) {}

	explicit Buffer (const __int64 &len, const UNWRITTEN &tag)
		: BASE (len, tag) {}

	Buffer (const Buffer &that)
		: BASE () {
		if (that.mSize == 0)
			return;
		dynamic_assert (that.mSize > 0);
		auto *const block = BASE::BLOCK::make_block (that.mSize, that.mBuffer);
		this->mHolder = block;
		this->mBuffer = block->mBuffer;
		this->mSize = that.mSize;
	}

	Buffer (Buffer &&) noexcept = default;

	// The copy is made before the old elements go, so the source may live
	// inside them; a failed copy leaves this buffer as it was.
	Buffer &operator= (const Buffer &that) {
		if (this == &that)
			return *this;
		Buffer copy (that);
		BASE::operator= (std::move (copy));
		return *this;
	}

	Buffer &operator= (Buffer &&) noexcept = default;
};

template <class T>
class Buffer<T, ARGC<-2>> : public Buffer<SPECIALIZATION<T, ARGC<(std::is_copy_constructible_v<T> ? 1 : 0)>>, ARGC<-2>> {
	using BASE = Buffer<SPECIALIZATION<T, ARGC<(std::is_copy_constructible_v<T> ? 1 : 0)>>, ARGC<-2>>;

public:
	constexpr Buffer () noexcept = default;

	explicit Buffer (const __int64 &len)
		: BASE (len) {}

	// len elements whose contents are left unwritten (plain types only).
	explicit Buffer (const __int64 &len, const UNWRITTEN &tag)
		: BASE (len, tag) {}

	__int64 size () const noexcept {
		return this->mSize;
	}

	T &get (const __int64 &index) & {
		dynamic_assert (index >= 0 && index < size ());
		return this->mBuffer[index];
	}

	const T &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return this->mBuffer[index];
	}

	// The same checked access, for records kept in a buffer.
	T &operator[] (const __int64 &index) & {
		return get (index);
	}

	const T &operator[] (const __int64 &index) const & {
		return get (index);
	}

	T *self () & noexcept {
		return this->mBuffer;
	}

	const T *self () const & noexcept {
		return this->mBuffer;
	}
};

// A read-only view of elements owned elsewhere; it frees nothing.
template <class T>
class Buffer<T, ARGC<-4>> {
public:
	using SIZE = ARGC<-4>;

	constexpr Buffer () noexcept = default;

	explicit Buffer (ARGVF<ARGVP<ARGC<0>>> &, const T *buffer, const __int64 &size_) {
		if (size_ == 0)
			return;
		dynamic_assert (size_ > 0);
		dynamic_assert (buffer != nullptr);
		mBuffer = buffer;
		mSize = size_;
	}

	// Another view of the same elements.
	Buffer (const Buffer &that) noexcept
		: mBuffer (that.mBuffer), mSize (that.mSize) {}

	Buffer &operator= (const Buffer &that) noexcept {
		if (this == &that)
			return *this;
		end_view ();
		mBuffer = that.mBuffer;
		mSize = that.mSize;
		return *this;
	}

	Buffer (Buffer &&that) noexcept
		: mPointer (std::exchange (that.mPointer, nullptr)), mBuffer (std::exchange (that.mBuffer, nullptr)), mSize (std::exchange (that.mSize, 0)) {}

	Buffer &operator= (Buffer &&that) noexcept {
		if (this == &that)
			return *this;
		end_view ();
		mPointer = std::exchange (that.mPointer, nullptr);
		mBuffer = std::exchange (that.mBuffer, nullptr);
		mSize = std::exchange (that.mSize, 0);
		return *this;
	}

	~Buffer () noexcept {
		end_view ();
	}

	__int64 size () const noexcept {
		return mSize;
	}

	const T &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	const T *self () const & noexcept {
		return mBuffer;
	}

private:
	// A view never owns its elements (mPointer stays null).
	void end_view () noexcept {
		if (mBuffer != nullptr)
			dynamic_assert (mPointer == nullptr);
		mPointer = nullptr;
		mBuffer = nullptr;
		mSize = 0;
	}

	void *mPointer = nullptr;
	const T *mBuffer = nullptr;
	__int64 mSize = 0;
};

// A writable view of elements owned elsewhere; it frees nothing.
template <class T>
class Buffer<T, ARGC<-5>> {
public:
	using SIZE = ARGC<-5>;

	constexpr Buffer () noexcept = default;

	explicit Buffer (ARGVF<ARGVP<ARGC<0>>> &, T *buffer, const __int64 &size_) {
		if (size_ == 0)
			return;
		dynamic_assert (size_ > 0);
		dynamic_assert (buffer != nullptr);
		mBuffer = buffer;
		mSize = size_;
	}

	Buffer (const Buffer &) = delete;
	Buffer &operator= (const Buffer &) = delete;

	Buffer (Buffer &&that) noexcept
		: mPointer (std::exchange (that.mPointer, nullptr)), mBuffer (std::exchange (that.mBuffer, nullptr)), mSize (std::exchange (that.mSize, 0)) {}

	Buffer &operator= (Buffer &&that) noexcept {
		if (this == &that)
			return *this;
		end_view ();
		mPointer = std::exchange (that.mPointer, nullptr);
		mBuffer = std::exchange (that.mBuffer, nullptr);
		mSize = std::exchange (that.mSize, 0);
		return *this;
	}

	~Buffer () noexcept {
		end_view ();
	}

	__int64 size () const noexcept {
		return mSize;
	}

	// Writable through a const view: the view is not the owner.
	T &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return mBuffer[index];
	}

	T *self () const & noexcept {
		return mBuffer;
	}

private:
	void end_view () noexcept {
		if (mBuffer != nullptr)
			dynamic_assert (mPointer == nullptr);
		mPointer = nullptr;
		mBuffer = nullptr;
		mSize = 0;
	}

	void *mPointer = nullptr;
	T *mBuffer = nullptr;
	__int64 mSize = 0;
};

} // namespace Kelo

// Slot allocator: values of one type in stable slots of one heap buffer, with
// the free slots chained through the slots themselves. The slots that were
// never used since the storage was made or cleared are not chained: they are
// the tail [mFresh, mSize) and end the free list in ascending order.
namespace Kelo {

namespace Private {

// A 64-bit sum that wraps instead of overflowing, for the capacity checks.
struct WRAPPED_INT64 {
	__int64 mValue;

	friend constexpr WRAPPED_INT64 operator+ (const __int64 &a, const WRAPPED_INT64 &b) noexcept {
		return WRAPPED_INT64 {__int64 (std::uint64_t (a) + std::uint64_t (b.mValue))};
	}

	friend constexpr bool operator> (const WRAPPED_INT64 &a, const __int64 &b) noexcept {
		return a.mValue > b;
	}
};

// The capacity a full container grows to: max (2n, n + 256), saturated (a
// saturated size then fails the heap's size check).
constexpr __int64 grown_size (const __int64 &size) noexcept {
	__int64 ret = 0;
	if (size >= 256) {
		if (__builtin_mul_overflow (size, __int64 (2), &ret))
			ret = std::numeric_limits<__int64>::max ();
	} else {
		ret = size + 256;
	}
	return ret;
}

} // namespace Private

template <class T, class SIZE>
class Allocator {
	static_assert (SIZE::compile () == -1 || SIZE::compile () == -2, "slot storage is a fixed or a growable heap buffer");
	static constexpr bool GROWABLE = SIZE::compile () == -2;
	static constexpr bool COPYABLE = GROWABLE && std::is_copy_constructible_v<T>;

public:
	struct NODE_PACK {
		TEMP<T> mValue;
		// VAR_USED while the slot holds a value, else the next free slot
		__int64 mNext;
	};

	Allocator () noexcept = default;

	explicit Allocator (const __int64 &len)
		: mAllocator (len, UNWRITTEN ()) {
		mSize = mAllocator.size ();
		mFree = mSize > 0 ? 0 : VAR_NONE;
	}

	// Same capacity, same used slots, same free list.
	Allocator (const Allocator &that) requires COPYABLE
		: mAllocator (that.mAllocator.size (), UNWRITTEN ()), mFresh (that.mFresh) {
		if constexpr (std::is_trivially_copyable_v<T>) {
			BasicProc::mem_copy (mAllocator.self (), that.mAllocator.self (), that.mFresh);
		} else {
			// mSize counts the slots copied, so a failing copy destroys exactly those
			try {
				for (__int64 k = 0; k < that.mFresh; k++) {
					const NODE_PACK &slot = that.mAllocator[k];
					if (slot.mNext == VAR_USED)
						build (mAllocator[k], *slot.mValue.self ());
					mAllocator[k].mNext = slot.mNext;
					mSize = k + 1;
				}
			} catch (...) {
				destroy_values ();
				throw;
			}
		}
		mSize = that.mSize;
		mLength = that.mLength;
		mFree = that.mFree;
	}

	Allocator (Allocator &&that) noexcept requires GROWABLE
		: mAllocator (std::move (that.mAllocator)), mSize (std::exchange (that.mSize, 0)), mLength (std::exchange (that.mLength, 0)), mFree (std::exchange (that.mFree, VAR_NONE)), mFresh (std::exchange (that.mFresh, 0)) {}

	Allocator &operator= (const Allocator &that) requires COPYABLE {
		if (this == &that)
			return *this;
		Allocator copy (that);
		return *this = std::move (copy);
	}

	// The source may live inside one of the old values: it is taken first.
	Allocator &operator= (Allocator &&that) noexcept requires GROWABLE {
		if (this == &that)
			return *this;
		Allocator taken (std::move (that));
		destroy_values ();
		mAllocator = std::move (taken.mAllocator);
		mSize = std::exchange (taken.mSize, 0);
		mLength = std::exchange (taken.mLength, 0);
		mFree = std::exchange (taken.mFree, VAR_NONE);
		mFresh = std::exchange (taken.mFresh, 0);
		return *this;
	}

	~Allocator () noexcept {
		destroy_values ();
	}

	__int64 size () const noexcept {
		return mSize;
	}

	__int64 length () const noexcept {
		return mLength;
	}

	bool used (const __int64 &index) const {
		const NODE_PACK &slot = mAllocator.get (index);
		return index < mFresh && slot.mNext == VAR_USED;
	}

	// A used slot below mFresh passes with one test; anything else takes
	// the checks in their order (bounds, then use).
	T &get (const __int64 &index) {
		if (!used_fast (index)) [[unlikely]]
			dynamic_assert (used (index));
		return *mAllocator.self ()[index].mValue.self ();
	}

	const T &get (const __int64 &index) const {
		if (!used_fast (index)) [[unlikely]]
			dynamic_assert (used (index));
		return *mAllocator.self ()[index].mValue.self ();
	}

	// The value of a slot that its owner's own links name, used for as long
	// as the owner's invariants hold: no check, for walks over those links.
	T &linked (const __int64 &index) noexcept {
		return *mAllocator.self ()[index].mValue.self ();
	}

	const T &linked (const __int64 &index) const noexcept {
		return *mAllocator.self ()[index].mValue.self ();
	}

	// Builds a T in a free slot (growing first when none is free) and returns
	// the slot. A failing construction leaves the allocator as it was.
	template <class... ARGS>
	__int64 alloc (ARGS &&...args) {
		if (mFree == VAR_NONE) [[unlikely]]
			grow (std::forward<ARGS> (args)...);
		else
			build (mAllocator.self ()[mFree], std::forward<ARGS> (args)...);
		// mFree is a slot of the storage: the free list holds nothing else.
		// The chained slots come first; their last link leads to mFresh.
		const __int64 ret = mFree;
		NODE_PACK &slot = mAllocator.self ()[ret];
		if (ret == mFresh) {
			mFresh++;
			mFree = mFresh < mSize ? mFresh : VAR_NONE;
		} else {
			mFree = slot.mNext;
		}
		slot.mNext = VAR_USED;
		mLength++;
		return ret;
	}

	// The slot the next alloc takes when that slot was never used and no
	// growth comes first, else VAR_NONE.
	__int64 next_fresh () const noexcept {
		return mFree == mFresh ? mFree : VAR_NONE;
	}

	// alloc when next_fresh () names a slot: the same effect, with every
	// field read before the value is stored (a value of the same type as
	// the fields would otherwise make the compiler read them again).
	template <class... ARGS>
	__int64 alloc_fresh (ARGS &&...args) {
		const __int64 ret = mFresh;
		const __int64 fresh = ret + 1;
		const __int64 free = fresh < mSize ? fresh : VAR_NONE;
		const __int64 length = mLength + 1;
		NODE_PACK &slot = mAllocator.self ()[ret];
		build (slot, std::forward<ARGS> (args)...);
		slot.mNext = VAR_USED;
		mFresh = fresh;
		mFree = free;
		mLength = length;
		return ret;
	}

	// The slot must be used; the slot becomes the head of the free list.
	void free (const __int64 &index) noexcept {
		dynamic_assert (used (index));
		NODE_PACK &slot = mAllocator.self ()[index];
		std::destroy_at (slot.mValue.self ());
		slot.mNext = mFree;
		mFree = index;
		mLength--;
	}

	// Every value destroyed (highest slot first), every slot free again,
	// lowest index first.
	void clear () noexcept {
		if constexpr (!std::is_trivially_destructible_v<T>) {
			for (__int64 k = mFresh - 1; k >= 0; k--) {
				NODE_PACK &slot = mAllocator.self ()[k];
				if (slot.mNext == VAR_USED)
					std::destroy_at (slot.mValue.self ());
			}
		}
		mLength = 0;
		mFresh = 0;
		mFree = mSize > 0 ? 0 : VAR_NONE;
	}

	// Makes sure at least len slots are free; the new slots come first in the
	// free list.
	void reserve (const __int64 &len) {
		dynamic_assert (len >= 0);
		const __int64 spare = mSize - mLength;
		if (len <= spare)
			return;
		const __int64 missing = len - spare;
		const Private::WRAPPED_INT64 r3x {missing};
		dynamic_assert (mSize + r3x > mSize);
		if constexpr (!GROWABLE) {
			(void) mAllocator.expand (mSize + missing);
		} else {
			SLOTS grown (mSize + missing, UNWRITTEN ());
			relocate (grown, mAllocator, mFresh);
			std::swap (mAllocator, grown);
			destroy_moved (grown, mFresh);
			if (mFree == VAR_NONE) {
				// nothing was free: the new slots are the whole free list
				mFree = mSize;
				mSize = mAllocator.size ();
				return;
			}
			// the old untouched tail is chained behind the older free slots,
			// and the new slots in front of them all
			link_free_slots (mFresh, mSize, VAR_NONE);
			chain_free_slots (mSize, mFree);
		}
	}

	// Shrinks the storage to the used slots when they form a prefix.
	void clean () requires GROWABLE {
		__int64 used = mFresh;
		while (used > 0 && mAllocator[used - 1].mNext != VAR_USED)
			used--;
		if (used == mSize)
			return;
		const __int64 &r1x = used;
		dynamic_assert (r1x == mLength);
		for (__int64 i = 0; i < used; i++)
			dynamic_assert (mAllocator[i].mNext == VAR_USED);
		SLOTS shrunk (used, UNWRITTEN ());
		relocate (shrunk, mAllocator, used);
		std::swap (mAllocator, shrunk);
		destroy_moved (shrunk, used);
		mSize = used;
		mFresh = used;
		mFree = VAR_NONE;
	}

	// The slot of a reference to a used value of this allocator, else VAR_NONE.
	__int64 index_of (const T &item) const noexcept {
		if (mSize == 0)
			return VAR_NONE;
		const auto address = reinterpret_cast<std::uintptr_t> (std::addressof (item));
		const auto base = reinterpret_cast<std::uintptr_t> (mAllocator.self ());
		if (address < base)
			return VAR_NONE;
		const std::uintptr_t offset = address - base;
		if (offset % sizeof (NODE_PACK) != offsetof (NODE_PACK, mValue) || offset / sizeof (NODE_PACK) >= std::uintptr_t (mSize))
			return VAR_NONE;
		const __int64 ret = __int64 (offset / sizeof (NODE_PACK));
		if (ret >= mFresh || mAllocator.self ()[ret].mNext != VAR_USED)
			return VAR_NONE;
		return ret;
	}

private:
	// The slot buffer, indexed with the buffer's verified access. A new
	// block is left unwritten: a slot's link word is written before it is read
	// (slots from mFresh up are never read), and a value's storage is zeroed
	// when the value is built in it.
	class SLOTS : public Buffer<NODE_PACK, SIZE> {
	public:
		using Buffer<NODE_PACK, SIZE>::Buffer;

		NODE_PACK &operator[] (const __int64 &index) & {
			return this->get (index);
		}

		const NODE_PACK &operator[] (const __int64 &index) const & {
			return this->get (index);
		}
	};

	// used (index) for an index inside the storage, without its bounds check
	// (mFresh never passes the capacity).
	bool used_fast (const __int64 &index) const noexcept {
		return std::uint64_t (index) < std::uint64_t (mFresh) && mAllocator.self ()[index].mNext == VAR_USED;
	}

	// The slot's storage is zeroed before the value is built in it.
	template <class... ARGS>
	static void build (NODE_PACK &slot, ARGS &&...args) {
		std::memset (static_cast<void *> (slot.mValue.mStorage), 0, sizeof (T));
		::new (static_cast<void *> (slot.mValue.mStorage)) T (std::forward<ARGS> (args)...);
	}

	// No free slot: new storage, the new value built in its first new slot
	// before anything moves (the arguments may refer to an old value). Every
	// old slot is used, so mFresh is mSize and the new slots are the tail.
	template <class... ARGS>
	void grow (ARGS &&...args) {
		if constexpr (!GROWABLE) {
			(void) mAllocator.expand (mSize);
		} else {
			SLOTS grown (Private::grown_size (mSize), UNWRITTEN ());
			build (grown[mSize], std::forward<ARGS> (args)...);
			try {
				relocate (grown, mAllocator, mSize);
			} catch (...) {
				std::destroy_at (grown[mSize].mValue.self ());
				throw;
			}
			std::swap (mAllocator, grown);
			destroy_moved (grown, mSize);
			mFree = mSize;
			mSize = mAllocator.size ();
		}
	}

	// Moves the values of slots [0, count) to the same slots of fresh storage
	// and copies every link word. A type whose move may throw is copied, so
	// a failure leaves the source whole.
	static void relocate (SLOTS &to, SLOTS &from, const __int64 &count) {
		if constexpr (std::is_trivially_copyable_v<T>) {
			BasicProc::mem_copy (to.self (), from.self (), count);
		} else {
			__int64 k = 0;
			try {
				for (; k < count; k++) {
					NODE_PACK &slot = from[k];
					if (slot.mNext == VAR_USED) {
						if constexpr (std::is_nothrow_move_constructible_v<T> || !std::is_copy_constructible_v<T>)
							build (to[k], std::move (*slot.mValue.self ()));
						else
							build (to[k], std::as_const (*slot.mValue.self ()));
					}
					to[k].mNext = slot.mNext;
				}
			} catch (...) {
				destroy_moved (to, k);
				throw;
			}
		}
	}

	static void destroy_moved (SLOTS &slots, const __int64 &count) noexcept {
		if constexpr (!std::is_trivially_destructible_v<T>) {
			for (__int64 k = count - 1; k >= 0; k--) {
				NODE_PACK &slot = slots.self ()[k];
				if (slot.mNext == VAR_USED)
					std::destroy_at (slot.mValue.self ());
			}
		}
	}

	// Links slots [from, capacity) in front of head, lowest index first; no
	// slot is left untouched.
	void chain_free_slots (const __int64 &from, const __int64 &head) {
		const __int64 capacity = mAllocator.size ();
		dynamic_assert (from >= 0);
		mFree = link_free_slots (from, capacity, head);
		mSize = capacity;
		mFresh = capacity;
	}

	// Links slots [from, to) in front of head; returns the new head.
	__int64 link_free_slots (const __int64 &from, const __int64 &to, const __int64 &head) noexcept {
		__int64 link = head;
		NODE_PACK *const slots = mAllocator.self ();
		for (__int64 k = to - 1; k >= from; k--) {
			slots[k].mNext = link;
			link = k;
		}
		return link;
	}

	// The used values from the highest slot down; mSize follows the count.
	void destroy_values () noexcept {
		if constexpr (std::is_trivially_destructible_v<T>)
			mSize = 0;
		if (mSize > mFresh)
			mSize = mFresh;
		for (__int64 k = mSize - 1; k >= 0; k--) {
			NODE_PACK &slot = mAllocator.self ()[k];
			if (slot.mNext == VAR_USED)
				std::destroy_at (slot.mValue.self ());
			mSize = k;
		}
		mLength = 0;
		mFree = VAR_NONE;
		mFresh = 0;
	}

	SLOTS mAllocator;
	__int64 mSize = 0;
	__int64 mLength = 0;
	__int64 mFree = VAR_NONE;
	// slots from here up were never used and are not chained
	__int64 mFresh = 0;
};

} // namespace Kelo
