/*
 * Turns the results of device operations into verbose log lines, an engine result and failure
 * records, and formats attributes, durations and times as text. ReportOperationResult walks the
 * list in a failed result, passes additional status values to ReportFailureCode and SCSI codes to
 * ReportSense, and gathers what each element says. On each of its return paths it has set a shared
 * success or failure flag and handed the outcome to Outcome::OperationAnswered.
 */
#include "component/enclosureflash/result_reporting.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/text_helpers.h"
#include "core/constants/attribute_names.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "platform/threads/clock.h"

#include <ctime>

namespace {

// Pairs a bit number of the internal failure code with the line logged when that bit is set.
// Several bits may be set at once, and each listed one prints its own line.
struct FailureBit {
    int bit;
    const char* line;
};

// Tested in this order; bits 13 to 30 print nothing, bit 31 comes last.
const FailureBit kFailureBits[] = {
    {0, "     Backplane component 1 failed to flash - replace\n"},
    {1, "    Backplane component 2 failed to flash - replace\n"},
    {2, "    Backplane component 3 failed to flash - replace\n"},
    {3, "    Backplane component 4 failed to flash - replace\n"},
    {4, "    Fan Control Module 1 failed to flash - replace\n"},
    {5, "    Fan Control Module 2 failed to flash - replace\n"},
    {6, "    Fan Control Module failed to flash - replace\n"},
    {7, "    Fan Control Module failed to flash - replace\n"},
    {8, "    HMM component 1 failed to flash - replace\n"},
    {9, "    HMM component 2 failed to flash - replace\n"},
    {10, "    HMM component  failed to flash - replace\n"},
    {11, "    HMM component failed to flash - replace\n"},
    {12, "    7 Segment display component failed to flash - replace\n"},
};

struct SenseText {
    int32_t code;
    const char* text;
};

// The codes are written in decimal: 36 is 0x24 and 68 is 0x44 in the hexadecimal form SCSI tables
// use.
const SenseText kSenseTexts[] = {
    {36, "Invalid Field in CDB"},
    {38, "Invalid ROM image"},
    {44, "Internal enclosure error"},
    {68, "Hardware component not found"},
};

// Leaves said untouched and logs nothing for a code outside the table; the caller passes an empty
// string and takes one that is still empty as "no known text".
void ReportSense(int32_t code, std::string& said) {
    for (const SenseText& sense : kSenseTexts) {
        if (sense.code == code) {
            PrintToVerboseLog(GetComponentLog(), "      %s.\n", sense.text);
            said = sense.text;
        }
    }
}

// Appends a cause unless the text already contains it, so a cause repeated within one element
// appears once: "a" and "b" give "a, b", and joining "b" again changes nothing. The test is for a
// substring, not for a whole entry.
std::string JoinCause(const std::string& first, const std::string& second) {
    if (first.empty()) {
        return second;
    }
    return first.find(second) != std::string::npos ? first : first + ", " + second;
}

// "ATTR_VALUE_STATUS_COMMUNICATION_ERROR" -> "communication error".
std::string StatusWords(const std::string& value) {
    std::string text = StripPrefix(value, "ATTR_VALUE_STATUS_");
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a plain char may hold.
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Shared by the log line and the failure record, so both word the critical case alike.
const char kCriticalError[] = "critical error: SEP component failed to flash - replace";

} // namespace

// Logs a line for each known bit and lets bit 31 alone decide the result. With 0x80000010, bit 4
// prints the Fan Control Module 1 line, then bit 31 prints the critical lines and CriticalFailure
// is returned; with 0x10 the answer is Failure. A code with no known bit, even 0, is still a
// Failure.
int32_t ReportFailureCode(int32_t code) {
    ComponentLog& log = GetComponentLog();
    // Made unsigned so that bit 31 is tested as an ordinary bit and not as a sign.
    uint32_t bits = static_cast<uint32_t>(code);
    PrintToVerboseLog(log, "   Internal Failure code 0x%x\n", bits);
    for (const FailureBit& entry : kFailureBits) {
        if ((bits & (1u << entry.bit)) != 0) {
            PrintToVerboseLog(log, "%s", entry.line);
        }
    }
    if ((bits & 0x80000000u) != 0) {
        PrintToVerboseLog(log, "   %s\n", kCriticalError);
        PrintToVerboseLog(log,
                          "   possible data loss - power off, unplug all cables, and contact support\n");
        return EngineResult::CriticalFailure;
    }
    return EngineResult::Failure;
}

int32_t ReportOperationResult(const Core::OperationReturn& result, const std::string& label) {
    ComponentLog& log = GetComponentLog();
    if (result.IsSuccess()) {
        PrintToVerboseLog(log, "The %s operation succeeded.\n", label.c_str());
        // Set here and not cleared, as is gblSomeFailed below, so after a mixed run both flags are
        // 1.
        gblSomeSucceeded = 1;
        Outcome::OperationAnswered(label, true, {});
        return EngineResult::Success;
    }
    PrintToVerboseLog(log, "The %s operation failed:\n", label.c_str());
    gblSomeFailed = 1;
    // The failures as the device records take them: per element of the
    // list, the device it names (none when it names none) and what it says.
    std::vector<Outcome::FailedElement> failures;
    if (!result.HasAttribute(ATTR_NAME_OPERATION_RETURN_LIST)) {
        PrintToVerboseLog(log, "   No status information is available.\n");
        Outcome::FailedElement failure;
        failure.details = "no status information";
        Outcome::OperationAnswered(label, false, {failure});
        return EngineResult::Failure;
    }
    // Starts as Failure, so a failed operation whose elements carry no additional status still
    // answers with a failure.
    int32_t answer = EngineResult::Failure;
    // Covers the whole list: one attribute in any element is enough to suppress the closing "No
    // additional status" line.
    bool printed = false;
    Common::list<Core::OperationReturn> elements =
        result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST).Get<Common::list<Core::OperationReturn>>();
    for (auto element = elements.Begin(); element != elements.End(); ++element) {
        Outcome::FailedElement failure;
        for (auto attribute = element->AttributesBegin(); attribute != element->AttributesEnd();
             ++attribute) {
            const std::string& name = attribute->first;
            std::string value = attribute->second.ToString();
            PrintToVerboseLog(log, "   %s = %s\n", name.c_str(), value.c_str());
            printed = true;
            if (name == ATTR_NAME_ADDITIONAL_STATUS) {
                // An unsigned code with bit 31 set reads as a negative value.
                int32_t code = ReportFailureCode(Common::ParseSignedInt(value));
                if (code == EngineResult::CriticalFailure) {
                    failure.details = JoinCause(failure.details, kCriticalError);
                }
                // Once critical, the answer stays critical: a later element with an ordinary
                // failure code must not lower it.
                if (answer != EngineResult::CriticalFailure) {
                    answer = code;
                }
            } else if (name == ATTR_NAME_SCSI_ASC) {
                failure.asc = value;
                std::string sense;
                ReportSense(Common::ParseSignedInt(value), sense);
                if (!sense.empty()) {
                    failure.details = JoinCause(failure.details, sense);
                }
            } else if (name == ATTR_NAME_SCSI_SENSE_KEY) {
                failure.senseKey = value;
            } else if (name == ATTR_NAME_STATUS) {
                failure.status = StatusWords(value);
            } else if (name == ATTR_NAME_FIRMWARE_REVISION) {
                failure.details = JoinCause(failure.details, "runs " + value + " after the flash");
            } else if (name == ATTR_NAME_UNIQUE_ID) {
                failure.uniqueId = value;
            }
        }
        // An element that names no device is a cause of its own, never
        // taken for the next element's device.
        if (!failure.uniqueId.empty() || !failure.Empty()) {
            failures.push_back(failure);
        }
    }
    if (!printed) {
        PrintToVerboseLog(log, "   No additional status information is available.\n");
    }
    // A failed operation is recorded with at least one element, even when the list was empty or
    // told nothing the records take.
    if (failures.empty()) {
        failures.push_back(Outcome::FailedElement());
    }
    Outcome::OperationAnswered(label, false, failures);
    return answer;
}

// Shortens both sides before printing: ATTR_NAME_STATUS with ATTR_VALUE_STATUS_COMMUNICATION_ERROR
// prints "STATUS = COMMUNICATION_ERROR". The name's prefix must be stripped from the value while
// the name still has its underscores; only the printed name gets blanks.
void PrintAttribute(const std::string& name, const std::string& value) {
    std::string shortName = StripPrefix(name, "ATTR_NAME_");
    std::string shortValue = StripPrefix(value, "ATTR_VALUE_");
    shortValue = StripPrefix(shortValue, shortName + "_");
    PrintToVerboseLog(GetComponentLog(), "   %s = %s\n", UnderscoresToBlanks(shortName).c_str(),
                      shortValue.c_str());
}

void PrintDeviceAttributes(const Core::AttributeSource& device) {
    for (auto attribute = device.AttributesBegin(); attribute != device.AttributesEnd(); ++attribute) {
        PrintAttribute(attribute->first, attribute->second.ToString());
    }
}

std::string GetAttributeOrDefault(const Core::AttributeSource& device, const std::string& name,
                                  const std::string& defaultText) {
    return device.HasAttribute(name) ? device.GetAttributeText(name) : defaultText;
}

// Gives one rounded unit, with an exact half rounded down: 90 seconds is (90 + 29) / 60 = 1 minute
// and 91 is 2 minutes; 5400 is 1 hour and 5401 is 2 hours. The unit is chosen before rounding, so
// 3599 seconds reads "60 minutes".
std::string FormatDuration(uint32_t seconds) {
    if (seconds >= 3600) {
        // Widened to 64 bits because adding 1799 to a value near the 32-bit maximum would wrap to
        // a tiny number of hours.
        uint32_t hours = static_cast<uint32_t>((static_cast<uint64_t>(seconds) + 1799) / 3600);
        return hours == 1 ? "1 hour" : Common::FormatText(32, "%u hours", hours);
    }
    if (seconds < 60) {
        return seconds == 1 ? "1 second" : Common::FormatText(32, "%u seconds", seconds);
    }
    uint32_t minutes = (seconds + 29) / 60;
    return minutes == 1 ? "1 minute" : Common::FormatText(32, "%u minutes", minutes);
}

// The text lives in one static buffer that the next call overwrites, so a caller that keeps it
// must copy it first.
const char* TimeStamp() {
    static char buffer[100];
    std::tm local = Platform::LocalTime(Platform::CalendarTime());
    // On a 0 return strftime leaves the buffer's contents unspecified, so it is made an empty
    // string.
    if (std::strftime(buffer, sizeof(buffer), "%d %b %Y - %X", &local) == 0) {
        buffer[0] = '\0';
    }
    return buffer;
}
