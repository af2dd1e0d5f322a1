// The shell of the simulated OS: opening a program or document (recorded,
// with a scripted return value) and shell links, saved as small record files
// (one "Key=Value" line each for Description, Path, Arguments and
// WorkingDirectory, UTF-8) through the Windows-path mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/setupapi.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

constexpr int SW_HIDE = 0;

// Above 32 on success; 32 or less is an error code.
intptr_t ShellExecuteW(HWND owner, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                       const WCHAR* directory, int show);

// A shell link being built; Save writes its record file (a change through
// the file layer: outside the sandbox it fails with ERROR_ACCESS_DENIED).
class ShellLink {
public:
    void SetDescription(const WCHAR* text) { description_ = WideFrom(text); }
    void SetPath(const WCHAR* text) { path_ = WideFrom(text); }
    void SetArguments(const WCHAR* text) { arguments_ = WideFrom(text); }
    void SetWorkingDirectory(const WCHAR* text) { workingDirectory_ = WideFrom(text); }
    BOOL Save(const WCHAR* fileName);

private:
    std::u16string description_;
    std::u16string path_;
    std::u16string arguments_;
    std::u16string workingDirectory_;
};

namespace Os {

struct ShellExecuteCall {
    std::u16string verb;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
    int show;
};
void ScriptShellExecute(intptr_t result);
std::vector<ShellExecuteCall> ShellExecuteCalls();
void ResetShell();

} // namespace Os
} // namespace Platform
