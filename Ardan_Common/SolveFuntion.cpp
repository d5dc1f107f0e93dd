#include "SolveFuntion.hpp"

#include "WorkerTeam.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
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
// Columns, rows and vector items handed to one thread at a time.
constexpr __int64 COLUMN_GRAIN = 4096;
constexpr __int64 ROW_GRAIN = 4096;
constexpr __int64 VECTOR_GRAIN = 16384;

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

// The compressed matrix of the triplets, as the library's build from
// triplets gives it: per column the rows ascending, the triplets of one
// position summed in the order they came, a sum of 0 kept.
void build_matrix (SPARSE &matrix, std::vector<TRIPLET> &triplet, const Kelo::Array<__int64, ARGC<2>> &size) {
	const __int64 rows = size[0];
	const __int64 columns = size[1];
	const __int64 &r1x = rows;
	const __int64 &r2x = columns;
	dynamic_assert (r1x >= 0 && r1x <= VAR32_MAX);
	dynamic_assert (r2x >= 0 && r2x <= VAR32_MAX);
	// The matrix counts its entries with int.
	const __int64 r3x = __int64 (triplet.size ());
	dynamic_assert (r3x <= VAR32_MAX);
	for (const TRIPLET &i : triplet)
		dynamic_assert (i.row () < r1x && i.col () < r2x);
	// The triplets column by column, each column's in their order.
	std::vector<int> column_begin (static_cast<std::size_t> (columns + 1), 0);
	for (const TRIPLET &i : triplet)
		column_begin[std::size_t (i.col ()) + 1]++;
	for (__int64 c = 0; c < columns; c++)
		column_begin[std::size_t (c) + 1] += column_begin[std::size_t (c)];
	std::vector<int> by_column (triplet.size ());
	{
		std::vector<int> fill (column_begin.begin (), column_begin.end () - 1);
		for (std::size_t i = 0; i < triplet.size (); i++)
			by_column[std::size_t (fill[std::size_t (triplet[i].col ())]++)] = int (i);
	}
	// Each column's triplets by row, those of one row in their order; the
	// positions each column holds.
	std::vector<int> outer (static_cast<std::size_t> (columns + 1), 0);
	const auto by_row = [&triplet] (const int &a, const int &b) { return triplet[std::size_t (a)].row () < triplet[std::size_t (b)].row (); };
	WorkerTeam::parallel_blocks (columns, ROW_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 c = begin; c < end; c++) {
			const auto first = by_column.begin () + column_begin[std::size_t (c)];
			const auto last = by_column.begin () + column_begin[std::size_t (c) + 1];
			if (!std::is_sorted (first, last, by_row))
				std::stable_sort (first, last, by_row);
			int positions = 0;
			for (auto i = first; i != last; ++i)
				if (i == first || triplet[std::size_t (*i)].row () != triplet[std::size_t (*(i - 1))].row ())
					positions++;
			outer[std::size_t (c) + 1] = positions;
		}
	});
	for (__int64 c = 0; c < columns; c++)
		outer[std::size_t (c) + 1] += outer[std::size_t (c)];
	SPARSE built (static_cast<Eigen::Index> (rows), static_cast<Eigen::Index> (columns));
	built.resizeNonZeros (Eigen::Index (outer[std::size_t (columns)]));
	std::copy (outer.begin (), outer.end (), built.outerIndexPtr ());
	int *const inner = built.innerIndexPtr ();
	float *const value = built.valuePtr ();
	WorkerTeam::parallel_blocks (columns, ROW_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 c = begin; c < end; c++) {
			int at = outer[std::size_t (c)] - 1;
			for (int k = column_begin[std::size_t (c)]; k < column_begin[std::size_t (c) + 1]; k++) {
				const TRIPLET &i = triplet[std::size_t (by_column[std::size_t (k)])];
				if (k == column_begin[std::size_t (c)] || i.row () != inner[at]) {
					at++;
					inner[at] = i.row ();
					value[at] = i.value ();
				} else {
					value[at] += i.value ();
				}
			}
		}
	});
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

// A matrix by rows or by columns: the entries of line l are mIndex and
// mValue from mBegin[l] to mBegin[l + 1], in ascending index.
struct LINES {
	std::vector<int> mBegin;
	std::vector<int> mIndex;
	std::vector<float> mValue;
};

// The entries of count lines (line l from begin[l] to begin[l + 1], by
// ascending index) that keep (l, index) takes, as width lines by index:
// entry (l, i) goes to line i, whose entries come by ascending l. Parts of
// consecutive lines count and place their entries side by side, each part
// after those before it, so the order is that of one pass over the lines.
template <class KEEP>
LINES transpose (const int *const begin, const int *const index, const float *const value, const __int64 &count, const __int64 &width, const KEEP &keep) {
	const __int64 parts = std::clamp (count / COLUMN_GRAIN, __int64 (1), WorkerTeam::concurrency ());
	const auto part_begin = [&] (const __int64 &part) { return part * count / parts; };
	// entries per part and new line
	std::vector<std::vector<int>> placed (static_cast<std::size_t> (parts));
	WorkerTeam::parallel_items (parts, [&] (const __int64 &part) {
		std::vector<int> &own = placed[std::size_t (part)];
		own.assign (static_cast<std::size_t> (width), 0);
		for (__int64 l = part_begin (part); l < part_begin (part + 1); l++)
			for (int k = begin[l]; k < begin[l + 1]; k++)
				if (keep (l, index[k]))
					own[std::size_t (index[k])]++;
	});
	LINES ret;
	ret.mBegin.assign (static_cast<std::size_t> (width) + 1, 0);
	for (__int64 i = 0; i < width; i++) {
		int total = 0;
		for (const std::vector<int> &own : placed)
			total += own[std::size_t (i)];
		ret.mBegin[std::size_t (i) + 1] = ret.mBegin[std::size_t (i)] + total;
	}
	// each part's first place per new line
	WorkerTeam::parallel_blocks (width, ROW_GRAIN, [&] (const __int64 &first, const __int64 &last) {
		for (__int64 i = first; i < last; i++) {
			int at = ret.mBegin[std::size_t (i)];
			for (std::vector<int> &own : placed) {
				const int entries = own[std::size_t (i)];
				own[std::size_t (i)] = at;
				at += entries;
			}
		}
	});
	ret.mIndex.resize (static_cast<std::size_t> (ret.mBegin.back ()));
	ret.mValue.resize (static_cast<std::size_t> (ret.mBegin.back ()));
	WorkerTeam::parallel_items (parts, [&] (const __int64 &part) {
		std::vector<int> &own = placed[std::size_t (part)];
		for (__int64 l = part_begin (part); l < part_begin (part + 1); l++)
			for (int k = begin[l]; k < begin[l + 1]; k++)
				if (keep (l, index[k])) {
					const int at = own[std::size_t (index[k])]++;
					ret.mIndex[std::size_t (at)] = int (l);
					ret.mValue[std::size_t (at)] = value[k];
				}
	});
	return ret;
}

// The rows of a compressed matrix.
LINES rows_of (const SPARSE &m) {
	return transpose (m.outerIndexPtr (), m.innerIndexPtr (), m.valuePtr (), __int64 (m.cols ()), __int64 (m.rows ()), [] (const __int64 &, const int &) { return true; });
}

// A row and the sum of a column's products that reach it.
using TERM = std::pair<int, float>;

// Column c of the lower triangle of m^T m, by ascending row: entry (r, c)
// sums m (k, r) m (k, c) over the rows k of column c in ascending order,
// the first product taken as it is, the order and the operations of the
// library's sparse product, so the sums are the same to the bit. terms is
// scratch.
void lower_product_column (const SPARSE &m, const LINES &rows, const int &c, std::vector<TERM> &terms, std::vector<TERM> &column) {
	terms.clear ();
	column.clear ();
	const int *const outer = m.outerIndexPtr ();
	const int *const inner = m.innerIndexPtr ();
	const float *const value = m.valuePtr ();
	for (int k = outer[c]; k < outer[c + 1]; k++) {
		const int row = inner[k];
		const float y = value[k];
		for (int e = rows.mBegin[std::size_t (row)]; e < rows.mBegin[std::size_t (row) + 1]; e++)
			if (rows.mIndex[std::size_t (e)] >= c)
				terms.emplace_back (rows.mIndex[std::size_t (e)], rows.mValue[std::size_t (e)] * y);
	}
	// the products of one row stay in the order they were made
	const auto by_row = [] (const TERM &a, const TERM &b) { return a.first < b.first; };
	if (terms.size () <= 16) {
		for (std::size_t i = 1; i < terms.size (); i++)
			for (std::size_t j = i; j > 0 && by_row (terms[j], terms[j - 1]); j--)
				std::swap (terms[j], terms[j - 1]);
	} else {
		std::stable_sort (terms.begin (), terms.end (), by_row);
	}
	for (std::size_t i = 0; i < terms.size (); i++)
		if (i == 0 || terms[i].first != terms[i - 1].first)
			column.push_back (terms[i]);
		else
			column.back ().second += terms[i].second;
}

// The lower triangle of A^T A + B^T B by columns, without its zero
// entries: as the library's products, sum and prune give it, with an entry
// of one product only added to 0.
LINES lower_normal_matrix (const SPARSE &a, const SPARSE &b, const __int64 &n) {
	const LINES a_rows = rows_of (a);
	const LINES b_rows = rows_of (b);
	const __int64 blocks = n == 0 ? 0 : (n - 1) / COLUMN_GRAIN + 1;
	const __int64 width = COLUMN_GRAIN;
	// each block's columns: their entry counts, rows and values
	std::vector<LINES> parts (static_cast<std::size_t> (blocks));
	WorkerTeam::parallel_items (blocks, [&] (const __int64 &block) {
		LINES &part = parts[std::size_t (block)];
		const int first = int (std::min (n, block * width));
		const int last = int (std::min (n, (block + 1) * width));
		std::vector<TERM> terms;
		std::vector<TERM> a_column;
		std::vector<TERM> b_column;
		part.mBegin.assign (std::size_t (last - first) + 1, 0);
		for (int c = first; c < last; c++) {
			lower_product_column (a, a_rows, c, terms, a_column);
			lower_product_column (b, b_rows, c, terms, b_column);
			std::size_t i = 0;
			std::size_t j = 0;
			while (i < a_column.size () || j < b_column.size ()) {
				int r = 0;
				float value = 0;
				if (j == b_column.size () || (i < a_column.size () && a_column[i].first < b_column[j].first)) {
					r = a_column[i].first;
					value = a_column[i++].second + 0.0f;
				} else if (i == a_column.size () || b_column[j].first < a_column[i].first) {
					r = b_column[j].first;
					value = 0.0f + b_column[j++].second;
				} else {
					r = a_column[i].first;
					value = a_column[i++].second + b_column[j++].second;
				}
				// a NaN is kept
				if (value != 0) {
					part.mIndex.push_back (r);
					part.mValue.push_back (value);
				}
			}
			part.mBegin[std::size_t (c - first) + 1] = int (part.mIndex.size ());
		}
	});
	LINES ret;
	ret.mBegin.assign (std::size_t (n) + 1, 0);
	std::vector<std::size_t> offset (std::size_t (blocks) + 1, 0);
	for (std::size_t i = 0; i < parts.size (); i++)
		offset[i + 1] = offset[i] + parts[i].mIndex.size ();
	// The solver indexes its entries with int.
	const __int64 r4x = __int64 (offset.back ());
	dynamic_assert (r4x <= VAR32_MAX);
	ret.mIndex.resize (offset.back ());
	ret.mValue.resize (offset.back ());
	WorkerTeam::parallel_items (blocks, [&] (const __int64 &block) {
		const LINES &part = parts[std::size_t (block)];
		const std::size_t at = offset[std::size_t (block)];
		std::copy (part.mIndex.begin (), part.mIndex.end (), ret.mIndex.begin () + std::ptrdiff_t (at));
		std::copy (part.mValue.begin (), part.mValue.end (), ret.mValue.begin () + std::ptrdiff_t (at));
		for (std::size_t c = 0; c + 1 < part.mBegin.size (); c++)
			ret.mBegin[std::size_t (std::min (n, block * width)) + c + 1] = int (at) + part.mBegin[c + 1];
	});
	return ret;
}

// The symmetric matrix whose lower triangle is given, for its products with
// vectors: per row, the entries left of the diagonal (mBegin to mMiddle),
// then those right of it (mMiddle to mBegin of the next row), each by
// ascending column, and the diagonal apart.
struct SYMMETRIC {
	struct ENTRY_PACK {
		int mColumn;
		float mValue;
	};

	std::vector<int> mBegin;
	std::vector<int> mMiddle;
	std::vector<ENTRY_PACK> mEntry;
	std::vector<float> mDiagonal;
	std::vector<char> mHasDiagonal;
	// 1 / the diagonal where it is stored and not 0, else 1
	Eigen::VectorXf mInverseDiagonal;
};

SYMMETRIC symmetric_of (const LINES &lower, const __int64 &n) {
	SYMMETRIC ret;
	ret.mDiagonal.assign (std::size_t (n), 0.0f);
	ret.mHasDiagonal.assign (std::size_t (n), 0);
	ret.mInverseDiagonal.resize (Eigen::Index (n));
	// The entries left of the diagonal by rows, by ascending column.
	const LINES left = transpose (lower.mBegin.data (), lower.mIndex.data (), lower.mValue.data (), n, n, [] (const __int64 &c, const int &r) { return r != int (c); });
	ret.mBegin.assign (std::size_t (n) + 1, 0);
	ret.mMiddle.assign (std::size_t (n), 0);
	for (__int64 r = 0; r < n; r++) {
		const int first = lower.mBegin[std::size_t (r)];
		const int stop = lower.mBegin[std::size_t (r) + 1];
		const bool diagonal = first < stop && lower.mIndex[std::size_t (first)] == int (r);
		const int right = stop - first - (diagonal ? 1 : 0);
		ret.mMiddle[std::size_t (r)] = ret.mBegin[std::size_t (r)] + (left.mBegin[std::size_t (r) + 1] - left.mBegin[std::size_t (r)]);
		ret.mBegin[std::size_t (r) + 1] = ret.mMiddle[std::size_t (r)] + right;
	}
	ret.mEntry.resize (std::size_t (ret.mBegin[std::size_t (n)]));
	// Per row its left part, the diagonal as the preconditioner of the
	// library takes it, and the right part: the row's own lower column.
	WorkerTeam::parallel_blocks (n, ROW_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 r = begin; r < end; r++) {
			int k = lower.mBegin[std::size_t (r)];
			const int stop = lower.mBegin[std::size_t (r) + 1];
			if (k < stop && lower.mIndex[std::size_t (k)] == int (r)) {
				ret.mDiagonal[std::size_t (r)] = lower.mValue[std::size_t (k)];
				ret.mHasDiagonal[std::size_t (r)] = 1;
				k++;
			}
			const float diagonal = ret.mDiagonal[std::size_t (r)];
			ret.mInverseDiagonal[Eigen::Index (r)] = ret.mHasDiagonal[std::size_t (r)] != 0 && diagonal != 0.0f ? 1.0f / diagonal : 1.0f;
			int at = ret.mBegin[std::size_t (r)];
			for (int e = left.mBegin[std::size_t (r)]; e < left.mBegin[std::size_t (r) + 1]; e++, at++)
				ret.mEntry[std::size_t (at)] = {left.mIndex[std::size_t (e)], left.mValue[std::size_t (e)]};
			for (; k < stop; k++, at++)
				ret.mEntry[std::size_t (at)] = {lower.mIndex[std::size_t (k)], lower.mValue[std::size_t (k)]};
		}
	});
	return ret;
}

// One channel's conjugate gradient: the vectors and numbers of the
// library's own iteration, which this one repeats step for step.
struct CHANNEL {
	Eigen::VectorXf mRhs;
	Eigen::VectorXf mX;
	Eigen::VectorXf mResidual;
	Eigen::VectorXf mP;
	Eigen::VectorXf mZ;
	Eigen::VectorXf mProduct;
	float mRhsNorm2 = 0;
	float mThreshold = 0;
	float mResidualNorm2 = 0;
	float mAbsNew = 0;
	float mAbsNext = 0;
	float mAlpha = 0;
	float mBeta = 0;
	float mError = 0;
	int mIterations = 0;
	bool mRunning = false;
};

// Rows begin to end of the products of m with the channels' vectors, held
// item by item (item k of channel c at 3 k + c): row for row as the
// library's product with the lower triangle read as symmetric, the
// contributions of the columns left of the diagonal in their order, the
// diagonal, then the sum of the entries below it in the row's own column.
void multiply_rows (const SYMMETRIC &m, const float *const &from, std::array<CHANNEL, CHANNEL_COUNT> &channel, const __int64 &begin, const __int64 &end) {
	const int *const row_begin = m.mBegin.data ();
	const int *const row_middle = m.mMiddle.data ();
	const SYMMETRIC::ENTRY_PACK *const entry = m.mEntry.data ();
	float *const to0 = channel[0].mProduct.data ();
	float *const to1 = channel[1].mProduct.data ();
	float *const to2 = channel[2].mProduct.data ();
	for (__int64 r = begin; r < end; r++) {
		float ret0 = 0.0f;
		float ret1 = 0.0f;
		float ret2 = 0.0f;
		const int middle = row_middle[r];
		const int stop = row_begin[r + 1];
		for (int k = row_begin[r]; k < middle; k++) {
			const float value = entry[k].mValue;
			const float *const v = from + 3 * __int64 (entry[k].mColumn);
			ret0 += value * v[0];
			ret1 += value * v[1];
			ret2 += value * v[2];
		}
		if (m.mHasDiagonal[std::size_t (r)] != 0) {
			const float diagonal = m.mDiagonal[std::size_t (r)];
			const float *const v = from + 3 * r;
			ret0 += diagonal * v[0];
			ret1 += diagonal * v[1];
			ret2 += diagonal * v[2];
		}
		float below0 = 0.0f;
		float below1 = 0.0f;
		float below2 = 0.0f;
		for (int k = middle; k < stop; k++) {
			const float value = entry[k].mValue;
			const float *const v = from + 3 * __int64 (entry[k].mColumn);
			below0 += value * v[0];
			below1 += value * v[1];
			below2 += value * v[2];
		}
		to0[r] = ret0 + below0;
		to1[r] = ret1 + below1;
		to2[r] = ret2 + below2;
	}
}

// Every channel's product = m * its vector (item by item in from); a
// channel that no longer runs gets a product it does not read.
void multiply (const SYMMETRIC &m, const std::vector<float> &from, std::array<CHANNEL, CHANNEL_COUNT> &channel) {
	WorkerTeam::parallel_blocks (__int64 (m.mDiagonal.size ()), ROW_GRAIN, [&] (const __int64 &begin, const __int64 &end) { multiply_rows (m, from.data (), channel, begin, end); });
}

// job (channel) for every channel that runs, one thread per channel.
template <class JOB>
void per_channel (std::array<CHANNEL, CHANNEL_COUNT> &channel, const JOB &job) {
	WorkerTeam::parallel_items (CHANNEL_COUNT, [&] (const __int64 &c) {
		if (channel[std::size_t (c)].mRunning)
			job (channel[std::size_t (c)]);
	});
}

// job (channel, begin, end) over blocks of the n items of every channel
// that runs.
template <class JOB>
void per_item (std::array<CHANNEL, CHANNEL_COUNT> &channel, const __int64 &n, const JOB &job) {
	WorkerTeam::parallel_blocks (n, VECTOR_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
		for (CHANNEL &i : channel)
			if (i.mRunning)
				job (i, begin, end);
	});
}

// The three channels' conjugate gradients side by side, each the library's
// iteration (its diagonal preconditioner, start at 0, relative residual
// below the tolerance or the iteration limit) with the same operations in
// the same order: the products row by row and the element-wise steps on
// all threads, the sums of each vector by the library's own reduction.
void conjugate_gradients (const SYMMETRIC &m, std::array<CHANNEL, CHANNEL_COUNT> &channel) {
	const __int64 n = __int64 (m.mDiagonal.size ());
	const Eigen::VectorXf &inverse = m.mInverseDiagonal;
	for (CHANNEL &i : channel) {
		i.mX = Eigen::VectorXf::Zero (Eigen::Index (n));
		i.mProduct.resize (Eigen::Index (n));
		i.mResidual.resize (Eigen::Index (n));
		i.mP.resize (Eigen::Index (n));
		i.mZ.resize (Eigen::Index (n));
		i.mRunning = true;
	}
	// the vectors the products read, item by item: x (0) first, then p
	std::vector<float> vectors (static_cast<std::size_t> (3 * n), 0.0f);
	multiply (m, vectors, channel);
	per_channel (channel, [&] (CHANNEL &i) {
		i.mResidual = i.mRhs - i.mProduct;
		i.mRhsNorm2 = i.mRhs.squaredNorm ();
		if (i.mRhsNorm2 == 0) {
			i.mX.setZero ();
			i.mError = 0;
			i.mRunning = false;
			return;
		}
		i.mThreshold = Eigen::numext::maxi (float (TOLERANCE * TOLERANCE * i.mRhsNorm2), (std::numeric_limits<float>::min) ());
		i.mResidualNorm2 = i.mResidual.squaredNorm ();
		if (i.mResidualNorm2 < i.mThreshold) {
			i.mRunning = false;
			return;
		}
		i.mP = inverse.array () * i.mResidual.array ();
		i.mAbsNew = i.mResidual.dot (i.mP);
	});
	const auto interleave = [&channel, &vectors] (const __int64 &begin, const __int64 &end) {
		for (std::size_t c = 0; c < channel.size (); c++)
			if (channel[c].mRunning) {
				const float *const p = channel[c].mP.data ();
				for (__int64 k = begin; k < end; k++)
					vectors[std::size_t (3 * k) + c] = p[k];
			}
	};
	WorkerTeam::parallel_blocks (n, VECTOR_GRAIN, interleave);
	const auto running = [&channel] () {
		return std::any_of (channel.begin (), channel.end (), [] (const CHANNEL &i) { return i.mRunning; });
	};
	while (running ()) {
		multiply (m, vectors, channel);
		per_channel (channel, [] (CHANNEL &i) { i.mAlpha = i.mAbsNew / i.mP.dot (i.mProduct); });
		per_item (channel, n, [&inverse] (CHANNEL &i, const __int64 &begin, const __int64 &end) {
			const float alpha = i.mAlpha;
			float *const x = i.mX.data ();
			float *const residual = i.mResidual.data ();
			float *const z = i.mZ.data ();
			const float *const p = i.mP.data ();
			const float *const product = i.mProduct.data ();
			const float *const scale = inverse.data ();
			for (__int64 k = begin; k < end; k++) {
				x[k] += alpha * p[k];
				residual[k] -= alpha * product[k];
				z[k] = scale[k] * residual[k];
			}
		});
		// Both sums of each channel side by side; r . z is used only when
		// the channel goes on.
		WorkerTeam::parallel_items (2 * CHANNEL_COUNT, [&channel] (const __int64 &k) {
			CHANNEL &i = channel[std::size_t (k / 2)];
			if (!i.mRunning)
				return;
			if (k % 2 == 0)
				i.mResidualNorm2 = i.mResidual.squaredNorm ();
			else
				i.mAbsNext = i.mResidual.dot (i.mZ);
		});
		for (CHANNEL &i : channel) {
			if (!i.mRunning)
				continue;
			if (i.mResidualNorm2 < i.mThreshold) {
				i.mRunning = false;
				continue;
			}
			const float old = i.mAbsNew;
			i.mAbsNew = i.mAbsNext;
			i.mBeta = i.mAbsNew / old;
			i.mIterations++;
		}
		per_item (channel, n, [&channel, &vectors] (CHANNEL &i, const __int64 &begin, const __int64 &end) {
			const float beta = i.mBeta;
			float *const p = i.mP.data ();
			const float *const z = i.mZ.data ();
			float *const item = vectors.data () + (&i - channel.data ());
			for (__int64 k = begin; k < end; k++) {
				p[k] = z[k] + beta * p[k];
				item[3 * k] = p[k];
			}
		});
		for (CHANNEL &i : channel)
			if (i.mRunning && i.mIterations >= ITERATION_LIMIT)
				i.mRunning = false;
	}
	for (CHANNEL &i : channel)
		if (i.mRhsNorm2 != 0)
			i.mError = std::sqrt (i.mResidualNorm2 / i.mRhsNorm2);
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
		const __int64 n = mVariableCount;
		RESULT ret (n);
		WorkerTeam::with_team ([&] () { solve_on_team (rhs, ret); });
		return ret;
	}

	// The solve on the team running this thread: the normal matrix, then
	// the channels' right-hand sides and their iterations.
	void solve_on_team (const RHS &rhs, RESULT &ret) const {
		const __int64 n = mVariableCount;
		const LINES lower = lower_normal_matrix (mMatrixA, mMatrixB, n);
		const SYMMETRIC normal_matrix = symmetric_of (lower, n);
		std::array<CHANNEL, CHANNEL_COUNT> channel;
		// B^T b per channel, as the library's product of a transposed
		// column-major matrix with a vector: per column the sum over its
		// rows in order, added to 0.
		WorkerTeam::parallel_items (CHANNEL_COUNT, [&] (const __int64 &c) {
			Eigen::VectorXf channel_rhs (Eigen::Index (rhs.length ()));
			for (__int64 i = 0; i < rhs.length (); i++)
				channel_rhs[Eigen::Index (i)] = narrow (rhs[i][c]);
			Eigen::VectorXf &projected = channel[std::size_t (c)].mRhs;
			projected.resize (Eigen::Index (n));
			const int *const outer = mMatrixB.outerIndexPtr ();
			const int *const inner = mMatrixB.innerIndexPtr ();
			const float *const value = mMatrixB.valuePtr ();
			for (__int64 j = 0; j < n; j++) {
				float sum = 0.0f;
				for (int k = outer[j]; k < outer[j + 1]; k++)
					sum += value[k] * channel_rhs[inner[k]];
				projected[Eigen::Index (j)] = 0.0f + sum;
			}
		});
		conjugate_gradients (normal_matrix, channel);
		for (__int64 c = 0; c < CHANNEL_COUNT; c++) {
			Eigen::VectorXf &solution = channel[std::size_t (c)].mX;
			if (n > 0) {
				float mean = 0;
				for (__int64 i = 0; i < n; i++)
					mean += solution[Eigen::Index (i)];
				mean /= float (n);
				for (__int64 i = 0; i < n; i++)
					solution[Eigen::Index (i)] -= mean;
			}
			if (!(channel[std::size_t (c)].mError <= TOLERANCE)) {
				// Eigen's status of a solve that did not converge
				Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("state = "), __int64 (Eigen::NoConvergence));
				continue;
			}
			for (__int64 i = 0; i < n; i++)
				ret[i][c] = double (solution[Eigen::Index (i)]);
		}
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
