#include "component/enclosureflash/engine/enclosures/enclosure_road.h"

#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/discovery_state.h"
#include "component/enclosureflash/engine/engine_devices.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "foundation/conversions.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"

#include <cmath>
#include <cstdio>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

using EngineDevices::DevicesOfType;
using EngineDevices::Text;

namespace {

ComponentLog& Log() {
    return GetComponentLog();
}

// Set by processEnclosures when a product's flash failed.
bool enclosureFlashFailed = false;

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
        const FlashedProcessor processor{uniqueId, IsMeaningfulWwid(wwid) ? wwid : std::string(), std::string(),
                                         EnclosureSerialOf(*it), productId};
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
        Outcome::ProcessorLeftByInterrupt(name, Text(*it, ATTR_NAME_PORT), Text(*it, ATTR_NAME_BOX), firmware,
                                          uniqueId);
    }
}

// "Failed Updating: <product> to <version>": the product's flash on this
// controller or adapter failed.
void ReportProductFailed(const std::string& name, float native) {
    PrintToLog(Log(), "Failed Updating: %s to %0.2f\n", name.c_str(), static_cast<double>(native));
    Outcome::ProductFailed(name, name + Common::FormatText(32, " to %0.2f", static_cast<double>(native)));
}

} // namespace

bool EnclosureFlashFailed() {
    return enclosureFlashFailed;
}

void SetEnclosureFlashFailed(bool failed) {
    enclosureFlashFailed = failed;
}

void ClearSepFlashStateForTesting() {
    gblFlashedWwids.clear();
    SetEnclosureFlashFailed(false);
    SetFlashWorkerGivenUp(false);
}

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
        const DiscoveryInfo::Record* record = GetDiscoveryInfo().getDevInfo(1, name);
        if (record == nullptr) {
            PrintToVerboseLog(log, "processEnclosures: Unsupported device\n");
            continue;
        }
        const float native = ParseVersionNumber(record->version);
        PrintToVerboseLog(log, "\n Native Version= %f \n", static_cast<double>(native));
        std::vector<FlashedProcessor> expected = ProcessorsOfProduct(scan, name);
        if (expected.empty()) {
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
        PrintToVerboseLog(log, "Process enclosure before FlashSEP\n");
        const FlashWorkerEnd end = RunFlashWorker(controller, name, std::move(expected));
        if (end.road == FlashWorkerEnd::Road::NotStarted) {
            ReportProductFailed(name, native);
            result = EngineResult::ConfigurationError;
            continue;
        }
        PrintToVerboseLog(log, "Process enclosure after FlashSEP\n");
        const int32_t outcome = end.outcome;
        if (end.road == FlashWorkerEnd::Road::GivenUp) {
            // Not left by the interrupt: what it did is not known.
            ReportProductFailed(name, native);
            result = outcome;
            continue;
        }
        if (!end.endUnknown && outcome != EngineResult::Success && NoticeInterrupt()) {
            // Stopped by the interrupt (before it started, or between two of
            // its processors): what it left is counted as left by the
            // interrupt, not as the controller's failure, so the run ends as
            // interrupted or partial, whatever the walk would do with it.
            // (A worker that ended by an exception after it requested its
            // flash is not stopped by the interrupt: its processors may have
            // taken their images, so its product is failed below, as it is
            // without an interrupt.)
            if (end.performed) {
                ReportProductFailed(name, native);
            }
            if (end.road == FlashWorkerEnd::Road::Ended) {
                // (After a failed wait the worker may still be flashing.)
                ReportProcessorsLeftByInterrupt(controller, name, end.performed, end.unflashed);
            }
            ReportLeftByInterrupt(name);
            continue;
        }
        if (outcome == EngineResult::Success && end.performed && incomplete) {
            PrintToLog(log,
                       "Flashed the processors found of %s to %0.2f; the discovery was "
                       "incomplete\n",
                       name.c_str(), static_cast<double>(native));
            Outcome::ProductFlashedDiscoveryIncomplete(name);
        } else if (outcome == EngineResult::Success && end.performed) {
            PrintToLog(log, "Updated: %s to %0.2f\n", name.c_str(), static_cast<double>(native));
            Outcome::ProductUpdated(name);
        } else if (outcome == EngineResult::Success) {
            PrintToVerboseLog(log, "Nothing flashed for %s\n", name.c_str());
            Outcome::ProductNothingFlashed(name);
        } else {
            ReportProductFailed(name, native);
            result = outcome;
        }
    }
    if (result != EngineResult::Success) {
        SetEnclosureFlashFailed(true);
    }
    return result;
}
