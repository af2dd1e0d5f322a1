/*
 * Answers Configuration Manager queries from an indexed copy of the device tree that the installed
 * back end supplies. The public calls check their arguments, take a snapshot with CurrentTree and
 * look up or walk nodes in it; both property calls then end in DeliverProperty. The kept snapshot
 * is guarded by TreeLock and is replaced, not altered, when the back end hands out another tree,
 * so a call in progress goes on reading the one it holds. A DEVINST is just a node's position plus
 * one, so handles have to be located again after the tree changes.
 */
#include "platform/devices/cfgmgr.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/wide_text.h"
#include "platform/process/process_objects.h"
#include "platform/devices/device_back_end.h"

namespace Platform {

// The header's extern declaration gives these external linkage; a const at namespace scope would
// otherwise be local to this file.
const GUID GUID_DEVINTERFACE_STORAGEPORT = {
    0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

constexpr GUID kDeviceProperties = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kInstanceProperties = {
    0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}};
constexpr GUID kDriverProperties = {
    0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}};

typedef DeviceTree Tree;

// Declared ahead because the IndexedTree constructor builds its interface lists with it.
std::u16string MultiString(const std::vector<std::string>& texts);

// The tree of a machine with what the calls look up in it, made once per
// change of the machine (below).
struct IndexedTree {
    // Position 0 is the root. parent, firstChild and nextSibling run parallel to this vector and
    // hold positions, not DEVINST handles.
    Tree nodes;
    std::vector<size_t> parent;      // every node's parent (0, the root, when unknown)
    std::vector<size_t> firstChild;  // 0: none (the root is nobody's child)
    std::vector<size_t> nextSibling; // the next child of the same parent; 0: none
    // Folded instance id: the nodes of that id in tree order.
    std::unordered_map<std::string, std::vector<size_t>> byInstanceId;
    // Folded interface path: the first node that exposes it.
    std::unordered_map<std::string, size_t> byInterface;
    // False: the back end could not list its devices (no tree yet), which
    // is no empty machine.
    bool listed = true;
    std::u16string storagePortList; // the interface lists as delivered
    std::u16string diskList;

    // Takes the tree by value and moves it in, so the index owns its nodes. The id map has to be
    // complete before the parent loop, because a parent may stand later in the tree than its
    // child.
    explicit IndexedTree(Tree built) : nodes(std::move(built)) {
        size_t count = nodes.size();
        parent.assign(count, 0);
        firstChild.assign(count, 0);
        nextSibling.assign(count, 0);
        std::vector<std::string> storagePorts, disks;
        for (size_t i = 0; i < count; ++i) {
            // Ids may repeat. All positions are kept so that the parent search below can pass over
            // the node itself.
            byInstanceId[FoldText(nodes[i].instanceId)].push_back(i);
            for (const std::string* path : {&nodes[i].storagePortInterface, &nodes[i].diskInterface}) {
                if (!path->empty()) {
                    // emplace leaves an existing entry alone, so of two nodes with the same path
                    // the first one answers.
                    byInterface.emplace(FoldText(*path), i);
                }
            }
            // Empty paths are left out: in a multi-string an empty text reads as the end of the
            // list.
            if (!nodes[i].storagePortInterface.empty()) {
                storagePorts.push_back(nodes[i].storagePortInterface);
            }
            if (!nodes[i].diskInterface.empty()) {
                disks.push_back(nodes[i].diskInterface);
            }
        }
        storagePortList = MultiString(storagePorts);
        diskList = MultiString(disks);
        // A node's parent is the first other node (past the root) of its
        // parent id; children and siblings in tree order.
        std::vector<size_t> lastChild(count, 0);
        // Starts past the root, which so never becomes its own child. For root, A, B and C, where
        // B and C name A as parent, the result is firstChild[0] = 1, firstChild[1] = 2 and
        // nextSibling[2] = 3.
        for (size_t i = 1; i < count; ++i) {
            const std::string& parentId = nodes[i].parentId;
            if (!parentId.empty()) {
                auto found = byInstanceId.find(FoldText(parentId));
                if (found != byInstanceId.end()) {
                    for (size_t candidate : found->second) {
                        // Without the second test a node naming its own id would become its own
                        // child, and a walk down would not end. Position 0 can be passed over
                        // because 0 is already the default.
                        if (candidate != 0 && candidate != i) {
                            parent[i] = candidate;
                            break;
                        }
                    }
                }
            }
            size_t p = parent[i];
            if (firstChild[p] == 0) {
                firstChild[p] = i;
            } else {
                // Remembering the last child lets the new one be linked at the end without walking
                // the siblings.
                nextSibling[lastChild[p]] = i;
            }
            lastChild[p] = i;
        }
    }

    // The first node of an instance id (compared without case); false when none.
    bool Find(const std::string& instanceId, size_t& index) const {
        auto found = byInstanceId.find(FoldText(instanceId));
        if (found == byInstanceId.end()) {
            return false;
        }
        index = found->second.front();
        return true;
    }
};

// Guards the two statics of CurrentTree. The local static is set up once even when several threads
// make the first call.
std::mutex& TreeLock() {
    static std::mutex* lock = MakeProcessObject<std::mutex>();
    return *lock;
}

// The tree of the installed back end: indexed again only when the back end
// made another since the last call.
std::shared_ptr<const IndexedTree> CurrentTree() {
    static std::shared_ptr<const Tree>* source = MakeProcessObject<std::shared_ptr<const Tree>>();
    static std::shared_ptr<const IndexedTree>* kept =
        MakeProcessObject<std::shared_ptr<const IndexedTree>>();
    // Holding the shared_ptr keeps the back end alive for this call even if another is installed
    // meanwhile.
    std::shared_ptr<DeviceBackEnd> backEnd = InstalledBackEnd();
    std::lock_guard<std::mutex> hold(TreeLock());
    // Asked under the lock, so that fetching, comparing and replacing are one step. The mutex is
    // not recursive: CurrentDeviceTree must not come back into CurrentTree.
    std::shared_ptr<const Tree> nodes = backEnd->CurrentDeviceTree();
    // The unlisted tree is not kept, so the next call asks the back end again. It has no nodes, so
    // handle checks fail on it, while the interface list calls test `listed` and answer
    // CR_FAILURE.
    if (!nodes) {
        auto unlisted = std::make_shared<IndexedTree>(Tree());
        unlisted->listed = false;
        return unlisted;
    }
    // Compares pointers, not contents: the back end has to hand out a new object for a change to
    // be seen. Holding the old tree in *source also keeps its address from being reused by a new
    // one.
    if (!*kept || nodes != *source) {
        *source = nodes;
        *kept = std::make_shared<const IndexedTree>(*nodes);
    }
    return *kept;
}

// Handles run from 1 to the node count, so with 3 nodes 1 to 3 pass while 0 and 4 fail. Callers
// need this check before they use node - 1, which would wrap round for 0.
bool ValidNode(const IndexedTree& tree, DEVINST node) {
    return node >= 1 && node <= tree.nodes.size();
}

// The delivered list of an interface class (a single NUL when empty).
const std::u16string& InterfaceList(const IndexedTree& tree, const GUID& interfaceClass) {
    // Static because a reference to it is returned. A class other than the two below gets this
    // list and no error.
    static const std::u16string empty(1, u'\0');
    if (interfaceClass == GUID_DEVINTERFACE_STORAGEPORT) {
        return tree.storagePortList;
    }
    if (interfaceClass == GUID_DEVINTERFACE_DISK) {
        return tree.diskList;
    }
    return empty;
}

// Null reads as empty text, which CM_Locate_DevNodeW takes as the root. Other text must end in a
// NUL.
std::u16string ReadWide(const WCHAR* text) {
    std::u16string out;
    if (text != nullptr) {
        for (size_t i = 0; text[i] != 0; ++i) {
            out += text[i];
        }
    }
    return out;
}

// The texts "ab" and "c" give a, b, NUL, c, NUL, NUL, which is 6 units; no texts give a single
// NUL.
std::u16string MultiString(const std::vector<std::string>& texts) {
    std::u16string out;
    for (const std::string& text : texts) {
        out += WidenText(text);
        out += u'\0';
    }
    out += u'\0';
    return out;
}

// Writes the low byte first whatever the machine's own order: 0x0041 becomes 41 00.
void AppendWide(std::vector<uint8_t>& bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

// A node's property as bytes and type; false when the node lacks it.
bool NodeProperty(const DeviceNode& node, const DEVPROPKEY& key, DEVPROPTYPE& type,
                  std::vector<uint8_t>& bytes) {
    // An empty text counts as a missing property and leaves `type` and `bytes` untouched. The NUL
    // is added to the text itself so that the delivered size includes it.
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
        // Presence needs its own flag, since 0 is a possible number.
        if (!node.hasUiNumber) {
            return false;
        }
        type = DEVPROP_TYPE_UINT32;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(node.uiNumber >> (8 * i)));
        }
        return true;
    }
    // A key without a branch above is answered like a property the node lacks.
    return false;
}

// The type is set even when the buffer is too small, so one sizing call tells both type and size.
// A missing property gives the empty type and size 0.
CONFIGRET DeliverProperty(const DeviceNode& node, const DEVPROPKEY* key, DEVPROPTYPE* type,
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
    // A null buffer makes this a size query whatever *size holds. The text "abc" needs 8 bytes
    // with its NUL: given *size 6, nothing is copied and *size becomes 8.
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

// Both parts count: DEVPKEY_Device_HardwareIds and DEVPKEY_Device_DriverVersion share the number 3
// and differ only in their GUID.
bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

// A key added here also needs a branch in NodeProperty, or it is answered with CR_NO_SUCH_VALUE.
const DEVPROPKEY DEVPKEY_Device_InstanceId = {kInstanceProperties, 256};
const DEVPROPKEY DEVPKEY_Device_HardwareIds = {kDeviceProperties, 3};
const DEVPROPKEY DEVPKEY_Device_Service = {kDeviceProperties, 6};
const DEVPROPKEY DEVPKEY_Device_DeviceDesc = {kDeviceProperties, 2};
const DEVPROPKEY DEVPKEY_Device_LocationInfo = {kDeviceProperties, 15};
const DEVPROPKEY DEVPKEY_Device_UINumber = {kDeviceProperties, 18};
const DEVPROPKEY DEVPKEY_Device_DriverVersion = {kDriverProperties, 3};

CONFIGRET CM_Get_Device_Interface_List_SizeW(ULONG* length, const GUID* interfaceClass,
                                             const WCHAR* deviceId, ULONG flags) {
    if (length == nullptr || interfaceClass == nullptr) {
        return CR_INVALID_POINTER;
    }
    // The one accepted flag value is 0, so any set bit is refused.
    if (deviceId != nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
        return CR_INVALID_FLAG;
    }
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!tree->listed) {
        return CR_FAILURE;
    }
    *length = static_cast<ULONG>(InterfaceList(*tree, *interfaceClass).size());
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
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!tree->listed) {
        return CR_FAILURE;
    }
    const std::u16string& list = InterfaceList(*tree, *interfaceClass);
    // Each call takes its own snapshot, so the list may have grown since its size was asked; the
    // caller then has to ask for the size again.
    if (length < list.size()) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
    return CR_SUCCESS;
}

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
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    // An empty path skips the lookup. A null key, type or size is noticed only in DeliverProperty,
    // so an unknown path is reported first.
    auto found = path.empty() ? tree->byInterface.end() : tree->byInterface.find(FoldText(path));
    if (found == tree->byInterface.end()) {
        return CR_NO_SUCH_DEVICE_INTERFACE;
    }
    return DeliverProperty(tree->nodes[found->second], key, type, buffer, size);
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const WCHAR* deviceId, ULONG flags) {
    if (node == nullptr) {
        return CR_INVALID_POINTER;
    }
    *node = 0;
    if (flags != CM_LOCATE_DEVNODE_NORMAL) {
        return CR_INVALID_FLAG;
    }
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    std::string id = NarrowText(ReadWide(deviceId));
    // A null or empty id asks for the root. The handle is set even when the tree has no nodes, so
    // the caller must go by the result.
    if (id.empty()) {
        *node = 1; // the root
        return tree->nodes.empty() ? CR_NO_SUCH_DEVNODE : CR_SUCCESS;
    }
    size_t index = 0;
    // Position 0 becomes handle 1, which leaves 0 free to mean no node.
    if (!tree->Find(id, index)) {
        return CR_NO_SUCH_DEVNODE;
    }
    *node = static_cast<DEVINST>(index + 1);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                   uint8_t* buffer, ULONG* size, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!ValidNode(*tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    return DeliverProperty(tree->nodes[node - 1], key, type, buffer, size);
}

namespace {

// Selects which of the three link vectors FindRelative reads.
enum class Relative { Parent, Child, Sibling };

// One step of the tree walk from a node; CR_NO_SUCH_DEVNODE when there is no
// such relative (the root has neither parent nor siblings).
CONFIGRET FindRelative(DEVINST* result, DEVINST node, Relative relative) {
    if (result == nullptr) {
        return CR_INVALID_POINTER;
    }
    *result = 0;
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!ValidNode(*tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    size_t index = node - 1;
    // The root's parent entry is 0, the root itself; without this test it would be reported as its
    // own parent.
    if (relative != Relative::Child && index == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    // Children in tree order; a sibling is the next child of the same parent.
    size_t found = relative == Relative::Parent  ? tree->parent[index]
                   : relative == Relative::Child ? tree->firstChild[index]
                                                 : tree->nextSibling[index];
    // For a child or sibling 0 means none, but for a parent it is the root, a real answer that
    // becomes handle 1.
    if (relative != Relative::Parent && found == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    *result = static_cast<DEVINST>(found + 1);
    return CR_SUCCESS;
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

// Counts units after widening. A caller that wants terminated text has to allow one more than
// this.
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST node, ULONG /*flags*/) {
    if (length == nullptr) {
        return CR_INVALID_POINTER;
    }
    *length = 0;
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!ValidNode(*tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    *length = static_cast<ULONG>(WidenText(tree->nodes[node - 1].instanceId).size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST node, WCHAR* buffer, ULONG length, ULONG /*flags*/) {
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    std::shared_ptr<const IndexedTree> tree = CurrentTree();
    if (!ValidNode(*tree, node)) {
        return CR_INVALID_DEVNODE;
    }
    std::u16string id = WidenText(tree->nodes[node - 1].instanceId);
    // For an id of 10 units, a length of 9 is refused, 10 gives the text without a NUL, and 11 or
    // more adds it.
    if (length < id.size()) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, id.data(), id.size() * sizeof(WCHAR));
    if (length > id.size()) {
        buffer[id.size()] = 0;
    }
    return CR_SUCCESS;
}

} // namespace Platform
