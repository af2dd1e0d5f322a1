#include "foundation/output_stream.h"

#include "platform/crt/file_stream.h"
#include "platform/process/process.h"

namespace Common {

OutputStreamToFile::OutputStreamToFile(const char* path, const bool& append)
    : file(path != nullptr ? Platform::OpenLogFile(path, append) : nullptr) {}

OutputStreamToFile::~OutputStreamToFile() {
    if (file != nullptr) {
        Platform::Crt::FileClose(file);
    }
}

void OutputStreamToFile::Write(const void* bytes, const uint64_t* count) {
    if (file == nullptr || bytes == nullptr || count == nullptr || *count == 0) {
        return;
    }
    // One record of *count bytes; a write the disk refused is told by the
    // platform, the log goes on without it.
    Platform::Crt::FileWrite(bytes, static_cast<size_t>(*count), 1, file);
    Platform::Crt::FileFlush(file);
}

} // namespace Common
