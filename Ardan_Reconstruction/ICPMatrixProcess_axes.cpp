// The house alignment's house axes: the random source of its RANSAC and the
// vision document's choice about the vertical axis.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"

#include <algorithm>
#include <cmath>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::MathProc;

namespace {

// Adds (I - d d^T) times weight, over x, y and z, to the 3x3 grid.
void add_projection (Kelo::Bitmap<double> &sum, const Kelo::Vector<double> &d, const double &weight, const bool &complement) {
	// With complement false the sign flips and the identity drops out, so the loop adds plus d
	// d^T. For d = (0, 0, 1) and weight 4, true adds 4 to the x and y diagonal cells, while false
	// adds 4 to the z diagonal cell alone.
	for (__int64 y = 0; y < 3; y++)
		for (__int64 x = 0; x < 3; x++)
			sum.get (y, x) += weight * ((complement && x == y ? 1.0 : 0.0) - (complement ? 1.0 : -1.0) * d[y] * d[x]);
}

// The cells are set to 0 by hand because add_projection only accumulates into the grid it is
// given.
Kelo::Bitmap<double> zero_grid () {
	Kelo::Bitmap<double> ret (3, 3);
	for (__int64 y = 0; y < 3; y++)
		for (__int64 x = 0; x < 3; x++)
			ret.get (y, x) = 0;
	return ret;
}

// The sums passed in are smallest along the wanted axis, so the result relies on column 0
// belonging to the smallest singular value. The sign of such a vector is arbitrary; a caller that
// cares must orient it.
Kelo::Vector<double> svd_direction (const Kelo::Bitmap<double> &sum) {
	const Kelo::Bitmap<double> right_vectors = GeometryProc::solve_svd_right_v (sum);
	return Kelo::Vector<double> (right_vectors.get (0, 0), right_vectors.get (1, 0), right_vectors.get (2, 0), 0).normalize ();
}

// The consensus set's share of the panoramas with a triple, in percent to 0.1.
double consensus_percent (const __int64 &members, const __int64 &triples) {
	// Callers compare this rounded figure with a setting, so 69.96 percent counts as 70.0. Two
	// members of three triples give 66.7.
	return MathProc::round (double (members) * MathProc::inverse (double (triples)) * 100, 0.1);
}

} // namespace

Implement::SUB_mGenerateRandomValue::SUB_mGenerateRandomValue (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mGenerateRandomValue");
		// The lambda captures nothing and draws from the process-wide random service, so it does
		// not depend on this node. The remainder keeps the magnitude below 2^31.
		mGenerateRandomValue = Kelo::Function<__int64 ()> ([] () {
			return Kelo::Singleton<Kelo::RandomService>::instance ().next () % 2147483648LL;
		});
	});
}

Implement::CON_mAlwaysRefuseDeflection::CON_mAlwaysRefuseDeflection (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	tree.then ([this, &vision] () {
		ProcessFrame::log_node ("CON_mAlwaysRefuseDeflection");
		// The flag is the negation of the document's entry: adjustAxisZ set to false means the
		// vertical axis stays straight up. The argument true is the fallback of the lookup.
		mAlwaysRefuseDeflection = !vision.mVisionJson.child ("adjustAxisZ"_u8).value (true);
	});
}

Implement::CON_mHouseVPRansacSet::CON_mHouseVPRansacSet (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &house = tree.stack (ARGVAR<CON_mHouseVP>).mHouseVP;
	const auto &random = tree.stack (ARGVAR<SUB_mGenerateRandomValue>).mGenerateRandomValue;
	tree.then ([this, &setting, &house, &random] () {
		ProcessFrame::log_node ("CON_mHouseVPRansacSet");
		// The house list may have gaps. The trial sets below are indexed by position in this list,
		// not by panorama index, and are mapped back at the end.
		const auto indices = house.range ();
		const __int64 n = indices.length ();
		Kelo::BitSet<ARGC<-2>> sample (n);
		Kelo::BitSet<ARGC<-2>> inliers (n);
		Kelo::BitSet<ARGC<-2>> best (n);
		__int64 trials = 10000;
		// The search aims at a 99.73 percent chance of having drawn at least one inlier; this is
		// ln (0.0027), about -5.915.
		const double log_failure = std::log (1 - 0.9973);
		for (__int64 it = 0; it < trials;) {
			// One triple already fixes both compared axes, so a single draw is a full hypothesis,
			// and the inlier share enters the trial formula below without an exponent.
			const __int64 sample_size = 1;
			ConsistencyProc::compute_random_shuffle (random, sample_size, n, sample);
			const auto picked = sample.range ();
			const __int64 &r3x = sample_size;
			const auto &r4x = picked;
			dynamic_assert (r4x.length () == r3x);
			const auto &sample_triple = house[indices[picked[0]]];
			// Only axes 0 and 2 of a triple are compared; they are also the two that
			// CON_mHouseVPSVDAxis averages.
			const Kelo::Vector<double> a = sample_triple[0].normalize ();
			const Kelo::Vector<double> c = sample_triple[2].normalize ();
			inliers.clear ();
			for (__int64 k = 0; k < n; k++) {
				const auto &triple = house[indices[k]];
				// The absolute value lets an axis and its opposite agree. Both cosines must reach
				// the threshold: with 0.99, a triple at 0.999 and 0.98 is left out.
				const double ca = MathProc::abs (a.dot (triple[0].normalize ()));
				const double cc = MathProc::abs (c.dot (triple[2].normalize ()));
				if (std::min (ca, cc) >= setting.mHouseVPRansacThresholdCos)
					inliers[k] = true;
			}
			// Counted before the early continue, so that trials without improvement also use up
			// the budget and the loop ends.
			it++;
			if (inliers.length () <= best.length ())
				continue;
			// The former best becomes the scratch set, which the next trial clears before use.
			std::swap (inliers, best);
			const double w = double (best.length ()) * MathProc::inverse (double (n));
			// The clamp keeps the logarithm finite and away from 0: a share of 1 would give log
			// (0), and a share near 0 would divide by log (1).
			const double q = std::clamp (1 - w, MathProc::zero_threshold (), 1 - MathProc::zero_threshold ());
			// With half the triples as inliers, -5.915 / ln (0.5) is 8.53, so 9 trials suffice.
			// The best set only grows, so this bound only falls, and it may already lie below the
			// trials done, which ends the loop.
			const double needed = log_failure * MathProc::inverse (std::log (q));
			trials = std::min (MathProc::truncate (MathProc::ceil (needed, 1.0)), __int64 (10000));
		}
		// Sized to the whole house list, so that its bits are panorama indices again.
		mHouseVPRansacSet[0] = Kelo::BitSet<ARGC<-2>> (house.size ());
		for (const __int64 &k : best.range ())
			mHouseVPRansacSet[0][indices[k]] = true;
		const __int64 inlier_count = mHouseVPRansacSet[0].length ();
		Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("consensus inlier count = "), inlier_count, Kelo::Plain<char> (" ("), consensus_percent (inlier_count, house.length ()), Kelo::Plain<char> ("%)"));
		// Slot 0 keeps the full consensus for the percentage; slot 1 is the limited sample from
		// which the axes are computed.
		mHouseVPRansacSet[1] = ConsistencyProc::compute_uniform_sample (mHouseVPRansacSet[0], setting.mHouseVPRansacInlierSampleLimit);
	});
}

Implement::CON_mHouseVPSVDAxis::CON_mHouseVPSVDAxis (Kelo::SyntaxTree &tree) {
	const auto &house = tree.stack (ARGVAR<CON_mHouseVP>).mHouseVP;
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mHouseVPRansacSet &ransac = tree.stack (ARGVAR<CON_mHouseVPRansacSet>);
	const CON_mAlwaysRefuseDeflection &refuse = tree.stack (ARGVAR<CON_mAlwaysRefuseDeflection>);
	tree.then ([this, &house, &setting, &ransac, &refuse] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		ProcessFrame::log_node ("CON_mHouseVPSVDAxis");
		const auto &mHouseVPRansacSet = ransac.mHouseVPRansacSet;
		const double inlier_percent = consensus_percent (mHouseVPRansacSet[0].length (), house.length ());
		// a sample limit below 1 leaves the sample empty
		const __int64 sample_limit = setting.mHouseVPRansacInlierSampleLimit;
		// An empty sample stops the node here, and the sample limit is named as the cause when it
		// is below 1.
		ProcessFrame::blaming_setting ("mHouseVPRansacInlierSampleLimit", sample_limit, sample_limit < 1, [&] () { dynamic_assert (mHouseVPRansacSet[1].length () >= 1); });
		const auto sampled = mHouseVPRansacSet[1].range ();
		const Kelo::Vector<double> up (0, 0, 1, 0);
		Kelo::Vector<double> z = up;
		// A tilt is considered only if the document allows it, at least two samples exist and the
		// consensus is large enough; otherwise the solve is skipped.
		bool accept_deflection = !refuse.mAlwaysRefuseDeflection && sampled.length () >= 2 && inlier_percent >= setting.mHouseVPRansacInlierLowPercent;
		if (accept_deflection) {
			// For a unit vector v, v^T S v is the sum of squared sines between v and the sampled
			// axes. The minimum is therefore their common axis, whichever way each one points.
			Kelo::Bitmap<double> vertical_sum = zero_grid ();
			for (const __int64 &p : sampled)
				add_projection (vertical_sum, house[p][2], 1.0, true);
			z = svd_direction (vertical_sum);
			// The solved axis has no fixed sign, so it is turned to the upper half space before it
			// becomes the house's z.
			if (z[2] < 0)
				z = -z;
			const double deflection = GeometryProc::radian_to_degree (MathProc::acos (MathProc::abs (z.dot (up))));
			console.debug (Kelo::Plain<char> ("vp deflection angle = "), deflection);
			accept_deflection = deflection < setting.mHouseVPDeflectionAngle;
		}
		// Reached both when the preconditions fail and when the angle is not below the limit. In
		// either case the solved axis is replaced by exact up.
		if (!accept_deflection) {
			console.debug (Kelo::Plain<char> ("refuse deflection"));
			z = up;
		}
		Kelo::Bitmap<double> horizontal_sum = zero_grid ();
		for (const __int64 &p : sampled)
			add_projection (horizontal_sum, house[p][0], 1.0, true);
		// Penalizes directions along z with as much weight as all samples together, which pulls
		// the horizontal axis toward the plane across z. It is a soft pull, so the result need not
		// be exactly perpendicular.
		add_projection (horizontal_sum, z, double (sampled.length ()), false);
		// Slot 0 is the horizontal axis and slot 1 the vertical one; CON_mHouseVPMatrix passes
		// them on in the opposite order.
		mHouseVPSVDAxis[0] = svd_direction (horizontal_sum);
		mHouseVPSVDAxis[1] = z;
	});
}

Implement::CON_mHouseVPMatrix::CON_mHouseVPMatrix (Kelo::SyntaxTree &tree) {
	const auto &axis = tree.stack (ARGVAR<CON_mHouseVPSVDAxis>).mHouseVPSVDAxis;
	tree.then ([this, &axis] () {
		ProcessFrame::log_node ("CON_mHouseVPMatrix");
		// the view's columns Z, Y, X moved to X, Y, Z
		const Kelo::Matrix<double> column_order (Kelo::Vector<double> (0, 1, 0, 0), Kelo::Vector<double> (0, 0, 1, 0), Kelo::Vector<double> (1, 0, 0, 0), Kelo::Vector<double> (0, 0, 0, 1));
		const Kelo::Matrix<double> house_axes = Kelo::Matrix<double>::make_view (axis[1], axis[0]) * column_order;
		const Kelo::Matrix<double> &r1x = house_axes;
		// The column order is a cyclic shift with determinant +1, so a result other than 1 means
		// that the view itself was mirrored or scaled.
		dynamic_assert (ConsistencyProc::equal_to_zero (r1x.det () - 1));
		mHouseVPMatrix = ConsistencyProc::compute_matrix_with_inverse (house_axes);
	});
}

} // namespace Ardan
