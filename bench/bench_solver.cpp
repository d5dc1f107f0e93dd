// The sparse least-squares solve of one colouring chunk beside the same Eigen
// solver called directly on a matrix assembled from Eigen's own triplet list.
#include "SolveFuntion.hpp"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// One synthetic problem is generated once as plain entry lists, so both sides start from the same
// numbers. The build benchmarks time turning those lists into the sparse matrices A and B; the
// solve benchmarks repeat that assembly in each pass and then solve for three colour channels. A
// holds smoothness rows with a zero target, and B holds difference rows whose targets are in rhs.
// An entry gives one coefficient by row and column, and row numbers are handed out while the lists
// are filled.
struct ENTRY {
	int row;
	int column;
	double value;
};

// A chunk as the colour blending builds it: vertices on a side x side grid,
// each seen by three of eight panoramas (neighbouring vertices mostly by the
// same ones), joined to their right and lower neighbours. Samples are a
// vertex colour plus a panorama offset plus noise.
struct CHUNK {
	// Number of unknowns, one per vertex and view: 183 * 183 * 3 = 100467. This is the column
	// count of both matrices.
	__int64 n = 0;
	int rows_a = 0;
	std::vector<ENTRY> a;
	std::vector<ENTRY> b;
	// One target per row of B, with a value for each colour channel; its size is therefore B's row
	// count.
	std::vector<std::array<double, 3>> rhs;
};

const CHUNK &chunk () {
	static const CHUNK ret = [] () {
		constexpr int SIDE = 183;
		constexpr int VIEWS = 3;
		CHUNK built;
		std::mt19937 random (5);
		std::uniform_real_distribution<double> noise (-0.02, 0.02);
		std::uniform_real_distribution<double> offset (-0.2, 0.2);
		std::array<std::array<double, 3>, 8> pano;
		for (auto &i : pano)
			i = {offset (random), offset (random), offset (random)};
		// Panoramas and variable of every (vertex, position).
		std::vector<std::array<int, VIEWS>> view (SIDE * SIDE);
		for (int y = 0; y < SIDE; y++)
			for (int x = 0; x < SIDE; x++) {
				// Blocks of 40 vertices share a start, and about one vertex in eight is moved on
				// by one. The modulo keeps the start at 5 or less, so start + 2 stays within the
				// eight panoramas. For x = 100, y = 50 without the shift it is 2 + 1 = 3, giving
				// views 3, 4 and 5.
				const int first_panorama = (x / 40 + y / 40 + (random () % 8 == 0 ? 1 : 0)) % 6;
				view[std::size_t (y * SIDE + x)] = {first_panorama, first_panorama + 1, first_panorama + 2};
			}
		const auto variable = [] (const int &v, const int &l) { return v * VIEWS + l; };
		built.n = __int64 (SIDE) * SIDE * VIEWS;
		for (int v = 0; v < SIDE * SIDE; v++) {
			const int x = v % SIDE;
			const int y = v / SIDE;
			// Looking only right and down visits each grid edge once; -1 stands for a neighbour
			// beyond the border.
			for (const int w : {x + 1 < SIDE ? v + 1 : -1, y + 1 < SIDE ? v + SIDE : -1}) {
				if (w < 0)
					continue;
				for (int l = 0; l < VIEWS; l++)
					for (int l2 = 0; l2 < VIEWS; l2++) {
						// Only variables of the same panorama are tied together. Views 3, 4, 5
						// beside 4, 5, 6 share two panoramas and so add two rows.
						if (view[std::size_t (v)][std::size_t (l)] != view[std::size_t (w)][std::size_t (l2)])
							continue;
						built.a.push_back ({built.rows_a, variable (v, l), 0.1});
						built.a.push_back ({built.rows_a, variable (w, l2), -0.1});
						built.rows_a++;
					}
			}
			for (int i = 0; i < VIEWS; i++)
				for (int j = i + 1; j < VIEWS; j++) {
					// Read before the push below, so the row number equals the index of its
					// target. Three views give three pairs, hence three rows per vertex.
					const int r = int (built.rhs.size ());
					built.b.push_back ({r, variable (v, i), 1.0});
					built.b.push_back ({r, variable (v, j), -1.0});
					std::array<double, 3> d;
					// The vertex colour is common to both samples and cancels, leaving the
					// difference of the two offsets plus noise.
					for (std::size_t c = 0; c < 3; c++)
						d[c] = pano[std::size_t (view[std::size_t (v)][std::size_t (i)])][c] - pano[std::size_t (view[std::size_t (v)][std::size_t (j)])][c] + noise (random);
					built.rhs.push_back (d);
				}
		}
		return built;
	}();
	return ret;
}

using RHS = Kelo::ArrayList<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<-2>>;
using SPARSE = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using TRIPLET = Eigen::Triplet<float, int>;

RHS rhs_of (const CHUNK &data) {
	RHS ret;
	for (const auto &i : data.rhs)
		ret.add (Kelo::Array<double, Kelo::ARGC<3>> {i[0], i[1], i[2]});
	return ret;
}

// The entries of A are added and built before those of B. Each shape is passed explicitly as rows,
// then columns.
void load (Ardan::SolveFuntion &solver, const CHUNK &data) {
	for (const ENTRY &i : data.a)
		solver.add_a (i.row, i.column, i.value);
	solver.build_a (Kelo::Array<__int64, Kelo::ARGC<2>> {data.rows_a, data.n});
	for (const ENTRY &i : data.b)
		solver.add_b (i.row, i.column, i.value);
	solver.build_b (Kelo::Array<__int64, Kelo::ARGC<2>> {__int64 (data.rhs.size ()), data.n});
}

SPARSE assemble (const std::vector<ENTRY> &entry, const int &rows, const int &columns) {
	std::vector<TRIPLET> triplets;
	for (const ENTRY &i : entry)
		triplets.emplace_back (i.row, i.column, float (i.value));
	// The size is set first because setFromTriplets does not derive it from the entries; entries
	// at the same place would be summed.
	SPARSE ret (rows, columns);
	ret.setFromTriplets (triplets.begin (), triplets.end ());
	return ret;
}

void build_kelo (benchmark::State &state) {
	const CHUNK &data = chunk ();
	for (auto _ : state) {
		Ardan::SolveFuntion solver (data.n);
		load (solver, data);
		benchmark::DoNotOptimize (solver);
	}
}

void build_eigen (benchmark::State &state) {
	const CHUNK &data = chunk ();
	for (auto _ : state) {
		SPARSE a = assemble (data.a, data.rows_a, int (data.n));
		SPARSE b = assemble (data.b, int (data.rhs.size ()), int (data.n));
		benchmark::DoNotOptimize (a);
		benchmark::DoNotOptimize (b);
	}
}

void solve_kelo (benchmark::State &state) {
	const CHUNK &data = chunk ();
	// Converted before the loop, so the timing covers loading and solving but not this copy.
	const RHS rhs = rhs_of (data);
	for (auto _ : state) {
		Ardan::SolveFuntion solver (data.n);
		load (solver, data);
		benchmark::DoNotOptimize (solver.solve (rhs));
	}
}

// The same steps by hand: normal matrix, its lower triangle, one solve per
// channel on a thread of its own, the mean shift.
void solve_eigen (benchmark::State &state) {
	const CHUNK &data = chunk ();
	for (auto _ : state) {
		const SPARSE a = assemble (data.a, data.rows_a, int (data.n));
		const SPARSE b = assemble (data.b, int (data.rhs.size ()), int (data.n));
		SPARSE m = a.transpose () * a + b.transpose () * b;
		// The predicate says what to keep: the diagonal and the nonzeros below it. The solver is
		// declared with Eigen::Lower and reads the other half by symmetry.
		m.prune ([] (const Eigen::Index &row, const Eigen::Index &column, const float &value) { return row >= column && value != 0; });
		// Starts as all zeros and has its full size before the threads start. Each thread writes
		// only its own channel, so no lock is needed.
		std::vector<std::array<double, 3>> out (std::size_t (data.n));
		std::vector<std::thread> threads;
		for (int c = 0; c < 3; c++)
			threads.emplace_back ([&, c] () {
				Eigen::ConjugateGradient<SPARSE, Eigen::Lower, Eigen::DiagonalPreconditioner<float>> solver;
				solver.setMaxIterations (1000);
				solver.setTolerance (1e-4f);
				solver.compute (m);
				Eigen::VectorXf rhs (Eigen::Index (data.rhs.size ()));
				for (std::size_t i = 0; i < data.rhs.size (); i++)
					rhs[Eigen::Index (i)] = float (data.rhs[i][std::size_t (c)]);
				Eigen::VectorXf x = solver.solve (Eigen::VectorXf (b.transpose () * rhs));
				// Every row of A and B sums to zero, so adding one constant to all unknowns
				// changes no residual. Subtracting the mean picks one solution out of that family.
				float mean = 0;
				for (Eigen::Index j = 0; j < x.size (); j++)
					mean += x[j];
				mean /= float (x.size ());
				// A channel that has not converged within the iteration limit is left at zero.
				if (solver.info () != Eigen::Success)
					return;
				for (Eigen::Index j = 0; j < x.size (); j++)
					out[std::size_t (j)][std::size_t (c)] = double (x[j] - mean);
			});
		// The threads use locals of this pass by reference, so all must end before the result is
		// read and the pass goes out of scope.
		for (auto &i : threads)
			i.join ();
		benchmark::DoNotOptimize (out);
	}
}

// Wall time counts here, since the solves run on threads that the main thread's CPU time does not
// include.
BENCHMARK (build_kelo)->Name ("solver_build:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (build_eigen)->Name ("solver_build:eigen")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (solve_kelo)->Name ("solver_solve:kelo")->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (solve_eigen)->Name ("solver_solve:eigen")->Unit (benchmark::kMillisecond)->UseRealTime ();

} // namespace
