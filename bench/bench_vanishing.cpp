// The vote and histogram step of the vanishing-point estimate (pairwise
// great-circle intersections binned into the 1000 by 500 direction histogram)
// beside a straightforward reference loop over Eigen vectors and an Eigen
// float matrix.
#include "VPDProc/pano_estimate.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Both axes get bins of 0.36 degrees: 360 / 1000 and 180 / 500.
constexpr int kLon = 1000;
constexpr int kLat = 500;

// Short random arcs, as the line merge hands them on.
std::vector<PANO::Line<cv::Vec3d>> arcs (std::size_t n) {
	// The fixed seed gives both rows the same arcs.
	std::mt19937 random (17);
	std::normal_distribution<double> gauss (0, 1);
	const auto unit = [] (const cv::Vec3d &v) { return v / std::sqrt (v.dot (v)); };
	std::vector<PANO::Line<cv::Vec3d>> ret;
	for (std::size_t i = 0; i < n; i++) {
		const cv::Vec3d a = unit (cv::Vec3d (gauss (random), gauss (random), gauss (random)));
		// A step of 0.2 off a unit vector turns it by at most asin (0.2), about 11.5 degrees.
		const cv::Vec3d b = unit (a + 0.2 * unit (cv::Vec3d (gauss (random), gauss (random), gauss (random))));
		ret.push_back ({a, b});
	}
	return ret;
}

void vote_kelo (benchmark::State &state) {
	const auto lines = arcs (std::size_t (state.range (0)));
	for (auto _ : state) {
		const std::vector<cv::Vec3d> candidates = PANO::ComputeLineIntersections (lines, nullptr, CV_PI);
		const cv::Mat_<float> histogram = PANO::VoteDirectionHistogram (candidates, kLon, kLat);
		benchmark::DoNotOptimize (histogram.data);
	}
}

void vote_eigen (benchmark::State &state) {
	const auto lines = arcs (std::size_t (state.range (0)));
	std::vector<Eigen::Vector3d> normals;
	for (const auto &line : lines) {
		const Eigen::Vector3d a (line.first[0], line.first[1], line.first[2]);
		const Eigen::Vector3d b (line.second[0], line.second[1], line.second[2]);
		// The normal of the great circle through both ends; two such circles meet along the cross
		// product of their normals.
		normals.push_back (a.cross (b).normalized ());
	}
	for (auto _ : state) {
		Eigen::MatrixXf histogram = Eigen::MatrixXf::Zero (kLon, kLat);
		for (std::size_t i = 0; i < normals.size (); i++) {
			// Starting at i + 1 takes each pair once: 2000 arcs make 1,999,000 pairs.
			for (std::size_t j = i + 1; j < normals.size (); j++) {
				const Eigen::Vector3d c = normals[i].cross (normals[j]);
				const double len = c.norm ();
				// The length is the sine of the angle between the normals; near zero the two
				// circles all but coincide and their crossing has no stable direction.
				if (len < 1e-5)
					continue;
				const Eigen::Vector3d d = c / len;
				const double lon = std::atan2 (d.y (), d.x ());
				const double lat = std::atan (d.z () / std::sqrt (d.x () * d.x () + d.y () * d.y ()));
				const int row = int ((lon + M_PI) * kLon / M_PI * 0.5);
				const int col = int ((lat + M_PI / 2) * kLat / M_PI);
				// Longitude 0 lands in row 500 and latitude 0 in column 250. A longitude of pi
				// gives row 1000, which the modulo brings back to 0; without it the index would
				// leave the matrix.
				histogram ((kLon + row % kLon) % kLon, (kLat + col % kLat) % kLat) += 1;
			}
		}
		benchmark::DoNotOptimize (histogram.data ());
	}
}

} // namespace

BENCHMARK (vote_kelo)->Name ("vanishing_votes:kelo")->Arg (2000)->Unit (benchmark::kMillisecond);
BENCHMARK (vote_eigen)->Name ("vanishing_votes:eigen_loop")->Arg (2000)->Unit (benchmark::kMillisecond);
