// The machine state file kept on disk while the machine runs: after each
// request that finished a download (each road of the enclosure processor's
// flash), a controller flash or a cache-module flash the file holds what the
// devices hold, before anything is unloaded; a refused or partial download
// leaves the old revision; the file is only ever replaced whole.
#include "platform/crt/read_descriptor.h"
#include "platform/process/machine_files.h"
#include "platform/process/write_failures.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/firmware/state_file.h"
#include "platform/temporary_file.h"
#include "sim_test_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Platform;
using namespace Platform::Sim;
using SimTest::Bytes;
using SimTest::WriteBufferCdb;

const char kPath[] = "\\\\.\\Scsi0:";
const char kControllerPlace[] = "\\\\.\\Scsi0:/CISS:0000000000000000";

LunAddress SepLun(uint8_t number) {
    LunAddress lun{};
    lun[6] = number;
    lun[7] = 1;
    return lun;
}

std::string SepPlace(uint8_t number) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", number);
    return std::string(kPath) + "/CISS:000000000000" + hex + "01";
}

Bytes Image(const std::string& revision, size_t payloadSize) {
    Bytes payload(payloadSize);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    return BuildFirmwareImage(revision, payload);
}

Bytes Part(const Bytes& image, size_t from, size_t size) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                 image.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// The 10-byte controller set block (0x27): parameter bytes 2-5, opcode 6,
// transfer length 7-8.
Bytes ControllerSet(uint8_t opcode, const Bytes& parameter, size_t transfer) {
    return Bytes{0x27,
                 0,
                 parameter[0],
                 parameter[1],
                 parameter[2],
                 parameter[3],
                 opcode,
                 static_cast<uint8_t>(transfer >> 8),
                 static_cast<uint8_t>(transfer),
                 0};
}

// Segment n of N of the controller's collection: high N, high n, low N, low n.
Bytes Collect(uint16_t n, uint16_t count, size_t transfer) {
    return ControllerSet(CONTROLLER_COLLECT_BUFFER,
                         Bytes{static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(count), static_cast<uint8_t>(n)},
                         transfer);
}

// Read as the library reads its machine's files (shared with a writer that
// puts a new file in the old one's place).
std::string ReadText(const std::string& path) {
    int error = 0;
    std::string cause;
    const int descriptor = Platform::OpenMachineFile(path, O_RDONLY, error, cause);
    if (descriptor < 0) {
        return std::string();
    }
    std::string text(256 * 1024, '\0'); // above every text here
    const long read = Platform::ReadUpTo(descriptor, &text[0], text.size(), error);
    ::close(descriptor);
    text.resize(read > 0 ? static_cast<size_t>(read) : 0);
    return text;
}

// The state file's revisions by place (the first blank separates).
std::map<std::string, std::string> ReadState(const std::string& path) {
    std::map<std::string, std::string> state;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            state[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return state;
}

// The temporary files beside the file at `path` (any "<file>.*tmp").
std::vector<std::string> TemporariesBeside(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".";
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// A folder of its own below the temporary folder, removed at the end.
struct Folder {
    std::filesystem::path path;
    Folder() { path = TestSupport::MakeScratchFolder("vask-state"); }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File() const { return (path / "vask-machine-state.txt").string(); }
};

// An array controller with its own firmware ("1.00") and cache module (3),
// and three processors at "1.40", one per activation road; its state file
// written as a process finds it at load, then kept.
class KeptMachine {
public:
    explicit KeptMachine(bool keep = true, std::function<bool()> mayWrite = nullptr) {
        SetVirtualTime(true);
        machine = std::make_shared<Machine>();
        auto adapter = machine->AddAdapter(DriverKind::ArrayController, kPath);
        controller = std::make_shared<ArrayController>();
        adapter->AddCissTarget(LunAddress{}, controller);
        firmware = ControllerFirmware::Attach(*controller, Bytes(512, 0), "1.00");
        cache = CacheModule::Attach(*controller, 3);
        for (uint8_t number : {16, 17, 18}) {
            ScsiIdentity identity;
            identity.peripheralType = 0x0D;
            identity.vendor = "VASKSIM";
            identity.product = "SEP-PRODUCT-01  ";
            identity.revision = "1.40";
            seps[number] = std::make_shared<Sep>(identity);
            adapter->AddCissTarget(SepLun(number), seps[number]);
        }
        if (keep) {
            WriteStateFile(folder.File(), SaveSepFirmwareState(*machine));
            holdsEveryChange = KeepStateFile(*machine, folder.File(), std::move(mayWrite));
        }
        InstallMachine(machine);
        handle =
            CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~KeptMachine() {
        CloseHandle(handle);
        UninstallMachine();
    }

    // Sends the CDB with its data out through the controller pass-through;
    // true when the command was answered GOOD.
    bool Send(const LunAddress& lun, const Bytes& cdb, const Bytes& data) {
        Bytes request = SimTest::CissRequest(lun, cdb, data.empty() ? 0 : 2, data.size());
        SimTest::PutBytes(request, 148, data);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, request.data(),
                                  static_cast<DWORD>(request.size()), request.data(),
                                  static_cast<DWORD>(request.size()), &returned, nullptr);
        return ok != 0 && SimTest::Get32(request, 20) == 0 && request[76] == 0 &&
               SimTest::Get16(request, 78) == 0;
    }

    Folder folder;
    std::shared_ptr<Machine> machine;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<ControllerFirmware> firmware;
    std::shared_ptr<CacheModule> cache;
    std::map<uint8_t, std::shared_ptr<Sep>> seps;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::function<bool()> holdsEveryChange; // KeepStateFile's answer
};

struct Step {
    LunAddress lun;
    Bytes cdb;
    Bytes data;
    bool good;
    std::string revision; // at the row's place in the file after the step
};

// A WRITE BUFFER carrying bytes `from` to `from + size` of the image to SEP `number`.
Step Segment(uint8_t number, uint8_t mode, const Bytes& image, size_t from, size_t size, bool good,
             const char* revision) {
    return {SepLun(number),
            WriteBufferCdb(mode, static_cast<uint32_t>(from), static_cast<uint32_t>(size)),
            Part(image, from, size), good, revision};
}

struct Road {
    const char* name;
    std::string place;
    std::function<void(KeptMachine&)> fault; // null: none
    std::vector<Step> steps;
};

std::vector<Road> Roads() {
    const Bytes sep = Image("2.00", 300);          // 316 bytes
    const Bytes controller = Image("2.00", 20000); // two segments
    const Bytes cache = Image("0005", 1000);
    Bytes corrupt = sep;
    corrupt.back() ^= 0xFF; // the payload no longer matches its sum
    const LunAddress c{};
    const std::string firmware = std::string(kControllerPlace) + "/firmware";
    const std::string module = std::string(kControllerPlace) + "/cache-module";
    const Bytes none;
    return {
        {"at once, with the last segment (mode 7)",
         SepPlace(16),
         nullptr,
         {Segment(16, 7, sep, 0, 100, true, "1.40"), Segment(16, 7, sep, 100, 100, true, "1.40"),
          Segment(16, 7, sep, 200, 116, true, "2.00")}},
        {"at the next power-on (mode 0Eh)",
         SepPlace(17),
         nullptr,
         {Segment(17, 0x0E, sep, 0, 200, true, "1.40"),
          Segment(17, 0x0E, sep, 200, 116, true, "2.00")}},
        {"downloaded (mode 0Eh), then activated (mode 0Fh)",
         SepPlace(18),
         nullptr,
         {Segment(18, 0x0E, sep, 0, 200, true, "1.40"),
          Segment(18, 0x0E, sep, 200, 116, true, "2.00"),
          {SepLun(18), WriteBufferCdb(0x0F, 0, 0), none, true, "2.00"}}},
        {"the whole image at once (mode 5)",
         SepPlace(16),
         nullptr,
         {Segment(16, 5, sep, 0, sep.size(), true, "2.00")}},
        {"controller firmware",
         firmware,
         nullptr,
         {{c, ControllerSet(CONTROLLER_FREE_COLLECTED_BUFFER, {0, 0, 0, 0}, 0), none, true, "1.00"},
          {c, Collect(1, 2, 16384), Part(controller, 0, 16384), true, "1.00"},
          {c, Collect(2, 2, controller.size() - 16384),
           Part(controller, 16384, controller.size() - 16384), true, "1.00"},
          {c, ControllerSet(CONTROLLER_FLASH_FIRMWARE, {0, 0, 0, 0}, 0), none, true, "2.00"}}},
        {"cache module",
         module,
         nullptr,
         {{c, ControllerSet(CONTROLLER_FLASH_PASS_THROUGH, {0, 0, 0, 0}, cache.size()), cache, true,
           "5"}}},
        // Refused or cut: the old revision stays, on disk as in memory.
        {"last segment refused, 05/2Ch",
         SepPlace(16),
         [](KeptMachine& m) {
             Sense sense;
             sense.key = 0x05;
             sense.asc = 0x2C;
             m.seps[16]->ScriptCheckConditionAfter(1, sense, 1, 0x3B);
         },
         {Segment(16, 7, sep, 0, 200, true, "1.40"), Segment(16, 7, sep, 200, 116, false, "1.40")}},
        {"deferred image with a bad sum, 26h",
         SepPlace(17),
         nullptr,
         {Segment(17, 0x0E, corrupt, 0, 200, true, "1.40"),
          Segment(17, 0x0E, corrupt, 200, 116, false, "1.40")}},
        {"activation of a cut download, 2Ch",
         SepPlace(18),
         nullptr,
         {Segment(18, 0x0E, sep, 0, 200, true, "1.40"),
          {SepLun(18), WriteBufferCdb(0x0F, 0, 0), none, false, "1.40"}}},
        {"controller flash of half a collection, 2Ch",
         firmware,
         nullptr,
         {{c, Collect(1, 2, 16384), Part(controller, 0, 16384), true, "1.00"},
          {c, ControllerSet(CONTROLLER_FLASH_FIRMWARE, {0, 0, 0, 0}, 0), none, false, "1.00"}}},
        {"cache module image cut short, 26h",
         module,
         nullptr,
         {{c, ControllerSet(CONTROLLER_FLASH_PASS_THROUGH, {0, 0, 0, 0}, 500), Part(cache, 0, 500),
           false, "3"}}},
    };
}

TEST(StateFile, EveryFinishedFlashIsOnDiskWhenItsCommandReturns) {
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        KeptMachine m;
        if (road.fault) {
            road.fault(m);
        }
        const std::string path = m.folder.File();
        for (size_t i = 0; i < road.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = road.steps[i];
            EXPECT_EQ(m.Send(step.lun, step.cdb, step.data), step.good);
            EXPECT_EQ(ReadState(path)[road.place], step.revision);
            // The whole file is the machine as it stands, and nothing is left
            // beside it.
            EXPECT_EQ(ReadText(path), SaveSepFirmwareState(*m.machine));
            EXPECT_TRUE(TemporariesBeside(path).empty());
        }
    }
}

// A disk full at the step that changes what a device holds: the file cannot
// take the change, so the device undoes it and the command fails (the flash
// did not stay); the file, the device and the running revision are as
// before, and no temporary file is left. Once the disk has room, the same
// step succeeds.
TEST(StateFile, AChangeTheFileCannotTakeIsUndoneAndItsCommandFails) {
    for (const Road& road : Roads()) {
        if (road.fault || road.steps.back().revision == road.steps.front().revision) {
            continue; // the refused roads change nothing
        }
        SCOPED_TRACE(road.name);
        KeptMachine m;
        const std::string path = m.folder.File();
        std::string revision = ReadState(path)[road.place];
        size_t i = 0;
        for (; road.steps[i].revision == revision; ++i) {
            ASSERT_TRUE(m.Send(road.steps[i].lun, road.steps[i].cdb, road.steps[i].data));
        }
        const std::string before = ReadText(path);
        const Step& changing = road.steps[i];
        Platform::SetDiskRoom(before.size() / 2); // less than one state text
        EXPECT_FALSE(m.Send(changing.lun, changing.cdb, changing.data));
        Platform::ClearDiskRoom();
        EXPECT_EQ(ReadText(path), before);
        EXPECT_EQ(SaveSepFirmwareState(*m.machine), before); // the device kept its old firmware
        EXPECT_TRUE(TemporariesBeside(path).empty());
        // Sent again from its start, the flash goes through.
        for (const Step& step : road.steps) {
            EXPECT_TRUE(m.Send(step.lun, step.cdb, step.data));
        }
        EXPECT_EQ(ReadState(path)[road.place], road.steps.back().revision);
        EXPECT_EQ(ReadText(path), SaveSepFirmwareState(*m.machine));
    }
    Platform::ResetWriteFailureNotes();
}

// A new text takes the file's name by a rename only: a name linked to the
// old file keeps the old text whole, so no reader ever meets a file written
// halfway. Temporary files a killed process left (of the old shared name, of
// another process's id, of this process's id under the next names it would
// take) are neither reused nor read, and do not stop the write.
TEST(StateFile, TheFileIsReplacedNeverRewrittenInPlace) {
    KeptMachine m;
    const std::string path = m.folder.File();
    const std::string old = ReadText(path);
    const std::string linked = (m.folder.path / "linked").string();
    std::error_code linking;
    std::filesystem::create_hard_link(path, linked, linking);
    ASSERT_FALSE(linking) << linking.message();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string next = Platform::NextTemporaryName(StateFileTemporaryStem(path));
    const std::string ours = next.substr(0, next.rfind('-') + 1); // "<file>.<pid>-"
    const size_t counted = std::stoul(next.substr(ours.size()));
    const std::vector<std::string> stale = {path + ".tmp", path + ".1-0.tmp",
                                            ours + std::to_string(counted + 1) + ".tmp",
                                            ours + std::to_string(counted + 2) + ".tmp"};
    const std::string leftText =
        "left by a killed process, longer than the text that replaces it: " + old + old;
    for (const std::string& name : stale) {
        std::ofstream(name, std::ios::binary) << leftText;
    }

    const Bytes image = Image("2.00", 300);
    ASSERT_TRUE(
        m.Send(SepLun(16), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (TestSupport::PosixSystem()) {
        EXPECT_NE(before.st_ino, after.st_ino); // Windows numbers no file here
    }
    EXPECT_EQ(ReadText(linked), old);
    EXPECT_EQ(ReadState(path)[SepPlace(16)], "2.00");
    EXPECT_EQ(ReadText(path), SaveSepFirmwareState(*m.machine));
    for (const std::string& name : stale) {
        EXPECT_EQ(ReadText(name), leftText) << name;
    }
    EXPECT_EQ(TemporariesBeside(path).size(), stale.size());
}

// A folder that cannot take the file: the write says so, the file stays as
// it was and no temporary file is left; the change that could not be kept
// is undone and its command fails, and the machine's next change is written
// once the file can be.
TEST(StateFile, AFailedWriteLeavesTheFileAsItWas) {
    Folder folder;
    // A folder in the file's place: the rename cannot replace it.
    const std::string taken = (folder.path / "taken").string();
    std::filesystem::create_directory(taken);
    EXPECT_FALSE(WriteStateFile(taken, "x 1.00\n"));
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_TRUE(TemporariesBeside(taken).empty());
    EXPECT_FALSE(WriteStateFile((folder.path / "missing" / "state.txt").string(), "x 1.00\n"));

    KeptMachine m;
    const std::string path = m.folder.File();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const Bytes image = Image("2.00", 300);
    EXPECT_FALSE(
        m.Send(SepLun(16), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    EXPECT_EQ(m.seps[16]->Firmware().Revision(), "1.40");
    EXPECT_TRUE(TemporariesBeside(path).empty());
    std::filesystem::remove(path);
    ASSERT_TRUE(
        m.Send(SepLun(17), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    EXPECT_EQ(ReadState(path)[SepPlace(16)], "1.40");
    EXPECT_EQ(ReadState(path)[SepPlace(17)], "2.00");
}

// A kept file whose condition does not hold (the library's: this process
// does not hold the machine) is not written, and the keeper says the file is
// behind; the next change written once it holds carries the earlier ones
// too.
TEST(StateFile, AKeptFileIsWrittenOnlyWhileItsConditionHolds) {
    bool mayWrite = false;
    KeptMachine m(true, [&mayWrite] { return mayWrite; });
    const std::string path = m.folder.File();
    const std::string old = ReadText(path);
    EXPECT_TRUE(m.holdsEveryChange());
    const Bytes image = Image("2.00", 300);
    ASSERT_TRUE(
        m.Send(SepLun(16), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    EXPECT_EQ(m.seps[16]->Firmware().Revision(), "2.00");
    EXPECT_EQ(ReadText(path), old);
    EXPECT_TRUE(TemporariesBeside(path).empty());
    EXPECT_FALSE(m.holdsEveryChange());

    mayWrite = true;
    ASSERT_TRUE(
        m.Send(SepLun(17), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    EXPECT_EQ(ReadState(path)[SepPlace(16)], "2.00");
    EXPECT_EQ(ReadState(path)[SepPlace(17)], "2.00");
    EXPECT_TRUE(m.holdsEveryChange());
}

// Writers of one file in two processes and two threads at once: each has
// temporary files of its own, so none removes or takes another's, every
// write succeeds, and a reader only ever finds one writer's whole text.
TEST(StateFile, WritersAtOnceNeverTouchEachOthersTemporaryFiles) {
    Folder folder;
    const std::string path = folder.File();
    const int kWrites = 300;
    auto text = [](char fill) { return std::string(48 * 1024, fill) + "\n"; };
    ASSERT_TRUE(WriteStateFile(path, text('-')));
    // Each writer writes its own text kWrites times; the number that failed.
    auto write = [&](char fill) {
        int failed = 0;
        for (int i = 0; i < kWrites; ++i) {
            failed += !WriteStateFile(path, text(fill));
        }
        return failed;
    };
    // Each writer waits for the gate, so all start together. On a system
    // without forks the two processes' writers are threads of this one.
    const std::filesystem::path gate = folder.path / "go";
    std::vector<std::unique_ptr<TestSupport::ForkedCopy>> copies;
    std::vector<std::thread> inProcess;
    std::atomic<int> inProcessFailed{0};
    std::atomic<int> inProcessRunning{0};
    for (char fill : {'a', 'b'}) {
        auto writer = [&write, &gate, fill] {
            while (!std::filesystem::exists(gate)) {
                std::this_thread::yield();
            }
            std::thread other([&] { write(static_cast<char>(fill + 2)); });
            const int failed = write(fill);
            other.join();
            return failed > 255 ? 255 : failed;
        };
        if (TestSupport::PosixSystem()) {
            copies.emplace_back(new TestSupport::ForkedCopy(writer));
            ASSERT_TRUE(copies.back()->Started());
        } else {
            inProcessRunning.fetch_add(1);
            inProcess.emplace_back([&, writer] {
                inProcessFailed.fetch_add(writer());
                inProcessRunning.fetch_sub(1);
            });
        }
    }
    std::ofstream(gate.string()) << "go\n";
    std::set<std::string> whole = {text('-'), text('a'), text('b'), text('c'), text('d')};
    size_t reads = 0;
    size_t broken = 0;
    std::map<long, int> failed;
    while (failed.size() < copies.size() || inProcessRunning.load() > 0) {
        ++reads;
        broken += whole.count(ReadText(path)) == 0;
        for (const auto& copy : copies) {
            int status = 0;
            if (failed.count(copy->Id()) == 0 && copy->Ended(status)) {
                failed[copy->Id()] = status;
            }
        }
    }
    for (std::thread& thread : inProcess) {
        thread.join();
    }
    for (const auto& child : failed) {
        EXPECT_EQ(child.second, 0) << "failed writes in process " << child.first;
    }
    EXPECT_EQ(inProcessFailed.load(), 0) << "failed writes";
    EXPECT_EQ(broken, 0u) << "of " << reads << " reads";
    EXPECT_EQ(whole.count(ReadText(path)), 1u);
    EXPECT_TRUE(TemporariesBeside(path).empty());
}

// A machine whose process keeps no state file writes none.
TEST(StateFile, NothingIsWrittenWithoutAKeptFile) {
    KeptMachine m(false);
    const Bytes image = Image("2.00", 300);
    ASSERT_TRUE(
        m.Send(SepLun(16), WriteBufferCdb(5, 0, static_cast<uint32_t>(image.size())), image));
    EXPECT_EQ(m.seps[16]->Firmware().Revision(), "2.00");
    EXPECT_TRUE(std::filesystem::is_empty(m.folder.path));
}

} // namespace
