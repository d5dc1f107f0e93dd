/*
 * Keeps one process-wide pointer, null at first, that changes only through an atomic
 * compare-exchange.
 */
#include "Ardan_Runtime.hpp"

#include <atomic>

namespace {
std::atomic<void *> &process_slot () noexcept {
	static constinit std::atomic<void *> slot {nullptr};
	return slot;
}
} // namespace

void *native_unique_compare_exchange (void **expected, void **desired) noexcept {
	void *seen = *expected;
	if (process_slot ().compare_exchange_strong (seen, *desired, std::memory_order_seq_cst))
		return *desired;
	// The failed exchange loaded the slot's value into seen; *expected stays unchanged.
	return seen;
}
