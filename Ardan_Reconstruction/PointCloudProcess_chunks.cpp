// The chunk trees of the smooth, surface and final clouds: their boxes, the
// octrees of cubic chunks, the voxel representatives of a chunk, the voxel
// masks A, the per-chunk index lists and the chunk records.

#include "ConsistencyProc.hpp"
#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

// The three checks of a box, each naming its node's value.
template <Implement::TREE KIND>
void check_box (const Implement::BOUNDING_BOX &box) {
	if constexpr (KIND == Implement::TREE::SMOOTH) {
		const auto &mSmoothPointCloudBoundingBox = box;
		dynamic_assert (mSmoothPointCloudBoundingBox[0][0] <= mSmoothPointCloudBoundingBox[0][1]);
		dynamic_assert (mSmoothPointCloudBoundingBox[1][0] <= mSmoothPointCloudBoundingBox[1][1]);
		dynamic_assert (mSmoothPointCloudBoundingBox[2][0] <= mSmoothPointCloudBoundingBox[2][1]);
	} else if constexpr (KIND == Implement::TREE::SURFACE) {
		const auto &mSurfacePointCloudBoundingBox = box;
		dynamic_assert (mSurfacePointCloudBoundingBox[0][0] <= mSurfacePointCloudBoundingBox[0][1]);
		dynamic_assert (mSurfacePointCloudBoundingBox[1][0] <= mSurfacePointCloudBoundingBox[1][1]);
		dynamic_assert (mSurfacePointCloudBoundingBox[2][0] <= mSurfacePointCloudBoundingBox[2][1]);
	} else {
		const auto &mFinalPointCloudBoundingBox = box;
		dynamic_assert (mFinalPointCloudBoundingBox[0][0] <= mFinalPointCloudBoundingBox[0][1]);
		dynamic_assert (mFinalPointCloudBoundingBox[1][0] <= mFinalPointCloudBoundingBox[1][1]);
		dynamic_assert (mFinalPointCloudBoundingBox[2][0] <= mFinalPointCloudBoundingBox[2][1]);
	}
}

// A chunk can be split only while its name has room for one more digit.
template <Implement::TREE KIND>
void check_depth (const __int64 &kx, const std::vector<Implement::NDS_mPointCloudChunk> &tree, const __int64 &iy) {
	if constexpr (KIND == Implement::TREE::SMOOTH) {
		const auto &mSmoothPointCloudChunk = tree;
		dynamic_assert (kx < mSmoothPointCloudChunk[iy].mNode.size ());
	} else if constexpr (KIND == Implement::TREE::SURFACE) {
		const auto &mSurfacePointCloudChunk = tree;
		dynamic_assert (kx < mSurfacePointCloudChunk[iy].mNode.size ());
	} else {
		const auto &mFinalPointCloudChunk = tree;
		dynamic_assert (kx < mFinalPointCloudChunk[iy].mNode.size ());
	}
}

// A voxel's cell as the three floored coordinates, kept as doubles: exact for
// any scale, so a tiny voxel width cannot overflow an integer key.
struct VOXEL_KEY {
	double mCell[3];

	bool operator== (const VOXEL_KEY &that) const noexcept {
		return mCell[0] == that.mCell[0] && mCell[1] == that.mCell[1] && mCell[2] == that.mCell[2];
	}
};

struct VOXEL_KEY_HASH {
	std::size_t operator() (const VOXEL_KEY &key) const noexcept {
		std::uint64_t hash = 1469598103934665603ull;
		for (const double &i : key.mCell) {
			// -0 and 0 are one cell
			const double cell = i == 0 ? 0.0 : i;
			std::uint64_t bits = 0;
			std::memcpy (&bits, &cell, sizeof (bits));
			hash = (hash ^ bits) * 1099511628211ull;
			hash ^= hash >> 29;
		}
		return std::size_t (hash);
	}
};

} // namespace

double Implement::count_percentage (const __int64 &count, const __int64 &total) {
	const double inverse = Kelo::MathProc::inverse (double (total));
	const double share = double (count) * inverse * 100;
	return double (Kelo::MathProc::truncate ((share + 0.05) * 10)) * 0.1;
}

template <Implement::TREE KIND>
Implement::BOUNDING_BOX Implement::bounding_box (const CLOUD &cloud, const TO_VECTOR &to_vector) {
	BOUNDING_BOX ret;
	for (__int64 k = 0; k < 3; k++) {
		ret[k][0] = std::numeric_limits<double>::infinity ();
		ret[k][1] = -std::numeric_limits<double>::infinity ();
	}
	for (__int64 i = 0; i < cloud.length (); i++) {
		const Kelo::Vector<double> position = to_vector.invoke (cloud[i].mPoint, 1.0f);
		for (__int64 k = 0; k < 3; k++) {
			if (ret[k][0] > position[k])
				ret[k][0] = position[k];
			if (ret[k][1] < position[k])
				ret[k][1] = position[k];
		}
	}
	check_box<KIND> (ret);
	return ret;
}

template <Implement::TREE KIND>
void Implement::build_chunk_tree (const __int64 &max_depth, const __int64 &capacity, const CLOUD &cloud, const BOUNDING_BOX &box, CHUNK_LIST &chunks, INDEX_LIST &next, INDEX_LIST *order) {
	const __int64 count = cloud.length ();
	dynamic_assert_setting ("mPointCloudUniformChunkMaxDepth", max_depth, max_depth >= 0);
	// Any two single-precision points lie in different cells 320 levels
	// below the root: a deeper limit keeps 320 (each name has room for it).
	const __int64 depth_limit = std::min (max_depth, __int64 (320));
	std::vector<NDS_mPointCloudChunk> tree;
	tree.reserve (64);
	{
		NDS_mPointCloudChunk root;
		root.mNode = Kelo::String<unsigned char, ARGC<-2>> (depth_limit);
		double reach = 0;
		for (__int64 k = 0; k < 3; k++)
			for (__int64 j = 0; j < 2; j++)
				reach = std::max (reach, std::abs (box[k][j]));
		root.mWidth = 2 * reach;
		root.mCenter = Kelo::Vector<double> (0, 0, 0, 1);
		for (__int64 k = 0; k < 3; k++) {
			root.mBound[2 * k] = box[k][0];
			root.mBound[2 * k + 1] = box[k][1];
		}
		root.mLength = count;
		root.mFirst = count > 0 ? 0 : -1;
		tree.push_back (std::move (root));
	}
	// A chunk holds fewer points than its capacity: below 1 not even an empty
	// one does, at 1 no point fits. Every chunk would be split down to the
	// depth limit before that failed; it fails at once, naming the setting.
	if (capacity <= 0 || (capacity == 1 && count > 0)) {
		try {
			check_depth<KIND> (tree[0].mNode.size (), tree, 0);
		} catch (Kelo::Exception &failure) {
			failure.about (ProcessFrame::setting_text ("mPointCloudUniformChunkCapacity", capacity));
			throw;
		}
	}
	next = INDEX_LIST (count);
	for (__int64 i = 0; i < count; i++)
		next[i] = i + 1 < count ? i + 1 : -1;
	std::vector<__int64> owner (std::size_t (count), 0);
	std::vector<__int64> pending;
	if (tree[0].mLength >= capacity)
		pending.push_back (0);
	while (!pending.empty ()) {
		const __int64 parent = pending.back ();
		pending.pop_back ();
		const __int64 depth = tree[std::size_t (parent)].mNode.length ();
		check_depth<KIND> (depth, tree, parent);
		for (__int64 octant = 0; octant < 8; octant++) {
			const NDS_mPointCloudChunk &split = tree[std::size_t (parent)];
			NDS_mPointCloudChunk child;
			child.mNode = split.mNode;
			child.mNode.get (depth) = (unsigned char) ('0' + octant);
			child.mWidth = split.mWidth / 2;
			const double step = split.mWidth / 4;
			double centre[3];
			for (__int64 k = 0; k < 3; k++) {
				const bool upper = ((octant >> k) & 1) != 0;
				centre[k] = split.mCenter[k] + (upper ? step : -step);
				child.mBound[2 * k] = upper ? split.mCenter[k] : split.mBound[2 * k];
				child.mBound[2 * k + 1] = upper ? split.mBound[2 * k + 1] : split.mCenter[k];
			}
			child.mCenter = Kelo::Vector<double> (centre[0], centre[1], centre[2], 1);
			child.mFirst = -1;
			child.mLength = 0;
			const __int64 position = __int64 (tree.size ());
			for (__int64 i = split.mFirst; i != -1; i = next[i]) {
				if (owner[std::size_t (i)] != parent)
					continue;
				bool inside = true;
				for (__int64 k = 0; k < 3 && inside; k++) {
					const double coordinate = double (cloud[i].mPoint[k]);
					inside = child.mBound[2 * k] <= coordinate && coordinate <= child.mBound[2 * k + 1];
				}
				if (!inside)
					continue;
				owner[std::size_t (i)] = position;
				child.mLength++;
			}
			const bool full = child.mLength >= capacity;
			tree.push_back (std::move (child));
			if (full)
				pending.push_back (position);
		}
		// Every point finds a child: lost points would break the chunk counts.
		NDS_mPointCloudChunk &split = tree[std::size_t (parent)];
		__int64 point = split.mFirst;
		while (point != -1) {
			const __int64 following = next[point];
			const bool point_fits_a_child = owner[std::size_t (point)] != parent;
			dynamic_assert (point_fits_a_child);
			NDS_mPointCloudChunk &holder = tree[std::size_t (owner[std::size_t (point)])];
			next[point] = holder.mFirst;
			holder.mFirst = point;
			point = following;
		}
		split.mFirst = -1;
		split.mLength = 0;
	}
	__int64 kept = 0;
	for (const auto &i : tree)
		if (i.mLength > 0)
			kept++;
	chunks = CHUNK_LIST (kept);
	__int64 offset = 0;
	for (auto &i : tree) {
		if (i.mLength == 0)
			continue;
		if (order != nullptr) {
			i.mBegin = offset;
			offset += i.mLength;
			i.mEnd = offset;
		}
		chunks.add (std::move (i));
	}
	if (order == nullptr)
		return;
	*order = INDEX_LIST (count);
	__int64 filled = 0;
	for (__int64 c = 0; c < chunks.length (); c++)
		for (__int64 i = chunks[c].mFirst; i != -1; i = next[i])
			(*order)[filled++] = i;
	dynamic_assert (filled == count);
}

bool Implement::sfm_source (const Kelo::String<unsigned char, ARGC<-2>> &vorna_type) {
	return vorna_type.length () == 3 && vorna_type.get (0) == 's' && vorna_type.get (1) == 'f' && vorna_type.get (2) == 'm';
}

double Implement::voxel_width (const CON_mSetting &setting, const Kelo::String<unsigned char, ARGC<-2>> &vorna_type) {
	const bool sfm = sfm_source (vorna_type);
	const double width = sfm ? setting.mPointCloudUniformVoxelWidthSfM : setting.mPointCloudUniformVoxelWidthSLAM;
	dynamic_assert_setting (sfm ? "mPointCloudUniformVoxelWidthSfM" : "mPointCloudUniformVoxelWidthSLAM", width, width > 0 && std::isfinite (width));
	return width;
}

Implement::VOXEL_LIST Implement::chunk_voxels (const double &width, const CLOUD &cloud, const CHUNK_LIST &chunks, const INDEX_LIST &next, const __int64 &chunk) {
	const NDS_mPointCloudChunk &cube = chunks[chunk];
	const double scale = std::abs (width) < 2.220446049250313e-16 ? 0.0 : 1 / width;
	// room for every point, or for a square of voxels across the cube
	const double across = scale * cube.mWidth > 0 ? std::ceil (scale * cube.mWidth) : std::trunc (scale * cube.mWidth);
	const double square = across * across;
	const __int64 room = std::isfinite (square) && square < double (cube.mLength) ? std::max (__int64 (square), __int64 (0)) : cube.mLength;
	VOXEL_LIST ret (room);
	std::unordered_map<VOXEL_KEY, __int64, VOXEL_KEY_HASH> cells;
	cells.reserve (std::size_t (room));
	for (__int64 i = cube.mFirst; i != -1; i = next[i]) {
		const auto &point = cloud[i].mPoint;
		VOXEL_KEY key;
		double squared = 0;
		for (int k = 0; k < 3; k++) {
			const double scaled = scale * double (point[k]);
			key.mCell[k] = std::floor (scaled);
			const double offset = scaled - key.mCell[k] - 0.5;
			squared += offset * offset;
		}
		const double distance = std::sqrt (squared);
		const auto found = cells.try_emplace (key, 0);
		if (found.second) {
			found.first->second = ret.add (NDS_mPointCloudChunkVoxel {i, distance});
			continue;
		}
		NDS_mPointCloudChunkVoxel &held = ret[found.first->second];
		if (distance < held.mDistance)
			held = NDS_mPointCloudChunkVoxel {i, distance};
	}
	return ret;
}

Implement::MASK Implement::voxel_mask (const __int64 &threads, const __int64 &count, const __int64 &chunk_count, const VOXEL_FUNCTION &voxels) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	std::vector<unsigned char> kept (std::size_t (std::max (count, __int64 (0))), 0);
	const Kelo::WorkThread<__int64> pool;
	ProcessFrame::start_pool (pool, threads, [&kept, &voxels] (const __int64 &chunk) {
		const VOXEL_LIST chosen = voxels.invoke (chunk);
		for (__int64 i = 0; i < chosen.length (); i++) {
			const __int64 index = chosen[i].mPointIndex;
			dynamic_assert (index >= 0 && index < __int64 (kept.size ()));
			kept[std::size_t (index)] = 1;
		}
	});
	const INDEX_LIST items = INDEX_LIST::make (0, chunk_count);
	console.debug (Kelo::Plain<char> ("async processing "), chunk_count);
	const Kelo::TimePoint start = Kelo::TimePoint::now ();
	pool.post_all (items);
	pool.join ();
	pool.stop ();
	console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	MASK ret (count);
	for (__int64 i = 0; i < count; i++)
		if (kept[std::size_t (i)] != 0)
			ret.add (i);
	const __int64 removed = count - ret.length ();
	console.debug (Kelo::Plain<char> ("removal points count = "), removed, Kelo::Plain<char> (" ("), count_percentage (removed, count), Kelo::Plain<char> ("%)"));
	return ret;
}

Implement::CHUNK_RANGE Implement::chunk_range (const CHUNK_LIST &chunks, const INDEX_LIST &next, const MASK *mask) {
	CHUNK_RANGE ret (chunks.length ());
	for (__int64 c = 0; c < chunks.length (); c++) {
		const NDS_mPointCloudChunk &cube = chunks[c];
		ret[c] = Kelo::ArrayList<__int64, ARGC<-2>> (cube.mLength);
		for (__int64 i = cube.mFirst; i != -1; i = next[i])
			if (mask == nullptr || bool ((*mask)[i]))
				ret[c].add (i);
	}
	return ret;
}

Implement::CLOUD Implement::select_points (const Kelo::Plain<char> &name, const CLOUD &source, const INDEX_LIST &index) {
	ProcessFrame::log_node (name);
	CLOUD ret (index.length ());
	for (__int64 j = 0; j < index.length (); j++)
		ret[j] = source[index[j]];
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	console.debug (Kelo::Plain<char> ("total points count = "), source.length ());
	console.debug (Kelo::Plain<char> ("rest points count = "), index.length (), Kelo::Plain<char> (" ("), count_percentage (index.length (), source.length ()), Kelo::Plain<char> ("%)"));
	return ret;
}

template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::SMOOTH> (const CLOUD &, const TO_VECTOR &);
template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::SURFACE> (const CLOUD &, const TO_VECTOR &);
template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::FINAL> (const CLOUD &, const TO_VECTOR &);
template void Implement::build_chunk_tree<Implement::TREE::SMOOTH> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *);
template void Implement::build_chunk_tree<Implement::TREE::SURFACE> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *);
template void Implement::build_chunk_tree<Implement::TREE::FINAL> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *);

// The nodes of the three trees.

Implement::CON_mSmoothPointCloudBoundingBox::CON_mSmoothPointCloudBoundingBox (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudBoundingBox");
		mSmoothPointCloudBoundingBox = bounding_box<TREE::SMOOTH> (cloud, to_vector);
	});
}

Implement::CON_mSurfacePointCloudBoundingBox::CON_mSurfacePointCloudBoundingBox (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudBoundingBox");
		mSurfacePointCloudBoundingBox = bounding_box<TREE::SURFACE> (cloud, to_vector);
	});
}

Implement::CON_mFinalPointCloudBoundingBox::CON_mFinalPointCloudBoundingBox (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudBoundingBox");
		mFinalPointCloudBoundingBox = bounding_box<TREE::FINAL> (cloud, to_vector);
	});
}

Implement::CON_mSmoothPointCloudChunk::CON_mSmoothPointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &box = tree.stack (ARGVAR<CON_mSmoothPointCloudBoundingBox>).mSmoothPointCloudBoundingBox;
	tree.then ([this, &setting, &cloud, &box] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudChunk");
		build_chunk_tree<TREE::SMOOTH> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mSmoothPointCloudChunk, mPointNext, nullptr);
		mPointChunk = INDEX_LIST ();
	});
}

Implement::CON_mSurfacePointCloudChunk::CON_mSurfacePointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &box = tree.stack (ARGVAR<CON_mSurfacePointCloudBoundingBox>).mSurfacePointCloudBoundingBox;
	tree.then ([this, &setting, &cloud, &box] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudChunk");
		build_chunk_tree<TREE::SURFACE> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mSurfacePointCloudChunk, mPointNext, nullptr);
		mPointChunk = INDEX_LIST ();
	});
}

Implement::CON_mFinalPointCloudChunk::CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &box = tree.stack (ARGVAR<CON_mFinalPointCloudBoundingBox>).mFinalPointCloudBoundingBox;
	tree.then ([this, &setting, &cloud, &box] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunk");
		build_chunk_tree<TREE::FINAL> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mFinalPointCloudChunk, mPointNext, &mPointOrder);
		mPointChunk = INDEX_LIST ();
	});
}

Implement::SUB_mSmoothPointCloudChunkVoxel::SUB_mSmoothPointCloudChunkVoxel (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &vorna_type = tree.stack (ARGVAR<CON_mCommonInfo>).mVornaType;
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &chunks = tree.stack (ARGVAR<CON_mSmoothPointCloudChunk>).mSmoothPointCloudChunk;
	const auto &next = tree.stack (ARGVAR<CON_mSmoothPointCloudChunk>).mPointNext;
	tree.then ([this, &setting, &vorna_type, &cloud, &chunks, &next] () {
		ProcessFrame::log_node ("SUB_mSmoothPointCloudChunkVoxel");
		const double width = voxel_width (setting, vorna_type);
		mSmoothPointCloudChunkVoxel = VOXEL_FUNCTION ([width, &cloud, &chunks, &next] (const __int64 &chunk) {
			return chunk_voxels (width, cloud, chunks, next, chunk);
		});
	});
}

Implement::SUB_mSurfacePointCloudChunkVoxel::SUB_mSurfacePointCloudChunkVoxel (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &vorna_type = tree.stack (ARGVAR<CON_mCommonInfo>).mVornaType;
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &chunks = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>).mSurfacePointCloudChunk;
	const auto &next = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>).mPointNext;
	tree.then ([this, &setting, &vorna_type, &cloud, &chunks, &next] () {
		ProcessFrame::log_node ("SUB_mSurfacePointCloudChunkVoxel");
		const double width = voxel_width (setting, vorna_type);
		mSurfacePointCloudChunkVoxel = VOXEL_FUNCTION ([width, &cloud, &chunks, &next] (const __int64 &chunk) {
			return chunk_voxels (width, cloud, chunks, next, chunk);
		});
	});
}

Implement::CON_mSmoothPointCloudMaskA::CON_mSmoothPointCloudMaskA (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &chunks = tree.stack (ARGVAR<CON_mSmoothPointCloudChunk>).mSmoothPointCloudChunk;
	const auto &voxels = tree.stack (ARGVAR<SUB_mSmoothPointCloudChunkVoxel>).mSmoothPointCloudChunkVoxel;
	tree.then ([this, &setting, &cloud, &chunks, &voxels] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudMaskA");
		mSmoothPointCloudMaskA = voxel_mask (setting.mThreadConcurrency, cloud.length (), chunks.length (), voxels);
	});
}

Implement::CON_mSurfacePointCloudMaskA::CON_mSurfacePointCloudMaskA (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &chunks = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>).mSurfacePointCloudChunk;
	const auto &voxels = tree.stack (ARGVAR<SUB_mSurfacePointCloudChunkVoxel>).mSurfacePointCloudChunkVoxel;
	tree.then ([this, &setting, &cloud, &chunks, &voxels] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudMaskA");
		mSurfacePointCloudMaskA = voxel_mask (setting.mThreadConcurrency, cloud.length (), chunks.length (), voxels);
	});
}

Implement::CON_mSmoothPointCloudMaskARange::CON_mSmoothPointCloudMaskARange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mSmoothPointCloudMaskA>).mSmoothPointCloudMaskA;
	tree.then ([this, &mask] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudMaskARange");
		mSmoothPointCloudMaskARange = mask.range ();
	});
}

Implement::CON_mMergedPointCloud::CON_mMergedPointCloud (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &range = tree.stack (ARGVAR<CON_mSmoothPointCloudMaskARange>).mSmoothPointCloudMaskARange;
	tree.then ([this, &cloud, &range] () {
		mMergedPointCloud = select_points ("CON_mMergedPointCloud", cloud, range);
	});
}

Implement::CON_mSurfacePointCloudChunkRange::CON_mSurfacePointCloudChunkRange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mSurfacePointCloudMaskA>).mSurfacePointCloudMaskA;
	const auto &chunks = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>).mSurfacePointCloudChunk;
	const auto &next = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>).mPointNext;
	tree.then ([this, &mask, &chunks, &next] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudChunkRange");
		mSurfacePointCloudChunkRange = chunk_range (chunks, next, &mask);
	});
}

Implement::CON_mSurfacePointCloudMaskARange::CON_mSurfacePointCloudMaskARange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mSurfacePointCloudMaskA>).mSurfacePointCloudMaskA;
	const auto &range = tree.stack (ARGVAR<CON_mSurfacePointCloudChunkRange>).mSurfacePointCloudChunkRange;
	tree.then ([this, &mask, &range] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudMaskARange");
		mSurfacePointCloudMaskARange = INDEX_LIST (mask.length ());
		__int64 ix = 0;
		for (__int64 c = 0; c < range.length (); c++)
			for (__int64 k = 0; k < range[c].length (); k++)
				mSurfacePointCloudMaskARange[ix++] = range[c][k];
		dynamic_assert (ix == mSurfacePointCloudMaskARange.length ());
	});
}

Implement::CON_mFinalPointCloudChunkRange::CON_mFinalPointCloudChunkRange (Kelo::SyntaxTree &tree) {
	const auto &chunks = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mFinalPointCloudChunk;
	const auto &next = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mPointNext;
	tree.then ([this, &chunks, &next] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunkRange");
		mFinalPointCloudChunkRange = chunk_range (chunks, next, nullptr);
	});
}

Implement::CON_mFinalPointCloudChunkData::CON_mFinalPointCloudChunkData (Kelo::SyntaxTree &tree) {
	const auto &chunks = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mFinalPointCloudChunk;
	const auto &range = tree.stack (ARGVAR<CON_mFinalPointCloudChunkRange>).mFinalPointCloudChunkRange;
	tree.then ([this, &chunks, &range] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunk");
		mFinalPointCloudChunkData = Kelo::Array<NDS_mFinalPointCloudChunkData, ARGC<-2>> (chunks.length ());
		__int64 begin = 0;
		for (__int64 c = 0; c < chunks.length (); c++) {
			NDS_mFinalPointCloudChunkData &record = mFinalPointCloudChunkData[c];
			record.mNode = chunks[c].mNode;
			record.mWidth = chunks[c].mWidth;
			record.mCenter = chunks[c].mCenter;
			record.mBound = chunks[c].mBound;
			record.mLength = range[c].length ();
			record.mBegin = begin;
			record.mEnd = begin + record.mLength;
			begin = record.mEnd;
		}
	});
}

} // namespace Ardan
