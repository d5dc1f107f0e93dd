#pragma once

// Colouring: the final cloud's points coloured from the panoramas, chunk by
// chunk, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"
#include "ProjectRecord.hpp"
#include "DatabaseLite.hpp"
#include "KD_Tree.hpp"

namespace Ardan {

class PointCloudColorProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudColorProcess::Private::Implement final : public ProcessImplement<Implement> {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;
	struct CON_mSetting;
	struct CON_mCommonInfo;
	struct CON_mPanoramaJson;
	struct CON_mDynamicThreshold;
	struct CON_mPanoramaImageYFovLimitCos;
	struct SUB_mToVector;
	struct NDS_mPanorama;
	struct NDS_mFinalPointCloudChunk;
	// the point record of caches/reconstruction/final.bin
	using NDS_mFinalPointCloud = FINAL_POINT_CLOUD_PACK;
	struct CON_mFinalPointCloudChunkJson;
	struct CON_mFinalPointCloudChunk;
	struct CON_mFinalPointCloud;
	struct CON_mFinalPointCloudKDTree;
	struct CON_mPanorama;
	struct CON_mFinalPointCloudOctalSearch;
	struct CON_mProject;
	struct ACT_mProjectJson;
	struct ACT_mWorkingPath;

	static constexpr Kelo::Plain<char> BANNER = "PointCloudColorProcess:";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = true;

	void request_actions ();
};

struct PointCloudColorProcess::Private::Implement::VAR_mWorkingPath : WorkingPathNode {
	using WorkingPathNode::WorkingPathNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSplitDataJson : SplitDataNode<VAR_mWorkingPath> {
	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree)
		: SplitDataNode (tree, "PointCloudColorProcess"_u8) {}
};

struct PointCloudColorProcess::Private::Implement::CON_mEnableProcess : EnableProcessNode<CON_mSplitDataJson> {
	using EnableProcessNode::EnableProcessNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSettingXml : SettingXmlNode<VAR_mWorkingPath> {
	explicit CON_mSettingXml (Kelo::SyntaxTree &tree)
		: SettingXmlNode (tree, "PointCloudColorProcess"_u8) {}
};


// The settings, each read from its key with its default; a key that is
// missing or unreadable keeps the default.
struct PointCloudColorProcess::Private::Implement::CON_mSetting {
	__int64 mThreadConcurrency;
	double mPanoramaDepthmapIdentity;
	__int64 mFileWriterBufferSize;
	__int64 mPanoramaImageYFovLimitL;
	__int64 mPanoramaImageYFovLimitH;
	double mPanoramaImageUpAddDepth;
	double mPanoramaImageDepthMinLimit;
	__int64 mPointCloudAdjacentCount;
	__int64 mHiddenPointRemovalBlockNum;
	__int64 mHiddenPointRemovalMinPointNum;
	double mPanoramaVisibleDepthThreshold;
	double mPointCloudVoxelWidthInit;
	double mPointCloudAdjacentDistance;

	explicit CON_mSetting (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mCommonInfo : CommonInfoNode<CON_mSplitDataJson> {
	using CommonInfoNode::CommonInfoNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mPanoramaJson : PanoramaJsonNode<VAR_mWorkingPath> {
	using PanoramaJsonNode::PanoramaJsonNode;
};

struct PointCloudColorProcess::Private::Implement::SUB_mToVector : ToVectorNode {
	using ToVectorNode::ToVectorNode;
};

// One panorama of caches/panorama.json.
struct PointCloudColorProcess::Private::Implement::NDS_mPanorama {
	Kelo::String<char, Kelo::ARGC<-2>> mName;
	// panorama frame to the scan, and back
	Kelo::Matrix<double> mPose;
	Kelo::Matrix<double> mPoseInverse;
	Kelo::Vector<double> mPosition;
	__int64 mGroup = 0;
	__int64 mSubgroup = 0;
	__int64 mDevice = 0;
	__int64 mSubdevice = 0;
	// the panoramas this one sees, by position
	Kelo::BitSet<Kelo::ARGC<-2>> mVisibles;
};

struct PointCloudColorProcess::Private::Implement::CON_mPanorama {
	Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> mPanorama;

	explicit CON_mPanorama (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mProject : ProjectNode<VAR_mWorkingPath> {
	explicit CON_mProject (Kelo::SyntaxTree &tree)
		: ProjectNode (tree, 0.8) {}
};

struct PointCloudColorProcess::Private::Implement::ACT_mProjectJson : ProjectJsonNode<VAR_mWorkingPath, CON_mSetting, CON_mProject> {
	using ProjectJsonNode::ProjectJsonNode;
};

// caches/reconstruction/chunk.json, parsed whole.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudChunkJson {
	Kelo::JsonParser mFinalPointCloudChunkJson;

	explicit CON_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree);
};

// One chunk of the final cloud: points mBegin to mEnd of final.bin.
struct PointCloudColorProcess::Private::Implement::NDS_mFinalPointCloudChunk {
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mNode;
	double mWidth = 0;
	Kelo::Vector<double> mCenter;
	// x_min, x_max, y_min, y_max, z_min, z_max
	Kelo::Array<double, Kelo::ARGC<6>> mBound;
	__int64 mLength = 0;
	__int64 mBegin = 0;
	__int64 mEnd = 0;
};

struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudChunk {
	Kelo::Buffer<NDS_mFinalPointCloudChunk, Kelo::ARGC<-2>> mFinalPointCloudChunk;
	// the points of all chunks
	__int64 mTotalLength = 0;

	explicit CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree);
};

// Every record of final.bin that a chunk covers, at its own index.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloud {
	Kelo::Buffer<NDS_mFinalPointCloud, Kelo::ARGC<-2>> mFinalPointCloud;

	explicit CON_mFinalPointCloud (Kelo::SyntaxTree &tree);
};

// The neighbour search over the final points' positions.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudKDTree {
	Kelo::AutoRef<KD_Tree> mFinalPointCloudKDTree;

	explicit CON_mFinalPointCloudKDTree (Kelo::SyntaxTree &tree);
};

// Per final point, the ascending positions in the panorama list of the
// panoramas that see it.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudOctalSearch {
	Kelo::Array<Kelo::Array<unsigned short, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mFinalPointCloudOctalSearch;

	explicit CON_mFinalPointCloudOctalSearch (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

// The field-of-view limit in panorama rows: the high one for "high" data.
struct PointCloudColorProcess::Private::Implement::CON_mDynamicThreshold {
	__int64 mDynamicThreshold;

	explicit CON_mDynamicThreshold (Kelo::SyntaxTree &tree);
};

// The cosine of the angle that the limit's rows cover in a panorama of cy rows.
struct PointCloudColorProcess::Private::Implement::CON_mPanoramaImageYFovLimitCos {
	double mPanoramaImageYFovLimitCos;

	explicit CON_mPanoramaImageYFovLimitCos (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
