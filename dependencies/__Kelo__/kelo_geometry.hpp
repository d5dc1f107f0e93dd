#pragma once

// Homogeneous 3-D geometry: four-component vectors and 4x4 row-major matrices
// with their products, determinant, inverse, affine decomposition and the
// frame, projection, shear, scale and translation builders.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_math.hpp"

#include <type_traits>
#include <utility>

namespace Kelo {

namespace Private {
// In-place elements that are also reached by subscript, through the buffer's
// verifying get.
template <class T, __int64 N>
class IndexedBuffer : public Buffer<T, ARGC<N>> {
public:
	T &operator[] (const __int64 &index) & {
		return this->get (index);
	}

	const T &operator[] (const __int64 &index) const & {
		return this->get (index);
	}
};
} // namespace Private

template <class REAL>
class Matrix;

// x, y, z, w: w is 0 for a direction and 1 for a point.
template <class REAL>
class Vector {
	static_assert (std::is_same_v<REAL, double>, "the toolkit computes in doubles");

public:
	Vector () = default;

	Vector (const REAL &x, const REAL &y, const REAL &z, const REAL &w) {
		REAL *const components = mVector.self ();
		components[0] = x;
		components[1] = y;
		components[2] = z;
		components[3] = w;
	}

	static const Vector &axis_x () {
		static const Vector ret (REAL (1), REAL (0), REAL (0), REAL (0));
		return ret;
	}

	static const Vector &axis_y () {
		static const Vector ret (REAL (0), REAL (1), REAL (0), REAL (0));
		return ret;
	}

	static const Vector &axis_z () {
		static const Vector ret (REAL (0), REAL (0), REAL (1), REAL (0));
		return ret;
	}

	static const Vector &axis_w () {
		static const Vector ret (REAL (0), REAL (0), REAL (0), REAL (1));
		return ret;
	}

	REAL &operator[] (const __int64 &index) & {
		return mVector[index];
	}

	const REAL &operator[] (const __int64 &index) const & {
		return mVector[index];
	}

	// Length of (x, y, z); a direction only.
	REAL magnitude () const {
		dynamic_assert (mVector[3] == REAL (0));
		const REAL *const a = mVector.self ();
		return MathProc::sqrt (a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
	}

	// Unit direction, or the zero direction when the length is below the zero threshold.
	Vector normalize () const {
		const REAL scale = MathProc::inverse (magnitude ());
		const REAL *const a = mVector.self ();
		return Vector (a[0] * scale, a[1] * scale, a[2] * scale, REAL (0));
	}

	Vector cross (const Vector &that) const {
		dynamic_assert (mVector[3] == REAL (0));
		dynamic_assert (that.mVector[3] == REAL (0));
		const REAL *const a = mVector.self ();
		const REAL *const b = that.mVector.self ();
		return Vector (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], REAL (0));
	}

	// Over all four components.
	REAL dot (const Vector &that) const {
		const REAL *const a = mVector.self ();
		const REAL *const b = that.mVector.self ();
		return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
	}

	// Component-wise over all four: a point minus a point is a direction.
	Vector operator- (const Vector &that) const {
		const REAL *const a = mVector.self ();
		const REAL *const b = that.mVector.self ();
		return Vector (a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]);
	}

	Vector operator- () const {
		const REAL *const a = mVector.self ();
		return Vector (-a[0], -a[1], -a[2], -a[3]);
	}

	Vector operator+ () const {
		return *this;
	}

private:
	friend class Matrix<REAL>;

	Private::IndexedBuffer<REAL, 4> mVector;
};

// 4x4, row-major: element (y, x) is row y, column x. Vectors are columns and
// a matrix acts from the left.
template <class REAL>
class Matrix {
	static_assert (std::is_same_v<REAL, double>, "the toolkit computes in doubles");

public:
	struct Private {
		// Row y of a matrix that outlives the view.
		class Row {
		public:
			explicit Row (const Matrix &matrix, const __int64 &y) noexcept
				: mMatrix (matrix), mY (y) {}

			const REAL &operator[] (const __int64 &x) const {
				return mMatrix.to ().get (mY, x);
			}

		private:
			PhanRef<const Matrix> mMatrix;
			__int64 mY;
		};
	};

	Matrix () = default;

	// The four vectors become the columns.
	Matrix (const Vector<REAL> &c0, const Vector<REAL> &c1, const Vector<REAL> &c2, const Vector<REAL> &c3) {
		const Vector<REAL> *const columns[4] = {&c0, &c1, &c2, &c3};
		REAL *const cells = mMatrix.self ();
		for (__int64 j = 0; j < 4; j++) {
			const REAL *const column = columns[j]->mVector.self ();
			for (__int64 i = 0; i < 4; i++)
				cells[i * 4 + j] = column[i];
		}
	}

	// The column is tested before the row.
	REAL &get (const __int64 &y, const __int64 &x) & {
		dynamic_assert (x >= 0 && x < 4);
		dynamic_assert (y >= 0 && y < 4);
		return mMatrix.self ()[y * 4 + x];
	}

	const REAL &get (const __int64 &y, const __int64 &x) const & {
		dynamic_assert (x >= 0 && x < 4);
		dynamic_assert (y >= 0 && y < 4);
		return mMatrix.self ()[y * 4 + x];
	}

	typename Private::Row operator[] (const __int64 &y) const & {
		return typename Private::Row (*this, y);
	}

	// this * that: that acts first.
	Matrix mul (const Matrix &that) const {
		Matrix ret;
		const REAL *const a = mMatrix.self ();
		const REAL *const b = that.mMatrix.self ();
		REAL *const r = ret.mMatrix.self ();
		// Row by row, so that a row of the result is one run of packed operations.
		for (__int64 i = 0; i < 4; i++) {
			const REAL a0 = a[i * 4];
			const REAL a1 = a[i * 4 + 1];
			const REAL a2 = a[i * 4 + 2];
			const REAL a3 = a[i * 4 + 3];
			for (__int64 j = 0; j < 4; j++)
				r[i * 4 + j] = a0 * b[j] + a1 * b[4 + j] + a2 * b[8 + j] + a3 * b[12 + j];
		}
		return ret;
	}

	Matrix operator* (const Matrix &that) const {
		return mul (that);
	}

	Vector<REAL> operator* (const Vector<REAL> &that) const {
		Vector<REAL> ret;
		const REAL *const a = mMatrix.self ();
		const REAL *const b = that.mVector.self ();
		REAL *const r = ret.mVector.self ();
		for (__int64 i = 0; i < 4; i++)
			r[i] = a[i * 4] * b[0] + a[i * 4 + 1] * b[1] + a[i * 4 + 2] * b[2] + a[i * 4 + 3] * b[3];
		return ret;
	}

	// Gaussian elimination with partial pivoting. A row exchange negates the
	// row that moves down, so the diagonal's product is the determinant.
	Matrix triangular () const {
		Matrix ret = *this;
		REAL *const s = ret.mMatrix.self ();
		for (__int64 i = 0; i < 4; i++) {
			__int64 ix = i;
			REAL best = MathProc::abs (s[i * 4 + i]);
			for (__int64 j = i + 1; j < 4; j++) {
				const REAL candidate = MathProc::abs (s[j * 4 + i]);
				if (candidate > best) {
					ix = j;
					best = candidate;
				}
			}
			if (ix != i) {
				for (__int64 k = i; k < 4; k++) {
					const REAL moved = s[i * 4 + k];
					s[i * 4 + k] = s[ix * 4 + k];
					s[ix * 4 + k] = -moved;
				}
			}
			const REAL pivot = MathProc::inverse (s[i * 4 + i]);
			if (pivot == REAL (0))
				continue;
			for (__int64 k = i + 1; k < 4; k++) {
				const REAL factor = pivot * s[k * 4 + i];
				for (__int64 l = i + 1; l < 4; l++)
					s[k * 4 + l] = s[k * 4 + l] - factor * s[i * 4 + l];
				s[k * 4 + i] = REAL (0);
			}
		}
		return ret;
	}

	REAL det () const {
		const Matrix upper = triangular ();
		const REAL *const cells = upper.mMatrix.self ();
		return REAL (1) * cells[0] * cells[5] * cells[10] * cells[15];
	}

	// The adjugate over the determinant; a determinant below the zero
	// threshold is refused. An affine input keeps an exact last row.
	Matrix inverse () const {
		const REAL inverse_det = MathProc::inverse (det ());
		const REAL &r1x = inverse_det;
		dynamic_assert (r1x != REAL (0));
		Matrix ret;
		const REAL *const a = mMatrix.self ();
		REAL *const r = ret.mMatrix.self ();
		adjugate_into (ret, inverse_det, std::make_integer_sequence<__int64, 16> ());
		const bool affine = a[12] == REAL (0) && a[13] == REAL (0) && a[14] == REAL (0) && a[15] == REAL (1);
		if (affine && r[12] == REAL (0) && r[13] == REAL (0) && r[14] == REAL (0)) {
			const REAL scale = MathProc::inverse (r[15]);
			if (scale != REAL (0)) {
				for (__int64 i = 0; i < 16; i++)
					r[i] = r[i] * scale;
				r[15] = REAL (1);
			}
		}
		return ret;
	}

	// The last row is (0, 0, 0, w) with exact zeros and a w that can be divided by.
	bool affine_matrix_like () const {
		const REAL *const a = mMatrix.self ();
		if (!(a[12] == REAL (0) && a[13] == REAL (0) && a[14] == REAL (0)))
			return false;
		const REAL inverse_w = MathProc::inverse (a[15]);
		return inverse_w != REAL (0);
	}

	// {shear, scale, rotation, translation}: translation * rotation * scale *
	// shear gives the matrix back when its linear part has a positive determinant.
	Array<Matrix, ARGC<4>> decompose () const {
		dynamic_assert (affine_matrix_like ());
		const Vector<REAL> col_x = *this * Vector<REAL>::axis_x ();
		const Vector<REAL> col_y = *this * Vector<REAL>::axis_y ();
		const Vector<REAL> col_z = *this * Vector<REAL>::axis_z ();
		const Matrix shear = make_shear (col_x, col_y, col_z);
		const Matrix unsheared = mul (shear.inverse ());
		const Vector<REAL> dir_x = unsheared * Vector<REAL>::axis_x ();
		const Vector<REAL> dir_y = unsheared * Vector<REAL>::axis_y ();
		const Vector<REAL> dir_z = unsheared * Vector<REAL>::axis_z ();
		const Vector<REAL> origin = unsheared * Vector<REAL>::axis_w ();
		const REAL sign = dir_x.cross (dir_y).dot (dir_z) < REAL (0) ? REAL (-1) : REAL (1);
		const REAL inverse_w = MathProc::inverse (origin[3]);
		const REAL factor = sign * inverse_w;
		const Matrix scale = make_scale (dir_x.magnitude () * factor, dir_y.magnitude () * factor, dir_z.magnitude () * factor, REAL (1));
		const Matrix rotation = make_view (dir_x, dir_y);
		const Matrix translation = make_translation (origin[0] * inverse_w, origin[1] * inverse_w, origin[2] * inverse_w);
		return Array<Matrix, ARGC<4>> ({shear, scale, rotation, translation});
	}

	static const Matrix &make_identity () {
		static const Matrix ret (Vector<REAL>::axis_x (), Vector<REAL>::axis_y (), Vector<REAL>::axis_z (), Vector<REAL>::axis_w ());
		return ret;
	}

	static Matrix make_scale (const REAL &a, const REAL &b, const REAL &c, const REAL &d) {
		Matrix ret;
		REAL *const r = ret.mMatrix.self ();
		r[0] = a;
		r[5] = b;
		r[10] = c;
		r[15] = d;
		return ret;
	}

	static Matrix make_translation (const REAL &tx, const REAL &ty, const REAL &tz) {
		Matrix ret = make_identity ();
		REAL *const r = ret.mMatrix.self ();
		r[3] = tx;
		r[7] = ty;
		r[11] = tz;
		return ret;
	}

	// A pinhole camera: (x, y, z, 1) goes to (fx x + px z, fy y + py z, 1, z).
	static Matrix make_perspective (const REAL &fx, const REAL &fy, const REAL &px, const REAL &py) {
		dynamic_assert (fx > REAL (0));
		dynamic_assert (fy > REAL (0));
		Matrix ret;
		REAL *const r = ret.mMatrix.self ();
		r[0] = fx;
		r[2] = px;
		r[5] = fy;
		r[6] = py;
		r[11] = REAL (1);
		r[14] = REAL (1);
		return ret;
	}

	// Columns: vx's direction, the part of vy orthogonal to it, their cross
	// product, (0, 0, 0, 1). Frame coordinates to world coordinates.
	static Matrix make_view (const Vector<REAL> &vx, const Vector<REAL> &vy) {
		dynamic_assert (vx[3] == REAL (0));
		dynamic_assert (vy[3] == REAL (0));
		const Vector<REAL> unit_x = vx.normalize ();
		const Vector<REAL> unit_y = vy.normalize ();
		const Vector<REAL> unit_z = unit_x.cross (unit_y).normalize ();
		const Vector<REAL> ortho_y = unit_z.cross (unit_x).normalize ();
		return Matrix (unit_x, ortho_y, unit_z, Vector<REAL>::axis_w ());
	}

	// A view whose +z looks along vx: its columns are -Z, Y', X, (0, 0, 0, 1).
	static Matrix make_view_rotated (const Vector<REAL> &vx, const Vector<REAL> &vy) {
		const Matrix view = make_view (vx, vy);
		const Matrix turn (Vector<REAL> (REAL (0), REAL (0), REAL (-1), REAL (0)), Vector<REAL>::axis_y (), Vector<REAL>::axis_x (), Vector<REAL>::axis_w ());
		return view.mul (turn);
	}

	// The coordinates of the three unit directions in the orthonormal frame
	// that Gram-Schmidt builds from them, in this order.
	static Matrix make_shear (const Vector<REAL> &vx, const Vector<REAL> &vy, const Vector<REAL> &vz) {
		dynamic_assert (vx[3] == REAL (0));
		dynamic_assert (vy[3] == REAL (0));
		dynamic_assert (vz[3] == REAL (0));
		const Vector<REAL> unit_x = vx.normalize ();
		const Vector<REAL> unit_y = vy.normalize ();
		const Vector<REAL> unit_z = vz.normalize ();
		const REAL xy = unit_x.dot (unit_y);
		const REAL yy = MathProc::sqrt (REAL (1) - xy * xy);
		const REAL xz = unit_x.dot (unit_z);
		const REAL yz = (unit_z.dot (unit_y) - xz * xy) * MathProc::inverse (yy);
		const REAL zz = MathProc::sqrt (REAL (1) - xz * xz - yz * yz);
		Matrix ret = make_identity ();
		REAL *const r = ret.mMatrix.self ();
		r[1] = xy;
		r[2] = xz;
		r[5] = yy;
		r[6] = yz;
		r[10] = zz;
		return ret;
	}

private:
	// Determinant of the 3x3 matrix left without row j and column l (rows
	// and columns keep their order), expanded along its first column.
	template <__int64 J, __int64 L>
	REAL minor_det () const {
		static constexpr __int64 k[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
		const REAL *const a = mMatrix.self ();
		const auto n = [a] (const __int64 &y, const __int64 &x) noexcept {
			return a[k[J][y] * 4 + k[L][x]];
		};
		return n (0, 0) * (n (1, 1) * n (2, 2) - n (1, 2) * n (2, 1)) - n (1, 0) * (n (0, 1) * n (2, 2) - n (0, 2) * n (2, 1)) + n (2, 0) * (n (0, 1) * n (1, 2) - n (0, 2) * n (1, 1));
	}

	// result (l, j) = (-1)^(j + l) * minor (j, l) * factor, for every j and l.
	template <__int64... I>
	void adjugate_into (Matrix &ret, const REAL &factor, std::integer_sequence<__int64, I...>) const {
		REAL *const r = ret.mMatrix.self ();
		((r[(I % 4) * 4 + I / 4] = ((I / 4 + I % 4) % 2 == 0 ? minor_det<I / 4, I % 4> () : -minor_det<I / 4, I % 4> ()) * factor), ...);
	}

	Kelo::Private::IndexedBuffer<REAL, 16> mMatrix;
};

} // namespace Kelo
