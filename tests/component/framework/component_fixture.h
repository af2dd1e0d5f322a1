// A sandbox laid out like a system drive, with the component's package
// folder inside it as the current directory:
//   <sandbox>/c/pkg          current directory (package files, INF, sources)
//   <sandbox>/c/VLMSYSTEM    parent of the driver staging folder
// %SystemRoot% is C:\Windows, %ALLUSERSPROFILE% C:\ProgramData and
// %ProgramFiles% C:\Program Files (the simulated OS's defaults).
#pragma once

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "framework_fixture.h"

namespace FrameworkTest {

// A path with each "\\" as "/": host paths compared whatever separator the
// system gives them (Windows' own calls answer with "\\").
inline std::u16string Slashed(std::u16string path) {
    std::replace(path.begin(), path.end(), u'\\', u'/');
    return path;
}

class ComponentFixture : public FrameworkFixture {
protected:
    void SetUp() override {
        FrameworkFixture::SetUp();
        box_.MakeFolder("drives/c/pkg");
        box_.MakeFolder("drives/c/VLMSYSTEM");
        ASSERT_EQ(0, ::chdir(box_.Path("drives/c/pkg").c_str()));
        Reports().clear();
    }

    // A file of the package folder.
    void WritePackageFile(const std::string& name, const std::string& text) {
        box_.Write("drives/c/pkg/" + name, text);
    }
    // Host path of a place on drive C.
    std::string OnDrive(const std::string& path) const { return box_.Path("drives/c/" + path); }
    bool Exists(const std::string& hostPath) const {
        struct stat info;
        return ::stat(hostPath.c_str(), &info) == 0;
    }
    std::string Read(const std::string& hostPath) const {
        std::string bytes;
        FILE* file = std::fopen(hostPath.c_str(), "rb");
        if (file != nullptr) {
            char block[4096];
            std::size_t count;
            while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
                bytes.append(block, count);
            }
            std::fclose(file);
        }
        return bytes;
    }

    // What the host callback received: (format, first argument) pairs, and
    // the host buffer's text at the moment of the call.
    struct Report {
        std::u16string format;
        std::u16string text;
        std::u16string bufferThen;
    };
    static std::vector<Report>& Reports() {
        static std::vector<Report> reports;
        return reports;
    }
    static char16_t*& HostBuffer() {
        static char16_t* buffer = nullptr;
        return buffer;
    }
    static int Callback(const char16_t* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const char16_t* text = va_arg(arguments, const char16_t*);
        va_end(arguments);
        Reports().push_back(Report{format, text == nullptr ? u"" : text,
                                   HostBuffer() == nullptr ? u"" : HostBuffer()});
        return 0;
    }
};

} // namespace FrameworkTest
