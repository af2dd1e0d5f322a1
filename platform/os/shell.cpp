/*
 * Scripts and records shell launches: one shared state holds the answer to give and the calls made
 * so far, and a single mutex guards both. ShellExecuteW starts nothing; it adds its arguments to
 * the list and returns the scripted answer, so a scripted failure is recorded as well. Saving a
 * link uses none of that state and depends on the file layer alone.
 */
#include "platform/os/shell.h"

#include <cstdio>
#include <mutex>

#include "platform/os/files/file_operations.h"
#include "platform/path_map.h"

namespace Platform {

namespace {

struct ShellState {
    std::mutex lock;
    // Above 32, so an unscripted call reads as a success; ResetShell repeats this value and has to
    // change with it.
    intptr_t result = 42;
    std::vector<Os::ShellExecuteCall> calls;
};

ShellState& State() {
    static ShellState state;
    return state;
}

} // namespace

intptr_t ShellExecuteW(HWND, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                       const WCHAR* directory, int show) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().calls.push_back(Os::ShellExecuteCall{WideFrom(verb), WideFrom(file),
                                                 WideFrom(parameters), WideFrom(directory), show});
    return State().result;
}

BOOL ShellLink::Save(const WCHAR* fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Written as a temporary file first, then moved in through the file
    // layer, which refuses any place outside the sandbox.
    std::u16string target = WideFrom(fileName);
    std::string staging = GetSandboxRoot() + "/.shell_link_record";
    FILE* file = std::fopen(staging.c_str(), "wb");
    if (file == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::string text = "Description=" + NarrowText(description_) + "\nPath=" + NarrowText(path_) +
                       "\nArguments=" + NarrowText(arguments_) +
                       "\nWorkingDirectory=" + NarrowText(workingDirectory_) + "\n";
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that it runs even after a short write; it can also report a failed
    // flush.
    written = std::fclose(file) == 0 && written;
    std::u16string from = WidenText(staging);
    BOOL moved = written && MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!moved) {
        // Read before the clean-up, which could change the last error. After a failed write the
        // move never ran, so its error would mean nothing.
        DWORD error = written ? GetLastError() : ERROR_ACCESS_DENIED;
        std::remove(staging.c_str());
        SetLastError(error);
    }
    return moved;
}

namespace Os {

void ScriptShellExecute(intptr_t result) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().result = result;
}

std::vector<ShellExecuteCall> ShellExecuteCalls() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().calls;
}

void ResetShell() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().result = 42;
    State().calls.clear();
}

} // namespace Os
} // namespace Platform
