// The enclosure processors behind a plain SCSI adapter, as its port driver
// lists them (IOCTL_SCSI_GET_INQUIRY_DATA): every logical unit of every bus
// with its standard INQUIRY data. A unit of peripheral type 0x0D is an
// enclosure processor, reached afterwards through SCSI pass-through direct at
// its "SCSI:bus:target:lun".
//
// The listing is read only within the bytes received. A listing cut short of
// what its own header states, an offset outside it, an entry at or before the
// one that pointed to it (a loop, or entries over one another), a unit listed
// twice, or a bus that states more units than its chain holds: what the
// listing says is kept as far as it could be read, and the adapter is marked
// not fully read, so a processor the listing lost is never taken for none.
#include "sysmod/discovery/adapter_devices.h"

#include "sysmod/command_failures.h"

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "platform/devices/devio.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;

namespace {

constexpr int LOG_DISCOVERY = 8;

constexpr std::size_t BUS_TABLE = offsetof(Platform::SCSI_ADAPTER_BUS_INFO, BusData);
constexpr std::size_t BUS_SIZE = sizeof(Platform::SCSI_BUS_DATA);
constexpr std::size_t BUS_FIRST_ENTRY = offsetof(Platform::SCSI_BUS_DATA, InquiryDataOffset);
constexpr std::size_t ENTRY_LENGTH = offsetof(Platform::SCSI_INQUIRY_DATA, InquiryDataLength);
constexpr std::size_t ENTRY_NEXT = offsetof(Platform::SCSI_INQUIRY_DATA, NextInquiryDataOffset);
constexpr std::size_t ENTRY_INQUIRY = offsetof(Platform::SCSI_INQUIRY_DATA, InquiryData);

// The listing's buffer: first this, doubled while the driver answers that it
// is too small, up to the last.
constexpr DWORD FIRST_LISTING_SIZE = 16 * 1024;
constexpr DWORD LAST_LISTING_SIZE = 1024 * 1024;

constexpr BYTE ENCLOSURE_SERVICES = 0x0D;

const char* const LISTING = "inquiry data of the adapter's logical units";

std::uint32_t LE32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string ScsiAddressText(unsigned bus, unsigned target, unsigned lun) {
    return "SCSI:" + Common::NumberToString<unsigned>(bus) + ":" +
           Common::NumberToString<unsigned>(target) + ":" + Common::NumberToString<unsigned>(lun);
}

// The port driver's listing, grown while it does not fit; false when the
// driver did not give it.
bool ReadListing(const NodeHandle& node, std::vector<BYTE>& listing, DWORD& received) {
    for (DWORD size = FIRST_LISTING_SIZE;; size *= 2) {
        listing.assign(size, 0);
        received = 0;
        DWORD status = 0;
        if (DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0,
                                     listing.data(), size, &received, status, DEVICE_IO_ATTEMPTS)) {
            if (received > size) {
                received = size;
            }
            return true;
        }
        if (status != Platform::ERROR_INSUFFICIENT_BUFFER || size >= LAST_LISTING_SIZE) {
            return false;
        }
    }
}

} // namespace

unsigned DiscoverSCSIPortDevices(const std::string& adapterNodeAddress, ControllerDeviceMap& map) {
    Common::Log log;
    map.ClearAll();
    NodeAddressFields fields;
    SplitNodeAddress(adapterNodeAddress, fields);
    log.Printf(LOG_DISCOVERY, "Entered DiscoverSCSIPortDevices.");
    NodeHandle node = OpenNode(fields, false);
    NoteDeviceWalk(node.path);
    unsigned count = 0;
    std::vector<BYTE> listing;
    DWORD received = 0;
    if (!IsNodeOpen(node)) {
        log.Printf(LOG_DISCOVERY, "Node open failed in DiscoverSCSIPortDevices. Code: 0x%08X",
                   node.errorCode);
        NoteCommandFailure(fields[NODE_FIELD_DEVICE_PATH], "adapter open for the logical units");
    } else if (!ReadListing(node, listing, received)) {
        log.Printf(LOG_DISCOVERY, "The logical units of %s could not be listed.", node.path.c_str());
        NoteCommandFailure(node.path, LISTING);
    } else {
        const BYTE* reply = listing.data();
        bool whole = received >= BUS_TABLE;
        const unsigned buses = whole ? reply[0] : 0;
        // Entries lie after the bus table; each one after the one before it.
        const std::size_t tableEnd = BUS_TABLE + BUS_SIZE * buses;
        std::set<std::tuple<unsigned, unsigned, unsigned>> listed;
        for (unsigned bus = 0; bus < buses; ++bus) {
            const std::size_t busData = BUS_TABLE + BUS_SIZE * bus;
            if (busData + BUS_SIZE > received) {
                whole = false;
                break;
            }
            const unsigned units = reply[busData];
            std::size_t offset = LE32(reply + busData + BUS_FIRST_ENTRY);
            std::size_t earliest = tableEnd; // where the next entry may start at the soonest
            unsigned read = 0;
            for (; offset != 0 && read < units; ++read) {
                if (offset < earliest || offset + ENTRY_INQUIRY > received) {
                    whole = false;
                    break;
                }
                const BYTE* entry = reply + offset;
                const std::size_t length = LE32(entry + ENTRY_LENGTH);
                if (length > received - offset - ENTRY_INQUIRY) {
                    whole = false;
                    break;
                }
                const unsigned path = entry[0], target = entry[1], lun = entry[2];
                const std::string address = ScsiAddressText(path, target, lun);
                if (!listed.insert(std::make_tuple(path, target, lun)).second) {
                    whole = false; // a unit listed twice
                } else if (length == 0) {
                    // Listed without its INQUIRY data: it may be a processor.
                    whole = false;
                    NoteListedDevice(node.path, address, ListedDevice::Unread);
                } else if ((entry[ENTRY_INQUIRY] & 0x1F) == ENCLOSURE_SERVICES &&
                           (entry[ENTRY_INQUIRY] >> 5) == 0) {
                    NoteListedDevice(node.path, address, ListedDevice::Processor);
                    std::string product =
                        length > 16 ? Common::BoundedTextToString(entry + ENTRY_INQUIRY + 16,
                                                                  length - 16 < 16 ? length - 16 : 16)
                                    : std::string();
                    log.Printf(LOG_DISCOVERY, "SES Device at %s. Product ID: %s", address.c_str(),
                               product.c_str());
                    NodeAddressFields device;
                    device[NODE_FIELD_INSTANCE_ID] = fields[NODE_FIELD_INSTANCE_ID];
                    device[NODE_FIELD_DEVICE_PATH] = fields[NODE_FIELD_DEVICE_PATH];
                    device[NODE_FIELD_PROTOCOL_NUMBER] = "5";
                    device[NODE_FIELD_PROTOCOL_ADDRESS] = address;
                    device[NODE_FIELD_DEVICE_TYPE] = "SEP";
                    map.ListOfKind(6).PushBack(JoinNodeAddress(device));
                    ++count;
                } else {
                    NoteListedDevice(node.path, address, ListedDevice::Other);
                }
                earliest = offset + ENTRY_INQUIRY + length;
                offset = LE32(entry + ENTRY_NEXT);
            }
            // The bus states more units than its chain holds, or its chain
            // goes on past them.
            if (read < units || offset != 0) {
                whole = false;
            }
        }
        if (!whole) {
            log.Printf(LOG_DISCOVERY, "The logical units of %s were listed in part (%u bytes).",
                       node.path.c_str(), static_cast<unsigned>(received));
            NoteCommandFailure(node.path, LISTING);
        }
    }
    log.Printf(LOG_DISCOVERY, "DiscoverSCSIPortDevices discovered %d devices", count);
    CloseNode(node);
    return count;
}

} // namespace SysMod
} // namespace Interface
