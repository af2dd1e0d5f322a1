/*
 * Turns PCI id texts into a controller name, and a name into its firmware family and OEM id. Each
 * lookup scans the static table first and falls back to one of three maps, so a static row wins
 * wherever both sources know the same controller. The maps are filled together by the first name
 * lookup; the family lookup and the name listing trigger that with a call on two empty texts,
 * while the OEM id lookup relies on it having happened.
 */
#include "sysmod/identification/controller_identification.h"

#include "core/constants/names.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/identification/controller_table_data.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

namespace {

typedef Common::map<std::string, std::string> TextMap;

// Function-local so that they exist before any static initialiser can ask.
TextMap& SubsystemIdMap() {
    static TextMap map;
    return map;
}

TextMap& FamilyMap() {
    static TextMap map;
    return map;
}

TextMap& OemIdMap() {
    static TextMap map;
    return map;
}

// One source entry feeds all three maps: the first goes from subsystem id to name, the other two
// from name to family and OEM id. When several subsystem ids share a name, the later entry's
// family and OEM id overwrite the earlier ones, so entries with the same name should agree.
void FillMaps() {
    TextMap& subsystemIds = SubsystemIdMap();
    TextMap& families = FamilyMap();
    TextMap& oemIds = OemIdMap();
    families.Clear();
    for (const ControllerMapSourceEntry& entry : ControllerMapSource) {
        subsystemIds.Insert(entry.subsystemId, entry.controllerName);
        families[entry.controllerName] = entry.firmwareFamily;
        oemIds[entry.controllerName] = entry.oemId;
    }
    // Gives the generic name a map entry of its own, so the family lookup finds it even though it
    // stands for no particular controller.
    families[ATTR_VALUE_CONTROLLER_NAME_GENERIC] = ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN;
}

// The first static row that carries exactly this name, or null.
const ControllerIdentificationRow* FindStaticRowByName(const std::string& controllerName) {
    for (const ControllerIdentificationRow* row = ControllerIdentificationTable();
         row->vendorId != 0; ++row) {
        if (row->controllerName == controllerName) {
            return row;
        }
    }
    return nullptr;
}

} // namespace

std::string LookupControllerName(const std::string& subsystemId, const std::string& deviceId) {
    TextMap& subsystemIds = SubsystemIdMap();
    const bool bothEmpty = subsystemId.empty() && deviceId.empty();
    if (bothEmpty && !subsystemIds.empty()) {
        return std::string();
    }
    // The subsystem-id map alone tells whether filling is still due. The check comes before the
    // searches below, since the first caller may need a map entry at once.
    if (subsystemIds.empty()) {
        FillMaps();
    }

    // These two numbers serve only the log message; the static match parses the texts again for
    // itself, and the map search uses the text.
    const std::uint32_t deviceValue = static_cast<std::uint32_t>(Common::ParseSignedInt(deviceId));
    const std::uint32_t subsystemValue =
        static_cast<std::uint32_t>(Common::ParseSignedInt(subsystemId));

    std::string name;
    if (MatchStaticControllerRow(subsystemId, deviceId, name)) {
        return name;
    }

    TextMap::iterator found = subsystemIds.Find(subsystemId);
    if (found != subsystemIds.End()) {
        name = found->second;
        Common::Log().Printf(
            8, "Controller (%s) with DeviceID/SSdeviceID: 0x%08x/0x%08x not found in static table.",
            name.c_str(), static_cast<unsigned int>(deviceValue),
            static_cast<unsigned int>(subsystemValue));
        return name;
    }

    if (IsGenericControllerFlagOn()) {
        return ATTR_VALUE_CONTROLLER_NAME_GENERIC;
    }
    return std::string();
}

bool MatchStaticControllerRow(const std::string& subsystemId, const std::string& deviceId,
                              std::string& name) {
    // Without a subsystem id no row can be chosen, not even one that accepts any subsystem device,
    // because the subsystem vendor is still compared.
    if (subsystemId.empty()) {
        return false;
    }
    const std::uint32_t subsystemValue =
        static_cast<std::uint32_t>(Common::ParseSignedInt(subsystemId));
    const std::uint32_t deviceValue = static_cast<std::uint32_t>(Common::ParseSignedInt(deviceId));
    // The upper half of each value is the vendor and the lower half the device: 305419896 is
    // 0x12345678, giving vendor 0x1234 and device 0x5678.
    const std::uint16_t vendor = static_cast<std::uint16_t>(deviceValue >> 16);
    const std::uint16_t device = static_cast<std::uint16_t>(deviceValue & 0xFFFF);
    const std::uint16_t subsystemVendor = static_cast<std::uint16_t>(subsystemValue >> 16);
    const std::uint16_t subsystemDevice = static_cast<std::uint16_t>(subsystemValue & 0xFFFF);

    for (const ControllerIdentificationRow* row = ControllerIdentificationTable();
         row->vendorId != 0; ++row) {
        // The first match ends the scan, so a row that accepts any subsystem device hides later
        // rows with the same other three ids. A more specific row has to stand before it.
        if (row->vendorId == vendor && row->deviceId == device &&
            row->subsystemVendorId == subsystemVendor &&
            (row->matchAnySubsystemDevice == 1 || row->subsystemDeviceId == subsystemDevice)) {
            name = row->controllerName;
            return true;
        }
    }
    return false;
}

bool FindStaticRowFamily(const std::string& controllerName, std::string& family) {
    if (controllerName.empty()) {
        return false;
    }
    const ControllerIdentificationRow* row = FindStaticRowByName(controllerName);
    if (row == nullptr) {
        return false;
    }
    family = row->firmwareFamily;
    return true;
}

std::string LookupControllerFirmwareFamily(const std::string& controllerName) {
    // Called only to have the maps filled; the returned name is dropped.
    LookupControllerName(std::string(), std::string());

    // FindStaticRowFamily leaves this value alone when it finds no row, so the last return still
    // yields the unknown family.
    std::string family = ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN;
    if (FindStaticRowFamily(controllerName, family)) {
        return family;
    }
    TextMap& families = FamilyMap();
    TextMap::iterator found = families.Find(controllerName);
    if (found != families.End()) {
        return found->second;
    }
    // Reached only when neither the table nor the map has the name, so an entry added to either
    // would take precedence over this fixed answer.
    if (controllerName == ATTR_VALUE_CONTROLLER_NAME_GENERIC_PRAVEL) {
        return ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL;
    }
    return family;
}

std::string LookupControllerOemId(const std::string& controllerName) {
    const ControllerIdentificationRow* row = FindStaticRowByName(controllerName);
    if (row != nullptr) {
        return row->oemId;
    }
    TextMap& oemIds = OemIdMap();
    TextMap::iterator found = oemIds.Find(controllerName);
    if (found != oemIds.End()) {
        return found->second;
    }
    return ATTR_VALUE_CONTROLLER_OEM_ID_ZIR;
}

// Both conditions must hold: a PRAVEL name on a STORAGE_ADAPTER_PQI adapter gives false. The
// family lookup also fills the maps as a side effect.
bool MatchesFamilyAndType2(const std::string& controllerName,
                           const Discovery::EnStorageAdapterType& adapterType) {
    return LookupControllerFirmwareFamily(controllerName) ==
               ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL &&
           adapterType == Discovery::STORAGE_ADAPTER_SIS;
}

Common::list<std::string> ListKnownControllerNames() {
    LookupControllerName(std::string(), std::string());

    Common::list<std::string> names;
    const TextMap& subsystemIds = SubsystemIdMap();
    for (TextMap::const_iterator it = subsystemIds.Begin(); it != subsystemIds.End(); ++it) {
        names.PushBack(it->second);
    }
    for (const ControllerIdentificationRow* row = ControllerIdentificationTable();
         row->vendorId != 0; ++row) {
        names.PushBack(row->controllerName);
    }
    return names;
}

// These accessors hand out the live maps, not copies, so a reference taken before the first lookup
// shows the entries once they are filled.
const Common::map<std::string, std::string>& ControllerSubsystemIdMap() {
    return SubsystemIdMap();
}
const Common::map<std::string, std::string>& ControllerFamilyMap() {
    return FamilyMap();
}
const Common::map<std::string, std::string>& ControllerOemIdMap() {
    return OemIdMap();
}

} // namespace SysMod
} // namespace Interface
