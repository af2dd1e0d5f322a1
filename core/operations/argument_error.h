// The one way a performed operation reports a missing or unusable argument:
// status ATTR_VALUE_STATUS_ARGUMENT_MISSING (absent from the argument list) or
// ATTR_VALUE_STATUS_ARGUMENT_INVALID (present but its text cannot be used),
// with the argument's name in ATTR_NAME_ARGUMENT_NAME.
#pragma once

#include "core/operations/operation_return.h"

// Sets ATTR_NAME_STATUS to the status, then ATTR_NAME_ARGUMENT_NAME to the
// argument name, each only when its text is not empty (a null pointer counts
// as empty). Nothing else of the result changes.
void ReportArgumentError(const char* status, const char* argumentName,
                         Core::OperationReturn& result);
