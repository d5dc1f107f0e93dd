// Products, determinants and inverses of random matrices against plain
// reference code.
#include "kelo_geometry.hpp"
#include "kelo_test.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace {

using Vec = Kelo::Vector<double>;
using Mat = Kelo::Matrix<double>;
using Plain = long double[4][4];

// Each test repeats its checks this many times, and the failure messages carry the round number.
constexpr int kRounds = 2000;

// The test framework creates a fresh fixture for each test, so each starts from the same seed. An
// extra draw shifts the later inputs of its own test but not those of the others.
class GeometryProperty : public ::testing::Test {
protected:
	// The distribution object is temporary; the only state that carries over between calls is the
	// generator.
	double uniform (double low, double high) {
		return std::uniform_real_distribution<double> (low, high) (mRandom);
	}

	Mat random_matrix (double low = -4, double high = 4) {
		Mat ret;
		for (__int64 y = 0; y < 4; y++)
			for (__int64 x = 0; x < 4; x++)
				ret.get (y, x) = uniform (low, high);
		return ret;
	}

	// Draws again until the vector is longer than 0.1, so that normalising it never comes near the
	// zero guard. Roughly one draw in 2000 is rejected. The w of 0 makes it a direction, as
	// make_view requires.
	Vec random_direction () {
		for (;;) {
			const Vec ret (uniform (-1, 1), uniform (-1, 1), uniform (-1, 1), 0);
			if (ret.magnitude () > 0.1)
				return ret;
		}
	}

	// translation * rotation * diag (scale)
	Mat random_affine (double sx, double sy, double sz) {
		const Mat rotation = Mat::make_view (random_direction (), random_direction ());
		return Mat::make_translation (uniform (-10, 10), uniform (-10, 10), uniform (-10, 10)) * rotation * Mat::make_scale (sx, sy, sz, 1);
	}

	// The seed is fixed so that a failure can be repeated. How the distribution maps the
	// generator's output to doubles is up to the standard library, so values may differ between
	// toolchains.
	std::mt19937_64 mRandom {20240613};
};

// Widening a double to long double is exact, so the reference code works on the same matrix as the
// library.
void to_plain (const Mat &m, Plain &out) {
	for (__int64 y = 0; y < 4; y++)
		for (__int64 x = 0; x < 4; x++)
			out[y][x] = m.get (y, x);
}

long double reference_det (const Plain &m) {
	// Laplace expansion along the first row.
	long double ret = 0;
	for (int c = 0; c < 4; c++) {
		// The minor takes rows 1 to 3 without column c. ix advances only on kept columns: for c =
		// 1, columns 0, 2 and 3 move to 0, 1 and 2.
		long double n[3][3];
		for (int y = 1; y < 4; y++)
			for (int x = 0, ix = 0; x < 4; x++)
				if (x != c)
					n[y - 1][ix++] = m[y][x];
		const long double minor = n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) - n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) + n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0]);
		ret += (c % 2 == 0 ? 1 : -1) * m[0][c] * minor;
	}
	return ret;
}

// Gauss-Jordan with partial pivoting; false for a singular matrix.
bool reference_inverse (const Plain &m, Plain &out) {
	// The left half starts as m and the right half as the identity. Row operations that turn the
	// left half into the identity turn the right half into the inverse.
	long double a[4][8];
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 8; x++)
			a[y][x] = x < 4 ? m[y][x] : (x - 4 == y ? 1 : 0);
	for (int c = 0; c < 4; c++) {
		// Takes the largest remaining element of the column as pivot, which keeps the row factors
		// small and limits rounding errors.
		int p = c;
		for (int y = c + 1; y < 4; y++)
			if (std::fabs (a[y][c]) > std::fabs (a[p][c]))
				p = y;
		// If even the largest candidate is 0, the column cannot be eliminated. Only an exact zero
		// is caught, so callers have to sort out nearly singular matrices themselves.
		if (a[p][c] == 0)
			return false;
		for (int x = 0; x < 8; x++)
			std::swap (a[c][x], a[p][x]);
		// The pivot is copied because the loop overwrites a[c][c] with 1 on its way. The same goes
		// for f below, whose source element becomes 0.
		const long double pivot = a[c][c];
		for (int x = 0; x < 8; x++)
			a[c][x] /= pivot;
		for (int y = 0; y < 4; y++) {
			if (y == c)
				continue;
			const long double f = a[y][c];
			for (int x = 0; x < 8; x++)
				a[y][x] -= f * a[c][x];
		}
	}
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
			out[y][x] = a[y][x + 4];
	return true;
}

// The largest absolute element. InverseMatchesGaussJordan uses it to estimate the condition of a
// matrix.
long double max_norm (const Plain &m) {
	long double ret = 0;
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++)
			ret = std::max (ret, std::fabs (m[y][x]));
	return ret;
}

// The sums are compared exactly, so the library has to add the four products in the same order, k
// = 0 to 3, with the same rounding. Reordering or fusing these operations there can break this
// test without being a mathematical error.
TEST_F (GeometryProperty, ProductsMatchTheTextbookSums) {
	for (int round = 0; round < kRounds; round++) {
		const Mat a = random_matrix ();
		const Mat b = random_matrix ();
		const Vec v (uniform (-4, 4), uniform (-4, 4), uniform (-4, 4), uniform (-4, 4));
		const Mat ab = a * b;
		const Vec av = a * v;
		for (__int64 i = 0; i < 4; i++) {
			double s = 0;
			for (__int64 k = 0; k < 4; k++)
				s += a.get (i, k) * v[k];
			ASSERT_EQ (av[i], s) << round;
			for (__int64 j = 0; j < 4; j++) {
				double t = 0;
				for (__int64 k = 0; k < 4; k++)
					t += a.get (i, k) * b.get (k, j);
				ASSERT_EQ (ab.get (i, j), t) << round << " (" << i << ", " << j << ")";
			}
		}
		// the product acts as applying b, then a
		const Vec abv = ab * v;
		// Grouping the factors differently changes the rounding, so this comparison needs a
		// tolerance.
		const Vec a_bv = a * (b * v);
		for (__int64 i = 0; i < 4; i++)
			ASSERT_NEAR (abv[i], a_bv[i], 1e-12 * 256) << round;
	}
}

TEST_F (GeometryProperty, DeterminantMatchesTheLaplaceExpansion) {
	for (int round = 0; round < kRounds; round++) {
		const Mat m = random_matrix ();
		Plain p;
		to_plain (m, p);
		// Hadamard's bound: the product of the row lengths
		long double bound = 1;
		// A determinant can be close to 0 while its terms are large, so the allowed error is
		// scaled by this bound and not by the determinant itself.
		for (int y = 0; y < 4; y++)
			bound *= std::sqrt (p[y][0] * p[y][0] + p[y][1] * p[y][1] + p[y][2] * p[y][2] + p[y][3] * p[y][3]);
		ASSERT_LE (std::fabs (m.det () - reference_det (p)), 1e-13 * bound) << round;
		// the product of determinants
		const Mat n = random_matrix ();
		Plain q;
		to_plain (n, q);
		// The determinant of a product is the product of the determinants. The limit is wider
		// because m * n is already rounded.
		ASSERT_NEAR ((m * n).det (), reference_det (p) * reference_det (q), 1e-11 * bound * 256) << round;
	}
}

TEST_F (GeometryProperty, InverseMatchesGaussJordan) {
	int checked = 0;
	for (int round = 0; round < kRounds; round++) {
		const Mat m = random_matrix ();
		Plain p;
		Plain r;
		to_plain (m, p);
		ASSERT_TRUE (reference_inverse (p, r));
		// Estimates how strongly the inverse magnifies errors in the input. Badly conditioned
		// matrices are skipped, and the tolerance for the rest grows with this number.
		const long double condition = max_norm (p) * max_norm (r);
		if (condition > 1e4)
			continue;
		checked++;
		const Mat inverse = m.inverse ();
		const long double scale = max_norm (r);
		for (__int64 y = 0; y < 4; y++)
			for (__int64 x = 0; x < 4; x++)
				ASSERT_LE (std::fabs (inverse.get (y, x) - r[y][x]), 1e-12 * scale * condition) << round << " (" << y << ", " << x << ")";
	}
	// Guards against a filter that skips nearly everything: more than 1000 of the 2000 rounds must
	// really be compared.
	EXPECT_GT (checked, kRounds / 2);
}

TEST_F (GeometryProperty, AffineInverseKeepsAnExactLastRow) {
	for (int round = 0; round < kRounds; round++) {
		// Factors of at least 0.1 keep the determinant at about 0.001 or more, far above the limit
		// below which inverse refuses.
		const Mat m = random_affine (uniform (0.1, 5), uniform (0.1, 5), uniform (0.1, 5));
		ASSERT_TRUE (m.affine_matrix_like ());
		const Mat inverse = m.inverse ();
		ASSERT_EQ (inverse.get (3, 0), 0);
		ASSERT_EQ (inverse.get (3, 1), 0);
		ASSERT_EQ (inverse.get (3, 2), 0);
		ASSERT_EQ (inverse.get (3, 3), 1);
		const Mat product = m * inverse;
		for (__int64 y = 0; y < 4; y++)
			for (__int64 x = 0; x < 4; x++)
				ASSERT_NEAR (product.get (y, x), y == x ? 1 : 0, 1e-12) << round;
	}
}

TEST_F (GeometryProperty, ViewsAreRightHandedRotations) {
	for (int round = 0; round < kRounds; round++) {
		const Vec vx = random_direction ();
		const Vec vy = random_direction ();
		for (const Mat &view : {Mat::make_view (vx, vy), Mat::make_view_rotated (vx, vy)}) {
			// A determinant of +1 rules out a mirrored frame, which the comparison with the
			// transpose alone would accept.
			ASSERT_NEAR (view.det (), 1, 1e-14) << round;
			// the inverse of a rotation is its transpose
			const Mat inverse = view.inverse ();
			for (__int64 y = 0; y < 4; y++)
				for (__int64 x = 0; x < 4; x++)
					ASSERT_NEAR (inverse.get (y, x), view.get (x, y), 1e-14) << round;
		}
		// the first column keeps vx's direction; the second lies in the plane of vx and vy
		const Mat view = Mat::make_view (vx, vy);
		const Vec x = view * Vec::axis_x ();
		const Vec y = view * Vec::axis_y ();
		// Two unit vectors have a dot product of 1 only if they point the same way.
		ASSERT_NEAR (x.dot (vx.normalize ()), 1, 1e-14);
		ASSERT_NEAR (y.dot (vx.cross (vy).normalize ()), 0, 1e-14);
		// The plane alone leaves two opposite choices for the second column; the positive product
		// demands the one on vy's side.
		ASSERT_GT (y.dot (vy), 0);
		// the rotated view looks along vx
		const Vec z = Mat::make_view_rotated (vx, vy) * Vec::axis_z ();
		ASSERT_NEAR (z.dot (vx.normalize ()), 1, 1e-14);
	}
}

TEST_F (GeometryProperty, DecomposeGivesBackTranslationRotationAndScale) {
	for (int round = 0; round < kRounds; round++) {
		const double sx = uniform (0.1, 5);
		const double sy = uniform (0.1, 5);
		const double sz = uniform (0.1, 5);
		const Vec t (uniform (-10, 10), uniform (-10, 10), uniform (-10, 10), 1);
		const Mat rotation = Mat::make_view (random_direction (), random_direction ());
		const Mat m = Mat::make_translation (t[0], t[1], t[2]) * rotation * Mat::make_scale (sx, sy, sz, 1);
		const auto parts = m.decompose ();
		// The shear stands rightmost because it is applied first. Multiplying in any other order
		// does not generally give m back.
		const Mat back = parts[3] * parts[2] * parts[1] * parts[0];
		for (__int64 y = 0; y < 4; y++) {
			for (__int64 x = 0; x < 4; x++) {
				ASSERT_NEAR (parts[0].get (y, x), y == x ? 1 : 0, 1e-12) << round;
				ASSERT_NEAR (parts[2].get (y, x), rotation.get (y, x), 1e-12) << round;
				ASSERT_NEAR (back.get (y, x), m.get (y, x), 1e-11) << round;
			}
		}
		ASSERT_NEAR (parts[1].get (0, 0), sx, 1e-12) << round;
		ASSERT_NEAR (parts[1].get (1, 1), sy, 1e-12) << round;
		ASSERT_NEAR (parts[1].get (2, 2), sz, 1e-12) << round;
		ASSERT_EQ (parts[1].get (3, 3), 1);
		// The translation is compared exactly: the last element of m is 1, so dividing by it
		// changes nothing.
		for (__int64 i = 0; i < 3; i++)
			ASSERT_EQ (parts[3].get (i, 3), t[i]) << round;

		// a mirrored linear part: negative scale factors, a proper rotation
		const auto mirrored = (m * Mat::make_scale (1, -1, 1, 1)).decompose ();
		ASSERT_NEAR (mirrored[2].det (), 1, 1e-12) << round;
		ASSERT_NEAR (mirrored[1].get (0, 0), -sx, 1e-12) << round;
		ASSERT_NEAR (mirrored[1].get (1, 1), -sy, 1e-12) << round;
		ASSERT_NEAR (mirrored[1].get (2, 2), -sz, 1e-12) << round;
	}
}

} // namespace
