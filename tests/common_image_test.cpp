/*
 * Round-trips depth and colour images through files in a temporary folder and checks loading,
 * blank creation, bilinear rescaling and saving. An OpenCV matrix is written as input, loaded into
 * an image, changed or saved, then read back or compared with OpenCV's own decoding. Compression
 * settings show only in file sizes, so those are compared instead of pixels. Refusals are matched
 * by the text of the failing condition and the source it sits in, so rewording a library check
 * means changing the strings here.
 */
#include "ImageProc.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#pragma GCC diagnostic pop

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Pixel = Kelo::Array<unsigned char, Kelo::ARGC<3>>;
using ColorImage = Kelo::Image<Pixel>;
using DepthImage = Kelo::Image<unsigned short>;
using Text = Kelo::String<char, Kelo::ARGC<-2>>;

constexpr const char *kImageProc = "Ardan_Common/ImageProc";
// The condition text holds OpenCV's type macro already expanded, not its name. It works out as (2
// & 7) + (0 << 3) = 2, which is CV_16UC1: one channel of unsigned 16-bit values.
constexpr const char *kDepthType = "rax.type () == (((2) & ((1 << 3) - 1)) + (((1)-1) << 3))";
constexpr const char *kPanorama = KELO_TEST_DATA "/indoor_demo.png";

class CommonImage : public ::testing::Test {
protected:
	Text path (const std::string &name) const {
		return Text ((mFolder.path () / name).string ().c_str ());
	}

	// imwrite picks the encoder from the extension, so the name must carry one. A failed write is
	// recorded, but the path is still returned and the test goes on.
	Text write (const std::string &name, const cv::Mat &m) const {
		const std::string ret = (mFolder.path () / name).string ();
		EXPECT_TRUE (cv::imwrite (ret, m));
		return Text (ret.c_str ());
	}

	std::uintmax_t size_of (const std::string &name) const {
		return std::filesystem::file_size (mFolder.path () / name);
	}

	// GoogleTest builds a new fixture for each test, so names such as a.png can be used again in
	// another test without meeting the earlier file.
	const kelo_test::TempFolder mFolder {"kelo_common_image"};
};

// A noisy pattern, so that compression levels and qualities differ in size.
cv::Mat pattern (int cx, int cy) {
	cv::Mat ret (cy, cx, CV_8UC3);
	// The fixed seed makes the noise repeatable: two calls with the same size give identical
	// pixels, which the rescale test relies on when it builds its source a second time.
	unsigned state = 12345;
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++) {
			state = state * 1103515245u + 12345u;
			// The shifts keep the top bits, adding noise of 0 to 15 to the first channel and 0 to
			// 7 to the third; the second depends on y alone. The uchar casts wrap values above
			// 255.
			ret.at<cv::Vec3b> (y, x) = cv::Vec3b (uchar (x * 3 + (state >> 28)), uchar (y * 5), uchar ((x ^ y) + (state >> 29)));
		}
	return ret;
}

TEST_F (CommonImage, DepthMapsKeepTheirValues) {
	cv::Mat m (3, 4, CV_16UC1);
	for (int i = 0; i < 12; i++)
		m.at<unsigned short> (i / 4, i % 4) = (unsigned short) (i * 5000 + 535);
	// The formula stops at 11 * 5000 + 535 = 55535, so the last pixel is raised to the largest
	// 16-bit value by hand.
	m.at<unsigned short> (2, 3) = 65535;
	DepthImage image;
	image.load_data_file (write ("depth.png", m));
	ASSERT_EQ (image.cx (), 4);
	ASSERT_EQ (image.cy (), 3);
	EXPECT_EQ (image.cw (), 4);
	// OpenCV's at takes row then column, while get takes x then y: x = 1, y = 2 is item 2 * 4 + 1
	// = 9. The brackets below go row first again, so [0][1] is item 1.
	EXPECT_EQ (image.get (1, 2), 9 * 5000 + 535);
	EXPECT_EQ (image.get (Kelo::Array<__int64, Kelo::ARGC<2>> {3, 2}), 65535);
	EXPECT_EQ (image[0][1], 5535);
	EXPECT_KELO_ASSERT (image.get (4, 0), "x >= 0 && x < mCX", "dependencies/__Kelo__/kelo_images");
	EXPECT_KELO_ASSERT (image.get (0, 3), "y >= 0 && y < mCY", "dependencies/__Kelo__/kelo_images");

	// Written back with an option and read again unchanged.
	image.get (0, 0) = 7;
	// The options are pairs of identifier and value, as imwrite takes them. They are moved into
	// the reference below, so params must not be used afterwards.
	Kelo::Array<int, Kelo::ARGC<-2>> params (2);
	params[0] = cv::IMWRITE_PNG_COMPRESSION;
	params[1] = 1;
	image.save_data_file (path ("again.png"), Kelo::AnyRef<Kelo::Array<int, Kelo::ARGC<-2>>>::make (std::move (params)));
	DepthImage again;
	again.load_data_file (path ("again.png"));
	EXPECT_EQ (again.get (0, 0), 7);
	EXPECT_EQ (again.get (3, 2), 65535);
	EXPECT_KELO_ASSERT (image.save_data_file (path ("none/a.png"), Kelo::AnyRef<void> ()), "r4x", kImageProc);
	std::string described;
	try {
		image.save_data_file (path ("none/a.png"), Kelo::AnyRef<void> ());
	} catch (const Kelo::Exception &e) {
		described = e.describe ();
	}
	// rfind with start 0 can match only at the beginning, so this is a prefix test: file, system
	// reason, then the check's text.
	EXPECT_EQ (described.rfind ((mFolder.path () / "none/a.png").string () + ": No such file or directory: dynamic_assert failed : r4x : at ", 0), 0u) << described;

	// the same values from the other 16-bit formats, under a PNG's name
	for (const char *extension : {".tiff", ".pgm"}) {
		SCOPED_TRACE (extension);
		std::vector<unsigned char> bytes;
		ASSERT_TRUE (cv::imencode (extension, m, bytes));
		// The stream is a temporary, destroyed at the end of this statement, so the file is
		// flushed and closed before it is loaded.
		std::ofstream ((mFolder.path () / "other.png").string (), std::ios::binary).write (reinterpret_cast<const char *> (bytes.data ()), std::streamsize (bytes.size ()));
		DepthImage other;
		other.load_data_file (path ("other.png"), 4, 3);
		ASSERT_EQ (other.cx (), 4);
		EXPECT_EQ (other.get (1, 2), 9 * 5000 + 535);
		EXPECT_EQ (other.get (3, 2), 65535);
	}
}

TEST_F (CommonImage, DepthMapsRefuseOtherFiles) {
	DepthImage image;
	// Gives the image a known state, so that the end of the test can show that no refused file
	// replaced it.
	image.load_data (2, 2);
	const Text grey = write ("grey.png", cv::Mat (2, 3, CV_8UC1, cv::Scalar (4)));
	// Right depth but three channels: the type is 2 + (2 << 3) = 18, not 2.
	const Text colour = write ("colour.png", cv::Mat (2, 3, CV_16UC3, cv::Scalar (4, 5, 6)));
	EXPECT_KELO_ASSERT (image.load_data_file (grey), kDepthType, kImageProc);
	EXPECT_KELO_ASSERT (image.load_data_file (colour), kDepthType, kImageProc);
	EXPECT_KELO_ASSERT (image.load_data_file (path ("missing.png")), "!rax.empty ()", kImageProc);
	// An empty name fails when its first character is read.
	EXPECT_KELO_ASSERT (image.load_data_file (Text ()), "index >= 0 && index < size ()", "dependencies/__Kelo__/kelo_string");
	EXPECT_EQ (image.cx (), 2);
	EXPECT_EQ (image.get (1, 1), 0);
}

TEST_F (CommonImage, DepthMapBlankLimits) {
	DepthImage image;
	struct Case {
		__int64 cx;
		__int64 cy;
		const char *condition;
	};
	// Zero passes the range check and fails later as an empty matrix. The last case multiplies to
	// 2^64 + 4, which would wrap to 4 in 64 bits, so the range check has to notice the overflow
	// itself.
	const Case cases[] = {
		{0, 0, "!rax.empty ()"},
		// 2,147,483,648 bytes
		{65536, 16384, "r1x >= 0 && r1x < VALUE_INTMAX"},
		{-1, 1, "r1x >= 0 && r1x < VALUE_INTMAX"},
		{(__int64 (1) << 62) + 1, 4, "r1x >= 0 && r1x < VALUE_INTMAX"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::to_string (c.cx) + " x " + std::to_string (c.cy));
		EXPECT_KELO_ASSERT (image.load_data (c.cx, c.cy), c.condition, kImageProc);
		EXPECT_EQ (image.cx (), 0);
	}
	image.load_data (5, 2);
	EXPECT_EQ (image.get (4, 1), 0);
}

TEST_F (CommonImage, RescaleChecksAndResizes) {
	ColorImage image;
	struct Case {
		__int64 cx;
		__int64 cy;
		const char *condition;
	};
	// The image is still empty here, so the size checks must come before the source is used. With
	// both sizes negative, cx_ is reported first.
	const Case cases[] = {
		{-1, 1, "cx_ >= 0"},
		{1, -1, "cy_ >= 0"},
		{-1, -1, "cx_ >= 0"},
		// 3 * 65536 * 10923 = 2,147,549,184
		{65536, 10923, "r1x < VALUE_INTMAX"},
		{__int64 (1) << 40, __int64 (1) << 40, "r1x < VALUE_INTMAX"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::to_string (c.cx) + " x " + std::to_string (c.cy));
		EXPECT_KELO_ASSERT (Ardan::ImageProc::compute_image_rescale (image, c.cx, c.cy), c.condition, kImageProc);
	}
	// 2,147,352,576 bytes pass the check; OpenCV refuses the empty source.
	EXPECT_THROW (Ardan::ImageProc::compute_image_rescale (image, 65536, 10922), cv::Exception);

	image.load_data_file (write ("a.png", pattern (64, 32)));
	Ardan::ImageProc::compute_image_rescale (image, 1024, 512);
	EXPECT_EQ (image.cx (), 1024);
	EXPECT_EQ (image.cy (), 512);
	EXPECT_EQ (image.cw (), 1024);
	// Bilinear: a pixel deep inside the first source pixel keeps its value.
	const cv::Mat source = pattern (64, 32);
	const cv::Vec3b v = source.at<cv::Vec3b> (0, 0);
	// Both axes grow 16 times, so output pixel 0 maps to 0.5 / 16 - 0.5 = -0.47, is held at the
	// border and takes source pixel 0 unmixed.
	EXPECT_EQ (image.get (0, 0)[1], v[1]);
	(void) image.get (1023, 511);
	EXPECT_KELO_ASSERT (image.get (1024, 0), "x >= 0 && x < mCX", "dependencies/__Kelo__/kelo_images");

	// A zero size is OpenCV's to refuse; the image stays consistent.
	EXPECT_THROW (Ardan::ImageProc::compute_image_rescale (image, 0, 10), cv::Exception);
	EXPECT_EQ (image.cx (), 1024);
	(void) image.get (1023, 511);
	Ardan::ImageProc::compute_image_rescale (image, 3, 2);
	EXPECT_EQ (image.cx (), 3);
	EXPECT_EQ (image.cy (), 2);
}

TEST_F (CommonImage, SaveWithQuality) {
	ColorImage image;
	image.load_data_file (write ("a.png", pattern (96, 64)));
	const Pixel before = image.get (5, 5);

	// Only exact ".jpg" and ".png" endings; nothing is written otherwise.
	for (const char *name : {"b.JPG", "b.jpeg", "b.PNG", "b.bmp", "jpg", ".pn", ""}) {
		SCOPED_TRACE (name);
		EXPECT_KELO_ASSERT (image.save_data_file (path (name), __int64 (90)), "false", kImageProc);
		// The empty name resolves to the folder itself, which does exist.
		if (*name != 0) {
			EXPECT_FALSE (std::filesystem::exists (mFolder.path () / name));
		}
	}
	// The extension is accepted here, so the failure comes from the write itself and names a
	// different source.
	EXPECT_KELO_ASSERT (image.save_data_file (path ("none/b.jpg"), __int64 (90)), "r4x", "dependencies/__Kelo__/kelo_images");

	// PNG: the quality in tens is the compression level, 0 to 9. Level 0
	// stores the pixels uncompressed.
	for (const auto &[name, quality] : std::initializer_list<std::pair<const char *, __int64>> {{"q5.png", 5}, {"q-15.png", -15}, {"q95.png", 95}, {"q100.png", 100}, {"q85.png", 85}, {"big.png", (__int64 (1) << 32) + 95}}) {
		// Whole tens give 5 level 0, 85 level 8 and 95 level 9; -15 and 100 are held to 0 and 9.
		image.save_data_file (path (name), quality);
		ColorImage again;
		again.load_data_file (path (name));
		ASSERT_EQ (again.cx (), 96);
		// PNG is lossless, so the last pixel must come back equal at whatever level was used.
		EXPECT_EQ (again.get (95, 63), image.get (95, 63));
	}
	EXPECT_EQ (size_of ("q5.png"), size_of ("q-15.png"));
	EXPECT_EQ (size_of ("q95.png"), size_of ("q100.png"));
	// Only the low 32 bits of the quality count.
	EXPECT_EQ (size_of ("q95.png"), size_of ("big.png"));
	// The raw pixels take 18,432 bytes, and the PNG structure comes on top when nothing is
	// compressed.
	EXPECT_GT (size_of ("q5.png"), std::uintmax_t (96 * 64 * 3));
	EXPECT_LT (size_of ("q85.png"), size_of ("q5.png"));

	// JPEG: the quality as it is.
	image.save_data_file (path ("q10.jpg"), __int64 (10));
	image.save_data_file (path ("q95.jpg"), __int64 (95));
	EXPECT_LT (size_of ("q10.jpg"), size_of ("q95.jpg"));
	ColorImage again;
	again.load_data_file (path ("q95.jpg"));
	EXPECT_EQ (again.cx (), 96);
	// The save leaves the image as it was.
	EXPECT_EQ (image.cx (), 96);
	EXPECT_EQ (image.get (5, 5), before);
}

// The real panorama: load, rescale the way the house alignment does, save.
TEST_F (CommonImage, RealPanorama) {
	ASSERT_TRUE (std::filesystem::is_regular_file (kPanorama)) << kPanorama;
	ColorImage image;
	image.load_data_file (Text (kPanorama));
	ASSERT_EQ (image.cx (), 1024);
	ASSERT_EQ (image.cy (), 512);
	// Both sides are compared channel by channel without swapping, so the image has to keep
	// OpenCV's blue, green, red order.
	const cv::Mat reference = cv::imread (kPanorama, cv::IMREAD_COLOR);
	for (const auto &[x, y] : std::initializer_list<std::pair<int, int>> {{0, 0}, {511, 255}, {1023, 511}, {700, 100}}) {
		const cv::Vec3b v = reference.at<cv::Vec3b> (y, x);
		const Pixel &p = image.get (x, y);
		EXPECT_EQ (p[0], v[0]);
		EXPECT_EQ (p[1], v[1]);
		EXPECT_EQ (p[2], v[2]);
	}
	Ardan::ImageProc::compute_image_rescale (image, 512, 256);
	image.save_data_file (path ("pano.jpg"), __int64 (85));
	image.save_data_file (path ("pano.png"), __int64 (30));
	ColorImage jpg;
	jpg.load_data_file (path ("pano.jpg"));
	// JPEG is lossy, so only the size is compared; the PNG below is held to exact pixels.
	EXPECT_EQ (jpg.cx (), 512);
	EXPECT_EQ (jpg.cy (), 256);
	ColorImage png;
	png.load_data_file (path ("pano.png"));
	ASSERT_EQ (png.cx (), 512);
	// Samples 6 rows, 0 to 255, and 14 columns, 0 to 481.
	for (__int64 y = 0; y < 256; y += 51)
		for (__int64 x = 0; x < 512; x += 37)
			EXPECT_EQ (png.get (x, y), image.get (x, y));
}

} // namespace
