#include "SolveFuntion.hpp"

#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_thread.hpp"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <cmath>
#include <limits>
#include <vector>

namespace Ardan {

namespace {

using Kelo::ARGC;
using Kelo::VAR32_MAX;

using SPARSE = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using TRIPLET = Eigen::Triplet<float, int>;
using RESULT = Kelo::Array<Kelo::Array<double, ARGC<3>>, ARGC<-2>>;
using RHS = Kelo::ArrayList<Kelo::Array<double, ARGC<3>>, ARGC<-2>>;

constexpr int ITERATION_LIMIT = 1000;
constexpr float TOLERANCE = 1e-4f;
constexpr __int64 CHANNEL_COUNT = 3;

// Round to nearest; beyond the largest float (and half its last step) the
// result is an infinity, as the hardware gives, without relying on an
// undefined conversion.
float narrow (const double &x) noexcept {
	constexpr double overflow_bound = double (std::numeric_limits<float>::max ()) + 0x1p103;
	if (std::isnan (x))
		return std::numeric_limits<float>::quiet_NaN ();
	if (x >= overflow_bound)
		return std::numeric_limits<float>::infinity ();
	if (x <= -overflow_bound)
		return -std::numeric_limits<float>::infinity ();
	return float (x);
}

void add_triplet (std::vector<TRIPLET> &triplet, const __int64 &row, const __int64 &column, const double &value) {
	// Stored as int, and inside a matrix of at most VAR32_MAX rows or columns.
	dynamic_assert (row >= 0 && row < VAR32_MAX);
	dynamic_assert (column >= 0 && column < VAR32_MAX);
	triplet.emplace_back (int (row), int (column), narrow (value));
}

void build_matrix (SPARSE &matrix, std::vector<TRIPLET> &triplet, const Kelo::Array<__int64, ARGC<2>> &size) {
	const __int64 r1x = size[0];
	const __int64 r2x = size[1];
	dynamic_assert (r1x >= 0 && r1x <= VAR32_MAX);
	dynamic_assert (r2x >= 0 && r2x <= VAR32_MAX);
	// The matrix counts its entries with int.
	const __int64 r3x = __int64 (triplet.size ());
	dynamic_assert (r3x <= VAR32_MAX);
	for (const TRIPLET &i : triplet)
		dynamic_assert (i.row () < r1x && i.col () < r2x);
	SPARSE built;
	built.resize (Eigen::Index (r1x), Eigen::Index (r2x));
	built.setFromTriplets (triplet.begin (), triplet.end ());
	built.makeCompressed ();
	matrix.swap (built);
	std::vector<TRIPLET> ().swap (triplet);
}

// A bound of the entries of m^T m: a row of k entries gives at most k * k of
// them, and there are no more than columns * columns positions.
__int64 product_bound (const SPARSE &m) {
	std::vector<__int64> row_entries (std::size_t (m.rows ()), 0);
	for (Eigen::Index i = 0; i < m.outerSize (); i++)
		for (SPARSE::InnerIterator j (m, i); j; ++j)
			row_entries[std::size_t (j.row ())]++;
	const __int64 positions = __int64 (m.cols ()) * __int64 (m.cols ());
	__int64 ret = 0;
	for (const __int64 &i : row_entries) {
		ret += i * i;
		if (ret >= positions)
			return positions;
	}
	return ret;
}

// Channel c of every variable into ret; the others are left alone.
void solve_channel (const SPARSE &m, const SPARSE &b, const RHS &rhs, const __int64 &c, RESULT &ret) {
	Eigen::ConjugateGradient<SPARSE, Eigen::Lower, Eigen::DiagonalPreconditioner<float>> solver;
	solver.setMaxIterations (ITERATION_LIMIT);
	solver.setTolerance (TOLERANCE);
	solver.compute (m);
	Eigen::VectorXf channel_rhs (Eigen::Index (rhs.length ()));
	for (__int64 i = 0; i < rhs.length (); i++)
		channel_rhs[Eigen::Index (i)] = narrow (rhs[i][c]);
	const Eigen::VectorXf projected = b.transpose () * channel_rhs;
	Eigen::VectorXf solution = solver.solve (projected);
	const __int64 count = __int64 (solution.size ());
	if (count > 0) {
		float mean = 0;
		for (__int64 i = 0; i < count; i++)
			mean += solution[Eigen::Index (i)];
		mean /= float (count);
		for (__int64 i = 0; i < count; i++)
			solution[Eigen::Index (i)] -= mean;
	}
	const Eigen::ComputationInfo info = solver.info ();
	if (info != Eigen::Success) {
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("state = "), __int64 (info));
		return;
	}
	for (__int64 i = 0; i < count; i++)
		ret[i][c] = double (solution[Eigen::Index (i)]);
}

} // namespace

class SolveFuntion::Private::Implement final : public SolveFuntion::Abstract {
public:
	explicit Implement (const __int64 &n)
		: mVariableCount (n) {
		dynamic_assert (n >= 0);
	}

	RESULT solve (const RHS &rhs) const override {
		// Both matrices span the n variables, and B has a row per rhs item.
		dynamic_assert (mMatrixA.cols () == mVariableCount);
		dynamic_assert (mMatrixB.cols () == mVariableCount);
		dynamic_assert (rhs.length () == mMatrixB.rows ());
		// The products count their entries with int.
		const __int64 r1x = product_bound (mMatrixA) + product_bound (mMatrixB);
		dynamic_assert (r1x <= VAR32_MAX);
		SPARSE normal_matrix = mMatrixA.transpose () * mMatrixA + mMatrixB.transpose () * mMatrixB;
		// The solver reads the lower triangle only.
		normal_matrix.prune ([] (const Eigen::Index &row, const Eigen::Index &column, const float &value) { return row >= column && value != 0; });
		RESULT ret (mVariableCount);
		const __int64 concurrency = Kelo::RuntimeProc::thread_concurrency ();
		// A platform that cannot tell its thread count still gets one worker.
		const __int64 workers = concurrency < 1 ? 1 : (concurrency < CHANNEL_COUNT ? concurrency : CHANNEL_COUNT);
		const Kelo::WorkThread<__int64> pool;
		pool.start (workers, [&] (const __int64 &c) { solve_channel (normal_matrix, mMatrixB, rhs, c, ret); });
		pool.post_all (Kelo::Array<__int64, ARGC<-2>>::make (0, CHANNEL_COUNT));
		pool.join ();
		pool.stop ();
		return ret;
	}

	void build_a (const Kelo::Array<__int64, ARGC<2>> &size) override {
		build_matrix (mMatrixA, mTripletA, size);
	}

	void build_b (const Kelo::Array<__int64, ARGC<2>> &size) override {
		build_matrix (mMatrixB, mTripletB, size);
	}

	void add_a (const __int64 &row, const __int64 &column, const double &value) override {
		add_triplet (mTripletA, row, column, value);
	}

	void add_b (const __int64 &row, const __int64 &column, const double &value) override {
		add_triplet (mTripletB, row, column, value);
	}

	void reserve_a (const std::uint64_t &count) override {
		mTripletA.reserve (std::size_t (count));
	}

	void reserve_b (const std::uint64_t &count) override {
		mTripletB.reserve (std::size_t (count));
	}

private:
	__int64 mVariableCount;
	SPARSE mMatrixA;
	SPARSE mMatrixB;
	std::vector<TRIPLET> mTripletA;
	std::vector<TRIPLET> mTripletB;
};

SolveFuntion::SolveFuntion (__int64 n) {
	auto implement = Kelo::StrongRef<Private::Implement>::make (n);
	mThis = implement.recast<Abstract> ();
}

} // namespace Ardan
