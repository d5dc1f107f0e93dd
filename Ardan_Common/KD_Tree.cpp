#include "KD_Tree.hpp"

#include <Eigen/Core>

#include <nanoflann.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace Ardan {

class KD_Tree::Private::Implement final : public KD_Tree::Abstract {
public:
	explicit Implement (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point) :
		mSource {&mPoints} {
		dynamic_assert (len > 0);
		// The index numbers its points with int.
		dynamic_assert (len <= Kelo::VAR32_MAX);
		// Column i holds x, y, z of point i.
		mPoints.resize (3, Eigen::Index (len));
		for (__int64 i = 0; i < len; i++) {
			const Kelo::Vector<double> r2x = point.invoke (i);
			mPoints (0, Eigen::Index (i)) = r2x[0];
			mPoints (1, Eigen::Index (i)) = r2x[1];
			mPoints (2, Eigen::Index (i)) = r2x[2];
		}
		// A NaN or infinite coordinate would break the index's splits.
		dynamic_assert (mPoints.allFinite ());
		mTree = Kelo::AutoRef<INDEX>::make (3, mSource, nanoflann::KDTreeSingleIndexAdaptorParams (LEAF_SIZE));
		mSize = len;
	}

	Kelo::PACK<__int64, double> find_nn (const Kelo::Vector<double> &point) const override {
		const Eigen::Vector3d rax = query_of (point);
		Eigen::Index rbx = 0;
		double rcx = 0;
		const auto r1x = mTree.to ().knnSearch (rax.data (), 1, &rbx, &rcx);
		dynamic_assert (r1x == 1);
		return Kelo::PACK<__int64, double> {__int64 (rbx), rcx};
	}

	void find_nns (const Kelo::Vector<double> &point, const __int64 &n, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> &out) const override {
		dynamic_assert (n > 0 && n <= Kelo::VAR32_MAX);
		// Only the n entries found can be written.
		dynamic_assert (out.size () <= n);
		const Eigen::Vector3d rax = query_of (point);
		// More neighbours than points cannot be found: no search (and no
		// list of n entries) is made for them.
		int r1x = int (mSize);
		SCRATCH &rbx = scratch ();
		if (n <= mSize) {
			rbx.reserve (std::size_t (n));
			r1x = int (mTree.to ().knnSearch (rax.data (), std::size_t (n), rbx.mIndex.data (), rbx.mDistance.data ()));
		}
		// clang-format off
		dynamic_assert (r1x == int(n));
		// clang-format on
		for (__int64 i = 0; i < out.size (); i++)
			out[i] = Kelo::PACK<__int64, double> {__int64 (rbx.mIndex[std::size_t (i)]), Kelo::MathProc::sqrt (rbx.mDistance[std::size_t (i)])};
		rbx.trim ();
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_radius (const Kelo::Vector<double> &point, const double &radius) const override {
		// Fails for NaN too.
		dynamic_assert (radius >= 0);
		const Eigen::Vector3d rax = query_of (point);
		auto &rbx = scratch ().mFound;
		const auto r1x = mTree.to ().radiusSearch (rax.data (), radius * radius, rbx, nanoflann::SearchParams (-1, 0.0f));
		const __int64 r2x = __int64 (r1x);
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (r2x);
		for (__int64 i = 0; i < ret.size (); i++)
			ret[i] = __int64 (rbx[std::size_t (i)].first);
		scratch ().trim ();
		return ret;
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_hybrid (const Kelo::Vector<double> &point, const double &radius, const __int64 &max_count) const override {
		dynamic_assert (radius >= 0);
		dynamic_assert (max_count > 0);
		const Eigen::Vector3d rax = query_of (point);
		// No more than there are points can be found.
		const std::size_t rdx = std::size_t (max_count < mSize ? max_count : mSize);
		SCRATCH &rbx = scratch ();
		rbx.reserve (rdx);
		const std::size_t r1x = mTree.to ().knnSearch (rax.data (), rdx, rbx.mIndex.data (), rbx.mDistance.data ());
		// The nearest first: those strictly inside the radius lead.
		const double limit = radius * radius;
		const std::size_t r2x = std::size_t (std::lower_bound (rbx.mDistance.data (), rbx.mDistance.data () + r1x, limit) - rbx.mDistance.data ());
		const __int64 r3x = __int64 (r2x);
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (r3x);
		for (__int64 i = 0; i < ret.size (); i++)
			ret[i] = __int64 (rbx.mIndex[std::size_t (i)]);
		rbx.trim ();
		return ret;
	}

private:
	// The index reads the coordinates in place: column i is point i.
	struct SOURCE {
		const Eigen::MatrixXd *mPoints;

		std::size_t kdtree_get_point_count () const {
			return std::size_t (mPoints->cols ());
		}

		double kdtree_get_pt (const Eigen::Index &index, const std::size_t &dim) const {
			return mPoints->coeff (Eigen::Index (dim), index);
		}

		template <class BBOX>
		bool kdtree_get_bbox (BBOX &) const {
			return false;
		}
	};

	using INDEX = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Adaptor<double, SOURCE>, SOURCE, 3, Eigen::Index>;

	static constexpr std::size_t LEAF_SIZE = 15;
	static constexpr std::size_t KEPT = 4096;

	// Result lists of one thread, grown to the largest search it made and
	// reused by every later one, so a search allocates nothing.
	struct SCRATCH {
		std::vector<Eigen::Index> mIndex;
		std::vector<double> mDistance;
		std::vector<std::pair<Eigen::Index, double>> mFound;

		void reserve (const std::size_t &count) {
			if (mIndex.size () < count) {
				mIndex.resize (count);
				mDistance.resize (count);
			}
		}

		// A thread keeps no more than a small list after a large search.
		void trim () {
			if (mIndex.size () > KEPT) {
				std::vector<Eigen::Index> ().swap (mIndex);
				std::vector<double> ().swap (mDistance);
			}
			if (mFound.capacity () > KEPT)
				std::vector<std::pair<Eigen::Index, double>> ().swap (mFound);
		}
	};

	static SCRATCH &scratch () {
		thread_local SCRATCH ret;
		return ret;
	}

	static Eigen::Vector3d query_of (const Kelo::Vector<double> &point) {
		const Eigen::Vector3d r1x (point[0], point[1], point[2]);
		dynamic_assert (r1x.allFinite ());
		return r1x;
	}

	// The index keeps a reference to the source, and the source points at
	// the matrix: both live as long as the index and never move.
	Eigen::MatrixXd mPoints;
	SOURCE mSource;
	Kelo::AutoRef<INDEX> mTree;
	__int64 mSize = 0;
};

KD_Tree::KD_Tree (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point) {
	auto rax = Kelo::StrongRef<Private::Implement>::make (len, point);
	mThis = rax.recast<Abstract> ();
}

} // namespace Ardan
