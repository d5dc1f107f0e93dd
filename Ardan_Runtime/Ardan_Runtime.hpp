#pragma once

// The host run-time's one operation: a compare-exchange on the process-wide
// slot. Stores *desired when the slot holds *expected; returns what the slot
// holds afterwards.
extern "C" __attribute__ ((visibility ("default"))) void *native_unique_compare_exchange (void **expected, void **desired) noexcept;
