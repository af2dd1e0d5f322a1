// The cache-module flash: the whole image in one controller set 0x6C, read at
// the command block's literal offsets; the simulated module takes the image's
// revision as its cache revision.
#include "operations/flash/cache/write_flash_fbwc.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using InfoTests::ControllerInfoFixture;
using Platform::Sim::Bytes;

// Holds one flash operation and one simulated cache module for a test. Flash() drives the
// operation against the fixture's controller, and the tests then compare the module's revision
// with the commands the simulator received.
class CacheModuleFlash : public ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController("Controller");
        // The module starts at revision 3, the value the refusal tests expect to find unchanged.
        module = Platform::Sim::CacheModule::Attach(*sim, 3);
    }

    // A null image runs the operation with no arguments at all. Otherwise the image's address and
    // size travel as decimal text, so the vector must stay alive and unresized during the call.
    Core::OperationReturn Flash(const Bytes* image) {
        if (image != nullptr) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_ADDRESS,
                                  Core::AttributeValue(std::to_string(reinterpret_cast<uintptr_t>(image->data()))));
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                                  Core::AttributeValue(std::to_string(image->size())));
        }
        Core::OperationReturn result = operation.visit(*controller);
        // The operation is a member reused by later calls, so its arguments are cleared here to
        // keep one image's address and size from reaching the next flash.
        operation.ClearArguments();
        return result;
    }

    Operations::WriteFlashFBWC operation;
    std::shared_ptr<Platform::Sim::CacheModule> module;
};

TEST_F(CacheModuleFlash, TheWholeImageGoesInOneCommand) {
    // 49,152 bytes: the block's length field carries 0xC000.
    Bytes image = Platform::Sim::BuildFirmwareImage("0007", Bytes(49152 - 16, 0x5A));
    EXPECT_TRUE(Flash(&image).IsSuccess());
    ASSERT_EQ(1u, sim->ReceivedControllerCommands().size());
    const Platform::Sim::ControllerCommand& sent = sim->ReceivedControllerCommands()[0];
    ASSERT_GE(sent.cdb.size(), 10u);
    EXPECT_EQ(0x27, sent.cdb[0]);
    EXPECT_EQ(0x6C, sent.cdb[6]);
    EXPECT_EQ(Bytes({0, 0, 0, 0}), Bytes(sent.cdb.begin() + 2, sent.cdb.begin() + 6));
    // Bytes 7 and 8 hold the length with the high byte first: 0xC0 and 0x00 give 0xC000, which is
    // 49,152.
    EXPECT_EQ(0xC0, sent.cdb[7]);
    EXPECT_EQ(0x00, sent.cdb[8]);
    EXPECT_EQ(0x00, sent.cdb[9]);
    EXPECT_EQ(image, sent.dataOut);
    // The image's revision text "0007" becomes the number 7 in the module.
    EXPECT_EQ(7, module->Revision());
    Bytes cache(512, 0);
    // The module writes its revision into a 512-byte block at byte 221, so the flashed value is
    // also visible where a reader of that block would look.
    module->PutRevision(cache);
    EXPECT_EQ(7, cache[221]);
}

TEST_F(CacheModuleFlash, MissingArgumentsAndRefusals) {
    // No arguments: the size is named last and nothing is sent.
    Core::OperationReturn missing = Flash(nullptr);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_BUFFER_SIZE, missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_TRUE(sim->ReceivedControllerCommands().empty());

    // Sizes and addresses the caller's memory or the block cannot back are
    // refused before anything is read or sent.
    struct Bad {
        const char* address;
        const char* size;
        const char* named;
    } bads[] = {
        {"4096", "-1", ATTR_NAME_BUFFER_SIZE},
        {"4096", "65536", ATTR_NAME_BUFFER_SIZE},
        {"0", "16", ATTR_NAME_BUFFER_ADDRESS},
    };
    // The largest length two bytes can hold is 65,535, so 65,536 is the first size too big for the
    // command. Both bad sizes come with a nonzero address and the zero address with a valid size,
    // so each row has one argument to blame.
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.size);
        // These values match no real buffer, so the arguments are set by hand instead of through
        // Flash(), and have to be cleared by hand too.
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_ADDRESS,
                              Core::AttributeValue(std::string(bad.address)));
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                              Core::AttributeValue(std::string(bad.size)));
        Core::OperationReturn refusedArgument = operation.visit(*controller);
        operation.ClearArguments();
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_INVALID, refusedArgument.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(bad.named, refusedArgument.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    EXPECT_TRUE(sim->ReceivedControllerCommands().empty());

    // A corrupt image is refused with 26h and recorded; the revision stays.
    Bytes corrupt = Platform::Sim::BuildFirmwareImage("0009", Bytes(64, 1));
    // Inverting one byte of the finished image leaves its length as it was, so the refusal comes
    // from the content.
    corrupt[20] ^= 0xFF;
    Core::OperationReturn refused = Flash(&corrupt);
    EXPECT_FALSE(refused.IsSuccess());
    // 38 is the decimal text of 0x26.
    EXPECT_EQ("38", refused.GetAttributeText(ATTR_NAME_SCSI_ASC));
    EXPECT_EQ(3, module->Revision());

    // A scripted controller failure.
    Bytes good = Platform::Sim::BuildFirmwareImage("0009", Bytes(64, 1));
    // The scripted failure covers one 0x6C command: the first Flash below fails and leaves
    // revision 3, and the second, with the same image, succeeds and gives 9.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x04, 0x44, 0x00), 1, 0x6C);
    EXPECT_FALSE(Flash(&good).IsSuccess());
    EXPECT_EQ(3, module->Revision());
    EXPECT_TRUE(Flash(&good).IsSuccess());
    EXPECT_EQ(9, module->Revision());

    // An underrun answer: the controller took less than the image, the
    // module was not flashed, and the flash is a failure.
    Bytes newer = Platform::Sim::BuildFirmwareImage("0011", Bytes(64, 1));
    // This scripts a command status of 2 with no sense data, again for one 0x6C command. The
    // operation must treat it as a failure even though no check condition came back.
    sim->ScriptCommandStatus(2, 1, 0x6C);
    Core::OperationReturn underrun = Flash(&newer);
    EXPECT_FALSE(underrun.IsSuccess());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, underrun.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("2", underrun.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_EQ(9, module->Revision());
}

TEST_F(CacheModuleFlash, AvailabilityByFamilyAndCache) {
    // The first three rows each spoil one condition, in the order family, cache supported, cache
    // installed, and expect the reason that belongs to it. The last row meets all three and is
    // available.
    struct Case {
        const char* family;
        const char* supported;
        const char* installed;
        const char* reason; // empty: available
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS, ATTR_VALUE_QUARVO_CACHE_SUPPORTED_TRUE,
         ATTR_VALUE_QUARVO_CACHE_INSTALLED_TRUE, ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, "ATTR_VALUE_QUARVO_CACHE_SUPPORTED_FALSE",
         ATTR_VALUE_QUARVO_CACHE_INSTALLED_TRUE, ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, ATTR_VALUE_QUARVO_CACHE_SUPPORTED_TRUE,
         "ATTR_VALUE_QUARVO_CACHE_INSTALLED_FALSE", ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, ATTR_VALUE_QUARVO_CACHE_SUPPORTED_TRUE,
         ATTR_VALUE_QUARVO_CACHE_INSTALLED_TRUE, ""},
    };
    Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Each row sets all three attributes again, so no value lingers from the row before.
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        Set(ATTR_NAME_QUARVO_CACHE_SUPPORTED, c.supported);
        Set(ATTR_NAME_QUARVO_CACHE_INSTALLED, c.installed);
        WriteFlashFBWCFilter filter;
        Core::FilterReturn verdict = Core::Filter::Apply(filter, device);
        EXPECT_EQ(std::string(c.reason).empty(), verdict.available);
        // For the available row this expects the reason to read as empty text.
        EXPECT_EQ(c.reason, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
    }
}

} // namespace
