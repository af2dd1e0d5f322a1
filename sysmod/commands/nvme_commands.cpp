/*
 * Builds NVMe admin commands as little-endian dwords inside the request and runs them on a device.
 * A constructor allocates the command's buffer and fills in the dwords; Send then copies the
 * time-out and calls PostProcess only when Execute succeeded.
 */
#include "sysmod/commands/nvme_commands.h"

#include <cstdint>
#include <cstring>

namespace Interface {
namespace SysMod {

using Platform::DWORD;

bool NVMECommand::Execute(NVMEDevice& device) {
    return device.Execute(*this);
}

bool NVMECommand::Send(NVMECommand& command, NVMEDevice& device) {
    command.request.timeout = command.timeout;
    bool result = command.Execute(device);
    if (result) {
        command.PostProcess();
    }
    return result;
}

void NVMECommand::SetDword(int index, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        request.command[4 * index + i] = static_cast<Platform::BYTE>(value >> (8 * i));
    }
}

void NVMECommand::UseOwnBuffer(DWORD size) {
    buffer = Common::copy_ptr<Platform::BYTE>(size);
    std::memset(buffer.get(), 0x55, size);
    uint64_t address = reinterpret_cast<uintptr_t>(buffer.get());
    SetDword(6, static_cast<DWORD>(address));
    SetDword(7, static_cast<DWORD>(address >> 32));
    request.direction = 0;
    request.data = buffer.get();
    request.dataLength = size;
}

NVMEGetLogPage::NVMEGetLogPage() {
    UseOwnBuffer(512);
    SetDword(0, 0x02);
    SetDword(1, 0xFFFFFFFFu);
    SetDword(9, 512);
    // The upper half holds the number of dwords less one: 0x7F is 127, so 128 dwords of 4 bytes
    // make the 512 bytes allocated above. The two sizes must change together.
    SetDword(10, 0x02u | (0x7Fu << 16));
}

NVMEIdentifyController::NVMEIdentifyController() {
    UseOwnBuffer(4096);
    SetDword(0, 0x06);
    SetDword(1, 0);
    SetDword(9, 4096);
    SetDword(10, 1);
}

} // namespace SysMod
} // namespace Interface
