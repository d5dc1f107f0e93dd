#pragma once

// Vanishing directions of a room from lines seen as arcs on the unit sphere:
// pairwise great-circle intersections vote into a longitude by latitude
// histogram, the strongest smoothed bin and the best orthogonal pair around it
// give the directions, and every line is scored against every direction.

#include "VPDProc/pano_types.hpp"

#include <opencv2/core.hpp>

#include <tuple>
#include <utility>
#include <vector>

namespace PANO {

// Radians between two directions; 0 and pi within 1e-9 of parallel.
double AngleBetweenDirections (const cv::Vec3d &a, const cv::Vec3d &b);

// Radians between two unsigned lines through the origin, in [0, pi/2].
double AngleBetweenLines (const cv::Vec3d &a, const cv::Vec3d &b);

// Index of the direction nearest to d as a line (the first of equals); -1 for
// an empty list.
int FindNearestDirection (const std::vector<cv::Vec3d> &directions, const cv::Vec3d &d);

// 0 for an orthogonal triple.
double UnOrthogonality (const cv::Vec3d &a, const cv::Vec3d &b, const cv::Vec3d &c);

// {distance, parameter t in [0, 1], closest point} of the straight segment.
std::tuple<double, double, cv::Vec3d> ClosestPointOnSegment (const cv::Vec3d &point, const Line<cv::Vec3d> &segment);

// {distance, s, point on segment 1, t, point on segment 2}, s and t in [0, 1].
std::tuple<double, double, cv::Vec3d, double, cv::Vec3d> ClosestPointsOfSegments (const Line<cv::Vec3d> &segment1, const Line<cv::Vec3d> &segment2);

// Histogram bin (row = longitude, column = latitude) of a direction.
cv::Vec2i BinOfDirection (const cv::Vec3d &d, int nLon, int nLat);

// Direction of a bin's centre.
cv::Vec3d DirectionOfBin (int row, int column, int nLon, int nLat);

// nLon by nLat counts of the directions' bins (not smoothed); directions that
// are zero or not finite cast no vote.
cv::Mat_<float> VoteDirectionHistogram (const std::vector<cv::Vec3d> &directions, int nLon, int nLat);

// Unit intersection of the great circles of every pair i < j (in order of i,
// then j) that are not parallel; (i, j) goes to pairs when given. Pairs whose
// chords come closer than minSeparation (radians) are skipped unless it is pi.
std::vector<cv::Vec3d> ComputeLineIntersections (const std::vector<Line<cv::Vec3d>> &lines, std::vector<std::pair<int, int>> *pairs, double minSeparation);

// An orthogonal triple from the votes, the direction nearest to up first,
// then (when addPairs) further orthogonal pairs around it; without a vote the
// fixed triple (0, 0, -1), (-1, 0, 0), (0, 1, 0).
std::vector<cv::Vec3d> FindOrthogonalPrinicipleDirections (const std::vector<cv::Vec3d> &directions, int nLon, int nLat, bool addPairs, const cv::Vec3d &up);

// Moves the direction nearest to up to the front, then one orthogonal to it,
// then one orthogonal to both; returns the old index of every new position.
std::vector<int> OrderVanishingPoints (std::vector<cv::Vec3d> &vps, const cv::Vec3d &up);

// Lines by directions matrix of Gaussian scores of the angle between each
// direction and each line's great circle; writes the lines' classes.
cv::Mat_<double> ComputeLineVanishingPointScores (std::vector<Classified<Line<cv::Vec3d>, int>> &lines, const std::vector<cv::Vec3d> &vps, double maxAngle, double sigma, double minScore, double minSegmentAngle, double margin);

// The vanishing directions of the lines, vertical first; classifies the lines
// and stores the score matrix in scores when given. withMargin requires the
// best score to lead the second by 0.1.
std::vector<cv::Vec3d> EstimateVanishingPointsAndClassifyLines (std::vector<Classified<Line<cv::Vec3d>, int>> &lines, cv::Mat_<double> *scores, bool withMargin);

} // namespace PANO
