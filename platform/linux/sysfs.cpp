/*
 * Turns the kernel's sysfs tree into host and device records: folders are listed, entry names
 * parsed strictly, and short attributes read. Each public listing copies the root once at its
 * start, so one listing stays in one tree. ReadHost and ReadDevice fill the records, and the cause
 * they give on failure ends up in a note or in the device's unread text. Results are sorted by
 * number at the end, because the folder order is by text and puts host10 before host2. The root is
 * the only state kept between calls, and the scan attribute is the only thing written.
 */
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <tuple>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/linux_testing.h"
#include "platform/process/process_objects.h"
#include "platform/crt/read_descriptor.h"

namespace Platform {
namespace Linux {

namespace {

// The most of one attribute read: an INQUIRY reply is at most 255 bytes,
// every other attribute here a short line.
constexpr size_t kAttributeLimit = 512;
// How far above a host's device its PCI function may sit (a virtio-scsi
// host sits on its virtio device, which sits on the PCI function).
constexpr int kPciAncestorLevels = 4;

// The lock is held for every read and write of the root, so a reader never sees a half-changed
// string.
struct RootSetting {
    std::mutex lock;
    std::string root; // empty: "/sys"
};

// The static local is set up once even when threads race to the first call, so all callers share
// the one lock and root.
RootSetting& TheRoot() {
    static RootSetting* setting = MakeProcessObject<RootSetting>();
    return *setting;
}

// The names in a folder (without "." and ".."), sorted; false with errno
// set when it cannot be read, or not to its end.
bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared before each
        // call tells the two apart.
        errno = 0;
        struct dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    // Kept before closedir, which may change errno, and put back below for callers that report it,
    // such as ListScsiDevices.
    const int failure = errno;
    ::closedir(folder);
    // A list broken off halfway is dropped whole, so that missing entries do not pass for hosts or
    // devices that have gone.
    if (failure != 0) {
        names.clear();
        errno = failure;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// An attribute's bytes, at most kAttributeLimit of them: false with the
// cause when it cannot be read.
bool ReadAttribute(const std::string& path, std::string& bytes, std::string& cause) {
    bytes.clear();
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        cause = std::strerror(errno);
        return false;
    }
    char buffer[kAttributeLimit];
    int failure = 0;
    // The error comes back in its own variable, so the close that follows cannot overwrite it
    // before it is turned into text.
    const long got = ReadUpTo(descriptor, buffer, sizeof(buffer), failure);
    ::close(descriptor);
    if (got < 0) {
        cause = std::strerror(failure);
        return false;
    }
    // Assigned by length, not as a C string: INQUIRY data is binary and may hold zero bytes.
    bytes.assign(buffer, static_cast<size_t>(got));
    return true;
}

// A one-line attribute without its line end.
bool ReadLine(const std::string& path, std::string& line, std::string& cause) {
    if (!ReadAttribute(path, line, cause)) {
        return false;
    }
    // Only line ends are cut. A blank stays in the text, and the strict parsers then refuse it.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return true;
}

// Nine digits at most keep the value at 999999999 or below, which fits 32 bits, so later
// conversions cannot overflow. Signs and leading blanks, which strtoul would accept, are refused
// here.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks nothing itself: the callers pass only tested hex digits, at most eight, so the value fits
// 32 bits.
unsigned HexValue(const std::string& text) {
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

// "0x" and one to eight hex digits, a value of at most `limit`.
bool ParseHexAttribute(const std::string& text, unsigned limit, unsigned& value) {
    // The length test comes first, so that both prefix characters exist when they are looked at.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
        text.size() > 2 + 8 || !std::all_of(text.begin() + 2, text.end(), IsHexDigit)) {
        return false;
    }
    // Set before the limit is tested, so after a false return `value` may hold the number that was
    // too large: with a limit of 0xFFFF, "0x10000" leaves 65536.
    value = HexValue(text.substr(2));
    return value <= limit;
}

// "hostN".
bool ParseHostName(const std::string& name, unsigned& number) {
    // The prefix test must come first: substr(4) throws on a name shorter than four characters. A
    // bare "host" leaves no digits and is refused too.
    if (name.compare(0, 4, "host") != 0 || !IsDigits(name.substr(4))) {
        return false;
    }
    number = static_cast<unsigned>(std::strtoul(name.c_str() + 4, nullptr, 10));
    return true;
}

// "DDDD:BB:DD.F", hex, the function 0 to 7.
bool ParsePciAddress(const std::string& name, PciFunction& pci) {
    // In "0000:3b:00.0" the colons are at 4 and 7, the dot at 10 and the function at 11. The
    // length is tested first so that these places exist.
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.' ||
        name[11] < '0' || name[11] > '7') {
        return false;
    }
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!IsHexDigit(name[i])) {
            return false;
        }
    }
    pci.address = name;
    pci.bus = HexValue(name.substr(5, 2));
    pci.device = HexValue(name.substr(8, 2));
    pci.function = static_cast<unsigned>(name[11] - '0');
    // A PCI device number has five bits, so "1f" is the highest. On a false return `pci` may
    // already be filled, and the caller must drop it.
    return pci.device < 32;
}

// Four decimal numbers joined by ':'.
bool ParseDeviceAddress(const std::string& name, unsigned long long parts[4]) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The last part runs to the end of the name, so a fifth number is caught: "0:0:1:0:5"
        // leaves "0:5", which is not all digits. With too few parts, as in "0:2:1", the search for
        // the third colon fails.
        size_t end = i < 3 ? name.find(':', at) : name.size();
        if (end == std::string::npos || !IsDigits(name.substr(at, end - at))) {
            return false;
        }
        // The conversion stops at the next colon by itself, so the part need not be cut out first.
        parts[i] = std::strtoull(name.c_str() + at, nullptr, 10);
        at = end + 1;
    }
    return true;
}

// Printable text without blanks or backslashes: it goes into ids and lines.
bool IsPlainName(const std::string& text) {
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are
    // above 0x7F).
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
}

// A module name: it goes into a path.
bool IsModuleName(const std::string& text) {
    // Neither '/' nor '.' gets through, so the name stays one folder below "module" and cannot
    // lead elsewhere.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

std::string Basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty when the path does not resolve, which callers take as "not there".
std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string LinkName(const std::string& path) {
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length. The link
    // is not followed, and its target need not exist.
    ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (length <= 0) {
        return std::string();
    }
    return Basename(std::string(target, static_cast<size_t>(length)));
}

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat looks at the entry itself, so a link counts even when its target cannot be reached.
    return ::lstat(path.c_str(), &status) == 0;
}

std::string HostText(unsigned number) {
    return "SCSI host " + std::to_string(number);
}

// The PCI function's ids; false with the cause when one is missing or
// malformed.
bool ReadPciIds(const std::string& folder, PciFunction& pci, std::string& cause) {
    struct Id {
        const char* name;
        unsigned* value;
    } ids[] = {{"vendor", &pci.vendorId},
               {"device", &pci.deviceId},
               {"subsystem_vendor", &pci.subsystemVendorId},
               {"subsystem_device", &pci.subsystemDeviceId}};
    // All four ids are required, and the first that fails ends the reading with its name in the
    // cause. Each is a 16-bit number, hence the limit below.
    for (const Id& id : ids) {
        std::string text;
        std::string why;
        if (!ReadLine(folder + "/" + id.name, text, why)) {
            cause = "its PCI function " + pci.address + " has no readable " + id.name + " (" + why + ")";
            return false;
        }
        if (!ParseHexAttribute(text, 0xFFFF, *id.value)) {
            cause = "its PCI function " + pci.address + " has a malformed " + id.name + " \"" + text + "\"";
            return false;
        }
    }
    std::string text;
    std::string why;
    // The revision is optional. When its text is out of range the field may still have been
    // written, so hasRevision must be tested before revision is used.
    pci.hasRevision = ReadLine(folder + "/revision", text, why) && ParseHexAttribute(text, 0xFF, pci.revision);
    return true;
}

// The slot whose address is the function's "DDDD:BB:DD".
void ReadPciSlot(const std::string& root, PciFunction& pci) {
    std::vector<std::string> slots;
    // Without a slots folder the function simply has no slot; hasSlot stays false and no note is
    // made.
    if (!ListFolder(root + "/bus/pci/slots", slots)) {
        return;
    }
    // A slot holds a whole device, so the function is cut off: "0000:3b:00.0" is looked up as
    // "0000:3b:00".
    const std::string address = pci.address.substr(0, 10);
    for (const std::string& slot : slots) {
        std::string text;
        std::string why;
        // Slot folders not named by a number are passed over. The comparison ignores case because
        // hex letters may be written either way.
        if (IsDigits(slot) && ReadLine(root + "/bus/pci/slots/" + slot + "/address", text, why) &&
            strcasecmp(text.c_str(), address.c_str()) == 0) {
            pci.hasSlot = true;
            pci.slot = static_cast<uint32_t>(std::strtoul(slot.c_str(), nullptr, 10));
            return;
        }
    }
}

// One host; false with the cause when it is to be skipped. A host whose
// PCI function cannot be found or read is one without a PCI function:
// `lacking` says why.
bool ReadHost(const std::string& root, unsigned number, ScsiHost& host, std::string& cause,
              std::string& lacking) {
    const std::string folder = root + "/class/scsi_host/host" + std::to_string(number);
    host.number = number;
    std::string why;
    // A proc_name that is unreadable or malformed is the only thing that skips a host; later
    // failures just leave fields at their defaults.
    if (!ReadLine(folder + "/proc_name", host.procName, why)) {
        cause = "its proc_name cannot be read (" + why + ")";
        return false;
    }
    if (!IsPlainName(host.procName)) {
        cause = "its proc_name \"" + host.procName + "\" is malformed";
        return false;
    }
    const std::string device = ResolvedPath(folder + "/device");
    const std::string devices = ResolvedPath(root + "/devices");
    // The fallback, replaced below when the PCI function has a well-formed driver link.
    host.driver = host.procName;
    if (device.empty()) {
        lacking = "it has no device link";
    }
    // The nearest ancestor that is a PCI function, within the device tree.
    std::string ancestor = device;
    // Each round drops the last path part and tests the new one. From
    // ".../0000:00:04.0/virtio1/host2" the first round reaches "virtio1", which is no PCI address,
    // and the second reaches "0000:00:04.0". An empty device path ends the loop at once, as it has
    // no slash.
    for (int level = 0; level < kPciAncestorLevels; ++level) {
        size_t slash = ancestor.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            break;
        }
        ancestor.erase(slash);
        // The slash is part of the comparison, so "/sys/devices2/x" does not count as below
        // "/sys/devices". Both paths are resolved, so links in the root do not upset the test.
        if (devices.empty() || ancestor.size() <= devices.size() ||
            ancestor.compare(0, devices.size() + 1, devices + "/") != 0) {
            break;
        }
        PciFunction pci;
        if (ParsePciAddress(Basename(ancestor), pci)) {
            // The search stops here even when the ids cannot be read: going further up would take
            // a bridge for the host's own function. The cause lands in `lacking`, and the host is
            // kept with onPci false.
            if (!ReadPciIds(ancestor, pci, lacking)) {
                break;
            }
            ReadPciSlot(root, pci);
            host.onPci = true;
            host.pci = pci;
            std::string driver = LinkName(ancestor + "/driver");
            if (IsModuleName(driver)) {
                host.driver = driver;
            }
            break;
        }
    }
    std::string version;
    // The module check is needed again, because the driver may still be the proc_name, and
    // IsPlainName lets a '/' through.
    if (IsModuleName(host.driver) && ReadLine(root + "/module/" + host.driver + "/version", version, why) &&
        IsPlainName(version)) {
        host.driverVersion = version;
    }
    return true;
}

// One device; false with the cause when it is to be skipped.
bool ReadDevice(const std::string& folder, ScsiDevice& device, std::string& cause) {
    std::string why;
    std::string inquiry;
    // Missing INQUIRY data is no failure by itself; the field stays empty, and the type must then
    // come from its own attribute.
    if (ReadAttribute(folder + "/inquiry", inquiry, why)) {
        device.inquiry.assign(inquiry.begin(), inquiry.end());
    }
    std::string type;
    if (ReadLine(folder + "/type", type, why)) {
        // A peripheral device type has five bits, so 31 is the highest. The attribute is decimal.
        if (!IsDigits(type) || std::strtoul(type.c_str(), nullptr, 10) > 0x1F) {
            cause = "its type \"" + type + "\" is malformed";
            return false;
        }
        device.type = static_cast<unsigned>(std::strtoul(type.c_str(), nullptr, 10));
    } else if (!device.inquiry.empty()) {
        // The low five bits of the first INQUIRY byte are the type and the upper three the
        // qualifier: 0x6D gives 0x0D.
        device.type = device.inquiry[0] & 0x1Fu;
    } else {
        cause = "it has neither a type nor INQUIRY data (" + why + ")";
        return false;
    }
    std::vector<std::string> nodes;
    if (!ListFolder(folder + "/scsi_generic", nodes) || nodes.empty()) {
        cause = "it has no sg node (is the sg module loaded?)";
        return false;
    }
    // There is at least one node by now, so nodes[0] exists. More than one is refused, as nothing
    // tells which to use.
    if (nodes.size() != 1 || nodes[0].compare(0, 2, "sg") != 0 || !IsDigits(nodes[0].substr(2))) {
        cause = "its sg node \"" + nodes[0] + "\" is not named sgK";
        return false;
    }
    device.sgName = nodes[0];
    device.claimed = Exists(folder + "/driver");
    return true;
}

} // namespace

void SetSysfsRootForTesting(const std::string& root) {
    std::lock_guard<std::mutex> guard(TheRoot().lock);
    // Listings already under way go on with the root they copied. An empty text brings back
    // "/sys".
    TheRoot().root = root;
}

std::string SysfsRoot() {
    std::lock_guard<std::mutex> guard(TheRoot().lock);
    return TheRoot().root.empty() ? std::string("/sys") : TheRoot().root;
}

std::string DeviceAddressText(const ScsiDevice& device) {
    return std::to_string(device.host) + ":" + std::to_string(device.channel) + ":" +
           std::to_string(device.target) + ":" + std::to_string(device.lun);
}

std::vector<ScsiHostEntry> ListScsiHostEntries() {
    const std::string root = SysfsRoot();
    std::vector<ScsiHostEntry> entries;
    std::vector<std::string> names;
    // The result is not looked at: an unreadable folder gives an empty list here, the same as no
    // hosts. ListScsiHosts is the one that makes a note of it.
    ListFolder(root + "/class/scsi_host", names);
    for (const std::string& name : names) {
        ScsiHostEntry entry;
        if (ParseHostName(name, entry.number)) {
            const std::string path = root + "/class/scsi_host/" + name;
            char target[PATH_MAX];
            const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
            // A length equal to the buffer may mean a cut target, so it is not kept. An entry that
            // is no link makes readlink fail and leaves `link` empty too.
            if (length > 0 && static_cast<size_t>(length) < sizeof(target)) {
                entry.link.assign(target, static_cast<size_t>(length));
            }
            std::string why;
            // The entry is listed even without its proc_name, whereas ListScsiHosts skips such a
            // host.
            if (!ReadLine(path + "/proc_name", entry.procName, why)) {
                entry.procName.clear();
            }
            entries.push_back(entry);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const ScsiHostEntry& a, const ScsiHostEntry& b) { return a.number < b.number; });
    return entries;
}

std::vector<ScsiHost> ListScsiHosts(std::vector<std::string>& notes) {
    const std::string root = SysfsRoot();
    std::vector<std::string> names;
    std::vector<ScsiHost> hosts;
    if (!ListFolder(root + "/class/scsi_host", names)) {
        // Notes are added to those the caller already has; the list is not cleared.
        notes.push_back("no SCSI host is listed: " + root + "/class/scsi_host cannot be read");
        return hosts;
    }
    for (const std::string& name : names) {
        unsigned number = 0;
        if (!ParseHostName(name, number)) {
            notes.push_back("SCSI host entry \"" + name + "\" skipped: its name is not hostN");
            continue;
        }
        ScsiHost host;
        std::string cause;
        std::string lacking;
        if (!ReadHost(root, number, host, cause, lacking)) {
            notes.push_back(HostText(number) + " skipped: " + cause);
            continue;
        }
        // Set although ReadHost succeeded: the host is kept, and the note says why its PCI part is
        // empty.
        if (!lacking.empty()) {
            notes.push_back(HostText(number) + " is reached as a host without a PCI function (no PCI ids, no "
                                               "location): " +
                            lacking);
        }
        hosts.push_back(host);
    }
    std::sort(hosts.begin(), hosts.end(),
              [](const ScsiHost& a, const ScsiHost& b) { return a.number < b.number; });
    return hosts;
}

bool ScsiHostPresent(unsigned number) {
    // The class entry itself, its link not followed nor read: following its
    // link makes the kernel build the link's whole target path, and this is
    // asked at every open of an adapter, once per command.
    struct stat status {};
    const std::string entry = SysfsRoot() + "/class/scsi_host/host" + std::to_string(number);
    // A plain folder counts as well as a link; any other kind of entry does not.
    return ::lstat(entry.c_str(), &status) == 0 && (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode));
}

bool ListScsiDevices(unsigned host, std::vector<ScsiDevice>& devices, std::vector<std::string>& notes,
                     int& error) {
    const std::string root = SysfsRoot();
    std::vector<std::string> names;
    devices.clear();
    if (!ListFolder(root + "/class/scsi_device", names)) {
        // Taken at once, since building the note below may change errno. `error` is written only
        // on this path.
        error = errno;
        notes.push_back("the SCSI devices of " + HostText(host) + " cannot be listed: " + root +
                        "/class/scsi_device cannot be read (" + std::strerror(error) + ")");
        return false;
    }
    for (const std::string& name : names) {
        unsigned long long parts[4] = {};
        if (!ParseDeviceAddress(name, parts)) {
            // Such a name tells no host, so the note is made whichever host was asked for, and
            // again for the next one.
            notes.push_back("SCSI device entry \"" + name + "\" skipped: its name is not H:C:T:L");
            continue;
        }
        if (parts[0] != host) {
            continue;
        }
        ScsiDevice device;
        device.host = host;
        device.channel = static_cast<unsigned>(parts[1]);
        device.target = static_cast<unsigned>(parts[2]);
        device.lun = static_cast<unsigned>(parts[3]);
        // Tested on the full parsed numbers. The device is still listed, but ReadDevice is not
        // called, so its INQUIRY data and node name stay empty.
        if (parts[1] > 0xFF || parts[2] > 0xFF || parts[3] > 0xFF) {
            device.unread = "its channel, target or LUN is above 255, beyond a request's address";
        } else if (!ReadDevice(root + "/class/scsi_device/" + name + "/device", device, device.unread)) {
            // Nothing of it is used: no request goes to it.
            device.inquiry.clear();
            device.sgName.clear();
        }
        devices.push_back(device);
    }
    std::sort(devices.begin(), devices.end(), [](const ScsiDevice& a, const ScsiDevice& b) {
        return std::tie(a.channel, a.target, a.lun) < std::tie(b.channel, b.target, b.lun);
    });
    return true;
}

int WriteHostScan(unsigned host, const std::string& text) {
    const std::string path = SysfsRoot() + "/class/scsi_host/host" + std::to_string(host) + "/scan";
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    int error = 0;
    // Sent in one write, since the kernel acts on each write to an attribute by itself; a rest
    // sent later would be a separate request. A short write is therefore reported as EIO.
    ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
        error = errno;
    } else if (static_cast<size_t>(written) != text.size()) {
        error = EIO;
    }
    // An error of close counts only when the write went well, so the first cause is the one
    // returned.
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

} // namespace Linux
} // namespace Platform
