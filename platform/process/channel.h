// The pipes the library and the program that loaded it talk over inside one
// process (the component log's lines and the records, the writes that did
// not reach the disk, the forced end: platform/process/log_lines.h,
// write_failures.h, interrupts.h), in the system's form, named by the C
// runtime's descriptors: on Linux pipes whose ends never block (poll waits
// for them), on Windows anonymous pipes in no-wait mode (a peek waits for
// them). Also the one file write that may be a pipe's (WriteDescriptor) and
// the process's environment as the channels name themselves in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {
namespace Channel {

// A pipe whose two ends never block and are not inherited by a program the
// process starts; false with `error` set (the cause).
bool MakePipe(int ends[2], std::string& error);
// Whether the descriptor is the write end of such a pipe.
bool IsWriteEnd(int descriptor);

// Writes at most `size` bytes without blocking: the count written, or -1 with
// errno set (EAGAIN: the pipe is full).
long WriteSome(int descriptor, const void* bytes, std::size_t size);
// Reads at most `size` bytes without blocking: the count read, 0 once every
// write end closed, or -1 with errno set (EAGAIN: nothing waits).
long ReadSome(int descriptor, void* bytes, std::size_t size);
// Waits, at most `milliseconds`, until the pipe may have room.
void WaitForRoom(int descriptor, int milliseconds);
void Close(int descriptor);

// A reader's wake: a second thing the reader waits on beside the pipe.
struct Wake {
    intptr_t handle = -1;
};
bool MakeWake(Wake& wake, std::string& error);
void Signal(const Wake& wake);
void CloseWake(Wake& wake);
enum class Ready { Readable, Woken, TimedOut, Failed };
// Waits for bytes on the pipe (or its closing) or the wake (none: a Wake
// never made), at most `milliseconds` (-1: however long).
Ready WaitReadable(int descriptor, const Wake& wake, int milliseconds);

// The current folder's absolute path, "" when it cannot be read.
std::string CurrentFolder();

} // namespace Channel
} // namespace Platform
