// The identify-LED report and the device re-query against a simulated array
// controller; maintenance replies written at literal offsets.
#include "operations/enclosures/read_device_led_info.h"
#include "operations/enclosures/requery_physical_device.h"

#include "bmic/drive_byte_array.h"
#include "schema/drives/drive_devices.h"
#include "tests/operations/enclosures/drives/drives_fixture.h"

namespace {

using namespace DriveTests;

// MAINTENANCE_OPERATION offsets.
constexpr size_t MO_DURATION = 0, MO_ELAPSED = 4, MO_FLAGS = 8, MO_X_FLAGS = 264, MO_TOTAL = 268;

// Maintenance builds the 0x17 reply and Answer flattens the result into one line for comparison.
// One operation object serves all visits of a test, which matters where a second visit profits
// from the first.
class LedReport : public DriveFixture {
public:
    // Flags take one byte per device, not one bit: device 17 lies at byte 8 + 17 = 25 in the fixed
    // array. With an extended position the size must reach past the highest device, as 520 + 255 =
    // 775 does within 800.
    Bytes Maintenance(uint32_t duration, uint32_t elapsed, const std::vector<unsigned>& devices,
                      size_t size = 512, size_t extended = 0) {
        Bytes reply(size, 0);
        Platform::Sim::PutReply32(reply, MO_DURATION, duration);
        Platform::Sim::PutReply32(reply, MO_ELAPSED, elapsed);
        // The reply states its own full length, which is how a reader that asked for 512 bytes can
        // learn that there are more.
        Platform::Sim::PutReply32(reply, MO_TOTAL, static_cast<uint32_t>(size));
        if (extended != 0) {
            Platform::Sim::PutReply16(reply, MO_X_FLAGS, static_cast<uint16_t>(extended));
        }
        for (unsigned device : devices) {
            reply[(extended != 0 ? extended : MO_FLAGS) + device] = 1;
        }
        return reply;
    }

    // A missing attribute prints as "-", which keeps it apart from a value of 0. The four fields
    // are original duration, elapsed duration, device count and device numbers.
    std::string Answer(const Core::OperationReturn& result) {
        std::string text;
        for (const char* name : {ATTR_NAME_IDENTIFY_ORIGINAL_DURATION, ATTR_NAME_IDENTIFY_ELAPSED_DURATION,
                                 ATTR_NAME_NUM_DEVICES_IDENTIFYING, ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS}) {
            text += (result.HasAttribute(name) ? result.GetAttributeText(name) : std::string("-")) + "|";
        }
        return text;
    }

    Operations::ReadDeviceLEDInfo operation;
};

TEST_F(LedReport, DurationsCountAndNumbersGoOnTheResultOnly) {
    Reply(0x17, Maintenance(0, 0, {}));
    // With no duration the elapsed time and the number list are left out, while the duration and
    // the count are still given as 0.
    EXPECT_EQ("0|-|0|-|", Answer(operation.visit(*controller)));
    Reply(0x17, Maintenance(3600, 120, {3, 17, 130}));  // 130 lies beyond 128 devices
    Core::OperationReturn result = operation.visit(*controller);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ("3600|120|2|3,17|", Answer(result));
    EXPECT_FALSE(controller->HasAttribute(ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS));
    // Never from the command cache: each visit sends.
    EXPECT_EQ(2, Count(0x17));
}

TEST_F(LedReport, ALongerStructureIsLearnedAndAWideControllerReadsTheExtendedFlags) {
    UseWideController();
    Reply(0x17, Maintenance(60, 5, {0, 200, 255}, 800, 520));
    // Devices 200 and 255 lie at bytes 720 and 775, beyond the first 512, so they can be reported
    // only after the longer read.
    size_t since = Mark();
    EXPECT_EQ("60|5|3|0,200,255|", Answer(operation.visit(*controller)));
    EXPECT_EQ(2, Count(0x17, since));  // 512 first, then the learned 800
    // The learned length outlasts the visit, so the second one asks for the full size at once and
    // sends a single command.
    since = Mark();
    EXPECT_EQ("60|5|3|0,200,255|", Answer(operation.visit(*controller)));
    EXPECT_EQ(1, Count(0x17, since));
}

TEST_F(LedReport, AFailedSenseIsRecorded) {
    Core::OperationReturn result = operation.visit(*controller);  // no 0x17 reply
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("-|-|-|-|", Answer(result));
}

TEST_F(LedReport, ClearingTheFlagsStaysInsideTheStructure) {
    struct Case {
        const char* name;
        bool wide;
        size_t size, extended;
        size_t firstZero, lastZero;  // the zeroed range, inclusive; firstZero 0: none
    };
    // The fixed array is 256 bytes, 8 to 263, even on a 128-drive controller. An extended array at
    // 520 would end at 775, so with 600 bytes nothing is cleared, not even the part that fits.
    // Position 0 also clears nothing.
    const Case cases[] = {
        {"fixed flags", false, 512, 0, 8, 263},
        {"extended flags", true, 800, 520, 520, 775},
        {"extended flags past the end", true, 600, 520, 0, 0},
        {"no extended position", true, 800, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The wide controller stays in place for later rows, so the fixed-flags row has to come
        // first.
        if (c.wide) {
            UseWideController();
        }
        Common::copy_ptr<Dictionary::MAINTENANCE_OPERATION> structure(c.size);
        // A non-zero fill makes every byte that is cleared, or wrongly left, show up in the check
        // below.
        std::memset(structure.Bytes(), 0xAA, c.size);
        // The position is stored low byte first: 520 is 0x0208, giving 0x08 and then 0x02.
        structure.Bytes()[MO_X_FLAGS] = static_cast<unsigned char>(c.extended);
        structure.Bytes()[MO_X_FLAGS + 1] = static_cast<unsigned char>(c.extended >> 8);
        MaintenanceFlags flags(*controller);
        flags.ClearInStructure(structure);
        for (size_t i = 0; i < c.size; ++i) {
            const bool zeroed = c.firstZero != 0 && i >= c.firstZero && i <= c.lastZero;
            // These two bytes hold the position instead of the fill, so they fit neither expected
            // value.
            if (i == MO_X_FLAGS || i == MO_X_FLAGS + 1) {
                continue;
            }
            ASSERT_EQ(zeroed ? 0 : 0xAA, structure.Bytes()[i]) << c.name << " byte " << i;
        }
    }
}

class Requery : public DriveFixture {
public:
    // Finds the first 0x9A command after the mark, checks that its first little-endian word is 1
    // and returns the second word. If none was sent, the test is marked failed and 0 comes back, a
    // value no caller expects.
    uint32_t SentSpecifier(size_t since) {
        const auto& commands = sim->ReceivedControllerCommands();
        for (size_t i = since; i < commands.size(); ++i) {
            if (commands[i].opcode == 0x9A && commands[i].dataOut.size() >= 8) {
                const auto& d = commands[i].dataOut;
                EXPECT_EQ(1u, static_cast<uint32_t>(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24));
                // The top byte is widened to unsigned before the shift, since 0xFF shifted by 24
                // does not fit a signed int.
                return static_cast<uint32_t>(d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24);
            }
        }
        ADD_FAILURE() << "no 0x9A sent";
        return 0;
    }

    Operations::RequeryPhysicalDevice operation;
};

TEST_F(Requery, TheSpecifierNamesTheDeviceOrEveryDevice) {
    sim->SetHandler(true, 0x9A, [](const Platform::Sim::ControllerCommand&) {
        return Platform::Sim::ScsiReply();
    });
    size_t since = Mark();
    EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ(0xFFFFFFFFu, SentSpecifier(since));

    struct Case {
        const char* number;  // nullptr: no attribute
        uint32_t specifier;
    };
    // The number is read from text: leading space and plus sign are accepted, and -3 wraps to
    // 0xFFFFFFFD. A drive without a number sends the same all-ones specifier as the controller
    // does.
    const Case cases[] = {{"12", 12}, {nullptr, 0xFFFFFFFFu}, {"-3", 0xFFFFFFFDu}, {" +7", 7}};
    uint16_t number = 20;
    for (const Case& c : cases) {
        // Every row publishes a new drive with its own number, then swaps the number attribute for
        // the text under test.
        Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", number++, 2));
        Core::DevicePublisher::Publish(*controller, drive);
        drive->RemoveAttribute(ATTR_NAME_DEVICE_NUMBER);
        if (c.number != nullptr) {
            drive->SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER, c.number));
        }
        // Without a new mark the search would stop at the command of an earlier row.
        since = Mark();
        EXPECT_TRUE(operation.visit(dynamic_cast<Schema::PhysicalDrive&>(*drive)).IsSuccess());
        EXPECT_EQ(c.specifier, SentSpecifier(since)) << (c.number ? c.number : "absent");
    }
    EXPECT_EQ("", operation.CreateCapability(device)->GetAttributeText(ATTR_NAME_TYPE));
}

TEST_F(Requery, AFailedCommandIsRecordedAndTheFilterNeedsTheControllersSupport) {
    Core::OperationReturn result = operation.visit(*controller);  // no 0x9A handler
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));

    Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", 3, 2));
    // The drive has to hang below the controller, because the filter judges it by the controller's
    // support attribute.
    Core::DevicePublisher::Publish(*controller, drive);
    struct Case {
        const char* support;  // nullptr: absent
        bool available;
    };
    const Case cases[] = {{"ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE", true},
                          {"ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE", false},
                          {nullptr, false}};
    for (const Case& c : cases) {
        // Clearing first makes the last row truly absent, which must count as unsupported just
        // like FALSE.
        controller->RemoveAttribute(ATTR_NAME_REQUERY_COMMAND_SUPPORTED);
        if (c.support != nullptr) {
            Set(ATTR_NAME_REQUERY_COMMAND_SUPPORTED, c.support);
        }
        // The controller and the drive below it must get the same verdict and, when refused, the
        // same reason.
        for (const auto& target : {device, drive}) {
            Core::FilterReturn verdict = operation.GetFilter()->apply(target);
            EXPECT_EQ(c.available, verdict.available) << (c.support ? c.support : "absent");
            if (!c.available) {
                EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED,
                          verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
            }
        }
    }
    // A device with no controller above it.
    Common::shared_ptr<Core::Device> loose(new Schema::PhysicalDrive("", 4, 2));
    // This drive was never published, so there is no controller whose support could be looked up,
    // and the filter must refuse it.
    EXPECT_FALSE(operation.GetFilter()->apply(loose).available);
}

} // namespace
