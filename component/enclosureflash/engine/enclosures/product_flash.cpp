#include "component/enclosureflash/engine/enclosures/product_flash.h"

#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/engine_devices.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "foundation/conversions.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/operations/device_operation.h"
#include "operations/flash/flash_stop_request.h"
#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "platform/crt/file_stream.h"
#include "platform/devices/handle.h"
#include "platform/process/environment.h"
#include "platform/process/interrupts.h"
#include "platform/threads/clock.h"
#include "sysmod/transports/concrete_devices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <set>

std::list<std::string> gblFlashedWwids;

namespace {

ComponentLog& Log() {
    return GetComponentLog();
}

// Download modes of the flash product table whose image runs once the flash
// operation has returned: activated with the last segment, or downloaded and
// then activated by the operation itself; and the mode whose image waits for
// the next power-on.
const uint8_t kModeActivatedWithLastSegment = 0x07;
const uint8_t kModeDownloadThenActivate = 0xEF;
const uint8_t kModeActivatedAtPowerOn = 0x0E;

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
            Outcome::ProcessorNotFoundAgain(processor.uniqueId, product);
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

// A processor may be away when it is read again after its flash: one that
// restarts once it activates its image leaves the bus for seconds to a
// minute or two and comes back, often as a new device, and one whose command
// its target gave up on may still be busy with it. Each processor not found
// is waited for, the controller read again every kReturnPollMilliseconds,
// for at most the bound (ReturnWaitMilliseconds) of platform time, as long
// as the flash is not asked to stop (an interrupt, or the worker's time out).
constexpr uint32_t kReturnPollMilliseconds = 5000;
constexpr uint32_t kDefaultReturnWaitSeconds = 120;
constexpr const char* kReturnWaitVariable = "VASK_RETURN_WAIT_SECONDS";

uint32_t ReturnWaitMilliseconds() {
    const char* text = Platform::GetEnvironmentText(kReturnWaitVariable);
    uint32_t seconds = kDefaultReturnWaitSeconds;
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (end != nullptr && *end == '\0' && value <= 3600) {
            seconds = static_cast<uint32_t>(value);
        }
    }
    return seconds * 1000;
}

// What reading the processors again found: each processor's device (null:
// not found), or `readable` false when the controller could not be read at
// all; how long it waited.
struct ReadAgain {
    bool readable = false;
    std::vector<Common::shared_ptr<Core::Device>> found;
    uint32_t waitedMilliseconds = 0;
    uint32_t boundMilliseconds = 0;
    bool cutShort = false; // the flash was asked to stop while it waited
};

ReadAgain ReadProcessorsAgain(const Common::shared_ptr<Core::Device>& controller,
                              const std::vector<FlashedProcessor>& processors) {
    ReadAgain read;
    read.boundMilliseconds = ReturnWaitMilliseconds();
    for (;;) {
        try {
            Core::Device::ReenumeratePredicate everything;
            controller->Reenumerate(everything);
            read.readable = true;
        } catch (...) {
            // The tree still holds what the processors ran before the flash:
            // none of it is taken for what they run now.
            read.readable = false;
            read.found.assign(processors.size(), Common::shared_ptr<Core::Device>());
            return read;
        }
        const Common::list<Common::shared_ptr<Core::Device>> seps =
            EngineDevices::DevicesOfType(controller, ATTR_VALUE_TYPE_SEP);
        read.found.clear();
        std::string missing;
        for (const FlashedProcessor& processor : processors) {
            read.found.push_back(FindProcessor(seps, processor));
            if (!read.found.back()) {
                missing += (missing.empty() ? "" : ", ") + TrimBlanksAndTabs(processor.uniqueId);
            }
        }
        if (missing.empty() || read.waitedMilliseconds >= read.boundMilliseconds) {
            return read;
        }
        if (Operations::IsFlashStopRequested() || Platform::InterruptReceived()) {
            read.cutShort = true;
            return read;
        }
        PrintToLog(Log(), "Not found again after the flash: %s; waiting for it to come back (%u s of %u s)\n",
                   missing.c_str(), static_cast<unsigned>(read.waitedMilliseconds / 1000),
                   static_cast<unsigned>(read.boundMilliseconds / 1000));
        for (size_t i = 0; i < processors.size(); ++i) {
            if (!read.found[i]) {
                Outcome::ProcessorAwaited(processors[i].uniqueId, read.waitedMilliseconds, read.boundMilliseconds);
            }
        }
        const uint32_t pause = std::min(kReturnPollMilliseconds, read.boundMilliseconds - read.waitedMilliseconds);
        Platform::Sleep(pause);
        read.waitedMilliseconds += pause;
    }
}

// What a processor not found again was waited for, for its record's cause.
std::string WaitedText(const ReadAgain& read) {
    if (read.waitedMilliseconds == 0) {
        return std::string();
    }
    return "waited " + std::to_string(read.waitedMilliseconds / 1000) + " s for it to come back" +
           (read.cutShort ? ", until the run stopped waiting" : "");
}

// The revision the processor found again runs, and its place when it came
// back at another one (told to its record).
std::string RevisionFoundAgain(const FlashedProcessor& processor, const Common::shared_ptr<Core::Device>& found) {
    const std::string newId = TrimBlanksAndTabs(EngineDevices::Text(found, ATTR_NAME_UNIQUE_ID));
    if (!newId.empty() && newId != TrimBlanksAndTabs(processor.uniqueId)) {
        std::string port;
        std::string box;
        ProcessorPlace(found, port, box);
        PrintToLog(Log(), "Processor %s came back as %s\n", processor.uniqueId.c_str(), newId.c_str());
        Outcome::ProcessorCameBackAt(processor.uniqueId, newId, port, box);
    }
    return EngineDevices::Text(found, ATTR_NAME_FIRMWARE_REVISION);
}

// After a failed flash whose commands may have reached the processors (a
// command the kernel aborted past its time-out, or one its target gave up
// on, may have been carried out): each processor the failures name is read
// again (waited for while it is away or busy, ReadProcessorsAgain), and one
// that now runs the package's version, and ran another before, took its
// image whole and activated it, so its failure is dropped (one that ran that
// version already, flashed again, tells nothing by it: its failure stands).
// One found keeps its failure with the revision it runs told to its record.
// Answers the result with what is left: a success when nothing is; the
// result as it was when the tree cannot be read again.
Core::OperationReturn ReadBackFailedProcessors(const Common::shared_ptr<Core::Device>& controller,
                                               const Core::OperationReturn& result,
                                               const std::vector<FlashedProcessor>& chosen, float configured) {
    Common::list<Core::OperationReturn> elements;
    if (result.HasAttribute(ATTR_NAME_OPERATION_RETURN_LIST)) {
        elements = result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST).Get<Common::list<Core::OperationReturn>>();
    } else if (result.HasAttribute(ATTR_NAME_UNIQUE_ID)) {
        elements.PushBack(result);
    } else {
        return result; // a failure that names no processor
    }
    // The chosen processors the failures name, in the elements' order.
    std::vector<FlashedProcessor> named;
    std::vector<int> processorOf; // each element's index in `named`, -1 for none
    for (auto element = elements.Begin(); element != elements.End(); ++element) {
        const std::string id =
            element->HasAttribute(ATTR_NAME_UNIQUE_ID) ? TrimBlanksAndTabs(element->GetAttributeText(ATTR_NAME_UNIQUE_ID))
                                                       : std::string();
        int index = -1;
        for (const FlashedProcessor& candidate : chosen) {
            if (index < 0 && !id.empty() && TrimBlanksAndTabs(candidate.uniqueId) == id) {
                index = static_cast<int>(named.size());
                named.push_back(candidate);
            }
        }
        processorOf.push_back(index);
    }
    const ReadAgain read = ReadProcessorsAgain(controller, named);
    if (!read.readable) {
        return result;
    }
    Common::list<Core::OperationReturn> left;
    size_t at = 0;
    for (auto element = elements.Begin(); element != elements.End(); ++element, ++at) {
        const int index = processorOf[at];
        if (index < 0 || !read.found[static_cast<size_t>(index)]) {
            left.PushBack(*element);
            continue;
        }
        const FlashedProcessor& processor = named[static_cast<size_t>(index)];
        const std::string revision = RevisionFoundAgain(processor, read.found[static_cast<size_t>(index)]);
        const bool ranAnother = !processor.before.empty() &&
                                !VersionsEqual(ParseVersionNumber(processor.before), configured);
        if (ranAnother && VersionsEqual(ParseVersionNumber(revision), configured)) {
            PrintToVerboseLog(Log(), "Processor %s runs %s after its flash failed: it took its image\n",
                              processor.uniqueId.c_str(), revision.c_str());
            continue;
        }
        // Its failure stands as the flash said it; what it runs is told.
        PrintToVerboseLog(Log(), "Processor %s runs %s after its flash failed\n", processor.uniqueId.c_str(),
                          revision.c_str());
        Outcome::ProcessorReadAfterFailure(processor.uniqueId, revision);
        left.PushBack(*element);
    }
    if (left.Size() == 0) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    if (left.Size() == elements.Size()) {
        return result;
    }
    Core::OperationReturn rest(result.GetAttributeText(ATTR_NAME_STATUS));
    rest.SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_OPERATION_RETURN_LIST,
                                                                       Core::AttributeValue(left)));
    return rest;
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


} // namespace

using EngineDevices::AddTextArgument;
using EngineDevices::AddressText;
using EngineDevices::DevicesOfType;
using EngineDevices::Text;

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

Core::OperationReturn CheckRunningRevisions(const Common::shared_ptr<Core::Device>& controller,
                                            const std::vector<FlashedProcessor>& processors,
                                            float configured) {
    ComponentLog& log = Log();
    const ReadAgain read = ReadProcessorsAgain(controller, processors);
    Common::list<Core::OperationReturn> failures;
    for (size_t i = 0; i < processors.size(); ++i) {
        const FlashedProcessor& processor = processors[i];
        if (!read.readable) {
            PrintToVerboseLog(log, "Processor %s could not be read back after the flash\n",
                              processor.uniqueId.c_str());
            Outcome::ProcessorNotReadBack(processor.uniqueId);
            Core::OperationReturn failure(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
            failure.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
                ATTR_NAME_UNIQUE_ID, Core::AttributeValue(processor.uniqueId)));
            failures.PushBack(failure);
            continue;
        }
        const bool found = static_cast<bool>(read.found[i]);
        const std::string revision = found ? RevisionFoundAgain(processor, read.found[i]) : std::string();
        if (found && VersionsEqual(ParseVersionNumber(revision), configured)) {
            continue;
        }
        if (found) {
            PrintToVerboseLog(log, "Processor %s runs %s after the flash, not %0.2f\n",
                              processor.uniqueId.c_str(), revision.c_str(),
                              static_cast<double>(configured));
            Outcome::ProcessorReadBack(processor.uniqueId, revision);
        } else {
            PrintToVerboseLog(log, "Processor %s was not found again after the flash%s%s\n",
                              processor.uniqueId.c_str(), read.waitedMilliseconds != 0 ? ": " : "",
                              WaitedText(read).c_str());
            Outcome::ProcessorNotFoundAfterFlash(processor.uniqueId, WaitedText(read));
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

SepFlashResult FlashSEP(const Common::shared_ptr<Core::Device>& controller, const std::string& tag,
                        const SepFlashRequest& request) {
    ComponentLog& log = Log();
    SepFlashResult outcome;
    outcome.processorCount = request.processorCount;
    // Each road out answers its code with what the flash did so far.
    auto answer = [&outcome](int32_t code) {
        outcome.code = code;
        return outcome;
    };
    const std::string zoning = Text(controller, ATTR_NAME_ZONING_ENABLED);
    PrintToVerboseLog(log, "FlashSEP: Starts. Tag: %s\n", tag.c_str());
    const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, tag);
    if (record == nullptr) {
        PrintToVerboseLog(log, "FlashSEP Unsupported device: %s\n", tag.c_str());
        return answer(EngineResult::Success);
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
        return answer(EngineResult::NoDeviceFound);
    }
    const std::string address = AddressText(image.data());
    Common::shared_ptr<Core::DeviceOperation> operation =
        controller->GetOperation(OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    if (!operation) {
        PrintToVerboseLog(log, "Device refused OPERATION_WRITE_FLASH...\n");
        return answer(EngineResult::ConfigurationError);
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
            return answer(EngineResult::Success);
        }
        if (TrimBlanksAndTabs(productId) != wantedProduct) {
            continue;
        }
        const std::string uniqueId = Text(sep, ATTR_NAME_UNIQUE_ID);
        present.push_back({TrimBlanksAndTabs(uniqueId), TrimBlanksAndTabs(wwid), firmware, EnclosureSerialOf(sep),
                           productId});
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
                ++outcome.processorCount;
                PrintToVerboseLog(log, "## Setting UNIQUE_ID: %s ##\n", uniqueId.c_str());
                AddTextArgument(*operation, ATTR_NAME_UNIQUE_ID, uniqueId);
                PrintToVerboseLog(log, "Updating: %s PORT: %s BOX: %s from [%s] to [%0.2f]\n",
                                  productId.c_str(), port.c_str(), box.c_str(), firmware.c_str(),
                                  static_cast<double>(configured));
                Outcome::ProcessorChosen(productId, port, box, uniqueId, firmware,
                                         Common::FormatText(32, "%0.2f", static_cast<double>(configured)));
                chosen = true;
            }
        }
        if (chosen) {
            ++added;
            if (named) {
                addedWwids.push_back(key);
            }
            chosenProcessors.push_back({uniqueId, named ? key : std::string(), firmware, EnclosureSerialOf(sep),
                                        productId});
            FlashProductInfo info;
            if (LookupFlashProductInfo(sep, info)) {
                activatesAtOnce = activatesAtOnce || info.downloadMode == kModeActivatedWithLastSegment ||
                                  info.downloadMode == kModeDownloadThenActivate;
                waitsForPowerOn = waitsForPowerOn || info.downloadMode == kModeActivatedAtPowerOn;
            }
        }
    }
    const int32_t lost = ReportLostProcessors(request.expected, present, wantedProduct);
    if (added == 0) {
        PrintToVerboseLog(log, "No processor of %s to flash\n", wantedProduct.c_str());
        operation->ClearArguments();
        return answer(lost == 0 ? EngineResult::Success : EngineResult::Failure);
    }
    if (Operations::IsFlashStopRequested()) {
        PrintToVerboseLog(log, "Flash of %s stopped before it started\n", wantedProduct.c_str());
        Outcome::ProductStoppedBeforeStart(wantedProduct);
        operation->ClearArguments();
        return answer(EngineResult::ConfigurationError);
    }
    AddTextArgument(*operation, ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_SERIAL);
    AddTextArgument(*operation, ATTR_NAME_BUFFER_ADDRESS, address);
    PrintToVerboseLog(log, "Setting buffer size to %u\n", static_cast<unsigned>(size));
    AddTextArgument(*operation, ATTR_NAME_BUFFER_SIZE, std::to_string(static_cast<unsigned>(size)));
    if (gblFlashTimeout <= 10) {
        PrintToVerboseLog(log, "Requesting flash...\n");
        PrintToReport(log, "Requesting flash...\n");
    } else {
        const std::string duration = FormatDuration(static_cast<uint32_t>(outcome.processorCount) *
                                                    static_cast<uint32_t>(gblFlashTimeout));
        PrintToVerboseLog(log, "Requesting flash - this could take up to %s...\n", duration.c_str());
        PrintToReport(log, "Requesting flash - this could take up to %s...\n", duration.c_str());
    }
    outcome.requested = true;
    Outcome::ProcessorFlashRequested();
    if (request.onRequested) {
        request.onRequested();
    }
    Core::OperationReturn result = controller->Perform(operation);
    outcome.performed = true;
    PrintToVerboseLog(log, "Flash complete.\n");
    PrintToReport(log, "Flash complete.\n");
    // Only a controller or adapter the library reads through a transport
    // can be read again.
    const bool readable =
        dynamic_cast<const Interface::SysMod::ConcreteSCSIDevice*>(controller.get()) != nullptr;
    if (!result.IsSuccess() && activatesAtOnce && readable && !Operations::IsFlashStopRequested()) {
        result = ReadBackFailedProcessors(controller, result, chosenProcessors, configured);
    }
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
        Outcome::ProcessorNotSent(Platform::InterruptReceived() ? "run interrupted" : "out of time",
                                  wantedProduct, uniqueId);
    }
    // One whose whole image went out before its activation failed is named
    // failed by the list, yet holds its new image.
    for (const std::string& uniqueId : Operations::ProcessorsActivationFailed()) {
        Outcome::ProcessorActivationFailed(uniqueId);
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
        outcome.unflashed = SplitAtTheStop(result, chosenProcessors, false);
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
        Outcome::ProductWaitsForPowerOn(wantedProduct);
    }
    PrintToVerboseLog(log, "Leaving FlashSEP\n");
    return answer(code);
}
