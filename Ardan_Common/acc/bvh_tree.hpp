#pragma once

// A bounding-volume hierarchy of axis-aligned boxes over a triangle mesh, in
// single precision. Built once (binned surface-area heuristic; the large
// ranges binned and partitioned in parts, the subtrees built as tasks of a
// oneTBB arena), then read without locks: closest-hit rays and box-overlap
// lookups. The tree does not depend on the number of threads.

#include "vector.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// An eight-wide path chosen at run time where the processor has AVX2.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define BVH_TREE_AVX2 1
#endif

#if defined(__linux__)
#include <sys/mman.h>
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
		return mSize;
	}

	// The closest hit within [tmin, tmax]; false (and t = +inf) when none.
	// Of triangles hit at the same t the one of the largest position wins, so
	// the answer does not depend on the tree. The triangles of a leaf are
	// tested several at once (eight where the processor has AVX2).
	bool intersect (const Ray &ray, Hit *hit) const noexcept {
#if defined(BVH_TREE_AVX2)
		if (mAvx2)
			return traverse_avx2 (ray, hit);
#endif
		return traverse<SSE> (ray, hit);
	}

	// The same answer bit for bit, every triangle tested by itself.
	bool intersect_scalar (const Ray &ray, Hit *hit) const noexcept {
		return traverse<SCALAR> (ray, hit);
	}

	// The same answer, four triangles at a time also where intersect ()
	// takes eight.
	bool intersect_four_wide (const Ray &ray, Hit *hit) const noexcept {
		return traverse<SSE> (ray, hit);
	}

	// The triangles whose bounding boxes overlap the box strictly on every axis.
	std::vector<IdxType> lookup (const AABB &box) const {
		std::vector<IdxType> ret;
		if (mSize == 0)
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
			const NODE &node = mNodes.get ()[stack[--top]];
			for (int c = 0; c < WIDTH; c++) {
				const float b[6] = {node.lo[0][c], node.lo[1][c], node.lo[2][c], node.hi[0][c], node.hi[1][c], node.hi[2][c]};
				if (!overlap (b, q))
					continue;
				if (node.count[c] == 0) {
					stack[top++] = node.index[c];
					continue;
				}
				const std::uint32_t count = node.count[c];
				const float *const base = mTris.get () + std::size_t (FIELDS) * node.index[c];
				for (std::uint32_t j = 0; j < count; j++) {
					const float *const f = base + j;
					float t[6];
					for (int k = 0; k < 3; k++) {
						const float a = f[std::size_t (k) * count];
						const float b = f[std::size_t (3 + k) * count];
						const float c = f[std::size_t (6 + k) * count];
						t[k] = std::min (std::min (a, b), c);
						t[k + 3] = std::max (std::max (a, b), c);
					}
					if (overlap (t, q))
						ret.push_back (mIds.get ()[node.index[c] + j]);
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
	// Children per node: fewer levels for a ray to go down, one after another.
	static constexpr int WIDTH = 8;
	// Each level leaves at most WIDTH - 1 siblings pending.
	static constexpr int STACK_SIZE = (WIDTH - 1) * (SAH_DEPTH + 32) + WIDTH;
	// Subtrees above this size are built as tasks of their own.
	static constexpr std::size_t SPAWN_SIZE = 4096;
	// Each thread that bins or partitions one range takes this many triangles at least.
	static constexpr std::size_t GRAIN = 65536;
	// A range is binned or partitioned in at most this many parts.
	static constexpr std::size_t MAX_PARTS = 32;
	// A visit of a node, with its slab tests of WIDTH children, costs about
	// two tests of a triangle.
	static constexpr float TRAVERSAL_COST = 2.0F;
	static constexpr float INTERSECT_COST = 1.0F;

	// Per triangle its corners a, b, c and its unit normal, zero for a
	// triangle that can never be hit; the tests work out the edges' dot
	// products and their Gram determinant with the operations of the rule.
	// The count triangles of a leaf lie field by field: field k of its
	// triangle j at FIELDS * first + k * count + j.
	enum : int {
		A = 0,
		B = 3,
		C = 6,
		N = 9,
		FIELDS = 12
	};

	struct TRI {
		float a[3];
		float b[3];
		float c[3];
		float n[3];
	};

	// The children as boxes side by side, tested four at once. A child
	// with count 0 is the node at index, else the leaf of triangles index ..
	// index + count - 1; an unused child has an empty box (never entered).
	struct alignas (64) NODE {
		float lo[3][WIDTH];
		float hi[3][WIDTH];
		std::uint32_t index[WIDTH];
		std::uint32_t count[WIDTH];
	};

	struct QUERY {
		float o[3];
		float d[3];
		float inv[3];
		bool flip[3];
		float tmin;
		float tmax;
	};

	// The closest hit so far: its triangle's position and weights.
	struct BEST {
		bool found = false;
		IdxType id = IdxType (0);
		float b0 = 0;
		float b1 = 0;
		float b2 = 0;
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

	// std::min (v, b) and std::max (v, b), without branches.
	static float lower (const float &v, const float &b) noexcept {
#if defined(__SSE2__)
		return _mm_cvtss_f32 (_mm_min_ss (_mm_set_ss (b), _mm_set_ss (v)));
#else
		return std::min (v, b);
#endif
	}

	static float upper (const float &v, const float &b) noexcept {
#if defined(__SSE2__)
		return _mm_cvtss_f32 (_mm_max_ss (_mm_set_ss (b), _mm_set_ss (v)));
#else
		return std::max (v, b);
#endif
	}

	struct BOX {
		float v[6] = {INF, INF, INF, -INF, -INF, -INF};

		void grow (const float *const &b) noexcept {
			for (int k = 0; k < 3; k++) {
				v[k] = lower (v[k], b[k]);
				v[k + 3] = upper (v[k + 3], b[k + 3]);
			}
		}

		void grow_point (const float *const &p) noexcept {
			for (int k = 0; k < 3; k++) {
				v[k] = lower (v[k], p[k]);
				v[k + 3] = upper (v[k + 3], p[k]);
			}
		}

		float half_area () const noexcept {
			const float x = v[3] - v[0];
			const float y = v[4] - v[1];
			const float z = v[5] - v[2];
			return x * y + y * z + z * x;
		}
	};

	// A bin: the box of its triangles and their number.
	struct BIN {
		BOX box;
		std::size_t count = 0;
	};

	struct FREE {
		void operator() (void *const &p) const noexcept {
			std::free (p);
		}
	};

	template <class T>
	using BLOCK = std::unique_ptr<T[], FREE>;

	static constexpr float INF = std::numeric_limits<float>::infinity ();

	// Uninitialised room for count values; large blocks ask for huge pages,
	// which spare the rays most of their address-translation misses.
	template <class T>
	static BLOCK<T> allocate (const std::size_t &count) {
		constexpr std::size_t HUGE_PAGE = std::size_t (1) << 21;
		std::size_t bytes = std::max<std::size_t> (count, 1) * sizeof (T);
		const std::size_t align = bytes >= HUGE_PAGE ? HUGE_PAGE : 64;
		bytes = (bytes + align - 1) / align * align;
		void *const ret = std::aligned_alloc (align, bytes);
		if (ret == nullptr)
			throw std::bad_alloc ();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
		if (align == HUGE_PAGE)
			madvise (ret, bytes, MADV_HUGEPAGE);
#endif
		return BLOCK<T> (static_cast<T *> (ret));
	}

	// The triangle rule: the plane hit at t within [tmin, tmax], then the
	// barycentric weights each within [-0.001, 1.001].
	static bool test (const TRI &r, const QUERY &q, float &t, float &b0, float &b1, float &b2) noexcept {
		float e1[3];
		float e2[3];
		for (int k = 0; k < 3; k++) {
			e1[k] = r.b[k] - r.a[k];
			e2[k] = r.c[k] - r.a[k];
		}
		const float *const un = r.n;
		const float c = un[0] * q.d[0] + un[1] * q.d[1] + un[2] * q.d[2];
		if (!(std::fabs (c) >= 0x1p-52F))
			return false;
		const float w0 = q.o[0] - r.a[0];
		const float w1 = q.o[1] - r.a[1];
		const float w2 = q.o[2] - r.a[2];
		t = -(un[0] * w0 + un[1] * w1 + un[2] * w2) / c;
		if (!(t >= q.tmin && t <= q.tmax))
			return false;
		float p[3];
		for (int k = 0; k < 3; k++)
			p[k] = (q.o[k] + t * q.d[k]) - r.a[k];
		const float d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
		const float d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
		const float d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
		const float den = d11 * d22 - d12 * d12;
		const float q1 = p[0] * e1[0] + p[1] * e1[1] + p[2] * e1[2];
		const float q2 = p[0] * e2[0] + p[1] * e2[1] + p[2] * e2[2];
		const float u = (d22 * q1 - d12 * q2) / den;
		const float v = (d11 * q2 - d12 * q1) / den;
		const float s = 1.0F - u - v;
		if (!(inside (s) && inside (u) && inside (v)))
			return false;
		b0 = s;
		b1 = u;
		b2 = v;
		return true;
	}

	static bool inside (const float &b) noexcept {
		return b >= -0.001F && b <= 1.001F;
	}

	// A hit at t (no farther than tmax) of the triangle at position at replaces
	// the best one when it is closer or, at the same t, of a larger position.
	bool take (const float &t, const std::uint32_t &at, QUERY &q, BEST &best) const noexcept {
		const IdxType id = mIds.get ()[at];
		if (best.found && !(t < q.tmax) && !(id > best.id))
			return false;
		q.tmax = t;
		best.found = true;
		best.id = id;
		return true;
	}

	// Of a group of triangles from position group tested at once: at_min
	// holds the lanes hit at the group's smallest t. The lane of the largest
	// position among them is taken when it beats the best hit, with its
	// weights. t, s, u and v hold the group's lanes.
	void take_lane (int at_min, const std::uint32_t &group, const float *t, const float *s, const float *u, const float *v, QUERY &q, BEST &best) const noexcept {
		int lane = __builtin_ctz (unsigned (at_min));
		for (at_min &= at_min - 1; at_min != 0; at_min &= at_min - 1) {
			const int other = __builtin_ctz (unsigned (at_min));
			if (mIds.get ()[group + std::uint32_t (other)] > mIds.get ()[group + std::uint32_t (lane)])
				lane = other;
		}
		if (!take (t[lane], group + std::uint32_t (lane), q, best))
			return;
		best.b0 = s[lane];
		best.b1 = u[lane];
		best.b2 = v[lane];
	}

	// The leaf's triangles one by one.
	void test_leaf_scalar (const std::uint32_t &first, const std::uint32_t &count, QUERY &q, BEST &best) const noexcept {
		const float *const base = mTris.get () + std::size_t (FIELDS) * first;
		for (std::uint32_t j = 0; j < count; j++) {
			float fields[FIELDS];
			for (int k = 0; k < FIELDS; k++)
				fields[k] = base[std::size_t (k) * count + j];
			TRI r;
			std::memcpy (&r, fields, sizeof (r));
			float t = 0;
			float b0 = 0;
			float b1 = 0;
			float b2 = 0;
			if (test (r, q, t, b0, b1, b2) && take (t, first + j, q, best)) {
				best.b0 = b0;
				best.b1 = b1;
				best.b2 = b2;
			}
		}
	}

#if defined(__SSE2__)
	// The same rule on four triangles at a time, with the same operations in
	// the same order, so every value is the scalar one. Of the hits in a group
	// the smallest t and, at a tie, the largest position goes on to take.
	void test_leaf (const std::uint32_t &first, const std::uint32_t &count, QUERY &q, BEST &best) const noexcept {
		const float *const base = mTris.get () + std::size_t (FIELDS) * first;
		const __m128 sign = _mm_set1_ps (-0.0F);
		const __m128 ox = _mm_set1_ps (q.o[0]);
		const __m128 oy = _mm_set1_ps (q.o[1]);
		const __m128 oz = _mm_set1_ps (q.o[2]);
		const __m128 dx = _mm_set1_ps (q.d[0]);
		const __m128 dy = _mm_set1_ps (q.d[1]);
		const __m128 dz = _mm_set1_ps (q.d[2]);
		const __m128 tmin = _mm_set1_ps (q.tmin);
		const __m128 lo = _mm_set1_ps (-0.001F);
		const __m128 hi = _mm_set1_ps (1.001F);
		const __m128 one = _mm_set1_ps (1.0F);
		const auto dot = [] (const __m128 &x0, const __m128 &y0, const __m128 &z0, const __m128 &x1, const __m128 &y1, const __m128 &z1) {
			return _mm_add_ps (_mm_add_ps (_mm_mul_ps (x0, x1), _mm_mul_ps (y0, y1)), _mm_mul_ps (z0, z1));
		};
		for (std::uint32_t g = 0; g < count; g += 4) {
			// Lanes past the leaf's end read the next field; they are masked out.
			const float *const f = base + g;
			const auto field = [&] (const int &k) { return _mm_loadu_ps (f + std::size_t (k) * count); };
			const __m128 ax = field (A);
			const __m128 ay = field (A + 1);
			const __m128 az = field (A + 2);
			const __m128 e1x = _mm_sub_ps (field (B), ax);
			const __m128 e1y = _mm_sub_ps (field (B + 1), ay);
			const __m128 e1z = _mm_sub_ps (field (B + 2), az);
			const __m128 e2x = _mm_sub_ps (field (C), ax);
			const __m128 e2y = _mm_sub_ps (field (C + 1), ay);
			const __m128 e2z = _mm_sub_ps (field (C + 2), az);
			const __m128 nx = field (N);
			const __m128 ny = field (N + 1);
			const __m128 nz = field (N + 2);
			const __m128 c = dot (nx, ny, nz, dx, dy, dz);
			const std::uint32_t left = count - g;
			const __m128 lanes = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_set_epi32 (3, 2, 1, 0), _mm_set1_epi32 (int (std::min<std::uint32_t> (left, 4)))));
			__m128 ok = _mm_and_ps (lanes, _mm_cmpge_ps (_mm_andnot_ps (sign, c), _mm_set1_ps (0x1p-52F)));
			const __m128 nw = dot (nx, ny, nz, _mm_sub_ps (ox, ax), _mm_sub_ps (oy, ay), _mm_sub_ps (oz, az));
			const __m128 t = _mm_div_ps (_mm_xor_ps (nw, sign), c);
			ok = _mm_and_ps (ok, _mm_and_ps (_mm_cmpge_ps (t, tmin), _mm_cmple_ps (t, _mm_set1_ps (q.tmax))));
			if (_mm_movemask_ps (ok) == 0)
				continue;
			const __m128 px = _mm_sub_ps (_mm_add_ps (ox, _mm_mul_ps (t, dx)), ax);
			const __m128 py = _mm_sub_ps (_mm_add_ps (oy, _mm_mul_ps (t, dy)), ay);
			const __m128 pz = _mm_sub_ps (_mm_add_ps (oz, _mm_mul_ps (t, dz)), az);
			const __m128 d11 = dot (e1x, e1y, e1z, e1x, e1y, e1z);
			const __m128 d12 = dot (e1x, e1y, e1z, e2x, e2y, e2z);
			const __m128 d22 = dot (e2x, e2y, e2z, e2x, e2y, e2z);
			const __m128 den = _mm_sub_ps (_mm_mul_ps (d11, d22), _mm_mul_ps (d12, d12));
			const __m128 q1 = dot (px, py, pz, e1x, e1y, e1z);
			const __m128 q2 = dot (px, py, pz, e2x, e2y, e2z);
			const __m128 u = _mm_div_ps (_mm_sub_ps (_mm_mul_ps (d22, q1), _mm_mul_ps (d12, q2)), den);
			const __m128 v = _mm_div_ps (_mm_sub_ps (_mm_mul_ps (d11, q2), _mm_mul_ps (d12, q1)), den);
			const __m128 s = _mm_sub_ps (_mm_sub_ps (one, u), v);
			ok = _mm_and_ps (ok, _mm_and_ps (_mm_cmpge_ps (s, lo), _mm_cmple_ps (s, hi)));
			ok = _mm_and_ps (ok, _mm_and_ps (_mm_cmpge_ps (u, lo), _mm_cmple_ps (u, hi)));
			ok = _mm_and_ps (ok, _mm_and_ps (_mm_cmpge_ps (v, lo), _mm_cmple_ps (v, hi)));
			const int mask = _mm_movemask_ps (ok);
			if (mask == 0)
				continue;
			// The smallest t of the hits, then the largest position that has it.
			const __m128 hit_t = _mm_or_ps (_mm_and_ps (ok, t), _mm_andnot_ps (ok, _mm_set1_ps (INF)));
			__m128 min_t = _mm_min_ps (hit_t, _mm_shuffle_ps (hit_t, hit_t, _MM_SHUFFLE (2, 3, 0, 1)));
			min_t = _mm_min_ps (min_t, _mm_shuffle_ps (min_t, min_t, _MM_SHUFFLE (1, 0, 3, 2)));
			const int at_min = _mm_movemask_ps (_mm_cmpeq_ps (hit_t, min_t)) & mask;
			alignas (16) float tv[4];
			alignas (16) float sv[4];
			alignas (16) float uv[4];
			alignas (16) float vv[4];
			_mm_store_ps (tv, t);
			_mm_store_ps (sv, s);
			_mm_store_ps (uv, u);
			_mm_store_ps (vv, v);
			take_lane (at_min, first + g, tv, sv, uv, vv, q, best);
		}
	}
#else
	void test_leaf (const std::uint32_t &first, const std::uint32_t &count, QUERY &q, BEST &best) const noexcept {
		test_leaf_scalar (first, count, q, best);
	}
#endif

#if defined(BVH_TREE_AVX2)
	// The rule on up to eight triangles at a time, lane by lane the
	// operations of the four-wide test (no fused multiply-add).
	__attribute__ ((target ("avx2"), always_inline)) static inline __m256 dot8 (const __m256 &x0, const __m256 &y0, const __m256 &z0, const __m256 &x1, const __m256 &y1, const __m256 &z1) noexcept {
		return _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (x0, x1), _mm256_mul_ps (y0, y1)), _mm256_mul_ps (z0, z1));
	}

	// -0.001 <= x <= 1.001, lane by lane.
	__attribute__ ((target ("avx2"), always_inline)) static inline __m256 inside8 (const __m256 &x) noexcept {
		return _mm256_and_ps (_mm256_cmp_ps (x, _mm256_set1_ps (-0.001F), _CMP_GE_OS), _mm256_cmp_ps (x, _mm256_set1_ps (1.001F), _CMP_LE_OS));
	}

	__attribute__ ((target ("avx2"))) void test_leaf_avx2 (const std::uint32_t &first, const std::uint32_t &count, QUERY &q, BEST &best) const noexcept {
		const float *const base = mTris.get () + std::size_t (FIELDS) * first;
		const __m256 sign = _mm256_set1_ps (-0.0F);
		const __m256 ox = _mm256_set1_ps (q.o[0]);
		const __m256 oy = _mm256_set1_ps (q.o[1]);
		const __m256 oz = _mm256_set1_ps (q.o[2]);
		const __m256 dx = _mm256_set1_ps (q.d[0]);
		const __m256 dy = _mm256_set1_ps (q.d[1]);
		const __m256 dz = _mm256_set1_ps (q.d[2]);
		const __m256 tmin = _mm256_set1_ps (q.tmin);
		const __m256 one = _mm256_set1_ps (1.0F);
		for (std::uint32_t g = 0; g < count; g += 8) {
			// Lanes past the leaf's end read the next fields; they are masked out.
			const float *const f = base + g;
			const __m256 ax = _mm256_loadu_ps (f + std::size_t (A) * count);
			const __m256 ay = _mm256_loadu_ps (f + std::size_t (A + 1) * count);
			const __m256 az = _mm256_loadu_ps (f + std::size_t (A + 2) * count);
			const __m256 nx = _mm256_loadu_ps (f + std::size_t (N) * count);
			const __m256 ny = _mm256_loadu_ps (f + std::size_t (N + 1) * count);
			const __m256 nz = _mm256_loadu_ps (f + std::size_t (N + 2) * count);
			const __m256 c = dot8 (nx, ny, nz, dx, dy, dz);
			const std::uint32_t left = count - g;
			const __m256 lanes = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_set1_epi32 (int (std::min<std::uint32_t> (left, 8))), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
			__m256 ok = _mm256_and_ps (lanes, _mm256_cmp_ps (_mm256_andnot_ps (sign, c), _mm256_set1_ps (0x1p-52F), _CMP_GE_OS));
			const __m256 nw = dot8 (nx, ny, nz, _mm256_sub_ps (ox, ax), _mm256_sub_ps (oy, ay), _mm256_sub_ps (oz, az));
			const __m256 t = _mm256_div_ps (_mm256_xor_ps (nw, sign), c);
			ok = _mm256_and_ps (ok, _mm256_and_ps (_mm256_cmp_ps (t, tmin, _CMP_GE_OS), _mm256_cmp_ps (t, _mm256_set1_ps (q.tmax), _CMP_LE_OS)));
			if (_mm256_movemask_ps (ok) == 0)
				continue;
			const __m256 e1x = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (B) * count), ax);
			const __m256 e1y = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (B + 1) * count), ay);
			const __m256 e1z = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (B + 2) * count), az);
			const __m256 e2x = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (C) * count), ax);
			const __m256 e2y = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (C + 1) * count), ay);
			const __m256 e2z = _mm256_sub_ps (_mm256_loadu_ps (f + std::size_t (C + 2) * count), az);
			const __m256 px = _mm256_sub_ps (_mm256_add_ps (ox, _mm256_mul_ps (t, dx)), ax);
			const __m256 py = _mm256_sub_ps (_mm256_add_ps (oy, _mm256_mul_ps (t, dy)), ay);
			const __m256 pz = _mm256_sub_ps (_mm256_add_ps (oz, _mm256_mul_ps (t, dz)), az);
			const __m256 d11 = dot8 (e1x, e1y, e1z, e1x, e1y, e1z);
			const __m256 d12 = dot8 (e1x, e1y, e1z, e2x, e2y, e2z);
			const __m256 d22 = dot8 (e2x, e2y, e2z, e2x, e2y, e2z);
			const __m256 den = _mm256_sub_ps (_mm256_mul_ps (d11, d22), _mm256_mul_ps (d12, d12));
			const __m256 q1 = dot8 (px, py, pz, e1x, e1y, e1z);
			const __m256 q2 = dot8 (px, py, pz, e2x, e2y, e2z);
			const __m256 u = _mm256_div_ps (_mm256_sub_ps (_mm256_mul_ps (d22, q1), _mm256_mul_ps (d12, q2)), den);
			const __m256 v = _mm256_div_ps (_mm256_sub_ps (_mm256_mul_ps (d11, q2), _mm256_mul_ps (d12, q1)), den);
			const __m256 s = _mm256_sub_ps (_mm256_sub_ps (one, u), v);
			ok = _mm256_and_ps (ok, _mm256_and_ps (inside8 (s), _mm256_and_ps (inside8 (u), inside8 (v))));
			const int mask = _mm256_movemask_ps (ok);
			if (mask == 0)
				continue;
			// The smallest t of the hits, then the largest position that has it.
			const __m256 hit_t = _mm256_blendv_ps (_mm256_set1_ps (INF), t, ok);
			__m256 min_t = _mm256_min_ps (hit_t, _mm256_permute_ps (hit_t, _MM_SHUFFLE (2, 3, 0, 1)));
			min_t = _mm256_min_ps (min_t, _mm256_permute_ps (min_t, _MM_SHUFFLE (1, 0, 3, 2)));
			min_t = _mm256_min_ps (min_t, _mm256_permute2f128_ps (min_t, min_t, 1));
			const int at_min = _mm256_movemask_ps (_mm256_cmp_ps (hit_t, min_t, _CMP_EQ_OQ)) & mask;
			alignas (32) float tv[8];
			alignas (32) float sv[8];
			alignas (32) float uv[8];
			alignas (32) float vv[8];
			_mm256_store_ps (tv, t);
			_mm256_store_ps (sv, s);
			_mm256_store_ps (uv, u);
			_mm256_store_ps (vv, v);
			take_lane (at_min, first + g, tv, sv, uv, vv, q, best);
		}
	}

	// enter () on all eight children at once.
	__attribute__ ((target ("avx2"))) static int enter_avx2 (const NODE &node, const QUERY &q, float (&tn)[WIDTH]) noexcept {
		static_assert (WIDTH == 8);
		__m256 lo = _mm256_set1_ps (q.tmin);
		__m256 hi = _mm256_set1_ps (q.tmax);
		for (int k = 0; k < 3; k++) {
			const __m256 o = _mm256_set1_ps (q.o[k]);
			const __m256 inv = _mm256_set1_ps (q.inv[k]);
			const __m256 a = _mm256_mul_ps (_mm256_sub_ps (_mm256_load_ps (q.flip[k] ? node.hi[k] : node.lo[k]), o), inv);
			const __m256 b = _mm256_mul_ps (_mm256_sub_ps (_mm256_load_ps (q.flip[k] ? node.lo[k] : node.hi[k]), o), inv);
			lo = _mm256_max_ps (a, lo);
			hi = _mm256_min_ps (b, hi);
		}
		_mm256_store_ps (tn, lo);
		return _mm256_movemask_ps (_mm256_cmp_ps (lo, hi, _CMP_LE_OS));
	}

	__attribute__ ((target ("avx2"))) bool traverse_avx2 (const Ray &ray, Hit *hit) const noexcept {
		return traverse<AVX2> (ray, hit);
	}

	// Also right in a static constructor, before the processor's features are
	// otherwise read.
	static bool has_avx2 () noexcept {
		__builtin_cpu_init ();
		return __builtin_cpu_supports ("avx2");
	}
#endif

	void prefetch (const ENTRY &e) const noexcept {
#if defined(__SSE2__)
		if (e.count == 0) {
			const char *const p = reinterpret_cast<const char *> (mNodes.get () + e.index);
			for (std::size_t line = 0; line < sizeof (NODE); line += 64)
				_mm_prefetch (p + line, _MM_HINT_T0);
			return;
		}
		// The lines the leaf's fields span.
		const std::uintptr_t begin = reinterpret_cast<std::uintptr_t> (mTris.get () + std::size_t (FIELDS) * e.index);
		const std::uintptr_t end = begin + sizeof (float) * FIELDS * e.count;
		for (std::uintptr_t line = begin & ~std::uintptr_t (63); line < end; line += 64)
			_mm_prefetch (reinterpret_cast<const char *> (line), _MM_HINT_T0);
#else
		(void) e;
#endif
	}

	enum : int {
		SCALAR = 0,
		SSE = 1,
		AVX2 = 2
	};

	template <int MODE>
	__attribute__ ((always_inline)) inline bool traverse (const Ray &ray, Hit *hit) const noexcept {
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
		if (!(q.tmin <= q.tmax) || mSize == 0)
			return false;
		BEST best;
		ENTRY stack[STACK_SIZE];
		int top = 0;
		ENTRY at{0, 0, q.tmin};
		while (true) {
			if (at.count != 0) {
#if defined(BVH_TREE_AVX2)
				if constexpr (MODE == AVX2)
					test_leaf_avx2 (at.index, at.count, q, best);
				else
#endif
					if constexpr (MODE == SSE)
					test_leaf (at.index, at.count, q, best);
				else
					test_leaf_scalar (at.index, at.count, q, best);
			} else {
				const NODE &node = mNodes.get ()[at.index];
				alignas (32) float tn[WIDTH];
#if defined(BVH_TREE_AVX2)
				const int mask = MODE == AVX2 ? enter_avx2 (node, q, tn) : enter (node, q, tn);
#else
				const int mask = enter (node, q, tn);
#endif
				if (mask != 0) {
					// The children met go on the stack, nearest last; the nearest
					// is visited next.
					const int base = top;
					for (unsigned rest = unsigned (mask); rest != 0; rest &= rest - 1) {
						const int i = __builtin_ctz (rest);
						const ENTRY e{node.index[i], node.count[i], tn[i]};
						if (MODE != SCALAR)
							prefetch (e);
						int j = top++;
						for (; j > base && stack[j - 1].tnear < e.tnear; j--)
							stack[j] = stack[j - 1];
						stack[j] = e;
					}
					at = stack[--top];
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
		if (!best.found)
			return false;
		hit->t = q.tmax;
		hit->idx = best.id;
		hit->bcoords[0] = best.b0;
		hit->bcoords[1] = best.b1;
		hit->bcoords[2] = best.b2;
		return true;
	}

	// The slab test of the children against [tmin, tmax]: bit i of the
	// result is set when child i is entered, at tn[i]. NaN slab ends (0 * inf
	// on a boundary plane) leave the interval as it is.
	static int enter (const NODE &node, const QUERY &q, float (&tn)[WIDTH]) noexcept {
#if defined(__SSE2__)
		int ret = 0;
		for (int c = 0; c < WIDTH; c += 4) {
			__m128 lo = _mm_set1_ps (q.tmin);
			__m128 hi = _mm_set1_ps (q.tmax);
			for (int k = 0; k < 3; k++) {
				const __m128 o = _mm_set1_ps (q.o[k]);
				const __m128 inv = _mm_set1_ps (q.inv[k]);
				const __m128 a = _mm_mul_ps (_mm_sub_ps (_mm_load_ps ((q.flip[k] ? node.hi[k] : node.lo[k]) + c), o), inv);
				const __m128 b = _mm_mul_ps (_mm_sub_ps (_mm_load_ps ((q.flip[k] ? node.lo[k] : node.hi[k]) + c), o), inv);
				// Where a or b is NaN these give the second operand back.
				lo = _mm_max_ps (a, lo);
				hi = _mm_min_ps (b, hi);
			}
			_mm_store_ps (tn + c, lo);
			ret |= _mm_movemask_ps (_mm_cmple_ps (lo, hi)) << c;
		}
		return ret;
#else
		int ret = 0;
		for (int c = 0; c < WIDTH; c++) {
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

	// Runs fn (part) once for each part = 0 .. parts - 1, as tasks of the
	// current arena; a task that cannot be made runs here instead.
	template <class FN>
	static void run_parts (const std::size_t &parts, const FN &fn) noexcept {
		tbb::task_group group;
		for (std::size_t i = 1; i < parts; i++) {
			try {
				group.run ([&fn, i] () { fn (i); });
			} catch (...) {
				fn (i);
			}
		}
		fn (std::size_t (0));
		wait (group);
	}

	// The tasks run nothing that throws.
	static void wait (tbb::task_group &group) noexcept {
		try {
			group.wait ();
		} catch (...) {
		}
	}

	// The number of parts a range of count items is split into.
	static std::size_t parts_of (const std::size_t &count, const int &threads) noexcept {
		return std::max<std::size_t> (1, std::min<std::size_t> (std::min<std::size_t> (std::size_t (threads), MAX_PARTS), count / GRAIN));
	}

	static int bin_of (const float &x, const float &lo, const float &scale) noexcept {
		const float f = (x - lo) * scale;
		// NaN lands in bin 0; no float outside [0, BINS) is ever converted.
#if defined(__SSE2__)
		const __m128 scaled = _mm_set_ss (f);
		const __m128 positive = _mm_and_ps (_mm_cmpge_ss (scaled, _mm_set_ss (1.0F)), scaled);
		return _mm_cvttss_si32 (_mm_min_ss (positive, _mm_set_ss (float (BINS - 1))));
#else
		if (!(f >= 1.0F))
			return 0;
		if (!(f < float (BINS)))
			return BINS - 1;
		return int (f);
#endif
	}

	static int widest (const BOX &mids) noexcept {
		int axis = 0;
		for (int k = 1; k < 3; k++)
			if (mids.v[k + 3] - mids.v[k] > mids.v[axis + 3] - mids.v[axis])
				axis = k;
		return axis;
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
		const float d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
		const float d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
		const float d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
		// Too small a normal, or a Gram determinant lost to rounding: never
		// hit (a zero normal fails the parallel test at once).
		if (!(len >= 0x1p-23F) || !(d11 * d22 - d12 * d12 > 0.0F)) {
			r.n[0] = r.n[1] = r.n[2] = 0.0F;
			return;
		}
		for (int k = 0; k < 3; k++)
			r.n[k] = n[k] / len;
	}

	// The build: a binary tree is split range by range, and each inner node
	// with its descendants becomes one node of WIDTH as it goes (the
	// inner child of largest area is opened first while there is room).
	class Builder {
	public:
		const std::vector<IdxType> &mFaces;
		const std::vector<Vec3> &mVertices;
		const std::size_t mTotal;
		const int mThreads;
		BLOCK<PRIM> mPrims;
		// Room for the partition of a range at the range's own positions.
		BLOCK<std::size_t> mScratch;
		NODE *mNodes = nullptr;
		float *mTris = nullptr;
		IdxType *mIds = nullptr;
		std::atomic<std::uint32_t> mUsed{0};

		// A node of the binary tree: its box, the bounds of its triangles'
		// centres and its range; once decided, a leaf or the boxes and ranges
		// of its two children.
		struct ITEM {
			BOX box;
			BOX mids;
			std::size_t begin = 0;
			std::size_t end = 0;
			int depth = 0;
			bool leaf = true;
			std::size_t mid = 0;
			BOX kid_box[2];
			BOX kid_mids[2];
		};

		Builder (const std::vector<IdxType> &faces, const std::vector<Vec3> &vertices, const std::size_t &total, const int &threads) :
			mFaces (faces), mVertices (vertices), mTotal (total), mThreads (threads) {}

		static ITEM kid (const ITEM &x, const int &k) noexcept {
			ITEM ret;
			ret.box = x.kid_box[k];
			ret.mids = x.kid_mids[k];
			ret.begin = k == 0 ? x.begin : x.mid;
			ret.end = k == 0 ? x.mid : x.end;
			ret.depth = x.depth + 1;
			return ret;
		}

		// Chooses between a leaf, the best binned split and the median split.
		void decide (ITEM &x) noexcept {
			const std::size_t len = x.end - x.begin;
			x.leaf = true;
			if (len <= 1)
				return;
			const int axis = widest (x.mids);
			const float lo = x.mids.v[axis];
			const float extent = x.mids.v[axis + 3] - lo;
			const float scale = extent > 0.0F ? float (BINS) / extent : 0.0F;
			BIN bins[BINS];
			// The bounds of each bin's centres, kept where the range is binned on
			// several threads (it spares a pass over the range).
			BOX mids[BINS];
			bool have_mids = false;
			int cut = 0;
			float best = INF;
			if (x.depth < SAH_DEPTH && scale > 0.0F) {
				have_mids = fill_bins (x, axis, lo, scale, bins, mids);
				// The cost of cutting after each bin. Only the bins that hold
				// triangles are visited: an empty bin repeats the cost of the one
				// before it, which the strict comparison never prefers.
				int used[BINS];
				int k = 0;
				for (int i = 0; i < BINS; i++)
					if (bins[i].count != 0)
						used[k++] = i;
				// right[j]: the bins from used[j] on (bin 0 never stands right).
				float right[BINS + 1];
				right[k] = 0.0F;
				BOX acc;
				std::size_t n = 0;
				for (int j = k - 1; j >= 0 && used[j] > 0; j--) {
					acc.grow (bins[used[j]].box.v);
					n += bins[used[j]].count;
					right[j] = acc.half_area () * float (n);
				}
				BOX left;
				std::size_t m = 0;
				for (int j = 0; j < k && used[j] < BINS - 1; j++) {
					const int i = used[j];
					left.grow (bins[i].box.v);
					m += bins[i].count;
					if (m == len)
						continue;
					const float cost = left.half_area () * float (m) + right[j + 1];
					if (cost < best) {
						best = cost;
						cut = i + 1;
					}
				}
			}
			if (cut > 0) {
				const float area = x.box.half_area ();
				const float leaf_cost = INTERSECT_COST * float (len) * area;
				if (len <= MAX_LEAF && leaf_cost <= TRAVERSAL_COST * area + INTERSECT_COST * best)
					return;
				std::size_t m = 0;
				for (int i = 0; i < BINS; i++) {
					const int side = i < cut ? 0 : 1;
					x.kid_box[side].grow (bins[i].box.v);
					if (have_mids)
						x.kid_mids[side].grow (mids[i].v);
					m += i < cut ? bins[i].count : 0;
				}
				x.mid = x.begin + m;
				partition (x, axis, lo, scale, cut);
				if (!have_mids)
					for (std::size_t i = x.begin; i < x.end; i++)
						x.kid_mids[i < x.mid ? 0 : 1].grow_point (mPrims[i].mid);
				x.leaf = false;
				return;
			}
			if (len <= MAX_LEAF)
				return;
			median (x);
		}

		// Decides two siblings, the first as a task of its own when it is large.
		void decide_pair (ITEM &a, ITEM &b) noexcept {
			if (a.end - a.begin < SPAWN_SIZE) {
				decide (a);
				decide (b);
				return;
			}
			tbb::task_group group;
			bool spawned = false;
			try {
				group.run ([this, &a] () { decide (a); });
				spawned = true;
			} catch (...) {
			}
			decide (b);
			if (!spawned)
				decide (a);
			wait (group);
		}

		// Builds the node of WIDTH at index at over the inner binary node x.
		void build4 (const ITEM &x, const std::uint32_t &at) noexcept {
			ITEM child[WIDTH];
			child[0] = kid (x, 0);
			child[1] = kid (x, 1);
			decide_pair (child[0], child[1]);
			int n = 2;
			while (n < WIDTH) {
				int pick = -1;
				float area = -1;
				for (int i = 0; i < n; i++) {
					if (child[i].leaf)
						continue;
					const float child_area = child[i].box.half_area ();
					if (child_area > area || pick < 0) {
						area = child_area;
						pick = i;
					}
				}
				if (pick < 0)
					break;
				const ITEM split = child[pick];
				child[pick] = kid (split, 0);
				child[n] = kid (split, 1);
				decide_pair (child[pick], child[n]);
				n++;
			}
			int inner = 0;
			for (int i = 0; i < n; i++)
				inner += child[i].leaf ? 0 : 1;
			const std::uint32_t first = inner == 0 ? 0 : mUsed.fetch_add (std::uint32_t (inner), std::memory_order_relaxed);
			NODE &node = mNodes[at];
			std::uint32_t next = first;
			for (int i = 0; i < WIDTH; i++) {
				for (int k = 0; k < 3; k++) {
					node.lo[k][i] = i < n ? child[i].box.v[k] : INF;
					node.hi[k][i] = i < n ? child[i].box.v[k + 3] : -INF;
				}
				node.index[i] = 0;
				node.count[i] = 0;
				if (i >= n)
					continue;
				if (child[i].leaf) {
					node.index[i] = std::uint32_t (child[i].begin);
					node.count[i] = std::uint32_t (child[i].end - child[i].begin);
					emit_leaf (child[i].begin, child[i].end);
				} else {
					node.index[i] = next++;
				}
			}
			// The large inner children as tasks, the rest here.
			tbb::task_group group;
			bool spawned[WIDTH] = {};
			for (int i = 0; i < n; i++) {
				if (child[i].leaf || child[i].end - child[i].begin < SPAWN_SIZE)
					continue;
				try {
					group.run ([this, &child, &node, i] () { build4 (child[i], node.index[i]); });
					spawned[i] = true;
				} catch (...) {
				}
			}
			for (int i = 0; i < n; i++)
				if (!child[i].leaf && !spawned[i])
					build4 (child[i], node.index[i]);
			wait (group);
		}

		// The triangles of a leaf, field by field, with their positions.
		void emit_leaf (const std::size_t &begin, const std::size_t &end) noexcept {
			const std::size_t count = end - begin;
			float *const base = mTris + std::size_t (FIELDS) * begin;
			for (std::size_t j = 0; j < count; j++) {
				const IdxType id = mPrims[begin + j].id;
				mIds[begin + j] = id;
				TRI r;
				make_tri (r, mVertices, mFaces, std::size_t (id));
				float fields[FIELDS];
				std::memcpy (fields, &r, sizeof (r));
				for (int k = 0; k < FIELDS; k++)
					base[std::size_t (k) * count + j] = fields[k];
			}
		}

	private:
		// The parts a range is binned and partitioned in.
		std::size_t parts_for (const std::size_t &len) const noexcept {
			return mThreads == 1 ? 1 : std::max<std::size_t> (1, std::min<std::size_t> (MAX_PARTS, len / GRAIN));
		}

		// Fills the bins; on several threads also the bounds of their centres,
		// and then returns true.
		bool fill_bins (const ITEM &x, const int &axis, const float &lo, const float &scale, BIN (&bins)[BINS], BOX (&mids)[BINS]) noexcept {
			const std::size_t len = x.end - x.begin;
			const std::size_t parts = parts_for (len);
			if (parts == 1) {
				for (std::size_t i = x.begin; i < x.end; i++) {
					const PRIM &p = mPrims[i];
					BIN &b = bins[bin_of (p.mid[axis], lo, scale)];
					b.box.grow (p.box);
					b.count++;
				}
				return false;
			}
			struct PART {
				BIN bins[BINS];
				BOX mids[BINS];
			};
			PART part_bins[MAX_PARTS];
			run_parts (parts, [&] (const std::size_t &part) {
				PART &out = part_bins[part];
				for (std::size_t i = x.begin + len * part / parts; i < x.begin + len * (part + 1) / parts; i++) {
					const PRIM &p = mPrims[i];
					const int k = bin_of (p.mid[axis], lo, scale);
					out.bins[k].box.grow (p.box);
					out.bins[k].count++;
					out.mids[k].grow_point (p.mid);
				}
			});
			// Boxes are minima and maxima, counts sums: the order of the parts
			// does not matter.
			for (std::size_t p = 0; p < parts; p++)
				for (int i = 0; i < BINS; i++) {
					bins[i].box.grow (part_bins[p].bins[i].box.v);
					bins[i].count += part_bins[p].bins[i].count;
					mids[i].grow (part_bins[p].mids[i].v);
				}
			return true;
		}

		// Moves the triangles of the bins below cut to the front, to x.mid.
		// The result is that of the two-ended swap loop: the k-th triangle
		// from the left that belongs right changes place with the k-th from
		// the right that belongs left. On a large range these pairs are found
		// and swapped by several threads.
		void partition (const ITEM &x, const int &axis, const float &lo, const float &scale, const int &cut) noexcept {
			const auto left = [&] (const PRIM &p) { return bin_of (p.mid[axis], lo, scale) < cut; };
			const std::size_t len = x.end - x.begin;
			const std::size_t parts = mScratch == nullptr ? 1 : parts_for (len);
			if (parts == 1) {
				std::size_t first = x.begin;
				std::size_t last = x.end;
				while (true) {
					while (first != last && left (mPrims[first]))
						first++;
					if (first == last)
						return;
					last--;
					while (first != last && !left (mPrims[last]))
						last--;
					if (first == last)
						return;
					std::swap (mPrims[first], mPrims[last]);
					first++;
				}
			}
			// Part p covers [x.begin, x.mid) from the left and [x.mid, x.end)
			// from the right.
			const std::size_t nl = x.mid - x.begin;
			const std::size_t nr = x.end - x.mid;
			const auto left_part = [&] (const std::size_t &p, std::size_t &b, std::size_t &e) {
				b = x.begin + nl * p / parts;
				e = x.begin + nl * (p + 1) / parts;
			};
			const auto right_part = [&] (const std::size_t &p, std::size_t &b, std::size_t &e) {
				b = x.end - nr * (p + 1) / parts;
				e = x.end - nr * p / parts;
			};
			std::size_t moves[2 * MAX_PARTS + 1] = {};
			run_parts (2 * parts, [&] (const std::size_t &part) {
				std::size_t b = 0;
				std::size_t e = 0;
				std::size_t movers = 0;
				if (part < parts) {
					left_part (part, b, e);
					for (std::size_t i = b; i < e; i++)
						movers += left (mPrims[i]) ? 0 : 1;
				} else {
					right_part (part - parts, b, e);
					for (std::size_t i = b; i < e; i++)
						movers += left (mPrims[i]) ? 1 : 0;
				}
				moves[part + 1] = movers;
			});
			// Ranks where each part's movers start, left parts and right
			// parts counted apart.
			std::size_t start[2 * MAX_PARTS] = {};
			std::size_t left_movers = 0;
			for (std::size_t p = 0; p < parts; p++) {
				start[p] = left_movers;
				left_movers += moves[p + 1];
			}
			std::size_t right_movers = 0;
			for (std::size_t p = 0; p < parts; p++) {
				start[parts + p] = right_movers;
				right_movers += moves[parts + p + 1];
			}
			if (left_movers == 0)
				return;
			// The positions of the right side's movers, nearest the end first.
			std::size_t *const target = mScratch.get () + x.begin;
			run_parts (parts, [&] (const std::size_t &p) {
				std::size_t b = 0;
				std::size_t e = 0;
				right_part (p, b, e);
				std::size_t k = start[parts + p];
				for (std::size_t i = e; i > b; i--)
					if (left (mPrims[i - 1]))
						target[k++] = i - 1;
			});
			run_parts (parts, [&] (const std::size_t &p) {
				std::size_t b = 0;
				std::size_t e = 0;
				left_part (p, b, e);
				std::size_t k = start[p];
				for (std::size_t i = b; i < e; i++)
					if (!left (mPrims[i]))
						std::swap (mPrims[i], mPrims[target[k++]]);
			});
		}

		// Halves the range at the median centre of its widest axis.
		void median (ITEM &x) noexcept {
			const int axis = widest (x.mids);
			x.mid = x.begin + (x.end - x.begin) / 2;
			PRIM *const p = mPrims.get ();
			std::nth_element (p + x.begin, p + x.mid, p + x.end, [axis] (const PRIM &a, const PRIM &b) { return a.mid[axis] < b.mid[axis]; });
			for (std::size_t i = x.begin; i < x.end; i++) {
				const int side = i < x.mid ? 0 : 1;
				x.kid_box[side].grow (p[i].box);
				x.kid_mids[side].grow_point (p[i].mid);
			}
			x.leaf = false;
		}
	};

	void build (const std::vector<IdxType> &faces, const std::vector<Vec3> &vertices, const int &threads) {
		const std::size_t len = faces.size () / 3;
#if defined(__SANITIZE_THREAD__)
		// The race detector cannot follow oneTBB's hand-over of tasks (the
		// system's library is not built for it): the build keeps to the
		// calling thread, which gives the same tree.
		const int used = 1;
		(void) threads;
#else
		const int used = threads;
#endif
		tbb::task_arena arena (used);
		arena.execute ([&] () { build_in_arena (faces, vertices, used, len); });
	}

	void build_in_arena (const std::vector<IdxType> &faces, const std::vector<Vec3> &vertices, const int &threads, const std::size_t &len) {
		Builder builder (faces, vertices, len, threads);
		builder.mPrims = allocate<PRIM> (len);
		if (threads > 1 && len >= 2 * GRAIN)
			builder.mScratch = allocate<std::size_t> (len);
		PRIM *const prims = builder.mPrims.get ();
		// Exact boxes and centres; the largest coordinate of each part.
		const std::size_t parts = parts_of (len, threads);
		std::vector<float> part_scale (parts, 0.0F);
		run_parts (parts, [&] (const std::size_t &part) {
			float scale = 0;
			for (std::size_t i = len * part / parts; i < len * (part + 1) / parts; i++) {
				PRIM &p = prims[i];
				p.id = IdxType (i);
				BOX b;
				for (int j = 0; j < 3; j++) {
					const Vec3 &v = vertices[std::size_t (faces[3 * i + std::size_t (j)])];
					const float corner[3] = {v[0], v[1], v[2]};
					b.grow_point (corner);
				}
				for (int k = 0; k < 3; k++) {
					p.box[k] = b.v[k];
					p.box[k + 3] = b.v[k + 3];
					p.mid[k] = b.v[k] * 0.5F + b.v[k + 3] * 0.5F;
					scale = std::max (scale, std::max (std::fabs (b.v[k]), std::fabs (b.v[k + 3])));
				}
			}
			part_scale[part] = scale;
		});
		const float scale = *std::max_element (part_scale.begin (), part_scale.end ());
		// A hit may lie a little outside its triangle (the weights' tolerance
		// reaches 0.002 of the box past each side), and the slab test rounds:
		// the boxes the traversal sees are widened by both.
		const float pad = scale * 0x1p-20F;
		std::vector<std::pair<BOX, BOX>> part_bounds (parts);
		run_parts (parts, [&] (const std::size_t &part) {
			BOX root;
			BOX mids;
			for (std::size_t i = len * part / parts; i < len * (part + 1) / parts; i++) {
				PRIM &p = prims[i];
				for (int k = 0; k < 3; k++) {
					const float widen = (p.box[k + 3] - p.box[k]) * 0.002F + pad;
					p.box[k] -= widen;
					p.box[k + 3] += widen;
				}
				root.grow (p.box);
				mids.grow_point (p.mid);
			}
			part_bounds[part] = {root, mids};
		});
		typename Builder::ITEM top;
		top.begin = 0;
		top.end = len;
		for (const auto &i : part_bounds) {
			top.box.grow (i.first.v);
			top.mids.grow (i.second.v);
		}
		// Every node but the root stands for another inner node of the
		// binary tree, of which there are fewer than len.
		mNodes = allocate<NODE> (len);
		// Loads of a leaf's last field may read eight floats past its end.
		mTris = allocate<float> (std::size_t (FIELDS) * len + 8);
		std::fill (mTris.get () + std::size_t (FIELDS) * len, mTris.get () + std::size_t (FIELDS) * len + 8, 0.0F);
		mIds = allocate<IdxType> (len);
		builder.mNodes = mNodes.get ();
		builder.mTris = mTris.get ();
		builder.mIds = mIds.get ();
		builder.mUsed = 1;
		builder.decide (top);
		if (top.leaf) {
			// The root alone is a leaf.
			NODE &node = mNodes.get ()[0];
			for (int i = 0; i < WIDTH; i++) {
				for (int k = 0; k < 3; k++) {
					node.lo[k][i] = i == 0 ? top.box.v[k] : INF;
					node.hi[k][i] = i == 0 ? top.box.v[k + 3] : -INF;
				}
				node.index[i] = 0;
				node.count[i] = i == 0 ? std::uint32_t (len) : 0;
			}
			builder.emit_leaf (0, len);
		} else {
			builder.build4 (top, 0);
		}
		mSize = len;
	}

	BLOCK<NODE> mNodes;
	BLOCK<float> mTris;
	BLOCK<IdxType> mIds;
	std::size_t mSize = 0;
#if defined(BVH_TREE_AVX2)
	bool mAvx2 = has_avx2 ();
#endif
};

} // namespace acc
