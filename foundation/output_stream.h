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

// A file opened at construction, in mode "ab" (append) or "wb" (create or
// truncate), flushed after every write. When the open fails every write is
// swallowed; nothing is reported.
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
