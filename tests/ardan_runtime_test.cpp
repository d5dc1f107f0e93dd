#include "Ardan_Runtime.hpp"

#include <gtest/gtest.h>

namespace {

// One process-wide slot: a read, the first publish wins, later ones see it.
TEST (RuntimeSlot, FirstPublishWins) {
	void *none = nullptr;
	int first = 0;
	int second = 0;
	void *expected = nullptr;
	void *desired = &first;
	EXPECT_EQ (native_unique_compare_exchange (&expected, &none), nullptr);
	EXPECT_EQ (native_unique_compare_exchange (&expected, &desired), &first);
	desired = &second;
	EXPECT_EQ (native_unique_compare_exchange (&expected, &desired), &first);
	EXPECT_EQ (native_unique_compare_exchange (&expected, &none), &first);
}

} // namespace
