/*
 * Turns a panorama into three main directions of its straight lines. image_vpd copies the picture
 * and hands it to RunPanoramaReconstruction, which brings it to 1000 rows, samples it onto cube
 * faces, detects segments on each face, lifts their ends to unit directions and merges arcs that
 * lie on one great circle before the vanishing point estimation. The detector in lsd works in a
 * per-thread Workspace whose image must be filled before detect runs; each stage there reads what
 * the one before left in it. CubeFaceSamplers is the state that callers may share between images
 * and threads, guarded by a lock and one flag per face.
 */
#include "VPDProc/image_vpd.hpp"

#include "VPDProc/pano_estimate.hpp"
#include "VPDProc/rtree.hpp"

#include "kelo_basic.hpp"
#include "kelo_core.hpp"
#include "kelo_geometry.hpp"
#include "kelo_math.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

namespace PANO {

namespace {

// The panorama's new width is computed in 64 bits and compared with this before it is narrowed to
// the int that cv::Size takes.
constexpr __int64 OPENCV_SIZE_MAX = 2147483647;
constexpr int BGR_TYPE = CV_8UC3;

// The line-segment detector: Gaussian down-sampling, level-line angles,
// region growing in the order of falling gradient, rectangle approximation
// and the a-contrario validation by the number of false alarms.
namespace lsd {

// Marks a pixel without a level-line angle. atan2 gives values from -pi to pi, so no real angle
// can equal it.
constexpr double NOTDEF = -1024.0;
// Detection runs on a grid of this scale; detect divides its coordinates and widths by it again at
// the end.
constexpr double SCALE = 0.8;
// Divided by SCALE this gives the blur in input pixels: 0.6 / 0.8 = 0.75.
constexpr double SIGMA_SCALE = 0.6;
// With the tolerance of 22.5 degrees this yields the gradient threshold 2 / sin (22.5°), about
// 5.23 grey levels; weaker pixels get no angle.
constexpr double QUANT = 2.0;
// In degrees, to either side of the region's angle.
constexpr double ANG_TH = 22.5;
// Compared with -log10 (NFA): a value above 0 means that less than one such rectangle is expected
// by chance.
constexpr double LOG_EPS = 0.0;
constexpr double DENSITY_TH = 0.7;
// Bin numbers are stored as unsigned short in bin_of, which limits how far this can be raised.
constexpr int N_BINS = 1024;

struct Point {
	int x;
	int y;
};

// An oriented rectangle: the two ends of its centre line, the full width across it, the weighted
// centre, and the direction both as theta and as the unit vector (dx, dy). prec is the angle
// tolerance in radians and p the matching probability prec / pi, so the two have to change
// together. Trimming moves the ends and the width but leaves x, y and theta as they were.
struct Rect {
	double x1, y1, x2, y2;
	double width;
	double x, y;
	double theta;
	double dx, dy;
	double prec;
	double p;
};

// A table of doubles stored row by row, i being the column and j the row. In a grid 5 wide, at (2,
// 3) is element 2 + 3 * 5 = 17. Indices are not checked.
struct Grid {
	int x = 0;
	int y = 0;
	std::vector<double> data;

	Grid () = default;

	Grid (const int &x_, const int &y_, const double &fill)
		: x (x_), y (y_), data (std::size_t (x_) * std::size_t (y_), fill) {}

	// Every value fill, in the memory held already where it is enough.
	void assign (const int &x_, const int &y_, const double &fill) {
		x = x_;
		y = y_;
		data.assign (std::size_t (x_) * std::size_t (y_), fill);
	}

	// The same for a grid whose every value is written next.
	void resize (const int &x_, const int &y_) {
		x = x_;
		y = y_;
		// Elements held before keep their old values, so reading one before it is written would
		// give data of the previous image.
		data.resize (std::size_t (x_) * std::size_t (y_));
	}

	double &at (const int &i, const int &j) {
		return data[std::size_t (i) + std::size_t (j) * std::size_t (x)];
	}

	const double &at (const int &i, const int &j) const {
		return data[std::size_t (i) + std::size_t (j) * std::size_t (x)];
	}
};

// Equality relative to the larger magnitude, within 100 machine epsilons. The floor of DBL_MIN
// keeps the divisor away from zero; compared with 0, only values far below DBL_MIN pass, which nfa
// uses to notice underflow.
bool double_equal (const double &a, const double &b) {
	if (a == b)
		return true;
	double big = std::max (std::fabs (a), std::fabs (b));
	if (big < DBL_MIN)
		big = DBL_MIN;
	return std::fabs (a - b) / big <= 100.0 * DBL_EPSILON;
}

double dist (const double &x1, const double &y1, const double &x2, const double &y2) {
	return std::sqrt ((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

// Brings a - b into the range above -pi up to pi. For 3 and -3 the difference 6 becomes 6 - 2 pi,
// about -0.28.
double angle_diff_signed (double a, const double &b) {
	a -= b;
	while (a <= -Kelo::MATH_PI)
		a += 2 * Kelo::MATH_PI;
	while (a > Kelo::MATH_PI)
		a -= 2 * Kelo::MATH_PI;
	return a;
}

double angle_diff (const double &a, const double &b) {
	return std::fabs (angle_diff_signed (a, b));
}

// Tells whether the pixel's angle lies within prec of theta0; a pixel without an angle is never
// aligned. theta0 may come from get_theta and reach 2 pi.
bool isaligned (const Grid &angles, const int &x, const int &y, const double &theta0, const double &prec) {
	const double a = angles.at (x, y);
	if (a == NOTDEF)
		return false;
	double theta = theta0 - a;
	if (theta < 0)
		theta = -theta;
	// Angles on both sides of the pi seam look far apart: 3.1 and -3.1 differ by 6.2, which
	// becomes about 0.08 here. Differences between pi and 1.5 pi stay as they are; they stand for
	// at least a right angle, well outside the 22.5 degree tolerance.
	if (theta > 1.5 * Kelo::MATH_PI) {
		theta -= 2 * Kelo::MATH_PI;
		if (theta < 0)
			theta = -theta;
	}
	return theta <= prec;
}

// ln Γ(x) for x > 0: Windschitl's series above 15, Lanczos' below.
double log_gamma (const double &x) {
	// nfa passes counts plus one, at least 2 after its early returns, so all the logarithms here
	// have positive arguments.
	if (x > 15.0)
		return 0.918938533204673 + (x - 0.5) * std::log (x) - x + 0.5 * x * std::log (x * std::sinh (1 / x) + 1 / (810.0 * std::pow (x, 6.0)));
	static constexpr double q[7] = {75122.6331530, 80916.6278952, 36308.2951477, 8687.24529705, 1168.92649479, 83.8676043424, 2.50662827511};
	double a = (x + 0.5) * std::log (x + 5.5) - (x + 5.5);
	double b = 0;
	for (int n = 0; n < 7; n++) {
		a -= std::log (x + n);
		b += q[n] * std::pow (x, double (n));
	}
	return a + std::log (b);
}

// -log10 (NFA) of k aligned points among n with probability p.
double nfa (const __int64 &n, const __int64 &k, const double &p, const double &logNT) {
	// With no points or none aligned, the probability of at least k aligned ones is 1 and its
	// logarithm 0, which leaves only the number of tests.
	if (n == 0 || k == 0)
		return -logNT;
	// The tail is the single term p^n. Ten aligned points out of ten at p = 0.125 give 9.03 -
	// logNT.
	if (n == k)
		return -logNT - double (n) * std::log10 (p);
	const double p_term = p / (1 - p);
	// The first term of the binomial tail, C(n, k) p^k (1 - p)^(n - k), is built from logarithms
	// because the factorials would overflow for large regions.
	const double log1term = log_gamma (double (n) + 1) - log_gamma (double (k) + 1) - log_gamma (double (n - k) + 1) + double (k) * std::log (p) + double (n - k) * std::log (1 - p);
	double term = std::exp (log1term);
	// The term underflowed. With more aligned points than the expected n * p the first term
	// dominates the tail, so its logarithm is used directly; otherwise the tail is taken as 1.
	if (double_equal (term, 0)) {
		if (double (k) > double (n) * p)
			return -log1term / std::log (10.0) - logNT;
		return -logNT;
	}
	double bin_tail = term;
	for (__int64 i = k + 1; i <= n; i++) {
		// Each term follows from the one before by the factor (n - i + 1) / i * p / (1 - p), so no
		// further factorials are needed.
		const double bin_term = double (n - i + 1) / double (i);
		const double mult_term = bin_term * p_term;
		term *= mult_term;
		bin_tail += term;
		// From here on the factors keep falling, so a geometric series bounds what is left of the
		// sum. The loop ends once that bound is below a tenth of the result times the sum so far.
		if (bin_term < 1) {
			const double err = term * ((1 - std::pow (mult_term, double (n - i + 1))) / (1 - mult_term) - 1);
			if (err < 0.1 * std::fabs (-std::log10 (bin_tail) - logNT) * bin_tail)
				break;
		}
	}
	return -std::log10 (bin_tail) - logNT;
}

// Fills the kernel with a Gaussian around mean, which may lie between two elements, and scales it
// to sum 1 so that flat areas keep their grey value.
void gaussian_kernel (std::vector<double> &kernel, const double &sigma, const double &mean) {
	double sum = 0;
	for (std::size_t i = 0; i < kernel.size (); i++) {
		const double val = (double (i) - mean) / sigma;
		kernel[i] = std::exp (-0.5 * val * val);
		sum += kernel[i];
	}
	for (double &i : kernel)
		i /= sum;
}

// Index of position j in a mirrored repetition of n samples.
int mirror (__int64 j, const int &n) {
	// The edge sample is repeated by the mirroring: for n = 5, position -1 gives 0, 5 gives 4 and
	// 6 gives 3. n must be positive, since the remainder below divides by 2 n.
	if (j >= 0 && j < n)
		return int (j);
	const __int64 twice = 2 * __int64 (n);
	j %= twice;
	if (j < 0)
		j += twice;
	if (j >= n)
		j = twice - 1 - j;
	return int (j);
}

// The buffers of the detector, kept by each thread from one image to the
// next: images of one size then take no new memory (a fresh block of this
// size is mapped and faulted in page by page, which threads do one at a
// time).
struct Workspace {
	// The grey input, row by row; the callers of detect fill it.
	Grid image;
	Grid aux;
	Grid scaled;
	Grid angles;
	Grid modgrad;
	std::vector<Point> order;
	// The gradient bin of each pixel, at x + y * width. Entries of the last row and column are not
	// written, nor read.
	std::vector<unsigned short> bin_of;
	// Holds the bins' sizes first and then the next free place of each bin in order.
	std::vector<std::size_t> bin_next;
	// 1 for a pixel taken by a region. A region that is given up may leave its pixels marked, so
	// they start no other region.
	std::vector<unsigned char> used;
	// The pixels of the current region; reg[0] is the seed, which refine and reduce_region_radius
	// rely on.
	std::vector<Point> reg;
};

// On the heap: the detector then reaches the buffers through a plain
// pointer, not through the thread's storage on every access.
Workspace &workspace () {
	// Made on a thread's first call and freed when the thread ends. The reference is to one shared
	// set of buffers, so a thread has to finish one detection before it fills the image for the
	// next.
	thread_local std::unique_ptr<Workspace> ret;
	if (ret == nullptr)
		ret = std::make_unique<Workspace> ();
	return *ret;
}

// Resamples by scale after a Gaussian of sigma_scale / scale (separable),
// into out (aux holds the first pass).
void gaussian_sampler (const Grid &in, const double &scale, const double &sigma_scale, Grid &aux, Grid &out) {
	const int nx = int (std::ceil (in.x * scale));
	const int ny = int (std::ceil (in.y * scale));
	const double sigma = scale < 1 ? sigma_scale / scale : sigma_scale;
	// Half the kernel's length, reaching to where the Gaussian has dropped to 10^-2 of its peak. A
	// sigma of 0.75 gives 0.75 * 3.03 = 2.28, rounded up to 3, so the kernel has 7 elements.
	const int h = int (std::ceil (sigma * std::sqrt (2 * 2.0 * std::log (10.0))));
	const int n = 1 + 2 * h;
	std::vector<double> kernel (static_cast<std::size_t> (n));
	// The columns' kernels and source positions, then the rows a line at a time.
	std::vector<double> kernels (std::size_t (nx) * std::size_t (n));
	std::vector<int> sources (kernels.size ());
	for (int x = 0; x < nx; x++) {
		// The output column's place in the input, with the nearest input column as the kernel's
		// middle and the remainder as a shift of its mean. Column 3 at scale 0.8 lies at 3.75: xc
		// is 4 and the mean h - 0.25.
		const double xx = x / scale;
		const int xc = int (std::floor (xx + 0.5));
		gaussian_kernel (kernel, sigma, h + xx - xc);
		for (int i = 0; i < n; i++) {
			kernels[std::size_t (x) * std::size_t (n) + std::size_t (i)] = kernel[std::size_t (i)];
			sources[std::size_t (x) * std::size_t (n) + std::size_t (i)] = mirror (__int64 (xc) - h + i, in.x);
		}
	}
	// The first pass shrinks the columns only, so aux still has all the input's rows.
	aux.assign (nx, in.y, 0);
	out.assign (nx, ny, 0);
	for (int y = 0; y < in.y; y++) {
		const double *const row = &in.at (0, y);
		for (int x = 0; x < nx; x++) {
			const double *const k = &kernels[std::size_t (x) * std::size_t (n)];
			const int *const src = &sources[std::size_t (x) * std::size_t (n)];
			double sum = 0;
			for (int i = 0; i < n; i++)
				sum += row[src[i]] * k[i];
			aux.at (x, y) = sum;
		}
	}
	std::vector<double> sums (static_cast<std::size_t> (nx));
	for (int y = 0; y < ny; y++) {
		const double yy = y / scale;
		const int yc = int (std::floor (yy + 0.5));
		gaussian_kernel (kernel, sigma, h + yy - yc);
		// The second pass adds whole weighted rows of aux, reading memory in order instead of
		// jumping down each column. The sums have to start at zero for every output row.
		std::fill (sums.begin (), sums.end (), 0.0);
		for (int i = 0; i < n; i++) {
			const double *const row = &aux.at (0, mirror (__int64 (yc) - h + i, in.y));
			const double k = kernel[std::size_t (i)];
			for (int x = 0; x < nx; x++)
				sums[std::size_t (x)] += row[x] * k;
		}
		std::copy (sums.begin (), sums.end (), &out.at (0, y));
	}
}

// Level-line angles and gradient magnitudes, and the pixels in the order of
// falling gradient (1024 bins, each in scan order: column, then row).
void ll_angle (const Grid &in, const double &threshold, Workspace &ws) {
	Grid &angles = ws.angles;
	Grid &modgrad = ws.modgrad;
	// The gradient uses a 2 by 2 window, which does not fit at the last column and row; those keep
	// NOTDEF and magnitude 0.
	angles.assign (in.x, in.y, NOTDEF);
	modgrad.assign (in.x, in.y, 0);
	double max_grad = 0;
	// Row by row, as the grids lie in memory: each pixel on its own, and
	// the largest norm is the same in any order.
	for (int y = 0; y + 1 < in.y; y++)
		for (int x = 0; x + 1 < in.x; x++) {
			// The two diagonal differences combine to gx, the right pair minus the left, and gy,
			// the lower pair minus the upper. For a vertical edge from 0 to 10, gx is 20, gy is 0
			// and the norm 10.
			const double com1 = in.at (x + 1, y + 1) - in.at (x, y);
			const double com2 = in.at (x + 1, y) - in.at (x, y + 1);
			const double gx = com1 + com2;
			const double gy = com1 - com2;
			const double norm = std::sqrt ((gx * gx + gy * gy) / 4.0);
			modgrad.at (x, y) = norm;
			// The angle runs along the edge, at a right angle to the gradient: gx = 20 and gy = 0
			// give pi / 2. Weaker pixels keep NOTDEF but still count for the maximum and the
			// ordering.
			if (norm > threshold)
				angles.at (x, y) = std::atan2 (gx, -gy);
			max_grad = std::max (max_grad, norm);
		}
	// A counting sort: each pixel's bin and the bins' sizes (row by row),
	// then each pixel in scan order to the next place of its bin, the
	// highest bin first.
	std::vector<unsigned short> &bin_of = ws.bin_of;
	std::vector<std::size_t> &next = ws.bin_next;
	const std::size_t width = std::size_t (in.x);
	bin_of.resize (width * std::size_t (in.y));
	next.assign (N_BINS, 0);
	std::size_t count = 0;
	for (int y = 0; y + 1 < in.y; y++)
		for (int x = 0; x + 1 < in.x; x++) {
			// The strongest pixel maps to exactly 1024 and is clipped to bin 1023. A flat image
			// has maximum 0 and puts everything into bin 0 without dividing.
			const double bin_position = max_grad > 0 ? modgrad.at (x, y) * N_BINS / max_grad : 0;
			const int i = bin_position >= 0 ? int (std::min (bin_position, double (N_BINS - 1))) : 0;
			bin_of[std::size_t (x) + std::size_t (y) * width] = (unsigned short) i;
			next[std::size_t (i)]++;
			count++;
		}
	// Turns sizes into starting places, strongest bin first: sizes 2, 3 and 1 for bins 1023, 1022
	// and 1021 give starts 0, 2 and 5.
	std::size_t start = 0;
	for (int i = N_BINS - 1; i >= 0; i--) {
		const std::size_t size = next[std::size_t (i)];
		next[std::size_t (i)] = start;
		start += size;
	}
	ws.order.resize (count);
	// Columns are the outer loop here although memory runs by rows: this fixes the order within a
	// bin, and so which pixel becomes a seed first and which regions result.
	for (int x = 0; x + 1 < in.x; x++)
		for (int y = 0; y + 1 < in.y; y++)
			ws.order[next[bin_of[std::size_t (x) + std::size_t (y) * width]]++] = Point {x, y};
}

// Collects the connected pixels whose angle agrees with the region's, starting from a seed that
// must have an angle. reg serves as both the result and the queue: the loop runs on over pixels
// appended during it. The region's angle moves with every pixel added, so the visiting order
// affects the result.
void region_grow (const int &x, const int &y, const Grid &angles, std::vector<Point> &reg, double &reg_angle, std::vector<unsigned char> &used, const double &prec) {
	reg.clear ();
	reg.push_back (Point {x, y});
	reg_angle = angles.at (x, y);
	double sumdx = std::cos (reg_angle);
	double sumdy = std::sin (reg_angle);
	used[std::size_t (x) + std::size_t (y) * std::size_t (angles.x)] = 1;
	for (std::size_t i = 0; i < reg.size (); i++) {
		const Point c = reg[i];
		for (int xx = c.x - 1; xx <= c.x + 1; xx++)
			for (int yy = c.y - 1; yy <= c.y + 1; yy++) {
				if (xx < 0 || yy < 0 || xx >= angles.x || yy >= angles.y)
					continue;
				unsigned char &u = used[std::size_t (xx) + std::size_t (yy) * std::size_t (angles.x)];
				if (u != 0 || !isaligned (angles, xx, yy, reg_angle, prec))
					continue;
				u = 1;
				reg.push_back (Point {xx, yy});
				// Angles are averaged as unit vectors, which works across the seam: 3.1 and -3.1
				// average to pi, where a plain mean would give 0.
				sumdx += std::cos (angles.at (xx, yy));
				sumdy += std::sin (angles.at (xx, yy));
				reg_angle = std::atan2 (sumdy, sumdx);
			}
	}
}

// Principal inertia direction of the region, turned towards reg_angle.
double get_theta (const std::vector<Point> &reg, const double &x, const double &y, const Grid &modgrad, const double &reg_angle, const double &prec) {
	double Ixx = 0;
	double Iyy = 0;
	double Ixy = 0;
	for (const Point &i : reg) {
		const double weight = modgrad.at (i.x, i.y);
		Ixx += (i.y - y) * (i.y - y) * weight;
		Iyy += (i.x - x) * (i.x - x) * weight;
		Ixy -= (i.x - x) * (i.y - y) * weight;
	}
	// The smaller eigenvalue of the inertia matrix; its direction is the long axis of the region.
	const double lambda = 0.5 * (Ixx + Iyy - std::sqrt ((Ixx - Iyy) * (Ixx - Iyy) + 4.0 * Ixy * Ixy));
	// Either row of the matrix gives the direction; the one with the larger diagonal entry avoids
	// an atan2 of two nearly zero values. A horizontal row of pixels with Ixx = 0, Iyy = 10 and
	// Ixy = 0 has lambda 0 and the angle atan2 (0, -10) = pi.
	double theta = std::fabs (Ixx) > std::fabs (Iyy) ? std::atan2 (lambda - Ixx, Ixy) : std::atan2 (Ixy, lambda - Iyy);
	// An axis has two senses. When this one disagrees with the level lines it is turned by half a
	// circle, which may take theta up to 2 pi.
	if (angle_diff (theta, reg_angle) > prec)
		theta += Kelo::MATH_PI;
	return theta;
}

// False when the region carries no gradient weight.
bool region2rect (const std::vector<Point> &reg, const Grid &modgrad, const double &reg_angle, const double &prec, const double &p, Rect &rec) {
	double x = 0;
	double y = 0;
	double sum = 0;
	for (const Point &i : reg) {
		const double weight = modgrad.at (i.x, i.y);
		x += i.x * weight;
		y += i.y * weight;
		sum += weight;
	}
	// Written as a negation so that a NaN sum is refused along with zero, before the divisions
	// below.
	if (!(sum > 0))
		return false;
	x /= sum;
	y /= sum;
	const double theta = get_theta (reg, x, y, modgrad, reg_angle, prec);
	const double dx = std::cos (theta);
	const double dy = std::sin (theta);
	double l_min = 0, l_max = 0, w_min = 0, w_max = 0;
	for (const Point &i : reg) {
		// The pixel's position relative to the centre, along the axis (l) and across it (w). Their
		// extremes become the ends and the width.
		const double l = (i.x - x) * dx + (i.y - y) * dy;
		const double w = -(i.x - x) * dy + (i.y - y) * dx;
		l_min = std::min (l_min, l);
		l_max = std::max (l_max, l);
		w_min = std::min (w_min, w);
		w_max = std::max (w_max, w);
	}
	rec.x1 = x + l_min * dx;
	rec.y1 = y + l_min * dy;
	rec.x2 = x + l_max * dx;
	rec.y2 = y + l_max * dy;
	// A line one pixel thin would have width 0 and no area, and density_of divides by the area.
	rec.width = std::max (w_max - w_min, 1.0);
	rec.x = x;
	rec.y = y;
	rec.theta = theta;
	rec.dx = dx;
	rec.dy = dy;
	rec.prec = prec;
	rec.p = p;
	return std::isfinite (rec.x1) && std::isfinite (rec.y1) && std::isfinite (rec.x2) && std::isfinite (rec.y2) && std::isfinite (rec.width);
}

// The lower (or upper) end at x of the edge from (x1, y1) to (x2, y2).
double inter_low (const double &x, const double &x1, const double &y1, const double &x2, const double &y2) {
	if (double_equal (x1, x2))
		return std::min (y1, y2);
	return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

// Differs from inter_low only for a vertical edge, where the slope would divide by zero and the
// upper end is taken instead.
double inter_hi (const double &x, const double &x1, const double &y1, const double &x2, const double &y2) {
	if (double_equal (x1, x2))
		return std::max (y1, y2);
	return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

// Counts the pixels of the rectangle inside the image and the aligned ones
// among them; returns -log10 (NFA).
double rect_nfa (const Rect &rec, const Grid &angles, const double &logNT) {
	double vx[4], vy[4];
	const double hw = rec.width / 2.0;
	// The corners in turn around the rectangle, half a width to either side of the centre line's
	// ends.
	const double cx[4] = {rec.x1 - rec.dy * hw, rec.x2 - rec.dy * hw, rec.x2 + rec.dy * hw, rec.x1 + rec.dy * hw};
	const double cy[4] = {rec.y1 + rec.dx * hw, rec.y2 + rec.dx * hw, rec.y2 - rec.dx * hw, rec.y1 - rec.dx * hw};
	int offset;
	// Picks the corner to start from so that the leftmost comes first, depending on which way the
	// centre line points. From (0, 0) to (4, 3) it is corner 0, at x1 - dy * width / 2.
	if (rec.x1 < rec.x2 && rec.y1 <= rec.y2)
		offset = 0;
	else if (rec.x1 >= rec.x2 && rec.y1 < rec.y2)
		offset = 1;
	else if (rec.x1 > rec.x2 && rec.y1 >= rec.y2)
		offset = 2;
	else
		offset = 3;
	for (int n = 0; n < 4; n++) {
		vx[n] = cx[(offset + n) % 4];
		vy[n] = cy[(offset + n) % 4];
	}
	__int64 pts = 0;
	__int64 alg = 0;
	// vx[0] is the leftmost vertex and vx[2] the rightmost; the chain through
	// vx[3] bounds the column from below (smaller y), the one through vx[1]
	// from above.
	const double xlo = std::max (std::ceil (vx[0]), 0.0);
	// Only columns inside the image are visited. A rectangle wholly outside leaves the loop empty,
	// and nfa then gets zero points.
	const double xhi = std::min (std::floor (vx[2]), double (angles.x - 1));
	for (double xd = xlo; xd <= xhi; xd++) {
		const double ys = xd < vx[3] ? inter_low (xd, vx[0], vy[0], vx[3], vy[3]) : inter_low (xd, vx[3], vy[3], vx[2], vy[2]);
		const double ye = xd < vx[1] ? inter_hi (xd, vx[0], vy[0], vx[1], vy[1]) : inter_hi (xd, vx[1], vy[1], vx[2], vy[2]);
		const double ylo = std::max (std::ceil (ys), 0.0);
		const double yhi = std::min (std::floor (ye), double (angles.y - 1));
		const int x = int (xd);
		for (double yd = ylo; yd <= yhi; yd++) {
			pts++;
			if (isaligned (angles, x, int (yd), rec.theta, rec.prec))
				alg++;
		}
	}
	return nfa (pts, alg, rec.p, logNT);
}

// Tries variations of the rectangle in stages: finer tolerance, less width, one side cut, the
// other side cut, finer tolerance again. It stops after the first stage that makes the rectangle
// meaningful, and rec is replaced only by a strictly better one.
double rect_improve (Rect &rec, const Grid &angles, const double &logNT) {
	constexpr double delta = 0.5;
	constexpr double delta_2 = delta / 2.0;
	double log_nfa = rect_nfa (rec, angles, logNT);
	if (log_nfa > LOG_EPS)
		return log_nfa;
	const auto attempt = [&] (const Rect &r) {
		const double log_nfa_new = rect_nfa (r, angles, logNT);
		if (log_nfa_new > log_nfa) {
			log_nfa = log_nfa_new;
			rec = r;
		}
	};
	// The trials of a stage build on each other even when one is no improvement: p goes from 0.125
	// through 0.0625 down to 0.0039.
	Rect r = rec;
	for (int n = 0; n < 5; n++) {
		r.p /= 2.0;
		r.prec = r.p * Kelo::MATH_PI;
		attempt (r);
	}
	if (log_nfa > LOG_EPS)
		return log_nfa;
	// Each further stage starts again from the best rectangle so far, not from the last trial.
	r = rec;
	// The width stays at 0.5 or more: 2 is tried as 1.5, 1 and 0.5, and the remaining rounds do
	// nothing.
	for (int n = 0; n < 5; n++)
		if (r.width - delta >= 0.5) {
			r.width -= delta;
			attempt (r);
		}
	if (log_nfa > LOG_EPS)
		return log_nfa;
	r = rec;
	for (int n = 0; n < 5; n++)
		if (r.width - delta >= 0.5) {
			// Shifting the centre line by a quarter pixel while taking half a pixel off the width
			// holds one long side in place and moves only the other inwards.
			r.x1 += -r.dy * delta_2;
			r.y1 += r.dx * delta_2;
			r.x2 += -r.dy * delta_2;
			r.y2 += r.dx * delta_2;
			r.width -= delta;
			attempt (r);
		}
	if (log_nfa > LOG_EPS)
		return log_nfa;
	r = rec;
	for (int n = 0; n < 5; n++)
		if (r.width - delta >= 0.5) {
			// The same cut with the opposite shift, for the other long side.
			r.x1 -= -r.dy * delta_2;
			r.y1 -= r.dx * delta_2;
			r.x2 -= -r.dy * delta_2;
			r.y2 -= r.dx * delta_2;
			r.width -= delta;
			attempt (r);
		}
	if (log_nfa > LOG_EPS)
		return log_nfa;
	r = rec;
	for (int n = 0; n < 5; n++)
		if (r.width - delta >= 0.5) {
			// The width no longer changes in this stage, so a rectangle narrower than 1 gets no
			// trial at all.
			r.p /= 2.0;
			r.prec = r.p * Kelo::MATH_PI;
			attempt (r);
		}
	return log_nfa;
}

// The share of the rectangle's area covered by region pixels: 30 pixels in 20 by 2 give 0.75, just
// above DENSITY_TH.
double density_of (const std::vector<Point> &reg, const Rect &rec) {
	return double (reg.size ()) / (dist (rec.x1, rec.y1, rec.x2, rec.y2) * rec.width);
}

// Gives a pixel back so that another region can take it. x is the grid's width, not a coordinate.
void release (std::vector<unsigned char> &used, const int &x, const Point &i) {
	used[std::size_t (i.x) + std::size_t (i.y) * std::size_t (x)] = 0;
}

// Cuts the region down to a circle around its seed, a quarter smaller in each round, until the
// rectangle fitted anew is dense enough. Returns false when fewer than two pixels or no valid
// rectangle remain; rec, reg and used are changed in either case.
bool reduce_region_radius (std::vector<Point> &reg, const Grid &modgrad, const double &reg_angle, const double &prec, const double &p, Rect &rec, std::vector<unsigned char> &used) {
	double density = density_of (reg, rec);
	if (density >= DENSITY_TH)
		return true;
	const double xc = reg[0].x;
	const double yc = reg[0].y;
	double rad = std::max (dist (xc, yc, rec.x1, rec.y1), dist (xc, yc, rec.x2, rec.y2));
	while (density < DENSITY_TH) {
		rad *= 0.75;
		for (std::size_t i = 0; i < reg.size ();) {
			if (dist (xc, yc, reg[i].x, reg[i].y) > rad) {
				release (used, modgrad.x, reg[i]);
				// The last pixel fills the gap and i stays, so that the moved pixel is tested too.
				// The seed is at distance 0 and thus remains reg[0].
				reg[i] = reg.back ();
				reg.pop_back ();
			} else {
				i++;
			}
		}
		if (reg.size () < 2)
			return false;
		if (!region2rect (reg, modgrad, reg_angle, prec, p, rec))
			return false;
		density = density_of (reg, rec);
	}
	return true;
}

// Repairs a region too sparse for its rectangle, typically a curve or two lines grown together: it
// grows anew from the same seed with a tolerance taken from the angles near it, and is cut by
// radius if that is not enough.
bool refine (std::vector<Point> &reg, const Grid &modgrad, double &reg_angle, const double &prec, const double &p, Rect &rec, std::vector<unsigned char> &used, const Grid &angles) {
	if (density_of (reg, rec) >= DENSITY_TH)
		return true;
	const int xc = reg[0].x;
	const int yc = reg[0].y;
	const double ang_c = angles.at (xc, yc);
	double sum = 0;
	double s_sum = 0;
	int n = 0;
	for (const Point &i : reg) {
		// Every pixel is given back first, as region_grow skips those still marked as used.
		release (used, modgrad.x, i);
		// Only pixels close to the seed show the local spread of angles. The seed itself passes,
		// the width being at least 1, so n is not zero below.
		if (dist (xc, yc, i.x, i.y) < rec.width) {
			const double ang_d = angle_diff_signed (angles.at (i.x, i.y), ang_c);
			sum += ang_d;
			s_sum += ang_d * ang_d;
			n++;
		}
	}
	const double mean_angle = sum / n;
	// Twice the standard deviation of the angle differences. For 0, 0.1 and 0.2 the mean is 0.1,
	// the deviation 0.082 and tau 0.163.
	const double tau = 2.0 * std::sqrt ((s_sum - 2.0 * mean_angle * sum) / n + mean_angle * mean_angle);
	region_grow (xc, yc, angles, reg, reg_angle, used, tau);
	if (reg.size () < 2)
		return false;
	// The rectangle carries the original prec and p, not tau, which served only for growing.
	if (!region2rect (reg, modgrad, reg_angle, prec, p, rec))
		return false;
	if (density_of (reg, rec) < DENSITY_TH)
		return reduce_region_radius (reg, modgrad, reg_angle, prec, p, rec, used);
	return true;
}

// The segments of ws.image.
std::vector<double> detect (Workspace &ws) {
	std::vector<double> ret;
	const Grid &image = ws.image;
	// The mirrored sampling divides by the image's size, so an empty image has to end here.
	if (image.x <= 0 || image.y <= 0)
		return ret;
	gaussian_sampler (image, SCALE, SIGMA_SCALE, ws.aux, ws.scaled);
	const Grid &scaled = ws.scaled;
	const double prec = Kelo::MATH_PI * ANG_TH / 180.0;
	// The chance that a random direction falls within prec on either side: 22.5 / 180 = 0.125.
	const double p = ANG_TH / 180.0;
	const double rho = QUANT / std::sin (prec);
	ll_angle (scaled, rho, ws);
	const Grid &angles = ws.angles;
	const Grid &modgrad = ws.modgrad;
	// The logarithm of the number of tests, (X Y)^(5/2) * 11, which turns a probability into an
	// expected number of false alarms.
	const double logNT = 5.0 * (std::log10 (double (scaled.x)) + std::log10 (double (scaled.y))) / 2.0 + std::log10 (11.0);
	// A smaller region could not be meaningful even with every pixel aligned. A scaled grid of 800
	// by 800 has logNT 15.56, which divided by 0.903 gives 17 pixels.
	const std::size_t min_reg_size = std::size_t (-logNT / std::log10 (p));
	std::vector<unsigned char> &used = ws.used;
	used.assign (scaled.data.size (), 0);
	std::vector<Point> &reg = ws.reg;
	reg.clear ();
	// A region takes a pixel at most once, so with this capacity it grows without being moved in
	// memory.
	reg.reserve (scaled.data.size ());
	for (const Point &i : ws.order) {
		if (used[std::size_t (i.x) + std::size_t (i.y) * std::size_t (scaled.x)] != 0 || angles.at (i.x, i.y) == NOTDEF)
			continue;
		double reg_angle = 0;
		region_grow (i.x, i.y, angles, reg, reg_angle, used, prec);
		// The pixels of a region dropped here stay marked, so none of them seeds the same small
		// region again.
		if (reg.size () < min_reg_size)
			continue;
		Rect rec;
		if (!region2rect (reg, modgrad, reg_angle, prec, p, rec))
			continue;
		if (!refine (reg, modgrad, reg_angle, prec, p, rec, used, angles))
			continue;
		const double log_nfa = rect_improve (rec, angles, logNT);
		if (!(log_nfa > LOG_EPS))
			continue;
		// Gradients sit on pixel corners: move to pixel centres, then back to
		// the input's scale.
		const double segment[7] = {(rec.x1 + 0.5) / SCALE, (rec.y1 + 0.5) / SCALE, (rec.x2 + 0.5) / SCALE, (rec.y2 + 0.5) / SCALE, rec.width / SCALE, rec.p, log_nfa};
		// Seven values per segment: two ends, width, p and -log10 (NFA). DetectLineSegmentsLSD
		// reads them back by these positions.
		ret.insert (ret.end (), segment, segment + 7);
	}
	return ret;
}

} // namespace lsd

double Length (const cv::Vec3d &v) {
	return std::sqrt (v.dot (v));
}

// A zero vector is returned as zero instead of being divided by its length.
cv::Vec3d Unit (const cv::Vec3d &v) {
	const double len = Length (v);
	if (len == 0)
		return cv::Vec3d (0, 0, 0);
	return v / len;
}

// Both bounds belong to the range, and a NaN value fails.
bool IsBetween (const double &value, const double &lo, const double &hi) {
	return lo <= value && value <= hi;
}

// Compared in 64 bits: doubling the row count never overflows.
void CheckPanoramaAspect (const __int64 &cols, const __int64 &rows) {
	using std::abs;
	const struct {
		__int64 cols;
		__int64 rows;
	} panorama {cols, rows};
	// The width has to be within a tenth of the height from twice the height: 1000 rows allow 1901
	// to 2099 columns. With zero rows the comparison is strict against 0 and cannot hold.
	dynamic_assert (abs (panorama.cols - panorama.rows * 2) < panorama.rows / 10.0f);
}

namespace merge {

void CheckThreshold (const double &angleThres) {
	dynamic_assert (angleThres < double (Kelo::MATH_PI) / 2);
}

// clang-format off
void CheckAngles (const double &angleFrom, const double &angleTo) {
	dynamic_assert (IsBetween (angleFrom ,-double (Kelo::MATH_PI) ,double (Kelo::MATH_PI)) && IsBetween (angleTo ,-double (Kelo::MATH_PI) ,double (Kelo::MATH_PI)));
}
// clang-format on
} // namespace merge

using NormalTree = RTree<std::pair<cv::Vec<double, 3>, int>, double, 3, double, 8, 4>;

// Lines on about the same great circle, as indices into the input. normal starts as that of the
// first line and is later replaced by the weighted mean.
struct Group {
	std::vector<int> lines;
	cv::Vec3d normal;
};

// One end of an arc on the group's circle, for the sweep that joins overlapping arcs.
struct Event {
	double angle;
	bool start;
};

} // namespace

// Expects x * y grey values, row by row, and copies them; for an empty size the pointer is not
// read and the result is empty.
std::vector<double> LineSegmentDetection (const double *image, int x, int y) {
	lsd::Workspace &ws = lsd::workspace ();
	if (x > 0 && y > 0) {
		ws.image.resize (x, y);
		std::copy (image, image + ws.image.data.size (), ws.image.data.begin ());
	} else {
		ws.image.resize (0, 0);
	}
	return lsd::detect (ws);
}

// Segments that are too short or lie along the border are dropped. The optional outputs run
// parallel to segments, one entry for each that is kept.
void DetectLineSegmentsLSD (const cv::Mat &image, std::vector<Line<cv::Vec2d>> &segments, double minLength, int xMargin, int yMargin, std::vector<double> *widths, std::vector<double> *precisions, std::vector<double> *nfas) {
	cv::Mat grey;
	cv::cvtColor (image, grey, cv::COLOR_BGR2GRAY);
	const int X = grey.cols;
	const int Y = grey.rows;
	// the grey values as doubles straight into the detector's image
	lsd::Workspace &ws = lsd::workspace ();
	ws.image.resize (X, Y);
	if (X > 0 && Y > 0) {
		cv::Mat grey64 (Y, X, CV_64F, ws.image.data.data ());
		grey.convertTo (grey64, CV_64F, 1.0, 0.0);
		// convertTo allocates new memory when the target's size or type does not fit. The values
		// would then miss the detector's buffer, which this check notices.
		dynamic_assert (grey64.data == reinterpret_cast<uchar *> (ws.image.data.data ()));
	}
	const std::vector<double> detected = lsd::detect (ws);
	segments.clear ();
	for (std::vector<double> *i : {widths, precisions, nfas})
		if (i != nullptr)
			i->clear ();
	for (std::size_t i = 0; i + 7 <= detected.size (); i += 7) {
		const double x1 = detected[i];
		const double y1 = detected[i + 1];
		const double x2 = detected[i + 2];
		const double y2 = detected[i + 3];
		if (std::sqrt ((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2)) < minLength)
			continue;
		// A segment is dropped only when both ends lie in the same margin, as image borders
		// produce; one that merely touches the border is kept.
		if (x1 <= xMargin && x2 <= xMargin)
			continue;
		if (x1 >= X - xMargin && x2 >= X - xMargin)
			continue;
		if (y1 <= yMargin && y2 <= yMargin)
			continue;
		if (y1 >= Y - yMargin && y2 >= Y - yMargin)
			continue;
		segments.push_back (Line<cv::Vec2d> {cv::Vec2d (x1, y1), cv::Vec2d (x2, y2)});
		if (widths != nullptr)
			widths->push_back (detected[i + 4]);
		if (precisions != nullptr)
			precisions->push_back (detected[i + 5]);
		if (nfas != nullptr)
			nfas->push_back (detected[i + 6]);
	}
}

std::vector<Line<cv::Vec2d>> LineSegmentExtractor::operator() (const cv::Mat &image) const {
	dynamic_assert (_params.algorithm == LSD);
	std::vector<Line<cv::Vec2d>> ret;
	DetectLineSegmentsLSD (image, ret, double (_params.minLength), _params.xMargin, _params.yMargin);
	return ret;
}

// Each line is an arc between two directions. Arcs are grouped by the normal of their great
// circle, each group gets a common normal, and the arcs are projected onto that circle, where
// overlapping ones and those less than mergeGap radians apart are joined.
std::vector<Line<cv::Vec3d>> MergeLines (const std::vector<Line<cv::Vec3d>> &lines, double angleThres, double mergeGap) {
	merge::CheckThreshold (angleThres);
	const Kelo::SharedRef<NormalTree> tree = Kelo::SharedRef<NormalTree>::make ();
	std::vector<Group> groups;
	std::vector<cv::Vec3d> normals;
	normals.reserve (lines.size ());
	for (std::size_t i = 0; i < lines.size (); i++) {
		const cv::Vec3d n = Unit (lines[i].first.cross (lines[i].second));
		normals.push_back (n);
		// A coarse box for the tree. The distance between two unit vectors is no greater than
		// their angle, so every normal pointing within angleThres of n lies inside; the exact
		// angle is tested in the callback.
		const double lo[3] = {n[0] - 3 * angleThres, n[1] - 3 * angleThres, n[2] - 3 * angleThres};
		const double hi[3] = {n[0] + 3 * angleThres, n[1] + 3 * angleThres, n[2] + 3 * angleThres};
		double best = angleThres;
		int found = -1;
		tree.to ().Search (lo, hi, [&] (const std::pair<cv::Vec<double, 3>, int> &entry) {
			const double angle = AngleBetweenLines (entry.first, n);
			if (angle < best) {
				best = angle;
				found = entry.second;
			}
		});
		// The line joins the group with the nearest normal. The tree keeps the normal of the
		// group's first line, so a group does not drift as it grows, though the input order
		// decides which normals represent groups.
		if (found >= 0) {
			groups[std::size_t (found)].lines.push_back (int (i));
			continue;
		}
		groups.push_back (Group {{int (i)}, n});
		const double at[3] = {n[0], n[1], n[2]};
		tree.to ().Insert (at, at, std::make_pair (cv::Vec<double, 3> (n), int (groups.size () - 1)));
	}
	// Longer arcs fix their plane better, so a normal counts by the angle its arc spans.
	const auto weighted = [&] (const int &k) {
		const Line<cv::Vec3d> &line = lines[std::size_t (k)];
		return normals[std::size_t (k)] * AngleBetweenDirections (line.first, line.second);
	};
	for (Group &group : groups) {
		cv::Vec3d s = weighted (group.lines[0]);
		for (std::size_t k = 1; k < group.lines.size (); k++) {
			cv::Vec3d w = weighted (group.lines[k]);
			// Arcs drawn in opposite directions have opposite normals, which would cancel out in
			// the sum.
			if (s.dot (w) < 0)
				w = -w;
			s += w;
		}
		group.normal = Unit (s);
	}
	std::vector<Line<cv::Vec3d>> ret;
	ret.reserve (groups.size () * 2);
	std::vector<Event> events;
	std::vector<double> angleRanges;
	std::vector<double> mergedAngleRanges;
	for (const Group &group : groups) {
		const cv::Vec3d &normal = group.normal;
		const std::pair<cv::Vec3d, cv::Vec3d> axes = PerpendicularAxes (normal);
		const cv::Vec3d &x = axes.first;
		const cv::Vec3d &y = axes.second;
		// The axes must be right-handed with the normal, so that angles grow in the direction in
		// which an arc runs from first to second.
		dynamic_assert (x.cross (y).dot (normal) > 0);
		events.clear ();
		for (const int &k : group.lines) {
			const Line<cv::Vec3d> &line = lines[std::size_t (k)];
			double angleFrom = std::atan2 (y.dot (line.first), x.dot (line.first));
			double angleTo = std::atan2 (y.dot (line.second), x.dot (line.second));
			merge::CheckAngles (angleFrom, angleTo);
			// An arc whose own normal points the other way runs backwards on the group's circle,
			// so its ends change places.
			if (normals[std::size_t (k)].dot (normal) < 0)
				std::swap (angleFrom, angleTo);
			events.push_back (Event {angleFrom, true});
			// An arc across the seam is unrolled: from 3.0 to -3.0 it ends at 3.28. Every end thus
			// comes after its own start, which keeps the count in the sweep from going negative.
			events.push_back (Event {angleTo > angleFrom ? angleTo : angleTo + 2 * Kelo::MATH_PI, false});
		}
		std::stable_sort (events.begin (), events.end (), [] (const Event &a, const Event &b) { return a.angle < b.angle; });
		angleRanges.clear ();
		int occupation = 0;
		bool open = false;
		for (const Event &e : events) {
			// The number of arcs covering the current angle. A range opens when it leaves zero and
			// closes when it returns: arcs 0 to 1 and 0.5 to 2 give one range from 0 to 2.
			occupation += e.start ? 1 : -1;
			dynamic_assert (occupation >= 0);
			if (occupation > 0 && !open) {
				angleRanges.push_back (e.angle);
				open = true;
			} else if (occupation == 0 && open) {
				angleRanges.push_back (e.angle);
				open = false;
			}
		}
		mergedAngleRanges.clear ();
		if (mergeGap > 0) {
			for (std::size_t i = 0; i + 1 < angleRanges.size (); i += 2) {
				const double s = angleRanges[i];
				const double e = angleRanges[i + 1];
				if (mergedAngleRanges.empty ()) {
					mergedAngleRanges.push_back (s);
					mergedAngleRanges.push_back (e);
					continue;
				}
				double &last = mergedAngleRanges.back ();
				// The ranges come in rising order, so only the end of the last one matters. With a
				// gap limit of 0.087, 0 to 1 and 1.05 to 2 become 0 to 2.
				if ((s >= last && s - last < mergeGap) || (s < last && s + 2 * Kelo::MATH_PI - last < mergeGap)) {
					last = e;
				} else {
					mergedAngleRanges.push_back (s);
					mergedAngleRanges.push_back (e);
				}
			}
			if (angleRanges.size () % 2 != 0)
				mergedAngleRanges.push_back (angleRanges.back ());
		} else {
			mergedAngleRanges = angleRanges;
		}
		dynamic_assert (mergedAngleRanges.size () % 2 == 0);
		for (std::size_t i = 0; i < mergedAngleRanges.size (); i += 2) {
			const double a0 = mergedAngleRanges[i];
			const double a1 = mergedAngleRanges[i + 1];
			// Back to unit directions in the group's plane; angles beyond pi need no wrapping, as
			// sine and cosine are periodic.
			ret.push_back (Line<cv::Vec3d> {x * std::cos (a0) + y * std::sin (a0), x * std::cos (a1) + y * std::sin (a1)});
		}
	}
	return ret;
}

PanoramicCamera CreatePanoramicCamera (const cv::Mat &panorama, const cv::Vec3d &eye, const cv::Vec3d &center, const cv::Vec3d &up) {
	CheckPanoramaAspect (panorama.cols, panorama.rows);
	// Pixels per radian, the full width covering 2 pi: 2000 columns give about 318.3.
	return PanoramicCamera (panorama.cols / Kelo::MATH_PI * 0.5, eye, center, up);
}

// The samplers for one panorama size. A once_flag can be neither copied nor moved, so the map
// holds this through a pointer, which also stays valid while other sizes are added.
struct CubeFaceSamplers::FACES {
	std::array<std::once_flag, 6> mBuilt;
	std::array<std::optional<Sampler>, 6> mSampler;
};

CubeFaceSamplers::CubeFaceSamplers ()
	: mStarts (0) {}

CubeFaceSamplers::~CubeFaceSamplers () = default;

// Returns the sampler of one face, building it on first use. The key is the size alone: a caller
// with other cameras for the same size would get the sampler built from the earlier ones.
const CubeFaceSamplers::Sampler &CubeFaceSamplers::face (const cv::Size &size, const PanoramicCamera &camera, const std::vector<PerspectiveCamera> &cameras, const std::size_t &face) {
	dynamic_assert (face < cameras.size () && face < 6);
	FACES *faces = nullptr;
	{
		// The lock covers only the lookup. Building happens outside it, so threads can build
		// different faces at once, and only those wanting the same face wait for each other.
		const std::lock_guard<std::mutex> guard (mLock);
		std::unique_ptr<FACES> &slot = mSizes[std::make_pair (size.width, size.height)];
		if (slot == nullptr)
			slot = std::make_unique<FACES> ();
		faces = slot.get ();
	}
	// a failed build leaves the face unbuilt for the next caller
	std::call_once (faces->mBuilt[face], [&] () { faces->mSampler[face].emplace (cameras[face], camera); });
	return *faces->mSampler[face];
}

std::size_t CubeFaceSamplers::first_face () {
	// Successive callers start at faces 0 to 5 in turn, then at 0 again.
	return mStarts.fetch_add (1) % 6;
}

Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> RunPanoramaReconstruction (cv::Mat &panorama) {
	// These samplers last for this call only; the overload below lets several images share theirs.
	CubeFaceSamplers samplers;
	return RunPanoramaReconstruction (panorama, samplers);
}

Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> RunPanoramaReconstruction (cv::Mat &panorama, CubeFaceSamplers &samplers) {
	// A panorama without rows has no scale to resize by.
	if (panorama.rows <= 0)
		CheckPanoramaAspect (panorama.cols, panorama.rows);
	dynamic_assert (panorama.type () == BGR_TYPE);
	if (panorama.rows != 1000) {
		// Multiplied in 64 bits and rounded down: 5000 by 2500 becomes 2000 by 1000.
		const __int64 width = __int64 (panorama.cols) * 1000 / panorama.rows;
		// The camera rejects this size after the resize anyway: a strip of
		// few rows fails before it would be blown up to a huge image.
		CheckPanoramaAspect (width, 1000);
		const __int64 &r1x = width;
		dynamic_assert (r1x > 0 && r1x <= OPENCV_SIZE_MAX);
		// Resizes the caller's own matrix, which therefore has 1000 rows afterwards.
		cv::resize (panorama, panorama, cv::Size (int (width), 1000), 0, 0, cv::INTER_LINEAR);
	}
	// Checks the aspect as well, which covers a panorama that had 1000 rows from the start.
	const PanoramicCamera camera = CreatePanoramicCamera (panorama, cv::Vec3d (0, 0, 0), cv::Vec3d (1, 0, 0), cv::Vec3d (0, 0, 1));
	const cv::Mat_<cv::Vec3b> image (panorama);
	const std::vector<PerspectiveCamera> cameras = CreateCubeFaceCameras (camera, panorama.rows, panorama.rows, 0.4 * panorama.rows);
	const LineSegmentExtractor extractor (LineSegmentExtractor::Params {15, 1, 1, LineSegmentExtractor::LSD});
	// Each face's arcs on their own, the faces in any order; joined in the
	// cameras' order.
	std::array<std::vector<Line<cv::Vec3d>>, 6> faceArcs;
	// Threads that share samplers begin at different faces, so they tend to build different ones
	// instead of waiting for the same. The results are stored by face index and do not depend on
	// the start.
	const std::size_t first = samplers.first_face ();
	for (std::size_t n = 0; n < cameras.size (); n++) {
		const std::size_t k = (first + n) % cameras.size ();
		const PerspectiveCamera &i = cameras[k];
		const cv::Mat_<cv::Vec3b> view = samplers.face (image.size (), camera, cameras, k) (image, cv::BORDER_REPLICATE, cv::Vec3b (0, 0, 0));
		const std::vector<Line<cv::Vec2d>> segments = extractor (view);
		// LSD counts from the centre of pixel (0, 0), the camera from its corner.
		for (const Line<cv::Vec2d> &j : segments) {
			const cv::Vec3d d1 = Unit (i.toSpace (j.first + cv::Vec2d (0.5, 0.5)));
			const cv::Vec3d d2 = Unit (i.toSpace (j.second + cv::Vec2d (0.5, 0.5)));
			faceArcs[k].push_back (Line<cv::Vec3d> {d1, d2});
		}
	}
	std::vector<Line<cv::Vec3d>> arcs;
	for (const auto &i : faceArcs)
		arcs.insert (arcs.end (), i.begin (), i.end ());
	// Both limits are in radians: 3 degrees between normals and a gap of 5 degrees along the
	// circle.
	const std::vector<Line<cv::Vec3d>> merged = MergeLines (arcs, 0.05235987755982988, 0.08726646259971647);
	Kelo::PACK<std::vector<cv::Vec3d>, std::vector<Classified<Line<cv::Vec3d>, int>>> ret;
	ret.mP2.reserve (merged.size ());
	// Every line enters the estimation with class -1.
	for (const Line<cv::Vec3d> &i : merged)
		ret.mP2.push_back (Classified<Line<cv::Vec3d>, int> {-1, i});
	ret.mP1 = EstimateVanishingPointsAndClassifyLines (ret.mP2, nullptr, true);
	const int vertVPId = FindNearestDirection (ret.mP1, cv::Vec3d (0, 0, 1));
	// The index found for the vertical is only checked here and not returned.
	dynamic_assert (vertVPId != -1);
	return ret;
}

} // namespace PANO

namespace Ardan {

Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> VPDProc::image_vpd (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image) {
	PANO::CubeFaceSamplers samplers;
	return image_vpd (image, samplers);
}

Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> VPDProc::image_vpd (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image, PANO::CubeFaceSamplers &samplers) {
	using Kelo::LENGTH;
	// The reconstruction resizes its matrix in place, so it works on a copy and the caller's image
	// stays as it is.
	cv::Mat panorama = image.native ().to ().clone ();
	Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<3>> ret;
	const auto reconstruction = PANO::RunPanoramaReconstruction (panorama, samplers);
	const auto &r1x = reconstruction;
	// The loop below reads the first three directions; further ones are ignored, and fewer fail
	// here.
	dynamic_assert (LENGTH (r1x.mP1.size ()) >= ret.length ());
	for (__int64 i = 0; i < ret.length (); i++) {
		const cv::Vec3d &point = reconstruction.mP1[std::size_t (i)];
		const Kelo::Vector<double> v = Kelo::Vector<double> (point[0], point[1], point[2], 0).normalize ();
		// The first two axes change places and all signs are reversed: (0.6, 0.8, 0) becomes
		// (-0.8, -0.6, 0).
		ret[i][0] = -v[1];
		ret[i][1] = -v[0];
		ret[i][2] = -v[2];
	}
	return ret;
}

} // namespace Ardan
