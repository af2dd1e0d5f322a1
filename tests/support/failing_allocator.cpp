/*
 * Replaces the global operator new and delete with malloc and free, so that a thread can make its
 * own allocations fail. Each form of new goes through Take, which counts the request and refuses
 * it or not by per-thread state.
 */
#include "tests/support/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failAll = false;
thread_local uint64_t counted = 0;
thread_local uint64_t failAt = 0;

void* Take(std::size_t size) {
    // Counting comes first, so a failAt of 0 matches nothing; after FailAt(3) the third request
    // fails and the fourth succeeds.
    ++counted;
    if (failAll || counted == failAt) {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* TakeOrThrow(std::size_t size) {
    void* memory = Take(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

namespace FailingAllocator {

void FailAll(bool fail) {
    failAll = fail;
}

void FailAt(uint64_t n) {
    // Makes n relative to this call; failAll is left as it was.
    counted = 0;
    failAt = n;
}

uint64_t Counted() {
    return counted;
}

} // namespace FailingAllocator

void* operator new(std::size_t size) {
    return TakeOrThrow(size);
}

void* operator new[](std::size_t size) {
    return TakeOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
