// Vanishing-point detection on a 2048 by 1024 panorama beside the same steps
// with OpenCV's own line-segment detector in place of ours: resize, cube
// faces, lines, arcs, merge and the vanishing-point estimate.
#include "VPDProc/image_vpd.hpp"
#include "VPDProc/pano_estimate.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;

cv::Vec3d unit (const cv::Vec3d &v) {
	return v / std::sqrt (v.dot (v));
}

// A box room, tilted, with a tile grid on its walls (image frame, +z up).
cv::Mat render_room () {
	const int cols = 2048;
	const int rows = 1024;
	const double c0 = std::cos (0.4), s0 = std::sin (0.4), c1 = std::cos (0.3), s1 = std::sin (0.3);
	const cv::Matx33d yaw (c0, -s0, 0, s0, c0, 0, 0, 0, 1);
	const cv::Matx33d tilt (1, 0, 0, 0, c1, -s1, 0, s1, c1);
	const cv::Matx33d room = tilt * yaw;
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
			for (int k = 0; k < 3; k++)
				if (local[k] != 0 && half[k] / std::fabs (local[k]) < t) {
					t = half[k] / std::fabs (local[k]);
					face = k * 2 + (local[k] > 0 ? 0 : 1);
				}
			const cv::Vec3d q = local * t;
			static const unsigned char grey[6] = {200, 150, 235, 110, 175, 60};
			unsigned char value = grey[face];
			for (int k = 0; k < 3; k++)
				if (k != face / 2 && std::fmod (std::fabs (q[k]) + 10, 0.6) < 0.03)
					value = 20;
			ret.at<cv::Vec3b> (r, c) = cv::Vec3b (value, value, value);
		}
	return ret;
}

const cv::Mat &panorama () {
	static const cv::Mat ret = render_room ();
	return ret;
}

void detect_kelo (benchmark::State &state) {
	Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> image;
	image.native ().to () = panorama ().clone ();
	for (auto _ : state)
		benchmark::DoNotOptimize (Ardan::VPDProc::image_vpd (image));
}

// Panoramas of one size sharing the six cube faces' samplers, as the house
// alignment's detections do, beside each detection building its own.
void detect_shared_kelo (benchmark::State &state) {
	static PANO::CubeFaceSamplers samplers;
	Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> image;
	image.native ().to () = panorama ().clone ();
	// the faces built once, as by the first detections of a run
	Ardan::VPDProc::image_vpd (image, samplers);
	for (auto _ : state)
		benchmark::DoNotOptimize (Ardan::VPDProc::image_vpd (image, samplers));
}

void detect_own_faces (benchmark::State &state) {
	Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> image;
	image.native ().to () = panorama ().clone ();
	for (auto _ : state)
		benchmark::DoNotOptimize (Ardan::VPDProc::image_vpd (image));
}

// The same steps with cv::LineSegmentDetector finding each face's lines.
void detect_cv_lsd (benchmark::State &state) {
	const cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector ();
	for (auto _ : state) {
		cv::Mat copy = panorama ().clone ();
		cv::resize (copy, copy, cv::Size (copy.cols * 1000 / copy.rows, 1000), 0, 0, cv::INTER_LINEAR);
		PANO::PanoramicView view {cv::Mat_<cv::Vec3b> (copy), PANO::CreatePanoramicCamera (copy, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1))};
		std::vector<PANO::Line<cv::Vec3d>> arcs;
		for (const auto &camera : PANO::CreateCubeFaceCameras (view.camera, 1000, 1000, 400)) {
			const PANO::PerspectiveView face = PANO::SamplePerspectiveView (view, camera);
			cv::Mat grey;
			cv::cvtColor (face.image, grey, cv::COLOR_BGR2GRAY);
			std::vector<cv::Vec4f> lines;
			lsd->detect (grey, lines);
			// LSD counts from the centre of pixel (0, 0), the camera from its corner
			for (const cv::Vec4f &line : lines) {
				const cv::Vec3d d1 = unit (camera.toSpace (cv::Vec2d (line[0] + 0.5, line[1] + 0.5)));
				const cv::Vec3d d2 = unit (camera.toSpace (cv::Vec2d (line[2] + 0.5, line[3] + 0.5)));
				arcs.push_back (PANO::Line<cv::Vec3d> {d1, d2});
			}
		}
		std::vector<PANO::Classified<PANO::Line<cv::Vec3d>, int>> classified;
		for (const auto &line : PANO::MergeLines (arcs, 0.05235987755982988, 0.08726646259971647))
			classified.push_back (PANO::Classified<PANO::Line<cv::Vec3d>, int> {-1, line});
		benchmark::DoNotOptimize (PANO::EstimateVanishingPointsAndClassifyLines (classified, nullptr, true));
	}
}

// One 1000 by 1000 face: the detector alone.
const cv::Mat &face () {
	static const cv::Mat ret = [] () {
		cv::Mat copy = panorama ().clone ();
		cv::resize (copy, copy, cv::Size (2000, 1000), 0, 0, cv::INTER_LINEAR);
		PANO::PanoramicView view {cv::Mat_<cv::Vec3b> (copy), PANO::CreatePanoramicCamera (copy, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1))};
		return cv::Mat (PANO::SamplePerspectiveView (view, PANO::CreateCubeFaceCameras (view.camera, 1000, 1000, 400)[0]).image);
	}();
	return ret;
}

void face_kelo (benchmark::State &state) {
	std::vector<PANO::Line<cv::Vec2d>> segments;
	for (auto _ : state) {
		PANO::DetectLineSegmentsLSD (face (), segments, 15, 1, 1);
		benchmark::DoNotOptimize (segments.data ());
	}
}

void face_cv_lsd (benchmark::State &state) {
	const cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector ();
	for (auto _ : state) {
		cv::Mat grey;
		cv::cvtColor (face (), grey, cv::COLOR_BGR2GRAY);
		std::vector<cv::Vec4f> lines;
		lsd->detect (grey, lines);
		benchmark::DoNotOptimize (lines.data ());
	}
}

BENCHMARK (detect_kelo)->Name ("vpd_2048x1024:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (detect_cv_lsd)->Name ("vpd_2048x1024:cv::LSD+estimate")->Unit (benchmark::kMillisecond);
// Also on 8 threads at once, as the house alignment's workers run them.
BENCHMARK (face_kelo)->Name ("lsd_face_1000:kelo")->Unit (benchmark::kMillisecond)->Threads (1)->Threads (8)->UseRealTime ();
BENCHMARK (face_cv_lsd)->Name ("lsd_face_1000:cv::LSD")->Unit (benchmark::kMillisecond)->Threads (1)->Threads (8)->UseRealTime ();
BENCHMARK (detect_shared_kelo)->Name ("vpd_2048x1024_faces:kelo")->Unit (benchmark::kMillisecond)->Threads (1)->Threads (8)->UseRealTime ();
BENCHMARK (detect_own_faces)->Name ("vpd_2048x1024_faces:own_faces")->Unit (benchmark::kMillisecond)->Threads (1)->Threads (8)->UseRealTime ();

} // namespace
