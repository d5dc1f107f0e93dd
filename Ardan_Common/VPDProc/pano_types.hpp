#pragma once

// Lines and classified values of the vanishing-point pipeline.

#include <opencv2/core.hpp>

#include <cmath>

namespace PANO {

// Two endpoints, in order: pixel positions (column, row) for cv::Vec2d, unit
// viewing directions for cv::Vec3d (the arc of the great circle through them).
template <class T>
struct Line {
	T first;
	T second;
};

// A value with its class; -1 means unclassified.
template <class T, class C>
struct Classified {
	C clazz;
	T component;
};

// Unit normal of the great circle through both endpoints (first x second);
// the zero vector when the endpoints span no plane.
inline cv::Vec3d NormalOfLine (const Line<cv::Vec3d> &line) {
	const cv::Vec3d n = line.first.cross (line.second);
	const double len = std::sqrt (n.dot (n));
	if (len == 0)
		return cv::Vec3d (0, 0, 0);
	return n / len;
}

} // namespace PANO
