// Byte sinks: the abstract stream and the file stream the debug log and the
// device-tree dump write to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Common {

class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Writes exactly *count bytes.
    virtual void Write(const void* bytes, const uint64_t* count) = 0;

    // Writes the text's bytes.
    void Write(std::string text) {
        uint64_t count = text.size();
        Write(text.data(), &count);
    }
};

// A log file opened at construction, at its end (append) or emptied, only
// as a regular file (Platform::OpenLogFile: never through a symbolic link,
// never waiting on a FIFO), flushed after every write. When the open fails
// every write is swallowed; something other than a regular file at the path
// is told by the platform as a file that lost a write.
class OutputStreamToFile : public OutputStream {
public:
    OutputStreamToFile(const char* path, const bool& append);
    ~OutputStreamToFile() override;
    OutputStreamToFile(const OutputStreamToFile&) = delete;
    OutputStreamToFile& operator=(const OutputStreamToFile&) = delete;

    using OutputStream::Write;
    void Write(const void* bytes, const uint64_t* count) override;

private:
    FILE* file;
};

} // namespace Common
