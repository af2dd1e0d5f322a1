// Register-level ATA commands, executed on an ATADevice. The outcome stays in
// the command's request (low-level status, SCSI status, returned registers).
#pragma once

#include "foundation/copy_ptr.h"
#include "platform/types.h"
#include "sysmod/sender_requests.h"
#include "sysmod/transports/transport_devices.h"

#include <string>

namespace Interface {
namespace SysMod {

class ATACommand {
public:
    // The request, both controls and the time-out start at 0.
    ATACommand() = default;
    virtual ~ATACommand() = default;
    // The request may point into the command's own buffer.
    ATACommand(const ATACommand&) = delete;
    ATACommand& operator=(const ATACommand&) = delete;

    // Called after a successful execution; the base does nothing.
    virtual void PostProcess() {}
    // The base executes the command on the device once.
    virtual bool Execute(ATADevice& device);

    // Zeroes the returned registers, copies the time-out into the request,
    // executes (post-processing on success) and then refreshes the returned
    // registers from the request whatever the result.
    static bool Send(ATACommand& command, ATADevice& device);

    // The 11 returned registers as "XX XX ... XX" (32 characters).
    static std::string FormatRegisters(const ATACommand& command);

    ATARequest* GetRequest() { return &request; }
    const ATARequest* GetRequest() const { return &request; }
    const Platform::BYTE* GetReturnedRegisters() const { return returnedRegisters; }

    void SetTimeout(Platform::DWORD seconds) { timeout = seconds; }
    Platform::DWORD GetTimeout() const { return timeout; }
    bool GetNoCacheStore() const { return noCacheStore; }
    bool GetBypassCache() const { return bypassCache; }

protected:
    void SetControls(bool bypass, bool noStore) {
        bypassCache = bypass;
        noCacheStore = noStore;
    }

private:
    Platform::BYTE returnedRegisters[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ATARequest request;
    bool noCacheStore = false;
    bool bypassCache = false;
    Platform::DWORD timeout = 0;
};

// IDENTIFY DEVICE (0xEC) into the command's own 512 bytes; the text fields
// and the world wide name read in order after a successful send.
class ATAIdentify : public ATACommand {
public:
    ATAIdentify();
    void PostProcess() override;

    Platform::BYTE* Data() { return buffer.get(); }
    const Platform::BYTE* Data() const { return buffer.get(); }

private:
    Common::copy_ptr<Platform::BYTE> buffer;
};

// READ LOG EXT (0x2F) of `pageCount` pages from `page` of a log into the
// caller's buffer.
class ATAReadLogExt : public ATACommand {
public:
    ATAReadLogExt(Platform::BYTE logAddress, Platform::BYTE page, Platform::BYTE pageCount,
                  void* buffer, Platform::WORD length);

private:
    Platform::BYTE logAddress;
    Platform::BYTE page;
    Platform::BYTE pageCount;
    void* buffer;
    Platform::WORD length;
};

// SANITIZE STATUS EXT (0xB4, features 0): the state of a sanitize, read from
// the returned registers.
class ATAGetSanitizeStatus : public ATACommand {
public:
    ATAGetSanitizeStatus();

    // r1 * 256 + r2: bit 15 completed without error, bit 14 in progress.
    Platform::WORD StatusFlags() const;
    // r6 * 256 + r4.
    Platform::WORD Progress() const;
    // Bit 6 of r7.
    bool ProgressValid() const;
    // ABRT (bit 2) of the error register r0.
    bool IsAborted() const;
    // The answer came with fixed-format sense (r11 0x70 or 0x71).
    bool HasFixedSense() const;
};

// SANITIZE STATUS EXT with CLEAR SANITIZE OPERATION FAILED (count 1).
class ATAClearFailedSanitize : public ATACommand {
public:
    ATAClearFailedSanitize();
};

} // namespace SysMod
} // namespace Interface
