// What CreateFileA opens on the simulated machine: an adapter's driver, an OS
// disk or a volume. Each answers its own control requests.
#pragma once

#include <cstdint>

#include "platform/sim/request_log.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // 0, or the OS error of a refused open.
    virtual DWORD Open(DWORD access) = 0;
    // One control request: 0 or the OS error; `bytesReturned` receives the
    // bytes written to `out`. Fills the log entry's kind and outcome fields.
    virtual DWORD Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out,
                          DWORD outSize, DWORD* bytesReturned, LoggedRequest& log) = 0;
};

} // namespace Sim
} // namespace Platform
