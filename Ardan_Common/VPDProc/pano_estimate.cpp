/*
 * Finds the main orthogonal directions of a set of line arcs and assigns each line to one of them.
 * EstimateVanishingPointsAndClassifyLines runs the whole path: ComputeLineIntersections turns line
 * pairs into candidate directions, FindOrthogonalPrinicipleDirections votes and searches them,
 * OrderVanishingPoints sorts the result, and ComputeLineVanishingPointScores writes the classes.
 * The classes are indices into the ordered directions, so ordering must precede scoring.
 * Directions act mostly as unsigned lines, which is why votes are gathered at both a direction and
 * its opposite. Degenerate input tends to show up as NaN, and many comparisons are written so that
 * NaN fails them.
 */
#include "VPDProc/pano_estimate.hpp"

#include "kelo_core.hpp"
#include "kelo_math.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace PANO {

namespace {

// Counts are checked against this before they are narrowed to int for indices and matrix sizes.
constexpr std::size_t OPENCV_SIZE_MAX = 2147483647;

double Norm (const cv::Vec3d &v) {
	return std::sqrt (v.dot (v));
}

bool IsFinite (const cv::Vec3d &v) {
	return std::isfinite (v[0]) && std::isfinite (v[1]) && std::isfinite (v[2]);
}

// NaN stays NaN.
double Clamp01 (const double &x) {
	if (x < 0)
		return 0;
	if (x > 1)
		return 1;
	return x;
}

// Wraps into [0, n) from either side.
int Wrap (const __int64 &k, const int &n) {
	if (k >= 0 && k < n)
		return int (k);
	// The remainder of a negative k is negative or zero, hence the added n: with n = 1000, k = -1
	// gives 999 and k = 1000 gives 0.
	return int ((n + k % n) % n);
}

// BinOfDirection for sizes already checked.
cv::Vec2i BinIndex (const cv::Vec3d &d, const int &nLon, const int &nLat) {
	// Both angles depend on ratios of components, so d need not be a unit vector. A longitude of
	// exactly pi computes to row nLon, which Wrap sends to row 0, the same meridian as -pi.
	const double lon = std::atan2 (d[1], d[0]);
	const double lat = std::atan (d[2] / std::sqrt (d[0] * d[0] + d[1] * d[1]));
	const __int64 row = Kelo::MathProc::truncate ((lon + CV_PI) * nLon / CV_PI * 0.5);
	const __int64 column = Kelo::MathProc::truncate ((lat + CV_PI / 2) * nLat / CV_PI);
	return cv::Vec2i (Wrap (row, nLon), Wrap (column, nLat));
}

// The unit direction at longitude theta orthogonal to p, and p x d.
bool OrthogonalPairAt (const cv::Vec3d &p, const double &theta, cv::Vec3d &d, cv::Vec3d &e) {
	// Solves p . d = 0 for the latitude: cos(phi) * (p0 cos(theta) + p1 sin(theta)) + p2 sin(phi)
	// = 0. When both the numerator and p2 are zero the result is NaN, and the return value tells
	// the caller to skip this longitude.
	const double phi = -std::atan ((p[0] * std::cos (theta) + p[1] * std::sin (theta)) / p[2]);
	d = cv::Vec3d (std::cos (theta) * std::cos (phi), std::sin (theta) * std::cos (phi), std::sin (phi));
	e = p.cross (d);
	return IsFinite (d) && IsFinite (e);
}

// The longitudes scanned for orthogonal pairs: the centres of the rows.
double BinCentreLongitude (const int &i, const int &nLon) {
	return (double (i) + 0.5) / nLon * CV_PI * 2 - CV_PI;
}

// Smoothed votes at d, -d, e and -e.
double PairVotes (const cv::Mat_<float> &histogram, const cv::Vec3d &d, const cv::Vec3d &e) {
	const int nLon = histogram.rows;
	const int nLat = histogram.cols;
	double sum = 0;
	// An intersection is stored with just one of its two opposite signs, so a line's support may
	// be split between both bins.
	for (const cv::Vec3d &v : {d, cv::Vec3d (-d), e, cv::Vec3d (-e)}) {
		const cv::Vec2i bin = BinIndex (v, nLon, nLat);
		sum += double (histogram (bin[0], bin[1]));
	}
	return sum;
}

} // namespace

// The limits apply to the cosine, so angles below about 4.5e-5 radians snap to 0; they also keep
// rounding from pushing acos out of its domain. A zero vector gives NaN.
double AngleBetweenDirections (const cv::Vec3d &a, const cv::Vec3d &b) {
	const double c = a.dot (b) / (Norm (a) * Norm (b));
	if (c >= 0.999999999)
		return 0;
	if (c <= -0.999999999)
		return CV_PI;
	return std::acos (c);
}

double AngleBetweenLines (const cv::Vec3d &a, const cv::Vec3d &b) {
	const double c = std::abs (a.dot (b)) / (Norm (a) * Norm (b));
	if (c >= 1)
		return 0;
	return std::acos (c);
}

int FindNearestDirection (const std::vector<cv::Vec3d> &directions, const cv::Vec3d &d) {
	dynamic_assert (directions.size () <= OPENCV_SIZE_MAX);
	int ret = -1;
	// Angles between lines never exceed pi/2, so the first finite one beats this start value. A
	// NaN angle fails the comparison, so -1 also comes back when no direction is usable.
	double best = CV_PI;
	for (std::size_t i = 0; i < directions.size (); i++) {
		const double angle = AngleBetweenLines (directions[i], d);
		if (angle < best) {
			best = angle;
			ret = int (i);
		}
	}
	return ret;
}

// The dot products are not normalised, so a limit such as 0.1 is meaningful just for unit vectors;
// zero vectors would pass as orthogonal.
double UnOrthogonality (const cv::Vec3d &a, const cv::Vec3d &b, const cv::Vec3d &c) {
	const double ab = a.dot (b);
	const double bc = b.dot (c);
	const double ac = a.dot (c);
	return std::sqrt (ab * ab + bc * bc + ac * ac);
}

std::tuple<double, double, cv::Vec3d> ClosestPointOnSegment (const cv::Vec3d &point, const Line<cv::Vec3d> &segment) {
	const cv::Vec3d ab = segment.second - segment.first;
	const double len2 = ab.dot (ab);
	// a segment of no length is its first endpoint
	const double t = len2 == 0 ? 0 : Clamp01 ((point - segment.first).dot (ab) / len2);
	const cv::Vec3d q = segment.first + t * ab;
	return {Norm (point - q), t, q};
}

// Minimises the distance over both parameters: s comes from the unbounded lines and is clamped,
// then t is the best match for that s. For (0,0,0)-(1,0,0) and (2,1,0)-(2,3,0), s = 2 is clamped
// to 1, t = -0.5 is clamped to 0, and the distance is sqrt(2).
std::tuple<double, double, cv::Vec3d, double, cv::Vec3d> ClosestPointsOfSegments (const Line<cv::Vec3d> &segment1, const Line<cv::Vec3d> &segment2) {
	constexpr double ZERO = Kelo::MathProc::zero_threshold ();
	const cv::Vec3d d1 = segment1.second - segment1.first;
	const cv::Vec3d d2 = segment2.second - segment2.first;
	const cv::Vec3d r = segment1.first - segment2.first;
	const double a = d1.dot (d1);
	const double e = d2.dot (d2);
	const double f = d2.dot (r);
	double s = 0;
	double t = 0;
	if (a <= ZERO && e <= ZERO) {
		s = 0;
		t = 0;
	} else if (a <= ZERO) {
		s = 0;
		t = Clamp01 (f / e);
	} else {
		const double c = d1.dot (r);
		if (e <= ZERO) {
			t = 0;
			s = Clamp01 (-c / a);
		} else {
			const double b = d1.dot (d2);
			const double denom = a * e - b * b;
			// parallel segments: any s, take the first endpoint
			s = denom > 0 ? Clamp01 ((b * f - c * e) / denom) : 0;
			t = (b * s + f) / e;
			// Once t is clamped, the earlier s no longer belongs to it and has to be solved again
			// for that endpoint of segment 2.
			if (t < 0) {
				t = 0;
				s = Clamp01 (-c / a);
			} else if (t > 1) {
				t = 1;
				s = Clamp01 ((b - c) / a);
			}
		}
	}
	const cv::Vec3d p1 = segment1.first + s * d1;
	const cv::Vec3d p2 = segment2.first + t * d2;
	return {Norm (p1 - p2), s, p1, t, p2};
}

cv::Vec2i BinOfDirection (const cv::Vec3d &d, int nLon, int nLat) {
	dynamic_assert (nLon > 0 && nLat > 0);
	return BinIndex (d, nLon, nLat);
}

// Inverts BinIndex at the bin centre. With 1000 by 500 bins each spans 0.36 degrees both ways, so
// bin (500, 250) is centred at longitude and latitude 0.18 degrees.
cv::Vec3d DirectionOfBin (int row, int column, int nLon, int nLat) {
	const double lon = (double (row) + 0.5) * (2 * CV_PI) / nLon - CV_PI;
	const double lat = (double (column) + 0.5) * CV_PI / nLat - CV_PI / 2;
	return cv::Vec3d (std::cos (lon) * std::cos (lat), std::sin (lon) * std::cos (lat), std::sin (lat));
}

cv::Mat_<float> VoteDirectionHistogram (const std::vector<cv::Vec3d> &directions, int nLon, int nLat) {
	dynamic_assert (nLon > 0 && nLat > 0);
	dynamic_assert (__int64 (nLon) * nLat <= __int64 (OPENCV_SIZE_MAX));
	cv::Mat_<float> histogram = cv::Mat_<float>::zeros (nLon, nLat);
	for (const cv::Vec3d &d : directions) {
		// These would give a NaN angle, which has no bin. A vector along the Z axis is fine: its
		// division by zero yields infinity and a latitude of +-pi/2.
		if (!IsFinite (d) || (d[0] == 0 && d[1] == 0 && d[2] == 0))
			continue;
		const cv::Vec2i bin = BinIndex (d, nLon, nLat);
		histogram (bin[0], bin[1]) += 1;
	}
	return histogram;
}

std::vector<cv::Vec3d> ComputeLineIntersections (const std::vector<Line<cv::Vec3d>> &lines, std::vector<std::pair<int, int>> *pairs, double minSeparation) {
	dynamic_assert (lines.size () <= OPENCV_SIZE_MAX);
	const std::size_t n = lines.size ();
	std::vector<cv::Vec3d> normals;
	normals.reserve (n);
	for (const auto &line : lines)
		normals.push_back (NormalOfLine (line));
	std::vector<cv::Vec3d> ret;
	// Room for n(n - 1)/2 pairs, 6 for four lines, capped at 2^22 entries so a long list does not
	// claim quadratic memory up front; the vector still grows past the cap when needed.
	ret.reserve (std::min (n * (n - (n > 0)) / 2, std::size_t (1) << 22));
	for (std::size_t i = 0; i < n; i++) {
		for (std::size_t j = i + 1; j < n; j++) {
			// A limit of pi would reject nearly every pair, so it serves as the switch that turns
			// the test off and saves the closest-point work.
			if (minSeparation < CV_PI) {
				const auto closest = ClosestPointsOfSegments (lines[i], lines[j]);
				if (AngleBetweenDirections (std::get<2> (closest), std::get<4> (closest)) < minSeparation)
					continue;
			}
			// The planes of two great circles meet along the cross product of their normals. Its
			// sign depends on the order of the pair, and the opposite direction is not added.
			const cv::Vec3d c = normals[i].cross (normals[j]);
			const double len = Norm (c);
			// parallel circles, a degenerate line or one that is not finite
			if (!(len >= 1e-5))
				continue;
			ret.push_back (c / len);
			if (pairs != nullptr)
				pairs->emplace_back (int (i), int (j));
		}
	}
	return ret;
}

std::vector<cv::Vec3d> FindOrthogonalPrinicipleDirections (const std::vector<cv::Vec3d> &directions, int nLon, int nLat, bool addPairs, const cv::Vec3d &up) {
	cv::Mat_<float> histogram = VoteDirectionHistogram (directions, nLon, nLat);
	// Without a vote every pair sums to zero: the fixed triple, as the first
	// bin's corner and the longitude -pi give it.
	if (cv::countNonZero (histogram) == 0)
		return {cv::Vec3d (0, 0, -1), cv::Vec3d (-1, 0, 0), cv::Vec3d (0, 1, 0)};
	std::vector<cv::Vec3d> vps (3, cv::Vec3d (0, 0, 0));
	// Doubling and adding one keeps the kernel sizes odd, as GaussianBlur demands: 1000 and 500
	// bins give 41 and 21.
	cv::GaussianBlur (histogram, histogram, cv::Size (nLon / 50 * 2 + 1, nLat / 50 * 2 + 1), 4.0, 4.0, cv::BORDER_REPLICATE);
	int peakBin[2] = {0, 0};
	cv::minMaxIdx (histogram, nullptr, nullptr, nullptr, peakBin);
	const cv::Vec3d peak = DirectionOfBin (peakBin[0], peakBin[1], nLon, nLat);
	vps[0] = peak;

	// Votes are not negative, so starting at -1 lets the first finite pair win even with a sum of
	// zero; later pairs must be strictly better.
	double best = -1;
	for (int i = 0; i < nLon; i++) {
		const double theta = BinCentreLongitude (i, nLon);
		cv::Vec3d d;
		cv::Vec3d e;
		if (!OrthogonalPairAt (peak, theta, d, e))
			continue;
		const double sum = PairVotes (histogram, d, e);
		if (sum > best) {
			vps[1] = d;
			vps[2] = e;
			best = sum;
		}
	}

	// Fallback that steps through latitudes instead of longitudes. The negated test also catches a
	// NaN measure.
	if (!(UnOrthogonality (vps[0], vps[1], vps[2]) < 0.1)) {
		best = -1;
		for (int m = 0; m < nLat; m++) {
			const double phi = (double (m) + 0.5) / nLat * CV_PI - CV_PI / 2;
			const double c = std::cos (phi);
			const double s = std::sin (phi);
			const double a = c * peak[0];
			const double b = c * peak[1];
			const double w = -s * peak[2];
			const double u = a * a + b * b;
			// With latitude fixed, orthogonality reads a cos(theta) + b sin(theta) = w; squaring
			// gives a quadratic in sin(theta), whose two roots are tried below. A latitude without
			// a real root yields NaN and is skipped.
			const double root = std::sqrt ((w * b) * (w * b) - (w * w - a * a) * u);
			for (const double sign : {1.0, -1.0}) {
				const double theta = std::asin ((w * b + sign * root) / u);
				const cv::Vec3d d (std::cos (theta) * c, std::sin (theta) * c, s);
				const cv::Vec3d e = peak.cross (d);
				if (!IsFinite (d) || !IsFinite (e))
					continue;
				const double sum = PairVotes (histogram, d, e);
				if (sum > best) {
					vps[1] = d;
					vps[2] = e;
					best = sum;
				}
			}
		}
	}
	dynamic_assert (UnOrthogonality (vps[0] ,vps[1] ,vps[2]) < 0.1);

	int vertical = 0;
	double nearest = DBL_MAX;
	for (int i = 0; i < 3; i++) {
		const double angle = AngleBetweenLines (vps[i], up);
		if (angle < nearest) {
			nearest = angle;
			vertical = i;
		}
	}
	// The vertical direction may be any of the three, not just the histogram peak; extra pairs
	// below are searched around this new first entry.
	std::swap (vps[0], vps[vertical]);

	if (addPairs) {
		const cv::Vec3d axis = vps[0];
		// Starts at half the votes of the main pair and rises with every accepted pair: if best is
		// 40, a pair with 26 passes, and the next needs more than 26.
		double threshold = best * 0.5;
		for (int i = 0; i < nLon; i++) {
			const double theta = BinCentreLongitude (i, nLon);
			cv::Vec3d d;
			cv::Vec3d e;
			if (!OrthogonalPairAt (axis, theta, d, e))
				continue;
			const double sum = PairVotes (histogram, d, e);
			// vps includes pairs added earlier in this loop, so an accepted pair blocks later ones
			// whose d lies within 30 degrees of it, even if they have more votes.
			const bool near = std::any_of (vps.begin (), vps.end (), [&] (const cv::Vec3d &v) {
				return AngleBetweenLines (v, d) < CV_PI / 6;
			});
			if (near)
				continue;
			if (sum > threshold) {
				threshold = sum;
				vps.push_back (d);
				vps.push_back (e);
			}
		}
	}
	return vps;
}

std::vector<int> OrderVanishingPoints (std::vector<cv::Vec3d> &vps, const cv::Vec3d &up) {
	dynamic_assert (vps.size () >= 1);
	dynamic_assert (vps.size () <= OPENCV_SIZE_MAX);
	const int n = int (vps.size ());
	std::vector<int> order (n);
	for (int i = 0; i < n; i++)
		order[i] = i;
	// Both lists are swapped together so that order keeps naming the old position of each entry.
	// If the third of three orthogonal directions is nearest to up, the result is {2, 1, 0}.
	const auto swapAt = [&] (const int &a, const int &b) {
		std::swap (vps[a], vps[b]);
		std::swap (order[a], order[b]);
	};
	const auto unsignedCos = [] (const cv::Vec3d &a, const cv::Vec3d &b) {
		return std::abs (a.dot (b)) / (Norm (a) * Norm (b));
	};
	// no nearest direction (none is finite): the order stays
	const int k = FindNearestDirection (vps, up);
	if (k >= 0)
		swapAt (0, k);
	if (n > 1) {
		for (int i = 1; i < n; i++) {
			// A cosine of at most 0.1 means at least about 84.3 degrees apart. If none qualifies,
			// the entry already in this position stays.
			if (unsignedCos (vps[i], vps[0]) <= 0.1) {
				swapAt (1, i);
				break;
			}
		}
	}
	if (n > 2) {
		for (int i = 2; i < n; i++) {
			if (unsignedCos (vps[i], vps[0]) <= 0.1 && unsignedCos (vps[i], vps[1]) <= 0.1) {
				swapAt (2, i);
				break;
			}
		}
	}
	return order;
}

cv::Mat_<double> ComputeLineVanishingPointScores (std::vector<Classified<Line<cv::Vec3d>, int>> &lines, const std::vector<cv::Vec3d> &vps, double maxAngle, double sigma, double minScore, double minSegmentAngle, double margin) {
	dynamic_assert (lines.size () <= OPENCV_SIZE_MAX && vps.size () <= OPENCV_SIZE_MAX);
	const int rows = int (lines.size ());
	const int cols = int (vps.size ());
	cv::Mat_<double> scores (rows, cols, 0.0);
	std::vector<double> sorted;
	sorted.reserve (vps.size ());
	for (int i = 0; i < rows; i++) {
		auto &line = lines[i];
		// Reset first, so that each early exit and each failed test below leaves the line
		// unclassified.
		line.clazz = -1;
		const Line<cv::Vec3d> &arc = line.component;
		const cv::Vec3d cross = arc.first.cross (arc.second);
		const cv::Vec3d n = cross / Norm (cross);
		// a line without a great circle has no score and no class
		if (!IsFinite (n)) {
			for (int j = 0; j < cols; j++)
				scores (i, j) = std::numeric_limits<double>::quiet_NaN ();
			continue;
		}
		const Line<cv::Vec3d> chord {arc.first / Norm (arc.first), arc.second / Norm (arc.second)};
		for (int j = 0; j < cols; j++) {
			const cv::Vec3d &p = vps[j];
			// a direction that is zero or not finite scores nothing
			if (!IsFinite (p) || (p[0] == 0 && p[1] == 0 && p[2] == 0)) {
				scores (i, j) = std::numeric_limits<double>::quiet_NaN ();
				continue;
			}
			// n . p is the sine of the angle between p and the plane of the great circle, provided
			// p is a unit vector.
			const double N = std::abs (std::asin (n.dot (p)));
			const double x = N / maxAngle;
			double score = std::exp (-0.5 * (x * x) / (sigma * sigma));
			bool onLine = false;
			if (minSegmentAngle >= 0) {
				const double X = std::get<0> (ClosestPointOnSegment (p / Norm (p), chord));
				const double Y = std::get<0> (ClosestPointOnSegment (-p / Norm (-p), chord));
				// Points on the unit sphere an angle A apart are 2 sin(A/2) apart in a straight
				// line, 0.174 for 10 degrees. A segment this close to p or -p runs through the
				// direction rather than towards it, so it gets -1, below any ordinary score. A
				// negative minSegmentAngle disables the test.
				if (2 * std::sin (minSegmentAngle / 2) > std::min (X, Y)) {
					score = -1;
					onLine = true;
				}
			}
			if (!onLine && N > maxAngle)
				score = 0;
			scores (i, j) = score;
		}
		// the first largest score of the row, not-a-number scores left out
		const double *row = scores[i];
		int r = -1;
		sorted.clear ();
		for (int j = 0; j < cols; j++) {
			if (std::isnan (row[j]))
				continue;
			sorted.push_back (row[j]);
			if (r < 0 || row[j] > row[r])
				r = j;
		}
		if (r < 0)
			continue;
		std::sort (sorted.begin (), sorted.end (), std::greater<double> ());
		// A lone score has no rival, so the margin does not apply. With margin 0.1, scores of 0.95
		// and 0.88 leave the line without a class although 0.95 passes minScore.
		if (sorted[0] >= minScore && (sorted.size () == 1 || sorted[0] - sorted[1] >= margin))
			line.clazz = r;
	}
	return scores;
}

std::vector<cv::Vec3d> EstimateVanishingPointsAndClassifyLines (std::vector<Classified<Line<cv::Vec3d>, int>> &lines, cv::Mat_<double> *scoresOut, bool withMargin) {
	std::vector<Line<cv::Vec3d>> pureLines;
	pureLines.reserve (lines.size ());
	for (const auto &line : lines)
		pureLines.push_back (line.component);
	// Passing pi keeps intersections of lines that touch or cross.
	const std::vector<cv::Vec3d> candidates = ComputeLineIntersections (pureLines, nullptr, CV_PI);
	std::vector<cv::Vec3d> vanishingPoints = FindOrthogonalPrinicipleDirections (candidates, 1000, 500, true, cv::Vec3d (0, 0, 1));
	// Has to run before scoring, because clazz and the score columns index this order. The
	// returned permutation is not needed, as nothing refers to the old positions yet.
	OrderVanishingPoints (vanishingPoints, cv::Vec3d (0, 0, 1));
	// The spread is a fraction of maxAngle: sigma 0.1 of 60 degrees is 6 degrees, so a score of
	// 0.8 is reached within about 4 degrees of the great circle.
	const cv::Mat_<double> scores = ComputeLineVanishingPointScores (lines, vanishingPoints, CV_PI / 3, 0.1, 0.8, 0.17453292519943295, withMargin ? 0.1 : 0.0);
	dynamic_assert (scores.rows == (int) lines.size () && scores.cols == (int) vanishingPoints.size ());
	if (scoresOut != nullptr)
		*scoresOut = scores;
	return vanishingPoints;
}

} // namespace PANO
