#include "PointCloudColorProcess.hpp"

#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = __DATE__;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = __TIME__;

// The chunk pass writes info.json, which the merge reads without asking for
// the pass: asked for first, the pass plays first.
void Implement::request_actions () {
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_CalculateColorC>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mSaveBigFilePLY>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &r1x = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &r1x] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &r2x = r1x.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (r2x.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mPanoramaDepthmapIdentity = r2x.child ("mPanoramaDepthmapIdentity"_u8).value (256.0);
		mFileWriterBufferSize = r2x.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
		mPanoramaImageYFovLimitL = r2x.child ("mPanoramaImageYFovLimitL"_u8).value (__int64 (180));
		mPanoramaImageYFovLimitH = r2x.child ("mPanoramaImageYFovLimitH"_u8).value (__int64 (360));
		mPanoramaImageUpAddDepth = r2x.child ("mPanoramaImageUpAddDepth"_u8).value (10.0);
		mPanoramaImageDepthMinLimit = r2x.child ("mPanoramaImageDepthMinLimit"_u8).value (0.2);
		mPointCloudAdjacentCount = r2x.child ("mPointCloudAdjacentCount"_u8).value (__int64 (8));
		mHiddenPointRemovalBlockNum = r2x.child ("mHiddenPointRemovalBlockNum"_u8).value (__int64 (360));
		mHiddenPointRemovalMinPointNum = r2x.child ("mHiddenPointRemovalMinPointNum"_u8).value (__int64 (40));
		mPanoramaVisibleDepthThreshold = r2x.child ("mPanoramaVisibleDepthThreshold"_u8).value (0.5);
		mPointCloudVoxelWidthInit = r2x.child ("mPointCloudVoxelWidthInit"_u8).value (0.01);
		mPointCloudAdjacentDistance = r2x.child ("mPointCloudAdjacentDistance"_u8).value (0.1);
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &r1x = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&r1x] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (r1x.mWorkingPath, {"results", "caches/resampling", "results/mesh", "results/laserData"});
	});
}

Implement::CON_mDynamicThreshold::CON_mDynamicThreshold (Kelo::SyntaxTree &tree) {
	const CON_mSetting &r1x = tree.stack (Kelo::ARGVAR<CON_mSetting>);
	const bool &r2x = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>).mHigh;
	tree.then ([this, &r1x, &r2x] () {
		ProcessFrame::log_node ("CON_mDynamicThreshold");
		mDynamicThreshold = r2x ? r1x.mPanoramaImageYFovLimitH : r1x.mPanoramaImageYFovLimitL;
	});
}

Implement::CON_mPanoramaImageYFovLimitCos::CON_mPanoramaImageYFovLimitCos (Kelo::SyntaxTree &tree) {
	const CON_mCommonInfo &r1x = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>);
	const CON_mDynamicThreshold &r2x = tree.stack (Kelo::ARGVAR<CON_mDynamicThreshold>);
	tree.then ([this, &r1x, &r2x] () {
		ProcessFrame::log_node ("CON_mPanoramaImageYFovLimitCos");
		// 1 / cy, or 0 for no rows
		const double r3x = Kelo::MathProc::inverse (double (r1x.mPanoramaResolution[1]));
		mPanoramaImageYFovLimitCos = Kelo::MathProc::cos (double (r2x.mDynamicThreshold) * r3x * 3.141592653589793);
	});
}

} // namespace Ardan
