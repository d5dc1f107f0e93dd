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

struct POINT {
	std::array<float, 3> mPoint;
	std::array<float, 3> mNormal;
	__int64 mPanoramaIndex = 0;
};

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

	bool operator== (const RECORD &) const = default;
};

inline std::string split_data (const int &cx, const int &cy, const std::string &vorna_type) {
	return R"({"PointCloudColorProcess": {}, "Common": {"resolution": {"cx": )" + std::to_string (cx) + R"(, "cy": )" + std::to_string (cy) + R"(}, "vorna_type": ")" + vorna_type + "\"}}";
}

inline std::string settings (const std::string &keys) {
	return "<_Tessaray><PointCloudColorProcess>" + keys + "</PointCloudColorProcess></_Tessaray>";
}

inline std::string key (const char *name, const std::string &value) {
	return std::string ("<") + name + " v=\"" + value + "\"/>";
}

inline void write_final_bin (const Path &folder, const std::vector<POINT> &point) {
	std::filesystem::create_directories (folder / "caches/reconstruction");
	const std::string r1x = (folder / "caches/reconstruction/final.bin").string ();
	Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> rax (Kelo::String<char> (r1x.c_str ()));
	rax.link (false, true);
	rax.insert (__int64 (point.size ()));
	for (std::size_t i = 0; i < point.size (); i++) {
		Impl::NDS_mFinalPointCloud r2x {};
		r2x.mPanoramaIndex = point[i].mPanoramaIndex;
		r2x.mPoint = {point[i].mPoint[0], point[i].mPoint[1], point[i].mPoint[2]};
		r2x.mNormal = {point[i].mNormal[0], point[i].mNormal[1], point[i].mNormal[2]};
		rax.set (__int64 (i), r2x);
	}
	rax.write_file_info ();
}

// Chunks of these lengths, one after the other from point 0.
inline void write_chunks (const Path &folder, const std::vector<__int64> &length) {
	std::string r1x = R"({"chunk": [)";
	__int64 r2x = 0;
	for (std::size_t i = 0; i < length.size (); i++) {
		r1x += std::string (i == 0 ? "" : ", ") + R"({"begin": )" + std::to_string (r2x) + R"(, "length": )" + std::to_string (length[i]) + R"(, "end": )" + std::to_string (r2x + length[i]) + "}";
		r2x += length[i];
	}
	write_file (folder / "caches/reconstruction/chunk.json", r1x + "]}");
}

// Panoramas without rotation at their positions.
inline void write_panoramas (const Path &folder, const std::vector<PANORAMA> &panorama) {
	std::string r1x = R"({"sweepLocations": [)";
	for (std::size_t i = 0; i < panorama.size (); i++) {
		const PANORAMA &r2x = panorama[i];
		r1x += std::string (i == 0 ? "" : ", ") + R"({"uuid": ")" + r2x.mName + R"(", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": )" + std::to_string (r2x.mPosition[0]) + R"(, "y": )" + std::to_string (r2x.mPosition[1]) + R"(, "z": )" + std::to_string (r2x.mPosition[2]) + "}}}";
	}
	write_file (folder / "caches/panorama.json", r1x + "]}");
}

// The panorama's image under caches/images. Lossless (PNG bytes, which the
// decoder knows by their content) unless a JPEG is asked for.
inline void write_colour_image (const Path &folder, const std::string &name, const int &cx, const int &cy, const std::function<BGR (int, int)> &pixel, const bool &jpeg = false) {
	cv::Mat rax (cy, cx, CV_8UC3);
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++) {
			const BGR r1x = pixel (x, y);
			rax.at<cv::Vec3b> (y, x) = cv::Vec3b (r1x[0], r1x[1], r1x[2]);
		}
	std::vector<unsigned char> rbx;
	ASSERT_TRUE (cv::imencode (jpeg ? ".jpg" : ".png", rax, rbx, {cv::IMWRITE_JPEG_QUALITY, 98}));
	write_file (folder / "caches/images" / (name + ".jpg"), std::string (rbx.begin (), rbx.end ()));
}

// The panorama's 16-bit depth map under caches/depthmap_vis.
inline void write_depth_map (const Path &folder, const std::string &name, const int &cx, const int &cy, const std::function<unsigned short (int, int)> &pixel) {
	cv::Mat rax (cy, cx, CV_16UC1);
	for (int y = 0; y < cy; y++)
		for (int x = 0; x < cx; x++)
			rax.at<unsigned short> (y, x) = pixel (x, y);
	std::vector<unsigned char> rbx;
	ASSERT_TRUE (cv::imencode (".png", rax, rbx));
	write_file (folder / "caches/depthmap_vis" / (name + ".png"), std::string (rbx.begin (), rbx.end ()));
}

// The direction from a panorama through the centre of pixel (x, y).
inline std::array<double, 3> pixel_direction (const int &x, const int &y, const int &cx, const int &cy) {
	const auto r1x = Ardan::GeometryProc::texture_to_direction ({(x + 0.5) / cx, (y + 0.5) / cy});
	return {r1x[0], r1x[1], r1x[2]};
}

inline std::string header_text (const __int64 &count) {
	return "ply\nformat binary_little_endian 1.0\ncomment Export generated by tsry\nelement vertex " + std::to_string (count) +
		"\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
}

inline std::string record_bytes (const RECORD &record) {
	std::string ret (27, '\0');
	std::memcpy (ret.data (), record.mPoint.data (), 12);
	std::memcpy (ret.data () + 12, record.mNormal.data (), 12);
	std::memcpy (ret.data () + 24, record.mRGB.data (), 3);
	return ret;
}

// The records of a coloured PLY file in the chunk pass's exact layout; the
// test fails when the file has another.
inline std::vector<RECORD> read_coloured_ply_text (const std::string &r1x) {
	const std::string r2x = "element vertex ";
	const std::size_t r3x = r1x.find (r2x);
	EXPECT_NE (r3x, std::string::npos);
	if (r3x == std::string::npos)
		return {};
	const __int64 r4x = std::stoll (r1x.substr (r3x + r2x.size ()));
	const std::string r5x = header_text (r4x);
	EXPECT_EQ (r1x.substr (0, r5x.size ()), r5x);
	EXPECT_EQ (r1x.size (), r5x.size () + 27 * std::size_t (r4x));
	std::vector<RECORD> ret;
	for (std::size_t i = r5x.size (); i + 27 <= r1x.size (); i += 27) {
		RECORD rax {};
		std::memcpy (rax.mPoint.data (), r1x.data () + i, 12);
		std::memcpy (rax.mNormal.data (), r1x.data () + i + 12, 12);
		std::memcpy (rax.mRGB.data (), r1x.data () + i + 24, 3);
		ret.push_back (rax);
	}
	return ret;
}

inline std::vector<RECORD> read_coloured_ply (const Path &file) {
	return read_coloured_ply_text (read_file (file));
}

// The process made, initialized on the folder and run.
inline void run_colouring (const Path &folder) {
	auto rax = Ardan::create_PointCloudColorProcess ();
	rax.to ().initialize (Kelo::String<char> (folder.c_str ()));
	rax.to ().execute ();
}

} // namespace colour_test
