// The house alignment's vanishing points per panorama and their canonical
// world triples.

#include "ICPMatrixProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <opencv2/imgcodecs.hpp>

namespace {

using namespace reconstruction_test;
using Impl = Ardan::ICPMatrixProcess::Private::Implement;

// KELO_TEST_DATA must expand to a string literal, as the two pieces are joined while compiling.
constexpr const char *kPanorama = KELO_TEST_DATA "/indoor_demo.png";

// Builds a project of two panoramas with limits of 1024 x 512. "room" is turned 45 degrees about z
// (z is the sine and w the cosine of 22.5 degrees); "gone" has no pose. No image is written, so a
// test that wants one must add it before playing a node.
std::unique_ptr<Project<Impl>> vp_project () {
	auto ret = std::make_unique<Project<Impl>> (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})",
		"<_Tessaray><ICPMatrixProcess><mThreadConcurrency v=\"2\"/><mPanoramaImageWidthLimit v=\"1024\"/><mPanoramaImageHeightLimit v=\"512\"/></ICPMatrixProcess></_Tessaray>");
	write_file (ret->folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "room", "id_view": "a",
		"pose": {"rotation": {"x": 0, "y": 0, "z": 0.3826834323650898, "w": 0.9238795325112867}}}, {"uuid": "gone", "id_view": "b"}]})");
	return ret;
}

// Whatever its size, a panorama reaches the detector at exactly the two
// limits (the defaults here): reduced, enlarged, its aspect not kept, and a
// resample of the image, its left half blue and its right half red.
TEST (HouseVP, ImagesReachTheDetectorAtExactlyTheLimits) {
	Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	const auto &setting = project.play<Impl::CON_mSetting> ();
	ASSERT_EQ (setting.mPanoramaImageWidthLimit, 2048);
	ASSERT_EQ (setting.mPanoramaImageHeightLimit, 1024);
	// The three sizes cover a reduction (8000 x 4000), an enlargement at the same aspect (1024 x
	// 512) and a change of aspect: 300 x 400 grows about 6.8 times in width but 2.56 times in
	// height.
	for (const auto &[cx, cy] : {std::pair {8000, 4000}, std::pair {1024, 512}, std::pair {300, 400}}) {
		SCOPED_TRACE (std::to_string (cx) + " x " + std::to_string (cy));
		// cv::Mat takes rows before columns, hence cy first, and its colours are in the order
		// blue, green, red.
		cv::Mat halves (cy, cx, CV_8UC3, cv::Scalar (255, 0, 0));
		halves.colRange (cx / 2, cx).setTo (cv::Scalar (0, 0, 255));
		const std::filesystem::path file = project.folder () / "halves.jpg";
		ASSERT_TRUE (cv::imwrite (file.string (), halves));
		const auto image = Impl::CON_mPanoramaVP_load_image (Kelo::String<char> (file.c_str ()), setting.mPanoramaImageWidthLimit, setting.mPanoramaImageHeightLimit);
		ASSERT_EQ (image.cx (), 2048);
		ASSERT_EQ (image.cy (), 1024);
		// Pixels are addressed column first: 1948 would be past the 1024 rows. Both samples lie
		// 100 columns from a side edge, far from the seam in the middle, and the margins of 240
		// and 15 leave room for the losses of JPEG.
		EXPECT_GT (image.get (100, 512)[0], 240);
		EXPECT_LT (image.get (100, 512)[2], 15);
		EXPECT_LT (image.get (1948, 512)[0], 15);
		EXPECT_GT (image.get (1948, 512)[2], 240);
	}
}

TEST (HouseVP, MissingImagesLeaveZeroTriplesAndTheIdentity) {
	auto project = vp_project ();
	// Playing the last node computes the panorama triples on the way, so their log lines are
	// captured here too.
	const auto lines = logged ([&] () { project->play<Impl::CON_mHouseVP> (); });
	const auto &panoramaVP = project->play<Impl::CON_mPanoramaVP> ().mPanoramaVP;
	ASSERT_EQ (panoramaVP.length (), 2);
	for (__int64 i = 0; i < 2; i++)
		for (__int64 k = 0; k < 3; k++)
			EXPECT_EQ (panoramaVP[i][k][0] + panoramaVP[i][k][1] + panoramaVP[i][k][2], 0.0);
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[ERROR] : processing image [gone] failed"), 1);
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : async processing 2"), 1);
	const auto &houseVP = project->play<Impl::CON_mHouseVP> ().mHouseVP;
	// Two panoramas without a usable triple still leave one house triple, the identity, so the
	// later nodes have something to work on.
	ASSERT_EQ (houseVP.length (), 1);
	EXPECT_EQ (houseVP[0][0][0], 1.0);
	EXPECT_EQ (houseVP[0][1][1], 1.0);
	EXPECT_EQ (houseVP[0][2][2], 1.0);
}

TEST (HouseVP, RealPanoramaGivesACanonicalWorldTriple) {
	ASSERT_TRUE (std::filesystem::is_regular_file (kPanorama)) << kPanorama;
	auto project = vp_project ();
	std::filesystem::create_directories (project->folder () / "caches/images");
	// The image is found by the uuid of its panorama, here room.jpg. The entry "gone" stays
	// without an image, and the single house triple below must come out all the same.
	ASSERT_TRUE (cv::imwrite ((project->folder () / "caches/images/room.jpg").string (), cv::imread (kPanorama, cv::IMREAD_COLOR)));
	const auto &panoramaVP = project->play<Impl::CON_mPanoramaVP> ().mPanoramaVP;
	for (__int64 k = 0; k < 3; k++)
		EXPECT_NEAR (panoramaVP[0][k].magnitude (), 1.0, 1e-12);
	const auto &houseVP = project->play<Impl::CON_mHouseVP> ().mHouseVP;
	ASSERT_EQ (houseVP.length (), 1);
	const auto &a = houseVP[0][0];
	const auto &b = houseVP[0][1];
	const auto &c = houseVP[0][2];
	// The canonical order: c is the axis closest to the vertical and points up, a has the larger x
	// of the other two and points to positive x, and b closes a right-handed triple, so the triple
	// product is not negative.
	EXPECT_GE (c[2], 0.0);
	EXPECT_GE (std::abs (c[2]), std::max (std::abs (a[2]), std::abs (b[2])));
	EXPECT_GE (a[0], 0.0);
	EXPECT_GE (std::abs (a[0]), std::abs (b[0]));
	EXPECT_GE (a.cross (b).dot (c), 0.0);
	// A dot product of unit vectors within 0.05 allows about 3 degrees away from a right angle.
	EXPECT_NEAR (a.dot (b), 0.0, 0.05);
	EXPECT_NEAR (a.dot (c), 0.0, 0.05);
}

// Without images the only input is the identity triple, so the result can be checked against the
// world axes.
TEST (HouseAxes, OnlyTheIdentityTripleGivesTheWorldAxes) {
	auto project = vp_project ();
	const auto lines = logged ([&] () { project->play<Impl::CON_mHouseVPMatrix> (); });
	const auto &ransacSet = project->play<Impl::CON_mHouseVPRansacSet> ().mHouseVPRansacSet;
	EXPECT_EQ (bits_of (ransacSet[0]), (std::vector<__int64> {0}));
	EXPECT_EQ (bits_of (ransacSet[1]), (std::vector<__int64> {0}));
	// The set has as many places as vision.json has panoramas, although only one triple takes
	// part.
	EXPECT_EQ (ransacSet[0].size (), 2);
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : consensus inlier count = 1 (100%)"), 1);
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : refuse deflection"), 1);
	const auto &axes = project->play<Impl::CON_mHouseVPSVDAxis> ().mHouseVPSVDAxis;
	// After a refused deflection the vertical is exactly the world z axis, hence the exact
	// comparison.
	EXPECT_EQ (axes[1][2], 1.0);
	// The horizontal axis may come out along either direction of x, so only its size is compared.
	EXPECT_NEAR (std::abs (axes[0][0]), 1.0, 1e-12);
	const auto &matrices = project->play<Impl::CON_mHouseVPMatrix> ().mHouseVPMatrix;
	// A determinant of 1 rules out a mirrored set of axes.
	EXPECT_NEAR (matrices[0].det (), 1.0, 1e-12);
	EXPECT_NEAR (std::abs (matrices[0].get (0, 0)), 1.0, 1e-12);
	EXPECT_NEAR (matrices[0].get (2, 2), 1.0, 1e-12);
	// The second matrix is the inverse of the first, so the diagonal of their product is 1.
	const auto product = matrices[0] * matrices[1];
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR (product.get (i, i), 1.0, 1e-12);
}

// Three panoramas of one tilted room: all agree, and the fitted vertical is
// kept only when the deflection limit allows its tilt.
TEST (HouseAxes, FittedVerticalWithinTheDeflectionLimit) {
	// Stops early when the test image is absent; cv::imread would otherwise hand on an empty image
	// without an error.
	ASSERT_TRUE (std::filesystem::is_regular_file (kPanorama)) << kPanorama;
	// The same room is run with a limit of 0 degrees, which its tilt exceeds, and of 45 degrees,
	// which it does not.
	for (const double i : {0.0, 45.0}) {
		SCOPED_TRACE (i);
		const std::string setting = "<_Tessaray><ICPMatrixProcess><mThreadConcurrency v=\"3\"/><mPanoramaImageWidthLimit v=\"1024\"/><mPanoramaImageHeightLimit v=\"512\"/><mHouseVPDeflectionAngle v=\"" + std::to_string (i) + "\"/></ICPMatrixProcess></_Tessaray>";
		Project<Impl> project (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})", setting.c_str ());
		write_file (project.folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "r0", "id_view": "a"}, {"uuid": "r1", "id_view": "b"}, {"uuid": "r2", "id_view": "c"}]})");
		std::filesystem::create_directories (project.folder () / "caches/images");
		const cv::Mat image = cv::imread (kPanorama, cv::IMREAD_COLOR);
		// One image under three names gives three equal triples, so the consensus must hold all
		// three panoramas.
		for (const char *j : {"r0", "r1", "r2"})
			ASSERT_TRUE (cv::imwrite ((project.folder () / "caches/images" / (std::string (j) + ".jpg")).string (), image));
		const auto lines = logged ([&] () { project.play<Impl::CON_mHouseVPMatrix> (); });
		EXPECT_EQ (bits_of (project.play<Impl::CON_mHouseVPRansacSet> ().mHouseVPRansacSet[1]), (std::vector<__int64> {0, 1, 2}));
		const auto &axes = project.play<Impl::CON_mHouseVPSVDAxis> ().mHouseVPSVDAxis;
		// The z component of the unit vertical is the cosine of its tilt, so acos gives the angle
		// from the world z axis.
		const double tiltDegrees = std::acos (axes[1][2]) * 180 / 3.141592653589793;
		if (i == 0.0) {
			EXPECT_EQ (axes[1][2], 1.0);
			EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : refuse deflection"), 1);
		} else {
			// The tilt of about 30 degrees comes from the test image itself; another image would
			// need another value.
			EXPECT_NEAR (tiltDegrees, 30.0, 5.0);
			EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : refuse deflection"), 0);
		}
		EXPECT_NEAR (axes[0].dot (axes[1]), 0.0, 0.05);
		EXPECT_NEAR (project.play<Impl::CON_mHouseVPMatrix> ().mHouseVPMatrix[0].det (), 1.0, 1e-9);
	}
}

} // namespace
