#pragma once

// The point cloud: the panoramas' depth maps merged, filtered and smoothed
// into one cloud and its files, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"
#include "ProjectRecord.hpp"
#include "DatabaseLite.hpp"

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
};

struct PointCloudProcess::Private::Implement::CON_mProject : ProjectNode<VAR_mWorkingPath> {
	explicit CON_mProject (Kelo::SyntaxTree &tree)
		: ProjectNode (tree, 0.7) {}
};

struct PointCloudProcess::Private::Implement::ACT_mProjectJson : ProjectJsonNode<VAR_mWorkingPath, CON_mSetting, CON_mProject> {
	using ProjectJsonNode::ProjectJsonNode;
};

struct PointCloudProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
