// 4x4 matrix product, determinant, inverse and vector transform beside Eigen's
// fixed-size matrices.
#include "kelo_geometry.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

namespace {

using Vec = Kelo::Vector<double>;
using Mat = Kelo::Matrix<double>;

// A well-conditioned general matrix (no zero pattern to exploit).
constexpr double kRows[4][4] = {{4, 7, 2, 1}, {3, 6, 1, 0.5}, {2, 5, 3, 1}, {1, 0.25, 0.75, 2}};

Mat kelo_matrix (double shift) {
	Mat ret;
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			ret.get (y, x) = kRows[y][x] + shift * double (x + 1);
	return ret;
}

Eigen::Matrix4d eigen_matrix (double shift) {
	Eigen::Matrix4d ret;
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
			ret (y, x) = kRows[y][x] + shift * double (x + 1);
	return ret;
}

void mul_kelo (benchmark::State &state) {
	Mat a = kelo_matrix (0);
	Mat b = kelo_matrix (0.5);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (b);
		Mat c = a * b;
		benchmark::DoNotOptimize (c);
	}
}

void mul_eigen (benchmark::State &state) {
	Eigen::Matrix4d a = eigen_matrix (0);
	Eigen::Matrix4d b = eigen_matrix (0.5);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (b);
		Eigen::Matrix4d c = a * b;
		benchmark::DoNotOptimize (c);
	}
}

void transform_kelo (benchmark::State &state) {
	Mat a = kelo_matrix (0);
	Vec v (1, -2, 3, 1);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (v);
		Vec r = a * v;
		benchmark::DoNotOptimize (r);
	}
}

void transform_eigen (benchmark::State &state) {
	Eigen::Matrix4d a = eigen_matrix (0);
	Eigen::Vector4d v (1, -2, 3, 1);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (v);
		Eigen::Vector4d r = a * v;
		benchmark::DoNotOptimize (r);
	}
}

void det_kelo (benchmark::State &state) {
	Mat a = kelo_matrix (0);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (a.det ());
	}
}

void det_eigen (benchmark::State &state) {
	Eigen::Matrix4d a = eigen_matrix (0);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (a.determinant ());
	}
}

void inverse_kelo (benchmark::State &state) {
	Mat a = kelo_matrix (0);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		Mat r = a.inverse ();
		benchmark::DoNotOptimize (r);
	}
}

void inverse_eigen (benchmark::State &state) {
	Eigen::Matrix4d a = eigen_matrix (0);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		Eigen::Matrix4d r = a.inverse ();
		benchmark::DoNotOptimize (r);
	}
}

// A rigid transform: the inverse the processes take of every pose.
void inverse_rigid_kelo (benchmark::State &state) {
	Mat a = Mat::make_translation (1, 2, 3) * Mat::make_view (Vec (1, 2, 3, 0), Vec (-1, 0, 2, 0));
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		Mat r = a.inverse ();
		benchmark::DoNotOptimize (r);
	}
}

void inverse_rigid_eigen (benchmark::State &state) {
	const Mat k = Mat::make_translation (1, 2, 3) * Mat::make_view (Vec (1, 2, 3, 0), Vec (-1, 0, 2, 0));
	Eigen::Matrix4d a;
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
			a (y, x) = k.get (y, x);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		Eigen::Matrix4d r = a.inverse ();
		benchmark::DoNotOptimize (r);
	}
}

BENCHMARK (mul_kelo)->Name ("matrix_mul:kelo");
BENCHMARK (mul_eigen)->Name ("matrix_mul:Eigen::Matrix4d");
BENCHMARK (transform_kelo)->Name ("matrix_vector:kelo");
BENCHMARK (transform_eigen)->Name ("matrix_vector:Eigen::Matrix4d");
BENCHMARK (det_kelo)->Name ("matrix_det:kelo");
BENCHMARK (det_eigen)->Name ("matrix_det:Eigen::Matrix4d");
BENCHMARK (inverse_kelo)->Name ("matrix_inverse:kelo");
BENCHMARK (inverse_eigen)->Name ("matrix_inverse:Eigen::Matrix4d");
BENCHMARK (inverse_rigid_kelo)->Name ("matrix_inverse_rigid:kelo");
BENCHMARK (inverse_rigid_eigen)->Name ("matrix_inverse_rigid:Eigen::Matrix4d");

} // namespace
