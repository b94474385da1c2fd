#pragma once
// Records the largest single allocation made through operator new while a probe is alive, to show
// that a stated length never turns into a reservation; and refuses allocations above a limit, as a
// machine without that much memory would.
#include <cstddef>

namespace zaq::test {

class AllocationProbe {
public:
    explicit AllocationProbe(std::size_t refuseAbove = static_cast<std::size_t>(-1));
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    std::size_t largest() const;
};

}  // namespace zaq::test
