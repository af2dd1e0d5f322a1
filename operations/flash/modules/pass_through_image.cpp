/*
 * Checks and decodes the image arguments of a pass-through flash. ReportMissingImage comes first,
 * since ReadPassThroughImage parses both texts without asking whether they were given.
 */
#include "operations/flash/modules/pass_through_image.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"

namespace {

constexpr int32_t kLengthField = 0xFFFF;

} // namespace

namespace Operations {

bool ReportMissingImage(const Core::DeviceOperation& operation, Core::OperationReturn& result) {
    for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
        if (!operation.HasArgument(name)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
    // Also false when the result had already failed on entry, even with both arguments present.
    return result.IsSuccess();
}

// Sets `size` and `image` only when it returns true. The image is not copied: the pointer refers
// to the caller's memory, which must stay valid while it is used.
bool ReadPassThroughImage(const Core::DeviceOperation& operation, Core::OperationReturn& result,
                          Platform::DWORD& size, const void*& image) {
    const int32_t signedSize = Common::ParseSignedInt(operation.GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    const int64_t address = Common::ParseInt64(operation.GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    // A negative size would read about 4 GiB of the caller's memory, and the
    // block states the length in 16 bits.
    if (signedSize < 0 || signedSize > kLengthField) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return false;
    }
    // A size of 0 passes with any address, so `image` may be null when `size` is 0.
    if (signedSize != 0 && address == 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS, result);
        return false;
    }
    size = static_cast<Platform::DWORD>(signedSize);
    image = reinterpret_cast<const void*>(static_cast<intptr_t>(address));
    return true;
}

} // namespace Operations
