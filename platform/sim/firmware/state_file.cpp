#include "platform/sim/firmware/state_file.h"

#include "platform/host_files.h"

#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/process/write_failures.h"
#include "platform/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace Sim {

namespace {

bool WriteWhole(const std::string& path, const std::string& text) {
    // A fresh file each time, of a name no other writer uses: truncating one
    // would make the file system write its blocks out at close. A name that
    // is taken (left by a killed process of the same id) is passed over,
    // never opened.
    std::string temporary;
    int descriptor = -1;
    if (!CreateUnderOwnName(
            StateFileTemporaryStem(path),
            [&descriptor](const std::string& candidate) {
                descriptor = ::open(candidate.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | HostFiles::kNoInherit | HostFiles::kBinary, 0644);
                return descriptor >= 0;
            },
            temporary)) {
        return false;
    }
    const bool written = WriteWithinRoom(descriptor, text.data(), text.size());
    int error = errno;
    if (::close(descriptor) != 0 && written) {
        error = errno;
    } else if (written) {
        error = 0;
    }
    if (error != 0) {
        // No half file: the temporary one that could not be written goes.
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // In one step (platform/host_files.h); the old text, when the two names
    // were exchanged, is removed.
    bool exchanged = false;
    if (HostFiles::PutInPlace(temporary, path, exchanged)) {
        if (exchanged) {
            ::unlink(temporary.c_str());
        }
        return true;
    }
    const int renameError = errno;
    ::unlink(temporary.c_str());
    errno = renameError;
    return false;
}

} // namespace

bool WriteStateFile(const std::string& path, const std::string& text) {
    if (WriteWhole(path, text)) {
        return true;
    }
    NoteWriteFailure(path, errno);
    return false;
}

std::function<bool()> KeepStateFile(Machine& machine, const std::string& path,
                                    std::function<bool()> mayWrite) {
    struct Kept {
        explicit Kept(const Machine& machine) : text(machine) {}
        std::string path;
        FirmwareStateText text;
        std::string written;
        std::function<bool()> mayWrite;
        std::atomic<bool> behind{false}; // a change passed over is not in the file yet
    };
    auto kept = std::make_shared<Kept>(machine);
    kept->path = path;
    kept->written = kept->text.Text(machine);
    kept->mayWrite = std::move(mayWrite);
    // Runs with the machine's lock held: one request at a time.
    machine.OnFirmwareChange([kept](const Machine& changed) {
        if (kept->mayWrite && !kept->mayWrite()) {
            kept->behind = true;
            return true; // the next change the process may write carries this one too
        }
        std::string text = kept->text.Text(changed);
        if (text == kept->written) {
            kept->behind = false;
            return true;
        }
        if (!WriteStateFile(kept->path, text)) {
            return false; // the device undoes the change: the file holds what it holds
        }
        kept->written = std::move(text);
        kept->behind = false;
        return true;
    });
    return [kept] { return !kept->behind.load(); };
}

} // namespace Sim
} // namespace Platform
