// The percentage done of a rebuild, expand or initialisation, shared by the
// logical-drive read and the progress read: (total - left) * 100 / total.
// None (false) when the total is 0, or when the controller reports more
// blocks left than the total: the subtraction would wrap to a figure of
// about 1.8e21 percent.
#pragma once

#include <cstdint>

namespace Operations {

inline bool ProgressPercent(std::uint64_t total, std::uint64_t left, double& percent) {
    if (total == 0 || left > total) {
        return false;
    }
    percent = static_cast<double>(total - left) * 100.0 / static_cast<double>(total);
    return true;
}

} // namespace Operations
