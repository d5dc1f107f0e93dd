#pragma once

// Angle wrapping, pixel / texture / direction conversions of equirectangular
// panoramas, quaternions and poses, and the right singular vector of a grid.

#include "kelo_array.hpp"
#include "kelo_geometry.hpp"
#include "kelo_images.hpp"

namespace Ardan {

class GeometryProc {
public:
	// Degrees in [0, 360); a tiny negative angle rounds to 360 itself.
	static double radian_to_degree (const double &a);

	// Radians in [-pi, pi).
	static double degree_to_radian (const double &a);

	// The centre (i + 0.5, j + 0.5, 0, 1) of pixel (i, j).
	static Kelo::Vector<double> pixel_to_point (const __int64 &i, const __int64 &j);

	// (u * w, v * h, 0, 1), each kept in [0, size) so that its floor is a pixel.
	static Kelo::Vector<double> texture_to_point (const double &u, const double &v, const Kelo::Array<__int64, Kelo::ARGC<2>> &size);

	// (floor (x), floor (y)).
	static Kelo::Array<__int64, Kelo::ARGC<2>> point_to_pixel (const Kelo::Vector<double> &point);

	static Kelo::Array<__int64, Kelo::ARGC<2>> texture_to_pixel (const double &u, const double &v, const Kelo::Array<__int64, Kelo::ARGC<2>> &size);

	// The texture coordinate of the pixel's centre; an empty side gives 0.
	static Kelo::Array<double, Kelo::ARGC<2>> pixel_to_texture (const __int64 &i, const __int64 &j, const Kelo::Array<__int64, Kelo::ARGC<2>> &size);

	// u = 0.5 looks along -y, u = 0.25 along +x; v = 0 looks up (+z).
	static Kelo::Array<double, Kelo::ARGC<3>> texture_to_direction (const Kelo::Array<double, Kelo::ARGC<2>> &texture);

	// The inverse of texture_to_direction; any length, the zero direction gives (0, 0.5).
	static Kelo::Array<double, Kelo::ARGC<2>> direction_to_texture (const Kelo::Array<double, Kelo::ARGC<3>> &direction);

	// The rotation of (x, y, z, w), w the scalar part, of any non-zero length.
	static Kelo::Matrix<double> quaternion_to_matrix (const double &x, const double &y, const double &z, const double &w);

	// The quaternion (x, y, z, w) of an affine matrix's rotation.
	static Kelo::Array<double, Kelo::ARGC<4>> matrix_to_quaternion (const Kelo::Matrix<double> &m);

	// Pose (qx, qy, qz, qw, tx, ty, tz): translation times rotation.
	static Kelo::Matrix<double> pose_to_matrix (const Kelo::Array<double, Kelo::ARGC<7>> &pose);

	static Kelo::Array<double, Kelo::ARGC<7>> matrix_to_pose (const Kelo::Matrix<double> &m);

	// The unit right singular vector of the smallest singular value of a square
	// grid, as a grid of width 1; its sign is the SVD's.
	static Kelo::Bitmap<double> solve_svd_right_v (const Kelo::Bitmap<double> &ma);
};

} // namespace Ardan
