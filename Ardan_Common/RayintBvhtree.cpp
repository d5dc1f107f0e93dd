/*
 * Adapts a single-precision bounding volume tree to the double-precision mesh interface.
 * Construction checks the mesh, narrows its vertices, flattens its triangles into a corner list
 * and builds the tree once. Each query then narrows its input, asks the tree, and widens the
 * answer back to double and 64-bit triangle positions. The queries are const and share only that
 * finished tree.
 */
#include "RayintBvhtree.hpp"

#include "acc/bvh_tree.hpp"
#include "kelo_filesystem.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace Ardan {

namespace {

using VEC3F = math::Vector<float, 3>;
using TREE = acc::BVHTree<unsigned int, VEC3F>;

// The nearest single-precision value, infinity past the largest finite one
// (no out-of-range conversion).
float single_of (const double &x) noexcept {
	// This is the largest float plus half of its last step. Values from here up round to infinity,
	// while those between the largest float and this bound round down to the largest float. A NaN
	// fails all four comparisons and is converted as it is.
	constexpr double overflow_bound = 0x1.ffffffp+127;
	if (x >= overflow_bound)
		return std::numeric_limits<float>::infinity ();
	if (x <= -overflow_bound)
		return -std::numeric_limits<float>::infinity ();
	if (x > double (std::numeric_limits<float>::max ()))
		return std::numeric_limits<float>::max ();
	if (x < -double (std::numeric_limits<float>::max ()))
		return -std::numeric_limits<float>::max ();
	return float (x);
}

// Only components 0 to 2 are read; anything further in the vector is ignored.
VEC3F single_of (const Kelo::Vector<double> &x) noexcept {
	return VEC3F{{single_of (x[0]), single_of (x[1]), single_of (x[2])}};
}

// Works on the narrowed point, so a coordinate such as 1e39, finite as a double, is refused
// because it became infinity.
bool finite_point (const VEC3F &x) noexcept {
	return std::isfinite (x[0]) && std::isfinite (x[1]) && std::isfinite (x[2]);
}

} // namespace

class RayintBvhtree::Private::Implement final : public RayintBvhtree::Abstract {
public:
	explicit Implement (const Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> &mMeshfixVertex, const Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &mMeshfixFace) {
		// clang-format off
		dynamic_assert (mMeshfixFace.length() > 0);
		// clang-format on
		// Triangles and vertices are numbered with 32 bits.
		dynamic_assert (mMeshfixFace.length () <= Kelo::VAR32_MAX);
		const __int64 vertex_count = mMeshfixVertex.length ();
		const __int64 &r1x = vertex_count;
		dynamic_assert (r1x <= Kelo::VAR32_MAX);
		// Failures of other kinds are turned into a failed dynamic_assert, so callers have one
		// exception type to handle.
		try {
			mTree = build_tree (mMeshfixVertex, mMeshfixFace, vertex_count);
		} catch (const Kelo::Exception &) {
			throw;
		} catch (const abi::__forced_unwind &) {
			// Thread cancellation unwinds the stack with this exception, and the runtime requires
			// it to be rethrown, so it must be caught before the general handler.
			throw;
		} catch (...) {
			// Out of memory for the lists or inside the kit.
			dynamic_assert (false);
		}
	}

	bool ray_intersect (const RAY &ray, HIT &hit) const override {
		// An mTmax beyond the float range narrows to infinity, which leaves the ray without an
		// upper limit.
		const TREE::Ray single_ray{single_of (ray.mOrigin), single_of (ray.mDirection), single_of (ray.mTmin), single_of (ray.mTmax)};
		TREE::Hit tree_hit;
		const bool intersected = mTree.to ().intersect (single_ray, &tree_hit);
		hit.mT = double (tree_hit.t);
		// The tree's index is unsigned and cannot express -1, so the result of the call decides
		// whether it is used.
		hit.mTriangle = intersected ? __int64 (tree_hit.idx) : Kelo::VAR_NONE;
		hit.mB0 = double (tree_hit.bcoords[0]);
		hit.mB1 = double (tree_hit.bcoords[1]);
		hit.mB2 = double (tree_hit.bcoords[2]);
		return intersected;
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> box_overlap (const Kelo::Vector<double> &qmin, const Kelo::Vector<double> &qmax) const override {
		const TREE::AABB box{single_of (qmin), single_of (qmax)};
		const std::vector<unsigned int> found = mTree.to ().lookup (box);
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (__int64 (found.size ()));
		for (__int64 i = 0; i < ret.length (); i++)
			ret[i] = __int64 (found[std::size_t (i)]);
		return ret;
	}

private:
	static Kelo::AutoRef<TREE> build_tree (const Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> &mMeshfixVertex, const Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &mMeshfixFace, const __int64 &vertex_count) {
		// Every vertex is narrowed, even one that no face names, so positions in this list match
		// those of the mesh. Only named corners are checked below, so an unused vertex may be
		// non-finite.
		std::vector<VEC3F> vertices (static_cast<std::size_t> (vertex_count));
		for (__int64 i = 0; i < vertex_count; i++)
			vertices[std::size_t (i)] = single_of (mMeshfixVertex[i]);
		const __int64 &r1x = vertex_count;
		const std::vector<VEC3F> &rbx = vertices;
		// Corner j of face i sits at i * 3 + j: corner 1 of face 2 is item 7.
		std::vector<unsigned int> corners (static_cast<std::size_t> (mMeshfixFace.length ()) * 3);
		for (__int64 i = 0; i < mMeshfixFace.length (); i++) {
			const Kelo::Array<__int64, Kelo::ARGC<3>> &face = mMeshfixFace[i];
			for (__int64 j = 0; j < 3; j++) {
				// A corner outside the vertex list would be read out of bounds,
				// a non-finite one would break the tree's boxes.
				const __int64 corner = face[j];
				const __int64 &r3x = corner;
				// The range check must come before the next line, which indexes the vertices with
				// this corner. It also makes the later cast to unsigned int lossless, as the
				// vertex count is at most VAR32_MAX.
				dynamic_assert (r3x >= 0 && r3x < r1x);
				dynamic_assert (finite_point (rbx[std::size_t (r3x)]));
				corners[std::size_t (i * 3 + j)] = static_cast<unsigned int> (corner);
			}
		}
		// The build may use every hardware thread.
		const __int64 concurrency = Kelo::RuntimeProc::thread_concurrency ();
		// A count outside 1 to 1024 falls back to one thread: 8 stays 8, while 0 or 5000 gives 1.
		const int threads = int (concurrency >= 1 && concurrency <= 1024 ? concurrency : 1);
		return Kelo::AutoRef<TREE>::make (corners, vertices, threads);
	}

private:
	Kelo::AutoRef<TREE> mTree;
};

RayintBvhtree::RayintBvhtree (const Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> &vertices, const Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &faces) {
	// If the build throws, mThis is never assigned and no reader object comes into being.
	auto implement = Kelo::StrongRef<Private::Implement>::make (vertices, faces);
	mThis = implement.recast<Abstract> ();
}

} // namespace Ardan
