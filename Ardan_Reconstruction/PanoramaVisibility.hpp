#pragma once

// The visibility search of the colouring: per final point, the panoramas
// that see it, from each panorama's depth map and hidden-point removal, with
// the panoramas of its nearest points for a point that none sees.
// Its node is in PointCloudColorProcess_visibility.cpp.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"
#include "WorkerTeam.hpp"
#include "kelo_images.hpp"
#include "kelo_math.hpp"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace Ardan {

namespace PanoramaVisibility {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::MathProc;
using Kelo::VAR32_MAX;
using Kelo::Vector;


using TO_VECTOR = Kelo::Function<Vector<double> (const Kelo::Array<float, ARGC<3>> &, const float &)>;

// What the passes read, shared by all threads.
struct SEARCH_PACK {
	const Kelo::String<char, ARGC<-2>> &mWorkingPath;
	double mPanoramaDepthmapIdentity;
	double mPanoramaImageDepthMinLimit;
	double mPanoramaVisibleDepthThreshold;
	// the sector count, the setting taken as a 32-bit integer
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

// points of the cloud a thread tests at a time
constexpr __int64 POINT_GRAIN = 16384;

// The points of one azimuth sector of a panorama's candidates, in ascending
// order, that hidden-point removal keeps.
inline std::vector<int> sector_visible (const SEARCH_PACK &pack, const Vector<double> &camera, const double &radius, const std::span<const int> &sector) {
	open3d::geometry::PointCloud points;
	points.points_.reserve (sector.size ());
	for (const int i : sector) {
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
		return {};
	}
	std::vector<int> ret (kept.size ());
	for (std::size_t i = 0; i < kept.size (); i++)
		ret[i] = sector[kept[i]];
	return ret;
}

// Whether point j is a candidate of the panorama: inside the distance
// window, facing the panorama, and not behind its depth map.
struct CANDIDATE_TEST {
	const SEARCH_PACK &mPack;
	const Implement::NDS_mPanorama &mPanorama;
	const Kelo::Image<unsigned short> &mDepthmap;
	double mDepthPerValue;
	double mNearLimit;
	double mFarLimit;

	bool operator() (const __int64 &j) const {
		const auto &record = mPack.mFinalPointCloud[j];
		const Vector<double> &camera = mPanorama.mPosition;
		const Vector<double> point = mPack.mToVector.invoke (record.mPoint, 1.0f);
		const Vector<double> to_camera = camera - point;
		const double distance = to_camera.magnitude ();
		const double inverse_distance = MathProc::inverse (distance);
		if (!(mNearLimit < distance && distance < mFarLimit))
			return false;
		const Vector<double> normal = mPack.mToVector.invoke (record.mNormal, 0.0f);
		const double facing = Vector<double> (to_camera[0] * inverse_distance, to_camera[1] * inverse_distance, to_camera[2] * inverse_distance, 0).dot (normal);
		if (!ConsistencyProc::greater_than_zero (facing))
			return false;
		const Vector<double> local = mPanorama.mPoseInverse * point;
		const auto texture = GeometryProc::direction_to_texture ({local[0], local[1], local[2]});
		const auto pixel = GeometryProc::texture_to_pixel (texture[0], texture[1], mPack.mPanoramaResolution);
		const unsigned short depth_value = mDepthmap.get (pixel[0], pixel[1]);
		if (depth_value == 0)
			return false;
		return distance < double (depth_value) * mDepthPerValue + mPack.mPanoramaVisibleDepthThreshold;
	}
};

// A panorama's candidates for hidden-point removal: the points inside its
// depth range that face it and lie not behind its depth map, grouped by
// azimuth sector (each sector's in ascending order), only the sectors big
// enough to be tested.
struct PANORAMA_SECTORS {
	Vector<double> mCamera;
	double mRadius = 0;
	std::vector<int> mPoints;
	// sector s holds mPoints[mSectorBegin[s]] .. mPoints[mSectorBegin[s + 1] - 1]
	std::vector<__int64> mSectorBegin;

	__int64 sector_count () const noexcept {
		return mSectorBegin.empty () ? 0 : __int64 (mSectorBegin.size ()) - 1;
	}

	std::span<const int> sector (const __int64 &s) const {
		const __int64 begin = mSectorBegin[std::size_t (s)];
		return {mPoints.data () + begin, std::size_t (mSectorBegin[std::size_t (s) + 1] - begin)};
	}
};

inline PANORAMA_SECTORS panorama_sectors (const SEARCH_PACK &pack, const __int64 &p) {
	const Implement::NDS_mPanorama &panorama = pack.mPanorama[p];
	const Kelo::Array<__int64, ARGC<2>> &mPanoramaResolution = pack.mPanoramaResolution;
	// An identity of no size, below zero or infinite gives no depth: no
	// window, no candidate.
	const double depth_per_value = MathProc::inverse (pack.mPanoramaDepthmapIdentity);
	const Kelo::String<char, ARGC<-2>> &name = panorama.mName;
	const Kelo::String<char, ARGC<-2>> &r4x = name;
	dynamic_assert (Kelo::FileSystemProc::plain_name (r4x));
	Kelo::Image<unsigned short> mTempDepthmap;
	const Kelo::String<char> depthmap_file = pack.mWorkingPath + Kelo::String<char> ("caches/depthmap_vis/") + name + Kelo::String<char> (".png");
	mTempDepthmap.load_data_file (depthmap_file, mPanoramaResolution[0], mPanoramaResolution[1]);
	// a map of another size than the split data's resolution: both named
	const auto other_size = [&] () {
		return std::to_string (mTempDepthmap.cx ()) + " x " + std::to_string (mTempDepthmap.cy ()) + " pixels, the resolution of caches/split_data.json is " + std::to_string (mPanoramaResolution[0]) + " x " + std::to_string (mPanoramaResolution[1]);
	};
	dynamic_assert_file (&depthmap_file.get (0), other_size (), mTempDepthmap.cx () == mPanoramaResolution[0]);
	dynamic_assert_file (&depthmap_file.get (0), other_size (), mTempDepthmap.cy () == mPanoramaResolution[1]);
	// A pixel v holds the depth v / identity, 0 none: the largest depth
	// bounds the distance window.
	unsigned short largest_value = 0;
	for (__int64 y = 0; y < mTempDepthmap.cy (); y++) {
		const unsigned short *const row = &mTempDepthmap.get (0, y);
		unsigned short row_largest = 0;
		for (__int64 x = 0; x < mTempDepthmap.cx (); x++)
			row_largest = row[x] > row_largest ? row[x] : row_largest;
		largest_value = std::max (largest_value, row_largest);
	}
	double largest_depth = 0;
	if (largest_value != 0 && double (largest_value) * depth_per_value > largest_depth)
		largest_depth = double (largest_value) * depth_per_value;
	const double near_limit = pack.mPanoramaImageDepthMinLimit;
	const double far_limit = largest_depth + pack.mPanoramaImageDepthMinLimit;
	const Vector<double> &camera = panorama.mPosition;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloud, ARGC<-2>> &cloud = pack.mFinalPointCloud;
	// The candidates in ascending order: blocks of points tested side by
	// side, each block's found in order, the blocks joined in order.
	const CANDIDATE_TEST test {pack, panorama, mTempDepthmap, depth_per_value, near_limit, far_limit};
	const __int64 point_count = cloud.size ();
	const __int64 blocks = point_count == 0 ? 0 : (point_count - 1) / POINT_GRAIN + 1;
	std::vector<std::vector<int>> found (static_cast<std::size_t> (blocks));
	WorkerTeam::parallel_items (blocks, [&] (const __int64 &block) {
		std::vector<int> &own = found[std::size_t (block)];
		for (__int64 j = block * POINT_GRAIN; j < std::min (point_count, (block + 1) * POINT_GRAIN); j++)
			if (test (j))
				own.push_back (int (j));
	});
	std::size_t inside = 0;
	for (const std::vector<int> &i : found)
		inside += i.size ();
	PANORAMA_SECTORS ret;
	ret.mCamera = camera;
	if (inside < 4)
		return ret;
	const __int64 azimuth_sectors = pack.mHiddenPointRemovalBlockNum;
	const __int64 &r22x = azimuth_sectors;
	dynamic_assert (r22x >= 1 && r22x <= Kelo::VAR32_MAX);
	// Candidates by azimuth sector, each sector's in ascending order. u = 1
	// is the direction of u = 0, and goes with it.
	std::vector<int> sector_of (inside);
	std::vector<__int64> sector_size (static_cast<std::size_t> (azimuth_sectors) + 1, 0);
	{
		std::size_t k = 0;
		for (const std::vector<int> &block : found)
			for (const int j : block) {
				const Vector<double> direction = pack.mToVector.invoke (cloud[j].mPoint, 1.0f) - camera;
				const auto direction_texture = GeometryProc::direction_to_texture ({direction[0], direction[1], direction[2]});
				__int64 sector = __int64 (double (azimuth_sectors) * direction_texture[0]);
				if (sector >= azimuth_sectors)
					sector = 0;
				sector_of[k++] = int (sector);
				sector_size[std::size_t (sector) + 1]++;
			}
	}
	const double voxel_width = pack.mPointCloudVoxelWidthInit;
	const double far_in_voxels = MathProc::inverse (voxel_width) * far_limit;
	const double radius = far_in_voxels * far_in_voxels * voxel_width;
	ret.mRadius = radius;
	// Only the sectors big enough are kept, in sector order.
	std::vector<__int64> kept_begin (static_cast<std::size_t> (azimuth_sectors), -1);
	__int64 kept_count = 0;
	for (__int64 s = 0; s < azimuth_sectors; s++)
		if (sector_size[std::size_t (s) + 1] >= pack.mHiddenPointRemovalMinPointNum) {
			ret.mSectorBegin.push_back (kept_count);
			kept_begin[std::size_t (s)] = kept_count;
			kept_count += sector_size[std::size_t (s) + 1];
		}
	ret.mSectorBegin.push_back (kept_count);
	// Hidden-point removal refuses a radius that is not positive, and only
	// the voxel width (not above zero, or infinite) leaves it so.
	if (kept_count > 0) {
		const double &r27x = radius;
		dynamic_assert_setting ("mPointCloudVoxelWidthInit", voxel_width, std::isfinite (r27x) && r27x > 0);
	}
	ret.mPoints.resize (std::size_t (kept_count));
	std::size_t k = 0;
	for (const std::vector<int> &block : found)
		for (const int j : block) {
			__int64 &at = kept_begin[std::size_t (sector_of[k++])];
			if (at >= 0)
				ret.mPoints[std::size_t (at++)] = j;
		}
	return ret;
}

// Per panorama the points it sees, in ascending order: what hidden-point
// removal keeps of its candidates, sector by sector. The panoramas go side
// by side; the candidates of each are tested in blocks and its sectors,
// the largest first, on every thread that is free, so a panorama's work
// ends soon after it starts and only the panoramas in progress hold their
// candidates.
inline std::vector<std::vector<int>> panoramas_visible (const SEARCH_PACK &pack) {
	const __int64 panorama_count = pack.mPanorama.length ();
	std::vector<std::vector<int>> ret (static_cast<std::size_t> (panorama_count));
	WorkerTeam::parallel_items (panorama_count, [&] (const __int64 &p) {
		const PANORAMA_SECTORS sectors = panorama_sectors (pack, p);
		std::vector<__int64> order (static_cast<std::size_t> (sectors.sector_count ()));
		std::iota (order.begin (), order.end (), __int64 (0));
		std::stable_sort (order.begin (), order.end (), [&sectors] (const __int64 &a, const __int64 &b) { return sectors.sector (a).size () > sectors.sector (b).size (); });
		std::vector<std::vector<int>> visible (order.size ());
		WorkerTeam::parallel_items (__int64 (order.size ()), [&] (const __int64 &k) {
			visible[std::size_t (k)] = sector_visible (pack, sectors.mCamera, sectors.mRadius, sectors.sector (order[std::size_t (k)]));
		});
		std::vector<int> &seen = ret[std::size_t (p)];
		std::size_t count = 0;
		for (const std::vector<int> &i : visible)
			count += i.size ();
		seen.reserve (count);
		for (const std::vector<int> &i : visible)
			seen.insert (seen.end (), i.begin (), i.end ());
		std::sort (seen.begin (), seen.end ());
	});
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
	// Positions are kept in 16 bits; points are counted as a bit set's
	// width, within 31 bits.
	dynamic_assert (panorama.length () <= 65536);
	const __int64 &width = point_count;
	dynamic_assert (width >= 0 && width < VAR32_MAX);
	ret = Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>> (point_count);
	WorkerTeam::with_team ([&] () {
		// Per panorama the points it sees; "sfm" data has no depth maps.
		std::vector<std::vector<int>> seen_points (static_cast<std::size_t> (panorama.length ()));
		if (!pack.mSfm) {
			Kelo::Private::image_codecs_prepare ();
			seen_points = panoramas_visible (pack);
		}
		// Each point's panoramas, in ascending order; a point that no
		// panorama sees takes the panoramas of its nearest points, repeats
		// kept.
		WorkerTeam::parallel_blocks (point_count, POINT_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
			std::vector<std::size_t> next (seen_points.size ());
			for (std::size_t p = 0; p < seen_points.size (); p++)
				next[p] = std::size_t (std::lower_bound (seen_points[p].begin (), seen_points[p].end (), int (begin)) - seen_points[p].begin ());
			std::vector<unsigned short> own;
			for (__int64 i = begin; i < end; i++) {
				own.clear ();
				for (std::size_t p = 0; p < seen_points.size (); p++)
					if (next[p] < seen_points[p].size () && seen_points[p][next[p]] == int (i)) {
						own.push_back ((unsigned short) p);
						next[p]++;
					}
				Kelo::Array<unsigned short, ARGC<-2>> &list = ret[i];
				if (!own.empty ()) {
					Kelo::Array<unsigned short, ARGC<-2>> seen (Kelo::LENGTH (own.size ()));
					std::copy (own.begin (), own.end (), seen.self ());
					list = std::move (seen);
					continue;
				}
				const __int64 neighbour_count = pack.mPointCloudAdjacentCount;
				const Vector<double> position = to_vector.invoke (cloud[i].mPoint, 1.0f);
				// no list for more neighbours than points: the search refuses
				// them, and the setting is the cause
				const auto nearest = ProcessFrame::blaming_setting ("mPointCloudAdjacentCount", neighbour_count, neighbour_count > point_count, [&] () {
					return pack.mKDTree.find_nns (position, neighbour_count, Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (std::min (neighbour_count, point_count)));
				});
				Kelo::Array<unsigned short, ARGC<-2>> sources (nearest.length ());
				for (__int64 k = 0; k < nearest.length (); k++) {
					const __int64 source = cloud[nearest[k].mP1].mPanoramaIndex;
					// the source panorama of a point is one of the list
					const __int64 &r11x = source;
					dynamic_assert (r11x >= 0 && r11x < panorama.length ());
					sources[k] = (unsigned short) source;
				}
				std::sort (sources.self (), sources.self () + sources.length ());
				list = std::move (sources);
			}
		});
	});
	return ret;
}

} // namespace PanoramaVisibility

} // namespace Ardan
