// The devices behind one adapter node, each named by a node address:
//   - behind a CSMI host bus adapter, a walk of the SAS topology (phy
//     information, SMP REPORT GENERAL and DISCOVER through the expanders, a
//     standard INQUIRY of each end device);
//   - behind a plain SCSI adapter ("DUMB_HBA"), its port driver's listing of
//     the logical units on each bus (sysmod/discovery/port_devices.cpp): its
//     enclosure processors, at "SCSI:bus:target:lun";
//   - behind an array controller, the controller's extended reports of its
//     physical devices (C3 02) and logical devices (C2 01, C4 01 on SIS
//     adapters), 24-byte entries after an 8-byte header.
// Every log line is written at level mask 8. Report entries and replies are
// read only within the bytes received.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "platform/types.h"
#include "sysmod/discovery/device_map.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// One device found behind a CSMI adapter.
struct CSMIPhysicalDeviceInfo {
    Platform::BYTE typeByte = 0; // 0x10 end device, 0x1D enclosure services, 0x20/0x30 expander
    Platform::BYTE phyIdentifier = 0;
    Platform::BYTE sasAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE parentPhyIdentifier = 0;
    Platform::BYTE parentSasAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE phyIndex = 0;
    // An expander some of whose phys, or the end devices on them, the walk
    // could not read.
    bool listingIncomplete = false;
};

// Passed along the expander walk.
struct ExpanderAddressRecord {
    Platform::BYTE phyIdentifier = 0;
    Platform::BYTE portIdentifier = 0;
    Platform::BYTE negotiatedLinkRate = 0;
    Platform::BYTE attachedTargetProtocols = 0;
    Platform::BYTE sasAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE numberOfPhys = 0;
    Platform::BYTE reserved = 0;
};

// The external logical devices of one controller with the reversed
// identifier byte order (PCI subsystem id, field 1).
extern const char* const REVERSED_LOGICAL_ID_SUBSYSTEM;

// Field 9 of an expander node behind a CSMI adapter whose phys (or the end
// devices on them) the walk could not all read: a failed, cut or refused
// REPORT GENERAL or DISCOVER, or an unanswered INQUIRY. What hangs from such
// an expander is not known to be all there, its processor included.
extern const char* const EXPANDER_LISTING_INCOMPLETE;
bool IsExpanderListingIncomplete(const std::string& nodeAddress);

// CISS discovery for "ARRAY_CONTROLLER" nodes, the port driver's listing for
// "DUMB_HBA" nodes, CSMI discovery otherwise.
unsigned DiscoverUnmaskedPhysicalDevices(const std::string& controllerNodeAddress,
                                         ControllerDeviceMap& map);
// The enclosure processors (kind 6, protocol 5) the port driver lists.
unsigned DiscoverSCSIPortDevices(const std::string& adapterNodeAddress, ControllerDeviceMap& map);
unsigned DiscoverCSMIPhysicalDevices(const std::string& adapterNodeAddress,
                                     ControllerDeviceMap& map);
unsigned DiscoverCISSPhysicalDevices(const std::string& controllerNodeAddress,
                                     ControllerDeviceMap& map);

// A protocol-9 "CISS:" node for the device number, for array controllers
// only; the kind is not used.
bool LookupCISSDevice(const std::string& controllerNodeAddress, unsigned short number,
                      unsigned short kind, Common::list<std::string>& list);

// Returns the number of report entries processed.
unsigned DiscoverCISSLogicalDevices(const std::string& controllerNodeAddress,
                                    Common::list<std::string>& externalDevices,
                                    Common::map<unsigned short, std::string>& localDevices);

// 1 when a "BMIC:" node was added for the number, 0 when it was present.
int MakeLogicalDriveNode(const std::string& controllerNodeAddress, unsigned short number,
                         Common::map<unsigned short, std::string>& localDevices);

} // namespace SysMod
} // namespace Interface
