// A failing allocator for the programs linked with it (vask_failing_allocator):
// the program's operator new and delete are replaced by ones that take
// memory from malloc and, on a thread that asked for it, answer as when
// memory has run out (std::bad_alloc, or null for the nothrow forms). A
// library the program loads allocates through them too. Tests link it to
// see code run out of memory, and so does the host built for the tests
// with its hook (host/allocation_faults.h); the deployed host never does.
#pragma once

#include <cstdint>

namespace FailingAllocator {

// From now on every operator new on the calling thread fails (`fail`), or
// none does.
void FailAll(bool fail);

// From now on the calling thread's allocations are counted from 1, and the
// `n`-th fails, once (0: none fails); `onward`: it and every one after it.
void FailAt(uint64_t n, bool onward = false);

// The calling thread's allocations counted since its last FailAt.
uint64_t Counted();

// `first` runs (on the allocating thread, with nothing allocated for it)
// as the calling thread's first allocation to fail after its next FailAt
// does; null: nothing runs.
void OnFirstFailure(void (*first)());

// From Begin to its End, the calling thread's allocations are neither
// counted nor failed (the pairs nest): for a holder of its own.
void BeginExempt();
void EndExempt();

// While one lives, the calling thread's allocations are neither counted nor
// failed.
class Exempt {
public:
    Exempt();
    ~Exempt();
    Exempt(const Exempt&) = delete;
    Exempt& operator=(const Exempt&) = delete;
};

} // namespace FailingAllocator
