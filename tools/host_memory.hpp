// The C library's heap as the host sets it up: memory a pass frees stays in
// the process for the next one instead of going back to the system, so the
// worker threads do not fault the same pages in again and again (the page
// faults serialise in the kernel). Large blocks are still mapped on their own.
#pragma once

#include <malloc.h>

namespace ardan_host {

inline void keep_freed_memory () noexcept {
	// glibc's own upper limit for the threshold; a fixed value also stops it
	// from moving with each freed block
	mallopt (M_MMAP_THRESHOLD, 32 << 20);
	mallopt (M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace ardan_host
