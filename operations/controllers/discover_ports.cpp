/*
 * Asks an array controller for its identification, subsystem information and parameters, in that
 * order, and builds its port devices from fixed offsets in the last two replies. Attributes
 * already on the controller decide which optional fields are read, so they must be set before this
 * operation runs. No port is published until all three commands have succeeded. Internal ports
 * then come before external ones, because the external numbers continue from the internal count.
 */
#include "operations/controllers/discover_ports.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/array_controller.h"
#include "schema/enclosure/controller_children.h"
#include "schema/operation_table.h"

#include <algorithm>
#include <cstddef>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPorts;
}

// SUBSYSTEM_PARAMETERS offsets.
constexpr std::size_t kInternalCount = 492;
constexpr std::size_t kExternalCount = 493;
// Index 0 is the internal group and 1 the external one, here and in the other two-entry offsets.
// The groups lie back to back: 496 + 8 * 12 = 592.
constexpr std::size_t kPortInfo[2] = {496, 592};       // 12-byte records
// 708 + 8 * 32 = 964, so the external records start right after the eighth internal one.
constexpr std::size_t kAdditionalInfo[2] = {708, 964}; // 32-byte records
constexpr std::size_t kCableInfo = 1260;               // 40-byte records
// 1584 + 8 * 8 = 1648, again eight internal records followed by the external ones.
constexpr std::size_t kLongNames[2] = {1584, 1648};    // 8-byte records
constexpr std::size_t kPortsPerGroup = 8;
// CONTROLLER_PARAMETERS: bConnectorMode, one pending mode per connection.
constexpr std::size_t kConnectorModes = 207;
constexpr std::size_t kConnectorModeEntries = 16;

// Indexed by the clamped mode byte, so the order is fixed by the controller's codes and the last
// entry must stay the unknown one.
const char* const kPortModes[4] = {ATTR_VALUE_PORT_MODE_TESSELARRAY, ATTR_VALUE_PORT_MODE_HBA,
                                   ATTR_VALUE_PORT_MODE_MIXED, ATTR_VALUE_PORT_MODE_UNKNOWN};
// Same order as kPortModes, which lets PublishPort compare the current and pending modes as
// numbers.
const char* const kPendingModes[4] = {
    ATTR_VALUE_PENDING_PORT_MODE_TESSELARRAY, ATTR_VALUE_PENDING_PORT_MODE_HBA,
    ATTR_VALUE_PENDING_PORT_MODE_MIXED, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN};

unsigned ClampMode(unsigned mode) {
    // Keeps the index inside the four-entry mode tables: 2 stays 2, while 7 becomes 3, the unknown
    // mode.
    return std::min(mode, 3u);
}

const char* RateLimitText(unsigned char code) {
    switch (code) {
    case 8:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_1GB;
    case 9:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB;
    case 10:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_6GB;
    case 11:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_12GB;
    case 12:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_24GB;
    // Codes outside 8 to 12, 0 among them, are shown as no limit.
    default:
        return ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE;
    }
}

// What the controller offers, worked out once per visit and the same for all its ports.
struct Flags {
    bool mixedMode;
    bool longNames;
    bool rateLimit;
    bool cables;
};

// Borrowed pointers into the reply buffers of the commands in visit, valid only as long as those
// command objects live.
struct Replies {
    const unsigned char* subsystem;
    std::size_t subsystemSize;
    const unsigned char* parameters;
    std::size_t parametersSize;
};

void Set(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

void SetCableAttributes(Schema::Port& port, const Replies& replies, std::size_t record) {
    const unsigned char* reply = replies.subsystem;
    std::size_t size = replies.subsystemSize;
    // Record 2, for example, starts at 1260 + 2 * 40 = 1340. Within a record the state word takes
    // bytes 0 to 3, the part number 4 to 19, the revision 20 and 21, the serial number 22 to 37
    // and the length 38 and 39.
    std::size_t at = kCableInfo + 40 * record;
    std::uint32_t state = Operations::ReplyValue<std::uint32_t>(reply, size, at);
    // Bit 0 tells whether a managed cable is connected. When it is clear, the rest of the record
    // is not read and the port gets no other cable attribute.
    if ((state & 0x1u) == 0) {
        Set(port, ATTR_NAME_MANAGED_CABLE_CONNECTED, ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE);
        return;
    }
    Set(port, ATTR_NAME_MANAGED_CABLE_CONNECTED, ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE);
    // This and the three tests below set an attribute only when their bit is on; a clear bit
    // leaves it absent rather than false.
    if (state & 0x4u) {
        Set(port, ATTR_NAME_MANAGED_CABLE_NON_QZ_CABLE_CONNECTED,
            ATTR_VALUE_MANAGED_CABLE_NON_QZ_CABLE_CONNECTED_TRUE);
    }
    if (state & 0x8u) {
        Set(port, ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS,
            ATTR_VALUE_MANAGED_CABLE_HAS_LINK_FAULTS_TRUE);
    }
    if (state & 0x10000u) {
        Set(port, ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR,
            ATTR_VALUE_MANAGED_CABLE_FW_COMMUNICATION_ERROR_TRUE);
    }
    if (state & 0x20000u) {
        Set(port, ATTR_NAME_MANAGED_CABLE_FW_DISABLED, ATTR_VALUE_MANAGED_CABLE_FW_DISABLED_TRUE);
    }
    Set(port, ATTR_NAME_MANAGED_CABLE_LENGTH,
        Core::AttributeValue(Operations::ReplyValue<std::uint16_t>(reply, size, at + 38)));
    Set(port, ATTR_NAME_MANAGED_CABLE_SERIALNO,
        Common::TrimString(Operations::ReplyText(reply, size, at + 22, 16)));
    Set(port, ATTR_NAME_MANAGED_CABLE_REVISION,
        Common::TrimString(Operations::ReplyText(reply, size, at + 20, 2)));
    Set(port, ATTR_NAME_MANAGED_CABLE_PARTNO,
        Common::TrimString(Operations::ReplyText(reply, size, at + 4, 16)));
}

// group 0: internal ports, 1: external ports; index within the group.
void PublishPort(Schema::ArrayController& controller, const Flags& flags, const Replies& replies,
                 int group, std::size_t index, unsigned char number) {
    const unsigned char* reply = replies.subsystem;
    std::size_t size = replies.subsystemSize;
    Schema::Port* port = new Schema::Port(controller.GetNodeAddress(), number);
    // Owns the port from here on; the raw pointer is only used to fill it in before it is
    // published.
    Common::shared_ptr<Core::Device> published(port);

    Set(*port, ATTR_NAME_PORT_ID, Core::AttributeValue(number));

    std::string name;
    // The name is taken from the first source that is not blank: the 8-character long name, the
    // 2-character name at byte 8 of the port record, then one made up from the position.
    if (flags.longNames) {
        name = Common::TrimString(
            Operations::ReplyText(reply, size, kLongNames[group] + 8 * index, 8));
    }
    if (name.empty()) {
        name = Common::TrimString(
            Operations::ReplyText(reply, size, kPortInfo[group] + 12 * index + 8, 2));
    }
    if (name.empty()) {
        // Made from the position within the group, not the port number: the second external port
        // becomes "2E", whatever the number of internal ports.
        name = Common::FormatUnsignedDecimal(index + 1) + (group == 0 ? "I" : "E");
    }
    Set(*port, ATTR_NAME_PORT_NAME, name);
    Set(*port, ATTR_NAME_PORT_LOCATION,
        group == 0 ? ATTR_VALUE_PORT_LOCATION_INTERNAL : ATTR_VALUE_PORT_LOCATION_EXTERNAL);

    // Start of the port's 32-byte record: SAS address in bytes 0 to 7, then connection number,
    // current mode, supported modes and rate limit in bytes 8 to 11. For the second external port
    // it is 964 + 32 = 996, with the rate limit at 1007.
    std::size_t additional = kAdditionalInfo[group] + 32 * index;
    if (flags.rateLimit) {
        Set(*port, ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT,
            RateLimitText(Operations::ReplyValue<unsigned char>(reply, size, additional + 11)));
    }
    Set(*port, ATTR_NAME_SAS_ADDRESS, Operations::ReplyHex(reply, size, additional, 8));

    if (flags.mixedMode) {
        unsigned char connection =
            Operations::ReplyValue<unsigned char>(reply, size, additional + 8);
        unsigned mode =
            ClampMode(Operations::ReplyValue<unsigned char>(reply, size, additional + 9));
        // Only the 16 entries of bConnectorMode name pending modes.
        unsigned pending = 3;
        // The connection number, not the port number, picks the pending mode: connection 5 reads
        // byte 207 + 5 = 212 of the controller parameters.
        if (connection < kConnectorModeEntries) {
            pending = ClampMode(Operations::ReplyValue<unsigned char>(
                replies.parameters, replies.parametersSize, kConnectorModes + connection));
        }
        Set(*port, ATTR_NAME_PORT_CONNECTION_NUMBER, Core::AttributeValue(connection));
        Set(*port, ATTR_NAME_PORT_MODE, kPortModes[mode]);
        Set(*port, ATTR_NAME_PENDING_PORT_MODE, kPendingModes[pending]);
        Set(*port, ATTR_NAME_PORT_MODE_SUPPORT_BITMAP,
            Core::AttributeValue(
                Operations::ReplyValue<unsigned char>(reply, size, additional + 10)));
        // Compares the clamped values, so raw modes 5 and 9 both count as 3 and give no change.
        Set(*port, ATTR_NAME_PORT_MODE_CHANGED,
            mode != pending ? ATTR_VALUE_PORT_MODE_CHANGED_TRUE
                            : ATTR_VALUE_PORT_MODE_CHANGED_FALSE);
    } else {
        // Without mixed mode the connection byte is not read and the port number stands in for it.
        Set(*port, ATTR_NAME_PORT_CONNECTION_NUMBER, Core::AttributeValue(number));
    }

    if (flags.cables) {
        SetCableAttributes(*port, replies, index);
    }
    // Comes last, so the port carries its attributes when it joins the controller.
    Core::DevicePublisher::Publish(controller, published);
}

} // namespace

namespace Operations {

DiscoverPorts::DiscoverPorts() : Core::DeviceOperation(Row().passMask) {}

DiscoverPorts::~DiscoverPorts() = default;

std::string DiscoverPorts::GetName() const {
    return Row().name;
}

int32_t DiscoverPorts::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverPorts::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverPortsFilter());
}

Core::OperationReturn DiscoverPorts::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // Acts as a gate: the reply is not read here, but a failure ends the visit and its result is
    // what the caller gets.
    if (!ExecuteAndRecordCommand(identify, controller, result)) {
        return result;
    }
    Flags flags;
    flags.mixedMode = controller.IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    flags.longNames = controller.IsAttributeTrue(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    flags.rateLimit = controller.IsAttributeTrue(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED);
    std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    // Cable records are read only for these three firmware families; ports of other controllers
    // get no cable attribute at all.
    flags.cables = family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO ||
                   family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT ||
                   family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL;

    SenseControllerCommand<SenseSubsystemInformationTrait> subsystem;
    // A failure here or of the next command publishes no port, yet returns the result as the
    // identify command left it.
    if (!SendBmicCommand(subsystem, controller)) {
        return result;
    }
    SenseControllerCommand<SenseControllerParametersTrait> parameters;
    if (!SendBmicCommand(parameters, controller)) {
        return result;
    }
    Replies replies;
    replies.subsystem = subsystem.Bytes();
    replies.subsystemSize = static_cast<std::size_t>(subsystem.GetBuffer().ByteSize());
    replies.parameters = parameters.Bytes();
    replies.parametersSize = static_cast<std::size_t>(parameters.GetBuffer().ByteSize());

    // Each group's tables hold 8 entries; a larger count is taken as 8.
    std::size_t internalCount = std::min<std::size_t>(
        ReplyValue<unsigned char>(replies.subsystem, replies.subsystemSize, kInternalCount),
        kPortsPerGroup);
    std::size_t externalCount = std::min<std::size_t>(
        ReplyValue<unsigned char>(replies.subsystem, replies.subsystemSize, kExternalCount),
        kPortsPerGroup);
    // The loop index serves as both the position in the tables and the port number.
    for (std::size_t i = 0; i < internalCount; ++i) {
        PublishPort(controller, flags, replies, 0, i, static_cast<unsigned char>(i));
    }
    // With two internal ports the first external port gets number 2, but reads entry 0 of the
    // external tables.
    for (std::size_t j = 0; j < externalCount; ++j) {
        PublishPort(controller, flags, replies, 1, j,
                    static_cast<unsigned char>(internalCount + j));
    }
    return result;
}

} // namespace Operations
