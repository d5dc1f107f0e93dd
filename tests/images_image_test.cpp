/*
 * Checks a colour image type of three bytes per pixel as it loads, saves, reads and writes pixels,
 * is moved, and lends out its OpenCV matrix. Inputs are made by OpenCV from one computed pattern
 * or built byte by byte, then loaded from a temporary folder or from memory and compared with
 * values worked out by hand. Tests of refused input first load a small valid image, so that its
 * size afterwards shows that the failure left it alone. The header-size, size-limit and cut-short
 * helpers are also called directly, since a load reports just the final failure.
 */
#include "kelo_images.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Pixel = Kelo::Array<unsigned char, Kelo::ARGC<3>>;
using ColorImage = Kelo::Image<Pixel>;
using Bytes = Kelo::Buffer<unsigned char, Kelo::ARGC<-2>>;
using Text = Kelo::String<char, Kelo::ARGC<-2>>;

// Given to EXPECT_KELO_ASSERT along with the text of the condition that should fail. That text has
// to match the library's own spelling, so rewording or reordering an assertion there breaks tests
// here.
constexpr const char *kImages = "dependencies/__Kelo__/kelo_images";
constexpr const char *kTypeCheck = "rax.type () == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))";

// GoogleTest builds a new fixture for each test, so names such as good.png can be used again in
// several tests. SavesFiles lists the folder and expects nothing but its own files, so the fixture
// must not put anything there beforehand.
class ImagesImage : public ::testing::Test {
protected:
	std::string path (const std::string &name) const {
		return (mFolder.path () / name).string ();
	}

	// Writes a matrix through OpenCV and returns the file's path.
	std::string write (const std::string &name, const cv::Mat &m) const {
		const std::string ret = path (name);
		// ASSERT_TRUE needs a function returning void, so a failed write is recorded here and the
		// path is still returned.
		EXPECT_TRUE (cv::imwrite (ret, m));
		return ret;
	}

	std::string write_bytes (const std::string &name, const std::vector<unsigned char> &bytes) const {
		const std::string ret = path (name);
		// The stream is a temporary: it is flushed and closed at the end of this statement, before
		// a test opens the path. An existing file is truncated, which the loops that reuse one
		// name depend on.
		std::ofstream (ret, std::ios::binary).write (reinterpret_cast<const char *> (bytes.data ()), std::streamsize (bytes.size ()));
		return ret;
	}

	const kelo_test::TempFolder mFolder {"kelo_images"};
};

// Pixel (x, y) of a small test pattern: each channel its own ramp.
cv::Mat pattern (int cx, int cy) {
	// OpenCV takes rows before columns, so pattern (5, 3) has 3 rows of 5 pixels.
	cv::Mat ret (cy, cx, CV_8UC3);
	// The casts wrap at 256, so the ramps restart in larger patterns: x = 36 gives 252, x = 37
	// gives 259 - 256 = 3. Tests that state pixel values by hand use small coordinates, where
	// nothing wraps.
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++)
			ret.at<cv::Vec3b> (y, x) = cv::Vec3b (uchar (x * 7), uchar (y * 11), uchar (x + y));
	return ret;
}

// Channels are compared in OpenCV's order, blue first. A mismatch does not stop the test, and the
// coordinates in the message tell which pixel of a loop failed.
void expect_pixel (const ColorImage &image, __int64 x, __int64 y, int b, int g, int r) {
	const Pixel &p = image.get (x, y);
	EXPECT_EQ (p[0], b) << x << "," << y;
	EXPECT_EQ (p[1], g) << x << "," << y;
	EXPECT_EQ (p[2], r) << x << "," << y;
}

Bytes bytes_of (const std::vector<unsigned char> &v) {
	Bytes ret (__int64 (v.size ()));
	for (std::size_t i = 0; i < v.size (); i++)
		ret.get (__int64 (i)) = v[i];
	return ret;
}

TEST_F (ImagesImage, NewImageIsEmpty) {
	const ColorImage image;
	EXPECT_EQ (image.cx (), 0);
	EXPECT_EQ (image.cy (), 0);
	EXPECT_EQ (image.cw (), 0);
	// With a width of 0 no column satisfies x < mCX, so even (0, 0) fails on the column before the
	// row matters. Access through the row operator has to report the same condition.
	EXPECT_KELO_ASSERT (image.get (0, 0), "x >= 0 && x < mCX", kImages);
	EXPECT_KELO_ASSERT (image[0][0], "x >= 0 && x < mCX", kImages);
}

TEST_F (ImagesImage, LoadsAndBoundsChecksPixels) {
	const cv::Mat m = pattern (5, 3);
	ColorImage image;
	image.load_data_file (Text (write ("a.png", m).c_str ()));
	EXPECT_EQ (image.cx (), 5);
	EXPECT_EQ (image.cy (), 3);
	// cw is the distance between rows in pixels. It equals the width here because the decoded rows
	// follow each other directly; NativeProxyRefreshesTheView has a case where the two differ.
	EXPECT_EQ (image.cw (), 5);
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 5; x++) {
			const cv::Vec3b v = m.at<cv::Vec3b> (y, x);
			expect_pixel (image, x, y, v[0], v[1], v[2]);
			// Comparing addresses shows that both forms of access reach the same stored pixel,
			// which equal values alone would not.
			EXPECT_EQ (&image[y][x], &image.get (x, y));
		}
	// Worked by hand as 4 * 7, 2 * 11 and 4 + 2, so this check does not depend on reading the
	// matrix back as the loop does.
	expect_pixel (image, 4, 2, 28, 22, 6);
	EXPECT_EQ (&image.get (Kelo::Array<__int64, Kelo::ARGC<2>> {4, 2}), &image.get (4, 2));
	EXPECT_KELO_ASSERT (image.get (5, 0), "x >= 0 && x < mCX", kImages);
	EXPECT_KELO_ASSERT (image.get (-1, 0), "x >= 0 && x < mCX", kImages);
	EXPECT_KELO_ASSERT (image.get (0, 3), "y >= 0 && y < mCY", kImages);
	EXPECT_KELO_ASSERT (image.get (0, -1), "y >= 0 && y < mCY", kImages);
	// The column is tested before the row.
	EXPECT_KELO_ASSERT (image.get (5, 3), "x >= 0 && x < mCX", kImages);
	// get returns a writable reference into the image, so an assignment through it has to show in
	// later reads.
	image.get (1, 1) = Pixel {1, 2, 3};
	expect_pixel (image, 1, 1, 1, 2, 3);
}

// Every channel count the decoder may give becomes 8-bit BGR.
TEST_F (ImagesImage, ConvertsToEightBitBgr) {
	cv::Mat grey (2, 3, CV_8UC1);
	// Values run 0, 40, up to 200 in row order. The pixel checked below, column 2 of row 1, is i =
	// 5, hence 200 in all three channels.
	for (int i = 0; i < 6; i++)
		grey.at<uchar> (i / 3, i % 3) = uchar (40 * i);
	// The alpha of 77 has to be dropped rather than blended: the colours must come out as 10, 20,
	// 30.
	cv::Mat bgra (2, 2, CV_8UC4, cv::Scalar (10, 20, 30, 77));
	cv::Mat wide (1, 2, CV_16UC3);
	// The values lie on both sides of 255: 300, 256 and 65535 must clamp to 255, while 0, 100 and
	// 255 pass unchanged. Dividing by 256 instead would turn 100 into 0.
	wide.at<cv::Vec3w> (0, 0) = cv::Vec3w (300, 100, 65535);
	wide.at<cv::Vec3w> (0, 1) = cv::Vec3w (0, 255, 256);

	ColorImage image;
	image.load_data_file (Text (write ("grey.png", grey).c_str ()));
	ASSERT_EQ (image.cx (), 3);
	expect_pixel (image, 2, 1, 200, 200, 200);

	image.load_data_file (Text (write ("alpha.png", bgra).c_str ()));
	ASSERT_EQ (image.cx (), 2);
	expect_pixel (image, 1, 1, 10, 20, 30);

	// Saturated, not rescaled.
	image.load_data_file (Text (write ("wide.png", wide).c_str ()));
	ASSERT_EQ (image.cx (), 2);
	expect_pixel (image, 0, 0, 255, 100, 255);
	expect_pixel (image, 1, 0, 0, 255, 255);

	// A grey JPEG: three equal channels.
	cv::Mat flat (8, 8, CV_8UC1, cv::Scalar (90));
	image.load_data_file (Text (write ("grey.jpg", flat).c_str ()));
	ASSERT_EQ (image.cx (), 8);
	const Pixel &p = image.get (3, 3);
	EXPECT_EQ (p[0], p[1]);
	EXPECT_EQ (p[1], p[2]);
	// JPEG is lossy, so the level may be off by a little, but the three channels must agree
	// exactly.
	EXPECT_NEAR (p[0], 90, 2);
}

// Whatever cannot be decoded whole fails and leaves the last image in place.
TEST_F (ImagesImage, UnreadableFilesFailAndKeepTheImage) {
	const cv::Mat m = pattern (64, 48);
	std::vector<unsigned char> jpg;
	std::vector<unsigned char> png;
	ASSERT_TRUE (cv::imencode (".jpg", m, jpg));
	ASSERT_TRUE (cv::imencode (".png", m, png));
	std::filesystem::create_directories (mFolder.path () / "folder.png");
	// The cuts differ in depth: the half files lose much of their data, while no_end.jpg keeps
	// everything but its last 40 bytes, so its header and the start of its scan are intact.
	const std::vector<std::string> bad = {
		path ("missing.png"),
		path ("folder.png"),
		write_bytes ("empty.png", {}),
		write_bytes ("garbage.png", {1, 2, 3, 4, 5, 6, 7, 8}),
		write_bytes ("half.jpg", std::vector<unsigned char> (jpg.begin (), jpg.begin () + jpg.size () / 2)),
		write_bytes ("no_end.jpg", std::vector<unsigned char> (jpg.begin (), jpg.end () - 40)),
		write_bytes ("half.png", std::vector<unsigned char> (png.begin (), png.begin () + png.size () / 2)),
		"",
	};
	ColorImage image;
	image.load_data_file (Text (write ("good.png", pattern (3, 2)).c_str ()));
	for (const std::string &name : bad) {
		SCOPED_TRACE (name);
		// The same condition is expected whatever the cause, be it an absent file, a folder,
		// garbage or a truncated stream. The three checks after it use the 3 by 2 image, whose
		// pixel (2, 1) is 14, 11, 3.
		EXPECT_KELO_ASSERT (image.load_data_file (Text (name.c_str ())), "!rax.empty ()", kImages);
		EXPECT_EQ (image.cx (), 3);
		EXPECT_EQ (image.cy (), 2);
		expect_pixel (image, 2, 1, 14, 11, 3);
	}
	// A whole JPEG, and one with bytes after its end, still load.
	jpg.push_back (0);
	image.load_data_file (Text (write_bytes ("tail.jpg", jpg).c_str ()));
	EXPECT_EQ (image.cx (), 64);
}

// Streams of every format OpenCV decodes, 37 by 33 pixels, with what
// image_header_size reads of them.
struct ENCODED {
	// The label is more than trace text: StreamsCutShortFailQuietly picks its streams by it, so a
	// label changed here must be changed there too.
	std::string mFormat;
	std::vector<unsigned char> mBytes;
};

std::vector<unsigned char> bytes_of_text (const std::string &text) {
	return std::vector<unsigned char> (text.begin (), text.end ());
}

std::vector<ENCODED> every_format () {
	const cv::Mat colour = pattern (37, 33);
	cv::Mat grey;
	cv::cvtColor (colour, grey, cv::COLOR_BGR2GRAY);
	cv::Mat alpha;
	cv::cvtColor (colour, alpha, cv::COLOR_BGR2BGRA);
	cv::Mat wide;
	// Scaling by 256 spreads the grey levels over the 16-bit range, so 255 becomes 65280. The
	// float matrix below goes the other way, to values from 0 to 1.
	grey.convertTo (wide, CV_16UC1, 256.0);
	cv::Mat real;
	colour.convertTo (real, CV_32FC3, 1.0 / 255);
	// The extension alone tells imencode which encoder to use, and the parameters are pairs of
	// flag and value. For WebP a quality above 100 asks for lossless coding, hence 101.
	const struct {
		const char *mFormat;
		const char *mExtension;
		cv::Mat mImage;
		std::vector<int> mParams;
	} encoded[] = {
		{"jpeg", ".jpg", colour, {}},
		{"progressive jpeg", ".jpg", grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
		{"png", ".png", colour, {}},
		{"bmp", ".bmp", colour, {}},
		{"webp lossy", ".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}},
		{"webp lossless", ".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101}},
		{"webp extended", ".webp", alpha, {cv::IMWRITE_WEBP_QUALITY, 80}},
		{"tiff", ".tiff", colour, {}},
		{"tiff 16-bit", ".tiff", wide, {}},
		{"ppm", ".ppm", colour, {}},
		{"ppm text", ".ppm", colour, {cv::IMWRITE_PXM_BINARY, 0}},
		{"pgm 16-bit", ".pgm", wide, {}},
		{"pam", ".pam", colour, {}},
		{"pfm", ".pfm", real, {}},
		{"sun raster", ".ras", colour, {}},
		{"radiance", ".hdr", real, {}},
		{"jpeg 2000", ".jp2", colour, {}},
		{"openexr", ".exr", real, {}},
	};
	std::vector<ENCODED> ret;
	for (const auto &i : encoded) {
		ENCODED item {i.mFormat, {}};
		EXPECT_TRUE (cv::imencode (i.mExtension, i.mImage, item.mBytes, i.mParams)) << i.mFormat;
		// Added even when encoding failed, so that positions hold: ret[16] below must be the jpeg
		// 2000 row, counted from 0. A row inserted above that one shifts the index.
		ret.push_back (item);
	}
	// a bare JPEG 2000 codestream: the JP2 file's codestream box
	const std::vector<unsigned char> &jp2 = ret[16].mBytes;
	const unsigned char box[] = {'j', 'p', '2', 'c'};
	const auto at = std::search (jp2.begin (), jp2.end (), std::begin (box), std::end (box));
	EXPECT_NE (at, jp2.end ());
	// Skipping the four letters of the box type makes the stream start with the codestream itself.
	// The new item is built before push_back can move the vector that jp2 refers into; jp2 must
	// not be used after this line.
	ret.push_back ({"jpeg 2000 codestream", std::vector<unsigned char> (at + 4, jp2.end ())});
	// the bilevel PNM kinds, a comment in the header
	std::string bits = "P4\n# bits\n37 33\n" + std::string (5 * 33, '\x55');
	// Packed rows are padded to whole bytes: 37 pixels take 5 bytes, so 33 rows make 165 bytes.
	ret.push_back ({"pbm", bytes_of_text (bits)});
	std::string digits = "P1\n37 33\n";
	// The digits of a row have no spaces between them, which plain PBM allows. Column 36, the
	// last, is a 1 followed by a line break.
	for (int i = 0; i < 37 * 33; i++)
		digits += i % 37 == 36 ? "1\n" : "0";
	ret.push_back ({"pbm text", bytes_of_text (digits)});
	return ret;
}

// The size in a stream's header, read before anything is decoded, for
// every format; a header cut short has none, nor BigTIFF nor DICOM, nor a
// stream of no format.
TEST_F (ImagesImage, HeaderSizeComesBeforeTheDecoder) {
	for (const ENCODED &i : every_format ()) {
		SCOPED_TRACE (i.mFormat);
		__int64 cx = 0;
		__int64 cy = 0;
		ASSERT_TRUE (Kelo::Private::image_header_size (i.mBytes.data (), __int64 (i.mBytes.size ()), cx, cy));
		EXPECT_EQ (cx, 37);
		EXPECT_EQ (cy, 33);
		// Eight bytes are too few in all of these formats. The tightest case is the text PBM,
		// whose first eight are P1, a line break and "37 33": both numbers are there, but nothing
		// ends the second, so it could still go on.
		EXPECT_FALSE (Kelo::Private::image_header_size (i.mBytes.data (), 8, cx, cy));
	}
	// a top-down BMP: a negative height
	std::vector<unsigned char> bmp;
	ASSERT_TRUE (cv::imencode (".bmp", pattern (37, 21), bmp));
	// Overwrites the height in the BMP header, lowest byte first: -21 is 0xFFFFFFEB, stored as EB
	// FF FF FF. The size read back must be 21, without the sign.
	for (int k = 0; k < 4; k++)
		bmp[std::size_t (22 + k)] = (unsigned char) ((std::uint32_t (-21) >> (8 * k)) & 0xFF);
	__int64 cx = 0;
	__int64 cy = 0;
	ASSERT_TRUE (Kelo::Private::image_header_size (bmp.data (), __int64 (bmp.size ()), cx, cy));
	EXPECT_EQ (cy, 21);
	std::vector<unsigned char> dicom (200, 0);
	std::memcpy (dicom.data () + 128, "DICM", 4);
	// The explicit length of 8 is needed because the text holds zero bytes, and a string built
	// from the bare literal would end at the first one.
	for (const std::vector<unsigned char> &none : {bytes_of_text (std::string ("II+\0\x08\0\0\0", 8) + std::string (64, '\0')), dicom, bytes_of_text ("not an image at all")})
		EXPECT_FALSE (Kelo::Private::image_header_size (none.data (), __int64 (none.size ()), cx, cy));
}

// Every format decodes into the colour image whatever the file's name says.
TEST_F (ImagesImage, EveryFormatDecodesUnderAnyName) {
	for (const ENCODED &i : every_format ()) {
		SCOPED_TRACE (i.mFormat);
		// A new image each round: the streams share one size, so an image left from the previous
		// format would hide a load that did nothing.
		ColorImage image;
		image.load_data_file (Text (write_bytes ("panorama.jpg", i.mBytes).c_str ()));
		EXPECT_EQ (image.cx (), 37);
		EXPECT_EQ (image.cy (), 33);
	}
	// lossless: the pixels themselves
	std::vector<unsigned char> webp;
	ASSERT_TRUE (cv::imencode (".webp", pattern (5, 3), webp, {cv::IMWRITE_WEBP_QUALITY, 101}));
	ColorImage image;
	image.load_data_file (Text (write_bytes ("lossless.jpg", webp).c_str ()));
	expect_pixel (image, 4, 2, 28, 22, 6);
}

// A stream that is not whole fails as one that cannot be decoded, before
// its decoder could complain on standard error.
TEST_F (ImagesImage, StreamsCutShortFailQuietly) {
	std::vector<ENCODED> cut;
	for (const ENCODED &i : every_format ()) {
		const std::set<std::string> kinds {"ppm", "ppm text", "pgm 16-bit", "pam", "pfm", "pbm", "pbm text", "jpeg", "png"};
		if (kinds.count (i.mFormat) != 0)
			cut.push_back ({i.mFormat, std::vector<unsigned char> (i.mBytes.begin (), i.mBytes.end () - 6)});
		// The lossless WebP is cut to its first 30 bytes, which still hold its size but little
		// else.
		if (i.mFormat == "webp lossless")
			cut.push_back ({i.mFormat, std::vector<unsigned char> (i.mBytes.begin (), i.mBytes.begin () + 30)});
	}
	// Nine labels in the set and the lossless WebP make ten. Without this count a renamed label
	// would quietly drop a format from the test.
	ASSERT_EQ (cut.size (), std::size_t (10));
	ColorImage image;
	image.load_data_file (Text (write ("small.png", pattern (3, 2)).c_str ()));
	for (const ENCODED &i : cut) {
		SCOPED_TRACE (i.mFormat);
		const std::string file = write_bytes ("cut.jpg", i.mBytes);
		__int64 cx = 0;
		__int64 cy = 0;
		// The size must still be readable, which shows that the stream is refused for being short
		// and not for a bad header.
		EXPECT_TRUE (Kelo::Private::image_header_size (i.mBytes.data (), __int64 (i.mBytes.size ()), cx, cy));
		EXPECT_TRUE (Kelo::Private::image_cut_short (i.mBytes.data (), __int64 (i.mBytes.size ())));
		// The capture has to be closed by GetCapturedStderr, so the exception is caught in between
		// and cannot leave the test with standard error still redirected.
		testing::internal::CaptureStderr ();
		// Stays empty if nothing is thrown, and the prefix check below then fails, so no separate
		// check for the throw is needed.
		std::string described;
		try {
			image.load_data_file (Text (file.c_str ()));
		} catch (const Kelo::Exception &e) {
			described = e.describe ();
		}
		EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
		// rfind with position 0 tests for a prefix. What follows "at", the place in the source, is
		// left out so that the library's code can move.
		EXPECT_EQ (described.rfind (file + ": not an image that can be decoded: dynamic_assert failed : !rax.empty () : at ", 0), 0u) << described;
		EXPECT_EQ (image.cx (), 3);
	}
}

// A stream that claims more pixels than an image may hold, or a side more
// than twice the one expected, fails naming the file before it is decoded;
// the image stays as it was.
TEST_F (ImagesImage, OversizedHeadersFailNamingTheFile) {
	// a grey frame of the claimed size, a scan of no data, the end marker
	const auto claiming = [] (const int &cx, const int &cy) {
		// The height comes before the width, high byte first: for 30000 by 15000 the bytes are 3A
		// 98, then 75 30. Both sides have to fit in 16 bits.
		return std::vector<unsigned char> {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, (unsigned char) (cy >> 8), (unsigned char) cy, (unsigned char) (cx >> 8), (unsigned char) cx, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF, 0xD9};
	};
	// a first directory of two entries, width and length as shorts
	const auto tiff_claiming = [] (const int &cx, const int &cy) {
		// Little-endian, with the directory right after the 8-byte header. Each entry takes 12
		// bytes, and the side sits in the low half of its 4-byte value.
		std::vector<unsigned char> ret {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 2, 0};
		for (const auto &[tag, side] : {std::pair {256, cx}, std::pair {257, cy}}) {
			const unsigned char entry[12] = {(unsigned char) tag, (unsigned char) (tag >> 8), 3, 0, 1, 0, 0, 0, (unsigned char) side, (unsigned char) (side >> 8), 0, 0};
			ret.insert (ret.end (), entry, entry + 12);
		}
		// Four zero bytes in place of the next directory's offset end the chain.
		ret.insert (ret.end (), 4, 0);
		return ret;
	};
	// an extended WebP whose canvas is 16384 by 16384
	std::vector<unsigned char> canvas = bytes_of_text (std::string ("RIFF\x30\0\0\0WEBPVP8X\x0A\0\0\0\0\0\0\0\xFF\x3F\0\xFF\x3F\0", 30));
	// Padded beyond the 56 bytes that the RIFF header claims (48 plus 8), so the stream is not
	// shorter than it says. The canvas sides are stored less one: FF 3F 00 is 16383.
	canvas.resize (64, 0);
	const std::string good = write ("good.png", pattern (64, 32));
	// Expected sides of 0 mean no expectation, and the message then leaves out the "expected"
	// part. One side too large is enough to refuse: 64 exceeds 2 * 31 although the height matches,
	// and 32 exceeds 2 * 15 although the width does. limit.jpg claims 134,225,920 pixels.
	const struct {
		std::string mFile;
		__int64 mExpectedCx;
		__int64 mExpectedCy;
		std::string mReason;
	} cases[] = {
		{write_bytes ("huge.jpg", claiming (30000, 15000)), 0, 0, ": more pixels than an image may hold: 30000 x 15000 pixels: "},
		{write_bytes ("limit.jpg", claiming (16385, 8192)), 0, 0, ": more pixels than an image may hold: 16385 x 8192 pixels: "},
		// the other formats, named as a panorama is
		{write_bytes ("ppm.jpg", bytes_of_text ("P6\n30000 15000\n255\nxyz")), 0, 0, ": more pixels than an image may hold: 30000 x 15000 pixels: "},
		{write_bytes ("tiff.jpg", tiff_claiming (30000, 15000)), 0, 0, ": more pixels than an image may hold: 30000 x 15000 pixels: "},
		{write_bytes ("webp.jpg", canvas), 0, 0, ": more pixels than an image may hold: 16384 x 16384 pixels: "},
		{write_bytes ("wide.ppm", bytes_of_text ("P5\n4294967295 4294967295\n255\n")), 0, 0, ": more pixels than an image may hold: 4294967295 x 4294967295 pixels: "},
		{good, 31, 32, ": far larger than the image expected: 64 x 32 pixels, 31 x 32 expected: "},
		{good, 64, 15, ": far larger than the image expected: 64 x 32 pixels, 64 x 15 expected: "},
	};
	ColorImage image;
	image.load_data_file (Text (write ("small.png", pattern (3, 2)).c_str ()));
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mFile);
		std::string described;
		try {
			image.load_data_file (Text (i.mFile.c_str ()), i.mExpectedCx, i.mExpectedCy);
		} catch (const Kelo::Exception &e) {
			described = e.describe ();
		}
		EXPECT_EQ (described.rfind (i.mFile + i.mReason + "dynamic_assert failed : ", 0), 0u) << described;
		EXPECT_EQ (image.cx (), 3);
	}
	// twice the expected size, no expectation, and one as large as a
	// document may give (doubling it would wrap), are taken
	for (const __int64 expected : {__int64 (0), __int64 (1) << 62, std::numeric_limits<__int64>::max ()}) {
		// The small image is loaded again each round, so a width of 64 afterwards comes from this
		// round's load and not from the one before.
		image.load_data_file (Text (write ("small.png", pattern (3, 2)).c_str ()));
		image.load_data_file (Text (good.c_str ()), expected, expected);
		EXPECT_EQ (image.cx (), 64);
	}
	image.load_data_file (Text (good.c_str ()), 32, 16);
	EXPECT_EQ (image.cy (), 32);
}

// The bound without a product or a doubling that can wrap: expected sides
// near 2^62 take a 512 by 256 image; sides near 2^32 are too many pixels.
TEST (ImagesSize, CheckDoesNotWrap) {
	// Doubling 2^62 gives 2^63, one more than a signed 64-bit number can hold, so a test written
	// as side > 2 * expected would go wrong from here on.
	const __int64 big = __int64 (1) << 62;
	const __int64 top = std::numeric_limits<__int64>::max ();
	EXPECT_NO_THROW (Kelo::Private::image_size_check ("d.png", 512, 256, big, big));
	EXPECT_NO_THROW (Kelo::Private::image_size_check ("d.png", 512, 256, top, big + 1));
	// Exactly twice the expected size is the largest accepted; the first refused case below is one
	// column wider, 513 against 2 * 256.
	EXPECT_NO_THROW (Kelo::Private::image_size_check ("d.png", 512, 256, 256, 128));
	// The large sides are picked for what their products would wrap to in 64 bits: 4294967295
	// squared becomes a negative number, and the largest value squared becomes 1. Both would slip
	// under a limit compared with the plain product.
	const struct {
		__int64 mCx;
		__int64 mCy;
		__int64 mExpected;
		const char *mText;
	} refused[] = {
		{513, 256, 256, "d.png: far larger than the image expected: 513 x 256 pixels, 256 x 256 expected: "},
		{big, 1, top, "d.png: more pixels than an image may hold: 4611686018427387904 x 1 pixels, 9223372036854775807 x 9223372036854775807 expected: "},
		{4294967295, 4294967295, 0, "d.png: more pixels than an image may hold: 4294967295 x 4294967295 pixels: "},
		{top, top, 0, "d.png: more pixels than an image may hold: 9223372036854775807 x 9223372036854775807 pixels: "},
	};
	for (const auto &i : refused) {
		std::string described;
		try {
			Kelo::Private::image_size_check ("d.png", i.mCx, i.mCy, i.mExpected, i.mExpected);
		} catch (const Kelo::Exception &e) {
			described = e.describe ();
		}
		EXPECT_EQ (described.rfind (std::string (i.mText) + "dynamic_assert failed : ", 0), 0u) << described;
	}
}

// A pipe with no writer in place of an image fails at once instead of
// waiting for one (a watchdog opens the other end if the load waits).
TEST_F (ImagesImage, PipeInPlaceOfAnImageFailsAtOnce) {
	const std::string name = path ("pipe.png");
	// Opening a pipe for reading normally blocks until some process opens it for writing, and here
	// none does.
	ASSERT_EQ (::mkfifo (name.c_str (), 0600), 0);
	std::atomic<bool> done {false};
	std::thread watchdog ([&] () {
		const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (2);
		while (!done.load () && std::chrono::steady_clock::now () < deadline)
			std::this_thread::sleep_for (std::chrono::milliseconds (5));
		if (!done.load ()) {
			// O_NONBLOCK makes this open fail at once when no reader is there, so the watchdog
			// cannot hang itself. If the load is waiting, opening and closing the other end
			// releases it.
			const int writer = ::open (name.c_str (), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (writer >= 0)
				::close (writer);
		}
	});
	ColorImage image;
	const auto start = std::chrono::steady_clock::now ();
	// The checks up to the join must not return early: destroying a thread that is still joinable
	// ends the whole process.
	EXPECT_KELO_ASSERT (image.load_data_file (Text (name.c_str ())), "!rax.empty ()", kImages);
	// The limit is shorter than the watchdog's two seconds, so a load that got free only through
	// the watchdog still fails the test.
	EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (1));
	// Set before the join, otherwise the watchdog would sleep on until its deadline.
	done = true;
	watchdog.join ();
}

TEST_F (ImagesImage, ByteStreams) {
	const cv::Mat m = pattern (4, 3);
	std::vector<unsigned char> png;
	ASSERT_TRUE (cv::imencode (".png", m, png));
	ColorImage image;
	image.load_data (bytes_of (png));
	EXPECT_EQ (image.cx (), 4);
	expect_pixel (image, 3, 2, 21, 22, 5);

	// Encoded as BMP, which decodes to the same pixels.
	Bytes out;
	image.save_data (out, Kelo::AnyRef<void> ());
	// An assertion that stops the test, because the two reads below need the bytes to exist.
	ASSERT_GT (out.size (), 2);
	EXPECT_EQ (out.get (0), 'B');
	EXPECT_EQ (out.get (1), 'M');
	ColorImage again;
	again.load_data (out);
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 4; x++)
			EXPECT_EQ (again.get (x, y), image.get (x, y));

	EXPECT_KELO_ASSERT (image.load_data (Bytes ()), "!rax.empty ()", kImages);
	// The first three bytes of a JPEG: recognisable, but with nothing to decode.
	EXPECT_KELO_ASSERT (image.load_data (bytes_of ({0xFF, 0xD8, 0xFF})), "!rax.empty ()", kImages);
	EXPECT_EQ (image.cx (), 4);
	// An option must be OpenCV's parameter list.
	EXPECT_THROW (image.save_data (out, Kelo::AnyRef<int>::make (3)), Kelo::Exception);
}

TEST_F (ImagesImage, BlankImages) {
	ColorImage image;
	image.load_data (4, 3);
	EXPECT_EQ (image.cx (), 4);
	EXPECT_EQ (image.cy (), 3);
	expect_pixel (image, 3, 2, 0, 0, 0);
	struct Case {
		__int64 cx;
		__int64 cy;
		const char *condition;
	};
	// Zero sides pass the range check and fail as an empty image. The sides -1 and -1 multiply to
	// 1, so the signs have to be tested before the product. (2^62 + 1) * 4 wraps to 4 and 2^32 *
	// 2^32 wraps to 0, which would look like small images.
	const Case cases[] = {
		{0, 0, "!rax.empty ()"},
		{5, 0, "!rax.empty ()"},
		{-1, 1, "r1x >= 0 && r1x < VAR32_MAX"},
		{1, -1, "r1x >= 0 && r1x < VAR32_MAX"},
		{-1, -1, "r1x >= 0 && r1x < VAR32_MAX"},
		// 2,147,549,184 bytes
		{65536, 10923, "r1x >= 0 && r1x < VAR32_MAX"},
		// Products that wrap in 64 bits.
		{(__int64 (1) << 62) + 1, 4, "r1x >= 0 && r1x < VAR32_MAX"},
		{__int64 (1) << 32, __int64 (1) << 32, "r1x >= 0 && r1x < VAR32_MAX"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::to_string (c.cx) + " x " + std::to_string (c.cy));
		EXPECT_KELO_ASSERT (image.load_data (c.cx, c.cy), c.condition, kImages);
		EXPECT_EQ (image.cx (), 4);
		EXPECT_EQ (image.cy (), 3);
	}
}

TEST_F (ImagesImage, SavesFiles) {
	ColorImage image;
	image.load_data_file (Text (write ("a.png", pattern (6, 5)).c_str ()));
	const std::string out = path ("b.png");
	image.save_data_file (Text (out.c_str ()), Kelo::AnyRef<void> ());
	ColorImage again;
	again.load_data_file (Text (out.c_str ()));
	EXPECT_EQ (again.cx (), 6);
	EXPECT_EQ (again.get (5, 4), image.get (5, 4));

	// The missing folder is not created on the way; the save just fails.
	EXPECT_KELO_ASSERT (image.save_data_file (Text (path ("none/b.png").c_str ()), Kelo::AnyRef<void> ()), "r4x", kImages);
	EXPECT_FALSE (std::filesystem::exists (mFolder.path () / "none"));
	// the failure names the file and the operating system's reason
	std::string described;
	int error = 0;
	try {
		image.save_data_file (Text (path ("none/b.png").c_str ()), Kelo::AnyRef<void> ());
	} catch (const Kelo::Exception &e) {
		described = e.describe ();
		// Read inside the handler, while the exception and its context still exist. The context
		// may be null, and 0 then makes the comparison with ENOENT fail.
		error = e.context () == nullptr ? 0 : e.context ()->mError;
	}
	EXPECT_EQ (described.rfind (path ("none/b.png") + ": No such file or directory: dynamic_assert failed : r4x : at ", 0), 0u) << described;
	EXPECT_EQ (error, ENOENT);
	// A target that cannot be replaced keeps what it was, and no temporary
	// file is left beside it.
	std::filesystem::create_directories (mFolder.path () / "taken.png");
	EXPECT_KELO_ASSERT (image.save_data_file (Text (path ("taken.png").c_str ()), Kelo::AnyRef<void> ()), "r4x", kImages);
	EXPECT_TRUE (std::filesystem::is_directory (mFolder.path () / "taken.png"));
	// Saving again replaces the old file whole.
	ColorImage small;
	small.load_data (2, 2);
	// The image saved over b.png is smaller, so a width of 2 when it is read back proves that the
	// old 6 by 5 file is gone.
	small.save_data_file (Text (out.c_str ()), Kelo::AnyRef<void> ());
	again.load_data_file (Text (out.c_str ()));
	EXPECT_EQ (again.cx (), 2);
	// Taken after both failed and successful saves, so a temporary file left by either would show
	// up. Sorted because a directory is listed in no fixed order.
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator (mFolder.path ()))
		names.push_back (entry.path ().filename ().string ());
	std::sort (names.begin (), names.end ());
	EXPECT_EQ (names, (std::vector<std::string> {"a.png", "b.png", "taken.png"}));
	// OpenCV's own refusals pass through as OpenCV's exceptions.
	EXPECT_THROW (image.save_data_file (Text (path ("b.unknown").c_str ()), Kelo::AnyRef<void> ()), cv::Exception);
	EXPECT_THROW (image.save_data_file (Text (), Kelo::AnyRef<void> ()), cv::Exception);
}

TEST_F (ImagesImage, NativeProxyRefreshesTheView) {
	ColorImage image;
	image.load_data (4, 2);
	{
		// The inner braces matter: they end the proxy, and checks of the new size have to stand
		// after them.
		auto proxy = image.native ();
		cv::Mat &m = proxy.to ();
		EXPECT_EQ (m.cols, 4);
		m = pattern (7, 9);
		// The view follows only when the proxy ends.
		EXPECT_EQ (image.cx (), 4);
	}
	EXPECT_EQ (image.cx (), 7);
	EXPECT_EQ (image.cy (), 9);
	expect_pixel (image, 6, 8, 42, 88, 14);

	// A submatrix: the stride is the parent's row.
	{
		auto proxy = image.native ();
		cv::Mat &m = proxy.to ();
		// The rectangle is x, y, width, height. A submatrix shares its parent's memory, so its
		// rows stay 7 pixels apart while it is only 3 wide.
		m = m (cv::Rect (1, 2, 3, 4));
	}
	EXPECT_EQ (image.cx (), 3);
	EXPECT_EQ (image.cy (), 4);
	EXPECT_EQ (image.cw (), 7);
	// Pixel (0, 0) of the part is (1, 2) of the parent: 7, 22, 3. Likewise (2, 3) is (3, 5): 21,
	// 55, 8.
	expect_pixel (image, 0, 0, 7, 22, 3);
	expect_pixel (image, 2, 3, 21, 55, 8);
	// Column 3 exists in the parent's memory, so only a check against the narrower width can
	// refuse it.
	EXPECT_KELO_ASSERT (image.get (3, 0), "x >= 0 && x < mCX", kImages);

	// A matrix the view cannot describe leaves an empty image, not a crash.
	{
		auto proxy = image.native ();
		cv::Mat &m = proxy.to ();
		// One float per element takes four bytes, which cannot be read as pixels of three.
		m = cv::Mat (3, 3, CV_32FC1, cv::Scalar (1));
	}
	EXPECT_EQ (image.cx (), 0);
	EXPECT_KELO_ASSERT (image.get (0, 0), "x >= 0 && x < mCX", kImages);
	image.load_data (2, 2);
	EXPECT_EQ (image.cx (), 2);
}

TEST_F (ImagesImage, MovedImages) {
	ColorImage a;
	a.load_data (3, 2);
	a.get (2, 1) = Pixel {9, 8, 7};
	ColorImage b (std::move (a));
	EXPECT_EQ (a.cx (), 0);
	EXPECT_KELO_ASSERT (a.get (0, 0), "x >= 0 && x < mCX", kImages);
	// A moved-from image differs from an empty one: it cannot be loaded again, whereas the image
	// emptied through its proxy in the test above can.
	EXPECT_THROW (a.load_data (1, 1), Kelo::Exception);
	expect_pixel (b, 2, 1, 9, 8, 7);
	ColorImage c;
	c = std::move (b);
	expect_pixel (c, 2, 1, 9, 8, 7);
	EXPECT_EQ (b.cy (), 0);
}

TEST (ImagesJpeg, CutShortStreams) {
	const cv::Mat m = pattern (32, 16);
	std::vector<unsigned char> jpg;
	ASSERT_TRUE (cv::imencode (".jpg", m, jpg));
	// Passes the whole buffer with a shorter length, so each cut is a prefix of the same valid
	// stream.
	const auto cut = [&] (std::size_t n) { return Kelo::Private::image_jpeg_cut_short (jpg.data (), __int64 (n)); };
	EXPECT_FALSE (cut (jpg.size ()));
	// From the two bytes of the start marker alone up to a stream that lacks just its last byte,
	// the second half of the end marker.
	for (std::size_t n : {std::size_t (2), std::size_t (3), std::size_t (20), jpg.size () / 2, jpg.size () - 1})
		EXPECT_TRUE (cut (n)) << n;
	// Not a JPEG: left to the decoders.
	const unsigned char png[] = {0x89, 'P', 'N', 'G'};
	EXPECT_FALSE (Kelo::Private::image_jpeg_cut_short (png, 4));
	EXPECT_FALSE (Kelo::Private::image_jpeg_cut_short (png, 0));
}

} // namespace
