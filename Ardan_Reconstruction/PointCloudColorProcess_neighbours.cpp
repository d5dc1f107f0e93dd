// The colouring's neighbourhoods: per point of a chunk the nearer points of
// the chunk it is joined to, and the panoramas from which its neighbourhood
// is best seen, with the field-of-view test that the choice uses.

#include "PointCloudColorProcess.hpp"
#include "WorkerTeam.hpp"

#include "kelo_math.hpp"
#include "kelo_thread.hpp"

#include <algorithm>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::Vector;

namespace {

using TO_VECTOR = Kelo::Function<Vector<double> (const Kelo::Array<float, ARGC<3>> &, const float &)>;
using AVAILABLE = Kelo::Function<bool (const Vector<double> &)>;
using VISIBILITY = Kelo::Array<Kelo::Array<unsigned short, ARGC<-2>>, ARGC<-2>>;

// points handed to a thread at a time
constexpr __int64 POINT_GRAIN = 1024;

// What every point job of a chunk reads.
struct NEIGHBOURHOOD_PACK {
	const Implement::CON_mSetting &mSetting;
	const AVAILABLE &mAvailable;
	const VISIBILITY &mVisibility;
	const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &mPanorama;
	const TO_VECTOR &mToVector;
	const Implement::POINTS &mPositions;
	const Implement::POINTS &mNormals;
	const KD_Tree &mTree;
	// the chunk's first point in the final cloud
	__int64 mBegin;
	// neighbours searched per point
	__int64 mCount;
};

// How well panorama a shows a point at position with normal: its distance,
// doubled for a view at a grazing angle, and more for a far view into the
// cone above the panorama.
double panorama_cost (const NEIGHBOURHOOD_PACK &pack, const Implement::NDS_mPanorama &panorama, const Vector<double> &position, const Vector<double> &normal) {
	const Vector<double> offset = panorama.mPosition - position;
	const double distance = offset.magnitude ();
	const double facing = offset.normalize ().dot (normal);
	double ret = distance + (1 - facing) * distance;
	const double limit = pack.mSetting.mPanoramaImageUpAddDepth;
	if (distance > limit && !pack.mAvailable.invoke (panorama.mPoseInverse * position))
		ret += limit;
	return ret;
}

// The cheapest panorama that sees both the point (its bits in seen) and the
// neighbour, for the neighbour; the lower one of equal costs; -1 for none.
__int64 choose_panorama (const NEIGHBOURHOOD_PACK &pack, const Kelo::BitSet<ARGC<-2>> &seen, const Kelo::Array<unsigned short, ARGC<-2>> &neighbour_seen, const Vector<double> &position, const Vector<double> &normal) {
	const unsigned short *const first = neighbour_seen.self ();
	const unsigned short *const last = first + neighbour_seen.length ();
	__int64 ret = -1;
	double best = 0;
	for (const __int64 a : seen.set_bits ()) {
		if (!std::binary_search (first, last, a))
			continue;
		const double cost = panorama_cost (pack, pack.mPanorama[a], position, normal);
		if (ret == -1 || cost < best) {
			ret = a;
			best = cost;
		}
	}
	return ret;
}

// The two lists of point c of the chunk.
void point_neighbourhood (const NEIGHBOURHOOD_PACK &pack, const __int64 &c, Implement::LISTS &neighbours, Implement::LISTS &panoramas) {
	const __int64 g = pack.mBegin + c;
	const Vector<double> here = pack.mToVector.invoke (pack.mPositions[c], 1.0f);
	const auto nearest = pack.mTree.find_nns (here, pack.mCount, Kelo::Array<Kelo::PACK<__int64, double>, ARGC<-2>> (pack.mCount));
	const __int64 panorama_count = pack.mPanorama.length ();
	Kelo::BitSet<ARGC<-2>> seen (panorama_count);
	const Kelo::Array<unsigned short, ARGC<-2>> &own = pack.mVisibility[g];
	for (__int64 i = 0; i < own.length (); i++)
		seen[__int64 (own[i])] = true;
	Kelo::BitSet<ARGC<-2>> chosen (panorama_count);
	Kelo::Array<__int64, ARGC<-2>> edges (nearest.length ());
	__int64 edge_count = 0;
	for (__int64 i = 0; i < nearest.length (); i++) {
		const __int64 j = nearest[i].mP1;
		// none at or beyond the radius
		if (j == c || nearest[i].mP2 >= pack.mSetting.mPointCloudAdjacentDistance)
			continue;
		const Vector<double> normal = pack.mToVector.invoke (pack.mNormals[j], 0.0f);
		const Vector<double> position = pack.mToVector.invoke (pack.mPositions[j], 1.0f);
		const __int64 a = choose_panorama (pack, seen, pack.mVisibility[pack.mBegin + j], position, normal);
		if (a == -1)
			continue;
		if (j > c) {
			edges[edge_count] = j;
			edge_count++;
		}
		chosen.add (a);
	}
	if (chosen.length () == 0)
		return;
	Kelo::Array<__int64, ARGC<-2>> joined (edge_count);
	for (__int64 i = 0; i < edge_count; i++)
		joined[i] = edges[i];
	neighbours[c] = std::move (joined);
	panoramas[c] = chosen.range ();
}

} // namespace

Implement::SUB_mAvailableFromMaskE::SUB_mAvailableFromMaskE (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const double &limit = tree.stack (ARGVAR<CON_mPanoramaImageYFovLimitCos>).mPanoramaImageYFovLimitCos;
	tree.then ([this, &limit] () {
		ProcessFrame::log_node ("SUB_mAvailableFromMaskE");
		mAvailableFromMaskE = AVAILABLE ([&limit] (const Vector<double> &direction) {
			const double length = Vector<double> (direction[0], direction[1], direction[2], 0).magnitude ();
			const double up = direction[2] * Kelo::MathProc::inverse (length);
			// a direction of no length (up NaN) is not refused
			return !(up > limit);
		});
	});
}

Implement::SUB_mVertexAbjinfo::SUB_mVertexAbjinfo (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &available = tree.stack (ARGVAR<SUB_mAvailableFromMaskE>).mAvailableFromMaskE;
	const auto &visibility = tree.stack (ARGVAR<CON_mFinalPointCloudOctalSearch>).mFinalPointCloudOctalSearch;
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	const auto &chunk = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mFinalPointCloudChunk;
	tree.then ([this, &setting, &available, &visibility, &panorama, &to_vector, &chunk] () {
		ProcessFrame::log_node ("SUB_mVertexAbjinfo");
		dynamic_assert_setting ("mPointCloudAdjacentCount", setting.mPointCloudAdjacentCount, setting.mPointCloudAdjacentCount >= 1);
		mVertexAbjinfo = decltype (mVertexAbjinfo) ([&setting, &available, &visibility, &panorama, &to_vector, &chunk] (const __int64 &i, const POINTS &positions, const POINTS &normals, LISTS &neighbours, LISTS &panoramas) {
			const __int64 begin = chunk[i].mBegin;
			const __int64 n = positions.length ();
			const KD_Tree chunk_tree (n, Kelo::Function<Vector<double> (const __int64 &)> ([&to_vector, &positions] (const __int64 &p) { return to_vector.invoke (positions[p], 1.0f); }));
			neighbours = LISTS (n);
			panoramas = LISTS (n);
			const NEIGHBOURHOOD_PACK pack {setting, available, visibility, panorama, to_vector, positions, normals, chunk_tree, begin, std::min (setting.mPointCloudAdjacentCount, n)};
			// The points on the threads of the pass, at most as many at once
			// as the setting allows.
			const __int64 &count = setting.mThreadConcurrency;
			// a count no worker pool takes fails as the pool refuses it
			if (count <= 0)
				ProcessFrame::start_pool (Kelo::WorkThread<__int64> (), count, [] (const __int64 &) {});
			WorkerTeam::parallel_blocks (n, POINT_GRAIN, [&pack, &neighbours, &panoramas] (const __int64 &first, const __int64 &last) {
				for (__int64 c = first; c < last; c++)
					point_neighbourhood (pack, c, neighbours, panoramas);
			}, count);
		});
	});
}

} // namespace Ardan
