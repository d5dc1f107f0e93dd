#include "VPDProc/pano_estimate.hpp"
#include "kelo_test.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using PANO::Classified;
using PANO::Line;
using Arc = Line<cv::Vec3d>;
using Labeled = Classified<Arc, int>;

constexpr const char *kEstimate = "Ardan_Common/VPDProc/pano_estimate";
constexpr double kPi = 3.141592653589793;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN ();
constexpr double kDeg = kPi / 180;

cv::Vec3d unit (const cv::Vec3d &v) {
	return v / std::sqrt (v.dot (v));
}

::testing::AssertionResult vec_near (const cv::Vec3d &a, const cv::Vec3d &b, double tolerance) {
	for (int i = 0; i < 3; i++)
		if (!(std::fabs (a[i] - b[i]) <= tolerance))
			return ::testing::AssertionFailure () << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") is not (" << b[0] << ", " << b[1] << ", " << b[2] << ")";
	return ::testing::AssertionSuccess ();
}

// The direction at longitude lon and latitude lat (radians).
cv::Vec3d at (double lon, double lat) {
	return cv::Vec3d (std::cos (lon) * std::cos (lat), std::sin (lon) * std::cos (lat), std::sin (lat));
}

std::vector<Labeled> labeled (const std::vector<Arc> &arcs) {
	std::vector<Labeled> ret;
	for (const auto &arc : arcs)
		ret.push_back ({-1, arc});
	return ret;
}

// A room seen from inside: segments along three orthogonal axes (axis 0 is
// the room's vertical), each drawn at a random place, with endpoint noise
// (radians) and random clutter arcs.
struct Room {
	std::vector<cv::Vec3d> axes;
	std::vector<Labeled> lines;
	std::vector<int> truth;
};

Room make_room (double yaw, double tilt, int perAxis, int clutter, double noise, unsigned seed) {
	const cv::Matx33d rz (std::cos (yaw), -std::sin (yaw), 0, std::sin (yaw), std::cos (yaw), 0, 0, 0, 1);
	const cv::Matx33d rx (1, 0, 0, 0, std::cos (tilt), -std::sin (tilt), 0, std::sin (tilt), std::cos (tilt));
	const cv::Matx33d r = rx * rz;
	Room room;
	room.axes = {r * cv::Vec3d (0, 0, 1), r * cv::Vec3d (1, 0, 0), r * cv::Vec3d (0, 1, 0)};
	std::mt19937 random (seed);
	std::uniform_real_distribution<double> box (-3, 3);
	std::uniform_real_distribution<double> length (0.4, 1.5);
	std::normal_distribution<double> jitter (0, noise);
	const auto jittered = [&] (const cv::Vec3d &v) {
		return unit (unit (v) + cv::Vec3d (jitter (random), jitter (random), jitter (random)));
	};
	for (int k = 0; k < 3; k++) {
		for (int count = 0; count < perAxis;) {
			const cv::Vec3d p (box (random), box (random), box (random) * 0.5);
			if (std::sqrt (p.dot (p)) < 1)
				continue;
			const cv::Vec3d a = jittered (p);
			const cv::Vec3d b = jittered (p + length (random) * room.axes[k]);
			const cv::Vec3d n = PANO::NormalOfLine ({a, b});
			// unambiguous: far from the other axes' circles and from its own axis
			bool clear = PANO::AngleBetweenDirections (a, b) > 5 * kDeg;
			for (int j = 0; j < 3; j++)
				if (j != k)
					clear = clear && std::fabs (n.dot (room.axes[j])) > std::sin (25 * kDeg);
			clear = clear && PANO::AngleBetweenLines (a, room.axes[k]) > 20 * kDeg && PANO::AngleBetweenLines (b, room.axes[k]) > 20 * kDeg;
			if (!clear)
				continue;
			room.lines.push_back ({-1, {a, b}});
			room.truth.push_back (k);
			count++;
		}
	}
	std::normal_distribution<double> gauss (0, 1);
	for (int i = 0; i < clutter; i++) {
		const cv::Vec3d a = unit (cv::Vec3d (gauss (random), gauss (random), gauss (random)));
		const cv::Vec3d b = unit (a + 0.3 * unit (cv::Vec3d (gauss (random), gauss (random), gauss (random))));
		room.lines.push_back ({-1, {a, b}});
		room.truth.push_back (-1);
	}
	return room;
}

// -------------------------------------------------------------------------
// Geometric routines

TEST (VanishingGeometry, AnglesAndNearestDirection) {
	struct Case {
		cv::Vec3d a, b;
		double directions, lines;
	};
	const Case cases[] = {
		{{1, 0, 0}, {2, 0, 0}, 0, 0},
		{{1, 0, 0}, {-1, 0, 0}, kPi, 0},
		{{1, 0, 0}, {0, 3, 0}, kPi / 2, kPi / 2},
		{{1, 0, 0}, {1, 1, 0}, kPi / 4, kPi / 4},
		{{1, 0, 0}, {-1, 1, 0}, 3 * kPi / 4, kPi / 4},
		// within 1e-9 of parallel counts as parallel for directions
		{{1, 0, 0}, {1, 1e-5, 0}, 0, 1e-5},
		{{1, 0, 0}, {-1, 1e-5, 0}, kPi, 1e-5},
	};
	for (const auto &c : cases) {
		EXPECT_NEAR (PANO::AngleBetweenDirections (c.a, c.b), c.directions, 1e-9);
		EXPECT_NEAR (PANO::AngleBetweenLines (c.a, c.b), c.lines, 1e-9);
	}
	EXPECT_EQ (PANO::AngleBetweenDirections ({1, 0, 0}, {1, 1e-5, 0}), 0.0);

	EXPECT_EQ (PANO::FindNearestDirection ({}, {0, 0, 1}), -1);
	// the first of equal angles wins; opposite directions count as equal
	EXPECT_EQ (PANO::FindNearestDirection ({{1, 0, 0}, {0, 0, -1}, {0, 0, 1}}, {0, 0, 1}), 1);
	EXPECT_EQ (PANO::FindNearestDirection ({{1, 0, 0}, {0, 1, 0}}, {1, 1, 0}), 0);
	EXPECT_EQ (PANO::FindNearestDirection ({{1, 0, 0}, {0.1, 0, 1}, {0, 0.05, 1}}, {0, 0, 1}), 2);

	EXPECT_EQ (PANO::UnOrthogonality ({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0.0);
	EXPECT_EQ (PANO::UnOrthogonality ({1, 0, 0}, {0, 0, 0}, {0, 0, 1}), 0.0);
	EXPECT_NEAR (PANO::UnOrthogonality ({1, 0, 0}, {0.6, 0.8, 0}, {0, 0.6, 0.8}), std::sqrt (0.36 + 0.48 * 0.48), 1e-15);
}

TEST (VanishingGeometry, ClosestPoints) {
	const Arc segment {{0, 0, 0}, {2, 0, 0}};
	struct Case {
		cv::Vec3d p;
		double distance, t;
	};
	const Case cases[] = {
		{{1, 1, 0}, 1, 0.5},
		{{-1, 0, 1}, std::sqrt (2.0), 0},
		{{3, 0, 0}, 1, 1},
	};
	for (const auto &c : cases) {
		const auto [distance, t, q] = PANO::ClosestPointOnSegment (c.p, segment);
		EXPECT_NEAR (distance, c.distance, 1e-15);
		EXPECT_EQ (t, c.t);
		EXPECT_TRUE (vec_near (q, segment.first + c.t * (segment.second - segment.first), 0));
	}
	// a segment of no length is its endpoint, not a not-a-number
	const auto [distance, t, q] = PANO::ClosestPointOnSegment ({0, 3, 4}, {{0, 0, 0}, {0, 0, 0}});
	EXPECT_EQ (distance, 5.0);
	EXPECT_EQ (t, 0.0);

	{
		const auto [d, s, p1, u, p2] = PANO::ClosestPointsOfSegments ({{-1, 0, 0}, {1, 0, 0}}, {{0, -1, 1}, {0, 1, 1}});
		EXPECT_NEAR (d, 1, 1e-15);
		EXPECT_NEAR (s, 0.5, 1e-15);
		EXPECT_NEAR (u, 0.5, 1e-15);
		EXPECT_TRUE (vec_near (p1, {0, 0, 0}, 1e-15));
		EXPECT_TRUE (vec_near (p2, {0, 0, 1}, 1e-15));
	}
	{
		// clamped at both ends
		const auto [d, s, p1, u, p2] = PANO::ClosestPointsOfSegments ({{0, 0, 0}, {1, 0, 0}}, {{3, 1, 0}, {5, 1, 0}});
		EXPECT_NEAR (d, std::sqrt (5.0), 1e-15);
		EXPECT_EQ (s, 1.0);
		EXPECT_EQ (u, 0.0);
	}
	{
		// parallel, and a point against a segment
		const auto [d, s, p1, u, p2] = PANO::ClosestPointsOfSegments ({{0, 0, 0}, {1, 0, 0}}, {{0, 2, 0}, {1, 2, 0}});
		EXPECT_NEAR (d, 2, 1e-15);
		const auto [d2, s2, q1, u2, q2] = PANO::ClosestPointsOfSegments ({{0.5, 1, 0}, {0.5, 1, 0}}, {{0, 0, 0}, {1, 0, 0}});
		EXPECT_NEAR (d2, 1, 1e-15);
		EXPECT_NEAR (u2, 0.5, 1e-15);
	}
}

// -------------------------------------------------------------------------
// Histogram

TEST (VanishingHistogram, BinsWrapAndVotes) {
	struct Case {
		cv::Vec3d d;
		int row, column;
	};
	// exact axes land just below their bin boundary: pi * n / pi rounds low
	const Case cases[] = {
		{{1, 0, 0}, 499, 249},
		{{0, 1, 0}, 750, 249},
		{{0, -1, 0}, 249, 249},
		{{-1, -0.0, 0}, 0, 249},
		{{-1, 0, 0}, 999, 249},
		{{0, 0, -1}, 499, 0},
		{{0, 0, 1}, 499, 499},
		{{0, 0, 0}, 499, 0},
		{{1, 0, 1}, 499, 375},
		{at (0.01, 0.01), 501, 251},
	};
	for (const auto &c : cases) {
		const cv::Vec2i bin = PANO::BinOfDirection (c.d, 1000, 500);
		EXPECT_EQ (bin[0], c.row) << c.d;
		EXPECT_EQ (bin[1], c.column) << c.d;
	}
	// a bin's direction is its centre (the lower corner put every peak half a
	// bin low on both axes), so it lies well inside its own bin
	const double half = kPi / 1000;
	EXPECT_TRUE (vec_near (PANO::DirectionOfBin (500, 250, 1000, 500), at (half, half), 1e-15));
	EXPECT_TRUE (vec_near (PANO::DirectionOfBin (0, 0, 1000, 500), at (half - kPi, half - kPi / 2), 1e-15));
	EXPECT_TRUE (vec_near (PANO::DirectionOfBin (999, 499, 1000, 500), at (kPi - half, kPi / 2 - half), 1e-15));
	for (const cv::Vec2i &bin : {cv::Vec2i (0, 0), cv::Vec2i (999, 499), cv::Vec2i (500, 250), cv::Vec2i (123, 321), cv::Vec2i (750, 0)})
		EXPECT_EQ (PANO::BinOfDirection (PANO::DirectionOfBin (bin[0], bin[1], 1000, 500), 1000, 500), bin);

	// zero and non-finite directions cast no vote
	const cv::Mat_<float> votes = PANO::VoteDirectionHistogram ({{1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {kNan, 0, 1}, {0, 1, 0}}, 1000, 500);
	EXPECT_EQ (votes.rows, 1000);
	EXPECT_EQ (votes.cols, 500);
	EXPECT_EQ (cv::sum (votes)[0], 3.0);
	EXPECT_EQ (votes (499, 249), 2.0f);
	EXPECT_EQ (votes (750, 249), 1.0f);

	EXPECT_KELO_ASSERT (PANO::VoteDirectionHistogram ({}, 0, 500), "nLon > 0 && nLat > 0", kEstimate);
	EXPECT_KELO_ASSERT (PANO::BinOfDirection ({1, 0, 0}, 1000, -1), "nLon > 0 && nLat > 0", kEstimate);
	EXPECT_KELO_ASSERT (PANO::FindOrthogonalPrinicipleDirections ({}, 65536, 65536, false, {0, 0, 1}), "__int64 (nLon) * nLat <= __int64 (OPENCV_SIZE_MAX)", kEstimate);
}

TEST (VanishingIntersections, PairsInOrder) {
	// circles: xy plane, xz plane, the xy plane again (reversed), yz plane
	const std::vector<Arc> lines = {
		{{1, 0, 0}, {0, 1, 0}},
		{{1, 0, 0}, {0, 0, 1}},
		{{0, 1, 0}, {1, 0, 0}},
		{{0, 1, 0}, {0, 0, 1}},
		{{0, 0, 1}, {0, 0, 1}},
		{{kNan, 0, 1}, {0, 0, 1}},
	};
	std::vector<std::pair<int, int>> pairs;
	const std::vector<cv::Vec3d> c = PANO::ComputeLineIntersections (lines, &pairs, kPi);
	const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
	EXPECT_EQ (pairs, expected);
	ASSERT_EQ (c.size (), 5u);
	// normals z, -y, -z, x: z x -y = x, z x x = y, -y x -z = x, -y x x = z, -z x x = -y
	EXPECT_TRUE (vec_near (c[0], {1, 0, 0}, 1e-15));
	EXPECT_TRUE (vec_near (c[1], {0, 1, 0}, 1e-15));
	EXPECT_TRUE (vec_near (c[2], {1, 0, 0}, 1e-15));
	EXPECT_TRUE (vec_near (c[3], {0, 0, 1}, 1e-15));
	EXPECT_TRUE (vec_near (c[4], {0, -1, 0}, 1e-15));
	EXPECT_TRUE (PANO::ComputeLineIntersections ({}, nullptr, kPi).empty ());
	EXPECT_TRUE (PANO::ComputeLineIntersections ({lines[0]}, nullptr, kPi).empty ());

	// with a separation below pi, pairs whose chords meet are skipped
	pairs.clear ();
	const std::vector<Arc> two = {{{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}};
	EXPECT_EQ (PANO::ComputeLineIntersections (two, &pairs, kPi).size (), 3u);
	EXPECT_TRUE (PANO::ComputeLineIntersections (two, nullptr, 0.1).empty ());
	const std::vector<Arc> apart = {{{1, 0, 0}, unit ({1, 0.1, 0})}, {{0, 0, 1}, unit ({0, 0.1, 1})}};
	EXPECT_EQ (PANO::ComputeLineIntersections (apart, nullptr, 0.1).size (), 1u);
}

// -------------------------------------------------------------------------
// Orthogonal directions

// The fixed triple keeps its values although bins and scans are centred.
TEST (VanishingDirections, NoCandidatesGiveTheFixedTriple) {
	for (const std::vector<cv::Vec3d> &candidates : {std::vector<cv::Vec3d> {}, std::vector<cv::Vec3d> {{0, 0, 0}, {kNan, 1, 0}}}) {
		const std::vector<cv::Vec3d> vps = PANO::FindOrthogonalPrinicipleDirections (candidates, 1000, 500, true, {0, 0, 1});
		ASSERT_EQ (vps.size (), 3u);
		EXPECT_TRUE (vec_near (vps[0], {0, 0, -1}, 0));
		EXPECT_TRUE (vec_near (vps[1], {-1, 0, 0}, 0));
		EXPECT_TRUE (vec_near (vps[2], {0, 1, 0}, 0));
	}
}

TEST (VanishingDirections, SingleCandidateTakesTheFirstEqualPair) {
	const cv::Vec3d candidate = unit ({0.1, 0.2, 0.97});
	const std::vector<cv::Vec3d> vps = PANO::FindOrthogonalPrinicipleDirections ({candidate}, 1000, 500, true, {0, 0, 1});
	ASSERT_EQ (vps.size (), 3u);
	const cv::Vec2i bin = PANO::BinOfDirection (candidate, 1000, 500);
	const cv::Vec3d peak = PANO::DirectionOfBin (bin[0], bin[1], 1000, 500);
	EXPECT_TRUE (vec_near (vps[0], peak, 0));
	// every orthogonal pair lies far from the single vote: all sums are 0
	// and the first longitude (the centre of the first row) wins
	const double theta = kPi / 1000 - kPi;
	const double phi = -std::atan ((peak[0] * std::cos (theta) + peak[1] * std::sin (theta)) / peak[2]);
	const cv::Vec3d d (std::cos (theta) * std::cos (phi), std::sin (theta) * std::cos (phi), std::sin (phi));
	EXPECT_TRUE (vec_near (vps[1], d, 0));
	EXPECT_TRUE (vec_near (vps[2], peak.cross (d), 0));
}

TEST (VanishingDirections, HorizontalPeakMovesTheVerticalFirst) {
	std::vector<cv::Vec3d> candidates;
	for (int i = 0; i < 50; i++)
		candidates.push_back (at (0.3 + 0.001 * i, 0.001 * (i % 5)));
	const std::vector<cv::Vec3d> vps = PANO::FindOrthogonalPrinicipleDirections (candidates, 1000, 500, false, {0, 0, 1});
	ASSERT_EQ (vps.size (), 3u);
	EXPECT_LT (PANO::AngleBetweenLines (vps[0], {0, 0, 1}), 0.01);
	EXPECT_LT (PANO::AngleBetweenLines (vps[1], at (0.32, 0.002)), 0.01);
	EXPECT_LT (PANO::UnOrthogonality (vps[0], vps[1], vps[2]), 1e-12);
}

// Room yaws spread evenly over one bin (0.36 degrees) at several places: the
// horizontal direction found is the centre of the yaw's bin, so the signed
// errors stay within half a bin and cancel; lower corners lean by half a bin.
TEST (VanishingDirections, HorizontalDirectionWithoutLean) {
	const double bin = 2 * kPi / 1000;
	double sum = 0;
	int count = 0;
	for (const double base : {-2.9, -1.0, 0.2, 1.3, 2.6}) {
		for (int k = 0; k < 16; k++) {
			const double yaw = base + (k + 0.5) / 16 * bin;
			std::vector<cv::Vec3d> candidates;
			for (int i = 0; i < 60; i++)
				candidates.push_back (at (0.1 * i, kPi / 2 - 0.004));
			for (int m = 0; m < 4; m++)
				for (int i = 0; i < 30; i++)
					candidates.push_back (at (yaw + m * kPi / 2, 0.002 * (i % 3)));
			const std::vector<cv::Vec3d> vps = PANO::FindOrthogonalPrinicipleDirections (candidates, 1000, 500, false, {0, 0, 1});
			ASSERT_EQ (vps.size (), 3u);
			EXPECT_LT (PANO::AngleBetweenLines (vps[0], {0, 0, 1}), 0.01);
			double error = std::fmod (std::atan2 (vps[1][1], vps[1][0]) - yaw + 4 * kPi, kPi / 2);
			if (error > kPi / 4)
				error -= kPi / 2;
			EXPECT_LE (std::fabs (error), bin / 2 + 1e-9) << "yaw " << yaw;
			sum += error;
			count++;
		}
	}
	EXPECT_LT (std::fabs (sum / count), 0.01 * kDeg);
}

TEST (VanishingDirections, ExtraPairsAroundTheVertical) {
	// a vertical cluster and horizontal clusters at 0 and 90 degrees, plus one
	// more horizontal cluster at the given longitude
	const auto directions = [] (double extra, int strength) {
		std::vector<cv::Vec3d> ret;
		for (int i = 0; i < 40; i++) {
			const double jitter = 0.0005 * (i % 4);
			ret.push_back (at (0.2 + jitter, 1.45));
			ret.push_back (at (jitter, jitter));
			ret.push_back (at (kPi / 2 + jitter, jitter));
			ret.push_back (at (-kPi / 2 + jitter, -jitter));
			ret.push_back (at (kPi + jitter, -jitter));
		}
		for (int i = 0; i < strength; i++) {
			const double jitter = 0.0005 * (i % 4);
			ret.push_back (at (extra + jitter, jitter));
			ret.push_back (at (extra + kPi / 2 + jitter, jitter));
			ret.push_back (at (extra - kPi / 2 + jitter, -jitter));
			ret.push_back (at (extra + kPi + jitter, -jitter));
		}
		return ret;
	};
	// 45 degrees from both axes: added as (d, e)
	std::vector<cv::Vec3d> vps = PANO::FindOrthogonalPrinicipleDirections (directions (kPi / 4, 40), 1000, 500, true, {0, 0, 1});
	ASSERT_EQ (vps.size (), 5u);
	// the pair is orthogonal to the tilted vertical, so a few degrees off the equator
	EXPECT_LT (PANO::AngleBetweenLines (vps[3], at (kPi / 4, 0)), 0.06);
	EXPECT_LT (PANO::AngleBetweenLines (vps[4], at (-kPi / 4, 0)), 0.06);
	EXPECT_LT (std::fabs (vps[3].dot (vps[4])), 1e-12);
	EXPECT_LT (std::fabs (vps[3].dot (vps[0])), 1e-12);
	// without addPairs, or within 30 degrees of an axis however strong, or too weak: none
	EXPECT_EQ (PANO::FindOrthogonalPrinicipleDirections (directions (kPi / 4, 40), 1000, 500, false, {0, 0, 1}).size (), 3u);
	vps = PANO::FindOrthogonalPrinicipleDirections (directions (20 * kDeg, 400), 1000, 500, true, {0, 0, 1});
	EXPECT_EQ (vps.size (), 3u);
	EXPECT_EQ (PANO::FindOrthogonalPrinicipleDirections (directions (kPi / 4, 5), 1000, 500, true, {0, 0, 1}).size (), 3u);
}

TEST (VanishingOrder, NearestThenOrthogonal) {
	struct Case {
		std::vector<cv::Vec3d> vps;
		std::vector<int> order;
	};
	const cv::Vec3d x (1, 0, 0), y (0, 1, 0), z (0, 0, 1), xy = unit ({1, 1, 0}), xz = unit ({1, 0, 1});
	const Case cases[] = {
		{{x}, {0}},
		{{x, y, z}, {2, 1, 0}},
		{{x, xy, z, unit ({1, -1, 0})}, {2, 1, 3, 0}},
		{{z, x, y}, {0, 1, 2}},
		// position 1 takes the first direction orthogonal to the vertical
		{{xz, z, xy, x, y}, {1, 2, 0, 3, 4}},
		// position 2 needs one orthogonal to both
		{{xy, z, x, xz, unit ({1, -1, 0})}, {1, 0, 4, 3, 2}},
		// no orthogonal direction: positions stay
		{{xz, z, unit ({1, 0, 2})}, {1, 0, 2}},
		// opposite up counts as nearest
		{{x, -z}, {1, 0}},
	};
	for (const auto &c : cases) {
		std::vector<cv::Vec3d> vps = c.vps;
		const std::vector<int> order = PANO::OrderVanishingPoints (vps, z);
		EXPECT_EQ (order, c.order);
		for (std::size_t i = 0; i < vps.size (); i++)
			EXPECT_EQ (vps[i], c.vps[order[i]]);
	}
	std::vector<cv::Vec3d> empty;
	EXPECT_KELO_ASSERT (PANO::OrderVanishingPoints (empty, z), "vps.size () >= 1", kEstimate);
	// no nearest direction at all (not finite): the order stays
	std::vector<cv::Vec3d> broken = {{kNan, 0, 0}, {0, kNan, 0}};
	EXPECT_EQ (PANO::OrderVanishingPoints (broken, z), (std::vector<int> {0, 1}));
}

// -------------------------------------------------------------------------
// Line scores

// A line on the equator from longitude 0 to 20 degrees, and directions at
// angle N above its plane, at longitude 120 and 200 degrees (far from it).
double angle_of_score (double score) {
	return kPi / 3 * 0.1 * std::sqrt (-2 * std::log (score));
}

TEST (VanishingScores, GaussianChordAndCutoff) {
	std::vector<Labeled> lines = labeled ({{at (0, 0), at (20 * kDeg, 0)}});
	const std::vector<cv::Vec3d> vps = {
		at (120 * kDeg, 6 * kDeg), // one standard deviation
		at (120 * kDeg, 0), // on the circle
		at (200 * kDeg, 61 * kDeg), // beyond maxAngle
		at (10 * kDeg, 0), // on the line itself
		at (190 * kDeg, 0), // opposite of a point on the line
		at (10 * kDeg, 9.9 * kDeg), // within the chord distance
		at (10 * kDeg, 10.1 * kDeg), // just outside it
	};
	const cv::Mat_<double> s = PANO::ComputeLineVanishingPointScores (lines, vps, kPi / 3, 0.1, 0.8, 10 * kDeg, 0.1);
	ASSERT_EQ (s.rows, 1);
	ASSERT_EQ (s.cols, 7);
	EXPECT_NEAR (s (0, 0), std::exp (-0.5), 1e-12);
	EXPECT_NEAR (s (0, 1), 1.0, 1e-15);
	EXPECT_EQ (s (0, 2), 0.0);
	EXPECT_EQ (s (0, 3), -1.0);
	EXPECT_EQ (s (0, 4), -1.0);
	EXPECT_EQ (s (0, 5), -1.0);
	EXPECT_GT (s (0, 6), 0.0);
	EXPECT_EQ (lines[0].clazz, 1);
	// a negative minSegmentAngle turns the chord test off
	const cv::Mat_<double> t = PANO::ComputeLineVanishingPointScores (lines, vps, kPi / 3, 0.1, 0.8, -1, 0.1);
	EXPECT_NEAR (t (0, 3), 1.0, 1e-15);
}

TEST (VanishingScores, ClassificationRules) {
	struct Case {
		std::vector<double> scores;
		double margin;
		int clazz;
	};
	const Case cases[] = {
		{{0.85, 0.8}, 0.1, -1},
		{{0.85, 0.8}, 0.0, 0},
		{{0.8, 0.95}, 0.1, 1},
		{{0.79}, 0.1, -1},
		{{0.81}, 0.1, 0},
		// equal best scores: the first one when no margin is asked
		{{0.9, 0.9, 0.2}, 0.0, 0},
		{{0.9, 0.9, 0.2}, 0.1, -1},
	};
	for (const auto &c : cases) {
		std::vector<Labeled> lines = labeled ({{at (0, 0), at (20 * kDeg, 0)}});
		std::vector<cv::Vec3d> vps;
		for (std::size_t j = 0; j < c.scores.size (); j++)
			vps.push_back (at ((120 + 20 * double (j)) * kDeg, angle_of_score (c.scores[j])));
		const cv::Mat_<double> s = PANO::ComputeLineVanishingPointScores (lines, vps, kPi / 3, 0.1, 0.8, 10 * kDeg, c.margin);
		for (std::size_t j = 0; j < c.scores.size (); j++)
			EXPECT_NEAR (s (0, int (j)), c.scores[j], 1e-12);
		EXPECT_EQ (lines[0].clazz, c.clazz) << c.scores[0] << " margin " << c.margin;
	}
	// a line without a great circle scores not-a-number and stays unclassified
	std::vector<Labeled> lines = labeled ({{at (0, 0), at (0, 0)}, {{kNan, 0, 0}, at (0, 1)}, {at (0, 0), at (20 * kDeg, 0)}});
	lines[0].clazz = 5;
	const cv::Mat_<double> s = PANO::ComputeLineVanishingPointScores (lines, {at (120 * kDeg, 0), at (0, 0)}, kPi / 3, 0.1, 0.8, 10 * kDeg, 0.1);
	EXPECT_TRUE (std::isnan (s (0, 0)) && std::isnan (s (0, 1)) && std::isnan (s (1, 0)));
	EXPECT_EQ (lines[0].clazz, -1);
	EXPECT_EQ (lines[1].clazz, -1);
	EXPECT_EQ (lines[2].clazz, 0);
	// a zero or not finite direction scores not-a-number and takes no part
	std::vector<Labeled> one = labeled ({{at (0, 0), at (20 * kDeg, 0)}});
	const cv::Mat_<double> partial = PANO::ComputeLineVanishingPointScores (one, {{0, 0, 0}, {kNan, 0, 1}, at (120 * kDeg, angle_of_score (0.9))}, kPi / 3, 0.1, 0.8, 10 * kDeg, 0.1);
	EXPECT_TRUE (std::isnan (partial (0, 0)) && std::isnan (partial (0, 1)));
	EXPECT_NEAR (partial (0, 2), 0.9, 1e-12);
	EXPECT_EQ (one[0].clazz, 2);
	// no direction: no class
	const cv::Mat_<double> none = PANO::ComputeLineVanishingPointScores (lines, {}, kPi / 3, 0.1, 0.8, 10 * kDeg, 0.1);
	EXPECT_EQ (none.rows, 3);
	EXPECT_EQ (none.cols, 0);
	EXPECT_EQ (lines[2].clazz, -1);
}

// -------------------------------------------------------------------------
// The whole estimate

// Index of the estimated direction along each true axis; -1 when none lies
// within tolerance (radians).
std::vector<int> match_axes (const std::vector<cv::Vec3d> &vps, const std::vector<cv::Vec3d> &axes, double tolerance) {
	std::vector<int> ret;
	for (const auto &axis : axes) {
		int found = -1;
		for (std::size_t j = 0; j < vps.size (); j++)
			if (PANO::AngleBetweenLines (vps[j], axis) < tolerance)
				found = int (j);
		ret.push_back (found);
	}
	return ret;
}

TEST (VanishingEstimate, SyntheticRooms) {
	struct Case {
		double yaw, tilt;
		int perAxis, clutter;
		double noise;
	};
	const Case cases[] = {
		{0.4, 0.08, 25, 0, 0},
		{1.1, -0.05, 30, 20, 0.001},
		{-2.0, 0.15, 40, 40, 0.002},
		{0.7, 0, 30, 10, 0.001},
		{0, 0, 30, 10, 0.001},
	};
	unsigned seed = 7;
	for (const auto &c : cases) {
		Room room = make_room (c.yaw, c.tilt, c.perAxis, c.clutter, c.noise, seed++);
		cv::Mat_<double> scores;
		const std::vector<cv::Vec3d> vps = PANO::EstimateVanishingPointsAndClassifyLines (room.lines, &scores, true);
		ASSERT_GE (vps.size (), 3u);
		// vertical first, the triple orthogonal, each axis found
		EXPECT_LT (PANO::AngleBetweenLines (vps[0], room.axes[0]), 1 * kDeg) << "yaw " << c.yaw;
		EXPECT_LT (PANO::UnOrthogonality (vps[0], vps[1], vps[2]), 1e-9);
		const std::vector<int> found = match_axes ({vps[0], vps[1], vps[2]}, room.axes, 1 * kDeg);
		EXPECT_EQ (found[0], 0);
		EXPECT_NE (found[1], -1);
		EXPECT_NE (found[2], -1);
		EXPECT_NE (found[1], found[2]);
		// every line along an axis carries that axis's class
		EXPECT_EQ (scores.rows, int (room.lines.size ()));
		EXPECT_EQ (scores.cols, int (vps.size ()));
		for (std::size_t i = 0; i < room.lines.size (); i++) {
			if (room.truth[i] >= 0) {
				EXPECT_EQ (room.lines[i].clazz, found[room.truth[i]]) << "line " << i << " yaw " << c.yaw;
			}
		}
	}
}

TEST (VanishingEstimate, NoLinesAndOneCircleGiveTheFixedTriple) {
	std::vector<Labeled> none;
	cv::Mat_<double> scores;
	std::vector<cv::Vec3d> vps = PANO::EstimateVanishingPointsAndClassifyLines (none, &scores, true);
	ASSERT_EQ (vps.size (), 3u);
	EXPECT_TRUE (vec_near (vps[0], {0, 0, -1}, 1e-15));
	EXPECT_TRUE (vec_near (vps[1], {-1, 0, 0}, 1e-15));
	EXPECT_TRUE (vec_near (vps[2], {0, 1, 0}, 1e-15));
	EXPECT_EQ (scores.rows, 0);
	EXPECT_EQ (scores.cols, 3);

	// arcs of one great circle never intersect: same triple, every line scored
	const cv::Vec3d n = unit ({0.2, -0.3, 0.9});
	const auto onCircle = [&] (double lon) { return unit (at (lon, 0.3) - at (lon, 0.3).dot (n) * n); };
	std::vector<Labeled> circle = labeled ({{onCircle (0), onCircle (0.3)}, {onCircle (0.5), onCircle (0.9)}, {onCircle (2.4), onCircle (1.4)}});
	vps = PANO::EstimateVanishingPointsAndClassifyLines (circle, &scores, false);
	ASSERT_EQ (vps.size (), 3u);
	EXPECT_TRUE (vec_near (vps[0], {0, 0, -1}, 1e-15));
	EXPECT_TRUE (vec_near (vps[1], {-1, 0, 0}, 1e-15));
	EXPECT_EQ (scores.rows, 3);
}

TEST (VanishingEstimate, OneDirectionOnly) {
	// vertical lines only, slightly tilted: the vertical is found and every
	// line is classified with it; the horizontal pair is the first of equals
	Room room = make_room (0.3, 0.1, 30, 0, 0, 3);
	std::vector<Labeled> lines (room.lines.begin (), room.lines.begin () + 30);
	ASSERT_EQ (room.truth[29], 0);
	const std::vector<cv::Vec3d> vps = PANO::EstimateVanishingPointsAndClassifyLines (lines, nullptr, true);
	ASSERT_EQ (vps.size (), 3u);
	EXPECT_LT (PANO::AngleBetweenLines (vps[0], room.axes[0]), 1 * kDeg);
	EXPECT_LT (PANO::UnOrthogonality (vps[0], vps[1], vps[2]), 1e-9);
	const cv::Vec3d p = vps[0];
	const double theta = kPi / 1000 - kPi;
	const double phi = -std::atan ((p[0] * std::cos (theta) + p[1] * std::sin (theta)) / p[2]);
	const cv::Vec3d d (std::cos (theta) * std::cos (phi), std::sin (theta) * std::cos (phi), std::sin (phi));
	EXPECT_TRUE (vec_near (vps[1], d, 0));
	EXPECT_TRUE (vec_near (vps[2], p.cross (d), 0));
	for (const auto &line : lines)
		EXPECT_EQ (line.clazz, 0);
}

TEST (VanishingEstimate, BrokenLinesTakeNoPart) {
	Room room = make_room (0.9, 0.05, 20, 10, 0.001, 11);
	std::vector<Labeled> lines = room.lines;
	const std::vector<cv::Vec3d> clean = PANO::EstimateVanishingPointsAndClassifyLines (lines, nullptr, true);
	std::vector<Labeled> broken = room.lines;
	broken.push_back ({7, {{kNan, 0, 1}, {0, 1, 0}}});
	broken.push_back ({7, {{0, 1, 0}, {0, 1, 0}}});
	broken.push_back ({7, {{0, 1, 0}, {0, 0, 0}}});
	cv::Mat_<double> scores;
	const std::vector<cv::Vec3d> vps = PANO::EstimateVanishingPointsAndClassifyLines (broken, &scores, true);
	EXPECT_EQ (vps, clean);
	for (std::size_t i = 0; i < lines.size (); i++)
		EXPECT_EQ (broken[i].clazz, lines[i].clazz);
	for (std::size_t i = lines.size (); i < broken.size (); i++)
		EXPECT_EQ (broken[i].clazz, -1);
}

TEST (VanishingEstimate, ThreadsShareNothing) {
	const Room room = make_room (0.5, 0.07, 20, 10, 0.001, 5);
	std::vector<Labeled> serial = room.lines;
	const std::vector<cv::Vec3d> expected = PANO::EstimateVanishingPointsAndClassifyLines (serial, nullptr, true);
	std::vector<std::vector<cv::Vec3d>> results (4);
	std::vector<std::vector<Labeled>> lines (4, room.lines);
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; i++)
		threads.emplace_back ([&, i] () { results[i] = PANO::EstimateVanishingPointsAndClassifyLines (lines[i], nullptr, true); });
	for (auto &thread : threads)
		thread.join ();
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ (results[i], expected);
		for (std::size_t k = 0; k < serial.size (); k++)
			EXPECT_EQ (lines[i][k].clazz, serial[k].clazz);
	}
}

} // namespace
