#pragma once

// Closest-hit rays and box lookups over a fixed triangle mesh. Built once
// from the mesh's vertices and triangles, then read without locks from many
// threads. Everything is stored and tested in single precision.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_extend.hpp"
#include "kelo_geometry.hpp"

namespace Ardan {

class RayintBvhtree {
public:
	// x, y, z of origin and direction are used. The direction is not
	// normalised: t counts lengths of it.
	struct RAY {
		Kelo::Vector<double> mOrigin;
		Kelo::Vector<double> mDirection;
		double mTmin;
		double mTmax;
	};

	// The hit point is origin + t * direction = b0 * A + b1 * B + b2 * C for
	// the corners A, B, C of the triangle at position mTriangle. After a miss
	// t is +inf, mTriangle is -1 and the weights are 0.
	struct HIT {
		double mT;
		__int64 mTriangle;
		double mB0;
		double mB1;
		double mB2;
	};

	class Abstract : public Kelo::Interface {
	public:
		// The closest hit with tmin <= t <= tmax.
		virtual bool ray_intersect (const RAY &ray, HIT &hit) const = 0;

		// Every triangle whose bounding box overlaps the box strictly on x, y
		// and z, each once.
		virtual Kelo::Array<__int64, Kelo::ARGC<-2>> box_overlap (const Kelo::Vector<double> &qmin, const Kelo::Vector<double> &qmax) const = 0;
	};

	struct Private {
		class Implement;
	};

	RayintBvhtree () = delete;

	// Every triangle names three positions in vertices; the corners it names
	// must be finite in single precision.
	explicit RayintBvhtree (const Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> &vertices, const Kelo::Array<Kelo::Array<__int64, Kelo::ARGC<3>>, Kelo::ARGC<-2>> &faces);

	bool ray_intersect (const RAY &ray, HIT &hit) const {
		return mThis.to ().ray_intersect (ray, hit);
	}

	Kelo::Array<__int64, Kelo::ARGC<-2>> box_overlap (const Kelo::Vector<double> &qmin, const Kelo::Vector<double> &qmax) const {
		return mThis.to ().box_overlap (qmin, qmax);
	}

private:
	Kelo::StrongRef<Abstract> mThis;
};

} // namespace Ardan
