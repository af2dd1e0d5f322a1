// Turning operation results into log lines and engine results, and the
// readable forms of attributes, durations and time stamps. Every line goes to
// the verbose log.
#pragma once

#include "core/attributes/attribute_source.h"
#include "core/operations/operation_return.h"

#include <cstdint>
#include <string>

// Success: "The %s operation succeeded.", gblSomeSucceeded = 1, 0. Failure:
// gblSomeFailed = 1 and every attribute of every element of the result's
// ATTR_NAME_OPERATION_RETURN_LIST in name order, with the failure code of
// ATTR_NAME_ADDITIONAL_STATUS and the sense of ATTR_NAME_SCSI_ASC decoded;
// 10, or 9 once a failure code had bit 31 set (it stays 9).
int32_t ReportOperationResult(const Core::OperationReturn& result, const std::string& label);

// The code in hexadecimal and one line per failed component; 9 when bit 31
// is set, else 10.
int32_t ReportFailureCode(int32_t code);

// "   NAME = VALUE" with the name's "ATTR_NAME_" prefix and its underscores
// turned to blanks, and the value's "ATTR_VALUE_" and name prefixes removed.
void PrintAttribute(const std::string& name, const std::string& value);
// PrintAttribute of every attribute, in name order.
void PrintDeviceAttributes(const Core::AttributeSource& device);

// The attribute's text when the device has it, else the default.
std::string GetAttributeOrDefault(const Core::AttributeSource& device, const std::string& name,
                                  const std::string& defaultText);

// "1 second", "%u seconds", "1 minute", "%u minutes" (rounded), "1 hour",
// "%u hours" (rounded).
std::string FormatDuration(uint32_t seconds);

// The current local time from the platform clock as "%d %b %Y - %X", in one
// process-wide buffer that the next call overwrites.
const char* TimeStamp();
