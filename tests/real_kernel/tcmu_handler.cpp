// Serves the enclosure processors of machine descriptions to a Linux kernel
// through TCMU user backstores: the kernel's target core puts each SCSI
// command of a backstore's LUN in a ring shared through a UIO device, and
// this program answers it from the simulated device (ScsiTarget::Execute),
// so the guest's sg and ses drivers see real enclosure devices. A device's
// firmware lives in this process: a flash is seen by every later command
// until the program ends.
//
//   vask-tcmu-handler --machine FILE --uio NAME [--serve NAME=FILE]...
//                     [--delay OPCODE:MS [--until-abort]] [--mark FILE]
//                     [--hold OPCODE:NTH:MS]... [--images DIR]
//
// --machine FILE --uio NAME  the backstore NAME served by the first SCSI
//               device of the description FILE (an enclosure processor, or a
//               disk), its UIO device found by the name the kernel gives it
//               ("tcm-user/0/NAME/..." in /sys/class/uio/uioN/name)
// --serve NAME=FILE  one more backstore and its device (as many as given)
// --delay O:MS  the first command of opcode O is answered only after MS
//               milliseconds (past the sender's time-out, or while the test
//               takes the LUN away)
// --until-abort the wait ends as soon as the kernel aborts that command (a
//               task-management entry in the ring names it: its time-out
//               passed), MS at most
// --mark FILE   written when that command (or a held one) arrives, before
//               the wait
// --hold O:N:MS the N-th command of opcode O to each backstore (1 the first)
//               is answered only after MS milliseconds, as a processor that
//               writes a chunk to its flash or activates its image; several
//               may be given
// --images DIR  on its end, each processor's running image, as it was
//               downloaded, is written to DIR/NAME.image (none: no file)
//
// Each WRITE BUFFER is logged ("NAME write buffer mode M offset O length
// L"), so that a command carried out twice shows. SIGUSR1 arms a unit
// attention (29h/00h, as after a power-on) for each device's next command.
// It ends on SIGTERM or SIGINT. Ring entries of task management (an abort,
// a reset) are passed over: a command is answered once, whatever happened
// to it meanwhile.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

// The UIO header the TCMU header includes declares its own struct iovec,
// which clashes with the C library's: keep it out and use the library's.
// The header's inline helpers are C (an integer returned as an enum), which
// C++ takes only with -fpermissive (CMakeLists.txt).
#include <sys/uio.h>
#define __LINUX_UIO_H
#include <linux/target_core_user.h>

#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/scsi_target.h"

namespace {

using Platform::Sim::Bytes;
using Platform::Sim::DataDirection;
using Platform::Sim::ScsiCommand;
using Platform::Sim::ScsiReply;

volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t attentionAsked = 0;

void Stop(int) { stopping = 1; }
void AskAttention(int) { attentionAsked = 1; }

struct Hold {
    int opcode = -1;
    unsigned nth = 1;
    long milliseconds = 0;
};

struct Served {
    std::string uio;
    std::string machine;
};

struct Options {
    std::string machine;
    std::string uio;
    std::vector<Served> more;
    int delayOpcode = -1;
    long delayMilliseconds = 0;
    bool untilAbort = false;
    std::string mark;
    std::vector<Hold> holds;
    std::string images;
};

void Usage() {
    std::fprintf(stderr, "usage: vask-tcmu-handler --machine FILE --uio NAME [--serve NAME=FILE]... "
                         "[--delay OPCODE:MS [--until-abort]] [--mark FILE] [--hold OPCODE:NTH:MS]... "
                         "[--images DIR]\n");
}

// "O:N:MS" (each a number; the opcode may be hex).
bool ParseHold(const std::string& value, Hold& hold) {
    char* end = nullptr;
    unsigned long opcode = std::strtoul(value.c_str(), &end, 0);
    if (end == value.c_str() || *end != ':' || opcode > 0xFF) {
        return false;
    }
    const char* nth = end + 1;
    unsigned long count = std::strtoul(nth, &end, 10);
    if (end == nth || *end != ':' || count == 0) {
        return false;
    }
    const char* milliseconds = end + 1;
    long delay = std::strtol(milliseconds, &end, 10);
    if (end == milliseconds || *end != '\0' || delay < 0) {
        return false;
    }
    hold.opcode = static_cast<int>(opcode);
    hold.nth = static_cast<unsigned>(count);
    hold.milliseconds = delay;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--until-abort") {
            options.untilAbort = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        std::string value = argv[++i];
        if (option == "--machine") {
            options.machine = value;
        } else if (option == "--uio") {
            options.uio = value;
        } else if (option == "--mark") {
            options.mark = value;
        } else if (option == "--images") {
            options.images = value;
        } else if (option == "--serve") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
                return false;
            }
            options.more.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == "--hold") {
            Hold hold;
            if (!ParseHold(value, hold)) {
                return false;
            }
            options.holds.push_back(hold);
        } else if (option == "--delay") {
            char* end = nullptr;
            unsigned long opcode = std::strtoul(value.c_str(), &end, 0);
            if (end == value.c_str() || *end != ':' || opcode > 0xFF) {
                return false;
            }
            const char* milliseconds = end + 1;
            long delay = std::strtol(milliseconds, &end, 10);
            if (end == milliseconds || *end != '\0' || delay < 0) {
                return false;
            }
            options.delayOpcode = static_cast<int>(opcode);
            options.delayMilliseconds = delay;
        } else {
            return false;
        }
    }
    return !options.machine.empty() && !options.uio.empty();
}

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The UIO device whose name is the kernel's for the backstore NAME:
// "tcm-user/<hba>/NAME/<handler>/<config>". Empty when there is none.
std::string FindUio(const std::string& backstore) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/sys/class/uio"), closedir);
    if (!folder) {
        return std::string();
    }
    while (dirent* entry = readdir(folder.get())) {
        std::string device = entry->d_name;
        if (device.compare(0, 3, "uio") != 0) {
            continue;
        }
        std::string name = FirstLine("/sys/class/uio/" + device + "/name");
        if (name.compare(0, 9, "tcm-user/") != 0) {
            continue;
        }
        size_t start = name.find('/', 9);
        if (start == std::string::npos) {
            continue;
        }
        size_t end = name.find('/', start + 1);
        if (name.substr(start + 1, end - start - 1) == backstore) {
            return device;
        }
    }
    return std::string();
}

// Whether the host's data goes out with the command. SPC and SBC give each
// opcode one direction; the ring does not say it, so the processor's
// commands that carry data out are named here.
bool CarriesDataOut(uint8_t opcode) {
    switch (opcode) {
    case 0x15: // MODE SELECT(6)
    case 0x1D: // SEND DIAGNOSTIC
    case 0x3B: // WRITE BUFFER
    case 0x4C: // LOG SELECT
    case 0x55: // MODE SELECT(10)
    case 0xA4: // MAINTENANCE OUT
        return true;
    default:
        return false;
    }
}

size_t CdbLength(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 0;
    }
}

// The kernel gives each buffer as an offset from the start of the mapping.
uint64_t Offset(const iovec& buffer) { return reinterpret_cast<uint64_t>(buffer.iov_base); }

class Ring {
public:
    Ring(uint8_t* base, size_t size) : base_(base), size_(size) {}

    tcmu_mailbox* Mailbox() const { return reinterpret_cast<tcmu_mailbox*>(base_); }

    // The bytes at an offset the kernel gave, when `length` of them lie
    // within the mapping.
    uint8_t* At(uint64_t offset, size_t length) const {
        if (offset > size_ || length > size_ - offset) {
            return nullptr;
        }
        return base_ + offset;
    }

private:
    uint8_t* base_;
    size_t size_;
};

class Handler {
public:
    Handler(const Options& options, const std::string& name, Platform::Sim::ScsiTarget& device, const Ring& ring)
        : options_(options), name_(name), device_(device), ring_(ring) {}

    // Answers every command between the ring's tail and head; whether any
    // entry was taken.
    bool Serve() {
        tcmu_mailbox* mailbox = ring_.Mailbox();
        uint32_t head = __atomic_load_n(&mailbox->cmd_head, __ATOMIC_ACQUIRE);
        uint32_t tail = mailbox->cmd_tail;
        bool served = false;
        while (tail != head && !stopping) {
            uint32_t length = 0;
            tcmu_cmd_entry* entry = EntryAt(tail, length);
            if (entry == nullptr) {
                std::fprintf(stderr, "vask-tcmu-handler: a ring entry outside the ring\n");
                stopping = 1;
                break;
            }
            tail = (tail + length) % mailbox->cmdr_size;
            if (tcmu_hdr_get_op(entry->hdr.len_op) == TCMU_OP_CMD) {
                Answer(*entry, length, tail);
            }
            __atomic_store_n(&mailbox->cmd_tail, tail, __ATOMIC_RELEASE);
            served = true;
        }
        return served;
    }

private:
    // The entry at a position of the command ring and its length; null when
    // it does not lie within the ring.
    tcmu_cmd_entry* EntryAt(uint32_t position, uint32_t& length) const {
        const tcmu_mailbox* mailbox = ring_.Mailbox();
        const auto* header = reinterpret_cast<const tcmu_cmd_entry_hdr*>(
            ring_.At(mailbox->cmdr_off + position, sizeof(tcmu_cmd_entry_hdr)));
        length = header == nullptr ? 0 : tcmu_hdr_get_len(header->len_op);
        if (length == 0 || length > mailbox->cmdr_size) {
            return nullptr;
        }
        return reinterpret_cast<tcmu_cmd_entry*>(ring_.At(mailbox->cmdr_off + position, length));
    }

    // Whether the kernel has aborted the command: a task-management entry
    // naming it between `position` and the ring's head.
    bool Aborted(uint16_t command, uint32_t position) const {
        const tcmu_mailbox* mailbox = ring_.Mailbox();
        uint32_t head = __atomic_load_n(&mailbox->cmd_head, __ATOMIC_ACQUIRE);
        while (position != head) {
            uint32_t length = 0;
            tcmu_cmd_entry* entry = EntryAt(position, length);
            if (entry == nullptr) {
                return false;
            }
            if (tcmu_hdr_get_op(entry->hdr.len_op) == TCMU_OP_TMR &&
                length >= sizeof(tcmu_tmr_entry)) {
                const auto* tmr = reinterpret_cast<const tcmu_tmr_entry*>(entry);
                uint32_t named = std::min<uint32_t>(
                    tmr->cmd_cnt, (length - sizeof(tcmu_tmr_entry)) / sizeof(uint16_t));
                for (uint32_t k = 0; k < named; ++k) {
                    if (tmr->cmd_ids[k] == command) {
                        return true;
                    }
                }
            }
            position = (position + length) % mailbox->cmdr_size;
        }
        return false;
    }

    // Answers the command of a ring entry of `length` bytes; the entries
    // after it start at `next`.
    void Answer(tcmu_cmd_entry& entry, uint32_t length, uint32_t next) {
        if (length < offsetof(tcmu_cmd_entry, req.iov)) {
            entry.hdr.uflags |= TCMU_UFLAG_UNKNOWN_OP;
            return;
        }
        const uint8_t* first = ring_.At(entry.req.cdb_off, 1);
        size_t cdbLength = first == nullptr ? 0 : CdbLength(first[0]);
        const uint8_t* cdb = cdbLength == 0 ? nullptr : ring_.At(entry.req.cdb_off, cdbLength);
        size_t vectors = offsetof(tcmu_cmd_entry, req.iov);
        bool inRing = cdb != nullptr &&
                      entry.req.iov_cnt <= (length - vectors) / sizeof(iovec);
        std::vector<iovec> buffers;
        for (uint32_t k = 0; inRing && k < entry.req.iov_cnt; ++k) {
            const iovec& buffer = entry.req.iov[k];
            inRing = ring_.At(Offset(buffer), buffer.iov_len) != nullptr;
            buffers.push_back(buffer);
        }
        if (!inRing) {
            entry.hdr.uflags |= TCMU_UFLAG_UNKNOWN_OP;
            return;
        }
        ScsiCommand command;
        command.cdb.assign(cdb, cdb + cdbLength);
        size_t total = 0;
        for (const iovec& buffer : buffers) {
            total += buffer.iov_len;
        }
        if (total > 0 && CarriesDataOut(cdb[0])) {
            command.direction = DataDirection::Out;
            for (const iovec& buffer : buffers) {
                const uint8_t* data = ring_.At(Offset(buffer), buffer.iov_len);
                command.dataOut.insert(command.dataOut.end(), data, data + buffer.iov_len);
            }
        } else if (total > 0) {
            command.direction = DataDirection::In;
            command.dataInLength = total;
        }
        Wait(cdb[0], entry.hdr.cmd_id, next);
        HoldIfAsked(cdb[0]);
        if (cdb[0] == 0x3B && cdbLength == 10) {
            std::fprintf(stderr, "vask-tcmu-handler: %s write buffer mode 0x%02X offset %u length %u\n",
                         name_.c_str(), cdb[1] & 0x1F, (cdb[3] << 16) | (cdb[4] << 8) | cdb[5],
                         (cdb[6] << 16) | (cdb[7] << 8) | cdb[8]);
        }
        ScsiReply reply = device_.Execute(command);
        size_t read = 0;
        if (command.direction == DataDirection::In) {
            for (const iovec& buffer : buffers) {
                if (read >= reply.data.size()) {
                    break;
                }
                size_t part = std::min(buffer.iov_len, reply.data.size() - read);
                std::memcpy(ring_.At(Offset(buffer), part),
                            reply.data.data() + read, part);
                read += part;
            }
        }
        // The reply takes the place of the request in the entry: the
        // buffers were copied out above.
        entry.rsp.scsi_status = reply.status;
        std::memset(entry.rsp.sense_buffer, 0, sizeof(entry.rsp.sense_buffer));
        if (!reply.sense.empty()) {
            std::memcpy(entry.rsp.sense_buffer, reply.sense.data(),
                        std::min(reply.sense.size(), sizeof(entry.rsp.sense_buffer)));
        }
        if (ring_.Mailbox()->flags & TCMU_MAILBOX_FLAG_CAP_READ_LEN) {
            entry.rsp.read_len = static_cast<uint32_t>(read);
            entry.hdr.uflags |= TCMU_UFLAG_READ_LEN;
        }
    }

    // The first command of the delayed opcode waits, the mark written
    // first: for the delay, or with --until-abort until the kernel aborts
    // it (its time-out passed) and at most for the delay.
    void Wait(uint8_t opcode, uint16_t command, uint32_t next) {
        if (delayed_ || opcode != options_.delayOpcode) {
            return;
        }
        delayed_ = true;
        if (!options_.mark.empty()) {
            std::ofstream(options_.mark) << "opcode " << static_cast<int>(opcode) << "\n";
        }
        auto start = std::chrono::steady_clock::now();
        auto until = start + std::chrono::milliseconds(options_.delayMilliseconds);
        bool aborted = false;
        while (!stopping && !aborted && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            aborted = options_.untilAbort && Aborted(command, next);
        }
        long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
        std::fprintf(stderr, "vask-tcmu-handler: held opcode 0x%02X for %ld ms%s\n", opcode, waited,
                     aborted ? ", until the kernel aborted it" : "");
    }

    // The --hold of this command of the opcode, when one names it: its
    // answer waits (a stop of the program ends the wait).
    void HoldIfAsked(uint8_t opcode) {
        const unsigned nth = ++seen_[opcode];
        for (const Hold& hold : options_.holds) {
            if (hold.opcode != opcode || hold.nth != nth) {
                continue;
            }
            if (!options_.mark.empty()) {
                std::ofstream(options_.mark) << "opcode " << static_cast<int>(opcode) << " " << nth << "\n";
            }
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold.milliseconds);
            while (!stopping && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::fprintf(stderr, "vask-tcmu-handler: %s held opcode 0x%02X #%u for %ld ms\n", name_.c_str(), opcode,
                         nth, hold.milliseconds);
        }
    }

    const Options& options_;
    std::string name_;
    Platform::Sim::ScsiTarget& device_;
    const Ring& ring_;
    bool delayed_ = false;
    unsigned seen_[256] = {};
};

// The machine's device: its first enclosure processor, else the first SCSI
// device an adapter holds (a disk).
std::shared_ptr<Platform::Sim::ScsiTarget> FindDevice(const Platform::Sim::Machine& machine) {
    std::shared_ptr<Platform::Sim::ScsiTarget> first;
    for (const auto& adapter : machine.Adapters()) {
        for (const auto& target : adapter->ScsiTargets()) {
            if (std::dynamic_pointer_cast<Platform::Sim::Sep>(target.second)) {
                return target.second;
            }
            first = first ? first : target.second;
        }
        for (const auto& attachment : adapter->SasTargets()) {
            if (std::dynamic_pointer_cast<Platform::Sim::Sep>(attachment.target)) {
                return attachment.target;
            }
        }
    }
    return first;
}

// One backstore served: its device (the machine keeps it), its ring.
struct Backstore {
    std::string name;
    std::string machineFile;
    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::ScsiTarget> device;
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
    std::unique_ptr<Ring> ring;
    std::unique_ptr<Handler> handler;
};

// Opens the backstore's UIO device and maps its ring; false with the
// reason said.
bool Open(const Options& options, Backstore& store) {
    std::string error;
    store.machine = Platform::Sim::ReadMachineXmlFile(store.machineFile, error);
    if (!store.machine) {
        std::fprintf(stderr, "vask-tcmu-handler: %s: %s\n", store.machineFile.c_str(), error.c_str());
        return false;
    }
    store.device = FindDevice(*store.machine);
    if (!store.device) {
        std::fprintf(stderr, "vask-tcmu-handler: %s holds no SCSI device\n", store.machineFile.c_str());
        return false;
    }
    std::string uio = FindUio(store.name);
    if (uio.empty()) {
        std::fprintf(stderr, "vask-tcmu-handler: no UIO device of the backstore '%s'\n", store.name.c_str());
        return false;
    }
    unsigned long long size =
        std::strtoull(FirstLine("/sys/class/uio/" + uio + "/maps/map0/size").c_str(), nullptr, 0);
    store.fd = open(("/dev/" + uio).c_str(), O_RDWR | O_CLOEXEC);
    if (store.fd < 0 || size < sizeof(tcmu_mailbox)) {
        std::fprintf(stderr, "vask-tcmu-handler: /dev/%s: %s\n", uio.c_str(),
                     store.fd < 0 ? std::strerror(errno) : "no ring mapping");
        return false;
    }
    store.base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, store.fd, 0);
    if (store.base == MAP_FAILED) {
        std::fprintf(stderr, "vask-tcmu-handler: mmap /dev/%s: %s\n", uio.c_str(), std::strerror(errno));
        store.base = nullptr;
        return false;
    }
    store.size = size;
    store.ring.reset(new Ring(static_cast<uint8_t*>(store.base), size));
    if (store.ring->Mailbox()->version != TCMU_MAILBOX_VERSION) {
        std::fprintf(stderr, "vask-tcmu-handler: ring version %u, not %d\n", store.ring->Mailbox()->version,
                     TCMU_MAILBOX_VERSION);
        return false;
    }
    store.handler.reset(new Handler(options, store.name, *store.device, *store.ring));
    std::fprintf(stderr, "vask-tcmu-handler: serving %s on /dev/%s\n", store.machineFile.c_str(), uio.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    std::vector<Backstore> stores(1 + options.more.size());
    stores[0].name = options.uio;
    stores[0].machineFile = options.machine;
    for (size_t k = 0; k < options.more.size(); ++k) {
        stores[k + 1].name = options.more[k].uio;
        stores[k + 1].machineFile = options.more[k].machine;
    }
    struct sigaction action {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction attention {};
    attention.sa_handler = AskAttention;
    sigaction(SIGUSR1, &attention, nullptr);
    for (Backstore& store : stores) {
        if (!Open(options, store)) {
            return 1;
        }
    }
    std::vector<pollfd> waiting(stores.size());
    bool first = true;
    while (!stopping) {
        if (attentionAsked) {
            attentionAsked = 0;
            for (Backstore& store : stores) {
                store.device->ScriptUnitAttention(1, 0x29, 0x00);
            }
            std::fprintf(stderr, "vask-tcmu-handler: a unit attention armed on each device\n");
        }
        for (size_t k = 0; k < stores.size(); ++k) {
            Backstore& store = stores[k];
            if (!first && (waiting[k].revents & POLLIN) != 0) {
                uint32_t events = 0;
                if (read(store.fd, &events, sizeof(events)) < 0 && errno != EINTR) {
                    std::fprintf(stderr, "vask-tcmu-handler: wait: %s\n", std::strerror(errno));
                    return 1;
                }
            }
            if (store.handler->Serve()) {
                uint32_t notify = 0;
                if (write(store.fd, &notify, sizeof(notify)) != sizeof(notify)) {
                    std::fprintf(stderr, "vask-tcmu-handler: notify: %s\n", std::strerror(errno));
                    return 1;
                }
            }
            waiting[k] = {store.fd, POLLIN, 0};
        }
        first = false;
        // A signal ends the wait (no SA_RESTART).
        if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) {
            std::fprintf(stderr, "vask-tcmu-handler: poll: %s\n", std::strerror(errno));
            return 1;
        }
    }
    for (Backstore& store : stores) {
        auto sep = std::dynamic_pointer_cast<Platform::Sim::Sep>(store.device);
        if (!options.images.empty() && sep && !sep->Firmware().InstalledImage().empty()) {
            const Bytes& image = sep->Firmware().InstalledImage();
            std::ofstream(options.images + "/" + store.name + ".image", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        if (store.base != nullptr) {
            munmap(store.base, store.size);
        }
        if (store.fd >= 0) {
            close(store.fd);
        }
    }
    return 0;
}
