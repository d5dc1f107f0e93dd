#pragma once

// The containers: arrays and index ranges, the array list, the linked list,
// the ring deque, the min-heap, the ordered set, the insertion-ordered set,
// the hash set and the bit set. Node containers keep their nodes in the slots
// of an Allocator and link them by slot index.

#include "kelo_basic.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

namespace Kelo {

inline constexpr __int64 VAR32_MIN = -0x7FFFFFFF - 1;
inline constexpr __int64 VAR32_MAX = 0x7FFFFFFF;

// A standard-library count as the library's signed 64-bit length.
template <class T>
	requires std::is_integral_v<T>
constexpr __int64 LENGTH (const T &value) noexcept {
	return __int64 (value);
}

// A plain pair, copied member by member.
template <class A, class B>
struct PACK {
	A mP1;
	B mP2;

	bool operator== (const PACK &) const = default;
};

namespace Private {

// Three-way key order: a key type's own compare when it has one, else its
// less-than (keys are equal when neither is less).
template <class K>
inline __int64 key_compare (const K &a, const K &b) {
	if constexpr (requires { a.compare (b); }) {
		const auto order = a.compare (b);
		return order < 0 ? -1 : (order > 0 ? 1 : 0);
	} else {
		if (a < b)
			return -1;
		if (b < a)
			return 1;
		return 0;
	}
}

// Non-negative key hash: a character's unsigned value, an integer with its
// sign bit cleared, else the key's own hash ().
template <class K>
inline __int64 key_hash (const K &key) {
	if constexpr (std::is_enum_v<K>) {
		return key_hash (std::underlying_type_t<K> (key));
	} else if constexpr (std::is_integral_v<K>) {
		using U = std::make_unsigned_t<K>;
		return __int64 (std::uint64_t (U (key)) & 0x7FFFFFFFFFFFFFFFULL);
	} else {
		return key.hash ();
	}
}

// a + b, saturated at the largest value (the heap then refuses the size).
inline __int64 saturated_sum (const __int64 &a, const __int64 &b) noexcept {
	__int64 ret = 0;
	if (__builtin_add_overflow (a, b, &ret))
		ret = std::numeric_limits<__int64>::max ();
	return ret;
}

} // namespace Private

// A walk over a container: a non-owning reference to the container and a
// position. The container gives the element at a position (iterator_peek)
// and the position after it (iterator_next); both steps assert "exist ()".
template <class BASE>
class ArrayIterator {
public:
	ArrayIterator () = default;

	explicit ArrayIterator (BASE &base, const __int64 &index)
		: mBase (base), mIndex (index) {}

	decltype (auto) peek () const {
		return mBase.to ().iterator_peek (mIndex);
	}

	void next () {
		mIndex = mBase.to ().iterator_next (mIndex);
	}

	__int64 index () const noexcept {
		return mIndex;
	}

	decltype (auto) operator* () const {
		return peek ();
	}

	ArrayIterator &operator++ () {
		next ();
		return *this;
	}

	bool operator== (const ArrayIterator &that) const noexcept {
		return mIndex == that.mIndex;
	}

private:
	PhanRef<BASE> mBase;
	__int64 mIndex = VAR_NONE;
};

template <class T, class SIZE>
class Array {
	static_assert (SIZE::compile () > 0 || SIZE::compile () == -2, "an array is fixed (N > 0) or variable (ARGC<-2>)");
	static constexpr bool FIXED = SIZE::compile () > 0;

public:
	using ITERATOR = ArrayIterator<Array>;
	using CONST_ITERATOR = ArrayIterator<const Array>;

	// Fixed: N value-initialised elements. Variable: empty, no storage.
	Array () = default;

	explicit Array (const __int64 &len) requires (!FIXED)
		: mArray (len) {}

	// len elements left unwritten, for plain values about to be overwritten.
	explicit Array (const __int64 &len, const UNWRITTEN &tag) requires (!FIXED)
		: mArray (len, tag) {}

	// Exactly N values, in list order.
	Array (const std::initializer_list<T> &that) requires FIXED
		: mArray (LENGTH (that.size ())) {
		dynamic_assert (size () == LENGTH (that.size ()));
		__int64 iw = 0;
		for (const T &i : that) {
			mArray.get (iw) = i;
			iw++;
		}
		dynamic_assert (iw == mArray.size ());
	}

	// The indices first, first + 1, ..., last - 1; empty when last <= first.
	template <class A, class B>
	static Array<__int64, ARGC<-2>> make (const A &first, const B &last) {
		const __int64 start = __int64 (first);
		__int64 count = 0;
		if (__int64 (last) > start && __builtin_sub_overflow (__int64 (last), start, &count))
			count = std::numeric_limits<__int64>::max ();
		Array<__int64, ARGC<-2>> ret (count);
		__int64 iw = 0;
		for (; iw < ret.size (); iw++)
			ret[iw] = start + iw;
		dynamic_assert (iw == ret.size ());
		return ret;
	}

	constexpr __int64 size () const noexcept {
		return mArray.size ();
	}

	constexpr __int64 length () const noexcept {
		return mArray.size ();
	}

	T &get (const __int64 &index) & {
		return mArray.get (index);
	}

	const T &get (const __int64 &index) const & {
		return mArray.get (index);
	}

	T &operator[] (const __int64 &index) & {
		return mArray.get (index);
	}

	const T &operator[] (const __int64 &index) const & {
		return mArray.get (index);
	}

	// The element array as a whole, for the memory operations.
	T *self () & noexcept {
		return mArray.self ();
	}

	const T *self () const & noexcept {
		return mArray.self ();
	}

	// Lexicographic from index 0; a shorter array that is a prefix comes first.
	__int64 compare (const Array &that) const {
		if (this == &that)
			return 0;
		const __int64 common = size () < that.size () ? size () : that.size ();
		for (__int64 i = 0; i < common; i++) {
			const __int64 order = Private::key_compare (mArray.self ()[i], that.mArray.self ()[i]);
			if (order != 0)
				return order;
		}
		if (size () == that.size ())
			return 0;
		return size () < that.size () ? -1 : 1;
	}

	bool operator< (const Array &that) const {
		return compare (that) < 0;
	}

	bool operator== (const Array &that) const {
		if (this == &that)
			return true;
		if (size () != that.size ())
			return false;
		for (__int64 i = 0; i < size (); i++)
			if (!(mArray.self ()[i] == that.mArray.self ()[i]))
				return false;
		return true;
	}

	ITERATOR begin () & {
		return ITERATOR (*this, 0);
	}

	ITERATOR end () & {
		return ITERATOR (*this, size ());
	}

	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, 0);
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, size ());
	}

private:
	template <class>
	friend class ArrayIterator;

	T &iterator_peek (const __int64 &index) {
		return mArray.get (index);
	}

	const T &iterator_peek (const __int64 &index) const {
		return mArray.get (index);
	}

	__int64 iterator_next (const __int64 &index) const noexcept {
		return index + 1;
	}

	Buffer<T, SIZE> mArray;
};

template <class SIZE>
class ArrayRange;

// Every index pair (x, y) of a grid, row by row: x runs fastest.
template <>
class ArrayRange<ARGC<2>> {
public:
	class Iterator {
	public:
		Iterator () = default;

		explicit Iterator (const ArrayRange &range, const __int64 &index)
			: mRange (range), mIndex (index) {}

		Array<__int64, ARGC<2>> peek () const {
			Array<__int64, ARGC<2>> ret;
			ret[0] = mX;
			ret[1] = mY;
			return ret;
		}

		void next () {
			mIndex++;
			mX++;
			if (mX >= mRange.to ().mWidth) {
				mX = 0;
				mY++;
			}
		}

		Array<__int64, ARGC<2>> operator* () const {
			return peek ();
		}

		Iterator &operator++ () {
			next ();
			return *this;
		}

		bool operator== (const Iterator &that) const noexcept {
			return mIndex == that.mIndex;
		}

	private:
		PhanRef<const ArrayRange> mRange;
		__int64 mIndex = 0;
		__int64 mX = 0;
		__int64 mY = 0;
	};

	explicit ArrayRange (const __int64 &width, const __int64 &height) {
		dynamic_assert (width >= 0 && height >= 0);
		const bool r1x = !__builtin_mul_overflow (width, height, &mCount);
		dynamic_assert (r1x);
		mWidth = width;
		mHeight = height;
	}

	__int64 size () const noexcept {
		return mCount;
	}

	Iterator begin () const & {
		return Iterator (*this, 0);
	}

	Iterator end () const & {
		return Iterator (*this, mCount);
	}

private:
	__int64 mWidth = 0;
	__int64 mHeight = 0;
	__int64 mCount = 0;
};

// Values at stable positions: a position table maps each position to the
// slot of its value. Free positions are handed out again by a circular scan
// from the position handed out last.
// The table stores only what it must: positions below mIdentity are in use
// by the slot of the same number (the usual case while values are only
// added), entries from mIdentity to mWritten are stored, and every position
// from mWritten up is free; neither end is ever written.
template <class T, class SIZE>
class ArrayList {
public:
	struct NODE_PACK {
		T mItem;
		__int64 mPosition;

		template <class... ARGS>
		explicit NODE_PACK (std::in_place_t, ARGS &&...args)
			: mItem (std::forward<ARGS> (args)...), mPosition (VAR_NONE) {}
	};

	using ITERATOR = ArrayIterator<ArrayList>;
	using CONST_ITERATOR = ArrayIterator<const ArrayList>;

	ArrayList () noexcept = default;

	// len free slots and a table of len free positions.
	explicit ArrayList (const __int64 &len)
		: mList (len), mRange (len, UNWRITTEN ()) {}

	ArrayList (const ArrayList &that) requires std::is_copy_constructible_v<T>
		: mList (that.mList), mRange (that.mRange.size (), UNWRITTEN ()), mIdentity (that.mIdentity), mWritten (that.mWritten), mHint (that.mHint) {
		BasicProc::mem_copy (mRange.self () + mIdentity, that.mRange.self () + mIdentity, mWritten - mIdentity);
	}

	ArrayList (ArrayList &&that) noexcept
		: mList (std::move (that.mList)), mRange (std::move (that.mRange)), mIdentity (std::exchange (that.mIdentity, 0)), mWritten (std::exchange (that.mWritten, 0)), mHint (std::exchange (that.mHint, 0)) {}

	ArrayList &operator= (const ArrayList &that) requires std::is_copy_constructible_v<T> {
		if (this == &that)
			return *this;
		ArrayList copy (that);
		return *this = std::move (copy);
	}

	ArrayList &operator= (ArrayList &&that) noexcept {
		if (this == &that)
			return *this;
		ArrayList moved (std::move (that));
		mList = std::move (moved.mList);
		mRange = std::move (moved.mRange);
		mIdentity = moved.mIdentity;
		mWritten = moved.mWritten;
		mHint = moved.mHint;
		return *this;
	}

	__int64 length () const noexcept {
		return mList.length ();
	}

	// The slot capacity.
	__int64 size () const noexcept {
		return mList.size ();
	}

	T &get (const __int64 &index) {
		return mList.get (slot_of (index)).mItem;
	}

	const T &get (const __int64 &index) const {
		return mList.get (slot_of (index)).mItem;
	}

	T &operator[] (const __int64 &index) {
		return get (index);
	}

	const T &operator[] (const __int64 &index) const {
		return get (index);
	}

	// A value-initialised value at the next free position; returns the position.
	__int64 add () {
		return update_add ();
	}

	__int64 add (const T &item) {
		return update_add (item);
	}

	__int64 add (T &&item) {
		return update_add (std::move (item));
	}

	// Makes sure a value exists at the position (value-initialised when free).
	__int64 insert (const __int64 &index) {
		if (slot_of (index) == VAR_NONE) {
			const __int64 slot = mList.alloc (std::in_place);
			attach (slot, index);
		}
		return mList.get (slot_of (index)).mPosition;
	}

	// A free position fails here, before anything changes.
	void remove (const __int64 &index) {
		const __int64 slot = slot_of (index);
		const __int64 &r1x = slot;
		dynamic_assert (mList.used (r1x));
		mList.free (slot);
		if (index < mIdentity) {
			// the positions above it keep their slots, now stored
			for (__int64 i = index + 1; i < mIdentity; i++)
				mRange.self ()[i] = i;
			mIdentity = index;
		}
		mRange.get (index) = VAR_NONE;
	}

	// The next free position in circular order from the hint, which moves
	// there; VAR_NONE when the table is full.
	__int64 next_free_one () {
		const __int64 total = mRange.size ();
		dynamic_assert (mRange.size () > 0);
		const __int64 start = mHint < total ? mHint : mHint % total;
		mHint = start;
		const __int64 *const table = mRange.self ();
		if (mHint < mIdentity)
			mHint = mIdentity;
		while (mHint < mWritten && table[mHint] != VAR_NONE)
			mHint++;
		if (mHint < total)
			return mHint;
		mHint = mIdentity < start ? mIdentity : start;
		while (mHint < start && mHint < mWritten && table[mHint] != VAR_NONE)
			mHint++;
		if (mHint < start)
			return mHint;
		return VAR_NONE;
	}

	__int64 first_used () const {
		return next_used (VAR_NONE);
	}

	// The next position above index in use, VAR_NONE after the last.
	__int64 next_used (const __int64 &index) const {
		const __int64 from = index < 0 ? 0 : index + 1;
		if (from < mIdentity)
			return from;
		const __int64 *const table = mRange.self ();
		for (__int64 i = from; i < mWritten; i++)
			if (table[i] != VAR_NONE)
				return i;
		return VAR_NONE;
	}

	// The positions in use, ascending.
	Array<__int64, ARGC<-2>> range () const {
		Array<__int64, ARGC<-2>> ret (length ());
		__int64 iw = 0;
		for (__int64 i = first_used (); i != VAR_NONE; i = next_used (i)) {
			ret[iw] = i;
			iw++;
		}
		dynamic_assert (iw == ret.length ());
		return ret;
	}

	// Renumbers the positions in use to 0 ... length - 1, in their order.
	// The positions below mIdentity keep their numbers.
	void remap () {
		if (length () == mRange.size ())
			return;
		Buffer<__int64, ARGC<-2>> slots (length (), UNWRITTEN ());
		__int64 iw = mIdentity;
		for (__int64 i = mIdentity; i < mWritten; i++) {
			const __int64 slot = mRange.get (i);
			if (slot == VAR_NONE)
				continue;
			slots.get (iw) = slot;
			mList.get (slot).mPosition = iw;
			iw++;
		}
		const Buffer<__int64, ARGC<-2>> &rax = slots;
		dynamic_assert (iw == rax.size ());
		mRange = std::move (slots);
		mWritten = iw;
	}

	void clear () {
		mList.clear ();
		mIdentity = 0;
		mWritten = 0;
		mHint = 0;
	}

	ITERATOR begin () & {
		return ITERATOR (*this, first_used ());
	}

	ITERATOR end () & {
		return ITERATOR (*this, VAR_NONE);
	}

	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, first_used ());
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, VAR_NONE);
	}

private:
	template <class>
	friend class ArrayIterator;

	template <class... ARGS>
	__int64 update_add (ARGS &&...args) {
		// The usual case while values are only added: the next slot was never
		// used, it is the next unstored position, and the scan for a free
		// position would stop there at once.
		const __int64 fresh = mList.next_fresh ();
		if (fresh == mIdentity && fresh == mWritten && mHint <= fresh && mRange.size () == mList.size ()) [[likely]] {
			const __int64 slot = mList.alloc_fresh (std::in_place, std::forward<ARGS> (args)...);
			mList.linked (slot).mPosition = slot;
			mHint = slot;
			mIdentity = slot + 1;
			mWritten = slot + 1;
			return slot;
		}
		const __int64 slot = mList.alloc (std::in_place, std::forward<ARGS> (args)...);
		if (mRange.size () != mList.size ()) [[unlikely]] {
			try {
				update_range (slot);
			} catch (...) {
				mList.free (slot);
				throw;
			}
		}
		const __int64 position = next_free_one ();
		mList.linked (slot).mPosition = position;
		store_slot (position, slot);
		return position;
	}

	void attach (const __int64 &slot, const __int64 &position) {
		try {
			update_range (slot);
		} catch (...) {
			mList.free (slot);
			throw;
		}
		mList.get (slot).mPosition = position;
		store_slot (position, slot);
	}

	// The slot at a position (the table's check first), VAR_NONE when free.
	__int64 slot_of (const __int64 &index) const {
		const __int64 &entry = mRange.get (index);
		if (index < mIdentity)
			return index;
		return index < mWritten ? entry : VAR_NONE;
	}

	// Gives a free position its slot.
	void store_slot (const __int64 &index, const __int64 &slot) {
		__int64 &entry = mRange.get (index);
		if (index == mIdentity && slot == index) {
			mIdentity++;
			if (mWritten < mIdentity)
				mWritten = mIdentity;
			return;
		}
		if (index >= mWritten) {
			BasicProc::mem_fill (mRange.self () + mWritten, index - mWritten, VAR_NONE);
			mWritten = index + 1;
		}
		entry = slot;
	}

	// Grows the table to one entry per slot; every value keeps its position.
	// Every position in use lies inside the old table, so a longer table
	// keeps the old entries and frees the positions beyond them.
	[[gnu::noinline]] void update_range (const __int64 &slot) {
		const __int64 old_size = mRange.size ();
		const __int64 new_size = mList.size ();
		if (old_size == new_size)
			return;
		Buffer<__int64, ARGC<-2>> table (new_size, UNWRITTEN ());
		if (old_size < new_size) {
			BasicProc::mem_copy (table.self () + mIdentity, std::as_const (mRange).self () + mIdentity, mWritten - mIdentity);
			mRange = std::move (table);
			return;
		}
		BasicProc::mem_fill (table.self (), table.size (), VAR_NONE);
		mRange = std::move (table);
		mIdentity = 0;
		mWritten = new_size;
		for (__int64 i = 0; i < new_size; i++)
			if (i != slot && mList.used (i))
				mRange.get (mList.get (i).mPosition) = i;
	}

	T &iterator_peek (const __int64 &index) {
		return get (index);
	}

	const T &iterator_peek (const __int64 &index) const {
		return get (index);
	}

	__int64 iterator_next (const __int64 &index) const {
		return next_used (index);
	}

	Allocator<NODE_PACK, SIZE> mList;
	Buffer<__int64, ARGC<-2>> mRange;
	// positions [0, mIdentity) hold the slots of the same number, unstored
	__int64 mIdentity = 0;
	// table entries from here up are free and unwritten
	__int64 mWritten = 0;
	__int64 mHint = 0;
};

// A doubly linked list whose nodes are named by their slots. New nodes go to
// the tail. SIZE ARGC<-1> gives a fixed capacity that never grows.
template <class T, class SIZE>
class List {
	static constexpr bool GROWABLE = SIZE::compile () == -2;

public:
	struct NODE_PACK {
		T mItem;
		__int64 mLeft;
		__int64 mRight;

		template <class... ARGS>
		explicit NODE_PACK (std::in_place_t, ARGS &&...args)
			: mItem (std::forward<ARGS> (args)...), mLeft (VAR_NONE), mRight (VAR_NONE) {}
	};

	using ITERATOR = ArrayIterator<List>;
	using CONST_ITERATOR = ArrayIterator<const List>;

	List () noexcept = default;

	explicit List (const __int64 &len)
		: mList (len) {}

	List (const List &) = default;

	List (List &&that) noexcept requires GROWABLE
		: mList (std::move (that.mList)), mFirst (std::exchange (that.mFirst, VAR_NONE)), mLast (std::exchange (that.mLast, VAR_NONE)) {}

	List &operator= (const List &that) requires (GROWABLE && std::is_copy_constructible_v<T>) {
		if (this == &that)
			return *this;
		List copy (that);
		return *this = std::move (copy);
	}

	List &operator= (List &&that) noexcept requires GROWABLE {
		if (this == &that)
			return *this;
		List moved (std::move (that));
		mList = std::move (moved.mList);
		mFirst = moved.mFirst;
		mLast = moved.mLast;
		return *this;
	}

	__int64 length () const noexcept {
		return mList.length ();
	}

	// The slot capacity.
	__int64 size () const noexcept {
		return mList.size ();
	}

	bool empty () const noexcept {
		return length () == 0;
	}

	T &get (const __int64 &index) {
		return mList.get (index).mItem;
	}

	const T &get (const __int64 &index) const {
		return mList.get (index).mItem;
	}

	T &operator[] (const __int64 &index) {
		return mList.get (index).mItem;
	}

	const T &operator[] (const __int64 &index) const {
		return mList.get (index).mItem;
	}

	// Appends at the tail; returns the new node's slot.
	__int64 add () {
		return update_add ();
	}

	__int64 add (const T &item) {
		return update_add (item);
	}

	__int64 add (T &&item) {
		return update_add (std::move (item));
	}

	void remove (const __int64 &index) {
		const NODE_PACK &node = mList.get (index);
		const __int64 left = node.mLeft;
		const __int64 right = node.mRight;
		right_of (left) = right;
		left_of (right) = left;
		mList.free (index);
	}

	// Removes the first node.
	void take () {
		dynamic_assert (!empty ());
		const __int64 first = mFirst;
		mFirst = mList.get (first).mRight;
		left_of (mFirst) = VAR_NONE;
		mList.free (first);
	}

	__int64 head () const {
		dynamic_assert (!empty ());
		return mFirst;
	}

	__int64 tail () const {
		dynamic_assert (!empty ());
		return mLast;
	}

	// Two nodes trade their places in the order; both keep their slots.
	void exchange (const __int64 &index1, const __int64 &index2) {
		(void) mList.get (index1);
		(void) mList.get (index2);
		if (index1 == index2)
			return;
		__int64 first = index1;
		__int64 second = index2;
		if (mList.get (second).mRight == first)
			std::swap (first, second);
		NODE_PACK &first_node = mList.get (first);
		NODE_PACK &second_node = mList.get (second);
		if (first_node.mRight == second) {
			// neighbours: l, 1, 2, r becomes l, 2, 1, r
			const __int64 left = first_node.mLeft;
			const __int64 right = second_node.mRight;
			right_of (left) = second;
			left_of (right) = first;
			second_node.mLeft = left;
			second_node.mRight = first;
			first_node.mLeft = second;
			first_node.mRight = right;
			return;
		}
		std::swap (first_node.mLeft, second_node.mLeft);
		std::swap (first_node.mRight, second_node.mRight);
		right_of (first_node.mLeft) = first;
		left_of (first_node.mRight) = first;
		right_of (second_node.mLeft) = second;
		left_of (second_node.mRight) = second;
	}

	// The slots from first to last.
	Array<__int64, ARGC<-2>> range () const {
		Array<__int64, ARGC<-2>> ret (length ());
		__int64 iw = 0;
		for (__int64 i = mFirst; i != VAR_NONE; i = mList.get (i).mRight) {
			ret[iw] = i;
			iw++;
		}
		dynamic_assert (iw == ret.length ());
		return ret;
	}

	void clear () noexcept {
		mList.clear ();
		mFirst = VAR_NONE;
		mLast = VAR_NONE;
	}

	ITERATOR begin () & {
		return ITERATOR (*this, mFirst);
	}

	ITERATOR end () & {
		return ITERATOR (*this, VAR_NONE);
	}

	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, mFirst);
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, VAR_NONE);
	}

private:
	template <class>
	friend class ArrayIterator;

	template <class... ARGS>
	__int64 update_add (ARGS &&...args) {
		const __int64 ret = mList.alloc (std::in_place, std::forward<ARGS> (args)...);
		mList.get (ret).mLeft = mLast;
		right_of (mLast) = ret;
		mLast = ret;
		return ret;
	}

	// The link that names the node after index (mFirst before the first).
	__int64 &right_of (const __int64 &index) {
		if (index == VAR_NONE)
			return mFirst;
		return mList.get (index).mRight;
	}

	__int64 &left_of (const __int64 &index) {
		if (index == VAR_NONE)
			return mLast;
		return mList.get (index).mLeft;
	}

	T &iterator_peek (const __int64 &index) {
		return get (index);
	}

	const T &iterator_peek (const __int64 &index) const {
		return get (index);
	}

	__int64 iterator_next (const __int64 &index) const {
		return mList.get (index).mRight;
	}

	Allocator<NODE_PACK, SIZE> mList;
	__int64 mFirst = VAR_NONE;
	__int64 mLast = VAR_NONE;
};

// A ring over a growable buffer, used as a stack (add, pop) and as a queue
// (add, take). One cell always stays free. Ring positions are indices into
// the buffer; positions from the head (0 ... length - 1) go through find_pos.
template <class T, class SIZE>
class Deque {
	static_assert (SIZE::compile () == -2, "a deque grows");

public:
	using ITERATOR = ArrayIterator<Deque>;
	using CONST_ITERATOR = ArrayIterator<const Deque>;

	Deque () noexcept = default;

	// Room for len elements: len + 1 cells.
	explicit Deque (const __int64 &len)
		: mDeque (len > 0 ? Private::saturated_sum (len, 1) : len) {}

	Deque (const Deque &) = default;

	Deque (Deque &&that) noexcept
		: mDeque (std::move (that.mDeque)), mHead (std::exchange (that.mHead, 0)), mTail (std::exchange (that.mTail, 0)) {}

	Deque &operator= (const Deque &that) requires std::is_copy_constructible_v<T> {
		if (this == &that)
			return *this;
		Deque copy (that);
		return *this = std::move (copy);
	}

	Deque &operator= (Deque &&that) noexcept {
		if (this == &that)
			return *this;
		Deque moved (std::move (that));
		mDeque = std::move (moved.mDeque);
		mHead = moved.mHead;
		mTail = moved.mTail;
		return *this;
	}

	__int64 length () const noexcept {
		return mTail >= mHead ? mTail - mHead : mTail - mHead + mDeque.size ();
	}

	// The cell count.
	__int64 size () const noexcept {
		return mDeque.size ();
	}

	bool empty () const noexcept {
		return mHead == mTail;
	}

	// The ring position of the element pos places after the head.
	__int64 find_pos (const __int64 &pos) const {
		dynamic_assert (pos >= 0 && pos < length ());
		const __int64 cell = mHead + pos;
		return cell < mDeque.size () ? cell : cell - mDeque.size ();
	}

	T &get (const __int64 &index) {
		dynamic_assert (ensure_index (index));
		return mDeque.get (index);
	}

	const T &get (const __int64 &index) const {
		dynamic_assert (ensure_index (index));
		return mDeque.get (index);
	}

	T &operator[] (const __int64 &index) {
		return get (index);
	}

	const T &operator[] (const __int64 &index) const {
		return get (index);
	}

	// The ring positions of the first and the last element.
	__int64 head () const {
		dynamic_assert (!empty ());
		return mHead;
	}

	__int64 tail () const {
		dynamic_assert (!empty ());
		return previous_of (mTail);
	}

	void add (const T &item) {
		update_add (item);
	}

	void add (T &&item) {
		update_add (std::move (item));
	}

	// Removes the last element; the cell keeps its value until overwritten.
	void pop () {
		dynamic_assert (!empty ());
		mTail = previous_of (mTail);
	}

	// Removes the first element.
	void take () {
		dynamic_assert (!empty ());
		mHead = next_of (mHead);
	}

	// Removes the first element, moved into item first.
	void take (T &item) {
		dynamic_assert (!empty ());
		item = std::move (mDeque.get (mHead));
		mHead = next_of (mHead);
	}

	// Room for len more elements without growth: grows by exactly the shortfall.
	void reserve (const __int64 &len) {
		const __int64 old_size = mDeque.size ();
		const __int64 room = old_size == 0 ? 0 : old_size - 1;
		const __int64 shortfall = Private::saturated_sum (length (), len) - room;
		if (shortfall <= 0)
			return;
		const __int64 new_size = Private::saturated_sum (old_size, shortfall);
		Buffer<T, ARGC<-2>> ring (new_size);
		if (mTail < mHead) {
			BasicProc::mem_move (ring.self (), mDeque.self (), mTail);
			BasicProc::mem_move (ring.self () + (new_size - (old_size - mHead)), mDeque.self () + mHead, old_size - mHead);
			mHead = new_size - (old_size - mHead);
		} else if (mTail > mHead) {
			BasicProc::mem_move (ring.self () + mHead, mDeque.self () + mHead, mTail - mHead);
		}
		mDeque = std::move (ring);
	}

	// Adds a copy of each element of that, head to tail.
	void appand (const Deque &that) {
		const __int64 count = that.length ();
		reserve (count);
		for (__int64 i = 0; i < count; i++)
			update_add (that.get (that.find_pos (i)));
	}

	// Empties the deque; the cells keep their values.
	void clear () noexcept {
		mHead = 0;
		mTail = 0;
	}

	ITERATOR begin () & {
		return ITERATOR (*this, 0);
	}

	ITERATOR end () & {
		return ITERATOR (*this, length ());
	}

	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, 0);
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, length ());
	}

private:
	template <class>
	friend class ArrayIterator;

	// The occupied span, wrapping at the end of the ring.
	bool ensure_index (const __int64 &index) const noexcept {
		if (mHead <= mTail)
			return index >= mHead && index < mTail;
		return (index >= 0 && index < mTail) || (index >= mHead && index < mDeque.size ());
	}

	__int64 next_of (const __int64 &index) const noexcept {
		return index + 1 == mDeque.size () ? 0 : index + 1;
	}

	__int64 previous_of (const __int64 &index) const noexcept {
		return index == 0 ? mDeque.size () - 1 : index - 1;
	}

	// Stores at the tail, then grows at once when the ring is full (a failed
	// growth takes the element back out).
	template <class A>
	void update_add (A &&item) {
		if (mDeque.size () == 0)
			update_reserve ();
		mDeque.get (mTail) = std::forward<A> (item);
		const __int64 old_tail = mTail;
		mTail = next_of (mTail);
		if (mTail != mHead)
			return;
		try {
			update_reserve ();
		} catch (...) {
			mTail = old_tail;
			throw;
		}
	}

	// The full ring grows to max (2n, n + 256); the part from the head moves
	// to the end of the new ring.
	void update_reserve () {
		const __int64 old_size = mDeque.size ();
		const __int64 new_size = Private::grown_size (old_size);
		Buffer<T, ARGC<-2>> ring (new_size);
		if (mHead == 0) {
			BasicProc::mem_move (ring.self (), mDeque.self (), old_size);
			mTail = old_size;
		} else {
			BasicProc::mem_move (ring.self (), mDeque.self (), mTail);
			BasicProc::mem_move (ring.self () + (new_size - (old_size - mHead)), mDeque.self () + mHead, old_size - mHead);
			mHead = new_size - (old_size - mHead);
		}
		mDeque = std::move (ring);
	}

	T &iterator_peek (const __int64 &index) {
		return get (find_pos (index));
	}

	const T &iterator_peek (const __int64 &index) const {
		return get (find_pos (index));
	}

	__int64 iterator_next (const __int64 &index) const noexcept {
		return index + 1;
	}

	Buffer<T, ARGC<-2>> mDeque;
	__int64 mHead = 0;
	__int64 mTail = 0;
};

// A min-heap of (key, mapped value) pairs; the children of i are 2i + 1 and
// 2i + 2. Equal keys never move past each other.
template <class T, class SIZE>
class Priority {
	static_assert (SIZE::compile () == -2, "a priority grows");

public:
	struct NODE_PACK {
		T mItem;
		__int64 mMap;
	};

	Priority () noexcept = default;

	Priority (const Priority &) = default;

	Priority (Priority &&that) noexcept
		: mPriority (std::move (that.mPriority)), mCount (std::exchange (that.mCount, 0)), mLatest (std::exchange (that.mLatest, VAR_NONE)) {}

	Priority &operator= (const Priority &that) requires std::is_copy_constructible_v<T> {
		if (this == &that)
			return *this;
		Priority copy (that);
		return *this = std::move (copy);
	}

	Priority &operator= (Priority &&that) noexcept {
		if (this == &that)
			return *this;
		Priority moved (std::move (that));
		mPriority = std::move (moved.mPriority);
		mCount = moved.mCount;
		mLatest = moved.mLatest;
		return *this;
	}

	__int64 length () const noexcept {
		return mCount;
	}

	// The node capacity.
	__int64 size () const noexcept {
		return mPriority.size ();
	}

	bool empty () const noexcept {
		return mCount == 0;
	}

	// A heap index checked against the capacity; index 0 is the minimum.
	const NODE_PACK &get (const __int64 &index) const {
		return mPriority.get (index);
	}

	const NODE_PACK &operator[] (const __int64 &index) const {
		return mPriority.get (index);
	}

	void add (const T &item, const __int64 &map_) {
		if (mPriority.size () == 0)
			update_reserve ();
		const __int64 position = mCount;
		NODE_PACK &node = mPriority.get (position);
		node.mItem = item;
		node.mMap = map_;
		mCount++;
		try {
			update_reserve ();
		} catch (...) {
			mCount--;
			throw;
		}
		update_heap (position);
	}

	// Removes the minimum.
	void take () {
		dynamic_assert (!empty ());
		mPriority.get (0) = mPriority.get (mCount - 1);
		mCount--;
		update_heap (0);
	}

private:
	void update_reserve () {
		if (mCount < mPriority.size ())
			return;
		Buffer<NODE_PACK, ARGC<-2>> grown (Private::grown_size (mPriority.size ()));
		BasicProc::mem_move (grown.self (), mPriority.self (), mCount);
		mPriority = std::move (grown);
	}

	// Sifts the node at index up, then down; it is written once, at its place.
	void update_heap (const __int64 &index) {
		(void) mPriority.get (index);
		NODE_PACK *const nodes = mPriority.self ();
		NODE_PACK node = std::move (nodes[index]);
		__int64 ix = index;
		while (ix > 0) {
			const __int64 iy = (ix - 1) / 2;
			if (!(node.mItem < nodes[iy].mItem))
				break;
			nodes[ix] = std::move (nodes[iy]);
			ix = iy;
		}
		while (true) {
			const __int64 iy = 2 * ix + 1;
			if (iy >= mCount)
				break;
			__int64 iz = ix;
			const T *least = &node.mItem;
			if (nodes[iy].mItem < *least) {
				iz = iy;
				least = &nodes[iy].mItem;
			}
			if (iy + 1 < mCount && nodes[iy + 1].mItem < *least)
				iz = iy + 1;
			if (iz == ix)
				break;
			nodes[ix] = std::move (nodes[iz]);
			ix = iz;
		}
		nodes[ix] = std::move (node);
		mLatest = ix;
	}

	Buffer<NODE_PACK, ARGC<-2>> mPriority;
	__int64 mCount = 0;
	__int64 mLatest = VAR_NONE;
};

// The ordered map: a red-black tree whose nodes live in allocator slots. A
// key's slot stays its index for as long as the key is in the set.
template <class K, class SIZE>
class Set {
public:
	struct NODE_PACK {
		K mItem;
		__int64 mMap;
		bool mRed;
		__int64 mParent;
		__int64 mLeft;
		__int64 mRight;

		template <class A>
		explicit NODE_PACK (std::in_place_t, A &&item)
			: mItem (std::forward<A> (item)), mMap (VAR_NONE), mRed (false), mParent (VAR_NONE), mLeft (VAR_NONE), mRight (VAR_NONE) {}
	};

	using CONST_ITERATOR = ArrayIterator<const Set>;

	Set () noexcept = default;

	// len free slots.
	explicit Set (const __int64 &len)
		: mSet (len) {}

	// Key i maps to i.
	template <class SIZE2>
	explicit Set (const Array<K, SIZE2> &that)
		: Set (that.length ()) {
		for (__int64 i = 0; i < that.length (); i++)
			add (that[i], i);
	}

	Set (const Set &) = default;

	Set (Set &&that) noexcept
		: mSet (std::move (that.mSet)), mRoot (std::exchange (that.mRoot, VAR_NONE)), mTop (std::exchange (that.mTop, VAR_NONE)) {}

	Set &operator= (const Set &that) requires std::is_copy_constructible_v<K> {
		if (this == &that)
			return *this;
		Set copy (that);
		return *this = std::move (copy);
	}

	Set &operator= (Set &&that) noexcept {
		if (this == &that)
			return *this;
		Set moved (std::move (that));
		mSet = std::move (moved.mSet);
		mRoot = moved.mRoot;
		mTop = moved.mTop;
		return *this;
	}

	__int64 length () const noexcept {
		return mSet.length ();
	}

	// The slot count.
	__int64 size () const noexcept {
		return mSet.size ();
	}

	// The slot of the key, VAR_NONE when absent.
	__int64 find (const K &key) const {
		__int64 ret = VAR_NONE;
		for (__int64 ix = mRoot; ix != VAR_NONE;) {
			const NODE_PACK &current = at (ix);
			if (Private::key_compare (current.mItem, key) < 0) {
				ix = current.mRight;
			} else {
				ret = ix;
				ix = current.mLeft;
			}
		}
		if (ret == VAR_NONE || Private::key_compare (key, at (ret).mItem) < 0)
			return VAR_NONE;
		return ret;
	}

	// The mapped value of the key, VAR_NONE when absent.
	__int64 map (const K &key) const {
		const __int64 slot = find (key);
		if (slot == VAR_NONE)
			return VAR_NONE;
		return mSet.get (slot).mMap;
	}

	// Adds the key unless it is present (a present key keeps its mapped
	// value); returns the key's slot.
	__int64 add (const K &key, const __int64 &map_) {
		return update_add (key, map_);
	}

	__int64 add (K &&key, const __int64 &map_) {
		return update_add (std::move (key), map_);
	}

	// The key and the mapped value held in a slot.
	const K &operator[] (const __int64 &index) const {
		return mSet.get (index).mItem;
	}

	__int64 mapped (const __int64 &index) const {
		return mSet.get (index).mMap;
	}

	// The tree as it is stored: the root slot and a node by its slot.
	__int64 root () const noexcept {
		return mRoot;
	}

	const NODE_PACK &node (const __int64 &index) const {
		return mSet.get (index);
	}

	// Removes the node in that slot; every other key keeps its slot.
	void remove (const __int64 &index) {
		NODE_PACK &removed = mSet.get (index);
		if (removed.mLeft != VAR_NONE && removed.mRight != VAR_NONE) {
			__int64 iy = removed.mRight;
			while (mSet.get (iy).mLeft != VAR_NONE)
				iy = mSet.get (iy).mLeft;
			exchange_place (index, iy);
		}
		const __int64 child = removed.mLeft != VAR_NONE ? removed.mLeft : removed.mRight;
		link_of (index) = child;
		if (child != VAR_NONE)
			mSet.get (child).mParent = removed.mParent;
		if (!removed.mRed)
			update_remove (child, removed.mParent);
		mSet.free (index);
		if (mTop == index)
			mTop = VAR_NONE;
	}

	void clear () noexcept {
		mSet.clear ();
		mRoot = VAR_NONE;
		mTop = VAR_NONE;
	}

	// The keys in slot order.
	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, iterator_next (VAR_NONE));
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, VAR_NONE);
	}

private:
	template <class>
	friend class ArrayIterator;

	// A node named by a link of this set (or just allocated): always used.
	NODE_PACK &at (const __int64 &index) {
		return mSet.linked (index);
	}

	const NODE_PACK &at (const __int64 &index) const {
		return mSet.linked (index);
	}

	// One descent: the leaf link for a new key, and the smallest key not less
	// than it, which is the key itself when present.
	template <class A>
	__int64 update_add (A &&key, const __int64 &map_) {
		__int64 parent = VAR_NONE;
		bool to_right = false;
		__int64 lower = VAR_NONE;
		for (__int64 ix = mRoot; ix != VAR_NONE;) {
			const NODE_PACK &current = at (ix);
			parent = ix;
			to_right = Private::key_compare (current.mItem, key) < 0;
			if (to_right) {
				ix = current.mRight;
			} else {
				lower = ix;
				ix = current.mLeft;
			}
		}
		if (lower != VAR_NONE && !(Private::key_compare (key, at (lower).mItem) < 0)) {
			mTop = lower;
			return lower;
		}
		const __int64 ret = mSet.alloc (std::in_place, std::forward<A> (key));
		NODE_PACK &added = at (ret);
		added.mMap = map_;
		added.mRed = true;
		added.mParent = parent;
		if (parent == VAR_NONE)
			mRoot = ret;
		else if (to_right)
			at (parent).mRight = ret;
		else
			at (parent).mLeft = ret;
		update_insert (ret);
		at (mRoot).mRed = false;
		mTop = ret;
		return ret;
	}

	// The link that names the node: the root field, or a link of its parent.
	__int64 &link_of (const __int64 &index) {
		const __int64 parent = at (index).mParent;
		if (parent == VAR_NONE)
			return mRoot;
		NODE_PACK &parent_node = at (parent);
		if (parent_node.mLeft == index)
			return parent_node.mLeft;
		return parent_node.mRight;
	}

	bool red (const __int64 &index) {
		return index != VAR_NONE && at (index).mRed;
	}

	// The right child takes the node's place; returns it for the caller's link.
	__int64 rotate_left (const __int64 index) {
		NODE_PACK &old_top = at (index);
		const __int64 iy = old_top.mRight;
		NODE_PACK &new_top = at (iy);
		old_top.mRight = new_top.mLeft;
		if (new_top.mLeft != VAR_NONE)
			at (new_top.mLeft).mParent = index;
		new_top.mLeft = index;
		new_top.mParent = old_top.mParent;
		old_top.mParent = iy;
		return iy;
	}

	__int64 rotate_right (const __int64 index) {
		NODE_PACK &old_top = at (index);
		const __int64 iy = old_top.mLeft;
		NODE_PACK &new_top = at (iy);
		old_top.mLeft = new_top.mRight;
		if (new_top.mRight != VAR_NONE)
			at (new_top.mRight).mParent = index;
		new_top.mRight = index;
		new_top.mParent = old_top.mParent;
		old_top.mParent = iy;
		return iy;
	}

	void update_insert (__int64 ix) {
		while (true) {
			const __int64 parent = at (ix).mParent;
			if (parent == VAR_NONE || !at (parent).mRed)
				break;
			const __int64 grandparent = at (parent).mParent;
			if (at (grandparent).mLeft == parent)
				ix = update_insert_left (ix);
			else
				ix = update_insert_right (ix);
		}
	}

	// The parent is the left child of the grandparent.
	__int64 update_insert_left (const __int64 &ix) {
		const __int64 parent = at (ix).mParent;
		const __int64 grandparent = at (parent).mParent;
		const __int64 uncle = at (grandparent).mRight;
		if (red (uncle)) {
			at (uncle).mRed = false;
			at (parent).mRed = false;
			at (grandparent).mRed = true;
			return grandparent;
		}
		if (at (parent).mRight == ix) {
			at (grandparent).mLeft = rotate_left (parent);
			at (ix).mRed = false;
			at (grandparent).mRed = true;
			__int64 &link = link_of (grandparent);
			link = rotate_right (grandparent);
			return parent;
		}
		at (parent).mRed = false;
		at (grandparent).mRed = true;
		__int64 &link = link_of (grandparent);
		link = rotate_right (grandparent);
		return ix;
	}

	__int64 update_insert_right (const __int64 &ix) {
		const __int64 parent = at (ix).mParent;
		const __int64 grandparent = at (parent).mParent;
		const __int64 uncle = at (grandparent).mLeft;
		if (red (uncle)) {
			at (uncle).mRed = false;
			at (parent).mRed = false;
			at (grandparent).mRed = true;
			return grandparent;
		}
		if (at (parent).mLeft == ix) {
			at (grandparent).mRight = rotate_right (parent);
			at (ix).mRed = false;
			at (grandparent).mRed = true;
			__int64 &link = link_of (grandparent);
			link = rotate_left (grandparent);
			return parent;
		}
		at (parent).mRed = false;
		at (grandparent).mRed = true;
		__int64 &link = link_of (grandparent);
		link = rotate_left (grandparent);
		return ix;
	}

	// Two nodes trade their places in the tree (links and colours), not
	// their contents. iy is the leftmost node of the right subtree of ix.
	void exchange_place (const __int64 &ix, const __int64 &iy) {
		NODE_PACK &upper = at (ix);
		NODE_PACK &lower = at (iy);
		__int64 unused = VAR_NONE;
		__int64 *const lower_link = &link_of (iy);
		__int64 *const lower_left_parent = lower.mLeft != VAR_NONE ? &at (lower.mLeft).mParent : &unused;
		__int64 *const lower_right_parent = lower.mRight != VAR_NONE ? &at (lower.mRight).mParent : &unused;
		__int64 *const upper_link = &link_of (ix);
		__int64 *const upper_left_parent = &at (upper.mLeft).mParent;
		__int64 *const upper_right_parent = &at (upper.mRight).mParent;
		*lower_link = ix;
		*lower_left_parent = ix;
		*lower_right_parent = ix;
		*upper_link = iy;
		*upper_left_parent = iy;
		*upper_right_parent = iy;
		std::swap (upper.mRed, lower.mRed);
		std::swap (upper.mParent, lower.mParent);
		std::swap (upper.mLeft, lower.mLeft);
		std::swap (upper.mRight, lower.mRight);
	}

	// The delete fix-up; ix may be VAR_NONE, so its parent travels with it.
	void update_remove (__int64 ix, __int64 iy) {
		while (iy != VAR_NONE && !red (ix)) {
			if (ix == at (iy).mLeft)
				ix = update_remove_left (iy);
			else
				ix = update_remove_right (iy);
			iy = at (ix).mParent;
		}
		if (ix != VAR_NONE)
			at (ix).mRed = false;
	}

	// The doubly black position is the left child of iy.
	__int64 update_remove_left (const __int64 &iy) {
		__int64 iz = at (iy).mRight;
		if (red (iz)) {
			at (iz).mRed = false;
			at (iy).mRed = true;
			__int64 &link = link_of (iy);
			link = rotate_left (iy);
			iz = at (iy).mRight;
		}
		if (!red (at (iz).mRight)) {
			if (!red (at (iz).mLeft)) {
				at (iz).mRed = true;
				return iy;
			}
			at (at (iz).mLeft).mRed = false;
			at (iz).mRed = true;
			at (iy).mRight = rotate_right (iz);
			iz = at (iy).mRight;
		}
		at (iz).mRed = at (iy).mRed;
		at (iy).mRed = false;
		at (at (iz).mRight).mRed = false;
		__int64 &link = link_of (iy);
		link = rotate_left (iy);
		return mRoot;
	}

	__int64 update_remove_right (const __int64 &iy) {
		__int64 iz = at (iy).mLeft;
		if (red (iz)) {
			at (iz).mRed = false;
			at (iy).mRed = true;
			__int64 &link = link_of (iy);
			link = rotate_right (iy);
			iz = at (iy).mLeft;
		}
		if (!red (at (iz).mLeft)) {
			if (!red (at (iz).mRight)) {
				at (iz).mRed = true;
				return iy;
			}
			at (at (iz).mRight).mRed = false;
			at (iz).mRed = true;
			at (iy).mLeft = rotate_left (iz);
			iz = at (iy).mLeft;
		}
		at (iz).mRed = at (iy).mRed;
		at (iy).mRed = false;
		at (at (iz).mLeft).mRed = false;
		__int64 &link = link_of (iy);
		link = rotate_right (iy);
		return mRoot;
	}

	const K &iterator_peek (const __int64 &index) const {
		return mSet.get (index).mItem;
	}

	// The next used slot above index.
	__int64 iterator_next (const __int64 &index) const {
		for (__int64 i = index + 1; i < mSet.size (); i++)
			if (mSet.used (i))
				return i;
		return VAR_NONE;
	}

	Allocator<NODE_PACK, SIZE> mSet;
	__int64 mRoot = VAR_NONE;
	__int64 mTop = VAR_NONE;
};

// The insertion-ordered map: a size-balanced tree for lookup and a chain in
// the order of adding, over nodes of a heap that several sets may share.
// Keys are never removed; nodes stay in the heap until its last set goes.
template <class K, class SIZE>
class SoftSet {
	static_assert (SIZE::compile () == -2, "a soft set grows");

public:
	struct NODE_PACK {
		K mItem;
		__int64 mMap;
		// nodes in the subtree rooted here, this one included
		__int64 mWeight;
		__int64 mLeft;
		__int64 mRight;
		// the key added after this one in the same set
		__int64 mNext;

		template <class A>
		explicit NODE_PACK (std::in_place_t, A &&item)
			: mItem (std::forward<A> (item)), mMap (VAR_NONE), mWeight (0), mLeft (VAR_NONE), mRight (VAR_NONE), mNext (VAR_NONE) {}
	};

	using ALLOCATOR = Allocator<NODE_PACK, ARGC<-2>>;

	struct HEAP_PACK {
		AutoRef<ALLOCATOR> mHeap;
	};

	using CONST_ITERATOR = ArrayIterator<const SoftSet>;

	SoftSet () noexcept = default;

	// A new heap of len free slots, owned by this set.
	explicit SoftSet (const __int64 &len) {
		auto shared = SharedRef<HEAP_PACK>::make ();
		shared.to ().mHeap = AutoRef<ALLOCATOR>::make (len);
		attach (shared);
	}

	// An empty set on the nodes of that heap.
	explicit SoftSet (const SharedRef<HEAP_PACK> &heap) {
		attach (heap);
	}

	SoftSet (const SoftSet &) = delete;

	SoftSet (SoftSet &&that) noexcept
		: mHeap (std::move (that.mHeap)), mSet (std::move (that.mSet)), mLength (std::exchange (that.mLength, 0)), mFirst (std::exchange (that.mFirst, VAR_NONE)), mLast (std::exchange (that.mLast, VAR_NONE)), mRoot (std::exchange (that.mRoot, VAR_NONE)), mTop (std::exchange (that.mTop, VAR_NONE)) {}

	SoftSet &operator= (const SoftSet &) = delete;

	SoftSet &operator= (SoftSet &&that) noexcept {
		if (this == &that)
			return *this;
		SoftSet moved (std::move (that));
		mSet = std::move (moved.mSet);
		mHeap = std::move (moved.mHeap);
		mLength = moved.mLength;
		mFirst = moved.mFirst;
		mLast = moved.mLast;
		mRoot = moved.mRoot;
		mTop = moved.mTop;
		return *this;
	}

	// The shared heap, to make more sets on it.
	const SharedRef<HEAP_PACK> &heap () const noexcept {
		return mHeap;
	}

	__int64 length () const noexcept {
		return mLength;
	}

	// The keys this set can hold before the shared heap grows.
	__int64 size () const {
		if (!mHeap.exist ())
			return 0;
		const ALLOCATOR &nodes = mSet.to ();
		return mLength + nodes.size () - nodes.length ();
	}

	__int64 find (const K &key) const {
		if (!mHeap.exist ())
			return VAR_NONE;
		const ALLOCATOR &nodes = mSet.to ();
		__int64 ix = mRoot;
		while (ix != VAR_NONE) {
			const NODE_PACK &current = nodes.linked (ix);
			const __int64 order = Private::key_compare (key, current.mItem);
			if (order == 0)
				return ix;
			ix = order < 0 ? current.mLeft : current.mRight;
		}
		return VAR_NONE;
	}

	__int64 map (const K &key) const {
		const __int64 slot = find (key);
		if (slot == VAR_NONE)
			return VAR_NONE;
		return mSet.to ().get (slot).mMap;
	}

	// Adds the key unless it is present (a present key keeps its mapped
	// value); returns the key's slot.
	__int64 add (const K &key, const __int64 &map_) {
		dynamic_assert (mHeap.exist ());
		return update_add (key, map_);
	}

	__int64 add (K &&key, const __int64 &map_) {
		dynamic_assert (mHeap.exist ());
		return update_add (std::move (key), map_);
	}

	// Adds every key of that, in its order, with its mapped value.
	void appand (const SoftSet &that) {
		dynamic_assert (mHeap.exist ());
		mSet.to ().reserve (that.mHeap.exist () ? that.mLength : 0);
		if (!that.mHeap.exist ())
			return;
		const ALLOCATOR &nodes = that.mSet.to ();
		for (__int64 ix = that.mFirst; ix != VAR_NONE;) {
			const NODE_PACK &current = nodes.get (ix);
			const __int64 next = current.mNext;
			update_add (current.mItem, current.mMap);
			ix = next;
		}
	}

	// The slots of the keys in the order of adding.
	Array<__int64, ARGC<-2>> range () const {
		Array<__int64, ARGC<-2>> ret (mLength);
		__int64 iw = 0;
		for (__int64 i = mFirst; i != VAR_NONE; i = mSet.to ().get (i).mNext) {
			ret[iw] = i;
			iw++;
		}
		dynamic_assert (iw == ret.length ());
		return ret;
	}

	const K &operator[] (const __int64 &index) const {
		return mSet.to ().get (index).mItem;
	}

	__int64 mapped (const __int64 &index) const {
		return mSet.to ().get (index).mMap;
	}

	// The tree as it is stored: the root slot and a node by its slot.
	__int64 root () const noexcept {
		return mRoot;
	}

	const NODE_PACK &node (const __int64 &index) const {
		return mSet.to ().get (index);
	}

	// The nodes in the order of adding.
	CONST_ITERATOR begin () const & {
		return CONST_ITERATOR (*this, mHeap.exist () ? mFirst : VAR_NONE);
	}

	CONST_ITERATOR end () const & {
		return CONST_ITERATOR (*this, VAR_NONE);
	}

private:
	template <class>
	friend class ArrayIterator;

	void attach (const SharedRef<HEAP_PACK> &heap) {
		mHeap = heap;
		if (mHeap.exist ())
			mSet = PhanRef<ALLOCATOR> (mHeap.to ().mHeap.to ());
	}

	// A node named by a link of this set (or just allocated): always used.
	NODE_PACK &at (const __int64 &index) {
		return mSet.to ().linked (index);
	}

	__int64 weight (const __int64 &index) {
		return index == VAR_NONE ? 0 : at (index).mWeight;
	}

	template <class A>
	__int64 update_add (A &&key, const __int64 &map_) {
		const __int64 found = find (key);
		if (found != VAR_NONE) {
			mTop = found;
			return found;
		}
		const __int64 ret = mSet.to ().alloc (std::in_place, std::forward<A> (key));
		NODE_PACK &added = at (ret);
		added.mMap = map_;
		added.mWeight = 1;
		if (mLast == VAR_NONE)
			mFirst = ret;
		else
			at (mLast).mNext = ret;
		mLength++;
		mLast = ret;
		mRoot = update_insert (mRoot, ret);
		mTop = ret;
		return ret;
	}

	__int64 update_insert (const __int64 &ix, const __int64 &iy) {
		if (ix == VAR_NONE)
			return iy;
		NODE_PACK &current = at (ix);
		current.mWeight++;
		if (Private::key_compare (at (iy).mItem, current.mItem) < 0) {
			const __int64 child = update_insert (current.mLeft, iy);
			current.mLeft = child;
			return maintain_left (ix);
		}
		const __int64 child = update_insert (current.mRight, iy);
		current.mRight = child;
		return maintain_right (ix);
	}

	// Repairs the size balance after the left subtree of ix grew.
	__int64 maintain_left (const __int64 &ix) {
		if (ix == VAR_NONE || at (ix).mLeft == VAR_NONE)
			return ix;
		NODE_PACK &current = at (ix);
		const __int64 other = weight (current.mRight);
		const __int64 outer = weight (at (current.mLeft).mLeft);
		const __int64 inner = weight (at (current.mLeft).mRight);
		if (other >= outer && other >= inner)
			return ix;
		if (other >= outer)
			current.mLeft = rotate_left (current.mLeft);
		return repair (rotate_right (ix));
	}

	__int64 maintain_right (const __int64 &ix) {
		if (ix == VAR_NONE || at (ix).mRight == VAR_NONE)
			return ix;
		NODE_PACK &current = at (ix);
		const __int64 other = weight (current.mLeft);
		const __int64 outer = weight (at (current.mRight).mRight);
		const __int64 inner = weight (at (current.mRight).mLeft);
		if (other >= outer && other >= inner)
			return ix;
		if (other >= outer)
			current.mRight = rotate_right (current.mRight);
		return repair (rotate_left (ix));
	}

	__int64 repair (__int64 ix) {
		NODE_PACK &current = at (ix);
		const __int64 left = maintain_left (current.mLeft);
		current.mLeft = left;
		const __int64 right = maintain_right (current.mRight);
		current.mRight = right;
		ix = maintain_left (ix);
		return maintain_right (ix);
	}

	__int64 rotate_left (const __int64 &ix) {
		NODE_PACK &old_top = at (ix);
		const __int64 iy = old_top.mRight;
		NODE_PACK &new_top = at (iy);
		old_top.mRight = new_top.mLeft;
		new_top.mLeft = ix;
		new_top.mWeight = old_top.mWeight;
		old_top.mWeight = 1 + weight (old_top.mLeft) + weight (old_top.mRight);
		return iy;
	}

	__int64 rotate_right (const __int64 &ix) {
		NODE_PACK &old_top = at (ix);
		const __int64 iy = old_top.mLeft;
		NODE_PACK &new_top = at (iy);
		old_top.mLeft = new_top.mRight;
		new_top.mRight = ix;
		new_top.mWeight = old_top.mWeight;
		old_top.mWeight = 1 + weight (old_top.mLeft) + weight (old_top.mRight);
		return iy;
	}

	const NODE_PACK &iterator_peek (const __int64 &index) const {
		return mSet.to ().get (index);
	}

	__int64 iterator_next (const __int64 &index) const {
		return mSet.to ().get (index).mNext;
	}

	SharedRef<HEAP_PACK> mHeap;
	PhanRef<ALLOCATOR> mSet;
	__int64 mLength = 0;
	__int64 mFirst = VAR_NONE;
	__int64 mLast = VAR_NONE;
	__int64 mRoot = VAR_NONE;
	__int64 mTop = VAR_NONE;
};

// The hash map with separate chaining: one bucket per allocator slot, so
// the table never holds more keys than buckets.
template <class K, class SIZE>
class HashSet {
public:
	struct NODE_PACK {
		K mItem;
		__int64 mMap;
		__int64 mHash;
		// the next node in the same bucket
		__int64 mNext;

		template <class A>
		explicit NODE_PACK (std::in_place_t, A &&item)
			: mItem (std::forward<A> (item)), mMap (VAR_NONE), mHash (0), mNext (VAR_NONE) {}
	};

	HashSet () noexcept = default;

	// len free slots and len empty buckets.
	explicit HashSet (const __int64 &len)
		: mSet (len), mBucket (len) {
		BasicProc::mem_fill (mBucket.self (), mBucket.size (), VAR_NONE);
	}

	HashSet (const HashSet &) = default;

	HashSet (HashSet &&that) noexcept
		: mSet (std::move (that.mSet)), mBucket (std::move (that.mBucket)), mTop (std::exchange (that.mTop, VAR_NONE)) {}

	HashSet &operator= (const HashSet &that) requires std::is_copy_constructible_v<K> {
		if (this == &that)
			return *this;
		HashSet copy (that);
		return *this = std::move (copy);
	}

	HashSet &operator= (HashSet &&that) noexcept {
		if (this == &that)
			return *this;
		HashSet moved (std::move (that));
		mSet = std::move (moved.mSet);
		mBucket = std::move (moved.mBucket);
		mTop = moved.mTop;
		return *this;
	}

	__int64 length () const noexcept {
		return mSet.length ();
	}

	// The slot count, which is also the bucket count.
	__int64 size () const noexcept {
		return mSet.size ();
	}

	__int64 find (const K &key) const {
		if (mSet.size () == 0)
			return VAR_NONE;
		const __int64 hash = Private::key_hash (key);
		__int64 ix = mBucket.get (bucket_of (hash));
		while (ix != VAR_NONE) {
			const NODE_PACK &current = mSet.get (ix);
			if (current.mHash == hash && current.mItem == key)
				return ix;
			ix = current.mNext;
		}
		return VAR_NONE;
	}

	__int64 map (const K &key) const {
		const __int64 slot = find (key);
		if (slot == VAR_NONE)
			return VAR_NONE;
		return mSet.get (slot).mMap;
	}

	// Adds the key unless it is present (a present key keeps its mapped
	// value); returns the key's slot.
	__int64 add (const K &key, const __int64 &map_) {
		return update_add (key, map_);
	}

	__int64 add (K &&key, const __int64 &map_) {
		return update_add (std::move (key), map_);
	}

	const K &operator[] (const __int64 &index) const {
		return mSet.get (index).mItem;
	}

	__int64 mapped (const __int64 &index) const {
		return mSet.get (index).mMap;
	}

	void clear () noexcept {
		mSet.clear ();
		BasicProc::mem_fill (mBucket.self (), mBucket.size (), VAR_NONE);
		mTop = VAR_NONE;
	}

private:
	__int64 bucket_of (const __int64 &hash) const noexcept {
		const __int64 count = mBucket.size ();
		if ((count & (count - 1)) == 0)
			return hash & (count - 1);
		return hash % count;
	}

	template <class A>
	__int64 update_add (A &&key, const __int64 &map_) {
		const __int64 found = find (key);
		if (found != VAR_NONE) {
			mTop = found;
			return found;
		}
		const __int64 hash = Private::key_hash (key);
		// a full allocator grows: the larger table is made first, so a failure
		// changes nothing
		Buffer<__int64, ARGC<-2>> buckets;
		if (mSet.length () == mSet.size ())
			buckets = Buffer<__int64, ARGC<-2>> (Private::grown_size (mSet.size ()));
		const __int64 ret = mSet.alloc (std::in_place, std::forward<A> (key));
		if (mSet.size () != mBucket.size ()) {
			if (buckets.size () != mSet.size ())
				buckets = Buffer<__int64, ARGC<-2>> (mSet.size ());
			BasicProc::mem_fill (buckets.self (), buckets.size (), VAR_NONE);
			mBucket = std::move (buckets);
			for (__int64 i = 0; i < mSet.size (); i++) {
				if (i == ret || !mSet.used (i))
					continue;
				NODE_PACK &node = mSet.get (i);
				__int64 &head = mBucket.get (bucket_of (node.mHash));
				node.mNext = head;
				head = i;
			}
		}
		NODE_PACK &added = mSet.get (ret);
		added.mMap = map_;
		added.mHash = hash;
		__int64 &bucket = mBucket.get (bucket_of (hash));
		added.mNext = bucket;
		bucket = ret;
		mTop = ret;
		return ret;
	}

	Allocator<NODE_PACK, SIZE> mSet;
	Buffer<__int64, ARGC<-2>> mBucket;
	__int64 mTop = VAR_NONE;
};

// A fixed-width set of small integers, bit i in byte i / 8 under the mask
// 1 << (i % 8). The bits above the width stay 0.
template <class SIZE>
class BitSet {
	static_assert (SIZE::compile () == -2, "a bit set keeps its bytes in a growable buffer");

public:
	struct Private {
		// One bit: read it, or (over a writable set) assign it.
		template <class BASE>
		class Bit {
		public:
			explicit Bit (BASE &base, const __int64 &index)
				: mBitSet (base), mIndex (index) {}

			Bit (const Bit &) = default;

			Bit &operator= (const Bit &that) requires (!std::is_const_v<BASE>) {
				return *this = bool (that);
			}

			Bit &operator= (const bool &value) requires (!std::is_const_v<BASE>) {
				unsigned char &byte = mBitSet.to ().mSet.get (mIndex / 8);
				const auto mask = (unsigned char) (1 << (mIndex % 8));
				if (value)
					byte = (unsigned char) (byte | mask);
				else
					byte = (unsigned char) (byte & ~mask);
				return *this;
			}

			operator bool () const {
				const unsigned char &byte = mBitSet.to ().mSet.get (mIndex / 8);
				return (byte & (1 << (mIndex % 8))) != 0;
			}

		private:
			PhanRef<BASE> mBitSet;
			__int64 mIndex;
		};

		// The set bits of a bit set, walked in increasing order.
		class ArrayRange {
		public:
			explicit ArrayRange (const BitSet &base)
				: mBitSet (base) {}

			ArrayIterator<const ArrayRange> begin () const & {
				return ArrayIterator<const ArrayRange> (*this, mBitSet.to ().first_set ());
			}

			ArrayIterator<const ArrayRange> end () const & {
				return ArrayIterator<const ArrayRange> (*this, VAR_NONE);
			}

		private:
			template <class>
			friend class Kelo::ArrayIterator;

			__int64 iterator_peek (const __int64 &index) const noexcept {
				return index;
			}

			__int64 iterator_next (const __int64 &index) const {
				return mBitSet.to ().next_set (index);
			}

			PhanRef<const BitSet> mBitSet;
		};
	};

	static __int64 forward_width (const __int64 &width) {
		dynamic_assert (width >= 0 && width < VAR32_MAX);
		return width;
	}

	BitSet () noexcept = default;

	explicit BitSet (const __int64 &width)
		: mSet ((forward_width (width) + 7) / 8), mWidth (width) {
		clear ();
	}

	// The width when the set has bytes, else 0.
	__int64 size () const noexcept {
		return mSet.size () == 0 ? 0 : mWidth;
	}

	// The number of set bits (a set without bytes has none).
	__int64 length () const noexcept {
		const __int64 count = mSet.size ();
		if (count == 0)
			return 0;
		const unsigned char *const bytes = mSet.self ();
		__int64 ret = 0;
		__int64 i = 0;
		for (; i + 8 <= count; i += 8)
			ret += std::popcount (load_word (bytes + i));
		for (; i < count; i++)
			ret += std::popcount (bytes[i]);
		if (mWidth % 8 != 0 && mWidth / 8 < count)
			ret -= std::popcount ((unsigned char) (bytes[mWidth / 8] & (0xFF << (mWidth % 8))));
		return ret;
	}

	typename Private::template Bit<BitSet> get (const __int64 &index) {
		dynamic_assert (index >= 0 && index < mWidth);
		return typename Private::template Bit<BitSet> (*this, index);
	}

	typename Private::template Bit<const BitSet> get (const __int64 &index) const {
		dynamic_assert (index >= 0 && index < mWidth);
		return typename Private::template Bit<const BitSet> (*this, index);
	}

	typename Private::template Bit<BitSet> operator[] (const __int64 &index) {
		return get (index);
	}

	typename Private::template Bit<const BitSet> operator[] (const __int64 &index) const {
		return get (index);
	}

	void add (const __int64 &item) {
		dynamic_assert (item >= 0 && item < mWidth);
		unsigned char &byte = mSet.get (item / 8);
		byte = (unsigned char) (byte | (1 << (item % 8)));
	}

	void clear () {
		BasicProc::mem_fill (mSet.self (), mSet.size (), (unsigned char) 0);
	}

	// Exchanges bits and widths.
	void swap (BitSet &that) noexcept {
		BitSet moved (std::move (that));
		that = std::move (*this);
		*this = std::move (moved);
	}

	// The lowest set bit, VAR_NONE when there is none.
	__int64 first_set () const {
		if (size () == 0)
			return VAR_NONE;
		return scan (0);
	}

	// The lowest set bit above index, VAR_NONE when there is none.
	__int64 next_set (const __int64 &index) const {
		if (index >= size () - 1)
			return VAR_NONE;
		return scan (index + 1);
	}

	// The indices of the set bits, ascending.
	Array<__int64, ARGC<-2>> range () const {
		Array<__int64, ARGC<-2>> ret (length ());
		__int64 iw = 0;
		for (__int64 i = first_set (); i != VAR_NONE; i = next_set (i)) {
			ret[iw] = i;
			iw++;
		}
		dynamic_assert (iw == ret.length ());
		return ret;
	}

	// visit (i) for every set bit i in [begin, end), ascending, a word at a
	// time.
	template <class VISIT>
	void visit_set (const __int64 &begin, const __int64 &end, VISIT &&visit) const {
		dynamic_assert (begin >= 0 && begin <= end && end <= size ());
		const unsigned char *const bytes = mSet.self ();
		const __int64 count = mSet.size ();
		__int64 i = begin;
		while (i < end) {
			const __int64 byte = i / 8;
			const __int64 base = byte * 8;
			const bool whole_word = byte + 8 <= count;
			const __int64 covered = whole_word ? 64 : 8;
			std::uint64_t word = whole_word ? load_word (bytes + byte) : std::uint64_t (bytes[byte]);
			word &= ~std::uint64_t (0) << (i - base);
			if (end - base < covered)
				word &= (std::uint64_t (1) << (end - base)) - 1;
			for (; word != 0; word &= word - 1)
				visit (base + std::countr_zero (word));
			i = base + covered;
		}
	}

	// The set bits as a range: for (auto i : set.set_bits ()).
	typename Private::ArrayRange set_bits () const & {
		return typename Private::ArrayRange (*this);
	}

private:
	static std::uint64_t load_word (const unsigned char *bytes) noexcept {
		std::uint64_t ret;
		std::memcpy (&ret, bytes, sizeof (ret));
		if constexpr (std::endian::native == std::endian::big)
			ret = __builtin_bswap64 (ret);
		return ret;
	}

	// The lowest set bit at or above index, a word at a time.
	__int64 scan (const __int64 &index) const {
		dynamic_assert (index >= 0 && index < mWidth);
		const unsigned char *const bytes = mSet.self ();
		const __int64 count = mSet.size ();
		__int64 i = index / 8;
		const unsigned first = (unsigned) (mSet.get (i) & (0xFF << (index % 8)));
		if (first != 0)
			return i * 8 + std::countr_zero (first);
		i++;
		for (; i + 8 <= count; i += 8) {
			const std::uint64_t word = load_word (bytes + i);
			if (word != 0)
				return i * 8 + std::countr_zero (word);
		}
		for (; i < count; i++)
			if (bytes[i] != 0)
				return i * 8 + std::countr_zero ((unsigned) bytes[i]);
		return VAR_NONE;
	}

	Buffer<unsigned char, ARGC<-2>> mSet;
	__int64 mWidth = 0;
};

} // namespace Kelo
