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
	const auto ray = GeometryProc::texture_to_direction (GeometryProc::pixel_to_texture (x, y, size));
	// Upward rays have to be dropped separately, because the width test looks at x and y alone and
	// would also accept rays near the zenith.
	if (ray[2] > 0)
		return false;
	// only a direction within the width is taken: a width of 0 or less, or
	// not a number, takes none
	if (!(std::max (MathProc::abs (ray[0]), MathProc::abs (ray[1])) < width))
		return false;
	// The width bounds x and y separately, so the accepted region is square: with a width of 0.2 a
	// ray with x = 0.1 and y = -0.15 is taken and one with y = 0.25 is not. The fourth component
	// is 0, so normalizing involves x, y and z alone. direction is left unchanged when false is
	// returned.
	direction = Kelo::Vector<double> (ray[0], ray[1], ray[2], 0).normalize ();
	return true;
}

// Turns the depths near the nadir into points in the house frame. It goes over the map twice,
// first to count the accepted pixels and then to fill a list of that capacity, so both passes must
// apply the same test.
void collect_points (const Implement::NDS_mDrawSphericalDepthmap &depth, const Implement::NDS_mPanoramaPos &pos, const double &width, POINTS &points) {
	const Kelo::Bitmap<double> &depthmap = depth.mDepthmap;
	Kelo::Array<__int64, ARGC<2>> size;
	size[0] = depthmap.cx ();
	size[1] = depthmap.cy ();
	Kelo::Vector<double> direction;
	__int64 count = 0;
	for (__int64 y = 0; y < depthmap.cy (); y++)
		for (__int64 x = 0; x < depthmap.cx (); x++)
			if (nadir_direction (x, y, size, width, direction))
				count++;
	points = POINTS (count);
	for (__int64 y = 0; y < depthmap.cy (); y++) {
		for (__int64 x = 0; x < depthmap.cx (); x++) {
			if (!nadir_direction (x, y, size, width, direction))
				continue;
			// The map is addressed by row and then column, whereas size holds the width first.
			const double r = depthmap.get (y, x);
			// The depth is a distance along the unit ray, and w = 1 lets the camera's translation
			// take effect. A depth of 0 lands on the camera itself, which the strict comparisons
			// in CON_mPanoramaPuckGroup leave out of both sets.
			points.add (pos.mAlignedPose[0] * Kelo::Vector<double> (direction[0] * r, direction[1] * r, direction[2] * r, 1));
		}
	}
	points.remap ();
}

} // namespace

// Finds the largest group of points at nearly the same height by random sampling (RANSAC). The
// model is a horizontal plane, so a single point defines it. below must hold at least one point,
// as one is drawn from it. The result has the size of below, is a subset of it and may be empty.
BITS Implement::puck_consensus (const POINTS &points, const BITS &below, const double &threshold, const Kelo::Function<__int64 ()> &random) {
	// Sampling works on positions 0 to Y - 1 within L, not on point indices; L leads back to the
	// points.
	const auto L = below.range ();
	const __int64 Y = L.length ();
	BITS sample (Y);
	BITS C (Y);
	BITS B (Y);
	// Sampling aims at a 99.73 percent chance of having drawn at least one point of the best
	// plane. N starts at its upper limit and drops as better planes turn up.
	const double log_failure = MathProc::log (1 - 0.9973);
	__int64 N = 10000;
	for (__int64 it = 0; it < N;) {
		const __int64 sample_size = 1;
		ConsistencyProc::compute_random_shuffle (random, sample_size, Y, sample);
		const auto picked = sample.range ();
		const __int64 &r3x = sample_size;
		const auto &r4x = picked;
		dynamic_assert (r4x.length () == r3x);
		const double sample_height = points[L[picked[0]]][2];
		C.clear ();
		// The comparison is strict, so a threshold of 0 or less excludes even the sampled point.
		// No candidate then beats the empty B, all 10000 rounds run, and an empty set is returned.
		for (__int64 k = 0; k < Y; k++)
			if (MathProc::abs (points[L[k]][2] - sample_height) < threshold)
				C[k] = true;
		it++;
		// length () counts the set bits. A tie keeps the earlier candidate, and the round has
		// already been counted, so the loop ends even without improvement.
		if (B.length () >= C.length ())
			continue;
		// The swap saves copying the better set; what is left in C is cleared in the next round.
		std::swap (B, C);
		const double w = double (B.length ()) * MathProc::inverse (double (Y));
		// w is the share of inliers, so 1 - w is the chance that one draw misses the plane.
		// Clamping keeps the logarithm finite when w is 1 and away from 0 when w is tiny, as it is
		// a divisor.
		const double q = std::clamp (1 - w, MathProc::zero_threshold (), 1 - MathProc::zero_threshold ());
		// With half the points on the plane, log (0.0027) / log (0.5) is about 8.5, so 9 rounds
		// suffice; with a tenth of them it takes 57.
		N = std::min (__int64 (10000), MathProc::truncate (std::ceil (log_failure / MathProc::log (q))));
	}
	BITS ret (below.size ());
	// B holds positions within L, so they are translated back to indices into points, which is how
	// the callers read the result.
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
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaPuckVertex2") : Kelo::Plain<char> ("CON_mPanoramaPuckVertex"));
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &depthmaps = version_2 ? depth.mPanoramaDepthmap2 : depth.mPanoramaDepthmap;
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &vertices = version_2 ? mPanoramaPuckVertex2 : mPanoramaPuckVertex;
		// The array has a slot for each panorama, but only the main ones are filled; the others
		// keep an empty list. It must have its final size before the jobs start, since they write
		// into it concurrently.
		vertices = Kelo::Array<POINTS, ARGC<-2>> (poses.length ());
		const double width = setting.mPanoramaPuckWidth;
		const Kelo::WorkThread<__int64> workers;
		// Each job writes to its own slot and otherwise reads shared data, so no lock is needed
		// while the posted indices are distinct.
		ProcessFrame::start_pool (workers, setting.mThreadConcurrency, [&] (const __int64 &i) {
			collect_points (depthmaps[i], poses[i], width, vertices[i]);
		});
		const auto main_indices = main_device.range ();
		console.debug (Kelo::Plain<char> ("async processing "), main_indices.length ());
		workers.post_all (main_indices);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		// The points may not be read before this returns, and the locals captured by reference are
		// needed until then.
		workers.join ();
		workers.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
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
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaPuckGroup2") : Kelo::Plain<char> ("CON_mPanoramaPuckGroup"));
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &vertices = version_2 ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &groups = version_2 ? mPanoramaPuckGroup2 : mPanoramaPuckGroup;
		groups = Kelo::Array<NDS_mPanoramaPuckGroup, ARGC<-2>> (vertices.length ());
		const auto main_indices = main_device.range ();
		// The bit sets need their size before bits are set. Panoramas outside the main devices
		// keep empty ones, and the later steps skip them by going through the same main indices.
		for (const __int64 &u : main_indices) {
			groups[u].mAbove = BITS (vertices[u].length ());
			groups[u].mBelow = BITS (vertices[u].length ());
		}
		for (const __int64 &u : main_indices) {
			const double c = poses[u].mAlignedPosition[2];
			for (__int64 m = 0; m < vertices[u].length (); m++) {
				const double z = vertices[u][m][2];
				// Both comparisons are strict, so a point exactly at camera height, or with a
				// height that is not a number, belongs to neither set.
				if (z < c)
					groups[u].mBelow[m] = true;
				if (c < z)
					groups[u].mAbove[m] = true;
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
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaPuckRansacSet2") : Kelo::Plain<char> ("CON_mPanoramaPuckRansacSet"));
		const auto &records = version_2 ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &vertices = version_2 ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &groups = version_2 ? group.mPanoramaPuckGroup2 : group.mPanoramaPuckGroup;
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &sets = version_2 ? mPanoramaPuckRansacSet2 : mPanoramaPuckRansacSet;
		sets = Kelo::Array<Kelo::Array<BITS, ARGC<2>>, ARGC<-2>> (records.length ());
		for (const __int64 &g : main_device.range ()) {
			// puck_consensus needs a point to draw from. A panorama without one keeps empty sets
			// and adds no height in CON_mPanoramaPuckShaft.
			if (groups[g].mBelow.length () == 0)
				continue;
			BITS inliers = puck_consensus (vertices[g], groups[g].mBelow, setting.mPanoramaPuckRansacThreshold, random);
			// The copy has to be made before the move, which gives up the content of inliers. Both
			// elements end up with the same set.
			sets[g][1] = inliers;
			sets[g][0] = std::move (inliers);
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
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaPuckShaft2") : Kelo::Plain<char> ("CON_mPanoramaPuckShaft"));
		const auto &sets = version_2 ? ransac.mPanoramaPuckRansacSet2 : ransac.mPanoramaPuckRansacSet;
		const auto &vertices = version_2 ? vertex.mPanoramaPuckVertex2 : vertex.mPanoramaPuckVertex;
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		auto &shafts = version_2 ? mPanoramaPuckShaft2 : mPanoramaPuckShaft;
		// Heights are appended as they are found, so an index here is not a panorama index and the
		// length is the number of panoramas with a floor. CON_mPanoramaPuck uses them for an
		// average alone.
		shafts = Kelo::ArrayList<double, ARGC<-2>> (poses.length ());
		for (const __int64 &g : main_device.range ()) {
			const BITS &inliers = sets[g][1];
			const __int64 inlier_count = inliers.length ();
			// An empty set has no mean; skipping it also keeps a made-up height out of the
			// average.
			if (inlier_count == 0)
				continue;
			double height_sum = 0;
			for (const __int64 &m : inliers.range ())
				height_sum += vertices[g][m][2];
			const double floor_height = height_sum * MathProc::inverse (double (inlier_count));
			// With the camera at 1.6 and inliers at 0.09 and 0.11, the floor is at 0.10 and the
			// shaft is 1.5. The inliers were chosen from below the camera, so the lower bound of 0
			// matters just for rounding.
			shafts.add (std::max (0.0, poses[g].mAlignedPosition[2] - floor_height));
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
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("CON_mPanoramaPuck2") : Kelo::Plain<char> ("CON_mPanoramaPuck"));
		const auto &shafts = version_2 ? shaft.mPanoramaPuckShaft2 : shaft.mPanoramaPuckShaft;
		const auto &records = version_2 ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		auto &pucks = version_2 ? mPanoramaPuck2 : mPanoramaPuck;
		// One height serves all panoramas: the mean of the shafts found, or the setting when there
		// are none. Shafts of 1.4 and 1.6 give 1.5.
		double h = setting.mPanoramaPuckShaftDefault;
		// the default is written out in every puck where no height was found
		if (shafts.length () == 0 && records.length () > 0)
			dynamic_assert_setting ("mPanoramaPuckShaftDefault", h, std::isfinite (h));
		if (shafts.length () > 0) {
			double shaft_sum = 0;
			for (const double &i : shafts)
				shaft_sum += i;
			h = shaft_sum * MathProc::inverse (double (shafts.length ()));
		}
		Kelo::Set<__int64, ARGC<-2>> first_of_device;
		for (__int64 b = 0; b < records.length (); b++)
			first_of_device.add (records[b].mDevice, b);
		// Sized for all panoramas and not just the main ones, because skybox.json writes a puck
		// for each record.
		pucks = Kelo::Array<Kelo::Vector<double>, ARGC<-2>> (records.length ());
		for (__int64 j = 0; j < records.length (); j++) {
			// Panoramas of one device share a single puck, placed under the camera of the panorama
			// that the device maps to. With that camera at height 1.7 and h at 1.5, the puck lies
			// at 0.2.
			const Kelo::Vector<double> &position = poses[first_of_device.map (records[j].mDevice)].mAlignedPosition;
			pucks[j] = Kelo::Vector<double> (position[0], position[1], position[2] - h, 1);
		}
	});
}

} // namespace Ardan
