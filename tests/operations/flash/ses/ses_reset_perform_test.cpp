// The enclosure-processor reset performed on a simulated processor behind an
// array controller: one WRITE BUFFER mode 15 without data, its failure
// recorded, and sent whatever the filter says.
#include "operations/flash/ses/write_reset_sep.h"
#include "tests/operations/flash/ses/ses_flash_fixture.h"

namespace {

using namespace SesTests;
using Platform::Sim::Bytes;

// Sends the reset through WriteResetSEP and then looks into the simulated machine's request log,
// so the tests judge the command that went out as well as the status that came back.
class SepReset : public SesFixture {
public:
    // The arguments, mode 7 and buffer ID 5, differ from the mode 15 and ID 0 of ACTIVATE, so a
    // perform that used them would show in the logged CDB. visit() is called directly, so no
    // filter has a say here.
    Core::OperationReturn Reset(Schema::SEP& sep, bool withArguments = false) {
        Operations::WriteResetSEP operation;
        if (withArguments) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                                  ATTR_NAME_SCSI_WRITE_BUFFER_MODE, Core::AttributeValue("7"));
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                                  ATTR_NAME_SCSI_WRITE_BUFFER_ID, Core::AttributeValue("5"));
        }
        return operation.visit(sep);
    }
    // Returns the first WRITE BUFFER (0x3B) in the log and checks that it carried no data. With
    // none logged the result is empty, which fails the comparison with ACTIVATE.
    Bytes Cdb() const {
        for (const auto& logged : machine->RequestLog()) {
            if (!logged.cdb.empty() && logged.cdb[0] == 0x3B) {
                EXPECT_EQ(0u, logged.dataOutLength);
                return logged.cdb;
            }
        }
        return Bytes();
    }
};

const Bytes ACTIVATE = {0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(SepReset, ActivatesTheDeferredImageAndIgnoresArguments) {
    auto simSep = AddSep(5);
    // 300 payload bytes and 16 added by the image format make 316, or 0x013C, the length in bytes
    // 6 to 8 of the CDB below.
    Bytes image = Platform::Sim::BuildFirmwareImage("2.50", Bytes(300, 0x33));
    Platform::Sim::ScsiCommand download;
    download.cdb = {0x3B, 0x0E, 0, 0, 0, 0, 0, 0x01, 0x3C, 0};
    download.direction = Platform::Sim::DataDirection::Out;
    download.dataOut = image;
    // The image goes straight to the firmware model: Cdb() returns the first 0x3B in the log,
    // which has to be the reset.
    ASSERT_EQ(Platform::Sim::SCSI_STATUS_GOOD, simSep->Firmware().WriteBuffer(download).status);
    Schema::SEP& sep = Discovered(5);

    Core::OperationReturn result = Reset(sep, true);
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ACTIVATE, Cdb());
    EXPECT_EQ("2.50", simSep->Firmware().Revision());
    EXPECT_FALSE(result.HasAttribute(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(0u, Identifies()); // no wait, no probe
    EXPECT_TRUE(FlashLines().empty());
}

TEST_F(SepReset, ARefusalIsRecordedAndARefusedProcessorIsStillSent) {
    // A mode-0x0E product: the filter refuses the reset, the perform sends it.
    AddSep(5, Placement("SEP-PRODUCT-02  "));
    Schema::SEP& sep = Discovered(5);
    Operations::WriteResetSEP operation;
    EXPECT_FALSE(Core::Filter::Apply(*operation.GetFilter(), sep.GetSharedThis()).available);

    // Nothing deferred: the processor answers COMMAND SEQUENCE ERROR.
    Core::OperationReturn result = Reset(sep);
    EXPECT_EQ(ACTIVATE, Cdb());
    EXPECT_EQ(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("2", result.GetAttributeText(ATTR_NAME_SCSI_STATUS));
    EXPECT_EQ("5", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    // Sense values are reported as decimal text: ASC 0x2C reads as 44.
    EXPECT_EQ("44", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
    EXPECT_EQ("0", result.GetAttributeText(ATTR_NAME_SCSI_ASCQ));
}

} // namespace
