// Reading an enclosure-processor firmware file whole, through the platform's
// path mapping: opened "rb", sized by seeking to the end (a 32-bit position),
// read in one go. Any failure, a short read included, replaces the result by
// ATTR_VALUE_STATUS_FAILURE with ATTR_NAME_OPERATION_FAILURE_REASON =
// ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR and
// ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO (the runtime's errno, an integer).
#pragma once

#include "core/operation_return.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Operations {

bool ReadSEPFirmwareFile(const std::string& path, std::vector<uint8_t>& image,
                         Core::OperationReturn& result);

} // namespace Operations
