/*
 * Turns the adapters listed by the OS layer into devices under the root. The visit sorts the node
 * addresses, splits each into fields, resolves a controller name from the PCI ids and sends an
 * identify command to those reported OK. It then publishes a working or a failed controller, with
 * attributes drawn from the address fields and, where there was an answer, from the reply. The
 * helpers parse the slot text, translate a status into attributes and format the firmware and
 * identity texts. An adapter's state lives in locals of one loop pass, so one that does not answer
 * does not stop the next.
 */
#include "operations/controllers/discover_array_controller.h"

#include "bmic/bmic_command.h"
#include "bmic/bmic_device.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/named_commands.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "operations/controllers/marketing_name.h"
#include "schema/array_controller.h"
#include "schema/failed_array_controller.h"
#include "schema/operation_table.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/identification/controller_identification.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Interface::SysMod::NodeAddressFields;
namespace Node = Interface::SysMod;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// The operation table row that supplies the pass mask, name and kind, so all three come from one
// place.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverArrayController;
}

void SetIfNotEmpty(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

// Needed because the PCI parts are cut from a hex location string but published in decimal: "3B"
// becomes "59".
std::string HexToDecimal(const std::string& text) {
    std::uint32_t value = 0;
    Common::ParseHexUInt32(text, value);
    return Common::NumberToString<unsigned int>(value);
}

// The slot text's location pieces, with their defaults.
struct Location {
    // The text before the first colon. S, T, M and C each select a layout; it stays empty when the
    // whole text is "UNKNOWN".
    std::string form;
    std::string slot = "UNKNOWN";
    // "NA" is the marker visit() tests before it publishes a blade slot; only form T replaces it.
    std::string bladeSlot = "NA";
    // "UNKNOWN" is tested later too: it makes visit() fall back to the slot in the identify reply,
    // and for form C it is turned into "-1".
    std::string rootPort = "UNKNOWN", cabinet = "UNKNOWN", blade = "UNKNOWN", mezzInfo = "UNKNOWN";
    std::string cell = "UNKNOWN", ioCabinet = "UNKNOWN", ioBay = "UNKNOWN", ioChassis = "UNKNOWN";
    std::string cSlot = "UNKNOWN";
};

// Each piece up to the next colon; the last takes all that remains. Pieces
// the text does not reach keep their defaults.
void TakePieces(std::string rest, const std::vector<std::string*>& pieces) {
    // With five targets, "0:3:7" fills the first three and leaves the last two at their defaults.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The last target is not split, so colons left in it are kept: "a:b:c" into two targets
        // gives "a" and "b:c".
        if (i + 1 == pieces.size()) {
            *pieces[i] = rest;
            return;
        }
        std::size_t colon = rest.find(':');
        // The text ran out early. This target still takes what is left, even when that is empty,
        // so a default survives only for the targets after it.
        if (colon == std::string::npos) {
            *pieces[i] = rest;
            return;
        }
        *pieces[i] = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
}

// Splits off the form at the first colon, then hands the remainder to the targets of that form, in
// the order the text lists them. "M:1:4:2:3:x" gives root port 1, slot 4, cabinet 2, blade 3 and
// mezz info x. With an unrecognised form the pieces keep their defaults.
Location ParseSlotText(const std::string& text) {
    Location location;
    if (text == "UNKNOWN") {
        return location;
    }
    std::size_t colon = text.find(':');
    location.form = text.substr(0, colon);
    // The npos test is needed: npos + 1 wraps to 0, and substr(0) would return the form letter
    // again as the remainder.
    std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (location.form == "S") {
        location.slot = rest;
    } else if (location.form == "T") {
        TakePieces(rest, {&location.bladeSlot, &location.slot});
    } else if (location.form == "M") {
        TakePieces(rest, {&location.rootPort, &location.slot, &location.cabinet, &location.blade,
                          &location.mezzInfo});
    } else if (location.form == "C") {
        TakePieces(rest, {&location.cabinet, &location.cell, &location.ioCabinet, &location.ioBay,
                          &location.ioChassis, &location.cSlot});
        // Form C carries its slot as the sixth piece. The copy lets visit() read the slot from one
        // field whatever the form.
        location.slot = location.cSlot;
    }
    return location;
}

// ATTR_NAME_STATUS (and the lockup code) of a controller that cannot be used.
void PublishFailure(Core::Device& device, const std::string& status) {
    // This exact match has to come before the "FAILED" prefix test below, which would also accept
    // the text, report a lock-up and try to parse "COMMUNICATION" as a code.
    if (status == "FAILED_COMMUNICATION") {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_COMMUNICATION_FAILED);
    } else if (status == "OFFLINE") {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OFFLINE);
    } else if (status == "POWEROFF") {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_POWEROFF);
    } else if (status == "BAD_DRIVER") {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT);
    } else if (status == "MISSING_NODE") {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_MISSING_NODE);
    } else if (status.compare(0, 6, "FAILED") == 0 && status.size() >= 6) {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_LOCKED_UP);
        // Index 6 holds a separator that is skipped unchecked, and the hex code starts at index 7.
        // "FAILED:1A" publishes 26; a bare "FAILED" sets the status alone.
        if (status.size() > 7) {
            // A code the parser refuses (empty, more than eight digits) is
            // not published.
            std::uint32_t code = 0;
            int parsed = Common::ParseHexUInt32(status.substr(7), code);
            if (parsed != Common::HEX_PARSE_EMPTY && parsed != Common::HEX_PARSE_TOO_LONG) {
                SetIfNotEmpty(device, ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE,
                        Common::NumberToString<unsigned int>(code));
            }
        }
    } else {
        SetIfNotEmpty(device, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_UNKNOWN);
    }
}

} // namespace

bool AdapterSlotLess(const std::string& a, const std::string& b) {
    NodeAddressFields first;
    NodeAddressFields second;
    Node::SplitNodeAddress(a, first);
    Node::SplitNodeAddress(b, second);
    std::string slotA = first[Node::NODE_FIELD_SLOT] == "UNKNOWN" ? "S:0" : first[Node::NODE_FIELD_SLOT];
    std::string slotB =
        second[Node::NODE_FIELD_SLOT] == "UNKNOWN" ? "S:0" : second[Node::NODE_FIELD_SLOT];
    // This is text order, not numeric order: "S:10" comes before "S:2", and forms C and M come
    // before S and T. An unknown slot, read as "S:0", sorts ahead of "S:1".
    return slotA < slotB;
}

std::string FormatControllerFirmwareVersion(
    const std::string& controllerName,
    const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify) {
    // Zeroed first, so a reply too short to hold the field gives an empty text. The field need not
    // end in a NUL, since the conversion is bounded by its size.
    char revision[4] = {};
    Dictionary::ReadReceivedBytes(identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()),
                                  Dictionary::Fields::IDENTIFY_CONTROLLER::sRAMFirmwareRev.offset,
                                  sizeof(revision), revision);
    std::string text = Common::BoundedTextToString(revision, sizeof(revision));
    if (Interface::SysMod::LookupControllerFirmwareFamily(controllerName) ==
        ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM) {
        std::string trimmed = Common::TrimString(text);
        // Any other length leaves the text as it was read, without even the trimming.
        if (trimmed.size() == 4) {
            // "0682" becomes "6.82" and "1234" becomes "12.34". Only a leading zero is dropped;
            // the second character is kept even when it is "0".
            std::string formatted = trimmed[0] == '0' ? std::string() : trimmed.substr(0, 1);
            text = formatted + trimmed[1] + "." + trimmed.substr(2, 2);
        }
    }
    return text;
}

std::string ControllerIdentityText(const std::string& slot, const std::string& pciLocation,
                                   const std::string& instanceId) {
    std::string text = Common::TrimString(slot) + ":" + pciLocation + ":" + instanceId;
    unsigned char buffer[256] = {};
    // Stopping at 255 keeps the last byte zero, however long the text is.
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), 255));
    // The sum runs over the whole buffer, padding included, so the buffer size is part of the
    // identity: changing it would give every controller a different number.
    uLong crc = crc32(0L, buffer, sizeof(buffer));
    return Common::NumberToString<unsigned int>(static_cast<unsigned int>(crc));
}

namespace Operations {

DiscoverArrayController::DiscoverArrayController() : Core::DeviceOperation(Row().passMask) {}

DiscoverArrayController::~DiscoverArrayController() = default;

std::string DiscoverArrayController::GetName() const {
    return Row().name;
}

int32_t DiscoverArrayController::GetKind() const {
    return Row().kind;
}

// Failures of single adapters go into the status attribute of their own device, so a caller has to
// look at the devices to learn of them.
Core::OperationReturn DiscoverArrayController::visit(Schema::ModRoot& root) {
    namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);

    Common::list<std::string> adapters;
    {
        // The inner block ends the iterator's life before sorting and before any command is sent;
        // the list the loop needs is taken out first.
        Interface::SysMod::Discovery::StorageAdapterIterator iterator;
        adapters = iterator.arrayControllers;
    }
    adapters.Sort(adapters.Begin(), adapters.End(), AdapterSlotLess);

    for (const std::string& nodeAddress : adapters) {
        NodeAddressFields fields;
        Node::SplitNodeAddress(nodeAddress, fields);
        std::string status = fields[Node::NODE_FIELD_ADAPTER_STATUS];
        // Only the exact text "OK" leads to a command. Any other status goes straight to a failed
        // controller without the hardware being asked.
        bool healthy = status == "OK";
        std::uint32_t subsystemId = 0;
        std::uint32_t deviceId = 0;
        Common::ParseHexUInt32(fields[Node::NODE_FIELD_PCI_SUBSYSTEM_ID], subsystemId);
        Common::ParseHexUInt32(fields[Node::NODE_FIELD_PCI_DEVICE_ID], deviceId);

        // All-F values mean "not known" and are tested again before publishing, so a part that
        // really holds such a value is left out as well.
        std::string domain = "FFFF", bus = "FF", device = "FF", function = "FF";
        const std::string& pci = fields[Node::NODE_FIELD_PCI_LOCATION];
        // Ten hex digits without separators: "00003B0000" gives domain 0000, bus 3B, device 00 and
        // function 0 as "00". Any other length keeps all four markers.
        if (pci.size() == 10) {
            domain = pci.substr(0, 4);
            bus = pci.substr(4, 2);
            device = pci.substr(6, 2);
            function = pci.substr(8, 2);
        }

        // A temporary transport for this pass, needed because the controller object cannot be
        // built until the reply has given its limits. 32 and 128 match the fallback limits used
        // further down.
        ConcreteBMICDevice transport(nodeAddress, 32, 128);
        // Built from address fields alone, so a controller gets the same identity whether it
        // answers or ends up as a failed one.
        std::string identity = ControllerIdentityText(fields[Node::NODE_FIELD_SLOT], pci,
                                                      fields[Node::NODE_FIELD_INSTANCE_ID]);
        Location location = ParseSlotText(fields[Node::NODE_FIELD_SLOT]);

        // The lookup takes both ids as decimal text, hence the conversion of the parsed hex
        // values.
        std::string name = Interface::SysMod::LookupControllerName(
            Common::NumberToString<unsigned int>(subsystemId),
            Common::NumberToString<unsigned int>(deviceId));
        // Tested before the identify command, so a skipped adapter is sent nothing.
        if (name.empty() || !Interface::SysMod::IsControllerDiscoveryAllowed(name)) {
            continue;
        }

        Common::shared_ptr<Core::Device> published;
        std::string firmware;
        std::string pending;
        std::string reportedSlot = "UNKNOWN";
        if (healthy) {
            SenseControllerCommand<IdentifyControllerTrait> identify;
            if (!SendBmicCommand(identify, transport)) {
                // Clearing the flag and rewriting the status sends a silent controller down the
                // same path as one the OS reported failed.
                healthy = false;
                status = "FAILED_COMMUNICATION";
            } else {
                const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& reply = identify.GetBuffer();
                Dictionary::ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> record(
                    reply.Bytes(), static_cast<std::size_t>(reply.ByteSize()));
                // A field beyond the end of a short reply falls back to 0, which turns off every
                // test made on it.
                Platform::DWORD moreFlags = record.ValueOr(F::dwYetMoreControllerFlags, Platform::DWORD(0));
                Platform::DWORD fixedLength = record.ValueOr(F::dwFixedStructureLength, Platform::DWORD(0));
                Platform::DWORD evenMore = record.ValueOr(F::dwEvenMoreControllerFlags, Platform::DWORD(0));
                // All three conditions must hold; when the reply lacks one of the fields, its 0
                // fails the test and the feature pages are not requested.
                bool pagesOffered = (moreFlags & 0x100000u) != 0 && fixedLength > 268 &&
                                    (evenMore & 0x80000000u) != 0;
                Common::copy_ptr<Dictionary::SENSE_FEATURE> features;
                if (pagesOffered) {
                    GetSenseFeaturePages pages(0xFFFF0000u);
                    // A failure here is tolerated: the features keep their initial content and the
                    // controller still counts as healthy.
                    if (SendBmicCommand(pages, transport)) {
                        // The smaller of the two sizes bounds the copy, so neither buffer is
                        // overrun when they differ.
                        std::memcpy(features.Bytes(), pages.Bytes(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(
                                        pages.GetBuffer().ByteSize(), features.ByteSize())));
                    }
                }
                Platform::WORD maxLogical = record.ValueOr(F::wMaximumLogicalDevicesSupported, Platform::WORD(0));
                Platform::WORD maxPhysical = record.ValueOr(F::wMaximumPhysicalDevicesSupported, Platform::WORD(0));
                // Covers both a reported 0 and a reply too short to hold the field.
                if (maxLogical == 0) {
                    maxLogical = 32;
                }
                if (maxPhysical == 0) {
                    maxPhysical = 128;
                }
                firmware = FormatControllerFirmwareVersion(name, reply);
                char rom[4] = {};
                Dictionary::ReadReceivedBytes(reply.Bytes(), record.Received(),
                                              F::sROMFirmwareRev.offset, sizeof(rom), rom);
                pending = Common::BoundedTextToString(rom, sizeof(rom));
                Platform::BYTE pciSlot = 0;
                // A slot is taken only when the reply holds the byte, so a real slot 0 stays
                // distinct from a missing one.
                if (record.Read(F::bPCISlot, pciSlot)) {
                    reportedSlot = Common::FormatByteDecimal(pciSlot);
                }
                // The raw pointer is kept for the call below that needs the concrete type; the
                // shared pointer owns the object and keeps it alive.
                Schema::ArrayController* controller =
                    new Schema::ArrayController(nodeAddress, maxLogical, maxPhysical, identity);
                published = Common::shared_ptr<Core::Device>(controller);
                controller->ReadRaidCapabilityFlags(reply, features, pagesOffered);
            }
        }
        // A second test rather than an else, because a failed identify clears the flag inside the
        // block above.
        if (!healthy) {
            published = Common::shared_ptr<Core::Device>(new Schema::FailedArrayController(identity));
            PublishFailure(*published, status);
        }

        Core::Device& target = *published;
        SetIfNotEmpty(target, ATTR_NAME_DRIVER_VERSION, fields[Node::NODE_FIELD_DRIVER_VERSION]);
        SetIfNotEmpty(target, ATTR_NAME_DRIVER_NAME, fields[Node::NODE_FIELD_DRIVER_NAME]);
        // "YES:ENABLED" sets both attributes to their true value, "YES" with any other ending only
        // the first; all other texts, the empty one included, set both to false.
        const std::string& vornix = fields[Node::NODE_FIELD_DRIVER_SUPPORTS_VORNIX];
        SetIfNotEmpty(target, ATTR_NAME_DRIVER_SUPPORTS_VORNIX,
                vornix.compare(0, 3, "YES") == 0 ? ATTR_VALUE_DRIVER_SUPPORTS_VORNIX_TRUE
                                                 : ATTR_VALUE_DRIVER_SUPPORTS_VORNIX_FALSE);
        SetIfNotEmpty(target, ATTR_NAME_DRIVER_ENABLES_VORNIX,
                vornix == "YES:ENABLED" ? ATTR_VALUE_DRIVER_ENABLES_VORNIX_TRUE
                                        : ATTR_VALUE_DRIVER_ENABLES_VORNIX_FALSE);
        SetIfNotEmpty(target, ATTR_NAME_BUS_TYPE, ATTR_VALUE_BUS_TYPE_PCI);
        if (location.bladeSlot != "NA") {
            SetIfNotEmpty(target, ATTR_NAME_BLADE_SLOT, location.bladeSlot);
        }
        if (domain != "FFFF") {
            SetIfNotEmpty(target, ATTR_NAME_PCI_DOMAIN, HexToDecimal(domain));
        }
        if (bus != "FF") {
            SetIfNotEmpty(target, ATTR_NAME_PCI_BUS, HexToDecimal(bus));
        }
        if (device != "FF") {
            SetIfNotEmpty(target, ATTR_NAME_PCI_DEVICE, HexToDecimal(device));
        }
        if (function != "FF") {
            SetIfNotEmpty(target, ATTR_NAME_PCI_FUNCTION, HexToDecimal(function));
        }
        std::string slot = location.slot;
        // The OS slot text wins over the slot in the reply. A failed controller has no reply, so
        // its slot can stay "UNKNOWN".
        if (slot == "UNKNOWN") {
            slot = reportedSlot;
        }
        SetIfNotEmpty(target, ATTR_NAME_SLOT, slot);
        auto orMinusOne = [](const std::string& piece) {
            return piece == "UNKNOWN" ? std::string("-1") : piece;
        };
        if (location.form == "C") {
            SetIfNotEmpty(target, ATTR_NAME_CABINET, orMinusOne(location.cabinet));
            SetIfNotEmpty(target, ATTR_NAME_CELL, orMinusOne(location.cell));
            SetIfNotEmpty(target, ATTR_NAME_IO_CABINET, orMinusOne(location.ioCabinet));
            SetIfNotEmpty(target, ATTR_NAME_IO_BAY, orMinusOne(location.ioBay));
            SetIfNotEmpty(target, ATTR_NAME_IO_CHASSIS, orMinusOne(location.ioChassis));
            // For form C the slot is set again, and here a missing piece gives "-1" instead of the
            // slot from the reply.
            SetIfNotEmpty(target, ATTR_NAME_SLOT, orMinusOne(location.cSlot));
        } else if (location.form == "M") {
            SetIfNotEmpty(target, ATTR_NAME_SLOT, slot);
            SetIfNotEmpty(target, ATTR_NAME_CABINET, location.cabinet);
            SetIfNotEmpty(target, ATTR_NAME_BLADE, location.blade);
            SetIfNotEmpty(target, ATTR_NAME_ROOT_PORT, location.rootPort);
            SetIfNotEmpty(target, ATTR_NAME_MEZZ_INFO, location.mezzInfo);
        }
        SetIfNotEmpty(target, ATTR_NAME_SUBSYSTEM_ID, Common::NumberToString<unsigned int>(subsystemId));
        SetIfNotEmpty(target, ATTR_NAME_SUBSYSTEM_ID_HEX, fields[Node::NODE_FIELD_PCI_SUBSYSTEM_ID]);
        SetIfNotEmpty(target, ATTR_NAME_DEVICE_ID, Common::NumberToString<unsigned int>(deviceId));
        SetIfNotEmpty(target, ATTR_NAME_DEVICE_ID_HEX, fields[Node::NODE_FIELD_PCI_DEVICE_ID]);
        if (Interface::SysMod::LookupControllerFirmwareFamily(name) ==
            ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA) {
            // Has to stay after the other slot assignments, so that "0b" is the last value given
            // for this family.
            SetIfNotEmpty(target, ATTR_NAME_SLOT, "0b");
        }
        SetIfNotEmpty(target, ATTR_NAME_CONTROLLER_NAME, name);
        // The lookup is handed the device, not separate values, so it can see only attributes set
        // by now; keep it below the ids and the name.
        std::string model = LookupMarketingName(target);
        const std::string& description = fields[Node::NODE_FIELD_DESCRIPTION];
        // The OS description replaces a missing or generic model name, but only when there is one;
        // otherwise the generic name stays.
        if ((model.empty() || model == "Tessel Array") && !description.empty()) {
            model = description;
        }
        SetIfNotEmpty(target, ATTR_NAME_MARKETING_NAME, model);
        if (healthy) {
            SetIfNotEmpty(target, ATTR_NAME_FIRMWARE_VERSION, firmware);
            SetIfNotEmpty(target, ATTR_NAME_FIRMWARE_VERSION_PENDING, pending);
        }

        // Publishing comes last, so the device goes under the root with its attributes already
        // set.
        Core::DevicePublisher::Publish(root, published);
    }
    return result;
}

} // namespace Operations
