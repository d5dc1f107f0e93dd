#pragma once

// The point cloud: the panoramas' depth maps merged, filtered and smoothed
// into one cloud and its files, computed by one node graph over the project
// folder.

#include "ProcessFrame.hpp"
#include "ProjectRecord.hpp"
#include "DatabaseLite.hpp"
#include "GeometryProc.hpp"
#include "KD_Tree.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Ardan {

class PointCloudProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudProcess::Private::Implement final : public ProcessImplement<Implement> {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;
	struct CON_mSetting;
	struct CON_mCommonInfo;
	struct CON_mPanoramaJson;
	struct SUB_mToVector;
	struct NDS_mPanorama;
	// the point record of the clouds and of caches/reconstruction/final.bin
	using NDS_mFinalPointCloud = FINAL_POINT_CLOUD_PACK;
	struct CON_mPanorama;
	struct CON_mProject;
	struct CON_mOriginPointCloud;
	struct CON_mOriginPointCloudMaskB;
	struct CON_mOriginPointCloudMaskBRange;
	struct CON_mSmoothPointCloud;
	struct NDS_mPointCloudChunk;
	struct NDS_mPointCloudChunkVoxel;
	struct NDS_mFinalPointCloudChunkData;
	struct CON_mSmoothPointCloudBoundingBox;
	struct CON_mSmoothPointCloudChunk;
	struct SUB_mSmoothPointCloudChunkVoxel;
	struct CON_mSmoothPointCloudMaskA;
	struct CON_mSmoothPointCloudMaskARange;
	struct CON_mMergedPointCloud;
	struct CON_mMergedPointCloudKDTree;
	struct CON_mMergedPointCloudMaskC;
	struct CON_mMergedPointCloudMaskCRange;
	struct CON_mFilterPointCloud;
	struct CON_mSurfacePointCloud;
	struct CON_mSurfacePointCloudBoundingBox;
	struct CON_mSurfacePointCloudChunk;
	struct SUB_mSurfacePointCloudChunkVoxel;
	struct CON_mSurfacePointCloudMaskA;
	struct CON_mSurfacePointCloudChunkRange;
	struct CON_mSurfacePointCloudMaskARange;
	struct CON_mFinalPointCloud;
	struct CON_mFinalPointCloudBoundingBox;
	struct CON_mFinalPointCloudChunk;
	struct CON_mFinalPointCloudChunkRange;
	struct CON_mFinalPointCloudChunkData;
	struct ACT_mProjectJson;
	struct ACT_mWorkingPath;
	struct ACT_mOriginDepthmapPly;
	struct ACT_mFinalPointCloudPly;
	struct ACT_mFinalPointCloudChunkJson;
	struct ACT_mFinalPointCloudBin;

	using CLOUD = Kelo::Array<NDS_mFinalPointCloud, Kelo::ARGC<-2>>;
	using INDEX_LIST = Kelo::Array<__int64, Kelo::ARGC<-2>>;
	using MASK = Kelo::BitSet<Kelo::ARGC<-2>>;
	// (minimum, maximum) on x, y and z
	using BOUNDING_BOX = Kelo::Array<Kelo::Array<double, Kelo::ARGC<2>>, Kelo::ARGC<3>>;
	using CHUNK_LIST = Kelo::ArrayList<NDS_mPointCloudChunk, Kelo::ARGC<-2>>;
	using VOXEL_LIST = Kelo::ArrayList<NDS_mPointCloudChunkVoxel, Kelo::ARGC<-2>>;
	using VOXEL_FUNCTION = Kelo::Function<VOXEL_LIST (const __int64 &)>;
	using CHUNK_RANGE = Kelo::Array<Kelo::ArrayList<__int64, Kelo::ARGC<-2>>, Kelo::ARGC<-2>>;
	using TO_VECTOR = Kelo::Function<Kelo::Vector<double> (const Kelo::Array<float, Kelo::ARGC<3>> &, const float &)>;

	// Which of the three chunk trees a shared step serves; it only selects
	// the names its checks report.
	enum class TREE { SMOOTH, SURFACE, FINAL };

	// Why a cloud holds no point, told around the failure of its empty box:
	// the first file that could not be read with its reason (an errno, or a
	// text), and what left no point.
	struct EMPTY_CLOUD_CAUSE {
		std::string mFile;
		int mError = 0;
		std::string mReason;
		std::string mDetail;

		void explain (Kelo::Exception &failure) const {
			if (!mFile.empty () && mError != 0)
				failure.about_file (mFile.c_str (), mError);
			else if (!mFile.empty ())
				failure.about_file (mFile.c_str (), mReason);
			if (!mDetail.empty ())
				failure.about (mDetail);
		}
	};

	static constexpr Kelo::Plain<char> BANNER = "PointCloudProcess:";
	static constexpr Kelo::Plain<char> TITLE = "PointCloudProcess (point cloud)";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "skip PointCloudProcess";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = false;
	// The items a parallel pass takes at a time: a multiple of 8, so passes
	// over a bit set never write one byte from two threads.
	static constexpr __int64 RUN_SIZE = __int64 (1) << 16;

	void request_actions ();

	// count in total as a percentage rounded to a tenth (0 of an empty total).
	static double count_percentage (const __int64 &count, const __int64 &total);

	// The box of the cloud's positions; NaN coordinates are passed over, and a
	// cloud with no number on an axis fails. Of equal extremes (0 and -0) the
	// first met stays, whatever the thread count.
	template <TREE KIND>
	static BOUNDING_BOX bounding_box (const CLOUD &cloud, const TO_VECTOR &to_vector);

	// The octree of cubic chunks round the world origin: each chunk below
	// capacity points, a chunk's points threaded through next, every point in
	// exactly one chunk. order (the final tree) gets the points chunk by chunk
	// and each chunk its begin and end in it. A split sorts its points into
	// the children on threads workers (below 1: every core); the lists are
	// the same for any count.
	template <TREE KIND>
	static void build_chunk_tree (const __int64 &max_depth, const __int64 &capacity, const CLOUD &cloud, const BOUNDING_BOX &box, CHUNK_LIST &chunks, INDEX_LIST &next, INDEX_LIST *order, const __int64 &threads = 0);

	// Structure-from-motion data: the type text is "sfm", exactly.
	static bool sfm_source (const Kelo::String<unsigned char, Kelo::ARGC<-2>> &vorna_type);

	// The voxel width the data source asks for.
	static double voxel_width (const CON_mSetting &setting, const Kelo::String<unsigned char, Kelo::ARGC<-2>> &vorna_type);

	// One point per occupied voxel of the chunk: the one nearest its voxel's
	// centre, the first met on a tie, in the order the voxels were met.
	static VOXEL_LIST chunk_voxels (const double &width, const CLOUD &cloud, const CHUNK_LIST &chunks, const INDEX_LIST &next, const __int64 &chunk);

	// The union of every chunk's voxel representatives (those chunk_voxels
	// gives), on threads workers: the voxels of all chunks are shared out
	// among them, so one large chunk uses them all. A count below 1 fails as
	// a worker pool's start does, naming mThreadConcurrency.
	static MASK voxel_mask (const __int64 &threads, const double &width, const CLOUD &cloud, const CHUNK_LIST &chunks, const INDEX_LIST &next);

	// The indices of the set bits, ascending (BitSet::range), on every core.
	static INDEX_LIST mask_range (const MASK &mask);

	// The records of source at index, in that order, copied on every core.
	static CLOUD gather_points (const CLOUD &source, const INDEX_LIST &index);

	// Each chunk's points in list order (those set in mask when there is one).
	static CHUNK_RANGE chunk_range (const CHUNK_LIST &chunks, const INDEX_LIST &next, const MASK *mask);

	// The records of source at index, in that order, with the count lines.
	static CLOUD select_points (const Kelo::Plain<char> &name, const CLOUD &source, const INDEX_LIST &index);

	// The share of the k nearest points (the point itself among them) whose
	// normal is on the side of the point's own.
	static double good_normal_ratio (const TO_VECTOR &to_vector, const CLOUD &cloud, const KD_Tree &tree, const __int64 &k, const __int64 &point);

	// The ratio below which a point goes: the floor, or the ratio at position
	// ratio of the sorted ones when that is larger; the position is kept in
	// the list whatever the setting.
	static double good_normal_threshold (Kelo::Array<double, Kelo::ARGC<-2>> sorted_copy, const double &floor, const double &position);

	// The points whose ratio reaches the threshold.
	static MASK good_normal_mask (const CLOUD &cloud, const Kelo::Array<double, Kelo::ARGC<-2>> &ratio, const double &threshold);

	// Bilateral smoothing of points with normals in place: every point
	// projected onto the surface of its k nearest neighbours. A point whose
	// projection is undefined keeps its position and normal. POINTS is a
	// vector of (CGAL point, CGAL vector) pairs over double Cartesian
	// coordinates.
	template <class POINTS>
	static void bilateral_smooth (POINTS &points, const std::uint32_t &k, const double &sharpness_angle);

	// The preview of every step-th point (the index truncated): x, y, z and
	// the normal as big-endian floats after an ASCII header.
	static void save_preview (const Kelo::String<char> &path, const CLOUD &cloud, const double &step);

	// The chunk list in a text of at most buffer_size bytes.
	static void save_chunk_json (const Kelo::String<char> &path, const Kelo::Array<NDS_mFinalPointCloudChunkData, Kelo::ARGC<-2>> &data, const __int64 &buffer_size);

	// Record i of the store is the point at order[i].
	static void save_records (const Kelo::String<char> &path, const CLOUD &cloud, const INDEX_LIST &order);
};

struct PointCloudProcess::Private::Implement::VAR_mWorkingPath : WorkingPathNode {
	using WorkingPathNode::WorkingPathNode;
};

struct PointCloudProcess::Private::Implement::CON_mSplitDataJson : SplitDataNode<VAR_mWorkingPath> {
	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree)
		: SplitDataNode (tree, "PointCloudProcess"_u8) {}
};

struct PointCloudProcess::Private::Implement::CON_mEnableProcess : EnableProcessNode<CON_mSplitDataJson> {
	using EnableProcessNode::EnableProcessNode;
};

struct PointCloudProcess::Private::Implement::CON_mSettingXml : SettingXmlNode<VAR_mWorkingPath> {
	explicit CON_mSettingXml (Kelo::SyntaxTree &tree)
		: SettingXmlNode (tree, "PointCloudProcess"_u8) {}
};


// The settings, each read from its key with its default; a key that is
// missing or unreadable keeps the default.
struct PointCloudProcess::Private::Implement::CON_mSetting {
	__int64 mThreadConcurrency;
	__int64 mBilateralSmoothNeighborhoodSizeSLAM;
	double mBilateralSmoothSharpnessAngleSLAM;
	double mPointCloudUniformVoxelWidthSLAM;
	__int64 mBilateralSmoothNeighborhoodSizeSfM;
	double mBilateralSmoothSharpnessAngleSfM;
	double mPointCloudUniformVoxelWidthSfM;
	double mPointCloudPreviewDownSampleSize;
	__int64 mFilterSearchNeighborhoodSize;
	double mDeleteGoodNormalMinRatio;
	double mFilterPointCloudMinRatio;
	__int64 mPointCloudUniformChunkMaxDepth;
	__int64 mPointCloudUniformChunkCapacity;
	__int64 mPointCloudSampleMaxCount;
	__int64 mFileWriterBufferSize;

	explicit CON_mSetting (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mCommonInfo : CommonInfoNode<CON_mSplitDataJson> {
	using CommonInfoNode::CommonInfoNode;
};

struct PointCloudProcess::Private::Implement::CON_mPanoramaJson : PanoramaJsonNode<VAR_mWorkingPath> {
	using PanoramaJsonNode::PanoramaJsonNode;
};

struct PointCloudProcess::Private::Implement::SUB_mToVector : ToVectorNode {
	using ToVectorNode::ToVectorNode;
};

// One panorama of caches/panorama.json.
struct PointCloudProcess::Private::Implement::NDS_mPanorama {
	Kelo::String<char, Kelo::ARGC<-2>> mName;
	// panorama frame to the scan, and back
	Kelo::Matrix<double> mPose;
	Kelo::Matrix<double> mPoseInverse;
	Kelo::Vector<double> mPosition;
	// the floor point under the camera, w = 1
	Kelo::Vector<double> mPuck;
	__int64 mGroup = 0;
	__int64 mSubgroup = 0;
	__int64 mDevice = 0;
	__int64 mSubdevice = 0;
	// the panoramas this one sees, by position
	Kelo::BitSet<Kelo::ARGC<-2>> mVisibles;
};

struct PointCloudProcess::Private::Implement::CON_mPanorama {
	Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> mPanorama;

	explicit CON_mPanorama (Kelo::SyntaxTree &tree);

	// The records of the list's "sweepLocations", in their order.
	static Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> read_list (const Kelo::JsonParser &json);
};

struct PointCloudProcess::Private::Implement::CON_mProject : ProjectNode<VAR_mWorkingPath> {
	explicit CON_mProject (Kelo::SyntaxTree &tree)
		: ProjectNode (tree, 0.7) {}
};

// Every point of every depth-map cloud that could be read, in the world frame.
struct PointCloudProcess::Private::Implement::CON_mOriginPointCloud {
	Kelo::Array<NDS_mFinalPointCloud, Kelo::ARGC<-2>> mOriginPointCloud;
	// why there is no point, when there is none
	EMPTY_CLOUD_CAUSE mEmptyCause;

	explicit CON_mOriginPointCloud (Kelo::SyntaxTree &tree);

	// The one critical section of the module's parallel loops.
	static std::mutex &critical_section () {
		static std::mutex ret;
		return ret;
	}

	// The depth-map frame to the world: the pose's rotation, through its
	// quaternion, after a half turn about z, then its translation.
	static Kelo::Matrix<double> world_transform (const Kelo::Matrix<double> &pose) {
		const auto quaternion_translation = GeometryProc::matrix_to_pose (pose);
		const double x = quaternion_translation[0];
		const double y = quaternion_translation[1];
		const double z = quaternion_translation[2];
		const double w = quaternion_translation[3];
		const double rotation[3][3] = {
			{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
			{2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
			{2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
		Kelo::Matrix<double> ret;
		for (__int64 i = 0; i < 4; i++)
			for (__int64 j = 0; j < 4; j++)
				ret.get (i, j) = i == j ? 1 : 0;
		// the half turn negates the first two columns
		for (__int64 i = 0; i < 3; i++) {
			ret.get (i, 0) = -rotation[i][0];
			ret.get (i, 1) = -rotation[i][1];
			ret.get (i, 2) = rotation[i][2];
			ret.get (i, 3) = quaternion_translation[4 + i];
		}
		return ret;
	}

	// The clouds read (p, cloud) gives for p = 0 .. count - 1, each already in
	// the world frame (false: nothing to add), merged: each cloud's points
	// form one block, the blocks in panorama order, whatever the thread count.
	// A point whose position does not fit a float is left out. capacity (p)
	// is the most points cloud p can have, from its header (below 0: p is not
	// read). The clouds are read in parallel; each is written into its own
	// slice of the records, so the slices' pages are first touched by their
	// writers, and released as soon as it is read. When points were left out,
	// the slices are closed up into records of the exact count.
	template <class CLOUD, class CAPACITY, class READ>
	static Kelo::Array<NDS_mFinalPointCloud, Kelo::ARGC<-2>> merge_clouds (const __int64 &count, CAPACITY &&capacity, READ &&read) {
		using RECORDS = Kelo::Array<NDS_mFinalPointCloud, Kelo::ARGC<-2>>;
		const std::size_t clouds_count = count > 0 ? std::size_t (count) : 0;
		std::vector<__int64> capacities (clouds_count, -1);
		ProcessFrame::parallel_items (count, [&] (const __int64 &p) {
			capacities[std::size_t (p)] = capacity (p);
		});
		// where each slice starts
		std::vector<__int64> offsets (clouds_count + 1, 0);
		for (std::size_t i = 0; i < clouds_count; i++) {
			const __int64 slice_size = capacities[i] > 0 ? capacities[i] : 0;
			const bool offsets_fit = !__builtin_add_overflow (offsets[i], slice_size, &offsets[i + 1]);
			dynamic_assert (offsets_fit);
		}
		// left unwritten: each reader writes (and first touches) its own slice
		const __int64 slices_size = offsets[clouds_count];
		RECORDS slices (slices_size, Kelo::UNWRITTEN ());
		// the points each cloud kept
		std::vector<__int64> kept (clouds_count, 0);
		ProcessFrame::parallel_items (count, [&] (const __int64 &p) {
			const std::size_t slice = std::size_t (p);
			if (capacities[slice] < 0)
				return;
			CLOUD cloud;
			if (!read (p, cloud))
				return;
			const auto &points = cloud.points_;
			const auto &normals = cloud.normals_;
			dynamic_assert (normals.size () == points.size ());
			const bool cloud_fits_slice = __int64 (points.size ()) <= capacities[slice];
			dynamic_assert (cloud_fits_slice);
			NDS_mFinalPointCloud *const records = slices.self ();
			__int64 iw = offsets[slice];
			for (std::size_t i = 0; i < points.size (); i++) {
				if (!fits_float (points[i]))
					continue;
				NDS_mFinalPointCloud &record = records[iw];
				record.mPanoramaIndex = p;
				for (int k = 0; k < 3; k++) {
					record.mPoint[k] = float (points[i] (k));
					record.mNormal[k] = float (normals[i] (k));
				}
				iw++;
			}
			kept[slice] = iw - offsets[slice];
		});
		__int64 kept_size = 0;
		for (const auto &i : kept)
			kept_size += i;
		if (kept_size == slices_size)
			return slices;
		// each slice's kept points, closed up
		RECORDS ret (kept_size, Kelo::UNWRITTEN ());
		std::vector<__int64> kept_offsets (clouds_count + 1, 0);
		for (std::size_t i = 0; i < clouds_count; i++)
			kept_offsets[i + 1] = kept_offsets[i] + kept[i];
		ProcessFrame::parallel_items (count, [&] (const __int64 &p) {
			const std::size_t slice = std::size_t (p);
			if (kept[slice] > 0)
				Kelo::BasicProc::copy_bytes (static_cast<void *> (ret.self () + kept_offsets[slice]), static_cast<const void *> (slices.self () + offsets[slice]), std::size_t (kept[slice]) * sizeof (NDS_mFinalPointCloud));
		});
		return ret;
	}

	// Each coordinate is finite as a float.
	template <class POINT>
	static bool fits_float (const POINT &point) noexcept {
		return std::isfinite (float (point (0))) && std::isfinite (float (point (1))) && std::isfinite (float (point (2)));
	}
};

// Mask B: at most mPointCloudSampleMaxCount origin points, evenly spread.
struct PointCloudProcess::Private::Implement::CON_mOriginPointCloudMaskB {
	Kelo::BitSet<Kelo::ARGC<-2>> mOriginPointCloudMaskB;

	explicit CON_mOriginPointCloudMaskB (Kelo::SyntaxTree &tree);
};

// The indices of the points mask B keeps, increasing.
struct PointCloudProcess::Private::Implement::CON_mOriginPointCloudMaskBRange {
	Kelo::Array<__int64, Kelo::ARGC<-2>> mOriginPointCloudMaskBRange;

	explicit CON_mOriginPointCloudMaskBRange (Kelo::SyntaxTree &tree);
};

// The origin points mask B keeps, in origin order.
struct PointCloudProcess::Private::Implement::CON_mSmoothPointCloud {
	Kelo::Array<NDS_mFinalPointCloud, Kelo::ARGC<-2>> mSmoothPointCloud;
	// why there is no point, when there is none: the origin cloud's cause,
	// or the sample cap
	EMPTY_CLOUD_CAUSE mEmptyCause;

	explicit CON_mSmoothPointCloud (Kelo::SyntaxTree &tree);
};

// One cube of a chunk tree and the points threaded from mFirst.
struct PointCloudProcess::Private::Implement::NDS_mPointCloudChunk {
	// the octant path, one digit per level below the root
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mNode;
	double mWidth = 0;
	Kelo::Vector<double> mCenter;
	// x min, x max, y min, y max, z min, z max of the points it may hold
	Kelo::Array<double, Kelo::ARGC<6>> mBound;
	__int64 mLength = 0;
	__int64 mFirst = -1;
	// the final tree: the chunk's entries [mBegin, mEnd) of mPointOrder
	__int64 mBegin = 0;
	__int64 mEnd = 0;
};

struct PointCloudProcess::Private::Implement::NDS_mPointCloudChunkVoxel {
	__int64 mPointIndex = 0;
	// from the voxel's centre, in voxel widths
	double mDistance = 0;
};

// One chunk of chunk.json.
struct PointCloudProcess::Private::Implement::NDS_mFinalPointCloudChunkData {
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mNode;
	double mWidth = 0;
	Kelo::Vector<double> mCenter;
	Kelo::Array<double, Kelo::ARGC<6>> mBound;
	__int64 mLength = 0;
	__int64 mBegin = 0;
	__int64 mEnd = 0;
};

struct PointCloudProcess::Private::Implement::CON_mSmoothPointCloudBoundingBox {
	BOUNDING_BOX mSmoothPointCloudBoundingBox;

	explicit CON_mSmoothPointCloudBoundingBox (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSmoothPointCloudChunk {
	CHUNK_LIST mSmoothPointCloudChunk;
	INDEX_LIST mPointNext;
	INDEX_LIST mPointChunk;

	explicit CON_mSmoothPointCloudChunk (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::SUB_mSmoothPointCloudChunkVoxel {
	VOXEL_FUNCTION mSmoothPointCloudChunkVoxel;
	// the voxel width the function uses
	double mVoxelWidth = 0;

	explicit SUB_mSmoothPointCloudChunkVoxel (Kelo::SyntaxTree &tree);
};

// Mask A of the smooth cloud: one point per voxel and chunk.
struct PointCloudProcess::Private::Implement::CON_mSmoothPointCloudMaskA {
	MASK mSmoothPointCloudMaskA;

	explicit CON_mSmoothPointCloudMaskA (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSmoothPointCloudMaskARange {
	INDEX_LIST mSmoothPointCloudMaskARange;

	explicit CON_mSmoothPointCloudMaskARange (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mMergedPointCloud {
	CLOUD mMergedPointCloud;

	explicit CON_mMergedPointCloud (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mMergedPointCloudKDTree {
	Kelo::AutoRef<KD_Tree> mMergedPointCloudKDTree;

	explicit CON_mMergedPointCloudKDTree (Kelo::SyntaxTree &tree);
};

// Mask C: the points whose neighbours' normals agree with their own.
struct PointCloudProcess::Private::Implement::CON_mMergedPointCloudMaskC {
	MASK mMergedPointCloudMaskC;

	explicit CON_mMergedPointCloudMaskC (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mMergedPointCloudMaskCRange {
	INDEX_LIST mMergedPointCloudMaskCRange;

	explicit CON_mMergedPointCloudMaskCRange (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFilterPointCloud {
	CLOUD mFilterPointCloud;

	explicit CON_mFilterPointCloud (Kelo::SyntaxTree &tree);
};

// The filtered cloud after bilateral smoothing, in its order.
struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloud {
	CLOUD mSurfacePointCloud;

	explicit CON_mSurfacePointCloud (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloudBoundingBox {
	BOUNDING_BOX mSurfacePointCloudBoundingBox;

	explicit CON_mSurfacePointCloudBoundingBox (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloudChunk {
	CHUNK_LIST mSurfacePointCloudChunk;
	INDEX_LIST mPointNext;
	INDEX_LIST mPointChunk;

	explicit CON_mSurfacePointCloudChunk (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::SUB_mSurfacePointCloudChunkVoxel {
	VOXEL_FUNCTION mSurfacePointCloudChunkVoxel;
	// the voxel width the function uses
	double mVoxelWidth = 0;

	explicit SUB_mSurfacePointCloudChunkVoxel (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloudMaskA {
	MASK mSurfacePointCloudMaskA;

	explicit CON_mSurfacePointCloudMaskA (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloudChunkRange {
	CHUNK_RANGE mSurfacePointCloudChunkRange;

	explicit CON_mSurfacePointCloudChunkRange (Kelo::SyntaxTree &tree);
};

// The points mask A keeps, chunk after chunk.
struct PointCloudProcess::Private::Implement::CON_mSurfacePointCloudMaskARange {
	INDEX_LIST mSurfacePointCloudMaskARange;

	explicit CON_mSurfacePointCloudMaskARange (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFinalPointCloud {
	CLOUD mFinalPointCloud;

	explicit CON_mFinalPointCloud (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFinalPointCloudBoundingBox {
	BOUNDING_BOX mFinalPointCloudBoundingBox;

	explicit CON_mFinalPointCloudBoundingBox (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFinalPointCloudChunk {
	CHUNK_LIST mFinalPointCloudChunk;
	INDEX_LIST mPointNext;
	INDEX_LIST mPointChunk;
	// every point, chunk by chunk: the record order of final.bin
	INDEX_LIST mPointOrder;

	explicit CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFinalPointCloudChunkRange {
	CHUNK_RANGE mFinalPointCloudChunkRange;

	explicit CON_mFinalPointCloudChunkRange (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mFinalPointCloudChunkData {
	Kelo::Array<NDS_mFinalPointCloudChunkData, Kelo::ARGC<-2>> mFinalPointCloudChunkData;

	explicit CON_mFinalPointCloudChunkData (Kelo::SyntaxTree &tree);
};

// The preview of every mPointCloudPreviewDownSampleSize-th origin point.
struct PointCloudProcess::Private::Implement::ACT_mOriginDepthmapPly {
	explicit ACT_mOriginDepthmapPly (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::ACT_mFinalPointCloudPly {
	explicit ACT_mFinalPointCloudPly (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::ACT_mFinalPointCloudChunkJson {
	explicit ACT_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::ACT_mFinalPointCloudBin {
	explicit ACT_mFinalPointCloudBin (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::ACT_mProjectJson : ProjectJsonNode<VAR_mWorkingPath, CON_mSetting, CON_mProject> {
	using ProjectJsonNode::ProjectJsonNode;
};

struct PointCloudProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
