#include "PointCloudColorProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

// The chunk pass writes info.json, which the merge reads without asking for
// the pass: asked for first, the pass plays first.
void Implement::request_actions () {
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_CalculateColorC>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mSaveBigFilePLY>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &document = xml.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (document.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mPanoramaDepthmapIdentity = document.child ("mPanoramaDepthmapIdentity"_u8).value (256.0);
		mFileWriterBufferSize = document.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
		mPanoramaImageYFovLimitL = document.child ("mPanoramaImageYFovLimitL"_u8).value (__int64 (180));
		mPanoramaImageYFovLimitH = document.child ("mPanoramaImageYFovLimitH"_u8).value (__int64 (360));
		mPanoramaImageUpAddDepth = document.child ("mPanoramaImageUpAddDepth"_u8).value (10.0);
		mPanoramaImageDepthMinLimit = document.child ("mPanoramaImageDepthMinLimit"_u8).value (0.2);
		mPointCloudAdjacentCount = document.child ("mPointCloudAdjacentCount"_u8).value (__int64 (8));
		mHiddenPointRemovalBlockNum = document.child ("mHiddenPointRemovalBlockNum"_u8).value (__int64 (360));
		mHiddenPointRemovalMinPointNum = document.child ("mHiddenPointRemovalMinPointNum"_u8).value (__int64 (40));
		mPanoramaVisibleDepthThreshold = document.child ("mPanoramaVisibleDepthThreshold"_u8).value (0.5);
		mPointCloudVoxelWidthInit = document.child ("mPointCloudVoxelWidthInit"_u8).value (0.01);
		mPointCloudAdjacentDistance = document.child ("mPointCloudAdjacentDistance"_u8).value (0.1);
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"results", "caches/resampling", "results/mesh", "results/laserData"});
	});
}

Implement::CON_mDynamicThreshold::CON_mDynamicThreshold (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (Kelo::ARGVAR<CON_mSetting>);
	const bool &high = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>).mHigh;
	tree.then ([this, &setting, &high] () {
		ProcessFrame::log_node ("CON_mDynamicThreshold");
		mDynamicThreshold = high ? setting.mPanoramaImageYFovLimitH : setting.mPanoramaImageYFovLimitL;
	});
}

Implement::CON_mPanoramaImageYFovLimitCos::CON_mPanoramaImageYFovLimitCos (Kelo::SyntaxTree &tree) {
	const CON_mCommonInfo &common = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>);
	const CON_mDynamicThreshold &threshold = tree.stack (Kelo::ARGVAR<CON_mDynamicThreshold>);
	tree.then ([this, &common, &threshold] () {
		ProcessFrame::log_node ("CON_mPanoramaImageYFovLimitCos");
		// 1 / cy, or 0 for no rows
		const double inverse_rows = Kelo::MathProc::inverse (double (common.mPanoramaResolution[1]));
		mPanoramaImageYFovLimitCos = Kelo::MathProc::cos (double (threshold.mDynamicThreshold) * inverse_rows * 3.141592653589793);
	});
}

} // namespace Ardan
