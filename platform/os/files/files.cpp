/*
 * Answers Windows-style file queries from the host file system. A path is converted to narrow text
 * where needed and mapped to a host path, and Describe turns the host's stat result into Windows
 * attributes, times and size for both the attribute calls and the listings. One process-wide
 * FileState, guarded by its mutex, lets tests override last-write times and the free-space answer.
 * FindFirstFileW collects a whole listing up front, FindNextFileW steps through that snapshot, and
 * FindClose releases it.
 */
#include "platform/os/files/files.h"

#include "platform/host_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices/handle.h"
#include "platform/os/files/file_key.h"
#include "platform/os/system_info.h"
#include "platform/path_map.h"
#include "platform/process/process_objects.h"

namespace Platform {

namespace Os {

namespace {

// Holds the scripted answers. The lock guards the other fields and is not recursive, so code that
// holds it must not call the setters below.
struct FileState {
    std::mutex lock;
    // Keyed by FileKey of the Windows path, not by the mapped host path; writers and Describe must
    // build the key the same way.
    std::map<std::string, uint64_t> lastWrite; // by file key
    // ResetFiles repeats this default, so change both together.
    uint64_t freeBytes = 100ull << 30;
    bool freeSpaceFails = false;
};

FileState& Files() {
    static FileState* state = MakeProcessObject<FileState>();
    return *state;
}

} // namespace

// The file need not exist yet: the pin is looked up when Describe runs, and a second pin for the
// same key replaces the first.
void SetFileLastWriteTime(const std::string& path, uint64_t fileTime) {
    std::lock_guard<std::mutex> guard(Files().lock);
    Files().lastWrite[FileKey(path)] = fileTime;
}

void SetFreeDiskSpace(uint64_t bytes, bool fail) {
    std::lock_guard<std::mutex> guard(Files().lock);
    Files().freeBytes = bytes;
    Files().freeSpaceFails = fail;
}

// Find handles that are already open keep the times they copied, since their entries were filled
// in when the listing was made.
void ResetFiles() {
    std::lock_guard<std::mutex> guard(Files().lock);
    Files().lastWrite.clear();
    Files().freeBytes = 100ull << 30;
    Files().freeSpaceFails = false;
}

// 11644473600 is the number of seconds from 1601 to 1970, so 0 gives 116444736000000000. The sum
// must not be negative, because the result is unsigned.
uint64_t FileTimeFromCalendar(int64_t seconds) {
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
}

} // namespace Os

namespace {

FILETIME SplitFileTime(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t JoinFileTime(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// What one entry looks like to the OS calls; false when it does not exist.
bool Describe(const std::string& windowsPath, const std::string& hostPath,
              WIN32_FILE_ATTRIBUTE_DATA& data) {
    // stat follows symbolic links, so a link whose target is gone counts as missing. On failure
    // `data` is left untouched.
    struct stat info;
    if (::stat(hostPath.c_str(), &info) != 0) {
        return false;
    }
    std::memset(&data, 0, sizeof(data));
    bool directory = S_ISDIR(info.st_mode);
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only comes from the host's write permission, and only for entries that are not
    // directories. A privileged process does not get the flag here.
    if (!directory && ::access(hostPath.c_str(), W_OK) != 0 && !HostFiles::Privileged()) {
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    // st_mtime has whole seconds, so an unpinned time is a multiple of 10000000 ticks.
    uint64_t written = Os::FileTimeFromCalendar(static_cast<int64_t>(info.st_mtime));
    {
        std::lock_guard<std::mutex> guard(Os::Files().lock);
        auto pinned = Os::Files().lastWrite.find(Os::FileKey(windowsPath));
        if (pinned != Os::Files().lastWrite.end()) {
            written = pinned->second;
        }
    }
    // Creation and access time repeat the write time, so a pin moves all three.
    data.ftCreationTime = SplitFileTime(written);
    data.ftLastAccessTime = SplitFileTime(written);
    data.ftLastWriteTime = SplitFileTime(written);
    // Directories report size 0, whatever the host says. A 5 GiB file splits into high 1 and low
    // 1073741824.
    uint64_t size = directory ? 0 : static_cast<uint64_t>(info.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    return true;
}

// Matches greedily and goes back only to the latest star. With "*.txt" and "a.txt.txt" the pattern
// is used up after "a.txt"; the star then takes more characters until the second ".txt" ends the
// name.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
    std::size_t p = 0, n = 0, star = std::u16string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star first stands for no characters; its position and the current place in the
            // name are kept for a retry.
            star = p++;
            mark = n;
        } else if (star != std::u16string::npos) {
            // On a mismatch the star takes one more character and the rest of the pattern starts
            // over behind it.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a". An empty pattern accepts only an empty
    // name.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

struct FoundEntry {
    std::u16string name;
    WIN32_FILE_ATTRIBUTE_DATA data;
};

// A listing with its read position. Being a type of its own lets dynamic_cast tell it from other
// handle objects.
class FindHandle : public HandleObject {
public:
    std::vector<FoundEntry> entries;
    // Index of the entry that the next FindNextFileW call returns.
    std::size_t next = 0;
};

void Fill(const FoundEntry& entry, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = entry.data.dwFileAttributes;
    data->ftCreationTime = entry.data.ftCreationTime;
    data->ftLastAccessTime = entry.data.ftLastAccessTime;
    data->ftLastWriteTime = entry.data.ftLastWriteTime;
    data->nFileSizeHigh = entry.data.nFileSizeHigh;
    data->nFileSizeLow = entry.data.nFileSizeLow;
    // At most 259 units are copied, so the last of the 260 stays 0 from the memset and ends the
    // name.
    std::size_t count = std::min<std::size_t>(entry.name.size(), 259);
    std::copy(entry.name.begin(), entry.name.begin() + static_cast<std::ptrdiff_t>(count),
              data->cFileName);
}

} // namespace

DWORD MissingPathError(const std::string& hostPath) {
    struct stat info;
    const std::string folder = std::filesystem::path(hostPath).parent_path().string();
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                       : ERROR_PATH_NOT_FOUND;
}

DWORD GetFileAttributesA(const char* path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::string host = MapWindowsPath(path);
    // Describe needs both forms: the Windows path finds a pinned time, the host path is what stat
    // reads.
    if (!Describe(path, host, data)) {
        SetLastError(MissingPathError(host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return data.dwFileAttributes;
}

DWORD GetFileAttributesW(const WCHAR* path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(NarrowText(WideFrom(path)).c_str());
}

BOOL GetFileAttributesExW(const WCHAR* path, GET_FILEEX_INFO_LEVELS level, void* information) {
    // Only the standard level is supported, and `information` must have room for a
    // WIN32_FILE_ATTRIBUTE_DATA.
    if (path == nullptr || information == nullptr || level != GetFileExInfoStandard) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string narrow = NarrowText(WideFrom(path));
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::string host = MapWindowsPath(narrow);
    if (!Describe(narrow, host, data)) {
        SetLastError(MissingPathError(host));
        return 0;
    }
    // The result is built in a local first, so a failed call leaves the caller's buffer as it was.
    std::memcpy(information, &data, sizeof(data));
    return 1;
}

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string whole = WideFrom(pattern);
    std::size_t cut = whole.find_last_of(u"\\/");
    std::u16string folder = cut == std::u16string::npos ? std::u16string() : whole.substr(0, cut + 1);
    std::u16string namePattern = cut == std::u16string::npos ? whole : whole.substr(cut + 1);
    std::string windowsFolder = NarrowText(folder);
    // A pattern without a folder lists the current directory.
    std::string hostFolder = folder.empty() ? std::string(".") : MapWindowsPath(windowsFolder);
    if (hostFolder.empty()) {
        hostFolder = ".";
    }
    DIR* dir = ::opendir(hostFolder.c_str());
    if (dir == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FindHandle* handle = new FindHandle;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        std::u16string wide = WidenText(name);
        if (!WildcardMatch(namePattern, wide)) {
            continue;
        }
        FoundEntry found;
        found.name = wide;
        std::string hostPath = hostFolder + "/" + name;
        // An entry that disappears after readdir, or a link without a target, is left out. The
        // folder still ends in its separator, so adding the name gives the path used for the pin
        // lookup.
        if (Describe(windowsFolder + name, hostPath, found.data)) {
            handle->entries.push_back(found);
        }
    }
    ::closedir(dir);
    // readdir promises no order. Names that differ only in case fold to the same text, so the
    // plain comparison decides and the order does not vary between runs.
    std::sort(handle->entries.begin(), handle->entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) {
                  std::u16string x = FoldText(a.name), y = FoldText(b.name);
                  return x != y ? x < y : a.name < b.name;
              });
    // The object has no handle yet, so it must be deleted here.
    if (handle->entries.empty()) {
        delete handle;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Fill(handle->entries[0], data);
    // Entry 0 has just been handed out.
    handle->next = 1;
    return MakeHandle(handle);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    // A null lookup result and an object of another kind both end up as a null pointer here.
    FindHandle* handle = dynamic_cast<FindHandle*>(LookupHandle(find));
    if (handle == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The position does not move at the end, so further calls give the same error.
    if (handle->next >= handle->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    Fill(handle->entries[handle->next++], data);
    return 1;
}

BOOL FindClose(HANDLE find) {
    // The type is checked first so that this call cannot close a handle of another kind.
    if (dynamic_cast<FindHandle*>(LookupHandle(find)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(find);
}

// The return value counts the terminator only when nothing was written. For "/tmp", size 4 gives 5
// and leaves the buffer alone, while size 5 fills it and gives 4.
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof(path)) == nullptr) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    std::u16string wide = WidenText(path);
    if (buffer == nullptr || size < wide.size() + 1) {
        return static_cast<DWORD>(wide.size() + 1);
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // chdir acts on the whole host process, so it also changes what GetCurrentDirectoryW and
    // patterns without a folder refer to.
    if (::chdir(MapWindowsPath(NarrowText(WideFrom(path))).c_str()) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return 1;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (utc == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The bias is UTC minus local time in minutes, hence the subtraction. A bias of -60 adds
    // 36000000000 ticks, one hour; the arithmetic is signed so that this works.
    int64_t bias = static_cast<int64_t>(Os::GetSystemFacts().timeZoneBiasMinutes) * 60 * 10000000LL;
    *local = SplitFileTime(static_cast<uint64_t>(static_cast<int64_t>(JoinFileTime(*utc)) - bias));
    return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system) {
    if (time == nullptr || system == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint64_t ticks = JoinFileTime(*time);
    int64_t seconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600LL;
    // Rounds down for times before 1970 too: -1 second becomes day -1 with 86399 seconds left,
    // which is 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    // Civil date from days since 1970-01-01.
    int64_t z = days + 719468;
    // Years are counted from 1 March, so a leap day falls at the end of a year, in eras of 400
    // years or 146097 days. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
    // which is 1 January.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so 1969 becomes 1970 in that
    // example.
    y += m <= 2 ? 1 : 0;
    system->wYear = static_cast<WORD>(y);
    system->wMonth = static_cast<WORD>(m);
    system->wDay = static_cast<WORD>(d);
    // Adding 11 keeps the sum positive for negative days: day -1 gives 10 % 7 = 3, a Wednesday.
    system->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    system->wHour = static_cast<WORD>(rest / 3600);
    system->wMinute = static_cast<WORD>((rest / 60) % 60);
    system->wSecond = static_cast<WORD>(rest % 60);
    system->wMilliseconds = static_cast<WORD>((ticks / 10000ull) % 1000);
    return 1;
}

BOOL GetDiskFreeSpaceExW(const WCHAR* directory, ULARGE_INTEGER* freeToCaller,
                         ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
    uint64_t bytes = 0;
    {
        std::lock_guard<std::mutex> guard(Os::Files().lock);
        // The scripted failure wins over a missing folder, because it is tested first.
        if (Os::Files().freeSpaceFails) {
            SetLastError(ERROR_NOT_READY);
            return 0;
        }
        bytes = Os::Files().freeBytes;
    }
    // A null directory skips the existence check.
    if (directory != nullptr) {
        struct stat info;
        std::string host = MapWindowsPath(NarrowText(WideFrom(directory)));
        if (::stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
    }
    // Each output is optional. The total is simply twice the free space, 200 GiB with the default.
    if (freeToCaller != nullptr) freeToCaller->QuadPart = bytes;
    if (totalFree != nullptr) totalFree->QuadPart = bytes;
    if (total != nullptr) total->QuadPart = bytes * 2;
    return 1;
}

} // namespace Platform
