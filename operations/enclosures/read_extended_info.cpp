/*
 * Picks a reading path from the drive's interface text and turns raw log bytes into attributes on
 * the drive. The SAS and SATA paths first fetch the list of supported logs and ask for a wear log
 * only if it is listed; the NVMe path reads its health log directly and falls back to SCSI log
 * pages. The three paths share the wear estimate, which needs both the endurance used and the
 * power-on hours, so it runs after those are decoded. The same drive object serves as attribute
 * holder and as command target.
 */
#include "operations/enclosures/read_extended_info.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/controller_info_inputs.h"
#include "schema/drives/drive_devices.h"
#include "schema/operation_table.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/byte_order.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/scsi_commands.h"

#include <cstdint>
#include <vector>

namespace {

using Interface::SysMod::ReadBigEndian;
using Operations::ControllerInfo::PublishBoolean;
using Operations::ControllerInfo::PublishIfNotEmpty;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadExtendedInfo;
}

constexpr Platform::DWORD LOG_TIMEOUT_SECONDS = 15;
constexpr std::uint8_t PAGE_SMART = 0x2F;
constexpr std::uint8_t PAGE_WEAR = 0x36;
constexpr std::uint8_t ATA_LOG_DIRECTORY = 0x00;
constexpr std::uint8_t ATA_LOG_WEAR = 0xB6;
constexpr std::size_t ATA_LOG_PAGE_SIZE = 512;
constexpr std::uint16_t ZERO_CELSIUS_KELVIN = 273;

// Fields of the wear page (SCSI page 36h and ATA log B6h page 0).
constexpr std::size_t WEAR_POWER_ON_HOURS = 18;
constexpr std::size_t WEAR_ENDURANCE_USED = 26; // hundredths of a percent
constexpr std::size_t WEAR_LOG_FULL = 28;

void SetText(Core::Device& drive, const char* name, const std::string& text) {
    PublishIfNotEmpty(drive, name, Core::AttributeValue(text));
}

// Every log read bypasses the command cache with a 15-second time-out.
bool SendLogRead(Interface::SysMod::ScsiCommand& command, Interface::SysMod::SCSIDevice& scsi) {
    command.SetBypassCache(true);
    command.SetTimeout(LOG_TIMEOUT_SECONDS);
    return Interface::SysMod::ScsiCommand::Send(command, scsi);
}

// The listed page codes of a 32-byte map, ascending, "%02x " each.
std::string PageListText(const Platform::BYTE* map) {
    std::string text;
    for (unsigned code = 0; code < 256; ++code) {
        // One bit per page code, lowest bit first: page 2Fh (47) is bit 7 of byte 5, page 36h (54)
        // is bit 6 of byte 6. The text keeps the blank after its last code.
        if ((map[code / 8] & (1u << (code & 7))) != 0) {
            text += Common::FormatText(8, "%02x ", code);
        }
    }
    return text;
}

// Uses the same bit order as PageListText. An 8-bit code reaches byte 31 at most, so the map must
// have 32 bytes.
bool Listed(const Platform::BYTE* map, std::uint8_t code) {
    return (map[code / 8] & (1u << (code & 7))) != 0;
}

// The NVMe pass-through reports only whether the request reached the
// driver, not the command's completion status. The log buffer starts filled
// with 0x55; a buffer that still holds only the fill received no log (a real
// log has reserved bytes of 0), so the read counts as failed.
constexpr std::size_t HEALTH_LOG_SIZE = 512;
constexpr Platform::BYTE HEALTH_LOG_FILL = 0x55;

// One byte that differs from the fill is enough to count as a received log; a null buffer counts
// as none.
bool ReceivedHealthLog(const Platform::BYTE* log) {
    if (log == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < HEALTH_LOG_SIZE; ++i) {
        if (log[i] != HEALTH_LOG_FILL) {
            return true;
        }
    }
    return false;
}

bool IsOneOf(const std::string& text, const char* first, const char* second) {
    return text == first || text == second;
}

} // namespace

namespace Operations {

ReadExtendedInfo::ReadExtendedInfo() : Core::DeviceOperation(Row().passMask) {}

ReadExtendedInfo::~ReadExtendedInfo() = default;

std::string ReadExtendedInfo::GetName() const {
    return Row().name;
}

int32_t ReadExtendedInfo::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> ReadExtendedInfo::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadExtendedInfoFilter());
}

Core::FilterReturn ReadExtendedInfoFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    // The text is fetched before the null test below, so a null device needs its own guard here;
    // it then ends up as not applicable.
    const std::string interface = device ? device->GetAttributeText(ATTR_NAME_INTERFACE) : std::string();
    if (!device || !device->HasAttribute(ATTR_NAME_INTERFACE) ||
        (interface != ATTR_VALUE_INTERFACE_SAS_SSD && interface != ATTR_VALUE_INTERFACE_SATA_SSD &&
         interface != ATTR_VALUE_INTERFACE_NVME)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return verdict;
}

// The interface text must already be on the drive, since it alone selects the path. Any other
// text, NVMe included, sends no command here.
Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive& device) {
    const std::string interface = device.GetAttributeText(ATTR_NAME_INTERFACE);
    if (interface == ATTR_VALUE_INTERFACE_SAS_SSD) {
        ReadSASLogPages(device, device);
    } else if (interface == ATTR_VALUE_INTERFACE_SATA_SSD) {
        ReadSATALogs(device, device);
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonTesselArrayPhysicalDrive& device) {
    const std::string interface = device.GetAttributeText(ATTR_NAME_INTERFACE);
    if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_INTERFACE_SAS_SSD)) {
        ReadSASLogPages(device, device);
    } else if (IsOneOf(interface, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_INTERFACE_SATA_SSD)) {
        ReadSATALogs(device, device);
    } else if (interface == ATTR_VALUE_INTERFACE_NVME) {
        ReadNVMEHealth(device, device, device);
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

void ReadExtendedInfo::ReadNVMEHealth(Core::Device& drive, Interface::SysMod::NVMEDevice& nvme,
                                      Interface::SysMod::SCSIDevice& scsi) {
    using namespace Interface::SysMod;
    NVMEGetLogPage health;
    // The order matters: the buffer is examined only after the request reached the driver, and
    // both tests must hold before any byte is decoded.
    const bool read = NVMECommand::Send(health, nvme) && ReceivedHealthLog(health.Data());
    PublishBoolean(drive, ATTR_NAME_EXINFO_SUPPORTED, read);
    if (read) {
        const Platform::BYTE* log = health.Data();
        // Byte 0 is the critical warning bit set. A value of 0x04 gives predictive failure and
        // makes only the third of the five warnings below true; bits above the fifth are ignored.
        const std::uint8_t warnings = log[0];
        SetText(drive, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_NVME);
        SetText(drive, ATTR_NAME_PROTOCOL, ATTR_VALUE_PROTOCOL_NVME);
        SetText(drive, ATTR_NAME_MEDIA_TYPE, ATTR_VALUE_MEDIA_TYPE_SSD);
        SetText(drive, ATTR_NAME_STATUS,
                (warnings & 0x1F) != 0 ? ATTR_VALUE_STATUS_PREDICTIVE_FAILURE : ATTR_VALUE_STATUS_OK);
        // The position in this array is the bit number in the warning byte, so the order must not
        // change.
        static const char* const bits[] = {
            ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD,
            ATTR_NAME_WARNING_TEMPERATURE_EXCEEDED_CRITICAL_THRESHOLD,
            ATTR_NAME_WARNING_DEVICE_RELIABILITY_DEGRADED,
            ATTR_NAME_WARNING_MEDIA_IN_READ_ONLY_MODE,
            ATTR_NAME_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED,
        };
        for (unsigned bit = 0; bit < 5; ++bit) {
            PublishBoolean(drive, bits[bit], (warnings & (1u << bit)) != 0);
        }
        // The temperature is in kelvin, low byte first: bytes 0x36 0x01 make 310, published as 37
        // degrees.
        const std::uint16_t kelvin = static_cast<std::uint16_t>(log[1] | (log[2] << 8));
        // 0 degrees and below write nothing: the attribute holds an unsigned
        // number of degrees.
        if (kelvin > ZERO_CELSIUS_KELVIN) {
            SetText(drive, ATTR_NAME_CURRENT_TEMPERATURE,
                    Common::NumberToString(static_cast<unsigned>(kelvin - ZERO_CELSIUS_KELVIN)));
        }
        const std::uint8_t used = log[5];
        std::uint64_t hours = 0;
        // The counter is stored low byte first, so the loop starts at byte 135 and shifts down to
        // byte 128. Only the low eight bytes of the log's wider field are taken.
        for (int i = 7; i >= 0; --i) {
            hours = (hours << 8) | log[128 + i];
        }
        SetText(drive, ATTR_NAME_EXINFO_SSD_UTILIZATION, Common::NumberToString(unsigned(used)));
        SetText(drive, ATTR_NAME_EXINFO_POWER_ON_HOURS, Common::NumberToString(hours));
        // Degraded reliability alone can have other causes, so a wear-out trip also needs the used
        // percentage at 100 or more. That percentage may pass 100. A tripped drive gets no
        // estimate, and its remaining days and warnings are not written by this visit.
        const bool tripped = (warnings & 0x04) != 0 && used >= 100;
        if (!tripped) {
            EstimateWear(drive, used, static_cast<double>(hours));
        }
        PublishBoolean(drive, ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, tripped);
        return;
    }

    // Reached only without a health log, after the supported attribute was written as false. The
    // SCSI pages can still add the page list and a temperature, but no wear figures.
    Platform::BYTE pages[32] = {};
    ReadNVMESupportedLogPages supported(pages);
    if (!SendLogRead(supported, scsi)) {
        return;
    }
    PublishTextAttribute(drive, ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, PageListText(pages));
    if (Listed(pages, PAGE_SMART)) {
        Platform::BYTE smart[16] = {};
        ReadWLLSmartPageParam0 parameter0(smart);
        // Byte 10 follows the 4-byte page header, the 4-byte parameter header and the two sense
        // code bytes. Readings of 0 and 0xFF are treated as no temperature.
        if (SendLogRead(parameter0, scsi) && smart[10] != 0 && smart[10] != 0xFF) {
            SetText(drive, ATTR_NAME_CURRENT_TEMPERATURE, Common::NumberToString(unsigned(smart[10])));
        }
    }
}

// Works in a fixed order: page list, wear page, SMART page, estimate. If the list cannot be read,
// it returns before any attribute is written, the supported one included.
void ReadExtendedInfo::ReadSASLogPages(Core::Device& drive, Interface::SysMod::SCSIDevice& scsi) {
    using namespace Interface::SysMod;
    Platform::BYTE pages[32] = {};
    ReadSupportedLogPages supported(pages);
    if (!SendLogRead(supported, scsi)) {
        return;
    }
    PublishTextAttribute(drive, ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, PageListText(pages));

    bool wearRead = false;
    double used = 0;
    double hours = 0;
    if (Listed(pages, PAGE_WEAR)) {
        Platform::BYTE wear[260] = {};
        ReadWLLPage page(wear);
        if (SendLogRead(page, scsi)) {
            const unsigned powerOn = static_cast<unsigned>(ReadBigEndian(wear + WEAR_POWER_ON_HOURS, 2));
            hours = powerOn;
            // The raw value is big-endian hundredths: 1250 becomes 12.5 percent. The hours field
            // has two bytes, so it cannot exceed 65535.
            used = static_cast<double>(ReadBigEndian(wear + WEAR_ENDURANCE_USED, 2)) / 100.0;
            SetText(drive, ATTR_NAME_EXINFO_POWER_ON_HOURS, Common::NumberToString(powerOn));
            SetText(drive, ATTR_NAME_EXINFO_SSD_UTILIZATION, Common::NumberToString(used));
            PublishBoolean(drive, ATTR_NAME_EXINFO_LOG_FULL,
                           ReadBigEndian(wear + WEAR_LOG_FULL, 2) == 0xFFFF);
            wearRead = true;
        }
    }
    PublishBoolean(drive, ATTR_NAME_EXINFO_SUPPORTED, wearRead);

    // Stays false when page 2Fh is not listed or cannot be read, so wear figures already obtained
    // still lead to an estimate.
    bool tripped = false;
    if (Listed(pages, PAGE_SMART)) {
        Platform::BYTE smart[16] = {};
        ReadWLLSmartPageParam0 parameter0(smart);
        if (SendLogRead(parameter0, scsi)) {
            // Media impending failure, endurance limit met.
            tripped = smart[8] == 0x5D && smart[9] == 0x73;
            PublishBoolean(drive, ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, tripped);
        }
        Platform::BYTE cycles[12] = {};
        ReadWLLSmartPageParam4 parameter4(cycles);
        if (SendLogRead(parameter4, scsi)) {
            // The cycle count is the big-endian 4-byte value after the page and parameter headers,
            // which take 4 bytes each.
            SetText(drive, ATTR_NAME_EXINFO_POWER_CYCLES,
                    Common::NumberToString(static_cast<std::uint32_t>(ReadBigEndian(cycles + 8, 4))));
        }
    }
    // The estimate waits until here because the trip is known only after page 2Fh, and a tripped
    // drive must not get a projection.
    if (wearRead && !tripped) {
        EstimateWear(drive, used, hours);
    }
}

void ReadExtendedInfo::ReadSATALogs(Core::Device& drive, Interface::SysMod::ATADevice& ata) {
    using namespace Interface::SysMod;
    std::vector<Platform::BYTE> directory(ATA_LOG_PAGE_SIZE, 0);
    ATAReadLogExt readDirectory(ATA_LOG_DIRECTORY, 0, 1, directory.data(),
                                static_cast<Platform::WORD>(directory.size()));
    if (!ATACommand::Send(readDirectory, ata)) {
        return;
    }
    // The directory holds a 16-bit page count per log address, low byte first, and 256 addresses
    // fill the 512 bytes exactly. Address B6h (182) is at bytes 364 and 365; a count of 0 means
    // the log is absent.
    auto pagesOf = [&directory](unsigned address) {
        return static_cast<unsigned>(directory[2 * address] | (directory[2 * address + 1] << 8));
    };
    std::string list;
    for (unsigned address = 0; address < 256; ++address) {
        if (pagesOf(address) != 0) {
            list += Common::FormatText(8, "%02x ", address);
        }
    }
    PublishTextAttribute(drive, ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, list);

    bool wearRead = false;
    if (pagesOf(ATA_LOG_WEAR) != 0) {
        std::vector<Platform::BYTE> wear(ATA_LOG_PAGE_SIZE, 0);
        ATAReadLogExt readWear(ATA_LOG_WEAR, 0, 1, wear.data(), static_cast<Platform::WORD>(wear.size()));
        if (ATACommand::Send(readWear, ata)) {
            // The wear log fields are big-endian, unlike the directory entries above, so the two
            // decoders cannot be exchanged.
            const unsigned hours = static_cast<unsigned>(ReadBigEndian(wear.data() + WEAR_POWER_ON_HOURS, 2));
            const double used =
                static_cast<double>(ReadBigEndian(wear.data() + WEAR_ENDURANCE_USED, 2)) / 100.0;
            SetText(drive, ATTR_NAME_EXINFO_POWER_ON_HOURS, Common::NumberToString(hours));
            SetText(drive, ATTR_NAME_EXINFO_SSD_UTILIZATION, Common::NumberToString(used));
            // With no wear or no hours there is no rate to project, and the call is skipped
            // altogether. The day and utilization warnings are then not written on this path,
            // whereas the SAS path writes their defaults.
            if (used > 0 && hours != 0) {
                EstimateWear(drive, used, hours);
            }
            PublishBoolean(drive, ATTR_NAME_EXINFO_LOG_FULL,
                           ReadBigEndian(wear.data() + WEAR_LOG_FULL, 2) == 0xFFFF);
            wearRead = true;
        }
    }
    PublishBoolean(drive, ATTR_NAME_EXINFO_SUPPORTED, wearRead);
}

// Assumes that wear goes on at its average rate so far. With 20 percent used in 4800 hours the
// rate is 0.1 percent a day, and the remaining 80 percent lasts about 800 days.
void ReadExtendedInfo::EstimateWear(Core::Device& drive, double used, double hours) {
    const char* dayWarning = ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE;
    const char* utilizationWarning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE;
    // NVMe can report more than 100 percent. Without the cap the days would turn negative, which
    // cannot be converted to the unsigned count below.
    const double capped = used < 100.0 ? used : 100.0;
    // Both values are divisors in effect, so a zero in either skips the projection: no day count
    // is written, and the warnings keep their defaults.
    if (hours > 0 && capped > 0) {
        const double days = (100.0 - capped) / ((capped / hours) * 24.0);
        // Very slow wear gives more days than 32 bits hold: the largest count.
        const std::uint32_t whole =
            days >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(days);
        SetText(drive, ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT, Common::NumberToString(whole));
        // Compares the unrounded value: 56.4 days is published as 56 but raises no warning.
        if (days <= 56.0) {
            dayWarning = ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE;
        }
        // The warnings name what is left, not what is used: 98 used leaves 2 percent. The higher
        // limit must be tested first, or 95 would catch it too.
        if (capped >= 98.0) {
            utilizationWarning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT;
        } else if (capped >= 95.0) {
            utilizationWarning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT;
        }
    }
    SetText(drive, ATTR_NAME_EXINFO_HAS_56DAY_WARNING, dayWarning);
    SetText(drive, ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING, utilizationWarning);
}

} // namespace Operations
