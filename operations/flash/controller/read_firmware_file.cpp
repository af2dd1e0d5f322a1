/*
 * Loads a file into memory with one read and succeeds only when the bytes read match the measured
 * size. Failures all go through FileReadError, which rebuilds the result and returns false so that
 * callers can return its value directly. The output parameters are assigned after the last check.
 */
#include "operations/flash/controller/read_firmware_file.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "platform/crt/file_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

namespace {

bool FileReadError(int error, Core::OperationReturn& result) {
    Core::OperationReturn failure(ATTR_VALUE_STATUS_FAILURE);
    failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_OPERATION_FAILURE_REASON,
        Core::AttributeValue(ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR)));
    failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO, Core::AttributeValue(Common::Any(error))));
    result = failure;
    return false;
}

} // namespace

bool ReadFirmwareFile(const std::string& fileName, Platform::DWORD& byteCount,
                      std::unique_ptr<Platform::BYTE[]>& buffer, Core::OperationReturn& result) {
    // Clears any older error so that a stale value is not reported for this file. An empty file
    // sets no error of its own, so its failure can carry errno 0.
    errno = 0;
    std::FILE* file = Platform::Crt::FileOpen(fileName, "rb");
    if (file == nullptr) {
        return FileReadError(errno, result);
    }
    Platform::Crt::FileSeek(file, 0, SEEK_END);
    const int32_t size = Platform::Crt::FileTell32(file);
    if (size <= 0) {
        // Saved before the close, which could overwrite errno.
        const int error = errno;
        Platform::Crt::FileClose(file);
        return FileReadError(error, result);
    }
    Platform::Crt::FileSeek(file, 0, SEEK_SET);
    // The non-throwing form turns a failed allocation into a null pointer, so the file can be
    // closed and ENOMEM reported instead of an exception leaving with the file open.
    std::unique_ptr<Platform::BYTE[]> image(new (std::nothrow) Platform::BYTE[size]);
    if (!image) {
        Platform::Crt::FileClose(file);
        return FileReadError(ENOMEM, result);
    }
    const std::size_t read =
        Platform::Crt::FileRead(image.get(), 1, static_cast<std::size_t>(size), file);
    const int error = errno;
    Platform::Crt::FileClose(file);
    if (read != static_cast<std::size_t>(size)) {
        return FileReadError(error, result);
    }
    byteCount = static_cast<Platform::DWORD>(size);
    buffer = std::move(image);
    return true;
}
