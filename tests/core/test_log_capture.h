// Captures the library's debug log for tests.
//
// The log has no removal, so one capture stream is registered for every
// level (mask -1) on first use, and another for mask 4, and they stay for the
// whole test process; tests clear one before they act and read the lines
// written since.
#pragma once

#include "foundation/log.h"
#include "foundation/mutex.h"
#include "foundation/output_stream.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CoreTest {

class LogCapture : public Common::OutputStream {
public:
    // The process's capture stream, registered on first use.
    static LogCapture& Instance() {
        static LogCapture* capture = Register(-1);
        return *capture;
    }

    // A capture stream that receives only the lines whose level shares a bit
    // with mask 4 (re-enumeration progress and write-filter lines).
    static LogCapture& Mask4() {
        static LogCapture* capture = Register(4);
        return *capture;
    }

    using Common::OutputStream::Write;
    void Write(const void* bytes, const uint64_t* count) override {
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> guard(
            mutex_);
        text_.append(static_cast<const char*>(bytes), static_cast<std::size_t>(*count));
    }

    void Clear() {
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> guard(
            mutex_);
        text_.clear();
    }

    // Everything written, time stamps included.
    std::string Raw() {
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> guard(
            mutex_);
        return text_;
    }

    // The lines written, each without its "[date time] " stamp.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string raw = Raw();
        std::size_t start = 0;
        while (start < raw.size()) {
            std::size_t end = raw.find('\n', start);
            if (end == std::string::npos) {
                end = raw.size();
            }
            std::string line = raw.substr(start, end - start);
            if (!line.empty() && line[0] == '[') {
                std::size_t close = line.find("] ");
                if (close != std::string::npos) {
                    line = line.substr(close + 2);
                }
            }
            lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

private:
    LogCapture() = default;

    static LogCapture* Register(int mask) {
        LogCapture* made = new LogCapture();
        Common::Log().AddStream(mask, Common::shared_ptr<Common::OutputStream>(made));
        return made;
    }

    Common::Synchronization::ProcessMutex mutex_;
    std::string text_;
};

} // namespace CoreTest
