// The version resources' calls in plain types, for the comparison of the
// simulated OS's version store with a real system's
// (version_compare_test.cpp). The comparison's files: "versioned" (with the
// resource of tests/platform/windows/version_sample.rc), "plain" (a text
// file, no resource), "missing" (none) and "nowhere\\missing" (nor its
// folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VersionCompare {

class VersionCalls {
public:
    virtual ~VersionCalls() = default;
    // GetFileVersionInfoSizeW, then GetFileVersionInfoW of that size: 0 and
    // the block, or the error of the call that failed.
    virtual uint32_t Read(const std::string& file, std::vector<uint8_t>& block) = 0;
    // VerQueryValueW on a block Read gave: false when it finds nothing,
    // else where the value lies in the block and its length as the call
    // gives it (text in characters with the terminator, others in bytes).
    virtual bool Query(const std::vector<uint8_t>& block, const std::u16string& subBlock, size_t& offset,
                       uint32_t& length) = 0;
};

// The system's own calls (Windows; under Wine, Wine's): "versioned" is the
// running test program; null on a system without the Win32 calls.
std::unique_ptr<VersionCalls> MakeSystemVersionCalls();

} // namespace VersionCompare
