#pragma once

// A bounding-volume hierarchy of axis-aligned boxes over a triangle mesh, in
// single precision. Built once (binned surface-area heuristic, the large
// subtrees on several threads), then read without locks: closest-hit rays
// and box-overlap lookups.

#include "vector.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace acc {

template <class IdxType, class Vec3>
class BVHTree {
public:
	// A hit needs tmin <= t <= tmax; t is measured in lengths of dir.
	struct Ray {
		Vec3 origin;
		Vec3 dir;
		float tmin;
		float tmax;
	};

	// idx is the triangle's position in the face list; bcoords holds the
	// weights of its first, second and third corner.
	struct Hit {
		float t;
		IdxType idx;
		Vec3 bcoords;
	};

	struct AABB {
		Vec3 min;
		Vec3 max;
	};

	// faces: three vertex positions per triangle. Every corner must name a
	// vertex with finite coordinates; max_threads bounds the build's threads.
	BVHTree (const std::vector<IdxType> &faces, const std::vector<Vec3> &vertices, const int &max_threads) {
		if (faces.size () % 3 != 0)
			throw std::invalid_argument ("acc::BVHTree: the face list holds whole triangles");
		const std::size_t len = faces.size () / 3;
		if (len > std::size_t (MAX_TRIANGLES))
			throw std::length_error ("acc::BVHTree: too many triangles");
		for (const IdxType &i : faces) {
			if (!(std::size_t (i) < vertices.size ()))
				throw std::out_of_range ("acc::BVHTree: a corner names no vertex");
			const Vec3 &v = vertices[std::size_t (i)];
			if (!std::isfinite (v[0]) || !std::isfinite (v[1]) || !std::isfinite (v[2]))
				throw std::invalid_argument ("acc::BVHTree: a corner is not finite");
		}
		if (len == 0)
			return;
		build (faces, vertices, max_threads < 1 ? 1 : max_threads);
	}

	std::size_t size () const noexcept {
		return mIds.size ();
	}

	// The closest hit within [tmin, tmax]; false (and t = +inf) when none.
	bool intersect (const Ray &ray, Hit *hit) const noexcept {
		hit->t = std::numeric_limits<float>::infinity ();
		hit->idx = IdxType (0);
		hit->bcoords = Vec3{};
		QUERY q;
		for (int k = 0; k < 3; k++) {
			q.o[k] = ray.origin[k];
			q.d[k] = ray.dir[k];
			// Non-finite rays meet nothing; this also keeps NaN out of the slabs.
			if (!std::isfinite (q.o[k]) || !std::isfinite (q.d[k]))
				return false;
			// A zero component gets +inf: its slab is then everything or nothing
			// (a NaN from 0 * inf on a boundary plane is ignored by the slab test).
			q.inv[k] = q.d[k] == 0.0F ? std::numeric_limits<float>::infinity () : 1.0F / q.d[k];
			q.flip[k] = q.inv[k] < 0.0F;
		}
		q.tmin = ray.tmin;
		q.tmax = ray.tmax;
		if (!(q.tmin <= q.tmax) || mNodes.empty ())
			return false;
		bool found = false;
		std::uint32_t best = 0;
		float b0 = 0;
		float b1 = 0;
		float b2 = 0;
		ENTRY stack[STACK_SIZE];
		int top = 0;
		ENTRY at{0, 0, q.tmin};
		while (true) {
			if (at.count != 0) {
				for (std::uint32_t i = at.index; i < at.index + at.count; i++)
					if (test (mTris[i], q, b0, b1, b2)) {
						found = true;
						best = i;
					}
			} else {
				const NODE &node = mNodes[at.index];
				float tn[4];
				const int mask = enter (node, q, tn);
				if (mask != 0) {
					// The children met, nearest last; the nearest is visited next.
					ENTRY r1x[4];
					int n = 0;
					for (int i = 0; i < 4; i++) {
						if ((mask >> i & 1) == 0)
							continue;
						ENTRY e{node.index[i], node.count[i], tn[i]};
						int j = n++;
						for (; j > 0 && r1x[j - 1].tnear < e.tnear; j--)
							r1x[j] = r1x[j - 1];
						r1x[j] = e;
					}
					for (int i = 0; i < n - 1; i++)
						stack[top++] = r1x[i];
					at = r1x[n - 1];
					continue;
				}
			}
			// The next pending subtree that may still hold a closer hit.
			while (top > 0 && stack[top - 1].tnear > q.tmax)
				top--;
			if (top == 0)
				break;
			at = stack[--top];
		}
		if (!found)
			return false;
		hit->t = q.tmax;
		hit->idx = mIds[best];
		hit->bcoords[0] = b0;
		hit->bcoords[1] = b1;
		hit->bcoords[2] = b2;
		return true;
	}

	// The triangles whose bounding boxes overlap the box strictly on every axis.
	std::vector<IdxType> lookup (const AABB &box) const {
		std::vector<IdxType> ret;
		if (mNodes.empty ())
			return ret;
		float q[6];
		for (int k = 0; k < 3; k++) {
			q[k] = box.min[k];
			q[k + 3] = box.max[k];
		}
		std::uint32_t stack[STACK_SIZE];
		int top = 0;
		stack[top++] = 0;
		while (top > 0) {
			const NODE &node = mNodes[stack[--top]];
			for (int c = 0; c < 4; c++) {
				const float b[6] = {node.lo[0][c], node.lo[1][c], node.lo[2][c], node.hi[0][c], node.hi[1][c], node.hi[2][c]};
				if (!overlap (b, q))
					continue;
				if (node.count[c] == 0) {
					stack[top++] = node.index[c];
					continue;
				}
				for (std::uint32_t i = node.index[c]; i < node.index[c] + node.count[c]; i++) {
					const TRI &r = mTris[i];
					float t[6];
					for (int k = 0; k < 3; k++) {
						t[k] = std::min (std::min (r.a[k], r.b[k]), r.c[k]);
						t[k + 3] = std::max (std::max (r.a[k], r.b[k]), r.c[k]);
					}
					if (overlap (t, q))
						ret.push_back (mIds[i]);
				}
			}
		}
		return ret;
	}

private:
	static constexpr std::uint32_t MAX_TRIANGLES = 0x7FFFFFFF;
	static constexpr int BINS = 16;
	static constexpr std::uint32_t MAX_LEAF = 8;
	// Past this depth splits halve their range, so no branch grows deeper
	// than SAH_DEPTH plus 32: the traversal stacks below never overflow.
	static constexpr int SAH_DEPTH = 48;
	// Each level leaves at most three siblings pending.
	static constexpr int STACK_SIZE = 3 * (SAH_DEPTH + 32) + 4;
	// Ranges above this size may be built on a thread of their own.
	static constexpr std::size_t SPAWN_SIZE = 16384;
	static constexpr float TRAVERSAL_COST = 1.0F;
	static constexpr float INTERSECT_COST = 1.0F;

	// Corners a, b, c; the unit normal (zero for a triangle that can never be
	// hit); the dot products of the edges b - a and c - a and their Gram
	// determinant. One cache line.
	struct alignas (64) TRI {
		float a[3];
		float b[3];
		float c[3];
		float n[3];
		float d11;
		float d12;
		float d22;
		float den;
	};

	// A node of the binary tree the build makes first. box: minimum x, y, z,
	// then maximum x, y, z. An inner node has count 0 and its children at
	// index and index + 1; a leaf holds the triangles index .. index + count - 1.
	struct NODE2 {
		float box[6];
		std::uint32_t index;
		std::uint32_t count;
	};

	// Four children as boxes side by side, for one test of all four. A child
	// with count 0 is the node at index, else the leaf of triangles index ..
	// index + count - 1; an unused child has an empty box (never entered).
	struct alignas (64) NODE {
		float lo[3][4];
		float hi[3][4];
		std::uint32_t index[4];
		std::uint32_t count[4];
	};

	struct QUERY {
		float o[3];
		float d[3];
		float inv[3];
		bool flip[3];
		float tmin;
		float tmax;
	};

	struct ENTRY {
		std::uint32_t index;
		std::uint32_t count;
		float tnear;
	};

	// A triangle during the build: its enlarged box and the centre of its
	// own box.
	struct PRIM {
		float box[6];
		float mid[3];
		IdxType id;
	};

	struct BOX {
		float v[6] = {INF, INF, INF, -INF, -INF, -INF};

		void grow (const float *const &b) noexcept {
			for (int k = 0; k < 3; k++) {
				v[k] = std::min (v[k], b[k]);
				v[k + 3] = std::max (v[k + 3], b[k + 3]);
			}
		}

		void grow_point (const float *const &p) noexcept {
			for (int k = 0; k < 3; k++) {
				v[k] = std::min (v[k], p[k]);
				v[k + 3] = std::max (v[k + 3], p[k]);
			}
		}

		float half_area () const noexcept {
			const float x = v[3] - v[0];
			const float y = v[4] - v[1];
			const float z = v[5] - v[2];
			return x * y + y * z + z * x;
		}
	};

	struct BIN {
		BOX box;
		std::size_t count = 0;
	};

	static constexpr float INF = std::numeric_limits<float>::infinity ();

	// The triangle rule: the plane hit at t within [tmin, tmax], then the
	// barycentric weights each within [-0.001, 1.001]. A hit lowers tmax.
	static bool test (const TRI &r, QUERY &q, float &b0, float &b1, float &b2) noexcept {
		const float c = r.n[0] * q.d[0] + r.n[1] * q.d[1] + r.n[2] * q.d[2];
		if (!(std::fabs (c) >= 0x1p-52F))
			return false;
		const float w0 = q.o[0] - r.a[0];
		const float w1 = q.o[1] - r.a[1];
		const float w2 = q.o[2] - r.a[2];
		const float t = -(r.n[0] * w0 + r.n[1] * w1 + r.n[2] * w2) / c;
		if (!(t >= q.tmin && t <= q.tmax))
			return false;
		float p[3];
		float e1[3];
		float e2[3];
		for (int k = 0; k < 3; k++) {
			p[k] = (q.o[k] + t * q.d[k]) - r.a[k];
			e1[k] = r.b[k] - r.a[k];
			e2[k] = r.c[k] - r.a[k];
		}
		const float q1 = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
		const float q2 = p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2];
		const float u = (r.d22 * q1 - r.d12 * q2) / r.den;
		const float v = (r.d11 * q2 - r.d12 * q1) / r.den;
		const float s = 1.0F - u - v;
		if (!(inside (s) && inside (u) && inside (v)))
			return false;
		q.tmax = t;
		b0 = s;
		b1 = u;
		b2 = v;
		return true;
	}

	static bool inside (const float &b) noexcept {
		return b >= -0.001F && b <= 1.001F;
	}

	// The slab test of the four children against [tmin, tmax]: bit i of the
	// result is set when child i is entered, at tn[i]. NaN slab ends (0 * inf
	// on a boundary plane) leave the interval as it is.
	static int enter (const NODE &node, const QUERY &q, float (&tn)[4]) noexcept {
#if defined(__SSE2__)
		__m128 lo = _mm_set1_ps (q.tmin);
		__m128 hi = _mm_set1_ps (q.tmax);
		for (int k = 0; k < 3; k++) {
			const __m128 o = _mm_set1_ps (q.o[k]);
			const __m128 inv = _mm_set1_ps (q.inv[k]);
			const __m128 a = _mm_mul_ps (_mm_sub_ps (_mm_load_ps (q.flip[k] ? node.hi[k] : node.lo[k]), o), inv);
			const __m128 b = _mm_mul_ps (_mm_sub_ps (_mm_load_ps (q.flip[k] ? node.lo[k] : node.hi[k]), o), inv);
			// Where a or b is NaN these give the second operand back.
			lo = _mm_max_ps (a, lo);
			hi = _mm_min_ps (b, hi);
		}
		_mm_storeu_ps (tn, lo);
		return _mm_movemask_ps (_mm_cmple_ps (lo, hi));
#else
		int ret = 0;
		for (int c = 0; c < 4; c++) {
			float lo = q.tmin;
			float hi = q.tmax;
			for (int k = 0; k < 3; k++) {
				const float a = ((q.flip[k] ? node.hi[k][c] : node.lo[k][c]) - q.o[k]) * q.inv[k];
				const float b = ((q.flip[k] ? node.lo[k][c] : node.hi[k][c]) - q.o[k]) * q.inv[k];
				lo = a > lo ? a : lo;
				hi = b < hi ? b : hi;
			}
			tn[c] = lo;
			ret |= lo <= hi ? 1 << c : 0;
		}
		return ret;
#endif
	}

	static bool overlap (const float *const &b, const float *const &q) noexcept {
		return q[3] > b[0] && q[0] < b[3] && q[4] > b[1] && q[1] < b[4] && q[5] > b[2] && q[2] < b[5];
	}

	// The number of parts parallel_for splits count items into.
	static std::size_t parts_of (const std::size_t &count, const int &threads) noexcept {
		return std::max<std::size_t> (1, std::min<std::size_t> (std::size_t (threads), count / 65536));
	}

	// Runs fn (part, begin, end) for each part of count items, on up to
	// threads threads; a thread that cannot be started leaves its parts to
	// the caller.
	template <class FN>
	static void parallel_for (const std::size_t &count, const int &threads, const FN &fn) {
		const std::size_t parts = parts_of (count, threads);
		std::vector<std::thread> workers;
		workers.reserve (parts);
		std::size_t inline_from = parts;
		for (std::size_t i = 1; i < parts; i++) {
			try {
				workers.emplace_back ([&fn, i, parts, count] () { fn (i, count * i / parts, count * (i + 1) / parts); });
			} catch (const std::system_error &) {
				inline_from = i;
				break;
			}
		}
		fn (std::size_t (0), std::size_t (0), count / parts);
		for (std::size_t i = inline_from; i < parts; i++)
			fn (i, count * i / parts, count * (i + 1) / parts);
		for (auto &i : workers)
			i.join ();
	}

	static int bin_of (const float &x, const float &lo, const float &scale) noexcept {
		const float f = (x - lo) * scale;
		// NaN lands in bin 0; no float outside [0, BINS) is ever converted.
		if (!(f >= 1.0F))
			return 0;
		if (!(f < float (BINS)))
			return BINS - 1;
		return int (f);
	}

	class Builder {
	public:
		std::vector<PRIM> mPrims;
		std::unique_ptr<NODE2[]> mNodes;
		std::atomic<std::uint32_t> mUsed{1};
		std::atomic<int> mSpare{0};

		// Builds the subtree of node over mPrims[begin, end); the node's box
		// is set, mids bounds the centres of its triangles.
		void split (const std::uint32_t &node, const std::size_t &begin, const std::size_t &end, const BOX &mids, const int &depth) noexcept {
			const std::size_t len = end - begin;
			NODE2 &self = mNodes[node];
			if (len <= 1) {
				leaf (self, begin, len);
				return;
			}
			// Bins along the widest spread of the centres.
			int axis = 0;
			for (int k = 1; k < 3; k++)
				if (mids.v[k + 3] - mids.v[k] > mids.v[axis + 3] - mids.v[axis])
					axis = k;
			const float lo = mids.v[axis];
			const float r1x = mids.v[axis + 3] - lo;
			const float scale = r1x > 0.0F ? float (BINS) / r1x : 0.0F;
			BIN bins[BINS];
			int cut = 0;
			float best = INF;
			if (depth < SAH_DEPTH && scale > 0.0F) {
				for (std::size_t i = begin; i < end; i++) {
					const PRIM &p = mPrims[i];
					BIN &b = bins[bin_of (p.mid[axis], lo, scale)];
					b.box.grow (p.box);
					b.count++;
				}
				float right[BINS];
				BOX acc;
				std::size_t n = 0;
				for (int i = BINS - 1; i > 0; i--) {
					acc.grow (bins[i].box.v);
					n += bins[i].count;
					right[i] = n == 0 ? 0.0F : acc.half_area () * float (n);
				}
				BOX left;
				std::size_t m = 0;
				for (int i = 0; i < BINS - 1; i++) {
					left.grow (bins[i].box.v);
					m += bins[i].count;
					if (m == 0 || m == len)
						continue;
					const float r2x = left.half_area () * float (m) + right[i + 1];
					if (r2x < best) {
						best = r2x;
						cut = i + 1;
					}
				}
			}
			if (cut > 0) {
				BOX whole;
				whole.grow (self.box);
				const float r3x = whole.half_area ();
				const float r4x = INTERSECT_COST * float (len) * r3x;
				if (len <= MAX_LEAF && r4x <= TRAVERSAL_COST * r3x + INTERSECT_COST * best) {
					leaf (self, begin, len);
					return;
				}
				BOX lbox;
				BOX rbox;
				for (int i = 0; i < BINS; i++)
					(i < cut ? lbox : rbox).grow (bins[i].box.v);
				const auto r6x = std::partition (mPrims.begin () + std::ptrdiff_t (begin), mPrims.begin () + std::ptrdiff_t (end), [&] (const PRIM &p) { return bin_of (p.mid[axis], lo, scale) < cut; });
				const std::size_t r7x = std::size_t (r6x - mPrims.begin ());
				BOX lmids;
				BOX rmids;
				for (std::size_t i = begin; i < end; i++)
					(i < r7x ? lmids : rmids).grow_point (mPrims[i].mid);
				children (self, begin, r7x, end, lbox, lmids, rbox, rmids, depth);
				return;
			}
			if (len <= MAX_LEAF) {
				leaf (self, begin, len);
				return;
			}
			median (self, begin, end, mids, depth);
		}

	private:
		void leaf (NODE2 &self, const std::size_t &begin, const std::size_t &len) noexcept {
			self.index = std::uint32_t (begin);
			self.count = std::uint32_t (len);
		}

		// Halves the range at the median centre of its widest axis.
		void median (NODE2 &self, const std::size_t &begin, const std::size_t &end, const BOX &mids, const int &depth) noexcept {
			int axis = 0;
			for (int k = 1; k < 3; k++)
				if (mids.v[k + 3] - mids.v[k] > mids.v[axis + 3] - mids.v[axis])
					axis = k;
			const std::size_t mid = begin + (end - begin) / 2;
			std::nth_element (mPrims.begin () + std::ptrdiff_t (begin), mPrims.begin () + std::ptrdiff_t (mid), mPrims.begin () + std::ptrdiff_t (end), [axis] (const PRIM &a, const PRIM &b) { return a.mid[axis] < b.mid[axis]; });
			BOX lbox;
			BOX lmids;
			BOX rbox;
			BOX rmids;
			for (std::size_t i = begin; i < end; i++) {
				BOX &b = i < mid ? lbox : rbox;
				BOX &c = i < mid ? lmids : rmids;
				b.grow (mPrims[i].box);
				c.grow_point (mPrims[i].mid);
			}
			children (self, begin, mid, end, lbox, lmids, rbox, rmids, depth);
		}

		void children (NODE2 &self, const std::size_t &begin, const std::size_t &mid, const std::size_t &end, const BOX &lbox, const BOX &lmids, const BOX &rbox, const BOX &rmids, const int &depth) noexcept {
			const std::uint32_t r1x = mUsed.fetch_add (2, std::memory_order_relaxed);
			self.index = r1x;
			self.count = 0;
			std::copy (lbox.v, lbox.v + 6, mNodes[r1x].box);
			std::copy (rbox.v, rbox.v + 6, mNodes[r1x + 1].box);
			std::thread worker;
			if (mid - begin >= SPAWN_SIZE && take_thread ()) {
				try {
					worker = std::thread ([this, r1x, begin, mid, lmids, depth] () {
						split (r1x, begin, mid, lmids, depth + 1);
						mSpare.fetch_add (1);
					});
				} catch (const std::system_error &) {
					mSpare.fetch_add (1);
				}
			}
			if (!worker.joinable ())
				split (r1x, begin, mid, lmids, depth + 1);
			split (r1x + 1, mid, end, rmids, depth + 1);
			if (worker.joinable ())
				worker.join ();
		}

		bool take_thread () noexcept {
			int r1x = mSpare.load ();
			while (r1x > 0)
				if (mSpare.compare_exchange_weak (r1x, r1x - 1))
					return true;
			return false;
		}
	};

	void build (const std::vector<IdxType> &faces, const std::vector<Vec3> &vertices, const int &threads) {
		const std::size_t len = faces.size () / 3;
		Builder rax;
		rax.mPrims.resize (len);
		// Exact boxes and centres; the largest coordinate of each part.
		std::vector<float> rbx (parts_of (len, threads), 0.0F);
		parallel_for (len, threads, [&] (const std::size_t &part, const std::size_t &begin, const std::size_t &end) {
			float scale = 0;
			for (std::size_t i = begin; i < end; i++) {
				PRIM &p = rax.mPrims[i];
				p.id = IdxType (i);
				BOX b;
				for (int j = 0; j < 3; j++) {
					const Vec3 &v = vertices[std::size_t (faces[3 * i + std::size_t (j)])];
					const float r1x[3] = {v[0], v[1], v[2]};
					b.grow_point (r1x);
				}
				for (int k = 0; k < 3; k++) {
					p.box[k] = b.v[k];
					p.box[k + 3] = b.v[k + 3];
					p.mid[k] = b.v[k] * 0.5F + b.v[k + 3] * 0.5F;
					scale = std::max (scale, std::max (std::fabs (b.v[k]), std::fabs (b.v[k + 3])));
				}
			}
			rbx[part] = scale;
		});
		const float scale = *std::max_element (rbx.begin (), rbx.end ());
		// A hit may lie a little outside its triangle (the weights' tolerance
		// reaches 0.002 of the box past each side), and the slab test rounds:
		// the boxes the traversal sees are widened by both.
		const float pad = scale * 0x1p-20F;
		BOX root;
		BOX mids;
		for (std::size_t i = 0; i < len; i++) {
			PRIM &p = rax.mPrims[i];
			for (int k = 0; k < 3; k++) {
				const float r2x = (p.box[k + 3] - p.box[k]) * 0.002F + pad;
				p.box[k] -= r2x;
				p.box[k + 3] += r2x;
			}
			root.grow (p.box);
			mids.grow_point (p.mid);
		}
		rax.mNodes.reset (new NODE2[2 * len]);
		std::copy (root.v, root.v + 6, rax.mNodes[0].box);
		rax.mSpare = threads - 1;
		rax.split (0, 0, len, mids, 0);
		collapse (rax.mNodes.get ());
		rax.mNodes.reset ();
		mIds.resize (len);
		mTris.resize (len);
		parallel_for (len, threads, [&] (const std::size_t &, const std::size_t &begin, const std::size_t &end) {
			for (std::size_t i = begin; i < end; i++) {
				const IdxType r3x = rax.mPrims[i].id;
				mIds[i] = r3x;
				make_tri (mTris[i], vertices, faces, std::size_t (r3x));
			}
		});
	}

	// The binary tree turned into one of four children per node, laid out
	// depth first: each inner child takes over the children of its children
	// (the largest first) while there is room.
	void collapse (const NODE2 *const &nodes) {
		std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
		mNodes.emplace_back ();
		stack.emplace_back (0, 0);
		while (!stack.empty ()) {
			const auto [from, to] = stack.back ();
			stack.pop_back ();
			std::uint32_t child[4] = {from};
			int n = 1;
			if (nodes[from].count != 0) {
				// The root alone is a leaf.
			} else {
				child[0] = nodes[from].index;
				child[1] = nodes[from].index + 1;
				n = 2;
			}
			while (n < 4) {
				int pick = -1;
				float area = -1;
				for (int i = 0; i < n; i++) {
					if (nodes[child[i]].count != 0)
						continue;
					BOX b;
					b.grow (nodes[child[i]].box);
					if (b.half_area () > area || pick < 0) {
						area = b.half_area ();
						pick = i;
					}
				}
				if (pick < 0)
					break;
				const std::uint32_t r1x = nodes[child[pick]].index;
				child[pick] = r1x;
				child[n++] = r1x + 1;
			}
			NODE r2x;
			for (int i = 0; i < 4; i++) {
				for (int k = 0; k < 3; k++) {
					r2x.lo[k][i] = i < n ? nodes[child[i]].box[k] : INF;
					r2x.hi[k][i] = i < n ? nodes[child[i]].box[k + 3] : -INF;
				}
				r2x.index[i] = i < n && nodes[child[i]].count != 0 ? nodes[child[i]].index : 0;
				r2x.count[i] = i < n ? nodes[child[i]].count : 0;
			}
			// Inner children get their places now, their contents in order.
			for (int i = n - 1; i >= 0; i--) {
				if (nodes[child[i]].count != 0)
					continue;
				r2x.index[i] = std::uint32_t (mNodes.size ());
				mNodes.emplace_back ();
				stack.emplace_back (child[i], r2x.index[i]);
			}
			mNodes[to] = r2x;
		}
	}

	static void make_tri (TRI &r, const std::vector<Vec3> &vertices, const std::vector<IdxType> &faces, const std::size_t &t) noexcept {
		const Vec3 &a = vertices[std::size_t (faces[3 * t])];
		const Vec3 &b = vertices[std::size_t (faces[3 * t + 1])];
		const Vec3 &c = vertices[std::size_t (faces[3 * t + 2])];
		float e1[3];
		float e2[3];
		for (int k = 0; k < 3; k++) {
			r.a[k] = a[k];
			r.b[k] = b[k];
			r.c[k] = c[k];
			e1[k] = b[k] - a[k];
			e2[k] = c[k] - a[k];
		}
		const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		const float len = std::sqrt (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		r.d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
		r.d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
		r.d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
		r.den = r.d11 * r.d22 - r.d12 * r.d12;
		// Too small a normal, or a Gram determinant lost to rounding: never
		// hit (a zero normal fails the parallel test at once).
		if (!(len >= 0x1p-23F) || !(r.den > 0.0F)) {
			r.n[0] = r.n[1] = r.n[2] = 0.0F;
			r.den = 1.0F;
			return;
		}
		for (int k = 0; k < 3; k++)
			r.n[k] = n[k] / len;
	}

	std::vector<NODE> mNodes;
	std::vector<TRI> mTris;
	std::vector<IdxType> mIds;
};

} // namespace acc
