#include "ImageProc.hpp"

#include "kelo_basic.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_string.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <utility>
#include <vector>

namespace {

// The largest size OpenCV takes is one less.
constexpr __int64 VALUE_INTMAX = 2147483647;

using COLOR = Kelo::Array<unsigned char, Kelo::ARGC<3>>;
using PARAMS = Kelo::Array<int, Kelo::ARGC<-2>>;

// OpenCV's encoder parameters for a name ending in ".jpg" (the quality) or
// ".png" (the quality in tens, 0 to 9); only the low 32 bits of quality count.
Kelo::AnyRef<void> static_image_compress (const Kelo::String<char, Kelo::ARGC<-2>> &file, const __int64 &quality) {
	const __int64 length = file.length ();
	const int level = int (quality);
	if (length >= 4) {
		const auto ending = file.segment (length - 4, length - 1);
		if (ending == ".jpg") {
			PARAMS params (2);
			params[0] = cv::IMWRITE_JPEG_QUALITY;
			params[1] = level;
			return Kelo::AnyRef<PARAMS>::make (std::move (params));
		}
		if (ending == ".png") {
			int compression = level / 10;
			if (compression < 0)
				compression = 0;
			if (compression > 9)
				compression = 9;
			PARAMS params (2);
			params[0] = cv::IMWRITE_PNG_COMPRESSION;
			params[1] = compression;
			return Kelo::AnyRef<PARAMS>::make (std::move (params));
		}
	}
	dynamic_assert (false);
	return Kelo::AnyRef<void> ();
}

} // namespace

namespace Kelo {

// The 16-bit depth map: single-channel 16-bit files only, no conversion.
template <>
class Image<unsigned short>::Private::Implement final : public Image<unsigned short>::Abstract {
	using ITEM = unsigned short;

public:
	Implement () = default;

	LAYOUT_PACK layout () override {
		dynamic_assert (mHolder.step.p != nullptr);
		// The view can describe only a 2-D matrix of whole, aligned pixels of this type.
		dynamic_assert (mHolder.dims <= 2);
		if (mHolder.data != nullptr) {
			dynamic_assert (mHolder.type () == CV_16UC1);
			dynamic_assert (mHolder.step[0] % sizeof (ITEM) == 0);
			dynamic_assert (reinterpret_cast<std::uintptr_t> (mHolder.data) % alignof (ITEM) == 0);
		}
		const __int64 stride = __int64 (mHolder.step[0] / sizeof (ITEM));
		return LAYOUT_PACK {reinterpret_cast<ITEM *> (mHolder.data), __int64 (mHolder.cols), __int64 (mHolder.rows), stride, 0};
	}

	Reference native () const override {
		return Reference::make (mHolder);
	}

	Reference native () override {
		return Reference::make (mHolder);
	}

	void load_data (const Buffer<unsigned char, ARGC<-2>> &data) override {
		dynamic_assert (data.size () < VALUE_INTMAX);
		accept (decode (data, "", 0, 0));
	}

	void load_data (const __int64 &cx_, const __int64 &cy_) override {
		// The product is formed only when it cannot wrap: a negative or
		// oversized side fails as a too large image.
		__int64 r1x = -1;
		__int64 pixels = 0;
		if (cx_ < 0 || cy_ < 0 || __builtin_mul_overflow (cx_, cy_, &pixels) || __builtin_mul_overflow (pixels, __int64 (sizeof (ITEM)), &r1x))
			r1x = -1;
		dynamic_assert (r1x >= 0 && r1x < VALUE_INTMAX);
		cv::Mat image = cv::Mat::zeros (int (cy_), int (cx_), CV_16UC1);
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		dynamic_assert (rax.type () == CV_16UC1);
		mHolder = std::move (image);
	}

	void save_data (Buffer<unsigned char, ARGC<-2>> &data, const AnyRef<void> &option) const override {
		const std::vector<int> params = params_of (option);
		auto encoded = AutoRef<std::vector<unsigned char>>::make ();
		cv::imencode (".bmp", mHolder, encoded.to (), params);
		auto &rax = encoded;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
		dynamic_assert (rax->size () < VALUE_INTMAX);
#pragma GCC diagnostic pop
		const __int64 count = __int64 (encoded->size ());
		const std::vector<unsigned char> &bytes = encoded.to ();
		Buffer<unsigned char, ARGC<-2>> buffer (count);
		for (__int64 i = 0; i < count; i++)
			buffer.get (i) = bytes[std::size_t (i)];
		data = std::move (buffer);
	}

	// An empty name fails when its first character is read.
	void load_data_file (const String<char, ARGC<-2>> &file, const __int64 &expected_cx, const __int64 &expected_cy) override {
		(void) file.get (0);
		Buffer<unsigned char, ARGC<-2>> bytes;
		// A file that cannot be read decodes to nothing, and the failure says why.
		const int read_error = Kelo::Private::image_load_file (file, bytes);
		Kelo::Private::image_decode_named (file, read_error, [&] () { accept (decode (bytes, &file.get (0), expected_cx, expected_cy)); });
	}

	// A failure names the file and why: the operating system's reason, or
	// the encoder's refusal.
	void save_data_file (const String<char, ARGC<-2>> &file, const AnyRef<void> &option) const override {
		(void) file.get (0);
		const std::vector<int> params = params_of (option);
		const int error = Kelo::Private::image_save_file (file, mHolder, params.data (), LENGTH (params.size ()));
		const bool r4x = error == 0;
		if (error > 0)
			dynamic_assert_file (&file.get (0), error, r4x);
		dynamic_assert_file (&file.get (0), "not an image its encoder takes", r4x);
	}

private:
	static cv::Mat decode (const Buffer<unsigned char, ARGC<-2>> &data, const char *file, const __int64 &expected_cx, const __int64 &expected_cy) {
		return Kelo::Private::image_decode (data, file, expected_cx, expected_cy);
	}

	void accept (cv::Mat &&image) {
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		dynamic_assert (rax.type () == CV_16UC1);
		mHolder = std::move (image);
	}

	// OpenCV's parameter list, or none for an empty option.
	static std::vector<int> params_of (const AnyRef<void> &option) {
		std::vector<int> ret;
		if (!option.exist ())
			return ret;
		dynamic_assert (option.type_mid () == Class<PARAMS>::static_type_mid ());
		const PARAMS &params = option.to<PARAMS> ();
		for (__int64 i = 0; i < params.size (); i++)
			ret.push_back (params[i]);
		return ret;
	}

	cv::Mat mHolder;
};

template <>
StrongRef<Image<unsigned short>::Abstract> Image<unsigned short>::Private::create () {
	return StrongRef<Implement>::make ().recast<Abstract> ();
}

// An unsupported ending fails before anything is written.
template <>
void Image<COLOR>::save_data_file (const String<char, ARGC<-2>> &file, const __int64 &quality) {
	const AnyRef<void> option = static_image_compress (file, quality);
	mAbstract.to ().save_data_file (file, option);
	refresh ();
}

} // namespace Kelo

namespace Ardan {

void ImageProc::compute_image_rescale (Kelo::Image<COLOR> &image, const __int64 &cx_, const __int64 &cy_) {
	dynamic_assert (cx_ >= 0);
	dynamic_assert (cy_ >= 0);
	__int64 r1x = 0;
	if (__builtin_mul_overflow (cx_, cy_, &r1x) || __builtin_mul_overflow (r1x, __int64 (3), &r1x))
		r1x = VALUE_INTMAX;
	dynamic_assert (r1x < VALUE_INTMAX);
	const auto holder = image.native ();
	cv::Mat &mat = holder.to ();
	cv::resize (mat, mat, cv::Size (int (cx_), int (cy_)), 0, 0, cv::INTER_LINEAR);
}

} // namespace Ardan
