// Dense grid access, fill and copy beside a plain std::vector; quaternion,
// pose and panorama conversions beside Eigen's Quaternion and AngleAxis; the
// right singular vector beside Eigen's JacobiSVD on its own matrix.
#include "GeometryProc.hpp"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using Ardan::GeometryProc;
using Kelo::ARGC;
using Grid = Kelo::Bitmap<double>;

// ---- grids -----------------------------------------------------------------

void grid_get_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	Grid g (n, n);
	for (__int64 y = 0; y < n; y++)
		for (__int64 x = 0; x < n; x++)
			g.get (y, x) = double (x + y);
	for (auto _ : state) {
		double sum = 0;
		for (__int64 y = 0; y < n; y++)
			for (__int64 x = 0; x < n; x++)
				sum += g.get (y, x);
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * n * n);
}

void grid_get_vector (benchmark::State &state) {
	const __int64 n = state.range (0);
	std::vector<double> g (std::size_t (n * n));
	for (__int64 y = 0; y < n; y++)
		for (__int64 x = 0; x < n; x++)
			g[std::size_t (y * n + x)] = double (x + y);
	for (auto _ : state) {
		double sum = 0;
		for (__int64 y = 0; y < n; y++)
			for (__int64 x = 0; x < n; x++)
				sum += g[std::size_t (y * n + x)];
		benchmark::DoNotOptimize (sum);
	}
	state.SetItemsProcessed (state.iterations () * n * n);
}

void grid_fill_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	Grid g (n, n);
	double v = 0;
	for (auto _ : state) {
		g.fill (v);
		v += 1;
		benchmark::ClobberMemory ();
	}
}

void grid_fill_vector (benchmark::State &state) {
	const __int64 n = state.range (0);
	std::vector<double> g (std::size_t (n * n));
	double v = 0;
	for (auto _ : state) {
		for (__int64 y = 0; y < n; y++)
			for (__int64 x = 0; x < n; x++)
				g[std::size_t (y * n + x)] = v;
		v += 1;
		benchmark::DoNotOptimize (g.data ());
		benchmark::ClobberMemory ();
	}
}

void grid_copy_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	Grid g (n, n);
	g.fill (2);
	for (auto _ : state) {
		Grid c (g);
		benchmark::DoNotOptimize (&c.get (0, 0));
	}
}

void grid_copy_vector (benchmark::State &state) {
	const __int64 n = state.range (0);
	std::vector<double> g (std::size_t (n * n), 2.0);
	for (auto _ : state) {
		std::vector<double> c (g);
		benchmark::DoNotOptimize (c.data ());
	}
}

// ---- quaternions and poses -------------------------------------------------

constexpr double kQ[4] = {0.1, -0.2, 0.3, 0.9273618495495703};

void quaternion_to_matrix_kelo (benchmark::State &state) {
	double q[4] = {kQ[0], kQ[1], kQ[2], kQ[3]};
	for (auto _ : state) {
		benchmark::DoNotOptimize (q);
		Kelo::Matrix<double> m = GeometryProc::quaternion_to_matrix (q[0], q[1], q[2], q[3]);
		benchmark::DoNotOptimize (m);
	}
}

void quaternion_to_matrix_eigen (benchmark::State &state) {
	double q[4] = {kQ[0], kQ[1], kQ[2], kQ[3]};
	for (auto _ : state) {
		benchmark::DoNotOptimize (q);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity ();
		m.topLeftCorner<3, 3> () = Eigen::Quaterniond (q[3], q[0], q[1], q[2]).normalized ().toRotationMatrix ();
		benchmark::DoNotOptimize (m);
	}
}

void matrix_to_quaternion_kelo (benchmark::State &state) {
	Kelo::Matrix<double> m = GeometryProc::quaternion_to_matrix (kQ[0], kQ[1], kQ[2], kQ[3]);
	for (auto _ : state) {
		benchmark::DoNotOptimize (m);
		auto q = GeometryProc::matrix_to_quaternion (m);
		benchmark::DoNotOptimize (q);
	}
}

void matrix_to_quaternion_eigen (benchmark::State &state) {
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity ();
	m.topLeftCorner<3, 3> () = Eigen::Quaterniond (kQ[3], kQ[0], kQ[1], kQ[2]).toRotationMatrix ();
	for (auto _ : state) {
		benchmark::DoNotOptimize (m);
		Eigen::Quaterniond q (Eigen::Matrix3d (m.topLeftCorner<3, 3> ()));
		benchmark::DoNotOptimize (q);
	}
}

void pose_to_matrix_kelo (benchmark::State &state) {
	Kelo::Array<double, ARGC<7>> p ({kQ[0], kQ[1], kQ[2], kQ[3], 1, 2, 3});
	for (auto _ : state) {
		benchmark::DoNotOptimize (p);
		Kelo::Matrix<double> m = GeometryProc::pose_to_matrix (p);
		benchmark::DoNotOptimize (m);
	}
}

void pose_to_matrix_eigen (benchmark::State &state) {
	double p[7] = {kQ[0], kQ[1], kQ[2], kQ[3], 1, 2, 3};
	for (auto _ : state) {
		benchmark::DoNotOptimize (p);
		const Eigen::Affine3d a = Eigen::Translation3d (p[4], p[5], p[6]) * Eigen::Quaterniond (p[3], p[0], p[1], p[2]).normalized ();
		Eigen::Matrix4d m = a.matrix ();
		benchmark::DoNotOptimize (m);
	}
}

void matrix_to_pose_kelo (benchmark::State &state) {
	Kelo::Matrix<double> m = GeometryProc::pose_to_matrix (Kelo::Array<double, ARGC<7>> ({kQ[0], kQ[1], kQ[2], kQ[3], 1, 2, 3}));
	for (auto _ : state) {
		benchmark::DoNotOptimize (m);
		auto p = GeometryProc::matrix_to_pose (m);
		benchmark::DoNotOptimize (p);
	}
}

void matrix_to_pose_eigen (benchmark::State &state) {
	Eigen::Affine3d a = Eigen::Translation3d (1, 2, 3) * Eigen::Quaterniond (kQ[3], kQ[0], kQ[1], kQ[2]);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a);
		Eigen::Quaterniond q (a.rotation ());
		Eigen::Vector3d t = a.translation ();
		benchmark::DoNotOptimize (q);
		benchmark::DoNotOptimize (t);
	}
}

// ---- panorama directions ---------------------------------------------------

void texture_to_direction_kelo (benchmark::State &state) {
	Kelo::Array<double, ARGC<2>> t;
	t[0] = 0.3;
	t[1] = 0.4;
	for (auto _ : state) {
		benchmark::DoNotOptimize (t);
		auto d = GeometryProc::texture_to_direction (t);
		benchmark::DoNotOptimize (d);
	}
}

// The same direction: the up axis turned by theta about x, then by lambda about z.
void texture_to_direction_eigen (benchmark::State &state) {
	double t[2] = {0.3, 0.4};
	for (auto _ : state) {
		benchmark::DoNotOptimize (t);
		const double lambda = (0.5 - t[0]) * 6.283185307179586;
		const double theta = t[1] * 3.141592653589793;
		Eigen::Vector3d d = ((Eigen::AngleAxisd (lambda, Eigen::Vector3d::UnitZ ()) * Eigen::AngleAxisd (theta, Eigen::Vector3d::UnitX ())) * Eigen::Vector3d::UnitZ ()).normalized ();
		benchmark::DoNotOptimize (d);
	}
}

void direction_to_texture_kelo (benchmark::State &state) {
	Kelo::Array<double, ARGC<3>> d;
	d[0] = 0.3;
	d[1] = -0.5;
	d[2] = 0.8;
	for (auto _ : state) {
		benchmark::DoNotOptimize (d);
		auto t = GeometryProc::direction_to_texture (d);
		benchmark::DoNotOptimize (t);
	}
}

void direction_to_texture_eigen (benchmark::State &state) {
	Eigen::Vector3d d (0.3, -0.5, 0.8);
	for (auto _ : state) {
		benchmark::DoNotOptimize (d);
		const Eigen::Vector3d e = d.normalized ();
		const double t[2] = {0.5 - std::atan2 (e.x (), -e.y ()) * 0.15915494309189535, std::acos (e.z ()) * 0.3183098861837907};
		benchmark::DoNotOptimize (t);
	}
}

// ---- singular vectors ------------------------------------------------------

double svd_element (__int64 r, __int64 c) {
	return std::sin (double (r * 7 + c * 3 + 1)) + (r == c ? 2.0 : 0.0);
}

void svd_kelo (benchmark::State &state) {
	const __int64 n = state.range (0);
	Grid a (n, n);
	for (__int64 r = 0; r < n; r++)
		for (__int64 c = 0; c < n; c++)
			a.get (r, c) = svd_element (r, c);
	for (auto _ : state) {
		benchmark::DoNotOptimize (&a.get (0, 0));
		Grid v = GeometryProc::solve_svd_right_v (a);
		benchmark::DoNotOptimize (&v.get (0, 0));
	}
}

void svd_eigen (benchmark::State &state) {
	const __int64 n = state.range (0);
	Eigen::MatrixXd a (n, n);
	for (__int64 r = 0; r < n; r++)
		for (__int64 c = 0; c < n; c++)
			a (r, c) = svd_element (r, c);
	for (auto _ : state) {
		benchmark::DoNotOptimize (a.data ());
		const Eigen::JacobiSVD<Eigen::MatrixXd> svd (a, Eigen::ComputeFullV);
		Eigen::VectorXd v = svd.matrixV ().col (n - 1);
		benchmark::DoNotOptimize (v.data ());
	}
}

} // namespace

BENCHMARK (grid_get_kelo)->Name ("grid_get:kelo")->Arg (256);
BENCHMARK (grid_get_vector)->Name ("grid_get:std::vector")->Arg (256);
BENCHMARK (grid_fill_kelo)->Name ("grid_fill:kelo")->Arg (256)->Arg (2048);
BENCHMARK (grid_fill_vector)->Name ("grid_fill:std::vector")->Arg (256)->Arg (2048);
BENCHMARK (grid_copy_kelo)->Name ("grid_copy:kelo")->Arg (256)->Arg (2048);
BENCHMARK (grid_copy_vector)->Name ("grid_copy:std::vector")->Arg (256)->Arg (2048);
BENCHMARK (quaternion_to_matrix_kelo)->Name ("quaternion_to_matrix:kelo");
BENCHMARK (quaternion_to_matrix_eigen)->Name ("quaternion_to_matrix:Eigen::Quaterniond");
BENCHMARK (matrix_to_quaternion_kelo)->Name ("matrix_to_quaternion:kelo");
BENCHMARK (matrix_to_quaternion_eigen)->Name ("matrix_to_quaternion:Eigen::Quaterniond");
BENCHMARK (pose_to_matrix_kelo)->Name ("pose_to_matrix:kelo");
BENCHMARK (pose_to_matrix_eigen)->Name ("pose_to_matrix:Eigen::Affine3d");
BENCHMARK (matrix_to_pose_kelo)->Name ("matrix_to_pose:kelo");
BENCHMARK (matrix_to_pose_eigen)->Name ("matrix_to_pose:Eigen::Affine3d");
BENCHMARK (texture_to_direction_kelo)->Name ("texture_to_direction:kelo");
BENCHMARK (texture_to_direction_eigen)->Name ("texture_to_direction:Eigen::AngleAxisd");
BENCHMARK (direction_to_texture_kelo)->Name ("direction_to_texture:kelo");
BENCHMARK (direction_to_texture_eigen)->Name ("direction_to_texture:Eigen::Vector3d");
BENCHMARK (svd_kelo)->Name ("svd_right_v:kelo")->Arg (3)->Arg (16);
BENCHMARK (svd_eigen)->Name ("svd_right_v:Eigen::JacobiSVD")->Arg (3)->Arg (16);
