// The C runtime's file calls as the system makes them: every path goes through
// the one Windows-path mapping (platform/path_map.h), and the position query
// is the runtime's 32-bit one.
//
// Tests script three faults per Windows path, taking effect for the streams
// opened after the call:
//   - a short read: reads of the file stop after a number of bytes and set
//     errno to the given error;
//   - a short write: the same for writes;
//   - a failing size query: FileTell32 answers -1 and FileSize false, each
//     setting errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Platform {
namespace Crt {

// fopen through the mapping; null on failure with errno set.
std::FILE* FileOpen(const std::string& path, const char* mode);
// fseek.
int FileSeek(std::FILE* file, long offset, int origin);
// The position as the runtime's 32-bit query gives it: -1 with errno EINVAL
// (22) when it does not fit in 31 bits (a file of 2 GiB or more).
int32_t FileTell32(std::FILE* file);
// The size of the stream's file as the file system tells it (fstat of its
// descriptor); false with errno set when it cannot be told.
bool FileSize(std::FILE* file, uint64_t& size);
// fread: the number of whole elements read.
std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
// fwrite: the number of whole elements written, within the disk's room
// (platform/process/write_failures.h; the stream's first lost write is told
// there, as is a close that could not write out what the stream held).
std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file);
// fflush: what the stream holds written out; a failure (the disk full, the
// file-size limit) is told as a lost write of the stream's file.
int FileFlush(std::FILE* file);
// fclose.
int FileClose(std::FILE* file);
// A stream opened elsewhere (Platform::OpenLogFile) is told under this path
// when it loses a write; forgotten at FileClose.
void RememberStreamPath(std::FILE* file, const std::string& hostPath);

// Test hooks, keyed by the path as it is opened (after the mapping).
void ScriptShortRead(const std::string& path, std::size_t bytes, int error);
void ScriptShortWrite(const std::string& path, std::size_t bytes, int error);
void ScriptSizeQueryFailure(const std::string& path, int error = 22);
void ResetFileHooks();

} // namespace Crt
} // namespace Platform
