// The comparison's file calls on the system's own Win32 files.
#include "tests/platform/os/file_calls.h"

#include <windows.h>

#include <cstdio>

namespace FileCompare {

namespace {

// Each char16_t becomes one wchar_t with no conversion, since both are UTF-16 units on Windows; a
// surrogate pair stays two units.
std::wstring WideOf(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// Reads the last error straight after the call it wraps, before another Win32 call can replace it.
// A path built inside the argument lives until the whole expression ends, so it is freed after
// this read.
uint32_t Answer(BOOL done) {
    return done ? 0 : ::GetLastError();
}

// Runs the comparison's file calls on real files, in a temporary folder of its own named by the
// process id. Each path a caller gives is put under that folder by Full. The calls that report an
// outcome answer 0 on success and the Win32 error otherwise. The constructor clears and makes the
// folder, and the destructor removes it with its content.
class SystemFileCalls : public FileCalls {
public:
    SystemFileCalls() {
        wchar_t temporary[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temporary);
        // The temporary path ends in a backslash, so the name joins on directly: process 4120 gets
        // a folder ending in VaskFileCompare-4120.
        base_ = std::wstring(temporary) + L"VaskFileCompare-" + std::to_wstring(::GetCurrentProcessId());
        // Process ids are reused, so a run that ended without its destructor may have left a
        // folder of this name.
        Remove(base_);
        ::CreateDirectoryW(base_.c_str(), nullptr);
    }
    ~SystemFileCalls() override { Remove(base_); }

    void Seed(const std::u16string& path, const std::string& bytes) override {
        const HANDLE file = ::CreateFileW(Full(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    uint32_t Attributes(const std::u16string& path, uint32_t& attributes) override {
        attributes = ::GetFileAttributesW(Full(path).c_str());
        return attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : 0;
    }
    uint32_t Size(const std::u16string& path, uint64_t& size) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const BOOL done = ::GetFileAttributesExW(Full(path).c_str(), GetFileExInfoStandard, &data);
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        size = done ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
        return Answer(done);
    }
    uint32_t Copy(const std::u16string& from, const std::u16string& to, bool failIfExists) override {
        return Answer(::CopyFileW(Full(from).c_str(), Full(to).c_str(), failIfExists));
    }
    uint32_t Move(const std::u16string& from, const std::u16string& to, bool replace) override {
        return Answer(replace ? ::MoveFileExW(Full(from).c_str(), Full(to).c_str(), MOVEFILE_REPLACE_EXISTING)
                              : ::MoveFileW(Full(from).c_str(), Full(to).c_str()));
    }
    uint32_t Delete(const std::u16string& path) override { return Answer(::DeleteFileW(Full(path).c_str())); }
    uint32_t MakeFolder(const std::u16string& path) override {
        return Answer(::CreateDirectoryW(Full(path).c_str(), nullptr));
    }
    uint32_t SetAttributes(const std::u16string& path, uint32_t attributes) override {
        return Answer(::SetFileAttributesW(Full(path).c_str(), attributes));
    }
    // Names are appended, so what the caller's list already holds stays. A pattern of * also
    // yields the . and .. entries.
    uint32_t Find(const std::u16string& pattern, std::vector<std::u16string>& names) override {
        WIN32_FIND_DATAW data{};
        const HANDLE find = ::FindFirstFileW(Full(pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        // The first match came with FindFirstFileW, so it is stored before the next is asked for.
        do {
            const std::wstring name(data.cFileName);
            names.emplace_back(name.begin(), name.end());
        } while (::FindNextFileW(find, &data));
        // Taken before FindClose, which may change the last error. Running out of matches is the
        // normal end and becomes 0.
        const DWORD end = ::GetLastError();
        ::FindClose(find);
        return end == ERROR_NO_MORE_FILES ? 0 : end;
    }

private:
    std::wstring Full(const std::u16string& path) const { return base_ + L"\\" + WideOf(path); }

    // The folder and everything in it, read-only files too.
    static void Remove(const std::wstring& folder) {
        WIN32_FIND_DATAW data{};
        // A missing folder gives no handle, so the loop is skipped; the constructor relies on this
        // on a first run.
        const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name(data.cFileName);
                // Following . would recurse into the same folder without end, and .. would climb
                // out of it. The continue still moves on to the next entry.
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring path = folder + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // The subfolder goes first, because RemoveDirectoryW takes only an empty
                    // folder.
                    Remove(path);
                } else {
                    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(folder.c_str());
    }

    std::wstring base_;
};

} // namespace

std::unique_ptr<FileCalls> MakeSystemFileCalls() {
    return std::unique_ptr<FileCalls>(new SystemFileCalls());
}

} // namespace FileCompare
