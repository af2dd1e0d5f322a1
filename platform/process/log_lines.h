// The component log's lines on their way to the host, beside the file.
//
// The host tells what a run did from the lines the component wrote to its
// log during the run. The file is no sure road for them: a person or a tool
// may rename it (logrotate), cut it (copytruncate), replace it or send it
// to /dev/null while the run goes on, and a full disk cuts it. So the host
// opens a pipe before it loads the library and names its write end in
// VASK_LOG_LINES_FD (platform/process/write_failures.h, OpenChannel), and the
// library sends every line it appends to the component log over that pipe
// too, whatever became of the file write. Without the variable (the library
// loaded by another program) nothing is sent.
//
// The library's half never holds a run up for long: the write end is
// non-blocking, and a line that finds the pipe full waits for room a
// bounded real time (kLogLineWaitMilliseconds) and is then dropped. A drop is
// told on the write-failure channel under kLogLinesChannelName, once per
// stall: until a line gets through again, later lines are tried once,
// without waiting, so a host that stopped reading costs the run one wait.
//
// The host's half (LogLineReceiver) drains the pipe on a thread of its own,
// with every signal blocked there, into memory up to a limit (past it, or
// when memory runs out, the bytes are counted and not kept); the host marks its place before a call
// into the library and, after the call, takes what came since.
#pragma once

#include "platform/process/channel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

constexpr const char* kLogLinesVariable = "VASK_LOG_LINES_FD";
// The name a dropped line is told under on the write-failure channel.
constexpr const char* kLogLinesChannelName = "the host's copy of the component log (VASK_LOG_LINES_FD)";
// How long a line waits for room on a full pipe before it is dropped.
constexpr int kLogLineWaitMilliseconds = 5000;

// The byte that opens a record sent beside the lines (a device's outcome,
// component/enclosureflash/engine/outcome/device_outcome.h): the record runs to the
// next newline. A line sent never holds it (SendLogLine replaces it).
constexpr char kChannelRecordMark = '\x1e';

// Whether a host asked for the lines (VASK_LOG_LINES_FD names a channel).
bool LogLinesWanted();

// The library's half: sends the bytes (one line or more, as the log gets
// them) over the pipe VASK_LOG_LINES_FD names, whole: a line sent from one
// thread never mixes with one sent from another. Nothing without the
// variable.
void SendLogLine(const char* bytes, std::size_t size);
// Sends one record (kChannelRecordMark, its data, a newline) the same way,
// under the same stall rule: a record dropped is told as a line is.
void SendChannelRecord(const char* bytes, std::size_t size);
// Tests: how long a line waits on a full pipe from now on, and no stall
// remembered.
void ResetLogLineSender(int waitMilliseconds = kLogLineWaitMilliseconds);
// Tests: how many lines found the pipe full with a wait to spend (and so
// waited for room) since the last reset.
uint64_t LogLineWaits();

// The host's half.
class LogLineReceiver {
public:
    // Keeps at most `limit` bytes of what arrives: of the lines and of the
    // records, or (`keepLines` false) of the records alone, the lines
    // counted and dropped.
    explicit LogLineReceiver(std::size_t limit, bool keepLines = true);
    // Stops the reader, closes both ends and unsets the variable when it
    // still names this channel.
    ~LogLineReceiver();
    LogLineReceiver(const LogLineReceiver&) = delete;
    LogLineReceiver& operator=(const LogLineReceiver&) = delete;

    // Opens the channel, names its write end in VASK_LOG_LINES_FD and starts
    // the reader; false with `error` set when it cannot.
    bool Open(std::string& error);

    // Records to be shown as they come rather than kept (the progress of a
    // flash): each record whose text begins with `prefix` is handed to
    // `take` once it has arrived whole, and not kept; `tick` runs about once
    // a second while the reader waits. Both run on the reader's thread,
    // never with the channel's lock held; ShowWatched hands on, on the
    // calling thread, those that Mark or Since took out of the pipe since.
    // Set before Open.
    void Watch(const std::string& prefix, std::function<void(const std::string&)> take,
               std::function<void()> tick);
    void ShowWatched();

    // The place reached now, with what is waiting in the pipe drained first.
    uint64_t Mark();

    struct Received {
        std::string text; // what was kept of the bytes since the mark
        bool cut = false; // some of those bytes came past the limit and were not kept
        bool outOfMemory = false; // they were not kept for want of memory
        // The records that arrived since the mark, each without its mark
        // and newline, in the order they came.
        std::vector<std::string> records;
        // Records that came cut (a piece of one dropped on a full pipe).
        std::size_t brokenRecords = 0;
    };
    // What arrived since the mark, with what is waiting in the pipe drained
    // first: all a call into the library sent has arrived once it returned.
    Received Since(uint64_t mark);

    // Around a copy of the process (fork), which copies only the calling
    // thread: Pause stops the reader, so that no thread holds the lock as
    // the process is copied, and takes in what is waiting; Resume starts a
    // reader again (in a copy, one of its own), false with `error` set when
    // it cannot. Meanwhile only Mark and Since read the pipe.
    void Pause();
    bool Resume(std::string& error);

private:
    // Starts the reader, its wake event made anew; false with `error` set
    // when it cannot.
    bool StartReader(std::string& error);
    // Stops the reader, when one runs, and closes its wake event.
    void StopReader();
    // Reads what is waiting, without blocking; false once the pipe closed
    // or failed. The lock is held.
    bool ReadWaitingLocked();
    // Takes the records out of a piece that arrived, `at` the count of bytes
    // before it. The lock is held.
    void ScanRecordsLocked(const char* bytes, std::size_t size, uint64_t at);
    void Run();
    void Read();
    void Close();

    const std::size_t limit_;
    const bool keepLines_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    Channel::Wake wake_; // an event that stops the reader
    std::mutex lock_;
    std::string kept_;
    std::vector<char> readBuffer_; // on the heap: the reader's stack may be small ("ulimit -s")
    uint64_t received_ = 0; // bytes that arrived, kept or not
    bool outOfMemory_ = false; // an append failed: nothing more is kept
    struct KeptRecord {
        uint64_t at; // where its mark arrived
        std::string text;
    };
    std::vector<KeptRecord> records_;
    std::vector<uint64_t> broken_; // where each record that came cut began
    std::size_t recordBytes_ = 0;  // of the records kept
    bool inRecord_ = false;
    uint64_t recordAt_ = 0;
    std::string record_; // the record arriving
    std::string watchedPrefix_;
    std::function<void(const std::string&)> take_;
    std::function<void()> tick_;
    std::vector<std::string> watched_; // arrived, not handed to `take_` yet
    std::mutex delivering_; // one thread hands them on at a time, in order
    // Hands the watched records that arrived to `take_`, the lock not held.
    void DeliverWatched();
    uint64_t recordsCutAt_ = UINT64_MAX; // the first record not kept (the limit, memory)
    bool recordsOutOfMemory_ = false;
    std::thread reader_;
};

} // namespace Platform
