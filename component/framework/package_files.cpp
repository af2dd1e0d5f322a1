/*
 * Reads the XML files that describe a component package and turns them into settings, texts and
 * lists. FindPackageFile finds the package file by parsing candidates; ReadPackageSettings and the
 * name, description and version getters then work on a reader that the caller has already opened.
 * ParseInstallFile and ReadDependencyModels take a file name and open a reader of their own. Both
 * settings functions fill a ComponentPackageSettings, and an element that is missing leaves its
 * setting as it was, so defaults must be in place beforehand. Lookups go down one level at a time,
 * with a null check before each further step.
 */
#include "component/framework/package_files.h"

#include <algorithm>

#include "component/framework/os_utilities.h"
#include "platform/os/files/files.h"
#include "platform/os/system_info.h"

namespace Framework {

namespace {

// The text of an element: its first child must be a text or CDATA node.
const char16_t* ElementText(const CVlmXMLNode* element) {
    // Accepting null lets callers pass a lookup result straight in. An empty element has no child
    // and gives null, just like a missing one.
    if (element == nullptr) {
        return nullptr;
    }
    const CVlmXMLNode* first = element->GetFirstChild();
    if (first == nullptr || first->GetKind() != CVlmXMLNode::KindText) {
        return nullptr;
    }
    return first->GetText();
}

// A null value matches nothing, so optional attributes can be handed over unchecked.
bool IsKeyword(const char16_t* value, const char16_t* keyword) {
    return value != nullptr && CStr(value).CompareNoCase(keyword) == 0;
}

// Copies a text into a fixed member, cut to fit.
template <std::size_t N>
void CopyFixed(char16_t (&member)[N], const std::u16string& text) {
    // N comes from the array's type, so the limit follows the member's declared size; one unit is
    // kept for the terminator.
    std::size_t count = std::min(text.size(), N - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), member);
    member[count] = 0;
}

// Copies a text shorter than `length` into a caller's buffer.
int CopyIfFits(const char16_t* text, char16_t* buffer, std::size_t length) {
    if (text == nullptr || buffer == nullptr) {
        return 0;
    }
    std::u16string value(text);
    // The terminator needs room as well: a text of 10 units requires a length of at least 11, and
    // length 0 refuses even an empty text. Unlike CopyFixed this never cuts, and a refused text
    // leaves the buffer untouched.
    if (value.size() >= length) {
        return 0;
    }
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = 0;
    return 1;
}

// The node following `node` in child order and every later one.
template <class Visit>
void WalkFrom(CVlmXMLNode* first, Visit visit) {
    // The walk begins with `first` itself and goes on while the visitor returns true. Siblings
    // arrive whatever their name, so a visitor that cares has to filter them.
    for (CVlmXMLNode* node = first; node != nullptr; node = node->GetNextSibling()) {
        if (!visit(node)) {
            return;
        }
    }
}

// Case matters here, unlike in IsKeyword. A node without a name matches nothing.
bool NameIs(const CVlmXMLNode* node, const char16_t* name) {
    return node->GetName() != nullptr && std::u16string(node->GetName()) == name;
}

// Builds one candidate path per group, in document order, and stops at the first whose file
// exists. If none exists, the first candidate is kept, so the setting still tells where the file
// would be. A path already set on entry is replaced only by an existing file.
void ReadExpectedPath(const CVlmXMLReader& reader, CVlmXMLNode* package,
                      ComponentPackageSettings& settings) {
    CVlmXMLNode* keys = reader.FindChild(package, u"sw_keys");
    CVlmXMLNode* first = keys == nullptr ? nullptr : reader.FindChild(keys, u"sw_keys_and");
    // Declared outside the visitor, so a key without a name attribute takes over the file name of
    // an earlier key.
    CStr fileName;
    WalkFrom(first, [&](CVlmXMLNode* group) {
        CVlmXMLNode* key = reader.FindChild(group, u"sw_key");
        if (key == nullptr) {
            return true;
        }
        if (const char16_t* name = key->GetAttribute(u"name")) {
            fileName = name;
        }
        const char16_t* folder = ElementText(reader.FindChild(key, u"sw_key_expectedpath"));
        if (folder == nullptr) {
            return true;
        }
        CStr candidate(folder);
        // "C:\App" and "a.exe" become "C:\App\a.exe"; a folder that already ends in a backslash
        // gets no second one.
        if (candidate.empty() || candidate.back() != u'\\') {
            candidate += u"\\";
        }
        candidate += fileName;
        // Expansion comes after joining, so environment variables may stand in the folder or in
        // the file name.
        candidate = ExpandEnvironment(candidate);
        if (settings.expectedPath.empty()) {
            settings.expectedPath = candidate;
        }
        if (FileExists(candidate.GetText())) {
            settings.expectedPath = candidate;
            return false;
        }
        return true;
    });
}

// Each supported_devices_and group contributes at most one entry. PCI, EISA and PNP devices go
// into the hardware id list, SCSI devices into a list of their own, and other types are passed
// over.
void ReadDevices(const CVlmXMLReader& reader, CVlmXMLNode* prerequisites,
                 ComponentPackageSettings& settings) {
    CVlmXMLNode* devices = reader.FindChild(prerequisites, u"supported_devices");
    CVlmXMLNode* first = devices == nullptr ? nullptr : reader.FindChild(devices, u"supported_devices_and");
    WalkFrom(first, [&](CVlmXMLNode* group) {
        if (!NameIs(group, u"supported_devices_and")) {
            return true;
        }
        CVlmXMLNode* device = reader.FindChild(group, u"supported_device");
        if (device == nullptr) {
            return true;
        }
        const char16_t* type = device->GetAttribute(u"type");
        if (IsKeyword(type, u"pci")) {
            CStr digits;
            // The order of the parts matters, because MakeHardwareId splits the joined digits by
            // position. Four digits each for ven and dev make 8, and the two subsystem parts bring
            // it to 16; a missing part adds nothing.
            for (const char16_t* part : {u"ven", u"dev", u"subven", u"subdev"}) {
                const char16_t* text =
                    ElementText(reader.FindChild(device, u"supported_device_data", u"name", part));
                if (text != nullptr) {
                    digits += text;
                }
            }
            settings.supportedHardwareIds.push_back(MakeHardwareId(digits));
            return true;
        }
        bool eisa = IsKeyword(type, u"eisa");
        bool scsi = IsKeyword(type, u"scsi");
        bool pnp = IsKeyword(type, u"pnp");
        if (!eisa && !scsi && !pnp) {
            return true;
        }
        CVlmXMLNode* data = reader.FindChild(device, u"supported_device_data");
        const char16_t* text = ElementText(data);
        // The data element counts only if its name attribute is "id" and it holds text; otherwise
        // the group is skipped.
        if (data == nullptr || !IsKeyword(data->GetAttribute(u"name"), u"id") || text == nullptr) {
            return true;
        }
        // EISA ids still need their prefix from MakeHardwareId, while SCSI and PNP ids are stored
        // exactly as written.
        if (eisa) {
            settings.supportedHardwareIds.push_back(MakeHardwareId(CStr(text)));
        } else if (scsi) {
            settings.scsiIds.push_back(CStr(text));
        } else {
            settings.supportedHardwareIds.push_back(CStr(text));
        }
        return true;
    });
}

void ReadOperatingSystems(const CVlmXMLReader& reader, CVlmXMLNode* prerequisites,
                          ComponentPackageSettings& settings) {
    CVlmXMLNode* systems = reader.FindChild(prerequisites, u"supported_operating_systems");
    CVlmXMLNode* first =
        systems == nullptr ? nullptr : reader.FindChild(systems, u"supported_operating_system");
    WalkFrom(first, [&](CVlmXMLNode* node) {
        if (!NameIs(node, u"supported_operating_system")) {
            return true;
        }
        SupportedOsRecord record;
        if (const char16_t* platform = node->GetAttribute(u"platform")) {
            CopyFixed(record.platform, platform); // longer names are cut at 63 units
        }
        const char16_t* major = node->GetAttribute(u"major");
        const char16_t* minor = node->GetAttribute(u"minor");
        const char16_t* sr = node->GetAttribute(u"sr");
        // -1 records that the attribute was absent. That differs from 0, which ParseDecimal
        // returns for a text without digits.
        record.major = major == nullptr ? -1 : ParseDecimal(major);
        record.minor = minor == nullptr ? -1 : ParseDecimal(minor);
        record.minimumServicePack = sr == nullptr ? -1 : ParseDecimal(sr);
        const char16_t* edition = node->GetAttribute(u"edition");
        // A missing edition sets the low 16 bits of the mask, whereas a name EditionMaskOf does
        // not know gives 0.
        record.editionMask = edition == nullptr ? 0xFFFF : EditionMaskOf(edition);
        settings.supportedOperatingSystems.push_back(record);
        return true;
    });
}

} // namespace

// Skips leading space, takes one optional sign and stops at the first unit that is not a digit: "
// -12kb" gives -12. A null text, or one with no digits, gives 0.
int32_t ParseDecimal(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    std::size_t i = 0;
    while (IsSpaceUnit(text[i])) {
        ++i;
    }
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    // Unsigned arithmetic wraps on overflow where signed arithmetic would be undefined:
    // "4294967297" comes out as 1. A negative number is formed as 0 - value and converted at the
    // end.
    uint32_t value = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

CStr ExpandEnvironment(const CStr& text) {
    char16_t buffer[260] = {0};
    // The count returned includes the terminator, so 260 still fits. A larger number is the size
    // required, and 0 means failure.
    Platform::DWORD done = Platform::ExpandEnvironmentStringsW(text.GetText(), buffer, 260);
    if (done == 0 || done > 260) {
        // Too long for the 260-unit buffer: the expansion is cut to fit.
        std::vector<char16_t> whole(done == 0 ? 1 : done, 0);
        // After a failure the vector holds a single zero, so the result is an empty text and not
        // the unexpanded input.
        if (done != 0) {
            Platform::ExpandEnvironmentStringsW(text.GetText(), whole.data(), done);
        }
        // 259 units is what the fixed buffer could have held beside its terminator; an expansion
        // of 300 units loses its last 41.
        CStr cut(std::u16string(whole.data()).substr(0, 259));
        return cut;
    }
    return CStr(buffer);
}

// The number of digits alone selects the form. "PNP0303" has 7 and becomes "*PNP0303", while
// "11112222" has 8 and becomes "PCI\VEN_1111&DEV_2222". A length other than 7, 8 or 16 gives an
// empty id, not an error.
CStr MakeHardwareId(const CStr& digits) {
    std::u16string id;
    if (digits.size() == 7) {
        id = u"*" + digits;
    } else if (digits.size() == 8) {
        id = u"PCI\\VEN_" + digits.substr(0, 4) + u"&DEV_" + digits.substr(4, 4);
    } else if (digits.size() == 16) {
        // SUBSYS wants the subsystem device before its vendor, so the last two groups change
        // places: "1111222233334444" ends in "&SUBSYS_44443333".
        id = u"PCI\\VEN_" + digits.substr(0, 4) + u"&DEV_" + digits.substr(4, 4) + u"&SUBSYS_" +
             digits.substr(12, 4) + digits.substr(8, 4);
    }
    return CStr(id);
}

uint32_t EditionMaskOf(const char16_t* edition) {
    if (edition == nullptr) {
        return 0xFFFF;
    }
    CStr name(edition);
    // The table is written in lower case and compared exactly, so the name has to be lowered
    // first.
    name.MakeLower();
    // Combined names carry the bits their parts have in common: "srvr" 0xFF05 and "r2" 0xFF0C
    // share 0xFF04, the mask of "r2srvr". A new row should keep to this scheme.
    static const struct {
        const char16_t* name;
        uint32_t mask;
    } table[] = {
        {u"", 0xFFFF},         {u"srvr", 0xFF05},     {u"core", 0xFF0A},     {u"r2", 0xFF0C},
        {u"r2srvr", 0xFF04},   {u"r2core", 0xFF08},   {u"dc", 0x040F},       {u"dcsrvr", 0x0405},
        {u"dccore", 0x040A},   {u"dcr2", 0x040C},     {u"dcr2srvr", 0x0404}, {u"dcr2core", 0x0408},
        {u"sbs", 0x0205},      {u"sbsr2", 0x0204},
    };
    for (const auto& row : table) {
        if (name == row.name) {
            return row.mask;
        }
    }
    // An unknown name gives a mask with no bits, the opposite of the empty name, which sets the
    // low 16.
    return 0;
}

// The pattern has no folder, so the current directory is searched. The first file that parses and
// has a vlm_package element wins; with several candidates the order of the directory listing
// decides.
int FindPackageFile(char16_t* buffer, std::size_t length) {
    Platform::WIN32_FIND_DATAW found;
    Platform::HANDLE find = Platform::FindFirstFileW(u"vk*.xml", &found);
    if (find == Platform::INVALID_HANDLE_VALUE) {
        return 0;
    }
    int result = 0;
    do {
        // In a do-while loop, continue jumps to the condition, so the next file is still fetched.
        if (found.dwFileAttributes & Platform::FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        CVlmXMLReader reader;
        if (reader.Open(found.cFileName) != CVlmXMLReader::Parsed ||
            reader.FindChild(nullptr, u"vlm_package") == nullptr) {
            continue;
        }
        // A null buffer turns the call into a test for presence. A name that is too long is cut,
        // and the result is still 1.
        if (buffer != nullptr && length > 0) {
            std::u16string name(found.cFileName);
            std::size_t count = std::min(name.size(), length - 1);
            std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(count), buffer);
            buffer[count] = 0;
        }
        result = 1;
        break;
    } while (Platform::FindNextFileW(find, &found));
    // Both the break and the end of the listing lead here, so the search handle is released on
    // either path.
    Platform::FindClose(find);
    return result;
}

void ReadPackageSettings(const CVlmXMLReader& reader, ComponentPackageSettings& settings) {
    CVlmXMLNode* package = reader.FindChild(nullptr, u"vlm_package");
    if (package == nullptr) {
        return;
    }
    if (const char16_t* fileName = ElementText(reader.FindChild(package, u"filename"))) {
        // The last four units are dropped as an extension without being looked at: "abc.exe" gives
        // "abc", and a name of fewer than four units becomes empty. The limit of 127 applies
        // first, so a longer name keeps 123 units.
        std::u16string name = std::u16string(fileName).substr(0, 127);
        name.resize(name.size() >= 4 ? name.size() - 4 : 0);
        CopyFixed(settings.packageFileName, name);
    }
    ReadExpectedPath(reader, package, settings);

    CVlmXMLNode* installation = reader.FindChild(package, u"installation");
    CVlmXMLNode* install = installation ? reader.FindChild(installation, u"install") : nullptr;
    if (install != nullptr) {
        CVlmXMLNode* caps = reader.FindChild(install, u"install_caps");
        // A missing attribute keeps the earlier value, but one that is present with a text other
        // than "yes" sets 0. The reboot value below follows the same rule.
        if (const char16_t* silent = caps ? caps->GetAttribute(u"silent") : nullptr) {
            settings.silent = IsKeyword(silent, u"yes") ? 1 : 0;
        }
        CVlmXMLNode* reboot = reader.FindChild(install, u"reboot_required");
        if (const char16_t* value = reboot ? reboot->GetAttribute(u"value") : nullptr) {
            settings.rebootRequired = IsKeyword(value, u"yes") ? 1 : 0;
        }
    }

    CVlmXMLNode* prerequisites = reader.FindChild(package, u"prerequisites");
    // Leaves early, so whatever does not depend on prerequisites has to be read above this point.
    if (prerequisites == nullptr) {
        return;
    }
    CVlmXMLNode* disk = reader.FindChild(prerequisites, u"required_diskspace");
    if (const char16_t* size = disk ? disk->GetAttribute(u"size_kb") : nullptr) {
        // The cast undoes ParseDecimal's signed result: "3000000000" passes through a negative
        // number and arrives here intact.
        settings.requiredDiskSpaceKb = static_cast<uint32_t>(ParseDecimal(size));
    }
    ReadDevices(reader, prerequisites, settings);
    ReadOperatingSystems(reader, prerequisites, settings);
}

// Returns 4 for a null name, 3 when the vlm_install element is missing and 0 on success. If the
// file does not parse, the reader's own status is passed on.
int ParseInstallFile(const char16_t* fileName, ComponentPackageSettings& settings) {
    if (fileName == nullptr) {
        return 4;
    }
    CVlmXMLReader reader;
    int opened = reader.Open(fileName);
    if (opened != CVlmXMLReader::Parsed) {
        return opened;
    }
    CVlmXMLNode* install = reader.FindChild(nullptr, u"vlm_install");
    if (install == nullptr) {
        return 3;
    }
    Platform::OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // A failed version query counts as version 0, which selects the general inf_file element.
    Platform::DWORD major = Platform::GetVersionExW(&version) ? version.dwMajorVersion : 0;
    CVlmXMLNode* information = reader.FindChild(install, u"inf_information");
    if (information != nullptr) {
        const char16_t* chosen = major == 4 ? u"inf_file_nt4" : major == 5 ? u"inf_file_nt5" : u"inf_file";
        CVlmXMLNode* inf = reader.FindChild(information, chosen);
        // The element for version 4 or 5 is optional; without it the general one is used.
        if (inf == nullptr) {
            inf = reader.FindChild(information, u"inf_file");
        }
        if (inf != nullptr) {
            if (const char16_t* name = inf->GetAttribute(u"filename")) {
                settings.infFileName = name;
            }
            const char16_t* type = inf->GetAttribute(u"type");
            // A type that is neither of these two leaves infType as it was.
            if (IsKeyword(type, u"LEGACY")) {
                settings.infType = InfTypeLegacy;
            } else if (IsKeyword(type, u"PNP")) {
                settings.infType = InfTypePnp;
            }
            if (const char16_t* section = inf->GetAttribute(u"section")) {
                settings.infSection = section;
            }
            if (const char16_t* service = inf->GetAttribute(u"service_name")) {
                settings.serviceName = service;
            }
        }
    }
    CVlmXMLNode* shellGroup = reader.FindChild(install, u"ShellExecute");
    CVlmXMLNode* shell = shellGroup ? reader.FindChild(shellGroup, u"ShellExecute_Info") : nullptr;
    if (shell != nullptr) {
        if (const char16_t* file = shell->GetAttribute(u"file")) {
            // Two limits apply: expansion stops at 259 units, then CopyFixed cuts to the size of
            // the member.
            CopyFixed(settings.shellExecuteFile, ExpandEnvironment(CStr(file)));
        }
        if (const char16_t* folder = shell->GetAttribute(u"DefaultDir")) {
            CopyFixed(settings.shellExecuteDirectory, ExpandEnvironment(CStr(folder)));
        }
    }
    // Missing INF or shell information is not an error, so 0 does not mean that those settings
    // were filled.
    return 0;
}

// Models are appended, and entries already in the list stay. The result is 1 once the file has
// parsed, even if it names no model.
int ReadDependencyModels(const char16_t* fileName, std::vector<CStr>& models) {
    CVlmXMLReader reader;
    if (fileName == nullptr || reader.Open(fileName) != CVlmXMLReader::Parsed) {
        return 0;
    }
    CVlmXMLNode* top = reader.FindChild(nullptr, u"componentdependencies");
    CVlmXMLNode* hardware = top ? reader.FindChild(top, u"dependent_hardware") : nullptr;
    CVlmXMLNode* platforms = hardware ? reader.FindChild(hardware, u"platforms") : nullptr;
    CVlmXMLNode* first = platforms ? reader.FindChild(platforms, u"platform") : nullptr;
    // There is no filter by name: any sibling from the first platform element onwards counts if it
    // has a model attribute.
    WalkFrom(first, [&](CVlmXMLNode* node) {
        if (const char16_t* model = node->GetAttribute(u"model")) {
            models.push_back(CStr(model)); // an element without a model adds nothing
        }
        return true;
    });
    return 1;
}

namespace {

// The chosen <xlate> element of name or description in a language.
CVlmXMLNode* Translation(const CVlmXMLReader* reader, const char16_t* group,
                         const char16_t* element, const char16_t* language) {
    if (reader == nullptr) {
        return nullptr;
    }
    CVlmXMLNode* package = reader->FindChild(nullptr, u"vlm_package");
    CVlmXMLNode* parent = package ? reader->FindChild(package, group) : nullptr;
    if (parent == nullptr) {
        return nullptr;
    }
    // The requested language is tried first and English second. If neither is present the result
    // is null, and the getters below turn that into 0.
    CVlmXMLNode* chosen =
        language != nullptr ? reader->FindChild(parent, element, u"lang", language) : nullptr;
    return chosen != nullptr ? chosen : reader->FindChild(parent, element, u"lang", u"en");
}

} // namespace

// Null passes through the whole chain, so a missing reader, element or text ends as 0 in
// CopyIfFits with the buffer unchanged.
int GetPackageName(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length,
                   const char16_t* language) {
    return CopyIfFits(ElementText(Translation(reader, u"name", u"name_xlate", language)), buffer,
                      length);
}

int GetPackageDescription(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length,
                          const char16_t* language) {
    CVlmXMLNode* chosen = Translation(reader, u"description", u"description_xlate", language);
    // Looks for a child named "#CDATA", where GetPackageName goes by the first child, so a
    // description without such a child gives 0.
    CVlmXMLNode* cdata = chosen ? chosen->FindChild(u"#CDATA") : nullptr;
    return CopyIfFits(cdata ? cdata->GetText() : nullptr, buffer, length);
}

int GetPackageVersion(const CVlmXMLReader* reader, char16_t* buffer, std::size_t length) {
    if (reader == nullptr) {
        return 0;
    }
    CVlmXMLNode* package = reader->FindChild(nullptr, u"vlm_package");
    CVlmXMLNode* version = package ? reader->FindChild(package, u"version") : nullptr;
    const char16_t* value = version ? version->GetAttribute(u"value") : nullptr;
    // An empty version counts as missing. Without this check CopyIfFits would copy the empty text
    // and report 1.
    if (value == nullptr || value[0] == 0) {
        return 0;
    }
    return CopyIfFits(value, buffer, length);
}

} // namespace Framework
