#include "component/enclosureflash/driver/discovery_run.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_report.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/discovery_state.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/outcome/engine_verdict.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/result_reporting.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "core/events/start_library.h"
#include "core/operations/operation_registration.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "dictionary/structure_dictionary.h"
#include "foundation/log.h"
#include "foundation/output_stream.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/registration/register_device_operations.h"
#include "platform/process/interrupts.h"
#include "sysmod/command_failures.h"
#include "sysmod/commands/download_progress.h"
#include "sysmod/scsi_status.h"

#include <algorithm>
#include <exception>
#include <map>

const AllowedOperationPair kAllowedOperationPairs[22] = {
    {ATTR_VALUE_TYPE_MOD_ROOT, OPERATION_DISCOVER_HOST_BUS_ADAPTERS},
    {ATTR_VALUE_TYPE_MOD_ROOT, OPERATION_DISCOVER_ARRAY_CONTROLLERS},
    {ATTR_VALUE_TYPE_MOD_ROOT, OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY},
    {ATTR_VALUE_TYPE_HBA, OPERATION_DISCOVER_STORAGE_ENCLOSURES},
    {ATTR_VALUE_TYPE_HBA, OPERATION_WRITE_FLASH_SEP_FIRMWARE},
    // No operation of this name is registered: the pair changes nothing.
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_READ_BMIC_COMMAND},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_BMIC_COMMAND},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_READ_ARRAY_CONTROLLER_INFO},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_DISCOVER_STORAGE_ENCLOSURES},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_DISCOVER_SEPS},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_FLASH_SEP_FIRMWARE},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_WRITE_FLASH_FBWC},
    {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_DISCOVER_PHYSICAL_DRIVES},
    {ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_DISCOVER_SEPS},
    {ATTR_VALUE_TYPE_SEP, OPERATION_WRITE_FLASH_SEP_FIRMWARE},
    {ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_DISCOVER_DRIVE_CAGES},
    {ATTR_VALUE_TYPE_PHYSICAL_DRIVE, OPERATION_WRITE_FLASH_DRIVE_TESSEL_CARRIER},
    {ATTR_VALUE_TYPE_DRIVE_CAGE, OPERATION_DISCOVER_PHYSICAL_DRIVES},
    {ATTR_VALUE_TYPE_PHYSICAL_DRIVE, OPERATION_READ_PHYSICAL_DRIVE_INFO},
};

const char kSasSwitchProductId[] = "QZ TERNIX KR4400";

namespace {

// Set at load: the set-up is still to do.
bool setUpPending = true;

// The end devices the discoveries of this process have listed behind each
// adapter and read as processors, or could not read (they may be
// processors): by adapter path, then SAS address. Kept for the life of the
// process, as the engine's other state: a processor that leaves between the
// install-status run and the Install (or between two walks of one
// discovery) is then missing, not an empty slot.
typedef std::map<std::string, std::map<std::string, Interface::SysMod::ListedDevice>> SeenDevices;

SeenDevices& DevicesSeenBefore() {
    static SeenDevices seen;
    return seen;
}

// Adds what the latest discovery's walks learned to what earlier ones saw,
// and answers, per adapter walked, the processors and unread devices seen
// before that its latest walk no longer lists. An adapter this discovery did
// not walk is not judged.
Interface::SysMod::CommandFailureList MissingDevices() {
    using Interface::SysMod::ListedDevice;
    Interface::SysMod::CommandFailureList missing;
    for (const Interface::SysMod::AdapterListing& listing : Interface::SysMod::DeviceListings()) {
        std::map<std::string, ListedDevice>& seen = DevicesSeenBefore()[listing.path];
        for (const auto& device : listing.devices) {
            auto known = seen.find(device.first);
            if (device.second == ListedDevice::Processor) {
                seen[device.first] = ListedDevice::Processor;
            } else if (device.second == ListedDevice::Unread) {
                seen.emplace(device.first, ListedDevice::Unread);
            } else if (known != seen.end() && known->second == ListedDevice::Unread) {
                seen.erase(known); // read now, and no processor
            }
        }
        std::vector<std::string> gone;
        for (const auto& device : seen) {
            if (listing.latestWalk.count(device.first) != 0) {
                continue;
            }
            gone.push_back(device.second == ListedDevice::Processor
                               ? "processor " + device.first + ", seen before and no longer listed"
                               : "end device " + device.first +
                                     ", listed before but not read, and no longer listed");
        }
        if (!gone.empty()) {
            missing.emplace_back(listing.path, gone);
        }
    }
    return missing;
}

// The latest discovery's failed commands and missing devices, per adapter.
Interface::SysMod::CommandFailureList ReadIncompleteAdapters() {
    Interface::SysMod::CommandFailureList adapters = Interface::SysMod::CommandFailures();
    for (auto& missing : MissingDevices()) {
        auto adapter = std::find_if(adapters.begin(), adapters.end(), [&](const auto& entry) {
            return entry.first == missing.first;
        });
        if (adapter == adapters.end()) {
            adapters.push_back(missing);
        } else {
            adapter->second.insert(adapter->second.end(), missing.second.begin(), missing.second.end());
        }
    }
    return adapters;
}

Common::shared_ptr<Core::Device>& RootDevice() {
    static Common::shared_ptr<Core::Device> root;
    return root;
}

Core::DeviceFactory& Factory() {
    static Core::DeviceFactory factory;
    return factory;
}

void WriteSeparator(ComponentLog& log) {
    PrintToLog(log, "%s\n", kEngineSeparator);
}

void WriteSasSwitchAdvisory(ComponentLog& log) {
    static const char kReset[] =
        "\nIt is necessary to reset your SAS switch for the new firmware to take effect.\n";
    static const char kWarning[] =
        "\n** WARNING ** Resetting your SAS switch will disconnect the path through that switch.\n";
    static const char kDisconnect[] =
        "Devices which do not have redundant connections will be disconnected from their host "
        "systems.\n";
    static const char kDowntime[] = "For non-redundant configurations, QZ recommends resetting your "
                                    "SAS switch device during scheduled downtime.\n";
    PrintToVerboseLog(log, "%s", kReset);
    PrintToVerboseLog(log, "%s", kWarning);
    PrintToVerboseLog(log, "%s", kDisconnect);
    PrintToVerboseLog(log, "%s", kDowntime);
    PrintToVerboseLog(log, "%s", kWarning);
    PrintToLogAndConsole(log, "%s", kDisconnect);
    PrintToVerboseLog(log, "%s", kDowntime);
    PrintToVerboseLog(log, "Please consult your product documentation for additional details.\n");
}

int32_t RunCheck(const EngineChecks::Check& check, const Common::shared_ptr<Core::Device>& device) {
    return check ? check(device) : EngineResult::Success;
}

// Once the run was interrupted the walk's result is the interrupt's: a
// device's failure (`r`, other than success or flashed) or one the walk kept
// from an earlier device (`result`) is counted as a failed step instead, so
// the end rules never answer success for it.
void KeepFailureAsStep(int32_t r, int32_t& result) {
    if ((r != EngineResult::Success && r != EngineResult::Flashed) ||
        result != EngineResult::Success) {
        CountFailedStep();
    }
    result = EngineResult::Success;
}

// How far a processor's download got, on to the host as a progress line
// (the processor named by its unique id, as its record is).
void TellDownloadProgress(const Interface::SysMod::DownloadProgress& progress) {
    if (progress.device != nullptr) {
        Outcome::ProcessorDownloadProgress(progress.device->GetAttributeText(ATTR_NAME_UNIQUE_ID), progress.sent,
                                           progress.total, progress.chunkOutstanding);
    }
}

} // namespace

void SetUpLibrary() {
    Interface::SysMod::SetDownloadProgressSink(&TellDownloadProgress);
    if (!setUpPending) {
        return;
    }
    const bool commandTiming = false;
    Dictionary::BuildStructureDictionary(commandTiming, &Interface::SysMod::SetCommandTimingOnce);
    const bool xmlDump = false;
    const bool timing = false;
    StartLibrary(xmlDump, timing);
    RegisterDeviceOperations();
    RegisterFlashOperations();
    setUpPending = false;
    const bool append = false;
    Common::shared_ptr<Common::OutputStream> debugLog(new Common::OutputStreamToFile("vasklog.txt", append));
    Common::Log().AddStream(1, debugLog);
    for (const AllowedOperationPair& pair : kAllowedOperationPairs) {
        AllowOperation(pair.deviceType, pair.operation);
    }
}

int32_t WalkRootChildren(const std::vector<Common::shared_ptr<Core::Device>>& children,
                         const EngineChecks& checks) {
    ComponentLog& log = GetComponentLog();
    int32_t result = EngineResult::Success;
    SetFlashWorkerGivenUp(false);
    for (const Common::shared_ptr<Core::Device>& child : children) {
        if (FlashWorkerGivenUp()) {
            // A flash worker that could not end still runs and may hold the
            // tree's lock: no device after it is read (nor named).
            PrintToLog(log, "The walk stops: a flash thread still runs\n");
            break;
        }
        if (!child->HasAttribute(ATTR_NAME_TYPE)) {
            PrintToVerboseLog(log, "Missing Name attribute - api error\n");
            continue;
        }
        std::string type = child->GetAttributeText(ATTR_NAME_TYPE);
        std::string name = GetAttributeOrDefault(*child, ATTR_NAME_MARKETING_NAME, "NA");
        PrintToVerboseLog(log, "Device: %s\n", name.c_str());
        if (log.verbose != 0) {
            PrintDeviceAttributes(*child);
        }
        if (type == ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
            WriteSeparator(log);
            PrintToVerboseLog(log, "Inspecting array controller: %s\n", name.c_str());
            WriteSeparator(log);
            SetEnclosureFlashFailed(false);
            int32_t r = RunCheck(checks.checkArray, child);
            WriteSeparator(log);
            if (NoticeInterrupt()) {
                // As for an adapter: once the run was interrupted, what a
                // check could not flash was counted as left by the
                // interrupt; the walk goes on, flashing nothing, to name
                // what is left. A failure of its own, or one kept from an
                // earlier device, still counts as a failed step.
                KeepFailureAsStep(r, result);
                continue;
            }
            if (r != EngineResult::Success && !EnclosureFlashFailed()) {
                return r;
            }
            if (r != EngineResult::Success) {
                // Only the flash of the controller's enclosure processors
                // failed (each product by its own worker, the others
                // flashed): the devices after it are independent of it and
                // still walked, so that their processors are flashed too.
                // The failure is kept.
                PrintToLog(log, "The enclosure processor flash of %s failed, going on with the next "
                                "device\n",
                           name.c_str());
                result = r;
            }
        } else if (type == ATTR_VALUE_TYPE_HBA) {
            int32_t r = RunCheck(checks.checkHba, child);
            WriteSeparator(log);
            // An adapter that flashed (1) counts as success but does not
            // clear an earlier adapter's failure; every other non-zero
            // answer is kept, so an image that could not be read (5) is not
            // taken for success.
            if (r == EngineResult::Flashed) {
                r = EngineResult::Success;
            }
            if (NoticeInterrupt()) {
                KeepFailureAsStep(r, result);
            } else if (r != EngineResult::Success) {
                result = r;
            }
        } else if (type == ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER) {
            // A controller discovery could not use: its firmware and cache
            // module stay as they are. The check counts it as a failed step
            // when the package carries something for it; the walk goes on.
            RunCheck(checks.checkFailedArray, child);
        } else if (type == ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {
            WriteSeparator(log);
            int32_t r = RunCheck(checks.checkDrive, child);
            WriteSeparator(log);
            // A solid-state drive (1) is only counted: the walk goes on and
            // the later controllers are still checked.
            if (r != EngineResult::Success && r != EngineResult::Flashed) {
                return r;
            }
        }
    }
    return result;
}

int32_t ReportIncompleteDiscovery() {
    ComponentLog& log = GetComponentLog();
    const Interface::SysMod::CommandFailureList& adapters = IncompleteAdapters();
    for (const auto& adapter : adapters) {
        std::string what;
        for (const std::string& command : adapter.second) {
            what += (what.empty() ? "" : ", ") + command;
        }
        PrintToLog(log, "Discovery of %s incomplete, could not read: %s\n", adapter.first.c_str(),
                   what.c_str());
        Outcome::AdapterNotFullyRead(adapter.first, what);
        // A run that does not flash (discovery, query) reports through its
        // result instead (RunPropertyEngine); the flag would outlive it in
        // the process.
        CountFailedStep();
    }
    if (DiscoveryEndedBy().empty()) {
        return static_cast<int32_t>(adapters.size());
    }
    PrintToLog(
        log,
        "Discovery incomplete, could not read: the rest of the machine, the discovery ended by an "
        "exception (%s)\n",
        DiscoveryEndedBy().c_str());
    CountFailedStep();
    return static_cast<int32_t>(adapters.size()) + 1;
}

int32_t ApplyEndRules(int32_t result) {
    ComponentLog& log = GetComponentLog();
    // A discovery the interrupt cut short (or one that could not read
    // everything, in an interrupted run) that found nothing has not found
    // that there is nothing: the run is interrupted, never "nothing found".
    const bool cutShort = gblFlashInterrupt != 0 && IsDiscoveryIncomplete();
    if (gblFound == 0 && gblFlashing != 0 && !cutShort) {
        PrintToVerboseLog(log, "No devices updated.\n");
        result = EngineResult::NoDeviceFound;
    } else if (gblFlashed > 0) {
        if (result == EngineResult::Success) {
            result = EngineResult::Flashed;
        } else if (JoinTags() == kSasSwitchProductId) {
            WriteSasSwitchAdvisory(log);
        }
    } else if (gblFlashInterrupt != 0 && result == EngineResult::Success) {
        result = EngineResult::Interrupted;
    }
    if (gblSomeSucceeded == 1 && gblSomeFailed == 1) {
        result = EngineResult::PartialSuccess;
    } else {
        // A step failed (a discovery that could not read something, a
        // processor left out of a full collection) and none reported
        // success: the run's verdict says what it answers.
        Outcome::RunFacts facts;
        facts.answer = VerdictOfEngineResult(result);
        facts.failedStep = gblSomeFailed == 1;
        facts.flashedSomething = gblFlashed > 0;
        const Outcome::Decision decision = Outcome::DecideRun(Outcome::CurrentRecords(), facts);
        if (decision.mend == Outcome::Mend::FailedStep) {
            result = decision.verdict == Outcome::Verdict::Partial ? EngineResult::PartialSuccess
                                                                   : EngineResult::Failure;
        }
    }
    PrintToVerboseLog(log,
                      "Return code variables: returnValue = %d, gblFound = %d, gblFlashing = %d, "
                      "gblFlashed = %d, gblFlashInterrupt = %d\n",
                      result, gblFound, gblFlashing, gblFlashed, gblFlashInterrupt);
    PrintToVerboseLog(log, "gblRefresh = %d gblDowngrades = %d gblUpgrades = %d gblForceFlashing = %d\n",
                      gblRefresh, gblDowngrades, gblUpgrades, gblForceFlashing);
    return result;
}

int32_t RunDiscoveryAndFlash() {
    return RunDiscoveryAndFlash(DefaultEngineChecks());
}

int32_t RunDiscoveryAndFlash(const EngineChecks& checks) {
    if (BeginDiscoveryReport() != EngineResult::Success) {
        return EngineResult::ConfigurationError;
    }
    // A report not completed (an interrupt, an exception) leaves no file
    // under its name.
    struct ReportScope {
        ~ReportScope() { AbandonDiscoveryReport(); }
    } reportScope;
    SetUpLibrary();
    // The devices this run meets update their records of earlier runs.
    BeginDeviceCollectionRun();
    Common::shared_ptr<Core::Device>& root = RootDevice();
    root = Factory().GetRootDevice();
    // Commands that fail while the tree is read mark their adapter: what
    // they were to read is not known to be absent.
    Interface::SysMod::BeginCommandFailureWatch();
    // A re-enumeration that ends by an exception (no memory for a request)
    // leaves the tree part read: devices not reached yet, passes not run, a
    // sub-tree of an earlier run's. It is an incomplete discovery, as one
    // whose command failed, and its cause is named.
    DiscoveryEndedBy().Set("");
    try {
        // Nothing is at risk before the first flash: an interrupt cuts the
        // discovery's waits (an expander's phys paced, a busy device's
        // retries) and with them the discovery, which ends incomplete, its
        // adapters named, never as devices absent. The read-back after a
        // flash is no part of it: a flash under way finishes.
        Platform::InterruptCutsWaits interruptEndsTheDiscovery;
        Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(everything);
    } catch (const std::exception& error) {
        DiscoveryEndedBy().Set(error.what());
    } catch (...) {
        DiscoveryEndedBy().Set("an exception of an unknown type");
    }
    Interface::SysMod::EndCommandFailureWatch();
    IncompleteAdapters() = ReadIncompleteAdapters();
    ReportIncompleteDiscovery();
    if (!DiscoveryEndedBy().empty() && gblFlashing != 0) {
        // What the tree holds is not the machine: nothing is flashed from
        // it, and the run is a failure, never a success nor "nothing found".
        // A run that only looks still writes its report of what was read
        // and answers a failure for it (IsDiscoveryIncomplete).
        PrintToLog(GetComponentLog(), "Nothing is flashed: the discovery did not finish\n");
        return EngineResult::Failure;
    }
    std::vector<Common::shared_ptr<Core::Device>> children;
    for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
        children.push_back(*child);
    }
    int32_t result = WalkRootChildren(children, checks);
    // An interrupted run completes no report (it answers by the end rules);
    // one that arrived after the last flash started is noted for them too.
    const bool interrupted = NoticeInterrupt();
    if (gblDiscovery != 0 && gblDiscoveryWritten == 0 && !interrupted) {
        return EndDiscoveryReport() ? EngineResult::DiscoveryWritten : EngineResult::ConfigurationError;
    }
    return ApplyEndRules(result);
}

void ResetLibrarySetUpForTesting() {
    setUpPending = true;
    IncompleteAdapters().clear();
    DiscoveryEndedBy().Set("");
    DevicesSeenBefore().clear();
    RootDevice() = Common::shared_ptr<Core::Device>();
}

void ForgetEarlierDiscoveriesForTesting() {
    DevicesSeenBefore().clear();
}

bool IsLibrarySetUpPending() {
    return setUpPending;
}
