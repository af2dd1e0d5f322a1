// A WRITE BUFFER that a simulated SEP refuses with COMMAND SEQUENCE ERROR
// reads as the device flash error once the flash operations are registered.
#include "core/constants/attribute_values.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/sense.h"
#include "sysmod/commands/firmware_downloads.h"
#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Platform::Sim::Sense;
using Platform::Sim::SenseFormat;

class WriteBufferRefusal : public CommandTests::SimulatedPort {};

TEST_F(WriteBufferRefusal, CommandSequenceErrorIsTheFlashErrorAndOtherAscsAreNot) {
    RegisterDeviceOperations();
    RegisterFlashOperations();
    // Two qualifiers with ASC 0x2C show that the ASCQ does not matter; the neighbouring 0x2B,
    // under the same sense key, shows that not every illegal request becomes the flash error.
    struct Case {
        uint8_t asc, ascq;
        std::string expected;
    } cases[] = {
        {0x2C, 0x00, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {0x2C, 0x7F, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {0x2B, 0x00, ATTR_VALUE_STATUS_FAILURE},
    };
    uint8_t target = 1;
    for (const Case& c : cases) {
        // The trace prints decimal, so 0x2C with 0x7F appears as 44/127.
        SCOPED_TRACE(std::to_string(c.asc) + "/" + std::to_string(c.ascq));
        auto sep = CommandTests::MakeSep();
        // Each case attaches a new SEP at its own target, starting at 1, so one case's scripted
        // answer cannot serve another.
        std::string node = Attach(target++, sep);
        sep->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x05, c.asc, c.ascq});
        Platform::Sim::Bytes image(64, 0xA5);
        Interface::SysMod::ConcreteSCSIDevice device(node);
        // The command gets a bare pointer into image, which therefore has to live until Send
        // returns. The bytes themselves are arbitrary, since the refusal is scripted.
        Interface::SysMod::SCSIWriteBuffer command(7, image.data(),
                                                    static_cast<Platform::DWORD>(image.size()), 0);
        EXPECT_FALSE(Interface::SysMod::ScsiCommand::Send(command, device));
        EXPECT_EQ(c.expected, command.GetStatusValue());
    }
}

} // namespace
