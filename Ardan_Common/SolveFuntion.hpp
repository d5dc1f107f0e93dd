#pragma once

// A sparse, regularised least-squares solve for three right-hand sides at
// once: x minimising |A x|^2 + |B x - b_c|^2 for every channel c, found from
// the normal equations by a preconditioned conjugate gradient in single
// precision, each channel shifted to mean zero.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_extend.hpp"

#include <cstdint>

namespace Ardan {

class SolveFuntion {
public:
	class Abstract : public Kelo::Interface {
	public:
		// n items of three channel values; rhs item i is row i of B. A
		// channel that does not converge comes back all zero (with a warning).
		virtual Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<-2>> solve (const Kelo::ArrayList<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &rhs) const = 0;

		// The matrix of size {rows, columns} from the entries added since the
		// last build (repeated positions summed); the entries are dropped.
		virtual void build_a (const Kelo::Array<__int64, Kelo::ARGC<2>> &size) = 0;

		virtual void build_b (const Kelo::Array<__int64, Kelo::ARGC<2>> &size) = 0;

		// Stored as 32-bit indices and a single-precision value.
		virtual void add_a (const __int64 &row, const __int64 &column, const double &value) = 0;

		virtual void add_b (const __int64 &row, const __int64 &column, const double &value) = 0;

		virtual void reserve_a (const std::uint64_t &count) = 0;

		virtual void reserve_b (const std::uint64_t &count) = 0;
	};

	struct Private {
		class Implement;
	};

	SolveFuntion () = delete;

	// n variables.
	explicit SolveFuntion (__int64 n);

	Kelo::Array<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<-2>> solve (const Kelo::ArrayList<Kelo::Array<double, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &rhs) const {
		return mThis.to ().solve (rhs);
	}

	void build_a (const Kelo::Array<__int64, Kelo::ARGC<2>> &size) {
		mThis.to ().build_a (size);
	}

	void build_b (const Kelo::Array<__int64, Kelo::ARGC<2>> &size) {
		mThis.to ().build_b (size);
	}

	void add_a (const __int64 &row, const __int64 &column, const double &value) {
		mThis.to ().add_a (row, column, value);
	}

	void add_b (const __int64 &row, const __int64 &column, const double &value) {
		mThis.to ().add_b (row, column, value);
	}

	void reserve_a (const std::uint64_t &count) {
		mThis.to ().reserve_a (count);
	}

	void reserve_b (const std::uint64_t &count) {
		mThis.to ().reserve_b (count);
	}

private:
	Kelo::StrongRef<Abstract> mThis;
};

} // namespace Ardan
