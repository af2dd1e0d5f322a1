// The parallel enclosure-processor flash: one thread per SEP in batches,
// then one activation stage; and the flash of SEPs behind a CSMI adapter.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "platform/sim/adapters/adapter.h"
#include "platform/threads/thread.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/sender_test_support.h"

#include <algorithm>

namespace {

using SepFlashTests::Arguments;
using SepFlashTests::Bytes;
using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;

// The two trailing blanks pad the name to 16 characters, the width of the product field in SCSI
// inquiry data.
const char kResetOptionBinary[] = "SEP-PRODUCT-06  ";

// Numbers and boxes run in opposite directions here, so the flash order, largest box first, is the
// same as the number order 1 to 10 that the tests count on.
class ParallelFlash : public SepFlashFixture {
public:
    // Puts SEP 1 in box 19 and SEP 10 in box 10 (20 - number), and scripts each to stay away for
    // 60000 ms after its activation. The log is cleared last, so that the requests of the
    // discovery do not show up in the trace.
    void TenSeps() {
        for (uint16_t number = 1; number <= 10; ++number) {
            AddSep(number, kResetOptionBinary, static_cast<uint8_t>(20 - number));
            seps->ScriptRestart(number, 60000);
        }
        Discover();
        machine->ClearRequestLog();
    }
    // A null batch leaves the batch argument out altogether, so the operation falls back on its
    // own batch size; otherwise the text is passed on as it is, "0" included. The SEPs must have
    // been discovered before, because IdOf answers an empty string for one without a device.
    Core::OperationReturn FlashAll(const Bytes& image, const char* batch) {
        Arguments arguments = BufferArguments(image);
        for (uint16_t number = 1; number <= 10; ++number) {
            arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(number)});
        }
        arguments.push_back({ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_PARALLEL});
        if (batch != nullptr) {
            arguments.push_back({ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, batch});
        }
        return FlashBelow(*controller, arguments);
    }

    // Per SEP the positions of its first and last download chunk in the trace.
    std::map<uint16_t, std::pair<size_t, size_t>> DownloadSpans(const Strings& trace) const {
        // Positions are indexes into the trace passed in, so they can only be compared with a list
        // that was filtered in the same way. An entry such as "S3:0E@0+4096" yields number 3 and
        // mode "0E"; "scan" and "98(0)" do not match the pattern, and activations (mode 0F) drop
        // out at the comparison.
        std::map<uint16_t, std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < trace.size(); ++i) {
            unsigned number = 0;
            char mode[3] = {0};
            if (std::sscanf(trace[i].c_str(), "S%u:%2s", &number, mode) == 2 &&
                std::string(mode) == "0E") {
                // The first chunk sets both ends, so a SEP with a single chunk has a span whose
                // ends are equal. Later chunks move only the end.
                auto found = spans.find(static_cast<uint16_t>(number));
                if (found == spans.end()) {
                    spans[static_cast<uint16_t>(number)] = {i, i};
                } else {
                    found->second.second = i;
                }
            }
        }
        return spans;
    }
    // The most downloads open at once.
    static size_t MostOpen(const std::map<uint16_t, std::pair<size_t, size_t>>& spans) {
        // The number of open spans can rise only where a span begins, so it is enough to count at
        // each beginning. With spans 0-4, 2-6 and 5-8 the counts are 1, 2 and 2, so the answer is
        // 2. Each span counts itself; the answer is 0 only when there are no spans.
        size_t most = 0;
        for (const auto& span : spans) {
            size_t open = 0;
            for (const auto& other : spans) {
                open += other.second.first <= span.second.first &&
                        span.second.first <= other.second.second;
            }
            most = std::max(most, open);
        }
        return most;
    }
};

// Without a batch argument the ten SEPs must fall into a batch of eight and one of two. The rest
// of the test checks the timing of the single activation stage that follows both.
TEST_F(ParallelFlash, ResetOptionProductsRunInBatchesOfEight) {
    TenSeps();
    Bytes image = Image("2.00", 20000);
    Core::OperationReturn result = FlashAll(image, nullptr);
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    Strings trace = Trace(false);
    auto spans = DownloadSpans(trace);
    ASSERT_EQ(10u, spans.size());
    EXPECT_LE(MostOpen(spans), 8u);
    // Sorted by box, largest first: SEPs 1 to 8 form the first batch.
    size_t firstBatchEnd = 0;
    // The latest end among the first eight is what SEPs 9 and 10 have to wait for. It is not
    // enough that one of the eight has finished: a new batch starts only when the whole previous
    // one is through.
    for (uint16_t number = 1; number <= 8; ++number) {
        firstBatchEnd = std::max(firstBatchEnd, spans[number].second);
    }
    EXPECT_GT(spans[9].first, firstBatchEnd);
    EXPECT_GT(spans[10].first, firstBatchEnd);
    // 2 s after the last download the activations start; one rescan 135 s
    // after the last activation.
    size_t lastChunk = std::max(spans[9].second, spans[10].second);
    std::vector<TracedRequest> requests = Requests();
    // lastChunk is an index into Trace(false), so the same "15(" entries have to be dropped here.
    // Otherwise the index would point at a different request, and the ticks compared below would
    // be the wrong ones.
    std::vector<TracedRequest> flashOnly;
    for (const TracedRequest& request : requests) {
        if (request.text.compare(0, 3, "15(") != 0) {
            flashOnly.push_back(request);
        }
    }
    // Guards the access to lastChunk + 1 below: at least one entry has to follow the last
    // download.
    ASSERT_LT(lastChunk + 1, flashOnly.size());
    EXPECT_NE(std::string::npos, flashOnly[lastChunk + 1].text.find(":0F@0+0"));
    EXPECT_EQ(2000u, flashOnly[lastChunk + 1].tick - flashOnly[lastChunk].tick);
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), "scan"));
    // SEP 10 sits in the smallest box and is therefore activated last, which makes its activation
    // the start of the 135000 ms. Between answers 0 if either text is missing, so a missing
    // activation or scan fails here as well.
    EXPECT_EQ(135000u, Between("S10:0F@0+0", "scan"));
    for (uint16_t number = 1; number <= 10; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(image, simSeps[number]->Firmware().InstalledImage());
        EXPECT_EQ("2.00", simSeps[number]->Firmware().Revision());
    }
}

// Covers both ends of the batch argument: "1" must never have two downloads open, and "0" must
// still reach all ten SEPs.
TEST_F(ParallelFlash, BatchOfOneRunsOneAtATimeAndZeroStartsAll) {
    TenSeps();
    Bytes image = Image("2.00", 9000);
    ASSERT_TRUE(FlashAll(image, "1").IsSuccess());
    // Equality also rules out an empty trace, for which MostOpen would answer 0.
    EXPECT_EQ(1u, MostOpen(DownloadSpans(Trace(false))));

    // The second flash needs a log of its own, or its spans would merge with those of the first.
    // It also needs another revision, because "2.00" is already installed and would not show that
    // the second flash took effect.
    machine->ClearRequestLog();
    Bytes second = Image("2.10", 9000);
    Discover();
    ASSERT_TRUE(FlashAll(second, "0").IsSuccess());
    EXPECT_EQ(10u, DownloadSpans(Trace(false)).size());
    for (uint16_t number = 1; number <= 10; ++number) {
        EXPECT_EQ("2.10", simSeps[number]->Firmware().Revision());
    }
}

// All ten workers are started together, so there are nine others whose chunks could slip in
// between the retries of SEP 3.
TEST_F(ParallelFlash, AChunksRetriesAreNeverInterleaved) {
    TenSeps();
    simSeps[3]->ScriptUnitAttention(3);
    Bytes image = Image("2.00", 9000);
    ASSERT_TRUE(FlashAll(image, "0").IsSuccess());
    Strings trace = Trace(false);
    auto first = std::find(trace.begin(), trace.end(), "S3:0E@0+4096");
    ASSERT_NE(trace.end(), first);
    ASSERT_LE(first + 4, trace.end());
    // Three unit attentions and the accepted try make 3 + 1 = 4 equal entries. They must be direct
    // neighbours; a chunk of another SEP between them would break the comparison.
    EXPECT_EQ((Strings(4, "S3:0E@0+4096")), Strings(first, first + 4));
    EXPECT_EQ(image, simSeps[3]->Firmware().InstalledImage());
}

TEST_F(ParallelFlash, OneFailedDownloadLeavesTheOthersActivated) {
    TenSeps();
    // SEP 4 refuses its second chunk: a flash error, on a row that does not
    // reset after flash errors.
    simSeps[4]->ScriptCheckConditionAfter(
        1, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x05, 0x2C, 0x00}, 1, 0x3B);
    Bytes image = Image("2.00", 9000);
    Core::OperationReturn result = FlashAll(image, nullptr);
    // One failure among ten turns the overall status into a list. The list carries the failed SEP
    // alone, not the nine that succeeded.
    EXPECT_EQ(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST, result.GetAttributeText(ATTR_NAME_STATUS));
    auto failures = result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                        .Get<Common::list<Core::OperationReturn>>();
    ASSERT_EQ(1u, failures.Size());
    EXPECT_EQ(IdOf(4), failures.Begin()->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    for (uint16_t number = 1; number <= 10; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(number == 4 ? "1.00" : "2.00", simSeps[number]->Firmware().Revision());
    }
    Strings trace = Trace(false);
    // SEP 4 holds an incomplete image, so it must not be sent an activation. The closing "99(0)"
    // to the controller must still come last, in spite of the failure.
    EXPECT_EQ(trace.end(), std::find(trace.begin(), trace.end(), "S4:0F@0+0"));
    EXPECT_EQ("99(0)", trace.back());
}

// A worker whose thread did not start, or that found no memory at its start
// or as its work began, is a failure, whether or not the SEPs are activated
// afterwards: its SEP received no download at all.
TEST_F(ParallelFlash, AWorkerWhoseThreadDidNotStartIsAFailure) {
    const struct {
        const char* name;
        Platform::ThreadFault fault;
    } faults[] = {
        {"not started", Platform::ThreadFault::NotStarted},
        {"no memory at its start", Platform::ThreadFault::NoMemoryAtStart},
        {"no memory as its work begins", Platform::ThreadFault::NoMemoryInWork},
    };
    for (const auto& fault : faults) {
        for (const char* reset : {"yes", "no"}) {
            SCOPED_TRACE(std::string(fault.name) + ", reset " + reset);
            // The framework has already called SetUp once, so each of the 3 x 2 = 6 rounds first
            // tears that state down and then builds a fresh one. The framework's own TearDown
            // pairs with the last SetUp. The map simSeps survives this, but TenSeps replaces its
            // entries 1 to 10.
            TearDown();
            SetUp();
            TenSeps();
            Bytes image = Image("2.00", 9000);
            // The arguments are put together here because FlashAll has no way to pass the reset
            // argument.
            Arguments arguments = BufferArguments(image);
            for (uint16_t number = 1; number <= 10; ++number) {
                arguments.push_back({ATTR_NAME_UNIQUE_ID, IdOf(number)});
            }
            arguments.push_back({ATTR_NAME_FLASH_TYPE, ATTR_VALUE_FLASH_TYPE_PARALLEL});
            arguments.push_back({ATTR_NAME_RESET_SEP, reset});
            // The first worker's thread (SEP 1, the largest box) takes the fault.
            Platform::ScriptThreadFault(1, fault.fault);
            testing::internal::CaptureStderr();
            Core::OperationReturn result = FlashBelow(*controller, arguments);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(Platform::ThreadFaultLanded());
            // The script is global and would outlive this round, so it is set back before the
            // first ASSERT that could leave the test. Workers are counted from 1, so position 0
            // matches none of them.
            Platform::ScriptThreadFault(0, Platform::ThreadFault::NotStarted);
            EXPECT_FALSE(result.IsSuccess());
            ASSERT_EQ(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST, result.GetAttributeText(ATTR_NAME_STATUS));
            auto failures = result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                                .Get<Common::list<Core::OperationReturn>>();
            ASSERT_EQ(1u, failures.Size());
            EXPECT_EQ(IdOf(1), failures.Begin()->GetAttributeText(ATTR_NAME_UNIQUE_ID));
            auto spans = DownloadSpans(Trace(false));
            // Together these two counts show that the fault stayed with one worker: SEP 1 got no
            // chunk at all, and the other nine were downloaded to as usual.
            EXPECT_EQ(0u, spans.count(1));
            EXPECT_EQ(9u, spans.size());
            EXPECT_EQ("1.00", simSeps[1]->Firmware().Revision());
        }
    }
}

// SEPs behind a CSMI host bus adapter: the workers pause and resume each SEP
// with the CSMI request; the adapter gets no controller command, no rescan
// and no identify.
class AdapterFlash : public ::testing::Test {
public:
    void SetUp() override {
        RegisterDeviceOperations();
        RegisterFlashOperations();
        machine = std::make_shared<Platform::Sim::Machine>();
        hba = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, kPath);
        Platform::Sim::InstallMachine(machine);
        root = (new Schema::ModRoot())->GetSharedThis();
        adapter = Common::shared_ptr<Core::Device>(
            new Schema::HostBusAdapter(SenderTests::Node(kPath, "3", "")));
        // No discovery runs in this fixture. The adapter's type and the attributes of its SEPs are
        // set by hand instead.
        adapter->SetAttribute(Attribute(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA));
        Core::DevicePublisher::Publish(*root, adapter);
    }
    void TearDown() override {
        // The devices are let go while the simulated machine is still installed.
        root = Common::shared_ptr<Core::Device>();
        adapter = Common::shared_ptr<Core::Device>();
        Platform::Sim::UninstallMachine();
    }
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;

    // Builds both halves of a SEP: the simulated target on the phy and the Schema device that
    // addresses it. Both are derived from `last`, and they have to agree: 5 gives an address
    // ending in 56 05 and the text "5000C50012345605".
    std::string AddSep(uint8_t phy, uint8_t last, const char* product) {
        Platform::Sim::SasAddress address = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, last};
        auto sim = CommandTests::MakeSep();
        hba->AddSasTarget(phy, address, sim);
        simSeps.push_back(sim);
        // Sixteen hex digits and the terminating null.
        char text[17];
        std::snprintf(text, sizeof(text), "5000C500123456%02X", last);
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(
            SenderTests::Node(kPath, "3", "CSMI:" + std::to_string(phy) + ":" + text), 1, text));
        sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, product));
        sep->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_REVISION, "1.00"));
        sep->SetAttribute(Attribute(ATTR_NAME_WWID, text));
        Core::DevicePublisher::Publish(*adapter, sep);
        return sep->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    }

    // The CSMI pauses (37) and resumes (38) in the request log, and the
    // requests that are neither CSMI requests nor opens.
    struct Tally {
        size_t pauses = 0, resumes = 0, other = 0;
    };
    Tally Count() const {
        Tally tally;
        for (const Platform::Sim::LoggedRequest& request : machine->RequestLog()) {
            // A CSMI request starts with the Windows SRB_IO_CONTROL header: the signature lies at
            // byte 4 and the control code at bytes 16 to 19, low byte first. The size is tested
            // first, so that shorter requests are not read past their end.
            if (request.request.size() >= 20 &&
                std::string(request.request.begin() + 4, request.request.begin() + 11) ==
                    "CSMISAS") {
                uint32_t code = request.request[16] | (request.request[17] << 8);
                tally.pauses += code == 37;
                tally.resumes += code == 38;
            } else if (request.kind != Platform::Sim::RequestKind::Open) {
                ++tally.other;
            }
        }
        return tally;
    }

    // The simulated adapter and the Schema nodes share this path; it is what joins the two.
    static constexpr const char* kPath = "\\\\.\\Scsi2:";
    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> hba;
    // In the order of the AddSep calls, so the latest SEPs are at the back.
    std::vector<std::shared_ptr<Platform::Sim::Sep>> simSeps;
    Common::shared_ptr<Core::Device> root, adapter;
};

TEST_F(AdapterFlash, EachWorkerPausesAndResumesItsSepAndNothingGoesToAController) {
    // Mode 0xEF workers pause once and resume once per SEP; Mode 7 workers
    // pause and resume around their own transfer and the coordinator repeats
    // both.
    struct Case {
        const char* product;
        const char* type;
        // The total over both SEPs of a case: 2 x 1 = 2 where only the worker pauses, 2 x (1 + 1)
        // = 4 where the coordinator does so too.
        size_t each;
    } cases[] = {
        {kResetOptionBinary, ATTR_VALUE_FLASH_TYPE_SERIAL, 2},
        {kResetOptionBinary, ATTR_VALUE_FLASH_TYPE_PARALLEL, 2},
        {"SEP-PRODUCT-01  ", ATTR_VALUE_FLASH_TYPE_SERIAL, 4},
    };
    uint8_t phy = 1; // phys 1 to 6 of the adapter's 8
    // SEPs of earlier cases stay attached, so each case takes two new phys (1 and 2, 3 and 4, 5
    // and 6) and names just its own two by unique ID.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + c.type);
        std::string first = AddSep(phy, phy, c.product);
        std::string second = AddSep(static_cast<uint8_t>(phy + 1), static_cast<uint8_t>(phy + 1),
                                    c.product);
        phy = static_cast<uint8_t>(phy + 2);
        const char* type = c.type;
        Bytes image = SepFlashTests::SepFlashFixture::Image("2.00", 5000);
        // The log runs on from case to case; without this the counts would add up.
        machine->ClearRequestLog();
        Arguments arguments = SepFlashFixture::BufferArguments(image);
        arguments.push_back({ATTR_NAME_UNIQUE_ID, first});
        arguments.push_back({ATTR_NAME_UNIQUE_ID, second});
        arguments.push_back({ATTR_NAME_FLASH_TYPE, type});
        Common::shared_ptr<Operations::WriteFlashSEPFirmware> operation =
            SepFlashFixture::Operation(arguments);
        Core::OperationReturn result = adapter->Perform(operation);
        EXPECT_TRUE(result.IsSuccess());
        Tally tally = Count();
        EXPECT_EQ(c.each, tally.pauses);
        EXPECT_EQ(c.each, tally.resumes);
        EXPECT_EQ(0u, tally.other);
        // The last two entries are the SEPs added in this case.
        for (size_t k = simSeps.size() - 2; k < simSeps.size(); ++k) {
            EXPECT_EQ(image, simSeps[k]->Firmware().InstalledImage());
        }
    }
}

TEST_F(AdapterFlash, OneSepBehindTheAdapterIsFlashedWithoutAControllerCommand) {
    AddSep(1, 1, kResetOptionBinary);
    // The SEP just added is the adapter's only child. The flash is performed on the SEP itself, so
    // the arguments need no unique ID.
    Common::shared_ptr<Core::Device> sep = *adapter->ChildrenBegin();
    Bytes image = SepFlashTests::SepFlashFixture::Image("2.00", 5000);
    machine->ClearRequestLog();
    Common::shared_ptr<Operations::WriteFlashSEPFirmware> operation =
        SepFlashFixture::Operation(SepFlashFixture::BufferArguments(image));
    EXPECT_TRUE(sep->Perform(operation).IsSuccess());
    Tally tally = Count();
    EXPECT_EQ(1u, tally.pauses);
    EXPECT_EQ(1u, tally.resumes);
    EXPECT_EQ(0u, tally.other);
    EXPECT_EQ("2.00", simSeps[0]->Firmware().Revision());
}

} // namespace
