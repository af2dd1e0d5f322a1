/*
 * Answers the Windows configuration manager's device queries from the simulated machine. Each
 * query that needs the devices rebuilds the tree as a flat list, so nothing is cached and a change
 * of machine shows in the next call. A DEVINST is a position in that list plus one, which means a
 * handle keeps its meaning only while the list keeps its order. Property queries by node or by
 * interface path end in DeliverProperty, and walks to a parent, child or sibling end in
 * FindRelative.
 */
#include "platform/cfgmgr.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/wide_text.h"
#include "platform/sim/machine.h"

namespace Platform {

const GUID GUID_DEVINTERFACE_STORAGEPORT = {
    0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

// The property keys further down pair one of these set identifiers with a number, so both parts
// must match: number 3 is the hardware ids in the device set but the driver version in the driver
// set.
constexpr GUID kDeviceProperties = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kInstanceProperties = {
    0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}};
constexpr GUID kDriverProperties = {
    0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}};

// Position is identity here: entry 0 is the root and entry i has the handle i + 1.
typedef std::vector<Sim::DeviceNode> Tree;

// With no machine installed the tree is empty, and ValidNode then refuses every handle. The shared
// pointer keeps the machine alive while its tree is being built.
Tree CurrentTree() {
    std::shared_ptr<Sim::Machine> machine = Sim::InstalledMachine();
    if (!machine) {
        return Tree();
    }
    return Sim::BuildDeviceTree(*machine);
}

// Index of a node's parent in the tree (0, the root, when unknown).
size_t ParentIndex(const Tree& tree, size_t index) {
    const std::string& parentId = tree[index].parentId;
    if (parentId.empty()) {
        return 0;
    }
    // Starts at 1 because the root is the fallback anyway. Skipping the node itself keeps one that
    // names itself as parent from becoming its own parent; it is placed under the root instead.
    for (size_t i = 1; i < tree.size(); ++i) {
        if (i != index && EqualNoCase(tree[i].instanceId, parentId)) {
            return i;
        }
    }
    return 0;
}

// A tree of three nodes accepts the handles 1 to 3. Zero, which the calls below store before they
// search, is refused. Check this before indexing with node - 1.
bool ValidNode(const Tree& tree, DEVINST node) {
    return node >= 1 && node <= tree.size();
}

// Null reads as an empty string, which is how a null device id comes to mean the root in
// CM_Locate_DevNodeW.
std::u16string ReadWide(const WCHAR* text) {
    std::u16string out;
    if (text != nullptr) {
        for (size_t i = 0; text[i] != 0; ++i) {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> InterfacePaths(const Tree& tree, const GUID& interfaceClass) {
    std::vector<std::string> paths;
    for (const Sim::DeviceNode& node : tree) {
        // The last branch makes a temporary, so the whole conditional yields a copy whose life the
        // reference extends. A class other than the two known ones gives an empty path for each
        // node and so an empty list.
        const std::string& path = interfaceClass == GUID_DEVINTERFACE_STORAGEPORT
                                      ? node.storagePortInterface
                                      : interfaceClass == GUID_DEVINTERFACE_DISK
                                            ? node.diskInterface
                                            : std::string();
        if (!path.empty()) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Ends each text with a NUL and the list with one more: "ab" and "c" become a, b, NUL, c, NUL,
// NUL, six units. An empty list is a single NUL.
std::u16string MultiString(const std::vector<std::string>& texts) {
    std::u16string out;
    for (const std::string& text : texts) {
        out += WidenText(text);
        out += u'\0';
    }
    out += u'\0';
    return out;
}

// Writes the low byte first whatever the host's byte order: 0x0041 becomes 41 00.
void AppendWide(std::vector<uint8_t>& bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

// A node's property as bytes and type; false when the node lacks it.
bool NodeProperty(const Sim::DeviceNode& node, const DEVPROPKEY& key, DEVPROPTYPE& type,
                  std::vector<uint8_t>& bytes) {
    // An empty text counts as a missing property. The terminating NUL is part of the value, so
    // "AB" takes six bytes.
    auto text = [&](const std::string& value) {
        if (value.empty()) {
            return false;
        }
        type = DEVPROP_TYPE_STRING;
        AppendWide(bytes, WidenText(value) + u'\0');
        return true;
    };
    if (key == DEVPKEY_Device_InstanceId) {
        return text(node.instanceId);
    }
    if (key == DEVPKEY_Device_HardwareIds) {
        if (node.hardwareIds.empty()) {
            return false;
        }
        type = DEVPROP_TYPE_STRING_LIST;
        AppendWide(bytes, MultiString(node.hardwareIds));
        return true;
    }
    if (key == DEVPKEY_Device_Service) {
        return text(node.service);
    }
    if (key == DEVPKEY_Device_DeviceDesc) {
        return text(node.description);
    }
    if (key == DEVPKEY_Device_LocationInfo) {
        return text(node.location);
    }
    if (key == DEVPKEY_Device_DriverVersion) {
        return text(node.driverVersion);
    }
    if (key == DEVPKEY_Device_UINumber) {
        // A separate flag marks presence, since 0 can be a real number.
        if (!node.hasUiNumber) {
            return false;
        }
        type = DEVPROP_TYPE_UINT32;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(node.uiNumber >> (8 * i)));
        }
        return true;
    }
    return false;
}

// Serves the usual two calls: a null or short buffer gets the type, the size needed and
// CR_BUFFER_SMALL, and the second call gets the data. The size goes in as capacity and comes out
// as length, both in bytes. For the text "AB", a size of 4 comes back as 6 with the buffer
// untouched.
CONFIGRET DeliverProperty(const Sim::DeviceNode& node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                          uint8_t* buffer, ULONG* size) {
    if (key == nullptr || type == nullptr || size == nullptr) {
        return CR_INVALID_POINTER;
    }
    std::vector<uint8_t> bytes;
    DEVPROPTYPE found = DEVPROP_TYPE_EMPTY;
    if (!NodeProperty(node, *key, found, bytes)) {
        *type = DEVPROP_TYPE_EMPTY;
        *size = 0;
        return CR_NO_SUCH_VALUE;
    }
    *type = found;
    if (buffer == nullptr || *size < bytes.size()) {
        *size = static_cast<ULONG>(bytes.size());
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *size = static_cast<ULONG>(bytes.size());
    return CR_SUCCESS;
}

} // namespace

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

const DEVPROPKEY DEVPKEY_Device_InstanceId = {kInstanceProperties, 256};
const DEVPROPKEY DEVPKEY_Device_HardwareIds = {kDeviceProperties, 3};
const DEVPROPKEY DEVPKEY_Device_Service = {kDeviceProperties, 6};
const DEVPROPKEY DEVPKEY_Device_DeviceDesc = {kDeviceProperties, 2};
const DEVPROPKEY DEVPKEY_Device_LocationInfo = {kDeviceProperties, 15};
const DEVPROPKEY DEVPKEY_Device_UINumber = {kDeviceProperties, 18};
const DEVPROPKEY DEVPKEY_Device_DriverVersion = {kDriverProperties, 3};

// The length counts WCHARs, not bytes, and includes the closing NUL, so it is 1 when there are no
// interfaces. Only present devices can be asked for, without a device id filter.
CONFIGRET CM_Get_Device_Interface_List_SizeW(ULONG* length, const GUID* interfaceClass,
                                             const WCHAR* deviceId, ULONG flags) {
    if (length == nullptr || interfaceClass == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (deviceId != nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
        return CR_INVALID_FLAG;
    }
    *length = static_cast<ULONG>(MultiString(InterfacePaths(CurrentTree(), *interfaceClass)).size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interfaceClass, const WCHAR* deviceId,
                                        WCHAR* buffer, ULONG length, ULONG flags) {
    if (interfaceClass == nullptr || buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (deviceId != nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
        return CR_INVALID_FLAG;
    }
    std::vector<std::string> paths = InterfacePaths(CurrentTree(), *interfaceClass);
    // An empty list is one NUL, matching the length of 1 that the size query reports.
    std::u16string list = paths.empty() ? std::u16string(1, u'\0') : MultiString(paths);
    // Checked again because the tree is rebuilt here and may have grown since the caller asked for
    // the size.
    if (length < list.size()) {
        return CR_BUFFER_SMALL;
    }
    // Copies raw bytes, which relies on WCHAR being as wide as char16_t.
    std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
    return CR_SUCCESS;
}

// Finds the node that owns the interface path, ignoring case, and delivers that device node's
// property.
CONFIGRET CM_Get_Device_Interface_PropertyW(const WCHAR* interfacePath, const DEVPROPKEY* key,
                                            DEVPROPTYPE* type, uint8_t* buffer, ULONG* size,
                                            ULONG flags) {
    if (interfacePath == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    std::string path = NarrowText(ReadWide(interfacePath));
    Tree tree = CurrentTree();
    for (const Sim::DeviceNode& node : tree) {
        // The emptiness checks keep an empty path from matching a node that lacks the interface.
        if ((!node.storagePortInterface.empty() && EqualNoCase(node.storagePortInterface, path)) ||
            (!node.diskInterface.empty() && EqualNoCase(node.diskInterface, path))) {
            return DeliverProperty(node, key, type, buffer, size);
        }
    }
    return CR_NO_SUCH_DEVICE_INTERFACE;
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const WCHAR* deviceId, ULONG flags) {
    if (node == nullptr) {
        return CR_INVALID_POINTER;
    }
    *node = 0;
    if (flags != CM_LOCATE_DEVNODE_NORMAL) {
        return CR_INVALID_FLAG;
    }
    Tree tree = CurrentTree();
    std::string id = NarrowText(ReadWide(deviceId));
    // A null or empty id asks for the root, which exists only when the tree has nodes.
    if (id.empty()) {
        *node = 1; // the root
        return tree.empty() ? CR_NO_SUCH_DEVNODE : CR_SUCCESS;
    }
    for (size_t i = 0; i < tree.size(); ++i) {
        if (EqualNoCase(tree[i].instanceId, id)) {
            *node = static_cast<DEVINST>(i + 1);
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                   uint8_t* buffer, ULONG* size, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    Tree tree = CurrentTree();
    if (!ValidNode(tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    return DeliverProperty(tree[node - 1], key, type, buffer, size);
}

namespace {

enum class Relative { Parent, Child, Sibling };

// One step of the tree walk from a node; CR_NO_SUCH_DEVNODE when there is no
// such relative (the root has neither parent nor siblings).
CONFIGRET FindRelative(DEVINST* result, DEVINST node, Relative relative) {
    if (result == nullptr) {
        return CR_INVALID_POINTER;
    }
    *result = 0;
    Tree tree = CurrentTree();
    if (!ValidNode(tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    size_t index = node - 1;
    // ParentIndex gives 0 for the root too, so without this check the root would be its own
    // parent.
    if (relative != Relative::Child && index == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (relative == Relative::Parent) {
        *result = static_cast<DEVINST>(ParentIndex(tree, index) + 1);
        return CR_SUCCESS;
    }
    // Children in tree order; a sibling is the next child of the same parent.
    size_t parent = relative == Relative::Child ? index : ParentIndex(tree, index);
    // A child search starts at 1 to keep the root from being listed as its own child; a sibling
    // search starts after the node, so repeated calls move forward and end. With root, A, B under
    // A, and C under the root, the root's child is handle 2 (A), and A's sibling skips B and gives
    // handle 4 (C).
    size_t first = relative == Relative::Child ? 1 : index + 1;
    for (size_t i = first; i < tree.size(); ++i) {
        if (ParentIndex(tree, i) == parent) {
            *result = static_cast<DEVINST>(i + 1);
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

} // namespace

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG /*flags*/) {
    return FindRelative(parent, node, Relative::Parent);
}

// To list all children, call this once and then CM_Get_Sibling on each result until
// CR_NO_SUCH_DEVNODE.
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG /*flags*/) {
    return FindRelative(child, node, Relative::Child);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG /*flags*/) {
    return FindRelative(sibling, node, Relative::Sibling);
}

// The length leaves out the terminating NUL, so a caller that wants one must allocate one unit
// more.
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST node, ULONG /*flags*/) {
    if (length == nullptr) {
        return CR_INVALID_POINTER;
    }
    *length = 0;
    Tree tree = CurrentTree();
    if (!ValidNode(tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    *length = static_cast<ULONG>(WidenText(tree[node - 1].instanceId).size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST node, WCHAR* buffer, ULONG length, ULONG /*flags*/) {
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    Tree tree = CurrentTree();
    if (!ValidNode(tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    std::u16string id = WidenText(tree[node - 1].instanceId);
    if (length < id.size()) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, id.data(), id.size() * sizeof(WCHAR));
    // The NUL is written only when there is room: a five-unit id fits a length of 5 without a
    // terminator, and a length of 6 gets one.
    if (length > id.size()) {
        buffer[id.size()] = 0;
    }
    return CR_SUCCESS;
}

} // namespace Platform
