// The floor under every camera: the depth-map points near the nadir, those
// below the camera, their horizontal plane, the camera heights and the pucks.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "kelo_thread.hpp"

#include <cmath>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::MathProc;
using POINTS = Kelo::ArrayList<Kelo::Vector<double>, ARGC<-2>>;
using BITS = Kelo::BitSet<ARGC<-2>>;

namespace {

// The unit direction of spherical pixel (x, y) near the nadir, or false.
bool nadir_direction (const __int64 &x, const __int64 &y, const Kelo::Array<__int64, ARGC<2>> &size, const double &width, Kelo::Vector<double> &direction) {
	const auto r1x = GeometryProc::texture_to_direction (GeometryProc::pixel_to_texture (x, y, size));
	if (r1x[2] > 0)
		return false;
	if (std::max (MathProc::abs (r1x[0]), MathProc::abs (r1x[1])) >= width)
		return false;
	direction = Kelo::Vector<double> (r1x[0], r1x[1], r1x[2], 0).normalize ();
	return true;
}

void collect_points (const Implement::NDS_mDrawSphericalDepthmap &depth, const Implement::NDS_mPanoramaPos &pos, const double &width, POINTS &points) {
	const Kelo::Bitmap<double> &r1x = depth.mDepthmap;
	Kelo::Array<__int64, ARGC<2>> r2x;
	r2x[0] = r1x.cx ();
	r2x[1] = r1x.cy ();
	Kelo::Vector<double> rax;
	__int64 r3x = 0;
	for (__int64 y = 0; y < r1x.cy (); y++)
		for (__int64 x = 0; x < r1x.cx (); x++)
			if (nadir_direction (x, y, r2x, width, rax))
				r3x++;
	points = POINTS (r3x);
	for (__int64 y = 0; y < r1x.cy (); y++) {
		for (__int64 x = 0; x < r1x.cx (); x++) {
			if (!nadir_direction (x, y, r2x, width, rax))
				continue;
			const double r = r1x.get (y, x);
			points.add (pos.mAlignedPose[0] * Kelo::Vector<double> (rax[0] * r, rax[1] * r, rax[2] * r, 1));
		}
	}
	points.remap ();
}

} // namespace

BITS Implement::puck_consensus (const POINTS &points, const BITS &below, const double &threshold, const Kelo::Function<__int64 ()> &random) {
	const auto L = below.range ();
	const __int64 Y = L.length ();
	BITS rax (Y);
	BITS C (Y);
	BITS B (Y);
	const double r1x = MathProc::log (1 - 0.9973);
	__int64 N = 10000;
	for (__int64 it = 0; it < N;) {
		const __int64 r3x = 1;
		ConsistencyProc::compute_random_shuffle (random, r3x, Y, rax);
		const auto r4x = rax.range ();
		dynamic_assert (r4x.length () == r3x);
		const double r5x = points[L[r4x[0]]][2];
		C.clear ();
		for (__int64 k = 0; k < Y; k++)
			if (MathProc::abs (points[L[k]][2] - r5x) < threshold)
				C[k] = true;
		it++;
		if (B.length () >= C.length ())
			continue;
		std::swap (B, C);
		const double w = double (B.length ()) * MathProc::inverse (double (Y));
		const double q = std::clamp (1 - w, MathProc::zero_threshold (), 1 - MathProc::zero_threshold ());
		N = std::min (__int64 (10000), MathProc::truncate (std::ceil (r1x / MathProc::log (q))));
	}
	BITS ret (below.size ());
	for (const __int64 &j : B.range ())
		ret[L[j]] = true;
	return ret;
}


Implement::CON_mPanoramaPuckVertex::CON_mPanoramaPuckVertex (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaDepthmap &depth = tree.stack (ARGVAR<CON_mPanoramaDepthmap>);
	tree.stack (ARGVAR<CON_mPanoramaDepthmap>);
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.then ([this, &version, &setting, &pos, &depth, &main] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const bool r1x = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (r1x ? Kelo::Plain<char> ("CON_mPanoramaPuckVertex2") : Kelo::Plain<char> ("CON_mPanoramaPuckVertex"));
		const auto &r2x = r1x ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &r3x = r1x ? depth.mPanoramaDepthmap2 : depth.mPanoramaDepthmap;
		const auto &r4x = r1x ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &r5x = r1x ? mPanoramaPuckVertex2 : mPanoramaPuckVertex;
		r5x = Kelo::Array<POINTS, ARGC<-2>> (r2x.length ());
		const double width = setting.mPanoramaPuckWidth;
		const Kelo::WorkThread<__int64> rax;
		rax.start (setting.mThreadConcurrency, [&] (const __int64 &i) {
			collect_points (r3x[i], r2x[i], width, r5x[i]);
		});
		const auto r6x = r4x.range ();
		console.debug (Kelo::Plain<char> ("async processing "), r6x.length ());
		rax.post_all (r6x);
		const Kelo::TimePoint r7x = Kelo::TimePoint::now ();
		rax.join ();
		rax.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (r7x, Kelo::TimePoint::now ()));
	});
}

Implement::CON_mPanoramaPuckGroup::CON_mPanoramaPuckGroup (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaPuckVertex &vertex = tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.then ([this, &version, &pos, &vertex, &main] () {
		const bool r1x = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (r1x ? Kelo::Plain<char> ("CON_mPanoramaPuckGroup2") : Kelo::Plain<char> ("CON_mPanoramaPuckGroup"));
		const auto &r2x = r1x ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &r3x = r1x ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &r4x = r1x ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &r5x = r1x ? mPanoramaPuckGroup2 : mPanoramaPuckGroup;
		r5x = Kelo::Array<NDS_mPanoramaPuckGroup, ARGC<-2>> (r3x.length ());
		const auto r6x = r4x.range ();
		for (const __int64 &u : r6x) {
			r5x[u].mAbove = BITS (r3x[u].length ());
			r5x[u].mBelow = BITS (r3x[u].length ());
		}
		for (const __int64 &u : r6x) {
			const double c = r2x[u].mAlignedPosition[2];
			for (__int64 m = 0; m < r3x[u].length (); m++) {
				const double z = r3x[u][m][2];
				if (z < c)
					r5x[u].mBelow[m] = true;
				if (c < z)
					r5x[u].mAbove[m] = true;
			}
		}
	});
}

Implement::CON_mPanoramaPuckRansacSet::CON_mPanoramaPuckRansacSet (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mPanorama &panorama = tree.stack (ARGVAR<CON_mPanorama>);
	tree.stack (ARGVAR<CON_mPanorama>);
	const CON_mPanoramaPuckVertex &vertex = tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	const CON_mPanoramaPuckGroup &group = tree.stack (ARGVAR<CON_mPanoramaPuckGroup>);
	tree.stack (ARGVAR<CON_mPanoramaPuckGroup>);
	const auto &random = tree.stack (ARGVAR<SUB_mGenerateRandomValue>).mGenerateRandomValue;
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.then ([this, &version, &setting, &panorama, &vertex, &group, &random, &main] () {
		const bool r1x = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (r1x ? Kelo::Plain<char> ("CON_mPanoramaPuckRansacSet2") : Kelo::Plain<char> ("CON_mPanoramaPuckRansacSet"));
		const auto &r2x = r1x ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &r3x = r1x ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &r4x = r1x ? group.mPanoramaPuckGroup2 : group.mPanoramaPuckGroup;
		const auto &r5x = r1x ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &r6x = r1x ? mPanoramaPuckRansacSet2 : mPanoramaPuckRansacSet;
		r6x = Kelo::Array<Kelo::Array<BITS, ARGC<2>>, ARGC<-2>> (r2x.length ());
		for (const __int64 &g : r5x.range ()) {
			if (r4x[g].mBelow.length () == 0)
				continue;
			BITS rax = puck_consensus (r3x[g], r4x[g].mBelow, setting.mPanoramaPuckRansacThreshold, random);
			r6x[g][1] = rax;
			r6x[g][0] = std::move (rax);
		}
	});
}

Implement::CON_mPanoramaPuckShaft::CON_mPanoramaPuckShaft (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mPanoramaPuckRansacSet &ransac = tree.stack (ARGVAR<CON_mPanoramaPuckRansacSet>);
	tree.stack (ARGVAR<CON_mPanoramaPuckRansacSet>);
	const CON_mPanoramaPuckVertex &vertex = tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	tree.stack (ARGVAR<CON_mPanoramaPuckVertex>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.then ([this, &version, &ransac, &vertex, &pos, &main] () {
		const bool r1x = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (r1x ? Kelo::Plain<char> ("CON_mPanoramaPuckShaft2") : Kelo::Plain<char> ("CON_mPanoramaPuckShaft"));
		const auto &r2x = r1x ? ransac.mPanoramaPuckRansacSet2 : ransac.mPanoramaPuckRansacSet;
		const auto &r3x = r1x ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &r4x = r1x ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &r5x = r1x ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &r6x = r1x ? mPanoramaPuckShaft2 : mPanoramaPuckShaft;
		r6x = Kelo::ArrayList<double, ARGC<-2>> (r4x.length ());
		for (const __int64 &g : r5x.range ()) {
			const BITS &r7x = r2x[g][1];
			const __int64 r8x = r7x.length ();
			if (r8x == 0)
				continue;
			double rax = 0;
			for (const __int64 &m : r7x.range ())
				rax += r3x[g][m][2];
			const double r9x = rax * MathProc::inverse (double (r8x));
			r6x.add (std::max (0.0, r4x[g].mAlignedPosition[2] - r9x));
		}
	});
}

Implement::CON_mPanoramaPuck::CON_mPanoramaPuck (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mPanoramaPuckShaft &shaft = tree.stack (ARGVAR<CON_mPanoramaPuckShaft>);
	tree.stack (ARGVAR<CON_mPanoramaPuckShaft>);
	const CON_mPanorama &panorama = tree.stack (ARGVAR<CON_mPanorama>);
	tree.stack (ARGVAR<CON_mPanorama>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.then ([this, &version, &setting, &shaft, &panorama, &pos] () {
		const bool r1x = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (r1x ? Kelo::Plain<char> ("CON_mPanoramaPuck2") : Kelo::Plain<char> ("CON_mPanoramaPuck"));
		const auto &r2x = r1x ? shaft.mPanoramaPuckShaft2 : shaft.mPanoramaPuckShaft;
		const auto &r3x = r1x ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &r4x = r1x ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		auto &r5x = r1x ? mPanoramaPuck2 : mPanoramaPuck;
		double h = setting.mPanoramaPuckShaftDefault;
		if (r2x.length () > 0) {
			double rax = 0;
			for (const double &i : r2x)
				rax += i;
			h = rax * MathProc::inverse (double (r2x.length ()));
		}
		Kelo::Set<__int64, ARGC<-2>> rbx;
		for (__int64 b = 0; b < r3x.length (); b++)
			rbx.add (r3x[b].mDevice, b);
		r5x = Kelo::Array<Kelo::Vector<double>, ARGC<-2>> (r3x.length ());
		for (__int64 j = 0; j < r3x.length (); j++) {
			const Kelo::Vector<double> &r6x = r4x[rbx.map (r3x[j].mDevice)].mAlignedPosition;
			r5x[j] = Kelo::Vector<double> (r6x[0], r6x[1], r6x[2] - h, 1);
		}
	});
}

} // namespace Ardan
