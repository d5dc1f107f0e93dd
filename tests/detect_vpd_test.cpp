#include "VPDProc/image_vpd.hpp"
#include "VPDProc/pano_estimate.hpp"
#include "kelo_test.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using PANO::Line;
using Arc = Line<cv::Vec3d>;
using ColorImage = Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>>;
using Axes = Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>>;

constexpr const char *kVpd = "Ardan_Common/VPDProc/image_vpd";
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

cv::Vec3d unit (const cv::Vec3d &v) {
	return v / std::sqrt (v.dot (v));
}

cv::Vec3d vec (const Axes &axes, int i) {
	return cv::Vec3d (axes[i][0], axes[i][1], axes[i][2]);
}

// Unsigned angle between two lines through the origin, in degrees.
double line_angle (const cv::Vec3d &a, const cv::Vec3d &b) {
	const double c = std::min (1.0, std::fabs (a.dot (b)) / std::sqrt (a.dot (a) * b.dot (b)));
	return std::acos (c) / kDeg;
}

cv::Matx33d rotation (const cv::Vec3d &axis, double angle) {
	const cv::Vec3d k = unit (axis);
	const cv::Matx33d cross (0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0);
	return cv::Matx33d::eye () + cross * std::sin (angle) + cross * cross * (1 - std::cos (angle));
}

// An equirectangular render (image frame: +z to the top row) of a box room
// whose axes are the columns of room, seen from its inside: every wall has
// its own grey, and a tile grid of dark lines along the room axes.
cv::Mat render_room (const cv::Matx33d &room, int cols, int rows) {
	const cv::Vec3d half (2.7, 3.9, 1.4);
	cv::Mat ret (rows, cols, CV_8UC3);
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++) {
			const double u = (c + 0.5) / cols;
			const double v = (r + 0.5) / rows;
			const cv::Vec3d d (std::sin (kPi * v) * std::sin (2 * kPi * u), std::sin (kPi * v) * std::cos (2 * kPi * u), std::cos (kPi * v));
			const cv::Vec3d local = room.t () * d;
			double t = std::numeric_limits<double>::max ();
			int face = 0;
			for (int k = 0; k < 3; k++) {
				if (local[k] == 0)
					continue;
				const double tk = half[k] / std::fabs (local[k]);
				if (tk < t) {
					t = tk;
					face = k * 2 + (local[k] > 0 ? 0 : 1);
				}
			}
			const cv::Vec3d q = local * t;
			static const unsigned char grey[6] = {200, 150, 235, 110, 175, 60};
			unsigned char value = grey[face];
			for (int k = 0; k < 3; k++) {
				if (k == face / 2)
					continue;
				const double cell = std::fmod (std::fabs (q[k]) + 10, 0.6);
				if (cell < 0.03)
					value = 20;
			}
			ret.at<cv::Vec3b> (r, c) = cv::Vec3b (value, value, value);
		}
	return ret;
}

ColorImage image_of (const cv::Mat &mat) {
	ColorImage ret;
	ret.native ().to () = mat.clone ();
	return ret;
}

// Every room axis is matched by one of the three directions.
void expect_axes (const Axes &axes, const cv::Matx33d &room, double tolerance) {
	EXPECT_LT (line_angle (vec (axes, 0), cv::Vec3d (room (0, 2), room (1, 2), room (2, 2))), tolerance);
	for (int k = 0; k < 2; k++) {
		const cv::Vec3d axis (room (0, k), room (1, k), room (2, k));
		const double best = std::min (line_angle (vec (axes, 1), axis), line_angle (vec (axes, 2), axis));
		EXPECT_LT (best, tolerance) << "room axis " << k;
	}
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR (std::sqrt (vec (axes, i).dot (vec (axes, i))), 1, 1e-12);
}

TEST (VpdDetect, FindsTheAxesOfRenderedRooms) {
	const cv::Matx33d cases[] = {
		rotation (cv::Vec3d (0, 0, 1), 20 * kDeg),
		rotation (cv::Vec3d (1, 0.3, 0), 30 * kDeg) * rotation (cv::Vec3d (0, 0, 1), 55 * kDeg),
		rotation (cv::Vec3d (0.2, 1, 0), 12 * kDeg) * rotation (cv::Vec3d (0, 0, 1), -35 * kDeg),
	};
	for (const auto &room : cases) {
		ColorImage image = image_of (render_room (room, 2000, 1000));
		expect_axes (Ardan::VPDProc::image_vpd (image), room, 1.0);
	}
}

TEST (VpdDetect, UprightRoomGivesTheVerticalFirst) {
	const cv::Matx33d room = rotation (cv::Vec3d (0, 0, 1), 10 * kDeg);
	ColorImage image = image_of (render_room (room, 2048, 1024));
	const Axes axes = Ardan::VPDProc::image_vpd (image);
	EXPECT_NEAR (std::fabs (axes[0][2]), 1, 1e-3);
	// The caller's image keeps its size and pixels.
	const cv::Mat after = image.native ().to ();
	EXPECT_EQ (after.cols, 2048);
	EXPECT_EQ (after.rows, 1024);
	EXPECT_EQ (cv::norm (after, render_room (room, 2048, 1024), cv::NORM_INF), 0);
}

// Sharp edges where the side faces have their centres: the horizon (between
// rows 499 and 500, seen by the face along +x only, so that no other face's
// line evens out its tilt) and the sides of dark stripes at columns 500, 1000
// and 1500. Pixel (c, r) covers u in [c, c + 1) / W and v in [r, r + 1) / H,
// and these edges fall on the faces' own pixel edges, so the lines found
// there must lie on the edges' great circles to a small part of a pixel.
// Half a pixel off in the sampling or in the lifting of the segments puts
// them 0.4 to 0.8 pixels off (and leaned every house by 0.09 degrees).
TEST (VpdDetect, LinesLieOnTheirEdges) {
	cv::Mat panorama (1000, 2000, CV_8UC3, cv::Scalar (200, 200, 200));
	panorama (cv::Range (500, 700), cv::Range (850, 1150)).setTo (cv::Scalar (100, 100, 100));
	// short of the poles, where the stripes would meet
	for (const cv::Range &stripe : {cv::Range (500, 580), cv::Range (1000, 1080), cv::Range (1420, 1500)})
		panorama (cv::Range (250, 750), stripe).setTo (cv::Scalar (20, 20, 20));
	const int edges[] = {500, 1000, 1500};
	const auto result = PANO::RunPanoramaReconstruction (panorama);
	int horizon = 0;
	int found[3] = {0, 0, 0};
	for (const auto &line : result.mP2) {
		const cv::Vec3d n = PANO::NormalOfLine (line.component);
		// in the image frame: (x, y, z) is (-y, -x, -z)
		const cv::Vec3d m (-n[1], -n[0], -n[2]);
		if (std::fabs (m[2]) > 0.99) {
			EXPECT_LT (std::asin (std::hypot (m[0], m[1])) / kPi * 1000, 0.05) << "the horizon";
			horizon++;
			continue;
		}
		if (std::fabs (m[2]) > 0.01)
			continue;
		for (int k = 0; k < 3; k++) {
			// the angle between the line's circle and the edge's (a meridian)
			const double u = edges[k] / 2000.0;
			const double pixels = std::asin (std::fabs (m.dot (cv::Vec3d (std::sin (2 * kPi * u), std::cos (2 * kPi * u), 0)))) / (2 * kPi) * 2000;
			if (pixels > 3)
				continue;
			EXPECT_LT (pixels, 0.05) << "the edge at column " << edges[k];
			found[k]++;
		}
	}
	EXPECT_GE (horizon, 1);
	for (int k = 0; k < 3; k++)
		EXPECT_GE (found[k], 1) << "the edge at column " << edges[k];
}

TEST (VpdDetect, RealPanoramaTiltedThirtyDegrees) {
	const char *const path = KELO_TEST_DATA "/indoor_demo.png";
	ASSERT_TRUE (std::filesystem::is_regular_file (path)) << path;
	const cv::Mat mat = cv::imread (path, cv::IMREAD_COLOR);
	ASSERT_FALSE (mat.empty ());
	ColorImage image = image_of (mat);
	const Axes axes = Ardan::VPDProc::image_vpd (image);
	for (int i = 0; i < 3; i++)
		for (int j = i + 1; j < 3; j++)
			EXPECT_NEAR (line_angle (vec (axes, i), vec (axes, j)), 90, 1.0) << i << ", " << j;
	EXPECT_NEAR (line_angle (vec (axes, 0), cv::Vec3d (0, 0, 1)), 30, 5);
}

TEST (VpdDetect, PanoramaWithoutLinesGivesTheFixedTriple) {
	ColorImage image = image_of (cv::Mat (1000, 2000, CV_8UC3, cv::Scalar (128, 128, 128)));
	const Axes axes = Ardan::VPDProc::image_vpd (image);
	const double expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR (axes[i][k], expected[i][k], 2e-16) << i << ", " << k;
}

TEST (VpdDetect, RejectsPanoramasFarFromTwoToOne) {
	const auto camera = [] (int cols, int rows) {
		return PANO::CreatePanoramicCamera (cv::Mat (rows, cols, CV_8UC3), cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1));
	};
	const char *const text = "abs (panorama.cols - panorama.rows * 2) < panorama.rows / 10.0f";
	EXPECT_KELO_ASSERT (camera (1900, 1000), text, kVpd);
	EXPECT_KELO_ASSERT (camera (2100, 1000), text, kVpd);
	EXPECT_NEAR (camera (1901, 1000).focal (), 1901 / kPi * 0.5, 1e-12);
	EXPECT_NEAR (camera (2099, 1000).focal (), 2099 / kPi * 0.5, 1e-12);
	ColorImage empty;
	EXPECT_KELO_ASSERT (Ardan::VPDProc::image_vpd (empty), text, kVpd);
	ColorImage square = image_of (cv::Mat (1000, 1000, CV_8UC3, cv::Scalar (0, 0, 0)));
	EXPECT_KELO_ASSERT (Ardan::VPDProc::image_vpd (square), text, kVpd);
	// A strip of one row would be resized to 1000 by 100,000,000: it fails first.
	cv::Mat strip (1, 100000, CV_8UC3, cv::Scalar (0, 0, 0));
	EXPECT_KELO_ASSERT (PANO::RunPanoramaReconstruction (strip), text, kVpd);
	EXPECT_EQ (strip.cols, 100000);
	cv::Mat grey (1000, 2000, CV_8UC1, cv::Scalar (0));
	EXPECT_KELO_ASSERT (PANO::RunPanoramaReconstruction (grey), "panorama.type () == BGR_TYPE", kVpd);
}

// A dark rectangle on white: its four edges come out as segments.
TEST (VpdDetect, LsdFindsTheEdgesOfARectangle) {
	cv::Mat image (200, 300, CV_8UC3, cv::Scalar (255, 255, 255));
	cv::rectangle (image, cv::Point (60, 50), cv::Point (239, 149), cv::Scalar (0, 0, 0), cv::FILLED);
	cv::rectangle (image, cv::Point (10, 180), cv::Point (17, 188), cv::Scalar (0, 0, 0), cv::FILLED);
	std::vector<Line<cv::Vec2d>> segments;
	std::vector<double> widths, precisions, nfas;
	PANO::DetectLineSegmentsLSD (image, segments, 15, 1, 1, &widths, &precisions, &nfas);
	ASSERT_EQ (segments.size (), 4u);
	ASSERT_EQ (widths.size (), 4u);
	ASSERT_EQ (nfas.size (), 4u);
	// The edges lie between the dark and the white pixels.
	const double lines[4][4] = {{60, 50, 240, 50}, {60, 150, 240, 150}, {60, 50, 60, 150}, {240, 50, 240, 150}};
	for (const double (&edge)[4] : lines) {
		bool found = false;
		for (const auto &s : segments) {
			for (int flip = 0; flip < 2; flip++) {
				const cv::Vec2d a = flip ? s.second : s.first;
				const cv::Vec2d b = flip ? s.first : s.second;
				if (cv::norm (a - cv::Vec2d (edge[0], edge[1])) < 2.5 && cv::norm (b - cv::Vec2d (edge[2], edge[3])) < 2.5)
					found = true;
			}
		}
		EXPECT_TRUE (found) << edge[0] << ", " << edge[1] << " - " << edge[2] << ", " << edge[3];
	}
	for (std::size_t i = 0; i < 4; i++) {
		EXPECT_GT (nfas[i], 0);
		EXPECT_NEAR (precisions[i], 0.125, 1e-12);
	}
	// A longer minimum drops the short edges; a margin drops edges along the border.
	PANO::DetectLineSegmentsLSD (image, segments, 120, 1, 1);
	EXPECT_EQ (segments.size (), 2u);
	PANO::DetectLineSegmentsLSD (image, segments, 15, 60, 1);
	EXPECT_EQ (segments.size (), 3u);
	// A flat image and an empty one give no segments.
	PANO::DetectLineSegmentsLSD (cv::Mat (50, 50, CV_8UC3, cv::Scalar (9, 9, 9)), segments, 15, 1, 1);
	EXPECT_TRUE (segments.empty ());
	EXPECT_TRUE (PANO::LineSegmentDetection (nullptr, 0, 0).empty ());
}

// The detector agrees with OpenCV's implementation of the same published
// algorithm on a cluttered scene (their smoothing differs slightly).
TEST (VpdDetect, LsdAgreesWithOpenCv) {
	cv::Mat image (480, 640, CV_8UC3, cv::Scalar (128, 128, 128));
	cv::RNG rng (7);
	for (int i = 0; i < 25; i++) {
		std::vector<cv::Point> quad;
		const cv::Point c (rng.uniform (40, 600), rng.uniform (40, 440));
		for (int k = 0; k < 4; k++)
			quad.push_back (c + cv::Point (rng.uniform (-90, 90), rng.uniform (-90, 90)));
		const int g = rng.uniform (0, 256);
		cv::fillConvexPoly (image, quad, cv::Scalar (g, g, g), cv::LINE_AA);
	}
	std::vector<Line<cv::Vec2d>> ours;
	PANO::DetectLineSegmentsLSD (image, ours, 0, -1, -1);
	cv::Mat grey;
	cv::cvtColor (image, grey, cv::COLOR_BGR2GRAY);
	std::vector<cv::Vec4f> theirs;
	cv::createLineSegmentDetector ()->detect (grey, theirs);
	ASSERT_GT (theirs.size (), 40u);
	EXPECT_NEAR (double (ours.size ()), double (theirs.size ()), 0.15 * double (theirs.size ()));
	int longer = 0;
	int matched = 0;
	for (const auto &t : theirs) {
		const cv::Vec2d a (t[0], t[1]);
		const cv::Vec2d b (t[2], t[3]);
		if (cv::norm (a - b) < 30)
			continue;
		longer++;
		for (const auto &s : ours)
			if ((cv::norm (s.first - a) < 2 && cv::norm (s.second - b) < 2) || (cv::norm (s.first - b) < 2 && cv::norm (s.second - a) < 2)) {
				matched++;
				break;
			}
	}
	EXPECT_GE (matched, longer * 85 / 100) << matched << " of " << longer;
}

TEST (VpdDetect, ExtractorChecksItsAlgorithm) {
	const cv::Mat image (64, 64, CV_8UC3, cv::Scalar (0, 0, 0));
	const PANO::LineSegmentExtractor good ({15, 1, 1, PANO::LineSegmentExtractor::LSD});
	EXPECT_TRUE (good (image).empty ());
	const PANO::LineSegmentExtractor other ({15, 1, 1, PANO::LineSegmentExtractor::Algorithm (1)});
	EXPECT_KELO_ASSERT (other (image), "_params.algorithm == LSD", kVpd);
}

// An arc on the great circle with normal n from angle a0 to a1 (radians)
// about the axes of PerpendicularAxes (n).
Arc arc_on (const cv::Vec3d &n, double a0, double a1) {
	const auto axes = PANO::PerpendicularAxes (unit (n));
	return Arc {axes.first * std::cos (a0) + axes.second * std::sin (a0), axes.first * std::cos (a1) + axes.second * std::sin (a1)};
}

TEST (VpdDetect, MergeLinesJoinsArcsOfOneCircle) {
	const double thres = 3 * kDeg;
	const double gap = 5 * kDeg;
	const cv::Vec3d n (0.2, 0.3, 0.9);
	// A gap of 4 degrees is bridged, one of 6 is not.
	auto merged = PANO::MergeLines ({arc_on (n, 0, 20 * kDeg), arc_on (n, 24 * kDeg, 40 * kDeg)}, thres, gap);
	ASSERT_EQ (merged.size (), 1u);
	EXPECT_NEAR (PANO::AngleBetweenDirections (merged[0].first, merged[0].second), 40 * kDeg, 1e-9);
	merged = PANO::MergeLines ({arc_on (n, 0, 20 * kDeg), arc_on (n, 26 * kDeg, 40 * kDeg)}, thres, gap);
	EXPECT_EQ (merged.size (), 2u);
	// Overlapping arcs become their union.
	merged = PANO::MergeLines ({arc_on (n, 10 * kDeg, 30 * kDeg), arc_on (n, 0, 20 * kDeg)}, thres, 0);
	ASSERT_EQ (merged.size (), 1u);
	EXPECT_NEAR (PANO::AngleBetweenDirections (merged[0].first, merged[0].second), 30 * kDeg, 1e-9);
	// Normals within 3 degrees share a group; 10 degrees apart they do not.
	const cv::Vec3d tilted = unit (rotation (cv::Vec3d (1, 0, 0), 1.5 * kDeg) * unit (n));
	EXPECT_EQ (PANO::MergeLines ({arc_on (n, 0, 20 * kDeg), arc_on (tilted, 22 * kDeg, 40 * kDeg)}, thres, gap).size (), 1u);
	const cv::Vec3d far = unit (rotation (cv::Vec3d (1, 0, 0), 10 * kDeg) * unit (n));
	EXPECT_EQ (PANO::MergeLines ({arc_on (n, 0, 20 * kDeg), arc_on (far, 22 * kDeg, 40 * kDeg)}, thres, gap).size (), 2u);
	// Opposite endpoint order: normals n and -n stay apart.
	const Arc forward = arc_on (n, 0, 20 * kDeg);
	EXPECT_EQ (PANO::MergeLines ({forward, Arc {forward.second, forward.first}}, thres, gap).size (), 2u);
	// An arc across the seam of the angle parameter is one range.
	merged = PANO::MergeLines ({arc_on (n, 170 * kDeg, 190 * kDeg)}, thres, gap);
	ASSERT_EQ (merged.size (), 1u);
	EXPECT_NEAR (PANO::AngleBetweenDirections (merged[0].first, merged[0].second), 20 * kDeg, 1e-9);
	EXPECT_TRUE (PANO::MergeLines ({}, thres, gap).empty ());
}

// Many arcs on a few circles, in a scattered order: the tree finds every group.
TEST (VpdDetect, MergeLinesGroupsManyCircles) {
	std::vector<Arc> arcs;
	const int circles = 60;
	for (int k = 0; k < 4; k++)
		for (int c = 0; c < circles; c++) {
			const double lon = c * 2 * kPi / circles;
			const double lat = (c % 5) * 15 * kDeg - 30 * kDeg;
			const cv::Vec3d n (std::cos (lon) * std::cos (lat), std::sin (lon) * std::cos (lat), std::sin (lat));
			arcs.push_back (arc_on (n, k * 30 * kDeg, k * 30 * kDeg + 28 * kDeg));
		}
	const auto merged = PANO::MergeLines (arcs, 3 * kDeg, 5 * kDeg);
	ASSERT_EQ (merged.size (), std::size_t (circles));
	for (const auto &i : merged)
		EXPECT_NEAR (PANO::AngleBetweenDirections (i.first, i.second), 118 * kDeg, 1e-9);
}

TEST (VpdDetect, MergeLinesFailures) {
	const Arc good = arc_on (cv::Vec3d (0, 0, 1), 0, 0.3);
	EXPECT_KELO_ASSERT (PANO::MergeLines ({good}, kPi / 2, 0.1), "angleThres < double (Kelo::MATH_PI) / 2", kVpd);
	EXPECT_EQ (PANO::MergeLines ({good}, std::nextafter (kPi / 2, 0), 0.1).size (), 1u);
	// A line whose endpoints span no plane has no circle to lie on.
	const Arc point {cv::Vec3d (1, 0, 0), cv::Vec3d (1, 0, 0)};
	EXPECT_KELO_ASSERT (PANO::MergeLines ({good, point}, 0.05, 0.1), "x.cross (y).dot (normal) > 0", kVpd);
	const double nan = std::numeric_limits<double>::quiet_NaN ();
	EXPECT_KELO_ASSERT (PANO::MergeLines ({Arc {cv::Vec3d (nan, 0, 0), cv::Vec3d (0, 1, 0)}}, 0.05, 0.1), "x.cross (y).dot (normal) > 0", kVpd);
}

// Detections on several threads at once agree with one on its own, also
// when they share the cube faces' samplers: two of one size, which start
// with different faces and build them for each other, and one of another
// size, which gets faces of its own.
TEST (VpdDetect, ThreadDetectionsAreIndependent) {
	// OpenCV's own worker pool is not built for the thread checker: its loops
	// run on the calling threads here, so only our threads run side by side.
	const int pool = cv::getNumThreads ();
	cv::setNumThreads (0);
	const std::unique_ptr<const int, void (*) (const int *)> restore (&pool, [] (const int *n) { cv::setNumThreads (*n); });
	const cv::Matx33d room = rotation (cv::Vec3d (1, 0, 0), 25 * kDeg) * rotation (cv::Vec3d (0, 0, 1), 40 * kDeg);
	const cv::Mat mats[2] = {render_room (room, 2000, 1000), render_room (room, 2040, 1000)};
	Axes expected[2];
	for (int m = 0; m < 2; m++) {
		ColorImage alone = image_of (mats[m]);
		expected[m] = Ardan::VPDProc::image_vpd (alone);
	}
	PANO::CubeFaceSamplers shared;
	const int of[3] = {0, 0, 1};
	std::vector<Axes> results (3);
	std::vector<std::thread> threads;
	for (int t = 0; t < 3; t++)
		threads.emplace_back ([&, t] () {
			ColorImage image = image_of (mats[of[t]]);
			results[t] = Ardan::VPDProc::image_vpd (image, shared);
		});
	for (auto &i : threads)
		i.join ();
	for (int t = 0; t < 3; t++)
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++)
				EXPECT_EQ (results[t][i][k], expected[of[t]][i][k]) << "thread " << t;
}

} // namespace
