// The parallel enclosure-processor flash: one thread per SEP in batches,
// then one activation stage; and the flash of SEPs behind a CSMI adapter.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "platform/sim/adapter.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/sender_test_support.h"

#include <algorithm>
#include <set>

namespace {

using SepFlashTests::Arguments;
using SepFlashTests::Bytes;
using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;

const char kResetOptionBinary[] = "SEP-PRODUCT-06  ";

class ParallelFlash : public SepFlashFixture {
public:
    void TenSeps() {
        for (uint16_t number = 1; number <= 10; ++number) {
            AddSep(number, kResetOptionBinary, static_cast<uint8_t>(20 - number));
            seps->ScriptRestart(number, 60000);
        }
        Discover();
        machine->ClearRequestLog();
    }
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
        std::map<uint16_t, std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < trace.size(); ++i) {
            unsigned number = 0;
            char mode[3] = {0};
            if (std::sscanf(trace[i].c_str(), "S%u:%2s", &number, mode) == 2 &&
                std::string(mode) == "0E") {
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
    for (uint16_t number = 1; number <= 8; ++number) {
        firstBatchEnd = std::max(firstBatchEnd, spans[number].second);
    }
    EXPECT_GT(spans[9].first, firstBatchEnd);
    EXPECT_GT(spans[10].first, firstBatchEnd);
    // 2 s after the last download the activations start; one rescan 135 s
    // after the last activation.
    size_t lastChunk = std::max(spans[9].second, spans[10].second);
    std::vector<TracedRequest> requests = Requests();
    std::vector<TracedRequest> flashOnly;
    for (const TracedRequest& request : requests) {
        if (request.text.compare(0, 3, "15(") != 0) {
            flashOnly.push_back(request);
        }
    }
    ASSERT_LT(lastChunk + 1, flashOnly.size());
    EXPECT_NE(std::string::npos, flashOnly[lastChunk + 1].text.find(":0F@0+0"));
    EXPECT_EQ(2000u, flashOnly[lastChunk + 1].tick - flashOnly[lastChunk].tick);
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), "scan"));
    EXPECT_EQ(135000u, Between("S10:0F@0+0", "scan"));
    for (uint16_t number = 1; number <= 10; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(image, simSeps[number]->Firmware().InstalledImage());
        EXPECT_EQ("2.00", simSeps[number]->Firmware().Revision());
    }
}

TEST_F(ParallelFlash, BatchOfOneRunsOneAtATimeAndZeroStartsAll) {
    TenSeps();
    Bytes image = Image("2.00", 9000);
    ASSERT_TRUE(FlashAll(image, "1").IsSuccess());
    EXPECT_EQ(1u, MostOpen(DownloadSpans(Trace(false))));

    machine->ClearRequestLog();
    Bytes second = Image("2.10", 9000);
    Discover();
    ASSERT_TRUE(FlashAll(second, "0").IsSuccess());
    EXPECT_EQ(10u, DownloadSpans(Trace(false)).size());
    for (uint16_t number = 1; number <= 10; ++number) {
        EXPECT_EQ("2.10", simSeps[number]->Firmware().Revision());
    }
}

TEST_F(ParallelFlash, AChunksRetriesAreNeverInterleaved) {
    TenSeps();
    simSeps[3]->ScriptUnitAttention(3);
    Bytes image = Image("2.00", 9000);
    ASSERT_TRUE(FlashAll(image, "0").IsSuccess());
    Strings trace = Trace(false);
    auto first = std::find(trace.begin(), trace.end(), "S3:0E@0+4096");
    ASSERT_NE(trace.end(), first);
    ASSERT_LE(first + 4, trace.end());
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
    EXPECT_EQ(trace.end(), std::find(trace.begin(), trace.end(), "S4:0F@0+0"));
    EXPECT_EQ("99(0)", trace.back());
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
        adapter->SetAttribute(Attribute(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA));
        Core::DevicePublisher::Publish(*root, adapter);
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        adapter = Common::shared_ptr<Core::Device>();
        Platform::Sim::UninstallMachine();
    }
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;

    std::string AddSep(uint8_t phy, uint8_t last) {
        Platform::Sim::SasAddress address = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, last};
        auto sim = CommandTests::MakeSep();
        hba->AddSasTarget(phy, address, sim);
        simSeps.push_back(sim);
        char text[17];
        std::snprintf(text, sizeof(text), "5000C500123456%02X", last);
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(
            SenderTests::Node(kPath, "3", "CSMI:" + std::to_string(phy) + ":" + text), 1, text));
        sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, kResetOptionBinary));
        sep->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_REVISION, "1.00"));
        sep->SetAttribute(Attribute(ATTR_NAME_WWID, text));
        Core::DevicePublisher::Publish(*adapter, sep);
        return sep->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    }

    static constexpr const char* kPath = "\\\\.\\Scsi2:";
    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> hba;
    std::vector<std::shared_ptr<Platform::Sim::Sep>> simSeps;
    Common::shared_ptr<Core::Device> root, adapter;
};

TEST_F(AdapterFlash, EachWorkerPausesAndResumesItsSepAndNothingGoesToAController) {
    std::string first = AddSep(3, 0x01);
    std::string second = AddSep(4, 0x02);
    ASSERT_FALSE(first.empty());
    Bytes image = SepFlashTests::SepFlashFixture::Image("2.00", 5000);
    for (const char* type : {ATTR_VALUE_FLASH_TYPE_SERIAL, ATTR_VALUE_FLASH_TYPE_PARALLEL}) {
        SCOPED_TRACE(type);
        machine->ClearRequestLog();
        Arguments arguments = SepFlashFixture::BufferArguments(image);
        arguments.push_back({ATTR_NAME_UNIQUE_ID, first});
        arguments.push_back({ATTR_NAME_UNIQUE_ID, second});
        arguments.push_back({ATTR_NAME_FLASH_TYPE, type});
        Common::shared_ptr<Operations::WriteFlashSEPFirmware> operation =
            SepFlashFixture::Operation(arguments);
        EXPECT_TRUE(adapter->Perform(operation).IsSuccess());
        std::multiset<uint32_t> csmiCodes;
        size_t other = 0;
        for (const Platform::Sim::LoggedRequest& request : machine->RequestLog()) {
            if (request.request.size() >= 20 && std::string(request.request.begin() + 4,
                                                             request.request.begin() + 11) ==
                                                     "CSMISAS") {
                uint32_t code = request.request[16] | (request.request[17] << 8);
                if (code == 37 || code == 38) {
                    csmiCodes.insert(code);
                }
            } else if (request.kind != Platform::Sim::RequestKind::Open) {
                ++other;
            }
        }
        // One pause and one resume per SEP (mode 0xEF workers).
        EXPECT_EQ(2u, csmiCodes.count(37));
        EXPECT_EQ(2u, csmiCodes.count(38));
        EXPECT_EQ(0u, other);
        for (const auto& sim : simSeps) {
            EXPECT_EQ(image, sim->Firmware().InstalledImage());
        }
    }
}

} // namespace
