// The house alignment's units with their numbers: cube faces, the depth
// sampler, pinhole views, the floor RANSAC, the house matrix, the floor plan
// bands, the visibility OBJ files and the second name of vision.txt.

#include "ConsistencyProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <regex>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::ICPMatrixProcess::Private::Implement;
using Kelo::Vector;
using MATRIX = Kelo::Matrix<double>;

// Passed as the last argument of EXPECT_KELO_ASSERT, this says where the failed check has to be,
// so the same condition failing elsewhere does not satisfy the test.
constexpr const char *kDepth = "Ardan_Reconstruction/ICPMatrixProcess_depth";
constexpr const char *kMatrix = "Ardan_Reconstruction/ICPMatrixProcess_matrix";

// The axis is the component with the largest absolute value, and the slot is twice the axis, plus
// one if that component is negative. For (0.2, -1, 0.3) the axis is 1 and the slot 2 * 1 + 1 = 3.
// A zero vector is a tie of all three and gives slot 0, while a NaN in x or z gives -1 for both
// results.
TEST (AlignCube, FaceSelectionTiesAndSignedZero) {
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	const struct {
		double mX, mY, mZ;
		__int64 mAxis, mSlot;
	} kCases[] = {
		{1, 0, 0, 0, 0},
		{-1, 0.5, 0.5, 0, 1},
		{0, 1, 0, 1, 2},
		{0.2, -1, 0.3, 1, 3},
		{0, 0, 1, 2, 4},
		{0.1, 0.1, -1, 2, 5},
		// ties: x before y, y before z
		{1, 1, 0.5, 0, 0},
		{-1, 1, 1, 0, 1},
		{0.5, 1, 1, 1, 2},
		{0.5, -1, -1, 1, 3},
		// -0.0 is not negative
		{-0.0, 0, 0, 0, 0},
		{0, -0.0, -0.0, 0, 0},
		{-0.0, 0.2, 0, 1, 2},
		{0, 0.1, -0.0, 1, 2},
		{0.0, 0.0, -0.0, 0, 0},
		{0.1, 0.2, -0.0, 1, 2},
		{nan, 0, 0, -1, -1},
		{0, 0, nan, -1, -1},
	};
	for (const auto &c : kCases) {
		SCOPED_TRACE (testing::Message () << c.mX << " " << c.mY << " " << c.mZ);
		// The fourth component is 0 because this is a direction, not a point.
		const auto face = Impl::select_cube_face (Vector<double> (c.mX, c.mY, c.mZ, 0));
		EXPECT_EQ (face[0], c.mAxis);
		EXPECT_EQ (face[1], c.mSlot);
	}
}

// In each row image x cross image y gives the viewing direction, so no face is mirrored. The four
// side faces keep the world's z as image +y; the two z faces cannot, and take world x as image +x
// instead.
TEST (AlignCube, FaceRotationsLookAlongTheirAxes) {
	// viewing direction, image +x, image +y per slot
	const double kAxes[6][3][3] = {
		{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
		{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
		{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
		{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
		{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
		{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
	};
	for (__int64 k = 0; k < 6; k++) {
		const MATRIX rotation = Impl::cube_face_rotation (k);
		// The camera looks along its own +z, so that axis is turned first to match the order of
		// the columns in kAxes. With a fourth component of 0 no translation could enter the
		// result.
		const Vector<double> axes[3] = {rotation * Vector<double> (0, 0, 1, 0), rotation * Vector<double> (1, 0, 0, 0), rotation * Vector<double> (0, 1, 0, 0)};
		for (int a = 0; a < 3; a++)
			for (int j = 0; j < 3; j++)
				EXPECT_NEAR (axes[a][j], kAxes[k][a][j], 1e-15) << "slot " << k << " axis " << a;
		// the selection agrees with the rotation
		EXPECT_EQ (Impl::select_cube_face (axes[0])[1], k);
	}
	// Slots run from 0 to 5, so 6 is the first value that has to be refused.
	EXPECT_KELO_ASSERT (Impl::cube_face_rotation (6), "slot >= 0 && slot < 6", kDepth);
}

// Pixel centres lie at half-integers, so (0.5, 0.5) is exactly the first pixel. At (1.0, 1.0) the
// four pixels around weigh the same: (1 + 2 + 10 + 20) / 4 = 8.25. At (1.5, 1.0) only column 1
// counts: (2 + 20) / 2 = 11.
TEST (AlignDepth, SamplerIsBilinearAndClamped) {
	// 3 columns by 2 rows
	Kelo::Bitmap<double> bitmap (3, 2);
	// Rows come first here and in get (y, x), whereas the bitmap's constructor takes the columns
	// first and the sampler takes x before y.
	const double kValues[2][3] = {{1, 2, 4}, {10, 20, 40}};
	for (__int64 y = 0; y < 2; y++)
		for (__int64 x = 0; x < 3; x++)
			bitmap.get (y, x) = kValues[y][x];
	const struct {
		double mX, mY, mValue;
	} kCases[] = {
		{0.5, 0.5, 1},
		{2.5, 1.5, 40},
		{1.0, 0.5, 1.5},
		{2.0, 1.5, 30},
		{1.5, 1.0, 11},
		{1.0, 1.0, 8.25},
		// outside the centres: the nearest edge
		{0, 0, 1},
		{3, 2, 40},
		{-5, 0.5, 1},
		{9, 0.5, 4},
	};
	for (const auto &c : kCases)
		EXPECT_DOUBLE_EQ (Impl::sample_depth (bitmap, c.mX, c.mY), c.mValue) << c.mX << ", " << c.mY;
	// Without a single pixel there is no edge to clamp to, so an empty bitmap must fail rather
	// than return a depth.
	EXPECT_KELO_ASSERT (Impl::sample_depth (Kelo::Bitmap<double> (), 0, 0), "image.cw () > 0", kDepth);
}

// A view of slot 0 from the origin of a wall at x = 2.
struct WallView {
	// The wall reaches 50 to each side, far more than a view from a distance of 2 covers, so every
	// pixel's ray meets it.
	WallView (const __int64 &side) {
		Kelo::Array<Vector<double>, Kelo::ARGC<-2>> vertices (4);
		vertices[0] = Vector<double> (2, -50, -50, 1);
		vertices[1] = Vector<double> (2, 50, -50, 1);
		vertices[2] = Vector<double> (2, 50, 50, 1);
		vertices[3] = Vector<double> (2, -50, 50, 1);
		// Two triangles share the diagonal from vertex 0 to vertex 2 and together cover the whole
		// square.
		Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> faces (2);
		faces[0][0] = 0, faces[0][1] = 1, faces[0][2] = 2;
		faces[1][0] = 0, faces[1][1] = 2, faces[1][2] = 3;
		mTree = Kelo::AutoRef<Ardan::RayintBvhtree>::make (vertices, faces);
		// Half the side serves both as focal length and as image centre, which makes a view of 90
		// degrees, one cube face. For side 9 the centre is 4.5, the middle of pixel 4; an even
		// side would have no pixel looking straight ahead.
		const double f = double (side) / 2;
		// Both matrices are kept as pairs. Element 0 of the view takes camera points to the world
		// and element 1 takes them back; element 0 of the projection gives pixels and element 1
		// turns a pixel into a ray.
		mView.mViewMatrix = Ardan::ConsistencyProc::compute_matrix_with_inverse (Impl::cube_face_rotation (0));
		mView.mProjectionMatrix = Ardan::ConsistencyProc::compute_matrix_with_inverse (MATRIX::make_perspective (f, f, f, f));
		mView.mDepthmap = Kelo::Bitmap<double> (side, side);
	}

	Kelo::AutoRef<Ardan::RayintBvhtree> mTree;
	Impl::NDS_mDrawPinholeDepthmap mView;
};

// The depth map holds the distance along each pixel's ray, not the distance along the viewing
// axis. The centre reads 2, but the corner's ray is (-4/4.5, -4/4.5, 1) with length 1.606, so the
// corner reads about 3.21.
TEST (AlignDepth, PinholeRoundTripAndTheDepthLimit) {
	WallView wall (9);
	Impl::draw_pinhole_depthmap (wall.mTree.to (), 50, wall.mView);
	// every pixel's point lies on the wall and projects back to its centre
	for (__int64 y = 0; y < 9; y++) {
		for (__int64 x = 0; x < 9; x++) {
			const double t = wall.mView.mDepthmap.get (y, x);
			// The ray has to be of unit length, since t is a distance along it. Adding 0.5 aims at
			// the pixel's centre, the position the projection below must return.
			const Vector<double> d = (wall.mView.mProjectionMatrix[1] * Vector<double> (x + 0.5, y + 0.5, 0, 1)).normalize ();
			const Vector<double> p = wall.mView.mViewMatrix[0] * Vector<double> (d[0] * t, d[1] * t, d[2] * t, 1);
			EXPECT_NEAR (p[0], 2, 1e-6);
			// The way back uses the other half of each pair, so a swapped matrix and inverse would
			// show up here. Dividing by q[3] turns the homogeneous result into pixels.
			const Vector<double> q = wall.mView.mProjectionMatrix[0] * (wall.mView.mViewMatrix[1] * p);
			EXPECT_NEAR (q[0] / q[3], x + 0.5, 1e-9);
			EXPECT_NEAR (q[1] / q[3], y + 0.5, 1e-9);
		}
	}
	// the centre looks straight at the wall
	const double depth = wall.mView.mDepthmap.get (4, 4);
	EXPECT_NEAR (depth, 2, 1e-6);
	// a hit at exactly the limit is kept; one beyond gives 0, not the limit
	Impl::draw_pinhole_depthmap (wall.mTree.to (), depth, wall.mView);
	// The comparison is exact on purpose: the limit is the very value the first drawing stored, so
	// the test of the hit against the limit must include equality.
	EXPECT_EQ (wall.mView.mDepthmap.get (4, 4), depth);
	// The corner's distance of about 3.21 exceeds the new limit of 2, so its earlier value must be
	// overwritten with 0.
	EXPECT_EQ (wall.mView.mDepthmap.get (0, 0), 0);
	// nextafter gives the largest double below the depth, the smallest change of the limit that
	// puts the centre's hit beyond it.
	Impl::draw_pinhole_depthmap (wall.mTree.to (), std::nextafter (depth, 0.0), wall.mView);
	EXPECT_EQ (wall.mView.mDepthmap.get (4, 4), 0);
	// a view looking away sees nothing
	wall.mView.mViewMatrix = Ardan::ConsistencyProc::compute_matrix_with_inverse (Impl::cube_face_rotation (1));
	Impl::draw_pinhole_depthmap (wall.mTree.to (), 50, wall.mView);
	EXPECT_EQ (wall.mView.mDepthmap.get (4, 4), 0);
}

// Candidates at heights 0.8 (two) and about 0 (four): the drawn sequence picks
// the model, the best set wins, and the limit follows the inlier ratio.
TEST (AlignPuck, RansacWithAnInjectedRandomSource) {
	// One height is enough for a model, and 0.3 is the largest distance from it that counts. The
	// heights from -0.05 to 0.1 all lie within 0.3 of each other, while 0.8 is at least 0.7 away
	// from them.
	Kelo::ArrayList<Vector<double>, Kelo::ARGC<-2>> pucks (7);
	const double kZ[7] = {0.8, 0.05, 2.0, -0.05, 0.8, 0.0, 0.1};
	for (const double &z : kZ)
		pucks.add (Vector<double> (0, 0, z, 1));
	// Candidate 2, at height 2.0, stays unset: it may not support a model and is left out of the
	// ratio, which is taken over six candidates, not seven.
	Kelo::BitSet<Kelo::ARGC<-2>> used (7);
	for (const int i : {0, 1, 3, 4, 5, 6})
		used[i] = true;
	// A best set of 2 out of 6 would put the limit at ceil (log 0.0027 / log (2/3)) = 15 draws, so
	// starting with the 0.8 pair still leaves room for a floor point to follow.
	const struct {
		std::vector<__int64> mDraws;
		std::vector<__int64> mExpect;
	} kCases[] = {
		// first the 0.8 pair, then a floor point: the floor wins
		{{0, 1}, {1, 3, 5, 6}},
		{{4, 2}, {1, 3, 5, 6}},
		// a floor point first: nothing larger follows
		{{5}, {1, 3, 5, 6}},
	};
	for (const auto &c : kCases) {
		__int64 draws = 0;
		// Once the listed draws are used up the last one is repeated, so the source can be asked
		// any number of times. The lambda counts its calls through a reference to draws, which
		// therefore starts at 0 for each case.
		const Kelo::Function<__int64 ()> random ([&] () {
			const __int64 draw = draws < __int64 (c.mDraws.size ()) ? c.mDraws[std::size_t (draws)] : c.mDraws.back ();
			draws++;
			return draw;
		});
		const auto inliers = Impl::puck_consensus (pucks, used, 0.3, random);
		EXPECT_EQ (bits_of (inliers), c.mExpect);
		// The result is sized for all seven candidates, so its bits use the same indices as pucks.
		EXPECT_EQ (inliers.size (), 7);
		// 4 of 6: the limit is ceil (log 0.0027 / log (1/3)) = 6 draws
		EXPECT_EQ (draws, 6);
	}
}

// Only the positions are set, with a fourth component of 1 so that translations apply to them. An
// empty list gives an empty array, which the last check of the next test needs.
Kelo::Array<Impl::NDS_mPanorama, Kelo::ARGC<-2>> cameras (const std::vector<std::array<double, 3>> &points) {
	Kelo::Array<Impl::NDS_mPanorama, Kelo::ARGC<-2>> ret (__int64 (points.size ()));
	for (std::size_t i = 0; i < points.size (); i++)
		ret[__int64 (i)].mPosition = Vector<double> (points[i][0], points[i][1], points[i][2], 1);
	return ret;
}

// The cameras' bounding box gives the origin, its centre, and the longer of its x and y sides
// becomes the house x axis. Cameras at (0, 0, 1) and (4, 10, 2) spread 4 by 10, so house x runs
// along world y and the origin is (2, 5, 1.5). Equal sides cause no turn.
TEST (AlignMatrix, NewMatrixCentresAndTurnsAQuarter) {
	const auto identity = Ardan::ConsistencyProc::compute_matrix_with_inverse (MATRIX::make_identity ());
	const struct {
		const char *mName;
		std::vector<std::array<double, 3>> mPoints;
		// where the house x axis runs in the world, and the origin
		double mAxis[3];
		double mCentre[3];
	} kCases[] = {
		{"longer along y", {{0, 0, 1}, {4, 10, 2}}, {0, 1, 0}, {2, 5, 1.5}},
		{"longer along x", {{-3, 1, 0}, {7, 5, 0}}, {1, 0, 0}, {2, 3, 0}},
		{"equal extents", {{0, 0, 0}, {2, 2, 0}}, {1, 0, 0}, {1, 1, 0}},
		{"one camera", {{1, 2, 3}}, {1, 0, 0}, {1, 2, 3}},
	};
	for (const auto &c : kCases) {
		SCOPED_TRACE (c.mName);
		const MATRIX matrix = Impl::compose_house_matrix (identity, cameras (c.mPoints));
		// A fourth component of 0 yields the turned axis alone; the 1 in the next line yields the
		// origin with the translation.
		const Vector<double> axis = matrix * Vector<double> (1, 0, 0, 0);
		const Vector<double> centre = matrix * Vector<double> (0, 0, 0, 1);
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR (axis[k], c.mAxis[k], 1e-15);
			EXPECT_NEAR (centre[k], c.mCentre[k], 1e-15);
		}
		// A determinant of 1 excludes a mirrored or scaled frame, which the x axis and the centre
		// alone would not reveal.
		EXPECT_NEAR (matrix.det (), 1, 1e-15);
	}
	// the rotation comes first: axes turned by 90 degrees about z
	const MATRIX turn (Vector<double> (0, 1, 0, 0), Vector<double> (-1, 0, 0, 0), Vector<double> (0, 0, 1, 0), Vector<double> (0, 0, 0, 1));
	// The inverse of turn takes (10, 4, 0) to (4, -10, 0), so the box is 4 by 10 in that frame and
	// the quarter turn applies. House x is then the frame's y axis, which turn maps to world -x.
	// Measured in world axes the spread would be 10 by 4, with no quarter turn.
	const MATRIX turned = Impl::compose_house_matrix (Ardan::ConsistencyProc::compute_matrix_with_inverse (turn), cameras ({{0, 0, 0}, {10, 4, 0}}));
	// in the axes' frame the cameras spread 10 along y: a quarter turn back
	const Vector<double> turnedAxis = turned * Vector<double> (1, 0, 0, 0);
	EXPECT_NEAR (turnedAxis[0], -1, 1e-15);
	EXPECT_NEAR (turnedAxis[1], 0, 1e-15);
	// With no camera the box keeps its lower bound above its upper one, and the check on x stops
	// before a centre is taken from it.
	EXPECT_KELO_ASSERT (Impl::compose_house_matrix (identity, cameras ({})), "ret[0][0] <= ret[0][1]", kMatrix);
}

// Deviations of 1e-12 in the last row are accepted as rounding, while 0.001 is refused. Fewer than
// four rows, a value that is no list of rows and a missing key all fail on the row count; a row of
// three numbers passes that check and fails on the element's index.
TEST (AlignMatrix, StoredMatrixChecks) {
	const struct {
		const char *mText;
		const char *mCondition;
		// where the check is, when not in the house matrix's own code
		const char *mPath = kMatrix;
	} kCases[] = {
		{R"({"axis-matrix": [[0, -1, 0, 2], [1, 0, 0, 3], [0, 0, 1, 4], [1e-12, -1e-12, 0, 1.0000000000001]]})", nullptr},
		{R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0.001, 0, 0, 1]]})", "ConsistencyProc::equal_to_zero (ret[3][0])"},
		{R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0.5, 1]]})", "ConsistencyProc::equal_to_zero (ret[3][2])"},
		{R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 2]]})", "ConsistencyProc::equal_to_zero (ret[3][3] - 1)"},
		{R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0]]})", "index >= 0 && index < size ()", "dependencies/__Kelo__/kelo_basic"},
		{R"({"axis-matrix": [[1, 0, 0, 0], [2, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})", "!ConsistencyProc::equal_to_zero (ret.det ())"},
		{R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]})", "r1x.length() >= 4"},
		{R"({"axis-matrix": {"a": 1}})", "r1x.length() >= 4"},
		{R"({"other": 1})", "r1x.length() >= 4"},
	};
	for (const auto &c : kCases) {
		SCOPED_TRACE (c.mText);
		const Kelo::JsonParser doc (reinterpret_cast<const unsigned char *> (c.mText), __int64 (std::strlen (c.mText)));
		// A null condition marks the one matrix that must be accepted; its elements are compared
		// below.
		if (c.mCondition != nullptr) {
			EXPECT_KELO_ASSERT (Impl::read_house_matrix (doc), c.mCondition, c.mPath);
			continue;
		}
		const MATRIX matrix = Impl::read_house_matrix (doc);
		// The text lists the matrix by rows, and get takes the row first. Reading it transposed
		// would give 1 here instead of -1.
		EXPECT_EQ (matrix.get (0, 1), -1);
		EXPECT_EQ (matrix.get (2, 3), 4);
		// the last row is set exactly
		EXPECT_EQ (matrix.get (3, 0), 0);
		EXPECT_EQ (matrix.get (3, 1), 0);
		EXPECT_EQ (matrix.get (3, 3), 1);
	}
}

// Three floors at camera heights 1.5, 4.5 and 7.5 (floors at 0, 3 and 6 m).
TEST (AlignFloorPlan, BandsFollowTheFloorsInAnyFileOrder) {
	// The second order starts with the highest floor, so ids handed out in file order would give
	// F2 the id 0.
	for (const char *order : {R"([{"subgroup": 0, "name": "G"}, {"subgroup": 1, "name": "F1"}, {"subgroup": 2, "name": "F2"}])", R"([{"subgroup": 2, "name": "F2"}, {"subgroup": 0, "name": "G"}, {"subgroup": 1, "name": "F1"}])"}) {
		SCOPED_TRACE (order);
		Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
		write_file (project.folder () / "caches/vision.json", R"({"sweepLocations": [
			{"uuid": "a", "id_view": "a", "subgroup": 1, "pose": {"translation": {"z": 4.5}, "rotation": {"w": 1}}},
			{"uuid": "b", "id_view": "b", "subgroup": 0, "pose": {"translation": {"z": 1.5}, "rotation": {"w": 1}}},
			{"uuid": "c", "id_view": "c", "subgroup": 2, "pose": {"translation": {"z": 7.5}, "rotation": {"w": 1}}},
			{"uuid": "d", "id_view": "d", "subgroup": 0, "pose": {"translation": {"z": 1.5}, "rotation": {"w": 1}}}]})");
		// This matrix puts the house origin at a height of 1.5, so the cameras are at 0, 3 and 6
		// in the house frame. Neighbouring bands meet halfway, at 1.5 and 4.5, and the outer ones
		// end 1.5 beyond their cameras, at -1.5 and 7.5.
		write_file (project.folder () / "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 1.5], [0, 0, 0, 1]]})");
		write_file (project.folder () / "caches/floor_group.json", std::string ("{\"floor_group\": ") + order + "}");
		project.play<Impl::ACT_mWorkingPath> ();
		project.play<Impl::ACT_mWriteFloorPlanCAD> ();
		const std::string written = read_file (project.folder () / "results/floorplan_cad.json");
		EXPECT_EQ (read_file (project.folder () / "results/laserData/floorplan_cad.json"), written);
		// floors from the lowest up, whatever the file order
		std::vector<std::string> floors;
		// The part [^]*? also runs across line ends, which a dot would not, and takes as little as
		// it can, so that z_min and z_max come from the same floor as the name.
		const std::regex floorPattern ("\"id\":(\\d)\r\n,\t\t\t\"subgroup\":\\d\r\n,\t\t\t\"name\":\"(\\w+)\"[^]*?\"z_min\":([-0-9.]+)\r\n,\t\t\t\t\t\"z_max\":([-0-9.]+)");
		// The iterator refers to written and floorPattern without copying them, so both have to
		// outlive the loop.
		for (auto i = std::sregex_iterator (written.begin (), written.end (), floorPattern); i != std::sregex_iterator (); ++i)
			floors.push_back ((*i)[1].str () + " " + (*i)[2].str () + " " + (*i)[3].str () + " " + (*i)[4].str ());
		EXPECT_EQ (floors, (std::vector<std::string> {"0 G -1.5 1.5", "1 F1 1.5 4.5", "2 F2 4.5 7.5"}));
	}
}

TEST (AlignFloorPlan, OneFloorLayout) {
	Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	// The pose leaves out x and y, which are read as 0; the expected square and the tag are
	// therefore centred on (0, 0).
	write_file (project.folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "a", "id_view": "a", "subgroup": 3, "pose": {"translation": {"z": 2}, "rotation": {"w": 1}}}]})");
	write_file (project.folder () / "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})");
	write_file (project.folder () / "caches/floor_group.json", R"({"floor_group": [{"subgroup": 3, "name": "G"}]})");
	project.play<Impl::ACT_mWorkingPath> ();
	project.play<Impl::ACT_mWriteFloorPlanCAD> ();
	// A single camera has no extent, so its floor gets a square reaching 4 to each side, and the
	// band is 2 - 1.5 = 0.5 to 2 + 1.5 = 3.5. The input's subgroup 3 is written as 0. Commas open
	// the following line, so the whole text is compared byte by byte.
	const std::string expected = "{\r\n\t\"floors\":[\r\n\t\t{\r\n\t\t\t\"id\":0\r\n,\t\t\t\"subgroup\":0\r\n,\t\t\t\"name\":\"G\"\r\n,\t\t\t\"vertex-xy\":[\r\n"
							"\t\t\t\t{\"id\": 0, \"x\": 4.0, \"y\": -4.0}\r\n,\t\t\t\t{\"id\": 1, \"x\": 4.0, \"y\": 4.0}\r\n,\t\t\t\t{\"id\": 2, \"x\": -4.0, \"y\": 4.0}\r\n,\t\t\t\t{\"id\": 3, \"x\": -4.0, \"y\": -4.0}\r\n\t\t\t]\r\n"
							",\t\t\t\"segment\":[\r\n"
							"\t\t\t\t{\"id\": 0, \"a\": 0, \"b\": 1, \"border\": true, \"exterior\": false}\r\n,\t\t\t\t{\"id\": 1, \"a\": 1, \"b\": 2, \"border\": true, \"exterior\": false}\r\n"
							",\t\t\t\t{\"id\": 2, \"a\": 2, \"b\": 3, \"border\": true, \"exterior\": false}\r\n,\t\t\t\t{\"id\": 3, \"a\": 3, \"b\": 0, \"border\": true, \"exterior\": false}\r\n\t\t\t]\r\n"
							",\t\t\t\"tagging\":[\r\n\t\t\t\t{\r\n\t\t\t\t\t\"pos\":[0.0, 0.0]\r\n,\t\t\t\t\t\"title\":\"\"\r\n,\t\t\t\t\t\"content\":\"\"\r\n,\t\t\t\t\t\"showTitle\":true\r\n,\t\t\t\t\t\"showContent\":true\r\n\t\t\t\t}\r\n\t\t\t]\r\n"
							",\t\t\t\"cadInfo\":{\r\n\t\t\t\t\"cadBoundingBox\":{\r\n\t\t\t\t\t\"z_min\":0.5\r\n,\t\t\t\t\t\"z_max\":3.5\r\n\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t]\r\n}";
	EXPECT_EQ (read_file (project.folder () / "results/floorplan_cad.json"), expected);
}

// Two panoramas, one group: one colour drawn from the seeded source.
TEST (AlignVisibles, ObjFilesUnderASeededSource) {
	Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	// Neither panorama names a subgroup, so both fall into one group and share a colour. Panorama
	// a also lists itself, and that link is kept as "l 1 1", with vertices counted from 1.
	write_file (project.folder () / "caches/vision.json", R"({"sweepLocations": [
		{"uuid": "a", "id_view": "a", "pose": {"translation": {"x": 1, "y": 2, "z": 1.25}, "rotation": {"w": 1}}, "visibles": ["a", "b"]},
		{"uuid": "b", "id_view": "b", "pose": {"translation": {"x": -0.5, "y": 0, "z": 3}, "rotation": {"w": 1}}, "visibles": ["a"]}]})");
	// The house origin is at x = 10, so house coordinates are the world's minus 10: 1 becomes -9
	// and -0.5 becomes -10.5.
	write_file (project.folder () / "caches/floorplan/house_matrix.json", R"({"axis-matrix": [[1, 0, 0, 10], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})");
	auto &random = Kelo::Singleton<Kelo::RandomService>::instance ();
	random.reseed (7);
	__int64 channels[3];
	for (__int64 &i : channels)
		i = (random.next () % 2147483648LL) % 255;
	// The three draws above moved the shared source on. Seeding it again makes the actions draw
	// the same values, so no other draw may come between this line and the actions.
	random.reseed (7);
	project.play<Impl::ACT_mWorkingPath> ();
	project.play<Impl::ACT_mOldVisiblesObj> ();
	project.play<Impl::ACT_mNewVisiblesObj> ();
	const auto colour = [&] () {
		std::string ret;
		// The channels are written in the reverse of the order in which they were drawn.
		for (int k = 2; k >= 0; k--) {
			char number[32];
			// The product is computed in float, as a double product could differ in the last
			// printed digit.
			std::snprintf (number, sizeof (number), "%.6g", double (float (channels[k]) * (float (1) / float (255))));
			// six significant digits, a fraction below 1 cut to six places
			std::string text = number;
			// "0." and six digits make 8 characters. Channel 1 prints as 0.00392157 and is cut,
			// not rounded, to 0.003921; channel 100 prints as 0.392157 and stays whole.
			if (text.rfind ("0.", 0) == 0 && text.size () > 8)
				text.resize (8);
			ret += text + " ";
		}
		return ret;
	};
	const std::string colourText = colour ();
	const std::string lines = "\r\nl 1 1\r\nl 1 2\r\nl 2 1\r\n";
	// The old file holds world positions and the new one house positions. Both expect the same
	// colour, so the second action must not draw a new one.
	EXPECT_EQ (read_file (project.folder () / "caches/floorplan/old.visibles.obj"), "\r\nv 1 2 1.25 " + colourText + "1\r\nv -0.5 0 3 " + colourText + "1\r\n" + lines);
	EXPECT_EQ (read_file (project.folder () / "caches/floorplan/new.visibles.obj"), "\r\nv -9 2 1.25 " + colourText + "1\r\nv -10.5 0 3 " + colourText + "1\r\n" + lines);
}

TEST (AlignVision, SecondNameIsALinkOrACopy) {
	const TempFolder folder;
	const auto target = folder.path () / "vision.txt";
	const auto link = folder.path () / "link.txt";
	const std::string content = "{\r\n}";
	const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> bytes (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, reinterpret_cast<const unsigned char *> (content.data ()), __int64 (content.size ()));
	write_file (target, content);
	// an old file under the second name is replaced by the link
	write_file (link, "old");
	Impl::link_or_copy (Kelo::String<char> (link.c_str ()), Kelo::String<char> (target.c_str ()), bytes);
	struct stat targetStat {};
	struct stat linkStat {};
	ASSERT_EQ (::stat (target.c_str (), &targetStat), 0);
	ASSERT_EQ (::stat (link.c_str (), &linkStat), 0);
	// Equal inode numbers mean one file under two names. That holds only within one file system,
	// which is given here as both names are in the same folder.
	EXPECT_EQ (targetStat.st_ino, linkStat.st_ino);
	// across file systems link(2) is refused: the same bytes are saved
	const std::filesystem::path otherDevice = "/dev/shm";
	ASSERT_TRUE (std::filesystem::is_directory (otherDevice));
	struct stat otherStat {};
	ASSERT_EQ (::stat (otherDevice.c_str (), &otherStat), 0);
	// On the same device the link would succeed and the copy would never be tried, so the test
	// stops here instead of passing for the wrong reason.
	ASSERT_NE (otherStat.st_dev, targetStat.st_dev);
	// The process id keeps runs at the same time from using one name in this shared folder.
	const auto copied = otherDevice / ("ardan_link_" + std::to_string (::getpid ()) + ".txt");
	Impl::link_or_copy (Kelo::String<char> (copied.c_str ()), Kelo::String<char> (target.c_str ()), bytes);
	EXPECT_EQ (read_file (copied), content);
	// The copy lies outside the temporary folder and has to be removed by hand. The check above is
	// an EXPECT, so a mismatch still reaches this line.
	std::filesystem::remove (copied);
}

} // namespace
