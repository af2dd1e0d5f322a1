/*
 * Loads a firmware file into a byte vector in one read, sending each failure through
 * FileReadError, which builds the result and answers false so that the caller can return it
 * directly; on success the result is left untouched.
 */
#include "operations/flash/sep/sep_firmware_file.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "platform/path_map.h"

#include <cerrno>
#include <cstdio>

namespace Operations {

namespace {

bool FileReadError(int error, Core::OperationReturn& result) {
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;
    result = Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_FAILURE_REASON,
                                  ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR));
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO,
                                  Core::AttributeValue(Common::Any(error))));
    return false;
}

} // namespace

bool ReadSEPFirmwareFile(const std::string& path, std::vector<uint8_t>& image,
                         Core::OperationReturn& result) {
    // Cleared so that a value left by earlier calls is not reported as the cause.
    errno = 0;
    FILE* file = Platform::OpenMappedFile(path, "rb");
    if (file == nullptr) {
        return FileReadError(errno, result);
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size < 0 || size > 0x7FFFFFFFL || std::fseek(file, 0, SEEK_SET) != 0) {
        // Saved before fclose, which may itself change errno.
        int error = errno;
        std::fclose(file);
        return FileReadError(error, result);
    }
    image.assign(static_cast<size_t>(size), 0);
    // An empty file skips the read and succeeds with an empty image.
    size_t read = size == 0 ? 0 : std::fread(image.data(), 1, image.size(), file);
    int error = errno;
    std::fclose(file);
    if (read != image.size()) {
        // No partly filled image is left for the caller to flash.
        image.clear();
        // A short read is a read error even when the runtime left errno at 0.
        return FileReadError(error != 0 ? error : EIO, result);
    }
    return true;
}

} // namespace Operations
