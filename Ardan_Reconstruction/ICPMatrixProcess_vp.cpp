// The house alignment's vanishing points: three directions per main-device
// panorama, found on the worker pool, then turned into the world and into
// one canonical order.

#include "ConsistencyProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "ImageProc.hpp"
#include "VPDProc/image_vpd.hpp"
#include "kelo_thread.hpp"

#include <algorithm>
#include <limits>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using TRIPLE = Kelo::Array<Kelo::Vector<double>, ARGC<3>>;

namespace {

// The image's directions, each of unit length or zero.
void detect_panorama (const Kelo::String<char> &working_path, const Implement::CON_mSetting &setting, const Implement::NDS_mPanorama &panorama, PANO::CubeFaceSamplers &samplers, TRIPLE &triple) {
	const Kelo::String<char> file = working_path + Kelo::String<char> ("caches/images/") + panorama.mName + Kelo::String<char> (".jpg");
	auto image = Implement::CON_mPanoramaVP_load_image (file, setting.mPanoramaImageWidthLimit, setting.mPanoramaImageHeightLimit);
	const auto directions = VPDProc::image_vpd (image, samplers);
	for (__int64 k = 0; k < 3; k++) {
		const Kelo::Vector<double> direction (directions[k][0], directions[k][1], directions[k][2], 0);
		triple[k] = direction.magnitude () < Kelo::MathProc::zero_threshold () ? Kelo::Vector<double> (0, 0, 0, 0) : direction.normalize ();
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
	const Kelo::Vector<double> normal = a.cross (b).normalize ();
	const Kelo::Vector<double> up = c.normalize ();
	if (normal.dot (up) < 0)
		b = -b;
	TRIPLE ret;
	ret[0] = a;
	ret[1] = b;
	ret[2] = c;
	return ret;
}

} // namespace

Kelo::Image<Kelo::Array<unsigned char, ARGC<3>>> Implement::CON_mPanoramaVP_load_image (const Kelo::String<char> &file, const __int64 &cx, const __int64 &cy) {
	Kelo::Image<Kelo::Array<unsigned char, ARGC<3>>> ret;
	ret.load_data_file (file);
	ImageProc::compute_image_rescale (ret, cx, cy);
	return ret;
}

__int64 Implement::image_pixel_count (const __int64 &cx, const __int64 &cy) {
	__int64 ret = 0;
	if (cx < 0 || cy < 0)
		return 0;
	if (__builtin_mul_overflow (cx, cy, &ret))
		return std::numeric_limits<__int64>::max ();
	return ret;
}

Implement::CON_mPanoramaVP::CON_mPanoramaVP (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>).mPanoramaMainDevice;
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	tree.then ([this, &path, &setting, &main, &panorama] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		ProcessFrame::log_node ("CON_mPanoramaVP");
		mPanoramaVP = Kelo::Array<TRIPLE, ARGC<-2>> (panorama.length ());
		// Every image is resized to the two limits: checked here, where the
		// failure stops the run, since a job's failure only loses its
		// panorama. A negative limit fails each job's resize ("cx_ >= 0",
		// "cy_ >= 0"), so each panorama keeps a zero triple.
		const __int64 cx = setting.mPanoramaImageWidthLimit;
		const __int64 cy = setting.mPanoramaImageHeightLimit;
		dynamic_assert_about (ProcessFrame::setting_text ("mPanoramaImageWidthLimit", cx) + "; " + ProcessFrame::setting_text ("mPanoramaImageHeightLimit", cy), image_pixel_count (cx, cy) <= Kelo::image_pixel_limit ());
		Kelo::Private::image_codecs_prepare ();
		// the cube faces of images of one size are sampled alike: their maps
		// are built once for each size
		PANO::CubeFaceSamplers samplers;
		const Kelo::WorkThread<__int64> workers;
		ProcessFrame::start_pool (workers, setting.mThreadConcurrency, [&] (const __int64 &i) {
			const NDS_mPanorama &record = panorama[i];
			TRIPLE &triple = mPanoramaVP[i];
			console.debug (Kelo::Plain<char> ("processing image ["), record.mName, Kelo::Plain<char> ("]"));
			Kelo::_CALL_TRY_ ([&] () { detect_panorama (path.mWorkingPath, setting, record, samplers, triple); }, [&] () {
				console.error (Kelo::Plain<char> ("processing image ["), record.mName, Kelo::Plain<char> ("] failed"));
				for (__int64 k = 0; k < 3; k++)
					triple[k] = Kelo::Vector<double> (0, 0, 0, 0);
			});
		});
		const auto main_indices = main.range ();
		console.debug (Kelo::Plain<char> ("async processing "), main_indices.length ());
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		workers.post_all (main_indices);
		// A limit of 0 makes the image library refuse the resize, which the
		// guarded step turns into "false": the run stops with it.
		const bool no_width = cx == 0;
		ProcessFrame::blaming_setting (no_width ? "mPanoramaImageWidthLimit" : "mPanoramaImageHeightLimit", no_width ? cx : cy, no_width || cy == 0, [&] () { workers.join (); });
		workers.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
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
			const TRIPLE &triple = vp[i];
			if (triple[0].magnitude () == 0 || triple[1].magnitude () == 0 || triple[2].magnitude () == 0)
				continue;
			mHouseVP.insert (i);
			const Kelo::Matrix<double> &pose = panorama[i].mPose[0];
			mHouseVP[i] = canonical_triple ((pose * triple[0]).normalize (), (pose * triple[1]).normalize (), (pose * triple[2]).normalize ());
		}
		if (mHouseVP.length () > 0)
			return;
		TRIPLE axes;
		axes[0] = Kelo::Vector<double> (1, 0, 0, 0);
		axes[1] = Kelo::Vector<double> (0, 1, 0, 0);
		axes[2] = Kelo::Vector<double> (0, 0, 1, 0);
		mHouseVP.add (axes);
	});
}

} // namespace Ardan
