/*
 * Turns one statistics reply of a drive into text attributes on that drive. ReadMnpStatistics
 * checks the stamp in the identify record, sends the command and lays a bounds-checked record over
 * the reply; each value then goes through Publish, the counters by way of PublishCounter. The
 * steps before the first Publish can each end the read, and then attributes from an earlier read
 * stay as they were.
 */
#include "operations/enclosures/drive_info/mnp_statistics.h"

#include "bmic/named_commands.h"
#include "core/attributes/attribute_value.h"
#include "core/constants/attribute_names.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"

#include <limits>
#include <string>

namespace {

namespace F = Dictionary::Fields::SENSE_MNP_STATISTICS;
typedef Dictionary::ReceivedRecord<Dictionary::SENSE_MNP_STATISTICS> Reply;

// The reply length the controller is asked for (bytes 3 and 4 of the block).
constexpr Platform::WORD MNP_REPLY_LENGTH = 512;

// Both the counters and the two values handled separately end here, so the same rule for empty
// texts holds for all of them.
void Publish(Core::Device& drive, const char* name, const std::string& text) {
    drive.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, text), false);
}

// A counter the controller keeps: written unless it reads all ones (or the
// reply does not hold it).
template <class T>
void PublishCounter(Core::Device& drive, const Reply& reply, const char* name,
                    const Dictionary::FieldAt<Dictionary::SENSE_MNP_STATISTICS, T>& field) {
    // T is deduced from the field, so the all-ones test follows the field's width: a 16-bit
    // counter is skipped at 65535 but written at 65534. A counter of 0 is a real reading and is
    // not skipped.
    T value = 0;
    if (!reply.Read(field, value) || value == std::numeric_limits<T>::max()) {
        return;
    }
    Publish(drive, name, Common::NumberToString(value));
}

} // namespace

namespace Operations {

// The length goes in low byte first: for 512, bits 16 to 23 hold 0 and bits 8 to 15 hold 2. Drive
// 5 gives 0x05000200, and so does drive 0x105, because only the low byte of the number is kept.
std::uint32_t MnpStatisticsParameter(std::uint16_t driveNumber) {
    return (static_cast<std::uint32_t>(driveNumber & 0xFFu) << 24) |
           (static_cast<std::uint32_t>(MNP_REPLY_LENGTH & 0xFFu) << 16) |
           (static_cast<std::uint32_t>(MNP_REPLY_LENGTH >> 8) << 8);
}

void ReadMnpStatistics(Core::DeviceOperation&, Common::shared_ptr<Core::Device>,
                       Schema::PhysicalDrive& drive, PhysicalDriveRecord record) {
    Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> identify(record.Bytes(),
                                                                           record.ByteSize());
    // The fallback 0 makes a record too short to hold the stamp count as unstamped, so no command
    // is sent for it.
    if (identify.ValueOr(Dictionary::Fields::PHYSICAL_DRIVE_STATUS::bVelmarDriveStamped,
                         Platform::BYTE(0)) == 0) {
        return;
    }
    // The length is passed as low byte, then high byte (0x00, 0x02), the same order
    // MnpStatisticsParameter uses; both derive from MNP_REPLY_LENGTH and change together.
    SenseMNPStatistics command(drive.GetDriveNumber(),
                               static_cast<Platform::BYTE>(MNP_REPLY_LENGTH & 0xFF),
                               static_cast<Platform::BYTE>(MNP_REPLY_LENGTH >> 8));
    // Must come before the reply is read, since the buffer holds an answer only after a successful
    // send.
    if (!SendBmicCommand(command, drive)) {
        return;
    }
    const Reply reply(command.Bytes(), command.GetBuffer().ByteSize());

    // The reference time counts minutes, and the division drops the rest: 119 minutes give 1 hour,
    // 59 give 0.
    Platform::DWORD minutes = 0;
    if (reply.Read(F::dwReferenceTime, minutes)) {
        Publish(drive, ATTR_NAME_MNP_SERVICE_HOURS, Common::NumberToString(minutes / 60));
    }
    // Read without PublishCounter, as the time above is, so an all-ones value is not filtered out
    // here.
    Platform::DWORD predictive = 0;
    if (reply.Read(F::dwPredictiveFailureErrors, predictive)) {
        Publish(drive, ATTR_NAME_MNP_PREDICTIVE_FAILURES, Common::NumberToString(predictive));
    }
    // The calls do not depend on each other: a field that the reply does not hold, or that reads
    // all ones, skips its own attribute and the rest still go out.
    PublishCounter(drive, reply, ATTR_NAME_MNP_SECTORS_READ, F::qwSectorsRead);
    PublishCounter(drive, reply, ATTR_NAME_MNP_SECTORS_WRITTEN, F::qwSectorsWritten);
    PublishCounter(drive, reply, ATTR_NAME_MNP_HARD_READ_ERRORS, F::dwReadErrorsHard);
    PublishCounter(drive, reply, ATTR_NAME_MNP_RETRY_RECOVERED_READ_ERRORS,
                   F::dwReadErrorsRetryRecovered);
    PublishCounter(drive, reply, ATTR_NAME_MNP_ECC_RECOVERED_READ_ERRORS,
                   F::qwReadErrorsECCCorrected);
    PublishCounter(drive, reply, ATTR_NAME_MNP_HARD_WRITE_ERRORS, F::dwWriteErrorsHard);
    PublishCounter(drive, reply, ATTR_NAME_MNP_RETRY_RECOVERED_WRITE_ERRORS,
                   F::dwWriteErrorsRetryRecovered);
    PublishCounter(drive, reply, ATTR_NAME_MNP_SEEK_COUNT, F::qwSeekCount);
    PublishCounter(drive, reply, ATTR_NAME_MNP_SEEK_ERRORS, F::qwSeekErrors);
    PublishCounter(drive, reply, ATTR_NAME_MNP_HOT_PLUG_COUNT, F::dwHotPlugCount);
    PublishCounter(drive, reply, ATTR_NAME_MNP_FAILED_READ_RECOVERS, F::wRecoversFailedRead);
    PublishCounter(drive, reply, ATTR_NAME_MNP_SCSI_BUS_FAULTS, F::dwBusFaults);
    PublishCounter(drive, reply, ATTR_NAME_MNP_DRQ_TIME_OUTS, F::wDRQTimeOuts);
    PublishCounter(drive, reply, ATTR_NAME_MNP_OTHER_TIME_OUTS, F::wOtherTimeOuts);
    PublishCounter(drive, reply, ATTR_NAME_MNP_SPIN_UP_ERRORS, F::wSpinRetries);
    PublishCounter(drive, reply, ATTR_NAME_MNP_FORMAT_ERRORS, F::wFormatErrors);
    PublishCounter(drive, reply, ATTR_NAME_MNP_NOT_READY_ERRORS, F::dwNotReadyFailures);
    PublishCounter(drive, reply, ATTR_NAME_MNP_FAILED_WRITE_RECOVERS, F::wRecoversFailedWrite);
    PublishCounter(drive, reply, ATTR_NAME_MNP_ABORTED_COMMANDS, F::wAbortedCommandFailures);
    PublishCounter(drive, reply, ATTR_NAME_MNP_HARDWARE_ERRORS, F::wHardwareErrors);
    PublishCounter(drive, reply, ATTR_NAME_MNP_MEDIA_FAILURES, F::wMediaFailures);
    PublishCounter(drive, reply, ATTR_NAME_MNP_BAD_TARGET_ERRORS, F::wBadTargetCount);
}

} // namespace Operations
