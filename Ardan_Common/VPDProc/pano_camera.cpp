/*
 * Projects points between space and pixels for a pinhole and an equirectangular camera, and
 * resamples a panorama into pinhole views. CameraSampler fills two float maps when it is built:
 * each out pixel becomes a far-plane point by solving against the view-projection matrix, and
 * toScreen gives the panorama position of that point. Calling the sampler then runs cv::remap with
 * the stored maps, so one sampler can serve several images of the same panorama camera.
 * SamplePerspectiveView builds a sampler for a single view. CreateCubeFaceCameras supplies cameras
 * at the panorama's eye, as the sampler requires.
 */
#include "VPDProc/pano_camera.hpp"

#include "kelo_array.hpp"
#include "kelo_core.hpp"
#include "kelo_math.hpp"

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace PANO {

using Kelo::VAR32_MAX;

namespace {

// Normalised device coordinates of a pixel on the far plane.
cv::Vec4d DeviceOf (const PerspectiveCamera &camera, const double &x, const double &y) {
	// Twice cx takes the place of the image width so that it cancels the fx / cx of the projection
	// matrix, even when cx is not the middle of the image. With cx = cy = 250, pixel (0, 0) gives
	// (-1, 1) and (500, 500) gives (1, -1).
	const double width = 2 * camera.cx ();
	const double height = 2 * camera.cy ();
	return cv::Vec4d ((x / width - 0.5) * 2, ((height - y) / height - 0.5) * 2, 1, 1);
}

cv::Vec3d FarPoint (const double &x0, const double &x1, const double &x2, const double &x3) {
	return cv::Vec3d (x0, x1, x2) / x3;
}

// A double beyond the float range has no float value: it saturates.
float ToFloat (const double &x) {
	// Casting a finite double outside the float range is undefined in C++, so the clamp has to
	// come first; NaN and infinity skip it and survive the cast.
	if (std::isfinite (x) && std::abs (x) > double (FLT_MAX))
		return x > 0 ? FLT_MAX : -FLT_MAX;
	return float (x);
}

// Both maps at once: out pixel (k, j) looks along the ray through its centre
// (k + 0.5, j + 0.5), and the panorama position that ray meets becomes
// remap's pixel index, which counts from the centre of pixel 0 (position
// 0.5 of the panorama). The view-projection system is solved a row of pixels
// at a time with the LU routine behind cv::solve: every right-hand side goes
// through the same operations as a solve of its own, so each entry is exactly
// inCam.toScreen (outCam.toSpace (centre)) - 0.5.
void FillMaps (const PerspectiveCamera &outCam, const PanoramicCamera &inCam, cv::Mat &mapX, cv::Mat &mapY) {
	const int cols = mapX.cols;
	const int rows = mapX.rows;
	if (cols == 0 || rows == 0)
		return;
	const std::size_t columns = std::size_t (cols);
	// Laid out as four rows, x, y, z and w, with one entry per pixel column; the step passed to
	// LU64f must match this.
	std::vector<double> rhs (4 * columns);
	for (int j = 0; j < rows; j++) {
		for (std::size_t k = 0; k < columns; k++) {
			const cv::Vec4d device = DeviceOf (outCam, double (k) + 0.5, double (j) + 0.5);
			rhs[k] = device[0];
			rhs[columns + k] = device[1];
			rhs[2 * columns + k] = device[2];
			rhs[3 * columns + k] = device[3];
		}
		// LU64f overwrites the matrix as well as rhs, so every image row starts from a fresh copy;
		// afterwards rhs holds the homogeneous solutions.
		cv::Matx44d lu = outCam.viewProjectionMatrix ();
		const bool solvable = cv::hal::LU64f (lu.val, 4 * sizeof (double), 4, rhs.data (), columns * sizeof (double), cols) != 0;
		dynamic_assert (solvable);
		float *const row_x = mapX.ptr<float> (j);
		float *const row_y = mapY.ptr<float> (j);
		for (std::size_t k = 0; k < columns; k++) {
			const cv::Vec2d screen = inCam.toScreen (FarPoint (rhs[k], rhs[columns + k], rhs[2 * columns + k], rhs[3 * columns + k]));
			row_x[k] = ToFloat (screen[0] - 0.5);
			row_y[k] = ToFloat (screen[1] - 0.5);
		}
	}
}

} // namespace

PanoramicCamera::PanoramicCamera () :
	PanoramicCamera (250, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1)) {}

// Builds a right-handed orthonormal frame. up only has to lie off the viewing direction, since
// zAxis is recomputed perpendicular to it; if the two are parallel, or center equals eye, a zero
// length is divided by and the axes become NaN.
PanoramicCamera::PanoramicCamera (double focal, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up) :
	_focal (focal), _eye (eye), _center (center), _up (up) {
	const cv::Vec3d forward = center - eye;
	_xAxis = forward / cv::norm (forward);
	const cv::Vec3d side = up.cross (_xAxis);
	_yAxis = side / cv::norm (side);
	_zAxis = _xAxis.cross (_yAxis);
}

cv::Vec2d PanoramicCamera::toScreen (const cv::Vec3d &p) const {
	const cv::Vec3d d = p - _eye;
	const double x = d.dot (_xAxis);
	const double y = d.dot (_yAxis);
	const double z = d.dot (_zAxis);
	// The size is cut to whole pixels before scaling, so positions fit an image of exactly that
	// size. Focal 250 gives 1570 by 785, and a point straight along xAxis lands at (785, 392.5).
	const double image_width = double (Kelo::MathProc::truncate (2 * CV_PI * _focal));
	const double image_height = double (Kelo::MathProc::truncate (CV_PI * _focal));
	const double u = (std::atan2 (y, x) + CV_PI) * 0.5 / CV_PI * image_width;
	const double v = (std::atan (z / std::sqrt (x * x + y * y)) + CV_PI / 2) / CV_PI * image_height;
	return cv::Vec2d (u, v);
}

PerspectiveCamera::PerspectiveCamera () :
	PerspectiveCamera (500, 500, 250, 250, 250, 250, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, -1), 0.01, 10000) {}

PerspectiveCamera::PerspectiveCamera (double width, double height, double cx, double cy, double fx, double fy, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up, double near, double far) :
	_width (width), _height (height), _cx (cx), _cy (cy), _fx (fx), _fy (fy), _eye (eye), _center (center), _up (up), _near (near), _far (far) {
	const cv::Vec3d forward = center - eye;
	const cv::Vec3d f = forward / cv::norm (forward);
	const cv::Vec3d side = up.cross (f);
	const cv::Vec3d s = side / cv::norm (side);
	const cv::Vec3d u = f.cross (s);
	// The camera looks down its negative z axis: the rows are right (-s), up (u) and backward
	// (-f), and the last column moves eye to the origin.
	_viewMatrix = cv::Matx44d (
		-s[0], -s[1], -s[2], s.dot (eye),
		u[0], u[1], u[2], -u.dot (eye),
		-f[0], -f[1], -f[2], f.dot (eye),
		0, 0, 0, 1);
	// Maps depth near to -1 and far to 1, which is why DeviceOf uses z = 1 for the far plane. With
	// fx equal to cx the horizontal field of view is 90 degrees.
	_projectionMatrix = cv::Matx44d (
		fx / cx, 0, 0, 0,
		0, fy / cy, 0, 0,
		0, 0, (near + far) / (near - far), 2 * far * near / (near - far),
		0, 0, -1, 0);
	_viewProjectionMatrix = _projectionMatrix * _viewMatrix;
}

cv::Vec3d PerspectiveCamera::toSpace (const cv::Vec2d &pixel) const {
	const cv::Vec4d device = DeviceOf (*this, pixel[0], pixel[1]);
	cv::Vec4d solution;
	const bool solvable = cv::solve (_viewProjectionMatrix, device, solution, cv::DECOMP_LU);
	dynamic_assert (solvable);
	return FarPoint (solution[0], solution[1], solution[2], solution[3]);
}

template <class OutCamera, class InCamera>
CameraSampler<OutCamera, InCamera>::CameraSampler (const OutCamera &outCam, const InCamera &inCam) :
	_outCam (outCam), _inCam (inCam) {
	// With a common eye, depth along a ray does not change where the panorama sees it, so one
	// far-plane point can represent the whole ray.
	dynamic_assert (outCam.eye () == inCam.eye ());
	const __int64 width = Kelo::MathProc::truncate (outCam.width ());
	const __int64 height = Kelo::MathProc::truncate (outCam.height ());
	const __int64 &r1x = width;
	const __int64 &r2x = height;
	dynamic_assert (r1x >= 0 && r1x < VAR32_MAX);
	dynamic_assert (r2x >= 0 && r2x < VAR32_MAX);
	dynamic_assert (r1x * r2x < VAR32_MAX);
	_mapX = cv::Mat::zeros (int (height), int (width), CV_32FC1);
	_mapY = cv::Mat::zeros (int (height), int (width), CV_32FC1);
	FillMaps (_outCam, _inCam, _mapX, _mapY);
}

template <class OutCamera, class InCamera>
cv::Mat_<cv::Vec3b> CameraSampler<OutCamera, InCamera>::operator() (const cv::Mat_<cv::Vec3b> &source, int borderMode, const cv::Vec3b &borderValue) const {
	// remap crashes on an empty source with a replicated border and never
	// returns with a reflected one.
	dynamic_assert (!source.empty ());
	cv::Mat_<cv::Vec3b> ret;
	// The result takes the size of the maps, not of source. The map entries follow from the
	// panorama camera's focal length, so source must have the size that focal length implies.
	cv::remap (source, ret, _mapX, _mapY, cv::INTER_NEAREST, borderMode, cv::Scalar (borderValue[0], borderValue[1], borderValue[2], 0));
	return ret;
}

// The member templates are defined in this source file, so other code links against this
// instantiation; FillMaps accepts just this pair of camera types.
template class CameraSampler<PerspectiveCamera, PanoramicCamera>;

PerspectiveView SamplePerspectiveView (const PanoramicView &panoramicView, const PerspectiveCamera &camera) {
	const CameraSampler<PerspectiveCamera, PanoramicCamera> sampler (camera, panoramicView.camera);
	PerspectiveView ret;
	// Map entries run from -0.5 to the size minus 0.5, so rounding can step past an edge;
	// replication then repeats the edge pixel, and the black border value is not used.
	ret.image = sampler (panoramicView.image, cv::BORDER_REPLICATE, cv::Vec3b (0, 0, 0));
	ret.camera = camera;
	return ret;
}

std::vector<PerspectiveCamera> CreateCubeFaceCameras (const PanoramicCamera &panoramicCamera, int width, int height, double focal) {
	const cv::Vec3d &eye = panoramicCamera.eye ();
	const cv::Vec3d n = panoramicCamera.up ();
	// The Z faces look along n when the panorama's up is vertical, where -n could not serve as
	// their up vector. For n = (0, 0, 1) this gives (1, 0, 0). The side faces use -n because the
	// panorama's z axis points to its bottom row.
	const cv::Vec3d top_up = PerpendicularAxes (-n).first;
	const cv::Vec3d faces[6][2] = {
		{cv::Vec3d (1, 0, 0), -n},
		{cv::Vec3d (0, 1, 0), -n},
		{cv::Vec3d (-1, 0, 0), -n},
		{cv::Vec3d (0, -1, 0), -n},
		{cv::Vec3d (0, 0, 1), top_up},
		{cv::Vec3d (0, 0, -1), top_up}};
	std::vector<PerspectiveCamera> ret;
	ret.reserve (6);
	for (const auto &face : faces)
		ret.emplace_back (double (width), double (height), width / 2.0, height / 2.0, focal, focal, eye, eye + face[0], face[1], 0.01, 10000);
	return ret;
}

// Crosses n with X, or with Y when n lies exactly along X and the first product vanishes. A zero n
// leaves both products zero and yields NaN.
std::pair<cv::Vec3d, cv::Vec3d> PerpendicularAxes (const cv::Vec3d &n) {
	cv::Vec3d a = n.cross (cv::Vec3d (1, 0, 0));
	if (a[0] == 0 && a[1] == 0 && a[2] == 0)
		a = n.cross (cv::Vec3d (0, 1, 0));
	const cv::Vec3d b = a.cross (n);
	return {b / cv::norm (b), a / cv::norm (a)};
}

} // namespace PANO
