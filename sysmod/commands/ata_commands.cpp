/*
 * Fills in register-level ATA requests and runs them on a device. A constructor sets the
 * registers, direction and cache controls once; Send then copies in the time-out, runs the virtual
 * Execute, lets PostProcess rework the data after a success and copies the returned registers
 * back. The sanitize status getters decode the registers held in the request, so they have an
 * answer to read after a send and not before.
 */
#include "sysmod/commands/ata_commands.h"

#include "foundation/conversions.h"

#include <cstring>
#include <utility>

namespace Interface {
namespace SysMod {

namespace {

using Platform::BYTE;
using Platform::WORD;

constexpr int REG_FEATURES = 0;
constexpr int REG_COUNT = 1;
constexpr int REG_LBA_LOW = 2;
constexpr int REG_LBA_MID = 3;
constexpr int REG_COMMAND = 6;

constexpr BYTE ATA_IDENTIFY_DEVICE = 0xEC;
constexpr BYTE ATA_READ_LOG_EXT = 0x2F;
constexpr BYTE ATA_SANITIZE_DEVICE = 0xB4;
constexpr Platform::DWORD IDENTIFY_SIZE = 512;

// Swaps the two bytes of each word from firstWord to lastWord, both included. ATA text keeps its
// first character in the high byte, so "BA" becomes "AB"; words 10 to 19 are bytes 20 to 39. A
// second pass over the same data would undo the first.
void SwapWords(BYTE* data, int firstWord, int lastWord) {
    for (int word = firstWord; word <= lastWord; ++word) {
        std::swap(data[2 * word], data[2 * word + 1]);
    }
}

} // namespace

bool ATACommand::Execute(ATADevice& device) {
    return device.Execute(*this);
}

bool ATACommand::Send(ATACommand& command, ATADevice& device) {
    std::memset(command.returnedRegisters, 0, sizeof(command.returnedRegisters));
    // Copied at send time, so a SetTimeout made after construction still counts.
    command.request.timeout = command.timeout;
    bool result = command.Execute(device);
    if (result) {
        command.PostProcess();
    }
    // Done after a failure too, so FormatRegisters can show the answer to a failed command.
    std::memcpy(command.returnedRegisters, command.request.returnedRegisters,
                sizeof(command.returnedRegisters));
    return result;
}

std::string ATACommand::FormatRegisters(const ATACommand& command) {
    std::string text;
    for (size_t i = 0; i < sizeof(command.returnedRegisters); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += Common::ByteToHexString(command.returnedRegisters[i]);
    }
    return text;
}

ATAIdentify::ATAIdentify() : buffer(IDENTIFY_SIZE) {
    ATARequest* request = GetRequest();
    request->currentRegisters[REG_COMMAND] = ATA_IDENTIFY_DEVICE;
    request->direction = 0;
    request->data = buffer.get();
    request->dataLength = IDENTIFY_SIZE;
    SetControls(true, false);
}

void ATAIdentify::PostProcess() {
    BYTE* data = buffer.get();
    SwapWords(data, 10, 19);   // serial number
    SwapWords(data, 23, 26);   // firmware revision
    SwapWords(data, 27, 46);   // model number
    SwapWords(data, 108, 111); // world wide name
}

ATAReadLogExt::ATAReadLogExt(BYTE logAddress, BYTE page, BYTE pageCount, void* buffer, WORD length)
    : logAddress(logAddress), page(page), pageCount(pageCount), buffer(buffer), length(length) {
    ATARequest* request = GetRequest();
    request->currentRegisters[REG_COUNT] = pageCount;
    request->currentRegisters[REG_LBA_LOW] = logAddress;
    request->currentRegisters[REG_LBA_MID] = page;
    request->currentRegisters[REG_COMMAND] = ATA_READ_LOG_EXT;
    request->direction = 0;
    request->data = buffer;
    // The length is taken as given, not worked out from pageCount; the caller keeps both in step
    // with its buffer.
    request->dataLength = length;
    SetControls(true, false);
}

ATAGetSanitizeStatus::ATAGetSanitizeStatus() {
    ATARequest* request = GetRequest();
    request->currentRegisters[REG_FEATURES] = 0;
    request->currentRegisters[REG_COUNT] = 0;
    request->currentRegisters[REG_COMMAND] = ATA_SANITIZE_DEVICE;
    request->direction = 5;
    SetControls(true, true);
}

WORD ATAGetSanitizeStatus::StatusFlags() const {
    const BYTE* r = GetRequest()->returnedRegisters;
    // With r1 0x40 and r2 0x00 this is 0x4000, bit 14 alone: in progress.
    return static_cast<WORD>(r[1] * 256 + r[2]);
}

WORD ATAGetSanitizeStatus::Progress() const {
    const BYTE* r = GetRequest()->returnedRegisters;
    return static_cast<WORD>(r[6] * 256 + r[4]);
}

bool ATAGetSanitizeStatus::ProgressValid() const {
    return (GetRequest()->returnedRegisters[7] & 0x40) != 0;
}

bool ATAGetSanitizeStatus::IsAborted() const {
    return (GetRequest()->returnedRegisters[0] & 0x04) != 0;
}

bool ATAGetSanitizeStatus::HasFixedSense() const {
    // Index 11 is past the 11 bytes that Send copies, so it is read from the request.
    BYTE code = GetRequest()->returnedRegisters[11];
    return code == 0x70 || code == 0x71;
}

ATAClearFailedSanitize::ATAClearFailedSanitize() {
    ATARequest* request = GetRequest();
    request->currentRegisters[REG_FEATURES] = 0;
    // The count of 1 sets this request apart from the status query, which sends 0.
    request->currentRegisters[REG_COUNT] = 0x01;
    request->currentRegisters[REG_COMMAND] = ATA_SANITIZE_DEVICE;
    request->direction = 5;
    SetControls(true, true);
}

} // namespace SysMod
} // namespace Interface
