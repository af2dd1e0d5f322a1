// The OS view of the simulated machine: Configuration Manager nodes and
// interfaces, OS disk and volume requests, the controller reports and the
// XML forms of the added faults and report entries.
#include "platform/devices/cfgmgr.h"
#include "platform/sim/machine_xml.h"
#include "platform/devices/volumes.h"
#include "../sim/sim_test_support.h"

#include <cstring>
#include <functional>

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Asks for the length first and then fetches the list with exactly that much room, the usual pair
// of Configuration Manager calls. The length counts characters, including the null after each path
// and one more null that ends the list. The string comes back with those nulls in it, so callers
// compare the exact layout and not just the paths.
std::u16string ListOf(const GUID& interfaceClass) {
    ULONG length = 0;
    EXPECT_EQ(CR_SUCCESS, CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass, nullptr, 0));
    std::u16string list(length, u'\0');
    EXPECT_EQ(CR_SUCCESS, CM_Get_Device_Interface_ListW(&interfaceClass, nullptr, &list[0], length, 0));
    // A list of length 1 is the empty list, a lone null, and has no shorter size worth trying. For
    // a longer one, a buffer one character short must be refused. The same string is returned
    // afterwards, so a refused call that spoiled it would show up in the callers' comparisons.
    if (length > 1) {
        ULONG tooShort = length - 1;
        EXPECT_EQ(CR_BUFFER_SMALL,
                  CM_Get_Device_Interface_ListW(&interfaceClass, nullptr, &list[0], tooShort, 0));
    }
    return list;
}

// A string property of a node (the first text of a list).
std::string Property(DEVINST node, const DEVPROPKEY& key, DEVPROPTYPE* type = nullptr) {
    DEVPROPTYPE found = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(node, &key, &found, nullptr, &size, 0) != CR_BUFFER_SMALL) {
        return "<none>";
    }
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(CR_SUCCESS, CM_Get_DevNode_PropertyW(node, &key, &found, bytes.data(), &size, 0));
    if (type != nullptr) {
        *type = found;
    }
    std::u16string text;
    // The value arrives as bytes, two per UTF-16 unit with the low byte first. Stopping at the
    // first zero unit drops the terminator, and for a string list it also drops the later strings.
    // The i + 1 bound keeps a stray odd byte from being read as half a unit.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    return NarrowText(text);
}

class OsDevicesTest : public SimFixture {};

// Builds one adapter with two nodes below it and then reads it all back through the Configuration
// Manager calls: interface lists, location by id, properties, the child, sibling and parent links,
// and the id and interface calls with their size rules.
TEST_F(OsDevicesTest, AdaptersAndAddedNodesFormTheDeviceTree) {
    auto adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = "PCI\\VEN_E7A0\\1";
    adapter->info.service = "qzcisss3";
    adapter->info.uiNumber = 4;
    DeviceNode disk;
    disk.instanceId = "SCSI\\DISK\\1";
    disk.parentId = "pci\\ven_e7a0\\1"; // parents are found without case
    disk.diskInterface = "\\\\?\\scsi#disk#1#{53f56307}";
    machine->Os().AddNode(disk);
    DeviceNode tape;
    tape.instanceId = "SCSI\\TAPE\\2";
    tape.parentId = "PCI\\VEN_E7A0\\1";
    machine->Os().AddNode(tape);

    // The explicit 12 is needed because a plain literal would be cut at its first null: the path
    // has 10 characters, one null ends it and one ends the list.
    EXPECT_EQ(std::u16string(u"\\\\.\\Scsi0:\0\0", 12), ListOf(GUID_DEVINTERFACE_STORAGEPORT));
    EXPECT_EQ(WidenText(disk.diskInterface) + std::u16string(2, u'\0'), ListOf(GUID_DEVINTERFACE_DISK));

    DEVINST node = 0;
    std::u16string id = u"pci\\ven_e7a0\\1";
    ASSERT_EQ(CR_SUCCESS, CM_Locate_DevNodeW(&node, id.c_str(), 0));
    DEVPROPTYPE type = 0;
    // The hardware id is put together from the numbers set above. The subsystem part has the
    // device before the vendor, so 0x3101 and 0xE7A1 give SUBSYS_3101E7A1. The revision is not set
    // by this test and reads as 01.
    EXPECT_EQ("PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1&REV_01",
              Property(node, DEVPKEY_Device_HardwareIds, &type));
    EXPECT_EQ(DEVPROP_TYPE_STRING_LIST, type);
    EXPECT_EQ("qzcisss3", Property(node, DEVPKEY_Device_Service));
    EXPECT_EQ("<none>", Property(node, DEVPKEY_Device_DeviceDesc)); // empty: absent
    // A number property has a fixed size, so it is fetched in one call with four bytes of room.
    // The value is little-endian, which puts the 4 in the first byte.
    uint8_t number[4] = {};
    ULONG size = sizeof(number);
    EXPECT_EQ(CR_SUCCESS, CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_UINumber, &type, number,
                                                   &size, 0));
    EXPECT_EQ(DEVPROP_TYPE_UINT32, type);
    EXPECT_EQ(4, number[0]);

    DEVINST child = 0, sibling = 0, parent = 0, none = 0;
    // Children come in the order they were added: the disk is the first child and the tape is its
    // sibling. The end of the siblings and a node without children give the same
    // CR_NO_SUCH_DEVNODE, which is what ends a walk. The parent link must lead back to the very
    // number that the locate call gave.
    ASSERT_EQ(CR_SUCCESS, CM_Get_Child(&child, node, 0));
    EXPECT_EQ("SCSI\\DISK\\1", Property(child, DEVPKEY_Device_InstanceId));
    ASSERT_EQ(CR_SUCCESS, CM_Get_Sibling(&sibling, child, 0));
    EXPECT_EQ(CR_NO_SUCH_DEVNODE, CM_Get_Sibling(&none, sibling, 0));
    EXPECT_EQ(CR_NO_SUCH_DEVNODE, CM_Get_Child(&none, sibling, 0));
    ASSERT_EQ(CR_SUCCESS, CM_Get_Parent(&parent, sibling, 0));
    EXPECT_EQ(node, parent);

    ULONG length = 0;
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_ID_Size(&length, sibling, 0));
    // The size leaves out the terminator: SCSI\TAPE\2 has 11 characters, so the buffer needs 12.
    // It is filled with 'x' beforehand, so the comparison below holds only if the call wrote its
    // own null.
    EXPECT_EQ(11u, length);
    std::vector<WCHAR> text(length + 1, u'x');
    EXPECT_EQ(CR_BUFFER_SMALL, CM_Get_Device_IDW(sibling, text.data(), length - 1, 0));
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_IDW(sibling, text.data(), length + 1, 0));
    EXPECT_EQ(u"SCSI\\TAPE\\2", std::u16string(text.data()));

    std::u16string unknown = u"PCI\\NONE";
    EXPECT_EQ(CR_NO_SUCH_DEVNODE, CM_Locate_DevNodeW(&node, unknown.c_str(), 0));
    std::u16string path = WidenText(disk.diskInterface);
    size = 0;
    EXPECT_EQ(CR_BUFFER_SMALL, CM_Get_Device_Interface_PropertyW(
                                   path.c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0));
    // Unlike the id size above, a property size is in bytes and includes the terminator:
    // SCSI\DISK\1 is 11 characters plus a null, 12 units of 2 bytes, 24 in all.
    EXPECT_EQ(2u * 12u, size);
}

// Every call sees the machine as it is now: the tree follows adapters added,
// taken out, vanishing and coming back, nodes added, fields changed in place
// and a machine installed in place of another.
TEST_F(OsDevicesTest, TheTreeFollowsChangesOfTheMachine) {
    auto first = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    first->info.instanceId = "PCI\\FIRST";
    first->info.description = "first";
    // Turns "not found" into node number 0, so the checks below can tell a present node from an
    // absent one by comparing with 0.
    auto located = [](const std::u16string& id) {
        DEVINST node = 0;
        return CM_Locate_DevNodeW(&node, id.c_str(), 0) == CR_SUCCESS ? node : DEVINST(0);
    };
    auto children = [](DEVINST parent) {
        std::vector<std::string> ids;
        DEVINST node = 0;
        // The node is passed by value as the place to go on from and also receives the next one. A
        // parent without children fails at the first call and gives an empty list.
        for (CONFIGRET r = CM_Get_Child(&node, parent, 0); r == CR_SUCCESS;
             r = CM_Get_Sibling(&node, node, 0)) {
            ids.push_back(Property(node, DEVPKEY_Device_InstanceId));
        }
        return ids;
    };
    std::shared_ptr<Adapter> second;
    // Built beforehand but not installed, so its adapter must not appear in the tree until the
    // step that installs it.
    std::shared_ptr<Machine> other = std::make_shared<Machine>();
    other->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi7:")->info.instanceId = "PCI\\OTHER";
    // One change and what the system must show straight after it. The steps build on each other,
    // so their order matters: the adapter that vanishes is the one that comes back and is later
    // removed. The lengths follow the list layout: two paths of 10 characters take 10 + 1 + 10 + 2
    // = 23. An empty instance id hides an adapter from both the port list and the tree.
    struct Step {
        const char* change;
        std::function<void()> make;
        std::u16string ports;
        std::vector<std::string> belowRoot;
    } steps[] = {
        {"one adapter", [] {}, std::u16string(u"\\\\.\\Scsi0:\0\0", 12), {"PCI\\FIRST"}},
        {"a second adapter added",
         [&] {
             second = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
             second->info.instanceId = "PCI\\SECOND";
         },
         std::u16string(u"\\\\.\\Scsi0:\0\\\\.\\Scsi1:\0\0", 23), {"PCI\\FIRST", "PCI\\SECOND"}},
        {"the first vanishes", [&] { first->info.instanceId.clear(); },
         std::u16string(u"\\\\.\\Scsi1:\0\0", 12), {"PCI\\SECOND"}},
        {"the first comes back", [&] { first->info.instanceId = "PCI\\FIRST"; },
         std::u16string(u"\\\\.\\Scsi0:\0\\\\.\\Scsi1:\0\0", 23), {"PCI\\FIRST", "PCI\\SECOND"}},
        {"a disk added below the second",
         [&] {
             // Its parent is the second adapter, so the ports and the nodes below the root stay
             // the same in this step; the disk itself is looked for after the loop.
             DeviceNode disk;
             disk.instanceId = "SCSI\\DISK\\9";
             disk.parentId = "PCI\\SECOND";
             machine->Os().AddNode(disk);
         },
         std::u16string(u"\\\\.\\Scsi0:\0\\\\.\\Scsi1:\0\0", 23), {"PCI\\FIRST", "PCI\\SECOND"}},
        {"the first taken out", [&] { EXPECT_TRUE(machine->RemoveAdapter("\\\\.\\SCSI0:")); },
         std::u16string(u"\\\\.\\Scsi1:\0\0", 12), {"PCI\\SECOND"}},
        {"another machine installed", [&] { InstallMachine(other); },
         std::u16string(u"\\\\.\\Scsi7:\0\0", 12), {"PCI\\OTHER"}},
        {"the first machine back", [&] { InstallMachine(machine); },
         std::u16string(u"\\\\.\\Scsi1:\0\0", 12), {"PCI\\SECOND"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        EXPECT_EQ(step.ports, ListOf(GUID_DEVINTERFACE_STORAGEPORT));
        // Node number 1 is the root of the tree, with the adapters as its children.
        EXPECT_EQ(step.belowRoot, children(1));
        for (const std::string& id : step.belowRoot) {
            EXPECT_NE(0u, located(WidenText(id))) << id;
        }
    }
    // The disk, added while the adapter was there, is below it.
    DEVINST secondNode = located(u"pci\\second");
    ASSERT_NE(0u, secondNode);
    EXPECT_EQ(std::vector<std::string>({"SCSI\\DISK\\9"}), children(secondNode));
    EXPECT_EQ(0u, located(u"PCI\\FIRST")); // taken out
    // A field changed in place is read at the next call.
    second->info.description = "renamed";
    // The node number was taken before the change and still leads to the same adapter, so the
    // property call reads the current field and not a copy made when the node was located.
    EXPECT_EQ("renamed", Property(secondNode, DEVPKEY_Device_DeviceDesc));
    EXPECT_FALSE(machine->RemoveAdapter("\\\\.\\Scsi0:")); // already out
}

TEST_F(OsDevicesTest, NoMachineMeansAnEmptyList) {
    UninstallMachine();
    // With no machine installed the calls still succeed, and the list is just its closing null.
    EXPECT_EQ(std::u16string(1, u'\0'), ListOf(GUID_DEVINTERFACE_STORAGEPORT));
}

TEST_F(OsDevicesTest, DiskLayoutAndVolumeExtentsAskForRoom) {
    auto disk = machine->Os().AddDisk("\\\\?\\disk#1", 3);
    // Style 1 is GPT in the Windows partition styles, and it comes back as the first field of the
    // layout. The partitions are 1 MiB each and lie end to end, starting at 1 MiB.
    disk->layoutStyle = 1;
    for (uint32_t i = 0; i < 5; ++i) {
        Partition p;
        p.number = i + 1;
        p.start = (i + 1) * 1048576ull;
        p.length = 1048576;
        disk->partitions.push_back(p);
    }
    HANDLE handle = Open("\\\\.\\PhysicalDrive3");
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    // The layout has a 48-byte header and 144 bytes per partition, so 624 bytes hold 48 + 4 * 144,
    // four partitions. The fifth needs 768, and the request must fail instead of returning the
    // first four.
    Bytes layout(624);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                                 624, &returned, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // Room for eight partitions, more than the five there are; the count at offset 4 says how many
    // entries are filled.
    layout.assign(624 + 576, 0);
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                                static_cast<DWORD>(layout.size()), &returned, nullptr));
    EXPECT_EQ(1u, Get32(layout, 0));
    EXPECT_EQ(5u, Get32(layout, 4));
    // The fifth entry starts at 48 + 4 * 144, and the partition number is 24 bytes into an entry.
    EXPECT_EQ(5u, Get32(layout, 48 + 4 * 144 + 24));

    auto volume = machine->Os().AddVolume("\\\\?\\Volume{1}\\");
    volume->pathNames = {"C:\\", "D:\\mnt\\"};
    volume->extents = {{3, 1048576, 100}, {4, 0, 100}};
    HANDLE volumeHandle = Open("\\\\?\\Volume{1}");
    ASSERT_NE(INVALID_HANDLE_VALUE, volumeHandle);
    // An extents reply has an 8-byte header and 24 bytes per extent, so 32 bytes hold one of the
    // two. Unlike the drive layout, the short reply carries the full count, from which a caller
    // works out the 8 + 2 * 24 = 56 bytes it needs.
    Bytes extents(32, 0);
    EXPECT_FALSE(DeviceIoControl(volumeHandle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                 extents.data(), 32, &returned, nullptr));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(2u, Get32(extents, 0));

    char names[8];
    DWORD needed = 0;
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameA("\\\\?\\Volume{1}\\", names, sizeof(names), &needed));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    // The names form a list with a closing null: "C:\" takes 3 + 1, "D:\mnt\" takes 7 + 1, and the
    // end of the list one more, 13 in all against a buffer of 8.
    EXPECT_EQ(13u, needed);
    char name[64];
    HANDLE find = FindFirstVolumeA(name, sizeof(name));
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("\\\\?\\Volume{1}\\", name);
    EXPECT_FALSE(FindNextVolumeA(find, name, sizeof(name)));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindVolumeClose(find));
}

TEST_F(OsDevicesTest, ControllerReportsHonourTheAllocationLength) {
    auto controller = std::make_shared<ArrayController>();
    controller->ReportPhysicalDevice({1, 2, 3, 4, 5, 6, 7, 8}, 6, 1);
    controller->ReportPhysicalDevice({9, 0, 0, 0, 0, 0, 0, 0}, 7);
    ScsiCommand command;
    // The allocation length is big-endian in bytes 6 to 9 and asks for 40 bytes. The full report
    // would be an 8-byte header and two 24-byte entries, 56 bytes.
    command.cdb = {0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0};
    command.direction = DataDirection::In;
    command.dataInLength = 40;
    ScsiReply reply = controller->Execute(command);
    ASSERT_EQ(40u, reply.data.size());
    // The length in the header is that of the whole list, 2 * 24 = 48, although the reply is cut
    // to 40. This tells the caller to ask again with more room.
    EXPECT_EQ((Bytes{0, 0, 0, 48}), Slice(reply.data, 0, 4));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), Slice(reply.data, 8, 8));
    // Within an entry the 8 address bytes come first, the type is at offset 16 and the flags are
    // at 17.
    EXPECT_EQ(6, reply.data[8 + 16]);
    EXPECT_EQ(1, reply.data[8 + 17]);
    command.cdb[1] = 0x00; // not the extended format
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, controller->Execute(command).status);
}

TEST_F(OsDevicesTest, XmlDescribesReportsAndRefusedRequests) {
    const char* xml =
        "<machine><adapter driver=\"array-controller\" path=\"\\\\.\\Scsi0:\">"
        "<array-controller><physical-report-entry lun=\"0000000000000501\" type=\"1\" flags=\"1\"/>"
        "<logical-report-entry lun=\"0100004000000000\" identifier=\"000102030405060708090A0B0C0D0E0F\"/>"
        "</array-controller></adapter>"
        "<adapter driver=\"csmi-hba\" path=\"\\\\.\\Scsi1:\">"
        "<expander sas-address=\"500A0B200000003F\" phys=\"2\" hba-phy=\"0\" refuse-report-general=\"yes\">"
        "<expander-phy index=\"1\" sas-address=\"500A0B3000000001\" refuse-discover=\"yes\"/>"
        "</expander></adapter></machine>";
    std::string error;
    std::shared_ptr<Machine> read = ReadMachineXml(xml, error);
    ASSERT_TRUE(read) << error;

    // The same machine built by calls, so that the XML attributes are checked against the fields
    // they stand for. The hex texts are read byte by byte: lun 0000000000000501 ends in the bytes
    // 5 and 1, and the identifier is the 16 bytes 0 to 15.
    Machine built;
    auto controller = std::make_shared<ArrayController>();
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 5, 1}, 1, 1);
    Bytes id;
    for (uint8_t i = 0; i < 16; ++i) {
        id.push_back(i);
    }
    controller->ReportLogicalDevice({1, 0, 0, 0x40, 0, 0, 0, 0}, id);
    built.AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:")->AddCissTarget(LunAddress{}, controller);
    auto expander = std::make_shared<SasExpander>(SasAddress{0x50, 0x0A, 0x0B, 0x20, 0, 0, 0, 0x3F}, 2);
    expander->refuseReportGeneral = true;
    // No device is behind this phy; it has an address and refuses discovery. Attaching returns the
    // phy itself, which is how the flag gets set here.
    expander->AttachDevice(1, SasAddress{0x50, 0x0A, 0x0B, 0x30, 0, 0, 0, 1}, nullptr).refuseDiscover = true;
    built.AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:")->AttachExpander(0, expander);
    // Both machines are compared through their descriptions, so a difference shows as readable
    // text; a field that the description left out would not be noticed.
    EXPECT_EQ(built.Describe(), read->Describe());
}

} // namespace
