// Panorama and pinhole cameras, cube faces and the resampling of a panorama.
#include "VPDProc/pano_camera.hpp"

#include "kelo_test.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using PANO::CameraSampler;
using PANO::PanoramicCamera;
using PANO::PerspectiveCamera;
using Sampler = CameraSampler<PerspectiveCamera, PanoramicCamera>;

constexpr const char *PATH = "Ardan_Common/VPDProc/pano_camera";
constexpr double PI = 3.14159265358979323846;

// A zero vector has no direction: the division gives not-a-number components, which fail the
// EXPECT_NEAR checks the result goes into.
cv::Vec3d unit (const cv::Vec3d &v) {
	return v / cv::norm (v);
}

// A tolerance of 0 asks for numerically equal components, though -0.0 still matches 0.0. A
// not-a-number component fails at any tolerance, because its difference never compares as small
// enough.
void expect_near (const cv::Vec3d &a, const cv::Vec3d &b, double tolerance) {
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR (a[i], b[i], tolerance) << "component " << i << " of " << a << " vs " << b;
}

// The direction of panorama position (u, v): the inverse of toScreen.
cv::Vec3d pano_direction (const PanoramicCamera &camera, double u, double v) {
	// The screen is a whole number of pixels, so both sizes drop their fraction. The default focal
	// length 250 gives 2π·250 = 1570.8, hence 1570, and π·250 = 785.4, hence 785. Without the
	// truncation the round trip would drift by the lost fraction.
	const double w = std::trunc (2 * PI * camera.focal ());
	const double h = std::trunc (PI * camera.focal ());
	// Longitude runs from -π at the left edge to π at the right one, with the camera's x axis in
	// the middle: u = 785 of 1570 gives 0.
	const double lon = u / w * 2 * PI - PI;
	// Latitude grows with v, so row 0 looks along -z and the bottom row along +z.
	const double lat = v / h * PI - PI / 2;
	// The result is a direction of length 1 relative to the eye; callers add the eye to get a
	// point.
	return std::cos (lat) * (std::cos (lon) * camera.xAxis () + std::sin (lon) * camera.yAxis ()) + std::sin (lat) * camera.zAxis ();
}

// The pixel of a point, through the view-projection matrix.
cv::Vec2d project (const PerspectiveCamera &camera, const cv::Vec3d &p) {
	// Multiplying gives homogeneous clip coordinates; they become image positions only after the
	// division by x[3] below.
	const cv::Vec4d x = camera.viewProjectionMatrix () * cv::Vec4d (p[0], p[1], p[2], 1);
	// The size is rebuilt from the principal point, so this helper holds only for cameras whose cx
	// and cy are the exact middle of the image, as in the tests that call it.
	const double w = 2 * camera.cx ();
	const double h = 2 * camera.cy ();
	// Normalized coordinates run from -1 to 1 with y upwards, while pixel rows count downwards,
	// hence the subtraction from h. The point (0, 0) lands on (cx, cy), and y = 1 lands on row 0.
	return cv::Vec2d ((x[0] / x[3] / 2 + 0.5) * w, h - (x[1] / x[3] / 2 + 0.5) * h);
}

// The principal point is centred and both focal lengths are equal. Note that look is a direction,
// not a target: it is added to the eye to form the center.
PerspectiveCamera pinhole (double width, double height, double focal, const cv::Vec3d &eye, const cv::Vec3d &look, const cv::Vec3d &up) {
	return PerspectiveCamera (width, height, width / 2, height / 2, focal, focal, eye, eye + look, up, 0.01, 10000);
}

// Panorama whose pixel (c, r) holds its own position: blue c % 256, red
// r % 256, green the high bits of both (never above 31).
cv::Mat_<cv::Vec3b> coded_panorama (int cols, int rows) {
	// Column 1569 = 6·256 + 33 is stored as blue 33 with 6 in the low three bits of green; row 784
	// = 3·256 + 16 is stored as red 16 with 3 in the bits above. Three bits for the column limit
	// the code to 2048 columns.
	cv::Mat_<cv::Vec3b> ret (rows, cols);
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++)
			ret (r, c) = cv::Vec3b (uchar (c % 256), uchar ((c >> 8) | ((r >> 8) << 3)), uchar (r % 256));
	return ret;
}

// Inverse of the coding above: blue 33, green 30, red 16 gives back column 33 + 6·256 = 1569 and
// row 16 + 3·256 = 784. It needs an unblended pixel, since mixing columns 255 and 256 would decode
// to an unrelated place.
cv::Point decode (const cv::Vec3b &pixel) {
	return cv::Point (pixel[0] + ((pixel[1] & 7) << 8), pixel[2] + ((pixel[1] >> 3) << 8));
}

TEST (PanoramicCamera, Landmarks) {
	const PanoramicCamera standard;
	EXPECT_EQ (standard.focal (), 250);
	expect_near (standard.xAxis (), cv::Vec3d (1, 0, 0), 0);
	expect_near (standard.yAxis (), cv::Vec3d (0, 1, 0), 0);
	expect_near (standard.zAxis (), cv::Vec3d (0, 0, 1), 0);
	// Looking along +y from (1, 2, 3): its y axis is -x.
	const PanoramicCamera moved (100, cv::Vec3d (1, 2, 3), cv::Vec3d (1, 7, 3), cv::Vec3d (0, 0, 1));
	// A camera for a 1900-pixel panorama is 1899 pixels wide.
	const PanoramicCamera narrow (1900 / PI * 0.5, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1));
	// The camera is held by reference, so the three cameras above must outlive the table.
	struct Case {
		const PanoramicCamera &camera;
		cv::Vec3d point;
		double u;
		double v;
		double tolerance;
	};
	// On the 1570 x 785 screen, +y is a quarter turn past the middle: 0.75·1570 = 1177.5. The
	// point (1, 0, 1) is 45 degrees towards +z: 0.75·785 = 588.75. Scaling a point changes
	// nothing, as (7, 0, 0) shows. The direction -x sits on the seam, where the sign of a tiny y
	// decides between 1570 and 0. The moved camera has a 628 x 314 screen.
	const Case cases[] = {
		{standard, {1, 0, 0}, 785, 392.5, 0},
		{standard, {7, 0, 0}, 785, 392.5, 0},
		{standard, {0, 1, 0}, 1177.5, 392.5, 1e-9},
		{standard, {0, -1, 0}, 392.5, 392.5, 1e-9},
		{standard, {0, 0, 1}, 785, 785, 0},
		{standard, {0, 0, -1}, 785, 0, 0},
		{standard, {-1, 0, 0}, 1570, 392.5, 0},
		{standard, {-1, 1e-12, 0}, 1570, 392.5, 1e-6},
		{standard, {-1, -1e-12, 0}, 0, 392.5, 1e-6},
		{standard, {1, 0, 1}, 785, 588.75, 1e-9},
		{moved, {1, 9, 3}, 314, 157, 1e-9},
		{moved, {0, 2, 3}, 471, 157, 1e-9},
		{moved, {1, 2, 1}, 314, 0, 1e-9},
		{narrow, {-1, 1e-12, 0}, 1899, 474.5, 1e-6},
		{narrow, {-1, 0, 1}, 1899, 711.75, 1e-9},
	};
	for (const Case &c : cases) {
		const cv::Vec2d s = c.camera.toScreen (c.point);
		EXPECT_NEAR (s[0], c.u, c.tolerance) << c.point;
		EXPECT_NEAR (s[1], c.v, c.tolerance) << c.point;
	}
}

TEST (PanoramicCamera, DegenerateAxesAreNotANumber) {
	// Eye and center coincide, so there is no viewing direction to normalize. Construction itself
	// does not fail; the bad value only shows in the axes.
	const PanoramicCamera still (250, cv::Vec3d (1, 1, 1), cv::Vec3d (1, 1, 1), cv::Vec3d (0, 0, 1));
	EXPECT_TRUE (std::isnan (still.xAxis ()[0]));
	// Looking along the up vector leaves no sideways direction, as the cross product of parallel
	// vectors is zero. The resulting not-a-number then spreads into toScreen.
	const PanoramicCamera parallel (250, cv::Vec3d (0, 0, 0), cv::Vec3d (0, 0, 2), cv::Vec3d (0, 0, 1));
	EXPECT_TRUE (std::isnan (parallel.yAxis ()[0]));
	EXPECT_TRUE (std::isnan (parallel.toScreen (cv::Vec3d (1, 0, 0))[0]));
}

TEST (PanoramicCamera, RoundTrip) {
	// The last camera has an up vector that is not perpendicular to its viewing direction, so its
	// axes must be made orthogonal for the round trip to close.
	const PanoramicCamera cameras[] = {
		PanoramicCamera (),
		PanoramicCamera (100, cv::Vec3d (1, 2, 3), cv::Vec3d (1, 7, 3), cv::Vec3d (0, 0, 1)),
		PanoramicCamera (318.31, cv::Vec3d (-0.5, 4, 1), cv::Vec3d (0.3, 4.2, 1.7), cv::Vec3d (0.1, -0.2, 1)),
	};
	for (const PanoramicCamera &camera : cameras) {
		const double w = std::trunc (2 * PI * camera.focal ());
		const double h = std::trunc (PI * camera.focal ());
		// The fractions stop short of 0 and 1. Both side edges are the same seam, where rounding
		// could return either one, and at the top and bottom every column meets in one direction,
		// so u could not be recovered.
		for (const double fu : {0.0003, 0.01, 0.25, 0.5, 0.61, 0.75, 0.999})
			for (const double fv : {0.001, 0.1, 0.5, 0.77, 0.998}) {
				const cv::Vec3d d = pano_direction (camera, fu * w, fv * h);
				// Any positive distance along the ray must give the same position; 3 shows that
				// the length drops out.
				const cv::Vec2d s = camera.toScreen (camera.eye () + 3 * d);
				EXPECT_NEAR (s[0], fu * w, 1e-9 * w) << camera.focal ();
				EXPECT_NEAR (s[1], fv * h, 1e-9 * h) << camera.focal ();
			}
	}
}

TEST (PerspectiveCamera, DefaultsAndMatrices) {
	const PerspectiveCamera camera;
	EXPECT_EQ (camera.width (), 500);
	EXPECT_EQ (camera.height (), 500);
	EXPECT_EQ (camera.cx (), 250);
	EXPECT_EQ (camera.cy (), 250);
	EXPECT_EQ (camera.fx (), 250);
	EXPECT_EQ (camera.fy (), 250);
	EXPECT_EQ (camera.eye (), cv::Vec3d (0, 0, 0));
	EXPECT_EQ (camera.center (), cv::Vec3d (1, 0, 0));
	EXPECT_EQ (camera.up (), cv::Vec3d (0, 0, -1));
	EXPECT_EQ (camera.near (), 0.01);
	EXPECT_EQ (camera.far (), 10000);
	// Camera x is image right (+y), camera y image up (-z), and it looks down -z.
	const cv::Matx44d view (0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1);
	// The first two diagonal entries are 2·250 / 500 = 1. The depth entries are (far + near) /
	// (near - far) and 2·far·near / (near - far), with 2·10000·0.01 = 200.
	const cv::Matx44d projection (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 10000.01 / -9999.99, 200 / -9999.99, 0, 0, -1, 0);
	EXPECT_LT (cv::norm (camera.viewMatrix () - view), 1e-15);
	EXPECT_LT (cv::norm (camera.projectionMatrix () - projection), 1e-12);
	// Matrices act on column vectors, so the view is applied first and stands on the right.
	EXPECT_LT (cv::norm (camera.viewProjectionMatrix () - projection * view), 1e-12);
	// A moved eye goes to the camera origin, its center straight ahead.
	const PerspectiveCamera moved = pinhole (640, 480, 500, cv::Vec3d (0.5, -2, 7), cv::Vec3d (1, 2, 0.5), cv::Vec3d (0, 0.3, 1));
	const cv::Vec4d eye = moved.viewMatrix () * cv::Vec4d (0.5, -2, 7, 1);
	// This point is the eye plus the look vector (1, 2, 0.5), whose squared length 1 + 4 + 0.25
	// gives the expected depth of √5.25 along -z.
	const cv::Vec4d center = moved.viewMatrix () * cv::Vec4d (1.5, 0, 7.5, 1);
	EXPECT_LT (cv::norm (eye - cv::Vec4d (0, 0, 0, 1)), 1e-14);
	EXPECT_LT (cv::norm (center - cv::Vec4d (0, 0, -std::sqrt (5.25), 1)), 1e-14);
}

TEST (PerspectiveCamera, CubeFaceLandmarks) {
	// Half the width over the focal length is 500 / 400 = 1.25, the sideways step per unit forward
	// at the image edge. Being above 1, it makes the face wider than 90 degrees.
	const PerspectiveCamera face = pinhole (1000, 1000, 400, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1));
	// toSpace answers with a point on the far plane, not a unit direction, so the middle pixel
	// lies 10000 ahead; the other checks normalize before comparing.
	expect_near (face.toSpace (cv::Vec2d (500, 500)), cv::Vec3d (10000, 0, 0), 1e-6);
	// Image left is -y, image top -z.
	expect_near (unit (face.toSpace (cv::Vec2d (0, 0))), unit (cv::Vec3d (1, -1.25, -1.25)), 1e-12);
	expect_near (unit (face.toSpace (cv::Vec2d (1000, 1000))), unit (cv::Vec3d (1, 1.25, 1.25)), 1e-12);
	expect_near (unit (face.toSpace (cv::Vec2d (1000, 500))), unit (cv::Vec3d (1, 1.25, 0)), 1e-12);
}

TEST (PerspectiveCamera, RoundTrip) {
	// The third and fourth cameras have unequal focal lengths, which would expose a swap of fx and
	// fy. The fourth also has half-pixel centres and its own near and far distances.
	const PerspectiveCamera cameras[] = {
		PerspectiveCamera (),
		pinhole (1000, 1000, 400, cv::Vec3d (0, 0, 0), cv::Vec3d (0, 0, 1), cv::Vec3d (1, 0, 0)),
		PerspectiveCamera (640, 480, 320, 240, 500, 450, cv::Vec3d (0.5, -2, 7), cv::Vec3d (1.5, 0, 7.5), cv::Vec3d (0, 0.3, 1), 0.01, 10000),
		PerspectiveCamera (33, 17, 16.5, 8.5, 12, 40, cv::Vec3d (-3, 1, 0), cv::Vec3d (-3, 1, -4), cv::Vec3d (0, 1, 0), 0.5, 80),
	};
	for (const PerspectiveCamera &camera : cameras) {
		// Depth is measured along this axis rather than as distance from the eye, because corner
		// pixels reach the far plane at a greater distance than the middle one.
		const cv::Vec3d forward = unit (camera.center () - camera.eye ());
		for (const double fx : {0.0, 0.13, 0.5, 0.9, 1.0})
			for (const double fy : {0.0, 0.3, 0.5, 1.0}) {
				const cv::Vec2d pixel (fx * camera.width (), fy * camera.height ());
				const cv::Vec3d p = camera.toSpace (pixel);
				const cv::Vec2d back = project (camera, p);
				EXPECT_NEAR (back[0], pixel[0], 1e-6 * camera.width ()) << pixel;
				EXPECT_NEAR (back[1], pixel[1], 1e-6 * camera.height ()) << pixel;
				// The point lies on the far plane.
				EXPECT_NEAR ((p - camera.eye ()).dot (forward), camera.far (), 1e-7 * camera.far ()) << pixel;
			}
	}
}

TEST (PerspectiveCamera, SingularMatrixFails) {
	// A zero fx empties the first row of the projection, so the matrix has no inverse. The
	// constructor accepts it; the failure comes only when a pixel is solved for its ray.
	const PerspectiveCamera flat (100, 100, 50, 50, 0, 40, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1), 0.01, 10000);
	EXPECT_TRUE (kelo_test::fails_with ([&] () { flat.toSpace (cv::Vec2d (5, 5)); }, "solvable", PATH));
	const PerspectiveCamera thin (100, 100, 50, 50, 40, 0, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1), 0.01, 10000);
	EXPECT_KELO_ASSERT (thin.toSpace (cv::Vec2d (5, 5)), "solvable", PATH);
	// The sampler solves the same system.
	EXPECT_KELO_ASSERT (Sampler (flat, PanoramicCamera ()), "solvable", PATH);
}

TEST (CubeFaces, Orientations) {
	const cv::Vec3d eye (1, 2, 3);
	const PanoramicCamera panorama (250, eye, eye + cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1));
	// The arguments after the panorama are width, height and a focal length used for both axes.
	// Unequal width and height reveal a mix-up of the two.
	const auto faces = PANO::CreateCubeFaceCameras (panorama, 300, 200, 120);
	ASSERT_EQ (faces.size (), 6u);
	struct Face {
		cv::Vec3d look;
		cv::Vec3d up;
		cv::Vec3d right;
		cv::Vec3d top;
	};
	// The order is part of the contract, since other tests pick faces by index: four around the
	// horizon starting at the panorama's x axis and turning towards its y axis, then +z, then -z.
	// The horizon faces have -z at the top, matching row 0 of the panorama.
	const Face expected[6] = {
		{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, -1}},
		{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, -1}},
		{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, -1}},
		{{0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, -1}},
		{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
		{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {1, 0, 0}},
	};
	for (int i = 0; i < 6; i++) {
		const PerspectiveCamera &face = faces[std::size_t (i)];
		const Face &e = expected[i];
		EXPECT_EQ (face.width (), 300) << i;
		EXPECT_EQ (face.height (), 200) << i;
		EXPECT_EQ (face.cx (), 150) << i;
		EXPECT_EQ (face.cy (), 100) << i;
		EXPECT_EQ (face.fx (), 120) << i;
		EXPECT_EQ (face.fy (), 120) << i;
		EXPECT_EQ (face.near (), 0.01) << i;
		EXPECT_EQ (face.far (), 10000) << i;
		EXPECT_EQ (face.eye (), eye) << i;
		EXPECT_EQ (face.center (), eye + e.look) << i;
		expect_near (face.up (), e.up, 0);
		// toSpace returns world points, so the eye is subtracted first; without that, an eye away
		// from the origin would bend every ray.
		const auto ray = [&] (double x, double y) { return unit (face.toSpace (cv::Vec2d (x, y)) - eye); };
		expect_near (ray (150, 100), e.look, 1e-12);
		// The difference of two rays on either side of the middle points along the image's x
		// direction. The next check takes the upper row minus the lower one, as rows count
		// downwards.
		expect_near (unit (ray (151, 100) - ray (149, 100)), e.right, 1e-9);
		expect_near (unit (ray (150, 99) - ray (150, 101)), e.top, 1e-9);
		// The corners span 2·atan (150 / 120) across.
		EXPECT_NEAR (std::acos (ray (0, 100).dot (ray (300, 100))), 2 * std::atan (150.0 / 120), 1e-9) << i;
	}
	// An odd size keeps the principal point at the exact middle.
	const auto odd = PANO::CreateCubeFaceCameras (PanoramicCamera (), 7, 5, 3);
	EXPECT_EQ (odd[0].cx (), 3.5);
	EXPECT_EQ (odd[0].cy (), 2.5);
}

TEST (PerpendicularAxes, Cases) {
	struct Case {
		cv::Vec3d n;
		cv::Vec3d first;
		cv::Vec3d second;
	};
	// The pair is right-handed about n: for (0, 0, -1), x cross -y is -z. The input (3, 0, 0)
	// shows that n need not have length 1, while the axes always come out with it here.
	const Case cases[] = {
		{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
		{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
		{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
		{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
		{{3, 0, 0}, {0, 1, 0}, {0, 0, 1}},
	};
	for (const Case &c : cases) {
		const auto [first, second] = PANO::PerpendicularAxes (c.n);
		expect_near (first, c.first, 0);
		expect_near (second, c.second, 0);
	}
	// For these directions only the properties are checked, not which of the many valid pairs is
	// chosen. They are unit vectors because the cross product is compared with n itself.
	for (const cv::Vec3d &n : {cv::Vec3d (0, 1, 0), unit (cv::Vec3d (1, 2, 3)), unit (cv::Vec3d (-0.3, 0.01, -5)), unit (cv::Vec3d (1, 1e-9, 0))}) {
		const auto [x, y] = PANO::PerpendicularAxes (n);
		EXPECT_NEAR (cv::norm (x), 1, 1e-15);
		EXPECT_NEAR (cv::norm (y), 1, 1e-15);
		EXPECT_NEAR (x.dot (y), 0, 1e-15);
		EXPECT_NEAR (x.dot (n), 0, 1e-15);
		EXPECT_NEAR (y.dot (n), 0, 1e-15);
		expect_near (x.cross (y), n, 1e-15);
	}
}

TEST (CameraSampler, MapsAreTheCameraMappings) {
	const cv::Vec3d eye (0.25, -1, 2);
	// An eye off the origin, a tilted view and a slanted up vector keep any axis or offset from
	// dropping out by symmetry.
	const PanoramicCamera panorama (97.3, eye, eye + cv::Vec3d (0.3, 1, 0.1), cv::Vec3d (0.05, 0, 1));
	for (const PerspectiveCamera &face : PANO::CreateCubeFaceCameras (panorama, 41, 29, 17.5)) {
		const Sampler sampler (face, panorama);
		EXPECT_EQ (sampler.outCamera ().center (), face.center ());
		EXPECT_EQ (sampler.inCamera ().focal (), panorama.focal ());
		// The type is asserted before the loops because at<float> reads the raw bytes as floats
		// and would give nonsense on another type.
		ASSERT_EQ (sampler.mapX ().type (), CV_32FC1);
		ASSERT_EQ (sampler.mapY ().type (), CV_32FC1);
		ASSERT_EQ (sampler.mapX ().size (), cv::Size (41, 29));
		ASSERT_EQ (sampler.mapY ().size (), cv::Size (41, 29));
		// the ray through each pixel's centre, as remap's index of the
		// panorama pixel it meets
		for (int j = 0; j < 29; j++)
			for (int k = 0; k < 41; k++) {
				// Pixel k covers positions k to k + 1, so its centre is k + 0.5.
				const cv::Vec2d s = panorama.toScreen (face.toSpace (cv::Vec2d (k + 0.5, j + 0.5)));
				// remap counts from pixel centres, so position 785.5, the middle of column 785,
				// becomes index 785. The comparison is exact: the half is subtracted in double and
				// the result rounded to float once.
				ASSERT_EQ (sampler.mapX ().at<float> (j, k), float (s[0] - 0.5)) << k << ", " << j;
				ASSERT_EQ (sampler.mapY ().at<float> (j, k), float (s[1] - 0.5)) << k << ", " << j;
			}
	}
	// A fractional size is truncated.
	const Sampler fractional (pinhole (12.9, 3.99, 5, eye, cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), panorama);
	// 12.9 x 3.99 gives 12 columns and 3 rows: rounding to nearest would give 13 and 4.
	EXPECT_EQ (fractional.mapX ().size (), cv::Size (12, 3));
}

TEST (CameraSampler, EyesMustBeEqual) {
	const PanoramicCamera panorama;
	// The smallest positive double: even this difference must be refused, so the eyes are compared
	// without a tolerance. From a different eye, the panorama position of a ray would depend on
	// how far away the point is.
	const double tiny = std::nextafter (0.0, 1.0);
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	for (const cv::Vec3d &eye : {cv::Vec3d (tiny, 0, 0), cv::Vec3d (0, 0, std::nextafter (0.0, -1.0)), cv::Vec3d (0, 1, 0)})
		EXPECT_KELO_ASSERT (Sampler (pinhole (8, 8, 4, eye, cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), panorama), "outCam.eye () == inCam.eye ()", PATH);
	// A not-a-number eye equals nothing, not even itself.
	const cv::Vec3d odd (nan, 0, 0);
	// Both cameras get the same not-a-number eye, so only the comparison rule can make the check
	// fail.
	const PanoramicCamera oddPanorama (250, odd, cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1));
	EXPECT_KELO_ASSERT (Sampler (pinhole (8, 8, 4, odd, cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), oddPanorama), "outCam.eye () == inCam.eye ()", PATH);
	// A signed zero is still equal.
	EXPECT_NO_THROW (Sampler (pinhole (8, 8, 4, cv::Vec3d (-0.0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), panorama));
}

TEST (CameraSampler, SizeChecks) {
	const PanoramicCamera panorama;
	const double inf = std::numeric_limits<double>::infinity ();
	struct Case {
		double width;
		double height;
		const char *text;
	};
	// Width is checked first, then height, then their product. The limit is exclusive: 2147483647
	// fails alone, while 2147483646 passes its own check and fails only through the product. 50000
	// · 50000 = 2.5e9 would wrap to a negative number in 32 bits and slip under the limit, so the
	// product needs a wider type.
	const Case cases[] = {
		{-1, 10, "r1x >= 0 && r1x < VAR32_MAX"},
		{-inf, 10, "r1x >= 0 && r1x < VAR32_MAX"},
		{2147483647, 1, "r1x >= 0 && r1x < VAR32_MAX"},
		{1e300, 1, "r1x >= 0 && r1x < VAR32_MAX"},
		{10, -3, "r2x >= 0 && r2x < VAR32_MAX"},
		{1, 2147483647.5, "r2x >= 0 && r2x < VAR32_MAX"},
		{1, inf, "r2x >= 0 && r2x < VAR32_MAX"},
		{50000, 50000, "r1x * r2x < VAR32_MAX"},
		{2147483646, 2, "r1x * r2x < VAR32_MAX"},
	};
	for (const Case &c : cases)
		EXPECT_KELO_ASSERT (Sampler (pinhole (c.width, c.height, 4, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), panorama), c.text, PATH) << c.width << " x " << c.height;
	// No pixels: empty maps, and remap's own error when sampling.
	const Sampler empty (pinhole (0.5, 10, 4, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), panorama);
	// The width 0.5 truncates to 0 columns, which the size checks allow.
	EXPECT_TRUE (empty.mapX ().empty ());
	EXPECT_THROW (empty (coded_panorama (16, 8), cv::BORDER_REPLICATE, cv::Vec3b ()), cv::Exception);
}

// Every pixel of every face shows the panorama pixel that the ray through
// its centre meets: pixel (c, r) covers [c, c + 1) x [r, r + 1) of the
// panorama positions. Rays within float rounding of a pixel edge may take
// either side; half a pixel off anywhere fails.
TEST (SamplePerspectiveView, FacesOfACodedPanorama) {
	const PanoramicCamera camera;
	// The image size equals the camera's truncated screen, so screen positions are also positions
	// in the image.
	const PANO::PanoramicView panorama {coded_panorama (1570, 785), camera};
	// Each face reaches 80 / 64 = 1.25 sideways per unit forward, so neighbours overlap and the
	// six together cover the whole panorama, seam and poles included.
	for (const PerspectiveCamera &face : PANO::CreateCubeFaceCameras (camera, 160, 160, 64)) {
		const PANO::PerspectiveView view = PANO::SamplePerspectiveView (panorama, face);
		EXPECT_EQ (view.camera.center (), face.center ());
		ASSERT_EQ (view.image.size (), cv::Size (160, 160));
		for (int j = 0; j < 160; j++)
			for (int k = 0; k < 160; k++) {
				const cv::Point source = decode (view.image (j, k));
				const cv::Vec2d met = camera.toScreen (face.toSpace (cv::Vec2d (k + 0.5, j + 0.5)));
				// the edges replicate outwards
				const double column = std::clamp (met[0], 0.0, 1570.0 - 1e-9);
				// The small step below 785 keeps a ray on the very bottom inside row 784, whose
				// range excludes its upper end.
				const double row = std::clamp (met[1], 0.0, 785.0 - 1e-9);
				// A ray meeting column 785.3 must show source column 785. The slack of 0.001 is
				// wider than the spacing of floats near 1570, about 0.00012, yet far below half a
				// pixel.
				ASSERT_GE (column, source.x - 1e-3) << k << ", " << j << " on " << face.center ();
				ASSERT_LT (column, source.x + 1 + 1e-3) << k << ", " << j << " on " << face.center ();
				ASSERT_GE (row, source.y - 1e-3) << k << ", " << j << " on " << face.center ();
				ASSERT_LT (row, source.y + 1 + 1e-3) << k << ", " << j << " on " << face.center ();
			}
	}
}

// Positions below a short panorama: the border colour, channels in order, or
// the nearest edge row.
TEST (SamplePerspectiveView, BorderOfAShortPanorama) {
	const PanoramicCamera camera;
	// The camera still describes 785 rows, so positions from 700 downwards have no pixels behind
	// them.
	const PANO::PanoramicView panorama {coded_panorama (1570, 700), camera};
	// Face 4 looks along +z, the bottom of the panorama, where the rows are missing.
	const PerspectiveCamera down = PANO::CreateCubeFaceCameras (camera, 64, 64, 25)[4];
	const Sampler sampler (down, camera);
	const cv::Mat_<cv::Vec3b> constant = sampler (panorama.image, cv::BORDER_CONSTANT, cv::Vec3b (10, 200, 30));
	// The centre of pixel (32, 32) is half a pixel off the axis both ways, about 1.6 degrees,
	// which puts it near row 778, well past the last stored row 699.
	EXPECT_EQ (constant (32, 32), cv::Vec3b (10, 200, 30));
	const cv::Mat_<cv::Vec3b> replicated = PANO::SamplePerspectiveView (panorama, down).image;
	EXPECT_EQ (decode (replicated (32, 32)).y, 699);
	// Looking along -x the centre ray of an odd face falls on the seam; it
	// takes an edge column.
	const PerspectiveCamera back = PANO::CreateCubeFaceCameras (camera, 65, 65, 25)[2];
	// With 65 pixels, the centre of pixel 32 is at 32.5, exactly the principal point, so its ray
	// is -x itself.
	const int column = decode (PANO::SamplePerspectiveView (panorama, back).image (32, 32)).x;
	EXPECT_TRUE (column == 0 || column == 1569) << column;
}

// remap itself crashes or hangs on an empty source, depending on the border.
TEST (SamplePerspectiveView, EmptySourceFails) {
	const PANO::PanoramicView empty;
	EXPECT_TRUE (empty.image.empty ());
	EXPECT_EQ (empty.camera.focal (), 250);
	const PANO::PerspectiveView none;
	EXPECT_TRUE (none.image.empty ());
	EXPECT_EQ (none.camera.width (), 500);
	EXPECT_KELO_ASSERT (PANO::SamplePerspectiveView (empty, PerspectiveCamera ()), "!source.empty ()", PATH);
	// This sampler is built from valid cameras, so the failures below come from the source image
	// and not from its construction.
	const Sampler sampler (pinhole (8, 8, 4, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1)), empty.camera);
	for (const int border : {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_REFLECT, cv::BORDER_WRAP, cv::BORDER_REFLECT_101, cv::BORDER_TRANSPARENT})
		EXPECT_KELO_ASSERT (sampler (empty.image, border, cv::Vec3b ()), "!source.empty ()", PATH) << border;
	// A border mode that remap does not know is its own error.
	EXPECT_THROW (sampler (coded_panorama (4, 2), 99, cv::Vec3b ()), cv::Exception);
}

} // namespace

namespace {

// Detections run side by side; each samples its own views.
TEST (SamplePerspectiveView, ThreadsShareNothing) {
	const PanoramicCamera camera;
	const PANO::PanoramicView panorama {coded_panorama (1570, 785), camera};
	const auto faces = PANO::CreateCubeFaceCameras (camera, 48, 48, 19);
	// The reference views are computed before any thread starts, so the threads only read them.
	std::vector<cv::Mat_<cv::Vec3b>> expected;
	for (const PerspectiveCamera &face : faces)
		expected.push_back (PANO::SamplePerspectiveView (panorama, face).image);
	// One counter per thread, sized up front so that it never reallocates while they run. Each
	// thread writes only its own slot, and the test assertions stay on the main thread.
	std::vector<int> differences (4, 0);
	std::vector<std::thread> threads;
	for (std::size_t t = 0; t < differences.size (); t++)
		threads.emplace_back ([&, t] () {
			// Copying a cv::Mat shares its pixels, so clone is needed to give each thread a source
			// of its own.
			const PANO::PanoramicView own {panorama.image.clone (), camera};
			for (int round = 0; round < 3; round++)
				for (std::size_t i = 0; i < faces.size (); i++)
					differences[t] += cv::norm (PANO::SamplePerspectiveView (own, faces[i]).image, expected[i], cv::NORM_INF) != 0;
		});
	// The threads hold references to locals of this test and write the counters read below, so
	// they must finish first; destroying a joinable std::thread would also end the program.
	for (std::thread &thread : threads)
		thread.join ();
	// A thread's count can reach 18, three rounds of six faces; a single differing channel value
	// in a view is enough to add one.
	for (const int d : differences)
		EXPECT_EQ (d, 0);
}

} // namespace
