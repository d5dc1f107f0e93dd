// The colouring's visibility search over a room of 1M wall points seen from
// 20 panoramas, beside a plain single-threaded loop making the same depth
// test (no hidden-point removal, no fallback).
#include "../Ardan_Reconstruction/PanoramaVisibility.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using Implement = Ardan::PointCloudColorProcess::Private::Implement;
namespace Vis = Ardan::PanoramaVisibility;

constexpr __int64 POINTS = 1000000;
constexpr __int64 PANORAMAS = 20;
constexpr int CX = 1024;
constexpr int CY = 512;
// A room of 8 x 8 x 3 around the origin; every depth pixel holds 12.
constexpr double HALF[3] = {4, 4, 1.5};
constexpr unsigned short DEPTH = 12 * 256;

struct SCENE {
	std::filesystem::path mFolder;
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;
	Kelo::Array<Implement::NDS_mPanorama, Kelo::ARGC<-2>> mPanorama;
	Kelo::Buffer<Implement::NDS_mFinalPointCloud, Kelo::ARGC<-2>> mCloud;
	Kelo::Array<__int64, Kelo::ARGC<2>> mResolution;
	Vis::TO_VECTOR mToVector;
	Kelo::AutoRef<Ardan::KD_Tree> mTree;

	SCENE () {
		std::string r1x = (std::filesystem::temp_directory_path () / "bench_visibility_XXXXXX").string ();
		mFolder = ::mkdtemp (r1x.data ());
		mWorkingPath = Kelo::String<char> ((mFolder.string () + "/").c_str ());
		std::filesystem::create_directories (mFolder / "caches/depthmap_vis");
		const cv::Mat rax (CY, CX, CV_16UC1, cv::Scalar (DEPTH));
		mPanorama = Kelo::Array<Implement::NDS_mPanorama, Kelo::ARGC<-2>> (PANORAMAS);
		std::mt19937_64 rbx (7);
		std::uniform_real_distribution<double> rcx (-1, 1);
		for (__int64 i = 0; i < PANORAMAS; i++) {
			const std::string r2x = "p" + std::to_string (i);
			cv::imwrite ((mFolder / "caches/depthmap_vis" / (r2x + ".png")).string (), rax);
			Implement::NDS_mPanorama &r3x = mPanorama[i];
			r3x.mName = Kelo::String<char> (r2x.c_str ());
			r3x.mPose = Kelo::Matrix<double>::make_translation (rcx (rbx) * 3, rcx (rbx) * 3, rcx (rbx) * 0.5);
			r3x.mPoseInverse = r3x.mPose.inverse ();
			r3x.mPosition = r3x.mPose * Kelo::Vector<double> (0, 0, 0, 1);
		}
		// Points on the six walls, normals inward.
		mCloud = Kelo::Buffer<Implement::NDS_mFinalPointCloud, Kelo::ARGC<-2>> (POINTS);
		for (__int64 i = 0; i < POINTS; i++) {
			const int r4x = int (i % 6);
			const int r5x = r4x / 2;
			const double r6x = r4x % 2 == 0 ? -1 : 1;
			Implement::NDS_mFinalPointCloud &r7x = mCloud[i];
			r7x.mPanoramaIndex = i % PANORAMAS;
			for (int k = 0; k < 3; k++) {
				r7x.mPoint[k] = float (k == r5x ? r6x * HALF[k] : rcx (rbx) * HALF[k]);
				r7x.mNormal[k] = float (k == r5x ? -r6x : 0);
			}
		}
		mResolution[0] = CX;
		mResolution[1] = CY;
		mToVector = Vis::TO_VECTOR ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
			return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
		});
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> r8x ([this] (const __int64 &index) {
			return mToVector.invoke (mCloud[index].mPoint, 1.0f);
		});
		mTree = Kelo::AutoRef<Ardan::KD_Tree>::make (POINTS, r8x);
	}

	~SCENE () {
		std::error_code r1x;
		std::filesystem::remove_all (mFolder, r1x);
	}
};

SCENE &scene () {
	static SCENE ret;
	return ret;
}

void visibility_kelo (benchmark::State &state) {
	SCENE &r1x = scene ();
	const Vis::SEARCH_PACK r2x {r1x.mWorkingPath, 256.0, 0.2, 0.5, 360, 40, 0.01, 8, false, r1x.mPanorama, r1x.mCloud, r1x.mResolution, r1x.mToVector, r1x.mTree.to ()};
	for (auto _ : state)
		benchmark::DoNotOptimize (Vis::search (r2x));
}

// Per panorama: read the depth map, then test every point for distance,
// facing and depth with plain arithmetic.
void visibility_loop (benchmark::State &state) {
	SCENE &r1x = scene ();
	for (auto _ : state) {
		__int64 r2x = 0;
		for (__int64 p = 0; p < PANORAMAS; p++) {
			const auto &r3x = r1x.mPanorama[p];
			const cv::Mat rax = cv::imread ((r1x.mFolder / "caches/depthmap_vis" / ("p" + std::to_string (p) + ".png")).string (), cv::IMREAD_UNCHANGED);
			double r4x = 0;
			for (int y = 0; y < rax.rows; y++)
				for (int x = 0; x < rax.cols; x++)
					r4x = std::max (r4x, rax.at<unsigned short> (y, x) / 256.0);
			const double r5x = r4x + 0.2;
			for (__int64 j = 0; j < POINTS; j++) {
				const auto &r6x = r1x.mCloud[j];
				double d[3];
				for (int k = 0; k < 3; k++)
					d[k] = r3x.mPosition[k] - double (r6x.mPoint[k]);
				const double m = std::sqrt (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
				if (!(0.2 < m && m < r5x))
					continue;
				if ((d[0] * r6x.mNormal[0] + d[1] * r6x.mNormal[1] + d[2] * r6x.mNormal[2]) / m < 1e-9)
					continue;
				const double q[3] = {double (r6x.mPoint[0]) - r3x.mPosition[0], double (r6x.mPoint[1]) - r3x.mPosition[1], double (r6x.mPoint[2]) - r3x.mPosition[2]};
				const double u = 0.5 - std::atan2 (q[0] / m, -q[1] / m) / (2 * M_PI);
				const double v = std::acos (q[2] / m) / M_PI;
				const int px = std::min (int (u * CX), CX - 1);
				const int py = std::min (int (v * CY), CY - 1);
				const unsigned short r7x = rax.at<unsigned short> (py, px);
				if (r7x != 0 && m < r7x / 256.0 + 0.5)
					r2x++;
			}
		}
		benchmark::DoNotOptimize (r2x);
	}
}

BENCHMARK (visibility_kelo)->Name ("visibility:kelo")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_loop)->Name ("visibility:loop")->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();

} // namespace
