/*
 * Converts between angles, pixel positions, texture coordinates, directions, quaternions and
 * matrices, and solves for a singular vector through Eigen. The functions share no mutable state,
 * so calls may come in any order. Angles are first turned into fractions of a turn, and texture
 * coordinates pass through one clamp before they are floored, so that the point and pixel forms
 * agree. The rotation routines work in pairs: the pose functions add a translation to the
 * quaternion ones.
 */
#include "GeometryProc.hpp"

#include "kelo_math.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <limits>

namespace Ardan {

using Kelo::ARGC;
using Kelo::MathProc;

namespace {

// Eigen's sizes are ints: a matrix holds fewer elements than this.
constexpr __int64 VALUE_INTMAX = 2147483647;

constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kTwoPi = 6.283185307179586;

// t - floor (t) in [0, 1]. Every double of magnitude 2^52 or more is whole;
// an infinite or NaN t has no fraction and gives NaN.
double fract (const double &t) noexcept {
	// The negated test also catches NaN. It must precede the cast below, which is undefined for
	// values outside the 64-bit range.
	if (!(std::fabs (t) < 4503599627370496.0))
		return t - t;
	__int64 q = __int64 (t);
	// The cast rounds toward zero, so a negative fraction needs one step down: -1.25 casts to -1,
	// becomes -2, and leaves 0.75.
	if (t < 0 && double (q) != t)
		q--;
	double ret = t - double (q);
	if (ret < 0)
		ret = ret + 1;
	return ret;
}

// The largest integer not above t, saturated at the 64-bit range (NaN gives 0).
__int64 floor_to_int (const double &t) noexcept {
	__int64 ret = MathProc::truncate (t);
	// Truncation lands above a negative fraction: -0.5 gives 0, corrected to -1. The minimum is
	// left alone because decrementing it would overflow.
	if (double (ret) > t && ret != std::numeric_limits<__int64>::min ())
		ret--;
	return ret;
}

// 0 below 0 (and for NaN), else at most 1e-9 below n, so that the floor is an
// index 0 .. n - 1. Beyond 2^24 the margin is lost in rounding: then the
// next double below n.
double clamp_to_size (const double &a, const double &n) noexcept {
	if (!(a >= 0))
		return 0;
	// With n = 4, an input of 4 becomes 3.999999999, whose floor is 3. The index range needs n to
	// be 1 or more.
	double below_n = n - 1e-9;
	if (!(below_n < n))
		below_n = std::nextafter (n, -std::numeric_limits<double>::infinity ());
	return a < below_n ? a : below_n;
}

// Components whose squares overflow are first divided by the largest
// magnitude; an infinite one turns into NaN, which the guarded reciprocal
// refuses.
template <int N>
double squared_length (double (&v)[N]) noexcept {
	double ret = 0;
	for (int i = 0; i < N; i++)
		ret = ret + v[i] * v[i];
	// A NaN sum is returned as it is. From here on v itself is rescaled, so callers must read its
	// components after the call for them to match the returned length.
	if (!std::isinf (ret))
		return ret;
	double largest = 0;
	for (int i = 0; i < N; i++)
		largest = std::fmax (largest, std::fabs (v[i]));
	// The largest component is now 1 in magnitude, so the new sum cannot overflow: {1e200, 0}
	// becomes {1, 0} with the result 1.
	ret = 0;
	for (int i = 0; i < N; i++) {
		v[i] = v[i] / largest;
		ret = ret + v[i] * v[i];
	}
	return ret;
}

// Grid rows become matrix rows.
Eigen::MatrixXd convert_to_eigen_mat (const Kelo::Bitmap<double> &mat) {
	dynamic_assert (mat.cx () > 0);
	dynamic_assert (mat.cy () > 0);
	dynamic_assert (mat.cx () * mat.cy () < VALUE_INTMAX);
	// Eigen takes rows before columns, hence cy before cx.
	Eigen::MatrixXd ret (Eigen::Index (mat.cy ()), Eigen::Index (mat.cx ()));
	for (__int64 r = 0; r < mat.cy (); r++)
		for (__int64 c = 0; c < mat.cx (); c++)
			ret (Eigen::Index (r), Eigen::Index (c)) = mat.get (r, c);
	return ret;
}

} // namespace

double GeometryProc::radian_to_degree (const double &a) {
	// Whole turns are dropped before scaling: -pi/2 is -0.25 turns, the fraction is 0.75 and the
	// result 270.
	const double turns = a * kInvTwoPi;
	return fract (turns) * 360;
}

double GeometryProc::degree_to_radian (const double &a) {
	const double turns = a * 0.002777777777777778;
	double fraction = fract (turns);
	// The upper half turn moves to the negative side: 270 degrees gives 0.75, then -0.25, hence
	// -pi/2. Exactly 180 gives -pi.
	if (fraction >= 0.5)
		fraction = fraction - 1;
	return fraction * kTwoPi;
}

Kelo::Vector<double> GeometryProc::pixel_to_point (const __int64 &i, const __int64 &j) {
	return Kelo::Vector<double> (double (i) + 0.5, double (j) + 0.5, 0, 1);
}

Kelo::Vector<double> GeometryProc::texture_to_point (const double &u, const double &v, const Kelo::Array<__int64, ARGC<2>> &size) {
	const double width = double (size[0]);
	const double height = double (size[1]);
	return Kelo::Vector<double> (clamp_to_size (u * width, width), clamp_to_size (v * height, height), 0, 1);
}

// Nothing is clamped here, so a point left of the image gives a negative index: x = -0.5 yields
// -1. The components after the first two are ignored.
Kelo::Array<__int64, ARGC<2>> GeometryProc::point_to_pixel (const Kelo::Vector<double> &point) {
	Kelo::Array<__int64, ARGC<2>> ret;
	ret[0] = floor_to_int (point[0]);
	ret[1] = floor_to_int (point[1]);
	return ret;
}

Kelo::Array<__int64, ARGC<2>> GeometryProc::texture_to_pixel (const double &u, const double &v, const Kelo::Array<__int64, ARGC<2>> &size) {
	const double width = double (size[0]);
	const double height = double (size[1]);
	Kelo::Array<__int64, ARGC<2>> ret;
	ret[0] = floor_to_int (clamp_to_size (u * width, width));
	ret[1] = floor_to_int (clamp_to_size (v * height, height));
	return ret;
}

Kelo::Array<double, ARGC<2>> GeometryProc::pixel_to_texture (const __int64 &i, const __int64 &j, const Kelo::Array<__int64, ARGC<2>> &size) {
	Kelo::Array<double, ARGC<2>> ret;
	// The half selects the pixel's centre: pixel 0 of 4 gives 0.125, which texture_to_pixel maps
	// back to 0.
	ret[0] = (double (i) + 0.5) * MathProc::inverse (double (size[0]));
	ret[1] = (double (j) + 0.5) * MathProc::inverse (double (size[1]));
	return ret;
}

Kelo::Array<double, ARGC<3>> GeometryProc::texture_to_direction (const Kelo::Array<double, ARGC<2>> &texture) {
	// u runs against the azimuth: u = 0.25 gives pi/2, and with v = 0.5 the direction is +x. Both
	// u = 0 and u = 1 fall on the seam at +y.
	const double azimuth = (0.5 - texture[0]) * kTwoPi;
	const double polar = texture[1] * Kelo::MATH_PI;
	const double sin_polar = MathProc::sin (polar);
	const double unnormalized[3] = {sin_polar * MathProc::sin (azimuth), -(sin_polar * MathProc::cos (azimuth)), MathProc::cos (polar)};
	// Removes the small length error left by rounding in the sines and cosines.
	const double inv_length = MathProc::inverse (MathProc::sqrt (unnormalized[0] * unnormalized[0] + unnormalized[1] * unnormalized[1] + unnormalized[2] * unnormalized[2]));
	Kelo::Array<double, ARGC<3>> ret;
	ret[0] = unnormalized[0] * inv_length;
	ret[1] = unnormalized[1] * inv_length;
	ret[2] = unnormalized[2] * inv_length;
	return ret;
}

Kelo::Array<double, ARGC<2>> GeometryProc::direction_to_texture (const Kelo::Array<double, ARGC<3>> &direction) {
	// Puts the azimuth's cosine (-y) and sine (x) where atan2 expects them. For +x, atan2 (1, 0)
	// is pi/2, so u = 0.5 - 0.25 = 0.25.
	double turned[3] = {-direction[1], direction[0], direction[2]};
	const double inv_length = MathProc::inverse (MathProc::sqrt (squared_length (turned)));
	const double a = turned[0] * inv_length;
	const double b = turned[1] * inv_length;
	const double c = turned[2] * inv_length;
	Kelo::Array<double, ARGC<2>> ret;
	ret[0] = 0.5 - MathProc::atan2 (b, a) * kInvTwoPi;
	ret[1] = MathProc::acos (c) * kInvPi;
	return ret;
}

Kelo::Matrix<double> GeometryProc::quaternion_to_matrix (const double &x, const double &y, const double &z, const double &w) {
	double q[4] = {x, y, z, w};
	// Dividing by the squared length makes the quaternion's scale cancel without a square root.
	// For (0, 0, 2, 2) the squared length is 8 and e is 0.25, giving a quarter turn about z. This
	// call may rescale q, so it comes before the components are read.
	const double e = 2 * MathProc::inverse (squared_length (q));
	const double qx = q[0];
	const double qy = q[1];
	const double qz = q[2];
	const double qw = q[3];
	Kelo::Matrix<double> ret;
	ret.get (0, 0) = 1 - e * (qy * qy + qz * qz);
	ret.get (0, 1) = e * (qx * qy - qz * qw);
	ret.get (0, 2) = e * (qx * qz + qy * qw);
	ret.get (1, 0) = e * (qx * qy + qz * qw);
	ret.get (1, 1) = 1 - e * (qx * qx + qz * qz);
	ret.get (1, 2) = e * (qy * qz - qx * qw);
	ret.get (2, 0) = e * (qx * qz - qy * qw);
	ret.get (2, 1) = e * (qy * qz + qx * qw);
	ret.get (2, 2) = 1 - e * (qx * qx + qy * qy);
	ret.get (3, 3) = 1;
	return ret;
}

Kelo::Array<double, ARGC<4>> GeometryProc::matrix_to_quaternion (const Kelo::Matrix<double> &m) {
	const auto parts = m.decompose ();
	const Kelo::Matrix<double> &r = parts[2];
	// For a pure rotation these are four times the squares of w, x, y and z, in that order. They
	// sum to 4, so the largest is at least 1 and dividing by its root stays well conditioned.
	const double t[4] = {
		1 + r.get (0, 0) + r.get (1, 1) + r.get (2, 2),
		1 + r.get (0, 0) - r.get (1, 1) - r.get (2, 2),
		1 - r.get (0, 0) + r.get (1, 1) - r.get (2, 2),
		1 - r.get (0, 0) - r.get (1, 1) + r.get (2, 2)};
	// Ties keep the lower index.
	int k = 0;
	for (int i = 1; i < 4; i++)
		if (t[i] > t[k])
			k = i;
	// This is 1 / (4 * |chosen component|). Each off-diagonal sum or difference below is four
	// times a product with that component, so s leaves the other factor. The chosen component
	// comes out positive, which settles the sign between q and -q.
	const double s = MathProc::inverse (2 * MathProc::sqrt (t[k]));
	double q[4];
	switch (k) {
	case 0:
		q[0] = (r.get (2, 1) - r.get (1, 2)) * s;
		q[1] = (r.get (0, 2) - r.get (2, 0)) * s;
		q[2] = (r.get (1, 0) - r.get (0, 1)) * s;
		q[3] = t[0] * s;
		break;
	case 1:
		q[0] = t[1] * s;
		q[1] = (r.get (0, 1) + r.get (1, 0)) * s;
		q[2] = (r.get (0, 2) + r.get (2, 0)) * s;
		q[3] = (r.get (2, 1) - r.get (1, 2)) * s;
		break;
	case 2:
		q[0] = (r.get (0, 1) + r.get (1, 0)) * s;
		q[1] = t[2] * s;
		q[2] = (r.get (1, 2) + r.get (2, 1)) * s;
		q[3] = (r.get (0, 2) - r.get (2, 0)) * s;
		break;
	// z is the largest: a half turn about z has the diagonal (-1, -1, 1), so t[3] = 4, s = 0.25, z
	// = 1 and w = 0.
	default:
		q[0] = (r.get (0, 2) + r.get (2, 0)) * s;
		q[1] = (r.get (1, 2) + r.get (2, 1)) * s;
		q[2] = t[3] * s;
		q[3] = (r.get (1, 0) - r.get (0, 1)) * s;
		break;
	}
	return Kelo::Array<double, ARGC<4>> ({q[0], q[1], q[2], q[3]});
}

Kelo::Matrix<double> GeometryProc::pose_to_matrix (const Kelo::Array<double, ARGC<7>> &pose) {
	const Kelo::Matrix<double> translation = Kelo::Matrix<double>::make_translation (pose[4], pose[5], pose[6]);
	// The rotation applies first, so the translation is not rotated and stands unchanged in the
	// last column, where matrix_to_pose finds it.
	return translation * quaternion_to_matrix (pose[0], pose[1], pose[2], pose[3]);
}

Kelo::Array<double, ARGC<7>> GeometryProc::matrix_to_pose (const Kelo::Matrix<double> &m) {
	const auto quaternion = matrix_to_quaternion (m);
	// Transforming the origin picks out the matrix's translation. A pose has no place for scale,
	// so a scaled matrix does not survive the round trip.
	const Kelo::Vector<double> origin = m * Kelo::Vector<double>::axis_w ();
	return Kelo::Array<double, ARGC<7>> ({quaternion[0], quaternion[1], quaternion[2], quaternion[3], origin[0], origin[1], origin[2]});
}

Kelo::Bitmap<double> GeometryProc::solve_svd_right_v (const Kelo::Bitmap<double> &ma) {
	dynamic_assert (ma.cx () == ma.cy ());
	const __int64 n = ma.cx ();
	const Eigen::MatrixXd matrix = convert_to_eigen_mat (ma);
	// A NaN or an infinity leaves Eigen's decomposition without meaning.
	const Eigen::MatrixXd &r1x = matrix;
	dynamic_assert (r1x.allFinite ());
	const Eigen::JacobiSVD<Eigen::MatrixXd> svd (matrix, Eigen::ComputeFullV);
	const Eigen::JacobiSVD<Eigen::MatrixXd> &r2x = svd;
	const __int64 r4x = n - 1;
	// With two or more vanishing singular values the answer would not be a single direction, so at
	// most one may vanish. diag (3, 2, 0) has rank 2 and passes, giving (0, 0, 1) up to sign.
	dynamic_assert (r2x.rank () >= r4x);
	const Eigen::MatrixXd &right_v = svd.matrixV ();
	Kelo::Bitmap<double> ret (1, n);
	for (__int64 y = 0; y < n; y++)
		ret.get (y, 0) = right_v (Eigen::Index (y), Eigen::Index (n - 1));
	return ret;
}

} // namespace Ardan
