/*
 * Reads INF files and manages sets of devices in the manner of the Windows setup API, on top of
 * the registry and service calls. ParseInf turns a file into sections of lines behind a handle; a
 * context then addresses a line by two indexes, and the install calls walk the lines to write
 * registry values or to create and delete services. A device set owns its devices, and the
 * caller's SP_DEVINFO_DATA carries an index into it. The class installer is a script: its calls
 * are recorded in a state under one mutex, which the Os functions fill, read and reset.
 */
#include "platform/os/setupapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/devices/cfgmgr.h"
#include "platform/devices/handle.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"

namespace Platform {

namespace {

// ---------------------------------------------------------------- INF files

struct InfLine {
    std::u16string key;
    // Kept apart from the key's text because a line such as "= x" has a key that is empty. For "a
    // = b, c" the key is a and the fields are b and c; for "b, c" there are only the two fields.
    bool hasKey = false;
    std::vector<std::u16string> fields;
};

// Lines stay in file order, which the install calls and the line contexts rely on.
struct InfSection {
    std::u16string name;
    std::vector<InfLine> lines;
};

// Contexts hold indexes into these vectors; nothing changes them after ParseInf, so an index stays
// good while the handle is open.
struct InfFile {
    std::vector<InfSection> sections;
};

std::u16string Trim(const std::u16string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) {
        ++begin;
    }
    // A carriage return is taken off at the end only: lines are split at the line feed, so CRLF
    // leaves it there. The bound on `begin` makes text of blanks alone come out empty.
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t' ||
                           text[end - 1] == u'\r')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The file's text: UTF-16 little-endian with its byte-order mark, else UTF-8.
bool ReadText(const std::u16string& fileName, std::u16string& text) {
    FILE* file = std::fopen(MapOsPath(fileName).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string bytes;
    char block[4096];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
        bytes.append(block, count);
    }
    std::fclose(file);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.clear();
        // Starts behind the mark and joins low byte and high byte: 41 00 gives U+0041. The bound i
        // + 1 drops an odd last byte.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        return true;
    }
    // Left in, the mark would become the first character, and a header on the first line would no
    // longer begin with a bracket.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    text = WidenText(bytes);
    return true;
}

// Splits at separators outside double quotes; quotes are removed, "" inside
// quotes stands for one quote.
std::vector<std::u16string> SplitFields(const std::u16string& text) {
    // The text  x, " y, z " , ""  gives three fields: x, then y, z with its outer blanks kept,
    // then an empty one. Quoted text keeps its blanks and commas; unquoted text is trimmed.
    std::vector<std::u16string> fields;
    std::u16string current;
    bool quoted = false;
    // Set once the current field has had a quote; its text is then taken as it stands instead of
    // being trimmed.
    bool sawQuote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
                current += u'"';
                ++i;
            } else {
                if (!sawQuote && Trim(current).empty()) {
                    current.clear(); // blanks before the opening quote
                }
                quoted = !quoted;
                sawQuote = true;
            }
        } else if (!quoted && sawQuote && (c == u' ' || c == u'\t')) {
            // blanks after a closing quote
        } else if (c == u',' && !quoted) {
            fields.push_back(sawQuote ? current : Trim(current));
            current.clear();
            sawQuote = false;
        } else {
            current += c;
        }
    }
    // The last field has no separator behind it, so it is added here. Empty text therefore gives
    // one empty field, not none, and "a," gives a and an empty one.
    fields.push_back(sawQuote ? current : Trim(current));
    return fields;
}

// Position of the first unquoted `what`, or npos.
std::size_t FindUnquoted(const std::u16string& text, char16_t what) {
    // A doubled quote flips the state twice and so leaves it unchanged, which agrees with how
    // SplitFields reads it.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            quoted = !quoted;
        } else if (text[i] == what && !quoted) {
            return i;
        }
    }
    return std::u16string::npos;
}

// Compares without regard to case. The pointer leads into the vector, so it holds only until
// another section is added.
InfSection* FindSection(InfFile& inf, const std::u16string& name) {
    for (InfSection& section : inf.sections) {
        if (EqualNoCase(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

// Replaces %name% by the first field of that key in the Strings section. With Dev = "Port", the
// text "%Dev% 100%%" becomes "Port 100%". An unknown name stays with its percent signs, and the
// inserted text is not searched again.
std::u16string Substitute(const std::u16string& text, InfFile& inf) {
    InfSection* strings = FindSection(inf, u"Strings");
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += text[i];
            continue;
        }
        std::size_t close = text.find(u'%', i + 1);
        // A percent sign without a partner is ordinary text, and so is the rest of the line.
        if (close == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        std::u16string name = text.substr(i + 1, close - i - 1);
        bool replaced = false;
        if (name.empty()) {
            out += u'%';
            replaced = true;
        } else if (strings != nullptr) {
            for (const InfLine& line : strings->lines) {
                if (line.hasKey && EqualNoCase(line.key, name) && !line.fields.empty()) {
                    out += line.fields[0];
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text.substr(i, close - i + 1);
        }
        // Moves to the closing percent sign; the loop's own step then passes it.
        i = close;
    }
    return out;
}

// Works in two passes: lines are first sorted into sections, then string names are replaced, since
// Strings may stand anywhere in the file. It fails only when the file cannot be read; text it
// cannot place is skipped.
bool ParseInf(const std::u16string& fileName, InfFile& inf) {
    std::u16string text;
    if (!ReadText(fileName, text)) {
        return false;
    }
    // Looked up afresh at each header, because adding a section may move the others in memory.
    InfSection* current = nullptr;
    std::u16string pending;
    std::size_t start = 0;
    // The bound includes the size so that a last line without a line feed is read too. For "a" and
    // "b" parted by one line feed, start goes 0, 2, 4 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        std::u16string raw = text.substr(start, end == std::u16string::npos ? std::u16string::npos
                                                                             : end - start);
        start = end == std::u16string::npos ? text.size() + 1 : end + 1;
        // Comments go first, so a backslash in front of one still continues the line, while a
        // semicolon inside quotes stays.
        std::size_t comment = FindUnquoted(raw, u';');
        if (comment != std::u16string::npos) {
            raw.erase(comment);
        }
        std::u16string line = Trim(raw);
        // The blanks before the backslash are kept: "a, \\" followed by "b" is read as "a, b".
        if (!line.empty() && line.back() == u'\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = Trim(pending + line);
        pending.clear();
        if (line.empty()) {
            continue;
        }
        // Text behind the closing bracket is ignored, and without one the rest of the line is the
        // name.
        if (line[0] == u'[') {
            std::size_t close = line.find(u']');
            std::u16string name = Trim(line.substr(1, close == std::u16string::npos
                                                          ? std::u16string::npos
                                                          : close - 1));
            // A section that occurs again goes on filling the first of that name, so each name is
            // found once and with all its lines.
            current = FindSection(inf, name);
            if (current == nullptr) {
                inf.sections.push_back(InfSection{name, {}});
                current = &inf.sections.back();
            }
            continue;
        }
        if (current == nullptr) {
            continue; // text before the first section
        }
        InfLine entry;
        // Only the first equals sign outside quotes splits the line: "a=b=c" has the key a and the
        // one field b=c.
        std::size_t equals = FindUnquoted(line, u'=');
        if (equals != std::u16string::npos) {
            // Splitting the key as fields is what takes quotes and blanks off it; only its first
            // field is used.
            std::vector<std::u16string> key = SplitFields(line.substr(0, equals));
            entry.key = key.empty() ? std::u16string() : key[0];
            entry.hasKey = true;
            entry.fields = SplitFields(line.substr(equals + 1));
        } else {
            entry.fields = SplitFields(line);
        }
        current->lines.push_back(entry);
    }
    // String substitution once every section is known.
    for (InfSection& section : inf.sections) {
        // The strings themselves stay as written, so they do not change while the other sections
        // are being filled from them.
        if (EqualNoCase(section.name, u"Strings")) {
            continue;
        }
        for (InfLine& line : section.lines) {
            line.key = Substitute(line.key, inf);
            for (std::u16string& field : line.fields) {
                field = Substitute(field, inf);
            }
        }
    }
    return true;
}

// Holds the parsed file by value, so the sections and lines found through it belong to the handle
// and are not freed by anyone else.
class InfHandle : public HandleObject {
public:
    InfFile inf;
};

// Null for a handle object of another kind too. No last error is set, since the callers report the
// failure in different ways.
InfFile* LookupInf(HINF handle) {
    InfHandle* object = dynamic_cast<InfHandle*>(LookupHandle(handle));
    return object == nullptr ? nullptr : &object->inf;
}

// The named section; null with the last error set when there is none.
InfSection* SectionOf(InfFile* inf, const WCHAR* section) {
    // Accepts a null `inf`, so the install calls can pass the result of LookupInf on without
    // testing it.
    if (inf == nullptr || section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InfSection* found = FindSection(*inf, WideFrom(section));
    if (found == nullptr) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
    }
    return found;
}

// A context is a plain structure in the caller's hands, so both indexes are checked on each use,
// the section before its lines are looked at.
const InfLine* LineOf(const INFCONTEXT* context) {
    if (context == nullptr) {
        return nullptr;
    }
    InfFile* inf = LookupInf(context->Inf);
    if (inf == nullptr || context->Section >= inf->sections.size() ||
        context->Line >= inf->sections[context->Section].lines.size()) {
        return nullptr;
    }
    return &inf->sections[context->Section].lines[context->Line];
}

// Lets a call that returns BOOL set its error and fail in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// The whole text must be a number, so "3 x" fails. Only a 0x prefix selects base 16: "0x10" is 16,
// "010" is 10. Empty text leaves `value` as it was, but other text that fails may already have
// changed it.
bool ParseInteger(const std::u16string& text, long long& value) {
    std::string narrow = NarrowText(Trim(text));
    if (narrow.empty()) {
        return false;
    }
    char* end = nullptr;
    bool hex = narrow.size() > 2 && narrow[0] == '0' && (narrow[1] == 'x' || narrow[1] == 'X');
    value = std::strtoll(narrow.c_str(), &end, hex ? 16 : 10);
    return end != nullptr && *end == 0 && end != narrow.c_str();
}

// The line's fields from `first` on, as the registry and service
// directives read them.
std::u16string Field(const InfLine& line, std::size_t index) {
    // A field that is missing reads as empty text, so short lines need no test by the caller.
    return index < line.fields.size() ? line.fields[index] : std::u16string();
}

// ------------------------------------------------------------ device sets

struct Device {
    GUID classGuid;
    std::u16string instanceId;
    std::vector<std::u16string> hardwareIds;
    bool present = false;
    // True for devices found on the machine or opened from the registry, and after
    // SetupDiRegisterDeviceInfo; SetupDiRemoveDevice clears it. The class installer refuses a
    // device without it.
    bool registered = false;
    SP_DEVINSTALL_PARAMS_W params;
    std::vector<SP_DRVINFO_DATA_W> drivers;
    bool driversBuilt = false;
    // Index into `drivers`, or -1 until SetupDiSetSelectedDriverW is called.
    int selected = -1;
};

// Devices are held by pointer, so a Device stays where it is when the vector grows. None is taken
// out while the set lives, because callers keep indexes into it.
class DeviceSet : public HandleObject {
public:
    // When set, SetupDiCreateDeviceInfoW accepts devices of `classGuid` alone; otherwise it takes
    // a device of another class too.
    bool hasClass = false;
    GUID classGuid{};
    std::vector<std::unique_ptr<Device>> devices;
};

// Plain description from which SetupDiGetClassDevsW makes new Device objects, so install
// parameters changed in one set do not show in another.
struct PresentDevice {
    GUID classGuid;
    std::u16string instanceId;
    std::vector<std::u16string> hardwareIds;
};

// Guarded by `lock`. Code that needs the script for more than one value copies it first, so the
// lock is not held during registry work.
struct SetupState {
    std::mutex lock;
    std::vector<PresentDevice> devices;
    std::vector<std::pair<std::u16string, GUID>> classes;
    Os::ClassInstallerScript script;
    std::vector<Os::ClassInstallerCall> calls;
    std::vector<std::u16string> removed;
};

SetupState& State() {
    static SetupState state;
    return state;
}

const GUID scsiAdapterClass = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

GUID MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    GUID guid;
    guid.Data1 = a;
    guid.Data2 = b;
    guid.Data3 = c;
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are written as one number, highest byte first: for
        // 0xBFC108002BE10318, i = 0 shifts by 56 and takes BF, i = 7 shifts by 0 and takes 18.
        guid.Data4[i] = static_cast<uint8_t>(d >> (56 - 8 * i));
    }
    return guid;
}

// Names known without AddSetupClass. The table is built at the first call and constant afterwards,
// so it is read without the lock.
const std::vector<std::pair<std::u16string, GUID>>& BuiltInClasses() {
    static const std::vector<std::pair<std::u16string, GUID>> classes = {
        {u"SCSIAdapter", scsiAdapterClass},
        {u"Net", MakeGuid(0x4D36E972, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"HDC", MakeGuid(0x4D36E96A, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"Display", MakeGuid(0x4D36E968, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"System", MakeGuid(0x4D36E97D, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"Ports", MakeGuid(0x4D36E978, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"MultiFunction", MakeGuid(0x4D36E971, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"USB", MakeGuid(0x36FC9E60, 0xC465, 0x11CF, 0x8056444553540000ull)},
        {u"1394", MakeGuid(0x6BDD1FC1, 0x810F, 0x11D0, 0xBEC708002BE2092Full)},
        {u"Adapter", MakeGuid(0x4D36E964, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"Computer", MakeGuid(0x4D36E966, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"FDC", MakeGuid(0x4D36E969, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"Infiniband", MakeGuid(0x30EF7132, 0xD858, 0x4A0C, 0xAC24B9028A5CCA3Full)},
        {u"MTD", MakeGuid(0x4D36E970, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"NoDriver", MakeGuid(0x4D36E976, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
        {u"Processor", MakeGuid(0x50127DC3, 0x0F36, 0x415E, 0xA6CC4CB3BE910B65ull)},
        {u"Unknown", MakeGuid(0x4D36E97E, 0xE325, 0x11CE, 0xBFC108002BE10318ull)},
    };
    return classes;
}

// The machine's adapters: the storage-port nodes of the device tree.
std::vector<PresentDevice> MachineAdapters() {
    // Asks for the length, then for the list. When either call fails the result is empty, the same
    // as for a machine without adapters.
    std::vector<PresentDevice> adapters;
    ULONG length = 0;
    if (CM_Get_Device_Interface_List_SizeW(&length, &GUID_DEVINTERFACE_STORAGEPORT, nullptr,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
        length == 0) {
        return adapters;
    }
    std::vector<WCHAR> list(length, 0);
    if (CM_Get_Device_Interface_ListW(&GUID_DEVINTERFACE_STORAGEPORT, nullptr, list.data(), length,
                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS) {
        return adapters;
    }
    // The list is a row of null-ended strings closed by an empty one. With "ab" and "c" in it,
    // `at` goes 0, 3, 5 and stops at the closing null.
    for (std::size_t at = 0; at < list.size() && list[at] != 0;) {
        std::u16string path(list.data() + at);
        at += path.size() + 1;
        PresentDevice device;
        device.classGuid = scsiAdapterClass;
        // Calls twice, first without a buffer for the size. A size still 0 after that means there
        // is nothing to read, and it alone decides, so the first call's result is not tested.
        auto readProperty = [&](const DEVPROPKEY& key, std::vector<uint8_t>& bytes) {
            ULONG size = 0;
            DEVPROPTYPE type = 0;
            CM_Get_Device_Interface_PropertyW(path.c_str(), &key, &type, nullptr, &size, 0);
            if (size == 0) {
                return false;
            }
            bytes.assign(size, 0);
            return CM_Get_Device_Interface_PropertyW(path.c_str(), &key, &type, bytes.data(), &size,
                                                     0) == CR_SUCCESS;
        };
        std::vector<uint8_t> bytes;
        if (readProperty(DEVPKEY_Device_InstanceId, bytes)) {
            // The property is raw bytes, low byte first; reading ends at the string's null or
            // before an odd last byte.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
                if (c == 0) {
                    break;
                }
                device.instanceId += c;
            }
        }
        if (readProperty(DEVPKEY_Device_HardwareIds, bytes)) {
            std::u16string id;
            // A null ends an id, and a null with no id collected ends the list: the bytes of "A",
            // null, "B", null, null give the ids A and B.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
                if (c != 0) {
                    id += c;
                } else if (id.empty()) {
                    break;
                } else {
                    device.hardwareIds.push_back(id);
                    id.clear();
                }
            }
        }
        // An adapter is listed even when a property could not be read; that field is then empty.
        adapters.push_back(device);
    }
    return adapters;
}

DeviceSet* LookupSet(HDEVINFO handle) {
    return dynamic_cast<DeviceSet*>(LookupHandle(handle));
}

// `Reserved` is the index that FillData stored; DevInst is not looked at. The data must come from
// this same set, since the index says nothing about which set it belongs to.
Device* LookupDevice(HDEVINFO handle, const SP_DEVINFO_DATA* data) {
    DeviceSet* set = LookupSet(handle);
    if (set == nullptr || data == nullptr || data->Reserved >= set->devices.size()) {
        return nullptr;
    }
    return set->devices[data->Reserved].get();
}

void FillData(const DeviceSet& set, std::size_t index, SP_DEVINFO_DATA* data) {
    if (data != nullptr) {
        data->ClassGuid = set.devices[index]->classGuid;
        // Counted from 1, so the first device does not get 0. The index from 0 goes into
        // `Reserved`, where LookupDevice reads it.
        data->DevInst = static_cast<DWORD>(index + 1);
        data->Reserved = index;
    }
}

// Starts out neither present nor registered and with no driver selected; the caller sets what
// holds for its device.
std::unique_ptr<Device> NewDevice(const GUID& guid, const std::u16string& instanceId) {
    std::unique_ptr<Device> device(new Device());
    device->classGuid = guid;
    device->instanceId = instanceId;
    std::memset(&device->params, 0, sizeof(device->params));
    // SetupDiGetDeviceInstallParamsW copies this out, so the structure it fills passes the size
    // test when the caller hands it back to the setter.
    device->params.cbSize = sizeof(SP_DEVINSTALL_PARAMS_W);
    return device;
}

// Whether this key exists decides if an instance id is taken, can be opened or can be removed.
std::string EnumKey(const std::u16string& instanceId) {
    return "SYSTEM\\CurrentControlSet\\Enum\\" + NarrowText(instanceId);
}

// Changes the letters a to z only; other characters stay as they are.
std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return text;
}

// The calls that return a set signal failure by INVALID_HANDLE_VALUE, so Fail with its 0 does not
// serve for them.
HDEVINFO InvalidSet(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// AddReg / DelReg lines of one registry section.
bool RunRegistrySection(InfFile& inf, const std::u16string& name, bool add, HKEY relative) {
    // A line reads root, subkey, value name, flags, data: "HKLM, Software\\X, Count, 0x10001, 5"
    // stores the DWORD 5. The first bad line ends the run, and what earlier lines wrote stays.
    InfSection* section = FindSection(inf, name);
    if (section == nullptr) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return false;
    }
    for (const InfLine& line : section->lines) {
        std::vector<std::u16string> fields;
        // The parser splits a line at an equals sign outside quotes; the part before it is put
        // back in front, so the root is still field 0.
        if (line.hasKey) {
            fields.push_back(line.key);
        }
        fields.insert(fields.end(), line.fields.begin(), line.fields.end());
        if (fields.empty()) {
            continue;
        }
        std::u16string root = Upper(fields[0]);
        HKEY base;
        if (root == u"HKLM" || root == u"HKEY_LOCAL_MACHINE") {
            base = HKEY_LOCAL_MACHINE;
        } else if (root == u"HKR" && relative != nullptr) {
            base = relative;
        } else {
            SetLastError(ERROR_INVALID_DATA); // only the machine and the relative key
            return false;
        }
        auto at = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::u16string(); };
        std::u16string subKey = at(1);
        std::u16string valueName = at(2);
        // An empty flags field counts as 0 and so writes a plain string.
        long long flags = 0;
        if (!at(3).empty() && !ParseInteger(at(3), flags)) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        HKEY key = nullptr;
        if (!add) {
            // A key that does not open has nothing to delete, so it is passed over and the section
            // goes on. The result of deleting the value is not tested either.
            if (RegOpenKeyExW(base, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
                RegDeleteValueW(key, valueName.c_str());
                RegCloseKey(key);
            }
            continue;
        }
        if (RegCreateKeyExW(base, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // A line with just a root and a subkey creates the key and sets no value.
        if (fields.size() > 2) {
            std::vector<uint8_t> data;
            DWORD type;
            // Appends one string as UTF-16, low byte first, with its null. A multi-string is made
            // by calling it once per field.
            auto text = [&](const std::u16string& value) {
                for (char16_t c : value) {
                    data.push_back(static_cast<uint8_t>(c & 0xFF));
                    data.push_back(static_cast<uint8_t>(c >> 8));
                }
                data.push_back(0);
                data.push_back(0);
            };
            if (flags == 0x10001) {
                long long number = 0;
                ParseInteger(at(4), number);
                type = REG_DWORD;
                for (int i = 0; i < 4; ++i) {
                    // The low byte goes first: 258 is stored as 02 01 00 00. Higher bits than
                    // these 32 are dropped.
                    data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(number) >> (8 * i)));
                }
            } else if (flags == 0x10000) {
                type = REG_MULTI_SZ;
                // Each field from the fifth on is one string of the list.
                for (std::size_t i = 4; i < fields.size(); ++i) {
                    text(fields[i]);
                }
                // This second null closes the list, behind the one that ends the last string.
                data.push_back(0);
                data.push_back(0);
            } else if (flags == 0x20000) {
                type = REG_EXPAND_SZ;
                text(at(4));
            } else if (flags == 1) {
                type = REG_BINARY;
                for (std::size_t i = 4; i < fields.size(); ++i) {
                    long long byte = 0;
                    // The bytes stand in the file as bare hexadecimal digits. The prefix makes
                    // ParseInteger read them so: "1F" becomes 31, where it would fail as a decimal
                    // number.
                    std::u16string hexText = u"0x" + fields[i];
                    ParseInteger(hexText, byte);
                    data.push_back(static_cast<uint8_t>(byte));
                }
            } else {
                type = REG_SZ;
                text(at(4));
            }
            RegSetValueExW(key, valueName.c_str(), 0, type, data.data(),
                           static_cast<DWORD>(data.size()));
        }
        RegCloseKey(key);
    }
    return true;
}

bool InstallService(InfFile& inf, const InfLine& line) {
    // Field 0 is the service's name and field 2 the section that describes it; field 1 is not
    // read. Both must be there before the service manager is opened.
    std::u16string name = Field(line, 0);
    InfSection* install = FindSection(inf, Field(line, 2));
    if (name.empty() || install == nullptr) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return false;
    }
    // An entry that is missing or empty leaves its default here: a kernel driver, started on
    // demand, with error control 1.
    long long type = SERVICE_KERNEL_DRIVER, start = SERVICE_DEMAND_START, errorControl = 1;
    std::u16string binary, display, group;
    for (const InfLine& entry : install->lines) {
        std::u16string value = Field(entry, 0);
        if (EqualNoCase(entry.key, u"ServiceType")) {
            ParseInteger(value, type);
        } else if (EqualNoCase(entry.key, u"StartType")) {
            ParseInteger(value, start);
        } else if (EqualNoCase(entry.key, u"ErrorControl")) {
            ParseInteger(value, errorControl);
        } else if (EqualNoCase(entry.key, u"ServiceBinary")) {
            binary = value;
        } else if (EqualNoCase(entry.key, u"DisplayName")) {
            display = value;
        } else if (EqualNoCase(entry.key, u"LoadOrderGroup")) {
            group = value;
        }
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        return false;
    }
    // The service's own name serves as display name when none is given. An empty group is passed
    // as null, so no group value is written.
    SC_HANDLE service = CreateServiceW(
        manager, name.c_str(), display.empty() ? name.c_str() : display.c_str(), SERVICE_ALL_ACCESS,
        static_cast<DWORD>(type), static_cast<DWORD>(start), static_cast<DWORD>(errorControl),
        binary.c_str(), group.empty() ? nullptr : group.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Kept before the handles are closed and set again after, because closing may change the last
    // error and the caller needs the one from the creation.
    DWORD error = GetLastError();
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    SetLastError(error);
    return service != nullptr;
}

bool RemoveService(const std::u16string& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        return false;
    }
    // A service that does not open counts as removed, so deleting one that was never installed
    // succeeds.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    bool good = true;
    if (service != nullptr) {
        good = DeleteService(service) != 0;
        // Closing right after the deletion matters: a stopped service with no other handle goes at
        // this point.
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return good;
}

} // namespace

// ------------------------------------------------------------ INF reading

HINF SetupOpenInfFileW(const WCHAR* fileName, const WCHAR*, DWORD style, UINT* errorLine) {
    // No other number is ever stored here, since ParseInf does not report bad lines.
    if (errorLine != nullptr) {
        *errorLine = 0;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Owned here until MakeHandle takes it, so the failing returns below free the parsed file.
    std::unique_ptr<InfHandle> handle(new InfHandle());
    if (!ParseInf(WideFrom(fileName), handle->inf)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // This style asks for a Signature in the Version section that begins with a dollar sign, as
    // "$Windows NT$" does. Only the first character is compared.
    if (style & INF_STYLE_WIN4) {
        InfSection* version = FindSection(handle->inf, u"Version");
        bool signed_ = false;
        if (version != nullptr) {
            for (const InfLine& line : version->lines) {
                if (EqualNoCase(line.key, u"Signature") && !line.fields.empty() &&
                    !line.fields[0].empty() && line.fields[0][0] == u'$') {
                    signed_ = true;
                }
            }
        }
        if (!signed_) {
            SetLastError(ERROR_WRONG_INF_STYLE);
            return INVALID_HANDLE_VALUE;
        }
    }
    return MakeHandle(handle.release());
}

// Closes INF handles only; for a handle of another kind it does nothing and reports nothing.
void SetupCloseInfFile(HINF inf) {
    if (LookupInf(inf) != nullptr) {
        CloseHandle(inf);
    }
}

BOOL SetupFindFirstLineW(HINF handle, const WCHAR* section, const WCHAR* key, INFCONTEXT* context) {
    InfFile* inf = LookupInf(handle);
    if (inf == nullptr || section == nullptr || context == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    for (std::size_t s = 0; s < inf->sections.size(); ++s) {
        if (!EqualNoCase(inf->sections[s].name, WideFrom(section))) {
            continue;
        }
        const std::vector<InfLine>& lines = inf->sections[s].lines;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            // A null key matches the first line of the section, with or without a key of its own.
            if (key == nullptr || (lines[l].hasKey && EqualNoCase(lines[l].key, WideFrom(key)))) {
                context->Inf = handle;
                context->CurrentInf = handle;
                context->Section = static_cast<UINT>(s);
                context->Line = static_cast<UINT>(l);
                return 1;
            }
        }
        // Sections of one name were joined by ParseInf, so no later section can match and the
        // search ends here.
        return Fail(ERROR_LINE_NOT_FOUND);
    }
    return Fail(ERROR_SECTION_NOT_FOUND);
}

// Passing no key makes the next line match whatever it is.
BOOL SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out) {
    return SetupFindNextMatchLineW(in, nullptr, out);
}

BOOL SetupFindNextMatchLineW(const INFCONTEXT* in, const WCHAR* key, INFCONTEXT* out) {
    // LineOf also proves the handle and the section index, so the lines below use both without
    // testing them again.
    if (LineOf(in) == nullptr || out == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    InfFile* inf = LookupInf(in->Inf);
    const std::vector<InfLine>& lines = inf->sections[in->Section].lines;
    // Begins behind the current line and stays in its section. `out` is written only when a line
    // matches, so it may be the same object as `in`, and a failed search leaves it unchanged.
    for (std::size_t l = in->Line + 1; l < lines.size(); ++l) {
        if (key == nullptr || (lines[l].hasKey && EqualNoCase(lines[l].key, WideFrom(key)))) {
            *out = *in;
            out->Line = static_cast<UINT>(l);
            return 1;
        }
    }
    return Fail(ERROR_LINE_NOT_FOUND);
}

BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD index, WCHAR* buffer, DWORD size,
                          DWORD* required) {
    const InfLine* line = LineOf(context);
    // Index 0 stands for the key and the fields count from 1, so an index equal to the number of
    // fields is still valid: in "a = b, c" index 2 is c.
    if (line == nullptr || index > line->fields.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::u16string& text = index == 0 ? line->key : line->fields[index - 1];
    // Set before the size test, so a caller whose buffer is too small learns the size. It counts
    // characters with the terminator: 4 for "abc".
    if (required != nullptr) {
        *required = static_cast<DWORD>(text.size() + 1);
    }
    // Without a buffer the call only asks for the size, and that succeeds.
    if (buffer == nullptr) {
        return 1;
    }
    if (size < text.size() + 1) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return 1;
}

BOOL SetupGetIntField(const INFCONTEXT* context, DWORD index, INT* value) {
    const InfLine* line = LineOf(context);
    if (line == nullptr || value == nullptr || index > line->fields.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    long long number = 0;
    // Uses the same numbering as SetupGetStringFieldW. `value` is written only after the text has
    // proved to be a number.
    if (!ParseInteger(index == 0 ? line->key : line->fields[index - 1], number)) {
        return Fail(ERROR_INVALID_DATA);
    }
    *value = static_cast<INT>(number);
    return 1;
}

// The key is not counted. A bad context gives 0, the same as no fields.
DWORD SetupGetFieldCount(const INFCONTEXT* context) {
    const InfLine* line = LineOf(context);
    return line == nullptr ? 0 : static_cast<DWORD>(line->fields.size());
}

int32_t SetupGetLineCountW(HINF handle, const WCHAR* section) {
    InfFile* inf = LookupInf(handle);
    if (inf == nullptr || section == nullptr) {
        return -1;
    }
    InfSection* found = FindSection(*inf, WideFrom(section));
    // -1 means there is no such section, 0 that it is empty.
    return found == nullptr ? -1 : static_cast<int32_t>(found->lines.size());
}

DWORD GetPrivateProfileSectionNamesW(WCHAR* buffer, DWORD size, const WCHAR* fileName) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = 0;
    // One unit holds only the terminator, so there is no room for a list.
    if (size == 1) {
        return 0;
    }
    InfFile inf;
    if (fileName == nullptr || !ParseInf(WideFrom(fileName), inf)) {
        // Two nulls make an empty list, which a caller can walk like a full one.
        buffer[1 < size ? 1 : 0] = 0;
        return 0;
    }
    std::size_t at = 0;
    for (const InfSection& section : inf.sections) {
        // One unit is kept back for the closing null. With size 5 and the sections A and BC, A
        // fits and at becomes 2; BC would need 5 of the 4 units left for names, so B is copied,
        // units 3 and 4 become null and 3 is returned.
        if (at + section.name.size() + 1 > size - 1) {
            // Cut: as much of the name as fits, then the two terminators. The
            // names before may already fill the buffer to one unit short of
            // its end, leaving no room at all.
            std::size_t room = at < size - 2 ? size - 2 - at : 0;
            std::copy(section.name.begin(), section.name.begin() + static_cast<std::ptrdiff_t>(room),
                      buffer + at);
            buffer[size - 2] = 0;
            buffer[size - 1] = 0;
            return size - 2;
        }
        std::copy(section.name.begin(), section.name.end(), buffer + at);
        at += section.name.size();
        buffer[at++] = 0;
    }
    // Closes the list and is not counted in the result: A and BC in a large enough buffer return
    // 5, two names with their nulls.
    buffer[at] = 0;
    return static_cast<DWORD>(at);
}

BOOL SetupInstallFromInfSectionW(HWND, HINF handle, const WCHAR* section, UINT flags,
                                 HKEY relativeKeyRoot, const WCHAR*, UINT, void*, void*, HDEVINFO,
                                 void*) {
    InfFile* inf = LookupInf(handle);
    InfSection* found = SectionOf(inf, section);
    if (found == nullptr) {
        return 0;
    }
    // Registry work is the only part carried out; with other flags alone the call finds the
    // section and succeeds.
    if (flags & SPINST_REGISTRY) {
        for (const InfLine& line : found->lines) {
            bool add = EqualNoCase(line.key, u"AddReg");
            if (!line.hasKey || (!add && !EqualNoCase(line.key, u"DelReg"))) {
                continue;
            }
            // "AddReg = A, B" names two sections, run in that order. The first that fails ends the
            // call with its error still set, and what was written before stays.
            for (const std::u16string& name : line.fields) {
                if (!name.empty() && !RunRegistrySection(*inf, name, add, relativeKeyRoot)) {
                    return 0;
                }
            }
        }
    }
    return 1;
}

BOOL SetupInstallServicesFromInfSectionW(HINF handle, const WCHAR* section, DWORD) {
    InfFile* inf = LookupInf(handle);
    InfSection* found = SectionOf(inf, section);
    if (found == nullptr) {
        return 0;
    }
    bool good = true;
    DWORD error = 0;
    for (const InfLine& line : found->lines) {
        if (EqualNoCase(line.key, u"AddService")) {
            // A failure does not stop the lines that follow. The error is kept at once, as later
            // lines can change it, and the last failure is the one reported.
            if (!InstallService(*inf, line)) {
                good = false;
                error = GetLastError();
            }
        } else if (EqualNoCase(line.key, u"DelService")) {
            if (!RemoveService(Field(line, 0))) {
                good = false;
                error = GetLastError();
            }
        }
    }
    if (!good) {
        return Fail(error);
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// ------------------------------------------------------------ classes, devices

BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* list, DWORD size, DWORD* required) {
    if (className == nullptr || required == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::vector<GUID> found;
    std::u16string name = WideFrom(className);
    for (const auto& entry : BuiltInClasses()) {
        if (EqualNoCase(entry.first, name)) {
            found.push_back(entry.second);
        }
    }
    {
        // Classes added at run time need the lock, while the built-in table above does not. A name
        // found in both yields both GUIDs.
        std::lock_guard<std::mutex> guard(State().lock);
        for (const auto& entry : State().classes) {
            if (EqualNoCase(entry.first, name)) {
                found.push_back(entry.second);
            }
        }
    }
    *required = static_cast<DWORD>(found.size());
    // The number needed is already stored, so the caller can come back with a larger list. A name
    // without a match is not a failure: it leaves 0 there and succeeds.
    if (found.size() > size || (list == nullptr && !found.empty())) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(found.begin(), found.end(), list);
    return 1;
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND) {
    DeviceSet* set = new DeviceSet();
    // Without a class the set later accepts devices of differing classes.
    if (classGuid != nullptr) {
        set->hasClass = true;
        set->classGuid = *classGuid;
    }
    return MakeHandle(set);
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR*, HWND, DWORD flags) {
    bool all = (flags & DIGCF_ALLCLASSES) != 0;
    if (!all && classGuid == nullptr) {
        return InvalidSet(ERROR_INVALID_PARAMETER);
    }
    // Gathered before the lock is taken, so the device-tree calls do not run under it.
    std::vector<PresentDevice> devices = MachineAdapters();
    {
        std::lock_guard<std::mutex> guard(State().lock);
        devices.insert(devices.end(), State().devices.begin(), State().devices.end());
    }
    std::unique_ptr<DeviceSet> set(new DeviceSet());
    if (!all) {
        set->hasClass = true;
        set->classGuid = *classGuid;
    }
    for (const PresentDevice& present : devices) {
        // `all` is tested first because classGuid may be null when devices of all classes are
        // asked for.
        if (all || present.classGuid == *classGuid) {
            std::unique_ptr<Device> device = NewDevice(present.classGuid, present.instanceId);
            device->hardwareIds = present.hardwareIds;
            device->present = true;
            // These devices count as installed, so the class installer accepts them without
            // SetupDiRegisterDeviceInfo.
            device->registered = true;
            set->devices.push_back(std::move(device));
        }
    }
    return MakeHandle(set.release());
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    // Makes sure the handle is a device set before it is closed, so one of another kind stays
    // open.
    if (LookupSet(handle) == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return CloseHandle(handle);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data) {
    DeviceSet* set = LookupSet(handle);
    if (set == nullptr || data == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (index >= set->devices.size()) {
        // This code ends a caller's loop over rising indexes, and differs from the one for a bad
        // handle.
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    FillData(*set, index, data);
    return 1;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* type, BYTE* buffer, DWORD size, DWORD* required) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Hardware ids are the one property kept; another property, or a device without ids, is
    // answered as having no data.
    if (property != SPDRP_HARDWAREID || device->hardwareIds.empty()) {
        return Fail(ERROR_INVALID_DATA);
    }
    std::vector<uint8_t> bytes;
    // Each id is followed by a null and the list by one more, so the single id "AB" takes 4 + 2 +
    // 2 = 8 bytes.
    for (const std::u16string& id : device->hardwareIds) {
        for (char16_t c : id) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    if (type != nullptr) {
        *type = REG_MULTI_SZ;
    }
    if (required != nullptr) {
        *required = static_cast<DWORD>(bytes.size());
    }
    // Type and size are already stored at this point. Asking without a buffer therefore fails but
    // still tells the size, unlike SetupGetStringFieldW, where it succeeds.
    if (buffer == nullptr || size < bytes.size()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return 1;
}

BOOL SetupDiCreateDeviceInfoW(HDEVINFO handle, const WCHAR* name, const GUID* classGuid,
                              const WCHAR*, HWND, DWORD flags, SP_DEVINFO_DATA* data) {
    DeviceSet* set = LookupSet(handle);
    if (set == nullptr || name == nullptr || classGuid == nullptr || WideLength(name) == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (set->hasClass && !(set->classGuid == *classGuid)) {
        return Fail(ERROR_INVALID_CLASS);
    }
    std::u16string instance = WideFrom(name);
    if (flags & DICD_GENERATE_ID) {
        // The name is only a stem here: "disk" tries ROOT\\DISK\\0000, then 0001, and takes the
        // first number without a key in the registry.
        std::u16string stem = u"ROOT\\" + Upper(instance) + u"\\";
        for (int number = 0; number < 10000; ++number) {
            char digits[8];
            std::snprintf(digits, sizeof(digits), "%04d", number);
            std::u16string candidate = stem + WidenText(digits);
            if (!Os::LocalRegistry().KeyExists(EnumKey(candidate))) {
                instance = candidate;
                break;
            }
        }
    } else if (Os::LocalRegistry().KeyExists(EnumKey(instance))) {
        // Without generation the name is the full instance id, so it must not be in the registry
        // yet.
        return Fail(ERROR_DEVINST_ALREADY_EXISTS);
    }
    // Adds the device to the set alone; its registry key is made by SetupDiRegisterDeviceInfo.
    set->devices.push_back(NewDevice(*classGuid, instance));
    FillData(*set, set->devices.size() - 1, data);
    return 1;
}

BOOL SetupDiRegisterDeviceInfo(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD, void*, void*,
                               SP_DEVINFO_DATA*) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Registering a device again succeeds and changes nothing.
    if (!device->registered) {
        // The key may have been made since the device was created, by way of another set for
        // instance; it is then not taken over.
        if (Os::LocalRegistry().KeyExists(EnumKey(device->instanceId))) {
            return Fail(ERROR_DUPLICATE_FOUND);
        }
        Os::LocalRegistry().CreateKey(EnumKey(device->instanceId));
        device->registered = true;
    }
    return 1;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO handle, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params) {
    Device* device = LookupDevice(handle, data);
    // The caller must fill in cbSize before the call; a structure of another size is refused
    // before anything is copied.
    if (device == nullptr || params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *params = device->params;
    return 1;
}

BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO handle, SP_DEVINFO_DATA* data,
                                    const SP_DEVINSTALL_PARAMS_W* params) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr || params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    device->params = *params;
    // Ends the path within its array whatever the caller sent, because it is read as a string
    // later.
    device->params.DriverPath[259] = 0;
    return 1;
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD driverType) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr || driverType != SPDIT_CLASSDRIVER) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Opened only to show that the file can be read and has its signature. The drivers listed
    // below come from the script, not from this file.
    HINF inf = SetupOpenInfFileW(device->params.DriverPath, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) {
        return 0; // the INF's error stays
    }
    SetupCloseInfFile(inf);
    int count;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        count = State().script.classDrivers;
    }
    // Each build starts a new list, so calling it twice does not double the drivers.
    device->drivers.clear();
    for (int i = 0; i < count; ++i) {
        SP_DRVINFO_DATA_W driver;
        std::memset(&driver, 0, sizeof(driver));
        driver.cbSize = sizeof(driver);
        driver.DriverType = SPDIT_CLASSDRIVER;
        // The driver's place in the list, by which SetupDiSetSelectedDriverW finds it again.
        driver.Reserved = static_cast<uintptr_t>(i);
        std::u16string description = u"Driver " + WidenText(std::to_string(i));
        // The structure was cleared before, so the text is followed by a null without one being
        // copied.
        std::copy(description.begin(), description.end(), driver.Description);
        device->drivers.push_back(driver);
    }
    device->driversBuilt = true;
    return 1;
}

BOOL SetupDiEnumDriverInfoW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_W* driver) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr || driver == nullptr || driverType != SPDIT_CLASSDRIVER) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A list not built yet answers as one that has come to its end, with the error the script
    // names for that.
    if (!device->driversBuilt || index >= device->drivers.size()) {
        std::lock_guard<std::mutex> guard(State().lock);
        return Fail(State().script.listEndError);
    }
    *driver = device->drivers[index];
    return 1;
}

BOOL SetupDiSetSelectedDriverW(HDEVINFO handle, SP_DEVINFO_DATA* data, SP_DRVINFO_DATA_W* driver) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr || driver == nullptr || driver->Reserved >= device->drivers.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Only `Reserved` of the caller's structure is used; the description and the other members are
    // not compared.
    device->selected = static_cast<int>(driver->Reserved);
    return 1;
}

BOOL SetupDiCallClassInstaller(UINT function, HDEVINFO handle, SP_DEVINFO_DATA* data) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Os::ClassInstallerScript script;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        // The script is copied and the call recorded under one lock, before the checks below.
        // Calls that then fail are recorded as well, with the flags and selection they came with;
        // -1 means no driver was selected.
        script = State().script;
        State().calls.push_back(Os::ClassInstallerCall{function, device->instanceId,
                                                       WideFrom(device->params.DriverPath),
                                                       device->params.Flags, device->selected});
    }
    if (function != DIF_INSTALLDEVICE) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A scripted failure comes before the checks of the device, so it shows even for one that is
    // not registered or has no driver.
    if (script.fails) {
        return Fail(script.error);
    }
    if (!device->registered) {
        return Fail(ERROR_NO_SUCH_DEVINST);
    }
    if (device->selected < 0) {
        return Fail(ERROR_NO_DRIVER_SELECTED);
    }
    std::string key = EnumKey(device->instanceId);
    char guidText[40];
    const GUID& g = device->classGuid;
    // The text has 38 characters with its braces and dashes, so it fits the 40 with its
    // terminator.
    std::snprintf(guidText, sizeof(guidText),
                  "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    Os::LocalRegistry().SetString(key, "ClassGUID", std::string(guidText));
    Os::LocalRegistry().SetString(key, "Driver", device->params.DriverPath);
    // Added to the device's own parameters, where the caller finds them with
    // SetupDiGetDeviceInstallParamsW. The call recorded above keeps the flags from before.
    device->params.Flags |= script.addFlags;
    return 1;
}

BOOL SetupDiOpenDeviceInfoW(HDEVINFO handle, const WCHAR* instanceId, HWND, DWORD,
                            SP_DEVINFO_DATA* data) {
    DeviceSet* set = LookupSet(handle);
    if (set == nullptr || instanceId == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string id = WideFrom(instanceId);
    // A device already in the set is handed back by its index, so opening it twice does not add it
    // twice.
    for (std::size_t i = 0; i < set->devices.size(); ++i) {
        if (EqualNoCase(set->devices[i]->instanceId, id)) {
            FillData(*set, i, data);
            return 1;
        }
    }
    // The class is taken from the set, not from the device's registry key; a set made without a
    // class gives the zero GUID.
    GUID guid = set->classGuid;
    if (!Os::LocalRegistry().KeyExists(EnumKey(id))) {
        return Fail(ERROR_NO_SUCH_DEVINST);
    }
    std::unique_ptr<Device> device = NewDevice(guid, id);
    // Its key was just found, so it needs no SetupDiRegisterDeviceInfo.
    device->registered = true;
    set->devices.push_back(std::move(device));
    FillData(*set, set->devices.size() - 1, data);
    return 1;
}

BOOL SetupDiRemoveDevice(HDEVINFO handle, SP_DEVINFO_DATA* data) {
    Device* device = LookupDevice(handle, data);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string key = EnumKey(device->instanceId);
    if (!Os::LocalRegistry().KeyExists(key)) {
        return Fail(ERROR_NO_SUCH_DEVINST);
    }
    Os::LocalRegistry().RemoveKey(key);
    // The device stays in the set, since taking it out would shift the indexes callers hold. It
    // has to be registered again before the class installer accepts it.
    device->registered = false;
    std::lock_guard<std::mutex> guard(State().lock);
    // Reached only after the key was there and was removed, so failed attempts are not listed.
    State().removed.push_back(device->instanceId);
    return 1;
}

namespace Os {

// Shows in sets made after this call; earlier ones keep what they copied. No registry key is
// written for the device.
void AddPresentDevice(const GUID& classGuid, const std::u16string& instanceId,
                      const std::vector<std::u16string>& hardwareIds) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().devices.push_back(PresentDevice{classGuid, instanceId, hardwareIds});
}

// Names are not checked for duplicates: adding one twice makes the lookup return both GUIDs.
void AddSetupClass(const std::u16string& name, const GUID& guid) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().classes.emplace_back(name, guid);
}

// Replaces the whole script, so members left at their defaults undo what an earlier one had set.
void ScriptClassInstaller(const ClassInstallerScript& script) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().script = script;
}

// Returns a copy made under the lock, so the caller can go through it while further calls are
// recorded.
std::vector<ClassInstallerCall> ClassInstallerCalls() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().calls;
}

// Instance ids in the order of removal, copied in the same way.
std::vector<std::u16string> RemovedDevices() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().removed;
}

// Open INF handles and device sets are not touched, nor are the registry keys that registering or
// installing made.
void ResetSetup() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().devices.clear();
    State().classes.clear();
    State().script = ClassInstallerScript();
    State().calls.clear();
    State().removed.clear();
}

} // namespace Os
} // namespace Platform
