#pragma once

// Images and grids: the dense 2-D grid of numbers (Bitmap).

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_core.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

namespace Kelo {

// ---------------------------------------------------------------------------
// Dense grids
// ---------------------------------------------------------------------------

// A window of cx columns by cy rows in row-major storage whose row stride cw
// may exceed the width and whose element (0, 0) sits at offset ck. Element
// (y, x) is storage element y * cw + ck + x. Every accessor takes the row
// first and tests the column before the row.
template <class REAL>
class Bitmap {
	static_assert (std::is_same_v<REAL, double>, "the toolkit computes in doubles");

public:
	// The storage and the layout it was made for.
	struct HEAP_PACK {
		SharedRef<Buffer<REAL, ARGC<-1>>> mBuffer;
		__int64 mCX;
		__int64 mCY;
		__int64 mCW;
		__int64 mCK;
		__int64 mSize;
	};

	struct Private {
		// Row y of a grid that outlives the view.
		class Row {
		public:
			explicit Row (const Bitmap &bitmap, const __int64 &y) noexcept
				: mBitmap (bitmap), mY (y) {}

			const REAL &operator[] (const __int64 &x) const {
				return mBitmap.to ().get (mY, x);
			}

		private:
			PhanRef<const Bitmap> mBitmap;
			__int64 mY;
		};
	};

	// No storage, every layout value 0.
	Bitmap () = default;

	Bitmap (const __int64 &cx_, const __int64 &cy_)
		: Bitmap (cx_, cy_, cx_, 0) {}

	// cy_ * cw_ + ck_ elements, all 0.
	Bitmap (const __int64 &cx_, const __int64 &cy_, const __int64 &cw_, const __int64 &ck_) {
		dynamic_assert (cx_ >= 0);
		dynamic_assert (cy_ >= 0);
		dynamic_assert (cx_ <= cw_);
		dynamic_assert (ck_ >= 0);
		__int64 r1x = 0;
		const bool r2x = !__builtin_mul_overflow (cy_, cw_, &r1x) && !__builtin_add_overflow (r1x, ck_, &r1x);
		dynamic_assert (r2x);
		auto rax = SharedRef<HEAP_PACK>::make ();
		HEAP_PACK &r3x = rax.to ();
		if (r1x > 0)
			r3x.mBuffer = SharedRef<Buffer<REAL, ARGC<-1>>>::make (r1x);
		r3x.mCX = cx_;
		r3x.mCY = cy_;
		r3x.mCW = cw_;
		r3x.mCK = ck_;
		r3x.mSize = r1x;
		mThis = std::move (rax);
		attach ();
		refresh ();
	}

	// A copy owns storage of its own with the same layout and elements.
	Bitmap (const Bitmap &that)
		: mCX (that.mCX), mCY (that.mCY), mCW (that.mCW), mCK (that.mCK) {
		if (!that.mThis.exist ())
			return;
		const HEAP_PACK &r1x = that.mThis.to ();
		auto rax = SharedRef<HEAP_PACK>::make ();
		HEAP_PACK &r2x = rax.to ();
		if (r1x.mSize > 0) {
			r2x.mBuffer = SharedRef<Buffer<REAL, ARGC<-1>>>::make (r1x.mSize);
			BasicProc::mem_copy (r2x.mBuffer.to ().self (), r1x.mBuffer.to ().self (), r1x.mSize);
		}
		r2x.mCX = r1x.mCX;
		r2x.mCY = r1x.mCY;
		r2x.mCW = r1x.mCW;
		r2x.mCK = r1x.mCK;
		r2x.mSize = r1x.mSize;
		mThis = std::move (rax);
		attach ();
	}

	// The source keeps its layout values but no storage.
	Bitmap (Bitmap &&) noexcept = default;

	// The copy is made first: a failed copy leaves this grid as it was.
	Bitmap &operator= (const Bitmap &that) {
		if (this == &that)
			return *this;
		Bitmap rax (that);
		*this = std::move (rax);
		return *this;
	}

	Bitmap &operator= (Bitmap &&that) noexcept {
		if (this == &that)
			return *this;
		mBitmap = std::move (that.mBitmap);
		mThis = std::move (that.mThis);
		mCX = that.mCX;
		mCY = that.mCY;
		mCW = that.mCW;
		mCK = that.mCK;
		return *this;
	}

	// Members go in reverse order: the view ends before the record is released.
	~Bitmap () noexcept = default;

	__int64 cx () const noexcept {
		return mCX;
	}

	__int64 cy () const noexcept {
		return mCY;
	}

	__int64 cw () const noexcept {
		return mCW;
	}

	__int64 ck () const noexcept {
		return mCK;
	}

	// Row y, column x.
	REAL &get (const __int64 &y, const __int64 &x) & {
		dynamic_assert (x >= 0 && x < mCX);
		dynamic_assert (y >= 0 && y < mCY);
		return mBitmap.get (y * mCW + mCK + x);
	}

	const REAL &get (const __int64 &y, const __int64 &x) const & {
		dynamic_assert (x >= 0 && x < mCX);
		dynamic_assert (y >= 0 && y < mCY);
		return mBitmap.get (y * mCW + mCK + x);
	}

	// An index pair (x, y): the column first.
	REAL &get (const Array<__int64, ARGC<2>> &index) & {
		return get (index[1], index[0]);
	}

	const REAL &get (const Array<__int64, ARGC<2>> &index) const & {
		return get (index[1], index[0]);
	}

	typename Private::Row operator[] (const __int64 &y) const & {
		return typename Private::Row (*this, y);
	}

	// Every element of the window, x running fastest. The window's first and
	// last elements are checked; the rows between them lie inside the storage.
	void fill (const REAL &item) {
		if (mCX <= 0 || mCY <= 0)
			return;
		REAL *const r1x = &get (0, 0);
		(void) get (mCY - 1, mCX - 1);
		for (__int64 y = 0; y < mCY; y++) {
			REAL *const r2x = r1x + y * mCW;
			for (__int64 x = 0; x < mCX; x++)
				r2x[x] = item;
		}
	}

	// The layout values of the record, or all 0 without one.
	void refresh () {
		if (!mThis.exist ()) {
			mCX = 0;
			mCY = 0;
			mCW = 0;
			mCK = 0;
			return;
		}
		const HEAP_PACK &r1x = mThis.to ();
		mCX = r1x.mCX;
		mCY = r1x.mCY;
		mCW = r1x.mCW;
		mCK = r1x.mCK;
	}

private:
	// Points the view at the record's elements (an empty view without any).
	void attach () {
		const HEAP_PACK &r1x = mThis.to ();
		if (r1x.mSize <= 0) {
			mBitmap = Buffer<REAL, ARGC<-5>> ();
			return;
		}
		mBitmap = Buffer<REAL, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, r1x.mBuffer.to ().self (), r1x.mSize);
	}

	SharedRef<HEAP_PACK> mThis;
	Buffer<REAL, ARGC<-5>> mBitmap;
	__int64 mCX = 0;
	__int64 mCY = 0;
	__int64 mCW = 0;
	__int64 mCK = 0;
};

} // namespace Kelo
