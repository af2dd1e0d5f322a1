// The simulated controller's maintenance state: 0x17 answers it with the
// controller's own fields at their offsets, 0x16 stores what it carries, the
// two faults, and the machine description of it.
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

// Maintenance data of a simulated array controller is read with 0x17 and written with 0x16, both
// sent straight to the controller without a device handle. Tests first enable the state, then set
// its fields through the returned object and compare the next answer byte by byte, reading its
// numbers as little-endian. Above 128 drives the answer grows past its fixed 512 bytes by one byte
// for each drive. The last test builds the same state from XML and from calls and expects equal
// descriptions.
uint32_t Le(const Bytes& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    }
    return value;
}

// Builds the 10-byte command block: parameter and transfer length go in high byte first, unlike
// the answer's fields, so a transfer of 712 becomes 0x02, 0xC8.
ScsiReply Command(ArrayController& controller, bool write, uint8_t opcode, uint32_t parameter,
                  uint16_t transfer, const Bytes& data = Bytes()) {
    ScsiCommand command;
    command.cdb = Bytes{uint8_t(write ? 0x27 : 0x26), 0, uint8_t(parameter >> 24),
                        uint8_t(parameter >> 16), uint8_t(parameter >> 8), uint8_t(parameter),
                        opcode, uint8_t(transfer >> 8), uint8_t(transfer), 0};
    command.direction = write ? DataDirection::Out : DataDirection::In;
    command.dataOut = data;
    command.dataInLength = write ? 0 : transfer;
    return controller.Execute(command);
}

TEST(SimMaintenance, AnswerCarriesTheControllersFields) {
    struct Case {
        uint16_t drives;
        uint16_t placed; // PlaceExtendedFlags, 0: not called
        // Only the reported offset becomes 0; the answer keeps its full length, 712 for 200
        // drives.
        bool zeroOffset;
        // 0 leaves the length as computed. 600 cuts the 712 bytes of 200 drives and is also
        // reported as the total, while the offset stays 512.
        size_t replyLength;
        size_t size;      // of the answer
        uint32_t offset;  // at 264
        uint32_t total;   // at 268
    };
    // Size is the flags' offset plus one byte per drive: 600 + 128 = 728 when placed, 512 + 200 =
    // 712 by default. Up to 128 drives with nothing placed there is no extended part, and the
    // offset is 0.
    const Case cases[] = {
        {64, 0, false, 0, 512, 0, 512},
        {128, 0, false, 0, 512, 0, 512},
        {128, 600, false, 0, 728, 600, 728},
        {200, 0, false, 0, 712, 512, 712},
        {200, 0, true, 0, 712, 0, 712},
        {200, 0, false, 600, 600, 512, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives);
        ArrayController controller;
        auto state = controller.EnableMaintenance(c.drives);
        if (c.placed != 0) {
            state->PlaceExtendedFlags(c.placed);
        }
        state->zeroExtendedOffset = c.zeroOffset;
        state->replyLength = c.replyLength;
        state->structure[0] = 0x2D;
        state->structure[8 + 5] = 1;
        // The transfer length exceeds every answer, so the size received is the controller's own
        // and not a cut by the command.
        ScsiReply reply = Command(controller, false, 0x17, 0, 0xFFFF);
        EXPECT_EQ(reply.status, 0);
        ASSERT_EQ(reply.data.size(), c.size);
        EXPECT_EQ(Le(reply.data, 0, 4), 0x2Du);
        EXPECT_EQ(reply.data[13], 1);
        EXPECT_EQ(Le(reply.data, 264, 2), c.offset);
        EXPECT_EQ(Le(reply.data, 266, 2), c.drives);
        EXPECT_EQ(Le(reply.data, 268, 4), c.total);
        EXPECT_EQ(Le(reply.data, 272, 4), 512u);
        // The controller moves at most the block's transfer length.
        EXPECT_EQ(Command(controller, false, 0x17, 0, 300).data.size(), 300u);
    }
}

TEST(SimMaintenance, SetStoresAndRefusesWhatDoesNotFit) {
    ArrayController controller;
    EXPECT_EQ(Command(controller, false, 0x17, 0, 512).status, 2); // not enabled: 20h
    auto state = controller.EnableMaintenance(200);
    // The fixed 512 bytes and one for each of the 200 drives.
    Bytes written(712, 0);
    written[0] = 0x0B;
    // Drive 150 lies beyond the first 128, so this byte tests that the extended part is stored as
    // well.
    written[512 + 150] = 1;
    written[264] = 0x77; // the controller's own field: not taken
    EXPECT_EQ(Command(controller, true, 0x16, 0, 712, written).status, 0);
    ASSERT_EQ(state->Writes().size(), 1u);
    // The record holds the data exactly as sent, 0x77 included, although the next answer still
    // gives 512 at that offset.
    EXPECT_EQ(state->Writes()[0], written);
    Bytes answer = Command(controller, false, 0x17, 0, 712).data;
    EXPECT_EQ(answer[0], 0x0B);
    EXPECT_EQ(answer[512 + 150], 1);
    EXPECT_EQ(Le(answer, 264, 2), 512u);

    // A parameter other than 0, or less than the fixed part: 24h, nothing stored.
    EXPECT_EQ(Command(controller, true, 0x16, 1, 712, written).status, 2);
    // One byte short of the fixed part, the largest length that must be refused.
    EXPECT_EQ(Command(controller, true, 0x16, 0, 511, Bytes(511, 0)).status, 2);
    EXPECT_EQ(Command(controller, false, 0x17, 1, 512).status, 2);
    EXPECT_EQ(state->Writes().size(), 1u);
}

TEST(SimMaintenance, DescribedLikeBuiltInCode) {
    const char xml[] =
        "<machine><adapter driver=\"array-controller\" path=\"\\\\.\\Scsi0:\">"
        "<array-controller><maintenance drives=\"200\" extended-offset=\"520\" data=\"2D000000 00000000 00 01\""
        " zero-extended-offset=\"yes\" reply-length=\"600\"/></array-controller>"
        "</adapter></machine>";
    std::string error;
    std::shared_ptr<Machine> read = ReadMachineXml(xml, error);
    ASSERT_TRUE(read) << error;

    auto machine = std::make_shared<Machine>();
    auto adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    auto controller = std::make_shared<ArrayController>();
    // The XML names no address for its controller, so the built one goes at the all-zero address
    // to match.
    adapter->AddCissTarget(LunAddress{}, controller);
    auto state = controller->EnableMaintenance(200);
    state->PlaceExtendedFlags(520);
    state->structure[0] = 0x2D;
    // The tenth byte of the description's data; the blanks there only separate groups of hex
    // digits.
    state->structure[9] = 1;
    state->zeroExtendedOffset = true;
    state->replyLength = 600;
    EXPECT_EQ(machine->Describe(), read->Describe());

    // A maintenance element without attributes, and so without a drive count, is refused.
    EXPECT_FALSE(ReadMachineXml("<machine><adapter driver=\"array-controller\" path=\"p\">"
                                "<array-controller><maintenance/></array-controller>"
                                "</adapter></machine>",
                                error));
}

} // namespace
