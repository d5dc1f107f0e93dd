#pragma once

// Cameras of the vanishing-point detector: the equirectangular panorama
// camera, a pinhole camera with OpenGL-style matrices, and the resampling of
// a panorama into the images of pinhole cameras that share its centre.

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace PANO {

// Equirectangular camera: 2π·focal pixels across, π·focal down. The x axis
// looks at the middle column on the horizon row, the z axis at the bottom row.
class PanoramicCamera {
public:
	PanoramicCamera ();

	PanoramicCamera (double focal, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up);

	// Panorama pixel position (column, row) of a point in space.
	cv::Vec2d toScreen (const cv::Vec3d &p) const;

	double focal () const {
		return _focal;
	}

	const cv::Vec3d &eye () const {
		return _eye;
	}

	const cv::Vec3d &center () const {
		return _center;
	}

	const cv::Vec3d &up () const {
		return _up;
	}

	const cv::Vec3d &xAxis () const {
		return _xAxis;
	}

	const cv::Vec3d &yAxis () const {
		return _yAxis;
	}

	const cv::Vec3d &zAxis () const {
		return _zAxis;
	}

private:
	double _focal;
	cv::Vec3d _eye;
	cv::Vec3d _center;
	cv::Vec3d _up;
	cv::Vec3d _xAxis;
	cv::Vec3d _yAxis;
	cv::Vec3d _zAxis;
};

// Pinhole camera at eye looking towards center; image right is along
// (center - eye) × up, image up along up's side of the view.
class PerspectiveCamera {
public:
	PerspectiveCamera ();

	PerspectiveCamera (double width, double height, double cx, double cy, double fx, double fy, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up, double near, double far);

	// The point of the far plane that pixel (column, row) shows; (0, 0) is
	// the top-left corner of the image.
	cv::Vec3d toSpace (const cv::Vec2d &pixel) const;

	double width () const {
		return _width;
	}

	double height () const {
		return _height;
	}

	double cx () const {
		return _cx;
	}

	double cy () const {
		return _cy;
	}

	double fx () const {
		return _fx;
	}

	double fy () const {
		return _fy;
	}

	const cv::Vec3d &eye () const {
		return _eye;
	}

	const cv::Vec3d &center () const {
		return _center;
	}

	const cv::Vec3d &up () const {
		return _up;
	}

	double near () const {
		return _near;
	}

	double far () const {
		return _far;
	}

	const cv::Matx44d &viewMatrix () const {
		return _viewMatrix;
	}

	const cv::Matx44d &projectionMatrix () const {
		return _projectionMatrix;
	}

	const cv::Matx44d &viewProjectionMatrix () const {
		return _viewProjectionMatrix;
	}

private:
	double _width;
	double _height;
	double _cx;
	double _cy;
	double _fx;
	double _fy;
	cv::Vec3d _eye;
	cv::Vec3d _center;
	cv::Vec3d _up;
	double _near;
	double _far;
	cv::Matx44d _viewMatrix;
	cv::Matx44d _projectionMatrix;
	cv::Matx44d _viewProjectionMatrix;
};

// Resamples the image of inCam into the image of outCam; both cameras must
// share their centre of projection. Built only for a perspective out camera
// and a panoramic in camera.
template <class OutCamera, class InCamera>
class CameraSampler {
public:
	CameraSampler (const OutCamera &outCam, const InCamera &inCam);

	// Nearest-neighbour remap of source, an image of the in camera.
	cv::Mat_<cv::Vec3b> operator() (const cv::Mat_<cv::Vec3b> &source, int borderMode, const cv::Vec3b &borderValue) const;

	const OutCamera &outCamera () const {
		return _outCam;
	}

	const InCamera &inCamera () const {
		return _inCam;
	}

	// Entry (row j, column k): the source column and row that the centre of
	// out pixel (k, j) shows, as remap's index (pixel c spans c - 0.5 to c + 0.5).
	const cv::Mat &mapX () const {
		return _mapX;
	}

	const cv::Mat &mapY () const {
		return _mapY;
	}

private:
	OutCamera _outCam;
	InCamera _inCam;
	cv::Mat _mapX;
	cv::Mat _mapY;
};

extern template class CameraSampler<PerspectiveCamera, PanoramicCamera>;

struct PanoramicView {
	cv::Mat_<cv::Vec3b> image;
	PanoramicCamera camera;
};

struct PerspectiveView {
	cv::Mat_<cv::Vec3b> image;
	PerspectiveCamera camera;
};

// What camera sees of the panorama; outside positions take the nearest edge pixel.
PerspectiveView SamplePerspectiveView (const PanoramicView &panoramicView, const PerspectiveCamera &camera);

// Six cameras at the panorama's eye looking along +X, +Y, -X, -Y, +Z and -Z.
std::vector<PerspectiveCamera> CreateCubeFaceCameras (const PanoramicCamera &panoramicCamera, int width, int height, double focal);

// Two unit vectors perpendicular to n; for a unit n, first × second = n.
std::pair<cv::Vec3d, cv::Vec3d> PerpendicularAxes (const cv::Vec3d &n);

} // namespace PANO
