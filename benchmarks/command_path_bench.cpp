// The cost of one SCSI command, layer by layer, on one simulated machine:
//
//   Sender      SendSCSIRequest with the node address text (split, open,
//               route, close)
//   OpenClose   opening and closing the node alone
//   Router      SendSCSIPassThrough with a node opened once
//   PassThrough the route's request builder (SCSI pass-through direct,
//               controller pass-through, CSMI SSP pass-through)
//   DeviceIo    DeviceIoControl with the request the pass-through built,
//               captured once and sent again as it is
//   Handler     the simulated device's own Execute with a built command
//
// for a 36-byte INQUIRY and a 64 KiB WRITE BUFFER on three routes, and a
// 64 KiB memcpy in the same run. scripts/bench.sh divides the figures of one
// run: Sender / DeviceIo per route, DeviceIo / memcpy for 64 KiB.
//
// The simulated machine keeps its latest requests (its request log, and each
// target the commands it received), bounded in count and in payload bytes
// (SimulatorHeap shows it). Every case first sends enough commands (untimed)
// to bring the machine to its steady state, where the log is full and every
// new entry replaces the oldest, so that each sample sees the same machine.
#include "platform/devices/devio.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/machine.h"
#include "platform/sim/scsi_target.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"
#include "sysmod/routing.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char HBA_PATH[] = "\\\\.\\Scsi2:";
const char PORT_PATH[] = "\\\\.\\Scsi3:";
const Platform::Sim::LunAddress DISK_LUN = {0x00, 0x00, 0x05, 0x40, 0x00, 0x00, 0x01, 0x00};
const char DISK_CISS_ADDRESS[] = "CISS:0000054000000100";
const Platform::Sim::SasAddress DISK_SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
const char DISK_CSMI_ADDRESS[] = "CSMI:3:5000C50012345678";
const char DISK_SCSI_ADDRESS[] = "SCSI:1:2:3";

const BYTE INQUIRY_CDB[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
const DWORD INQUIRY_LENGTH = 36;
const DWORD BUFFER_LENGTH = 64 * 1024;
// WRITE BUFFER, mode 02h (data), buffer 0, offset 0, 64 KiB.
const BYTE WRITE_BUFFER_CDB[10] = {0x3B, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Commands sent before a case is timed: twice as many as the request log
// keeps, and one more, so that the log is full (an open and a request per
// command) and the disk's list of received commands has been cut once.
const size_t kWarmUpCommands = 2 * Platform::Sim::kDefaultLogEntries + 1;

enum RouteId { ROUTE_SCSI_DIRECT = 5, ROUTE_CONTROLLER = 0, ROUTE_CSMI = 3 };
enum Command { COMMAND_INQUIRY, COMMAND_WRITE_BUFFER };

struct RouteInfo {
    const char* path;
    const char* protocol;
    const char* address;
};

RouteInfo InfoOf(RouteId route) {
    switch (route) {
    case ROUTE_CONTROLLER:
        return {ARRAY_PATH, "0", DISK_CISS_ADDRESS};
    case ROUTE_CSMI:
        return {HBA_PATH, "3", DISK_CSMI_ADDRESS};
    case ROUTE_SCSI_DIRECT:
    default:
        return {PORT_PATH, "5", DISK_SCSI_ADDRESS};
    }
}

std::string NodeText(RouteId route) {
    RouteInfo info = InfoOf(route);
    NodeAddressFields fields;
    fields[NODE_FIELD_INSTANCE_ID] = "PCI\\VEN_BENCH&DEV_0001\\0";
    fields[NODE_FIELD_DEVICE_PATH] = info.path;
    fields[NODE_FIELD_SERIAL_NUMBER] = "SERIAL0001";
    fields[NODE_FIELD_FIRMWARE_VERSION] = "1.00";
    fields[NODE_FIELD_DRIVER_NAME] = "bench";
    fields[NODE_FIELD_DESCRIPTION] = "bench disk";
    fields[NODE_FIELD_PROTOCOL_NUMBER] = info.protocol;
    fields[NODE_FIELD_PROTOCOL_ADDRESS] = info.address;
    fields[NODE_FIELD_TRANSPORT_KIND] = "SCSI";
    fields[NODE_FIELD_DEVICE_TYPE] = "PHYSICAL_DRIVE";
    fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = info.address;
    fields[NODE_FIELD_MODEL] = "BENCH DISK";
    return JoinNodeAddress(fields);
}

// One machine with the same disk behind an array controller, a CSMI host bus
// adapter and a SCSI port. The disk takes WRITE BUFFER.
struct Bench {
    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::ScsiDevice> disk;

    Bench() {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "BENCH DISK", "1.00"});
        disk->SetReply(0x3B, kNoPage, ScsiReply());
        machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH)->AddCissTarget(DISK_LUN, disk);
        machine->AddAdapter(DriverKind::CsmiHba, HBA_PATH)->AddSasTarget(3, DISK_SAS, disk);
        machine->AddAdapter(DriverKind::ScsiPort, PORT_PATH)->AddScsiTarget(1, 2, 3, disk);
        InstallMachine(machine);
    }
    ~Bench() { Platform::Sim::UninstallMachine(); }
};

// The command's buffers, request record and the work of each layer.
struct CommandCase {
    RouteId route;
    Command command;
    std::vector<BYTE> data;
    BYTE sense[64] = {0};
    TransportRequest request;
    std::string node;
    NodeAddressFields fields;
    ProtocolAddress address;

    CommandCase(RouteId r, Command c) : route(r), command(c), node(NodeText(r)) {
        data.assign(c == COMMAND_INQUIRY ? INQUIRY_LENGTH : BUFFER_LENGTH, 0xA5);
        SplitNodeAddress(node, fields);
        address = ReadProtocolAddress(fields[NODE_FIELD_PROTOCOL_ADDRESS]);
        Reset();
    }

    void Reset() {
        request = TransportRequest();
        request.direction = command == COMMAND_INQUIRY ? DIRECTION_IN : DIRECTION_OUT;
        request.cdb = command == COMMAND_INQUIRY ? INQUIRY_CDB : WRITE_BUFFER_CDB;
        request.cdbLength = static_cast<BYTE>(
            command == COMMAND_INQUIRY ? sizeof(INQUIRY_CDB) : sizeof(WRITE_BUFFER_CDB));
        request.data = data.data();
        request.dataLength = static_cast<DWORD>(data.size());
        request.sense = sense;
        request.senseLength = sizeof(sense);
        request.timeout = 10;
    }

    bool Send() {
        Reset();
        return SendSCSIRequest(node, request);
    }

    bool SendRouted(const NodeHandle& handle) {
        DWORD lowLevelStatus = 0;
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD senseLength = sizeof(sense);
        BYTE scsiStatus = 0;
        WORD protocol = static_cast<WORD>(this->route);
        return SendSCSIPassThrough(
            lowLevelStatus, handle, protocol, fields[NODE_FIELD_PROTOCOL_ADDRESS],
            fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS], fields[NODE_FIELD_DEVICE_TYPE], Direction(),
            Cdb(), CdbLength(), data.data(), dataLength, 10, sense, senseLength, scsiStatus,
            nullptr);
    }

    bool PassThrough(const NodeHandle& handle) {
        DWORD senseLength = sizeof(sense);
        DWORD dataLength = static_cast<DWORD>(data.size());
        BYTE scsiStatus = 0;
        switch (route) {
        case ROUTE_CONTROLLER: {
            MiniportRequestContext context(true);
            WORD commandStatus = 0;
            return SendCISSPassThrough(context, handle, address.lunAddress, Direction(), Cdb(),
                                       CdbLength(), data.data(), dataLength, sense, senseLength,
                                       scsiStatus, commandStatus);
        }
        case ROUTE_CSMI: {
            MiniportRequestContext context(false);
            CSMIAddress csmi;
            csmi.port = address.port;
            std::memcpy(csmi.sasAddress, address.sasAddress, 8);
            return SendCSMISSPPassThrough(context, handle, Direction(), csmi, Cdb(), CdbLength(),
                                          data.data(), dataLength, sense, senseLength, scsiStatus);
        }
        case ROUTE_SCSI_DIRECT:
        default: {
            DWORD lowLevelStatus = 0;
            return SendSCSIPassThroughDirect(
                handle, address.bus, address.target, address.lun, Direction(), Cdb(), CdbLength(),
                data.data(), dataLength, 10, sense, senseLength, scsiStatus, lowLevelStatus);
        }
        }
    }

    DWORD Direction() const { return command == COMMAND_INQUIRY ? DIRECTION_IN : DIRECTION_OUT; }
    const BYTE* Cdb() const { return command == COMMAND_INQUIRY ? INQUIRY_CDB : WRITE_BUFFER_CDB; }
    BYTE CdbLength() const {
        return static_cast<BYTE>(command == COMMAND_INQUIRY ? sizeof(INQUIRY_CDB)
                                                            : sizeof(WRITE_BUFFER_CDB));
    }
};

std::string Label(RouteId route, Command command) {
    std::string text = route == ROUTE_CONTROLLER ? "controller"
                       : route == ROUTE_CSMI     ? "csmi"
                                                 : "direct";
    return text + (command == COMMAND_INQUIRY ? "/inquiry36" : "/writebuffer64k");
}

// Brings the machine to its steady state: INQUIRYs through the sender on the
// direct route (the log is the machine's, the disk the same on every route).
bool WarmUp() {
    CommandCase warm(ROUTE_SCSI_DIRECT, COMMAND_INQUIRY);
    bool ok = true;
    for (size_t i = 0; i < kWarmUpCommands; ++i) {
        ok = warm.Send() && ok;
    }
    return ok;
}

// Runs the loop body on the machine brought to its steady state.
template <class Body> void RunWarm(benchmark::State& state, Body body) {
    if (!WarmUp()) {
        state.SkipWithError("a warm-up command failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(body());
    }
}

void Check(benchmark::State& state, bool ok) {
    if (!ok) {
        state.SkipWithError("the command failed");
    }
}

void Sender(benchmark::State& state, RouteId route, Command command) {
    Bench bench;
    CommandCase c(route, command);
    Check(state, c.Send());
    RunWarm(state, [&] { return c.Send(); });
}

// The case's node, opened once.
struct OpenedNode {
    explicit OpenedNode(const CommandCase& c) : handle(OpenNode(c.fields, false)) {}
    ~OpenedNode() { CloseNode(handle); }
    OpenedNode(const OpenedNode&) = delete;
    OpenedNode& operator=(const OpenedNode&) = delete;
    NodeHandle handle;
};

void Router(benchmark::State& state, RouteId route, Command command) {
    Bench bench;
    CommandCase c(route, command);
    OpenedNode node(c);
    Check(state, c.SendRouted(node.handle));
    RunWarm(state, [&] { return c.SendRouted(node.handle); });
}

void PassThrough(benchmark::State& state, RouteId route, Command command) {
    Bench bench;
    CommandCase c(route, command);
    OpenedNode node(c);
    Check(state, c.PassThrough(node.handle));
    RunWarm(state, [&] { return c.PassThrough(node.handle); });
}

// What the sender adds to the router besides reading the node text: opening
// and closing the node (the simulated machine logs every open).
void OpenClose(benchmark::State& state, RouteId route) {
    Bench bench;
    CommandCase c(route, COMMAND_INQUIRY);
    RunWarm(state, [&] {
        NodeHandle node = OpenNode(c.fields, false);
        bool open = IsNodeOpen(node);
        CloseNode(node);
        return open;
    });
}

// The request the pass-through sent for a command, as the machine logged it:
// the control code and the input bytes, sent again as they are (as input and
// output, as the pass-throughs do).
struct CapturedRequest {
    DWORD code = 0;
    std::vector<BYTE> buffer;

    bool Capture(benchmark::State& state, Bench& bench, CommandCase& c, OpenedNode& node) {
        bench.machine->SetRequestLogLimits(Platform::Sim::kDefaultLogEntries,
                                           Platform::Sim::kKeepAll);
        bench.machine->ClearRequestLog();
        Check(state, c.PassThrough(node.handle));
        std::vector<Platform::Sim::LoggedRequest> log = bench.machine->RequestLog();
        if (log.empty()) {
            state.SkipWithError("no request logged");
            return false;
        }
        code = log.back().ioControlCode;
        buffer = log.back().request;
        bench.machine->SetRequestLogLimits(Platform::Sim::kDefaultLogEntries,
                                           Platform::Sim::kDefaultPayloadCapture);
        return true;
    }

    Platform::BOOL Send(OpenedNode& node) {
        DWORD returned = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        return Platform::DeviceIoControl(node.handle.handle, code, buffer.data(), size,
                                         buffer.data(), size, &returned, nullptr);
    }
};

// A machine, a command, its node opened once and its request captured.
struct CapturedCase {
    CapturedCase(benchmark::State& state, RouteId route, Command command)
        : c(route, command), node(c), ok(captured.Capture(state, bench, c, node)) {}
    Bench bench;
    CommandCase c;
    OpenedNode node;
    CapturedRequest captured;
    bool ok;
};

// The request the pass-through sent for this command, as the machine logged
// it: the control code and the input bytes (sent again as input and output,
// as the pass-throughs do).
void DeviceIo(benchmark::State& state, RouteId route, Command command) {
    CapturedCase k(state, route, command);
    if (!k.ok) {
        return;
    }
    RunWarm(state, [&] { return k.captured.Send(k.node); });
}

void Handler(benchmark::State& state, Command command) {
    Bench bench;
    Platform::Sim::ScsiCommand scsi;
    if (command == COMMAND_INQUIRY) {
        scsi.cdb.assign(INQUIRY_CDB, INQUIRY_CDB + sizeof(INQUIRY_CDB));
        scsi.direction = Platform::Sim::DataDirection::In;
        scsi.dataInLength = INQUIRY_LENGTH;
    } else {
        scsi.cdb.assign(WRITE_BUFFER_CDB, WRITE_BUFFER_CDB + sizeof(WRITE_BUFFER_CDB));
        scsi.direction = Platform::Sim::DataDirection::Out;
        scsi.dataOut.assign(BUFFER_LENGTH, 0xA5);
    }
    RunWarm(state, [&] { return bench.disk->Execute(scsi).status; });
}

void Memcpy64K(benchmark::State& state) {
    std::vector<BYTE> from(BUFFER_LENGTH, 0xA5);
    std::vector<BYTE> to(BUFFER_LENGTH, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), BUFFER_LENGTH);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BUFFER_LENGTH);
}
BENCHMARK(Memcpy64K);

// --- Ratios sampled in turn ------------------------------------------------
//
// On a shared machine two cases timed one after the other see different
// loads. These cases run the two sides of a ratio in turn, sample after
// sample, keep each side's fastest sample (thread CPU time per call) and
// report the ratio of the two as the counter "ratio". The side that goes
// first changes from sample to sample, and the machine is in its steady state
// before the first sample (WarmUp), so that neither side pays for what the
// other leaves behind.

double ThreadCpuNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The time per call of `batch` calls; failed calls are counted.
template <class Call> double TimePerCall(int batch, Call& call, int& failures) {
    double start = ThreadCpuNanoseconds();
    for (int i = 0; i < batch; ++i) {
        failures += call() ? 0 : 1;
    }
    return (ThreadCpuNanoseconds() - start) / batch;
}

template <class A, class B>
void SampleInTurn(benchmark::State& state, int batchA, A a, int batchB, B b) {
    if (!WarmUp()) {
        state.SkipWithError("a warm-up command failed");
        return;
    }
    double bestA = std::numeric_limits<double>::infinity();
    double bestB = bestA;
    int failures = 0;
    bool aFirst = true;
    for (auto _ : state) {
        if (aFirst) {
            bestA = std::min(bestA, TimePerCall(batchA, a, failures));
            bestB = std::min(bestB, TimePerCall(batchB, b, failures));
        } else {
            bestB = std::min(bestB, TimePerCall(batchB, b, failures));
            bestA = std::min(bestA, TimePerCall(batchA, a, failures));
        }
        aFirst = !aFirst;
    }
    if (failures > 0) {
        state.SkipWithError("a command failed");
        return;
    }
    state.counters["ratio"] = bestA / bestB;
    state.counters["a_ns"] = bestA;
    state.counters["b_ns"] = bestB;
}

// Sender / DeviceIoControl for the same INQUIRY.
void SenderOverDeviceIo(benchmark::State& state, RouteId route) {
    CapturedCase k(state, route, COMMAND_INQUIRY);
    if (!k.ok) {
        return;
    }
    const int batch = 32;
    SampleInTurn(
        state, batch, [&] { return k.c.Send(); }, batch, [&] { return k.captured.Send(k.node); });
}

// DeviceIoControl of the 64 KiB WRITE BUFFER / a 64 KiB memcpy.
void DeviceIoOverMemcpy(benchmark::State& state, RouteId route) {
    CapturedCase k(state, route, COMMAND_WRITE_BUFFER);
    if (!k.ok) {
        return;
    }
    std::vector<BYTE> from(BUFFER_LENGTH, 0xA5);
    std::vector<BYTE> to(BUFFER_LENGTH, 0);
    // 16 calls of each side per sample: reading the thread's CPU clock is a
    // system call here, too dear to time a single call with.
    SampleInTurn(
        state, 16, [&] { return k.captured.Send(k.node); }, 16,
        [&] {
            std::memcpy(to.data(), from.data(), BUFFER_LENGTH);
            benchmark::ClobberMemory();
            return to[0];
        });
}

// --- The simulated stack's heap over a long run -----------------------------
//
// 100,000 commands sent with the sender on one machine (never rebuilt): the
// heap in use (glibc's count of allocated bytes, mapped blocks included)
// after 1,000, 10,000, 50,000 and 100,000 commands, in KiB, against the heap
// before the first. The request log and the targets' received commands are
// bounded, so the figure stops growing once they are full.
size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void SimulatorHeap(benchmark::State& state, RouteId route, Command command) {
    const int checkpoints[] = {1000, 10000, 50000, 100000};
    for (auto _ : state) {
        Bench bench;
        CommandCase c(route, command);
        size_t before = HeapInUse();
        int sent = 0;
        for (int checkpoint : checkpoints) {
            for (; sent < checkpoint; ++sent) {
                if (!c.Send()) {
                    state.SkipWithError("the command failed");
                    return;
                }
            }
            double kib = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / 1024;
            state.counters["heap_kib_" + std::to_string(checkpoint / 1000) + "k"] = kib;
        }
    }
}

void RegisterAll() {
    const RouteId routes[] = {ROUTE_SCSI_DIRECT, ROUTE_CONTROLLER, ROUTE_CSMI};
    const Command commands[] = {COMMAND_INQUIRY, COMMAND_WRITE_BUFFER};
    for (Command command : commands) {
        for (RouteId route : routes) {
            std::string suffix = "/" + Label(route, command);
            benchmark::RegisterBenchmark(("Sender" + suffix).c_str(), Sender, route, command);
            benchmark::RegisterBenchmark(("Router" + suffix).c_str(), Router, route, command);
            benchmark::RegisterBenchmark(("PassThrough" + suffix).c_str(), PassThrough, route,
                                         command);
            benchmark::RegisterBenchmark(("DeviceIo" + suffix).c_str(), DeviceIo, route, command);
            if (command == COMMAND_INQUIRY) {
                benchmark::RegisterBenchmark(("OpenClose/" + Label(route, command)).c_str(),
                                             OpenClose, route);
            }
        }
        benchmark::RegisterBenchmark((std::string("Handler/") +
                                      (command == COMMAND_INQUIRY ? "inquiry36" : "writebuffer64k"))
                                         .c_str(),
                                     Handler, command);
    }
    for (Command command : commands) {
        for (RouteId route : routes) {
            benchmark::RegisterBenchmark(("SimulatorHeap/" + Label(route, command)).c_str(),
                                         SimulatorHeap, route, command)
                ->Iterations(1)
                ->Repetitions(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (RouteId route : routes) {
        benchmark::RegisterBenchmark(
            ("SenderOverDeviceIo/" + Label(route, COMMAND_INQUIRY)).c_str(), SenderOverDeviceIo,
            route)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(
            ("DeviceIoOverMemcpy/" + Label(route, COMMAND_WRITE_BUFFER)).c_str(),
            DeviceIoOverMemcpy, route)
            ->MinTime(0.5);
    }
}

const bool registered = (RegisterAll(), true);

} // namespace
