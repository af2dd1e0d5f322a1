/*
 * Recognises an enclosure processor by what its array controller reports about it, and later tells
 * whether that controller lists it again. The constructor sends one identify and keeps the parts
 * of the reply that pass PortKnown and BoxKnown; Ping runs a new discovery, decodes the listed
 * processors the same way and compares. Both sides decode with ReadIdentity, so captured and
 * compared values have one format. The object must be built before the download, since Ping has
 * nothing but the captured values to compare with.
 */
#include "operations/flash/ses/sep_ping.h"

#include "bmic/bmic_device.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "core/operations/operation_return.h"
#include "dictionary/records.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstddef>

namespace {

namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;
using Operations::ReplyHex;
using Operations::ReplyText;
using Operations::ReplyValue;

constexpr unsigned short kSepKind = 6;
constexpr std::size_t kWwidBytes = 8;
constexpr std::size_t kPortCharacters = 2;
constexpr unsigned kPaths = 8;

// The placeholders are compared exactly: two blanks or two question marks mean no port, while a
// text such as "1I" counts as known.
bool PortKnown(const std::string& text) {
    return !text.empty() && text != "  " && text != "??";
}

// Rejecting 0 as well as 0xFF is what lets the class use box 0 for "unknown".
bool BoxKnown(uint8_t value) {
    return value != 0 && value != 0xFF;
}

// What one identify reply says of a processor's identity.
struct ReportedIdentity {
    std::string wwid;
    std::string port;
    uint8_t box = 0;
    bool pathCounts = false; // the active path is 0 to 7 and present
    std::string pathPort;
    uint8_t pathBox = 0;
};

// Copies the fields as reported, placeholders included; callers must test port and box with
// PortKnown and BoxKnown before relying on them.
ReportedIdentity ReadIdentity(const PhysicalDriveRecord& record) {
    const unsigned char* reply = record.Bytes();
    const std::size_t size = static_cast<std::size_t>(record.ByteSize());
    ReportedIdentity identity;
    identity.wwid = ReplyHex(reply, size, F::bWWID.offset, kWwidBytes);
    identity.port = ReplyText(reply, size, F::sPhysicalPort.offset, kPortCharacters);
    identity.box = ReplyValue<uint8_t>(reply, size, F::bPhysicalBox.offset);
    const unsigned path = ReplyValue<uint8_t>(reply, size, F::bActivePathNumber.offset);
    const unsigned present = ReplyValue<uint8_t>(reply, size, F::bRedundantPathPresentMap.offset);
    // The range test comes first so that the shift stays within the eight-bit map. With map 0x05,
    // path 2 counts (0x05 >> 2 is 1, lowest bit set) and path 1 does not (0x05 >> 1 is 2, lowest
    // bit clear).
    identity.pathCounts = path < kPaths && ((present >> path) & 1u) != 0;
    if (identity.pathCounts) {
        // Port texts take two bytes per path and boxes one: path 3 reads its port 6 bytes into the
        // port table and its box 3 bytes into the box table.
        identity.pathPort = ReplyText(reply, size, F::bMultiPathPort.offset + kPortCharacters * path,
                                      kPortCharacters);
        identity.pathBox = ReplyValue<uint8_t>(reply, size, F::bMultiPathBox.offset + path);
    }
    return identity;
}

// The owning controller of the processor's parent and its transports; null
// transports when it is none of ours (or there is none).
struct ControllerPath {
    Common::shared_ptr<Core::Device> controller;
    BMICDevice* bmic = nullptr;
    Interface::SysMod::ConcreteSCSIDevice* scsi = nullptr;
    bool viaArrayController = false;
};

// The raw bmic and scsi pointers refer to the object that controller holds, so they must not
// outlive the returned struct's shared pointer. Either is null when the owner lacks that
// interface.
ControllerPath OwningControllerOf(const Common::shared_ptr<Core::Device>& sep) {
    ControllerPath path;
    path.controller = FindOwningController(sep ? sep->GetParent() : sep);
    // Every owner whose type is not the host bus adapter type counts as an array controller here.
    path.viaArrayController =
        path.controller && !path.controller->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA);
    if (path.controller) {
        path.bmic = dynamic_cast<BMICDevice*>(path.controller.get());
        path.scsi = dynamic_cast<Interface::SysMod::ConcreteSCSIDevice*>(path.controller.get());
    }
    return path;
}

} // namespace

// Each early return leaves the remaining members at their "unknown" defaults. viaArrayController
// is set before the first of them, so Ping can tell the adapter case from a failed capture.
SEPPing::SEPPing(Common::shared_ptr<Core::Device> sep) : device(sep) {
    ControllerPath path = OwningControllerOf(device);
    viaArrayController = path.viaArrayController;
    Schema::SEP* processor = dynamic_cast<Schema::SEP*>(device.get());
    if (!viaArrayController || path.bmic == nullptr || processor == nullptr) {
        return;
    }
    Core::OperationReturn result;
    PhysicalDriveRecord record;
    IdentifyPhysicalDrive(result, path.controller, *path.bmic, processor->GetNodeAddressNumber(),
                          record);
    if (!result.IsSuccess()) {
        return; // the identity stays unknown
    }
    const ReportedIdentity identity = ReadIdentity(record);
    wwidText = identity.wwid;
    if (PortKnown(identity.port)) {
        port = identity.port;
    }
    if (BoxKnown(identity.box)) {
        box = identity.box;
    }
    // The active path is kept only on top of a complete location, because Ping does not look at
    // paths without one.
    if (port.empty() || box == 0) {
        return;
    }
    Common::shared_ptr<Core::Device> arrayController = FindArrayControllerDownwards(path.controller);
    // A path needs both the controller's multi-path attribute and an active path marked present;
    // otherwise the multi-path members stay unknown and Ping compares the plain port and box.
    if (arrayController &&
        arrayController->AttributeEquals(ATTR_NAME_MULTI_PATH_SUPPORTED,
                                         ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE) &&
        identity.pathCounts) {
        if (PortKnown(identity.pathPort)) {
            multipathPort = identity.pathPort;
        }
        if (BoxKnown(identity.pathBox)) {
            multipathBox = identity.pathBox;
        }
    }
}

bool SEPPing::Ping() {
    if (!viaArrayController) {
        return false;
    }
    // Looked up again on each call, so no transport pointer is kept between probes.
    ControllerPath path = OwningControllerOf(device);
    if (path.bmic == nullptr || path.scsi == nullptr) {
        return false;
    }
    // Asked anew each time: a list the command cache kept from before the
    // processor left would never show it back.
    Interface::SysMod::ControllerDeviceMap map;
    Interface::SysMod::DiscoverUnmaskedPhysicalDevices(path.scsi->GetNodeAddress(), map);
    // A port without a box, or a box without a port, is not enough to match by location.
    const bool byLocation = !port.empty() && box != 0;
    const bool byPath = !multipathPort.empty() && multipathBox != 0;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    for (auto node = map.BeginOfKind(kSepKind); node != map.EndOfKind(kSepKind); ++node) {
        PhysicalDriveRecord record;
        IdentifyPhysicalDrive(result, path.controller, *path.bmic,
                              Interface::SysMod::GetNodeDeviceNumber(*node), record);
        if (!result.IsSuccess()) {
            return false; // the walk ends here, and this node is not compared
        }
        const ReportedIdentity identity = ReadIdentity(record);
        // The WWID is tried first and settles the match alone. A differing WWID does not rule the
        // node out; its location is still compared below.
        if (!wwidText.empty() && identity.wwid == wwidText) {
            return true;
        }
        if (!byLocation || !BoxKnown(identity.box) || !PortKnown(identity.port)) {
            continue;
        }
        // Once a path was captured, it replaces the plain location: a node with the same port and
        // box but another active path does not match.
        if (byPath) {
            if (identity.pathCounts && identity.pathPort == multipathPort &&
                identity.pathBox == multipathBox) {
                return true;
            }
        } else if (identity.port == port && identity.box == box) {
            return true;
        }
    }
    return false;
}
