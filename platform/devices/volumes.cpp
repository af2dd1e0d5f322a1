/*
 * Lists volume names and their paths by asking the installed back end, reporting failures through
 * the return value and the last error. A search takes the whole name list once, when it starts;
 * later steps walk that copy through the handle until it is closed.
 */
#include "platform/devices/volumes.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/handle.h"
#include "platform/os/wide_text.h"
#include "platform/devices/device_back_end.h"

namespace Platform {

namespace {

class VolumeFind : public HandleObject {
public:
    std::vector<std::string> names;
    size_t next = 0;
};

std::vector<std::string> VolumeNames() {
    return InstalledBackEnd()->VolumeNames();
}

BOOL CopyName(const std::string& text, char* name, DWORD length) {
    // The terminating NUL counts: a 10-character name needs length 11. On failure nothing is
    // written.
    if (name == nullptr || text.size() + 1 > length) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

HANDLE FindFirstVolumeA(char* name, DWORD length) {
    std::unique_ptr<VolumeFind> find(new VolumeFind);
    find->names = VolumeNames();
    if (find->names.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // On failure the unique_ptr frees the search, so the caller has no handle to close.
    if (!CopyName(find->names[0], name, length)) {
        return INVALID_HANDLE_VALUE;
    }
    find->next = 1;
    return MakeHandle(find.release());
}

BOOL FindNextVolumeA(HANDLE handle, char* name, DWORD length) {
    VolumeFind* find = dynamic_cast<VolumeFind*>(LookupHandle(handle));
    if (find == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (find->next >= find->names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    if (!CopyName(find->names[find->next], name, length)) {
        return 0;
    }
    // Moves on only after a successful copy, so a call that failed on a short buffer can be
    // repeated for the same name.
    ++find->next;
    return 1;
}

BOOL FindVolumeClose(HANDLE handle) {
    // A handle of another kind is refused here and stays open.
    if (dynamic_cast<VolumeFind*>(LookupHandle(handle)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(handle);
}

BOOL GetVolumePathNamesForVolumeNameA(const char* volumeName, char* names, DWORD length,
                                      DWORD* returnLength) {
    if (volumeName == nullptr || returnLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> paths;
    if (InstalledBackEnd()->VolumePathNames(volumeName, paths)) {
        std::string list;
        for (const std::string& path : paths) {
            list += path;
            list += '\0';
        }
        // "C:\" and "D:\mount\" give 4 + 10 + 1 = 15 characters. The count is stored before the
        // buffer check, so a call with null names still learns it.
        list += '\0';
        *returnLength = static_cast<DWORD>(list.size());
        if (names == nullptr || length < list.size()) {
            SetLastError(ERROR_MORE_DATA);
            return 0;
        }
        std::memcpy(names, list.data(), list.size());
        return 1;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

} // namespace Platform
