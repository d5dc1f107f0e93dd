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

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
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

// The samplers of the six cube faces, shared by detections on any thread:
// every panorama of one size has the same six, so each is built once, by the
// first detection that needs it, and then only read.
class CubeFaceSamplers {
public:
	using Sampler = CameraSampler<PerspectiveCamera, PanoramicCamera>;

	CubeFaceSamplers ();
	~CubeFaceSamplers ();
	CubeFaceSamplers (const CubeFaceSamplers &) = delete;
	CubeFaceSamplers &operator= (const CubeFaceSamplers &) = delete;

	// The sampler of cameras[face] for panoramas of this size seen by camera
	// (the cameras must be those that size gives).
	const Sampler &face (const cv::Size &size, const PanoramicCamera &camera, const std::vector<PerspectiveCamera> &cameras, const std::size_t &face);

	// The face a detection starts with: detections that start together
	// build different faces, instead of all waiting for the first.
	std::size_t first_face ();

private:
	struct FACES;

	std::mutex mLock;
	std::map<std::pair<int, int>, std::unique_ptr<FACES>> mSizes;
	std::atomic<std::size_t> mStarts;
};

// The vanishing points (vertical first) and the classified merged arcs of a
// BGR panorama, which is resized in place to 1000 rows.
Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> RunPanoramaReconstruction (cv::Mat &panorama);

// The same with the cube faces' samplers taken from (and added to) samplers.
Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> RunPanoramaReconstruction (cv::Mat &panorama, CubeFaceSamplers &samplers);

} // namespace PANO

namespace Ardan {

class VPDProc {
public:
	// Three unit directions in the panorama's image frame (+z towards the top
	// row), the vertical first; the image is not changed.
	static Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> image_vpd (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image);

	// The same with the cube faces' samplers shared through samplers (the
	// same directions).
	static Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> image_vpd (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image, PANO::CubeFaceSamplers &samplers);
};

} // namespace Ardan
