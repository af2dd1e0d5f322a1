// Reading a machine from its XML description.
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/drive/sata_drive.h"
#include "platform/sim/enclosure/sep.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Checks that an XML description yields the same machine as the equivalent calls in code. The
// builder functions mirror the XML constants, and the comparison is between the Describe() texts
// of both machines, so a change to an XML constant needs the same change in its builder. Other
// tests install a parsed machine and send it real requests, or run a command directly on a parsed
// device, to show that the values also take effect. Invalid descriptions must give no machine and
// an exact message that starts with the line number. Tests that install a machine also close their
// handle and uninstall it, since the installed machine is shared state.
const char kXml[] = R"(<?xml version="1.0"?>
<machine>
  <adapter driver="array-controller" path="\\.\Scsi0:" vendor-id="0x1D5A" device-id="0x0A11"
           subsystem-vendor-id="0x1D5A" subsystem-device-id="0x0B22" instance-id="PCI\VEN_1D5A&amp;DEV_0A11\4&amp;1"
           service="QZCISSS3" driver-version="62.12.0.64" description="Array Controller"
           location="PCI bus 5, device 0, function 0" ui-number="3">
    <csmi driver-name="arcdrv.sys" driver-version="62.12.0.64" status="1" serial-number="SN0123456789AB"
          pci-bus="5" pci-segment="0"/>
    <array-controller vendor="VENDOR" product="ARRAY" revision="6.60">
      <controller-command opcode="0x11" data="01 02 03 04"/>
    </array-controller>
    <scsi-device ciss-lun="0000004002000100" type="0x0D" vendor="VENDOR" product="ENCL" revision="0130">
      <reply opcode="0x1C" page="0x01" data="01000004AABBCCDD"/>
      <reply opcode="0x3B" status="2" sense="700005000000000A00000000240000000000"/>
    </scsi-device>
  </adapter>
  <adapter driver="csmi-hba" path="\\.\Scsi1:" service="ALSAS2">
    <csmi driver-name="hba.sys" phys="4" sas-address="500A0B1234560000"/>
    <scsi-device phy="2" sas-address="500A0B1234567D00" type="0x0D"/>
  </adapter>
  <adapter driver="nvme" path="\\.\Scsi4:" service="STORNVME">
    <nvme-device>
      <identify-controller data="0102"/>
      <log-page id="2" data="FFEE"/>
    </nvme-device>
  </adapter>
  <adapter driver="scsi-port" path="\\.\Scsi3:">
    <scsi-device bus="1" target="4" lun="0" type="1" vendor="VENDOR" product="TAPE"/>
    <ata-device bus="0" target="0" lun="0" identify="0040"/>
  </adapter>
</machine>
)";

std::shared_ptr<Machine> BuildInCode() {
    auto machine = std::make_shared<Machine>();
    auto array = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    // Attributes left out of the XML must lead to the same values as fields not set here. This is
    // why the builder sets only what differs from a default.
    array->info.vendorId = 0x1D5A;
    array->info.deviceId = 0x0A11;
    array->info.subsystemVendorId = 0x1D5A;
    array->info.subsystemDeviceId = 0x0B22;
    // The XML writes the ampersand as an entity, and the parsed value must hold the plain
    // character. Backslashes are doubled here only because this is an ordinary string literal, not
    // a raw one.
    array->info.instanceId = "PCI\\VEN_1D5A&DEV_0A11\\4&1";
    array->info.service = "QZCISSS3";
    array->info.driverVersion = "62.12.0.64";
    array->info.description = "Array Controller";
    array->info.location = "PCI bus 5, device 0, function 0";
    array->info.uiNumber = 3;
    array->csmi.driverName = "arcdrv.sys";
    // The CSMI driver version is kept as four numbers, so its dotted text has to be split. The
    // adapter's own driver version above stays a string.
    const uint16_t version[4] = {62, 12, 0, 64};
    std::copy(version, version + 4, array->csmi.driverVersion);
    array->csmi.serialNumber = "SN0123456789AB";
    array->csmi.pciBus = 5;
    // The XML gives segment 0, which equals an unset number. The flag records that the attribute
    // was present.
    array->csmi.segmentValid = true;
    auto controller = std::make_shared<ArrayController>();
    // The XML names no type for this controller, so 0x0C is the value the reader has to supply.
    controller->SetIdentity(ScsiIdentity{0x0C, "VENDOR", "ARRAY", "6.60"});
    controller->SetSenseData(0x11, Bytes{1, 2, 3, 4});
    // The array controller has no address in the XML and is placed at the all-zero CISS address.
    array->AddCissTarget(LunAddress{}, controller);
    auto enclosure = std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "VENDOR", "ENCL", "0130"});
    ScsiReply page;
    page.data = Bytes{0x01, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    enclosure->SetReply(0x1C, 0x01, page);
    // The XML spells this reply as 18 raw sense bytes in fixed format: key 05h in byte 2 and ASC
    // 24h in byte 12. CheckCondition must produce the same bytes. A reply without a page attribute
    // is stored under kNoPage.
    enclosure->SetReply(0x3B, kNoPage, CheckCondition(0x05, 0x24, 0x00));
    // The address bytes follow the hex text in order: 0000004002000100 becomes 00 00 00 40 02 00
    // 01 00.
    array->AddCissTarget(LunAddress{0, 0, 0, 0x40, 0x02, 0, 0x01, 0}, enclosure);

    auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
    hba->info.service = "ALSAS2";
    hba->csmi.driverName = "hba.sys";
    // The phy count is set before the target is added on phy 2, as a phy number only makes sense
    // within the count. Numbering starts at 0, so 4 phys allow 0 to 3.
    hba->phyCount = 4;
    hba->csmi.sasAddress = SasAddress{0x50, 0x0A, 0x0B, 0x12, 0x34, 0x56, 0x00, 0x00};
    hba->AddSasTarget(2, SasAddress{0x50, 0x0A, 0x0B, 0x12, 0x34, 0x56, 0x7D, 0x00},
                      std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "", "", ""}));

    auto nvme = machine->AddAdapter(DriverKind::Nvme, "\\\\.\\Scsi4:");
    nvme->info.service = "STORNVME";
    auto device = std::make_shared<NvmeDevice>();
    device->SetIdentifyController(Bytes{1, 2});
    device->SetLogPage(2, Bytes{0xFF, 0xEE});
    // The NVMe device is attached to the adapter as a whole, without a bus, phy or LUN address.
    nvme->SetNvmeDevice(device);

    auto port = machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi3:");
    port->AddScsiTarget(1, 4, 0,
                        std::make_shared<ScsiDevice>(ScsiIdentity{0x01, "VENDOR", "TAPE", ""}));
    auto ata = std::make_shared<AtaDevice>();
    // Two bytes of identify data are enough for the comparison. The hex text is taken byte by
    // byte, so 0040 is 00 followed by 40 and not a swapped word.
    ata->SetIdentify(Bytes{0x00, 0x40});
    port->AddAtaDevice(0, 0, 0, ata);
    return machine;
}

const char kNewKindsXml[] = R"(<machine>
  <adapter driver="sis" path="\\.\Scsi6:" service="REZARI">
    <sis sep="present" sep-bus="2" sep-target="9" sep-lun="0" second-info-page="yes"/>
    <array-controller bus="2" target="9" lun="0" type="0x0D" vendor="VASK" product="VIRTUAL SEP">
      <logical-drive number="5" blocks="0x200000000"/>
    </array-controller>
    <scsi-device ciss-lun="0000004100000301" vendor="VENDOR" product="DISK"/>
    <expander sas-address="500A0B200000003F" phys="8">
      <expander-phy index="1" sas-address="500A0B3000000002" targets="0x01">
        <sata-drive sense="fixed" identify="0040"/>
      </expander-phy>
    </expander>
  </adapter>
  <adapter driver="pqi" path="\\.\Scsi5:" service="VELPQI">
    <array-controller>
      <logical-drive number="1" blocks="1024" volume-identifier="600E7A00564B4C440000000000000001"/>
    </array-controller>
    <sata-drive ciss-lun="0000000000000401"/>
  </adapter>
  <adapter driver="csmi-hba" path="\\.\Scsi4:">
    <expander sas-address="500A0B200000013F" phys="12" hba-phy="4" type="0x30" change-count="3">
      <expander-phy index="3" sas-address="500A0B200000003E" virtual="yes" attached-phy="1"/>
    </expander>
  </adapter>
</machine>
)";

std::shared_ptr<Machine> BuildNewKindsInCode() {
    auto machine = std::make_shared<Machine>();
    auto sis = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi6:");
    sis->info.service = "REZARI";
    // The XML also states that the SEP is present and has LUN 0. Neither is set here, so both must
    // equal the defaults.
    sis->sis.sepBus = 2;
    sis->sis.sepTarget = 9;
    sis->sis.secondInfoPage = true;
    auto sep = std::make_shared<ArrayController>();
    sep->SetIdentity(ScsiIdentity{0x0D, "VASK", "VIRTUAL SEP", ""});
    // The block count 0x200000000 is 2^33 and does not fit in 32 bits, so it would become 0 if the
    // reader narrowed it.
    sep->AddLogicalDrive(5, std::make_shared<LogicalDrive>(0x200000000ull));
    sis->AddScsiTarget(2, 9, 0, sep);
    // On this adapter a ciss-lun device belongs to the array controller and not to the adapter
    // itself. The controller must therefore exist first, in the XML as well as here.
    sep->AddLunTarget(LunAddress{0, 0, 0, 0x41, 0, 0, 0x03, 0x01},
                      std::make_shared<ScsiDevice>(ScsiIdentity{0, "VENDOR", "DISK", ""}));
    auto expander =
        std::make_shared<SasExpander>(SasAddress{0x50, 0x0A, 0x0B, 0x20, 0, 0, 0, 0x3F}, 8);
    auto sata = std::make_shared<SataDrive>();
    sata->SetSenseFormat(SenseFormat::Fixed);
    // The identify attribute of a SATA drive goes to the ATA device inside it, while the sense
    // format belongs to the drive around it.
    sata->Ata().SetIdentify(Bytes{0x00, 0x40});
    expander->AttachDevice(1, SasAddress{0x50, 0x0A, 0x0B, 0x30, 0, 0, 0, 0x02}, sata,
                           SAS_TARGET_SATA);
    // An expander without an hba-phy attribute hangs under the array controller. The one in the
    // third adapter names a phy and is attached to the adapter instead.
    sep->AddExpander(expander);

    auto pqi = machine->AddAdapter(DriverKind::Pqi, "\\\\.\\Scsi5:");
    pqi->info.service = "VELPQI";
    auto controller = std::make_shared<ArrayController>();
    auto drive = std::make_shared<LogicalDrive>(1024);
    // The identifier must be exactly 16 bytes. A shorter one is among the invalid cases below.
    drive->SetVolumeIdentifier(
        Bytes{0x60, 0x0E, 0x7A, 0x00, 0x56, 0x4B, 0x4C, 0x44, 0, 0, 0, 0, 0, 0, 0, 0x01});
    controller->AddLogicalDrive(1, drive);
    pqi->AddCissTarget(LunAddress{}, controller);
    // The same drive object is registered twice, once with the controller and once under its own
    // CISS address, so both routes share its state. The XML has one element for this, and the
    // reader must make both entries. The logical drive of the sis adapter above gets only the
    // first.
    pqi->AddCissTarget(LogicalDriveLun(1), drive);
    pqi->AddCissTarget(LunAddress{0, 0, 0, 0, 0, 0, 0x04, 0x01}, std::make_shared<SataDrive>());

    auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi4:");
    auto outer =
        std::make_shared<SasExpander>(SasAddress{0x50, 0x0A, 0x0B, 0x20, 0, 0, 0x01, 0x3F}, 12);
    // The XML gives this as type 0x30. The expander of the first adapter has no type attribute and
    // keeps the default.
    outer->deviceType = SAS_FANOUT_EXPANDER;
    outer->changeCount = 3;
    // Phy returns a reference into the expander, so the assignments below change the expander
    // itself. A copy would lose them.
    ExpanderPhy& phy = outer->Phy(3);
    // The XML states neither a device type nor targets for this phy, so an end device with SSP is
    // what the reader assumes for a phy without a child element.
    phy.deviceType = SAS_END_DEVICE;
    phy.targets = SAS_TARGET_SSP;
    phy.address = SasAddress{0x50, 0x0A, 0x0B, 0x20, 0, 0, 0, 0x3E};
    phy.virtualPhy = true;
    phy.attachedPhy = 1;
    // The expander is complete before it is attached to adapter phy 4, the number given by
    // hba-phy.
    hba->AttachExpander(4, outer);
    return machine;
}

TEST(SimMachineXml, AdapterKindsExpandersAndLogicalDrivesFromXml) {
    std::string error;
    std::shared_ptr<Machine> read = ReadMachineXml(kNewKindsXml, error);
    // On failure the reader returns a null pointer and fills the error text, which is printed
    // here. Describe() below would otherwise be called on null.
    ASSERT_TRUE(read) << error;
    // Comparing the texts covers the whole tree at once, and a mismatch shows the differing parts
    // in the test output.
    EXPECT_EQ(BuildNewKindsInCode()->Describe(), read->Describe());

    const char* const invalid[][2] = {
        {"<machine><adapter driver=\"sis\" path=\"x\"><scsi-device "
         "ciss-lun=\"0000000000000000\"/></adapter></machine>",
         "line 1: a ciss-lun on a sis adapter needs an <array-controller> before it"},
        {"<machine><adapter driver=\"sis\" path=\"x\"><sis sep=\"maybe\"/></adapter></machine>",
         "line 1: 'sep' must be present or absent"},
        {"<machine><adapter driver=\"csmi-hba\" path=\"x\"><expander "
         "sas-address=\"0000000000000001\" "
         "phys=\"2\"><expander-phy index=\"2\"/></expander></adapter></machine>",
         "line 1: phy index beyond the expander's phys"},
        {"<machine><adapter driver=\"pqi\" path=\"x\"><array-controller><logical-drive "
         "number=\"1\" blocks=\"8\" volume-identifier=\"6001\"/></array-controller></adapter>"
         "</machine>",
         "line 1: 'volume-identifier' must be 16 bytes"},
        {"<machine><adapter driver=\"pqi\" path=\"x\"><sata-drive bus=\"0\" "
         "sense=\"short\"/></adapter></machine>",
         "line 1: 'sense' must be descriptor or fixed"},
    };
    for (const auto& c : invalid) {
        std::string message;
        EXPECT_FALSE(ReadMachineXml(c[0], message)) << c[0];
        EXPECT_EQ(c[1], message) << c[0];
    }
}

// The drive parts the drive-information reads use: a disk's stored area,
// log pages, vendor page, page list, per-service-action opcode replies and
// pending sense; a SATA drive's logs and sanitize state.
TEST(SimMachineXml, DriveInformationPartsFromXml) {
    // The addresses and sizes use values above 32 bits on purpose: block 0x100000000 lies inside a
    // disk of 0x200000000 blocks, and both would turn into 0 if cut to 32 bits.
    const char xml[] = R"(<machine>
  <adapter driver="array-controller" path="\\.\Scsi2:">
    <array-controller/>
    <scsi-disk ciss-lun="0000000000000501" blocks="0x200000000" block-size="512" serial="SER1">
      <stored-blocks lba="0x100000000" data="01020304"/>
      <log-page code="0x2F" data="2F000008"/>
      <vpd-page-d0 length="0x37" data="00D00037"/>
      <vpd-pages data="008083"/>
      <supported-operation opcode="0x48" service-action="2" data="0003000A"/>
      <pending-sense data="70000200"/>
    </scsi-disk>
    <sata-drive ciss-lun="0000000000000601" sanitize-state="in-progress" sanitize-progress="0x4000">
      <ata-log address="0xB6" page="0" data="0102"/>
    </sata-drive>
  </adapter>
</machine>
)";
    std::string error;
    std::shared_ptr<Machine> read = ReadMachineXml(xml, error);
    ASSERT_TRUE(read) << error;

    auto machine = std::make_shared<Machine>();
    auto adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi2:");
    adapter->AddCissTarget(LunAddress{}, std::make_shared<ArrayController>());
    auto disk = std::make_shared<ScsiDisk>();
    // The XML also gives a block size of 512, which is not set here because it must equal the
    // disk's default.
    disk->blockCount = 0x200000000ull;
    disk->serialNumber = "SER1";
    disk->StoreBlocks(0x100000000ull, Bytes{1, 2, 3, 4});
    disk->logPages[0x2F] = Bytes{0x2F, 0, 0, 8};
    disk->vendorPageD0 = Bytes{0, 0xD0, 0, 0x37};
    // The length of page D0h is kept apart from its data: 4 bytes are stored while the length says
    // 37h, or 55. The reader must not derive one from the other.
    disk->vendorPageD0Length = 0x37;
    disk->supportedVpdPages = Bytes{0, 0x80, 0x83};
    // The key combines opcode and service action, so different actions of opcode 48h can have
    // different replies. The casts give the pair the exact key types of the map.
    disk->supportedByAction[std::make_pair(uint8_t(0x48), uint16_t(2))] = Bytes{0, 3, 0, 0x0A};
    disk->pendingSense = Bytes{0x70, 0, 2, 0};
    adapter->AddCissTarget(LunAddress{0, 0, 0, 0, 0, 0, 5, 1}, disk);
    auto sata = std::make_shared<SataDrive>();
    // State and progress are two XML attributes but are set by one call, so the reader has to
    // collect both before applying them.
    sata->Ata().SetSanitizeState(SanitizeState::InProgress, 0x4000);
    // An ATA log entry is found by log address and page number together, here B6h and page 0.
    sata->Ata().SetLogPage(0xB6, 0, Bytes{1, 2});
    adapter->AddCissTarget(LunAddress{0, 0, 0, 0, 0, 0, 6, 1}, sata);
    EXPECT_EQ(machine->Describe(), read->Describe());

    std::string message;
    EXPECT_FALSE(ReadMachineXml("<machine><adapter driver=\"pqi\" path=\"x\"><sata-drive bus=\"0\" "
                                "sanitize-state=\"busy\"/></adapter></machine>",
                                message));
    // The message lists the accepted words, so adding a sanitize state to the reader also means
    // changing this text.
    EXPECT_EQ("line 1: 'sanitize-state' must be idle, in-progress, completed or failed", message);
}

TEST(SimMachineXml, DescriptionEqualsTheMachineBuiltInCode) {
    std::string error;
    std::shared_ptr<Machine> read = ReadMachineXml(kXml, error);
    ASSERT_TRUE(read) << error;
    // This machine covers the array controller, CSMI, NVMe and SCSI port drivers. The newer kinds
    // have their own description and builder above.
    EXPECT_EQ(BuildInCode()->Describe(), read->Describe());
}

TEST(SimMachineXml, MachineReadFromXmlServesRequests) {
    std::string error;
    std::shared_ptr<Machine> machine = ReadMachineXml(kXml, error);
    ASSERT_TRUE(machine) << error;
    // This test has no fixture, so it installs the parsed machine itself. CreateFileA can only
    // find the path after this call.
    InstallMachine(machine);
    HANDLE handle = CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    Bytes request = MiniportRequest(148 + 4, "VLMCISS", 2, 180);
    // The 10 states the size of the CDB placed at offset 40.
    request[38] = 10;
    // Byte 6 of the CDB, 11h, selects the controller-command entry of the XML, and bytes 7 and 8
    // hold the length 0004h. The answer is read from offset 148, so the buffer is 148 + 4 = 152
    // bytes.
    PutBytes(request, 40, Bytes{0x26, 0, 0, 0, 0, 0, 0x11, 0, 4, 0});
    Put32(request, 56, 1);
    DWORD returned = 0;
    ASSERT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, request.data(), 152, request.data(),
                                 152, &returned, nullptr));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), Slice(request, 148, 4));
    CloseHandle(handle);
    // Uninstalling keeps this machine from answering opens made by later tests in the same
    // process.
    UninstallMachine();
}

TEST(SimMachineXml, IdentifyPhysicalDriveRecordsByFieldName) {
    // The data attribute supplies the first two bytes of the record, and the named fields are
    // written at their own offsets on top of it. The types differ by field: text, numbers and raw
    // hex bytes are all used here.
    const char xml[] = R"(<machine>
  <adapter driver="array-controller" path="\\.\Scsi0:">
    <array-controller>
      <physical-drive-record number="0x103" data="0102">
        <field name="sDriveModel" value="MODEL"/>
        <field name="dwTotalBlocks" value="0x11223344"/>
        <field name="qwBIGTotalBlockCount" value="0x0102030405060708"/>
        <field name="bConnectorInfo" value="03FF"/>
        <field name="bLongBoxConnectorName" value="CN1"/>
      </physical-drive-record>
    </array-controller>
  </adapter>
</machine>)";
    std::string error;
    std::shared_ptr<Machine> machine = ReadMachineXml(xml, error);
    ASSERT_TRUE(machine) << error;
    InstallMachine(machine);
    HANDLE handle = CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    struct Case {
        uint8_t low, high;
        bool answered;
    };
    // Record number 103h splits into low byte 03h and high byte 01h. The second case keeps the low
    // byte and clears the high one, so a lookup that ignored the high byte would wrongly find the
    // record.
    const Case cases[] = {{0x03, 0x01, true}, {0x03, 0x00, false}};
    for (const Case& c : cases) {
        // Drive number: low byte in command block byte 2, high byte in byte 9.
        Bytes request = CissRequest(LunAddress{}, Bytes{0x26, 0, c.low, 0, 0, 0, 0x15, 0x0A, 0x00, c.high},
                                    1, 2560);
        DWORD returned = 0;
        DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, request.data(), static_cast<DWORD>(request.size()),
                        request.data(), static_cast<DWORD>(request.size()), &returned, nullptr);
        Bytes reply = Slice(request, 148, 2560);
        if (!c.answered) {
            // A drive number without a record leaves the whole reply zero, with no part of another
            // drive's record in it.
            EXPECT_EQ(Bytes(2560, 0), reply);
            continue;
        }
        EXPECT_EQ((Bytes{1, 2}), Slice(reply, 0, 2));
        EXPECT_EQ((Bytes{'M', 'O', 'D', 'E', 'L', 0}), Slice(reply, 12, 6));
        // Numbers are stored low byte first, so 0x11223344 appears as 44 33 22 11. The 64-bit
        // count at 122 is reversed in the same way.
        EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11}), Slice(reply, 4, 4));
        EXPECT_EQ((Bytes{8, 7, 6, 5, 4, 3, 2, 1}), Slice(reply, 122, 8));
        // Raw hex fields keep the order of the text, unlike numbers. The third byte shows that the
        // unused rest of the field is zero.
        EXPECT_EQ((Bytes{3, 0xFF, 0}), Slice(reply, 1947, 3));
        // This field lies near the end of the 2560 bytes, so it also shows that the late part of
        // the record is returned.
        EXPECT_EQ((Bytes{'C', 'N', '1', 0}), Slice(reply, 2543, 4));
    }
    CloseHandle(handle);
    UninstallMachine();

    // The name prefix does not decide the type: bPhysicalBox takes a number of one byte, so 256 is
    // just too large, while bConnectorInfo takes hex bytes and rejects five of them. Text is
    // refused when too long and is not cut.
    const char* const invalid[][2] = {
        {"<field name=\"bColour\" value=\"1\"/>", "line 1: unknown record field 'bColour'"},
        {"<field name=\"bPhysicalBox\" value=\"256\"/>", "line 1: bad number '256' for 'bPhysicalBox'"},
        {"<field name=\"sPhysicalPort\" value=\"1I2\"/>", "line 1: text longer than 2 for 'sPhysicalPort'"},
        {"<field name=\"bConnectorInfo\" value=\"0102030405\"/>",
         "line 1: bad hex bytes '0102030405' for 'bConnectorInfo'"},
    };
    for (const auto& c : invalid) {
        // The fragment is wrapped in a complete and valid machine, so the field is the only fault
        // the reader can report.
        std::string description = std::string("<machine><adapter driver=\"array-controller\" path=\"x\">"
                                               "<array-controller><physical-drive-record number=\"1\">") +
                                   c[0] + "</physical-drive-record></array-controller></adapter></machine>";
        std::string message;
        EXPECT_FALSE(ReadMachineXml(description, message)) << c[0];
        EXPECT_EQ(c[1], message) << c[0];
    }
}

TEST(SimMachineXml, InvalidDescriptionsNameTheLineAndTheFault) {
    struct Case {
        const char* xml;
        const char* error;
    };
    const Case cases[] = {
        {"<machine><adapter driver=\"raid\" path=\"x\"/></machine>",
         "line 1: unknown driver 'raid'"},
        {"<machine>\n<adapter path=\"x\"/></machine>", "line 2: missing attribute 'driver'"},
        {"<machine><adapter driver=\"nvme\" path=\"x\" colour=\"red\"/></machine>",
         "line 1: unknown attribute 'colour' of <adapter>"},
        {"<machine><adapter driver=\"scsi-port\" path=\"x\"><scsi-device/></adapter></machine>",
         "line 1: a <scsi-device> needs ciss-lun, sas-address or bus/target/lun"},
        {"<machine><adapter driver=\"scsi-port\" path=\"x\"><scsi-device "
         "bus=\"300\"/></adapter></machine>",
         "line 1: bad number '300' in 'bus'"},
        {"<machine><adapter driver=\"array-controller\" path=\"x\"><scsi-device "
         "ciss-lun=\"0011\"/></adapter></machine>",
         "line 1: 'ciss-lun' must be 8 bytes (16 hex digits)"},
        {"<machine><adapter driver=\"nvme\" path=\"x\"><nvme-device><log-page id=\"2\" "
         "data=\"0G\"/></nvme-device></adapter></machine>",
         "line 1: bad hex bytes in 'data'"},
        {"<machine><reply opcode=\"1\"/></machine>", "line 1: unexpected element <reply>"},
        {"<machine>", "line 1: no element found"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The error string is new for each case, so a message from the case before cannot hide a
        // missing one.
        EXPECT_FALSE(ReadMachineXml(c.xml, error)) << c.xml;
        EXPECT_EQ(c.error, error) << c.xml;
    }
}

// A stand-alone enclosure device says so in INQUIRY byte 6 (EncServ, 40h),
// which a kernel's enclosure driver looks for before it binds; without the
// setting the byte stays clear. The revision still follows the firmware.
TEST(SimMachineXml, SepEnclosureServicesBitInInquiry) {
    for (bool services : {false, true}) {
        SCOPED_TRACE(services);
        // The attribute is left out in the first round instead of being set to no, so the default
        // is what gets tested.
        std::string xml = std::string("<machine><adapter driver=\"scsi-port\" path=\"x\">"
                                      "<sep bus=\"0\" target=\"0\" lun=\"0\" product=\"P\" "
                                      "revision=\"1.40\"") +
                          (services ? " enclosure-services=\"yes\"" : "") +
                          "/></adapter></machine>";
        std::string error;
        std::shared_ptr<Machine> machine = ReadMachineXml(xml, error);
        ASSERT_TRUE(machine) << error;
        // The device is taken straight from the machine and run without a handle, so nothing needs
        // to be installed and no adapter rules apply.
        std::shared_ptr<ScsiTarget> sep = machine->Adapters()[0]->ScsiTargetAt(0, 0, 0);
        ASSERT_TRUE(sep);
        ScsiCommand inquiry;
        // Byte 4 of the CDB is the allocation length 24h, or 36, the size of standard INQUIRY
        // data. It has to agree with dataInLength below.
        inquiry.cdb = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
        inquiry.direction = DataDirection::In;
        inquiry.dataInLength = 36;
        ScsiReply reply = sep->Execute(inquiry);
        ASSERT_EQ(SCSI_STATUS_GOOD, reply.status);
        // The size check comes before the indexing below, since a shorter reply would make those
        // reads run past its end.
        ASSERT_EQ(36u, reply.data.size());
        EXPECT_EQ(0x0D, reply.data[0]);
        EXPECT_EQ(services ? 0x40 : 0x00, reply.data[6]);
        // The revision is the last field of the 36 bytes, 32 to 35, and its four characters fill
        // it without padding.
        EXPECT_EQ("1.40", std::string(reply.data.begin() + 32, reply.data.end()));
    }
}

} // namespace
