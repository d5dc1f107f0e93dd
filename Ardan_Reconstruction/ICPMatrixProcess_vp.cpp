// The house alignment's vanishing points: three directions per main-device
// panorama, found on the worker pool, then turned into the world and into
// one canonical order.

#include "ConsistencyProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "ImageProc.hpp"
#include "VPDProc/image_vpd.hpp"
#include "kelo_thread.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using TRIPLE = Kelo::Array<Kelo::Vector<double>, ARGC<3>>;

namespace {

// The image's directions, each of unit length or zero.
void detect_panorama (const Kelo::String<char> &working_path, const Implement::CON_mSetting &setting, const Implement::NDS_mPanorama &panorama, TRIPLE &triple) {
	Kelo::Image<Kelo::Array<unsigned char, ARGC<3>>> rax;
	rax.load_data_file (working_path + Kelo::String<char> ("caches/images/") + panorama.mName + Kelo::String<char> (".jpg"));
	ImageProc::compute_image_rescale (rax, setting.mPanoramaImageWidthLimit, setting.mPanoramaImageHeightLimit);
	const auto r1x = VPDProc::image_vpd (rax);
	for (__int64 k = 0; k < 3; k++) {
		const Kelo::Vector<double> r2x (r1x[k][0], r1x[k][1], r1x[k][2], 0);
		triple[k] = r2x.magnitude () < Kelo::MathProc::zero_threshold () ? Kelo::Vector<double> (0, 0, 0, 0) : r2x.normalize ();
	}
}

// A, B, C: C the most vertical with z up, A the one of the other two more
// along x with x forward, B so that A x B points along C.
TRIPLE canonical_triple (Kelo::Vector<double> a, Kelo::Vector<double> b, Kelo::Vector<double> c) {
	if (Kelo::MathProc::abs (c[2]) < Kelo::MathProc::abs (a[2]))
		std::swap (a, c);
	if (Kelo::MathProc::abs (c[2]) < Kelo::MathProc::abs (b[2]))
		std::swap (b, c);
	if (a[0] < 0)
		a = -a;
	if (b[0] < 0)
		b = -b;
	if (c[2] < 0)
		c = -c;
	if (Kelo::MathProc::abs (a[0]) < Kelo::MathProc::abs (b[0]))
		std::swap (a, b);
	const Kelo::Vector<double> r1x = a.cross (b).normalize ();
	const Kelo::Vector<double> r2x = c.normalize ();
	if (r1x.dot (r2x) < 0)
		b = -b;
	TRIPLE ret;
	ret[0] = a;
	ret[1] = b;
	ret[2] = c;
	return ret;
}

} // namespace

Implement::CON_mPanoramaVP::CON_mPanoramaVP (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>).mPanoramaMainDevice;
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	tree.then ([this, &path, &setting, &main, &panorama] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		ProcessFrame::log_node ("CON_mPanoramaVP");
		mPanoramaVP = Kelo::Array<TRIPLE, ARGC<-2>> (panorama.length ());
		Kelo::Private::image_codecs_prepare ();
		const Kelo::WorkThread<__int64> rax;
		rax.start (setting.mThreadConcurrency, [&] (const __int64 &i) {
			const NDS_mPanorama &r1x = panorama[i];
			TRIPLE &r2x = mPanoramaVP[i];
			console.debug (Kelo::Plain<char> ("processing image ["), r1x.mName, Kelo::Plain<char> ("]"));
			Kelo::_CALL_TRY_ ([&] () { detect_panorama (path.mWorkingPath, setting, r1x, r2x); }, [&] () {
				console.error (Kelo::Plain<char> ("processing image ["), r1x.mName, Kelo::Plain<char> ("] failed"));
				for (__int64 k = 0; k < 3; k++)
					r2x[k] = Kelo::Vector<double> (0, 0, 0, 0);
			});
		});
		const auto r3x = main.range ();
		console.debug (Kelo::Plain<char> ("async processing "), r3x.length ());
		const Kelo::TimePoint r4x = Kelo::TimePoint::now ();
		rax.post_all (r3x);
		rax.join ();
		rax.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (r4x, Kelo::TimePoint::now ()));
	});
}

Implement::CON_mHouseVP::CON_mHouseVP (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &vp = tree.stack (ARGVAR<CON_mPanoramaVP>).mPanoramaVP;
	const auto &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>).mPanoramaMainDevice;
	tree.then ([this, &panorama, &vp, &main] () {
		ProcessFrame::log_node ("CON_mHouseVP");
		mHouseVP = Kelo::ArrayList<TRIPLE, ARGC<-2>> (panorama.length ());
		for (const __int64 &i : main.range ()) {
			const TRIPLE &r1x = vp[i];
			if (r1x[0].magnitude () == 0 || r1x[1].magnitude () == 0 || r1x[2].magnitude () == 0)
				continue;
			mHouseVP.insert (i);
			const Kelo::Matrix<double> &r2x = panorama[i].mPose[0];
			mHouseVP[i] = canonical_triple ((r2x * r1x[0]).normalize (), (r2x * r1x[1]).normalize (), (r2x * r1x[2]).normalize ());
		}
		if (mHouseVP.length () > 0)
			return;
		TRIPLE r3x;
		r3x[0] = Kelo::Vector<double> (1, 0, 0, 0);
		r3x[1] = Kelo::Vector<double> (0, 1, 0, 0);
		r3x[2] = Kelo::Vector<double> (0, 0, 1, 0);
		mHouseVP.add (r3x);
	});
}

} // namespace Ardan
