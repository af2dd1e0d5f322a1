// The port and box of a SEP or expander from its identify-physical-drive
// record (the same rule for both).
#pragma once

#include "core/devices/device.h"

#include <cstddef>
#include <string>

namespace Operations {

// ATTR_NAME_PORT: the trimmed long connector name of the active path when
// long names are on and it is not empty, else the physical port; exactly
// "??" gives ATTR_VALUE_PORT_UNKNOWN. A path number of 8 or more names no
// connector entry, so the physical port is used. ATTR_NAME_BOX: the physical
// box in decimal when it is 1 to 254. Each only when not empty.
// The port text of that rule (empty when the record holds none).
std::string IdentifyPortText(const unsigned char* reply, std::size_t size, bool longNames);

void SetIdentifyPortAndBox(Core::Device& device, const unsigned char* reply, std::size_t size,
                           bool longNames);

} // namespace Operations
