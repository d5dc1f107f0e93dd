#pragma once

// Colouring: the final cloud's points coloured from the panoramas, chunk by
// chunk, computed by one node graph over the project folder.
//
// Its files (PointCloudColorProcess*.cpp), by stage:
//   .cpp              the actions' order, the folders, the field-of-view limit
//   _panorama.cpp     the panorama list
//   _chunks.cpp       the chunk list, the final points and their k-d tree
//   _readers.cpp      the readers of chunk.json, final.bin and info.json, and
//                     the chunk files' PLY header
//   _visibility.cpp   the visibility search's node; the search itself is in
//                     PanoramaVisibility.hpp
//   _neighbours.cpp   the neighbourhoods and the field-of-view test
//   _sampling.cpp     the samples and the panorama image cache
//   _blending.cpp     the colour per point from its samples
//   _resampling.cpp   the chunk pass and its PLY files
//   _merge.cpp        the merge of the chunk files into laser.ply
// ColouredPlyRecord.hpp holds the point record that the chunk pass writes and
// the merge reads; the settings are read in ProcessSettings.cpp.

#include "ProcessFrame.hpp"
#include "ProjectRecord.hpp"
#include "DatabaseLite.hpp"
#include "KD_Tree.hpp"
#include "kelo_images.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace Ardan {

// The decoded panorama images that the chunks of one chunk pass share.
// Between open and close an image is decoded once for every chunk that asks
// for it while another still uses it, and kept after its last use while the
// kept images that no chunk uses take at most the bound in bytes, the least
// recently used leaving first. Outside a pass every request decodes its own
// copy.
class PanoramaImageCache {
public:
	using IMAGE = Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>>;

	// An image in use: it stays decoded while the handle lives.
	class Handle {
	public:
		Handle (PanoramaImageCache *cache, const __int64 &index, std::shared_ptr<const IMAGE> image) noexcept
			: mCache (cache), mIndex (index), mImage (std::move (image)) {}

		Handle (const Handle &) = delete;
		Handle &operator= (const Handle &) = delete;

		~Handle () noexcept {
			if (mCache != nullptr)
				mCache->release (mIndex);
		}

		const IMAGE &image () const noexcept {
			return *mImage;
		}

	private:
		PanoramaImageCache *mCache;
		__int64 mIndex;
		std::shared_ptr<const IMAGE> mImage;
	};

	// A pass: the cache shares and keeps images while it lives, and drops
	// every kept image when it goes.
	class Pass {
	public:
		Pass (PanoramaImageCache &cache, const __int64 &bound)
			: mCache (cache) {
			mCache.open (bound);
		}

		Pass (const Pass &) = delete;
		Pass &operator= (const Pass &) = delete;

		~Pass () noexcept {
			mCache.close ();
		}

	private:
		PanoramaImageCache &mCache;
	};

	// The image of panorama index, decoded from path by load (path, image)
	// when it is not at hand; a failure to decode is thrown to every request
	// that waited for it.
	template <class LOAD>
	Handle image (const __int64 &index, const Kelo::String<char> &path, const LOAD &load) {
		return image (index, path, DECODE (&call_load<LOAD>, &load));
	}

private:
	using DECODE = std::pair<void (*) (const void *, const Kelo::String<char> &, IMAGE &), const void *>;

	struct ENTRY {
		std::shared_ptr<const IMAGE> mImage;
		bool mReady = false;
		__int64 mUsers = 0;
		__int64 mBytes = 0;
		__int64 mLastUse = 0;
	};

	template <class LOAD>
	static void call_load (const void *load, const Kelo::String<char> &path, IMAGE &image) {
		(*static_cast<const LOAD *> (load)) (path, image);
	}

	Handle image (const __int64 &index, const Kelo::String<char> &path, const DECODE &decode);

	void open (const __int64 &bound);

	void close () noexcept;

	void release (const __int64 &index) noexcept;

	// Drops kept images, the least recently used first, down to the bound;
	// the lock is held.
	void trim () noexcept;

	std::mutex mLock;
	std::condition_variable mDecoded;
	std::map<__int64, ENTRY> mEntries;
	bool mOpen = false;
	__int64 mBound = 0;
	// bytes of the decoded images that no chunk uses
	__int64 mKeptBytes = 0;
	__int64 mTick = 0;
};

class PointCloudColorProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudColorProcess::Private::Implement final : public ProcessImplement<Implement> {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;
	struct CON_mSetting;
	struct CON_mCommonInfo;
	struct CON_mPanoramaJson;
	struct CON_mDynamicThreshold;
	struct CON_mPanoramaImageYFovLimitCos;
	struct SUB_mToVector;
	struct NDS_mPanorama;
	struct NDS_mFinalPointCloudChunk;
	// the point record of caches/reconstruction/final.bin
	using NDS_mFinalPointCloud = FINAL_POINT_CLOUD_PACK;
	struct CON_mFinalPointCloudChunkJson;
	struct CON_mFinalPointCloudChunk;
	struct CON_mFinalPointCloud;
	struct CON_mFinalPointCloudKDTree;
	struct CON_mPanorama;
	struct CON_mFinalPointCloudOctalSearch;
	struct CON_mProject;
	struct ACT_mProjectJson;
	struct ACT_mWorkingPath;
	struct SUB_mAvailableFromMaskE;
	struct SUB_mVertexAbjinfo;
	struct SUB_mSphericalSamplerColor;
	struct SUB_mVertexColors;
	struct SUB_mCalculate_Color_DifferenceC;
	struct SUB_mConstructFunctionB;
	struct NDS_mInfoJson;
	struct CON_mReadInfoJson;
	struct ACT_CalculateColorC;
	struct ACT_mSaveBigFilePLY;

	// The per-chunk arrays of the colouring pass, indexed by the point's
	// place in its chunk. Colours keep the images' blue, green, red order.
	using POINTS = Kelo::Array<Kelo::Array<float, Kelo::ARGC<3>>, Kelo::ARGC<-2>>;
	using LISTS = Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<-2>>, Kelo::ARGC<-2>>;
	using COLOUR = Kelo::Array<unsigned char, Kelo::ARGC<3>>;
	using COLOURS = Kelo::Array<COLOUR, Kelo::ARGC<-2>>;
	using SAMPLES = Kelo::Array<COLOURS, Kelo::ARGC<-2>>;
	using COLOUR_IMAGE = Kelo::Image<COLOUR>;

	static constexpr Kelo::Plain<char> BANNER = "PointCloudColorProcess:";
	static constexpr Kelo::Plain<char> TITLE = "PointCloudColorProcess (colouring)";
	static constexpr Kelo::Plain<char> SKIP_TEXT = "";
	static const Kelo::Plain<char> BUILD_DATE;
	static const Kelo::Plain<char> BUILD_TIME;
	static constexpr bool ASKS_WORKING_PATH = true;

	void request_actions ();

	// The 14 header lines of a coloured PLY file of count points (binary
	// little-endian: position, normal, red, green, blue), terminated.
	static Kelo::String<unsigned char, Kelo::ARGC<-2>> compute_resampling_ply_header (const __int64 &count);

	// The coloured PLY file of the points whose bits are set, in ascending
	// order: the header, then per point its position, normal and colour.
	static Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> compute_resampling_ply_file (const POINTS &positions, const POINTS &normals, const COLOURS &colours, const Kelo::BitSet<Kelo::ARGC<-2>> &coloured);

	// Bit v set when point v has a panorama to colour it.
	static Kelo::BitSet<Kelo::ARGC<-2>> compute_colored_vertex_set (const POINTS &positions, const LISTS &panoramas);

	// The readers of the point cloud's and the chunk pass's files. Each
	// checks every count it reads against what the files hold before it
	// allocates for them.

	// The records of the "chunk" array of chunk.json and the sum of their
	// lengths.
	static void read_chunk_list (const Kelo::JsonParser &document, Kelo::Buffer<NDS_mFinalPointCloudChunk, Kelo::ARGC<-2>> &chunk, __int64 &total);

	// The records of final.bin that the chunks cover, each at its own index,
	// in a cloud of total points.
	static Kelo::Buffer<NDS_mFinalPointCloud, Kelo::ARGC<-2>> read_final_cloud (const Kelo::String<char> &path, const Kelo::Buffer<NDS_mFinalPointCloudChunk, Kelo::ARGC<-2>> &chunk, const __int64 &total);

	// The entries of the "info" array of info.json.
	static Kelo::Buffer<NDS_mInfoJson, Kelo::ARGC<-2>> read_info_json (const Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> &document);

	// The coloured PLY file of every listed chunk file of folder, their
	// records in list order.
	static Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> merge_chunk_files (const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, Kelo::ARGC<-2>> &info);

	// The same file saved whole as target, the records of chunk files in
	// the chunk pass's layout copied file to file.
	static void save_merged_chunk_files (const Kelo::String<char> &target, const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, Kelo::ARGC<-2>> &info);
};

struct PointCloudColorProcess::Private::Implement::VAR_mWorkingPath : WorkingPathNode {
	using WorkingPathNode::WorkingPathNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSplitDataJson : SplitDataNode<VAR_mWorkingPath> {
	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree)
		: SplitDataNode (tree, "PointCloudColorProcess"_u8) {}
};

struct PointCloudColorProcess::Private::Implement::CON_mEnableProcess : EnableProcessNode<CON_mSplitDataJson> {
	using EnableProcessNode::EnableProcessNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mSettingXml : SettingXmlNode<VAR_mWorkingPath> {
	explicit CON_mSettingXml (Kelo::SyntaxTree &tree)
		: SettingXmlNode (tree, "PointCloudColorProcess"_u8) {}
};


// The settings, each read from its key with its default; a key that is
// missing or unreadable keeps the default.
struct PointCloudColorProcess::Private::Implement::CON_mSetting {
	__int64 mThreadConcurrency;
	double mPanoramaDepthmapIdentity;
	__int64 mFileWriterBufferSize;
	__int64 mPanoramaImageYFovLimitL;
	__int64 mPanoramaImageYFovLimitH;
	double mPanoramaImageUpAddDepth;
	double mPanoramaImageDepthMinLimit;
	__int64 mPointCloudAdjacentCount;
	__int64 mHiddenPointRemovalBlockNum;
	__int64 mHiddenPointRemovalMinPointNum;
	double mPanoramaVisibleDepthThreshold;
	double mPointCloudVoxelWidthInit;
	double mPointCloudAdjacentDistance;

	explicit CON_mSetting (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mCommonInfo : CommonInfoNode<CON_mSplitDataJson> {
	using CommonInfoNode::CommonInfoNode;
};

struct PointCloudColorProcess::Private::Implement::CON_mPanoramaJson : PanoramaJsonNode<VAR_mWorkingPath> {
	using PanoramaJsonNode::PanoramaJsonNode;
};

struct PointCloudColorProcess::Private::Implement::SUB_mToVector : ToVectorNode {
	using ToVectorNode::ToVectorNode;
};

// One panorama of caches/panorama.json.
struct PointCloudColorProcess::Private::Implement::NDS_mPanorama {
	Kelo::String<char, Kelo::ARGC<-2>> mName;
	// panorama frame to the scan, and back
	Kelo::Matrix<double> mPose;
	Kelo::Matrix<double> mPoseInverse;
	Kelo::Vector<double> mPosition;
	__int64 mGroup = 0;
	__int64 mSubgroup = 0;
	__int64 mDevice = 0;
	__int64 mSubdevice = 0;
	// the panoramas this one sees, by position
	Kelo::BitSet<Kelo::ARGC<-2>> mVisibles;
};

struct PointCloudColorProcess::Private::Implement::CON_mPanorama {
	Kelo::Array<NDS_mPanorama, Kelo::ARGC<-2>> mPanorama;

	explicit CON_mPanorama (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mProject : ProjectNode<VAR_mWorkingPath> {
	explicit CON_mProject (Kelo::SyntaxTree &tree)
		: ProjectNode (tree, 0.8) {}
};

struct PointCloudColorProcess::Private::Implement::ACT_mProjectJson : ProjectJsonNode<VAR_mWorkingPath, CON_mSetting, CON_mProject> {
	using ProjectJsonNode::ProjectJsonNode;
};

// caches/reconstruction/chunk.json, parsed whole.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudChunkJson {
	Kelo::JsonParser mFinalPointCloudChunkJson;

	explicit CON_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree);
};

// One chunk of the final cloud: points mBegin to mEnd of final.bin.
struct PointCloudColorProcess::Private::Implement::NDS_mFinalPointCloudChunk {
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mNode;
	double mWidth = 0;
	Kelo::Vector<double> mCenter;
	// x_min, x_max, y_min, y_max, z_min, z_max
	Kelo::Array<double, Kelo::ARGC<6>> mBound;
	__int64 mLength = 0;
	__int64 mBegin = 0;
	__int64 mEnd = 0;
};

struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudChunk {
	Kelo::Buffer<NDS_mFinalPointCloudChunk, Kelo::ARGC<-2>> mFinalPointCloudChunk;
	// the points of all chunks
	__int64 mTotalLength = 0;

	explicit CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree);
};

// Every record of final.bin that a chunk covers, at its own index.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloud {
	Kelo::Buffer<NDS_mFinalPointCloud, Kelo::ARGC<-2>> mFinalPointCloud;

	explicit CON_mFinalPointCloud (Kelo::SyntaxTree &tree);
};

// The neighbour search over the final points' positions.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudKDTree {
	Kelo::AutoRef<KD_Tree> mFinalPointCloudKDTree;

	explicit CON_mFinalPointCloudKDTree (Kelo::SyntaxTree &tree);
};

// Per final point, the ascending positions in the panorama list of the
// panoramas that see it.
struct PointCloudColorProcess::Private::Implement::CON_mFinalPointCloudOctalSearch {
	Kelo::Array<Kelo::Array<unsigned short, Kelo::ARGC<-2>>, Kelo::ARGC<-2>> mFinalPointCloudOctalSearch;

	explicit CON_mFinalPointCloudOctalSearch (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::ACT_mWorkingPath {
	explicit ACT_mWorkingPath (Kelo::SyntaxTree &tree);
};

// The field-of-view limit in panorama rows: the high one for "high" data.
struct PointCloudColorProcess::Private::Implement::CON_mDynamicThreshold {
	__int64 mDynamicThreshold;

	explicit CON_mDynamicThreshold (Kelo::SyntaxTree &tree);
};

// The cosine of the angle that the limit's rows cover in a panorama of cy rows.
struct PointCloudColorProcess::Private::Implement::CON_mPanoramaImageYFovLimitCos {
	double mPanoramaImageYFovLimitCos;

	explicit CON_mPanoramaImageYFovLimitCos (Kelo::SyntaxTree &tree);
};

// Whether a direction in a panorama's frame lies outside the cone around
// its up axis that the field-of-view limit cuts off.
struct PointCloudColorProcess::Private::Implement::SUB_mAvailableFromMaskE {
	Kelo::Function<bool (const Kelo::Vector<double> &)> mAvailableFromMaskE;

	explicit SUB_mAvailableFromMaskE (Kelo::SyntaxTree &tree);
};

// For chunk i with its positions and normals: per point the nearer chunk
// points it is joined to (higher places only) and the panoramas that colour
// its neighbourhood, ascending.
struct PointCloudColorProcess::Private::Implement::SUB_mVertexAbjinfo {
	Kelo::Function<void (const __int64 &, const POINTS &, const POINTS &, LISTS &, LISTS &)> mVertexAbjinfo;

	explicit SUB_mVertexAbjinfo (Kelo::SyntaxTree &tree);
};

// The bilinear colour of an equirectangular image at (u, v): columns wrap
// around the seam, rows stop at the poles.
struct PointCloudColorProcess::Private::Implement::SUB_mSphericalSamplerColor {
	Kelo::Function<COLOUR (const COLOUR_IMAGE &, const double &, const double &)> mSphericalSamplerColor;

	explicit SUB_mSphericalSamplerColor (Kelo::SyntaxTree &tree);
};

// Per point of a chunk one colour sample from each panorama of its list;
// each needed image is decoded once.
struct PointCloudColorProcess::Private::Implement::SUB_mVertexColors {
	Kelo::Function<void (const POINTS &, const LISTS &, SAMPLES &)> mVertexColors;
	// the images the chunks of the chunk pass share
	mutable PanoramaImageCache mImages;

	explicit SUB_mVertexColors (Kelo::SyntaxTree &tree);
};

// The difference of samples i and j of point v, per channel, in units of
// the full byte range.
struct PointCloudColorProcess::Private::Implement::SUB_mCalculate_Color_DifferenceC {
	Kelo::Function<Kelo::Array<double, Kelo::ARGC<3>> (const SAMPLES &, __int64, __int64, __int64)> mCalculate_Color_DifferenceC;

	explicit SUB_mCalculate_Color_DifferenceC (Kelo::SyntaxTree &tree);
};

// One colour per point of a chunk from its samples, each sample offset by
// the least-squares solve that levels the panoramas against each other.
struct PointCloudColorProcess::Private::Implement::SUB_mConstructFunctionB {
	Kelo::Function<void (const LISTS &, const LISTS &, const SAMPLES &, COLOURS &)> mConstructFunctionB;

	explicit SUB_mConstructFunctionB (Kelo::SyntaxTree &tree);
};

// One chunk file of caches/resampling/info.json.
struct PointCloudColorProcess::Private::Implement::NDS_mInfoJson {
	Kelo::String<char, Kelo::ARGC<-2>> mFile;
	__int64 mId = 0;
	__int64 mCount = 0;
};

struct PointCloudColorProcess::Private::Implement::CON_mReadInfoJson {
	Kelo::Buffer<NDS_mInfoJson, Kelo::ARGC<-2>> mReadInfoJson;

	explicit CON_mReadInfoJson (Kelo::SyntaxTree &tree);
};

// The chunk pass: every chunk's coloured points as
// caches/resampling/Resampling_<i>.ply, and info.json listing them.
struct PointCloudColorProcess::Private::Implement::ACT_CalculateColorC {
	explicit ACT_CalculateColorC (Kelo::SyntaxTree &tree);
};

// results/laserData/laser.ply: every listed chunk file's records.
struct PointCloudColorProcess::Private::Implement::ACT_mSaveBigFilePLY {
	explicit ACT_mSaveBigFilePLY (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
