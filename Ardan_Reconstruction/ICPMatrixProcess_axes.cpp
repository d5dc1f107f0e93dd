// The house alignment's house axes: the random source of its RANSAC and the
// vision document's choice about the vertical axis.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"

#include <cmath>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::MathProc;

namespace {

// Adds (I - d d^T) times weight, over x, y and z, to the 3x3 grid.
void add_projection (Kelo::Bitmap<double> &sum, const Kelo::Vector<double> &d, const double &weight, const bool &complement) {
	for (__int64 y = 0; y < 3; y++)
		for (__int64 x = 0; x < 3; x++)
			sum.get (y, x) += weight * ((complement && x == y ? 1.0 : 0.0) - (complement ? 1.0 : -1.0) * d[y] * d[x]);
}

Kelo::Bitmap<double> zero_grid () {
	Kelo::Bitmap<double> ret (3, 3);
	for (__int64 y = 0; y < 3; y++)
		for (__int64 x = 0; x < 3; x++)
			ret.get (y, x) = 0;
	return ret;
}

Kelo::Vector<double> svd_direction (const Kelo::Bitmap<double> &sum) {
	const Kelo::Bitmap<double> r1x = GeometryProc::solve_svd_right_v (sum);
	return Kelo::Vector<double> (r1x.get (0, 0), r1x.get (1, 0), r1x.get (2, 0), 0).normalize ();
}

// The consensus set's share of the panoramas with a triple, in percent to 0.1.
double consensus_percent (const __int64 &members, const __int64 &triples) {
	return MathProc::round (double (members) * MathProc::inverse (double (triples)) * 100, 0.1);
}

} // namespace

Implement::SUB_mGenerateRandomValue::SUB_mGenerateRandomValue (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mGenerateRandomValue");
		mGenerateRandomValue = Kelo::Function<__int64 ()> ([] () {
			return Kelo::Singleton<Kelo::RandomService>::instance ().next () % 2147483648LL;
		});
	});
}

Implement::CON_mAlwaysRefuseDeflection::CON_mAlwaysRefuseDeflection (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	tree.then ([this, &vision] () {
		ProcessFrame::log_node ("CON_mAlwaysRefuseDeflection");
		mAlwaysRefuseDeflection = !vision.mVisionJson.child ("adjustAxisZ"_u8).value (true);
	});
}

Implement::CON_mHouseVPRansacSet::CON_mHouseVPRansacSet (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &house = tree.stack (ARGVAR<CON_mHouseVP>).mHouseVP;
	const auto &random = tree.stack (ARGVAR<SUB_mGenerateRandomValue>).mGenerateRandomValue;
	tree.then ([this, &setting, &house, &random] () {
		ProcessFrame::log_node ("CON_mHouseVPRansacSet");
		const auto r1x = house.range ();
		const __int64 n = r1x.length ();
		Kelo::BitSet<ARGC<-2>> rax (n);
		Kelo::BitSet<ARGC<-2>> rbx (n);
		Kelo::BitSet<ARGC<-2>> rcx (n);
		__int64 r2x = 10000;
		const double r5x = std::log (1 - 0.9973);
		for (__int64 it = 0; it < r2x;) {
			const __int64 r3x = 1;
			ConsistencyProc::compute_random_shuffle (random, r3x, n, rax);
			const auto r4x = rax.range ();
			dynamic_assert (r4x.length () == r3x);
			const auto &r6x = house[r1x[r4x[0]]];
			const Kelo::Vector<double> a = r6x[0].normalize ();
			const Kelo::Vector<double> c = r6x[2].normalize ();
			rbx.clear ();
			for (__int64 k = 0; k < n; k++) {
				const auto &r7x = house[r1x[k]];
				const double ca = MathProc::abs (a.dot (r7x[0].normalize ()));
				const double cc = MathProc::abs (c.dot (r7x[2].normalize ()));
				if (std::min (ca, cc) >= setting.mHouseVPRansacThresholdCos)
					rbx[k] = true;
			}
			it++;
			if (rbx.length () <= rcx.length ())
				continue;
			std::swap (rbx, rcx);
			const double w = double (rcx.length ()) * MathProc::inverse (double (n));
			const double q = std::clamp (1 - w, MathProc::zero_threshold (), 1 - MathProc::zero_threshold ());
			const double r8x = r5x * MathProc::inverse (std::log (q));
			r2x = std::min (MathProc::truncate (MathProc::ceil (r8x, 1.0)), __int64 (10000));
		}
		mHouseVPRansacSet[0] = Kelo::BitSet<ARGC<-2>> (house.size ());
		for (const __int64 &k : rcx.range ())
			mHouseVPRansacSet[0][r1x[k]] = true;
		const __int64 r9x = mHouseVPRansacSet[0].length ();
		Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("consensus inlier count = "), r9x, Kelo::Plain<char> (" ("), consensus_percent (r9x, house.length ()), Kelo::Plain<char> ("%)"));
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
		const double r1x = consensus_percent (mHouseVPRansacSet[0].length (), house.length ());
		dynamic_assert (mHouseVPRansacSet[1].length () >= 1);
		const auto r2x = mHouseVPRansacSet[1].range ();
		const Kelo::Vector<double> r3x (0, 0, 1, 0);
		Kelo::Vector<double> z = r3x;
		bool r4x = !refuse.mAlwaysRefuseDeflection && r2x.length () >= 2 && r1x >= setting.mHouseVPRansacInlierLowPercent;
		if (r4x) {
			Kelo::Bitmap<double> rax = zero_grid ();
			for (const __int64 &p : r2x)
				add_projection (rax, house[p][2], 1.0, true);
			z = svd_direction (rax);
			if (z[2] < 0)
				z = -z;
			const double r5x = GeometryProc::radian_to_degree (MathProc::acos (MathProc::abs (z.dot (r3x))));
			console.debug (Kelo::Plain<char> ("vp deflection angle = "), r5x);
			r4x = r5x < setting.mHouseVPDeflectionAngle;
		}
		if (!r4x) {
			console.debug (Kelo::Plain<char> ("refuse deflection"));
			z = r3x;
		}
		Kelo::Bitmap<double> rbx = zero_grid ();
		for (const __int64 &p : r2x)
			add_projection (rbx, house[p][0], 1.0, true);
		add_projection (rbx, z, double (r2x.length ()), false);
		mHouseVPSVDAxis[0] = svd_direction (rbx);
		mHouseVPSVDAxis[1] = z;
	});
}

Implement::CON_mHouseVPMatrix::CON_mHouseVPMatrix (Kelo::SyntaxTree &tree) {
	const auto &axis = tree.stack (ARGVAR<CON_mHouseVPSVDAxis>).mHouseVPSVDAxis;
	tree.then ([this, &axis] () {
		ProcessFrame::log_node ("CON_mHouseVPMatrix");
		// the view's columns Z, Y, X moved to X, Y, Z
		const Kelo::Matrix<double> r2x (Kelo::Vector<double> (0, 1, 0, 0), Kelo::Vector<double> (0, 0, 1, 0), Kelo::Vector<double> (1, 0, 0, 0), Kelo::Vector<double> (0, 0, 0, 1));
		const Kelo::Matrix<double> r1x = Kelo::Matrix<double>::make_view (axis[1], axis[0]) * r2x;
		dynamic_assert (ConsistencyProc::equal_to_zero (r1x.det () - 1));
		mHouseVPMatrix = ConsistencyProc::compute_matrix_with_inverse (r1x);
	});
}

} // namespace Ardan
