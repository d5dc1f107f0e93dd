/*
 * Builds a colouring project in a folder and reads the result back, so tests can state their input
 * as plain structs and compare exact records. The writers turn points, chunk lengths, panoramas
 * and pixel functions into the files under caches; run_colouring then works on that folder, and
 * read_coloured_ply parses the PLY it leaves. The folder is the only state they share, so the
 * inputs must be written before the run. header_text and record_bytes define the PLY layout for
 * hand-written files, and the reader checks against the same header.
 */
#pragma once

// Colouring projects on disk: the final points and their chunks, panoramas
// with their colour images and depth maps, and the coloured PLY files read
// back.

#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"
#include "reconstruction_project.hpp"

#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace colour_test {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudColorProcess::Private::Implement;
using BGR = std::array<unsigned char, 3>;
using Path = std::filesystem::path;

// One input point of the final cloud. mPanoramaIndex is a position in the list given to
// write_panoramas, counted from 0.
struct POINT {
	std::array<float, 3> mPoint;
	std::array<float, 3> mNormal;
	__int64 mPanoramaIndex = 0;
};

// mName becomes the uuid in panorama.json and is also the stem of the image and depth file names,
// so the same name has to go to all three writers.
struct PANORAMA {
	std::string mName;
	std::array<double, 3> mPosition;
};

// One record of a coloured PLY file.
struct RECORD {
	std::array<float, 3> mPoint;
	std::array<float, 3> mNormal;
	// red, green, blue as stored
	std::array<unsigned char, 3> mRGB;

	// Floats compare by exact value with no tolerance, so expected records must hold the very
	// floats that were stored.
	bool operator== (const RECORD &) const = default;
};

// The values go into the JSON unescaped, so vorna_type must not contain quotes or backslashes.
inline std::string split_data (const int &cx, const int &cy, const std::string &vorna_type) {
	return R"({"PointCloudColorProcess": {}, "Common": {"resolution": {"cx": )" + std::to_string (cx) + R"(, "cy": )" + std::to_string (cy) + R"(}, "vorna_type": ")" + vorna_type + "\"}}";
}

inline std::string settings (const std::string &keys) {
	return "<_Tessaray><PointCloudColorProcess>" + keys + "</PointCloudColorProcess></_Tessaray>";
}

// For example, the name mHiddenPointRemovalBlockNum with value 36 gives
// <mHiddenPointRemovalBlockNum v="36"/>. Results can be joined and passed to settings.
inline std::string key (const char *name, const std::string &value) {
	return std::string ("<") + name + " v=\"" + value + "\"/>";
}

inline void write_final_bin (const Path &folder, const std::vector<POINT> &point) {
	std::filesystem::create_directories (folder / "caches/reconstruction");
	const std::string path = (folder / "caches/reconstruction/final.bin").string ();
	Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (Kelo::String<char> (path.c_str ()));
	store.link (false, true);
	// Room for the whole cloud is inserted in one call; the loop then sets each record by its
	// index.
	store.insert (__int64 (point.size ()));
	for (std::size_t i = 0; i < point.size (); i++) {
		Impl::NDS_mFinalPointCloud record {};
		record.mPanoramaIndex = point[i].mPanoramaIndex;
		record.mPoint = {point[i].mPoint[0], point[i].mPoint[1], point[i].mPoint[2]};
		record.mNormal = {point[i].mNormal[0], point[i].mNormal[1], point[i].mNormal[2]};
		store.set (__int64 (i), record);
	}
	store.write_file_info ();
}

// Chunks of these lengths, one after the other from point 0.
inline void write_chunks (const Path &folder, const std::vector<__int64> &length) {
	std::string json = R"({"chunk": [)";
	__int64 begin = 0;
	for (std::size_t i = 0; i < length.size (); i++) {
		// The end is exclusive and equals the next chunk's begin: lengths 4, 4, 4, 3 give begins
		// 0, 4, 8, 12 and ends 4, 8, 12, 15.
		json += std::string (i == 0 ? "" : ", ") + R"({"begin": )" + std::to_string (begin) + R"(, "length": )" + std::to_string (length[i]) + R"(, "end": )" + std::to_string (begin + length[i]) + "}";
		begin += length[i];
	}
	write_file (folder / "caches/reconstruction/chunk.json", json + "]}");
}

// Panoramas without rotation at their positions.
inline void write_panoramas (const Path &folder, const std::vector<PANORAMA> &panorama) {
	std::string json = R"({"sweepLocations": [)";
	for (std::size_t i = 0; i < panorama.size (); i++) {
		const PANORAMA &entry = panorama[i];
		// std::to_string keeps six decimals, so a position finer than a millionth is rounded.
		json += std::string (i == 0 ? "" : ", ") + R"({"uuid": ")" + entry.mName + R"(", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": )" + std::to_string (entry.mPosition[0]) + R"(, "y": )" + std::to_string (entry.mPosition[1]) + R"(, "z": )" + std::to_string (entry.mPosition[2]) + "}}}";
	}
	write_file (folder / "caches/panorama.json", json + "]}");
}

// The panorama's image under caches/images. Lossless (PNG bytes, which the
// decoder knows by their content) unless a JPEG is asked for.
inline void write_colour_image (const Path &folder, const std::string &name, const int &cx, const int &cy, const std::function<BGR (int, int)> &pixel, const bool &jpeg = false) {
	// cv::Mat takes rows before columns, hence cy first; at below is likewise indexed (y, x).
	cv::Mat image (cy, cx, CV_8UC3);
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++) {
			const BGR colour = pixel (x, y);
			// BGR already has OpenCV's channel order, so the bytes are copied without a swap.
			image.at<cv::Vec3b> (y, x) = cv::Vec3b (colour[0], colour[1], colour[2]);
		}
	std::vector<unsigned char> bytes;
	// A failed ASSERT_TRUE returns from this function only, which is why it must return void; the
	// calling test carries on without the file. The quality value matters only for JPEG.
	ASSERT_TRUE (cv::imencode (jpeg ? ".jpg" : ".png", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 98}));
	write_file (folder / "caches/images" / (name + ".jpg"), std::string (bytes.begin (), bytes.end ()));
}

// The panorama's 16-bit depth map under caches/depthmap_vis.
inline void write_depth_map (const Path &folder, const std::string &name, const int &cx, const int &cy, const std::function<unsigned short (int, int)> &pixel) {
	// PNG keeps all 16 bits, so the values are stored without loss. The room test passes distance
	// times 256: a distance of 2 is stored as 512.
	cv::Mat image (cy, cx, CV_16UC1);
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++)
			image.at<unsigned short> (y, x) = pixel (x, y);
	std::vector<unsigned char> bytes;
	ASSERT_TRUE (cv::imencode (".png", image, bytes));
	write_file (folder / "caches/depthmap_vis" / (name + ".png"), std::string (bytes.begin (), bytes.end ()));
}

// The direction from a panorama through the centre of pixel (x, y).
inline std::array<double, 3> pixel_direction (const int &x, const int &y, const int &cx, const int &cy) {
	// The half moves from the pixel's corner to its centre: in a 64 wide image, column 0 maps to
	// 0.5 / 64 = 0.0078125.
	const auto direction = Ardan::GeometryProc::texture_to_direction ({(x + 0.5) / cx, (y + 0.5) / cy});
	return {direction[0], direction[1], direction[2]};
}

// The length depends on the digits of count: 262 bytes for 0 to 9, 267 for 800001. Tests compare
// this text byte for byte with what the colouring writes.
inline std::string header_text (const __int64 &count) {
	return "ply\nformat binary_little_endian 1.0\ncomment Export generated by tsry\nelement vertex " + std::to_string (count) +
		"\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
}

inline std::string record_bytes (const RECORD &record) {
	// 12 bytes of position, 12 of normal and 3 of colour, without padding. The fields are copied
	// one by one because RECORD itself is padded to float alignment and is larger than 27 bytes.
	std::string ret (27, '\0');
	std::memcpy (ret.data (), record.mPoint.data (), 12);
	std::memcpy (ret.data () + 12, record.mNormal.data (), 12);
	std::memcpy (ret.data () + 24, record.mRGB.data (), 3);
	return ret;
}

// The records of a coloured PLY file in the chunk pass's exact layout; the
// test fails when the file has another.
inline std::vector<RECORD> read_coloured_ply_text (const std::string &text) {
	const std::string countKey = "element vertex ";
	const std::size_t countAt = text.find (countKey);
	EXPECT_NE (countAt, std::string::npos);
	// EXPECT_NE does not stop the function, so this return keeps npos out of the offset below.
	if (countAt == std::string::npos)
		return {};
	const __int64 count = std::stoll (text.substr (countAt + countKey.size ()));
	// Rebuilding the header from the parsed count means that a change in property order, comment
	// or line endings fails the comparison.
	const std::string header = header_text (count);
	EXPECT_EQ (text.substr (0, header.size ()), header);
	EXPECT_EQ (text.size (), header.size () + 27 * std::size_t (count));
	std::vector<RECORD> ret;
	// The bound is the text's size, not count, so a file cut short still yields its whole records
	// and no read passes the end.
	for (std::size_t i = header.size (); i + 27 <= text.size (); i += 27) {
		RECORD record {};
		std::memcpy (record.mPoint.data (), text.data () + i, 12);
		std::memcpy (record.mNormal.data (), text.data () + i + 12, 12);
		std::memcpy (record.mRGB.data (), text.data () + i + 24, 3);
		ret.push_back (record);
	}
	return ret;
}

inline std::vector<RECORD> read_coloured_ply (const Path &file) {
	return read_coloured_ply_text (read_file (file));
}

// The process made, initialized on the folder and run.
inline void run_colouring (const Path &folder) {
	// Each call makes a new process, so a test can run the same folder again after changing its
	// files. Exceptions pass through to the caller, which the failure tests rely on.
	auto process = Ardan::create_PointCloudColorProcess ();
	process.to ().initialize (Kelo::String<char> (folder.c_str ()));
	process.to ().execute ();
}

} // namespace colour_test
