// Extended drive information: the filter, the wear estimate, and the three
// readers against simulated drives (a SAS disk and an NVMe device behind
// plain adapters, a SATA drive at its controller address), their log pages
// written at literal offsets.
#include "operations/enclosures/read_extended_info.h"

#include "core/operations/filter_return.h"
#include "platform/sim/drive/nvme_device.h"
#include "tests/operations/enclosures/drive_info/service_fixture.h"

#include <cstring>

namespace {

using namespace DriveServiceTests;
// Checks ReadExtendedInfo from the inside out: first the filter verdict and the bare wear
// arithmetic, then whole visits that reach the same arithmetic through simulated log pages. A test
// stores pages in the simulated device, builds a drive object whose interface attribute selects
// the reader, runs the visit and compares the attributes left on the object. Pages must be in
// place before the run. Simulated devices keep their pages between runs of one test, while a new
// drive object starts without earlier results.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// An empty interface leaves the attribute off, so the last filter case is a drive with no
// interface at all. The two constructor texts are not joined node addresses, so this drive suits
// only tests that send no command.
Common::shared_ptr<Core::Device> PlainDrive(const std::string& interface) {
    Common::shared_ptr<Core::Device> drive(new Schema::NonTesselArrayPhysicalDrive("disk", "nvme"));
    if (!interface.empty()) {
        drive->SetAttribute(Attribute(ATTR_NAME_INTERFACE, interface));
    }
    return drive;
}

// Plain SAS and SATA are turned away here, but only by the filter: the tests below call visit()
// directly, and a plain SAS drive is then read all the same.
TEST(ReadExtendedInfoFilter, OnlyTheThreeSolidStateKinds) {
    const std::pair<const char*, bool> cases[] = {
        {ATTR_VALUE_INTERFACE_SAS_SSD, true}, {ATTR_VALUE_INTERFACE_SATA_SSD, true},
        {ATTR_VALUE_INTERFACE_NVME, true},    {ATTR_VALUE_INTERFACE_SAS, false},
        {ATTR_VALUE_INTERFACE_SATA, false},   {"", false},
    };
    Operations::ReadExtendedInfo operation;
    for (const auto& c : cases) {
        Core::FilterReturn verdict = Core::Filter::Apply(*operation.GetFilter(), PlainDrive(c.first));
        EXPECT_EQ(c.second, verdict.available) << c.first;
        // An accepted drive gives an empty reason text; a rejected one gives the not-applicable
        // reason, and neither carries a comment.
        EXPECT_EQ(c.second ? "" : ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                  verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON))
            << c.first;
        EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
}

// The expected days follow hours * (100 - used) / used / 24, rounded down. For 10 percent in 1000
// hours that is 1000 * 90 / 10 / 24 = 375. Use above 100 percent gives 0 days, not a negative
// count.
TEST(EstimateWear, DaysAndWarnings) {
    struct Case {
        double used, hours;
        const char* days; // nullptr: not written
        const char *dayWarning, *utilization;
    };
    // The 56-day warning compares the unrounded days: 4 percent in 56 hours gives exactly 56 and
    // warns, while 50 percent in 1356 hours gives 56.5, which prints as "56" but does not warn.
    // With zero use or zero hours there is no rate to project, so the days are left out, yet both
    // warning attributes are still written with their no-warning values.
    const Case cases[] = {
        {10, 1000, "375", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {96, 10000, "17", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT},
        {150, 100, "0", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT},
        {98, 100, "0", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT},
        {4, 56, "56", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {50, 1356, "56", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {0, 1000, nullptr, ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        {10, 0, nullptr, ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
        // Days beyond 32 bits stay at the largest count.
        {0.0001, 1e12, "4294967295", ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE, ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE},
    };
    for (const Case& c : cases) {
        // A new drive for each case, so a day count from the case before cannot satisfy or spoil
        // the check for a missing one.
        Common::shared_ptr<Core::Device> drive = PlainDrive(ATTR_VALUE_INTERFACE_NVME);
        Operations::ReadExtendedInfo::EstimateWear(*drive, c.used, c.hours);
        std::string what = std::to_string(c.used) + "/" + std::to_string(c.hours);
        EXPECT_EQ(c.days != nullptr, drive->HasAttribute(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT)) << what;
        if (c.days != nullptr) {
            EXPECT_EQ(c.days, drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT)) << what;
        }
        EXPECT_EQ(c.dayWarning, drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_56DAY_WARNING)) << what;
        EXPECT_EQ(c.utilization, drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING)) << what;
    }
}

// Drives behind plain adapters: a SCSI port with a SAS disk and a fallback
// disk for the NVMe device, and the NVMe adapter.
class PlainAdapterDrives : public ::testing::Test {
public:
    static constexpr const char* SCSI_PATH = "\\\\.\\Scsi4:";
    static constexpr const char* NVME_PATH = "\\\\.\\Scsi5:";

    // The disk's position 0, 1, 0 must agree with the "SCSI:0:1:0" address that Drive() builds,
    // and the adapter paths with its two device paths; otherwise the reads would not reach these
    // devices. The machine is installed last, when both adapters are complete.
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        port = machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, SCSI_PATH);
        disk = std::make_shared<Platform::Sim::ScsiDisk>();
        port->AddScsiTarget(0, 1, 0, disk);
        auto nvmeAdapter = machine->AddAdapter(Platform::Sim::DriverKind::Nvme, NVME_PATH);
        nvme = std::make_shared<Platform::Sim::NvmeDevice>();
        nvmeAdapter->SetNvmeDevice(nvme);
        Platform::Sim::InstallMachine(machine);
    }
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    // Builds the joined text form that the drive object takes as an address. The instance ID is
    // the same for both nodes, so the device path tells them apart.
    static std::string Node(const char* path, const char* protocol, const char* address) {
        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = path;
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = protocol;
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = address;
        return Interface::SysMod::JoinNodeAddress(fields);
    }

    // Every drive carries both addresses, the SCSI one first and the NVMe one second, whatever its
    // interface. This is what lets an NVMe drive fall back to the SCSI disk when its health log
    // cannot be read.
    Common::shared_ptr<Core::Device> Drive(const char* interface) {
        Common::shared_ptr<Core::Device> drive(new Schema::NonTesselArrayPhysicalDrive(
            Node(SCSI_PATH, "5", "SCSI:0:1:0"), Node(NVME_PATH, "", "")));
        drive->SetAttribute(Attribute(ATTR_NAME_INTERFACE, interface));
        return drive;
    }

    // Calls the visit without the filter. The operation reports success even in the tests where a
    // log read fails, so failures have to be looked for in the drive's attributes. The status
    // checked here belongs to the result, not to the drive. The cast must succeed, as its pointer
    // is dereferenced unchecked.
    void Run(Common::shared_ptr<Core::Device> drive) {
        Operations::ReadExtendedInfo operation;
        Core::OperationReturn result = operation.visit(*dynamic_cast<Schema::NonTesselArrayPhysicalDrive*>(drive.get()));
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    }

    // A log page: header and one parameter per entry (code, data).
    static Bytes LogPage(uint8_t code, const std::vector<std::pair<uint16_t, Bytes>>& parameters) {
        // The page starts with a 4-byte header, and each entry adds 4 bytes of its own before its
        // data. The entry length is a single byte, so the data of one entry must stay within 255
        // bytes.
        Bytes page(4, 0);
        page[0] = code;
        for (const auto& parameter : parameters) {
            page.push_back(static_cast<uint8_t>(parameter.first >> 8));
            page.push_back(static_cast<uint8_t>(parameter.first));
            page.push_back(0x03);
            page.push_back(static_cast<uint8_t>(parameter.second.size()));
            page.insert(page.end(), parameter.second.begin(), parameter.second.end());
        }
        // Set last, when the size is known; the length leaves out the 4-byte header, so a page of
        // 260 bytes states 256.
        Put16BE(page, 2, static_cast<uint16_t>(page.size() - 4));
        return page;
    }

    // Page 36h of 260 bytes: hours at 18-19, hundredths used at 26-27, the
    // full marker at 28-29 (offsets in the page as read).
    static Bytes WearPage(uint16_t hours, uint16_t hundredths, bool full) {
        // 252 data bytes plus the page header and the entry header of 4 bytes each make the 260.
        // The offsets below count from the start of the page, so the hours at 18 are data byte 10.
        Bytes data(252, 0);
        Bytes page = LogPage(0x36, {{0, data}});
        Put16BE(page, 18, hours);
        Put16BE(page, 26, hundredths);
        Put16BE(page, 28, full ? 0xFFFF : 0);
        return page;
    }

    // Page 2Fh: parameter 0 (ASC, ASCQ, temperature at page bytes 8-10) and
    // parameter 4 (the power cycles at bytes 8-11 of its read).
    static Bytes SmartPage(uint8_t asc, uint8_t ascq, uint8_t temperature, uint32_t cycles) {
        // The cycles sit at byte 20 of the full page: 4 for the header, 12 for entry 0 and 4 for
        // the header of entry 4. In a read that starts at parameter 4, entry 0 drops out and they
        // move to byte 8.
        Bytes cycleBytes(4, 0);
        Put32BE(cycleBytes, 0, cycles);
        return LogPage(0x2F, {{0, Bytes({asc, ascq, temperature, 0, 0, 0, 0, 0})}, {4, cycleBytes}});
    }

    // The SMART / health log: warnings W, kelvins K, used U, hours H.
    static Bytes HealthLog(uint8_t warnings, uint16_t kelvin, uint8_t used, uint64_t hours) {
        // The fields are little-endian here, unlike those of the SCSI pages above. The bytes not
        // set stay zero, among them the upper half of the 16-byte hours field.
        Bytes log(512, 0);
        log[0] = warnings;
        Put16LE(log, 1, kelvin);
        log[5] = used;
        Put64LE(log, 128, hours);
        return log;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> port;
    std::shared_ptr<Platform::Sim::ScsiDisk> disk;
    std::shared_ptr<Platform::Sim::NvmeDevice> nvme;
};

// 9600 hundredths are 96 percent, and 10000 * 4 / 96 / 24 = 17.36 gives 17 days. That is under 56
// days and leaves under 5 percent, so both warnings are raised.
TEST_F(PlainAdapterDrives, SasPagesWithTheWearEstimate) {
    disk->logPages[0x2F] = SmartPage(0, 0, 40, 0x80000000u);
    disk->logPages[0x36] = WearPage(10000, 9600, true);
    auto drive = Drive(ATTR_VALUE_INTERFACE_SAS_SSD);
    Run(drive);
    // The list is lower-case hex with a space after each page, the last one included.
    EXPECT_EQ("00 2f 36 ", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    EXPECT_EQ("10000", drive->GetAttributeText(ATTR_NAME_EXINFO_POWER_ON_HOURS));
    EXPECT_EQ("96.000000", drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_UTILIZATION));
    EXPECT_EQ("ATTR_VALUE_EXINFO_LOG_FULL_TRUE", drive->GetAttributeText(ATTR_NAME_EXINFO_LOG_FULL));
    EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_TRUE", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE",
              drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT));
    // From 0x80000000 up the count stays unsigned.
    EXPECT_EQ("2147483648", drive->GetAttributeText(ATTR_NAME_EXINFO_POWER_CYCLES));
    EXPECT_EQ("17", drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
    EXPECT_EQ(ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE, drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_56DAY_WARNING));
    EXPECT_EQ(ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT,
              drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING));
    // Opcode 0x4D is LOG SENSE; the SAS reader is expected to send the disk nothing else.
    for (const auto& command : disk->Received()) {
        EXPECT_EQ(0x4D, command.cdb[0]);
    }
}

// Hours and use are those of the test before, which gave 17 days, but the sense pair 0x5D, 0x73 in
// parameter 0 now reports the wear-out itself. The day count and the 56-day warning are then left
// out, while the other values of the pages are still written.
TEST_F(PlainAdapterDrives, SasWearOutTripSuppressesTheEstimate) {
    disk->logPages[0x2F] = SmartPage(0x5D, 0x73, 40, 3);
    disk->logPages[0x36] = WearPage(10000, 9600, false);
    auto drive = Drive(ATTR_VALUE_INTERFACE_SAS);
    Run(drive);
    EXPECT_EQ("ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE",
              drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT));
    EXPECT_EQ("ATTR_VALUE_EXINFO_LOG_FULL_FALSE", drive->GetAttributeText(ATTR_NAME_EXINFO_LOG_FULL));
    EXPECT_EQ("3", drive->GetAttributeText(ATTR_NAME_EXINFO_POWER_CYCLES));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_EXINFO_HAS_56DAY_WARNING));
}

// No log page is stored at first, so the list holds page 00h alone. A list without page 36h is an
// answer and writes "not supported"; a list that cannot be read is none and leaves the attribute
// as it was.
TEST_F(PlainAdapterDrives, SasWithoutWearPageOrPageList) {
    auto drive = Drive(ATTR_VALUE_INTERFACE_SAS_SSD);
    Run(drive);
    EXPECT_EQ("00 ", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_FALSE", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_EXINFO_HAS_56DAY_WARNING));

    // A failed page list writes nothing: the earlier support stays.
    disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0}, 1, 0x4D);
    // The first run left its own values on this drive. They are replaced by a text the reader does
    // not produce, and the list is removed, so that a write by the second run would show.
    drive->SetAttribute(Attribute(ATTR_NAME_EXINFO_SUPPORTED, "earlier"));
    drive->RemoveAttribute(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST);
    Run(drive);
    EXPECT_EQ("earlier", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
}

// Either tested warning bit is enough to turn the drive status to predictive failure. Bit 2 alone,
// at 10 percent use, does not hold back the day estimate.
TEST_F(PlainAdapterDrives, NvmeHealthLogByWarningBits) {
    struct Case {
        uint8_t warnings;
        const char* status;
    };
    const Case cases[] = {{0x10, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE},
                          {0x04, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE},
                          {0x00, ATTR_VALUE_STATUS_OK}};
    // In bit order: entry 0 belongs to bit 0 of the warning byte and entry 4 to bit 4, so 0x10
    // sets only the last one. The loop below relies on this order.
    const char* const names[] = {
        ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD,
        ATTR_NAME_WARNING_TEMPERATURE_EXCEEDED_CRITICAL_THRESHOLD,
        ATTR_NAME_WARNING_DEVICE_RELIABILITY_DEGRADED,
        ATTR_NAME_WARNING_MEDIA_IN_READ_ONLY_MODE,
        ATTR_NAME_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED,
    };
    for (const Case& c : cases) {
        nvme->SetLogPage(0x02, HealthLog(c.warnings, 300, 10, 1000));
        auto drive = Drive(ATTR_VALUE_INTERFACE_NVME);
        Run(drive);
        EXPECT_EQ(c.status, drive->GetAttributeText(ATTR_NAME_STATUS));
        for (unsigned bit = 0; bit < 5; ++bit) {
            // The value text is derived from the attribute name: the prefix is exchanged for
            // ATTR_VALUE_ and _TRUE or _FALSE is added. This holds only while the name constants
            // contain their own names as text.
            std::string stem = std::string(names[bit]).substr(std::strlen("ATTR_NAME_"));
            EXPECT_EQ("ATTR_VALUE_" + stem + ((c.warnings >> bit) & 1 ? "_TRUE" : "_FALSE"),
                      drive->GetAttributeText(names[bit]));
        }
        // 300 kelvins less 273.
        EXPECT_EQ("27", drive->GetAttributeText(ATTR_NAME_CURRENT_TEMPERATURE));
        EXPECT_EQ("10", drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_UTILIZATION));
        EXPECT_EQ("1000", drive->GetAttributeText(ATTR_NAME_EXINFO_POWER_ON_HOURS));
        EXPECT_EQ("375", drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
        EXPECT_EQ(ATTR_VALUE_PROTOCOL_NVME, drive->GetAttributeText(ATTR_NAME_PROTOCOL));
        EXPECT_EQ(ATTR_VALUE_MEDIA_TYPE_SSD, drive->GetAttributeText(ATTR_NAME_MEDIA_TYPE));
        EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_TRUE", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED));
    }
    ASSERT_FALSE(nvme->Received().empty());
    // The last command received must be Get Log Page, opcode 0x02, for all namespaces
    // (0xFFFFFFFF), with the log identifier in the low byte of dword 10. The list is checked
    // first, since back() on an empty one is undefined.
    const Platform::Sim::NvmeCommand& sent = nvme->Received().back();
    EXPECT_EQ(0x02, sent.Opcode());
    EXPECT_EQ(0xFFFFFFFFu, sent.Dword(1));
    EXPECT_EQ(0x02u, sent.Dword(10) & 0xFF);
}

TEST_F(PlainAdapterDrives, NvmeTemperatureAndWearEdges) {
    struct Case {
        uint8_t warnings;
        uint16_t kelvin;
        uint8_t used;
        uint64_t hours;
        const char* temperature; // nullptr: not written
        const char* trip;
        const char* days;        // nullptr: not written
    };
    // A temperature is written only above 0 degrees: 273 and 250 kelvins are left out, 274 gives
    // "1". The wear-out trip needs both bit 2 and used-up life: 150 percent without the bit is no
    // trip and gives 0 days, and 99 percent with the bit is none either. Only the row with both
    // set trips and loses its day count for that reason; the row with 0 percent use loses it
    // because there is no rate.
    const Case cases[] = {
        {0x00, 273, 10, 1000, nullptr, "FALSE", "375"},
        {0x00, 250, 10, 1000, nullptr, "FALSE", "375"},
        {0x00, 274, 150, 100, "1", "FALSE", "0"},
        {0x04, 300, 150, 100, "27", "TRUE", nullptr},
        {0x04, 300, 99, 100, "27", "FALSE", "0"},
        {0x00, 300, 0, 100, "27", "FALSE", nullptr},
        // Hours beyond 32 bits: many days, clamped.
        {0x00, 300, 1, 0xFFFFFFFFFFFFull, "27", "FALSE", "4294967295"},
    };
    for (const Case& c : cases) {
        nvme->SetLogPage(0x02, HealthLog(c.warnings, c.kelvin, c.used, c.hours));
        auto drive = Drive(ATTR_VALUE_INTERFACE_NVME);
        Run(drive);
        std::string what = std::to_string(c.kelvin) + "K used " + std::to_string(c.used);
        EXPECT_EQ(c.temperature != nullptr, drive->HasAttribute(ATTR_NAME_CURRENT_TEMPERATURE)) << what;
        if (c.temperature != nullptr) {
            EXPECT_EQ(c.temperature, drive->GetAttributeText(ATTR_NAME_CURRENT_TEMPERATURE)) << what;
        }
        EXPECT_EQ(std::string("ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_") + c.trip,
                  drive->GetAttributeText(ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT)) << what;
        EXPECT_EQ(c.days != nullptr, drive->HasAttribute(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT)) << what;
        if (c.days != nullptr) {
            EXPECT_EQ(c.days, drive->GetAttributeText(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT)) << what;
        }
        // Ties the two together: the 56-day warning is missing exactly when the trip is TRUE. With
        // 0 percent use the days are missing but the warning is still there.
        EXPECT_EQ(std::string(c.trip) == "TRUE", !drive->HasAttribute(ATTR_NAME_EXINFO_HAS_56DAY_WARNING)) << what;
    }
}

// The pass-through does not report the completion status: a log that never
// arrived leaves the 0x55 fill, which counts as a failed read.
TEST_F(PlainAdapterDrives, NvmeFailureFallsBackToTheScsiSide) {
    // The status is scripted for one command only, so it has to be set again before the second run
    // further down.
    nvme->ScriptStatus(Platform::Sim::NVME_STATUS_INVALID_LOG_PAGE, 1, 0x02);
    disk->logPages[0x2F] = SmartPage(0, 0, 41, 0);
    auto drive = Drive(ATTR_VALUE_INTERFACE_NVME);
    Run(drive);
    EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_FALSE", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_EQ("00 2f ", drive->GetAttributeText(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    // The SCSI page gives degrees Celsius, so 41 is written as it stands, without the 273 taken
    // off the NVMe value.
    EXPECT_EQ("41", drive->GetAttributeText(ATTR_NAME_CURRENT_TEMPERATURE));
    EXPECT_FALSE(drive->HasAttribute(ATTR_NAME_STATUS));
    ASSERT_FALSE(disk->Received().empty());
    EXPECT_EQ(0x40, disk->Received()[0].cdb[2]); // page 00h with page control 01b

    // A temperature byte of 0xFF is not written.
    nvme->ScriptStatus(Platform::Sim::NVME_STATUS_INVALID_LOG_PAGE, 1, 0x02);
    disk->logPages[0x2F] = SmartPage(0, 0, 0xFF, 0);
    // A new drive object, because the first one already holds the temperature "41" and would fail
    // the check for a missing attribute.
    auto other = Drive(ATTR_VALUE_INTERFACE_NVME);
    Run(other);
    EXPECT_FALSE(other->HasAttribute(ATTR_NAME_CURRENT_TEMPERATURE));
}

// A SATA drive at its controller address: ATA logs 00h and B6h.
class SataLogs : public ServiceDriveTree {
public:
    // The directory holds one 16-bit little-endian page count per log, at twice the log's address:
    // 0x30 at byte 96 and 0xB6 at byte 364. The wear log is stored even when listsWear is false,
    // so a reader that skipped the directory would find it and be caught. Its fields are
    // big-endian and lie at the same offsets as in the SAS wear page.
    void Make(bool listsWear, uint16_t hours, uint16_t hundredths, bool full) {
        sata = std::make_shared<Platform::Sim::SataDrive>();
        Bytes directory(512, 0);
        Put16LE(directory, 0, 1);
        Put16LE(directory, 2 * 0x30, 2);
        if (listsWear) {
            Put16LE(directory, 2 * 0xB6, 1);
        }
        sata->Ata().SetLogPage(0x00, 0, directory);
        Bytes wear(512, 0);
        Put16BE(wear, 18, hours);
        Put16BE(wear, 26, hundredths);
        Put16BE(wear, 28, full ? 0xFFFF : 0);
        sata->Ata().SetLogPage(0xB6, 0, wear);
        // The interface is an attribute of the drive object, so the drive has to be added before
        // SetDrive() is called.
        AddDrive(sata);
        SetDrive(ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA_SSD);
    }
    void Run() {
        Operations::ReadExtendedInfo operation;
        Core::OperationReturn result = operation.visit(*physical);
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    }
    std::shared_ptr<Platform::Sim::SataDrive> sata;
};

// 1000 hundredths are 10 percent, which with 1000 hours gives the same 375 days as the NVMe case.
// The use is printed with six decimals as for SAS, while NVMe prints a whole number. The wear-out
// trip and the power cycles are not written on this path.
TEST_F(SataLogs, WearLogWithTheEstimate) {
    Make(true, 1000, 1000, true);
    Run();
    EXPECT_EQ("00 30 b6 ", DriveAttr(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    EXPECT_EQ("1000", DriveAttr(ATTR_NAME_EXINFO_POWER_ON_HOURS));
    EXPECT_EQ("10.000000", DriveAttr(ATTR_NAME_EXINFO_SSD_UTILIZATION));
    EXPECT_EQ("375", DriveAttr(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
    EXPECT_EQ("ATTR_VALUE_EXINFO_LOG_FULL_TRUE", DriveAttr(ATTR_NAME_EXINFO_LOG_FULL));
    EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_TRUE", DriveAttr(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_POWER_CYCLES));
}

// Stricter than EstimateWear() itself, which for zero hours still writes both warnings: here
// neither the days nor the warnings appear. The full marker does not depend on the hours and is
// still written.
TEST_F(SataLogs, NoHoursWritesNoWarnings) {
    Make(true, 0, 1000, false);
    Run();
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_HAS_56DAY_WARNING));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING));
    EXPECT_EQ("ATTR_VALUE_EXINFO_LOG_FULL_FALSE", DriveAttr(ATTR_NAME_EXINFO_LOG_FULL));
}

TEST_F(SataLogs, WithoutWearLogOrDirectory) {
    Make(false, 1000, 1000, false);
    Run();
    EXPECT_EQ("00 30 ", DriveAttr(ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST));
    EXPECT_EQ("ATTR_VALUE_EXINFO_SUPPORTED_FALSE", DriveAttr(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_POWER_ON_HOURS));

    // Makes the next READ LOG EXT (0x2F) fail, which is the read of the directory. As with SAS, no
    // directory means no verdict, so the earlier text stays, whereas a directory without B6h gave
    // FALSE above.
    sata->Ata().ScriptError(0x04, 1, 0x2F);
    SetDrive(ATTR_NAME_EXINFO_SUPPORTED, "earlier");
    Run();
    EXPECT_EQ("earlier", DriveAttr(ATTR_NAME_EXINFO_SUPPORTED));
}

// The wear log is present and listed, so only the interface keeps the reader away, and it does so
// before any ATA command goes out.
TEST_F(SataLogs, ArrayDriveOfOtherInterfacesReadsNothing) {
    for (const char* interface : {ATTR_VALUE_INTERFACE_NVME, ATTR_VALUE_INTERFACE_SATA}) {
        // The fixture has already been set up for the test, so each pass first takes that tree
        // down and builds a new one. The calls stay paired, with the final TearDown() left to the
        // framework.
        ServiceDriveTree::TearDown();
        ServiceDriveTree::SetUp();
        Make(true, 1000, 1000, false);
        // Replaces the SATA SSD interface that Make() has just set, so it must come after it.
        SetDrive(ATTR_NAME_INTERFACE, interface);
        Run();
        EXPECT_TRUE(sata->Ata().Received().empty()) << interface;
        EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_SUPPORTED)) << interface;
    }
}

} // namespace
