#include "ICPMatrixProcess.hpp"

#include "GeometryProc.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = __DATE__;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = __TIME__;

void Implement::request_actions () {
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWebVisionJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mSkyboxJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mPanoramaJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mHouseMatrixJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mPanoramaImages>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mOldVisiblesObj>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mNewVisiblesObj>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mUploadPart8Json>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFloorGroupFixJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWriteFloorPlanCAD>);
}

Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &r1x = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &r1x] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &r2x = r1x.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (r2x.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mHouseVPRansacThreshold = r2x.child ("mHouseVPRansacThreshold"_u8).value (10.0);
		mHouseVPRansacThresholdCos = Kelo::MathProc::abs (Kelo::MathProc::cos (GeometryProc::degree_to_radian (mHouseVPRansacThreshold)));
		mHouseVPRansacInlierSampleLimit = r2x.child ("mHouseVPRansacInlierSampleLimit"_u8).value (__int64 (100));
		mHouseVPRansacInlierLowPercent = r2x.child ("mHouseVPRansacInlierLowPercent"_u8).value (50.0);
		mHousePCADeflectionAngle = r2x.child ("mHousePCADeflectionAngle"_u8).value (0.0);
		mHouseVPDeflectionAngle = r2x.child ("mHouseVPDeflectionAngle"_u8).value (0.0);
		mPanoramaImageWidthLimit = r2x.child ("mPanoramaImageWidthLimit"_u8).value (__int64 (2048));
		mPanoramaImageHeightLimit = r2x.child ("mPanoramaImageHeightLimit"_u8).value (__int64 (1024));
		mPanoramaImageCompress = r2x.child ("mPanoramaImageCompress"_u8).value (__int64 (95));
		mPanoramaImageWidth = r2x.child ("mPanoramaImageWidth"_u8).value (__int64 (2048));
		mPanoramaImageHeight = r2x.child ("mPanoramaImageHeight"_u8).value (__int64 (1024));
		mPanoramaDepthmapWidth = r2x.child ("mPanoramaDepthmapWidth"_u8).value (__int64 (512));
		mPanoramaDepthmapHeight = r2x.child ("mPanoramaDepthmapHeight"_u8).value (__int64 (256));
		mPanoramaDepthmapMaxDepth = r2x.child ("mPanoramaDepthmapMaxDepth"_u8).value (50.0);
		mPanoramaPuckShaftDefault = r2x.child ("mPanoramaPuckShaftDefault"_u8).value (1.5);
		mPanoramaPuckWidth = r2x.child ("mPanoramaPuckWidth"_u8).value (0.3);
		mPanoramaPuckRansacThreshold = r2x.child ("mPanoramaPuckRansacThreshold"_u8).value (0.3);
		mFileWriterBufferSize = r2x.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &r1x = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&r1x] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (r1x.mWorkingPath, {"caches/reimages", "caches/floorplan", "results/mesh", "results/laserData"});
	});
}

} // namespace Ardan
