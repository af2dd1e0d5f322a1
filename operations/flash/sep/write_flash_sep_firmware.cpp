/*
 * Turns one flash request into a set of download workers and one combined result. Requests on an
 * array controller or host bus adapter share one path: check the arguments, choose the SEPs below
 * the device, build one worker per eligible SEP, then run the workers serially or on threads. A
 * request on a SEP takes its own shorter path with a single worker. The workers read the image
 * through a raw pointer and keep their own results, which are read again after each stage because
 * an activation can change a download's outcome. Failures are carried in results instead of ending
 * the run, so the controller's background activity is resumed after a failed flash too.
 */
#include "operations/flash/sep/write_flash_sep_firmware.h"

#include "operations/flash/flash_stop_request.h"

#include "bmic/bmic_device.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "foundation/thread.h"
#include "operations/flash/controller/read_firmware_file.h"
#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "operations/flash/sep/sep_flash_threadable.h"
#include "operations/flash/write_background_activity.h"
#include "platform/threads/clock.h"
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "sysmod/commands/scsi_commands.h"

#include <memory>
#include <new>
#include <vector>

namespace Operations {

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr char kUnknown[] = "UNKNOWN";
// Download modes a product record can name. MakeWorker maps each of the three to its worker class,
// and a record with another value yields no worker.
constexpr uint8_t kModeEF = 0xEF;
constexpr uint8_t kMode7 = 7;
constexpr uint8_t kModeE = 0x0E;
constexpr uint32_t kResetOptionPauseMs = 2000;
// The interval is in milliseconds and the limit below in seconds; WaitForSEP divides by 1000
// before it adds one to the other.
constexpr uint32_t kRediscoverIntervalMs = 15000;
constexpr uint32_t kRediscoverLimitSeconds = 60;
// Offsets and lengths of WRITE BUFFER are 24-bit: the last chunk of a larger
// image could not be addressed.
constexpr int64_t kLargestImage = 0x1000000;
// A rescan delay in seconds that still fits 32-bit milliseconds.
constexpr int64_t kLargestRescanDelay = 0xFFFFFFFFll / 1000;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef Common::shared_ptr<Core::Device> DevicePtr;

Attribute Criterion(const char* name, const std::string& value) {
    return Attribute(name, Core::AttributeValue(value));
}

// A null owner counts as no adapter, so RouteOf treats a SEP whose owning controller was not found
// as one behind an array controller.
bool IsAdapter(const DevicePtr& owner) {
    return owner && owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA);
}

// What carries the commands of the SEPs below `owner` (FindOwningController's).
SepRoute RouteOf(const DevicePtr& owner) {
    if (!IsAdapter(owner)) {
        return SepRoute::ArrayController;
    }
    return owner->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA)
               ? SepRoute::PlainAdapter
               : SepRoute::CsmiAdapter;
}

// True when no rescan may follow an activation: for every device reached without an array
// controller, and for controllers of the four listed firmware families. Since the first case is
// covered here, the parallel path can test skipRescan alone before it rescans.
bool SkipsRescan(Core::Device& device, bool viaController) {
    if (!viaController) {
        return true;
    }
    for (const char* family :
         {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO,
          ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL}) {
        if (device.AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family)) {
            return true;
        }
    }
    return false;
}

// Values in force before LookupFlashProductInfo fills the record, and the ones that stay when no
// SEP was chosen and no lookup takes place. The sortMode of 0xFF is above 1, so the SEPs are
// sorted unless the lookup sets 0 or 1.
FlashProductInfo PresetRecord() {
    FlashProductInfo record;
    record.downloadMode = kModeEF;
    record.chunkSize = 4096;
    record.rescanDelay = 20;
    record.resetAfterFlashError = 0;
    record.sortMode = 0xFF;
    return record;
}

// Reads the attribute as a number so that SortSEPs puts 9 before 10; compared as text, "10" would
// come first. Starting from 0 keeps the value defined whatever the parser does with text it cannot
// read.
uint16_t AttributeUInt16(const DevicePtr& device, const char* name) {
    uint16_t value = 0;
    Common::ParseDecimalUInt16(device->GetAttributeText(name), value);
    return value;
}

// Bubble sort: a pair stays only when strictly in order, so equal
// neighbours change places.
void SortSEPs(std::vector<DevicePtr>& seps, const char* name, bool ascending) {
    // Each pass moves the last element of the wanted order to position end - 1, so the next pass
    // can stop one earlier. Lists of 0 or 1 SEPs skip the loop. Equal values end up reversed: A,
    // B, C with the same number become B, C, A after the first pass and C, B, A after the second.
    for (size_t end = seps.size(); end > 1; --end) {
        for (size_t i = 0; i + 1 < end; ++i) {
            uint16_t earlier = AttributeUInt16(seps[i], name);
            uint16_t later = AttributeUInt16(seps[i + 1], name);
            bool inOrder = ascending ? earlier < later : earlier > later;
            if (!inOrder) {
                std::swap(seps[i], seps[i + 1]);
            }
        }
    }
}

// The caller owns the returned worker and must expect null for a mode without a worker class. The
// image pointer is handed on as it is, so the buffer has to outlive the worker. Only the kModeE
// worker takes the record's chunk size.
SEPFlashThreadable* MakeWorker(const FlashProductInfo& record, const DevicePtr& sep,
                               const std::string& key, const uint8_t* image, uint32_t size,
                               SepRoute route) {
    switch (record.downloadMode) {
    case kModeEF:
        return new ModeEFSEPFlashThreadable(sep, key, image, size, route);
    case kMode7:
        return new Mode7SEPFlashThreadable(sep, key, image, size, route);
    case kModeE:
        return new ModeESEPFlashThreadable(sep, key, image, size, record.chunkSize, route);
    default:
        return nullptr;
    }
}

// Owns the workers for one perform.
struct Workers {
    // The list holds raw pointers and frees nothing itself; the destructor does. Threads run on
    // these workers, so each thread must be joined before this object goes out of scope.
    WriteFlashSEPFirmware::WorkerList list;
    ~Workers() {
        for (auto it = list.Begin(); it != list.End(); ++it) {
            delete *it;
        }
    }
};

// Copies of the failed workers' results; when there are any the result
// becomes the list.
void GatherFailures(WriteFlashSEPFirmware::WorkerList& workers, Core::OperationReturn& result) {
    Common::list<Core::OperationReturn> failures;
    for (auto it = workers.Begin(); it != workers.End(); ++it) {
        // A run without failures leaves `result` untouched, so a caller that gathers a second time
        // has to set it back to success first.
        if (!(*it)->Result().IsSuccess()) {
            failures.PushBack((*it)->Result());
        }
    }
    if (failures.Size() != 0) {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
        result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(failures)));
    }
}

void Rescan(Interface::SysMod::SCSIDevice* scsi) {
    Common::Log().Printf(2, "Scanning for the devices");
    if (scsi != nullptr) {
        Interface::SysMod::CISSScan scan;
        Interface::SysMod::ScsiCommand::Send(scan, *scsi);
    }
    Common::Log().Printf(2, "Scan completed");
}

// The null test serves the adapter visit, which has no BMIC device to pass. Each Pause needs a
// later Resume on the same device.
void Pause(BMICDevice* bmic, bool disableHotplug) {
    Common::Log().Printf(2, "Issuing pause background activity");
    if (bmic != nullptr) {
        SendPauseBackgroundActivity(*bmic, disableHotplug ? 1 : 0);
    }
    Common::Log().Printf(2, "Pause background activity completed");
}

void Resume(BMICDevice* bmic) {
    Common::Log().Printf(2, "Issuing resume background activity");
    if (bmic != nullptr) {
        SendResumeBackgroundActivity(*bmic, 0);
    }
    Common::Log().Printf(2, "Resume background activity completed");
}

// The single-SEP wait: Rediscover at once, then every 15 s for at most 60 s.
void WaitForSEP(SEPFlashThreadable& worker) {
    // Counts only the sleeps, not the time Rediscover itself takes. With a SEP that stays silent,
    // Rediscover runs at 0, 15, 30, 45 and 60 seconds: five tries, then the warning. Nothing is
    // returned, so the caller reads the worker's result again afterwards.
    uint32_t waited = 0;
    while (!worker.Rediscover()) {
        if (waited >= kRediscoverLimitSeconds) {
            Common::Log().Printf(2, "WARNING: Device did not answer ping after 60 seconds!");
            return;
        }
        Platform::Sleep(kRediscoverIntervalMs);
        waited += kRediscoverIntervalMs / 1000;
    }
}

// A SEP whose whole image went out (its download succeeded: the first
// failed segment ends one) and whose result is now a failure failed at its
// activation: it may run, or wait to run, its new image. Told to the caller
// of the operation beside its return list, which names the SEP failed.
void NoteWhenActivationFailed(const SEPFlashThreadable& worker, bool sentWhole) {
    // `sentWhole` has to be taken between the download and the reset. Read later, the result could
    // no longer tell a failed download from a failed activation.
    if (sentWhole && !worker.Result().IsSuccess()) {
        NoteProcessorActivationFailed(worker.UniqueId());
    }
}

// Size of an image in memory or read from a file: more than 0 bytes and
// within the 24-bit offsets of WRITE BUFFER.
bool ImageSizeFits(int64_t size) { return size > 0 && size <= kLargestImage; }

} // namespace

WriteFlashSEPFirmware::WriteFlashSEPFirmware() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashSEPFirmware::~WriteFlashSEPFirmware() = default;

std::string WriteFlashSEPFirmware::GetName() const { return OPERATION_WRITE_FLASH_SEP_FIRMWARE; }

int32_t WriteFlashSEPFirmware::GetKind() const { return Core::DeviceOperation::KIND_WRITE; }

Common::shared_ptr<Core::Filter> WriteFlashSEPFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSEPFirmwareFilter());
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::ArrayController& device) {
    // The controller plays three parts: the root of the SEP search, the receiver of pause and
    // resume, and the target of the rescan.
    return FlashSEPsBelowController(device, &device, &device);
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::HostBusAdapter& device) {
    // No BMIC device is passed for an adapter, so there is nothing to which a pause or resume
    // could be sent.
    return FlashSEPsBelowController(device, nullptr, &device);
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::SEP& device) {
    // Both buffer arguments are needed for the buffer form. A request with only one of them is
    // taken as the file form and refused unless it also names a firmware file.
    if (HasArgument(ATTR_NAME_BUFFER_ADDRESS) && HasArgument(ATTR_NAME_BUFFER_SIZE)) {
        return FlashOneSEPFromBuffer(device);
    }
    return FlashOneSEPFromFile(device);
}

// Works in stages that each depend on `result` still being a success: argument checks, choice of
// SEPs, pause, then workers and flash. A refused argument therefore means that no worker is built
// and nothing is sent to a SEP.
Core::OperationReturn WriteFlashSEPFirmware::FlashSEPsBelowController(
    Core::Device& device, BMICDevice* bmic, Interface::SysMod::SCSIDevice* scsi) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    DevicePtr self = device.GetSharedThis();
    const SepRoute route = RouteOf(FindOwningController(self));
    const bool viaController = route == SepRoute::ArrayController;

    // Argument checks: none stops the later ones.
    if (!HasArgument(ATTR_NAME_BUFFER_ADDRESS)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_ADDRESS, result);
    }
    if (!HasArgument(ATTR_NAME_BUFFER_SIZE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE, result);
    }
    const bool byId = HasArgument(ATTR_NAME_UNIQUE_ID);
    const bool hasProduct = HasArgument(ATTR_NAME_PRODUCT_ID);
    const std::string productArgument = GetArgumentText(ATTR_NAME_PRODUCT_ID);
    // A product argument of "UNKNOWN" counts as given but selects nothing. With neither argument,
    // both names are reported missing; with "UNKNOWN" alone, only the unique id is; with "UNKNOWN"
    // and an id, the id decides; with a real product and an id, the request is refused below as an
    // invalid combination.
    const bool byProduct = hasProduct && productArgument != kUnknown;
    if (!byId && !hasProduct) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_PRODUCT_ID", result);
    }
    if (!byProduct && !byId) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_UNIQUE_ID", result);
    }
    if (byId && byProduct) {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
        result.SetAttribute(Attribute(ATTR_NAME_OPERATION_FAILURE_REASON,
                                      ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION));
    }
    if (result.IsSuccess()) {
        CheckBufferArguments(result);
    }
    // The range is checked on the 64-bit value, before the delay is scaled to milliseconds further
    // down. The largest accepted value, 4294967 seconds, becomes 4294967000 and still fits 32
    // bits; 4294968 would wrap round to a very short delay.
    if (result.IsSuccess() && HasArgument(ATTR_NAME_RESCAN_DELAY)) {
        int64_t seconds = Common::ParseInt64(GetArgumentText(ATTR_NAME_RESCAN_DELAY));
        if (seconds < 0 || seconds > kLargestRescanDelay) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_RESCAN_DELAY, result);
        }
    }

    // Reset and hot-plug disabling are both on when their argument is absent. Once the argument is
    // given, only its TRUE value keeps them on.
    const bool reset = !HasArgument(ATTR_NAME_RESET_SEP) ||
                       ArgumentEquals(ATTR_NAME_RESET_SEP, ATTR_VALUE_RESET_SEP_TRUE);
    const bool disableHotplug =
        !HasArgument(ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ||
        ArgumentEquals(ATTR_NAME_DISABLE_HOTPLUG_EVENTS, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);
    const bool serial = !ArgumentEquals(ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_PARALLEL);
    std::string productKey = kUnknown;

    // Choice of SEPs.
    std::vector<DevicePtr> chosen;
    if (result.IsSuccess() && byProduct) {
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Criterion(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP));
        Core::DeviceFinder::DeviceList found;
        finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
        for (auto it = found.Begin(); it != found.End(); ++it) {
            // The argument may be either the product id the SEP reports or its key in the flash
            // product table, so both are compared.
            if ((*it)->AttributeEquals(ATTR_NAME_PRODUCT_ID, productArgument) ||
                FlashProductKeyFor(*it) == productArgument) {
                chosen.push_back(*it);
            }
        }
        if (!chosen.empty()) {
            // The key of the first match stands for the whole run: it decides the pause, the sort
            // order, the batch size and whether SEPs are reset.
            productKey = FlashProductKeyFor(chosen.front());
        }
    } else if (result.IsSuccess() && byId) {
        // Walks the raw argument list because the unique id may occur several times, once per SEP
        // to flash. The first id that matches no SEP fails the result and ends the loop, and then
        // none of the SEPs already found is flashed. The product key is that of the last SEP
        // found.
        for (auto it = ArgumentsBegin(); it != ArgumentsEnd() && result.IsSuccess(); ++it) {
            if (it->first != Core::DeviceOperation::ACTION_ARGUMENT ||
                it->second.first != ATTR_NAME_UNIQUE_ID) {
                continue;
            }
            Core::DeviceFinder finder(self);
            finder.AddAttribute(Criterion(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP));
            finder.AddAttribute(Attribute(ATTR_NAME_UNIQUE_ID, it->second.second));
            DevicePtr sep = finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
            if (sep) {
                chosen.push_back(sep);
                productKey = FlashProductKeyFor(sep);
            } else {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_UNIQUE_ID", result);
            }
        }
    }
    // Without a known key there is no controller pause, no use of the rescan delay argument, no
    // sorting and no reset; the downloads themselves can still run.
    const bool keyKnown = productKey != kUnknown;

    // By default one batch holds all chosen SEPs. An explicit limit wins over the 8 used for
    // reset-option products. Only the parallel path reads this value.
    uint16_t batchSize = static_cast<uint16_t>(chosen.size());
    if (HasArgument(ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE)) {
        Common::ParseDecimalUInt16(GetArgumentText(ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE), batchSize);
    } else if (IsProductIn(ResetOptionProducts(), productKey)) {
        batchSize = 8;
    }

    if (result.IsSuccess() && keyKnown && viaController) {
        Pause(bmic, disableHotplug);
    }

    Workers workers;
    if (result.IsSuccess()) {
        FlashProductInfo record = PresetRecord();
        if (!chosen.empty()) {
            // One record serves every worker of this run. It is looked up from the first SEP
            // before sorting, so the sort cannot change which SEP supplies it.
            LookupFlashProductInfo(chosen.front(), record);
        }
        // The address is a number that stands for memory in this process. The image is not copied
        // here, so the caller's buffer must stay valid and unchanged until this call returns.
        const uint8_t* image = reinterpret_cast<const uint8_t*>(
            static_cast<uintptr_t>(Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS))));
        uint32_t size =
            static_cast<uint32_t>(Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE)));
        if (keyKnown) {
            if (HasArgument(ATTR_NAME_RESCAN_DELAY)) {
                record.rescanDelay = static_cast<uint32_t>(
                    Common::ParseSignedInt(GetArgumentText(ATTR_NAME_RESCAN_DELAY)) * 1000u);
            }
            // Workers are created in the order of `chosen`, so this sort fixes the flash order:
            // blade switches by rising device number, other products by falling box number.
            if (record.sortMode > 1) {
                if (IsProductIn(BladeSwitchProducts(), productKey)) {
                    SortSEPs(chosen, ATTR_NAME_DEVICE_NUMBER, true);
                } else {
                    SortSEPs(chosen, ATTR_NAME_BOX, false);
                }
            }
        }
        for (const DevicePtr& sep : chosen) {
            // A SEP without a product table entry, or below the minimum revision, is left out
            // without an error. If that removes every SEP, the operation still ends as a success.
            if (!HasFlashProductInfo(sep) || !MeetsMinimumSEPRevision(sep)) {
                continue;
            }
            SEPFlashThreadable* worker = MakeWorker(record, sep, productKey, image, size, route);
            if (worker != nullptr) {
                workers.list.PushBack(worker);
            }
        }
        const bool skipRescan = SkipsRescan(device, viaController);
        if (serial) {
            if (!FlashSEPsSerially(workers.list, record, productKey, scsi, reset, viaController,
                                   skipRescan)) {
                GatherFailures(workers.list, result);
            }
        } else {
            FlashSEPsInParallel(workers.list, record, productKey, scsi, reset, viaController,
                                skipRescan, batchSize, result);
        }
    }

    // Reached after failed downloads as well, since workers keep their failures in their results.
    // The workers are freed only when the function returns, after this resume.
    if (keyKnown && viaController) {
        Resume(bmic);
    }
    return result;
}

void WriteFlashSEPFirmware::CheckBufferArguments(Core::OperationReturn& result) {
    if (!HasArgument(ATTR_NAME_BUFFER_SIZE)) {
        return;
    }
    // The size is parsed as 64 bits so that the range check sees the real number. 4294967297 is
    // refused here, whereas cut to 32 bits it would pass as 1. The callers' later 32-bit
    // conversion relies on this check.
    if (!ImageSizeFits(Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_SIZE)))) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
    } else if (HasArgument(ATTR_NAME_BUFFER_ADDRESS) &&
               Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS)) == 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS, result);
    }
}

// Finishes one SEP completely, including its wait, before it starts the next. A failure does not
// end the loop, so the return value only says whether some worker failed; the details stay in the
// workers for GatherFailures.
bool WriteFlashSEPFirmware::FlashSEPsSerially(WorkerList& workers, const FlashProductInfo& record,
                                              const std::string& productKey,
                                              Interface::SysMod::SCSIDevice* scsi, bool reset,
                                              bool viaController, bool skipRescan) {
    Common::Log().Printf(2, "Serial flash started");
    bool allGood = true;
    for (auto it = workers.Begin(); it != workers.End(); ++it) {
        SEPFlashThreadable& worker = **it;
        // A stop asked by the engine (its time budget ran out) starts no
        // further SEP; the one downloading before it has finished.
        if (IsFlashStopRequested()) {
            // Each remaining worker passes through here and is marked failed, so the SEPs that
            // were not started appear in the failure list instead of passing as flashed.
            worker.RecordFailure(ATTR_VALUE_STATUS_FAILURE);
            NoteProcessorNotStarted(worker.UniqueId());
            allGood = false;
            continue;
        }
        // From here each way through the loop body reaches exactly one ResumeActivity: either the
        // early one, when no reset is due, or the one directly after Reset.
        worker.PauseActivity();
        worker.Flash();
        const bool sentWhole = worker.Result().IsSuccess();
        if (!sentWhole) {
            allGood = false;
        }
        // Each SEP's own outcome decides its activation: another SEP's failure
        // must not leave a good download unactivated.
        if (productKey == kUnknown || !reset || !record.NeedsResetAfterFlash(worker.Result())) {
            worker.ResumeActivity();
            continue;
        }
        if (IsProductIn(ResetOptionProducts(), productKey)) {
            Platform::Sleep(kResetOptionPauseMs);
        }
        worker.Reset();
        worker.ResumeActivity();
        Common::Log().Printf(2, "Waiting for the SEP to come back online after reset");
        // The delay is in milliseconds and is spent once per reset SEP. With a delay argument of
        // 30, ten such SEPs add 300 seconds of waiting to a serial run.
        Platform::Sleep(record.rescanDelay);
        if (viaController) {
            if (!skipRescan) {
                Rescan(scsi);
            }
            worker.Rediscover();
        }
        NoteWhenActivationFailed(worker, sentWhole);
        // Checked again because Reset or Rediscover may have failed a worker whose download was
        // good.
        if (!worker.Result().IsSuccess()) {
            allGood = false;
        }
    }
    return allGood;
}

void WriteFlashSEPFirmware::FlashSEPsInParallel(WorkerList& workers, const FlashProductInfo& record,
                                                const std::string& productKey,
                                                Interface::SysMod::SCSIDevice* scsi, bool reset,
                                                bool viaController, bool skipRescan,
                                                uint16_t batchSize, Core::OperationReturn& result) {
    namespace Sync = Common::Synchronization;
    Common::Log().Printf(2, "Parallel flash started");
    // `holders` owns every handle until the function ends, while `threads` lists only those still
    // to be joined. Reserving room up front means that emplace_back does not need to allocate, so
    // it cannot throw while earlier threads are running.
    std::vector<std::unique_ptr<Sync::ThreadHandle>> holders;
    Common::list<Sync::ThreadHandle*> threads;
    holders.reserve(workers.Size()); // before any thread runs
    unsigned number = 0;
    for (auto it = workers.Begin(); it != workers.End(); ++it) {
        ++number;
        // A thread that cannot start, for want of a thread or of memory, is
        // its SEP's failure (StartThread marks the worker failed): the SEP
        // was not flashed.
        Sync::ThreadHandle* holder = new (std::nothrow) Sync::ThreadHandle();
        if (holder == nullptr) {
            (*it)->Failed();
            continue;
        }
        holders.emplace_back(holder);
        Sync::StartThread(*holder, **it);
        const Sync::ThreadRecord* started = holder->Record();
        // Only a thread that really started goes on the join list. If adding it fails, it is
        // joined on the spot, because no later JoinAll would know of it.
        if (started != nullptr && started->handle != nullptr) {
            try {
                Sync::Add(threads, holder);
            } catch (...) {
                holder->Join(); // never left running on a worker this call frees
            }
        }
        // Joining at each multiple of batchSize bounds how many downloads run at once. With 20
        // workers and a batch of 8, it waits after the 8th and the 16th, and the JoinAll after the
        // loop takes the last 4. The test for 0 also keeps the remainder from dividing by zero.
        // Clearing the list keeps finished threads from being joined again.
        if (batchSize != 0 && number % batchSize == 0) {
            Sync::JoinAll(threads);
            Sync::Clear(threads);
        }
    }
    Sync::JoinAll(threads);
    Sync::Clear(threads);
    // Safe to read the results only now that all threads are joined. This gathering is the final
    // one when no SEP needs a reset.
    GatherFailures(workers, result);

    // Only the SEPs whose own download calls for it are activated.
    std::vector<bool> resets;
    // Both vectors are indexed by the worker's position in the list. They keep the state right
    // after the downloads, since the resets below may change the results they were taken from.
    std::vector<bool> sentWhole;
    bool anyReset = false;
    for (auto it = workers.Begin(); it != workers.End(); ++it) {
        bool needs = productKey != kUnknown && reset && record.NeedsResetAfterFlash((*it)->Result());
        resets.push_back(needs);
        sentWhole.push_back((*it)->Result().IsSuccess());
        anyReset = anyReset || needs;
    }
    if (!anyReset) {
        for (auto it = workers.Begin(); it != workers.End(); ++it) {
            (*it)->ResumeActivity();
        }
        return;
    }
    // One pause covers all the SEPs, unlike the serial path, which pauses before each reset.
    if (IsProductIn(ResetOptionProducts(), productKey)) {
        Platform::Sleep(kResetOptionPauseMs);
    }
    size_t index = 0;
    // All resets go out before the single wait, so the SEPs restart side by side: ten SEPs with a
    // 30 second delay cost about 30 seconds here, not 300. Workers that need no reset still have
    // their activity resumed.
    for (auto it = workers.Begin(); it != workers.End(); ++it, ++index) {
        if (resets[index]) {
            (*it)->Reset();
        }
        (*it)->ResumeActivity();
    }
    Common::Log().Printf(2, "Waiting for the SEP to come back online after reset");
    Platform::Sleep(record.rescanDelay);
    if (!skipRescan) {
        Rescan(scsi);
    }
    index = 0;
    for (auto it = workers.Begin(); it != workers.End(); ++it, ++index) {
        if (resets[index] && viaController) {
            (*it)->Rediscover();
        }
        NoteWhenActivationFailed(**it, sentWhole[index]);
    }
    // The list is built anew from the final results. Failed downloads are picked up again together
    // with failed activations, so no worker is listed twice.
    result = Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    GatherFailures(workers, result);
}

Core::OperationReturn WriteFlashSEPFirmware::FlashOneSEPFromFile(Schema::SEP& sep) {
    return FlashOneSEP(sep, true);
}

Core::OperationReturn WriteFlashSEPFirmware::FlashOneSEPFromBuffer(Schema::SEP& sep) {
    return FlashOneSEP(sep, false);
}

// Runs one worker on the calling thread. Unlike the coordinator path, it polls for the SEP after a
// reset instead of sleeping for the record's delay, and it sends no rescan.
Core::OperationReturn WriteFlashSEPFirmware::FlashOneSEP(Schema::SEP& sep, bool readFile) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (readFile && !HasArgument(ATTR_NAME_FIRMWARE_FILE_NAME)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_FIRMWARE_FILE_NAME, result);
    }
    if (!readFile) {
        if (!HasArgument(ATTR_NAME_BUFFER_ADDRESS)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_ADDRESS, result);
        }
        if (!HasArgument(ATTR_NAME_BUFFER_SIZE)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE, result);
        }
        if (result.IsSuccess()) {
            CheckBufferArguments(result);
        }
    }
    DevicePtr self = sep.GetSharedThis();
    const SepRoute route = RouteOf(FindOwningController(self));
    const bool behindAdapter = route != SepRoute::ArrayController;
    const bool reset = !HasArgument(ATTR_NAME_RESET_SEP) ||
                       ArgumentEquals(ATTR_NAME_RESET_SEP, ATTR_VALUE_RESET_SEP_TRUE);
    const bool disableHotplug =
        !HasArgument(ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ||
        ArgumentEquals(ATTR_NAME_DISABLE_HOTPLUG_EVENTS, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);

    // The SEP passes controller commands up to its array controller.
    BMICDevice* forward = &sep;
    // Kept in a variable because `result` may turn into a failure during the flash, and the resume
    // at the end must depend on whether the pause was sent, not on how the flash went.
    const bool paused = result.IsSuccess() && !behindAdapter;
    if (paused) {
        Pause(forward, disableHotplug);
    }
    if (result.IsSuccess()) {
        // Owns the bytes read from the file. It is declared outside the worker's block so that the
        // image is still there when the worker is destroyed.
        std::unique_ptr<Platform::BYTE[]> fileImage;
        const uint8_t* image = nullptr;
        uint32_t size = 0;
        if (readFile) {
            Platform::DWORD read = 0;
            // The size is tested only after a successful read, so that a read error is not
            // overwritten by a complaint about the size.
            if (ReadFirmwareFile(GetArgumentText(ATTR_NAME_FIRMWARE_FILE_NAME), read, fileImage,
                                 result) &&
                !ImageSizeFits(read)) {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_FIRMWARE_FILE_NAME,
                                    result);
            }
            image = fileImage.get();
            size = read;
        } else {
            image = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(
                Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS))));
            size = static_cast<uint32_t>(Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE)));
        }
        // A SEP without a table entry or below the minimum revision is passed over, and the result
        // stays a success although nothing was sent.
        if (result.IsSuccess() && HasFlashProductInfo(self) && MeetsMinimumSEPRevision(self)) {
            std::string key = FlashProductKeyFor(self);
            FlashProductInfo record = PresetRecord();
            LookupFlashProductInfo(self, record);
            Common::Log().Printf(2, "Flash started");
            std::unique_ptr<SEPFlashThreadable> worker(
                MakeWorker(record, self, key, image, size, route));
            // Only kModeEF workers go through reset and wait here; the other modes end after their
            // download. A null worker skips both branches and leaves the result as it was.
            if (worker && record.downloadMode == kModeEF) {
                worker->PauseActivity();
                worker->Flash();
                result = worker->Result();
                const bool sentWhole = result.IsSuccess();
                if (reset) {
                    // Captures `result` by reference, so each call judges the latest outcome: the
                    // download's before the reset, and the reset's after it.
                    auto flashError = [&result] {
                        return result.AttributeEquals(ATTR_NAME_STATUS,
                                                      ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
                    };
                    if (result.IsSuccess() || flashError()) {
                        worker->Reset();
                        result = worker->Result();
                    }
                    // A successful reset is waited for only behind an array controller. A flash
                    // error is waited for on every route, since the SEP was reset in that case
                    // too.
                    if ((!behindAdapter && result.IsSuccess()) || flashError()) {
                        Common::Log().Printf(2, "Waiting for the SEP to come back online after reset");
                        WaitForSEP(*worker);
                        result = worker->Result();
                    }
                }
                NoteWhenActivationFailed(*worker, sentWhole);
                // Comes after the wait, so the worker's activity stays paused until the SEP has
                // answered or the time is up. The serial path resumes before its wait.
                worker->ResumeActivity();
            } else if (worker) {
                worker->PauseActivity();
                worker->Flash();
                worker->ResumeActivity();
                result = worker->Result();
            }
        }
    }
    if (paused) {
        Resume(forward);
    }
    return result;
}

} // namespace Operations
