#include "component/enclosureflash/sep_flash.h"

#include "component/enclosureflash/driver/discovery_run.h"

#include "platform/crt/file_stream.h"

#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/discovery_report.h"
#include "component/enclosureflash/engine/engine_devices.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/host_interface/report_channel.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "sysmod/transports/concrete_devices.h"
#include "platform/devices/handle.h"
#include "platform/threads/message_pump.h"
#include "platform/path_map.h"
#include "platform/threads/thread.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

int32_t gblSepCount = 0;
std::list<std::string> gblFlashedWwids;

namespace {

constexpr uint32_t kWaitSlice = 250;
// The backplane advisory's version line between the two legacy enclosure
// models' firmware generations.
constexpr float kBackplaneVersion = 1.49f;

ComponentLog& Log() {
    return GetComponentLog();
}

// "%-16s": blanks added up to 16 characters, a longer name kept whole.
std::string PaddedTag(const std::string& name) {
    return name.size() < 16 ? name + std::string(16 - name.size(), ' ') : name;
}

} // namespace

using EngineDevices::AddTextArgument;
using EngineDevices::AddressText;
using EngineDevices::DevicesOfType;
using EngineDevices::Text;

// ---------------------------------------------------------------- helpers

bool ReadWholeImage(const std::string& path, std::vector<uint8_t>& buffer, size_t& size) {
    size = 0;
    std::FILE* file = Platform::Crt::FileOpen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    // A file whose size cannot be told, or that gives fewer bytes than its
    // size, is no image: a cut image must never be flashed.
    int32_t length = -1;
    if (Platform::Crt::FileSeek(file, 0, SEEK_END) == 0) {
        length = Platform::Crt::FileTell32(file);
    }
    bool whole = length >= 0 && Platform::Crt::FileSeek(file, 0, SEEK_SET) == 0;
    if (whole) {
        buffer.assign(static_cast<size_t>(length) + 1, 0);
        size = length == 0 ? 0 : Platform::Crt::FileRead(buffer.data(), 1, static_cast<size_t>(length), file);
        whole = size == static_cast<size_t>(length);
    }
    Platform::Crt::FileClose(file);
    return whole;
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

bool WaitForFlashThread(Platform::HANDLE& thread, Platform::DWORD milliseconds, bool* signalled) {
    if (signalled != nullptr) {
        *signalled = false;
    }
    if (thread == nullptr) {
        if (signalled != nullptr) {
            *signalled = true;
        }
        return true;
    }
    Platform::DWORD outcome = Platform::WaitForSingleObject(thread, milliseconds);
    if (outcome == Platform::WAIT_OBJECT_0) {
        Platform::CloseHandle(thread);
        thread = nullptr;
        if (signalled != nullptr) {
            *signalled = true;
        }
        return true;
    }
    return outcome != Platform::WAIT_TIMEOUT;
}

bool PumpWindowMessages() {
    if (Platform::GetQueueStatus(Platform::QS_PAINT | Platform::QS_TIMER) == 0) {
        return true;
    }
    bool quit = false;
    Platform::MSG message;
    while (Platform::PeekMessageW(&message, nullptr, 0, 0, Platform::PM_REMOVE)) {
        if (message.message == Platform::WM_QUIT) {
            quit = true;
        }
        Platform::TranslateMessage(&message);
        Platform::DispatchMessageW(&message);
    }
    return !quit;
}

void ClearSepFlashStateForTesting() {
    gblSepCount = 0;
    gblFlashedWwids.clear();
    SetEnclosureFlashFailed(false);
    SetFlashWorkerGivenUp(false);
}

// --------------------------------------------------------------- enclosure

namespace {

// Whether the package flashes a product it has an entry for.
bool PackageFlashes(const std::string& productId, const DiscoveryInfo::Record& record) {
    return IsFirmwareApplicable(productId) || record.deviceName == productId;
}

// The port and box a processor is reached through: its active path's, else
// its own.
void ProcessorPlace(const Common::shared_ptr<Core::Device>& sep, std::string& port, std::string& box) {
    port = Text(sep, ATTR_NAME_ACTIVE_PATH_PORT);
    box = Text(sep, ATTR_NAME_ACTIVE_PATH_BOX);
    if (port.empty() || box.empty()) {
        port = Text(sep, ATTR_NAME_PORT);
        box = Text(sep, ATTR_NAME_BOX);
    }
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

// ----------------------------------------------------------------- worker

namespace {

// Download modes of the flash product table whose image runs once the flash
// operation has returned: activated with the last segment, or downloaded and
// then activated by the operation itself; and the mode whose image waits for
// the next power-on.
const uint8_t kModeActivatedWithLastSegment = 0x07;
const uint8_t kModeDownloadThenActivate = 0xEF;
const uint8_t kModeActivatedAtPowerOn = 0x0E;

bool SameProcessor(const FlashedProcessor& one, const FlashedProcessor& other) {
    return (!one.uniqueId.empty() && one.uniqueId == other.uniqueId) ||
           (IsMeaningfulWwid(one.wwid) && one.wwid == other.wwid);
}

// The processors of the scan that are no longer below the controller: each
// is logged, and the run counts a failed step. Answers their number.
int32_t ReportLostProcessors(const std::vector<FlashedProcessor>& expected,
                             const std::vector<FlashedProcessor>& present,
                             const std::string& product) {
    int32_t lost = 0;
    for (const FlashedProcessor& processor : expected) {
        bool found = false;
        for (const FlashedProcessor& now : present) {
            found = found || SameProcessor(processor, now);
        }
        if (!found) {
            PrintToLog(Log(), "Processor %s of %s not found again below its controller, not flashed\n",
                       processor.uniqueId.c_str(), product.c_str());
            ++lost;
        }
    }
    if (lost != 0) {
        gblSomeFailed = 1;
    }
    return lost;
}

// The unique ids a failed result's list names; false when it has no list or
// an element of it names no processor (what it stands for is not known).
bool ProcessorsTheFailuresName(const Core::OperationReturn& result, std::set<std::string>& named) {
    if (!result.HasAttribute(ATTR_NAME_OPERATION_RETURN_LIST)) {
        return false;
    }
    Common::list<Core::OperationReturn> elements =
        result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST).Get<Common::list<Core::OperationReturn>>();
    for (auto element = elements.Begin(); element != elements.End(); ++element) {
        if (!element->HasAttribute(ATTR_NAME_UNIQUE_ID)) {
            return false;
        }
        named.insert(TrimBlanksAndTabs(element->GetAttributeText(ATTR_NAME_UNIQUE_ID)));
    }
    return true;
}

// The chosen processors that a flash stopped by an interrupt left flashed
// (`flashed`: true) or unflashed (false): those no failure of its result
// names, or those one names. None when a failure names no processor.
std::vector<FlashedProcessor> SplitAtTheStop(const Core::OperationReturn& result,
                                             const std::vector<FlashedProcessor>& chosen,
                                             bool flashed) {
    std::set<std::string> named;
    if (!ProcessorsTheFailuresName(result, named)) {
        return {};
    }
    std::vector<FlashedProcessor> those;
    for (const FlashedProcessor& processor : chosen) {
        if ((named.count(TrimBlanksAndTabs(processor.uniqueId)) == 0) == flashed) {
            those.push_back(processor);
        }
    }
    return those;
}

// Set by processEnclosures when a product's flash failed.
bool enclosureFlashFailed = false;
// Set by processEnclosures when it gave up waiting for a worker.
bool flashWorkerGivenUp = false;

} // namespace

bool EnclosureFlashFailed() {
    return enclosureFlashFailed;
}

void SetEnclosureFlashFailed(bool failed) {
    enclosureFlashFailed = failed;
}

bool FlashWorkerGivenUp() {
    return flashWorkerGivenUp;
}

void SetFlashWorkerGivenUp(bool givenUp) {
    flashWorkerGivenUp = givenUp;
}

Core::OperationReturn CheckRunningRevisions(const Common::shared_ptr<Core::Device>& controller,
                                            const std::vector<FlashedProcessor>& processors,
                                            float configured) {
    ComponentLog& log = Log();
    bool readBack = true;
    try {
        Core::Device::ReenumeratePredicate everything;
        controller->Reenumerate(everything);
    } catch (...) {
        // The tree still holds what the processors ran before the flash:
        // none of it is taken for what they run now.
        readBack = false;
    }
    Common::list<Common::shared_ptr<Core::Device>> seps;
    if (readBack) {
        seps = DevicesOfType(controller, ATTR_VALUE_TYPE_SEP);
    }
    Common::list<Core::OperationReturn> failures;
    for (const FlashedProcessor& processor : processors) {
        if (!readBack) {
            PrintToVerboseLog(log, "Processor %s could not be read back after the flash\n",
                              processor.uniqueId.c_str());
            Core::OperationReturn failure(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
            failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
                ATTR_NAME_UNIQUE_ID, Core::AttributeValue(processor.uniqueId)));
            failures.PushBack(failure);
            continue;
        }
        std::string revision;
        bool found = false;
        for (auto it = seps.Begin(); it != seps.End() && !found; ++it) {
            const bool sameId = Text(*it, ATTR_NAME_UNIQUE_ID) == processor.uniqueId;
            const bool sameWwid = !processor.wwid.empty() &&
                                  TrimBlanksAndTabs(Text(*it, ATTR_NAME_WWID)) == processor.wwid;
            if (sameId || sameWwid) {
                found = true;
                revision = Text(*it, ATTR_NAME_FIRMWARE_REVISION);
            }
        }
        if (found && VersionsEqual(ParseVersionNumber(revision), configured)) {
            continue;
        }
        if (found) {
            PrintToVerboseLog(log, "Processor %s runs %s after the flash, not %0.2f\n",
                              processor.uniqueId.c_str(), revision.c_str(),
                              static_cast<double>(configured));
        } else {
            PrintToVerboseLog(log, "Processor %s was not found again after the flash\n",
                              processor.uniqueId.c_str());
        }
        Core::OperationReturn failure(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_UNIQUE_ID, Core::AttributeValue(processor.uniqueId)));
        if (found) {
            failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
                ATTR_NAME_FIRMWARE_REVISION, Core::AttributeValue(revision)));
        }
        failures.PushBack(failure);
    }
    if (failures.Size() == 0) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    Core::OperationReturn result(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(failures)));
    return result;
}

int32_t FlashSEP(const Common::shared_ptr<Core::Device>& controller, const std::string& tag,
                 bool* performed, const std::vector<FlashedProcessor>* expected,
                 std::vector<FlashedProcessor>* unflashed, bool* requested) {
    ComponentLog& log = Log();
    if (performed != nullptr) {
        *performed = false;
    }
    if (requested != nullptr) {
        *requested = false;
    }
    if (unflashed != nullptr) {
        unflashed->clear();
    }
    const std::string zoning = Text(controller, ATTR_NAME_ZONING_ENABLED);
    PrintToVerboseLog(log, "FlashSEP: Starts. Tag: %s\n", tag.c_str());
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, tag);
    if (record == nullptr) {
        PrintToVerboseLog(log, "FlashSEP Unsupported device: %s\n", tag.c_str());
        return EngineResult::Success;
    }
    const float configured = ParseVersionNumber(record->version);
    PrintToVerboseLog(log, "FlashSEP: fw file name: %s\n", record->payload.c_str());
    std::vector<uint8_t> image;
    size_t size = 0;
    if (!ReadWholeImage(record->payload, image, size)) {
        PrintToVerboseLog(log, "Unable to open the Config file\n");
        // A product the package configures and that could not be flashed:
        // never "nothing found" beside what the run did flash.
        CountFailedStep();
        return EngineResult::NoDeviceFound;
    }
    const std::string address = AddressText(image.data());
    Common::shared_ptr<Core::DeviceOperation> operation =
        controller->GetOperation(OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    if (!operation) {
        PrintToVerboseLog(log, "Device refused OPERATION_WRITE_FLASH...\n");
        return EngineResult::ConfigurationError;
    }
    // Arguments stay on the shared operation object until a perform clears
    // them; every road that does not perform clears them itself.
    operation->ClearArguments();

    PrintToVerboseLog(log, "***** Flashing PRODUCT_ID: %s******\n", tag.c_str());
    const std::string wantedProduct = TrimBlanksAndTabs(tag);
    std::vector<std::string> addedWwids;
    std::vector<FlashedProcessor> chosenProcessors;
    // Every processor of the product still below the controller, chosen or
    // not (already flashed, another version).
    std::vector<FlashedProcessor> present;
    bool activatesAtOnce = false;
    bool waitsForPowerOn = false;
    int added = 0;
    Common::list<Common::shared_ptr<Core::Device>> seps = DevicesOfType(controller, ATTR_VALUE_TYPE_SEP);
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        const Common::shared_ptr<Core::Device>& sep = *it;
        const std::string productId = Text(sep, ATTR_NAME_PRODUCT_ID);
        const std::string wwid = Text(sep, ATTR_NAME_WWID);
        const std::string port = Text(sep, ATTR_NAME_PORT);
        const std::string box = Text(sep, ATTR_NAME_BOX);
        const std::string firmware = Text(sep, ATTR_NAME_FIRMWARE_REVISION);
        const float current = ParseVersionNumber(firmware);
        PrintToVerboseLog(log, "WWID is :%s", wwid.c_str());
        if (productId.empty()) {
            PrintToVerboseLog(log, "  No product ID\n");
            continue;
        }
        if (!IsFirmwareApplicable(productId)) {
            continue;
        }
        if (zoning == ATTR_VALUE_ZONING_ENABLED_TRUE && productId == "K4712") {
            PrintToVerboseLog(log, "Controller has zoning enabled. Expander Flash not supported.\n");
            operation->ClearArguments();
            return EngineResult::Success;
        }
        if (TrimBlanksAndTabs(productId) != wantedProduct) {
            continue;
        }
        const std::string uniqueId = Text(sep, ATTR_NAME_UNIQUE_ID);
        present.push_back({TrimBlanksAndTabs(uniqueId), TrimBlanksAndTabs(wwid)});
        if (uniqueId.empty()) {
            PrintToVerboseLog(log, "  No unique ID\n");
            continue;
        }
        // A processor already flashed in this process (or twice in this
        // scan) is skipped alone; empty and all-zero WWIDs name nothing.
        const std::string key = TrimBlanksAndTabs(wwid);
        const bool named = IsMeaningfulWwid(key);
        if (named) {
            bool duplicate = false;
            for (const std::string& flashed : gblFlashedWwids) {
                PrintToVerboseLog(log, " wwIdItr\n");
                duplicate = duplicate || flashed == key;
            }
            for (const std::string& pending : addedWwids) {
                duplicate = duplicate || pending == key;
            }
            if (duplicate) {
                PrintToVerboseLog(log, "SEP is already updated, double flashing of sep is not "
                                       "supported\n");
                continue;
            }
            PrintToVerboseLog(log, "Adding wwidsep\n");
        }
        bool chosen = false;
        for (float version : gblSepVersions) {
            if (std::fabs(current - version) < 1e-6f) {
                ++gblSepCount;
                PrintToVerboseLog(log, "## Setting UNIQUE_ID: %s ##\n", uniqueId.c_str());
                AddTextArgument(*operation, ATTR_NAME_UNIQUE_ID, uniqueId);
                PrintToVerboseLog(log, "Updating: %s PORT: %s BOX: %s from [%s] to [%0.2f]\n",
                                  productId.c_str(), port.c_str(), box.c_str(), firmware.c_str(),
                                  static_cast<double>(configured));
                chosen = true;
            }
        }
        if (chosen) {
            ++added;
            if (named) {
                addedWwids.push_back(key);
            }
            chosenProcessors.push_back({uniqueId, named ? key : std::string()});
            FlashProductInfo info;
            if (LookupFlashProductInfo(sep, info)) {
                activatesAtOnce = activatesAtOnce || info.downloadMode == kModeActivatedWithLastSegment ||
                                  info.downloadMode == kModeDownloadThenActivate;
                waitsForPowerOn = waitsForPowerOn || info.downloadMode == kModeActivatedAtPowerOn;
            }
        }
    }
    const int32_t lost = expected != nullptr ? ReportLostProcessors(*expected, present, wantedProduct) : 0;
    if (added == 0) {
        PrintToVerboseLog(log, "No processor of %s to flash\n", wantedProduct.c_str());
        operation->ClearArguments();
        return lost == 0 ? EngineResult::Success : EngineResult::Failure;
    }
    if (Operations::IsFlashStopRequested()) {
        PrintToVerboseLog(log, "Flash of %s stopped before it started\n", wantedProduct.c_str());
        operation->ClearArguments();
        return EngineResult::ConfigurationError;
    }
    AddTextArgument(*operation, ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_SERIAL);
    AddTextArgument(*operation, ATTR_NAME_BUFFER_ADDRESS, address);
    PrintToVerboseLog(log, "Setting buffer size to %u\n", static_cast<unsigned>(size));
    AddTextArgument(*operation, ATTR_NAME_BUFFER_SIZE, std::to_string(static_cast<unsigned>(size)));
    if (gblFlashTimeout <= 10) {
        PrintToVerboseLog(log, "Requesting flash...\n");
        PrintToReport(log, "Requesting flash...\n");
    } else {
        const std::string duration = FormatDuration(static_cast<uint32_t>(gblSepCount) *
                                                    static_cast<uint32_t>(gblFlashTimeout));
        PrintToVerboseLog(log, "Requesting flash - this could take up to %s...\n", duration.c_str());
        PrintToReport(log, "Requesting flash - this could take up to %s...\n", duration.c_str());
    }
    if (requested != nullptr) {
        *requested = true;
    }
    Core::OperationReturn result = controller->Perform(operation);
    if (performed != nullptr) {
        *performed = true;
    }
    PrintToVerboseLog(log, "Flash complete.\n");
    PrintToReport(log, "Flash complete.\n");
    // Only a controller or adapter the library reads through a transport
    // can be read again.
    const bool readable =
        dynamic_cast<const Interface::SysMod::ConcreteSCSIDevice*>(controller.get()) != nullptr;
    if (result.IsSuccess() && activatesAtOnce && readable) {
        result = CheckRunningRevisions(controller, chosenProcessors, configured);
    }
    int32_t code = ReportOperationResult(result, "SEP flash");
    // A processor the stop kept from starting was sent no image and keeps
    // its firmware, though the list names it failed.
    for (const std::string& uniqueId : Operations::ProcessorsNotStarted()) {
        PrintToVerboseLog(log, "Not sent an image (%s): %s UNIQUE ID: %s\n",
                          Platform::InterruptReceived() ? "run interrupted" : "out of time",
                          wantedProduct.c_str(), uniqueId.c_str());
    }
    if (code == EngineResult::Success) {
        ++gblFlashed;
        // Only a processor known flashed is refused later as updated.
        gblFlashedWwids.insert(gblFlashedWwids.end(), addedWwids.begin(), addedWwids.end());
        if (lost != 0) {
            // Those found were flashed; the product was not.
            code = EngineResult::Failure;
        }
    } else if (Operations::IsFlashStopRequested() && Platform::InterruptReceived()) {
        // An interrupt stopped the flash between two processors: those
        // before the stop were flashed, so the run flashed something (the
        // product itself is still a failure).
        std::vector<FlashedProcessor> flashed = SplitAtTheStop(result, chosenProcessors, true);
        if (unflashed != nullptr) {
            *unflashed = SplitAtTheStop(result, chosenProcessors, false);
        }
        if (!flashed.empty()) {
            PrintToVerboseLog(log, "%d of the %d processors of %s were flashed before the stop\n",
                              static_cast<int>(flashed.size()), added, wantedProduct.c_str());
            ++gblFlashed;
            gblSomeSucceeded = 1;
            for (const FlashedProcessor& processor : flashed) {
                if (!processor.wwid.empty()) {
                    gblFlashedWwids.push_back(processor.wwid);
                }
            }
        }
    }
    // Processors that took an image waiting for the next power-on run their
    // old firmware until then, whatever the run's verdict: said before the
    // product's end line. (A failure naming every processor flashed none.)
    if (waitsForPowerOn &&
        (result.IsSuccess() || !SplitAtTheStop(result, chosenProcessors, true).empty())) {
        PrintToVerboseLog(log, "Processors of %s run the new image after the next power-on\n",
                          wantedProduct.c_str());
    }
    PrintToVerboseLog(log, "Leaving FlashSEP\n");
    return code;
}

unsigned FlashThreadStart(void* parameters) {
    auto* handed = static_cast<std::shared_ptr<FlashThreadParams>*>(parameters);
    std::shared_ptr<FlashThreadParams> block = *handed;
    delete handed;
    block->taken = true;
    Common::shared_ptr<Core::Device> controller = block->controller; // the worker's own share
    Operations::FlashStopScope scope(&block->stop);
    bool performed = false;
    int32_t result = FlashSEP(controller, block->tag, &performed, &block->expected,
                              &block->unflashed, &block->requested);
    block->performed = performed;
    block->result = result;
    block->ended = true;
    return 0;
}

// ------------------------------------------------------------- enclosures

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
                processors.push_back({sep.uniqueId, sep.wwid});
            }
        }
    }
    return processors;
}

// Names in the log each processor of a product below the controller or
// adapter (in a box or not, as the worker finds them) that an interrupt left
// unflashed. Once the worker performed its flash, those it found unflashed
// (`unflashed`); before, every one it would choose: a unique id, a version
// the run flashes, not flashed earlier in the run.
void ReportProcessorsLeftByInterrupt(const Common::shared_ptr<Core::Device>& controller,
                                     const std::string& name, bool performed,
                                     const std::vector<FlashedProcessor>& unflashed) {
    std::vector<FlashedProcessor> named;
    Common::list<Common::shared_ptr<Core::Device>> seps =
        DevicesOfType(controller, ATTR_VALUE_TYPE_SEP);
    for (auto it = seps.Begin(); it != seps.End(); ++it) {
        const std::string uniqueId = TrimBlanksAndTabs(Text(*it, ATTR_NAME_UNIQUE_ID));
        const std::string productId = Text(*it, ATTR_NAME_PRODUCT_ID);
        // Only a processor the worker would take (as FlashSEP chooses).
        if (TrimBlanksAndTabs(productId) != name || uniqueId.empty() ||
            !IsFirmwareApplicable(productId)) {
            continue;
        }
        const std::string wwid = TrimBlanksAndTabs(Text(*it, ATTR_NAME_WWID));
        const FlashedProcessor processor{uniqueId, IsMeaningfulWwid(wwid) ? wwid : std::string()};
        const std::string firmware = Text(*it, ATTR_NAME_FIRMWARE_REVISION);
        bool left = false;
        if (performed) {
            for (const FlashedProcessor& other : unflashed) {
                left = left || TrimBlanksAndTabs(other.uniqueId) == uniqueId;
            }
        } else {
            const float current = ParseVersionNumber(firmware);
            for (float version : gblSepVersions) {
                left = left || std::fabs(current - version) < 1e-6f;
            }
            for (const std::string& flashed : gblFlashedWwids) {
                left = left && (processor.wwid.empty() || flashed != processor.wwid);
            }
        }
        for (const FlashedProcessor& other : named) {
            left = left && !SameProcessor(processor, other); // a second path to it
        }
        if (!left) {
            continue;
        }
        named.push_back(processor);
        PrintToLog(Log(), "Left by the interrupt: %s PORT: %s BOX: %s at [%s] UNIQUE ID: %s\n",
                   name.c_str(), Text(*it, ATTR_NAME_PORT).c_str(),
                   Text(*it, ATTR_NAME_BOX).c_str(), firmware.c_str(), uniqueId.c_str());
    }
}

} // namespace

int32_t processEnclosures(const Common::shared_ptr<Core::Device>& controller) {
    ComponentLog& log = Log();
    // Processors a discovery could not read (below this controller or
    // another) may be of the products flashed here: those products are then
    // not reported as updated.
    const bool incomplete = IsDiscoveryIncomplete();
    std::list<EnclosureEntry> scan;
    float configured = 0.0f;
    if (!ScanProcessors(controller, scan, configured)) {
        return EngineResult::Success;
    }
    std::set<std::string> names = SelectSepsToFlash(configured);
    int32_t result = EngineResult::Success;
    for (const std::string& name : names) {
        PrintToVerboseLog(log, "Flashing %s\n", name.c_str());
        gblSepCount = 0;
        const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, name);
        if (record == nullptr) {
            PrintToVerboseLog(log, "processEnclosures: Unsupported device\n");
            continue;
        }
        const float native = ParseVersionNumber(record->version);
        PrintToVerboseLog(log, "\n Native Version= %f \n", static_cast<double>(native));
        std::vector<FlashedProcessor> expected = ProcessorsOfProduct(scan, name);
        const int32_t count = static_cast<int32_t>(expected.size());
        gblSepCount = count;
        if (count == 0) {
            PrintToVerboseLog(log, "No processor of %s below this controller, no worker started\n",
                              name.c_str());
            continue;
        }
        if (FlashWorkerGivenUp()) {
            // (Only after an interrupt.) The worker given up may still hold
            // the tree's lock: the product is named without reading the tree.
            ReportLeftByInterrupt(name);
            continue;
        }
        if (NoticeInterrupt()) {
            ReportProcessorsLeftByInterrupt(controller, name, false, {});
            ReportLeftByInterrupt(name);
            continue;
        }
        // The budget in milliseconds, taken before the worker raises the count.
        int64_t budget = static_cast<int64_t>(static_cast<uint32_t>(gblFlashTimeout)) * count * 1000;
        PrintToVerboseLog(log, "Process enclosure before FlashSEP\n");
        std::shared_ptr<FlashThreadParams> block;
        std::shared_ptr<FlashThreadParams>* handed = nullptr;
        try {
            block = std::make_shared<FlashThreadParams>();
            handed = new std::shared_ptr<FlashThreadParams>(block);
        } catch (const std::bad_alloc&) {
            PrintToVerboseLog(log,
                              "Could not allocate memory for thread function parameters for "
                              "device: %s\n",
                              name.c_str());
            PrintToLog(log, "Failed Updating: %s to %0.2f\n", name.c_str(),
                       static_cast<double>(native));
            result = EngineResult::ConfigurationError;
            continue;
        }
        block->controller = controller;
        block->stop.FollowInterrupts();
        block->tag = PaddedTag(name);
        block->sepVersions = &gblSepVersions;
        block->expected = std::move(expected);
        Platform::DWORD threadId = 0;
        Platform::HANDLE thread = Platform::BeginThread(FlashThreadStart, handed, &threadId);
        if (thread == nullptr) {
            delete handed;
            PrintToLog(log, "Could not create seperate thread of backend flashing of device: %s\n",
                       name.c_str());
            PrintToLog(log, "Failed Updating: %s to %0.2f\n", name.c_str(),
                       static_cast<double>(native));
            result = EngineResult::ConfigurationError;
            continue;
        }
        PrintToLog(log, "Thread[%d] is created for backend falshing of device: %s\n",
                   static_cast<int>(threadId), name.c_str());

        bool ended = false;
        bool signalled = false;
        while (budget > 0) {
            const uint32_t slice = budget < kWaitSlice ? static_cast<uint32_t>(budget) : kWaitSlice;
            if (WaitForFlashThread(thread, slice, &signalled)) {
                ended = true;
                break;
            }
            PumpWindowMessages();
            DeliverQueuedReportLines(); // the worker's report lines, on this thread
            if (NoticeInterrupt()) {
                block->stop.Request(); // the processor downloading finishes
            }
            budget -= slice;
        }
        bool forced = false;
        bool givenUp = false;
        if (!ended && !WaitForFlashThread(thread, kWaitSlice, &signalled)) {
            // Out of budget: never terminate the worker (it may be writing a
            // processor, holding library locks). Ask it to stop before its
            // next processor and wait on, pumping, until it has ended; once
            // the run is interrupted as well, a worker still running after
            // one more slice is given up: it cannot end (it waits on
            // something that never comes), and the run must still end.
            PrintToLog(log, "Forcing the device: %s thread flash to terminate\n", name.c_str());
            block->stop.Request();
            forced = true;
            while (!WaitForFlashThread(thread, kWaitSlice, &signalled)) {
                PumpWindowMessages();
                DeliverQueuedReportLines();
                if (NoticeInterrupt()) {
                    givenUp = true;
                    break;
                }
            }
        }
        int32_t outcome = EngineResult::ConfigurationError;
        bool performed = false;
        // The worker ended without a known end (its work ended by an
        // exception) after it requested the flash: its images may have gone
        // out, so its processors are not left by an interrupt.
        bool endUnknown = false;
        std::vector<FlashedProcessor> unflashed;
        if (signalled && !block->taken) {
            // The thread ended without running its work (no memory at its
            // start): the pointer it was handed is still this thread's.
            delete handed;
        }
        if (signalled) {
            outcome = block->result;
            performed = block->performed;
            unflashed = block->unflashed;
            endUnknown = block->requested && !block->ended;
        } else if (givenUp) {
            // Left running with its share of the block; nothing of it is
            // read. It may have sent images, and may still hold the tree's
            // lock: the run reads no device from here on.
            PrintToLog(log,
                       "The flash thread of %s has not ended after its time budget and the "
                       "interrupt: the run stops without it\n",
                       name.c_str());
            SetFlashWorkerGivenUp(true);
            // It stops at its next wait, and runs nothing of the library
            // after it: neither the rest of the run nor the exit or an
            // unload then meets it using what they change or destroy.
            if (!Platform::GiveUpThread(thread)) {
                PrintToLog(log, "The flash thread of %s has not stopped at a wait: it is left running\n",
                           name.c_str());
            }
            Platform::CloseHandle(thread);
        } else {
            // The wait failed: the worker may still run and keeps its share
            // of the block; nothing of it is read.
            PrintToVerboseLog(log, "The wait for the flash thread of %s failed\n", name.c_str());
            Platform::CloseHandle(thread);
        }
        block.reset();
        PrintToVerboseLog(log, "Process enclosure after FlashSEP\n");
        if (forced) {
            outcome = EngineResult::ConfigurationError;
        }
        if (givenUp) {
            // Not left by the interrupt: what it did is not known.
            PrintToLog(log, "Failed Updating: %s to %0.2f\n", name.c_str(),
                       static_cast<double>(native));
            result = outcome;
            continue;
        }
        if (!endUnknown && outcome != EngineResult::Success && NoticeInterrupt()) {
            // Stopped by the interrupt (before it started, or between two of
            // its processors): what it left is counted as left by the
            // interrupt, not as the controller's failure, so the run ends as
            // interrupted or partial, whatever the walk would do with it.
            // (A worker that ended by an exception after it requested its
            // flash is not stopped by the interrupt: its processors may have
            // taken their images, so its product is failed below, as it is
            // without an interrupt.)
            if (performed) {
                PrintToLog(log, "Failed Updating: %s to %0.2f\n", name.c_str(),
                           static_cast<double>(native));
            }
            if (signalled) {
                // (After a failed wait the worker may still be flashing.)
                ReportProcessorsLeftByInterrupt(controller, name, performed, unflashed);
            }
            ReportLeftByInterrupt(name);
            continue;
        }
        if (outcome == EngineResult::Success && performed && incomplete) {
            PrintToLog(log,
                       "Flashed the processors found of %s to %0.2f; the discovery was "
                       "incomplete\n",
                       name.c_str(), static_cast<double>(native));
        } else if (outcome == EngineResult::Success && performed) {
            PrintToLog(log, "Updated: %s to %0.2f\n", name.c_str(), static_cast<double>(native));
        } else if (outcome == EngineResult::Success) {
            PrintToVerboseLog(log, "Nothing flashed for %s\n", name.c_str());
        } else {
            PrintToLog(log, "Failed Updating: %s to %0.2f\n", name.c_str(),
                       static_cast<double>(native));
            result = outcome;
        }
    }
    if (result != EngineResult::Success) {
        SetEnclosureFlashFailed(true);
    }
    return result;
}

int32_t CheckHBA(const Common::shared_ptr<Core::Device>& adapter) {
    PrintToVerboseLog(Log(), "CheckHBA\n");
    return processEnclosures(adapter);
}
