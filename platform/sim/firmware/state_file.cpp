#include "platform/sim/firmware/state_file.h"

#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace Sim {

namespace {

// One writer at a time: the temporary file's name is the path's. A mutex
// is set up before any code runs and has nothing to undo, so the save at
// unload may use it while static objects go.
std::mutex writing;
static_assert(std::is_trivially_destructible<std::mutex>::value, "the mutex outlives static destruction");

bool WriteAll(int descriptor, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

bool WriteStateFile(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> guard(writing);
    const std::string temporary = path + kStateFileTemporarySuffix;
    // A fresh file each time (one left by a process killed before it was
    // removed holds an old text): truncating one would make the file system
    // write its blocks out at close.
    ::unlink(temporary.c_str());
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return false;
    }
    bool written = WriteAll(descriptor, text);
    written = ::close(descriptor) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Exchanging the two names puts the new text in place as a rename over
    // the file would, in one step, without the write-out some file systems
    // (ext4) force on a rename that replaces a file; the old text, now under
    // the temporary name, is removed. Where the file does not exist yet, or
    // the file system cannot exchange, a plain rename (which refuses to put a
    // file over a folder).
    struct stat held {};
    const bool heldFile = ::lstat(path.c_str(), &held) == 0 && S_ISREG(held.st_mode);
    if (heldFile &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    if (std::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

void KeepStateFile(Machine& machine, const std::string& path) {
    struct Kept {
        explicit Kept(const Machine& machine) : text(machine) {}
        std::string path;
        FirmwareStateText text;
        std::string written;
    };
    auto kept = std::make_shared<Kept>(machine);
    kept->path = path;
    kept->written = kept->text.Text(machine);
    // Runs with the machine's lock held: one request at a time.
    machine.OnFirmwareChange([kept](const Machine& changed) {
        std::string text = kept->text.Text(changed);
        if (text != kept->written && WriteStateFile(kept->path, text)) {
            kept->written = std::move(text);
        }
    });
}

} // namespace Sim
} // namespace Platform
