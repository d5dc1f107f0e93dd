// The colouring end to end in a box room whose six faces each have their
// own colour: panoramas rendered from the room, the final points sampled on
// its faces, and laser.ply checked against the faces' colours.

#include "kelo_test.hpp"
#include "reconstruction_colour_scene.hpp"

#include <algorithm>
#include <iostream>
#include <map>

namespace {

using namespace colour_test;

constexpr int CX = 1024;
constexpr int CY = 512;
constexpr float SPACING = 0.08f;

// Faces in the order -x, +x, -y, +y, -z, +z.
struct ROOM {
	std::array<double, 3> mLow {-2, -1.5, -1.3};
	std::array<double, 3> mHigh {2, 1.5, 1.3};
	std::array<BGR, 6> mFace {BGR {30, 30, 200}, BGR {40, 180, 40}, BGR {200, 60, 30}, BGR {40, 200, 220}, BGR {120, 120, 120}, BGR {220, 210, 200}};

	// The face that the ray from inside at position along direction meets,
	// and the distance to it.
	std::pair<int, double> hit (const std::array<double, 3> &position, const std::array<double, 3> &direction) const {
		std::pair<int, double> ret {-1, 1e30};
		for (int k = 0; k < 3; k++) {
			if (direction[k] == 0)
				continue;
			const bool towardsHigh = direction[k] > 0;
			const double distance = ((towardsHigh ? mHigh[k] : mLow[k]) - position[k]) / direction[k];
			if (distance < ret.second)
				ret = {2 * k + (towardsHigh ? 1 : 0), distance};
		}
		return ret;
	}
};

// The panorama's colour image and depth map as seen from its position; the
// image's colours scaled by brightness.
void render (const Path &folder, const ROOM &room, const PANORAMA &panorama, const double &brightness = 1) {
	std::vector<std::pair<int, double>> hits (std::size_t (CX) * CY);
	for (int y = 0; y < CY; y++)
		for (int x = 0; x < CX; x++)
			hits[std::size_t (y) * CX + std::size_t (x)] = room.hit (panorama.mPosition, pixel_direction (x, y, CX, CY));
	write_colour_image (folder, panorama.mName, CX, CY, [&] (int x, int y) {
		const BGR &face = room.mFace[std::size_t (hits[std::size_t (y) * CX + std::size_t (x)].first)];
		return BGR {(unsigned char) (face[0] * brightness), (unsigned char) (face[1] * brightness), (unsigned char) (face[2] * brightness)};
	});
	write_depth_map (folder, panorama.mName, CX, CY, [&] (int x, int y) { return (unsigned short) std::lround (hits[std::size_t (y) * CX + std::size_t (x)].second * 256); });
}

struct SAMPLED {
	std::vector<POINT> mPoint;
	// per point its face and its distance to the nearest edge of the face
	std::vector<int> mFace;
	std::vector<double> mEdge;
	// points per face, faces one after the other
	std::vector<__int64> mFaceLength;
};

// A grid on every face, half a spacing in from the edges, normals inwards;
// each point's source is the nearest panorama.
SAMPLED sample (const ROOM &room, const std::vector<PANORAMA> &panorama) {
	SAMPLED ret;
	for (int f = 0; f < 6; f++) {
		const int k = f / 2;
		const int a = (k + 1) % 3;
		const int b = (k + 2) % 3;
		const __int64 faceStart = __int64 (ret.mPoint.size ());
		// whole cells only, the grid centred on the face
		const int nu = int ((room.mHigh[a] - room.mLow[a]) / SPACING);
		const int nv = int ((room.mHigh[b] - room.mLow[b]) / SPACING);
		const double u0 = (room.mLow[a] + room.mHigh[a] - (nu - 1) * SPACING) / 2;
		const double v0 = (room.mLow[b] + room.mHigh[b] - (nv - 1) * SPACING) / 2;
		for (int iu = 0; iu < nu; iu++)
			for (int iv = 0; iv < nv; iv++) {
				const double u = u0 + iu * SPACING;
				const double v = v0 + iv * SPACING;
				POINT point {};
				point.mPoint[std::size_t (k)] = float (f % 2 == 1 ? room.mHigh[k] : room.mLow[k]);
				point.mPoint[std::size_t (a)] = float (u);
				point.mPoint[std::size_t (b)] = float (v);
				point.mNormal[std::size_t (k)] = f % 2 == 1 ? -1.0f : 1.0f;
				double nearest = 1e30;
				for (std::size_t p = 0; p < panorama.size (); p++) {
					double squared = 0;
					for (int c = 0; c < 3; c++)
						squared += (point.mPoint[std::size_t (c)] - panorama[p].mPosition[std::size_t (c)]) * (point.mPoint[std::size_t (c)] - panorama[p].mPosition[std::size_t (c)]);
					if (squared < nearest) {
						nearest = squared;
						point.mPanoramaIndex = __int64 (p);
					}
				}
				ret.mPoint.push_back (point);
				ret.mFace.push_back (f);
				ret.mEdge.push_back (std::min ({u - room.mLow[a], room.mHigh[a] - u, v - room.mLow[b], room.mHigh[b] - v}));
			}
		ret.mFaceLength.push_back (__int64 (ret.mPoint.size ()) - faceStart);
	}
	return ret;
}

int colour_distance (const std::array<unsigned char, 3> &rgb, const BGR &bgr) {
	int ret = 0;
	for (int c = 0; c < 3; c++)
		ret = std::max (ret, std::abs (int (rgb[std::size_t (c)]) - int (bgr[std::size_t (2 - c)])));
	return ret;
}

double median (std::vector<double> value) {
	if (value.empty ())
		return 0;
	std::nth_element (value.begin (), value.begin () + std::ptrdiff_t (value.size () / 2), value.end ());
	return value[value.size () / 2];
}

// The room's project: its panoramas rendered, its points in one chunk or
// one chunk per face; then the run.
struct RoomRun {
	TempFolder mRoot;
	Path mFolder;
	SAMPLED mSampled;
	std::vector<RECORD> mLaser;
	// per record its point
	std::vector<std::size_t> mPointOf;

	RoomRun (const ROOM &room, const std::vector<PANORAMA> &panorama, const std::string &vorna_type, const bool &chunk_per_face, const std::vector<double> &brightness = {}) {
		mFolder = mRoot.path () / "room";
		write_file (mFolder / "caches/split_data.json", split_data (CX, CY, vorna_type));
		write_file (mFolder / "setting.xml", settings (key ("mHiddenPointRemovalBlockNum", "36")));
		write_panoramas (mFolder, panorama);
		for (std::size_t i = 0; i < panorama.size (); i++)
			render (mFolder, room, panorama[i], i < brightness.size () ? brightness[i] : 1.0);
		mSampled = sample (room, panorama);
		write_final_bin (mFolder, mSampled.mPoint);
		write_chunks (mFolder, chunk_per_face ? mSampled.mFaceLength : std::vector<__int64> {__int64 (mSampled.mPoint.size ())});
		run_colouring (mFolder);
		mLaser = read_coloured_ply (mFolder / "results/laserData/laser.ply");
		std::map<std::array<float, 3>, std::size_t> indexOf;
		for (std::size_t i = 0; i < mSampled.mPoint.size (); i++)
			indexOf[mSampled.mPoint[i].mPoint] = i;
		for (const RECORD &i : mLaser) {
			const auto found = indexOf.find (i.mPoint);
			EXPECT_NE (found, indexOf.end ());
			mPointOf.push_back (found == indexOf.end () ? 0 : found->second);
		}
	}
};

TEST (ColourRoom, PointsTakeTheColourOfTheirFace) {
	const ROOM room;
	const std::vector<PANORAMA> panoramas {{"centre", {0.3, -0.2, 0.1}}, {"corner", {-1.0, 0.5, -0.2}}};
	const struct {
		const char *mVornaType;
		std::size_t mPanoramas;
		bool mChunkPerFace;
	} cases[] = {
		{"sfm", 1, false},
		{"sfm", 2, true},
		{"slam", 1, true},
		{"slam", 2, false},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (testing::Message () << i.mVornaType << " " << i.mPanoramas << (i.mChunkPerFace ? " per face" : " one chunk"));
		const RoomRun run (room, std::vector<PANORAMA> (panoramas.begin (), panoramas.begin () + std::ptrdiff_t (i.mPanoramas)), i.mVornaType, i.mChunkPerFace);
		// nearly every point is coloured
		EXPECT_GT (run.mLaser.size (), run.mSampled.mPoint.size () * 9 / 10);
		std::vector<double> errors[3];
		int edgePoints = 0;
		int edgeOwnFace = 0;
		for (std::size_t k = 0; k < run.mLaser.size (); k++) {
			const std::size_t point = run.mPointOf[k];
			const int face = run.mSampled.mFace[point];
			const BGR &colour = room.mFace[std::size_t (face)];
			for (int c = 0; c < 3; c++)
				errors[c].push_back (std::abs (int (run.mLaser[k].mRGB[std::size_t (c)]) - int (colour[std::size_t (2 - c)])));
			if (run.mSampled.mEdge[point] > SPACING)
				continue;
			// a point at an edge is nearer its own face's colour than any other
			edgePoints++;
			bool ownNearest = true;
			for (int f = 0; f < 6; f++)
				if (f != face && colour_distance (run.mLaser[k].mRGB, room.mFace[std::size_t (f)]) <= colour_distance (run.mLaser[k].mRGB, colour))
					ownNearest = false;
			edgeOwnFace += ownNearest ? 1 : 0;
		}
		for (int c = 0; c < 3; c++)
			EXPECT_LE (median (errors[c]), 30) << c;
		EXPECT_GT (edgePoints, 500);
		EXPECT_EQ (edgeOwnFace, edgePoints);
	}
}

// Two panoramas, the second rendered 20% darker; each point comes from the
// nearer one. Across x = 0 on the +y face the raw samples step by a fifth
// of the face's colour; the blending makes the step smaller.
TEST (ColourRoom, BlendingLevelsADarkerPanorama) {
	const ROOM room;
	const RoomRun run (room, {{"left", {-1, 0, 0}}, {"right", {1, 0, 0}}}, "sfm", true, {1.0, 0.8});
	const BGR &colour = room.mFace[3];
	std::vector<double> sides[2][3];
	for (std::size_t k = 0; k < run.mLaser.size (); k++) {
		const POINT &point = run.mSampled.mPoint[run.mPointOf[k]];
		if (run.mSampled.mFace[run.mPointOf[k]] != 3 || std::abs (point.mPoint[0]) < 0.5f || std::abs (point.mPoint[0]) > 1.5f)
			continue;
		for (int c = 0; c < 3; c++)
			sides[point.mPoint[0] > 0 ? 1 : 0][c].push_back (run.mLaser[k].mRGB[std::size_t (c)]);
	}
	double unblendedStep = 0;
	double blendedStep = 0;
	for (int c = 0; c < 3; c++) {
		ASSERT_GT (sides[0][c].size (), 100u);
		ASSERT_GT (sides[1][c].size (), 100u);
		unblendedStep = std::max (unblendedStep, double (colour[std::size_t (2 - c)]) - double ((unsigned char) (colour[std::size_t (2 - c)] * 0.8)));
		blendedStep = std::max (blendedStep, std::abs (median (sides[0][c]) - median (sides[1][c])));
	}
	std::cout << "seam step: unblended " << unblendedStep << ", blended " << blendedStep << std::endl;
	RecordProperty ("unblended_step", std::to_string (unblendedStep));
	RecordProperty ("blended_step", std::to_string (blendedStep));
	EXPECT_LT (blendedStep, unblendedStep);
}

} // namespace
