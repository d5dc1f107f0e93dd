#pragma once

// Vanishing points of an equirectangular panorama: the panorama is resampled
// into six cube-face views, straight segments found in them (LSD) are lifted
// to arcs on the sphere of viewing directions, arcs on one great circle are
// merged, and the estimation step turns the merged arcs into the vertical and
// two horizontal room directions.

#include "VPDProc/pano_camera.hpp"
#include "VPDProc/pano_types.hpp"

#include "kelo_array.hpp"
#include "kelo_images.hpp"

#include <opencv2/core.hpp>

#include <vector>

namespace PANO {

// Straight segments of one perspective view.
class LineSegmentExtractor {
public:
	enum Algorithm { LSD };

	struct Params {
		int minLength;
		int xMargin;
		int yMargin;
		Algorithm algorithm;
	};

	explicit LineSegmentExtractor (const Params &params)
		: _params (params) {}

	std::vector<Line<cv::Vec2d>> operator() (const cv::Mat &image) const;

	const Params &params () const {
		return _params;
	}

private:
	Params _params;
};

// LSD on the grey image of a BGR image: every segment not shorter than
// minLength whose endpoints do not both lie within a margin of the same
// border, in the detector's order. The optional lists receive each kept
// segment's width, precision and -log10 (NFA).
void DetectLineSegmentsLSD (const cv::Mat &image, std::vector<Line<cv::Vec2d>> &segments, double minLength, int xMargin, int yMargin, std::vector<double> *widths = nullptr, std::vector<double> *precisions = nullptr, std::vector<double> *nfas = nullptr);

// The published LSD detector on an image of doubles (x columns, y rows,
// pixel (i, j) at i + x·j) with its default parameters; seven values per
// segment: x1, y1, x2, y2, width, precision, -log10 (NFA).
std::vector<double> LineSegmentDetection (const double *image, int x, int y);

// Merges arcs that lie on one great circle (normals within angleThres) and
// overlap or leave gaps below mergeGap (radians) along it.
std::vector<Line<cv::Vec3d>> MergeLines (const std::vector<Line<cv::Vec3d>> &lines, double angleThres, double mergeGap);

// The equirectangular camera of a panorama about 2:1 (focal cols / 2π).
PanoramicCamera CreatePanoramicCamera (const cv::Mat &panorama, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up);

// The vanishing points (vertical first) and the classified merged arcs of a
// BGR panorama, which is resized in place to 1000 rows.
Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> RunPanoramaReconstruction (cv::Mat &panorama);

} // namespace PANO

namespace Ardan {

class VPDProc {
public:
	// Three unit directions in the panorama's image frame (+z towards the top
	// row), the vertical first; the image is not changed.
	static Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> image_vpd (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image);
};

} // namespace Ardan
