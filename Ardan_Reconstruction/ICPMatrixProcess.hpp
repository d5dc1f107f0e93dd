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
	struct CON_mVisionJson;
	struct CON_mVisionVersion;
	struct CON_mPanoramaViewDeviceSet;
	struct CON_mPanorama;
	struct NDS_mPanorama;
	struct CON_mPanoramaMainDevice;
	struct CON_mPanoramaXGroupSet;
	struct CON_mPanoramaVP;
	struct CON_mHouseVP;
	struct SUB_mGenerateRandomValue;
	struct CON_mAlwaysRefuseDeflection;
	struct CON_mHouseVPRansacSet;
	struct CON_mHouseVPSVDAxis;
	struct CON_mHouseVPMatrix;
	struct CON_mFloorGroupJson;
	struct NDS_mFloorGroupFix;
	struct CON_mFloorGroupFix;
	struct ACT_mUploadPart8Json;
	struct ACT_mFloorGroupFixJson;
	struct ACT_mWorkingPath;

	static constexpr Kelo::Plain<char> BANNER = "ICPMatrixProcess:";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "skip ICPMatrixProcess";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = false;

	// The pose record (rotation x, y, z, w, translation x, y, z) of entry
	// index's "pose"; a missing part reads as zeros.
	static Kelo::Array<double, Kelo::ARGC<7>> CON_mPanorama_read_pose (const Kelo::Array<Kelo::JsonParser, Kelo::ARGC<-2>> &array, const __int64 &index);

	// The document's version is exactly "2.0": it has a second panorama set.
	static bool is_version_2 (const Kelo::String<char, Kelo::ARGC<-2>> &version);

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

// caches/vision.json, parsed whole.
struct ICPMatrixProcess::Private::Implement::CON_mVisionJson {
	Kelo::JsonParser mVisionJson;

	explicit CON_mVisionJson (Kelo::SyntaxTree &tree);
};

// The document's "version" (empty when it is not a text).
struct ICPMatrixProcess::Private::Implement::CON_mVisionVersion {
	Kelo::String<char, Kelo::ARGC<-2>> mVisionVersion;

	explicit CON_mVisionVersion (Kelo::SyntaxTree &tree);
};

// Per set, each "id_view" to the index of the first entry that carries it.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaViewDeviceSet {
	Kelo::Set<Kelo::String<unsigned char, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mPanoramaViewDeviceSet;
	Kelo::Set<Kelo::String<unsigned char, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mPanoramaViewDeviceSet2;

	explicit CON_mPanoramaViewDeviceSet (Kelo::SyntaxTree &tree);
};

// One panorama of a set: a sweep entry of caches/vision.json.
struct ICPMatrixProcess::Private::Implement::NDS_mPanorama {
	// the image file's stem
	Kelo::String<char, Kelo::ARGC<-2>> mName;
	// the pose P (camera to scan) and its inverse
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mPose;
	// P (0, 0, 0, 1)
	Kelo::Vector<double> mPosition;
	__int64 mGroup = 0;
	__int64 mSubgroup = 0;
	// the first entry of the set with the same "id_view"
	__int64 mDevice = 0;
	__int64 mSubdevice = 0;
	__int64 mRoom = 0;
	// the devices this one sees, by device index
	Kelo::BitSet<Kelo::ARGC<-2>> mVisibles;
	__int64 mGgaStatusIndicator = 0;
	__int64 mGgaSatellitesCount = 0;
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mGgaLat;
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mGgaLon;
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mGgaAlt;
};

// The panorama records of both sets, group-fixed, with their visibility.
struct ICPMatrixProcess::Private::Implement::CON_mPanorama {
	Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> mPanorama;
	Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> mPanorama2;

	explicit CON_mPanorama (Kelo::SyntaxTree &tree);
};

// Per set, the panoramas of the main device.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaMainDevice {
	Kelo::BitSet<Kelo::ARGC<-2>> mPanoramaMainDevice;
	Kelo::BitSet<Kelo::ARGC<-2>> mPanoramaMainDevice2;

	explicit CON_mPanoramaMainDevice (Kelo::SyntaxTree &tree);
};

// Per set, the distinct group and subgroup numbers; a key's slot is its rank
// of first appearance.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaXGroupSet {
	Kelo::Set<__int64, Kelo::ARGC<-2>> mPanoramaGroupSet;
	Kelo::Set<__int64, Kelo::ARGC<-2>> mPanoramaSubgroupSet;
	Kelo::Set<__int64, Kelo::ARGC<-2>> mPanoramaGroupSet2;
	Kelo::Set<__int64, Kelo::ARGC<-2>> mPanoramaSubgroupSet2;

	explicit CON_mPanoramaXGroupSet (Kelo::SyntaxTree &tree);
};

// Per panorama of set 1, its three vanishing directions in its own frame;
// zero when it is not of the main device or its detection failed.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaVP {
	Kelo::Array<Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<3>>, Kelo::ARGC<-2>> mPanoramaVP;

	explicit CON_mPanoramaVP (Kelo::SyntaxTree &tree);
};

// Position i: panorama i's directions in the world, in one canonical order
// and sign (C the most vertical, A the most along x, A x B towards C).
struct ICPMatrixProcess::Private::Implement::CON_mHouseVP {
	Kelo::ArrayList<Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<3>>, Kelo::ARGC<-2>> mHouseVP;

	explicit CON_mHouseVP (Kelo::SyntaxTree &tree);
};

// The process-wide random sequence, each value below 2^31.
struct ICPMatrixProcess::Private::Implement::SUB_mGenerateRandomValue {
	Kelo::Function<__int64 ()> mGenerateRandomValue;

	explicit SUB_mGenerateRandomValue (Kelo::SyntaxTree &tree);
};

// The vertical axis must stay the world vertical ("adjustAxisZ" false).
struct ICPMatrixProcess::Private::Implement::CON_mAlwaysRefuseDeflection {
	bool mAlwaysRefuseDeflection = false;

	explicit CON_mAlwaysRefuseDeflection (Kelo::SyntaxTree &tree);
};

// Over the panoramas: the consensus set of the house-axis RANSAC, then an
// even sample of it.
struct ICPMatrixProcess::Private::Implement::CON_mHouseVPRansacSet {
	Kelo::Array<Kelo::BitSet<Kelo::ARGC<-2>>, Kelo::ARGC<2>> mHouseVPRansacSet;

	explicit CON_mHouseVPRansacSet (Kelo::SyntaxTree &tree);
};

// The house X axis, then the house Z axis, in the world.
struct ICPMatrixProcess::Private::Implement::CON_mHouseVPSVDAxis {
	Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<2>> mHouseVPSVDAxis;

	explicit CON_mHouseVPSVDAxis (Kelo::SyntaxTree &tree);
};

// The rotation from house to world whose columns are the house axes, and
// its inverse.
struct ICPMatrixProcess::Private::Implement::CON_mHouseVPMatrix {
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mHouseVPMatrix;

	explicit CON_mHouseVPMatrix (Kelo::SyntaxTree &tree);
};

// caches/floor_group.json when there is one: the names of the floors.
struct ICPMatrixProcess::Private::Implement::CON_mFloorGroupJson {
	Kelo::JsonParser mFloorGroupJson;

	explicit CON_mFloorGroupJson (Kelo::SyntaxTree &tree);
};

// One named floor: its subgroup's index in the set-1 subgroup set.
struct ICPMatrixProcess::Private::Implement::NDS_mFloorGroupFix {
	__int64 mSubgroupIndex = 0;
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mFloorName;
};

// The named floors that have panoramas; a record's position is its floor id.
struct ICPMatrixProcess::Private::Implement::CON_mFloorGroupFix {
	Kelo::ArrayList<NDS_mFloorGroupFix, Kelo::ARGC<-2>> mFloorGroupFix;

	explicit CON_mFloorGroupFix (Kelo::SyntaxTree &tree);
};

// caches/upload.part8.json: the fixed list of this part's published files.
struct ICPMatrixProcess::Private::Implement::ACT_mUploadPart8Json {
	explicit ACT_mUploadPart8Json (Kelo::SyntaxTree &tree);
};

// caches/floor_group_fix.json: the named floors with their ids.
struct ICPMatrixProcess::Private::Implement::ACT_mFloorGroupFixJson {
	explicit ACT_mFloorGroupFixJson (Kelo::SyntaxTree &tree);
};

struct ICPMatrixProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
