#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"

#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/discovery_report.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/engine_devices.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "foundation/conversions.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_queries.h"
#include "operations/flash/sep/sep_flash_filter.h"

namespace {

// The backplane advisory's version line between the two legacy enclosure
// models' firmware generations.
constexpr float kBackplaneVersion = 1.49f;

ComponentLog& Log() {
    return GetComponentLog();
}

} // namespace

using EngineDevices::DevicesOfType;
using EngineDevices::Text;

bool SameProcessor(const FlashedProcessor& one, const FlashedProcessor& other) {
    return (!one.uniqueId.empty() && one.uniqueId == other.uniqueId) ||
           (IsMeaningfulWwid(one.wwid) && one.wwid == other.wwid);
}

void ProcessorPlace(const Common::shared_ptr<Core::Device>& sep, std::string& port, std::string& box) {
    port = Text(sep, ATTR_NAME_ACTIVE_PATH_PORT);
    box = Text(sep, ATTR_NAME_ACTIVE_PATH_BOX);
    if (port.empty() || box.empty()) {
        port = Text(sep, ATTR_NAME_PORT);
        box = Text(sep, ATTR_NAME_BOX);
    }
}

std::string EnclosureSerialOf(const Common::shared_ptr<Core::Device>& sep) {
    Common::shared_ptr<Core::Device> parent = sep ? sep->GetParent() : Common::shared_ptr<Core::Device>();
    if (!parent || !parent->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
        return std::string();
    }
    return TrimBlanksAndTabs(Text(parent, ATTR_NAME_SERIAL_NUMBER));
}

namespace {

// A WWID that names the processor itself: a processor behind a plain
// adapter whose identification page gives nothing is named by the
// adapter's path, "/", and its address there.
bool WwidNamesTheProcessor(const std::string& wwid) {
    return IsMeaningfulWwid(wwid) && wwid.find('/') == std::string::npos;
}

} // namespace

bool HasIdentity(const FlashedProcessor& processor) {
    return WwidNamesTheProcessor(processor.wwid) || !processor.serial.empty();
}

// (The serial number names a processor only where nothing else does: behind
// a plain adapter each processor is an enclosure of its own, while an
// enclosure with two processors gives both one serial number, and those
// have WWIDs.)

Common::shared_ptr<Core::Device> FindProcessor(const Common::list<Common::shared_ptr<Core::Device>>& seps,
                                               const FlashedProcessor& processor) {
    const std::string id = TrimBlanksAndTabs(processor.uniqueId);
    const std::string wwid = TrimBlanksAndTabs(processor.wwid);
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        bool same = false;
        if (WwidNamesTheProcessor(wwid)) {
            same = TrimBlanksAndTabs(Text(*it, ATTR_NAME_WWID)) == wwid;
        } else if (!processor.serial.empty()) {
            same = EnclosureSerialOf(*it) == processor.serial &&
                   (processor.product.empty() ||
                    TrimBlanksAndTabs(Text(*it, ATTR_NAME_PRODUCT_ID)) == TrimBlanksAndTabs(processor.product));
        } else {
            same = !id.empty() && TrimBlanksAndTabs(Text(*it, ATTR_NAME_UNIQUE_ID)) == id;
        }
        if (same) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

std::string EnclosureDisplayName(const std::string& productId) {
    if (productId.find("TLX7710") != std::string::npos) {
        return "LM7710s Storage System";
    }
    if (productId.compare(0, 8, "LX450 SE") == 0) {
        return "LX450 Drive Enclosure";
    }
    if (productId.compare(0, 8, "LX470 SE") == 0) {
        return "LX470 Drive Enclosure";
    }
    return productId;
}

namespace {

// Whether the package flashes a product it has an entry for.
bool PackageFlashes(const std::string& productId, const DiscoveryInfo::Record& record) {
    return IsFirmwareApplicable(productId) || record.deviceName == productId;
}


// A processor of a product the package flashes whose flash operation is
// withheld because its firmware is below its product's minimum revision: the
// run leaves it as it is, so the log names it (it needs an intermediate image
// first).
void ReportBelowMinimum(const Common::shared_ptr<Core::Device>& sep) {
    Common::shared_ptr<Core::AttributeSource> refusal =
        sep->GetUnavailableOperation(OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    if (!refusal || refusal->GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON) !=
                        ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION) {
        return;
    }
    const std::string productId = TrimBlanksAndTabs(Text(sep, ATTR_NAME_PRODUCT_ID));
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, productId);
    float minimum = 0.0f;
    if (productId.empty() || record == nullptr || !PackageFlashes(productId, *record) ||
        !MinimumSEPRevision(sep, minimum)) {
        return;
    }
    std::string port;
    std::string box;
    ProcessorPlace(sep, port, box);
    PrintToVerboseLog(Log(),
                      "Processor below the minimum revision: %s PORT: %s BOX: %s at [%s] UNIQUE ID: "
                      "%s, minimum %0.2f\n",
                      productId.c_str(), port.c_str(), box.c_str(),
                      Text(sep, ATTR_NAME_FIRMWARE_REVISION).c_str(),
                      TrimBlanksAndTabs(Text(sep, ATTR_NAME_UNIQUE_ID)).c_str(),
                      static_cast<double>(minimum));
    Outcome::ProcessorBelowMinimum(productId, port, box, Text(sep, ATTR_NAME_FIRMWARE_REVISION),
                                   Text(sep, ATTR_NAME_UNIQUE_ID),
                                   Common::FormatText(32, "%0.2f", static_cast<double>(minimum)));
}

// What the examination of a group of processors (an enclosure's, or those
// outside every enclosure of a controller) gathers for the backplane
// advisory: the lowest current version, the configured version of the last
// processor with a record, and whether one was supported.
struct ProcessorGroup {
    float lowest = 1000.0f;
    float lastConfigured = 0.0f;
    bool supported = false;
};

// One processor, wherever it hangs: counted, classified against the
// package, its version put in the set the selection prunes, recorded in the
// device collection and the discovery report, and added to `examined`.
void ExamineProcessor(const Common::shared_ptr<Core::Device>& sep, ProcessorGroup& group,
                      std::list<EnclosureSep>& examined) {
    ComponentLog& log = Log();
    if (!sep->HasOperation(OPERATION_WRITE_FLASH_SEP_FIRMWARE)) {
        ReportBelowMinimum(sep);
        return;
    }
    PrintToVerboseLog(log, "Inspecting SEP Information\n");
    if (!sep->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        PrintToVerboseLog(log, "  No product ID\n");
        return;
    }
    if (!sep->HasAttribute(ATTR_NAME_FIRMWARE_REVISION)) {
        PrintToVerboseLog(log, "  No firmware revision\n");
        return;
    }
    const std::string productId = TrimBlanksAndTabs(Text(sep, ATTR_NAME_PRODUCT_ID));
    const std::string wwid = TrimBlanksAndTabs(Text(sep, ATTR_NAME_WWID));
    const std::string uniqueId = TrimBlanksAndTabs(Text(sep, ATTR_NAME_UNIQUE_ID));
    const std::string firmware = Text(sep, ATTR_NAME_FIRMWARE_REVISION);
    const float current = ParseVersionNumber(firmware);
    if (current < group.lowest) {
        group.lowest = current;
    }
    const std::string displayName = EnclosureDisplayName(productId);
    PrintToVerboseLog(log, "Discovered: %s\n", displayName.c_str());
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, productId);
    if (record == nullptr) {
        PrintToVerboseLog(log, "Unsupported device: %s\n", productId.c_str());
        return;
    }
    const float configured = ParseVersionNumber(record->version);
    group.lastConfigured = configured;
    if (!PackageFlashes(productId, *record)) {
        PrintToVerboseLog(log, "Unsupported device: %s\n", productId.c_str());
        return;
    }
    PrintToVerboseLog(log, "Device is supported: %s\n", productId.c_str());
    PrintToReport(log, "Device : %s\n", productId.c_str());
    ++gblFound;
    PrintToVerboseLog(log, "Unit has ROM %s.\n", firmware.c_str());
    PrintToReport(log, "\tFirmware version : %s.\n", firmware.c_str());
    int32_t action;
    if (VersionLess(current, configured)) {
        action = DEVICE_ACTION_UPGRADE;
        ++gblUpgrades;
    } else if (VersionsEqual(current, configured)) {
        action = DEVICE_ACTION_SAME;
        ++gblRefresh;
    } else {
        action = DEVICE_ACTION_DOWNGRADE;
        ++gblDowngrades;
    }
    gblSepVersions.insert(current);
    addToDeviceCollection("Expander", productId, wwid, uniqueId, firmware, 1, "", "", action);
    PrintToLog(log, "printing the Expander Information\n");
    group.supported = true;
    if (gblDiscovery && !gblDiscoveryWritten) {
        WriteDiscoveryDevice(productId, configured, firmware);
    }
    EnclosureSep processor;
    processor.version = current;
    processor.firmwareText = firmware;
    processor.upgrade = VersionLess(current, configured) ? 1 : 0;
    processor.productId = productId;
    processor.displayName = displayName;
    processor.wwid = wwid;
    processor.uniqueId = uniqueId;
    processor.valid = 1;
    processor.serial = EnclosureSerialOf(sep);
    ProcessorPlace(sep, processor.port, processor.box);
    examined.push_back(processor);
}

// Examines each processor of the group into the entry; in a flashing run,
// whether the entry is to be flashed: a processor was supported and the
// backplane advisory did not refuse.
bool CheckProcessors(const Common::list<Common::shared_ptr<Core::Device>>& seps,
                     EnclosureEntry& entry) {
    ComponentLog& log = Log();
    ProcessorGroup group;
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        ExamineProcessor(*it, group, entry.seps);
    }
    if (!gblFlashing || !group.supported) {
        return false;
    }
    entry.supported = 1;
    if (gblSkipBackplaneCheck ||
        !(IsFirmwareApplicable("LX450") || IsFirmwareApplicable("LX470"))) {
        return true;
    }
    if (group.lowest < kBackplaneVersion && group.lastConfigured > kBackplaneVersion) {
        PrintToVerboseLog(log, "This enclosure requires a backplane replacement before "
                               "updating the firmware\n");
        PrintToVerboseLog(log,
                          "   Firmware version %.02f cannot run on the backplane "
                          "now installed in this enclosure.\n",
                          static_cast<double>(group.lastConfigured));
        PrintToVerboseLog(log, "   Order a replacement backplane from support: spare "
                               "part BP-450-02 for the LX450 enclosure,\n");
        PrintToVerboseLog(log, "   or spare part BP-470-02 for the LX470 enclosure.\n");
        PrintToVerboseLog(log, "   See the customer advisory on backplane replacement "
                               "for these enclosures.\n");
        return false;
    }
    if (group.lowest > kBackplaneVersion && group.lastConfigured < kBackplaneVersion) {
        PrintToVerboseLog(log, "This enclosure cannot run firmware version %.02f.\n",
                          static_cast<double>(group.lastConfigured));
        PrintToVerboseLog(log, "Firmware version 2.14 or later should be used.\n");
        return false;
    }
    return true;
}

} // namespace

bool CheckEnclosure(const Common::shared_ptr<Core::Device>& enclosure, EnclosureEntry& entry) {
    PrintToVerboseLog(Log(), "Function CheckEnclosure...\n");
    const bool flash = CheckProcessors(DevicesOfType(enclosure, ATTR_VALUE_TYPE_SEP), entry);
    if (gblFlashing) {
        PrintToVerboseLog(Log(), "Function CheckEnclosure ends...\n");
    }
    return flash;
}

namespace {

// Whether a storage enclosure lies between the processor and the controller
// or adapter it was found below.
bool InAnEnclosure(const Common::shared_ptr<Core::Device>& sep,
                   const Common::shared_ptr<Core::Device>& controller) {
    for (Common::shared_ptr<Core::Device> up = sep->GetParent(); up && up.get() != controller.get();
         up = up->GetParent()) {
        if (up->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
            return true;
        }
    }
    return false;
}

// The processors the controller or adapter holds outside every enclosure
// (an array controller publishes those of box index 0xFF below itself) are
// examined as an enclosure's are, as one more entry of the scan. True when
// the entry was added; `configured` is then the package's version for the
// last of them.
bool CheckProcessorsOutsideEnclosures(const Common::shared_ptr<Core::Device>& controller,
                                      std::list<EnclosureEntry>& scan, float& configured) {
    Common::list<Common::shared_ptr<Core::Device>> outside;
    Common::list<Common::shared_ptr<Core::Device>> seps =
        DevicesOfType(controller, ATTR_VALUE_TYPE_SEP);
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        if (!InAnEnclosure(*it, controller)) {
            outside.PushBack(*it);
        }
    }
    if (outside.Size() == 0) {
        return false;
    }
    PrintToVerboseLog(Log(), "   Found %d SEPs outside every enclosure\n",
                      static_cast<int>(outside.Size()));
    EnclosureEntry entry;
    if (!CheckProcessors(outside, entry)) {
        return false;
    }
    const DiscoveryInfo::Record* record =
        GetDiscoveryInfo().getDevInfo(1, entry.seps.back().productId);
    configured = record != nullptr ? ParseVersionNumber(record->version) : 0.0f;
    scan.push_back(entry);
    return true;
}

} // namespace

// The scan of one controller or adapter: each enclosure examined by
// CheckEnclosure, then the processors outside every enclosure. `configured`
// is the version the selection prunes with: the last enclosure examined's;
// when it has no record, that of the last one that had one; when none had
// one, that of the processors outside every enclosure. False when nothing is
// to be flashed.
bool ScanProcessors(const Common::shared_ptr<Core::Device>& controller,
                    std::list<EnclosureEntry>& scan, float& configured) {
    ComponentLog& log = Log();
    PrintToVerboseLog(log, "   Finding Enclosures\n");
    Common::list<Common::shared_ptr<Core::Device>> enclosures =
        DevicesOfType(controller, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
    PrintToVerboseLog(log, "   Found %d Enclosures/SEPs\n", static_cast<int>(enclosures.Size()));
    MarkEnclosureCount(static_cast<int32_t>(enclosures.Size()),
                       Text(controller, ATTR_NAME_CONTROLLER_SERIAL_NUMBER));
    std::string lastProduct;
    bool haveConfigured = false;
    configured = 0.0f; // of the last enclosure examined that had a record
    for (auto it = enclosures.Begin(); it != enclosures.End(); ++it) {
        const Common::shared_ptr<Core::Device>& enclosure = *it;
        PrintDeviceAttributes(*enclosure);
        const std::string productId = TrimBlanksAndTabs(Text(enclosure, ATTR_NAME_PRODUCT_ID));
        if (productId.empty()) {
            PrintToVerboseLog(log, "  No product ID\n");
            continue;
        }
        lastProduct = productId;
        if (const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, productId)) {
            haveConfigured = true;
            configured = ParseVersionNumber(record->version);
        }
        EnclosureEntry entry;
        entry.port = Text(enclosure, ATTR_NAME_PORT);
        entry.box = Text(enclosure, ATTR_NAME_BOX);
        if (CheckEnclosure(enclosure, entry)) {
            scan.push_back(entry);
        }
    }
    float outsideConfigured = 0.0f;
    const bool outside = CheckProcessorsOutsideEnclosures(controller, scan, outsideConfigured);
    if (scan.empty() || GetDiscoveryInfo().getDevInfo(1, lastProduct) != nullptr) {
        return !scan.empty();
    }
    if (haveConfigured) {
        PrintToVerboseLog(log, "No configured version for %s, using %0.2f\n", lastProduct.c_str(),
                          static_cast<double>(configured));
        return true;
    }
    if (!outside) {
        PrintToVerboseLog(log, "No configured version for the enclosures of this scan\n");
        return false;
    }
    configured = outsideConfigured;
    return true;
}

// The scan's processors of a product.
std::vector<FlashedProcessor> ProcessorsOfProduct(const std::list<EnclosureEntry>& scan,
                                                  const std::string& name) {
    std::vector<FlashedProcessor> processors;
    for (const EnclosureEntry& entry : scan) {
        for (const EnclosureSep& sep : entry.seps) {
            if (sep.productId == name) {
                processors.push_back({sep.uniqueId, sep.wwid, std::string(), sep.serial, sep.productId});
            }
        }
    }
    return processors;
}
