// File writes that did not reach the disk, and the simulated disk that fills.
//
// The room left: a machine description can say the disk fills after a number
// of bytes (docs/simulator.md, <disk-full>). From then on every file write
// the platform makes (the component log and the files appended like it, the
// streams of platform/crt/file_stream.h, the machine's state file) takes its
// bytes from that room; a write that finds too little writes what fits and
// fails with ENOSPC, as on a file system that filled.
//
// The notes: each file that lost a write is told once per process, as
// "<host path>\t<error text>\n", on the channel the host opened for it (a
// pipe whose write end VASK_WRITE_FAILURES_FD names; never blocking: a full
// pipe drops the note), else on standard error as "vaskflash: <path> could
// not be written in full: <error text>". The host half reads the channel.
// Lines of the component log dropped on their way to the host
// (platform/process/log_lines.h) are told here too, under a name of their
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

constexpr const char* kWriteFailuresVariable = "VASK_WRITE_FAILURES_FD";

// From now on file writes may take `bytes` more bytes in all.
void SetDiskRoom(uint64_t bytes);
// No limit (the default).
void ClearDiskRoom();

// Takes up to `size` bytes of the room for one write and gives how many it
// may write (all of them when the disk has no limit). Bytes taken but then
// not written go back with GiveBackDiskRoom.
std::size_t TakeDiskRoom(std::size_t size);
void GiveBackDiskRoom(std::size_t size);

// Writes all the bytes to the descriptor within the room left, going on
// after interrupted or partial writes; false with errno set (ENOSPC when the
// room ran out) when some were not written.
bool WriteWithinRoom(int descriptor, const char* bytes, std::size_t size);

// The process's file-size limit ("ulimit -f", the soft RLIMIT_FSIZE) in
// bytes; false when there is none. A write that would take a file past it
// fails with EFBIG (the host and a catcher ignore SIGXFSZ,
// platform/process/interrupts.h), as a write to a full disk fails.
bool FileSizeLimit(uint64_t& bytes);

// The text a note gives for a write error: the system's text, and for EFBIG
// the file-size limit it met.
std::string WriteErrorText(int error);

// The host path as the notes name it: a relative one made absolute from the
// working folder, so a person (and the host, which runs in the same folder)
// finds it.
std::string AbsoluteHostPath(const std::string& hostPath);

// Tells that the file at the host path lost a write, with the error; only
// the first failure of each path is told.
void NoteWriteFailure(const std::string& hostPath, int error);
// The same with the cause in words ("is a FIFO, not a regular file").
void NoteWriteFailureCause(const std::string& hostPath, const std::string& cause);
// Tells `text` under `name` as it stands, each time it is called: for what
// is no file of the disk (the host's copy of the component log,
// platform/process/log_lines.h).
void TellWriteFailure(const std::string& name, const std::string& text);
// A temporary file written whole and then renamed stands in for `finalPath`:
// a failed write of it is told under the final path.
void NoteStandIn(const std::string& temporaryHostPath, const std::string& finalHostPath);
// Forgets which paths were told (tests).
void ResetWriteFailureNotes();

// The host's half. Opens the channel (a pipe, both ends closed on exec, the
// write end non-blocking) and names its write end in the environment; the
// read end, or -1 with `error` set.
int OpenWriteFailureChannel(std::string& error);

// A channel from the library to the host, as this one and the component
// log's lines (platform/process/log_lines.h) use it: a pipe, both ends
// closed on exec and non-blocking, its write end named in the environment
// `variable`. The read end, or -1 with `error` naming the channel (`what`).
int OpenChannel(const char* variable, const char* what, std::string& error);
// The write end the environment `variable` names: an open pipe whose writes
// never block; -1 for none (unset, no number, a descriptor that is no such
// pipe end).
int ChannelNamedBy(const char* variable);

struct WriteFailure {
    std::string path;
    std::string error;
};

// The notes waiting on the channel's read end, without blocking; bounded
// by what was read.
std::vector<WriteFailure> ReadWriteFailures(int readEnd);

} // namespace Platform
