#include "platform/process/log_lines.h"

#include "platform/process/channel.h"
#include "platform/process/environment.h"
#include "platform/process/interrupts.h"

#include "platform/process/process_objects.h"
#include "platform/process/write_failures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace Platform {

namespace {

// What one read of the pipe takes: its capacity on Linux.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// The most one write sends, so that it goes whole or not at all: PIPE_BUF
// on Linux.
constexpr std::size_t kPieceBytes = 4096;

struct Sender {
    std::mutex lock;
    int waitMilliseconds = kLogLineWaitMilliseconds;
    bool stalled = false; // a line was dropped and none got through since
    uint64_t waits = 0;   // lines that waited for room since the last reset
};

Sender& TheSender() {
    static Sender* sender = MakeProcessObject<Sender>();
    return *sender;
}

// Writes the piece, at most PIPE_BUF bytes so that it goes whole or not at
// all, waiting for room at most `waitMilliseconds` of real time; false with
// errno set (EAGAIN when the pipe stayed full). `waited` is set when it
// found the pipe full with a wait to spend.
bool WritePiece(int channel, const char* bytes, std::size_t size, int waitMilliseconds,
                bool& waited) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        const long written = Channel::WriteSome(channel, bytes, size);
        if (written == static_cast<long>(size)) {
            return true;
        }
        if (written >= 0 || errno != EAGAIN) {
            if (written >= 0) {
                errno = EIO; // a piece this small is written whole or not at all
            }
            return false;
        }
        waited = waited || waitMilliseconds > 0;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = EAGAIN;
            return false;
        }
        Channel::WaitForRoom(channel, static_cast<int>(left)); // woken early: the loop tries again
    }
}

} // namespace

namespace {

void Send(const char* bytes, std::size_t size);

} // namespace

bool LogLinesWanted() {
    const int saved = errno;
    const bool wanted = ChannelNamedBy(kLogLinesVariable) >= 0;
    errno = saved;
    return wanted;
}

void SendLogLine(const char* bytes, std::size_t size) {
    if (bytes == nullptr || size == 0) {
        return;
    }
    if (std::memchr(bytes, kChannelRecordMark, size) == nullptr) {
        Send(bytes, size);
        return;
    }
    // The mark opens a record: a line sent never holds it.
    std::string copy(bytes, size);
    for (char& c : copy) {
        c = c == kChannelRecordMark ? '?' : c;
    }
    Send(copy.data(), copy.size());
}

void SendChannelRecord(const char* bytes, std::size_t size) {
    if (bytes != nullptr && size != 0 && bytes[0] == kChannelRecordMark) {
        Send(bytes, size);
    }
}

namespace {

void Send(const char* bytes, std::size_t size) {
    const int saved = errno;
    const int channel = ChannelNamedBy(kLogLinesVariable);
    if (channel < 0) {
        errno = saved;
        return;
    }
    Sender& sender = TheSender();
    std::lock_guard<std::mutex> hold(sender.lock);
    const int wait = sender.stalled ? 0 : sender.waitMilliseconds;
    bool waited = false;
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t piece = std::min<std::size_t>(kPieceBytes, size - sent);
        if (!WritePiece(channel, bytes + sent, piece, wait, waited)) {
            const int error = errno;
            sender.waits += waited ? 1 : 0;
            if (!sender.stalled) {
                sender.stalled = true;
                TellWriteFailure(kLogLinesChannelName,
                                 error == EAGAIN
                                     ? "the pipe stayed full for " + std::to_string(wait) + " ms"
                                     : std::string(std::strerror(error)));
            }
            errno = saved;
            return;
        }
        sent += piece;
    }
    sender.waits += waited ? 1 : 0;
    sender.stalled = false;
    errno = saved;
}

} // namespace

void ResetLogLineSender(int waitMilliseconds) {
    Sender& sender = TheSender();
    std::lock_guard<std::mutex> hold(sender.lock);
    sender.waitMilliseconds = waitMilliseconds;
    sender.stalled = false;
    sender.waits = 0;
}

uint64_t LogLineWaits() {
    Sender& sender = TheSender();
    std::lock_guard<std::mutex> hold(sender.lock);
    return sender.waits;
}

LogLineReceiver::LogLineReceiver(std::size_t limit, bool keepLines)
    : limit_(limit), keepLines_(keepLines) {}

LogLineReceiver::~LogLineReceiver() {
    Close();
}

void LogLineReceiver::StopReader() {
    if (reader_.joinable()) {
        Channel::Signal(wake_);
        reader_.join();
    }
    Channel::CloseWake(wake_);
}

bool LogLineReceiver::StartReader(std::string& error) {
    std::string cause;
    if (!Channel::MakeWake(wake_, cause)) {
        error = "cannot start the log-line channel's reader: " + cause;
        return false;
    }
    {
        // The reader takes no signal: an interrupt is the main thread's to
        // note.
        const AllSignalsHeld held;
        try {
            reader_ = std::thread(&LogLineReceiver::Run, this);
        } catch (const std::system_error& failure) {
            error = std::string("cannot start the log-line channel's reader: ") + failure.what();
        }
    }
    if (!reader_.joinable()) {
        Channel::CloseWake(wake_);
        return false;
    }
    return true;
}

void LogLineReceiver::Pause() {
    StopReader();
    std::lock_guard<std::mutex> hold(lock_);
    if (readEnd_ >= 0) {
        ReadWaitingLocked();
    }
}

bool LogLineReceiver::Resume(std::string& error) {
    return readEnd_ < 0 || reader_.joinable() || StartReader(error);
}

void LogLineReceiver::Close() {
    StopReader();
    if (writeEnd_ >= 0) {
        const char* named = std::getenv(kLogLinesVariable);
        if (named != nullptr && std::to_string(writeEnd_) == named) {
            UnsetEnvironmentText(kLogLinesVariable);
        }
    }
    for (int* descriptor : {&readEnd_, &writeEnd_}) {
        Channel::Close(*descriptor);
        *descriptor = -1;
    }
}

bool LogLineReceiver::Open(std::string& error) {
    try {
        readBuffer_.resize(kReadBufferSize);
    } catch (const std::bad_alloc&) {
        error = "cannot start the log-line channel's reader: out of memory";
        return false;
    }
    readEnd_ = OpenChannel(kLogLinesVariable, "log-line channel", error);
    if (readEnd_ < 0) {
        return false;
    }
    writeEnd_ = ChannelNamedBy(kLogLinesVariable);
    if (!StartReader(error)) {
        Close(); // no line is sent to a pipe no one reads
        return false;
    }
    return true;
}

bool LogLineReceiver::ReadWaitingLocked() {
    char* const buffer = readBuffer_.data();
    for (;;) {
        const long count = Channel::ReadSome(readEnd_, buffer, readBuffer_.size());
        if (count < 0 && errno == EAGAIN) {
            return true; // nothing waiting
        }
        if (count <= 0) {
            return false; // every write end closed, or the channel failed
        }
        const std::size_t size = static_cast<std::size_t>(count);
        ScanRecordsLocked(buffer, size, received_);
        received_ += size;
        if (keepLines_ && kept_.size() < limit_ && !outOfMemory_) {
            // Memory the host cannot get (a small "ulimit -v") loses the
            // bytes, counted and said, never the process: the append either
            // takes them whole or leaves what was kept as it was.
            try {
                kept_.append(buffer, std::min(size, limit_ - kept_.size()));
            } catch (const std::bad_alloc&) {
                outOfMemory_ = true;
            }
        }
    }
}

void LogLineReceiver::ScanRecordsLocked(const char* bytes, std::size_t size, uint64_t at) {
    for (std::size_t i = 0; i < size;) {
        if (!inRecord_) {
            const void* mark = std::memchr(bytes + i, kChannelRecordMark, size - i);
            if (mark == nullptr) {
                return;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(mark) - bytes);
            inRecord_ = true;
            recordAt_ = at + i;
            record_.clear();
            ++i;
            continue;
        }
        const char c = bytes[i];
        if (c == kChannelRecordMark || c == '\n') {
            if (c == kChannelRecordMark) {
                // The rest of it was dropped. Without memory to note where,
                // no record from here on is kept: the list is not whole.
                try {
                    broken_.push_back(recordAt_);
                } catch (const std::bad_alloc&) {
                    recordsCutAt_ = std::min(recordsCutAt_, recordAt_);
                    recordsOutOfMemory_ = true;
                }
            } else if (!watchedPrefix_.empty() &&
                       record_.compare(0, watchedPrefix_.size(), watchedPrefix_) == 0) {
                try {
                    watched_.push_back(record_); // to be shown, not kept
                } catch (const std::bad_alloc&) {
                }
            } else if (recordsCutAt_ == UINT64_MAX) {
                try {
                    if (recordBytes_ + record_.size() > limit_) {
                        recordsCutAt_ = recordAt_;
                    } else {
                        records_.push_back({recordAt_, record_});
                        recordBytes_ += record_.size();
                    }
                } catch (const std::bad_alloc&) {
                    recordsCutAt_ = recordAt_;
                    recordsOutOfMemory_ = true;
                }
            }
            inRecord_ = c == kChannelRecordMark;
            recordAt_ = at + i;
            record_.clear();
            ++i;
            continue;
        }
        if (recordsCutAt_ == UINT64_MAX && record_.size() <= limit_) {
            try {
                record_ += c;
            } catch (const std::bad_alloc&) {
                recordsCutAt_ = recordAt_;
                recordsOutOfMemory_ = true;
            }
        }
        ++i;
    }
}

void LogLineReceiver::Run() {
    // Nothing may leave a thread's body: it would end the process. A reader
    // that stops leaves the pipe to fill, and the library tells the lines it
    // then drops.
    try {
        Read();
    } catch (...) {
    }
}

void LogLineReceiver::Watch(const std::string& prefix, std::function<void(const std::string&)> take,
                            std::function<void()> tick) {
    watchedPrefix_ = prefix;
    take_ = std::move(take);
    tick_ = std::move(tick);
}

void LogLineReceiver::DeliverWatched() {
    std::lock_guard<std::mutex> inTurn(delivering_);
    std::vector<std::string> arrived;
    {
        std::lock_guard<std::mutex> hold(lock_);
        arrived.swap(watched_);
    }
    for (const std::string& record : arrived) {
        if (take_) {
            take_(record);
        }
    }
}

void LogLineReceiver::Read() {
    for (;;) {
        const Channel::Ready ready = Channel::WaitReadable(readEnd_, wake_, tick_ ? 1000 : -1);
        if (ready == Channel::Ready::Failed || ready == Channel::Ready::Woken) {
            return;
        }
        if (ready == Channel::Ready::TimedOut) {
            tick_();
            continue;
        }
        {
            bool open = true;
            {
                std::lock_guard<std::mutex> hold(lock_);
                open = ReadWaitingLocked();
            }
            DeliverWatched();
            if (!open) {
                return;
            }
        }
    }
}

uint64_t LogLineReceiver::Mark() {
    std::lock_guard<std::mutex> hold(lock_);
    if (readEnd_ >= 0) {
        ReadWaitingLocked();
    }
    return received_;
}

void LogLineReceiver::ShowWatched() {
    DeliverWatched();
}

LogLineReceiver::Received LogLineReceiver::Since(uint64_t mark) {
    std::lock_guard<std::mutex> hold(lock_);
    if (readEnd_ >= 0) {
        ReadWaitingLocked();
    }
    Received since;
    const std::size_t from = static_cast<std::size_t>(std::min<uint64_t>(mark, kept_.size()));
    since.text = kept_.substr(from);
    // The bytes past the limit are those from kept_.size() to received_.
    if (keepLines_) {
        since.cut = kept_.size() < received_ && mark < received_;
        since.outOfMemory = since.cut && outOfMemory_;
    }
    for (const KeptRecord& record : records_) {
        if (record.at >= mark) {
            since.records.push_back(record.text);
        }
    }
    for (uint64_t at : broken_) {
        since.brokenRecords += at >= mark ? 1 : 0;
    }
    // A record still arriving once the call returned came cut.
    since.brokenRecords += inRecord_ && recordAt_ >= mark ? 1 : 0;
    if (recordsCutAt_ != UINT64_MAX) { // none is kept from there on
        since.cut = true;
        since.outOfMemory = since.outOfMemory || recordsOutOfMemory_;
    }
    return since;
}

} // namespace Platform
