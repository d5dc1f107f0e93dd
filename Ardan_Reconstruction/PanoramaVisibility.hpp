#pragma once

// The visibility search of the colouring: per final point, the panoramas
// that see it, from each panorama's depth map and hidden-point removal, with
// the panoramas of its nearest points for a point that none sees.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"
#include "kelo_images.hpp"
#include "kelo_math.hpp"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Ardan {

namespace PanoramaVisibility {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::MathProc;
using Kelo::Vector;


using INDEX_LIST = Kelo::Array<__int64, ARGC<-2>>;
using TO_VECTOR = Kelo::Function<Vector<double> (const Kelo::Array<float, ARGC<3>> &, const float &)>;

// What the passes read, shared by all threads.
struct SEARCH_PACK {
	const Kelo::String<char, ARGC<-2>> &mWorkingPath;
	double mPanoramaDepthmapIdentity;
	double mPanoramaImageDepthMinLimit;
	double mPanoramaVisibleDepthThreshold;
	__int64 mHiddenPointRemovalBlockNum;
	__int64 mHiddenPointRemovalMinPointNum;
	double mPointCloudVoxelWidthInit;
	__int64 mPointCloudAdjacentCount;
	// "sfm" data has no depth maps
	bool mSfm;
	const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &mPanorama;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloud, ARGC<-2>> &mFinalPointCloud;
	const Kelo::Array<__int64, ARGC<2>> &mPanoramaResolution;
	const TO_VECTOR &mToVector;
	const KD_Tree &mKDTree;
};

// The points of one azimuth sector of a panorama's candidates, in ascending
// order, and those hidden-point removal keeps.
inline INDEX_LIST sector_visible (const SEARCH_PACK &pack, const Vector<double> &camera, const double &radius, const INDEX_LIST &sector) {
	open3d::geometry::PointCloud rax;
	rax.points_.reserve (std::size_t (sector.length ()));
	for (__int64 i = 0; i < sector.length (); i++) {
		const Vector<double> r1x = pack.mToVector.invoke (pack.mFinalPointCloud[sector[i]].mPoint, 1.0f);
		rax.points_.emplace_back (r1x[0], r1x[1], r1x[2]);
	}
	std::vector<std::size_t> rbx;
	try {
		rbx = std::get<1> (rax.HiddenPointRemoval (Eigen::Vector3d (camera[0], camera[1], camera[2]), radius));
	} catch (const std::bad_alloc &) {
		throw;
	} catch (const std::exception &) {
		// No hull of a flat sector (all its points in one plane with the
		// camera): like a sector too small, it shows none of its points.
		return INDEX_LIST ();
	}
	INDEX_LIST ret (Kelo::LENGTH (rbx.size ()));
	for (__int64 i = 0; i < ret.length (); i++)
		ret[i] = sector[__int64 (rbx[std::size_t (i)])];
	return ret;
}

// The points that panorama p sees: those inside its depth range that face it
// and lie not behind its depth map, then what hidden-point removal keeps of
// them, azimuth sector by sector.
inline INDEX_LIST panorama_visible (const SEARCH_PACK &pack, const __int64 &p) {
	const SEARCH_PACK &r1x = pack;
	const Implement::NDS_mPanorama &r2x = pack.mPanorama[p];
	const Kelo::Array<__int64, ARGC<2>> &mPanoramaResolution = pack.mPanoramaResolution;
	const double r3x = MathProc::inverse (r1x.mPanoramaDepthmapIdentity);
	const Kelo::String<char, ARGC<-2>> &r4x = r2x.mName;
	dynamic_assert (Kelo::FileSystemProc::plain_name (r4x));
	Kelo::Image<unsigned short> mTempDepthmap;
	mTempDepthmap.load_data_file (pack.mWorkingPath + Kelo::String<char> ("caches/depthmap_vis/") + r4x + Kelo::String<char> (".png"));
	dynamic_assert (mTempDepthmap.cx () == mPanoramaResolution[0]);
	dynamic_assert (mTempDepthmap.cy () == mPanoramaResolution[1]);
	// A pixel v holds the depth v / identity, 0 none: the largest depth
	// bounds the distance window.
	unsigned short r5x = 0;
	for (__int64 y = 0; y < mTempDepthmap.cy (); y++)
		for (__int64 x = 0; x < mTempDepthmap.cx (); x++)
			r5x = std::max (r5x, mTempDepthmap.get (x, y));
	double r6x = 0;
	if (r5x != 0 && double (r5x) * r3x > r6x)
		r6x = double (r5x) * r3x;
	const double r7x = r1x.mPanoramaImageDepthMinLimit;
	const double r8x = r6x + r1x.mPanoramaImageDepthMinLimit;
	const Vector<double> &r9x = r2x.mPosition;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloud, ARGC<-2>> &r10x = pack.mFinalPointCloud;
	Kelo::BitSet<ARGC<-2>> rax (r10x.size ());
	for (__int64 j = 0; j < r10x.size (); j++) {
		const Vector<double> r11x = pack.mToVector.invoke (r10x[j].mPoint, 1.0f);
		const Vector<double> r12x = r9x - r11x;
		const double r13x = r12x.magnitude ();
		const double r14x = MathProc::inverse (r13x);
		if (!(r7x < r13x && r13x < r8x))
			continue;
		const Vector<double> r15x = pack.mToVector.invoke (r10x[j].mNormal, 0.0f);
		const double r16x = Vector<double> (r12x[0] * r14x, r12x[1] * r14x, r12x[2] * r14x, 0).dot (r15x);
		if (!ConsistencyProc::greater_than_zero (r16x))
			continue;
		const Vector<double> r17x = r2x.mPoseInverse * r11x;
		const auto r18x = GeometryProc::direction_to_texture ({r17x[0], r17x[1], r17x[2]});
		const auto r19x = GeometryProc::texture_to_pixel (r18x[0], r18x[1], mPanoramaResolution);
		const unsigned short r20x = mTempDepthmap.get (r19x[0], r19x[1]);
		if (r20x == 0)
			continue;
		if (!(r13x < double (r20x) * r3x + r1x.mPanoramaVisibleDepthThreshold))
			continue;
		rax.add (j);
	}
	const INDEX_LIST r21x = rax.range ();
	if (r21x.length () < 4)
		return INDEX_LIST ();
	const __int64 r22x = r1x.mHiddenPointRemovalBlockNum;
	dynamic_assert (r22x >= 1 && r22x <= Kelo::VAR32_MAX);
	// Candidates by azimuth sector, each sector's in ascending order. u = 1
	// is the direction of u = 0, and goes with it.
	std::vector<std::pair<__int64, __int64>> rbx (std::size_t (r21x.length ()));
	for (__int64 i = 0; i < r21x.length (); i++) {
		const Vector<double> r23x = pack.mToVector.invoke (r10x[r21x[i]].mPoint, 1.0f) - r9x;
		const auto r24x = GeometryProc::direction_to_texture ({r23x[0], r23x[1], r23x[2]});
		__int64 r25x = __int64 (double (r22x) * r24x[0]);
		if (r25x >= r22x)
			r25x = 0;
		rbx[std::size_t (i)] = {r25x, r21x[i]};
	}
	std::sort (rbx.begin (), rbx.end ());
	const double r26x = MathProc::inverse (r1x.mPointCloudVoxelWidthInit) * r8x;
	const double r27x = r26x * r26x * r1x.mPointCloudVoxelWidthInit;
	std::vector<INDEX_LIST> rcx;
	__int64 r28x = 0;
	for (std::size_t i = 0; i < rbx.size ();) {
		std::size_t r29x = i;
		while (r29x < rbx.size () && rbx[r29x].first == rbx[i].first)
			r29x++;
		if (__int64 (r29x - i) >= r1x.mHiddenPointRemovalMinPointNum) {
			// The projection of hidden-point removal needs a positive radius.
			dynamic_assert (std::isfinite (r27x) && r27x > 0);
			INDEX_LIST r30x (__int64 (r29x - i));
			for (std::size_t k = i; k < r29x; k++)
				r30x[__int64 (k - i)] = rbx[k].second;
			rcx.push_back (sector_visible (pack, r9x, r27x, r30x));
			r28x += rcx.back ().length ();
		}
		i = r29x;
	}
	INDEX_LIST ret (r28x);
	__int64 iw = 0;
	for (const INDEX_LIST &i : rcx)
		for (__int64 k = 0; k < i.length (); k++) {
			ret[iw] = i[k];
			iw++;
		}
	return ret;
}

// Per point the ascending positions of the panoramas that see it: the
// panorama pass, then the neighbour fallback and the sort of every list.
inline Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> search (const SEARCH_PACK &pack) {
	const auto &panorama = pack.mPanorama;
	const auto &cloud = pack.mFinalPointCloud;
	const auto &to_vector = pack.mToVector;
	const __int64 r2x = cloud.size ();
	Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> ret;
	// Positions are kept in 16 bits.
	dynamic_assert (panorama.length () <= 65536);
	// Per panorama the points it sees; "sfm" data has no depth maps.
	std::vector<INDEX_LIST> rax (std::size_t (panorama.length ()));
	if (!pack.mSfm) {
		Kelo::Private::image_codecs_prepare ();
		ProcessFrame::parallel_items (panorama.length (), [&] (const __int64 &p) {
			rax[std::size_t (p)] = panorama_visible (pack, p);
		});
	}
	// Each point's panoramas, in ascending order, laid out point after point
	// in one array; the point pass makes each point's own list.
	Kelo::Array<__int64, ARGC<-2>> rbx (r2x + 1);
	for (const INDEX_LIST &i : rax)
		for (__int64 k = 0; k < i.length (); k++)
			rbx[i[k] + 1]++;
	for (__int64 i = 0; i < r2x; i++)
		rbx[i + 1] += rbx[i];
	Kelo::Array<unsigned short, ARGC<-2>> rcx (rbx[r2x]);
	for (std::size_t p = 0; p < rax.size (); p++)
		for (__int64 k = 0; k < rax[p].length (); k++) {
			const __int64 r5x = rax[p][k];
			rcx[rbx[r5x]] = (unsigned short) p;
			rbx[r5x]++;
		}
	// rbx[i] now ends the panoramas of point i: they begin at rbx[i - 1].
	rax.clear ();
	ret = Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> (r2x);
	// A point that no panorama sees takes the panoramas of its nearest
	// points, repeats kept.
	ProcessFrame::parallel_items (r2x, [&] (const __int64 &i) {
		Kelo::Array<unsigned short, ARGC<-2>> &r6x = ret[i];
		const __int64 r12x = i == 0 ? 0 : rbx[i - 1];
		const __int64 r13x = rbx[i];
		if (r13x > r12x) {
			Kelo::Array<unsigned short, ARGC<-2>> r14x (r13x - r12x);
			std::copy (rcx.self () + r12x, rcx.self () + r13x, r14x.self ());
			r6x = std::move (r14x);
			// the panorama pass appends in ascending panorama order
			return;
		}
		const __int64 r7x = pack.mPointCloudAdjacentCount;
		const Vector<double> r8x = to_vector.invoke (cloud[i].mPoint, 1.0f);
		const auto r9x = pack.mKDTree.find_nns (r8x, r7x, Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (r7x));
		Kelo::Array<unsigned short, ARGC<-2>> r10x (r9x.length ());
		for (__int64 k = 0; k < r9x.length (); k++) {
			const __int64 r11x = cloud[r9x[k].mP1].mPanoramaIndex;
			// the source panorama of a point is one of the list
			dynamic_assert (r11x >= 0 && r11x < panorama.length ());
			r10x[k] = (unsigned short) r11x;
		}
		std::sort (r10x.self (), r10x.self () + r10x.length ());
		r6x = std::move (r10x);
	});
	return ret;
}

} // namespace PanoramaVisibility

} // namespace Ardan
