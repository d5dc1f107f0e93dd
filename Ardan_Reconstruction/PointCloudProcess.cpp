#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = __DATE__;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = __TIME__;

void Implement::request_actions () {
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mOriginDepthmapPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudChunkJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudBin>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &r1x = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &r1x] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &r2x = r1x.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (r2x.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mBilateralSmoothNeighborhoodSizeSLAM = r2x.child ("mBilateralSmoothNeighborhoodSizeSLAM"_u8).value (__int64 (60));
		mBilateralSmoothSharpnessAngleSLAM = r2x.child ("mBilateralSmoothSharpnessAngleSLAM"_u8).value (60.0);
		mPointCloudUniformVoxelWidthSLAM = r2x.child ("mPointCloudUniformVoxelWidthSLAM"_u8).value (0.02);
		mBilateralSmoothNeighborhoodSizeSfM = r2x.child ("mBilateralSmoothNeighborhoodSizeSfM"_u8).value (__int64 (30));
		mBilateralSmoothSharpnessAngleSfM = r2x.child ("mBilateralSmoothSharpnessAngleSfM"_u8).value (30.0);
		mPointCloudUniformVoxelWidthSfM = r2x.child ("mPointCloudUniformVoxelWidthSfM"_u8).value (0.01);
		mPointCloudPreviewDownSampleSize = r2x.child ("mPointCloudPreviewDownSampleSize"_u8).value (30.0);
		mFilterSearchNeighborhoodSize = r2x.child ("mFilterSearchNeighborhoodSize"_u8).value (__int64 (30));
		mDeleteGoodNormalMinRatio = r2x.child ("mDeleteGoodNormalMinRatio"_u8).value (0.4);
		mFilterPointCloudMinRatio = r2x.child ("mFilterPointCloudMinRatio"_u8).value (0.01);
		mPointCloudUniformChunkMaxDepth = r2x.child ("mPointCloudUniformChunkMaxDepth"_u8).value (__int64 (16));
		mPointCloudUniformChunkCapacity = r2x.child ("mPointCloudUniformChunkCapacity"_u8).value (__int64 (5000000));
		mPointCloudSampleMaxCount = r2x.child ("mPointCloudSampleMaxCount"_u8).value (__int64 (200000000));
		mFileWriterBufferSize = r2x.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &r1x = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&r1x] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (r1x.mWorkingPath, {"caches/reconstruction"});
	});
}

} // namespace Ardan
