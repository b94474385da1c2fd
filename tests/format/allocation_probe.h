#pragma once
// Records the largest single allocation made through operator new while a probe is alive, to show
// that a stated length never turns into a reservation.
#include <cstddef>

namespace zaq::test {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    std::size_t largest() const;
};

}  // namespace zaq::test
