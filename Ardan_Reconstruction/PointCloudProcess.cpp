#include "PointCloudProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

void Implement::request_actions () {
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mOriginDepthmapPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudChunkJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudBin>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &setting_xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &setting_xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &xml = setting_xml.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (xml.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mBilateralSmoothNeighborhoodSizeSLAM = xml.child ("mBilateralSmoothNeighborhoodSizeSLAM"_u8).value (__int64 (60));
		mBilateralSmoothSharpnessAngleSLAM = xml.child ("mBilateralSmoothSharpnessAngleSLAM"_u8).value (60.0);
		mPointCloudUniformVoxelWidthSLAM = xml.child ("mPointCloudUniformVoxelWidthSLAM"_u8).value (0.02);
		mBilateralSmoothNeighborhoodSizeSfM = xml.child ("mBilateralSmoothNeighborhoodSizeSfM"_u8).value (__int64 (30));
		mBilateralSmoothSharpnessAngleSfM = xml.child ("mBilateralSmoothSharpnessAngleSfM"_u8).value (30.0);
		mPointCloudUniformVoxelWidthSfM = xml.child ("mPointCloudUniformVoxelWidthSfM"_u8).value (0.01);
		mPointCloudPreviewDownSampleSize = xml.child ("mPointCloudPreviewDownSampleSize"_u8).value (30.0);
		mFilterSearchNeighborhoodSize = xml.child ("mFilterSearchNeighborhoodSize"_u8).value (__int64 (30));
		mDeleteGoodNormalMinRatio = xml.child ("mDeleteGoodNormalMinRatio"_u8).value (0.4);
		mFilterPointCloudMinRatio = xml.child ("mFilterPointCloudMinRatio"_u8).value (0.01);
		mPointCloudUniformChunkMaxDepth = xml.child ("mPointCloudUniformChunkMaxDepth"_u8).value (__int64 (16));
		mPointCloudUniformChunkCapacity = xml.child ("mPointCloudUniformChunkCapacity"_u8).value (__int64 (5000000));
		mPointCloudSampleMaxCount = xml.child ("mPointCloudSampleMaxCount"_u8).value (__int64 (200000000));
		mFileWriterBufferSize = xml.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"caches/reconstruction"});
	});
}

} // namespace Ardan
