// What the Linux back end reads of sysfs: the kernel's SCSI hosts, with the
// PCI function each sits on where it has one, and the SCSI devices of a host
// with their INQUIRY data and sg node. Every name read is checked before it
// goes into a path; nothing else is read but the attributes named here.
//
//   <root>/class/scsi_host/hostN/              one host (N its number)
//     proc_name                                its driver's name
//     device                                   link to the host's device;
//                                              its nearest ancestor named
//                                              "DDDD:BB:DD.F" is its PCI
//                                              function (vendor, device,
//                                              subsystem_vendor,
//                                              subsystem_device, revision,
//                                              driver), when it has one
//     scan                                     written "- - -" to rescan
//   <root>/bus/pci/slots/S/address             "DDDD:BB:DD": slot S
//   <root>/module/<driver>/version             the driver's version
//   <root>/class/scsi_device/H:C:T:L/device/   one SCSI device
//     type, inquiry, driver, scsi_generic/sgK
//
// Nothing read is left out unsaid. A host whose PCI function's ids cannot
// be read, or that has no device link, is a host without a PCI function,
// with a note (one line) saying which and why; one without a readable,
// well-formed proc_name is skipped, with a note. A device whose entry is
// missing or malformed is listed all the same, marked unread with the cause
// (no request goes to it; its host's listing says it could not be read,
// platform/linux/inquiry_data.h). Only an entry whose name is not hostN or
// H:C:T:L is skipped, with a note: it names no host or device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {
namespace Linux {

// The sysfs root ("/sys", or the tests' folder).
std::string SysfsRoot();

struct PciFunction {
    // "0000:3b:00.0": its domain is in the instance id only, as the
    // location text the discovery reads has no place for it.
    std::string address;
    unsigned bus = 0, device = 0, function = 0;
    unsigned vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemDeviceId = 0;
    bool hasRevision = false;
    unsigned revision = 0;
    bool hasSlot = false;
    uint32_t slot = 0;
};

struct ScsiHost {
    unsigned number = 0;
    std::string procName;
    bool onPci = false;
    PciFunction pci;
    std::string driver;        // the PCI function's driver, else proc_name
    std::string driverVersion; // empty: unknown
};

struct ScsiDevice {
    unsigned host = 0;            // the address as sysfs names it (at most
    unsigned channel = 0;         // 9 digits each)
    unsigned target = 0;
    unsigned lun = 0;
    unsigned type = 0;            // peripheral device type
    std::vector<uint8_t> inquiry; // standard INQUIRY data; empty: sysfs has none
    std::string sgName;           // "sgK"; empty: none that may be opened
    std::string unread;           // why the listing cannot give its INQUIRY
                                  // data (it has no node, no such data...);
                                  // empty: it can
    bool claimed = false;         // a driver (sd, ses, st...) is bound to it
};

// "H:C:T:L" of a device.
std::string DeviceAddressText(const ScsiDevice& device);

// Every SCSI host, by number.
std::vector<ScsiHost> ListScsiHosts(std::vector<std::string>& notes);

// A host's class entry as listed: its number, where its link points and
// its proc_name. The kernel reuses host numbers: a host that took the
// number of one gone sits elsewhere, or has another driver.
struct ScsiHostEntry {
    unsigned number = 0;
    std::string link;     // empty: not a link
    std::string procName; // empty: none read
    bool operator==(const ScsiHostEntry& other) const {
        return number == other.number && link == other.link && procName == other.procName;
    }
};

// The hosts sysfs lists, by number, reading only their entries' links and
// proc_names.
std::vector<ScsiHostEntry> ListScsiHostEntries();

// Whether sysfs lists host `number`: its class entry (a link, not followed).
bool ScsiHostPresent(unsigned number);

// The SCSI devices of one host, by channel, target and LUN: each with its
// sg node, or unread with the cause (an address above 255, beyond a
// request's, is one; such a device is not read further). False, with the
// errno value, when the devices cannot be listed (class/scsi_device cannot
// be read): then none is known, which is not a host without devices.
bool ListScsiDevices(unsigned host, std::vector<ScsiDevice>& devices, std::vector<std::string>& notes,
                     int& error);

// Writes `text` to the host's "scan" attribute: 0 or the errno value.
int WriteHostScan(unsigned host, const std::string& text);

} // namespace Linux
} // namespace Platform
