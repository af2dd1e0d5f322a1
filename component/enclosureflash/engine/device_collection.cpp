#include "component/enclosureflash/engine/device_collection.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/version_number.h"

#include <cstring>
#include <strings.h>

DeviceRecord deviceCollection[kDeviceCollectionSize];
int32_t discoveredDeviceCount = 0;
std::set<float> gblSepVersions;

namespace {

// The engine run the records are matched for (BeginDeviceCollectionRun).
uint32_t collectionRun = 1;

// A device's texts as its record stores them: each cut to its field (up to
// a NUL), the name in place of an identity text of exactly "NA". Held in
// strings, not in a record's 3.8 KB of fixed fields on the stack: the engine
// may run on a small stack.
struct DeviceTexts {
    std::string kind;
    std::string name;
    std::string identity;
    std::string serial;
    std::string unique;

    template <std::size_t N> static std::string Stored(const std::string& text) {
        return std::string(text.c_str()).substr(0, FixedText<N>::Capacity());
    }
    DeviceTexts(const std::string& kindText, const std::string& nameText, const std::string& identityText,
                const std::string& serialText, const std::string& uniqueText)
        : kind(Stored<sizeof(DeviceRecord::kindText)>(kindText)),
          name(Stored<sizeof(DeviceRecord::name)>(nameText)),
          identity(Stored<sizeof(DeviceRecord::identityText)>(identityText == "NA" ? nameText : identityText)),
          serial(Stored<sizeof(DeviceRecord::serialText)>(serialText)),
          unique(Stored<sizeof(DeviceRecord::uniqueText)>(uniqueText)) {}
    explicit DeviceTexts(const DeviceRecord& record)
        : kind(record.kindText.str()), name(record.name.str()), identity(record.identityText.str()),
          serial(record.serialText.str()), unique(record.uniqueText.str()) {}

    // What tells the device from another of its kind and name, empty when
    // it has nothing: a processor's unique id, else its WWID when that names
    // one; a controller's serial number. The cache module's texts are all
    // "FBWC".
    std::string Key() const {
        if (kind == "Expander") {
            if (!unique.empty()) {
                return "unique id " + unique;
            }
            return IsMeaningfulWwid(identity) ? "WWID " + identity : std::string();
        }
        return kind == "ARRAY CONTROLLER" ? serial : std::string();
    }
};

// The record the device already has (see addToDeviceCollection); -1 when
// it has none.
int32_t HeldRecordOf(const DeviceTexts& device) {
    const std::string key = device.Key();
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        if (std::strcmp(deviceCollection[i].kindText.c_str(), device.kind.c_str()) != 0 ||
            std::strcmp(deviceCollection[i].name.c_str(), device.name.c_str()) != 0) {
            continue;
        }
        const DeviceTexts record(deviceCollection[i]);
        if (!key.empty() ? record.Key() == key
                         : deviceCollection[i].run != collectionRun && record.Key().empty() &&
                               record.identity == device.identity && record.unique == device.unique &&
                               record.serial == device.serial) {
            return i;
        }
    }
    return -1;
}

} // namespace

bool IsMeaningfulWwid(const std::string& wwid) {
    return wwid.find_first_not_of('0') != std::string::npos;
}

void BeginDeviceCollectionRun() {
    ++collectionRun;
}

int32_t addToDeviceCollection(const std::string& kindText, const std::string& name,
                              const std::string& identityText, const std::string& uniqueText,
                              const std::string& versionText, int32_t kindCode,
                              const std::string& slotText, const std::string& serialText,
                              int32_t action) {
    ComponentLog& log = GetComponentLog();
    if (discoveredDeviceCount > 0 && name.empty()) {
        return discoveredDeviceCount;
    }
    const int32_t held = HeldRecordOf(DeviceTexts(kindText, name, identityText, serialText, uniqueText));
    if (held < 0 && discoveredDeviceCount >= kDeviceCollectionSize) {
        PrintToVerboseLog(log, "addToDeviceCollection: collection full (%d), %s not added\n",
                          discoveredDeviceCount, name.c_str());
        // A device without a record is never selected: a failed step, named.
        PrintToLog(log, "Device collection full (%d records): %s %s, product %s, not recorded\n",
                   discoveredDeviceCount, kindText.c_str(),
                   (identityText == "NA" ? name : identityText).c_str(), name.c_str());
        gblSomeFailed = 1;
        return discoveredDeviceCount;
    }
    // The same device seen again updates its record with what this run saw;
    // only an earlier selection stays.
    DeviceRecord& record = deviceCollection[held >= 0 ? held : discoveredDeviceCount];
    record.kindText = kindText;
    record.name = name;
    record.identityText = identityText == "NA" ? name : identityText;
    record.serialText = serialText;
    record.uniqueText = uniqueText;
    record.version = ParseVersionNumber(versionText);
    if (held < 0) {
        record.selected = 0;
    }
    record.action = action;
    record.kindCode = kindCode;
    record.slotText = slotText;
    record.ssdCount = 0;
    record.driveCount = 0;
    record.enclosureCount = 0;
    record.drivesMarked = 0;
    record.enclosuresMarked = 0;
    record.run = collectionRun;
    if (held < 0) {
        ++discoveredDeviceCount;
    }
    PrintToVerboseLog(log, "addToDeviceCollection. discoveredDeviceCount:%d\n",
                      discoveredDeviceCount);
    return discoveredDeviceCount;
}

void SetDeviceAction(const std::string& name, int32_t action) {
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        if (name == deviceCollection[i].name.c_str()) {
            deviceCollection[i].action = action;
        }
    }
}

void MarkDriveCounts(int32_t ssdCount, int32_t driveCount, const std::string& serialText) {
    PrintToVerboseLog(GetComponentLog(), "Adding drives %d:%d %s\n", ssdCount, driveCount,
                      serialText.c_str());
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        DeviceRecord& record = deviceCollection[i];
        if (record.drivesMarked == 0) {
            record.ssdCount = ssdCount;
            record.driveCount = driveCount;
            record.drivesMarked = 1;
        }
    }
}

void MarkEnclosureCount(int32_t enclosureCount, const std::string& serialText) {
    PrintToVerboseLog(GetComponentLog(), "Adding seps %d %s\n", enclosureCount,
                      serialText.c_str());
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        DeviceRecord& record = deviceCollection[i];
        if (record.enclosuresMarked == 0) {
            record.enclosureCount = enclosureCount;
            record.enclosuresMarked = 1;
        }
    }
}

bool IsFirmwareApplicable(const std::string& name) {
    ComponentLog& log = GetComponentLog();
    for (const std::string& tag : GetTags()) {
        // An empty tag (a package key without a name, an empty "-t") would be a
        // prefix of every name and make the package apply to every device: it
        // matches nothing.
        if (tag.empty()) {
            continue;
        }
        // Compares at most the tag's length; a shorter name differs at its end.
        if (strncasecmp(name.c_str(), tag.c_str(), tag.size()) == 0) {
            PrintToVerboseLog(log, "FW is applicable to '%s'\n", name.c_str());
            return true;
        }
    }
    PrintToVerboseLog(log, "FW is not applicable to '%s'\n", name.c_str());
    return false;
}

namespace {

// Removes the elements of the version set the options rule out.
void PruneSepVersions(float configured, bool single) {
    VersionSelection options;
    options.reflash = gblAllowReflash != 0;
    options.downgrade = gblAllowDowngrade != 0;
    options.force = gblForceFlashing != 0;
    PruneVersions(gblSepVersions, configured, single, options);
}

} // namespace

std::set<std::string> SelectSepsToFlash(float configuredVersion) {
    ComponentLog& log = GetComponentLog();
    bool single = gblSepVersions.size() == 1;
    if (single) {
        PrintToVerboseLog(log, "\n clean config \n");
    }
    PruneSepVersions(configuredVersion, single);

    std::set<std::string> names;
    if (gblSepVersions.empty()) {
        PrintToVerboseLog(log, "\n No flashable SEPs found. Please check command \n");
        PrintToConsole(log, "\n No flashable SEPs found. Please check command \n ");
        return names;
    }
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        DeviceRecord& record = deviceCollection[i];
        for (float version : gblSepVersions) {
            PrintToVerboseLog(log, "\n device[%d] version = %f", i, static_cast<double>(record.version));
            PrintToVerboseLog(log, " SepFwVer = %f", static_cast<double>(version));
            if (record.version == version) {
                record.selected = 1;
            }
            PrintToVerboseLog(log, " device[%d] flash = %d\n", i, record.selected);
        }
    }
    for (int32_t i = 0; i < discoveredDeviceCount; ++i) {
        const DeviceRecord& record = deviceCollection[i];
        if (record.selected != 0 && std::string(record.kindText.c_str()) == "Expander") {
            names.insert(record.name.str());
        }
    }
    return names;
}

void ClearDeviceCollectionForTesting() {
    for (DeviceRecord& record : deviceCollection) {
        record = DeviceRecord();
    }
    discoveredDeviceCount = 0;
    collectionRun = 1;
    gblSepVersions.clear();
}
