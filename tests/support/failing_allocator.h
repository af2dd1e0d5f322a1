// A failing allocator for the programs linked with it (vask_failing_allocator):
// the program's operator new and delete are replaced by ones that take
// memory from malloc and, on a thread that asked for it, answer as when
// memory has run out (std::bad_alloc, or null for the nothrow forms). A
// library the program loads allocates through them too.
#pragma once

#include <cstdint>

namespace FailingAllocator {

// From now on every operator new on the calling thread fails (`fail`), or
// none does.
void FailAll(bool fail);

// From now on the calling thread's allocations are counted from 1, and the
// `n`-th fails, once (0: none fails).
void FailAt(uint64_t n);

// The calling thread's allocations counted since its last FailAt.
uint64_t Counted();

} // namespace FailingAllocator
