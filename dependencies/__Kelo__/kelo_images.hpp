#pragma once

// Images and grids: the dense 2-D grid of numbers (Bitmap) and the raster
// image over an OpenCV matrix (Image).

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_core.hpp"
#include "kelo_extend.hpp"
#include "kelo_string.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

namespace Kelo {

// The most pixels an image may hold, 16384 by 8192 (256 MiB as 16-bit
// depths, 384 MiB as colour): a stream whose header claims more is refused
// before it is decoded.
constexpr __int64 image_pixel_limit () noexcept {
	return __int64 (1) << 27;
}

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
		__int64 elements = 0;
		const bool r2x = !__builtin_mul_overflow (cy_, cw_, &elements) && !__builtin_add_overflow (elements, ck_, &elements);
		dynamic_assert (r2x);
		auto handle = SharedRef<HEAP_PACK>::make ();
		HEAP_PACK &pack = handle.to ();
		if (elements > 0)
			pack.mBuffer = SharedRef<Buffer<REAL, ARGC<-1>>>::make (elements);
		pack.mCX = cx_;
		pack.mCY = cy_;
		pack.mCW = cw_;
		pack.mCK = ck_;
		pack.mSize = elements;
		mThis = std::move (handle);
		attach ();
		refresh ();
	}

	// A copy owns storage of its own with the same layout and elements.
	Bitmap (const Bitmap &that)
		: mCX (that.mCX), mCY (that.mCY), mCW (that.mCW), mCK (that.mCK) {
		if (!that.mThis.exist ())
			return;
		const HEAP_PACK &source = that.mThis.to ();
		auto handle = SharedRef<HEAP_PACK>::make ();
		HEAP_PACK &pack = handle.to ();
		if (source.mSize > 0) {
			pack.mBuffer = SharedRef<Buffer<REAL, ARGC<-1>>>::make (source.mSize);
			BasicProc::mem_copy (pack.mBuffer.to ().self (), source.mBuffer.to ().self (), source.mSize);
		}
		pack.mCX = source.mCX;
		pack.mCY = source.mCY;
		pack.mCW = source.mCW;
		pack.mCK = source.mCK;
		pack.mSize = source.mSize;
		mThis = std::move (handle);
		attach ();
	}

	// The source keeps its layout values but no storage.
	Bitmap (Bitmap &&) noexcept = default;

	// The copy is made first: a failed copy leaves this grid as it was.
	Bitmap &operator= (const Bitmap &that) {
		if (this == &that)
			return *this;
		Bitmap copy (that);
		*this = std::move (copy);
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
		REAL *const first = &get (0, 0);
		(void) get (mCY - 1, mCX - 1);
		for (__int64 y = 0; y < mCY; y++) {
			REAL *const row = first + y * mCW;
			for (__int64 x = 0; x < mCX; x++)
				row[x] = item;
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
		const HEAP_PACK &pack = mThis.to ();
		mCX = pack.mCX;
		mCY = pack.mCY;
		mCW = pack.mCW;
		mCK = pack.mCK;
	}

private:
	// Points the view at the record's elements (an empty view without any).
	void attach () {
		const HEAP_PACK &pack = mThis.to ();
		if (pack.mSize <= 0) {
			mBitmap = Buffer<REAL, ARGC<-5>> ();
			return;
		}
		mBitmap = Buffer<REAL, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, pack.mBuffer.to ().self (), pack.mSize);
	}

	SharedRef<HEAP_PACK> mThis;
	Buffer<REAL, ARGC<-5>> mBitmap;
	__int64 mCX = 0;
	__int64 mCY = 0;
	__int64 mCW = 0;
	__int64 mCK = 0;
};

} // namespace Kelo

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

namespace cv {
class Mat;
} // namespace cv

namespace Kelo {

// A raster image: a handle over one OpenCV matrix, with bounds-checked pixel
// access through a view of the matrix's pixels cached in the handle. Element
// types: unsigned short (16-bit depth maps) and Array<unsigned char,ARGC<3>>
// (blue, green, red). Each element type has its implementation in a platform
// companion; this header names no OpenCV type beyond cv::Mat.
template <class ITEM>
class Image {
	static_assert (std::is_trivially_copyable_v<ITEM>, "pixels are plain values in the matrix's storage");

public:
	struct LAYOUT_PACK {
		ITEM *mImage;
		__int64 mCX;
		__int64 mCY;
		__int64 mCW;
		__int64 mCK;
	};

	class Abstract : public Interface {
	public:
		virtual LAYOUT_PACK layout () = 0;
		virtual Reference native () const = 0;
		virtual Reference native () = 0;
		// Decodes an encoded image.
		virtual void load_data (const Buffer<unsigned char, ARGC<-2>> &data) = 0;
		// A zero-filled matrix of cx_ columns and cy_ rows.
		virtual void load_data (const __int64 &cx_, const __int64 &cy_) = 0;
		// Encodes as BMP; option: empty, or OpenCV's parameter list (Array<int,ARGC<-2>>).
		virtual void save_data (Buffer<unsigned char, ARGC<-2>> &data, const AnyRef<void> &option) const = 0;
		// expected_cx, expected_cy: the size the caller expects, 0 when any.
		virtual void load_data_file (const String<char, ARGC<-2>> &file, const __int64 &expected_cx, const __int64 &expected_cy) = 0;
		// The encoder follows the file name's extension.
		virtual void save_data_file (const String<char, ARGC<-2>> &file, const AnyRef<void> &option) const = 0;
	};

	struct Private {
		class Implement;

		// A new implementation with an empty matrix (in the platform companion).
		static StrongRef<Abstract> create ();

		class Row {
		public:
			explicit Row (const Image &image, const __int64 &y) noexcept
				: mImage (image), mY (y) {}

			const ITEM &operator[] (const __int64 &x) const {
				return mImage.to ().get (x, mY);
			}

		private:
			PhanRef<const Image> mImage;
			__int64 mY;
		};

		// Writable access to the matrix; the image's view follows the matrix
		// again when the proxy ends.
		template <class MAT>
		class NativeProxy {
		public:
			explicit NativeProxy (Image &image)
				: mKeep ([&] (PhanRef<Image> &me) { me = PhanRef<Image> (image); }, &release) {}

			MAT &to () const {
				dynamic_assert (mKeep.exist ());
				Image &image = mKeep.to ().to ();
				return SafeReference<MAT> (image.mAbstract.to ().native ()).to ();
			}

		private:
			// Runs in a destructor: a matrix the view cannot describe (wrong
			// type or layout) leaves the image empty instead of ending the process.
			static void release (PhanRef<Image> &me) {
				if (!me.exist ())
					return;
				Image &image = me.to ();
				try {
					image.refresh ();
				} catch (const Exception &) {
					image.forget ();
				}
			}

			UniqueRef<PhanRef<Image>> mKeep;
		};
	};

	Image ()
		: mAbstract (Private::create ()) {}

	Image (const Image &) = delete;
	Image &operator= (const Image &) = delete;

	// The source is left without implementation, every layout value 0.
	Image (Image &&that) noexcept
		: mAbstract (std::move (that.mAbstract)), mImage (std::move (that.mImage)), mCX (std::exchange (that.mCX, 0)), mCY (std::exchange (that.mCY, 0)), mCW (std::exchange (that.mCW, 0)), mCK (std::exchange (that.mCK, 0)) {}

	// The view goes before the matrix it borrows from.
	Image &operator= (Image &&that) noexcept {
		if (this == &that)
			return *this;
		mImage = std::move (that.mImage);
		mAbstract = std::move (that.mAbstract);
		mCX = std::exchange (that.mCX, 0);
		mCY = std::exchange (that.mCY, 0);
		mCW = std::exchange (that.mCW, 0);
		mCK = std::exchange (that.mCK, 0);
		return *this;
	}

	// Members go in reverse order: the view ends before the matrix is released.
	~Image () noexcept = default;

	__int64 cx () const noexcept {
		return mCX;
	}

	__int64 cy () const noexcept {
		return mCY;
	}

	__int64 cw () const noexcept {
		return mCW;
	}

	// Column x, row y: only the cached layout and the view are read.
	ITEM &get (const __int64 &x, const __int64 &y) {
		dynamic_assert (x >= 0 && x < mCX);
		dynamic_assert (y >= 0 && y < mCY);
		dynamic_assert (mImage.size () > 0);
		return mImage.get (x + y * mCW + mCK);
	}

	const ITEM &get (const __int64 &x, const __int64 &y) const {
		dynamic_assert (x >= 0 && x < mCX);
		dynamic_assert (y >= 0 && y < mCY);
		dynamic_assert (mImage.size () > 0);
		return mImage.get (x + y * mCW + mCK);
	}

	// An index pair {x, y}.
	ITEM &get (const Array<__int64, ARGC<2>> &index) {
		return get (index[0], index[1]);
	}

	const ITEM &get (const Array<__int64, ARGC<2>> &index) const {
		return get (index[0], index[1]);
	}

	typename Private::Row operator[] (const __int64 &y) const & {
		return typename Private::Row (*this, y);
	}

	// A failed load leaves the image as it was. The size in the file's header
	// is read first: a stream that claims more than image_pixel_limit ()
	// pixels, or a side more than twice the expected one (when one is given),
	// fails naming the file before anything is decoded.
	void load_data_file (const String<char, ARGC<-2>> &file, const __int64 &expected_cx = 0, const __int64 &expected_cy = 0) {
		mAbstract.to ().load_data_file (file, expected_cx, expected_cy);
		refresh ();
	}

	void load_data (const Buffer<unsigned char, ARGC<-2>> &data) {
		mAbstract.to ().load_data (data);
		refresh ();
	}

	void load_data (const __int64 &cx_, const __int64 &cy_) {
		mAbstract.to ().load_data (cx_, cy_);
		refresh ();
	}

	void save_data (Buffer<unsigned char, ARGC<-2>> &data, const AnyRef<void> &option) const {
		mAbstract.to ().save_data (data, option);
	}

	void save_data_file (const String<char, ARGC<-2>> &file, const AnyRef<void> &option) const {
		mAbstract.to ().save_data_file (file, option);
	}

	// JPEG (".jpg") or PNG (".png") with a quality of 0 to 100; colour images
	// only (the module's image routines supply it).
	void save_data_file (const String<char, ARGC<-2>> &file, const __int64 &quality);

	typename Private::template NativeProxy<cv::Mat> native () {
		return typename Private::template NativeProxy<cv::Mat> (*this);
	}

private:
	// The view and the layout values follow the matrix.
	void refresh () {
		const LAYOUT_PACK shape = mAbstract.to ().layout ();
		const __int64 count = shape.mCW * shape.mCY + shape.mCK;
		Buffer<ITEM, ARGC<-5>> view (ARGVAR<ARGVP<ARGC<0>>>, shape.mImage, count);
		mImage = std::move (view);
		mCX = shape.mCX;
		mCY = shape.mCY;
		mCW = shape.mCW;
		mCK = shape.mCK;
	}

	void forget () noexcept {
		mImage = Buffer<ITEM, ARGC<-5>> ();
		mCX = 0;
		mCY = 0;
		mCW = 0;
		mCK = 0;
	}

	StrongRef<Abstract> mAbstract;
	Buffer<ITEM, ARGC<-5>> mImage;
	__int64 mCX = 0;
	__int64 mCY = 0;
	__int64 mCW = 0;
	__int64 mCK = 0;
};

template <>
StrongRef<Image<unsigned short>::Abstract> Image<unsigned short>::Private::create ();

template <>
StrongRef<Image<Array<unsigned char, ARGC<3>>>::Abstract> Image<Array<unsigned char, ARGC<3>>>::Private::create ();

template <>
void Image<Array<unsigned char, ARGC<3>>>::save_data_file (const String<char, ARGC<-2>> &file, const __int64 &quality);

namespace Private {

// A JPEG stream (it starts with the start-of-image marker) that ends before
// its end-of-image marker: its decoder would fill the missing rows silently.
// Other streams are left to their decoders.
bool image_jpeg_cut_short (const unsigned char *data, const __int64 &size) noexcept;

// The whole file into data; 0, or the errno value of why it could not be read.
int image_load_file (const String<char, ARGC<-2>> &file, Buffer<unsigned char, ARGC<-2>> &data);

// Runs decode; its failure names the file, and why it could not be read
// (read_error, from image_load_file) or decoded.
void image_decode_named (const String<char, ARGC<-2>> &file, const int &read_error, const Function<void ()> &decode);

// A stream that is not whole, which its decoder would fill silently or
// complain about on standard error: a JPEG cut short (above), a binary PNM,
// PAM or PFM shorter than its rows, a text PNM with fewer samples, a WebP
// shorter than its decoder's header.
bool image_cut_short (const unsigned char *data, const __int64 &size) noexcept;

// The columns and rows that the stream's header claims, for every format
// OpenCV decodes: JPEG, PNG, BMP, WebP, TIFF, PNM (P1 to P6), PAM, PFM, Sun
// raster, Radiance, JPEG 2000 and OpenEXR; for a stream that more than one
// reader takes, the largest. False for a stream of none of them, for one
// whose header is cut short or cannot be read, and for DICOM, whose size is
// not read here: such a stream is never decoded.
bool image_header_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept;

// The formats whose decoders read only files (Radiance, PFM, OpenEXR):
// given bytes, OpenCV would write them to a temporary file first.
bool image_decoded_from_file (const unsigned char *data, const __int64 &size) noexcept;

// A failure that names the file for cx by cy pixels above
// image_pixel_limit (), or with a side more than twice the expected one
// (expected 0: any).
void image_size_check (const char *file, const __int64 &cx, const __int64 &cy, const __int64 &expected_cx, const __int64 &expected_cy);

// The header's size, read before anything is decoded: false for a stream
// whose size cannot be read (it decodes to nothing); image_size_check's
// failure for one too large.
bool image_size_accepted (const char *file, const unsigned char *data, const __int64 &size, const __int64 &expected_cx, const __int64 &expected_cy);

// The data (of the file, "" for none) decoded as it is (IMREAD_UNCHANGED):
// empty for a stream whose size cannot be read or that is not whole, a
// failure for a size image_size_check refuses, before and after decoding.
cv::Mat image_decode (const Buffer<unsigned char, ARGC<-2>> &data, const char *file, const __int64 &expected_cx, const __int64 &expected_cy);

// OpenCV builds its codec table on first use. Call this on the thread that
// starts workers which decode images, so they only read the table.
void image_codecs_prepare ();

// Encodes by the file name's extension (as OpenCV's imwrite picks its
// encoder) and saves through a temporary file renamed over the target, so a
// failed save leaves the old file whole. 0 when saved; else why not: the
// errno value of the file that could not be written, or -1 when the encoder
// refused the image.
int image_save_file (const String<char, ARGC<-2>> &file, const cv::Mat &image, const int *params, const __int64 &count);

} // namespace Private
} // namespace Kelo
