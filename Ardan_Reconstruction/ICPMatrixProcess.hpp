#pragma once

// House alignment: the panoramas' poses in the house frame and the files
// built from them, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"

namespace Ardan {

class ICPMatrixProcess {
public:
	struct Private {
		class Implement;
	};
};

class ICPMatrixProcess::Private::Implement final : public ProcessImplement<Implement> {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;
	struct CON_mSetting;
	struct ACT_mWorkingPath;

	static constexpr Kelo::Plain<char> BANNER = "ICPMatrixProcess:";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "skip ICPMatrixProcess";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = false;

	void request_actions ();
};

struct ICPMatrixProcess::Private::Implement::VAR_mWorkingPath : WorkingPathNode {
	using WorkingPathNode::WorkingPathNode;
};

struct ICPMatrixProcess::Private::Implement::CON_mSplitDataJson : SplitDataNode<VAR_mWorkingPath> {
	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree)
		: SplitDataNode (tree, "ICPMatrixProcess"_u8) {}
};

struct ICPMatrixProcess::Private::Implement::CON_mEnableProcess : EnableProcessNode<CON_mSplitDataJson> {
	using EnableProcessNode::EnableProcessNode;
};

struct ICPMatrixProcess::Private::Implement::CON_mSettingXml : SettingXmlNode<VAR_mWorkingPath> {
	explicit CON_mSettingXml (Kelo::SyntaxTree &tree)
		: SettingXmlNode (tree, "ICPMatrixProcess"_u8) {}
};


// The settings, each read from its key with its default (a key that is
// missing or unreadable keeps the default), and the cosine of the RANSAC
// threshold, which is not a key.
struct ICPMatrixProcess::Private::Implement::CON_mSetting {
	__int64 mThreadConcurrency;
	double mHouseVPRansacThreshold;
	double mHouseVPRansacThresholdCos;
	__int64 mHouseVPRansacInlierSampleLimit;
	double mHouseVPRansacInlierLowPercent;
	double mHousePCADeflectionAngle;
	double mHouseVPDeflectionAngle;
	__int64 mPanoramaImageWidthLimit;
	__int64 mPanoramaImageHeightLimit;
	__int64 mPanoramaImageCompress;
	__int64 mPanoramaImageWidth;
	__int64 mPanoramaImageHeight;
	__int64 mPanoramaDepthmapWidth;
	__int64 mPanoramaDepthmapHeight;
	double mPanoramaDepthmapMaxDepth;
	double mPanoramaPuckShaftDefault;
	double mPanoramaPuckWidth;
	double mPanoramaPuckRansacThreshold;
	__int64 mFileWriterBufferSize;

	explicit CON_mSetting (Kelo::SyntaxTree &tree);
};

struct ICPMatrixProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
