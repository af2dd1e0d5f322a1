// System-ROM variables (the firmware's named variables, such as the boot-order
// table). This system has no back end that reaches the firmware: a read
// answers false and no bytes unless a test supplied the variable's contents
// through SupplySystemRomVariable.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace Platform {

// Copies at most `size` bytes of the named variable into buffer and sets size
// to the bytes copied. False (size 0) when the variable cannot be read.
bool ReadSystemRomVariable(const std::string& name, BYTE* buffer, DWORD& size);

// Test seam: the contents the next reads of the variable answer.
void SupplySystemRomVariable(const std::string& name, const std::vector<BYTE>& contents);
// Forgets every supplied variable.
void ClearSystemRomVariables();

} // namespace Platform
