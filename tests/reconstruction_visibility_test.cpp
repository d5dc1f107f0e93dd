// The colouring's visibility search: which panoramas see each final point.

#include "PointCloudColorProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Decoding an image takes GDAL's driver locks (OpenCV asks its GDAL codec
// about every buffer) in an order the thread checker reports as a possible
// deadlock inside GDAL itself.
extern "C" __attribute__ ((visibility ("default"))) const char *__tsan_default_suppressions () {
	return "deadlock:libgdal.so\n";
}
#endif

namespace {

using namespace reconstruction_test;
using Impl = Ardan::PointCloudColorProcess::Private::Implement;
using LIST = std::vector<unsigned short>;

constexpr int CX = 64;
constexpr int CY = 32;

struct POINT {
	float mPoint[3];
	float mNormal[3];
	__int64 mPanoramaIndex;
};

// A point at (x, y, z) whose normal faces the origin.
POINT facing (const float &x, const float &y, const float &z, const __int64 &panorama) {
	const float length = std::sqrt (x * x + y * y + z * z);
	return POINT {{x, y, z}, {-x / length, -y / length, -z / length}, panorama};
}

struct PANORAMA {
	std::string mName;
	double mPosition[3];
	// the depth map's pixel (x, y); none: no depth map file
	std::function<unsigned short (int, int)> mDepth;
};

// A 16-bit grey PNG, its pixels stored without compression (written by hand:
// the image library's encoder takes locks the thread checker objects to).
std::string png16 (const int &cx, const int &cy, const std::function<unsigned short (int, int)> &pixel) {
	const auto crc = [] (const std::string &data) {
		std::uint32_t ret = 0xFFFFFFFFu;
		for (const char i : data) {
			ret ^= std::uint8_t (i);
			for (int k = 0; k < 8; k++)
				ret = (ret >> 1) ^ (0xEDB88320u & (0u - (ret & 1u)));
		}
		return ret ^ 0xFFFFFFFFu;
	};
	const auto be32 = [] (const std::uint32_t &x) {
		return std::string {char (x >> 24), char (x >> 16), char (x >> 8), char (x)};
	};
	const auto chunk = [&] (const std::string &type, const std::string &data) {
		return be32 (std::uint32_t (data.size ())) + type + data + be32 (crc (type + data));
	};
	std::string raw;
	for (int y = 0; y < cy; y++) {
		raw += char (0);
		for (int x = 0; x < cx; x++) {
			const unsigned short value = pixel (x, y);
			raw += char (value >> 8);
			raw += char (value & 0xFF);
		}
	}
	std::uint32_t a = 1;
	std::uint32_t b = 0;
	for (const char i : raw) {
		a = (a + std::uint8_t (i)) % 65521;
		b = (b + a) % 65521;
	}
	std::string zlib = "\x78\x01";
	for (std::size_t i = 0; i == 0 || i < raw.size (); i += 65535) {
		const std::size_t blockSize = std::min<std::size_t> (65535, raw.size () - i);
		zlib += char (i + blockSize >= raw.size () ? 1 : 0);
		zlib += std::string {char (blockSize & 0xFF), char (blockSize >> 8), char (~blockSize & 0xFF), char ((~blockSize >> 8) & 0xFF)};
		zlib += raw.substr (i, blockSize);
	}
	zlib += be32 ((b << 16) | a);
	const std::string header = be32 (std::uint32_t (cx)) + be32 (std::uint32_t (cy)) + std::string {16, 0, 0, 0, 0};
	return std::string ("\x89PNG\r\n\x1a\n", 8) + chunk ("IHDR", header) + chunk ("IDAT", zlib) + chunk ("IEND", "");
}

std::string settings (const std::string &keys) {
	return "<_Tessaray><PointCloudColorProcess>" + keys + "</PointCloudColorProcess></_Tessaray>";
}

std::string key (const char *name, const std::string &value) {
	return std::string ("<") + name + " v=\"" + value + "\"/>";
}

// A project with these panoramas and final points (one chunk), its
// visibility search played.
class Scene {
public:
	Scene (const std::vector<PANORAMA> &panorama, const std::vector<POINT> &point, const std::string &setting, const std::string &vorna_type = "", const int &cx = CX, const int &cy = CY) {
		const std::string splitData = R"({"PointCloudColorProcess": {}, "Common": {"resolution": {"cx": )" + std::to_string (CX) + R"(, "cy": )" + std::to_string (CY) + R"(}, "vorna_type": ")" + vorna_type + "\"}}";
		const std::string settingXml = settings (setting);
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudColorProcess, splitData, settingXml.c_str ());
		const auto &folder = mProject->folder ();
		std::string json = R"({"sweepLocations": [)";
		for (std::size_t i = 0; i < panorama.size (); i++) {
			const PANORAMA &entry = panorama[i];
			json += std::string (i == 0 ? "" : ", ") + R"({"uuid": ")" + entry.mName + R"(", "pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 1}, "translation": {"x": )" + std::to_string (entry.mPosition[0]) + R"(, "y": )" + std::to_string (entry.mPosition[1]) + R"(, "z": )" + std::to_string (entry.mPosition[2]) + "}}}";
			if (!entry.mDepth)
				continue;
			std::filesystem::create_directories (folder / "caches/depthmap_vis");
			write_file (folder / "caches/depthmap_vis" / (entry.mName + ".png"), png16 (cx, cy, entry.mDepth));
		}
		write_file (folder / "caches/panorama.json", json + "]}");
		std::filesystem::create_directories (folder / "caches/reconstruction");
		const std::string path = (folder / "caches/reconstruction/final.bin").string ();
		Ardan::DatabaseLite<Impl::NDS_mFinalPointCloud> store (Kelo::String<char> (path.c_str ()));
		store.link (false, true);
		store.insert (__int64 (point.size ()));
		for (std::size_t i = 0; i < point.size (); i++) {
			Impl::NDS_mFinalPointCloud record {};
			record.mPanoramaIndex = point[i].mPanoramaIndex;
			record.mPoint = {point[i].mPoint[0], point[i].mPoint[1], point[i].mPoint[2]};
			record.mNormal = {point[i].mNormal[0], point[i].mNormal[1], point[i].mNormal[2]};
			store.set (__int64 (i), record);
		}
		store.write_file_info ();
		const std::string count = std::to_string (point.size ());
		write_file (folder / "caches/reconstruction/chunk.json", R"({"chunk": [{"begin": 0, "length": )" + count + R"(, "end": )" + count + "}]}");
	}

	std::vector<LIST> play () {
		const auto &search = mProject->play<Impl::CON_mFinalPointCloudOctalSearch> ().mFinalPointCloudOctalSearch;
		std::vector<LIST> ret;
		for (__int64 i = 0; i < search.size (); i++)
			ret.emplace_back (search[i].self (), search[i].self () + search[i].size ());
		return ret;
	}

private:
	std::unique_ptr<Project<Impl>> mProject;
};

// Above the horizon no depth; below it 2.6 where x > 0 and 2.5 where x < 0;
// one pixel straight up at 10 sets the distance window.
unsigned short banded (int x, int y) {
	if (x == 0 && y == 0)
		return 2560;
	if (y < CY / 2)
		return 0;
	return x < CX / 2 ? 666 : 640;
}

unsigned short no_depth (int, int) {
	return 0;
}

unsigned short uniform_ten (int, int) {
	return 2560;
}

// Panorama 0 has no depth; 1 and 2 sit together at the origin. Every point
// comes from panorama 0, so a point that 1 and 2 do not see gets [0, 0].
class Visibility : public ::testing::Test {
protected:
	const std::vector<PANORAMA> mPanorama {{"p0", {0, 0, 0}, no_depth}, {"p1", {0, 0, 0}, banded}, {"p2", {0, 0, 0}, banded}};
	// At distance 3: 0-4 face the origin with the depth 2.6 behind them,
	// 5-7 with 2.5, 8-9 above the horizon; 10 faces away, 11 has no
	// normal; 12 is nearer than the window.
	const std::vector<POINT> mPoint {
		facing (3, 0, 0, 0), facing (2, 2, -1, 0), facing (2, -1, -2, 0), facing (1, 2, -2, 0), facing (2, 1, -2, 0),
		facing (-3, 0, 0, 0), facing (-2, 2, -1, 0), facing (0, -3, 0, 0),
		facing (2, 2, 1, 0), facing (-1, 2, 2, 0),
		POINT {{2, -2, -1}, {2.0f / 3, -2.0f / 3, -1.0f / 3}, 0}, POINT {{1, -2, -2}, {0, 0, 0}, 0},
		facing (0.1f, 0, 0, 0)};
	const std::string mBase = key ("mHiddenPointRemovalBlockNum", "1") + key ("mHiddenPointRemovalMinPointNum", "4") + key ("mPointCloudAdjacentCount", "2");

	std::vector<LIST> expect (const std::vector<int> &seen) {
		std::vector<LIST> ret (mPoint.size (), LIST {0, 0});
		for (const int i : seen)
			ret[std::size_t (i)] = LIST {1, 2};
		return ret;
	}
};

TEST_F (Visibility, DepthTestPicksTheCandidates) {
	const struct {
		std::string mSetting;
		std::vector<int> mSeen;
	} cases[] = {
		{"", {0, 1, 2, 3, 4}},
		// the depth 2.5 within the tolerance
		{key ("mPanoramaVisibleDepthThreshold", "0.6"), {0, 1, 2, 3, 4, 5, 6, 7}},
		// depths doubled
		{key ("mPanoramaDepthmapIdentity", "128"), {0, 1, 2, 3, 4, 5, 6, 7}},
		// the five candidates are one sector too few for hidden-point removal
		{key ("mHiddenPointRemovalMinPointNum", "6"), {}},
		// two sectors: x < 0 holds three candidates only
		{key ("mPanoramaVisibleDepthThreshold", "0.6") + key ("mHiddenPointRemovalBlockNum", "2"), {0, 1, 2, 3, 4}},
		// the near point joins, and hides point 0 straight behind it
		{key ("mPanoramaImageDepthMinLimit", "0.05"), {1, 2, 3, 4, 12}},
		// no depth, or an empty window, or no depth test passed: no candidate
		{key ("mPanoramaDepthmapIdentity", "-256"), {}},
		{key ("mPanoramaDepthmapIdentity", "inf"), {}},
		{key ("mPanoramaImageDepthMinLimit", "inf"), {}},
		{key ("mPanoramaVisibleDepthThreshold", "-inf"), {}},
		// the count's low 32 bits: 2^32 + 1 sectors are one
		{key ("mHiddenPointRemovalBlockNum", "4294967297"), {0, 1, 2, 3, 4}},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSetting);
		// the first of two equal keys holds
		Scene scene (mPanorama, mPoint, i.mSetting + mBase);
		EXPECT_EQ (scene.play (), expect (i.mSeen));
	}
}

TEST_F (Visibility, LogsAndAsksForTheCommonRecordOnce) {
	Scene scene (mPanorama, mPoint, mBase);
	const auto lines = logged ([&] () { scene.play (); });
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mCommonInfo"), 1);
	const auto searchLine = std::find (lines.begin (), lines.end (), "[INFO] : CON_mFinalPointCloudOctalSearch");
	ASSERT_NE (searchLine, lines.end ());
	ASSERT_GE (lines.end () - searchLine, 3);
	EXPECT_EQ (searchLine[1], "[DEBUG] : async processing 13");
	EXPECT_EQ (searchLine[2].rfind ("[WARN] : time costs : ", 0), 0u) << searchLine[2];
}

// The window is (0.25, 10.25) around a depth of 10 everywhere: six points on
// the axes at each distance.
TEST (VisibilityWindow, BoundsAreExclusive) {
	for (const float i : {0.25f, 0.5f, 10.0f, 10.25f}) {
		SCOPED_TRACE (i);
		const std::vector<POINT> points {facing (i, 0, 0, 1), facing (-i, 0, 0, 1), facing (0, i, 0, 1), facing (0, -i, 0, 1), facing (0, 0, i, 1), facing (0, 0, -i, 1)};
		Scene scene ({{"a", {0, 0, 0}, uniform_ten}, {"b", {0, 0, 0}, no_depth}}, points, key ("mHiddenPointRemovalBlockNum", "1") + key ("mHiddenPointRemovalMinPointNum", "4") + key ("mPointCloudAdjacentCount", "2") + key ("mPanoramaImageDepthMinLimit", "0.25"));
		const bool outside = i == 0.5f || i == 10.0f;
		EXPECT_EQ (scene.play (), std::vector<LIST> (6, outside ? LIST {0} : LIST {1, 1}));
	}
}

// Candidates in one plane with the camera have no hull: their sector shows
// none of them, and the search goes on.
TEST (VisibilityWindow, FlatSectorShowsNothing) {
	const std::vector<POINT> points {facing (3, 0, 0, 1), facing (0, 3, 0, 1), facing (-3, 0, 0, 1), facing (0, -3, 0, 1), facing (2, 2, 0, 1)};
	Scene scene ({{"a", {0, 0, 0}, uniform_ten}, {"b", {0, 0, 0}, no_depth}}, points, key ("mHiddenPointRemovalBlockNum", "1") + key ("mHiddenPointRemovalMinPointNum", "4") + key ("mPointCloudAdjacentCount", "2"));
	EXPECT_EQ (scene.play (), std::vector<LIST> (5, LIST {1, 1}));
}

// "sfm" data reads no depth map: every list is the source panoramas of the
// point's k nearest points.
TEST (VisibilitySfm, ListsComeFromTheNeighbours) {
	const __int64 source[] = {7, 3, 5, 7, 3, 5, 7, 3, 1, 2};
	std::vector<POINT> points;
	for (int i = 0; i < 10; i++)
		points.push_back (facing (float (1 << i), 0, 0, source[i]));
	std::vector<PANORAMA> panoramas;
	for (int i = 0; i < 8; i++)
		panoramas.push_back ({"p" + std::to_string (i), {0, 0, 0}, nullptr});
	Scene scene (panoramas, points, "", "sfm");
	const auto lists = scene.play ();
	EXPECT_EQ (lists[0], (LIST {3, 3, 3, 5, 5, 7, 7, 7}));
	EXPECT_EQ (lists[9], (LIST {1, 2, 3, 3, 5, 5, 7, 7}));
	for (const LIST &i : lists)
		EXPECT_EQ (i.size (), 8u);
	// the comparison is exact: "SfM" data has depth maps to read
	Scene mixedCase (panoramas, points, "", "SfM");
	EXPECT_KELO_ASSERT (mixedCase.play (), "!rax.empty ()");
}

TEST (VisibilityFailure, BadInputsStopTheSearch) {
	const auto scene = [] (const std::vector<POINT> &point, const std::string &setting, const std::function<unsigned short (int, int)> &depth, const int &cx, const int &cy, const std::string &name = "a") {
		return Scene ({{name, {0, 0, 0}, depth}}, point, setting, "", cx, cy);
	};
	const std::vector<POINT> points {facing (3, 0, 0, 0), facing (-3, 0, 0, 0), facing (0, 3, 0, 0), facing (0, -3, 0, 0), facing (0, 0, 3, 0), facing (0, 0, -3, 0)};
	const std::string base = key ("mHiddenPointRemovalBlockNum", "1") + key ("mHiddenPointRemovalMinPointNum", "4");
	{
		auto narrow = scene (points, base, uniform_ten, CX / 2, CY);
		EXPECT_KELO_ASSERT (narrow.play (), "mTempDepthmap.cx () == mPanoramaResolution[0]");
	}
	{
		auto low = scene (points, base, uniform_ten, CX, CY / 2);
		EXPECT_KELO_ASSERT (low.play (), "mTempDepthmap.cy () == mPanoramaResolution[1]");
	}
	{
		auto noSectors = scene (points, key ("mHiddenPointRemovalBlockNum", "0"), uniform_ten, CX, CY);
		EXPECT_KELO_ASSERT (noSectors.play (), "r22x >= 1 && r22x <= Kelo::VAR32_MAX");
	}
	{
		// hidden-point removal has no radius for a voxel width of 0
		auto noVoxel = scene (points, base + key ("mPointCloudVoxelWidthInit", "0"), uniform_ten, CX, CY);
		EXPECT_KELO_ASSERT (noVoxel.play (), "std::isfinite (r27x) && r27x > 0");
	}
	{
		// more neighbours than points for a point no panorama sees
		auto tooMany = scene (points, key ("mPointCloudAdjacentCount", "7"), no_depth, CX, CY);
		EXPECT_KELO_ASSERT (tooMany.play (), "r1x == int(n)");
	}
	{
		// a source panorama the list does not hold
		std::vector<POINT> moved = points;
		moved[3].mPanoramaIndex = 1;
		auto unknownSource = scene (moved, key ("mPointCloudAdjacentCount", "2"), no_depth, CX, CY);
		EXPECT_KELO_ASSERT (unknownSource.play (), "r11x >= 0 && r11x < panorama.length ()");
	}
	{
		// a name that leaves the depth-map folder
		auto outside = scene (points, base, nullptr, CX, CY, "..");
		EXPECT_KELO_ASSERT (outside.play (), "Kelo::FileSystemProc::plain_name (r4x)");
	}
}

// Sixteen panoramas at the origin, searched at once, see every point of a
// sphere around them.
TEST (VisibilityThread, PanoramasRunTogether) {
	std::vector<POINT> points;
	for (int i = 0; i < 400; i++) {
		const double z = 1 - 2 * (i + 0.5) / 400;
		const double radius = std::sqrt (1 - z * z);
		const double angle = i * 2.399963229728653;
		points.push_back (facing (float (3 * radius * std::cos (angle)), float (3 * radius * std::sin (angle)), float (3 * z), 0));
	}
	std::vector<PANORAMA> panoramas;
	for (int i = 0; i < 16; i++)
		panoramas.push_back ({"p" + std::to_string (i), {0, 0, 0}, uniform_ten});
	Scene scene (panoramas, points, key ("mHiddenPointRemovalBlockNum", "8") + key ("mHiddenPointRemovalMinPointNum", "4"));
	LIST all;
	for (unsigned short i = 0; i < 16; i++)
		all.push_back (i);
	EXPECT_EQ (scene.play (), std::vector<LIST> (points.size (), all));
}

} // namespace
