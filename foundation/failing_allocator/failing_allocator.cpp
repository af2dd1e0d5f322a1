/*
 * Replaces the global operator new and delete with versions over malloc and free. Each operator
 * new here goes through Take, which asks Fails whether to refuse before it touches malloc. The
 * settings Fails reads are thread-local, so arming one thread leaves the others' allocations
 * alone.
 */
#include "foundation/failing_allocator/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failAll = false;
thread_local uint64_t counted = 0;
thread_local uint64_t failAt = 0;
thread_local bool onward = false;
thread_local bool failedSince = false; // since the last FailAt
// Nesting depth, not a flag: an inner pair that ends leaves the outer one in force.
thread_local int exempt = 0;
thread_local void (*onFirstFailure)() = nullptr;

bool Fails() {
    // Returns before counting, so exempt allocations don't shift which one is the n-th.
    if (exempt != 0) {
        return false;
    }
    ++counted;
    // After FailAt(3), the third allocation fails and the fourth succeeds; with onward the fourth
    // fails too.
    const bool fails = failAll || (failAt != 0 && (counted == failAt || (onward && counted > failAt)));
    if (fails && !failedSince) {
        // Set before the call, so an allocation failing inside the callback can't call it again.
        failedSince = true;
        if (onFirstFailure != nullptr) {
            onFirstFailure();
        }
    }
    return fails;
}

void* Take(std::size_t size) {
    if (Fails()) {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for exhausted memory.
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

void FailAt(uint64_t n, bool fromThere) {
    counted = 0;
    failAt = n;
    onward = fromThere;
    failedSince = false;
}

uint64_t Counted() {
    return counted;
}

void OnFirstFailure(void (*first)()) {
    onFirstFailure = first;
}

void BeginExempt() {
    ++exempt;
}

void EndExempt() {
    --exempt;
}

Exempt::Exempt() {
    BeginExempt();
}

Exempt::~Exempt() {
    EndExempt();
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
