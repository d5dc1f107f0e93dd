// The colour image over OpenCV, and the file and stream checks both images use.

#include "kelo_images.hpp"

#include "kelo_filesystem.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kelo {

namespace Private {

namespace {

// The JPEG marker at or after position i, i moved past it; -1 when the
// stream ends first. Bytes between segments are skipped as the decoder does.
int next_marker (const unsigned char *data, const __int64 &size, __int64 &i) noexcept {
	while (i < size && data[i] != 0xFF)
		i++;
	while (i < size && data[i] == 0xFF)
		i++;
	if (i >= size)
		return -1;
	return data[i++];
}

// Markers without a length.
bool standalone_marker (const int &marker) noexcept {
	return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

} // namespace

bool image_jpeg_cut_short (const unsigned char *data, const __int64 &size) noexcept {
	if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
		return false;
	__int64 i = 2;
	while (true) {
		const int marker = next_marker (data, size, i);
		if (marker < 0)
			return true;
		if (marker == 0xD9)
			return false;
		if (standalone_marker (marker))
			continue;
		if (i + 2 > size)
			return true;
		const __int64 length = (__int64 (data[i]) << 8) | __int64 (data[i + 1]);
		if (length < 2)
			return true;
		i += length;
		if (marker != 0xDA)
			continue;
		// Entropy-coded data of a scan: up to a marker that is neither a
		// stuffed byte nor a restart.
		while (i < size) {
			if (data[i] == 0xFF && i + 1 < size) {
				const unsigned char next = data[i + 1];
				if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
					i += 2;
					continue;
				}
				if (next != 0xFF)
					break;
			}
			i++;
		}
	}
}

namespace {

std::uint32_t big_endian (const unsigned char *data, const int &bytes) noexcept {
	std::uint32_t ret = 0;
	for (int i = 0; i < bytes; i++)
		ret = (ret << 8) | data[i];
	return ret;
}

std::uint32_t little_endian (const unsigned char *data, const int &bytes) noexcept {
	std::uint32_t ret = 0;
	for (int i = bytes - 1; i >= 0; i--)
		ret = (ret << 8) | data[i];
	return ret;
}

// The frame header of a JPEG stream: the segments up to the first start of
// frame (any coding but the table and arithmetic markers C4, C8, CC).
bool jpeg_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	__int64 i = 2;
	while (true) {
		const int marker = next_marker (data, size, i);
		if (standalone_marker (marker))
			continue;
		// the stream's end, a scan or its end marker before any frame
		if (marker < 0 || marker == 0xDA || marker == 0xD9 || i + 2 > size)
			return false;
		const __int64 length = __int64 (big_endian (data + i, 2));
		if (length < 2)
			return false;
		if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
			if (length < 8 || i + 7 > size)
				return false;
			cy = __int64 (big_endian (data + i + 3, 2));
			cx = __int64 (big_endian (data + i + 5, 2));
			// a height of 0 is given later in the stream: not read here
			return cx > 0 && cy > 0;
		}
		i += length;
	}
}

} // namespace

bool image_header_size (const unsigned char *data, const __int64 &size, __int64 &cx, __int64 &cy) noexcept {
	static constexpr unsigned char PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
		return jpeg_size (data, size, cx, cy);
	if (size >= 24 && std::memcmp (data, PNG, sizeof (PNG)) == 0 && std::memcmp (data + 12, "IHDR", 4) == 0) {
		cx = __int64 (big_endian (data + 16, 4));
		cy = __int64 (big_endian (data + 20, 4));
		return cx > 0 && cy > 0;
	}
	if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
		const std::uint32_t header = little_endian (data + 14, 4);
		if (header == 12) {
			cx = __int64 (little_endian (data + 18, 2));
			cy = __int64 (little_endian (data + 20, 2));
		} else {
			// a negative height lists the rows from the top
			cx = __int64 (std::int32_t (little_endian (data + 18, 4)));
			cy = __int64 (std::int32_t (little_endian (data + 22, 4)));
			cy = cy < 0 ? -cy : cy;
		}
		return cx > 0 && cy > 0;
	}
	return false;
}

bool image_size_accepted (const char *file, const unsigned char *data, const __int64 &size, const __int64 &expected_cx, const __int64 &expected_cy) {
	__int64 cx = 0;
	__int64 cy = 0;
	if (!image_header_size (data, size, cx, cy))
		return false;
	try {
		// sides below 2^32 each: the product cannot wrap
		const bool r3x = cx * cy <= image_pixel_limit ();
		dynamic_assert_file (file, "more pixels than an image may hold", r3x);
		const bool r4x = (expected_cx <= 0 || cx <= 2 * expected_cx) && (expected_cy <= 0 || cy <= 2 * expected_cy);
		dynamic_assert_file (file, "far larger than the image expected", r4x);
	} catch (Exception &e) {
		std::string detail = std::to_string (cx) + " x " + std::to_string (cy) + " pixels";
		if (expected_cx > 0 || expected_cy > 0)
			detail += ", " + std::to_string (expected_cx) + " x " + std::to_string (expected_cy) + " expected";
		e.about (detail);
		throw;
	}
	return true;
}

int image_load_file (const String<char, ARGC<-2>> &file, Buffer<unsigned char, ARGC<-2>> &data) {
	if (file.empty ())
		return ENOENT;
	// Opening a pipe or a device does not wait: only a regular file is read.
	UniqueRef<int> handle ([&] (int &me) { me = ::open (&file.get (0), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }, [] (int &me) {
		if (me >= 0)
			::close (me);
	});
	const int fd = handle.to ();
	if (fd < 0)
		return errno;
	struct stat info {};
	if (::fstat (fd, &info) != 0)
		return errno;
	if (!S_ISREG (info.st_mode))
		return S_ISDIR (info.st_mode) ? EISDIR : ENODEV;
	// OpenCV takes at most 2,147,483,646 bytes.
	if (info.st_size < 0 || info.st_size >= VAR32_MAX)
		return EFBIG;
	Buffer<unsigned char, ARGC<-2>> bytes (__int64 (info.st_size), UNWRITTEN ());
	__int64 done = 0;
	while (done < bytes.size ()) {
		const ::ssize_t got = ::read (fd, bytes.self () + done, std::size_t (bytes.size () - done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return errno;
		// A file that shrank while it was read is not whole.
		if (got == 0)
			return EIO;
		done += __int64 (got);
	}
	data = std::move (bytes);
	return 0;
}

void image_decode_named (const String<char, ARGC<-2>> &file, const int &read_error, const Function<void ()> &decode) {
	try {
		decode.invoke ();
	} catch (Exception &e) {
		const char *const name = file.empty () ? "" : &file.get (0);
		if (read_error != 0)
			e.about_file (name, read_error);
		else
			e.about_file (name, "not an image that can be decoded");
		throw;
	}
}

bool image_save_file (const String<char, ARGC<-2>> &file, const cv::Mat &image, const int *params, const __int64 &count) {
	const char *const name = file.size () > 0 ? &file.get (0) : "";
	std::vector<unsigned char> encoded;
	// OpenCV refuses an unknown extension with its own error.
	if (!cv::imencode (name, image, encoded, std::vector<int> (params, params + count)))
		return false;
	const Buffer<unsigned char, ARGC<-4>> bytes (ARGVAR<ARGVP<ARGC<0>>>, encoded.data (), LENGTH (encoded.size ()));
	try {
		FileSystemProc::save_file (file, bytes);
	} catch (const Exception &) {
		return false;
	}
	return true;
}

void image_codecs_prepare () {
	std::vector<unsigned char> encoded;
	cv::imencode (".png", cv::Mat::zeros (1, 1, CV_8UC1), encoded);
}

} // namespace Private

template <>
class Image<Array<unsigned char, ARGC<3>>>::Private::Implement final : public Image<Array<unsigned char, ARGC<3>>>::Abstract {
	using ITEM = Array<unsigned char, ARGC<3>>;
	static_assert (sizeof (ITEM) == 3 && alignof (ITEM) == 1, "a pixel is three bytes of the matrix");

public:
	Implement () = default;

	LAYOUT_PACK layout () override {
		dynamic_assert (mHolder.step.p != nullptr);
		// The view can describe only a 2-D matrix of whole pixels of this type.
		dynamic_assert (mHolder.dims <= 2);
		if (mHolder.data != nullptr) {
			dynamic_assert (mHolder.type () == CV_8UC3);
			dynamic_assert (mHolder.step[0] % sizeof (ITEM) == 0);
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
		dynamic_assert (data.size () < VAR32_MAX);
		accept (decode (data, "", 0, 0));
	}

	void load_data (const __int64 &cx_, const __int64 &cy_) override {
		// The product is formed only when it cannot wrap: a negative or
		// oversized side fails as a too large image.
		__int64 r1x = -1;
		__int64 pixels = 0;
		if (cx_ < 0 || cy_ < 0 || __builtin_mul_overflow (cx_, cy_, &pixels) || __builtin_mul_overflow (pixels, __int64 (sizeof (ITEM)), &r1x))
			r1x = -1;
		dynamic_assert (r1x >= 0 && r1x < VAR32_MAX);
		cv::Mat image = cv::Mat::zeros (int (cy_), int (cx_), CV_8UC3);
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		dynamic_assert (rax.type () == CV_8UC3);
		mHolder = std::move (image);
	}

	void save_data (Buffer<unsigned char, ARGC<-2>> &data, const AnyRef<void> &option) const override {
		const std::vector<int> params = params_of (option);
		auto bmp = AutoRef<std::vector<unsigned char>>::make ();
		cv::imencode (".bmp", mHolder, bmp.to (), params);
		auto &rax = bmp;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
		dynamic_assert (rax->size () < VAR32_MAX);
#pragma GCC diagnostic pop
		const __int64 length = __int64 (bmp->size ());
		const std::vector<unsigned char> &encoded = bmp.to ();
		Buffer<unsigned char, ARGC<-2>> bytes (length);
		for (__int64 i = 0; i < length; i++)
			bytes.get (i) = encoded[std::size_t (i)];
		data = std::move (bytes);
	}

	void load_data_file (const String<char, ARGC<-2>> &file, const __int64 &expected_cx, const __int64 &expected_cy) override {
		Buffer<unsigned char, ARGC<-2>> bytes;
		// A file that cannot be read decodes to nothing, and the failure says why.
		const int read_error = Kelo::Private::image_load_file (file, bytes);
		Kelo::Private::image_decode_named (file, read_error, [&] () { accept (decode (bytes, file.empty () ? "" : &file.get (0), expected_cx, expected_cy)); });
	}

	void save_data_file (const String<char, ARGC<-2>> &file, const AnyRef<void> &option) const override {
		const std::vector<int> params = params_of (option);
		const bool r4x = Kelo::Private::image_save_file (file, mHolder, params.data (), LENGTH (params.size ()));
		dynamic_assert (r4x);
	}

private:
	// Empty for bytes that are not a whole image; a failure for one too large.
	static cv::Mat decode (const Buffer<unsigned char, ARGC<-2>> &data, const char *file, const __int64 &expected_cx, const __int64 &expected_cy) {
		if (data.size () == 0 || Kelo::Private::image_jpeg_cut_short (data.self (), data.size ()))
			return cv::Mat ();
		if (!Kelo::Private::image_size_accepted (file, data.self (), data.size (), expected_cx, expected_cy))
			return cv::Mat ();
		const cv::Mat stream (1, int (data.size ()), CV_8UC1, const_cast<unsigned char *> (data.self ()));
		return cv::imdecode (stream, cv::IMREAD_UNCHANGED);
	}

	// Any depth with 1, 3 or 4 channels becomes 8-bit BGR, values saturated.
	void accept (cv::Mat &&image) {
		const cv::Mat &rax = image;
		dynamic_assert (!rax.empty ());
		cv::Mat bgr;
		if (image.channels () == 1) {
			cv::cvtColor (image, bgr, cv::COLOR_GRAY2BGR);
		} else if (image.channels () == 3) {
			bgr = image;
		} else if (image.channels () == 4) {
			cv::cvtColor (image, bgr, cv::COLOR_BGRA2BGR);
		} else {
			dynamic_assert (false);
		}
		// 8-bit values stay as they are: no copy for them.
		if (bgr.depth () != CV_8U) {
			cv::Mat converted;
			bgr.convertTo (converted, CV_8UC3, 1.0, 0.0);
			bgr = std::move (converted);
		}
		image = std::move (bgr);
		dynamic_assert (rax.type () == CV_8UC3);
		mHolder = std::move (image);
	}

	// OpenCV's parameter list, or none for an empty option.
	static std::vector<int> params_of (const AnyRef<void> &option) {
		std::vector<int> ret;
		if (!option.exist ())
			return ret;
		dynamic_assert (option.type_mid () == Class<Array<int, ARGC<-2>>>::static_type_mid ());
		const Array<int, ARGC<-2>> &list = option.to<Array<int, ARGC<-2>>> ();
		for (__int64 i = 0; i < list.size (); i++)
			ret.push_back (list[i]);
		return ret;
	}

	cv::Mat mHolder;
};

template <>
StrongRef<Image<Array<unsigned char, ARGC<3>>>::Abstract> Image<Array<unsigned char, ARGC<3>>>::Private::create () {
	return StrongRef<Implement>::make ().recast<Abstract> ();
}

} // namespace Kelo
