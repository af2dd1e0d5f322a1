/*
 * Serves opens and control requests to simulated devices under one machine lock, with scripted
 * signals, faults and replies mixed in. Open turns a path into a device; Control numbers the
 * request, applies what was scripted for that number, runs the device and lets the firmware hook
 * keep a change. Both normally end by appending to a ring that RequestLog copies out in order.
 * Scripting calls take the same lock, so they fall between requests. A second lock guards the
 * pointer to the installed machine.
 */
#include "platform/sim/machine.h"

#include "platform/process/interrupts.h"
#include "platform/process/process_objects.h"
#include "platform/sim/description/machine_writer.h"
#include "platform/sim/description/xml_element.h"
#include "platform/sim/firmware/firmware_changes.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "platform/threads/clock.h"
#include "platform/devices/devio.h"

namespace Platform {
namespace Sim {

namespace {

// Letter case folded as the "C" locale's tolower does (ASCII letters only).
inline char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(const std::string& text) {
    std::string folded(text);
    for (char& c : folded) {
        c = FoldCase(c);
    }
    return folded;
}

// Whether `path` equals `folded` (already in lower case) without regard to
// letter case.
bool SamePath(const std::string& folded, const std::string& path) {
    if (folded.size() != path.size()) {
        return false;
    }
    for (size_t i = path.size(); i-- > 0;) { // adapter paths differ at their ends
        if (folded[i] != FoldCase(path[i])) {
            return false;
        }
    }
    return true;
}

struct Installed {
    std::mutex lock;
    std::shared_ptr<Machine> machine;
};

Installed& TheInstalled() {
    static Installed* installed = MakeProcessObject<Installed>();
    return *installed;
}

// Whether a handle opened with `access` may send a request of `code`: the
// code's required access bits (read, write) must have been asked for.
} // namespace

// The two vectors must grow and shrink together, since foldedPaths_[i] names adapters_[i]. A path
// added twice is not refused: lookups stop at the first match, so the second answers once the
// first is removed.
std::shared_ptr<Adapter> Machine::AddAdapter(DriverKind kind, const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    adapters_.push_back(std::make_shared<Adapter>(kind, path));
    foldedPaths_.push_back(Folded(path));
    return adapters_.back();
}

bool Machine::RemoveAdapter(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (SamePath(foldedPaths_[i], path)) {
            adapters_.erase(adapters_.begin() + static_cast<std::ptrdiff_t>(i));
            foldedPaths_.erase(foldedPaths_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Takes no lock because Open calls it with lock_ held, and a std::mutex must not be locked again
// by the thread that has it.
std::shared_ptr<Adapter> Machine::FindAdapter(const std::string& path) const {
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (SamePath(foldedPaths_[i], path)) {
            return adapters_[i];
        }
    }
    return nullptr;
}

std::vector<LoggedRequest> Machine::RequestLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<LoggedRequest> log;
    log.reserve(log_.size());
    // The oldest entry is at logStart_, so the tail is copied first and then the front. With a
    // limit of 3 and requests A, B, C, D, the ring holds D, B, C with logStart_ 1, and the copy
    // reads B, C, D.
    log.insert(log.end(), log_.begin() + static_cast<std::ptrdiff_t>(logStart_), log_.end());
    log.insert(log.end(), log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(logStart_));
    return log;
}

void Machine::SetRequestLogLimits(size_t entries, size_t payloadBytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Append adds at the back while there is room, which is in order only when logStart_ is 0.
    // Unrolling also puts the oldest entries at the front, where the erase below takes them.
    UnrollLog();
    logEntries_ = entries;
    payloadCapture_ = payloadBytes;
    if (log_.size() > logEntries_) {
        log_.erase(log_.begin(), log_.end() - static_cast<std::ptrdiff_t>(logEntries_));
    }
}

void Machine::UnrollLog() {
    std::rotate(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(logStart_), log_.end());
    logStart_ = 0;
}

void Machine::Append(LoggedRequest&& entry) {
    // Overwriting the oldest entry makes the next slot the oldest. With a limit of 0 the log stays
    // empty, and the second test keeps the modulo from dividing by 0.
    if (log_.size() < logEntries_) {
        log_.push_back(std::move(entry));
    } else if (!log_.empty()) {
        log_[logStart_] = std::move(entry);
        logStart_ = (logStart_ + 1) % log_.size();
    }
}

void Machine::ClearRequestLog() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
    logStart_ = 0;
}

std::string Machine::Describe() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream out;
    for (const auto& adapter : adapters_) {
        adapter->Describe(out);
    }
    std::vector<XmlElement> os;
    std::string error;
    if (!WriteOsElements(os_, adapters_, os, error)) {
        out << "os: " << error << "\n";
    }
    for (const XmlElement& element : os) {
        WriteXml(out, element);
    }
    return out.str();
}

DWORD Machine::Open(const std::string& path, DWORD access,
                    std::shared_ptr<DeviceDriver>& device) {
    std::lock_guard<std::mutex> guard(lock_);
    LoggedRequest entry;
    entry.tick = TickMilliseconds();
    entry.path = path;
    entry.kind = RequestKind::Open;
    entry.access = access;
    // Adapter paths win over OS paths. A refused open is logged too, but the caller gets no device
    // with it.
    device = FindAdapter(path);
    if (!device) {
        device = os_.Find(path);
    }
    DWORD error = device ? device->Open(access) : ERROR_FILE_NOT_FOUND;
    if (error != ERROR_SUCCESS) {
        device.reset();
    }
    entry.result = error == ERROR_SUCCESS;
    entry.error = error;
    Append(std::move(entry));
    return error;
}

DWORD Machine::Control(DeviceDriver& device, const std::string& path, DWORD access, DWORD code,
                       const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* bytesReturned) {
    std::lock_guard<std::mutex> guard(lock_);
    LoggedRequest entry;
    entry.tick = TickMilliseconds();
    entry.path = path;
    entry.ioControlCode = code;
    entry.payloadCapture = payloadCapture_;
    const uint8_t* input = static_cast<const uint8_t*>(in);
    uint8_t* output = static_cast<uint8_t*>(out);
    DWORD returned = 0;
    DWORD error;
    // Counted before the checks, so a request refused below still uses up its number, and a fault
    // due at that number does not move to the next request.
    ++requests_;
    for (const auto& scripted : signals_) {
        if (scripted.first == requests_) {
            Platform::RaiseStop(scripted.second);
        }
    }
    const auto scriptedFault = requestFaults_.find(requests_);
    const bool faulted = scriptedFault != requestFaults_.end();
    const RequestFaultKind faultKind = faulted ? scriptedFault->second : RequestFaultKind::Failed;
    ActiveReply reply;
    Bytes chunk;
    // A chunk is taken even for a request refused further down, so chunks and requests stay in
    // step. The first byte, modulo kReplyFormCount, picks the form and the rest is the body; an
    // empty chunk leaves the reply at its defaults.
    if (replyScripted_ && replyScript_.Next(chunk)) {
        if (!chunk.empty()) {
            reply.form = static_cast<ReplyForm>(chunk[0] % kReplyFormCount);
            reply.body.assign(chunk.begin() + 1, chunk.end());
        }
    } else {
        reply.empty = replyScripted_ && replyScript_.EmptyAfterEnd();
    }
    reply.record = recording_;
    // The order decides which outcome wins: a bad buffer, then missing access, then a scripted
    // fault, then a scripted Fail reply. A fault due on a request that fails either of the first
    // two does not land.
    if ((input == nullptr && inSize > 0) || (output == nullptr && outSize > 0)) {
        error = ERROR_INVALID_PARAMETER;
    } else {
        if (input != nullptr) {
            entry.requestLength = inSize;
            entry.request.assign(input, input + std::min<size_t>(inSize, payloadCapture_));
        }
        if (!AccessAllows(access, code)) {
            error = ERROR_ACCESS_DENIED;
        } else if (faulted && faultKind == RequestFaultKind::Failed) {
            faultLanded_ = true;
            error = ERROR_IO_DEVICE;
        } else if (faulted && faultKind == RequestFaultKind::Throw) {
            faultLanded_ = true;
            throw std::bad_alloc(); // the request is not logged; the lock is let go
        } else if (!reply.empty && reply.form == ReplyForm::Fail) {
            error = ERROR_IO_DEVICE;
        } else {
            ActiveRequestFault fault{faultKind};
            // The fault and the reply are locals lent to the driver through pointers, so they are
            // withdrawn right after the call. fault.taken then tells whether the fault was given.
            SetActiveRequestFault(faulted ? &fault : nullptr);
            SetActiveReply(replyScripted_ || recording_ ? &reply : nullptr);
            // A device that changed its firmware has it kept at once, so a
            // change that cannot be kept is undone and the request fails.
            const std::function<bool()> keeper = [this] {
                // Marked as seen before the hook runs, so the check after the request does not run
                // the hook again for the same change.
                firmwareChangesSeen_ = FirmwareChanges();
                return firmwareChanged_(*this);
            };
            SetFirmwareKeeper(firmwareChanged_ ? &keeper : nullptr);
            error = device.Control(code, inSize > 0 ? input : nullptr, inSize, output, outSize,
                                    &returned, entry);
            SetFirmwareKeeper(nullptr);
            SetActiveReply(nullptr);
            SetActiveRequestFault(nullptr);
            faultLanded_ = faultLanded_ || fault.taken;
            if (error == ERROR_SUCCESS) {
                uint32_t scripted = returned;
                ApplyRawReply(reply, output, outSize, scripted);
                returned = scripted;
            }
        }
    }
    // Catches changes the keeper was not asked about. The hook's answer is dropped here, as the
    // device's call has ended and error is already set.
    if (firmwareChanged_ && FirmwareChanges() != firmwareChangesSeen_) {
        firmwareChangesSeen_ = FirmwareChanges();
        firmwareChanged_(*this);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = error == ERROR_SUCCESS ? returned : 0;
    }
    // A chunk is a two-byte length, low byte first, then the bytes: a reply of 300 bytes starts 2C
    // 01. A request refused before it reaches the device adds a length of 0, which keeps later
    // chunks lined up with their requests.
    if (recording_) {
        // A reply too long for a chunk is written down as the device's own.
        size_t length = reply.recorded.size() <= 0xFFFF ? reply.recorded.size() : 0;
        recorded_.push_back(static_cast<uint8_t>(length));
        recorded_.push_back(static_cast<uint8_t>(length >> 8));
        recorded_.insert(recorded_.end(), reply.recorded.begin(), reply.recorded.begin() + static_cast<std::ptrdiff_t>(length));
    }
    entry.result = error == ERROR_SUCCESS;
    entry.error = error;
    Append(std::move(entry));
    return error;
}

size_t Machine::RequestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void Machine::ScriptRequestFault(size_t request, RequestFaultKind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    // Clears faults added by AddRequestFault as well. Numbers run from the machine's making, not
    // from this call: after 5 requests the next is 6, and a fault at 5 or less never comes due.
    requestFaults_.clear();
    if (request != 0) {
        requestFaults_[request] = kind;
    }
    faultLanded_ = false;
}

bool Machine::AddRequestFault(size_t request, RequestFaultKind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return request != 0 && requestFaults_.emplace(request, kind).second;
}

void Machine::ScriptRequestSignal(size_t request, int signal) {
    std::lock_guard<std::mutex> guard(lock_);
    signals_.emplace_back(request, signal);
}

bool Machine::RequestFaultLanded() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faultLanded_;
}

void Machine::RecordReplies() {
    std::lock_guard<std::mutex> guard(lock_);
    // Playing and recording exclude each other, so starting one ends the other. The single 0 is
    // the flags byte that the recorded chunks follow.
    replyScripted_ = false;
    recording_ = true;
    recorded_.assign(1, 0);
}

Bytes Machine::RecordedReplies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return recorded_;
}

void Machine::SetReplyScript(const Bytes& script) {
    std::lock_guard<std::mutex> guard(lock_);
    recording_ = false;
    replyScripted_ = true;
    replyScript_ = ReplyScript(script);
}

size_t Machine::ReplyChunksUsed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return replyScript_.Used();
}

bool Machine::HasRequestFault() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !requestFaults_.empty();
}

void Machine::OnFirmwareChange(std::function<bool(const Machine&)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    firmwareChanged_ = std::move(hook);
    firmwareChangesSeen_ = FirmwareChanges();
}

void InstallMachine(std::shared_ptr<Machine> machine) {
    std::lock_guard<std::mutex> guard(TheInstalled().lock);
    // The machine replaced is released with this lock held; if this was its last owner, its
    // destructor must not call the functions here, which take the same lock.
    TheInstalled().machine = std::move(machine);
}

std::shared_ptr<Machine> InstalledMachine() {
    std::lock_guard<std::mutex> guard(TheInstalled().lock);
    return TheInstalled().machine;
}

void UninstallMachine() {
    InstallMachine(nullptr);
}

} // namespace Sim
} // namespace Platform
