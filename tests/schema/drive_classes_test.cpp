/*
 * These tests cover drives from the raw identify record up to the device tree. Records are filled
 * at byte offsets or fetched from a simulated controller, and text functions turn their fields
 * into attribute values. The fetch tests look at the command bytes sent, the result object and the
 * record, which is replaced even when the command fails. The class tests publish drives under
 * controllers and adapters: array drives take their owner's key as a prefix, non-array drives do
 * not. Publishing an equal key again refreshes the held drive in place.
 */
#include "../bmic/bmic_test_support.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/host_bus_adapter.h"
#include "schema_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::DevicePublisher;
using SchemaTests::NewRoot;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// ---- the identify record and its texts ----

// A record of the given size with the fields the texts read, written at the
// record's byte offsets.
PhysicalDriveRecord Record(uint8_t deviceType, uint32_t rpm, uint16_t extraFlags = 0,
                           uint32_t miscFlags = 0) {
    // Starts from a default record, so fields not written below keep the values the record type
    // gives them.
    PhysicalDriveRecord record;
    unsigned char* bytes = record.Bytes();
    bytes[120] = deviceType;
    // Both 32-bit fields are stored low byte first. 7200 is 0x1C20, so bytes 116 to 119 become 20,
    // 1C, 00, 00 in hex.
    for (int i = 0; i < 4; ++i) {
        bytes[116 + i] = static_cast<unsigned char>(rpm >> (8 * i));
        bytes[1932 + i] = static_cast<unsigned char>(miscFlags >> (8 * i));
    }
    bytes[1222] = static_cast<unsigned char>(extraFlags);
    bytes[1223] = static_cast<unsigned char>(extraFlags >> 8);
    return record;
}

TEST(DriveTexts, InterfaceProtocolAndMediaByDeviceTypeAndRotation) {
    struct Case {
        uint8_t type;
        uint32_t rpm;
        uint16_t extra;
        const char* interface;
        const char* protocol;
        const char* media;
    };
    // A rotation value of 1 marks a solid state drive, and so does extra flag 0x20, even beside
    // 7200. The three texts do not share one rule: types 3 and 4 get an SSD interface text at
    // rotation 1, while their protocol and media stay "other". Type 9 has no interface text, but
    // is NVMe and SSD even with rotation 0.
    const Case cases[] = {
        {2, 7200, 0, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_PROTOCOL_SAS, ATTR_VALUE_MEDIA_TYPE_HDD},
        {2, 1, 0, ATTR_VALUE_INTERFACE_SAS_SSD, ATTR_VALUE_PROTOCOL_SAS, ATTR_VALUE_MEDIA_TYPE_SSD},
        {2, 7200, 0x20, ATTR_VALUE_INTERFACE_SAS_SSD, ATTR_VALUE_PROTOCOL_SAS, ATTR_VALUE_MEDIA_TYPE_SSD},
        {1, 7200, 0, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_PROTOCOL_SATA, ATTR_VALUE_MEDIA_TYPE_HDD},
        {3, 1, 0, ATTR_VALUE_INTERFACE_SATA_SSD, ATTR_VALUE_PROTOCOL_OTHER, ATTR_VALUE_MEDIA_TYPE_OTHER},
        {4, 1, 0, ATTR_VALUE_INTERFACE_SAS_SSD, ATTR_VALUE_PROTOCOL_OTHER, ATTR_VALUE_MEDIA_TYPE_OTHER},
        {4, 7200, 0, ATTR_VALUE_INTERFACE_SAS_LOGICAL, ATTR_VALUE_PROTOCOL_OTHER, ATTR_VALUE_MEDIA_TYPE_OTHER},
        {6, 1, 0, ATTR_VALUE_INTERFACE_SEP, ATTR_VALUE_PROTOCOL_OTHER, ATTR_VALUE_MEDIA_TYPE_OTHER},
        {9, 0, 0, ATTR_VALUE_INTERFACE_UNKNOWN, ATTR_VALUE_PROTOCOL_NVME, ATTR_VALUE_MEDIA_TYPE_SSD},
        {255, 0, 0, ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED, ATTR_VALUE_PROTOCOL_OTHER, ATTR_VALUE_MEDIA_TYPE_OTHER},
    };
    for (const Case& c : cases) {
        PhysicalDriveRecord record = Record(c.type, c.rpm, c.extra);
        EXPECT_EQ(c.interface, InterfaceTypeText(record)) << int(c.type) << " " << c.rpm;
        EXPECT_EQ(c.protocol, ProtocolText(record)) << int(c.type);
        EXPECT_EQ(c.media, MediaTypeText(record)) << int(c.type) << " " << c.rpm;
    }
    // This function sees the code alone, with no rotation or flags. 254 is unknown, although its
    // neighbour 255 has a text of its own.
    EXPECT_EQ(ATTR_VALUE_INTERFACE_PARALLEL, DeviceTypeInterfaceText(0));
    EXPECT_EQ(ATTR_VALUE_INTERFACE_SMP, DeviceTypeInterfaceText(8));
    EXPECT_EQ(ATTR_VALUE_INTERFACE_UNKNOWN, DeviceTypeInterfaceText(254));

    // A record shorter than its fields reads them as 0.
    PhysicalDriveRecord shortRecord(100);
    // The type lies at offset 120, past these 100 bytes. Reading it as 0 gives the text of type 0,
    // parallel, rather than "unknown".
    EXPECT_EQ(ATTR_VALUE_INTERFACE_PARALLEL, InterfaceTypeText(shortRecord));
    EXPECT_EQ(ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE, SmrSupportText(shortRecord));
}

TEST(DriveTexts, ShingledRecordingLinkRatesAndFailureReasons) {
    // Flags 0x800 and 0x1000 each take precedence over 0x2000, which decides when neither is set.
    // The last row sets 0x400 and 0x4000, the bits just outside this group, and they have no
    // effect.
    const std::pair<uint32_t, const char*> smr[] = {
        {0x800 | 0x2000, ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HA},
        {0x1000 | 0x2000, ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HM},
        {0x2000, ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM},
        {0x400 | 0x4000, ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE},
    };
    for (const auto& c : smr) {
        EXPECT_EQ(c.second, SmrSupportText(Record(2, 7200, 0, c.first))) << c.first;
    }

    struct Rate {
        uint8_t code;
        const char* negotiated;
        const char* physical;
        const char* maximum;
    };
    // Codes 0 to 3 describe states and 8 to 11 speeds. 5 lies in the gap between them, and 12 and
    // 200 lie beyond. The three functions agree on each code here but return texts from separate
    // families, so a new rate has to be added to all three.
    const Rate rates[] = {
        {0, ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN, ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN},
        {1, ATTR_VALUE_NEGOTIATED_LINK_RATE_PHY_DISABLED, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_PHY_DISABLED, ATTR_VALUE_MAXIMUM_LINK_RATE_PHY_DISABLED},
        {2, ATTR_VALUE_NEGOTIATED_LINK_RATE_NEGOTIATION_FAILED, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_NEGOTIATION_FAILED, ATTR_VALUE_MAXIMUM_LINK_RATE_NEGOTIATION_FAILED},
        {3, ATTR_VALUE_NEGOTIATED_LINK_RATE_SATA_SPIN_UP_HOLD, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_SATA_SPIN_UP_HOLD, ATTR_VALUE_MAXIMUM_LINK_RATE_SATA_SPIN_UP_HOLD},
        {5, ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN, ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN},
        {8, ATTR_VALUE_NEGOTIATED_LINK_RATE_1_5_GBPS, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_1_5_GBPS, ATTR_VALUE_MAXIMUM_LINK_RATE_1_5_GBPS},
        {9, ATTR_VALUE_NEGOTIATED_LINK_RATE_3_0_GBPS, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_3_0_GBPS, ATTR_VALUE_MAXIMUM_LINK_RATE_3_0_GBPS},
        {10, ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_6_0_GBPS, ATTR_VALUE_MAXIMUM_LINK_RATE_6_0_GBPS},
        {11, ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_12_0_GBPS, ATTR_VALUE_MAXIMUM_LINK_RATE_12_0_GBPS},
        {12, ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN, ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN},
        {200, ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN, ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN},
    };
    for (const Rate& r : rates) {
        EXPECT_EQ(r.negotiated, NegotiatedLinkRateText(r.code)) << int(r.code);
        EXPECT_EQ(r.physical, NegotiatedPhysicalLinkRateText(r.code)) << int(r.code);
        EXPECT_EQ(r.maximum, MaximumLinkRateText(r.code)) << int(r.code);
    }

    // The rows sit at the edges of the named ranges: 0x42 has a text and 0x43 does not, 0x83 has
    // one and 0x84 does not. 0x2C and 0x39 are unknown codes as well.
    const std::pair<uint8_t, const char*> reasons[] = {
        {0x00, ATTR_VALUE_LAST_FAILURE_REASON_NO_FAILURE},
        {0x2B, ATTR_VALUE_LAST_FAILURE_REASON_WRITE_RETRIES_FAILED},
        {0x2C, ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN},
        {0x30, ATTR_VALUE_LAST_FAILURE_REASON_INVALID_TARGET_TSH},
        {0x39, ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN},
        {0x42, ATTR_VALUE_LAST_FAILURE_REASON_UNEXPECTED_REPLACEMENT},
        {0x43, ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN},
        {0x80, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE},
        {0x83, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE_COMPLETE},
        {0x84, ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN},
        {0xFF, ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN},
    };
    for (const auto& c : reasons) {
        EXPECT_EQ(c.second, LastFailureReasonText(c.first)) << int(c.first);
    }
    // Exactly 60 named codes.
    int named = 0;
    // The counter is an int because a uint8_t wraps from 255 to 0 and the loop would never end.
    for (int code = 0; code < 256; ++code) {
        // The comparison yields 0 or 1, so the sum is the number of codes that have their own
        // text. It catches additions and losses that the sampled rows above would miss.
        named += LastFailureReasonText(static_cast<uint8_t>(code)) != ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN;
    }
    EXPECT_EQ(60, named);
}

// The fixture supplies the simulated controller and adapter and records the commands that were
// sent.
class IdentifyPhysicalDriveTest : public BmicTests::ControllerFixture {};

TEST_F(IdentifyPhysicalDriveTest, DriveNumberGoesToBlockBytesTwoAndNineAndTheRecordIsCopied) {
    auto records = Platform::Sim::PhysicalDriveRecords::Attach(*controller);
    Platform::Sim::DriveRecordSpec spec;
    spec.model = "TESSEL  MODEL";
    spec.serialNumber = "SER0102";
    spec.firmware = "HPD4";
    spec.port = "1I";
    spec.rpm = 1;
    spec.deviceType = 2;
    spec.lastFailure = 0x83;
    spec.dkvSupport = 1;
    spec.miscFlags = 0x1000;
    Platform::Sim::Bytes reply = Platform::Sim::DriveRecord(spec);
    Platform::Sim::DrivePhySpec phy;
    phy.negotiatedLogical = 11;
    phy.maxRate = 11;
    phy.negotiatedPhysical = 10;
    // The phy data is written into the reply before the reply is handed to the record store. Index
    // 1 is the second phy, which the link rate checks below read back.
    Platform::Sim::SetDrivePhy(reply, 1, phy);
    records->Set(0x0102, reply);

    ConcreteBMICDevice device(BmicTests::ControllerNode(), 32, 128);
    // Starts as a failure, so the success seen afterwards must have been written by the call.
    Core::OperationReturn result(ATTR_VALUE_STATUS_FAILURE);
    // Deliberately far too small: the call has to replace the 8 bytes with the full reply.
    PhysicalDriveRecord record(8);
    // The outcome is delivered twice, in the result passed by reference and in the return value.
    // The device pointer may be null here, since the command goes through the transport device.
    Core::OperationReturn returned = IdentifyPhysicalDrive(result, shared_ptr<Device>(), device, 0x0102, record);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(returned.IsSuccess());
    std::vector<BmicTests::Sent> sent = SentCommands();
    // An ASSERT, because the following lines index the first command.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x15, sent[0].opcode);
    // The 16-bit drive number is split: for 0x0102 the low byte 0x02 goes to block byte 2 and the
    // high byte 0x01 to byte 9. Bytes 3 to 5 between them must stay 0.
    EXPECT_EQ(0x02, sent[0].block[2]);
    EXPECT_EQ(0x00, sent[0].block[3]);
    EXPECT_EQ(0x00, sent[0].block[4]);
    EXPECT_EQ(0x00, sent[0].block[5]);
    EXPECT_EQ(0x01, sent[0].block[9]);

    // The checks below read up to offset 2288, so the test must stop here if the record is
    // shorter.
    ASSERT_EQ(2560u, record.ByteSize());
    EXPECT_EQ(0, std::memcmp(record.Bytes() + 52, "SER0102", 7));
    EXPECT_EQ(2, record.Bytes()[194]); // wPHYCount
    // Device type 2 together with rotation 1 gives the SAS SSD text, so both fields survived the
    // trip through the simulated command.
    EXPECT_EQ(ATTR_VALUE_INTERFACE_SAS_SSD, InterfaceTypeText(record));
    EXPECT_EQ(ATTR_VALUE_MEDIA_TYPE_SSD, MediaTypeText(record));
    EXPECT_EQ(ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HM, SmrSupportText(record));
    EXPECT_EQ(ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE_COMPLETE,
              LastFailureReasonText(record.Bytes()[102]));
    // Per-phy values are byte arrays indexed by phy: the negotiated rate of phy 1 is at 1224 + 1,
    // and its physical rate at 2287 + 1. The different codes, 11 and 10, would reveal a mix-up of
    // the two arrays.
    EXPECT_EQ(ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS, NegotiatedLinkRateText(record.Bytes()[1224 + 1]));
    EXPECT_EQ(ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_6_0_GBPS,
              NegotiatedPhysicalLinkRateText(record.Bytes()[2287 + 1]));

    // The record is a copy: changing it leaves a second fetch unchanged.
    record.Bytes()[52] = 'X';
    PhysicalDriveRecord again;
    IdentifyPhysicalDrive(result, shared_ptr<Device>(), device, 0x0102, again);
    EXPECT_EQ('S', again.Bytes()[52]);
}

TEST_F(IdentifyPhysicalDriveTest, FailuresStayInTheResultAndTheRecordStillTakesTheBuffer) {
    Platform::Sim::PhysicalDriveRecords::Attach(*controller); // no drive 4
    ConcreteBMICDevice device(BmicTests::ControllerNode(), 32, 128);
    Core::OperationReturn result;
    PhysicalDriveRecord record(8);
    // A marker that must be gone afterwards. Since the record reads 0 there, a caller cannot find
    // old content in it after a failure and has to look at the result first.
    record.Bytes()[0] = 0x55;
    IdentifyPhysicalDrive(result, shared_ptr<Device>(), device, 4, record);
    EXPECT_FALSE(result.IsSuccess());
    // The command reached the controller and was rejected there, so sense data is available,
    // unlike in the refused case below.
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ(2560u, record.ByteSize());
    EXPECT_EQ(0, record.Bytes()[0]);

    // The driver refuses the request: the low-level status only.
    adapter->FailControllerCommands(0x15, 5);
    // A new result object, so that SCSI attributes from the first failure cannot be carried into
    // the checks for absence.
    Core::OperationReturn refused;
    IdentifyPhysicalDrive(refused, shared_ptr<Device>(), device, 4, record);
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_EQ("5", refused.GetAttributeText(ATTR_NAME_LOW_LEVEL_STATUS));
    // A request refused by the driver never produces a SCSI answer, so these attributes must be
    // absent and not present with a value of 0.
    for (const char* name : {ATTR_NAME_SCSI_COMMAND_STATUS, ATTR_NAME_SCSI_STATUS, ATTR_NAME_SCSI_SENSE_KEY,
                             ATTR_NAME_SCSI_ASC, ATTR_NAME_SCSI_ASCQ}) {
        EXPECT_FALSE(refused.HasAttribute(name)) << name;
    }
}

// ---- the drive classes ----

TEST(DriveClasses, KeysAndDriveTypes) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    // The controller goes in before the drives because their unique IDs begin with its key.
    DevicePublisher::Publish(*root, controller);
    shared_ptr<Device> drive(new Schema::PhysicalDrive("pd", 3, 5));
    shared_ptr<Device> tape(new Schema::TapeDrive("td", 0));
    DevicePublisher::Publish(*controller, drive);
    DevicePublisher::Publish(*controller, tape);
    EXPECT_EQ("AC:K,PD:3", drive->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("AC:K,TD:0", tape->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("AC:K,PD:3", drive->ToString());
    // The key follows the drive's own attribute.
    drive->RemoveAttribute(ATTR_NAME_DEVICE_NUMBER);
    EXPECT_EQ("AC:K,PD:", drive->ToString());

    // Several codes share a text: 5 reads as data like 0, and 6 as spare like 1. So the text
    // cannot be turned back into the code. Codes 8 and 9 have no text, written here as an empty
    // string.
    const std::pair<uint32_t, const char*> types[] = {
        {0, ATTR_VALUE_DRIVE_TYPE_DATA},       {1, ATTR_VALUE_DRIVE_TYPE_SPARE},
        {2, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}, {3, ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {4, ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING}, {5, ATTR_VALUE_DRIVE_TYPE_DATA},
        {6, ATTR_VALUE_DRIVE_TYPE_SPARE},      {7, ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID},
        {8, ""},                               {9, ""},
    };
    for (const auto& c : types) {
        Schema::PhysicalDrive typed("n", 1, c.first);
        EXPECT_EQ(c.second, typed.GetAttributeText(ATTR_NAME_DRIVE_TYPE)) << c.first;
        // For a code without a text the attribute must be missing altogether, not set to an empty
        // value. Reading it still gives an empty text, so the line above cannot tell the two
        // apart.
        EXPECT_EQ(*c.second != '\0', typed.HasAttribute(ATTR_NAME_DRIVE_TYPE)) << c.first;
        // The numeric code is kept even when it has no text.
        EXPECT_EQ(c.first, typed.GetDriveTypeCode());
        EXPECT_EQ("1", typed.GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
    }

    // Non-array drives: no owner part, one key under two adapters.
    shared_ptr<Device> first(new Schema::HostBusAdapter("a"));
    first->SetAttribute(Attribute(ATTR_NAME_DEVICE_NODE_NAME, "A"));
    shared_ptr<Device> second(new Schema::HostBusAdapter("b"));
    second->SetAttribute(Attribute(ATTR_NAME_DEVICE_NODE_NAME, "B"));
    DevicePublisher::Publish(*root, first);
    DevicePublisher::Publish(*root, second);
    // A raw pointer is kept because SetIdentityText is not reached through a Device pointer.
    // Ownership passes to the shared pointer made for Publish, and the adapter's child list then
    // keeps the drive alive for the later checks.
    auto* a = new Schema::NonTesselArrayPhysicalDrive("scsi", "nvme");
    a->SetIdentityText("5000C500AB");
    auto* b = new Schema::NonTesselArrayPhysicalDrive("scsi", "nvme");
    b->SetIdentityText("5000C500AB");
    DevicePublisher::Publish(*first, shared_ptr<Device>(a));
    DevicePublisher::Publish(*second, shared_ptr<Device>(b));
    // Neither key names the adapter, so a drive seen through both adapters has the same unique ID
    // under each.
    EXPECT_EQ("NONTAPD:5000C500AB", a->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("NONTAPD:5000C500AB", b->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE, a->GetAttributeText(ATTR_NAME_TYPE));
    // Texts A and B under one adapter: two devices; two without a text: one.
    auto* other = new Schema::NonTesselArrayPhysicalDrive("scsi2", "nvme2");
    other->SetIdentityText("B");
    // True means that the drive was added as a new child: its text "B" differs from the one
    // already held.
    EXPECT_TRUE(DevicePublisher::Publish(*first, shared_ptr<Device>(other)));
    shared_ptr<Device> blank1(new Schema::NonTesselArrayPhysicalDrive("x", "y"));
    shared_ptr<Device> blank2(new Schema::NonTesselArrayPhysicalDrive("z", "w"));
    EXPECT_EQ("NONTAPD:", blank1->ToString());
    // Their node names differ, but the node is not part of the key, and two empty identity texts
    // are equal.
    EXPECT_TRUE(blank1->IsSameDevice(blank2));
    EXPECT_FALSE(blank1->IsSameDevice(shared_ptr<Device>(new Schema::TapeDrive("x", 0))));
}

TEST(DriveClasses, RediscoveryKeepsOnlyTheFreshAttributes) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);
    // This pointer stays usable after the rediscovery because the held object is updated in place
    // and not exchanged.
    auto* held = new Schema::PhysicalDrive("pd", 3, 2);
    DevicePublisher::Publish(*controller, shared_ptr<Device>(held));
    held->SetAttribute(Attribute(ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SAS));
    held->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"));

    // The same number 3 gives the same key, while the type code goes from 2 to 0, so an update of
    // the member can be seen.
    shared_ptr<Device> fresh(new Schema::PhysicalDrive("pd", 3, 0));
    fresh->SetAttribute(Attribute(ATTR_NAME_DRIVE_EXPOSED_TO_OS, ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE));
    EXPECT_FALSE(DevicePublisher::Publish(*controller, fresh));
    // The C++ member is refreshed too, and so agrees with the drive type attribute checked below.
    EXPECT_EQ(0u, held->GetDriveTypeCode());
    EXPECT_FALSE(held->HasAttribute(ATTR_NAME_INTERFACE));
    EXPECT_FALSE(held->HasAttribute(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ(ATTR_VALUE_DRIVE_TYPE_DATA, held->GetAttributeText(ATTR_NAME_DRIVE_TYPE));
    EXPECT_EQ(ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE, held->GetAttributeText(ATTR_NAME_DRIVE_EXPOSED_TO_OS));
    // The unique ID still has its owner part, although the fresh drive was never a child of the
    // controller.
    EXPECT_EQ("AC:K,PD:3", held->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // A non-array drive keeps only the type and the fresh attributes.
    shared_ptr<Device> adapter(new Schema::HostBusAdapter("a"));
    DevicePublisher::Publish(*root, adapter);
    auto* drive = new Schema::NonTesselArrayPhysicalDrive("s", "n");
    drive->SetIdentityText("W");
    DevicePublisher::Publish(*adapter, shared_ptr<Device>(drive));
    drive->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "old"));
    auto* again = new Schema::NonTesselArrayPhysicalDrive("s", "n");
    again->SetIdentityText("W");
    again->SetAttribute(Attribute(ATTR_NAME_DRIVE_MODEL, "M"));
    // The refused drive was owned by the temporary shared pointer alone as far as this test goes,
    // so its raw pointer is not used after this line; the checks go through the held drive.
    EXPECT_FALSE(DevicePublisher::Publish(*adapter, shared_ptr<Device>(again)));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("M", drive->GetAttributeText(ATTR_NAME_DRIVE_MODEL));
    // The fresh object brings its own type attribute from construction, so the type is still there
    // once the old attributes have been dropped.
    EXPECT_EQ(ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE, drive->GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ("NONTAPD:W", drive->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // Clones keep members and transports.
    shared_ptr<Device> clone = held->Clone();
    // The cast also shows that the clone has the full drive class and not just a base part of it.
    EXPECT_EQ(3, dynamic_cast<Schema::PhysicalDrive&>(*clone).GetDriveNumber());
    EXPECT_EQ("pd", dynamic_cast<Schema::PhysicalDrive&>(*clone).ConcreteSCSIDevice::GetNodeAddress());
    shared_ptr<Device> driveClone = drive->Clone();
    // The identity text is a member and not an attribute, so it has to be copied separately for
    // the clone to keep the same key.
    EXPECT_EQ("W", dynamic_cast<Schema::NonTesselArrayPhysicalDrive&>(*driveClone).GetIdentityText());
}

} // namespace
