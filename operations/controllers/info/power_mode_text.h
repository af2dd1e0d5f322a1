// The power-mode code's attribute value, beside the power-mode worker
// (declared with the other workers in controller_info_workers.h).
#pragma once

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

// 0 INVALID, 1 LOW, 2 LOW_AUTOMATED, 4 PERFORMANT; empty for other codes.
std::string PowerModeText(std::uint32_t code);

} // namespace ControllerInfo
} // namespace Operations
