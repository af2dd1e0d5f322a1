// A simulated array controller with enclosure processors behind it, as the
// SES flash, its presence probe and the processor reset see them: the
// processors are found by DiscoverSEP, identify records are written at
// literal offsets, and the WRITE BUFFERs are read back from the request log.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "foundation/log.h"
#include "operations/enclosures/discover_sep.h"
#include "operations/flash/register_flash_operations.h"
#include "platform/threads/clock.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "schema/enclosure/enclosure_devices.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace SesTests {

using Platform::Sim::Bytes;

// The placement the tests start from: port 1E, box 2, a multi-path record
// with paths 0 (1E, box 2, active) and 1 (2E, box 3) present.
inline Platform::Sim::ControllerSepPlacement Placement(
    const std::string& product = "SEP-PRODUCT-06  ") {
    Platform::Sim::ControllerSepPlacement placement;
    placement.product = product;
    placement.port = "1E";
    placement.box = 2;
    placement.wwid = {{0x50, 0x01, 0x43, 0x80, 0x00, 0x00, 0x00, 0x01}};
    placement.pathMap = 0x03;
    placement.activePath = 0;
    placement.pathPorts = "1E2E";
    placement.pathBoxes = {{2, 3, 0, 0, 0, 0, 0, 0}};
    return placement;
}

// One WRITE BUFFER as it left the host.
struct WriteBuffer {
    uint8_t mode, bufferId;
    uint32_t offset, length;
    size_t dataOut;
    std::string target;
};

inline uint32_t BE24(const Bytes& cdb, size_t at) {
    return (uint32_t(cdb[at]) << 16) | (uint32_t(cdb[at + 1]) << 8) | cdb[at + 2];
}

// The library debug log's mask-2 lines, without their time stamps.
inline TestSupport::MemoryStream& FlashLog() {
    static TestSupport::MemoryStream* stream = [] {
        Common::shared_ptr<Common::OutputStream> shared(new TestSupport::MemoryStream());
        Common::Log().AddStream(2, shared);
        return static_cast<TestSupport::MemoryStream*>(shared.get());
    }();
    return *stream;
}

inline std::vector<std::string> FlashLines() {
    std::vector<std::string> lines;
    for (const std::string& line : FlashLog().Lines()) {
        size_t at = line.find("] ");
        lines.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return lines;
}

class SesFixture : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        AddFlashErrorStatusRule();
        MakeController("Controller");
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        seps.reset(new Platform::Sim::ControllerSeps(*adapter, *sim, records));
        machine->SetRequestLogLimits(Platform::Sim::kKeepAll, 64);
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        seps.reset();
        ControllerInfoFixture::TearDown();
    }

    // A processor reported behind the controller (kind 6) answering identify
    // from its placement.
    std::shared_ptr<Platform::Sim::Sep> AddSep(
        uint16_t number, const Platform::Sim::ControllerSepPlacement& placement = Placement()) {
        Platform::Sim::ScsiIdentity scsi;
        scsi.vendor = placement.vendor;
        scsi.product = placement.product;
        scsi.revision = "1.00";
        auto sep = std::make_shared<Platform::Sim::Sep>(scsi);
        seps->Add(number, sep, placement);
        return sep;
    }

    // Discovers the processors and returns the one of the number; the
    // request log, controller commands and the flash log start empty.
    Schema::SEP& Discovered(uint16_t number) {
        Operations::DiscoverSEP discover;
        EXPECT_TRUE(discover.visit(*controller).IsSuccess());
        Schema::SEP* found = nullptr;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            Schema::SEP* sep = dynamic_cast<Schema::SEP*>(it->get());
            if (sep != nullptr && sep->GetNodeAddressNumber() == number) {
                found = sep;
            }
        }
        EXPECT_NE(nullptr, found);
        Reset();
        return *found;
    }

    void Reset() {
        machine->ClearRequestLog();
        identifiesBefore = Identifies(true);
        FlashLog().text.clear();
        FlashLog().pieces.clear();
    }

    size_t Identifies(bool all = false) const {
        size_t count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == 0x15;
        }
        return all ? count : count - identifiesBefore;
    }

    // The virtual ticks at which the controller's physical report was read,
    // each once: one per probe (a probe may read it in two steps).
    std::vector<uint64_t> ReportTicks() const {
        std::vector<uint64_t> ticks;
        for (const auto& logged : machine->RequestLog()) {
            if (!logged.cdb.empty() && logged.cdb[0] == 0xC3 &&
                (ticks.empty() || ticks.back() != logged.tick)) {
                ticks.push_back(logged.tick);
            }
        }
        return ticks;
    }

    std::vector<WriteBuffer> WriteBuffers() const {
        std::vector<WriteBuffer> sent;
        for (const auto& logged : machine->RequestLog()) {
            if (logged.cdb.size() >= 10 && logged.cdb[0] == 0x3B) {
                sent.push_back({logged.cdb[1], logged.cdb[2], BE24(logged.cdb, 3),
                                BE24(logged.cdb, 6), logged.dataOutLength, logged.target});
            }
        }
        return sent;
    }

    Common::shared_ptr<Core::Device> root;
    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
    std::unique_ptr<Platform::Sim::ControllerSeps> seps;
    size_t identifiesBefore = 0;
};

} // namespace SesTests
