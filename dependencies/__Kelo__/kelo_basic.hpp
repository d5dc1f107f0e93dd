#pragma once

// The global heap, construction guards, scoped guards and memory operations.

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
		const auto r1x = raw_alloc<T> (sizeof (TEMP<T>));
		dynamic_assert (r1x != nullptr);
		const auto r2x = aligned_or_null<T> (r1x);
		dynamic_assert (r2x != nullptr);
		return ScopedPtr<TEMP<T>, GlobalHeap> (r2x);
	}

	template <class T>
	static ScopedPtr<TEMP<T>[], GlobalHeap> alloc (ARGVF<TEMP<T>> &, const __int64 &len) {
		dynamic_assert (len > 0);
		__int64 r1x = 0;
		if (__builtin_mul_overflow (len, __int64 (sizeof (TEMP<T>)), &r1x))
			r1x = 0;
		dynamic_assert (r1x > 0);
		const auto r2x = raw_alloc<T> (std::size_t (r1x));
		dynamic_assert (r2x != nullptr);
		const auto r3x = aligned_or_null<T> (r2x);
		dynamic_assert (r3x != nullptr);
		return ScopedPtr<TEMP<T>[], GlobalHeap> (r3x);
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
		_CALL_TRY_ ([&] () { mTarget->unlock (); }, [] () { dynamic_assert (false); });
		mTarget = nullptr;
	}

private:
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

// Element-wise memory operations, each checking its length.
class BasicProc {
public:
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
				std::memcpy (static_cast<void *> (target), static_cast<const void *> (source), std::size_t (len) * sizeof (T));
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
			if (len > 0)
				std::memmove (static_cast<void *> (dst), static_cast<const void *> (src), std::size_t (len) * sizeof (T));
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

} // namespace Kelo
