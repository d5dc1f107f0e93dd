#include "SolveFuntion.hpp"

#include "kelo_debugger.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ardan::SolveFuntion;
using Kelo::ARGC;

using TRIPLE = Kelo::Array<double, ARGC<3>>;
using RHS = Kelo::ArrayList<TRIPLE, ARGC<-2>>;
using RESULT = Kelo::Array<TRIPLE, ARGC<-2>>;

constexpr const char *kPath = "Ardan_Common/SolveFuntion";

struct ENTRY {
	__int64 row;
	__int64 column;
	double value;
};

// A system as the caller describes it: n variables, the entries of A and B,
// and one rhs triple per row of B.
struct SYSTEM {
	__int64 n = 0;
	__int64 rows_a = 0;
	std::vector<ENTRY> a;
	std::vector<ENTRY> b;
	std::vector<std::array<double, 3>> rhs;
};

RHS rhs_of (const std::vector<std::array<double, 3>> &rhs) {
	RHS ret;
	for (const auto &i : rhs)
		ret.add (TRIPLE {i[0], i[1], i[2]});
	return ret;
}

void load (SolveFuntion &solver, const SYSTEM &system) {
	for (const ENTRY &i : system.a)
		solver.add_a (i.row, i.column, i.value);
	for (const ENTRY &i : system.b)
		solver.add_b (i.row, i.column, i.value);
	solver.build_a (Kelo::Array<__int64, ARGC<2>> {system.rows_a, system.n});
	solver.build_b (Kelo::Array<__int64, ARGC<2>> {__int64 (system.rhs.size ()), system.n});
}

RESULT solve (const SYSTEM &system) {
	SolveFuntion solver (system.n);
	load (solver, system);
	return solver.solve (rhs_of (system.rhs));
}

Eigen::MatrixXd dense (const std::vector<ENTRY> &entry, const Eigen::Index &rows, const Eigen::Index &columns) {
	Eigen::MatrixXd ret = Eigen::MatrixXd::Zero (rows, columns);
	for (const ENTRY &i : entry)
		ret (i.row, i.column) += i.value;
	return ret;
}

// A^T A + B^T B in double.
Eigen::MatrixXd normal_matrix (const SYSTEM &system) {
	const Eigen::MatrixXd a = dense (system.a, Eigen::Index (system.rows_a), Eigen::Index (system.n));
	const Eigen::MatrixXd b = dense (system.b, Eigen::Index (system.rhs.size ()), Eigen::Index (system.n));
	return a.transpose () * a + b.transpose () * b;
}

// The minimum-norm least-squares solution in double, shifted to mean zero.
std::vector<std::array<double, 3>> reference (const SYSTEM &system) {
	const auto n = Eigen::Index (system.n);
	const Eigen::MatrixXd b = dense (system.b, Eigen::Index (system.rhs.size ()), n);
	const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver (normal_matrix (system));
	std::vector<std::array<double, 3>> ret (static_cast<std::size_t> (n));
	for (int c = 0; c < 3; c++) {
		Eigen::VectorXd rhs (b.rows ());
		for (Eigen::Index i = 0; i < b.rows (); i++)
			rhs[i] = system.rhs[std::size_t (i)][std::size_t (c)];
		Eigen::VectorXd x = solver.solve (b.transpose () * rhs);
		x.array () -= x.mean ();
		for (Eigen::Index j = 0; j < n; j++)
			ret[std::size_t (j)][std::size_t (c)] = x[j];
	}
	return ret;
}

// Two samples of one vertex differ by a colour difference (B), the same
// panorama at neighbouring vertices agrees (A), as the colour blending asks.
SYSTEM random_system (std::mt19937 &random, const int &n) {
	SYSTEM ret;
	ret.n = n;
	std::uniform_int_distribution<int> pick (0, n - 1);
	std::uniform_real_distribution<double> colour (-1, 1);
	for (int i = 0; i < n; i++) {
		const int j = pick (random);
		if (i == j)
			continue;
		ret.a.push_back ({ret.rows_a, i, 0.1});
		ret.a.push_back ({ret.rows_a, j, -0.1});
		ret.rows_a++;
	}
	for (int i = 0; i + 1 < n; i += 2) {
		const __int64 r = __int64 (ret.rhs.size ());
		ret.b.push_back ({r, i, 1.0});
		ret.b.push_back ({r, i + 1, -1.0});
		ret.rhs.push_back ({colour (random), colour (random), colour (random)});
	}
	return ret;
}

// A chain of n variables joined by A rows, pinned at both ends by B
// rows: channel 0 pulls the ends apart, channel 1 is zero, channel 2 only
// moves the two free variables n and n + 1.
SYSTEM chain_system (const __int64 &n) {
	SYSTEM ret;
	ret.n = n + 2;
	for (__int64 i = 0; i + 1 < n; i++) {
		ret.a.push_back ({i, i, 1.0});
		ret.a.push_back ({i, i + 1, -1.0});
	}
	ret.rows_a = n - 1;
	ret.b = {{0, 0, 1.0}, {1, n - 1, 1.0}, {2, n, 1.0}, {2, n + 1, -1.0}};
	ret.rhs = {{1.0, 0, 0}, {-1.0, 0, 0}, {0, 0, 0.5}};
	return ret;
}

// The solve as Eigen's sparse module gives it: both matrices from their
// triplets, the normal matrix from sparse products pruned to its lower
// triangle, and a diagonally preconditioned conjugate gradient per channel
// (finite values only: the narrowing is a plain conversion here).
RESULT eigen_solve (const SYSTEM &system) {
	using SPARSE = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
	const auto matrix = [] (const std::vector<ENTRY> &entry, const __int64 &rows, const __int64 &columns) {
		std::vector<Eigen::Triplet<float, int>> triplet;
		for (const ENTRY &i : entry)
			triplet.emplace_back (int (i.row), int (i.column), float (i.value));
		SPARSE ret (static_cast<Eigen::Index> (rows), static_cast<Eigen::Index> (columns));
		ret.setFromTriplets (triplet.begin (), triplet.end ());
		ret.makeCompressed ();
		return ret;
	};
	const SPARSE a = matrix (system.a, system.rows_a, system.n);
	const SPARSE b = matrix (system.b, __int64 (system.rhs.size ()), system.n);
	SPARSE m = a.transpose () * a + b.transpose () * b;
	m.prune ([] (const Eigen::Index &row, const Eigen::Index &column, const float &value) { return row >= column && value != 0; });
	RESULT ret (system.n);
	for (int c = 0; c < 3; c++) {
		Eigen::ConjugateGradient<SPARSE, Eigen::Lower, Eigen::DiagonalPreconditioner<float>> solver;
		solver.setMaxIterations (1000);
		solver.setTolerance (1e-4f);
		solver.compute (m);
		Eigen::VectorXf channel (Eigen::Index (system.rhs.size ()));
		for (std::size_t i = 0; i < system.rhs.size (); i++)
			channel[Eigen::Index (i)] = float (system.rhs[i][std::size_t (c)]);
		const Eigen::VectorXf projected = b.transpose () * channel;
		Eigen::VectorXf x = solver.solve (projected);
		if (system.n > 0) {
			float mean = 0;
			for (__int64 i = 0; i < system.n; i++)
				mean += x[Eigen::Index (i)];
			mean /= float (system.n);
			for (__int64 i = 0; i < system.n; i++)
				x[Eigen::Index (i)] -= mean;
		}
		if (solver.info () == Eigen::Success)
			for (__int64 i = 0; i < system.n; i++)
				ret[i][c] = double (x[Eigen::Index (i)]);
	}
	return ret;
}

class SolveFuntionTest : public ::testing::Test {
protected:
	void SetUp () override {
		console ().set_log_folder (Kelo::String<char> (mFolder.c_str ()));
	}

	void TearDown () override {
		console ().set_log_folder (Kelo::String<char> ());
	}

	static Kelo::ConsoleService &console () {
		return Kelo::Singleton<Kelo::ConsoleService>::instance ();
	}

	// The WARN messages logged so far; closes the log.
	std::vector<std::string> warnings () {
		console ().set_log_folder (Kelo::String<char> ());
		const std::string text = kelo_test::read_file (mFolder / "console.log");
		std::vector<std::string> ret;
		for (std::size_t p = text.find ("[WARN] : "); p != std::string::npos; p = text.find ("[WARN] : ", p + 1)) {
			const std::size_t messageStart = p + 9;
			ret.push_back (text.substr (messageStart, text.find ("\r\n", messageStart) - messageStart));
		}
		return ret;
	}

	const kelo_test::TempFolder mRoot {"kelo_solver"};
	const std::filesystem::path &mFolder = mRoot.path ();
};

TEST_F (SolveFuntionTest, MatchesTheLeastSquaresSolution) {
	std::mt19937 random (7);
	for (const int n : {2, 3, 5, 8, 13, 40, 300}) {
		SCOPED_TRACE (n);
		const SYSTEM system = random_system (random, n);
		const RESULT x = solve (system);
		const auto expected = reference (system);
		ASSERT_EQ (x.size (), n);
		const Eigen::MatrixXd m = normal_matrix (system);
		const Eigen::MatrixXd b = dense (system.b, Eigen::Index (system.rhs.size ()), n);
		for (int c = 0; c < 3; c++) {
			Eigen::VectorXd xc (n);
			Eigen::VectorXd bc (b.rows ());
			for (int j = 0; j < n; j++)
				xc[j] = x[j][c];
			for (Eigen::Index i = 0; i < b.rows (); i++)
				bc[i] = system.rhs[std::size_t (i)][std::size_t (c)];
			// Within the tolerance on the relative residual (and float
			// rounding), near the exact solution, and shifted to mean zero.
			const Eigen::VectorXd r = b.transpose () * bc;
			EXPECT_LT ((m * xc - r).norm () / r.norm (), 2e-4) << "channel " << c;
			for (int j = 0; j < n; j++)
				EXPECT_NEAR (xc[j], expected[std::size_t (j)][std::size_t (c)], 0.05) << "variable " << j << " channel " << c;
			EXPECT_NEAR (xc.mean (), 0, 1e-6);
		}
	}
	EXPECT_TRUE (warnings ().empty ());
}

// The solver's own products and iterations give Eigen's result to the bit:
// systems shaped like the colour blending's at sizes that span one and many
// blocks of the parallel steps, entries given twice, a channel that reaches
// the iteration limit and a channel that is not a number.
TEST_F (SolveFuntionTest, SameBitsAsEigensSolve) {
	std::mt19937 random (5);
	std::vector<SYSTEM> systems;
	for (const int n : {1, 2, 7, 300, 5000, 70000})
		systems.push_back (random_system (random, n));
	SYSTEM doubled = systems[3];
	for (const ENTRY &i : systems[3].a)
		doubled.a.push_back ({i.row, i.column, i.value * 0.5});
	for (const ENTRY &i : systems[3].b)
		doubled.b.push_back ({i.row, i.column, -i.value * 0.25});
	systems.push_back (doubled);
	systems.push_back (chain_system (2010));
	SYSTEM nan = systems[2];
	nan.rhs[1][1] = std::numeric_limits<double>::quiet_NaN ();
	systems.push_back (nan);
	for (std::size_t s = 0; s < systems.size (); s++) {
		SCOPED_TRACE (s);
		const RESULT x = solve (systems[s]);
		const RESULT expected = eigen_solve (systems[s]);
		ASSERT_EQ (x.size (), expected.size ());
		__int64 differing = 0;
		for (__int64 j = 0; j < x.size (); j++)
			for (int c = 0; c < 3; c++)
				differing += std::bit_cast<std::uint64_t> (x[j][c]) != std::bit_cast<std::uint64_t> (expected[j][c]) ? 1 : 0;
		EXPECT_EQ (differing, 0);
	}
}

TEST_F (SolveFuntionTest, SingularSystemsGiveTheMeanZeroSolution) {
	// x0 - x1 = d alone: only the difference is fixed.
	SYSTEM pair;
	pair.n = 2;
	pair.b = {{0, 0, 1.0}, {0, 1, -1.0}};
	pair.rhs = {{0.5, -0.25, 0}};
	const RESULT x = solve (pair);
	EXPECT_FLOAT_EQ (float (x[0][0]), 0.25f);
	EXPECT_FLOAT_EQ (float (x[1][0]), -0.25f);
	EXPECT_FLOAT_EQ (float (x[0][1]), -0.125f);
	EXPECT_FLOAT_EQ (float (x[1][1]), 0.125f);
	// A zero channel stays zero, without a warning.
	EXPECT_EQ (x[0][2], 0);
	EXPECT_EQ (x[1][2], 0);

	// x0 = 1 and a variable in no entry: the solve leaves it at 0 and the
	// shift gives it minus the mean.
	SYSTEM loose;
	loose.n = 2;
	loose.b = {{0, 0, 1.0}};
	loose.rhs = {{1.0, 1.0, 1.0}};
	const RESULT y = solve (loose);
	for (int c = 0; c < 3; c++) {
		EXPECT_FLOAT_EQ (float (y[0][c]), 0.5f);
		EXPECT_FLOAT_EQ (float (y[1][c]), -0.5f);
	}
	EXPECT_TRUE (warnings ().empty ());
}

TEST_F (SolveFuntionTest, RepeatedEntriesAreSummedAndSolveRepeats) {
	std::mt19937 random (11);
	const SYSTEM system = random_system (random, 9);
	SYSTEM split = system;
	split.a.clear ();
	split.b.clear ();
	// Every entry in two halves (exact in single precision).
	for (const ENTRY &i : system.a) {
		split.a.push_back ({i.row, i.column, i.value * 0.5});
		split.a.push_back ({i.row, i.column, i.value * 0.5});
	}
	for (const ENTRY &i : system.b) {
		split.b.push_back ({i.row, i.column, i.value * 0.25});
		split.b.push_back ({i.row, i.column, i.value * 0.75});
	}
	const RESULT x = solve (system);
	SolveFuntion solver (split.n);
	load (solver, split);
	const RHS rhs = rhs_of (split.rhs);
	const RESULT y = solver.solve (rhs);
	const RESULT z = solver.solve (rhs);
	for (int j = 0; j < 9; j++)
		for (int c = 0; c < 3; c++) {
			EXPECT_EQ (y[j][c], x[j][c]);
			EXPECT_EQ (z[j][c], x[j][c]);
		}
}

TEST_F (SolveFuntionTest, EmptyAndRebuiltMatrices) {
	// No variables at all, held as the colour blending holds its solver.
	auto none = Kelo::AutoRef<SolveFuntion>::make (__int64 (0));
	none.to ().build_a (Kelo::Array<__int64, ARGC<2>> {0, 0});
	none.to ().build_b (Kelo::Array<__int64, ARGC<2>> {0, 0});
	EXPECT_EQ (none.to ().solve (RHS ()).size (), 0);

	// A built from no entries is all zero: the solution is B's alone.
	SYSTEM pair;
	pair.n = 2;
	pair.rows_a = 4;
	pair.b = {{0, 0, 1.0}, {0, 1, -1.0}};
	pair.rhs = {{0.5, 0.5, 0.5}};
	const RESULT x = solve (pair);
	EXPECT_FLOAT_EQ (float (x[0][0]), 0.25f);

	// A second build consumes nothing: B is zero, and so is every channel.
	SolveFuntion again (2);
	load (again, pair);
	again.build_b (Kelo::Array<__int64, ARGC<2>> {1, 2});
	const RESULT y = again.solve (rhs_of (pair.rhs));
	for (int j = 0; j < 2; j++)
		for (int c = 0; c < 3; c++)
			EXPECT_EQ (y[j][c], 0);
	EXPECT_TRUE (warnings ().empty ());
}

TEST_F (SolveFuntionTest, IterationLimitFailsOneChannelOnly) {
	// A chain of n needs n / 2 steps: 995 converge, 1005 exceed the limit.
	const SYSTEM below = chain_system (1990);
	const RESULT x = solve (below);
	EXPECT_GT (x[0][0], 0.4);
	EXPECT_LT (x[1989][0], -0.4);
	EXPECT_TRUE (warnings ().empty ());

	console ().set_log_folder (Kelo::String<char> (mFolder.c_str ()));
	const SYSTEM above = chain_system (2010);
	const RESULT y = solve (above);
	const __int64 n = above.n;
	for (__int64 j = 0; j < n; j++) {
		EXPECT_EQ (y[j][0], 0) << j;
		EXPECT_EQ (y[j][1], 0) << j;
	}
	// Channel 2: x(n - 2) - x(n - 1) = 0.5, the rest 0, mean zero.
	EXPECT_NEAR (y[n - 2][2], 0.25, 1e-6);
	EXPECT_NEAR (y[n - 1][2], -0.25, 1e-6);
	EXPECT_NEAR (y[0][2], 0, 1e-6);
	EXPECT_EQ (warnings (), std::vector<std::string> ({"state = 2"}));
}

TEST_F (SolveFuntionTest, NonFiniteValuesFailTheirChannelsOnly) {
	SYSTEM pair;
	pair.n = 2;
	pair.b = {{0, 0, 1.0}, {0, 1, -1.0}};
	pair.rhs = {{std::numeric_limits<double>::quiet_NaN (), 0.5, 1e300}};
	const RESULT x = solve (pair);
	for (int j = 0; j < 2; j++) {
		EXPECT_EQ (x[j][0], 0);
		EXPECT_EQ (x[j][2], 0);
	}
	EXPECT_FLOAT_EQ (float (x[0][1]), 0.25f);

	// Beyond single precision in the matrix: every channel fails.
	SYSTEM huge = pair;
	huge.b[0].value = -1e300;
	huge.rhs = {{0.5, 0.5, 0.5}};
	const RESULT y = solve (huge);
	for (int j = 0; j < 2; j++)
		for (int c = 0; c < 3; c++)
			EXPECT_EQ (y[j][c], 0);
	EXPECT_EQ (warnings (), std::vector<std::string> ({"state = 2", "state = 2", "state = 2", "state = 2", "state = 2"}));
}

TEST_F (SolveFuntionTest, FailureTexts) {
	constexpr __int64 kMax = Kelo::VAR32_MAX;
	EXPECT_KELO_ASSERT (SolveFuntion (-1), "n >= 0", kPath);
	SolveFuntion solver (2);
	EXPECT_KELO_ASSERT (solver.add_a (-1, 0, 1), "row >= 0 && row < VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (solver.add_b (kMax, 0, 1), "row >= 0 && row < VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (solver.add_a (0, -1, 1), "column >= 0 && column < VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (solver.add_b (0, kMax, 1), "column >= 0 && column < VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (solver.build_a (Kelo::Array<__int64, ARGC<2>> {-1, 2}), "r1x >= 0 && r1x <= VAR32_MAX", kPath);
	EXPECT_KELO_ASSERT (solver.build_b (Kelo::Array<__int64, ARGC<2>> {1, kMax + 1}), "r2x >= 0 && r2x <= VAR32_MAX", kPath);

	// Not built yet: both matrices are 0 x 0.
	EXPECT_KELO_ASSERT (solver.solve (RHS ()), "mMatrixA.cols () == mVariableCount", kPath);

	// An entry outside the size fails the build and keeps the entries.
	solver.add_a (0, 1, 0.1);
	solver.add_a (1, 0, -0.1);
	EXPECT_KELO_ASSERT (solver.build_a (Kelo::Array<__int64, ARGC<2>> {1, 2}), "i.row () < r1x && i.col () < r2x", kPath);
	EXPECT_KELO_ASSERT (solver.build_a (Kelo::Array<__int64, ARGC<2>> {2, 1}), "i.row () < r1x && i.col () < r2x", kPath);
	solver.build_a (Kelo::Array<__int64, ARGC<2>> {2, 2});
	solver.add_b (0, 0, 1);
	solver.build_b (Kelo::Array<__int64, ARGC<2>> {1, 3});
	EXPECT_KELO_ASSERT (solver.solve (RHS ()), "mMatrixB.cols () == mVariableCount", kPath);
	solver.add_b (0, 0, 1);
	solver.build_b (Kelo::Array<__int64, ARGC<2>> {1, 2});
	EXPECT_KELO_ASSERT (solver.solve (RHS ()), "rhs.length () == mMatrixB.rows ()", kPath);

	// A list with a free position fails the list's own check, from the
	// channel jobs through the pool.
	RHS gap = rhs_of ({{1, 1, 1}, {1, 1, 1}});
	gap.remove (0);
	EXPECT_TRUE (kelo_test::fails_with ([&] () { solver.solve (gap); }, "index >= 0 && index < size ()"));
	const RESULT x = solver.solve (rhs_of ({{1, 1, 1}}));
	EXPECT_EQ (x.size (), 2);

	// A list longer than can ever be stored.
	EXPECT_THROW (solver.reserve_a (std::numeric_limits<std::uint64_t>::max ()), std::length_error);
	EXPECT_THROW (solver.reserve_b (std::numeric_limits<std::uint64_t>::max ()), std::length_error);
	solver.reserve_a (64);
}

TEST_F (SolveFuntionTest, ProductTooLargeForItsIndicesFails) {
	// One row of 46341 entries: A^T A would hold 46341^2 > VAR32_MAX entries.
	constexpr __int64 kWide = 46341;
	SolveFuntion solver (kWide);
	for (__int64 j = 0; j < kWide; j++)
		solver.add_a (0, j, 1);
	solver.build_a (Kelo::Array<__int64, ARGC<2>> {1, kWide});
	solver.build_b (Kelo::Array<__int64, ARGC<2>> {0, kWide});
	EXPECT_KELO_ASSERT (solver.solve (RHS ()), "r1x <= VAR32_MAX", kPath);
}

TEST (SolveFuntionThread, ChunksSolveAtTheSameTime) {
	std::mt19937 random (3);
	std::vector<SYSTEM> systems;
	std::vector<RESULT> expected;
	for (int i = 0; i < 6; i++) {
		systems.push_back (random_system (random, 200 + 50 * i));
		expected.push_back (solve (systems.back ()));
	}
	std::vector<RESULT> results (systems.size ());
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < systems.size (); i++)
		threads.emplace_back ([&, i] () { results[i] = solve (systems[i]); });
	for (auto &i : threads)
		i.join ();
	for (std::size_t i = 0; i < systems.size (); i++)
		for (__int64 j = 0; j < systems[i].n; j++)
			for (int c = 0; c < 3; c++)
				EXPECT_EQ (results[i][j][c], expected[i][j][c]);
}

} // namespace
