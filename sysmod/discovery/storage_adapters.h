// Storage adapter discovery: the adapters the OS presents through the
// storage-port device interface, classified by their driver service, named by
// node addresses and sorted into four lists (array controllers, CSMI host bus
// adapters, NVMe devices, other adapters). Also the small OS probes the
// discovery uses and the boot-order table.
//
// Discovery writes its trace lines at log level mask 8. Nothing here takes a
// lock: discovery runs inside a re-enumeration.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "platform/devices/cfgmgr.h"
#include "platform/types.h"
#include "sysmod/node_address.h"
#include "sysmod/identification/storage_adapter_type.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {
namespace Discovery {

// Asked for every adapter found: whether to report it, and as what type.
class StorageAdapterDiscoveryPredicate {
public:
    virtual ~StorageAdapterDiscoveryPredicate() = default;
    // The base reports every adapter as type 9.
    virtual bool Evaluate(const NodeAddressFields& fields, EnStorageAdapterType& type);
};

// The four adapter lists, filled on construction through the command cache.
class StorageAdapterIterator {
public:
    // Classifies by the driver table and the controller identification; a
    // controller refused by the allowed-controller list, an unknown driver
    // and unreadable PCI ids all give type 9. Never drops an adapter.
    class IteratorDiscoveryPredicate : public StorageAdapterDiscoveryPredicate {
    public:
        bool Evaluate(const NodeAddressFields& fields, EnStorageAdapterType& type) override;
    };

    StorageAdapterIterator();

    Common::list<std::string> arrayControllers;
    Common::list<std::string> csmiAdapters;
    Common::list<std::string> nvmeDevices;
    Common::list<std::string> otherAdapters;
};

// The process-wide driver table: upper-case service name to adapter type,
// filled with its 16 rows by the first discovery that finds it empty.
Common::map<std::string, EnStorageAdapterType>& DriverTable();

// Appends the adapters found to the four lists (never clears them) and
// returns how many were appended.
std::uint32_t DiscoverStorageAdapters(Common::list<std::string>& arrayControllers,
                                      Common::list<std::string>& csmiAdapters,
                                      Common::list<std::string>& nvmeDevices,
                                      Common::list<std::string>& otherAdapters,
                                      StorageAdapterDiscoveryPredicate& predicate);

// A device node's property as UTF-8 (the first text of a string list); empty
// when it cannot be read.
std::string ReadDevNodeProperty(Platform::DEVINST node, const Platform::DEVPROPKEY& key);

// UTF-8 of a wide text (up to its NUL); empty when the conversion fails.
std::string WideToUtf8(const Platform::WCHAR* text);

// Fields 0 and 1 from a "PCI\VEN_..&DEV_..&SUBSYS_...." hardware id, or
// "00000000" both for the ATAPI service; false otherwise.
bool ParsePciIds(const std::string& hardwareId, const std::string& service,
                 NodeAddressFields& fields);

// "FFFF" and bus, device, function as two hex digits each, from "PCI bus %d,
// device %d, function %d"; "FFFFFFFFFF" for any other text.
std::string ParsePciLocation(const std::string& location);

// Whether the adapter of field 4 answers the exists query of the property.
bool HasMiniportProperty(const NodeAddressFields& fields, Platform::DWORD propertyId);

// Field 5 from the node's UI number (see the slot forms in docs/discovery.md).
void ReadSlotText(Platform::DEVINST node, NodeAddressFields& fields);

// Whether the machine's ACPI tables carry a "CELL" subkey under
// HKLM "HARDWARE\ACPI\DSDT\QZ".
bool IsAcpiCellSystem();

// The version text, with " Pass " and the pass number appended when the
// driver file's FileVersion names a pass other than 0.
std::string ReadDriverFileVersion(const std::string& driverFileName, const std::string& version);

// The pass number of a FileVersion text ("<word> Pass <n>" or "<word> pass
// <n>"); 0 when there is none.
int ParseFileVersionPass(const std::string& fileVersion);

// Four upper-case hex digits of the low 16 bits.
std::string FormatHex16(std::uint32_t value);

// The boot-order table, the system-ROM variable "VRHORD" (at most 256 bytes,
// loaded once on first use). This system cannot read firmware variables, so
// the table is never available; only a table a test supplied to the
// system-ROM variable service (platform/devices/system_rom_variables.h) is read.
bool ReadBootOrderVariable(Platform::BYTE* buffer, Platform::DWORD& size);
bool IsBootOrderTableAvailable();
// True when the first entry's byte 4 is the slot and its bytes 0-3, most
// significant first, are the subsystem id.
bool IsFirstBootController(Platform::BYTE slot, std::uint32_t subsystemId);
// Test seam: the next IsFirstBootController loads the table again.
void ForgetBootOrderTable();

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
