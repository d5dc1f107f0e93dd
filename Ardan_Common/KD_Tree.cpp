#include "KD_Tree.hpp"

#include "kelo_filesystem.hpp"

#include <Eigen/Core>

#include <nanoflann.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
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
			const Kelo::Vector<double> position = point.invoke (i);
			mPoints (0, Eigen::Index (i)) = position[0];
			mPoints (1, Eigen::Index (i)) = position[1];
			mPoints (2, Eigen::Index (i)) = position[2];
		}
		// A NaN or infinite coordinate would break the index's splits.
		dynamic_assert (mPoints.allFinite ());
		mTree = Kelo::AutoRef<INDEX>::make (3, mSource, nanoflann::KDTreeSingleIndexAdaptorParams (LEAF_SIZE, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
		build_index ();
		mSize = len;
	}

	Kelo::PACK<__int64, double> find_nn (const Kelo::Vector<double> &point) const override {
		const Eigen::Vector3d query = query_of (point);
		Eigen::Index nearest = 0;
		double squared_distance = 0;
		const auto r1x = mTree.to ().knnSearch (query.data (), 1, &nearest, &squared_distance);
		dynamic_assert (r1x == 1);
		return Kelo::PACK<__int64, double> {__int64 (nearest), squared_distance};
	}

	void find_nns (const Kelo::Vector<double> &point, const __int64 &n, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> &out) const override {
		dynamic_assert (n > 0 && n <= Kelo::VAR32_MAX);
		// Only the n entries found can be written.
		dynamic_assert (out.size () <= n);
		const Eigen::Vector3d query = query_of (point);
		// More neighbours than points cannot be found: no search (and no
		// list of n entries) is made for them.
		int found = int (mSize);
		SCRATCH &buffers = scratch ();
		if (n <= mSize) {
			buffers.reserve (std::size_t (n));
			found = int (mTree.to ().knnSearch (query.data (), std::size_t (n), buffers.mIndex.data (), buffers.mDistance.data ()));
		}
		const int &r1x = found;
		// clang-format off
		dynamic_assert (r1x == int(n));
		// clang-format on
		for (__int64 i = 0; i < out.size (); i++)
			out[i] = Kelo::PACK<__int64, double> {__int64 (buffers.mIndex[std::size_t (i)]), Kelo::MathProc::sqrt (buffers.mDistance[std::size_t (i)])};
		buffers.trim ();
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_radius (const Kelo::Vector<double> &point, const double &radius) const override {
		// Fails for NaN too.
		dynamic_assert (radius >= 0);
		const Eigen::Vector3d query = query_of (point);
		auto &found = scratch ().mFound;
		const auto matches = mTree.to ().radiusSearch (query.data (), radius * radius, found, nanoflann::SearchParams (-1, 0.0f));
		const __int64 match_count = __int64 (matches);
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (match_count);
		for (__int64 i = 0; i < ret.size (); i++)
			ret[i] = __int64 (found[std::size_t (i)].first);
		scratch ().trim ();
		return ret;
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_hybrid (const Kelo::Vector<double> &point, const double &radius, const __int64 &max_count) const override {
		dynamic_assert (radius >= 0);
		dynamic_assert (max_count > 0);
		const Eigen::Vector3d query = query_of (point);
		// No more than there are points can be found.
		const std::size_t wanted = std::size_t (max_count < mSize ? max_count : mSize);
		SCRATCH &buffers = scratch ();
		buffers.reserve (wanted);
		const std::size_t found_count = mTree.to ().knnSearch (query.data (), wanted, buffers.mIndex.data (), buffers.mDistance.data ());
		// The nearest first: those strictly inside the radius lead.
		const double limit = radius * radius;
		const std::size_t inside = std::size_t (std::lower_bound (buffers.mDistance.data (), buffers.mDistance.data () + found_count, limit) - buffers.mDistance.data ());
		const __int64 inside_count = __int64 (inside);
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (inside_count);
		for (__int64 i = 0; i < ret.size (); i++)
			ret[i] = __int64 (buffers.mIndex[std::size_t (i)]);
		buffers.trim ();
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
	using NODE = INDEX::Node;
	using BOX = INDEX::BoundingBox;
	using OFFSET = INDEX::Offset;
	using POOL = nanoflann::PooledAllocator;

	static constexpr std::size_t LEAF_SIZE = 15;
	// A split of more points builds its second half on a thread of its own.
	static constexpr OFFSET PARALLEL_POINTS = 1 << 15;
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

	// The index's own build (nanoflann's buildIndex and divideTree), with the
	// halves of the larger splits built at once, as many at a time as this
	// process has processors, each thread's nodes from a pool of its own:
	// every split is the one the index makes, so the tree, and each search's
	// answer, are the same.
	void build_index () {
		INDEX &index = mTree.to ();
		index.m_size = mSource.kdtree_get_point_count ();
		index.m_size_at_index_build = index.m_size;
		index.init_vind ();
		index.freeIndex (index);
		index.m_size_at_index_build = index.m_size;
		index.computeBoundingBox (index.root_bbox);
		__int64 spread = 1;
		for (__int64 threads = Kelo::RuntimeProc::thread_concurrency (); threads > 1; threads = (threads + 1) / 2)
			spread++;
		index.root_node = divide (index, 0, index.m_size, index.root_bbox, index.pool, spread - 1);
	}

	// divideTree over [left, right), its nodes from pool; with spread above
	// 0, a large split's second half is built on another thread.
	NODE *divide (INDEX &index, const OFFSET &left, const OFFSET &right, BOX &bbox, POOL &pool, const __int64 &spread) {
		NODE *const node = pool.template allocate<NODE> ();
		if (right - left <= OFFSET (index.m_leaf_max_size)) {
			node->child1 = node->child2 = nullptr;
			node->node_type.lr.left = left;
			node->node_type.lr.right = right;
			for (int i = 0; i < 3; i++)
				bbox[i].low = bbox[i].high = index.dataset_get (index, index.vAcc[left], i);
			for (OFFSET k = left + 1; k < right; k++)
				for (int i = 0; i < 3; i++) {
					const double value = index.dataset_get (index, index.vAcc[k], i);
					if (bbox[i].low > value)
						bbox[i].low = value;
					if (bbox[i].high < value)
						bbox[i].high = value;
				}
			return node;
		}
		OFFSET cut = 0;
		std::int32_t feature = 0;
		double value = 0;
		index.middleSplit_ (index, left, right - left, cut, feature, value, bbox);
		node->node_type.sub.divfeat = feature;
		BOX left_bbox (bbox);
		left_bbox[feature].high = value;
		BOX right_bbox (bbox);
		right_bbox[feature].low = value;
		if (spread > 0 && right - left > PARALLEL_POINTS) {
			POOL *second_pool = nullptr;
			{
				const std::lock_guard<std::mutex> guard (mPoolsLock);
				second_pool = mPools.emplace_back (std::make_unique<POOL> ()).get ();
			}
			std::exception_ptr failure;
			std::thread second ([&] () {
				try {
					node->child2 = divide (index, left + cut, right, right_bbox, *second_pool, spread - 1);
				} catch (...) {
					failure = std::current_exception ();
				}
			});
			try {
				node->child1 = divide (index, left, left + cut, left_bbox, pool, spread - 1);
			} catch (...) {
				second.join ();
				throw;
			}
			second.join ();
			if (failure)
				std::rethrow_exception (failure);
		} else {
			node->child1 = divide (index, left, left + cut, left_bbox, pool, 0);
			node->child2 = divide (index, left + cut, right, right_bbox, pool, 0);
		}
		node->node_type.sub.divlow = left_bbox[feature].high;
		node->node_type.sub.divhigh = right_bbox[feature].low;
		for (int i = 0; i < 3; i++) {
			bbox[i].low = std::min (left_bbox[i].low, right_bbox[i].low);
			bbox[i].high = std::max (left_bbox[i].high, right_bbox[i].high);
		}
		return node;
	}

	static Eigen::Vector3d query_of (const Kelo::Vector<double> &point) {
		const Eigen::Vector3d query (point[0], point[1], point[2]);
		const Eigen::Vector3d &r1x = query;
		dynamic_assert (r1x.allFinite ());
		return query;
	}

	// The index keeps a reference to the source, and the source points at
	// the matrix: both live as long as the index and never move.
	Eigen::MatrixXd mPoints;
	SOURCE mSource;
	// the nodes the build's other threads made; they live as long as the index
	std::mutex mPoolsLock;
	std::vector<std::unique_ptr<POOL>> mPools;
	Kelo::AutoRef<INDEX> mTree;
	__int64 mSize = 0;
};

KD_Tree::KD_Tree (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point) {
	auto implement = Kelo::StrongRef<Private::Implement>::make (len, point);
	mThis = implement.recast<Abstract> ();
}

} // namespace Ardan
