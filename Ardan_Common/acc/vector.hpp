/*
 * Gives constexpr component-wise arithmetic, equality, and dot and cross products over one plain
 * array, with results returned as new values.
 */
#pragma once

// A small fixed-size vector of N components of T, by value.

#include <cstddef>

namespace math {

template <class T, int N>
struct Vector {
	static_assert (N > 0, "a vector has components");

	// Components left out of an initialiser are value-initialised, which is zero for numbers.
	T v[N] = {};

	// The index is not checked: i must lie in 0 to N - 1.
	constexpr T &operator[] (const int &i) noexcept {
		return v[i];
	}

	constexpr const T &operator[] (const int &i) const noexcept {
		return v[i];
	}

	friend constexpr Vector operator+ (const Vector &a, const Vector &b) noexcept {
		Vector ret;
		for (int i = 0; i < N; i++)
			ret.v[i] = a.v[i] + b.v[i];
		return ret;
	}

	friend constexpr Vector operator- (const Vector &a, const Vector &b) noexcept {
		Vector ret;
		for (int i = 0; i < N; i++)
			ret.v[i] = a.v[i] - b.v[i];
		return ret;
	}

	friend constexpr Vector operator* (const Vector &a, const T &s) noexcept {
		Vector ret;
		for (int i = 0; i < N; i++)
			ret.v[i] = a.v[i] * s;
		return ret;
	}

	friend constexpr bool operator== (const Vector &a, const Vector &b) noexcept {
		for (int i = 0; i < N; i++)
			if (!(a.v[i] == b.v[i]))
				return false;
		return true;
	}

	constexpr T dot (const Vector &that) const noexcept {
		// Starting from the first product means the sum needs no zero of T.
		T ret = v[0] * that.v[0];
		for (int i = 1; i < N; i++)
			ret = ret + v[i] * that.v[i];
		return ret;
	}

	constexpr Vector cross (const Vector &that) const noexcept {
		// Checked only when cross is used, so other sizes still compile. (1, 0, 0) cross (0, 1, 0)
		// gives (0, 0, 1).
		static_assert (N == 3, "the cross product is three-dimensional");
		return Vector{{v[1] * that.v[2] - v[2] * that.v[1], v[2] * that.v[0] - v[0] * that.v[2], v[0] * that.v[1] - v[1] * that.v[0]}};
	}
};

} // namespace math
