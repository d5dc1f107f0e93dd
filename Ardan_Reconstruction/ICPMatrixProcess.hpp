#pragma once

// House alignment: the panoramas' poses in the house frame and the files
// built from them, computed by one node graph over the project folder.

#include "ProcessFrame.hpp"
#include "RayintBvhtree.hpp"
#include "kelo_images.hpp"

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
	struct NDS_mPanoramaPos;
	struct CON_mPanoramaPos;
	struct CON_mHouseMatrixJson;
	struct CON_mHouseMatrix_mOldMatrix;
	struct CON_mHouseMatrix_mNewMatrix;
	struct CON_mHouseMatrix;
	struct CON_mMeshfixVertex;
	struct CON_mMeshfixVertexBVHTree;
	struct NDS_mDrawPinholeDepthmap;
	struct SUB_mDrawPinholeDepthmap;
	struct SUB_mTextureSamplerDepth;
	struct NDS_mDrawSphericalDepthmap;
	struct CON_mPanoramaDepthmap;
	struct CON_mPanoramaPuckVertex;
	struct NDS_mPanoramaPuckGroup;
	struct CON_mPanoramaPuckGroup;
	struct CON_mPanoramaPuckRansacSet;
	struct CON_mPanoramaPuckShaft;
	struct CON_mPanoramaPuck;
	struct CON_mVisiblesObjColor;
	struct CON_mFloorGroupJson;
	struct NDS_mFloorGroupFix;
	struct CON_mFloorGroupFix;
	struct ACT_mUploadPart8Json;
	struct ACT_mFloorGroupFixJson;
	struct ACT_mWorkingPath;
	struct ACT_mWebVisionJson;
	struct ACT_mSkyboxJson;
	struct ACT_mPanoramaJson;
	struct ACT_mHouseMatrixJson;
	struct ACT_mHouseMatrixJson_mEnable;
	struct ACT_mPanoramaImages;
	struct ACT_mOldVisiblesObj;
	struct ACT_mNewVisiblesObj;
	struct ACT_mWriteFloorPlanCAD;

	static constexpr Kelo::Plain<char> BANNER = "ICPMatrixProcess:";
	static constexpr Kelo::Plain<char> TITLE = "ICPMatrixProcess (house alignment)";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "skip ICPMatrixProcess";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = false;

	// The pose record (rotation x, y, z, w, translation x, y, z) of entry
	// index's "pose"; a missing part reads as zeros.
	static Kelo::Array<double, Kelo::ARGC<7>> CON_mPanorama_read_pose (const Kelo::Array<Kelo::JsonParser, Kelo::ARGC<-2>> &array, const __int64 &index);

	// The document's version is exactly "2.0": it has a second panorama set.
	static bool is_version_2 (const Kelo::String<char, Kelo::ARGC<-2>> &version);

	// The stored matrix of a house_matrix.json document: four rows of four
	// numbers, an affine last row and a determinant away from zero.
	static Kelo::Matrix<double> read_house_matrix (const Kelo::JsonParser &document);

	// The new house matrix: the axes' rotation, moved to the centre of the
	// cameras' box and turned a quarter when the box is longer along y.
	static Kelo::Matrix<double> compose_house_matrix (const Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> &rotation, const Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> &panorama);

	// The panorama image at file as the vanishing-point detector takes it:
	// resized to exactly cx by cy pixels, enlarged as well as reduced.
	static Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> CON_mPanoramaVP_load_image (const Kelo::String<char> &file, const __int64 &cx, const __int64 &cy);

	// The pixels of a cx by cy image, 0 when a side is negative (no such
	// image is made) and the largest count when the product overflows.
	static __int64 image_pixel_count (const __int64 &cx, const __int64 &cy);

	// The cube face a direction passes through: {axis, slot}, or {-1, -1}.
	static Kelo::Array<__int64, Kelo::ARGC<2>> select_cube_face (const Kelo::Vector<double> &direction);

	// The rotation from the view of cube face slot to the panorama.
	static Kelo::Matrix<double> cube_face_rotation (const __int64 &slot);

	// Casts one ray per pixel of the view through the tree: the distance to
	// the nearest hit, 0 for a miss or a hit beyond max_depth.
	static void draw_pinhole_depthmap (const RayintBvhtree &tree, const double &max_depth, NDS_mDrawPinholeDepthmap &view);

	// One panorama's depth job: draws its six cube views (prepared with their
	// matrices and images), cleans them and samples the spherical map from them.
	static void render_spherical_depthmap (const Kelo::Function<void (NDS_mDrawPinholeDepthmap &)> &draw, const Kelo::Function<double (const Kelo::Bitmap<double> &, const double &, const double &)> &sampler, const double &max_depth, NDS_mDrawPinholeDepthmap *const (&views)[6], NDS_mDrawSphericalDepthmap &record);

	// Over the candidate points (the set bits of below), the most of them
	// within threshold in height of one drawn candidate, as point indices.
	static Kelo::BitSet<Kelo::ARGC<-2>> puck_consensus (const Kelo::ArrayList<Kelo::Vector<double>, Kelo::ARGC<-2>> &points, const Kelo::BitSet<Kelo::ARGC<-2>> &below, const double &threshold, const Kelo::Function<__int64 ()> &random);

	// Bilinear between the four pixel centres around (x, y), clamped to the image.
	static double sample_depth (const Kelo::Bitmap<double> &image, const double &x, const double &y);

	// The vision.txt copy under laserData: a second name of the same file, or
	// the same bytes where the file system refuses links.
	static void link_or_copy (const Kelo::String<char> &link, const Kelo::String<char> &existing, const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> &data);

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

// A panorama's pose in the house frame and its published group numbers.
struct ICPMatrixProcess::Private::Implement::NDS_mPanoramaPos {
	__int64 mGroupIndex = 0;
	__int64 mSubgroupIndex = 0;
	// W = H^-1 P and W^-1
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mAlignedPose;
	// W (0, 0, 0, 1)
	Kelo::Vector<double> mAlignedPosition;
};

// Per set, the aligned pose of every panorama record.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPos {
	Kelo::Array<NDS_mPanoramaPos, Kelo::ARGC<-2>> mPanoramaPos;
	Kelo::Array<NDS_mPanoramaPos, Kelo::ARGC<-2>> mPanoramaPos2;

	explicit CON_mPanoramaPos (Kelo::SyntaxTree &tree);
};

// caches/floorplan/house_matrix.json when there is one.
struct ICPMatrixProcess::Private::Implement::CON_mHouseMatrixJson {
	Kelo::JsonParser mHouseMatrixJson;

	explicit CON_mHouseMatrixJson (Kelo::SyntaxTree &tree);
};

// The stored house matrix and its inverse.
struct ICPMatrixProcess::Private::Implement::CON_mHouseMatrix_mOldMatrix {
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mOldMatrix;

	explicit CON_mHouseMatrix_mOldMatrix (Kelo::SyntaxTree &tree);
};

// A house matrix built from the house axes, and its inverse.
struct ICPMatrixProcess::Private::Implement::CON_mHouseMatrix_mNewMatrix {
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mNewMatrix;

	explicit CON_mHouseMatrix_mNewMatrix (Kelo::SyntaxTree &tree);
};

// The house matrix {H, H^-1}: the stored one, else a new one when a main
// device exists, else the identity; the flag says it was built in this run.
struct ICPMatrixProcess::Private::Implement::CON_mHouseMatrix {
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mHouseMatrix;
	bool mHouseMatrixEnable = false;

	explicit CON_mHouseMatrix (Kelo::SyntaxTree &tree);
};

// caches/floorplan/meshfix.obj in the house frame: its points and triangles.
struct ICPMatrixProcess::Private::Implement::CON_mMeshfixVertex {
	Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> mMeshfixVertex;
	Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> mMeshfixFace;

	explicit CON_mMeshfixVertex (Kelo::SyntaxTree &tree);
};

// The ray-cast tree over the mesh; empty without a vertex or a face.
struct ICPMatrixProcess::Private::Implement::CON_mMeshfixVertexBVHTree {
	Kelo::AutoRef<RayintBvhtree> mMeshfixVertexBVHTree;

	explicit CON_mMeshfixVertexBVHTree (Kelo::SyntaxTree &tree);
};

// One square pinhole view and its depth image.
struct ICPMatrixProcess::Private::Implement::NDS_mDrawPinholeDepthmap {
	// view to house, and back
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mViewMatrix;
	// view to homogeneous image, and back
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mProjectionMatrix;
	Kelo::Bitmap<double> mDepthmap;
};

// Fills a view's depth image: the distance along each pixel's ray to the
// mesh, 0 for a miss or a hit beyond the depth limit.
struct ICPMatrixProcess::Private::Implement::SUB_mDrawPinholeDepthmap {
	Kelo::Function<void (NDS_mDrawPinholeDepthmap &)> mDrawPinholeDepthmap;

	explicit SUB_mDrawPinholeDepthmap (Kelo::SyntaxTree &tree);
};

// Bilinear depth at image coordinates (x, y).
struct ICPMatrixProcess::Private::Implement::SUB_mTextureSamplerDepth {
	Kelo::Function<double (const Kelo::Bitmap<double> &, const double &, const double &)> mTextureSamplerDepth;

	explicit SUB_mTextureSamplerDepth (Kelo::SyntaxTree &tree);
};

// One panorama's spherical depth map and its aligned pose.
struct ICPMatrixProcess::Private::Implement::NDS_mDrawSphericalDepthmap {
	Kelo::Array<Kelo::Matrix<double>, Kelo::ARGC<2>> mPoseMatrix;
	Kelo::Bitmap<double> mDepthmap;
};

// Per set, the spherical depth map of every main-device panorama.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaDepthmap {
	Kelo::Array<NDS_mDrawSphericalDepthmap, Kelo::ARGC<-2>> mPanoramaDepthmap;
	Kelo::Array<NDS_mDrawSphericalDepthmap, Kelo::ARGC<-2>> mPanoramaDepthmap2;

	explicit CON_mPanoramaDepthmap (Kelo::SyntaxTree &tree);
};

// Per set and panorama, the house-frame points the depth map sees near the nadir.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPuckVertex {
	Kelo::Array<Kelo::ArrayList<Kelo::Vector<double>, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mPanoramaPuckVertex;
	Kelo::Array<Kelo::ArrayList<Kelo::Vector<double>, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mPanoramaPuckVertex2;

	explicit CON_mPanoramaPuckVertex (Kelo::SyntaxTree &tree);
};

// A panorama's puck points above and below its camera.
struct ICPMatrixProcess::Private::Implement::NDS_mPanoramaPuckGroup {
	Kelo::BitSet<Kelo::ARGC<-2>> mAbove;
	Kelo::BitSet<Kelo::ARGC<-2>> mBelow;
};

struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPuckGroup {
	Kelo::Array<NDS_mPanoramaPuckGroup, Kelo::ARGC<-2>> mPanoramaPuckGroup;
	Kelo::Array<NDS_mPanoramaPuckGroup, Kelo::ARGC<-2>> mPanoramaPuckGroup2;

	explicit CON_mPanoramaPuckGroup (Kelo::SyntaxTree &tree);
};

// Per set and panorama, the points below the camera on one horizontal plane
// (RANSAC), and the set the height is measured from.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPuckRansacSet {
	Kelo::Array<Kelo::Array<Kelo::BitSet<Kelo::ARGC<-2>>, Kelo::ARGC<2>>, Kelo::ARGC<-2>> mPanoramaPuckRansacSet;
	Kelo::Array<Kelo::Array<Kelo::BitSet<Kelo::ARGC<-2>>, Kelo::ARGC<2>>, Kelo::ARGC<-2>> mPanoramaPuckRansacSet2;

	explicit CON_mPanoramaPuckRansacSet (Kelo::SyntaxTree &tree);
};

// Per set, the camera heights of the panoramas with a floor plane.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPuckShaft {
	Kelo::ArrayList<double, Kelo::ARGC<-2>> mPanoramaPuckShaft;
	Kelo::ArrayList<double, Kelo::ARGC<-2>> mPanoramaPuckShaft2;

	explicit CON_mPanoramaPuckShaft (Kelo::SyntaxTree &tree);
};

// Per set and panorama, the floor point under its device's camera.
struct ICPMatrixProcess::Private::Implement::CON_mPanoramaPuck {
	Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> mPanoramaPuck;
	Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> mPanoramaPuck2;

	explicit CON_mPanoramaPuck (Kelo::SyntaxTree &tree);
};

// One random colour per group, and each panorama's colour position.
struct ICPMatrixProcess::Private::Implement::CON_mVisiblesObjColor {
	Kelo::ArrayList<Kelo::Array<unsigned char, Kelo::ARGC<3>>, Kelo::ARGC<-2>> mVisiblesObjColor;
	Kelo::Set<__int64, Kelo::ARGC<-2>> mVisiblesObjColorIndex;

	explicit CON_mVisiblesObjColor (Kelo::SyntaxTree &tree);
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

// results/vision.txt and its second name results/laserData/vision.txt.
struct ICPMatrixProcess::Private::Implement::ACT_mWebVisionJson {
	explicit ACT_mWebVisionJson (Kelo::SyntaxTree &tree);
};

// caches/skybox.json: every panorama of the version's set.
struct ICPMatrixProcess::Private::Implement::ACT_mSkyboxJson {
	explicit ACT_mSkyboxJson (Kelo::SyntaxTree &tree);
};

// caches/panorama.json: every panorama of set 1.
struct ICPMatrixProcess::Private::Implement::ACT_mPanoramaJson {
	explicit ACT_mPanoramaJson (Kelo::SyntaxTree &tree);
};

// Writes caches/floorplan/house_matrix.json only for a matrix built anew.
struct ICPMatrixProcess::Private::Implement::ACT_mHouseMatrixJson {
	explicit ACT_mHouseMatrixJson (Kelo::SyntaxTree &tree);
};

struct ICPMatrixProcess::Private::Implement::ACT_mHouseMatrixJson_mEnable {
	explicit ACT_mHouseMatrixJson_mEnable (Kelo::SyntaxTree &tree);
};

// caches/reimages/<uuid>.jpg at one size and quality.
struct ICPMatrixProcess::Private::Implement::ACT_mPanoramaImages {
	explicit ACT_mPanoramaImages (Kelo::SyntaxTree &tree);
};

// caches/floorplan/old.visibles.obj: the cameras where the vision document puts them.
struct ICPMatrixProcess::Private::Implement::ACT_mOldVisiblesObj {
	explicit ACT_mOldVisiblesObj (Kelo::SyntaxTree &tree);
};

// caches/floorplan/new.visibles.obj: the cameras in the house frame.
struct ICPMatrixProcess::Private::Implement::ACT_mNewVisiblesObj {
	explicit ACT_mNewVisiblesObj (Kelo::SyntaxTree &tree);
};

// results/laserData/floorplan_cad.json and results/floorplan_cad.json.
struct ICPMatrixProcess::Private::Implement::ACT_mWriteFloorPlanCAD {
	explicit ACT_mWriteFloorPlanCAD (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
