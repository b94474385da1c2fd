/*
 * Replaces the program's ordinary operator new and delete with malloc and free, so that
 * allocations on any thread pass through one check that a probe switches on and off.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> probing{false};
std::atomic<std::size_t> largestSeen{0};
std::atomic<std::size_t> refuseAbove{static_cast<std::size_t>(-1)};

void* allocate(std::size_t size)
{
    if (probing.load(std::memory_order_relaxed)) {
        std::size_t seen = largestSeen.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once another thread has recorded a size
        // at least as large.
        while (size > seen && !largestSeen.compare_exchange_weak(seen, size)) {
        }
        if (size > refuseAbove.load(std::memory_order_relaxed)) {
            throw std::bad_alloc();
        }
    }
    // malloc(0) may return null, which would look like a failure here.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zaq::test {

AllocationProbe::AllocationProbe(std::size_t refuse)
{
    // Both values are set before probing starts; probes share them, so keep one alive at a time.
    largestSeen = 0;
    refuseAbove = refuse;
    probing = true;
}

AllocationProbe::~AllocationProbe() { probing = false; }

std::size_t AllocationProbe::largest() const { return largestSeen; }

}  // namespace zaq::test
