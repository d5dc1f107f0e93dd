// Cube-face resampling of a 2048 x 1024 panorama beside cv::remap, each side
// building its six maps inside the clock; the sampling alone beside cv::remap
// over precomputed maps; and the map building beside one cv::solve per pixel.
#include "VPDProc/pano_camera.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using Sampler = PANO::CameraSampler<PANO::PerspectiveCamera, PANO::PanoramicCamera>;

// The three vectors run in parallel: mapX[i] and mapY[i] belong to faces[i], and remap_faces
// indexes them together.
struct Scene {
	PANO::PanoramicView panorama;
	std::vector<PANO::PerspectiveCamera> faces;
	std::vector<cv::Mat> mapX;
	std::vector<cv::Mat> mapY;
};

const Scene &scene () {
	// Built on the first call and shared by the benchmarks, which call scene () ahead of their
	// timed loops, so its cost is not measured.
	static const Scene ret = [] () {
		Scene built;
		cv::Mat_<cv::Vec3b> image (1024, 2048);
		// The upper bound is exclusive, so the bytes run from 0 to 255. With random pixels,
		// neighbours rarely match, so a sample taken one pixel off shows up in the check of
		// faces_kelo.
		cv::randu (image, cv::Scalar::all (0), cv::Scalar::all (256));
		// 2048 / (2 pi), about 325.9, is the number of columns per radian when a full turn spans
		// the image width.
		built.panorama = {image, PANO::PanoramicCamera (2048 / CV_PI * 0.5, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1))};
		built.faces = PANO::CreateCubeFaceCameras (built.panorama.camera, 1024, 1024, 0.4 * 1024);
		for (const auto &face : built.faces) {
			const Sampler sampler (face, built.panorama.camera);
			// The clones own their pixels, so the maps outlast the sampler, which ends with this
			// loop turn.
			built.mapX.push_back (sampler.mapX ().clone ());
			built.mapY.push_back (sampler.mapY ().clone ());
		}
		return built;
	}();
	return ret;
}

// out must already hold one element per face. remap allocates each image on first use and reuses
// it afterwards, as size and type stay the same.
void remap_faces (const Scene &s, std::vector<cv::Mat> &out) {
	for (std::size_t i = 0; i < s.faces.size (); i++)
		cv::remap (s.panorama.image, out[i], s.mapX[i], s.mapY[i], cv::INTER_NEAREST, cv::BORDER_REPLICATE, cv::Scalar (0, 0, 0, 0));
}

// The maps of one face: the inverse view-projection applied to the device
// coordinates of each pixel's centre, then projected onto the panorama as
// remap's index (from the centre of pixel 0), rows in parallel.
void build_maps (const PANO::PerspectiveCamera &face, const PANO::PanoramicCamera &camera, cv::Mat &mapX, cv::Mat &mapY) {
	// Taking twice the principal point as the size holds only for a face whose principal point is
	// at its centre.
	const int rows = int (2 * face.cy ());
	const int cols = int (2 * face.cx ());
	mapX.create (rows, cols, CV_32FC1);
	mapY.create (rows, cols, CV_32FC1);
	// One inversion serves the whole face; maps_solve factorises the same matrix again at each
	// pixel.
	const cv::Matx44d inverse = face.viewProjectionMatrix ().inv (cv::DECOMP_LU);
	// Each row is written by one job and the rest is only read, so the jobs need no lock.
	cv::parallel_for_ (cv::Range (0, rows), [&] (const cv::Range &range) {
		for (int j = range.start; j < range.end; j++) {
			float *const x = mapX.ptr<float> (j);
			float *const y = mapY.ptr<float> (j);
			for (int k = 0; k < cols; k++) {
				// On a face 1024 wide, k = 0 gives (0.5 / 1024 - 0.5) * 2 = -0.999 and k = 1023
				// gives +0.999. The vertical term is flipped, since rows count downwards: j = 0
				// gives +0.999.
				const cv::Vec4d device (((k + 0.5) / (2 * face.cx ()) - 0.5) * 2, ((2 * face.cy () - (j + 0.5)) / (2 * face.cy ()) - 0.5) * 2, 1, 1);
				const cv::Vec4d h = inverse * device;
				const cv::Vec2d p = camera.toScreen (cv::Vec3d (h[0], h[1], h[2]) / h[3]);
				// Screen coordinates put the centre of pixel 0 at 0.5, while remap puts it at 0: a
				// projection to 10.5 becomes index 10.
				x[k] = float (p[0] - 0.5);
				y[k] = float (p[1] - 0.5);
			}
		}
	});
}

void faces_kelo (benchmark::State &state) {
	const Scene &s = scene ();
	std::vector<cv::Mat> peer (s.faces.size ());
	// Compared before the clock starts: the largest channel difference must be exactly 0 on each
	// face. After SkipWithError the timed loop runs no iteration.
	remap_faces (s, peer);
	for (std::size_t i = 0; i < s.faces.size (); i++)
		if (cv::norm (PANO::SamplePerspectiveView (s.panorama, s.faces[i]).image, peer[i], cv::NORM_INF) != 0)
			state.SkipWithError ("the faces differ from remap's");
	for (auto _ : state)
		for (const auto &face : s.faces)
			benchmark::DoNotOptimize (PANO::SamplePerspectiveView (s.panorama, face).image.data);
}

void faces_remap (benchmark::State &state) {
	const Scene &s = scene ();
	std::vector<cv::Mat> out (s.faces.size ());
	for (auto _ : state) {
		remap_faces (s, out);
		benchmark::DoNotOptimize (out[0].data);
	}
}

// The same work as SamplePerspectiveView per face: build the maps, remap.
void faces_maps_remap (benchmark::State &state) {
	const Scene &s = scene ();
	std::vector<cv::Mat> out (s.faces.size ());
	// Shared by all faces: create keeps the buffers while the size is unchanged, so the maps are
	// allocated only once.
	cv::Mat mapX;
	cv::Mat mapY;
	for (auto _ : state) {
		for (std::size_t i = 0; i < s.faces.size (); i++) {
			build_maps (s.faces[i], s.panorama.camera, mapX, mapY);
			cv::remap (s.panorama.image, out[i], mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE, cv::Scalar (0, 0, 0, 0));
		}
		benchmark::DoNotOptimize (out[0].data);
	}
}

void sample_kelo (benchmark::State &state) {
	const Scene &s = scene ();
	// Building the samplers, and with them their maps, stays outside the clock; the loop times the
	// sampling alone.
	std::vector<Sampler> samplers;
	for (const auto &face : s.faces)
		samplers.emplace_back (face, s.panorama.camera);
	for (auto _ : state)
		for (const auto &sampler : samplers)
			benchmark::DoNotOptimize (sampler (s.panorama.image, cv::BORDER_REPLICATE, cv::Vec3b (0, 0, 0)).data);
}

void maps_kelo (benchmark::State &state) {
	const Scene &s = scene ();
	for (auto _ : state) {
		const Sampler sampler (s.faces[0], s.panorama.camera);
		benchmark::DoNotOptimize (sampler.mapX ().data);
	}
}

// The maps built pixel by pixel, one cv::solve each.
void maps_solve (benchmark::State &state) {
	const Scene &s = scene ();
	const PANO::PerspectiveCamera &face = s.faces[0];
	const PANO::PanoramicCamera &camera = s.panorama.camera;
	for (auto _ : state) {
		// The literal 1024 has to match the face size passed in scene (), because the device
		// coordinates below are scaled by the camera's own cx and cy.
		cv::Mat mapX = cv::Mat::zeros (1024, 1024, CV_32FC1);
		cv::Mat mapY = cv::Mat::zeros (1024, 1024, CV_32FC1);
		for (int j = 0; j < 1024; j++)
			for (int k = 0; k < 1024; k++) {
				const cv::Vec4d device (((k + 0.5) / (2 * face.cx ()) - 0.5) * 2, ((2 * face.cy () - (j + 0.5)) / (2 * face.cy ()) - 0.5) * 2, 1, 1);
				cv::Vec4d x;
				// Runs 1024 * 1024 = 1048576 times per iteration, on a single thread.
				cv::solve (face.viewProjectionMatrix (), device, x, cv::DECOMP_LU);
				const cv::Vec2d p = camera.toScreen (cv::Vec3d (x[0], x[1], x[2]) / x[3]);
				mapX.at<float> (j, k) = float (p[0] - 0.5);
				mapY.at<float> (j, k) = float (p[1] - 0.5);
			}
		benchmark::DoNotOptimize (mapX.data);
	}
}

BENCHMARK (faces_kelo)->Name ("cube_faces_2048x1024:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (faces_maps_remap)->Name ("cube_faces_2048x1024:maps+cv::remap")->Unit (benchmark::kMillisecond);
BENCHMARK (sample_kelo)->Name ("cube_faces_sampling:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (faces_remap)->Name ("cube_faces_sampling:cv::remap")->Unit (benchmark::kMillisecond);
BENCHMARK (maps_kelo)->Name ("face_maps_1024:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (maps_solve)->Name ("face_maps_1024:cv::solve")->Unit (benchmark::kMillisecond);

} // namespace
