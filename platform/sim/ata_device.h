// An ATA device behind a SCSI port, answering ATA pass-through requests.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "platform/sim/bytes.h"
#include "platform/sim/firmware/firmware_store.h"

namespace Platform {
namespace Sim {

constexpr uint8_t ATA_IDENTIFY_DEVICE = 0xEC;
constexpr uint8_t ATA_DOWNLOAD_MICROCODE = 0x92;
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
    Bytes data;
};

class AtaDevice {
public:
    AtaDevice();

    // IDENTIFY DEVICE data (512 bytes; shorter data is padded with zeros).
    void SetIdentify(const Bytes& data) { identify_ = data; }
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
    const std::vector<AtaCommand>& Received() const { return received_; }

    void Describe(std::ostream& out) const;

private:
    struct Fault {
        int command;
        int remaining;
        uint8_t error;
    };
    AtaReply DownloadMicrocode(const AtaCommand& command);

    Bytes identify_;
    FirmwareStore firmware_{""};
    std::map<uint8_t, AtaReply> replies_;
    std::vector<Fault> faults_;
    std::vector<AtaCommand> received_;
};

} // namespace Sim
} // namespace Platform
