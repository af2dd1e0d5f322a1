// A kernel's SCSI stack for the Linux back end's tests: a sysfs tree in a
// folder of its own (hosts, their PCI functions, devices and sg nodes laid
// out and linked as the kernel lays them out) and an sg transport that
// records every open and SG_IO request and answers as the test says. The
// fixture installs both and the Linux back end, and puts the simulated
// machine back afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/sg_transport.h"

namespace LinuxTest {

typedef std::vector<uint8_t> Bytes;

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return root_; }

    // A PCI function at devices/pci0000:00/<address> with the four ids
    // ("0xe7a6"), the revision when not empty, and a driver link when
    // `driver` is not empty.
    void AddPciFunction(const std::string& address, const std::string& vendor, const std::string& device,
                        const std::string& subsystemVendor, const std::string& subsystemDevice,
                        const std::string& revision = "0x02", const std::string& driver = "");
    // Host N at devices/<parent>/hostN, listed in class/scsi_host with its
    // proc_name and device link.
    void AddHost(unsigned number, const std::string& procName, const std::string& parent);
    // A device "H:C:T:L" below its host, listed in class/scsi_device, with
    // its type, its INQUIRY data (none when empty), its scsi_generic entry
    // (none when empty, else listed in class/scsi_generic) and a driver
    // link when `claimed`.
    void AddDevice(const std::string& address, unsigned type, const Bytes& inquiry, const std::string& sgName,
                   bool claimed = false);

    // The device taken away as the kernel removes it: its folder, its
    // class entry and its sg node's. Returns its sg nodes' names.
    std::vector<std::string> RemoveDevice(const std::string& address);

    // A file or folder below the root.
    void Write(const std::string& relative, const std::string& content) const;
    void MakeFolder(const std::string& relative) const;
    void Link(const std::string& relative, const std::string& target) const;
    void Remove(const std::string& relative) const;
    std::string Read(const std::string& relative) const;

private:
    std::string DeviceFolder(const std::string& address);

    std::string root_;
    std::map<unsigned, std::string> hostFolders_; // relative to the root
};

// Standard INQUIRY data: type, the EncServ bit, vendor, product, revision.
Bytes InquiryData(uint8_t type, const std::string& vendor, const std::string& product,
                  const std::string& revision);

// One SG_IO request as the transport saw it.
struct SentRequest {
    int descriptor = -1;
    int direction = 0;
    unsigned transferLength = 0;
    Bytes cdb;
    unsigned timeout = 0;
    unsigned senseRoom = 0;
    Bytes dataOut;
};

class FakeTransport : public Platform::Linux::SgTransport {
public:
    int Open(const std::string& path, int& error) override;
    int Identify(int descriptor, struct sg_scsi_id& device) override;
    int SendSgIo(int descriptor, sg_io_hdr_t& header) override;
    bool Attached(int descriptor) override;
    void Close(int descriptor) override;

    // The device of the node taken away: its open descriptors report a
    // hang-up from now on (a later open is another device's).
    void Detach(const std::string& path);

    // Scripted: an open of the path fails with the errno value.
    std::map<std::string, int> openErrors;
    // The sysfs tree whose class/scsi_generic entries say which device a
    // node opens ("/dev/sgK" is the device whose folder holds its entry at
    // the open); empty: none.
    std::string sysfsRoot;
    // Scripted: the device the path opens, "H:C:T:L", in place of what
    // sysfs says (a /dev that does not match sysfs); or the errno value of
    // SG_GET_SCSI_ID on it.
    std::map<std::string, std::string> nodeDevices;
    std::map<std::string, int> identifyErrors;
    // The answer to each request (the default: GOOD, all data moved): fills
    // the header's outputs and the data; the ioctl's errno value, or 0.
    std::function<int(sg_io_hdr_t&)> answer;

    std::vector<std::string> opened; // every path an open was asked for
    std::map<int, std::string> open; // the open descriptors, by descriptor
    std::map<int, std::string> devices; // the device each opened, "H:C:T:L"; empty: none
    std::vector<SentRequest> sent;
    std::set<int> detached; // descriptors whose device was taken away

private:
    int next_ = 100;
};

class LinuxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The device taken away from sysfs and from under its open nodes.
    void TakeDeviceAway(const std::string& address);

    std::unique_ptr<FakeSysfs> sysfs;
    std::shared_ptr<FakeTransport> transport;
};

} // namespace LinuxTest
