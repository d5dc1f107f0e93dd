#pragma once

// Nearest-neighbour search over a fixed set of 3-D points. Built once from a
// count and a point source, then read without locks from many threads.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_extend.hpp"
#include "kelo_geometry.hpp"

namespace Ardan {

class KD_Tree {
public:
	// Only x, y, z of every point are used; w is ignored.
	class Abstract : public Kelo::Interface {
	public:
		// Index of the nearest point and its squared distance.
		virtual Kelo::PACK<__int64, double> find_nn (const Kelo::Vector<double> &point) const = 0;

		// out[i] = index and distance of the i-th nearest point, nearest
		// first, for every i below out's size, which must not exceed n.
		virtual void find_nns (const Kelo::Vector<double> &point, const __int64 &n, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> &out) const = 0;

		// Every point closer than radius, nearest first.
		virtual Kelo::Array<__int64, Kelo::ARGC<-2>> find_radius (const Kelo::Vector<double> &point, const double &radius) const = 0;

		// The nearest points closer than radius, at most max_count of them.
		virtual Kelo::Array<__int64, Kelo::ARGC<-2>> find_hybrid (const Kelo::Vector<double> &point, const double &radius, const __int64 &max_count) const = 0;
	};

	struct Private {
		class Implement;
	};

	KD_Tree () = delete;

	// Calls point (0), point (1), ..., point (len - 1) once each, in order.
	explicit KD_Tree (const __int64 &len, const Kelo::Function<Kelo::Vector<double> (const __int64 &)> &point);

	Kelo::PACK<__int64, double> find_nn (const Kelo::Vector<double> &point) const {
		return mThis.to ().find_nn (point);
	}

	// out is filled in place and handed back; callers pass n zeroed pairs.
	Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> find_nns (const Kelo::Vector<double> &point, const __int64 &n, Kelo::Array<Kelo::PACK<__int64, double>, Kelo::ARGC<-2>> out) const {
		mThis.to ().find_nns (point, n, out);
		return out;
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_radius (const Kelo::Vector<double> &point, const double &radius) const {
		return mThis.to ().find_radius (point, radius);
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> find_hybrid (const Kelo::Vector<double> &point, const double &radius, const __int64 &max_count) const {
		return mThis.to ().find_hybrid (point, radius, max_count);
	}

private:
	Kelo::StrongRef<Abstract> mThis;
};

} // namespace Ardan
