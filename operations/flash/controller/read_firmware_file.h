// ReadFirmwareFile: reads a whole firmware image file into a new buffer. Used
// by the array-controller flash and the enclosure-processor flash.
//
// The file is opened "rb" through the platform's path mapping; its size is
// the runtime's 32-bit position at the end (a file of 2 GiB or more, or a
// failing query, gives -1). The whole file is read in one call.
//
// On success: true, byteCount = the file's size (above 0), buffer = the image
// (the caller owns it). Any failure leaves byteCount and buffer untouched and
// replaces the caller's result with a new one (attributes set before are
// dropped): ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE,
// ATTR_NAME_OPERATION_FAILURE_REASON =
// ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR and
// ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO = the runtime's errno, an integer
// value. Failures: the file does not open; its size is 0, negative or not
// known; the buffer cannot be allocated (ENOMEM); fewer bytes arrive than the
// size (a cut-short image is never handed on).
#pragma once

#include "core/operations/operation_return.h"
#include "platform/types.h"

#include <memory>
#include <string>

bool ReadFirmwareFile(const std::string& fileName, Platform::DWORD& byteCount,
                      std::unique_ptr<Platform::BYTE[]>& buffer, Core::OperationReturn& result);
