// An ATA device behind a SCSI port, answering ATA pass-through requests.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/sim/bytes.h"
#include "platform/sim/fault_countdown.h"
#include "platform/sim/firmware/firmware_store.h"

namespace Platform {
namespace Sim {

constexpr uint8_t ATA_IDENTIFY_DEVICE = 0xEC;
constexpr uint8_t ATA_DOWNLOAD_MICROCODE = 0x92;
constexpr uint8_t ATA_READ_LOG_EXT = 0x2F;
constexpr uint8_t ATA_SANITIZE_DEVICE = 0xB4;
constexpr uint8_t ATA_STATUS_ERR = 0x01;
constexpr uint8_t ATA_STATUS_DRDY = 0x40;
constexpr uint8_t ATA_ERROR_ABRT = 0x04;

// Task-file positions: features/error, count, LBA low, LBA mid, LBA high,
// device, command/status, reserved.
struct AtaCommand {
    uint8_t previous[8] = {};
    uint8_t current[8] = {};
    bool dataIn = false;
    bool dataOut = false;
    Bytes dataOutBytes;
    size_t dataInLength = 0;

    uint8_t Command() const { return current[6]; }
};

struct AtaReply {
    uint8_t registers[8] = {0, 0, 0, 0, 0, 0, ATA_STATUS_DRDY, 0}; // returned task file
    // The high-order bytes of a 48-bit answer (count 15:8, LBA 31:24, 39:32,
    // 47:40 at positions 1-4); used only when `returnsPrevious` is set, else
    // the transports return the bytes the command gave.
    uint8_t previous[8] = {};
    bool returnsPrevious = false;
    Bytes data;
};

enum class SanitizeState { Idle, InProgress, Completed, Failed };

class AtaDevice {
public:
    AtaDevice();

    // IDENTIFY DEVICE data (512 bytes; shorter data is padded with zeros).
    void SetIdentify(const Bytes& data) { identify_ = data; }
    const Bytes& Identify() const { return identify_; }
    // Whether anything but the identify data is set (replies, log pages, a
    // sanitize state).
    bool HasMoreThanIdentify() const {
        return !replies_.empty() || !logPages_.empty() || sanitizeState_ != SanitizeState::Idle ||
               sanitizeProgress_ != 0;
    }
    void SetReply(uint8_t command, const AtaReply& reply) { replies_[command] = reply; }
    // The next `times` commands with the command byte (-1: any) abort with the
    // error register value.
    void ScriptError(uint8_t error, int times = 1, int command = -1);

    AtaReply Execute(const AtaCommand& command);

    // DOWNLOAD MICROCODE (0x92, unless a reply is scripted for it): features
    // the subcommand (3 with offsets and 7 whole, installed at once; 0x0E with
    // offsets, deferred; 0x0F activates), block count in count and LBA 7:0,
    // block offset in LBA 15:8 and 23:16. A refused segment aborts. Once an
    // image is installed, IDENTIFY reports its revision in words 23-26.
    FirmwareStore& Firmware() { return firmware_; }

    // READ LOG EXT (0x2F): `count` pages of 512 bytes from a log address and
    // page (count 15:0, LBA 7:0 the address, LBA 15:8 and 39:32 the page);
    // a page not set aborts.
    void SetLogPage(uint8_t address, uint16_t page, const Bytes& data);

    // SANITIZE DEVICE (0xB4) feature 0, SANITIZE STATUS EXT: count 15:8 bit 7
    // completed without error, bit 6 in progress; LBA 15:0 the progress and
    // LBA 47:40 bit 6 its validity while in progress. After a failed
    // sanitize it aborts unless count bit 0 (CLEAR SANITIZE OPERATION FAILED)
    // is set, which clears the failure. Other features abort.
    void SetSanitizeState(SanitizeState state, uint16_t progress = 0) {
        sanitizeState_ = state;
        sanitizeProgress_ = progress;
    }
    SanitizeState GetSanitizeState() const { return sanitizeState_; }
    uint16_t SanitizeProgress() const { return sanitizeProgress_; }
    // The log pages by address and page, and whether replies are set (for
    // the description writer).
    const std::map<std::pair<uint8_t, uint16_t>, Bytes>& LogPages() const { return logPages_; }
    bool HasReplies() const { return !replies_.empty(); }
    // Commands received, in order: the last kDefaultLogEntries at least
    // (request_log.h).
    const std::vector<AtaCommand>& Received() const { return received_; }

    void Describe(std::ostream& out) const;

private:
    // The device's own answer (Execute lets a reply script replace it).
    AtaReply Answer(const AtaCommand& command);
    AtaReply DownloadMicrocode(const AtaCommand& command);
    AtaReply ReadLogExt(const AtaCommand& command);
    AtaReply SanitizeStatus(const AtaCommand& command);

    std::map<std::pair<uint8_t, uint16_t>, Bytes> logPages_;
    SanitizeState sanitizeState_ = SanitizeState::Idle;
    uint16_t sanitizeProgress_ = 0;

    Bytes identify_;
    FirmwareStore firmware_{""};
    std::map<uint8_t, AtaReply> replies_;
    FaultCountdown<uint8_t> faults_; // the error register's value, by command
    std::vector<AtaCommand> received_;
};

} // namespace Sim
} // namespace Platform
