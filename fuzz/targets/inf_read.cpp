// INF reading, and reading only: the INF installer's constructor (version,
// section lists) and the SetupAPI reader below it, never an install. Every
// field and every section listing is read into a buffer of exactly the size
// asked for, with guard units after it.
#include "fuzz/fuzz_support.h"

#include "component/framework/inf.h"
#include "platform/os/setupapi.h"

#include <string>
#include <vector>

using namespace Platform;

namespace {

const char16_t kGuard = u'\xBEEF';
const char16_t kInfPath[] = u"C:\\fuzz.inf";

bool GuardsIntact(const std::vector<char16_t>& buffer, size_t from) {
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer[i] != kGuard) {
            return false;
        }
    }
    return true;
}

// The section names, listed into buffers of every small size and one that
// holds them all; the cut listings end with two terminators inside.
std::vector<std::u16string> SectionNames() {
    std::vector<std::u16string> names;
    for (DWORD size : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 16u, 33u, 16384u}) {
        std::vector<char16_t> buffer(size + 4, kGuard);
        DWORD length = GetPrivateProfileSectionNamesW(buffer.data(), size, kInfPath);
        VaskFuzz::Expect(GuardsIntact(buffer, size), "section names stay inside the buffer");
        VaskFuzz::Expect(length < size, "the listing's length is inside the buffer");
        // Whole: the last name's terminator and one more; cut: two after it.
        VaskFuzz::Expect(buffer[length] == 0 &&
                             (length == 0 || buffer[length - 1] == 0 ||
                              (length + 1 < size && buffer[length + 1] == 0)),
                         "the listing ends with two terminators");
        if (size == 16384u) {
            for (size_t at = 0; at < length && buffer[at] != 0;) {
                std::u16string name(buffer.data() + at);
                at += name.size() + 1;
                names.push_back(name);
            }
        }
    }
    return names;
}

// Every field of every line of the section, read at exactly its size.
void ReadSection(HINF inf, const std::u16string& section) {
    INFCONTEXT line;
    int32_t count = SetupGetLineCountW(inf, section.c_str());
    if (count < 0) {
        // A name holding a NUL unit is listed cut at it and names no section.
        VaskFuzz::Expect(!SetupFindFirstLineW(inf, section.c_str(), nullptr, &line),
                         "a section that cannot be counted has no lines");
        return;
    }
    int32_t seen = 0;
    for (BOOL found = SetupFindFirstLineW(inf, section.c_str(), nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        ++seen;
        VaskFuzz::Expect(seen <= count, "no more lines than the section counts");
        DWORD fields = SetupGetFieldCount(&line);
        for (DWORD index = 0; index <= fields; ++index) {
            DWORD required = 0;
            VaskFuzz::Expect(SetupGetStringFieldW(&line, index, nullptr, 0, &required) != 0,
                             "every field up to the count has a size");
            VaskFuzz::Expect(required >= 1, "a field's size counts its terminator");
            std::vector<char16_t> buffer(required + 4, kGuard);
            VaskFuzz::Expect(SetupGetStringFieldW(&line, index, buffer.data(), required, nullptr) != 0,
                             "a field fits a buffer of its size");
            VaskFuzz::Expect(buffer[required - 1] == 0 && GuardsIntact(buffer, required),
                             "a field ends at its size");
            if (required > 1) {
                VaskFuzz::Expect(SetupGetStringFieldW(&line, index, buffer.data(), required - 1, nullptr) == 0,
                                 "a field does not fit one unit less");
            }
            INT number = 0;
            SetupGetIntField(&line, index, &number);
        }
        VaskFuzz::Expect(SetupGetStringFieldW(&line, fields + 1, nullptr, 0, nullptr) == 0,
                         "no field past the count");
    }
    VaskFuzz::Expect(seen == count, "the lines found are the lines counted");
}

} // namespace

VASK_FUZZ_TARGET(inf_read) {
    VaskFuzz::WriteScratchFile("sandbox/c/fuzz.inf", data, size);
    std::vector<std::u16string> names = SectionNames();
    {
        Framework::CInf inf(kInfPath);
        inf.GetSignature();
        inf.GetClassName();
        inf.GetClassGuid();
        for (size_t size : {size_t(1), size_t(2), size_t(8), size_t(254)}) {
            std::vector<char16_t> buffer(size + 4, kGuard);
            inf.GetServiceName(nullptr, buffer.data(), static_cast<DWORD>(size));
            VaskFuzz::Expect(GuardsIntact(buffer, size), "a service name stays inside its buffer");
        }
        VaskFuzz::Expect(inf.GetCopyFilesSections().size() <= names.size() &&
                             inf.GetAddServiceSections().size() <= names.size(),
                         "the section lists name listed sections");
    }
    HINF inf = SetupOpenInfFileW(kInfPath, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf != INVALID_HANDLE_VALUE) {
        for (const std::u16string& name : names) {
            ReadSection(inf, name);
        }
        SetupCloseInfFile(inf);
    }
    return 0;
}
