// The simulated machine: PCI storage adapters with their drivers and the
// devices behind them, served by CreateFileA and DeviceIoControl
// (platform/devices/devio.h) once installed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/os_devices/os_devices.h"
#include "platform/sim/reply_script.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/request_log.h"
#include "platform/threads/thread.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

class Machine {
public:
    // Adds an adapter whose OS device path is `path` (e.g. "\\\\.\\Scsi2:").
    std::shared_ptr<Adapter> AddAdapter(DriverKind kind, const std::string& path);
    const std::vector<std::shared_ptr<Adapter>>& Adapters() const { return adapters_; }
    // Takes the adapter of the path (compared without regard to letter case)
    // out of the machine, as when it is unplugged; false when there is none.
    // Handles opened on it keep it answering.
    bool RemoveAdapter(const std::string& path);
    // The adapter of a path, compared without regard to letter case; null if none.
    std::shared_ptr<Adapter> FindAdapter(const std::string& path) const;

    // A copy of the request log, oldest first: the latest `entries` opens and
    // requests (kDefaultLogEntries), each with the first `payloadBytes`
    // (kDefaultPayloadCapture) of its input and data-out; lengths, CDBs,
    // targets and outcomes are always whole. A test that reads more asks for
    // it (kKeepAll keeps every request, or every byte). New limits apply to the requests
    // that follow; a smaller entry limit drops the oldest entries at once.
    std::vector<LoggedRequest> RequestLog() const;
    void ClearRequestLog();
    void SetRequestLogLimits(size_t entries, size_t payloadBytes);

    // The control (DeviceIoControl) requests served since the machine was
    // made (opens not counted), every one counted even when the log has
    // dropped it.
    size_t RequestCount() const;
    // The `request`-th control request (1 for the first) carries the fault;
    // a later call replaces every fault scripted so, 0 removes them.
    void ScriptRequestFault(size_t request, RequestFaultKind kind);
    // One more numbered fault beside those scripted; false (nothing
    // scripted) when the request already carries one.
    bool AddRequestFault(size_t request, RequestFaultKind kind);
    // Whether a scripted request was served and its fault given (a kind
    // the request's driver or target cannot give does not land).
    bool RequestFaultLanded() const;
    bool HasRequestFault() const;
    // The `request`-th control request raises the signal in the process as
    // it arrives, before it is served (on the thread that sends it, so a
    // handler has run when the request goes on); the request is then served
    // as any other. Several can be scripted, beside the fault above; at one
    // request they are raised in the order scripted. A handler must not use
    // the machine: the machine's lock is held.
    void ScriptRequestSignal(size_t request, int signal);

    // From the next control request on, replies come from the script
    // (platform/sim/reply_script.h), one chunk per request.
    void SetReplyScript(const Bytes& script);
    // Chunks of the script used so far.
    size_t ReplyChunksUsed() const;
    // From the next control request on, the devices' replies are written
    // down as a script that gives them back (flags byte 0), until a reply
    // script is set; the script so far.
    void RecordReplies();
    Bytes RecordedReplies() const;

    // From now on `hook` runs when a device changes what its firmware holds
    // while serving a control request (platform/sim/firmware/
    // firmware_changes.h; null: none), at the change itself, and after each
    // control request when a change was made since it last ran. It answers
    // whether the change was kept: false makes the device undo the change
    // and fail the request with a write error. It runs with the machine's
    // lock held, so no request changes the devices meanwhile; it must not
    // call the members that take the lock (it may read `Adapters()` and the
    // devices).
    void OnFirmwareChange(std::function<bool(const Machine&)> hook);

    // The disk the machine's files are on fills after `bytes` of file writes
    // (platform/process/write_failures.h); the library's load settings set
    // that room when they install the machine. False when the disk does not
    // fill.
    void SetDiskFullAfter(uint64_t bytes) {
        diskFills_ = true;
        diskFullAfter_ = bytes;
    }
    bool DiskFullAfter(uint64_t& bytes) const {
        bytes = diskFullAfter_;
        return diskFills_;
    }

    // The library's save of the machine's files at unload fails as an
    // allocation that finds no memory: it throws std::bad_alloc
    // (platform/process/load_settings.h, SaveStateAtUnload).
    void SetAllocationFailureAtUnload() { allocationFailsAtUnload_ = true; }
    bool AllocationFailsAtUnload() const { return allocationFailsAtUnload_; }
    // The library's settings at load fail as an allocation that finds no
    // memory once the description was read (as a large description under an
    // address-space limit does): std::bad_alloc is thrown before the machine
    // is installed, and the library has none (platform/process/load_settings.h).
    void SetAllocationFailureAtLoad() { allocationFailsAtLoad_ = true; }
    bool AllocationFailsAtLoad() const { return allocationFailsAtLoad_; }

    // The thread-th thread the library starts once the machine is installed
    // takes the fault (platform/threads/thread.h, ScriptThreadFault): it
    // cannot start, or finds no memory at its start or as its work begins.
    void ScriptThreadFault(unsigned thread, Platform::ThreadFault fault) {
        threadFault_ = thread;
        threadFaultKind_ = fault;
    }
    bool HasThreadFault() const { return threadFault_ != 0; }
    bool ThreadFaultScripted(unsigned& thread, Platform::ThreadFault& fault) const {
        thread = threadFault_;
        fault = threadFaultKind_;
        return threadFault_ != 0;
    }

    // Canonical text of the whole configuration (adapters, identities,
    // targets and their replies), used to compare machines.
    std::string Describe() const;

    // The OS view: device nodes, OS disks and volumes.
    OsDevices& Os() { return os_; }
    const OsDevices& Os() const { return os_; }

    // Served by CreateFileA / DeviceIoControl: 0 or the OS error. A path is
    // an adapter's, else an OS disk's or volume's.
    DWORD Open(const std::string& path, DWORD access, std::shared_ptr<DeviceDriver>& device);
    // Checks the handle's access against the code's, runs the adapter's
    // driver and logs the request: ERROR_SUCCESS or the OS error.
    DWORD Control(DeviceDriver& device, const std::string& path, DWORD access, DWORD code,
                  const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned);

private:
    mutable std::mutex lock_;
    void Append(LoggedRequest&& entry);
    // Puts the log in order, oldest first, and starts the ring there.
    void UnrollLog();

    std::vector<std::shared_ptr<Adapter>> adapters_;
    std::vector<std::string> foldedPaths_; // adapters' paths in lower case, in order
    // The log, a ring once it holds `logEntries_` entries: the oldest at
    // `logStart_`, overwritten by the next one.
    std::vector<LoggedRequest> log_;
    size_t logStart_ = 0;
    size_t logEntries_ = kDefaultLogEntries;
    size_t payloadCapture_ = kDefaultPayloadCapture;
    OsDevices os_;
    size_t requests_ = 0;
    std::map<size_t, RequestFaultKind> requestFaults_; // by request number
    bool faultLanded_ = false;
    std::vector<std::pair<size_t, int>> signals_; // (request, signal)
    bool replyScripted_ = false;
    ReplyScript replyScript_;
    bool recording_ = false;
    Bytes recorded_;
    std::function<bool(const Machine&)> firmwareChanged_;
    uint64_t firmwareChangesSeen_ = 0;
    bool allocationFailsAtUnload_ = false;
    bool allocationFailsAtLoad_ = false;
    unsigned threadFault_ = 0; // 0: none
    Platform::ThreadFault threadFaultKind_ = Platform::ThreadFault::NotStarted;
    bool diskFills_ = false;
    uint64_t diskFullAfter_ = 0;
};

// The machine that CreateFileA and DeviceIoControl serve. Handles opened on a
// machine keep it alive after it is replaced.
void InstallMachine(std::shared_ptr<Machine> machine);
std::shared_ptr<Machine> InstalledMachine();
// Removes the installed machine: every open then fails with ERROR_FILE_NOT_FOUND.
void UninstallMachine();

} // namespace Sim
} // namespace Platform
