/*
 * Keeps scripted version resources per file and serves them through the Windows version-info
 * calls. A resource is stored as a structure and turned into the binary block tree each time its
 * size or bytes are requested; the VerQueryValue calls then walk the caller's copy of that tree.
 * Callers ask for the size, fetch the data, then query it. The narrow calls reserve extra room
 * behind the tree, and VerQueryValueA writes converted text there, so its block must come from
 * GetFileVersionInfoA with the full size.
 */
#include "platform/os/files/version_resource.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/os/files/file_key.h"
#include "platform/os/files/files.h"
#include "platform/path_map.h"
#include "platform/process/process_objects.h"

#include <fstream>

namespace Platform {
namespace Os {

namespace {

// The lock guards the map. Structures are stored rather than bytes, so replacing a resource
// between the size call and the data call can change the size.
struct VersionStore {
    std::mutex lock;
    std::map<std::string, FileVersionResource> files; // by file key
};

VersionStore& Store() {
    static VersionStore* store = MakeProcessObject<VersionStore>();
    return *store;
}

// Overwrites two bytes that must already exist, low byte first. Block uses it to fill in its
// header once the length is known.
void Put16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first: 0xFEEF04BD is appended as BD 04 EF FE.
void Append32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Writes UTF-16 low byte first plus a zero unit, so "1.0" takes 8 bytes.
void AppendWide(std::vector<uint8_t>& out, const std::u16string& text) {
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Pads relative to the start of this vector. That stays right after nesting, because Block places
// each child at a multiple of 4.
void Align4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// One block: header at offsets 0 (length), 2 (value length), 4 (type), key at 6.
std::vector<uint8_t> Block(const std::u16string& key, uint16_t type, uint16_t valueLength,
                           const std::vector<uint8_t>& value,
                           const std::vector<std::vector<uint8_t>>& children) {
    // The header is reserved as zeros and filled in last, when the total size is known.
    std::vector<uint8_t> out(6, 0);
    AppendWide(out, key);
    // The value must start at a multiple of 4. The key "Translation" ends at 6 + 24 = 30, so two
    // padding bytes follow.
    Align4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        // Padding goes before a child, not after it, so a block's length leaves out the gap to its
        // next sibling. FindValue has to round up in the same way.
        Align4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length field is 16 bits wide, so a tree has to stay within 65535 bytes.
    Put16(out, 0, static_cast<uint16_t>(out.size()));
    // The caller chooses the unit: 16-bit characters for text, bytes for binary values.
    Put16(out, 2, valueLength);
    Put16(out, 4, type);
    return out;
}

// Reads byte by byte, so `p` needs no alignment.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Where a value lies: the offset counts from the start of the tree, valueBytes is its size in
// bytes, and valueLength is the raw header field, which counts characters for text.
struct Found {
    std::size_t valueOffset = 0;
    std::size_t valueBytes = 0;
    uint16_t valueLength = 0;
    bool text = false;
};

// Walks the block tree of `data` (`size` bytes) along the path parts.
bool FindValue(const uint8_t* data, std::size_t size, const std::vector<std::u16string>& parts,
               Found& found) {
    // [start, end) is the block being read; it shrinks to the chosen child at each step down.
    std::size_t start = 0;
    std::size_t end = size;
    // Without a full header, or with a length beyond the given size, nothing can be read. The zero
    // length of a cut copy fails here.
    if (size < 6 || Get16(data) > size) {
        return false;
    }
    end = Get16(data);
    for (std::size_t depth = 0;; ++depth) {
        // Parse the block at [start, end).
        std::size_t keyAt = start + 6;
        std::size_t keyEnd = keyAt;
        // Looks for the key's zero unit without leaving the block; a key with no end is rejected
        // below.
        while (keyEnd + 1 < end && Get16(data + keyEnd) != 0) {
            keyEnd += 2;
        }
        if (keyEnd + 1 >= end) {
            return false;
        }
        // Steps over the zero unit and rounds up to 4. For the root key VS_VERSION_INFO, keyEnd is
        // 36, so the value starts at 40.
        std::size_t valueAt = (keyEnd + 2 + 3) & ~static_cast<std::size_t>(3);
        uint16_t valueLength = Get16(data + start + 2);
        bool text = Get16(data + start + 4) == 1;
        // Text lengths count 16-bit characters, so they are doubled to get bytes.
        std::size_t valueBytes = text ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
        if (valueAt + valueBytes > end) {
            return false;
        }
        // All parts are used up, so this block is the answer. An empty path selects the root,
        // whose value is the fixed version data.
        if (depth == parts.size()) {
            found.valueOffset = valueAt;
            found.valueBytes = valueBytes;
            found.valueLength = valueLength;
            found.text = text;
            return true;
        }
        // Children follow the value, each aligned to 4.
        std::size_t child = (valueAt + valueBytes + 3) & ~static_cast<std::size_t>(3);
        bool descended = false;
        while (child + 6 <= end) {
            uint16_t childLength = Get16(data + child);
            // A child must hold its header and stay inside its parent. A length of 0 would also
            // keep the loop from moving on.
            if (childLength < 6 || child + childLength > end) {
                return false;
            }
            std::u16string key;
            for (std::size_t at = child + 6; at + 1 < child + childLength; at += 2) {
                char16_t c = static_cast<char16_t>(Get16(data + at));
                if (c == 0) {
                    break;
                }
                key.push_back(c);
            }
            // Letter case is ignored and the first matching sibling is taken; the search does not
            // come back to try a later one.
            if (EqualNoCase(key, parts[depth])) {
                start = child;
                end = child + childLength;
                descended = true;
                break;
            }
            // Skips the padding that the child's own length does not include.
            child = (child + childLength + 3) & ~static_cast<std::size_t>(3);
        }
        if (!descended) {
            return false;
        }
    }
}

// Builds the bytes under the lock, so the resource cannot change halfway. `bytes` stays untouched
// when nothing is stored.
bool Lookup(const std::string& path, std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(Store().lock);
    auto found = Store().files.find(FileKey(path));
    if (found == Store().files.end()) {
        return false;
    }
    bytes = BuildVersionResource(found->second);
    return true;
}

// The error of a file the store holds no resource for, as the system
// answers it: the file is missing, or it is no program image (no resource
// section), or an image without a version resource.
DWORD NoResourceError(const std::string& path) {
    const std::string host = MapWindowsPath(path);
    std::ifstream file(host, std::ios::binary);
    if (!file) {
        return MissingPathError(host);
    }
    char magic[2] = {};
    // A file shorter than two bytes fails the read and counts as no program image.
    return file.read(magic, sizeof(magic)) && magic[0] == 'M' && magic[1] == 'Z' ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                                                  : ERROR_RESOURCE_DATA_NOT_FOUND;
}

// The out handle is set to 0 even when the call fails. In narrow form a 400-byte tree reports 400
// + 600 = 1000 bytes.
DWORD SizeOf(const std::string& path, DWORD* handle, bool narrow) {
    if (handle != nullptr) {
        *handle = 0;
    }
    std::vector<uint8_t> bytes;
    if (!Lookup(path, bytes)) {
        SetLastError(NoResourceError(path));
        return 0;
    }
    // The narrow form keeps room for UTF-8 copies of the text values (at most
    // 3 bytes per 2-byte unit) after the tree.
    return static_cast<DWORD>(narrow ? bytes.size() + (bytes.size() * 3 + 1) / 2 : bytes.size());
}

BOOL Copy(const std::string& path, DWORD size, void* data, bool narrow) {
    std::vector<uint8_t> bytes;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!Lookup(path, bytes)) {
        SetLastError(NoResourceError(path));
        return 0;
    }
    // Must be the same formula as in SizeOf; otherwise a buffer of the reported size would count
    // as cut.
    std::size_t total = narrow ? bytes.size() + (bytes.size() * 3 + 1) / 2 : bytes.size();
    bytes.resize(total, 0);
    std::size_t copy = size < total ? size : total;
    // This also applies when the tree fits and just the narrow room is short, since VerQueryValueA
    // would write there. The call still returns 1.
    if (copy < total && copy >= 2) {
        // A cut copy holds no usable tree: its length says 0, so every query
        // fails instead of reading (or, narrow, writing) past the buffer.
        bytes[0] = 0;
        bytes[1] = 0;
    }
    std::memcpy(data, bytes.data(), copy);
    return 1;
}

} // namespace

// Table and name are compared without letter case. A replaced value keeps its place and the name's
// first spelling; a new name or table goes to the end, which is also its order in the tree.
void FileVersionResource::SetString(const std::string& name, const std::u16string& value,
                                    const std::string& table) {
    for (auto& entry : stringTables) {
        if (EqualNoCase(entry.first, table)) {
            for (auto& pair : entry.second) {
                if (EqualNoCase(pair.first, name)) {
                    pair.second = value;
                    return;
                }
            }
            entry.second.emplace_back(name, value);
            return;
        }
    }
    stringTables.emplace_back(table, std::vector<std::pair<std::string, std::u16string>>{
                                         {name, value}});
}

std::vector<uint8_t> BuildVersionResource(const FileVersionResource& resource) {
    std::vector<uint8_t> fixed;
    // The fixed part is 13 values of 4 bytes, 52 in all.
    Append32(fixed, 0xFEEF04BDu);
    Append32(fixed, 0x00010000u);
    Append32(fixed, (static_cast<uint32_t>(resource.fileVersion[0]) << 16) | resource.fileVersion[1]);
    Append32(fixed, (static_cast<uint32_t>(resource.fileVersion[2]) << 16) | resource.fileVersion[3]);
    Append32(fixed,
             (static_cast<uint32_t>(resource.productVersion[0]) << 16) | resource.productVersion[1]);
    Append32(fixed,
             (static_cast<uint32_t>(resource.productVersion[2]) << 16) | resource.productVersion[3]);
    Append32(fixed, 0x3F);     // flags mask
    Append32(fixed, 0);        // flags
    Append32(fixed, 0x40004);  // NT, 32-bit windows
    Append32(fixed, 3);        // driver
    Append32(fixed, 7);        // system driver
    Append32(fixed, 0);
    Append32(fixed, 0);

    std::vector<std::vector<uint8_t>> tables;
    for (const auto& table : resource.stringTables) {
        std::vector<std::vector<uint8_t>> strings;
        for (const auto& pair : table.second) {
            std::vector<uint8_t> value;
            AppendWide(value, pair.second);
            // The length counts characters including the final zero: 4 for "1.0", which FindValue
            // doubles to the 8 bytes stored.
            strings.push_back(Block(WidenText(pair.first), 1,
                                    static_cast<uint16_t>(pair.second.size() + 1), value, {}));
        }
        tables.push_back(Block(WidenText(table.first), 1, 0, {}, strings));
    }
    std::vector<std::vector<uint8_t>> children;
    children.push_back(Block(u"StringFileInfo", 1, 0, {}, tables));
    std::vector<uint8_t> translation;
    // Each pair takes 4 bytes, both numbers low byte first: 0x0409 and 0x04B0 become 09 04 B0 04.
    // The block has type 0, so its length is in bytes.
    for (const auto& pair : resource.translations) {
        translation.push_back(static_cast<uint8_t>(pair.first & 0xFF));
        translation.push_back(static_cast<uint8_t>(pair.first >> 8));
        translation.push_back(static_cast<uint8_t>(pair.second & 0xFF));
        translation.push_back(static_cast<uint8_t>(pair.second >> 8));
    }
    std::vector<uint8_t> var = Block(u"Translation", 0, static_cast<uint16_t>(translation.size()),
                                     translation, {});
    children.push_back(Block(u"VarFileInfo", 1, 0, {}, {var}));
    return Block(u"VS_VERSION_INFO", 0, static_cast<uint16_t>(fixed.size()), fixed, children);
}

// The file itself need not exist; a second call for the same key replaces the whole resource.
void SetFileVersionResource(const std::string& path, const FileVersionResource& resource) {
    std::lock_guard<std::mutex> guard(Store().lock);
    Store().files[FileKey(path)] = resource;
}

// Removing an unknown path does nothing. Later size and data calls for the path report the error
// chosen by NoResourceError.
void RemoveFileVersionResource(const std::string& path) {
    std::lock_guard<std::mutex> guard(Store().lock);
    Store().files.erase(FileKey(path));
}

void ResetFileVersionResources() {
    std::lock_guard<std::mutex> guard(Store().lock);
    Store().files.clear();
}

} // namespace Os

// A null path is handled as an empty one. The size includes the room VerQueryValueA needs.
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle) {
    return Os::SizeOf(path == nullptr ? std::string() : std::string(path), handle, true);
}
DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle) {
    return Os::SizeOf(NarrowText(WideFrom(path)), handle, false);
}

BOOL GetFileVersionInfoA(const char* path, DWORD, DWORD size, void* data) {
    return Os::Copy(path == nullptr ? std::string() : std::string(path), size, data, true);
}
BOOL GetFileVersionInfoW(const WCHAR* path, DWORD, DWORD size, void* data) {
    return Os::Copy(NarrowText(WideFrom(path)), size, data, false);
}

// Returns a pointer into the caller's block, valid as long as that block is. For text, the length
// counts characters including the final zero. Failures return 0 without setting an error.
BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(block);
    Os::Found found;
    // The tree's own length field serves as its size. Blocks without a value, such as
    // StringFileInfo, count as not found.
    if (!Os::FindValue(data, Os::Get16(data), SplitBackslashPath(WideFrom(subBlock)), found) ||
        found.valueBytes == 0) {
        return 0;
    }
    *buffer = const_cast<uint8_t*>(data + found.valueOffset);
    *length = found.valueLength;
    return 1;
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return 0;
    }
    // The const is dropped because converted text is written into the block, which must therefore
    // be writable.
    uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(block));
    std::size_t tree = Os::Get16(data);
    Os::Found found;
    if (!Os::FindValue(data, tree, SplitBackslashPath(WidenText(subBlock)), found) ||
        found.valueBytes == 0) {
        return 0;
    }
    // Binary values need no conversion and are returned in place, as in the wide form.
    if (!found.text) {
        *buffer = data + found.valueOffset;
        *length = found.valueLength;
        return 1;
    }
    std::u16string wide;
    for (std::size_t at = found.valueOffset; at + 1 < found.valueOffset + found.valueBytes; at += 2) {
        char16_t c = static_cast<char16_t>(Os::Get16(data + at));
        if (c == 0) {
            break;
        }
        wide.push_back(c);
    }
    std::string narrow = NarrowText(wide);
    // The value's own room, scaled by 3/2, past the tree: no two values share it.
    uint8_t* out = data + tree + (found.valueOffset * 3) / 2;
    // An 8-byte value at offset 40 gets bytes 60 to 71 past the tree, enough for its UTF-8 form.
    // Asking again writes the same text to the same place, so pointers from earlier queries keep
    // their content. The returned length counts bytes including the final zero.
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    *buffer = out;
    *length = static_cast<UINT>(narrow.size() + 1);
    return 1;
}

} // namespace Platform
