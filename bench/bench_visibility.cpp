// The colouring's visibility search over a room of wall points seen from 8
// panoramas, at three cloud sizes (250 K, 1 M and 4 M points), beside a plain
// single-threaded loop making the same depth test (no hidden-point removal,
// no fallback), which grows linearly: a ratio that stays as the cloud grows
// is a search that grows linearly too. Each row also gives its time per
// point. The ":sectors" rows time the search's hidden-point removal alone,
// on the same sectors; the sector rows below show how that grows with a
// sector.
#include "../Ardan_Reconstruction/PanoramaVisibility.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Implement = Ardan::PointCloudColorProcess::Private::Implement;
namespace Vis = Ardan::PanoramaVisibility;

constexpr __int64 PANORAMAS = 8;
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

	explicit SCENE (const __int64 &points) {
		std::string folder_template = (std::filesystem::temp_directory_path () / "bench_visibility_XXXXXX").string ();
		mFolder = ::mkdtemp (folder_template.data ());
		mWorkingPath = Kelo::String<char> ((mFolder.string () + "/").c_str ());
		std::filesystem::create_directories (mFolder / "caches/depthmap_vis");
		const cv::Mat depthmap (CY, CX, CV_16UC1, cv::Scalar (DEPTH));
		mPanorama = Kelo::Array<Implement::NDS_mPanorama, Kelo::ARGC<-2>> (PANORAMAS);
		std::mt19937_64 random (7);
		std::uniform_real_distribution<double> unit (-1, 1);
		for (__int64 i = 0; i < PANORAMAS; i++) {
			const std::string name = "p" + std::to_string (i);
			cv::imwrite ((mFolder / "caches/depthmap_vis" / (name + ".png")).string (), depthmap);
			Implement::NDS_mPanorama &panorama = mPanorama[i];
			panorama.mName = Kelo::String<char> (name.c_str ());
			panorama.mPose = Kelo::Matrix<double>::make_translation (unit (random) * 3, unit (random) * 3, unit (random) * 0.5);
			panorama.mPoseInverse = panorama.mPose.inverse ();
			panorama.mPosition = panorama.mPose * Kelo::Vector<double> (0, 0, 0, 1);
		}
		// Points on the six walls, normals inward.
		mCloud = Kelo::Buffer<Implement::NDS_mFinalPointCloud, Kelo::ARGC<-2>> (points);
		for (__int64 i = 0; i < points; i++) {
			const int wall = int (i % 6);
			const int axis = wall / 2;
			const double side = wall % 2 == 0 ? -1 : 1;
			Implement::NDS_mFinalPointCloud &record = mCloud[i];
			record.mPanoramaIndex = i % PANORAMAS;
			for (int k = 0; k < 3; k++) {
				record.mPoint[k] = float (k == axis ? side * HALF[k] : unit (random) * HALF[k]);
				record.mNormal[k] = float (k == axis ? -side : 0);
			}
		}
		mResolution[0] = CX;
		mResolution[1] = CY;
		mToVector = Vis::TO_VECTOR ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
			return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
		});
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> position_of ([this] (const __int64 &index) {
			return mToVector.invoke (mCloud[index].mPoint, 1.0f);
		});
		mTree = Kelo::AutoRef<Ardan::KD_Tree>::make (points, position_of);
	}

	// The search's settings at their defaults, over this scene.
	Vis::SEARCH_PACK pack () const {
		return {mWorkingPath, 256.0, 0.2, 0.5, 360, 40, 0.01, 8, false, mPanorama, mCloud, mResolution, mToVector, mTree.to ()};
	}

	~SCENE () {
		std::error_code ignored;
		std::filesystem::remove_all (mFolder, ignored);
	}
};

// The scene of the size asked for; one at a time.
SCENE &scene (const __int64 &points) {
	static std::unique_ptr<SCENE> ret;
	if (ret == nullptr || ret->mCloud.size () != points) {
		ret.reset ();
		ret = std::make_unique<SCENE> (points);
	}
	return *ret;
}

void per_point (benchmark::State &state, const __int64 &points, const double &seconds) {
	state.counters["points"] = double (points);
	state.counters["ns_per_point"] = seconds * 1e9 / double (points) / double (state.iterations ());
}

void visibility_kelo (benchmark::State &state) {
	const __int64 points = state.range (0);
	SCENE &fixture = scene (points);
	const Vis::SEARCH_PACK pack = fixture.pack ();
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (Vis::search (pack));
		seconds += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	}
	per_point (state, points, seconds);
}

// Per panorama: read the depth map, then test every point for distance,
// facing and depth with plain arithmetic.
void visibility_loop (benchmark::State &state) {
	const __int64 points = state.range (0);
	SCENE &fixture = scene (points);
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now ();
		__int64 visible = 0;
		for (__int64 p = 0; p < PANORAMAS; p++) {
			const auto &panorama = fixture.mPanorama[p];
			const cv::Mat depthmap = cv::imread ((fixture.mFolder / "caches/depthmap_vis" / ("p" + std::to_string (p) + ".png")).string (), cv::IMREAD_UNCHANGED);
			double max_depth = 0;
			for (int y = 0; y < depthmap.rows; y++)
				for (int x = 0; x < depthmap.cols; x++)
					max_depth = std::max (max_depth, depthmap.at<unsigned short> (y, x) / 256.0);
			const double far_limit = max_depth + 0.2;
			for (__int64 j = 0; j < points; j++) {
				const auto &point = fixture.mCloud[j];
				double d[3];
				for (int k = 0; k < 3; k++)
					d[k] = panorama.mPosition[k] - double (point.mPoint[k]);
				const double m = std::sqrt (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
				if (!(0.2 < m && m < far_limit))
					continue;
				if ((d[0] * point.mNormal[0] + d[1] * point.mNormal[1] + d[2] * point.mNormal[2]) / m < 1e-9)
					continue;
				const double q[3] = {double (point.mPoint[0]) - panorama.mPosition[0], double (point.mPoint[1]) - panorama.mPosition[1], double (point.mPoint[2]) - panorama.mPosition[2]};
				const double u = 0.5 - std::atan2 (q[0] / m, -q[1] / m) / (2 * M_PI);
				const double v = std::acos (q[2] / m) / M_PI;
				const int px = std::min (int (u * CX), CX - 1);
				const int py = std::min (int (v * CY), CY - 1);
				const unsigned short stored = depthmap.at<unsigned short> (py, px);
				if (stored != 0 && m < stored / 256.0 + 0.5)
					visible++;
			}
		}
		benchmark::DoNotOptimize (visible);
		seconds += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	}
	per_point (state, points, seconds);
}

// The hidden-point removal of the search alone: every sector of every
// panorama, as the search cuts them, through the same call on every thread.
// What the search spends beyond it (the candidate tests, the joins and the
// fallback) is the search's row minus this one.
void visibility_sectors (benchmark::State &state) {
	const __int64 points = state.range (0);
	SCENE &fixture = scene (points);
	const Vis::SEARCH_PACK pack = fixture.pack ();
	std::vector<Vis::PANORAMA_SECTORS> sectors;
	std::vector<std::pair<__int64, __int64>> work;
	Ardan::WorkerTeam::with_team ([&] () {
		Kelo::Private::image_codecs_prepare ();
		for (__int64 p = 0; p < PANORAMAS; p++)
			sectors.push_back (Vis::panorama_sectors (pack, p));
	});
	for (std::size_t p = 0; p < sectors.size (); p++)
		for (__int64 k = 0; k < sectors[p].sector_count (); k++)
			work.emplace_back (__int64 (p), k);
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now ();
		std::vector<std::size_t> kept (work.size ());
		Ardan::WorkerTeam::with_team ([&] () {
			Ardan::WorkerTeam::parallel_items (__int64 (work.size ()), [&] (const __int64 &i) {
				const Vis::PANORAMA_SECTORS &panorama = sectors[std::size_t (work[std::size_t (i)].first)];
				kept[std::size_t (i)] = Vis::sector_visible (pack, panorama.mCamera, panorama.mRadius, panorama.sector (work[std::size_t (i)].second)).size ();
			});
		});
		benchmark::DoNotOptimize (kept);
		seconds += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	}
	per_point (state, points, seconds);
	__int64 candidates = 0;
	for (const Vis::PANORAMA_SECTORS &i : sectors)
		candidates += __int64 (i.mPoints.size ());
	state.counters["sector_points"] = work.empty () ? 0.0 : double (candidates) / double (work.size ());
}

// One azimuth sector of a wall 5 m away (1 degree wide, 3 m high) at 1 K,
// 4 K and 16 K points: the search's hidden-point removal of a sector beside
// Open3D's own call on the same points. The time per point of both grows
// with the sector, and the search's sectors grow with the cloud (360 of
// them per panorama).
struct SECTOR {
	Kelo::Buffer<Implement::NDS_mFinalPointCloud, Kelo::ARGC<-2>> mCloud;
	std::vector<int> mIndex;

	explicit SECTOR (const __int64 &points) {
		std::mt19937_64 random (3);
		std::uniform_real_distribution<double> unit (-1, 1);
		mCloud = Kelo::Buffer<Implement::NDS_mFinalPointCloud, Kelo::ARGC<-2>> (points);
		for (__int64 i = 0; i < points; i++) {
			mCloud[i].mPoint = {5.0f, float (0.0436 * unit (random)), float (1.5 * unit (random))};
			mIndex.push_back (int (i));
		}
	}
};

void sector_kelo (benchmark::State &state) {
	const SECTOR sector (state.range (0));
	const Kelo::Array<__int64, Kelo::ARGC<2>> resolution;
	const Kelo::Array<Implement::NDS_mPanorama, Kelo::ARGC<-2>> panoramas;
	const Vis::TO_VECTOR to_vector ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
		return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
	});
	const Kelo::String<char, Kelo::ARGC<-2>> path;
	const Vis::SEARCH_PACK pack {path, 256.0, 0.2, 0.5, 360, 40, 0.01, 8, false, panoramas, sector.mCloud, resolution, to_vector, scene (250000).mTree.to ()};
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (Vis::sector_visible (pack, Kelo::Vector<double> (0, 0, 0, 1), 100 * 12.2 * 12.2, sector.mIndex));
		seconds += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	}
	per_point (state, state.range (0), seconds);
}

void sector_open3d (benchmark::State &state) {
	const SECTOR sector (state.range (0));
	open3d::geometry::PointCloud cloud;
	for (__int64 i = 0; i < sector.mCloud.size (); i++)
		cloud.points_.emplace_back (sector.mCloud[i].mPoint[0], sector.mCloud[i].mPoint[1], sector.mCloud[i].mPoint[2]);
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now ();
		benchmark::DoNotOptimize (std::get<1> (cloud.HiddenPointRemoval (Eigen::Vector3d (0, 0, 0), 100 * 12.2 * 12.2)));
		seconds += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
	}
	per_point (state, state.range (0), seconds);
}

BENCHMARK (sector_kelo)->Name ("sector:kelo")->Arg (1000)->Arg (4000)->Arg (16000)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (sector_open3d)->Name ("sector:open3d")->Arg (1000)->Arg (4000)->Arg (16000)->Unit (benchmark::kMillisecond)->UseRealTime ();

// Both sides of each size next to each other, so one scene serves them.
BENCHMARK (visibility_kelo)->Name ("visibility:kelo")->Arg (250000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_sectors)->Name ("visibility:sectors")->Arg (250000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_loop)->Name ("visibility:loop")->Arg (250000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_kelo)->Name ("visibility:kelo")->Arg (1000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_sectors)->Name ("visibility:sectors")->Arg (1000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_loop)->Name ("visibility:loop")->Arg (1000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_kelo)->Name ("visibility:kelo")->Arg (4000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_sectors)->Name ("visibility:sectors")->Arg (4000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (visibility_loop)->Name ("visibility:loop")->Arg (4000000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime ();

} // namespace
