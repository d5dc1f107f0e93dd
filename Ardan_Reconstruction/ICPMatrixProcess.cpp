#include "ICPMatrixProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "GeometryProc.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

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
	const CON_mSettingXml &setting_xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &setting_xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &xml = setting_xml.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (xml.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mHouseVPRansacThreshold = xml.child ("mHouseVPRansacThreshold"_u8).value (10.0);
		mHouseVPRansacThresholdCos = Kelo::MathProc::abs (Kelo::MathProc::cos (GeometryProc::degree_to_radian (mHouseVPRansacThreshold)));
		mHouseVPRansacInlierSampleLimit = xml.child ("mHouseVPRansacInlierSampleLimit"_u8).value (__int64 (100));
		mHouseVPRansacInlierLowPercent = xml.child ("mHouseVPRansacInlierLowPercent"_u8).value (50.0);
		mHousePCADeflectionAngle = xml.child ("mHousePCADeflectionAngle"_u8).value (0.0);
		mHouseVPDeflectionAngle = xml.child ("mHouseVPDeflectionAngle"_u8).value (0.0);
		mPanoramaImageWidthLimit = xml.child ("mPanoramaImageWidthLimit"_u8).value (__int64 (2048));
		mPanoramaImageHeightLimit = xml.child ("mPanoramaImageHeightLimit"_u8).value (__int64 (1024));
		mPanoramaImageCompress = xml.child ("mPanoramaImageCompress"_u8).value (__int64 (95));
		mPanoramaImageWidth = xml.child ("mPanoramaImageWidth"_u8).value (__int64 (2048));
		mPanoramaImageHeight = xml.child ("mPanoramaImageHeight"_u8).value (__int64 (1024));
		mPanoramaDepthmapWidth = xml.child ("mPanoramaDepthmapWidth"_u8).value (__int64 (512));
		mPanoramaDepthmapHeight = xml.child ("mPanoramaDepthmapHeight"_u8).value (__int64 (256));
		mPanoramaDepthmapMaxDepth = xml.child ("mPanoramaDepthmapMaxDepth"_u8).value (50.0);
		mPanoramaPuckShaftDefault = xml.child ("mPanoramaPuckShaftDefault"_u8).value (1.5);
		mPanoramaPuckWidth = xml.child ("mPanoramaPuckWidth"_u8).value (0.3);
		mPanoramaPuckRansacThreshold = xml.child ("mPanoramaPuckRansacThreshold"_u8).value (0.3);
		mFileWriterBufferSize = xml.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
	});
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"caches/reimages", "caches/floorplan", "results/mesh", "results/laserData"});
	});
}

} // namespace Ardan
