/*
 * Answers two questions about the running Windows system: whether a registry key under the ACPI
 * tree has a cell entry, and which pass number a driver file's version resource carries. The two
 * functions share no state. Each turns failure into a plain answer, false for the first and the
 * caller's version text unchanged for the second, so callers get no error to handle.
 */
#include "sysmod/discovery/storage_adapters.h"

#include "foundation/conversions.h"
#include "platform/os/registry/registry.h"
#include "platform/os/files/version_resource.h"
#include "platform/windows_directory.h"

#include <cstdio>
#include <strings.h>
#include <vector>

namespace Interface {
namespace SysMod {
namespace Discovery {

bool IsAcpiCellSystem() {
    Platform::HKEY key = nullptr;
    if (Platform::RegOpenKeyExA(Platform::HKEY_LOCAL_MACHINE, "HARDWARE\\ACPI\\DSDT\\QZ", 0,
                                Platform::KEY_ENUMERATE_SUB_KEYS, &key) != 0) {
        return false;
    }
    bool cell = false;
    // The bound ends the loop even if the call keeps failing, since an error other than the end of
    // the list only skips that index.
    for (Platform::DWORD index = 0; index < 65535; ++index) {
        char name[260] = {};
        char keyClass[260] = {};
        // Both lengths are in-out: the call replaces the buffer size with the length written, so
        // they are set afresh on each pass.
        Platform::DWORD nameLength = sizeof(name);
        Platform::DWORD classLength = sizeof(keyClass);
        Platform::LSTATUS status = Platform::RegEnumKeyExA(key, index, name, &nameLength, nullptr,
                                                           keyClass, &classLength, nullptr);
        if (status == static_cast<Platform::LSTATUS>(Platform::ERROR_NO_MORE_ITEMS)) {
            break;
        }
        if (status != 0) {
            continue;
        }
        name[sizeof(name) - 1] = 0;
        // Only the first four letters count, in either case, so cell01 matches too.
        if (strncasecmp(name, "CELL", 4) == 0) {
            cell = true;
            break;
        }
    }
    Platform::RegCloseKey(key);
    return cell;
}

std::string ReadDriverFileVersion(const std::string& driverFileName, const std::string& version) {
    char directory[260] = {};
    unsigned length = Platform::GetWindowsDirectoryA(directory, sizeof(directory));
    // When the buffer is too short the call returns the size it needs, so a length of 260 or more
    // means no usable path.
    if (length == 0 || length >= sizeof(directory)) {
        return version;
    }
    std::string path = std::string(directory) + "\\system32\\drivers\\" + driverFileName;
    Platform::DWORD handle = 0;
    Platform::DWORD size = Platform::GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) {
        return version;
    }
    std::vector<unsigned char> block(size, 0);
    if (!Platform::GetFileVersionInfoA(path.c_str(), handle, size, block.data())) {
        return version;
    }
    void* translation = nullptr;
    Platform::UINT translationLength = 0;
    if (!Platform::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation,
                                  &translationLength) ||
        translation == nullptr || translationLength < 4) {
        return version;
    }
    const unsigned char* pair = static_cast<const unsigned char*>(translation);
    // The words are stored low byte first: bytes 09 04 B0 04 give 0409 and 04B0, so the query asks
    // for 040904B0. Only the first pair is used.
    unsigned language = pair[0] | (pair[1] << 8);
    unsigned codePage = pair[2] | (pair[3] << 8);
    char query[64];
    std::snprintf(query, sizeof(query), "\\StringFileInfo\\%04X%04X\\FileVersion", language,
                  codePage);
    void* value = nullptr;
    Platform::UINT valueLength = 0;
    if (!Platform::VerQueryValueA(block.data(), query, &value, &valueLength) || value == nullptr) {
        return version;
    }
    // The value lies inside the block: read it up to its NUL, never past it.
    const char* text = static_cast<const char*>(value);
    const char* end = reinterpret_cast<const char*>(block.data() + block.size());
    if (text < reinterpret_cast<const char*>(block.data()) || text >= end) {
        return version;
    }
    // With version "7.2" and a file version of "6.1 Pass 3" the result is "7.2 Pass 3"; the file's
    // own "6.1" is dropped.
    int pass = ParseFileVersionPass(Common::BoundedTextToString(text, end - text));
    if (pass == 0) {
        return version;
    }
    return version + " Pass " + Common::NumberToString<int>(pass);
}

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
