// The comparison's version calls on the system's own Win32 ones: the
// running program is the versioned file; the plain one is written into a
// folder of the comparison's own under the temporary folder, removed at
// its end.
#include "tests/platform/os/version_calls.h"

#include <windows.h>

namespace VersionCompare {

namespace {

// Reads version resources from two files: the running program, asked for as versioned, and a small
// text file without any, asked for as plain. The constructor finds the first and writes the
// second. Read fills a block that Query then searches, so Read has to succeed first.
class SystemVersionCalls : public VersionCalls {
public:
    SystemVersionCalls() {
        wchar_t program[MAX_PATH + 1] = {};
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        program_ = program;
        wchar_t temporary[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temporary);
        folder_ = std::wstring(temporary) + L"VaskVersionCompare-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        // Plain builds its path from folder_, so the folder is named and made before this.
        const HANDLE file = ::CreateFileW(Plain().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // The text is 16 characters plus the line end, hence 18 bytes; its terminating null is not
        // written.
        DWORD written = 0;
        ::WriteFile(file, "no resource here\r\n", 18, &written, nullptr);
        ::CloseHandle(file);
    }
    // The file goes first, since RemoveDirectoryW takes only an empty folder.
    ~SystemVersionCalls() override {
        ::DeleteFileW(Plain().c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }

    uint32_t Read(const std::string& file, std::vector<uint8_t>& block) override {
        // Any name but versioned is looked up in the folder, so an unknown one gives the system's
        // error for a missing file. Bytes are widened one by one, which suits ASCII names.
        const std::wstring path = file == "versioned" ? program_ : folder_ + L"\\" + std::wstring(file.begin(), file.end());
        DWORD handle = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
        // Size 0 means there is no version data to read, and the caller's block is left as it was.
        if (size == 0) {
            return ::GetLastError();
        }
        block.assign(size, 0);
        return ::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ? 0 : ::GetLastError();
    }

    bool Query(const std::vector<uint8_t>& block, const std::u16string& subBlock, size_t& offset,
               uint32_t& length) override {
        void* value = nullptr;
        UINT units = 0;
        const std::wstring path(subBlock.begin(), subBlock.end());
        // On success value points into the block itself, so nothing is freed here.
        if (!::VerQueryValueW(block.data(), path.c_str(), &value, &units)) {
            return false;
        }
        // An offset stays valid if the block is copied or moved: a block at 1000 with its value at
        // 1040 gives 40.
        offset = static_cast<const uint8_t*>(value) - block.data();
        // Counts characters for a string value, but bytes for the root block and the translation
        // table.
        length = units;
        return true;
    }

private:
    std::wstring Plain() const { return folder_ + L"\\plain"; }

    std::wstring program_;
    std::wstring folder_;
};

} // namespace

std::unique_ptr<VersionCalls> MakeSystemVersionCalls() {
    return std::make_unique<SystemVersionCalls>();
}

} // namespace VersionCompare
