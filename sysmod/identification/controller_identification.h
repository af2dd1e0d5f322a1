// Controller identification: a controller's PCI ids give its controller-name
// constant (ATTR_VALUE_CONTROLLER_NAME_*), and a controller name gives its
// firmware family and OEM id.
//
// Two sources, always asked in this order: the static table of PCI ids
// (controller_table_data.h), matched numerically, and three process-wide maps
// filled on first use from the map source list, keyed by the subsystem-id
// text. A controller neither source knows gets the empty name, or
// ATTR_VALUE_CONTROLLER_NAME_GENERIC while the GENERIC_CONTROLLER capability
// flag is on.
//
// Id texts: the "%u" text of the 32-bit value (vendor << 16) | device, for the
// subsystem id as for the device id. The maps compare texts, so only exactly
// this form finds a map entry; the static table parses the texts.
//
// Nothing here takes a lock: callers run inside discovery or an operation's
// perform, which never run concurrently.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "sysmod/identification/storage_adapter_type.h"

#include <string>

namespace Interface {
namespace SysMod {

// The controller name for the ids, ATTR_VALUE_CONTROLLER_NAME_GENERIC, or the
// empty text. A controller found only in the subsystem-id map is logged at
// level 8. Called with two empty texts it only makes sure the maps are filled
// (and, on the call that fills them, answers like any miss).
std::string LookupControllerName(const std::string& subsystemId, const std::string& deviceId);

// The firmware family of a controller name; never empty
// (ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN when unknown). Fills the maps.
std::string LookupControllerFirmwareFamily(const std::string& controllerName);

// The OEM id of a controller name; never empty (ATTR_VALUE_CONTROLLER_OEM_ID_ZIR
// when unknown). Does not fill the maps: ask for the family first.
std::string LookupControllerOemId(const std::string& controllerName);

// True when the name's family is PRAVEL and the adapter is served by the SIS
// driver: a known controller on an unexpected driver.
bool MatchesFamilyAndType2(const std::string& controllerName,
                           const Discovery::EnStorageAdapterType& adapterType);

// The static-table step of LookupControllerName: on a match sets name to the
// first matching row's controller name and returns true; otherwise leaves it.
bool MatchStaticControllerRow(const std::string& subsystemId, const std::string& deviceId,
                              std::string& name);

// The static-table step of LookupControllerFirmwareFamily: on true, family is
// the family of the first row that carries exactly this (non-empty) name.
bool FindStaticRowFamily(const std::string& controllerName, std::string& family);

// Every controller name the identification knows, for the operation that edits
// the allowed-controller list: fills the maps, then the subsystem-id map's
// values in ascending key order, then the static rows' names in table order.
// A name can appear more than once.
Common::list<std::string> ListKnownControllerNames();

// The process-wide maps, read-only (empty until the first lookup fills them).
const Common::map<std::string, std::string>& ControllerSubsystemIdMap();
const Common::map<std::string, std::string>& ControllerFamilyMap();
const Common::map<std::string, std::string>& ControllerOemIdMap();

} // namespace SysMod
} // namespace Interface
