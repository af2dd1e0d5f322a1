/*
 * Asks the controller for its maintenance state once, walks the per-device flags in the reply and
 * reports the set ones as a count and a list of indexes. The sense has to succeed before the reply
 * buffer is read, so a failed command returns early with only what was recorded for it. Name, kind
 * and pass mask all come from one operation table row.
 */
#include "operations/enclosures/read_device_led_info.h"

#include "core/constants/attribute_values.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_byte_array.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/array_controller.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadDeviceLEDInfo;
}

// MAINTENANCE_OPERATION offsets.
constexpr std::size_t kDuration = 0, kElapsed = 4;

void SetText(Core::OperationReturn& result, const char* name, const std::string& value) {
    result.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

} // namespace

namespace Operations {

ReadDeviceLEDInfo::ReadDeviceLEDInfo() : Core::DeviceOperation(Row().passMask) {}

ReadDeviceLEDInfo::~ReadDeviceLEDInfo() = default;

std::string ReadDeviceLEDInfo::GetName() const {
    return Row().name;
}

int32_t ReadDeviceLEDInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadDeviceLEDInfo::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    SenseControllerCommand<SenseMaintenanceTrait> sense;
    // Blinking changes while timers run, so an earlier reply must not be used, and this one must
    // not be kept for a later command.
    sense.SetBypassCache(true);
    sense.SetNoCacheStore(true);
    if (!ExecuteAndRecordCommand(sense, controller, result) || !result.IsSuccess()) {
        return result;
    }
    const Common::copy_ptr<Dictionary::MAINTENANCE_OPERATION> reply(sense.GetBuffer());
    const std::size_t size = static_cast<std::size_t>(reply.ByteSize());
    MaintenanceFlags flags(controller, reply);
    std::string numbers;
    std::uint32_t count = 0;
    for (std::uint64_t device = 0; device < flags.GetLength(); ++device) {
        // The position of the flag is the device number, counted from 0: flags set at 0, 3 and 12
        // give "0,3,12" and a count of 3.
        if (flags.Get(device) == 0) {
            continue;
        }
        numbers += (numbers.empty() ? "" : ",") + Common::NumberToString<std::uint64_t>(device);
        ++count;
    }
    const std::uint32_t duration = ReplyValue<std::uint32_t>(reply.Bytes(), size, kDuration);
    SetText(result, ATTR_NAME_IDENTIFY_ORIGINAL_DURATION, Common::NumberToString(duration));
    // Elapsed time is published only beside a non-zero duration.
    if (duration != 0) {
        SetText(result, ATTR_NAME_IDENTIFY_ELAPSED_DURATION,
                Common::NumberToString(ReplyValue<std::uint32_t>(reply.Bytes(), size, kElapsed)));
    }
    SetText(result, ATTR_NAME_NUM_DEVICES_IDENTIFYING, Common::NumberToString(count));
    // With no flag set the list is empty and is passed on as such, while the count is still "0".
    SetText(result, ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS, numbers);
    return result;
}

} // namespace Operations
