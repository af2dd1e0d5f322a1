// The package XML reader and what reads through it: the package description
// ("vk*.xml"), "install.xml" and "dependency.xml". The same bytes parse to the
// same tree twice; every text copied out stays inside its buffer, terminated.
#include "fuzz/fuzz_support.h"

#include "component/framework/package_files.h"
#include "component/framework/xml_reader.h"

#include <string>
#include <utility>
#include <vector>

using Framework::CVlmXMLNode;
using Framework::CVlmXMLReader;

namespace {

void Append(std::u16string& text, const char16_t* part) {
    text += part == nullptr ? u"<null>" : part;
    text += u'|';
}

// The whole tree as one text, walked without recursion (a document may nest
// deeper than the stack would allow).
std::u16string Describe(const CVlmXMLNode* root) {
    std::u16string text;
    std::vector<std::pair<const CVlmXMLNode*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const CVlmXMLNode* node = pending.back().first;
        int depth = pending.back().second;
        pending.pop_back();
        text += std::u16string(1, static_cast<char16_t>(u'0' + depth % 10));
        Append(text, node->GetName());
        Append(text, node->GetText());
        for (int i = 0; i < node->GetAttributeCount(); ++i) {
            Append(text, node->GetAttributeValue(i));
        }
        VaskFuzz::Expect(node->GetAttributeValue(node->GetAttributeCount()) == nullptr,
                         "no attribute value past the count");
        if (node->GetNextSibling() != nullptr) {
            pending.emplace_back(node->GetNextSibling(), depth);
        }
        if (node->GetFirstChild() != nullptr) {
            pending.emplace_back(node->GetFirstChild(), depth + 1);
        }
    }
    return text;
}

// A buffer of `length` units with guard units after it: the copy must end
// with a terminator inside and leave the guards alone.
template <typename Copy>
void CheckBounded(size_t length, Copy copy) {
    const char16_t guard = u'\xBEEF';
    std::vector<char16_t> buffer(length + 8, guard);
    int copied = copy(buffer.data(), length);
    for (size_t i = length; i < buffer.size(); ++i) {
        VaskFuzz::Expect(buffer[i] == guard, "nothing is written past the buffer");
    }
    if (copied != 0 && length > 0) {
        bool terminated = false;
        for (size_t i = 0; i < length && !terminated; ++i) {
            terminated = buffer[i] == 0;
        }
        VaskFuzz::Expect(terminated, "a copied text ends inside its buffer");
    }
}

template <size_t N>
bool TerminatedInside(const char16_t (&field)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (field[i] == 0) {
            return true;
        }
    }
    return false;
}

// The fixed fields of the settings end inside themselves (an overrun into
// the next field of the same record escapes the address sanitizer).
void CheckSettings(const Framework::ComponentPackageSettings& settings) {
    VaskFuzz::Expect(TerminatedInside(settings.packageFileName) &&
                         TerminatedInside(settings.shellExecuteFile) &&
                         TerminatedInside(settings.shellExecuteDirectory),
                     "the settings' fixed texts end inside their fields");
    for (const Framework::SupportedOsRecord& os : settings.supportedOperatingSystems) {
        VaskFuzz::Expect(TerminatedInside(os.platform), "a platform name ends inside its field");
        VaskFuzz::Expect(os.editionMask <= 0xFFFF, "an edition mask holds 16 bits");
    }
}

} // namespace

VASK_FUZZ_TARGET(package_xml) {
    CVlmXMLReader reader;
    int result = reader.ParseBuffer(data, size);
    VaskFuzz::Expect(result == CVlmXMLReader::Parsed || result == CVlmXMLReader::ParseFailed,
                     "ParseBuffer answers 0 or 5");
    VaskFuzz::Expect(reader.IsParsed() == (result == CVlmXMLReader::Parsed),
                     "parsed exactly when ParseBuffer answers 0");
    std::u16string tree = Describe(reader.GetRoot());
    CVlmXMLReader again;
    VaskFuzz::Expect(again.ParseBuffer(data, size) == result && Describe(again.GetRoot()) == tree,
                     "a second reading gives the same tree");

    Framework::ComponentPackageSettings settings;
    Framework::ReadPackageSettings(reader, settings);
    CheckSettings(settings);
    for (size_t length : {size_t(1), size_t(5), size_t(64)}) {
        CheckBounded(length, [&](char16_t* buffer, size_t units) {
            return Framework::GetPackageVersion(&reader, buffer, units);
        });
        CheckBounded(length, [&](char16_t* buffer, size_t units) {
            return Framework::GetPackageName(&reader, buffer, units, u"en");
        });
        CheckBounded(length, [&](char16_t* buffer, size_t units) {
            return Framework::GetPackageDescription(&reader, buffer, units, u"en");
        });
    }

    // The same bytes as the other package files of the current directory.
    VaskFuzz::WriteScratchFile("install.xml", data, size);
    VaskFuzz::WriteScratchFile("dependency.xml", data, size);
    VaskFuzz::WriteScratchFile("vk000001.xml", data, size);
    Framework::ComponentPackageSettings installed;
    Framework::ParseInstallFile(u"install.xml", installed);
    CheckSettings(installed);
    std::vector<Framework::CStr> models;
    int dependency = Framework::ReadDependencyModels(u"dependency.xml", models);
    VaskFuzz::Expect(dependency == 1 || models.empty(), "no models from a file that did not parse");
    for (size_t length : {size_t(1), size_t(6), size_t(13), size_t(128)}) {
        CheckBounded(length, [](char16_t* buffer, size_t units) {
            return Framework::FindPackageFile(buffer, units);
        });
    }
    return 0;
}
