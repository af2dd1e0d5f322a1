/*
 * Writes an argument failure into an operation's result as two attributes, the status first. It
 * returns nothing, so ending the operation is left to the caller.
 */
#include "core/operations/argument_error.h"

#include "core/constants/names.h"
#include "foundation/pair.h"

#include <string>

void ReportArgumentError(const char* status, const char* argumentName,
                         Core::OperationReturn& result) {
    result.SetAttributeIfNotEmpty(
        Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_STATUS, status), false);
    result.SetAttributeIfNotEmpty(
        Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_ARGUMENT_NAME, argumentName),
        false);
}
