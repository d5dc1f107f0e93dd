// The settings records of the three processes: each key of the process's
// element of the merged setting files, with its built-in default.

#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

namespace Ardan {

using namespace Kelo::Literals;

// The constructor only requests the setting element and registers the body, and the fields are
// filled when the tree plays that body. The request comes first because the body reads through the
// reference it returns. When the process has no element in the setting files, the handle is on no
// node and each child lookup ends in the default written beside it.
ICPMatrixProcess::Private::Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &setting_xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &tree, &setting_xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &xml = setting_xml.mSettingXml;
		// The cap applies to the default as well: on 16 hardware threads the 64 becomes 16, while
		// a setting of 4 stays 4. Zero or a negative count passes through unchanged and is refused
		// only where a pool is started with it.
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (xml.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mHouseVPRansacThreshold = xml.child ("mHouseVPRansacThreshold"_u8).value (10.0);
		try {
			// The threshold is kept as a cosine too, so that an angle test can compare it with a
			// dot product of unit vectors. The absolute value folds angles beyond 90 degrees back:
			// 10 and 170 both give about 0.985. A larger angle up to 90 gives a smaller cosine, so
			// comparisons run the other way round.
			mHouseVPRansacThresholdCos = Kelo::MathProc::abs (Kelo::MathProc::cos (GeometryProc::degree_to_radian (mHouseVPRansacThreshold)));
		} catch (Kelo::Exception &failure) {
			// an angle without a cosine (infinite, not a number)
			failure.about (ProcessFrame::setting_text ("mHouseVPRansacThreshold", mHouseVPRansacThreshold));
			// Leaves the body before the release at its end, so the later fields are not read and
			// the setting document stays in its node.
			throw;
		}
		mHouseVPRansacInlierSampleLimit = xml.child ("mHouseVPRansacInlierSampleLimit"_u8).value (__int64 (100));
		mHouseVPRansacInlierLowPercent = xml.child ("mHouseVPRansacInlierLowPercent"_u8).value (50.0);
		mHousePCADeflectionAngle = xml.child ("mHousePCADeflectionAngle"_u8).value (0.0);
		mHouseVPDeflectionAngle = xml.child ("mHouseVPDeflectionAngle"_u8).value (0.0);
		mPanoramaImageWidthLimit = xml.child ("mPanoramaImageWidthLimit"_u8).value (__int64 (2048));
		mPanoramaImageHeightLimit = xml.child ("mPanoramaImageHeightLimit"_u8).value (__int64 (1024));
		mPanoramaImageCompress = xml.child ("mPanoramaImageCompress"_u8).value (__int64 (95));
		// The default sizes are all twice as wide as high, 2048 by 1024 here and 512 by 256 for
		// the depth map. Width and height are separate keys and nothing here ties them, so a
		// setting file that changes one should change the other.
		mPanoramaImageWidth = xml.child ("mPanoramaImageWidth"_u8).value (__int64 (2048));
		mPanoramaImageHeight = xml.child ("mPanoramaImageHeight"_u8).value (__int64 (1024));
		mPanoramaDepthmapWidth = xml.child ("mPanoramaDepthmapWidth"_u8).value (__int64 (512));
		mPanoramaDepthmapHeight = xml.child ("mPanoramaDepthmapHeight"_u8).value (__int64 (256));
		mPanoramaDepthmapMaxDepth = xml.child ("mPanoramaDepthmapMaxDepth"_u8).value (50.0);
		mPanoramaPuckShaftDefault = xml.child ("mPanoramaPuckShaftDefault"_u8).value (1.5);
		mPanoramaPuckWidth = xml.child ("mPanoramaPuckWidth"_u8).value (0.3);
		mPanoramaPuckRansacThreshold = xml.child ("mPanoramaPuckRansacThreshold"_u8).value (0.3);
		// 268435456 bytes are 256 MiB.
		mFileWriterBufferSize = xml.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
		// Must stay the last step: xml refers to the node's own document, which this call replaces
		// with an empty one. A key read after it would get its default whatever the setting file
		// says.
		ProcessFrame::release_setting_document<CON_mSettingXml> (tree);
	});
}

PointCloudProcess::Private::Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	const CON_mSettingXml &setting_xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &tree, &setting_xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &xml = setting_xml.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (xml.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		// The SLAM and SfM keys are independent sets of the same three values, and the SfM
		// defaults are half the SLAM ones: 30 against 60, 30.0 against 60.0 and 0.01 against 0.02.
		// Setting one set leaves the other at its defaults.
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
		// By default this is 40 times the chunk capacity above (40 x 5000000 = 200000000). The two
		// keys are read separately, so changing one does not scale the other.
		mPointCloudSampleMaxCount = xml.child ("mPointCloudSampleMaxCount"_u8).value (__int64 (200000000));
		mFileWriterBufferSize = xml.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
		// Every key has been copied into a field by now; a new key has to be read above this call.
		ProcessFrame::release_setting_document<CON_mSettingXml> (tree);
	});
}

PointCloudColorProcess::Private::Implement::CON_mSetting::CON_mSetting (Kelo::SyntaxTree &tree) {
	// Here xml is the node and document the parser inside it, whereas the two constructors above
	// use xml for the parser.
	const CON_mSettingXml &xml = tree.stack (Kelo::ARGVAR<CON_mSettingXml>);
	tree.then ([this, &tree, &xml] () {
		ProcessFrame::log_node ("CON_mSetting");
		const Kelo::XmlParser &document = xml.mSettingXml;
		mThreadConcurrency = ProcessFrame::cap_thread_concurrency (document.child ("mThreadConcurrency"_u8).value (__int64 (64)));
		mPanoramaDepthmapIdentity = document.child ("mPanoramaDepthmapIdentity"_u8).value (256.0);
		mFileWriterBufferSize = document.child ("mFileWriterBufferSize"_u8).value (__int64 (268435456));
		// The lower and upper limits are taken as they stand, with no check here that L is below
		// H.
		mPanoramaImageYFovLimitL = document.child ("mPanoramaImageYFovLimitL"_u8).value (__int64 (180));
		mPanoramaImageYFovLimitH = document.child ("mPanoramaImageYFovLimitH"_u8).value (__int64 (360));
		mPanoramaImageUpAddDepth = document.child ("mPanoramaImageUpAddDepth"_u8).value (10.0);
		mPanoramaImageDepthMinLimit = document.child ("mPanoramaImageDepthMinLimit"_u8).value (0.2);
		mPointCloudAdjacentCount = document.child ("mPointCloudAdjacentCount"_u8).value (__int64 (8));
		mHiddenPointRemovalBlockNum = document.child ("mHiddenPointRemovalBlockNum"_u8).value (__int64 (360));
		mHiddenPointRemovalMinPointNum = document.child ("mHiddenPointRemovalMinPointNum"_u8).value (__int64 (40));
		mPanoramaVisibleDepthThreshold = document.child ("mPanoramaVisibleDepthThreshold"_u8).value (0.5);
		mPointCloudVoxelWidthInit = document.child ("mPointCloudVoxelWidthInit"_u8).value (0.01);
		// Ten times the default voxel width above; a file that sets only one of the two changes
		// that ratio.
		mPointCloudAdjacentDistance = document.child ("mPointCloudAdjacentDistance"_u8).value (0.1);
		// Empties the parser that document refers to, so it follows the last read.
		ProcessFrame::release_setting_document<CON_mSettingXml> (tree);
	});
}

} // namespace Ardan
