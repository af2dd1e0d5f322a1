// Faults written in a machine description do what the same faults scripted
// in code do: one machine read with the <fault>, one read without it and
// scripted through the simulator's own calls, the same requests sent to
// both (built byte by byte), and the outcomes and request logs compared.
#include "platform/process/interrupts.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/request_fault.h"
#include "sim_test_support.h"
#include "tests/support/system.h"

#include <csignal>
#include <functional>
#include <sstream>

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

const char kMachine[] = R"(<machine>
  <adapter driver="array-controller" path="\\.\Scsi0:">
    <array-controller>
      <controller-command opcode="0x11" data="0102030405060708"/>
    </array-controller>
    <scsi-device ciss-lun="0000000000001301" type="13" vendor="VASKSIM" product="SEP-A" revision="1.00"/>
  </adapter>
  <adapter driver="csmi-hba" path="\\.\Scsi1:">
    <scsi-device sas-address="5000000000000002" phy="2" type="13" vendor="VASKSIM" product="SEP-B" revision="1.00"/>
  </adapter>
  <adapter driver="nvme" path="\\.\Scsi2:"><nvme-device/></adapter>
  <adapter driver="scsi-port" path="\\.\Scsi3:"><ata-device bus="0" target="1" lun="0"/></adapter>
)";

// The same bytes as the ciss-lun and the sas-address written in kMachine. The requests below reach
// their devices only while the two spellings agree.
const LunAddress kSepLun{0, 0, 0, 0, 0, 0, 0x13, 0x01};
const SasAddress kSasSep{0x50, 0, 0, 0, 0, 0, 0, 0x02};

// An INQUIRY (0x12) to the SAS device of Scsi1. The reply length 36 stands in three places that
// must agree: the room at the end of the buffer, the allocation length in the command block and
// the data length at offset 96. The byte at 48 is the length of the six-byte block that starts at
// 52.
Bytes SspInquiry() {
    Bytes b = MiniportRequest(368 + 36, "CSMISAS", 24);
    b[28] = 2;
    b[29] = 0xFF;
    PutBytes(b, 32, Bytes(kSasSep.begin(), kSasSep.end()));
    PutBytes(b, 40, Bytes(kSasSep.begin(), kSasSep.end()));
    b[48] = 6;
    PutBytes(b, 52, Bytes{0x12, 0, 0, 0, 36, 0});
    Put32(b, 68, 1); // read
    Put32(b, 96, 36);
    return b;
}

// An Identify command (opcode 0x06), with the 4096 bytes of identify data at the end of the
// buffer. The command starts at offset 52, so its dword 10, at byte 40 of an NVMe command, lands
// at 92. The total length is taken from the buffer itself and follows a change of its size. The
// nvme-status case matches on this opcode.
Bytes NvmeIdentify() {
    Bytes b = MiniportRequest(153 + 4096, "NvmeMini", 0xE0002000u, 60);
    b[52] = 0x06;
    Put32(b, 52 + 40, 1); // CNS 1: the controller
    Put32(b, 132, 2);     // data in
    Put32(b, 148, static_cast<uint32_t>(b.size()));
    return b;
}

// Sends the same requests to the installed machine and writes what each
// answered: the call's result and error, the bytes returned and the buffer.
std::string SendRequests() {
    std::ostringstream out;
    // The handle is not checked here: under the open fault it may be INVALID_HANDLE_VALUE, and the
    // requests are sent all the same so that their failures become part of the outcome.
    auto open = [](const char* path) {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    };
    // The buffer is taken by value and serves as both input and output, so the caller's request is
    // left unchanged by the reply. A request whose data lies outside the buffer passes data and
    // its length as well, or the bytes read would be missing from the outcome.
    auto send = [&out](HANDLE handle, DWORD code, Bytes buffer, void* data = nullptr,
                       size_t dataLength = 0) {
        DWORD returned = 0;
        // Cleared so that a call that succeeds is written with error 0 and not with one left by an
        // earlier call. The search for "1/0/" in the clean outcome rests on this.
        SetLastError(0);
        BOOL ok =
            DeviceIoControl(handle, code, buffer.data(), static_cast<DWORD>(buffer.size()),
                            buffer.data(), static_cast<DWORD>(buffer.size()), &returned, nullptr);
        if (data != nullptr) {
            PutBytes(buffer, 24, Bytes(8, 0)); // the data pointer differs between runs
        }
        out << ok << "/" << GetLastError() << "/" << returned << " " << ToHex(buffer);
        if (data != nullptr) {
            out << " " << ToHex(static_cast<const uint8_t*>(data), dataLength);
        }
        out << "\n";
    };
    HANDLE controller = open("\\\\.\\Scsi0:");
    // The order and number of sends fix the request numbers that the numbered faults use: 1 to 3
    // are these INQUIRYs, 4 to 6 the controller commands, 7 to 9 the SSP INQUIRYs, 10 and 11 the
    // NVMe Identifies, 12 and 13 the ATA requests. Each also writes one line. Adding a send in
    // between shifts the numbers in Cases() and in the test of numbered faults. Three of a kind
    // let a fault with a count of two, or one after a skip, show together with an untouched
    // request.
    for (int i = 0; i < 3; ++i) {
        send(controller, IOCTL_SCSI_MINIPORT,
             CissRequest(kSepLun, Bytes{0x12, 0, 0, 0, 36, 0}, 1, 36));
    }
    for (int i = 0; i < 3; ++i) {
        // Byte 6 carries 0x11, the opcode of the controller-command in kMachine, and the
        // controller faults are keyed by that value, not by the leading 0x26. The length 8 matches
        // the eight bytes of data the machine holds for it.
        Bytes block{0x26, 0, 0, 0, 0, 0, 0x11, 0, 8, 0};
        send(controller, IOCTL_SCSI_MINIPORT, CissRequest(LunAddress{}, block, 1, 8));
    }
    HANDLE hba = open("\\\\.\\Scsi1:");
    for (int i = 0; i < 3; ++i) {
        send(hba, IOCTL_SCSI_MINIPORT, SspInquiry());
    }
    HANDLE nvme = open("\\\\.\\Scsi2:");
    for (int i = 0; i < 2; ++i) {
        send(nvme, IOCTL_SCSI_MINIPORT, NvmeIdentify());
    }
    HANDLE port = open("\\\\.\\Scsi3:");
    for (int i = 0; i < 2; ++i) {
        // The data lives outside the request, which carries only its address, so it must outlive
        // the send. A new zeroed sector for each pass keeps the first reply from showing up in the
        // second.
        Bytes data(512, 0);
        Bytes request(48, 0);
        Put16(request, 0, 48);
        Put16(request, 2, 0x0B); // drive ready, data in
        request[5] = 1;          // target 1
        Put32(request, 8, 512);
        Put32(request, 12, 1);
        Put64(request, 24, reinterpret_cast<uintptr_t>(data.data()));
        // The registers of an ATA command: one sector, and 0xEC, IDENTIFY DEVICE, in the command
        // register. The ata-error case matches on 0xEC.
        PutBytes(request, 40, Bytes{0, 1, 0, 0, 0, 0, 0xEC, 0});
        send(port, IOCTL_ATA_PASS_THROUGH_DIRECT, request, data.data(), data.size());
    }
    for (HANDLE handle : {controller, hba, nvme, port}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return out.str();
}

// Runs the requests on one machine and adds the machine's own log, so two machines compare equal
// only if they answered alike and recorded the same requests. The log is read after the uninstall,
// which works because the caller still holds the machine. Requests use up fault counts, so each
// comparison needs a machine not run before.
std::string Outcome(const std::shared_ptr<Machine>& machine) {
    InstallMachine(machine);
    std::string text = SendRequests();
    UninstallMachine();
    return text + DescribeControlRequests(*machine);
}

// A description that does not read fails the test here, and an empty machine is returned in its
// place so that callers can use the pointer without a check.
std::shared_ptr<Machine> Read(const std::string& fault) {
    std::string error;
    std::shared_ptr<Machine> machine =
        ReadMachineXml(std::string(kMachine) + fault + "</machine>", error);
    EXPECT_TRUE(machine) << error;
    return machine ? machine : std::make_shared<Machine>();
}

// The adapter is used without a null check and the device is taken with at(), so path and lun must
// be ones that kMachine declares.
std::shared_ptr<ScsiTarget> Ciss(Machine& m, const char* path, const LunAddress& lun) {
    return m.FindAdapter(path)->CissTargets().at(lun);
}
std::shared_ptr<ScsiTarget> SasSep(Machine& m) {
    return m.FindAdapter("\\\\.\\Scsi1:")->SasTargets().at(0).target;
}
// The cast is to a reference and throws if the target at this address is no ArrayController. The
// pointer it goes through is a temporary: the returned reference stays good only while the machine
// keeps the controller.
ArrayController& Controller(Machine& m) {
    return dynamic_cast<ArrayController&>(*Ciss(m, "\\\\.\\Scsi0:", LunAddress{}));
}

Sense MakeSense(uint8_t key, uint8_t asc, uint8_t ascq, SenseFormat format = SenseFormat::Fixed) {
    Sense sense;
    sense.format = format;
    sense.key = key;
    sense.asc = asc;
    sense.ascq = ascq;
    return sense;
}

// One fault told twice: xml is put into the description, script makes the same fault by calls on a
// machine read without it. The two must agree in every value, including those the xml leaves out.
struct FaultCase {
    std::string name;
    std::string xml;
    std::function<void(Machine&)> script;
};

// Attributes left out of the xml are spelled out in the calls, so these cases also pin the
// defaults: times is 1, asc and ascq of a unit attention are 0x29 and 0, and the sense format is
// fixed.
std::vector<FaultCase> Cases() {
    std::vector<FaultCase> cases = {
        {"os-error on a request kind",
         R"(<fault adapter="\\.\Scsi1:" kind="os-error" request-kind="CsmiSspPassThrough" error="170" times="2"/>)",
         [](Machine& m) {
             // Two of the three SSP requests, 7 and 8, are to fail with error 170, and request 9
             // shows that the count ran out.
             m.FindAdapter("\\\\.\\Scsi1:")->FailRequests(RequestKind::CsmiSspPassThrough, 170, 2);
         }},
        {"os-error at open",
         R"(<fault adapter="\\.\Scsi0:" kind="os-error" request-kind="Open" error="5" times="1"/>)",
         [](Machine& m) { m.FindAdapter("\\\\.\\Scsi0:")->FailOpen(5, 1); }},
        {"os-error on a controller opcode",
         R"(<fault adapter="\\.\Scsi0:" kind="os-error" opcode="0x11" error="31" times="2"/>)",
         [](Machine& m) { m.FindAdapter("\\\\.\\Scsi0:")->FailControllerCommands(0x11, 31, 2); }},
        {"return-code",
         R"(<fault adapter="\\.\Scsi1:" kind="return-code" request-kind="CsmiSspPassThrough" code="3" times="forever"/>)",
         [](Machine& m) {
             m.FindAdapter("\\\\.\\Scsi1:")
                 ->SetReturnCode(RequestKind::CsmiSspPassThrough, 3, kForever);
         }},
        {"check-condition by product, skip and opcode",
         R"(<fault product="SEP-A" kind="check-condition" key="5" asc="0x24" opcode="0x12" skip="1"/>)",
         [](Machine& m) {
             // The xml gives neither times nor ascq; the call states them as 1 and 0. With one
             // INQUIRY skipped, the fault falls on the second of the three.
             Ciss(m, "\\\\.\\Scsi0:", kSepLun)
                 ->ScriptCheckConditionAfter(1, MakeSense(5, 0x24, 0), 1, 0x12);
         }},
        {"unit-attention",
         R"(<fault adapter="\\.\Scsi1:" sas-address="5000000000000002" kind="unit-attention" times="2" format="descriptor"/>)",
         [](Machine& m) { SasSep(m)->ScriptUnitAttention(2, 0x29, 0, SenseFormat::Descriptor); }},
        {"status after a skip",
         R"(<fault adapter="\\.\Scsi1:" sas-address="5000000000000002" kind="status" status="0x28" skip="1"/>)",
         [](Machine& m) { SasSep(m)->ScriptStatusAfter(1, 0x28, 1, kAnyOpcode); }},
        {"busy",
         R"(<fault adapter="\\.\Scsi0:" ciss-lun="0000000000001301" kind="busy" times="forever"/>)",
         [](Machine& m) {
             Ciss(m, "\\\\.\\Scsi0:", kSepLun)->ScriptStatus(SCSI_STATUS_BUSY, kForever);
         }},
        {"short-reply",
         R"(<fault adapter="\\.\Scsi1:" sas-address="5000000000000002" kind="short-reply" bytes="4" times="2" opcode="0x12"/>)",
         [](Machine& m) { SasSep(m)->ScriptShortReply(4, 2, 0x12); }},
        {"vanish", R"(<fault product="SEP-B" kind="vanish" after="1"/>)",
         [](Machine& m) { SasSep(m)->VanishAfter(1); }},
        {"leave for good",
         R"(<fault adapter="\\.\Scsi0:" ciss-lun="0000000000001301" kind="leave" milliseconds="forever"/>)",
         [](Machine& m) { Ciss(m, "\\\\.\\Scsi0:", kSepLun)->LeaveFor(kForever); }},
        {"command-status",
         R"(<fault adapter="\\.\Scsi0:" ciss-lun="0000000000000000" kind="command-status" status="4" opcode="0x11" times="2"/>)",
         [](Machine& m) { Controller(m).ScriptCommandStatus(4, 2, 0x11); }},
        {"controller-reply",
         R"(<fault adapter="\\.\Scsi0:" ciss-lun="0000000000000000" kind="controller-reply" status="2" key="4" asc="0x44" command-status="1" opcode="0x11"/>)",
         [](Machine& m) {
             // The whole reply is built by hand, since the xml attributes end up in three separate
             // parts of it: the SCSI status, the sense bytes and the controller's command status.
             ScsiReply reply;
             reply.status = 2;
             reply.sense = BuildSense(MakeSense(4, 0x44, 0));
             reply.commandStatus = 1;
             Controller(m).ScriptControllerReply(reply, 1, 0x11);
         }},
        {"nvme-status",
         R"(<fault adapter="\\.\Scsi2:" kind="nvme-status" status="0x0002" opcode="6"/>)",
         [](Machine& m) { m.FindAdapter("\\\\.\\Scsi2:")->Nvme()->ScriptStatus(2, 1, 6); }},
        {"ata-error",
         R"(<fault adapter="\\.\Scsi3:" bus="0" target="1" lun="0" kind="ata-error" error="4" opcode="0xEC"/>)",
         [](Machine& m) {
             m.FindAdapter("\\\\.\\Scsi3:")->AtaDeviceAt(0, 1, 0)->ScriptError(4, 1, 0xEC);
         }},
    };
    // A fault at a request number, each kind on a request it can land on.
    const std::pair<RequestFaultKind, size_t> requests[] = {
        {RequestFaultKind::Failed, 2},         {RequestFaultKind::ReturnCode, 8},
        {RequestFaultKind::CheckCondition, 1}, {RequestFaultKind::Busy, 7},
        {RequestFaultKind::Vanish, 8},         {RequestFaultKind::ShortReply, 3},
    };
    // Counted in the order SendRequests sends them: request 8, for example, is the second SSP
    // INQUIRY, and request 3 the last INQUIRY to the array controller's device. The names and the
    // xml both come from RequestFaultKindName, so they follow its spelling.
    for (const auto& request : requests) {
        // Named copies, captured by value: the script runs long after this loop has ended, when a
        // reference to its variables would dangle.
        RequestFaultKind kind = request.first;
        size_t number = request.second;
        cases.push_back({std::string("request ") + RequestFaultKindName(kind),
                         "<fault request=\"" + std::to_string(number) + "\" kind=\"" +
                             RequestFaultKindName(kind) + "\"/>",
                         [kind, number](Machine& m) { m.ScriptRequestFault(number, kind); }});
    }
    return cases;
}

TEST(FaultDescription, EveryKindDoesWhatTheFaultScriptedInCodeDoes) {
    SetVirtualTime(true);
    const std::string clean = Outcome(Read(""));
    // At least one request must succeed with error 0. Without this, a machine on which nothing
    // works could still serve as the baseline.
    ASSERT_NE(clean.find("1/0/"), std::string::npos) << clean;
    for (const FaultCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Both machines are read anew for each case and differ only in where the fault came from.
        // Each is run once, as a run uses up counts and fills the log.
        std::shared_ptr<Machine> described = Read(c.xml);
        std::shared_ptr<Machine> scripted = Read("");
        c.script(*scripted);
        const std::string fromDescription = Outcome(described);
        // Equality alone would also hold if neither fault had fired, so the outcome must differ
        // from the clean one too.
        EXPECT_EQ(fromDescription, Outcome(scripted));
        EXPECT_NE(fromDescription, clean); // the fault showed
    }
}

TEST(FaultDescription, ErrorsNameTheLine) {
    // Here error is only a fragment that the message must contain, so a row can give just the part
    // that tells its mistake from the others.
    struct Case {
        const char* fault;
        const char* error;
    } cases[] = {
        {R"(<fault kind="busy"/>)", "a <fault> names one target: request, product or adapter"},
        {R"(<fault product="SEP-A" adapter="\\.\Scsi0:" kind="busy"/>)", "names one target"},
        {R"(<fault product="SEP-X" kind="busy"/>)", "no device of product 'SEP-X'"},
        {R"(<fault adapter="\\.\Scsi9:" kind="os-error" error="5"/>)",
         "no adapter '\\\\.\\Scsi9:'"},
        {R"(<fault adapter="\\.\Scsi0:" ciss-lun="0000000000001401" kind="busy"/>)",
         "no device at ciss-lun 0000000000001401 of '\\\\.\\Scsi0:'"},
        {R"(<fault adapter="\\.\Scsi1:" sas-address="5000000000000009" kind="busy"/>)",
         "no device at sas-address 5000000000000009"},
        {R"(<fault adapter="\\.\Scsi3:" bus="0" target="2" lun="0" kind="ata-error" error="4"/>)",
         "no ATA device at bus 0 target 2 lun 0"},
        {R"(<fault adapter="\\.\Scsi1:" kind="nvme-status" status="2"/>)", "has no NVMe device"},
        {R"(<fault product="SEP-A" kind="command-status" status="4"/>)",
         "needs an array controller"},
        {R"(<fault product="SEP-A" kind="melt"/>)", "unknown fault kind 'melt'"},
        {R"(<fault request="0" kind="busy"/>)", "'request' counts from 1"},
        {R"(<fault request="4" kind="leave"/>)", "a fault at a request number takes kind"},
        {R"(<fault product="SEP-A" kind="check-condition" asc="0x24"/>)",
         "missing attribute 'key'"},
        {R"(<fault adapter="\\.\Scsi0:" kind="os-error"/>)", "missing attribute 'error'"},
        {R"(<fault adapter="\\.\Scsi0:" kind="os-error" error="5" request-kind="Teleport"/>)",
         "unknown request kind 'Teleport'"},
        {R"(<fault product="SEP-A" kind="busy" times="often"/>)", "bad number 'often' in 'times'"},
        {R"(<fault sas-address="5000000000000002" product="SEP-B" kind="busy"/>)",
         "goes with one 'adapter'"},
        {R"(<fault adapter="\\.\Scsi0:" kind="busy"/>)", "needs a device address or a product"},
        {R"(<fault product="SEP-A" kind="busy" colour="red"/>)",
         "unknown attribute 'colour' of <fault>"},
        {R"(<fault request="4" kind="signal"/>)", "missing attribute 'signal'"},
        {R"(<fault request="4" kind="signal" signal="BOGUS"/>)",
         "unknown signal 'BOGUS' (INT, TERM, HUP, XCPU, PIPE, KILL or STOP)"},
        {R"(<fault product="SEP-A" kind="signal" signal="INT"/>)",
         "a signal fault names a request"},
        {R"(<allocation-failure/>)", "missing attribute 'at'"},
        {R"(<allocation-failure at="start"/>)",
         "unknown stage 'start' of <allocation-failure> (load, unload, thread-start, thread-work)"},
        {R"(<allocation-failure at="unload" thread="1"/>)",
         "unknown attribute 'thread' of <allocation-failure>"},
        {R"(<allocation-failure at="thread-start"/>)", "missing attribute 'thread'"},
        {R"(<thread-start-failure thread="0"/>)", "'thread' counts from 1"},
        {R"(<thread-start-failure/>)", "missing attribute 'thread'"},
        {R"(<thread-start-failure thread="1"/><allocation-failure at="thread-work" thread="2"/>)",
         "one thread fault per machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string error;
        // The fault on the description's line 14.
        EXPECT_FALSE(
            ReadMachineXml(std::string(kMachine) + "\n" + c.fault + "\n</machine>", error));
        EXPECT_EQ(error.rfind("line 14: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A signal fault raises its signal in the process as its request arrives
// (before it is served; the request is then answered as any other), in
// either form of the description. A catcher takes it here, as during an
// Install: INT, TERM, HUP and XCPU interrupt, PIPE is ignored.
TEST(FaultDescription, ASignalIsRaisedAsItsRequestArrives) {
    SetVirtualTime(true);
    const Bytes inquiry = CissRequest(kSepLun, Bytes{0x12, 0, 0, 0, 36, 0}, 1, 36);
    struct Case {
        const char* fault;
        bool interrupts;
    } cases[] = {
        {R"(<request-fault request="3" kind="signal" signal="INT"/>)", true},
        {R"(<fault request="3" kind="signal" signal="TERM"/>)", true},
        {R"(<request-fault request="3" kind="signal" signal="HUP"/>)", true},
        {R"(<fault request="3" kind="signal" signal="XCPU"/>)", true},
        {R"(<fault request="3" kind="signal" signal="PIPE"/>)", false},
    };
    for (const Case& c : cases) {
        const char* fault = c.fault;
        SCOPED_TRACE(fault);
        std::shared_ptr<Machine> machine = Read(fault);
        ASSERT_TRUE(machine);
        // The catcher stands before any request is sent, because the default action of these
        // signals would end the process. There is one for each case: requests 1 and 2 expect no
        // interrupt, so one received in the case before must not carry over.
        InterruptCatcher catcher("", "");
        InstallMachine(machine);
        HANDLE controller =
            CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(controller, INVALID_HANDLE_VALUE);
        for (int request = 1; request <= 4; ++request) {
            // The reply is written over the request, so each pass starts from a fresh copy.
            Bytes buffer = inquiry;
            DWORD returned = 0;
            EXPECT_TRUE(DeviceIoControl(controller, IOCTL_SCSI_MINIPORT, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &returned, nullptr));
            // An interrupt stays received once it has come: with INT at request 3 the four passes
            // see false, false, true, true. With PIPE all four see false.
            EXPECT_EQ(InterruptReceived(), c.interrupts && request >= 3) << request;
        }
        CloseHandle(controller);
        UninstallMachine();
        // The request that brought the signal is still logged along with the others.
        EXPECT_NE(DescribeControlRequests(*machine).find("4 CissPassThrough"), std::string::npos);
    }
}

// At namespace scope because a signal handler is handed only the signal number. The test sets it
// to 0 before it sends anything.
int termsRaised = 0;
void CountTerm(int) {
    ++termsRaised;
}

// Several signal faults at one request are each raised, in the order
// written, as it arrives: two TERMs at request 3 reach the handler twice
// there (as coreutils `timeout` sends its TERM twice), none before.
TEST(FaultDescription, TwoSignalsAtOneRequestAreBothRaised) {
    VASK_NEEDS_POSIX("a signal raised to the program's own handler");
    SetVirtualTime(true);
    // In place before the first request, since an unhandled SIGTERM would end the test program at
    // request 3.
    TestSupport::OwnSignalHandler counting(SIGTERM, &CountTerm);
    termsRaised = 0;
    // One signal in each spelling of the element, so the two must be kept together whichever form
    // they are written in.
    std::shared_ptr<Machine> machine =
        Read(R"(<request-fault request="3" kind="signal" signal="TERM"/>)"
             R"(<fault request="3" kind="signal" signal="TERM"/>)");
    ASSERT_TRUE(machine);
    InstallMachine(machine);
    HANDLE controller =
        CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(controller, INVALID_HANDLE_VALUE);
    for (int request = 1; request <= 4; ++request) {
        Bytes buffer = CissRequest(kSepLun, Bytes{0x12, 0, 0, 0, 36, 0}, 1, 36);
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(controller, IOCTL_SCSI_MINIPORT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &returned, nullptr));
        // The count is read as soon as the call returns, so both signals must have been handled by
        // then. It stays at 2 for request 4: a numbered fault is not given again.
        EXPECT_EQ(termsRaised, request >= 3 ? 2 : 0) << request;
    }
    CloseHandle(controller);
    UninstallMachine();
}

// Numbered faults at several requests are each kept and each given at its
// own request (a failed request at 2, a busy one at 5): the rest of the
// requests are answered as on the machine without them. Two at one request
// are refused, naming the element, in whichever spelling they come.
TEST(FaultDescription, NumberedFaultsAreKeptOnePerRequest) {
    // The outcome has one line for each request, followed by the log, so reading both texts in
    // step pairs the answers by request number.
    std::istringstream plain(Outcome(Read("")));
    std::istringstream faulted(Outcome(
        Read(R"(<request-fault request="2" kind="failed"/><fault request="5" kind="busy"/>)")));
    // Thirteen requests: three, three, three, two and two. The log lines after them are not
    // compared.
    for (int request = 1; request <= 13; ++request) {
        SCOPED_TRACE(request);
        std::string expected, answered;
        ASSERT_TRUE(std::getline(plain, expected) && std::getline(faulted, answered));
        if (request == 2) {
            // The start of a line is result, error and bytes returned: the call failed, with error
            // 1117, and returned nothing.
            EXPECT_EQ(answered.rfind("0/1117/0 ", 0), 0u)
                << answered; // ERROR_IO_DEVICE before the driver
        } else if (request == 5) {
            // Request 5 is the second controller command. It is only required to differ from the
            // plain answer; what a busy reply holds is left to the other tests.
            EXPECT_NE(answered, expected);
        } else {
            EXPECT_EQ(answered, expected);
        }
    }

    struct Case {
        const char* faults; // on lines 14 and 15
        const char* error;
    } cases[] = {
        {R"(<request-fault request="751" kind="throw"/>)"
         "\n"
         R"(<request-fault request="751" kind="busy"/>)",
         "line 15: a second <request-fault> at request 751: a request carries one fault"},
        {R"(<request-fault request="751" kind="throw"/>)"
         "\n"
         R"(<fault request="751" kind="failed"/>)",
         "line 15: a second <fault> at request 751: a request carries one fault"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ReadMachineXml(std::string(kMachine) + "\n" + c.faults + "\n</machine>", error),
                  nullptr);
        EXPECT_EQ(error, c.error);
    }
    // A signal beside a fault at one request is no second fault.
    std::string error;
    // Both spellings again, this time accepted: the limit of one fault a request does not count
    // signals.
    EXPECT_NE(ReadMachineXml(std::string(kMachine) +
                                 R"(<request-fault request="3" kind="failed"/>)"
                                 R"(<fault request="3" kind="signal" signal="PIPE"/></machine>)",
                             error),
              nullptr)
        << error;
}

} // namespace
