// The file changes' calls in plain types, for the comparison of the
// simulated OS's files with a real system's (file_compare_test.cpp): paths
// are relative to the comparison's own folder, and each call answers 0 or
// its error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FileCompare {

class FileCalls {
public:
    virtual ~FileCalls() = default;
    // A file of the bytes, made as a program would write it (not compared).
    virtual void Seed(const std::u16string& path, const std::string& bytes) = 0;
    virtual uint32_t Attributes(const std::u16string& path, uint32_t& attributes) = 0;
    virtual uint32_t Size(const std::u16string& path, uint64_t& size) = 0;
    virtual uint32_t Copy(const std::u16string& from, const std::u16string& to, bool failIfExists) = 0;
    virtual uint32_t Move(const std::u16string& from, const std::u16string& to, bool replace) = 0;
    virtual uint32_t Delete(const std::u16string& path) = 0;
    virtual uint32_t MakeFolder(const std::u16string& path) = 0;
    virtual uint32_t SetAttributes(const std::u16string& path, uint32_t attributes) = 0;
    // The names the pattern finds, in the order found.
    virtual uint32_t Find(const std::u16string& pattern, std::vector<std::u16string>& names) = 0;
};

// The system's own files (Windows; under Wine, Wine's), in a folder of the
// comparison's own under the temporary folder, removed when it ends; null
// on a system without the Win32 calls.
std::unique_ptr<FileCalls> MakeSystemFileCalls();

} // namespace FileCompare
