// The cost of one SCSI command on the Linux kernel's SCSI stack, layer by
// layer, to an enclosure processor behind a plain adapter, as the system
// reaches it: the Linux back end installed, the adapters found through the
// Configuration Manager (StorageAdapterIterator), the processor through the
// adapter's listing (DiscoverSCSIPortDevices). Each layer sends the same
// command `--commands` times in a row and prints its wall and CPU time per
// command:
//
//   command  the command class sent to the processor's node (ScsiCommand::
//            Send on a ConcreteSCSIDevice: the command cache's entry, the
//            sender with the node address text, which opens the adapter,
//            routes the request by protocol 5 to SCSI pass-through direct
//            and closes the adapter again), as the system sends every command
//   router   SendSCSIPassThrough on the adapter opened once
//   deviceio DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT) of a request
//            built once, on the adapter opened once: the back end alone
//   sg_io    the SG_IO ioctl on the processor's sg node opened once, in this
//            process: the kernel's and the device's share
//
// for TEST UNIT READY (every layer) and a 95-byte INQUIRY (command and
// sg_io). It is no Google Benchmark program: it runs in a QEMU guest beside
// sg3_utils' sg_turs on the same device (benchmarks/sg_io_guest.sh, started
// by scripts/bench.sh --real-kernel; scripts/bench_real_kernel.py divides
// the figures).
//
//   sg_io_cost --device H:C:T:L --sg /dev/sgK [--commands N] [--round R]
//              [--layer NAME]
//
// H:C:T:L and the sg node name the same device (the guest script reads both
// from sysfs); the node is opened by the sg_io layer alone. --round R turns
// the order of the layers by R, so that alternate rounds start with
// different layers; --layer runs one layer's TEST UNIT READY only (for a
// count of its system calls). One line per layer and command:
//
//   figure LAYER COMMAND ROUND COMMANDS WALL_US CPU_US
//
// (microseconds per command). Every command must end GOOD: the first one that
// does not ends the program with status 1 and a line saying which.
#include "platform/devices/device_back_end.h"
#include "platform/devices/devio.h"
#include "platform/linux/back_end.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"
#include "sysmod/routing.h"
#include "sysmod/transports/concrete_devices.h"
#include "foundation/conversions.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

const BYTE TEST_UNIT_READY_CDB[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const BYTE INQUIRY_CDB[6] = {0x12, 0x00, 0x00, 0x00, 95, 0x00};
const DWORD INQUIRY_LENGTH = 95;
// Seconds: the command classes' own default (0 goes out as 1 s).
const DWORD TIME_OUT_SECONDS = 1;
const int WARM_UP_COMMANDS = 20;

// TEST UNIT READY as a command class of the system: no data.
class TestUnitReady : public ScsiCommand {
public:
    bool Execute(SCSIDevice& device) override {
        BYTE cdb[6];
        std::memcpy(cdb, TEST_UNIT_READY_CDB, sizeof(cdb));
        return RunCDB(device, cdb, sizeof(cdb), DIRECTION_NONE, nullptr, 0);
    }
};

struct Options {
    std::string device; // "H:C:T:L"
    std::string sg;     // "/dev/sgK"
    int commands = 1000;
    int round = 0;
    std::string layer;
};

bool ParseNumber(const char* text, int& value) {
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 0 || number > 10000000) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        if (name == "--device") {
            options.device = value;
        } else if (name == "--sg") {
            options.sg = value;
        } else if (name == "--commands") {
            if (!ParseNumber(value, options.commands) || options.commands == 0) {
                return false;
            }
        } else if (name == "--round") {
            if (!ParseNumber(value, options.round)) {
                return false;
            }
        } else if (name == "--layer") {
            options.layer = value;
        } else {
            return false;
        }
    }
    unsigned parts[4];
    char tail = 0;
    return !options.device.empty() && !options.sg.empty() &&
           std::sscanf(options.device.c_str(), "%u:%u:%u:%u%c", &parts[0], &parts[1], &parts[2],
                       &parts[3], &tail) == 4;
}

double Seconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor's node address, found as the system finds it: the adapter
// at "\\.\ScsiH:" among those the Configuration Manager lists, and its
// listing's processor at "SCSI:C:T:L". Empty when either is missing.
std::string FindProcessor(const std::string& device) {
    const size_t colon = device.find(':');
    const std::string path = "\\\\.\\Scsi" + device.substr(0, colon) + ":";
    const std::string address = "SCSI:" + device.substr(colon + 1);
    Discovery::StorageAdapterIterator adapters;
    for (const std::string& adapter : adapters.otherAdapters) {
        NodeAddressFields fields;
        SplitNodeAddress(adapter, fields);
        if (fields[NODE_FIELD_DEVICE_PATH] != path) {
            continue;
        }
        ControllerDeviceMap map;
        DiscoverSCSIPortDevices(adapter, map);
        for (const std::string& processor : map.ListOfKind(6)) {
            NodeAddressFields found;
            SplitNodeAddress(processor, found);
            if (found[NODE_FIELD_PROTOCOL_ADDRESS] == address) {
                return processor;
            }
        }
    }
    return std::string();
}

// One layer's commands: a send that is true when the command ended GOOD.
struct Layer {
    const char* name;
    const char* command;
    std::function<bool()> send;
};

// The adapter's node opened once, for the layers below the sender.
struct OpenedAdapter {
    explicit OpenedAdapter(const NodeAddressFields& fields) : node(OpenNode(fields, false)) {}
    ~OpenedAdapter() { CloseNode(node); }
    OpenedAdapter(const OpenedAdapter&) = delete;
    OpenedAdapter& operator=(const OpenedAdapter&) = delete;
    NodeHandle node;
};

// The processor's sg node opened once, for the sg_io layer.
struct OpenedSg {
    explicit OpenedSg(const std::string& path)
        : descriptor(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~OpenedSg() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    OpenedSg(const OpenedSg&) = delete;
    OpenedSg& operator=(const OpenedSg&) = delete;
    int descriptor;
};

bool SendSgIo(int descriptor, const BYTE* cdb, void* data, DWORD length) {
    BYTE command[6];
    std::memcpy(command, cdb, sizeof(command));
    BYTE sense[32] = {0};
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof(header));
    header.interface_id = 'S';
    header.cmd_len = sizeof(command);
    header.cmdp = command;
    header.mx_sb_len = sizeof(sense);
    header.sbp = sense;
    header.dxfer_direction = length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    header.dxfer_len = length;
    header.dxferp = data;
    header.timeout = TIME_OUT_SECONDS * 1000;
    return ::ioctl(descriptor, SG_IO, &header) == 0 && header.status == 0 &&
           header.host_status == 0 && (header.driver_status & 0x0F) == 0;
}

// Times `commands` sends after a short warm-up: false at the first send that
// did not end GOOD.
bool Run(const Layer& layer, const Options& options) {
    for (int i = 0; i < WARM_UP_COMMANDS; ++i) {
        if (!layer.send()) {
            std::fprintf(stderr, "sg_io_cost: %s %s failed (warm-up %d)\n", layer.name,
                         layer.command, i + 1);
            return false;
        }
    }
    const double wall = Seconds(CLOCK_MONOTONIC);
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < options.commands; ++i) {
        if (!layer.send()) {
            std::fprintf(stderr, "sg_io_cost: %s %s failed (command %d)\n", layer.name,
                         layer.command, i + 1);
            return false;
        }
    }
    const double wallUs = (Seconds(CLOCK_MONOTONIC) - wall) * 1e6 / options.commands;
    const double cpuUs = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e6 / options.commands;
    std::printf("figure %s %s %d %d %.1f %.1f\n", layer.name, layer.command, options.round,
                options.commands, wallUs, cpuUs);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: sg_io_cost --device H:C:T:L --sg /dev/sgK [--commands N] "
                             "[--round R] [--layer NAME]\n");
        return 2;
    }
    Platform::InstallBackEnd(Platform::Linux::MakeLinuxBackEnd());
    const std::string processor = FindProcessor(options.device);
    if (processor.empty()) {
        std::fprintf(stderr, "sg_io_cost: no enclosure processor at %s in the adapters' listings\n",
                     options.device.c_str());
        return 1;
    }
    NodeAddressFields fields;
    SplitNodeAddress(processor, fields);
    OpenedAdapter adapter(fields);
    OpenedSg sg(options.sg);
    if (!IsNodeOpen(adapter.node) || sg.descriptor < 0) {
        std::fprintf(stderr, "sg_io_cost: cannot open %s or %s\n",
                     fields[NODE_FIELD_DEVICE_PATH].c_str(), options.sg.c_str());
        return 1;
    }
    const RouteAddresses addresses = ReadRouteAddresses(fields[NODE_FIELD_PROTOCOL_ADDRESS],
                                                        fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);
    WORD protocol = 0;
    Common::ParseDecimalUInt16(fields[NODE_FIELD_PROTOCOL_NUMBER], protocol);

    ConcreteSCSIDevice device(processor);
    TestUnitReady testUnitReady;
    std::vector<BYTE> inquiry(INQUIRY_LENGTH, 0);
    ReportStandardInquiry standardInquiry(inquiry.data());
    testUnitReady.SetTimeout(TIME_OUT_SECONDS);
    standardInquiry.SetTimeout(TIME_OUT_SECONDS);

    // The request SendSCSIPassThroughDirect builds for TEST UNIT READY: the
    // pass-through record, its sense room behind it.
    Platform::SCSI_PASS_THROUGH_DIRECT header = {};
    BYTE request[sizeof(header) + 32] = {0};
    header.Length = sizeof(header);
    header.PathId = addresses.own.bus;
    header.TargetId = addresses.own.target;
    header.Lun = addresses.own.lun;
    header.CdbLength = sizeof(TEST_UNIT_READY_CDB);
    header.SenseInfoLength = 32;
    header.DataIn = Platform::SCSI_IOCTL_DATA_UNSPECIFIED;
    header.TimeOutValue = TIME_OUT_SECONDS;
    header.SenseInfoOffset = sizeof(header);
    std::memcpy(header.Cdb, TEST_UNIT_READY_CDB, sizeof(TEST_UNIT_READY_CDB));

    std::vector<Layer> layers = {
        {"command", "tur", [&] { return ScsiCommand::Send(testUnitReady, device); }},
        {"router", "tur",
         [&] {
             DWORD lowLevelStatus = 0;
             DWORD dataLength = 0;
             BYTE sense[32] = {0};
             DWORD senseLength = sizeof(sense);
             BYTE scsiStatus = 0;
             return SendSCSIPassThrough(lowLevelStatus, adapter.node, protocol, addresses,
                                        DIRECTION_NONE, TEST_UNIT_READY_CDB,
                                        sizeof(TEST_UNIT_READY_CDB), nullptr, dataLength,
                                        TIME_OUT_SECONDS, sense, senseLength, scsiStatus,
                                        nullptr) &&
                    scsiStatus == 0;
         }},
        {"deviceio", "tur",
         [&] {
             std::memcpy(request, &header, sizeof(header));
             DWORD returned = 0;
             return Platform::DeviceIoControl(adapter.node.handle,
                                              Platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, request,
                                              sizeof(request), request, sizeof(request), &returned,
                                              nullptr) == 1 &&
                    request[offsetof(Platform::SCSI_PASS_THROUGH_DIRECT, ScsiStatus)] == 0;
         }},
        {"sg_io", "tur", [&] { return SendSgIo(sg.descriptor, TEST_UNIT_READY_CDB, nullptr, 0); }},
        {"command", "inquiry95", [&] { return ScsiCommand::Send(standardInquiry, device); }},
        {"sg_io", "inquiry95",
         [&] { return SendSgIo(sg.descriptor, INQUIRY_CDB, inquiry.data(), INQUIRY_LENGTH); }},
    };
    if (!options.layer.empty()) {
        std::vector<Layer> chosen;
        for (const Layer& layer : layers) {
            if (options.layer == layer.name && std::strcmp(layer.command, "tur") == 0) {
                chosen.push_back(layer);
            }
        }
        if (chosen.empty()) {
            std::fprintf(stderr, "sg_io_cost: no layer %s\n", options.layer.c_str());
            return 2;
        }
        layers = chosen;
    }
    const size_t count = layers.size();
    for (size_t i = 0; i < count; ++i) {
        if (!Run(layers[(i + static_cast<size_t>(options.round)) % count], options)) {
            return 1;
        }
    }
    return 0;
}
