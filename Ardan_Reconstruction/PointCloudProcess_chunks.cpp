// The chunk trees of the smooth, surface and final clouds: their boxes, the
// octrees of cubic chunks, the voxel representatives of a chunk, the voxel
// masks A, the per-chunk index lists and the chunk records.

#include "ConsistencyProc.hpp"
#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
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

// A voxel's cell: the three floored coordinates as 64-bit integers.
struct VOXEL_KEY {
	__int64 mCell[3];

	bool operator== (const VOXEL_KEY &that) const noexcept {
		return mCell[0] == that.mCell[0] && mCell[1] == that.mCell[1] && mCell[2] == that.mCell[2];
	}
};

struct VOXEL_KEY_HASH {
	std::size_t operator() (const VOXEL_KEY &key) const noexcept {
		std::uint64_t hash = 1469598103934665603ull;
		for (const __int64 &i : key.mCell) {
			hash = (hash ^ std::uint64_t (i)) * 1099511628211ull;
			hash ^= hash >> 29;
		}
		return std::size_t (hash);
	}
};

// 1 / width, or 0 for a width too small to invert.
double voxel_scale (const double &width) noexcept {
	return std::abs (width) < 2.220446049250313e-16 ? 0.0 : 1 / width;
}

// std::floor without the library call (the baseline processor has no
// rounding instruction): exact, but for -0 it may give 0, which is the same
// cell and gives the same offset from it.
inline double floor_of (const double &value) noexcept {
	if (!(std::abs (value) < 4503599627370496.0))
		return std::floor (value);
	const double truncated = double (std::int64_t (value));
	return truncated > value ? truncated - 1 : truncated;
}

// The cell of a coordinate at scale (cells per unit): its floor as a 64-bit
// integer, through the conversion with a defined result (NaN gives 0, a floor
// beyond the range its nearest end, so far points share the end cells).
inline __int64 cell_of (const double &scaled) noexcept {
	return Kelo::MathProc::truncate (floor_of (scaled));
}

// The voxel of a point at scale and the point's distance from the voxel's
// centre, in voxel widths (from the floor itself, before its conversion).
double voxel_of (const double &scale, const float *point, VOXEL_KEY &key) noexcept {
	double squared = 0;
	for (int k = 0; k < 3; k++) {
		const double scaled = scale * double (point[k]);
		const double floored = floor_of (scaled);
		key.mCell[k] = Kelo::MathProc::truncate (floored);
		const double offset = scaled - floored - 0.5;
		squared += offset * offset;
	}
	return std::sqrt (squared);
}

// The octant of the lowest-numbered child of a chunk split at centre whose
// region holds the point (bit k: the upper half on axis k), or 8 when none
// does (a NaN coordinate). A child's region is the product of one half per
// axis, so the lowest such child takes the lower half wherever it can.
unsigned child_octant (const double (&bound)[6], const double (&centre)[3], const float *point) noexcept {
	unsigned ret = 0;
	for (int k = 0; k < 3; k++) {
		const double coordinate = double (point[k]);
		if (bound[2 * k] <= coordinate && coordinate <= centre[k])
			continue;
		if (!(centre[k] <= coordinate && coordinate <= bound[2 * k + 1]))
			return 8;
		ret |= 1u << k;
	}
	return ret;
}

// The root's name: empty, with room for depth digits. Its buffer is made
// with the depth as its length, so a negative depth fails the buffer's
// length check ("len > 0").
Kelo::String<unsigned char, ARGC<-2>> root_name (const __int64 &depth) {
	if (depth < 0)
		(void) Kelo::Buffer<unsigned char, ARGC<-2>> (depth);
	return Kelo::String<unsigned char, ARGC<-2>> (depth);
}

__int64 run_count (const __int64 &count) noexcept {
	return count > 0 ? (count - 1) / Implement::RUN_SIZE + 1 : 0;
}

// The voxels of one chunk that mask A meets, each holding the nearest point
// met first.
class VoxelTable {
public:
	// The voxel a point falls in, with its distance; a known voxel takes the
	// point only when it is strictly nearer.
	void meet (const VOXEL_KEY &key, const double &distance, const __int64 &point) {
		if (2 * (mUsed + 1) > __int64 (mSlots.size ()))
			grow ();
		const std::size_t mask = mSlots.size () - 1;
		for (std::size_t i = std::size_t (hash (key)) & mask;; i = (i + 1) & mask) {
			SLOT &slot = mSlots[i];
			if (slot.mPoint < 0) {
				slot = SLOT {key, distance, point};
				mUsed++;
				return;
			}
			if (slot.mKey == key) {
				if (distance < slot.mDistance) {
					slot.mDistance = distance;
					slot.mPoint = point;
				}
				return;
			}
		}
	}

	// visit (point) for the point of every voxel met since the last take,
	// which are then forgotten (the room stays).
	template <class VISIT>
	void take_points (VISIT &&visit) {
		if (mUsed == 0)
			return;
		for (SLOT &i : mSlots)
			if (i.mPoint >= 0) {
				visit (i.mPoint);
				i.mPoint = -1;
			}
		mUsed = 0;
	}

private:
	struct SLOT {
		VOXEL_KEY mKey {};
		double mDistance = 0;
		// below 0: free
		__int64 mPoint = -1;
	};

	static std::uint64_t hash (const VOXEL_KEY &key) noexcept {
		std::uint64_t ret = 0x9E3779B97F4A7C15ull;
		for (const __int64 &i : key.mCell) {
			ret = (ret ^ std::uint64_t (i)) * 0xFF51AFD7ED558CCDull;
			ret ^= ret >> 32;
		}
		return ret;
	}

	void grow () {
		std::vector<SLOT> old (std::max (std::size_t (16), 2 * mSlots.size ()));
		old.swap (mSlots);
		const std::size_t mask = mSlots.size () - 1;
		for (const SLOT &i : old) {
			if (i.mPoint < 0)
				continue;
			std::size_t at = std::size_t (hash (i.mKey)) & mask;
			while (mSlots[at].mPoint >= 0)
				at = (at + 1) & mask;
			mSlots[at] = i;
		}
	}

	std::vector<SLOT> mSlots;
	__int64 mUsed = 0;
};

// The shares of a chunk's voxels that mask A hands out to its workers: a
// voxel's share is the top byte of the hash of its block of 8 x 8 x 8
// cells, so a worker meets the points of a patch together.
constexpr int SHARE_BITS = 8;
constexpr __int64 SHARE_COUNT = __int64 (1) << SHARE_BITS;
// The most points of the chunks mask A copies at once (one larger chunk
// goes alone).
constexpr __int64 GROUP_POINTS = __int64 (1) << 23;

// A member of a group of chunks, copied out to the worker of its share.
struct SHARED_MEMBER {
	std::uint32_t mPoint;
	float mPosition[3];
};

// The members of the chunks [first, last) (members[p] is the member at
// position starts[first] + p, in list order), met by the workers: each run
// of members copies each member out to the worker of its voxel's share, in
// member order, and each worker meets its members run after run, chunk by
// chunk, in a table of its own, whose points go to keep.
template <class KEEP>
void meet_shared (const __int64 &threads, const __int64 &workers, const double &scale, const Implement::NDS_mFinalPointCloud *records, const std::vector<__int64> &starts, const __int64 &first, const __int64 &last, const std::uint32_t *members, const std::array<unsigned char, SHARE_COUNT> &worker_of, const KEEP &keep) {
	const __int64 base = starts[std::size_t (first)];
	// runs of at most a pass's items, each within one chunk
	struct RUN {
		__int64 mChunk;
		__int64 mBegin;
		__int64 mEnd;
	};
	std::vector<RUN> runs;
	for (__int64 c = first; c < last; c++)
		for (__int64 begin = starts[std::size_t (c)] - base; begin < starts[std::size_t (c) + 1] - base; begin += Implement::RUN_SIZE)
			runs.push_back (RUN {c, begin, std::min (begin + Implement::RUN_SIZE, starts[std::size_t (c) + 1] - base)});
	const std::size_t width = std::size_t (workers);
	// run r's members of worker w
	std::vector<std::vector<SHARED_MEMBER>> shared (runs.size () * width);
	ProcessFrame::parallel_items (threads, __int64 (runs.size ()), [&] (const __int64 &r) {
		const RUN &run = runs[std::size_t (r)];
		// filled apart, then moved in: the lists of runs side by side share
		// cache lines
		std::vector<std::vector<SHARED_MEMBER>> out (width);
		for (std::size_t w = 0; w < width; w++)
			out[w].reserve (std::size_t ((run.mEnd - run.mBegin) / workers * 5 / 4 + 16));
		const std::uint64_t chunk_bits = std::uint64_t (run.mChunk) * 0x9E3779B97F4A7C15ull;
		for (__int64 p = run.mBegin; p < run.mEnd; p++) {
			const std::uint32_t point = members[p];
			const float *const position = records[point].mPoint.self ();
			// the voxel's block of 8 x 8 x 8 cells (from its cell, so that the
			// points of a cell go to one worker)
			const std::uint64_t block = chunk_bits ^ (std::uint64_t (cell_of (scale * double (position[0])) >> 3) * 0xFF51AFD7ED558CCDull) ^ (std::uint64_t (cell_of (scale * double (position[1])) >> 3) * 0xC4CEB9FE1A85EC53ull) ^ (std::uint64_t (cell_of (scale * double (position[2])) >> 3) * 0x94D049BB133111EBull);
			out[worker_of[std::size_t ((block ^ (block >> 29)) >> (64 - SHARE_BITS))]].push_back (SHARED_MEMBER {point, {position[0], position[1], position[2]}});
		}
		std::move (out.begin (), out.end (), shared.begin () + std::ptrdiff_t (std::size_t (r) * width));
	});
	ProcessFrame::parallel_items (workers, workers, [&] (const __int64 &worker) {
		VoxelTable table;
		for (std::size_t r = 0; r < runs.size (); r++) {
			const __int64 chunk = runs[r].mChunk;
			if (r > 0 && runs[r - 1].mChunk != chunk)
				table.take_points (keep);
			std::vector<SHARED_MEMBER> &mine = shared[r * width + std::size_t (worker)];
			for (const SHARED_MEMBER &i : mine) {
				VOXEL_KEY key;
				const double distance = voxel_of (scale, i.mPosition, key);
				table.meet (key, distance, i.mPoint);
			}
			std::vector<SHARED_MEMBER> ().swap (mine);
		}
		table.take_points (keep);
	});
}

} // namespace

double Implement::count_percentage (const __int64 &count, const __int64 &total) {
	const double inverse = Kelo::MathProc::inverse (double (total));
	const double share = double (count) * inverse * 100;
	return double (Kelo::MathProc::truncate ((share + 0.05) * 10)) * 0.1;
}

template <Implement::TREE KIND>
Implement::BOUNDING_BOX Implement::bounding_box (const CLOUD &cloud, const TO_VECTOR &to_vector) {
	BOUNDING_BOX empty;
	for (__int64 k = 0; k < 3; k++) {
		empty[k][0] = std::numeric_limits<double>::infinity ();
		empty[k][1] = -std::numeric_limits<double>::infinity ();
	}
	// A value only replaces a strictly smaller (larger) one, so the boxes of
	// the runs, taken in run order, keep the value the walk in cloud order
	// keeps.
	const auto widen = [] (BOUNDING_BOX &box, const __int64 &k, const double &low, const double &high) {
		if (box[k][0] > low)
			box[k][0] = low;
		if (box[k][1] < high)
			box[k][1] = high;
	};
	std::vector<BOUNDING_BOX> runs (std::size_t (run_count (cloud.length ())), empty);
	// (each run's box is built apart and then stored: boxes side by side
	// would share cache lines between threads)
	ProcessFrame::parallel_runs (0, cloud.length (), RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		BOUNDING_BOX box = empty;
		for (__int64 i = begin; i < end; i++) {
			const Kelo::Vector<double> position = to_vector.invoke (cloud[i].mPoint, 1.0f);
			for (__int64 k = 0; k < 3; k++)
				widen (box, k, position[k], position[k]);
		}
		runs[std::size_t (begin / RUN_SIZE)] = box;
	});
	BOUNDING_BOX ret = empty;
	for (const BOUNDING_BOX &box : runs)
		for (__int64 k = 0; k < 3; k++)
			widen (ret, k, box[k][0], box[k][1]);
	check_box<KIND> (ret);
	return ret;
}

template <Implement::TREE KIND>
void Implement::build_chunk_tree (const __int64 &max_depth, const __int64 &capacity, const CLOUD &cloud, const BOUNDING_BOX &box, CHUNK_LIST &chunks, INDEX_LIST &next, INDEX_LIST *order, const __int64 &threads) {
	const __int64 count = cloud.length ();
	// Any two single-precision points lie in different cells 320 levels
	// below the root: a deeper limit keeps 320 (each name has room for it).
	const __int64 depth_limit = std::min (max_depth, __int64 (320));
	std::vector<NDS_mPointCloudChunk> tree;
	// Chunk c lists its points as members [runs[c].first, runs[c].second):
	// a split regroups its chunk's members into its children's, so the
	// records never move and each split reads its points once.
	std::vector<std::pair<__int64, __int64>> runs;
	tree.reserve (64);
	runs.reserve (64);
	{
		NDS_mPointCloudChunk root;
		root.mNode = ProcessFrame::blaming_setting ("mPointCloudUniformChunkMaxDepth", max_depth, max_depth < 0, [&depth_limit] () { return root_name (depth_limit); });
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
		tree.push_back (std::move (root));
		runs.emplace_back (0, count);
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
	INDEX_LIST members (count, Kelo::UNWRITTEN ());
	__int64 *const member = members.self ();
	ProcessFrame::parallel_runs (threads, count, RUN_SIZE, [member] (const __int64 &begin, const __int64 &end) {
		for (__int64 i = begin; i < end; i++)
			member[i] = i;
	});
	// While the tree grows, next holds the members a split regroups.
	next = INDEX_LIST (count, Kelo::UNWRITTEN ());
	__int64 *const regrouped = next.self ();
	const NDS_mFinalPointCloud *const records = cloud.self ();
	std::unique_ptr<unsigned char[]> octants;
	std::vector<__int64> pending;
	if (tree[0].mLength >= capacity)
		pending.push_back (0);
	while (!pending.empty ()) {
		const __int64 parent = pending.back ();
		pending.pop_back ();
		const __int64 depth = tree[std::size_t (parent)].mNode.length ();
		check_depth<KIND> (depth, tree, parent);
		if (!octants)
			octants = std::make_unique_for_overwrite<unsigned char[]> (std::size_t (count));
		const auto [begin, end] = runs[std::size_t (parent)];
		double bound[6];
		double centre[3];
		for (__int64 k = 0; k < 3; k++) {
			bound[2 * k] = tree[std::size_t (parent)].mBound[2 * k];
			bound[2 * k + 1] = tree[std::size_t (parent)].mBound[2 * k + 1];
			centre[k] = tree[std::size_t (parent)].mCenter[k];
		}
		// Each member's child, and how many of each run of members go to
		// each child (the last count: to none).
		std::vector<std::array<__int64, 9>> tallies (std::size_t (run_count (end - begin)), std::array<__int64, 9> {});
		ProcessFrame::parallel_runs (threads, end - begin, RUN_SIZE, [&] (const __int64 &first, const __int64 &last) {
			std::array<__int64, 9> tally {};
			for (__int64 j = begin + first; j < begin + last; j++) {
				const unsigned octant = child_octant (bound, centre, records[member[j]].mPoint.self ());
				octants[std::size_t (j)] = (unsigned char) octant;
				tally[octant]++;
			}
			tallies[std::size_t (first / RUN_SIZE)] = tally;
		});
		__int64 child_length[9] = {};
		for (const auto &tally : tallies)
			for (int octant = 0; octant < 9; octant++)
				child_length[octant] += tally[octant];
		// Every point finds a child: lost points would break the chunk counts.
		const bool point_fits_a_child = child_length[8] == 0;
		dynamic_assert (point_fits_a_child);
		__int64 child_begin[8];
		__int64 placed = begin;
		for (__int64 octant = 0; octant < 8; octant++) {
			const NDS_mPointCloudChunk &split = tree[std::size_t (parent)];
			NDS_mPointCloudChunk child;
			child.mNode = split.mNode;
			child.mNode.get (depth) = (unsigned char) ('0' + octant);
			child.mWidth = split.mWidth / 2;
			const double step = split.mWidth / 4;
			double child_centre[3];
			for (__int64 k = 0; k < 3; k++) {
				const bool upper = ((octant >> k) & 1) != 0;
				child_centre[k] = split.mCenter[k] + (upper ? step : -step);
				child.mBound[2 * k] = upper ? split.mCenter[k] : split.mBound[2 * k];
				child.mBound[2 * k + 1] = upper ? split.mBound[2 * k + 1] : split.mCenter[k];
			}
			child.mCenter = Kelo::Vector<double> (child_centre[0], child_centre[1], child_centre[2], 1);
			child.mFirst = -1;
			child.mLength = child_length[octant];
			const __int64 position = __int64 (tree.size ());
			const bool full = child.mLength >= capacity;
			tree.push_back (std::move (child));
			runs.emplace_back (placed, placed + child_length[octant]);
			child_begin[octant] = placed;
			placed += child_length[octant];
			if (full)
				pending.push_back (position);
		}
		// A child lists its points in the reverse of its parent's order: each
		// run of members fills its children's members from the back, after
		// the runs before it.
		std::vector<std::array<__int64, 8>> cursors (tallies.size ());
		{
			__int64 taken[8] = {};
			for (std::size_t r = 0; r < tallies.size (); r++)
				for (int octant = 0; octant < 8; octant++) {
					cursors[r][std::size_t (octant)] = child_begin[octant] + child_length[octant] - 1 - taken[octant];
					taken[octant] += tallies[r][std::size_t (octant)];
				}
		}
		ProcessFrame::parallel_runs (threads, end - begin, RUN_SIZE, [&] (const __int64 &first, const __int64 &last) {
			std::array<__int64, 8> cursor = cursors[std::size_t (first / RUN_SIZE)];
			for (__int64 j = begin + first; j < begin + last; j++)
				regrouped[cursor[octants[std::size_t (j)]]--] = member[j];
		});
		ProcessFrame::parallel_runs (threads, end - begin, RUN_SIZE, [&] (const __int64 &first, const __int64 &last) {
			std::memcpy (member + begin + first, regrouped + begin + first, std::size_t (last - first) * sizeof (__int64));
		});
		NDS_mPointCloudChunk &split = tree[std::size_t (parent)];
		split.mFirst = -1;
		split.mLength = 0;
	}
	// The chunks that kept points, their members threaded through next and
	// (the final tree) copied into order, in pieces of at most a run.
	struct PIECE {
		__int64 mBegin;
		__int64 mEnd;
		// the chunk's last member
		__int64 mLast;
		__int64 mOrder;
	};
	std::vector<PIECE> pieces;
	__int64 kept = 0;
	for (const auto &i : tree)
		if (i.mLength > 0)
			kept++;
	chunks = CHUNK_LIST (kept);
	__int64 offset = 0;
	for (std::size_t c = 0; c < tree.size (); c++) {
		NDS_mPointCloudChunk &i = tree[c];
		if (i.mLength == 0)
			continue;
		const auto [begin, end] = runs[c];
		i.mFirst = member[begin];
		for (__int64 j = begin; j < end; j += RUN_SIZE)
			pieces.push_back (PIECE {j, std::min (j + RUN_SIZE, end), end - 1, offset + j - begin});
		if (order != nullptr)
			i.mBegin = offset;
		offset += i.mLength;
		if (order != nullptr)
			i.mEnd = offset;
		chunks.add (std::move (i));
	}
	if (order != nullptr)
		*order = INDEX_LIST (count, Kelo::UNWRITTEN ());
	__int64 *const ordered = order != nullptr ? order->self () : nullptr;
	ProcessFrame::parallel_items (threads, __int64 (pieces.size ()), [&] (const __int64 &p) {
		const PIECE &piece = pieces[std::size_t (p)];
		for (__int64 j = piece.mBegin; j < piece.mEnd; j++)
			regrouped[member[j]] = j < piece.mLast ? member[j + 1] : -1;
		if (ordered != nullptr)
			std::memcpy (ordered + piece.mOrder, member + piece.mBegin, std::size_t (piece.mEnd - piece.mBegin) * sizeof (__int64));
	});
	if (order == nullptr)
		return;
	const __int64 filled = offset;
	dynamic_assert (filled == count);
}

bool Implement::sfm_source (const Kelo::String<unsigned char, ARGC<-2>> &vorna_type) {
	return vorna_type.length () == 3 && vorna_type.get (0) == 's' && vorna_type.get (1) == 'f' && vorna_type.get (2) == 'm';
}

double Implement::voxel_width (const CON_mSetting &setting, const Kelo::String<unsigned char, ARGC<-2>> &vorna_type) {
	// Any width gives a grid: 0 (or one too small to invert) and an infinite
	// one put a chunk's points in one voxel, a negative one mirrors the grid.
	return sfm_source (vorna_type) ? setting.mPointCloudUniformVoxelWidthSfM : setting.mPointCloudUniformVoxelWidthSLAM;
}

Implement::VOXEL_LIST Implement::chunk_voxels (const double &width, const CLOUD &cloud, const CHUNK_LIST &chunks, const INDEX_LIST &next, const __int64 &chunk) {
	const NDS_mPointCloudChunk &cube = chunks[chunk];
	const double scale = voxel_scale (width);
	// room for every point, or for a square of voxels across the cube
	const double across = scale * cube.mWidth > 0 ? std::ceil (scale * cube.mWidth) : std::trunc (scale * cube.mWidth);
	const double square = across * across;
	const __int64 room = std::isfinite (square) && square < double (cube.mLength) ? std::max (__int64 (square), __int64 (0)) : cube.mLength;
	VOXEL_LIST ret (room);
	std::unordered_map<VOXEL_KEY, __int64, VOXEL_KEY_HASH> cells;
	cells.reserve (std::size_t (room));
	for (__int64 i = cube.mFirst; i != -1; i = next[i]) {
		VOXEL_KEY key;
		const double distance = voxel_of (scale, cloud[i].mPoint.self (), key);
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

Implement::MASK Implement::voxel_mask (const __int64 &threads, const double &width, const CLOUD &cloud, const CHUNK_LIST &chunks, const INDEX_LIST &next) {
	// A worker pool refuses a count below 1 ("count > 0"): so does the mask,
	// before anything else, naming the setting.
	if (threads <= 0) {
		const Kelo::WorkThread<__int64> pool;
		ProcessFrame::start_pool (pool, threads, [] (const __int64 &) {});
	}
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	const __int64 count = cloud.length ();
	const __int64 chunk_count = chunks.length ();
	const double scale = voxel_scale (width);
	// its width check first: every point index then fits 32 bits
	MASK ret (count);
	const bool next_fits_cloud = next.length () == count;
	dynamic_assert (next_fits_cloud);
	console.debug (Kelo::Plain<char> ("async processing "), chunk_count);
	const Kelo::TimePoint start = Kelo::TimePoint::now ();
	// Every chunk's points in list order, chunk after chunk from starts[c].
	std::vector<__int64> starts (std::size_t (chunk_count) + 1, 0);
	for (__int64 c = 0; c < chunk_count; c++)
		starts[std::size_t (c) + 1] = starts[std::size_t (c)] + std::max (chunks[c].mLength, __int64 (0));
	const NDS_mFinalPointCloud *const records = cloud.self ();
	const __int64 workers = std::clamp (threads, __int64 (1), SHARE_COUNT);
	std::array<unsigned char, SHARE_COUNT> worker_of {};
	for (__int64 share = 0; share < SHARE_COUNT; share++)
		worker_of[std::size_t (share)] = (unsigned char) (share % workers);
	// The flags of the points the voxels keep; no point is in two chunks, so
	// no flag is written twice.
	const auto kept = std::make_unique<unsigned char[]> (std::size_t (count));
	const auto keep = [&kept] (const __int64 &point) { kept[std::size_t (point)] = 1; };
	VoxelTable table;
	// The chunks go in groups of whole chunks of at most GROUP_POINTS points
	// (or one larger chunk), which bounds the copies below.
	for (__int64 first = 0; first < chunk_count;) {
		__int64 last = first + 1;
		while (last < chunk_count && starts[std::size_t (last) + 1] - starts[std::size_t (first)] <= GROUP_POINTS)
			last++;
		const __int64 base = starts[std::size_t (first)];
		const __int64 listed = starts[std::size_t (last)] - base;
		// the members of the group's chunks, in list order
		const auto members = std::make_unique_for_overwrite<std::uint32_t[]> (std::size_t (listed));
		ProcessFrame::parallel_items (threads, last - first, [&] (const __int64 &g) {
			const __int64 c = first + g;
			__int64 at = starts[std::size_t (c)] - base;
			const __int64 stop = starts[std::size_t (c) + 1] - base;
			for (__int64 i = chunks[c].mFirst; i != -1; i = next[i]) {
				dynamic_assert (at < stop);
				members[std::size_t (at++)] = std::uint32_t (i);
			}
			dynamic_assert (at == stop);
		});
		if (workers == 1) {
			for (__int64 c = first; c < last; c++) {
				for (__int64 p = starts[std::size_t (c)] - base; p < starts[std::size_t (c) + 1] - base; p++) {
					const std::uint32_t point = members[std::size_t (p)];
					VOXEL_KEY key;
					const double distance = voxel_of (scale, records[point].mPoint.self (), key);
					table.meet (key, distance, point);
				}
				table.take_points (keep);
			}
		} else {
			meet_shared (threads, workers, scale, records, starts, first, last, members.get (), worker_of, keep);
		}
		first = last;
	}
	console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	ProcessFrame::parallel_runs (threads, count, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 i = begin; i < end; i++)
			if (kept[std::size_t (i)] != 0)
				ret.add (i);
	});
	const __int64 removed = count - ret.length ();
	console.debug (Kelo::Plain<char> ("removal points count = "), removed, Kelo::Plain<char> (" ("), count_percentage (removed, count), Kelo::Plain<char> ("%)"));
	return ret;
}

Implement::INDEX_LIST Implement::mask_range (const MASK &mask) {
	const __int64 width = mask.size ();
	// where each run's set bits start
	std::vector<__int64> starts (std::size_t (run_count (width)) + 1, 0);
	ProcessFrame::parallel_runs (0, width, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		__int64 found = 0;
		mask.visit_set (begin, end, [&found] (const __int64 &) { found++; });
		starts[std::size_t (begin / RUN_SIZE) + 1] = found;
	});
	for (std::size_t r = 1; r < starts.size (); r++)
		starts[r] += starts[r - 1];
	INDEX_LIST ret (starts.back (), Kelo::UNWRITTEN ());
	__int64 *const indices = ret.self ();
	ProcessFrame::parallel_runs (0, width, RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		__int64 *at = indices + starts[std::size_t (begin / RUN_SIZE)];
		mask.visit_set (begin, end, [&at] (const __int64 &i) { *at++ = i; });
	});
	return ret;
}

Implement::CLOUD Implement::gather_points (const CLOUD &source, const INDEX_LIST &index) {
	CLOUD ret (index.length (), Kelo::UNWRITTEN ());
	NDS_mFinalPointCloud *const records = ret.self ();
	const __int64 *const indices = index.self ();
	ProcessFrame::parallel_runs (0, index.length (), RUN_SIZE, [&] (const __int64 &begin, const __int64 &end) {
		for (__int64 j = begin; j < end; j++)
			records[j] = source[indices[j]];
	});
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
	CLOUD ret = gather_points (source, index);
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	console.debug (Kelo::Plain<char> ("total points count = "), source.length ());
	console.debug (Kelo::Plain<char> ("rest points count = "), index.length (), Kelo::Plain<char> (" ("), count_percentage (index.length (), source.length ()), Kelo::Plain<char> ("%)"));
	return ret;
}

template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::SMOOTH> (const CLOUD &, const TO_VECTOR &);
template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::SURFACE> (const CLOUD &, const TO_VECTOR &);
template Implement::BOUNDING_BOX Implement::bounding_box<Implement::TREE::FINAL> (const CLOUD &, const TO_VECTOR &);
template void Implement::build_chunk_tree<Implement::TREE::SMOOTH> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *, const __int64 &);
template void Implement::build_chunk_tree<Implement::TREE::SURFACE> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *, const __int64 &);
template void Implement::build_chunk_tree<Implement::TREE::FINAL> (const __int64 &, const __int64 &, const CLOUD &, const BOUNDING_BOX &, CHUNK_LIST &, INDEX_LIST &, INDEX_LIST *, const __int64 &);

// The nodes of the three trees.

Implement::CON_mSmoothPointCloudBoundingBox::CON_mSmoothPointCloudBoundingBox (Kelo::SyntaxTree &tree) {
	const CON_mSmoothPointCloud &smooth = tree.stack (ARGVAR<CON_mSmoothPointCloud>);
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &smooth, &to_vector] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudBoundingBox");
		try {
			mSmoothPointCloudBoundingBox = bounding_box<TREE::SMOOTH> (smooth.mSmoothPointCloud, to_vector);
		} catch (Kelo::Exception &failure) {
			// an empty cloud's box: say why no point is left
			if (smooth.mSmoothPointCloud.length () == 0)
				smooth.mEmptyCause.explain (failure);
			throw;
		}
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
		build_chunk_tree<TREE::SMOOTH> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mSmoothPointCloudChunk, mPointNext, nullptr, setting.mThreadConcurrency);
		mPointChunk = INDEX_LIST ();
	});
}

Implement::CON_mSurfacePointCloudChunk::CON_mSurfacePointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &box = tree.stack (ARGVAR<CON_mSurfacePointCloudBoundingBox>).mSurfacePointCloudBoundingBox;
	tree.then ([this, &setting, &cloud, &box] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudChunk");
		build_chunk_tree<TREE::SURFACE> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mSurfacePointCloudChunk, mPointNext, nullptr, setting.mThreadConcurrency);
		mPointChunk = INDEX_LIST ();
	});
}

Implement::CON_mFinalPointCloudChunk::CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &box = tree.stack (ARGVAR<CON_mFinalPointCloudBoundingBox>).mFinalPointCloudBoundingBox;
	tree.then ([this, &setting, &cloud, &box] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunk");
		build_chunk_tree<TREE::FINAL> (setting.mPointCloudUniformChunkMaxDepth, setting.mPointCloudUniformChunkCapacity, cloud, box, mFinalPointCloudChunk, mPointNext, &mPointOrder, setting.mThreadConcurrency);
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
		mVoxelWidth = width;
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
		mVoxelWidth = width;
		mSurfacePointCloudChunkVoxel = VOXEL_FUNCTION ([width, &cloud, &chunks, &next] (const __int64 &chunk) {
			return chunk_voxels (width, cloud, chunks, next, chunk);
		});
	});
}

Implement::CON_mSmoothPointCloudMaskA::CON_mSmoothPointCloudMaskA (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSmoothPointCloud>).mSmoothPointCloud;
	const auto &chunk_tree = tree.stack (ARGVAR<CON_mSmoothPointCloudChunk>);
	const auto &voxels = tree.stack (ARGVAR<SUB_mSmoothPointCloudChunkVoxel>);
	tree.then ([this, &setting, &cloud, &chunk_tree, &voxels] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudMaskA");
		// the representatives the voxel function gives, every chunk's at once
		mSmoothPointCloudMaskA = voxel_mask (setting.mThreadConcurrency, voxels.mVoxelWidth, cloud, chunk_tree.mSmoothPointCloudChunk, chunk_tree.mPointNext);
	});
}

Implement::CON_mSurfacePointCloudMaskA::CON_mSurfacePointCloudMaskA (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mSurfacePointCloud>).mSurfacePointCloud;
	const auto &chunk_tree = tree.stack (ARGVAR<CON_mSurfacePointCloudChunk>);
	const auto &voxels = tree.stack (ARGVAR<SUB_mSurfacePointCloudChunkVoxel>);
	tree.then ([this, &setting, &cloud, &chunk_tree, &voxels] () {
		ProcessFrame::log_node ("CON_mSurfacePointCloudMaskA");
		// the representatives the voxel function gives, every chunk's at once
		mSurfacePointCloudMaskA = voxel_mask (setting.mThreadConcurrency, voxels.mVoxelWidth, cloud, chunk_tree.mSurfacePointCloudChunk, chunk_tree.mPointNext);
	});
}

Implement::CON_mSmoothPointCloudMaskARange::CON_mSmoothPointCloudMaskARange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mSmoothPointCloudMaskA>).mSmoothPointCloudMaskA;
	tree.then ([this, &mask] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloudMaskARange");
		mSmoothPointCloudMaskARange = mask_range (mask);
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
