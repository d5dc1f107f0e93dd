#pragma once

// The point cloud: the panoramas' depth maps merged, filtered and smoothed
// into one cloud and its files, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"
#include "ProjectRecord.hpp"
#include "DatabaseLite.hpp"
#include "GeometryProc.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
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
	struct ACT_mProjectJson;
	struct ACT_mWorkingPath;

	static constexpr Kelo::Plain<char> BANNER = "PointCloudProcess:";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "skip PointCloudProcess";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = false;

	void request_actions ();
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

	explicit CON_mOriginPointCloud (Kelo::SyntaxTree &tree);

	// The one critical section of the module's parallel loops.
	static std::mutex &critical_section () {
		static std::mutex ret;
		return ret;
	}

	// The depth-map frame to the world: the pose's rotation, through its
	// quaternion, after a half turn about z, then its translation.
	static Kelo::Matrix<double> world_transform (const Kelo::Matrix<double> &pose) {
		const auto r1x = GeometryProc::matrix_to_pose (pose);
		const double x = r1x[0];
		const double y = r1x[1];
		const double z = r1x[2];
		const double w = r1x[3];
		const double r2x[3][3] = {
			{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
			{2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
			{2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
		Kelo::Matrix<double> ret;
		for (__int64 i = 0; i < 4; i++)
			for (__int64 j = 0; j < 4; j++)
				ret.get (i, j) = i == j ? 1 : 0;
		// the half turn negates the first two columns
		for (__int64 i = 0; i < 3; i++) {
			ret.get (i, 0) = -r2x[i][0];
			ret.get (i, 1) = -r2x[i][1];
			ret.get (i, 2) = r2x[i][2];
			ret.get (i, 3) = r1x[4 + i];
		}
		return ret;
	}

	// The clouds read (p, cloud) gives for p = 0 .. count - 1, each already in
	// the world frame (false: nothing to add), merged: each cloud's points
	// form one block, the blocks in panorama order, whatever the thread count.
	// A point whose position does not fit a float is left out.
	// capacity (p) is the most points cloud p can have, from its header (below
	// 0: p is not read). The slices these counts give are made while the
	// clouds are read in parallel, and each cloud is written into its own
	// slice and released as soon as it is read. When points were left out,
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
		// the records are made (and their pages touched) beside the first reads
		const __int64 slices_size = offsets[clouds_count];
		std::shared_future<RECORDS> slices_made;
		try {
			slices_made = std::async (std::launch::async, [slices_size] () { return RECORDS (slices_size); }).share ();
		} catch (const std::system_error &) {
			std::promise<RECORDS> made_here;
			made_here.set_value (RECORDS (slices_size));
			slices_made = made_here.get_future ().share ();
		}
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
			NDS_mFinalPointCloud *const records = const_cast<RECORDS &> (slices_made.get ()).self ();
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
		RECORDS &slices = const_cast<RECORDS &> (slices_made.get ());
		__int64 kept_size = 0;
		for (const auto &i : kept)
			kept_size += i;
		if (kept_size == slices_size)
			return std::move (slices);
		// each slice's kept points, closed up
		RECORDS ret (kept_size);
		std::vector<__int64> kept_offsets (clouds_count + 1, 0);
		for (std::size_t i = 0; i < clouds_count; i++)
			kept_offsets[i + 1] = kept_offsets[i] + kept[i];
		ProcessFrame::parallel_items (count, [&] (const __int64 &p) {
			const std::size_t slice = std::size_t (p);
			if (kept[slice] > 0)
				std::memcpy (static_cast<void *> (ret.self () + kept_offsets[slice]), static_cast<const void *> (slices.self () + offsets[slice]), std::size_t (kept[slice]) * sizeof (NDS_mFinalPointCloud));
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

	explicit CON_mSmoothPointCloud (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::ACT_mProjectJson : ProjectJsonNode<VAR_mWorkingPath, CON_mSetting, CON_mProject> {
	using ProjectJsonNode::ProjectJsonNode;
};

struct PointCloudProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
