// The colouring's function nodes on small hand-made inputs: the spherical
// sampler, the neighbourhoods and their panorama choice, the blending, and
// the coloured chunk file.

#include "kelo_test.hpp"
#include "reconstruction_colour_scene.hpp"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using namespace colour_test;
using COLOUR = Impl::COLOUR;

std::vector<std::vector<__int64>> lists_of (const Impl::LISTS &lists) {
	std::vector<std::vector<__int64>> ret;
	for (__int64 i = 0; i < lists.length (); i++)
		ret.emplace_back (lists[i].self (), lists[i].self () + lists[i].length ());
	return ret;
}

BGR bgr_of (const COLOUR &colour) {
	return {colour[0], colour[1], colour[2]};
}

// Column x, row y of a 4 x 4 image: channel 0 is 40 x, channel 1 40 y,
// channel 2 is 1 on odd columns.
Impl::COLOUR_IMAGE grid_image () {
	Impl::COLOUR_IMAGE ret;
	ret.load_data (4, 4);
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			ret.get (x, y) = COLOUR {(unsigned char) (40 * x), (unsigned char) (40 * y), (unsigned char) (x % 2)};
	return ret;
}

TEST (ColourSampler, WrapsColumnsAndClampsRows) {
	Project<Impl> project (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	const auto &sampler = project.play<Impl::SUB_mSphericalSamplerColor> ().mSphericalSamplerColor;
	const auto image = grid_image ();
	const struct {
		double mU;
		double mV;
		BGR mColour;
	} cases[] = {
		// u = 0: half of the last column, half of the first; row 0 alone
		{0, 0.5 / 4, {60, 0, 0}},
		// u = 1 clamps to just below cx: the same two columns
		{1, 0.5 / 4, {60, 0, 0}},
		// v = 0 and v = 1: both rows are the first, or the last
		{2.5 / 4, 0, {80, 0, 0}},
		{2.5 / 4, 1, {80, 120, 0}},
		// a pixel centre takes that pixel alone
		{2.5 / 4, 1.5 / 4, {80, 40, 0}},
		// between columns 1 and 2: 0.5 of channel 2 truncates to 0
		{0.5, 1.5 / 4, {60, 40, 0}},
		{2.25 / 4, 2.5 / 4, {70, 80, 0}},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (testing::Message () << i.mU << ", " << i.mV);
		EXPECT_EQ (bgr_of (sampler.invoke (image, i.mU, i.mV)), i.mColour);
	}
	EXPECT_KELO_ASSERT (sampler.invoke (Impl::COLOUR_IMAGE (), 0.5, 0.5), "image.cw () > 0");
}

// Four points 0.05 apart round the origin, facing down; every final point
// of the chunk from these source panoramas ("sfm": each point's panoramas
// are the sources of its four nearest).
class Neighbourhood : public ::testing::Test {
protected:
	Impl::LISTS mNeighbours;
	Impl::LISTS mPanoramas;

	void run (const std::vector<POINT> &point, const std::vector<PANORAMA> &panorama, const std::string &setting, const int &cy = 1024) {
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_PointCloudColorProcess, split_data (2 * cy, cy, "sfm"), settings (setting + key ("mPointCloudAdjacentCount", "4")).c_str ());
		write_final_bin (mProject->folder (), point);
		write_chunks (mProject->folder (), {__int64 (point.size ())});
		write_panoramas (mProject->folder (), panorama);
		const auto &adjacency = mProject->play<Impl::SUB_mVertexAbjinfo> ().mVertexAbjinfo;
		Impl::POINTS points (__int64 (point.size ()));
		Impl::POINTS normals (__int64 (point.size ()));
		for (std::size_t i = 0; i < point.size (); i++) {
			points[__int64 (i)] = {point[i].mPoint[0], point[i].mPoint[1], point[i].mPoint[2]};
			normals[__int64 (i)] = {point[i].mNormal[0], point[i].mNormal[1], point[i].mNormal[2]};
		}
		adjacency.invoke (0, points, normals, mNeighbours, mPanoramas);
	}

	// A side by 4/3 side rectangle: its sides and diagonal are 3, 4 and 5.
	static std::vector<POINT> square (const std::vector<__int64> &source, const float &side = 0.03f) {
		const float corners[4][2] = {{0, 0}, {side, 0}, {0, side * 4 / 3}, {side, side * 4 / 3}};
		std::vector<POINT> ret;
		for (std::size_t i = 0; i < source.size (); i++)
			ret.push_back (POINT {{corners[i][0], corners[i][1], 0}, {0, 0, -1}, source[i]});
		return ret;
	}

	std::unique_ptr<Project<Impl>> mProject;
};

TEST_F (Neighbourhood, NeighboursWithinTheDistanceSharingAPanorama) {
	const std::vector<PANORAMA> panoramas {{"a", {0, 0, -2}}, {"b", {0, 0, -3}}};
	// nearest first, higher places only; the last point lists no neighbour
	// but still the panorama its neighbours chose
	run (square ({0, 0, 0, 0}), panoramas, "");
	EXPECT_EQ (lists_of (mNeighbours), (std::vector<std::vector<__int64>> {{1, 2, 3}, {3, 2}, {3}, {}}));
	EXPECT_EQ (lists_of (mPanoramas), (std::vector<std::vector<__int64>> {{0}, {0}, {0}, {0}}));
	// a neighbour at exactly the limit is refused
	run (square ({0, 0, 0, 0}, 0.75f), panoramas, key ("mPointCloudAdjacentDistance", "1.25"));
	EXPECT_EQ (lists_of (mNeighbours), (std::vector<std::vector<__int64>> {{1, 2}, {3}, {3}, {}}));
	EXPECT_EQ (lists_of (mPanoramas), (std::vector<std::vector<__int64>> (4, {0})));
	// nothing nearer than the limit: two empty lists
	run (square ({0, 0, 0, 0}, 0.75f), panoramas, key ("mPointCloudAdjacentDistance", "0.75"));
	EXPECT_EQ (lists_of (mNeighbours), (std::vector<std::vector<__int64>> (4)));
	EXPECT_EQ (lists_of (mPanoramas), (std::vector<std::vector<__int64>> (4)));
}

TEST_F (Neighbourhood, CheapestSharedPanoramaWins) {
	// Both panoramas see every point. a straight below at the distance d,
	// b at (8, 0, -8): cost 11.3 (1 + 1 - cos 45 deg) = 14.6, never in the
	// cone. Past 10, a is above the cone's limit and costs 10 more; with a
	// limit of 0 rows there is no cone.
	const struct {
		double mDistance;
		const char *mLimit;
		__int64 mChosen;
	} cases[] = {
		{9.99, "180", 0},
		{10.01, "180", 1},
		{12, "0", 0},
		{15, "0", 1},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (testing::Message () << i.mDistance << " " << i.mLimit);
		run (square ({0, 1, 0, 1}), {{"a", {0, 0, -i.mDistance}}, {"b", {8, 0, -8}}}, key ("mPanoramaImageYFovLimitL", i.mLimit));
		EXPECT_EQ (lists_of (mPanoramas), (std::vector<std::vector<__int64>> (4, {i.mChosen})));
	}
	// equal costs: the lower index
	run (square ({0, 1, 0, 1}), {{"a", {0, 0, -2}}, {"b", {0, 0, -2}}}, "");
	EXPECT_EQ (lists_of (mPanoramas), (std::vector<std::vector<__int64>> (4, {0})));
}

TEST (ColourBlending, LevelsSamplesOfOnePanoramaAgainstAnother) {
	Project<Impl> project (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
	const auto &blend = project.play<Impl::SUB_mConstructFunctionB> ().mConstructFunctionB;
	const auto lists = [] (const std::vector<std::vector<__int64>> &list) {
		Impl::LISTS ret (__int64 (list.size ()));
		for (std::size_t i = 0; i < list.size (); i++) {
			ret[__int64 (i)] = Kelo::Array<__int64, Kelo::ARGC<-2>> (__int64 (list[i].size ()));
			for (std::size_t k = 0; k < list[i].size (); k++)
				ret[__int64 (i)][__int64 (k)] = list[i][k];
		}
		return ret;
	};
	const auto samples = [] (const std::vector<std::vector<BGR>> &sample) {
		Impl::SAMPLES ret (__int64 (sample.size ()));
		for (std::size_t i = 0; i < sample.size (); i++) {
			ret[__int64 (i)] = Impl::COLOURS (__int64 (sample[i].size ()));
			for (std::size_t k = 0; k < sample[i].size (); k++)
				ret[__int64 (i)][__int64 (k)] = COLOUR {sample[i][k][0], sample[i][k][1], sample[i][k][2]};
		}
		return ret;
	};
	const struct {
		const char *mName;
		std::vector<std::vector<__int64>> mNeighbours;
		std::vector<std::vector<__int64>> mPanoramas;
		std::vector<std::vector<BGR>> mSamples;
		std::vector<BGR> mColours;
		// the solve is single precision
		int mTolerance = 0;
	} cases[] = {
		// no panorama: white
		{"none", {{}}, {{}}, {{}}, {{255, 255, 255}}},
		// no rows: the first sample through the byte conversion (33 -> 32)
		{"single", {{1}, {}}, {{0}, {1}}, {{{33, 0, 255}}, {{128, 200, 7}}}, {{32, 0, 255}, {128, 200, 7}}},
		{"unjoined", {{}, {}}, {{0, 1}, {0}}, {{{33, 34, 35}, {10, 10, 10}}, {{33, 34, 35}}}, {{32, 34, 35}, {32, 34, 35}}},
		// point 0 seen by panoramas 0 and 1 (20 apart), point 1 by 1 only,
		// joined through panorama 1: both end at 100 - 40 / 3
		{"seam", {{1}, {}}, {{0, 1}, {1}}, {{{100, 100, 100}, {80, 80, 80}}, {{80, 80, 80}}}, {{86, 86, 86}, {86, 86, 86}}, 1},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mName);
		Impl::COLOURS colours;
		blend.invoke (lists (i.mNeighbours), lists (i.mPanoramas), samples (i.mSamples), colours);
		ASSERT_EQ (colours.length (), __int64 (i.mColours.size ()));
		for (std::size_t k = 0; k < i.mColours.size (); k++)
			for (int c = 0; c < 3; c++)
				EXPECT_NEAR (colours[__int64 (k)][c], i.mColours[k][c], i.mTolerance) << k << " " << c;
	}
}

TEST (ColourChunkFile, OnePointIsItsRecordAfterTheHeader) {
	Impl::POINTS points (2);
	Impl::POINTS normals (2);
	Impl::COLOURS colours (2);
	points[1] = {1.0f, -2.5f, 0.0f};
	normals[1] = {0.0f, 0.0f, 1.0f};
	colours[0] = COLOUR {1, 2, 3};
	colours[1] = COLOUR {10, 20, 30};
	Kelo::BitSet<Kelo::ARGC<-2>> kept (2);
	kept.add (1);
	const auto file = Impl::compute_resampling_ply_file (points, normals, colours, kept);
	const std::string bytes (reinterpret_cast<const char *> (file.self ()), std::size_t (file.size ()));
	ASSERT_EQ (bytes.size (), 289u);
	EXPECT_EQ (bytes.substr (0, 262), header_text (1));
	EXPECT_EQ (bytes.substr (262, 4), std::string ("\x00\x00\x80\x3F", 4));
	EXPECT_EQ (bytes.substr (262 + 20, 4), std::string ("\x00\x00\x80\x3F", 4));
	EXPECT_EQ (bytes.substr (286), std::string ("\x1E\x14\x0A", 3));
	EXPECT_EQ (read_coloured_ply_text (bytes).at (0).mPoint, (std::array<float, 3> {1.0f, -2.5f, 0.0f}));
}

// Images of cx x 1 pixels (3 cx bytes) made in place of a decode, counted;
// the path "bad" fails.
struct FAKE_DECODE {
	std::atomic<int> &mDecodes;

	void operator() (const Kelo::String<char> &path, Impl::COLOUR_IMAGE &image) const {
		mDecodes++;
		if (path == Kelo::String<char> ("bad"))
			throw std::runtime_error ("bad image");
		image.load_data (100, 1);
	}
};

// Within a pass an image is decoded once while it is in use and kept after
// within the bound (300 bytes: one image), the least recently used going
// first; outside a pass every request decodes.
TEST (ColourImages, DecodedOnceWhileUsedAndKeptWithinTheBound) {
	std::atomic<int> decodes {0};
	const FAKE_DECODE decode {decodes};
	Ardan::PanoramaImageCache cache;
	const Kelo::String<char> path ("p");
	{
		const auto first = cache.image (0, path, decode);
		const auto second = cache.image (0, path, decode);
		EXPECT_NE (&first.image (), &second.image ());
	}
	EXPECT_EQ (decodes.load (), 2);
	decodes = 0;
	{
		const Ardan::PanoramaImageCache::Pass pass (cache, 300);
		{
			const auto first = cache.image (0, path, decode);
			const auto second = cache.image (0, path, decode);
			EXPECT_EQ (&first.image (), &second.image ());
			EXPECT_EQ (first.image ().cx (), 100);
		}
		EXPECT_EQ (decodes.load (), 1);
		// kept: no second decode
		cache.image (0, path, decode);
		EXPECT_EQ (decodes.load (), 1);
		// a second kept image is over the bound: the older goes
		cache.image (1, path, decode);
		cache.image (1, path, decode);
		EXPECT_EQ (decodes.load (), 2);
		cache.image (0, path, decode);
		EXPECT_EQ (decodes.load (), 3);
		// a failed decode is thrown, and a later request tries again
		EXPECT_THROW (cache.image (2, Kelo::String<char> ("bad"), decode), std::runtime_error);
		EXPECT_THROW (cache.image (2, Kelo::String<char> ("bad"), decode), std::runtime_error);
		EXPECT_EQ (decodes.load (), 5);
	}
	// the pass is over: nothing is kept
	cache.image (0, path, decode);
	EXPECT_EQ (decodes.load (), 6);
	// a bound of 0 keeps nothing once the last user is done
	const Ardan::PanoramaImageCache::Pass pass (cache, 0);
	cache.image (0, path, decode);
	cache.image (0, path, decode);
	EXPECT_EQ (decodes.load (), 8);
}

// Threads that ask for one image at the same time share one decode.
TEST (ColourImagesThread, ConcurrentRequestsShareOneDecode) {
	std::atomic<int> decodes {0};
	const FAKE_DECODE decode {decodes};
	Ardan::PanoramaImageCache cache;
	const Ardan::PanoramaImageCache::Pass pass (cache, 0);
	std::atomic<int> holding {0};
	std::vector<std::thread> threads;
	for (int i = 0; i < 8; i++)
		threads.emplace_back ([&] () {
			const auto image = cache.image (7, Kelo::String<char> ("p"), decode);
			holding++;
			while (holding.load () < 8)
				std::this_thread::yield ();
			EXPECT_EQ (image.image ().cx (), 100);
		});
	for (std::thread &i : threads)
		i.join ();
	EXPECT_EQ (decodes.load (), 1);
}

} // namespace
