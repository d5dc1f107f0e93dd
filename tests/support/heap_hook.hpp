#pragma once

// The global heap allocates through the no-throw operator new; the test
// executables replace that operator to count blocks and to refuse on demand.
// Counts are per thread.

namespace kelo_test::heap_hook {

long allocations () noexcept;
long releases () noexcept;

// The next `count` no-throw allocations of this thread return null.
void refuse_next (int count) noexcept;

} // namespace kelo_test::heap_hook
