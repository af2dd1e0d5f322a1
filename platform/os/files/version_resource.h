// File version resources: Windows-named entry points over the simulated
// per-file version store.
//
// A version resource is the standard tree of blocks (each: 16-bit length,
// 16-bit value length, 16-bit type, wide key, padding to 4 bytes, value,
// children): "VS_VERSION_INFO" with the fixed information, "StringFileInfo"
// with string tables ("040904B0") of wide values, and "VarFileInfo" with
// "Translation". The narrow forms answer text values in UTF-8, kept in the
// spare room of the buffer that GetFileVersionInfoA fills.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

typedef unsigned int UINT;

// The fixed information: 13 little-endian 32-bit words.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO size");

// Bytes needed for a file's version resource; 0 when the store holds none
// for it: ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its folder is
// missing too) when there is no such file, ERROR_RESOURCE_TYPE_NOT_FOUND for
// a program image ("MZ"), ERROR_RESOURCE_DATA_NOT_FOUND for any other file.
// `handle` (may be null) receives 0.
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle);
DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle);
// Copies the resource (at most `size` bytes) into `data`.
BOOL GetFileVersionInfoA(const char* path, DWORD handle, DWORD size, void* data);
BOOL GetFileVersionInfoW(const WCHAR* path, DWORD handle, DWORD size, void* data);
// Finds a value by its block path: "\\" (the fixed information),
// "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\CompanyName".
// Text values: `length` in characters with the terminator; others in bytes.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length);
BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length);

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

namespace Os {

// What the store holds for one file.
struct FileVersionResource {
    uint16_t fileVersion[4] = {0, 0, 0, 0};    // "a.b.c.d" parts
    uint16_t productVersion[4] = {0, 0, 0, 0};
    // (language, code page) pairs of "Translation".
    std::vector<std::pair<uint16_t, uint16_t>> translations = {{0x0409, 0x04B0}};
    // String tables by name ("040904B0"), each with (name, value) pairs.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::u16string>>>>
        stringTables;

    // Sets a value of a table, creating the table.
    void SetString(const std::string& name, const std::u16string& value,
                   const std::string& table = "040904B0");
};

// Gives the file at a Windows, relative or host path a version resource
// (replacing any); the file is found through the platform's path mapping.
void SetFileVersionResource(const std::string& path, const FileVersionResource& resource);
void RemoveFileVersionResource(const std::string& path);
// Forgets every version resource.
void ResetFileVersionResources();

// The resource bytes as GetFileVersionInfoW returns them.
std::vector<uint8_t> BuildVersionResource(const FileVersionResource& resource);

} // namespace Os
} // namespace Platform
