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
#include <span>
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
inline INDEX_LIST sector_visible (const SEARCH_PACK &pack, const Vector<double> &camera, const double &radius, const std::span<const __int64> &sector) {
	open3d::geometry::PointCloud points;
	points.points_.reserve (sector.size ());
	for (const __int64 i : sector) {
		const Vector<double> position = pack.mToVector.invoke (pack.mFinalPointCloud[i].mPoint, 1.0f);
		points.points_.emplace_back (position[0], position[1], position[2]);
	}
	std::vector<std::size_t> kept;
	try {
		kept = std::get<1> (points.HiddenPointRemoval (Eigen::Vector3d (camera[0], camera[1], camera[2]), radius));
	} catch (const std::bad_alloc &) {
		throw;
	} catch (const std::exception &) {
		// No hull of a flat sector (all its points in one plane with the
		// camera): like a sector too small, it shows none of its points.
		return INDEX_LIST ();
	}
	INDEX_LIST ret (Kelo::LENGTH (kept.size ()));
	for (__int64 i = 0; i < ret.length (); i++)
		ret[i] = sector[kept[std::size_t (i)]];
	return ret;
}

// A panorama's candidates for hidden-point removal: the points inside its
// depth range that face it and lie not behind its depth map, grouped by
// azimuth sector (each sector's in ascending order), only the sectors big
// enough to be tested.
struct PANORAMA_SECTORS {
	Vector<double> mCamera;
	double mRadius = 0;
	INDEX_LIST mPoints;
	// sector s holds mPoints[mSectorBegin[s]] .. mPoints[mSectorBegin[s + 1] - 1]
	std::vector<__int64> mSectorBegin;

	__int64 sector_count () const noexcept {
		return mSectorBegin.empty () ? 0 : __int64 (mSectorBegin.size ()) - 1;
	}

	std::span<const __int64> sector (const __int64 &s) const {
		const __int64 begin = mSectorBegin[std::size_t (s)];
		return {mPoints.self () + begin, std::size_t (mSectorBegin[std::size_t (s) + 1] - begin)};
	}
};

inline PANORAMA_SECTORS panorama_sectors (const SEARCH_PACK &pack, const __int64 &p) {
	const Implement::NDS_mPanorama &panorama = pack.mPanorama[p];
	const Kelo::Array<__int64, ARGC<2>> &mPanoramaResolution = pack.mPanoramaResolution;
	const double depth_per_value = MathProc::inverse (pack.mPanoramaDepthmapIdentity);
	const Kelo::String<char, ARGC<-2>> &r4x = panorama.mName;
	dynamic_assert (Kelo::FileSystemProc::plain_name (r4x));
	Kelo::Image<unsigned short> mTempDepthmap;
	mTempDepthmap.load_data_file (pack.mWorkingPath + Kelo::String<char> ("caches/depthmap_vis/") + r4x + Kelo::String<char> (".png"), mPanoramaResolution[0], mPanoramaResolution[1]);
	dynamic_assert (mTempDepthmap.cx () == mPanoramaResolution[0]);
	dynamic_assert (mTempDepthmap.cy () == mPanoramaResolution[1]);
	// A pixel v holds the depth v / identity, 0 none: the largest depth
	// bounds the distance window.
	unsigned short largest_value = 0;
	for (__int64 y = 0; y < mTempDepthmap.cy (); y++)
		for (__int64 x = 0; x < mTempDepthmap.cx (); x++)
			largest_value = std::max (largest_value, mTempDepthmap.get (x, y));
	double largest_depth = 0;
	if (largest_value != 0 && double (largest_value) * depth_per_value > largest_depth)
		largest_depth = double (largest_value) * depth_per_value;
	const double near_limit = pack.mPanoramaImageDepthMinLimit;
	const double far_limit = largest_depth + pack.mPanoramaImageDepthMinLimit;
	const Vector<double> &camera = panorama.mPosition;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloud, ARGC<-2>> &cloud = pack.mFinalPointCloud;
	Kelo::BitSet<ARGC<-2>> candidates (cloud.size ());
	for (__int64 j = 0; j < cloud.size (); j++) {
		const Vector<double> point = pack.mToVector.invoke (cloud[j].mPoint, 1.0f);
		const Vector<double> to_camera = camera - point;
		const double distance = to_camera.magnitude ();
		const double inverse_distance = MathProc::inverse (distance);
		if (!(near_limit < distance && distance < far_limit))
			continue;
		const Vector<double> normal = pack.mToVector.invoke (cloud[j].mNormal, 0.0f);
		const double facing = Vector<double> (to_camera[0] * inverse_distance, to_camera[1] * inverse_distance, to_camera[2] * inverse_distance, 0).dot (normal);
		if (!ConsistencyProc::greater_than_zero (facing))
			continue;
		const Vector<double> local = panorama.mPoseInverse * point;
		const auto texture = GeometryProc::direction_to_texture ({local[0], local[1], local[2]});
		const auto pixel = GeometryProc::texture_to_pixel (texture[0], texture[1], mPanoramaResolution);
		const unsigned short depth_value = mTempDepthmap.get (pixel[0], pixel[1]);
		if (depth_value == 0)
			continue;
		if (!(distance < double (depth_value) * depth_per_value + pack.mPanoramaVisibleDepthThreshold))
			continue;
		candidates.add (j);
	}
	PANORAMA_SECTORS ret;
	ret.mCamera = camera;
	const INDEX_LIST inside = candidates.range ();
	if (inside.length () < 4)
		return ret;
	const __int64 r22x = pack.mHiddenPointRemovalBlockNum;
	dynamic_assert (r22x >= 1 && r22x <= Kelo::VAR32_MAX);
	// Candidates by azimuth sector, each sector's in ascending order. u = 1
	// is the direction of u = 0, and goes with it.
	std::vector<std::pair<__int64, __int64>> by_sector (std::size_t (inside.length ()));
	for (__int64 i = 0; i < inside.length (); i++) {
		const Vector<double> direction = pack.mToVector.invoke (cloud[inside[i]].mPoint, 1.0f) - camera;
		const auto direction_texture = GeometryProc::direction_to_texture ({direction[0], direction[1], direction[2]});
		__int64 sector = __int64 (double (r22x) * direction_texture[0]);
		if (sector >= r22x)
			sector = 0;
		by_sector[std::size_t (i)] = {sector, inside[i]};
	}
	std::sort (by_sector.begin (), by_sector.end ());
	const double far_in_voxels = MathProc::inverse (pack.mPointCloudVoxelWidthInit) * far_limit;
	const double r27x = far_in_voxels * far_in_voxels * pack.mPointCloudVoxelWidthInit;
	ret.mRadius = r27x;
	__int64 kept_count = 0;
	std::vector<std::pair<std::size_t, std::size_t>> kept_sectors;
	for (std::size_t i = 0; i < by_sector.size ();) {
		std::size_t sector_end = i;
		while (sector_end < by_sector.size () && by_sector[sector_end].first == by_sector[i].first)
			sector_end++;
		if (__int64 (sector_end - i) >= pack.mHiddenPointRemovalMinPointNum) {
			kept_sectors.emplace_back (i, sector_end);
			kept_count += __int64 (sector_end - i);
		}
		i = sector_end;
	}
	// The projection of hidden-point removal needs a positive radius.
	if (!kept_sectors.empty ()) {
		dynamic_assert (std::isfinite (r27x) && r27x > 0);
	}
	ret.mPoints = INDEX_LIST (kept_count, Kelo::UNWRITTEN ());
	ret.mSectorBegin.reserve (kept_sectors.size () + 1);
	__int64 written = 0;
	for (const auto &[begin, end] : kept_sectors) {
		ret.mSectorBegin.push_back (written);
		for (std::size_t k = begin; k < end; k++) {
			ret.mPoints[written] = by_sector[k].second;
			written++;
		}
	}
	ret.mSectorBegin.push_back (written);
	return ret;
}

// The lists one after another.
inline INDEX_LIST joined (const std::vector<INDEX_LIST> &lists) {
	__int64 count = 0;
	for (const INDEX_LIST &list : lists)
		count += list.length ();
	INDEX_LIST ret (count, Kelo::UNWRITTEN ());
	__int64 written = 0;
	for (const INDEX_LIST &list : lists) {
		std::copy (list.self (), list.self () + list.length (), ret.self () + written);
		written += list.length ();
	}
	return ret;
}

// Per panorama the points it sees: what hidden-point removal keeps of its
// candidates, sector after sector. The panoramas go in windows of at most
// as many as there are threads: their candidates are found in parallel, then all
// their sectors are tested in parallel, the largest first, so the threads
// stay busy however unevenly the panoramas' work falls; only one window's
// candidates are held at a time.
inline std::vector<INDEX_LIST> panoramas_visible (const SEARCH_PACK &pack) {
	const __int64 panorama_count = pack.mPanorama.length ();
	std::vector<INDEX_LIST> ret (static_cast<std::size_t> (panorama_count));
	// as few windows as the threads allow, all of about one size
	const __int64 threads = std::max (Kelo::RuntimeProc::thread_concurrency (), __int64 (1));
	const __int64 windows = std::max ((panorama_count + threads - 1) / threads, __int64 (1));
	const __int64 window = std::max ((panorama_count + windows - 1) / windows, __int64 (1));
	for (__int64 first = 0; first < panorama_count; first += window) {
		const __int64 count = std::min (window, panorama_count - first);
		std::vector<PANORAMA_SECTORS> sectors (static_cast<std::size_t> (count));
		ProcessFrame::parallel_items (count, [&] (const __int64 &i) {
			sectors[std::size_t (i)] = panorama_sectors (pack, first + i);
		});
		// (panorama in the window, sector), the largest sectors first
		std::vector<std::pair<std::size_t, __int64>> tests;
		std::vector<std::vector<INDEX_LIST>> visible (static_cast<std::size_t> (count));
		for (std::size_t i = 0; i < sectors.size (); i++) {
			visible[i].resize (std::size_t (sectors[i].sector_count ()));
			for (__int64 k = 0; k < sectors[i].sector_count (); k++)
				tests.emplace_back (i, k);
		}
		const auto size = [&sectors] (const std::pair<std::size_t, __int64> &test) {
			const auto &begin = sectors[test.first].mSectorBegin;
			return begin[std::size_t (test.second) + 1] - begin[std::size_t (test.second)];
		};
		std::stable_sort (tests.begin (), tests.end (), [&size] (const auto &left, const auto &right) { return size (left) > size (right); });
		ProcessFrame::parallel_items (__int64 (tests.size ()), [&] (const __int64 &t) {
			const auto &[i, k] = tests[std::size_t (t)];
			const PANORAMA_SECTORS &panorama = sectors[i];
			visible[i][std::size_t (k)] = sector_visible (pack, panorama.mCamera, panorama.mRadius, panorama.sector (k));
		});
		for (std::size_t i = 0; i < visible.size (); i++)
			ret[std::size_t (first) + i] = joined (visible[i]);
	}
	return ret;
}

// Per point the ascending positions of the panoramas that see it: the
// panorama pass, then the neighbour fallback and the sort of every list.
inline Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> search (const SEARCH_PACK &pack) {
	const auto &panorama = pack.mPanorama;
	const auto &cloud = pack.mFinalPointCloud;
	const auto &to_vector = pack.mToVector;
	const __int64 point_count = cloud.size ();
	Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> ret;
	// Positions are kept in 16 bits.
	dynamic_assert (panorama.length () <= 65536);
	// Per panorama the points it sees; "sfm" data has no depth maps.
	std::vector<INDEX_LIST> seen_points (std::size_t (panorama.length ()));
	if (!pack.mSfm) {
		Kelo::Private::image_codecs_prepare ();
		seen_points = panoramas_visible (pack);
	}
	// Each point's panoramas, in ascending order, laid out point after point
	// in one array; the point pass makes each point's own list.
	Kelo::Array<__int64, ARGC<-2>> list_end (point_count + 1);
	for (const INDEX_LIST &seen : seen_points)
		for (__int64 k = 0; k < seen.length (); k++)
			list_end[seen[k] + 1]++;
	for (__int64 i = 0; i < point_count; i++)
		list_end[i + 1] += list_end[i];
	Kelo::Array<unsigned short, ARGC<-2>> flat_lists (list_end[point_count]);
	for (std::size_t p = 0; p < seen_points.size (); p++)
		for (__int64 k = 0; k < seen_points[p].length (); k++) {
			const __int64 point = seen_points[p][k];
			flat_lists[list_end[point]] = (unsigned short) p;
			list_end[point]++;
		}
	// list_end[i] now ends the panoramas of point i: they begin at list_end[i - 1].
	seen_points.clear ();
	ret = Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> (point_count);
	// A point that no panorama sees takes the panoramas of its nearest
	// points, repeats kept.
	ProcessFrame::parallel_items (point_count, [&] (const __int64 &i) {
		Kelo::Array<unsigned short, ARGC<-2>> &list = ret[i];
		const __int64 list_begin = i == 0 ? 0 : list_end[i - 1];
		const __int64 list_stop = list_end[i];
		if (list_stop > list_begin) {
			Kelo::Array<unsigned short, ARGC<-2>> own (list_stop - list_begin);
			std::copy (flat_lists.self () + list_begin, flat_lists.self () + list_stop, own.self ());
			list = std::move (own);
			// the panorama pass appends in ascending panorama order
			return;
		}
		const __int64 neighbour_count = pack.mPointCloudAdjacentCount;
		const Vector<double> position = to_vector.invoke (cloud[i].mPoint, 1.0f);
		// no list for more neighbours than points: the search refuses them
		const auto nearest = pack.mKDTree.find_nns (position, neighbour_count, Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (std::min (neighbour_count, point_count)));
		Kelo::Array<unsigned short, ARGC<-2>> sources (nearest.length ());
		for (__int64 k = 0; k < nearest.length (); k++) {
			const __int64 r11x = cloud[nearest[k].mP1].mPanoramaIndex;
			// the source panorama of a point is one of the list
			dynamic_assert (r11x >= 0 && r11x < panorama.length ());
			sources[k] = (unsigned short) r11x;
		}
		std::sort (sources.self (), sources.self () + sources.length ());
		list = std::move (sources);
	});
	return ret;
}

} // namespace PanoramaVisibility

} // namespace Ardan
