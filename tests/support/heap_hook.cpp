/*
 * Replaces the no-throw operator new and delete to count each thread's blocks and refuse requests
 * on demand; neither a refusal nor a delete of null is counted, which keeps the two counters
 * comparable.
 */
#include "heap_hook.hpp"

#include <new>

namespace {
thread_local constinit long gAllocations = 0;
thread_local constinit long gReleases = 0;
thread_local constinit int gRefuse = 0;
} // namespace

namespace kelo_test::heap_hook {
long allocations () noexcept {
	return gAllocations;
}
long releases () noexcept {
	return gReleases;
}
void refuse_next (int count) noexcept {
	gRefuse = count;
}
} // namespace kelo_test::heap_hook

// Forward to the ordinary operators so that a sanitizer's allocator sees
// matching pairs.
void *operator new (std::size_t size, const std::nothrow_t &) noexcept {
	if (gRefuse > 0) {
		gRefuse--;
		return nullptr;
	}
	// An exception leaving this noexcept function would end the program, so bad_alloc becomes
	// null.
	try {
		void *const ret = ::operator new (size);
		gAllocations++;
		return ret;
	} catch (...) {
		return nullptr;
	}
}

void operator delete (void *pointer, const std::nothrow_t &) noexcept {
	if (pointer == nullptr)
		return;
	gReleases++;
	::operator delete (pointer);
}
