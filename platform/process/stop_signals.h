// The signals the platform stops a run by (platform/process/interrupts.h),
// and the two a write can raise, by number: the system's own numbers on
// Linux (platform/process/posix/interrupts.cpp checks them against its
// headers). Windows has SIGINT and SIGTERM alone: there the console's events
// stand for them (Ctrl+C for SIGINT; Ctrl+Break, a closed console, a logoff
// and a shutdown for SIGTERM), and the others keep these numbers as names,
// never raised by the system (platform/process/windows/interrupts.cpp).
#pragma once

namespace Platform {

constexpr int kSignalHangup = 1;     // SIGHUP: the terminal or session hung up
constexpr int kSignalInterrupt = 2;  // SIGINT: Ctrl+C
constexpr int kSignalKill = 9;       // SIGKILL
constexpr int kSignalPipe = 13;      // SIGPIPE: a write to a pipe whose reader closed
constexpr int kSignalTerminate = 15; // SIGTERM: a request to stop
constexpr int kSignalStop = 19;      // SIGSTOP
constexpr int kSignalCpuLimit = 24;  // SIGXCPU: the soft CPU-time limit
constexpr int kSignalFileSize = 25;  // SIGXFSZ: a write past the file-size limit

} // namespace Platform
