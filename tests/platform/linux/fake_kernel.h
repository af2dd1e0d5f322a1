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
#include <mutex>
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
    ~FakeTransport() override;
    int Open(const std::string& path, int& error) override;
    int Identify(int descriptor, struct sg_scsi_id& device) override;
    int SendSgIo(int descriptor, sg_io_hdr_t& header) override;
    bool Attached(int descriptor) override;
    void Close(int descriptor) override;

    // The device of the node taken away: its open descriptors report a
    // hang-up from now on, as the sg driver's do (a later open is another
    // device's). Each open descriptor is real, the read end of a pipe
    // whose write end this closes, and whether it is still attached is
    // asked as the kernel transport asks it (NodeStillAttached).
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
    // The same, told which device the node is ("H:C:T:L"); before `answer`.
    std::function<int(const std::string& device, sg_io_hdr_t&)> answerOf;

    std::vector<std::string> opened; // every path an open was asked for
    std::map<int, std::string> open; // the open descriptors, by descriptor
    std::map<int, std::string> devices; // the device each opened, "H:C:T:L"; empty: none
    std::vector<SentRequest> sent;

    // Every member is used under it: the flash workers send from threads of
    // their own. A test reads the records once the run is over.
    std::recursive_mutex lock;

private:
    std::map<int, int> writeEnds_; // by open descriptor; -1 once detached
};

} // namespace LinuxTest

namespace Platform {
namespace Sim {
class Machine;
class ScsiTarget;
} // namespace Sim
} // namespace Platform

namespace LinuxTest {

// A simulated machine's plain adapters as the kernel shows them: adapter k
// (in the machine's order, plain ones only) is SCSI host `firstHost` + k
// with the proc_name given (a host without a PCI function), each of its
// SCSI targets a device H:bus:target:lun with an sg node of its own, laid
// out in sysfs with the INQUIRY data the device gave the kernel's scan (an
// INQUIRY it is sent now: scripted faults are to be set afterwards). Every
// SG_IO to such a node is the device's command, answered as the kernel
// carries it: the CDB, the direction and the data out go to the target,
// and its status, sense and data in (the residual said) come back. A
// command the device holds past the request's time-out (HoldCommands) is
// carried out all the same, as a device that does not take the kernel's
// abort does, and the request answers the host status DID_TIME_OUT after
// the time-out's virtual milliseconds. The transport must outlive it.
class KernelOfMachine {
public:
    KernelOfMachine(FakeSysfs& sysfs, FakeTransport& transport, std::shared_ptr<Platform::Sim::Machine> machine,
                    unsigned firstHost = 0, const std::string& procName = "vksas3");
    ~KernelOfMachine();

    // The device a node is ("H:C:T:L"), null when none.
    std::shared_ptr<Platform::Sim::ScsiTarget> DeviceAt(const std::string& address) const;
    // The next `times` commands of the opcode to the device (-1: all of
    // them) take `milliseconds` of virtual time to answer (the device
    // writes its flash).
    void HoldCommands(const std::string& address, uint8_t opcode, uint64_t milliseconds, int times = 1);
    // How many commands of the opcode reached the device, and each one's
    // time-out as the request gave it (milliseconds).
    std::vector<unsigned> TimeOutsOf(const std::string& address, uint8_t opcode) const;

private:
    struct Hold {
        uint8_t opcode = 0;
        uint64_t milliseconds = 0;
        int times = 0;
    };
    int Answer(const std::string& device, sg_io_hdr_t& header);

    FakeTransport& transport_;
    std::shared_ptr<Platform::Sim::Machine> machine_;
    std::map<std::string, std::shared_ptr<Platform::Sim::ScsiTarget>> devices_;
    std::map<std::string, std::vector<Hold>> holds_;
    std::map<std::string, std::vector<std::pair<uint8_t, unsigned>>> received_;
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
