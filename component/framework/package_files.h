// The component's package files in the current directory: the package
// description ("vk*.xml", top element vlm_package), "install.xml" and
// "dependency.xml", read into the settings the component base keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/framework/cstr.h"
#include "component/framework/xml_reader.h"

namespace Framework {

// One supported operating system of the package.
struct SupportedOsRecord {
    char16_t platform[64] = {0}; // at most 63 units and a terminator
    int32_t major = -1;          // -1: any
    int32_t minor = -1;
    int32_t minimumServicePack = -1;
    uint32_t editionMask = 0xFFFF; // 16 bits; 0xFFFF: any
};

// The members of the component base that the package files fill, under the
// names the component base gives them.
struct ComponentPackageSettings {
    CStr infFileName;
    CStr infSection;
    CStr serviceName;
    int32_t infType = -1; // 1 legacy, 2 plug-and-play
    char16_t packageFileName[128] = {0};
    char16_t shellExecuteFile[260] = {0};
    char16_t shellExecuteDirectory[260] = {0};
    int32_t silent = 1;
    int32_t rebootRequired = 0;
    uint32_t requiredDiskSpaceKb = 0;
    CStr expectedPath;
    std::vector<SupportedOsRecord> supportedOperatingSystems;
    std::vector<CStr> supportedHardwareIds;
    std::vector<CStr> scsiIds;
};

constexpr int32_t InfTypeLegacy = 1;
constexpr int32_t InfTypePnp = 2;

// The first "vk*.xml" of the current directory (listing order) that parses
// and has a vlm_package element under its root: its name, cut to length - 1
// units and terminated, and 1; else 0.
int FindPackageFile(char16_t* buffer, std::size_t length);

// Reads the settings of a parsed package (missing elements and attributes
// leave the members as they are).
void ReadPackageSettings(const CVlmXMLReader& reader, ComponentPackageSettings& settings);

// Reads "install.xml" (the INF element chosen by the OS major version):
// 0 parsed; 4 null name; else the reader's open result, or 3 when nothing
// was parsed.
int ParseInstallFile(const char16_t* fileName, ComponentPackageSettings& settings);

// The model attributes of "dependency.xml". 1 when the file parsed (models
// listed, maybe none), 0 when it is missing or does not parse.
int ReadDependencyModels(const char16_t* fileName, std::vector<CStr>& models);

// Name, description (a CDATA section) and version of a parsed package; the
// text must be shorter than `length`. 1 copied, 0 not (buffer untouched).
int GetPackageName(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length,
                   const char16_t* language);
int GetPackageDescription(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length,
                          const char16_t* language);
int GetPackageVersion(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length);

// A hardware id from a text of hex digits: 7 units "*" + text, 8 a vendor and
// device id, 16 one with the subsystem; any other length an empty id.
CStr MakeHardwareId(const CStr& digits);
// Edition mask of an edition name (lower-cased first): 0 for an unknown name.
uint32_t EditionMaskOf(const char16_t* edition);
// Leading blanks, one sign, digits up to the first other unit; 0 without digits.
int32_t ParseDecimal(const char16_t* text);
// Expands environment variables into at most 259 units.
CStr ExpandEnvironment(const CStr& text);

} // namespace Framework
