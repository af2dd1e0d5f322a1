// The Linux back end's device tree: one storage-port node per SCSI host,
// from its PCI function where it has one, and a host or device sysfs does
// not describe well skipped with a line.
#include "tests/platform/linux/fake_kernel.h"

#include <cstring>
#include <vector>

#include "platform/devices/cfgmgr.h"
#include "platform/devices/devio.h"
#include "platform/devices/volumes.h"
#include "platform/linux/back_end.h"
#include "platform/os/wide_text.h"

using namespace Platform;
using namespace LinuxTest;

namespace {

// Asks for the list's length, fetches the list, then cuts it at its zero units. The order is the
// back end's own, and callers compare it as it comes, so a change of order fails them as a missing
// host does.
std::vector<std::string> StoragePorts() {
    ULONG length = 0;
    EXPECT_EQ(CR_SUCCESS, CM_Get_Device_Interface_List_SizeW(&length, &GUID_DEVINTERFACE_STORAGEPORT, nullptr,
                                                             CM_GET_DEVICE_INTERFACE_LIST_PRESENT));
    // The length counts WCHAR units, not bytes, and includes the zero that ends the list, so an
    // empty list still has length 1.
    std::vector<WCHAR> list(length, 0);
    EXPECT_EQ(CR_SUCCESS, CM_Get_Device_Interface_ListW(&GUID_DEVINTERFACE_STORAGEPORT, nullptr, list.data(),
                                                        length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT));
    std::vector<std::string> paths;
    std::u16string current;
    for (WCHAR unit : list) {
        if (unit == 0) {
            // Each path ends with a zero and the list with one more. The extra zero meets an empty
            // `current` and adds nothing, so a list with no interfaces gives no paths rather than
            // one empty path.
            if (!current.empty()) {
                paths.push_back(NarrowText(current));
            }
            current.clear();
        } else {
            current += unit;
        }
    }
    return paths;
}

// A property of the node behind an interface, its texts joined by "|";
// "(none)" when the node lacks it.
std::string Property(const std::string& interfacePath, const DEVPROPKEY& key) {
    std::u16string path = WidenText(interfacePath);
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    // The first call has no buffer and only learns the size. A property the node lacks shows here
    // as CR_NO_SUCH_VALUE, one it has as CR_BUFFER_SMALL, so "(none)" cannot be confused with a
    // failed read.
    CONFIGRET answer = CM_Get_Device_Interface_PropertyW(path.c_str(), &key, &type, nullptr, &size, 0);
    if (answer == CR_NO_SUCH_VALUE) {
        return "(none)";
    }
    // EXPECT rather than ASSERT, here and in StoragePorts: gtest's ASSERT macros return without a
    // value, which a function returning a string or a vector cannot do.
    EXPECT_EQ(CR_BUFFER_SMALL, answer);
    std::vector<uint8_t> bytes(size, 0);
    EXPECT_EQ(CR_SUCCESS, CM_Get_Device_Interface_PropertyW(path.c_str(), &key, &type, bytes.data(), &size, 0));
    // A number is given as decimal text, so that a slot can stand in the same table of strings as
    // the other properties: the value 3 compares as "3".
    if (type == DEVPROP_TYPE_UINT32) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return std::to_string(value);
    }
    std::string text;
    // The bytes are UTF-16 units, low byte first: 0x50 0x00 becomes 'P'. The bound i + 1 leaves
    // out an odd last byte. The cast to char keeps plain ASCII only, which is all the expected
    // texts use.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        text += unit == 0 ? '|' : static_cast<char>(unit);
    }
    // One text ends with one zero and a list of texts with two, each turned into '|' above. Both
    // endings are cut, so "A|B||" is compared as "A|B" and a single text as itself.
    while (!text.empty() && text.back() == '|') {
        text.pop_back();
    }
    return text;
}

class LinuxListingTest : public LinuxFixture {
protected:
    // A SAS adapter on PCI with its driver, slot and module version; a
    // virtio-scsi host whose PCI function is two levels up; a loopback host
    // with no PCI function.
    void AddThreeHosts() {
        // The subsystem ids are vendor 0xe7a1, then device 0xb005. The hardware id joins them the
        // other way round, as SUBSYS_B005E7A1.
        sysfs->AddPciFunction("0000:3b:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
        // A slot's address has no function number, so 0000:3b:00 has to match the function
        // 0000:3b:00.0. Slot 7 belongs to an address no host here has: host 0 must show 3, and
        // host 1 no slot.
        sysfs->Write("bus/pci/slots/3/address", "0000:3b:00\n");
        sysfs->Write("bus/pci/slots/7/address", "0000:5e:00\n");
        // The version is found under the driver's module name. No such entry is laid out for
        // virtio-pci or tcm_loopback, so hosts 1 and 2 must show no driver version.
        sysfs->Write("module/vksas3/version", "43.100.00.00\n");
        sysfs->AddHost(0, "vksas3", "pci0000:00/0000:3b:00.0");
        // The empty revision leaves host 1 without a REV_ hardware id, so its list has two entries
        // where host 0's has three. The driver's name differs from the host's proc_name,
        // virtio_scsi, to show that the service is taken from the PCI function's driver.
        sysfs->AddPciFunction("0000:00:04.0", "0xe7a7", "0x1004", "0xe7a7", "0x0008", "", "virtio-pci");
        sysfs->MakeFolder("devices/pci0000:00/0000:00:04.0/virtio1");
        sysfs->AddHost(1, "virtio_scsi", "pci0000:00/0000:00:04.0/virtio1");
        sysfs->AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
    }
};

TEST_F(LinuxListingTest, EachHostIsOneStoragePortFromItsPciFunctionWhereItHasOne) {
    AddThreeHosts();
    ::testing::internal::CaptureStderr();
    // The first listing runs under the capture because the lines about the hosts are said only
    // once. It is an ASSERT since the checks below look up these very nodes.
    ASSERT_EQ((std::vector<std::string>{"\\\\.\\Scsi0:", "\\\\.\\Scsi1:", "\\\\.\\Scsi2:"}), StoragePorts());
    const std::string said = ::testing::internal::GetCapturedStderr();

    struct Expected {
        const char* path;
        const char* instanceId;
        const char* hardwareIds;
        const char* service;
        const char* description;
        const char* location;
        const char* slot;
        const char* driverVersion;
    } expected[] = {
        {"\\\\.\\Scsi0:", "PCI\\VEN_E7A6&DEV_0C05&SUBSYS_B005E7A1\\0000:3B:00.0&0",
         "PCI\\VEN_E7A6&DEV_0C05&SUBSYS_B005E7A1&REV_02|PCI\\VEN_E7A6&DEV_0C05&SUBSYS_B005E7A1|"
         "PCI\\VEN_E7A6&DEV_0C05",
         "vksas3", "SCSI host 0 (vksas3)", "PCI bus 59, device 0, function 0", "3", "43.100.00.00"},
        {"\\\\.\\Scsi1:", "PCI\\VEN_E7A7&DEV_1004&SUBSYS_0008E7A7\\0000:00:04.0&1",
         "PCI\\VEN_E7A7&DEV_1004&SUBSYS_0008E7A7|PCI\\VEN_E7A7&DEV_1004", "virtio-pci",
         "SCSI host 1 (virtio-pci)", "PCI bus 0, device 4, function 0", "(none)", "(none)"},
        {"\\\\.\\Scsi2:", "SCSI\\HOST_tcm_loopback\\2", "SCSI\\HOST_tcm_loopback", "tcm_loopback",
         "SCSI host 2 (tcm_loopback)", "(none)", "(none)", "(none)"},
    };
    // The location states in decimal what the address gives in hex: bus 3b is 3 * 16 + 11 = 59. An
    // instance id ends with the host number, "&0" or "&1" after a PCI address and "\2" for the
    // host without a function.
    for (const Expected& node : expected) {
        SCOPED_TRACE(node.path);
        EXPECT_EQ(node.instanceId, Property(node.path, DEVPKEY_Device_InstanceId));
        EXPECT_EQ(node.hardwareIds, Property(node.path, DEVPKEY_Device_HardwareIds));
        EXPECT_EQ(node.service, Property(node.path, DEVPKEY_Device_Service));
        EXPECT_EQ(node.description, Property(node.path, DEVPKEY_Device_DeviceDesc));
        EXPECT_EQ(node.location, Property(node.path, DEVPKEY_Device_LocationInfo));
        EXPECT_EQ(node.slot, Property(node.path, DEVPKEY_Device_UINumber));
        EXPECT_EQ(node.driverVersion, Property(node.path, DEVPKEY_Device_DriverVersion));
        // The node is found by its instance id too, a child of the root.
        std::u16string id = WidenText(node.instanceId);
        DEVINST located = 0;
        DEVINST parent = 0;
        ASSERT_EQ(CR_SUCCESS, CM_Locate_DevNodeW(&located, id.c_str(), CM_LOCATE_DEVNODE_NORMAL));
        ASSERT_EQ(CR_SUCCESS, CM_Get_Parent(&parent, located, 0));
        EXPECT_EQ(1u, parent);
    }
    // One line per host, once: it is reached as a plain adapter.
    EXPECT_NE(std::string::npos,
              said.find("vaskflash: SCSI host 2 (driver tcm_loopback, \\\\.\\Scsi2:) is reached as a plain adapter: "
                        "only its SCSI devices are reached (the array-controller and CSMI requests are not "
                        "available on Linux)\n"))
        << said;
    for (const char* host : {"SCSI host 0 (driver vksas3", "SCSI host 1 (driver virtio-pci"}) {
        EXPECT_NE(std::string::npos, said.find(host)) << said;
    }
    ::testing::internal::CaptureStderr();
    // The paths are dropped here: what counts is that a second listing of unchanged hosts prints
    // nothing.
    StoragePorts();
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

// One back end serves the whole test while sysfs changes under it, so anything it kept from an
// earlier listing and did not check again would show up as a stale node.
TEST_F(LinuxListingTest, TheTreeFollowsHostsThatComeAndGo) {
    sysfs->AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi2:"}), StoragePorts());
    sysfs->AddHost(4, "vkiscsi", "platform");
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi2:", "\\\\.\\Scsi4:"}), StoragePorts());
    // Only the class entry goes and the host's folder under devices stays, so the listing has to
    // follow class/scsi_host.
    sysfs->Remove("class/scsi_host/host2");
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi4:"}), StoragePorts());

    // The kernel reuses host numbers: another host under host 4's number,
    // of the same driver on another PCI function, or another driver's host
    // on the same parent.
    sysfs->Remove("class/scsi_host/host4");
    // The two functions have the same ids and driver and differ in address alone, so only the
    // location tells the old host 4 from the new one: bus 3b is 59, bus 3c is 60.
    sysfs->AddPciFunction("0000:3b:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
    sysfs->AddPciFunction("0000:3c:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
    sysfs->AddHost(4, "vksas3", "pci0000:00/0000:3b:00.0");
    EXPECT_EQ("PCI bus 59, device 0, function 0", Property("\\\\.\\Scsi4:", DEVPKEY_Device_LocationInfo));
    sysfs->Remove("class/scsi_host/host4");
    sysfs->AddHost(4, "vksas3", "pci0000:00/0000:3c:00.0");
    EXPECT_EQ("PCI bus 60, device 0, function 0", Property("\\\\.\\Scsi4:", DEVPKEY_Device_LocationInfo));
    sysfs->AddHost(5, "vkraid", "platform");
    EXPECT_EQ("vkraid", Property("\\\\.\\Scsi5:", DEVPKEY_Device_Service));
    // The host's number and parent folder stay as they were and only proc_name changes, so neither
    // of them is enough to recognise a known host by.
    sysfs->Write("devices/platform/host5/scsi_host/host5/proc_name", "vkpqi\n");
    EXPECT_EQ("vkpqi", Property("\\\\.\\Scsi5:", DEVPKEY_Device_Service));

    // A host read in part once (its proc_name, its PCI ids) is read again
    // until it reads whole.
    sysfs->AddPciFunction("0000:5e:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
    // The vendor goes before the host is added, so the first reading of host 6 is already a
    // partial one.
    sysfs->Remove("devices/pci0000:00/0000:5e:00.0/vendor");
    sysfs->AddHost(6, "vksas3", "pci0000:00/0000:5e:00.0");
    sysfs->AddHost(7, "", "platform");
    // The two gaps weigh differently: host 7 has no driver name and is left out, while host 6
    // lacks only a PCI id and is listed without a location until the vendor is back.
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi4:", "\\\\.\\Scsi5:", "\\\\.\\Scsi6:"}),
              StoragePorts());
    EXPECT_EQ("(none)", Property("\\\\.\\Scsi6:", DEVPKEY_Device_LocationInfo));
    sysfs->Write("devices/pci0000:00/0000:5e:00.0/vendor", "0xe7a6\n");
    EXPECT_EQ("PCI bus 94, device 0, function 0", Property("\\\\.\\Scsi6:", DEVPKEY_Device_LocationInfo));
    sysfs->Write("devices/platform/host7/scsi_host/host7/proc_name", "vkraid\n");
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi4:", "\\\\.\\Scsi5:", "\\\\.\\Scsi6:",
                                        "\\\\.\\Scsi7:"}),
              StoragePorts());
    ::testing::internal::GetCapturedStderr();
}

// A host whose PCI function cannot be read is still a plain adapter, as a
// host without one is: its devices are reached. One sysfs names no driver
// of is skipped. Each with a line; the others stay.
TEST_F(LinuxListingTest, AHostWithAMissingOrMalformedEntryIsSkippedOrKeptWithALine) {
    // Each case lays out one faulty entry beside the sound host 2, and names the line it must
    // cause and what becomes of the host.
    struct Case {
        const char* what;
        std::function<void(FakeSysfs&)> lay;
        const char* line;
        const char* keptAs; // the instance id of host 5; null: skipped
    } cases[] = {
        {"no proc_name", [](FakeSysfs& s) { s.AddHost(5, "", "platform"); },
         "vaskflash: SCSI host 5 skipped: its proc_name cannot be read (No such file or directory)\n", nullptr},
        {"a proc_name with a blank", [](FakeSysfs& s) { s.AddHost(5, "two words", "platform"); },
         "vaskflash: SCSI host 5 skipped: its proc_name \"two words\" is malformed\n", nullptr},
        {"an entry not named hostN",
         [](FakeSysfs& s) { s.MakeFolder("class/scsi_host/hostX"); },
         "vaskflash: SCSI host entry \"hostX\" skipped: its name is not hostN\n", nullptr},
        {"no device link",
         [](FakeSysfs& s) {
             s.AddHost(5, "vkraid", "platform");
             // The link is taken away after AddHost has made it, which leaves a host whose
             // proc_name reads well but whose parent cannot be followed.
             s.Remove("devices/platform/host5/scsi_host/host5/device");
         },
         "vaskflash: SCSI host 5 is reached as a host without a PCI function (no PCI ids, no location): it has "
         "no device link\n",
         "SCSI\\HOST_vkraid\\5"},
        {"a PCI function without a vendor",
         [](FakeSysfs& s) {
             s.AddPciFunction("0000:5e:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
             s.Remove("devices/pci0000:00/0000:5e:00.0/vendor");
             s.AddHost(5, "vksas3", "pci0000:00/0000:5e:00.0");
         },
         "vaskflash: SCSI host 5 is reached as a host without a PCI function (no PCI ids, no location): its PCI "
         "function 0000:5e:00.0 has no readable vendor (No such file or directory)\n",
         "SCSI\\HOST_vksas3\\5"},
        {"a malformed PCI id",
         [](FakeSysfs& s) {
             // Five hex digits are more than a 16-bit PCI id holds. The id must be refused as
             // malformed, not cut to 0x0c05, which would name another device.
             s.AddPciFunction("0000:5e:00.0", "0xe7a6", "0x10c05", "0xe7a1", "0xb005");
             s.AddHost(5, "vksas3", "pci0000:00/0000:5e:00.0");
         },
         "vaskflash: SCSI host 5 is reached as a host without a PCI function (no PCI ids, no location): its PCI "
         "function 0000:5e:00.0 has a malformed device \"0x10c05\"\n",
         "SCSI\\HOST_vksas3\\5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has already run SetUp for the first case and will run TearDown after the last, so
        // this order keeps the calls paired while each case gets a sysfs tree of its own.
        TearDown();
        SetUp();
        sysfs->AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
        c.lay(*sysfs);
        ::testing::internal::CaptureStderr();
        const std::vector<std::string> ports = StoragePorts();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // The line is searched for, not compared with the whole output, since host 2 has a line of
        // its own in it.
        EXPECT_NE(std::string::npos, said.find(c.line)) << said;
        if (c.keptAs == nullptr) {
            EXPECT_EQ((std::vector<std::string>{"\\\\.\\Scsi2:"}), ports);
            continue;
        }
        ASSERT_EQ((std::vector<std::string>{"\\\\.\\Scsi2:", "\\\\.\\Scsi5:"}), ports);
        const std::string instanceId = c.keptAs;
        EXPECT_EQ(instanceId, Property("\\\\.\\Scsi5:", DEVPKEY_Device_InstanceId));
        // The hardware id is the instance id without its last part, the host number:
        // SCSI\HOST_vkraid\5 gives SCSI\HOST_vkraid.
        EXPECT_EQ(instanceId.substr(0, instanceId.rfind('\\')),
                  Property("\\\\.\\Scsi5:", DEVPKEY_Device_HardwareIds));
        EXPECT_EQ("(none)", Property("\\\\.\\Scsi5:", DEVPKEY_Device_LocationInfo));
        EXPECT_EQ("(none)", Property("\\\\.\\Scsi5:", DEVPKEY_Device_UINumber));
    }
}

TEST_F(LinuxListingTest, ThereAreNoVolumesNorDisksAndOnlyListedHostsOpen) {
    sysfs->AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
    char name[128];
    // Having no volumes is told as an enumeration that ends at once, with ERROR_NO_MORE_FILES, and
    // not as an unsupported call.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstVolumeA(name, sizeof(name)));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    ULONG length = 0;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_Interface_List_SizeW(&length, &GUID_DEVINTERFACE_DISK, nullptr,
                                                             CM_GET_DEVICE_INTERFACE_LIST_PRESENT));
    ::testing::internal::GetCapturedStderr();
    // Length 1 is the closing zero alone: the query for disks succeeds and finds none.
    EXPECT_EQ(1u, length);

    // The adapter's name is matched whatever its case.
    for (const char* path : {"\\\\.\\Scsi2:", "\\\\.\\SCSI2:", "\\\\.\\scsi2:"}) {
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
        CloseHandle(handle);
    }
    // Near misses of the one listed name: a host not there, a missing colon or number, a sign, a
    // trailing letter, other kinds of device, and a number too large for 32 bits, which must not
    // wrap round to some host.
    for (const char* path : {"\\\\.\\Scsi3:", "\\\\.\\Scsi2", "\\\\.\\Scsi:", "\\\\.\\Scsi-2:", "\\\\.\\Scsi2x:",
                             "\\\\.\\PhysicalDrive0", "\\\\.\\C:", "\\\\.\\Scsi99999999999:"}) {
        // Cleared before each open, so that the error read below cannot be the one the path before
        // it left.
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
            << path;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError()) << path;
    }
    // Opening the adapter opens no node.
    EXPECT_TRUE(transport->opened.empty());
}

} // namespace
