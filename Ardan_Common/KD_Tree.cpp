#include "KD_Tree.hpp"

#include <open3d/geometry/KDTreeFlann.h>

#include <Eigen/Core>

#include <vector>

namespace Ardan {

using KDTreeFlann = open3d::geometry::KDTreeFlann;

class KD_Tree::Private::Implement final : public KD_Tree::Abstract {
public:
	explicit Implement (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point) {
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
		mTree = Kelo::AutoRef<KDTreeFlann>::make ();
		const bool r3x = mTree.to ().SetMatrixData (mPoints);
		dynamic_assert (r3x);
		mSize = len;
	}

	Kelo::PACK<__int64, double> find_nn (const Kelo::Vector<double> &point) const override {
		const Eigen::Vector3d rax = query_of (point);
		std::vector<int> rbx;
		std::vector<double> rcx;
		const int r1x = mTree.to ().SearchKNN (rax, 1, rbx, rcx);
		dynamic_assert (r1x == 1);
		return Kelo::PACK<__int64, double> {__int64 (rbx[0]), rcx[0]};
	}

	void find_nns (const Kelo::Vector<double> &point, const __int64 &n, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> &out) const override {
		dynamic_assert (n > 0 && n <= Kelo::VAR32_MAX);
		// Only the n entries found can be written.
		dynamic_assert (out.size () <= n);
		const Eigen::Vector3d rax = query_of (point);
		std::vector<int> rbx;
		std::vector<double> rcx;
		// More neighbours than points cannot be found: no search (and no
		// list of n entries) is made for them.
		int r1x = int (mSize);
		if (n <= mSize)
			r1x = mTree.to ().SearchKNN (rax, int (n), rbx, rcx);
		// clang-format off
		dynamic_assert (r1x == int(n));
		// clang-format on
		for (__int64 i = 0; i < out.size (); i++)
			out[i] = Kelo::PACK<__int64, double> {__int64 (rbx[std::size_t (i)]), Kelo::MathProc::sqrt (rcx[std::size_t (i)])};
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_radius (const Kelo::Vector<double> &point, const double &radius) const override {
		// Fails for NaN too.
		dynamic_assert (radius >= 0);
		const Eigen::Vector3d rax = query_of (point);
		std::vector<int> rbx;
		std::vector<double> rcx;
		const int r1x = mTree.to ().SearchRadius (rax, radius, rbx, rcx);
		return indices_of (r1x, rbx);
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_hybrid (const Kelo::Vector<double> &point, const double &radius, const __int64 &max_count) const override {
		dynamic_assert (radius >= 0);
		dynamic_assert (max_count > 0);
		const Eigen::Vector3d rax = query_of (point);
		std::vector<int> rbx;
		std::vector<double> rcx;
		// The index makes lists of max_count entries: no more than there are points.
		const int rdx = int (max_count < mSize ? max_count : mSize);
		const int r1x = mTree.to ().SearchHybrid (rax, radius, rdx, rbx, rcx);
		return indices_of (r1x, rbx);
	}

private:
	static Eigen::Vector3d query_of (const Kelo::Vector<double> &point) {
		const Eigen::Vector3d r1x (point[0], point[1], point[2]);
		dynamic_assert (r1x.allFinite ());
		return r1x;
	}

	// The first count indices of a search, in the order found.
	static Kelo::Array<__int64, Kelo::ARGC<-2>> indices_of (const int &count, const std::vector<int> &index) {
		dynamic_assert (count >= 0 && std::size_t (count) <= index.size ());
		const __int64 r1x = count;
		Kelo::Array<__int64, Kelo::ARGC<-2>> ret (r1x);
		for (__int64 i = 0; i < ret.size (); i++)
			ret[i] = __int64 (index[std::size_t (i)]);
		return ret;
	}

	// The index reads the coordinates from the matrix it was built over
	// (its own copy goes unused), so the matrix lives as long as the index
	// and never moves.
	Eigen::MatrixXd mPoints;
	Kelo::AutoRef<KDTreeFlann> mTree;
	__int64 mSize = 0;
};

KD_Tree::KD_Tree (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point) {
	auto rax = Kelo::StrongRef<Private::Implement>::make (len, point);
	mThis = rax.recast<Abstract> ();
}

} // namespace Ardan
