// Every record a simulated part keeps of what it received holds its latest
// entries, oldest first, within twice the default limit: a host that keeps
// the library loaded and flashes again and again must not see the machine's
// memory grow run by run. Each part is sent more than twice the limit of
// numbered requests, and what it kept is read back by number.
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/request_log.h"
#include "sim_test_support.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

constexpr size_t kSent = 2 * kDefaultLogEntries + 10;

uint8_t High(size_t i) {
    return static_cast<uint8_t>(i >> 8);
}
uint8_t Low(size_t i) {
    return static_cast<uint8_t>(i);
}
unsigned Number(uint8_t high, uint8_t low) {
    return static_cast<unsigned>(high) << 8 | low;
}

// A controller write command block (0x27): the parameter big-endian at 2-5,
// the opcode at 6, the transfer length big-endian at 7-8.
ScsiCommand ControllerCommandBlock(uint8_t opcode, uint32_t parameter, const Bytes& dataOut) {
    ScsiCommand command;
    command.cdb = Bytes{0x27,
                        0,
                        static_cast<uint8_t>(parameter >> 24),
                        static_cast<uint8_t>(parameter >> 16),
                        static_cast<uint8_t>(parameter >> 8),
                        static_cast<uint8_t>(parameter),
                        opcode,
                        High(dataOut.size()),
                        Low(dataOut.size()),
                        0};
    command.direction = dataOut.empty() ? DataDirection::None : DataDirection::Out;
    command.dataOut = dataOut;
    return command;
}

// The flash command's parameter may be only 0 or 2: its number is carried in
// a scattered pattern of the two, so a record that kept the wrong entries is
// seen all the same.
unsigned FlashParameter(size_t i) {
    return ((i * 2654435761u) >> 13) & 1 ? 2 : 0;
}

class SimKeptRecordsTest : public SimFixture {};

TEST_F(SimKeptRecordsTest, EachPartKeepsItsLatestEntriesInOrderWithinTwiceTheDefault) {
    // The parts, each as a host would reach it.
    SasExpander expander(SasAddress{0x50, 0, 0, 0, 0, 0, 0, 1}, 8);
    AtaDevice ata;
    NvmeDevice nvme;
    ScsiDisk disk;
    ArrayController controller;
    std::shared_ptr<MaintenanceOperation> maintenance = controller.EnableMaintenance(16);
    std::shared_ptr<ControllerFirmware> firmware =
        ControllerFirmware::Attach(controller, Bytes(512, 0));
    const char kSisPath[] = "\\\\.\\Scsi3:";
    std::shared_ptr<Adapter> sis = machine->AddAdapter(DriverKind::Sis, kSisPath);
    HANDLE sisHandle = Open(kSisPath);
    ASSERT_NE(INVALID_HANDLE_VALUE, sisHandle);

    struct Case {
        std::string name;
        std::function<void(size_t)> send;       // request number i (1, 2, ...)
        std::function<std::vector<unsigned>()> kept; // the numbers kept, in order
        std::function<unsigned(size_t)> number; // the number request i leaves in the record
    };
    auto sixteenBits = [](size_t i) { return static_cast<unsigned>(i & 0xFFFF); };
    const Case cases[] = {
        {"the expander's SMP request frames",
         [&](size_t i) {
             const uint8_t frame[] = {SMP_FRAME_REQUEST, SMP_REPORT_GENERAL, 0, 0, High(i), Low(i), 0, 0};
             expander.Execute(frame, sizeof frame);
         },
         [&] {
             std::vector<unsigned> numbers;
             for (const Bytes& frame : expander.Received()) {
                 numbers.push_back(Number(frame.at(4), frame.at(5)));
             }
             return numbers;
         },
         sixteenBits},
        {"the ATA device's commands",
         [&](size_t i) {
             AtaCommand command;
             command.current[0] = High(i);
             command.current[1] = Low(i);
             command.current[6] = 0xE5; // CHECK POWER MODE
             ata.Execute(command);
         },
         [&] {
             std::vector<unsigned> numbers;
             for (const AtaCommand& command : ata.Received()) {
                 numbers.push_back(Number(command.current[0], command.current[1]));
             }
             return numbers;
         },
         sixteenBits},
        {"the NVMe device's commands",
         [&](size_t i) {
             NvmeCommand command;
             command.sqe[0] = 0x06; // IDENTIFY
             command.sqe[44] = High(i);
             command.sqe[45] = Low(i);
             nvme.Execute(command);
         },
         [&] {
             std::vector<unsigned> numbers;
             for (const NvmeCommand& command : nvme.Received()) {
                 numbers.push_back(Number(command.sqe[44], command.sqe[45]));
             }
             return numbers;
         },
         sixteenBits},
        {"the disk's sanitize requests",
         [&](size_t i) {
             // One overwrite pass of a two-byte pattern: the number.
             ScsiCommand command;
             command.cdb = Bytes{0x48, 0x01, 0, 0, 0, 0, 0, 0, 6, 0};
             command.direction = DataDirection::Out;
             command.dataOut = Bytes{0, 0, 0, 2, High(i), Low(i)};
             disk.Execute(command);
         },
         [&] {
             std::vector<unsigned> numbers;
             for (const SanitizeRequest& request : disk.sanitizeRequests) {
                 numbers.push_back(Number(request.parameters.at(4), request.parameters.at(5)));
             }
             return numbers;
         },
         sixteenBits},
        {"the controller's maintenance sets",
         [&](size_t i) {
             Bytes structure(kMaintenanceFixedLength, 0);
             structure[0] = High(i);
             structure[1] = Low(i);
             controller.Execute(ControllerCommandBlock(CONTROLLER_SET_MAINTENANCE, 0, structure));
         },
         [&] {
             std::vector<unsigned> numbers;
             for (const Bytes& written : maintenance->Writes()) {
                 numbers.push_back(Number(written.at(0), written.at(1)));
             }
             return numbers;
         },
         sixteenBits},
        {"the controller firmware's flash commands",
         [&](size_t i) {
             controller.Execute(
                 ControllerCommandBlock(CONTROLLER_FLASH_FIRMWARE, FlashParameter(i), Bytes()));
         },
         [&] {
             return std::vector<unsigned>(firmware->FlashParameters().begin(),
                                          firmware->FlashParameters().end());
         },
         FlashParameter},
        {"the SIS adapter's one-byte controls",
         [&](size_t i) {
             Bytes request = MiniportRequest(118, "SISAPI", 0x4203F, 180);
             Put32(request, 24, 2);
             request[28] = Low(i);
             Put16(request, 30, 88);
             request[32] = 2;
             Put32(request, 46, 30);
             Put64(request, 54, reinterpret_cast<uintptr_t>(request.data()));
             SendInPlace(sisHandle, IOCTL_SCSI_MINIPORT, request);
         },
         [&] {
             return std::vector<unsigned>(sis->SisControlCodes().begin(), sis->SisControlCodes().end());
         },
         [](size_t i) { return static_cast<unsigned>(i & 0xFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 1; i <= kSent; ++i) {
            c.send(i);
        }
        const std::vector<unsigned> kept = c.kept();
        EXPECT_GE(kept.size(), kDefaultLogEntries);
        EXPECT_LE(kept.size(), 2 * kDefaultLogEntries);
        // The latest, oldest first, none lost among those kept.
        size_t wrong = 0;
        for (size_t k = 0; k < kept.size() && k <= kSent; ++k) {
            if (c.number(kSent - kept.size() + 1 + k) != kept[k] && wrong++ == 0) {
                ADD_FAILURE() << "entry " << k << " of " << kept.size() << " is not request "
                              << kSent - kept.size() + 1 + k;
            }
        }
        EXPECT_EQ(0u, wrong) << "entries not the latest in order";
    }
}

} // namespace
