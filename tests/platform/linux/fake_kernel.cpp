/*
 * Stands in for the kernel's SCSI side in tests: a temporary folder plays sysfs, and a transport
 * backed by pipes plays the sg nodes. Hosts are added to the tree before their devices, because a
 * device's folder is derived from its host's. Opening a node resolves its class link in that tree
 * to a SCSI address, and later requests on the descriptor are answered for that address. A
 * simulated machine can be plugged in behind both: its targets are written into the tree once, and
 * commands are then routed to them by address. The fixture installs the tree and the transport
 * around each test and takes them out again.
 */
#include "tests/platform/linux/fake_kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "platform/devices/device_back_end.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/machine.h"
#include "platform/sim/scsi_target.h"
#include "platform/threads/clock.h"
#include "platform/linux/back_end.h"
#include "platform/linux/linux_testing.h"

namespace LinuxTest {

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "vask-sysfs-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "no folder for the sysfs tree";
    }
    // mkdtemp has replaced the X's within the string itself, so the pattern now holds the folder's
    // real name.
    root_ = pattern;
    MakeFolder("class/scsi_host");
    MakeFolder("class/scsi_device");
    MakeFolder("devices");
}

FakeSysfs::~FakeSysfs() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// Creates the folders on the way and replaces the content of a file that is already there.
void FakeSysfs::Write(const std::string& relative, const std::string& content) const {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void FakeSysfs::MakeFolder(const std::string& relative) const {
    fs::create_directories(fs::path(root_) / relative);
}

// Both paths are relative to the root. The link stores the target with the root in front, so it
// resolves the same from whatever depth it sits at. A link that already exists makes this throw,
// so a caller that may meet an old one has to Remove it first.
void FakeSysfs::Link(const std::string& relative, const std::string& target) const {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    fs::create_directory_symlink(fs::path(root_) / target, path);
}

// A link is removed itself, not what it points to, and a path that does not exist is no error.
// AddDevice relies on both when it clears a node's class entry.
void FakeSysfs::Remove(const std::string& relative) const {
    fs::remove_all(fs::path(root_) / relative);
}

// A missing file reads as an empty string, the same as an empty file.
std::string FakeSysfs::Read(const std::string& relative) const {
    std::ifstream file(fs::path(root_) / relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The function's folder lies under devices/pci0000:00, so a host is placed below it by giving
// AddHost the parent "pci0000:00/" plus the same address. The values are written as passed, with a
// newline after each, as sysfs attributes end.
void FakeSysfs::AddPciFunction(const std::string& address, const std::string& vendor, const std::string& device,
                               const std::string& subsystemVendor, const std::string& subsystemDevice,
                               const std::string& revision, const std::string& driver) {
    const std::string folder = "devices/pci0000:00/" + address;
    Write(folder + "/vendor", vendor + "\n");
    Write(folder + "/device", device + "\n");
    Write(folder + "/subsystem_vendor", subsystemVendor + "\n");
    Write(folder + "/subsystem_device", subsystemDevice + "\n");
    // An empty revision leaves the file out altogether, and an empty driver leaves the function
    // without a driver link, as one that no driver has bound.
    if (!revision.empty()) {
        Write(folder + "/revision", revision + "\n");
    }
    if (!driver.empty()) {
        MakeFolder("bus/pci/drivers/" + driver);
        Link(folder + "/driver", "bus/pci/drivers/" + driver);
    }
}

// Has to come before AddDevice for the same host, since it records the folder that device paths
// are built on. Host 2 with parent "platform" becomes devices/platform/host2, and
// class/scsi_host/host2 links to devices/platform/host2/scsi_host/host2.
void FakeSysfs::AddHost(unsigned number, const std::string& procName, const std::string& parent) {
    const std::string name = "host" + std::to_string(number);
    const std::string folder = "devices/" + parent + "/" + name;
    hostFolders_[number] = folder;
    MakeFolder(folder);
    // As the kernel: the class entry is the host's scsi_host child, its
    // "device" the host.
    const std::string classEntry = folder + "/scsi_host/" + name;
    if (!procName.empty()) {
        Write(classEntry + "/proc_name", procName + "\n");
    }
    // An ordinary file: what is written to it stays there for Read, and no scan follows from it.
    Write(classEntry + "/scan", "");
    Link(classEntry + "/device", folder);
    Link("class/scsi_host/" + name, classEntry);
}

// Takes an address of the form host:channel:id:lun. The number conversion stops at the first colon
// and the target's name drops the last part, so "2:0:5:1" gives host 2's folder, then target2:0:5,
// then 2:0:5:1. The host must already have been added.
std::string FakeSysfs::DeviceFolder(const std::string& address) {
    const unsigned host = static_cast<unsigned>(std::strtoul(address.c_str(), nullptr, 10));
    const std::string target = "target" + address.substr(0, address.rfind(':'));
    return hostFolders_[host] + "/" + target + "/" + address;
}

// Builds the device's folder and the class links that lead to it. The address must not be in the
// tree already, since its links cannot be made twice; RemoveDevice clears it for another round. An
// empty inquiry or node name leaves out that file or node.
void FakeSysfs::AddDevice(const std::string& address, unsigned type, const Bytes& inquiry,
                          const std::string& sgName, bool claimed) {
    const std::string folder = DeviceFolder(address);
    Write(folder + "/type", std::to_string(type) + "\n");
    if (!inquiry.empty()) {
        Write(folder + "/inquiry", std::string(inquiry.begin(), inquiry.end()));
    }
    if (!sgName.empty()) {
        // As the kernel: the node's class entry links to it (in place of
        // one a test left behind when it removed a device's folder alone).
        MakeFolder(folder + "/scsi_generic/" + sgName);
        Remove("class/scsi_generic/" + sgName);
        Link("class/scsi_generic/" + sgName, folder + "/scsi_generic/" + sgName);
    }
    // A driver link to ses marks the device as taken by a kernel driver; without it the device
    // appears unbound.
    if (claimed) {
        MakeFolder("bus/scsi/drivers/ses");
        Link(folder + "/driver", "bus/scsi/drivers/ses");
    }
    MakeFolder(folder + "/scsi_device/" + address);
    Link(folder + "/scsi_device/" + address + "/device", folder);
    Link("class/scsi_device/" + address, folder + "/scsi_device/" + address);
}

// Returns the names of the sg nodes the device had, without "/dev/", so that the caller can hang
// up their open descriptors. They are collected before the folder goes, as they are found only
// there. A device without nodes gives an empty list, because the iterator reports a missing folder
// through the error code.
std::vector<std::string> FakeSysfs::RemoveDevice(const std::string& address) {
    const std::string folder = DeviceFolder(address);
    std::vector<std::string> nodes;
    std::error_code error;
    for (const fs::directory_entry& node : fs::directory_iterator(fs::path(root_) / folder / "scsi_generic", error)) {
        nodes.push_back(node.path().filename().string());
        Remove("class/scsi_generic/" + nodes.back());
    }
    Remove("class/scsi_device/" + address);
    Remove(folder);
    return nodes;
}

Bytes InquiryData(uint8_t type, const std::string& vendor, const std::string& product,
                  const std::string& revision) {
    // Filling with spaces first pads the text fields as INQUIRY wants them: a vendor "ACME" is
    // followed by four spaces. Longer strings are cut to 8, 16 and 4 bytes by the copies below.
    Bytes data(36, ' ');
    data[0] = type;
    data[1] = 0;
    data[2] = 6;
    data[3] = 2;
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    data[4] = 31;
    data[5] = 0;
    data[6] = type == 0x0D ? 0x40 : 0; // EncServ
    data[7] = 0;
    std::memcpy(&data[8], vendor.data(), std::min<size_t>(vendor.size(), 8));
    std::memcpy(&data[16], product.data(), std::min<size_t>(product.size(), 16));
    std::memcpy(&data[32], revision.data(), std::min<size_t>(revision.size(), 4));
    return data;
}

int FakeTransport::Open(const std::string& path, int& error) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Recorded before the scripted errors are looked at, so failed attempts are listed too.
    opened.push_back(path);
    auto scripted = openErrors.find(path);
    if (scripted != openErrors.end()) {
        error = scripted->second;
        return -1;
    }
    // A real descriptor, so that the back end's question whether its device
    // is still there is the kernel transport's own poll: the read end of a
    // pipe, which polls a hang-up once its write end is closed.
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const int descriptor = ends[0];
    writeEnds_[descriptor] = ends[1];
    open[descriptor] = path;
    // As the kernel: the node is its device's from the open on.
    auto scriptedDevice = nodeDevices.find(path);
    // A scripted device takes precedence over the tree. If neither branch applies, the descriptor
    // has no address and Identify answers ENXIO.
    if (scriptedDevice != nodeDevices.end()) {
        devices[descriptor] = scriptedDevice->second;
    } else if (!sysfsRoot.empty() && path.compare(0, 5, "/dev/") == 0) {
        std::error_code failed;
        const fs::path entry =
            fs::canonical(fs::path(sysfsRoot) / "class/scsi_generic" / path.substr(5), failed);
        // The class link for /dev/sg3 resolves to a path ending in 2:0:5:1/scsi_generic/sg3, so
        // two steps up is the folder named after the address. A node without a class entry still
        // opens, but with an empty address.
        devices[descriptor] = failed ? std::string() : entry.parent_path().parent_path().filename().string();
    }
    return descriptor;
}

// Returns an errno value directly, or 0 with the device filled in. Errors scripted for the node's
// path come before the address is looked at, and the address must parse into all four numbers.
int FakeTransport::Identify(int descriptor, struct sg_scsi_id& device) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (open.count(descriptor) == 0) {
        return EBADF;
    }
    auto scripted = identifyErrors.find(open[descriptor]);
    if (scripted != identifyErrors.end()) {
        return scripted->second;
    }
    const std::string address = devices[descriptor];
    int parts[4] = {};
    if (address.empty() ||
        std::sscanf(address.c_str(), "%d:%d:%d:%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
        return ENXIO; // no device behind it
    }
    device = sg_scsi_id();
    device.host_no = parts[0];
    device.channel = parts[1];
    device.scsi_id = parts[2];
    device.lun = parts[3];
    return 0;
}

// Records the request, then picks who answers: answerOf if set, otherwise answer, otherwise plain
// success with everything transferred and the data buffer untouched. The return value is the errno
// of the call itself; a command's own failure is reported in the header.
int FakeTransport::SendSgIo(int descriptor, sg_io_hdr_t& header) {
    std::unique_lock<std::recursive_mutex> guard(lock);
    if (open.count(descriptor) == 0) {
        return EBADF;
    }
    SentRequest request;
    request.descriptor = descriptor;
    request.direction = header.dxfer_direction;
    request.transferLength = header.dxfer_len;
    // The command and outgoing data are copied, since the header only points at buffers that
    // belong to the caller.
    request.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
    request.timeout = header.timeout;
    request.senseRoom = header.mx_sb_len;
    if (header.dxfer_direction == SG_DXFER_TO_DEV) {
        const uint8_t* data = static_cast<const uint8_t*>(header.dxferp);
        request.dataOut.assign(data, data + header.dxfer_len);
    }
    sent.push_back(request);
    if (answerOf) {
        const std::string device = devices[descriptor];
        // Copied while the lock is still held, so the call below does not read the member after
        // another thread may have reset it.
        std::function<int(const std::string&, sg_io_hdr_t&)> answered = answerOf;
        guard.unlock(); // the device may take its time
        return answered(device, header);
    }
    if (answer) {
        // Runs with the lock held, unlike answerOf. The mutex is recursive, so the answer may call
        // back into the transport from the same thread.
        return answer(header);
    }
    header.status = 0;
    header.resid = 0;
    return 0;
}

bool FakeTransport::Attached(int descriptor) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The table is asked first, because the system may already have given a closed descriptor's
    // number to some other file.
    return open.count(descriptor) != 0 && Platform::Linux::NodeStillAttached(descriptor);
}

// Closing a descriptor that is not open does nothing. All entries for the number go with it, as a
// later Open may be given the same number.
void FakeTransport::Close(int descriptor) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (open.erase(descriptor) == 0) {
        return;
    }
    devices.erase(descriptor);
    auto writeEnd = writeEnds_.find(descriptor);
    if (writeEnd != writeEnds_.end()) {
        // A write end of -1 was already closed by Detach.
        if (writeEnd->second >= 0) {
            ::close(writeEnd->second);
        }
        writeEnds_.erase(writeEnd);
    }
    ::close(descriptor);
}

// Hangs up every open descriptor of the node by closing its pipe's write end. The read end stays
// open and listed, so its owner can notice the loss and still has to Close it. The -1 keeps the
// write end from being closed twice.
void FakeTransport::Detach(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& node : open) {
        auto writeEnd = writeEnds_.find(node.first);
        if (node.second == path && writeEnd != writeEnds_.end() && writeEnd->second >= 0) {
            ::close(writeEnd->second);
            writeEnd->second = -1;
        }
    }
}

FakeTransport::~FakeTransport() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Close erases the entry it is given, so the first one is fetched anew each round. It also
    // takes the lock again, which the recursive mutex allows.
    while (!open.empty()) {
        Close(open.begin()->first);
    }
}

// Writes the machine into the tree as it is now; targets that appear later are not added. Only
// ScsiPort adapters become hosts, numbered without gaps from firstHost, while node numbers run on
// across hosts. With firstHost 2 and two such adapters of one target each, the devices are on
// hosts 2 and 3 with nodes sg0 and sg1.
KernelOfMachine::KernelOfMachine(FakeSysfs& sysfs, FakeTransport& transport,
                                 std::shared_ptr<Platform::Sim::Machine> machine, unsigned firstHost,
                                 const std::string& procName)
    : transport_(transport), machine_(std::move(machine)) {
    unsigned host = firstHost;
    unsigned node = 0;
    for (const std::shared_ptr<Platform::Sim::Adapter>& adapter : machine_->Adapters()) {
        if (adapter->Kind() != Platform::Sim::DriverKind::ScsiPort) {
            continue;
        }
        sysfs.AddHost(host, procName, "platform");
        for (const auto& entry : adapter->ScsiTargets()) {
            const std::string address = std::to_string(host) + ":" + std::to_string(std::get<0>(entry.first)) +
                                        ":" + std::to_string(std::get<1>(entry.first)) + ":" +
                                        std::to_string(std::get<2>(entry.first));
            // The kernel's scan: a standard INQUIRY of 96 bytes.
            Platform::Sim::ScsiCommand inquiry;
            inquiry.cdb = {0x12, 0, 0, 0, 96, 0};
            inquiry.direction = Platform::Sim::DataDirection::In;
            inquiry.dataInLength = 96;
            const Platform::Sim::ScsiReply scanned = entry.second->Execute(inquiry);
            const Bytes data(scanned.data.begin(), scanned.data.end());
            // The low five bits are the device type; the top three are the peripheral qualifier,
            // so 0x2D still gives type 0x0D. A target that returns no data is listed as type 0
            // without an inquiry file.
            sysfs.AddDevice(address, data.empty() ? 0u : data[0] & 0x1Fu, data, "sg" + std::to_string(node++));
            devices_[address] = entry.second;
        }
        ++host;
    }
    transport_.answerOf = [this](const std::string& device, sg_io_hdr_t& header) { return Answer(device, header); };
}

// The installed answer points at this object, so it is taken out of the transport, which may
// outlive it.
KernelOfMachine::~KernelOfMachine() {
    std::lock_guard<std::recursive_mutex> guard(transport_.lock);
    transport_.answerOf = nullptr;
}

std::shared_ptr<Platform::Sim::ScsiTarget> KernelOfMachine::DeviceAt(const std::string& address) const {
    auto found = devices_.find(address);
    return found == devices_.end() ? nullptr : found->second;
}

// Delays the commands with this opcode, in virtual time. A positive count is used up command by
// command, a negative one never runs out, and zero has no effect. Holds for the same opcode apply
// in the order they were added: the next one starts once the earlier one is used up.
void KernelOfMachine::HoldCommands(const std::string& address, uint8_t opcode, uint64_t milliseconds, int times) {
    std::lock_guard<std::recursive_mutex> guard(transport_.lock);
    holds_[address].push_back({opcode, milliseconds, times});
}

// Lists the time-outs in order of arrival, repeats included. Commands that found no device present
// are not among them, while those that timed out are.
std::vector<unsigned> KernelOfMachine::TimeOutsOf(const std::string& address, uint8_t opcode) const {
    std::lock_guard<std::recursive_mutex> guard(transport_.lock);
    std::vector<unsigned> timeOuts;
    auto found = received_.find(address);
    if (found != received_.end()) {
        for (const auto& command : found->second) {
            if (command.first == opcode) {
                timeOuts.push_back(command.second);
            }
        }
    }
    return timeOuts;
}

// Carries a request to the simulated target and translates its reply into the sg header. It always
// returns 0, as the call itself succeeds: a missing device, a time-out or a bad status shows only
// in the header.
int KernelOfMachine::Answer(const std::string& device, sg_io_hdr_t& header) {
    std::unique_lock<std::recursive_mutex> guard(transport_.lock);
    std::shared_ptr<Platform::Sim::ScsiTarget> target = DeviceAt(device);
    if (!target || !target->Present()) {
        header.host_status = 0x01; // DID_NO_CONNECT
        return 0;
    }
    Platform::Sim::ScsiCommand command;
    command.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
    uint8_t* data = static_cast<uint8_t*>(header.dxferp);
    if (header.dxfer_direction == SG_DXFER_TO_DEV) {
        command.direction = Platform::Sim::DataDirection::Out;
        if (header.dxfer_len > 0) {
            command.dataOut.assign(data, data + header.dxfer_len);
        }
    } else if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
        command.direction = Platform::Sim::DataDirection::In;
        command.dataInLength = header.dxfer_len;
    }
    const uint8_t opcode = command.cdb.empty() ? 0 : command.cdb[0];
    received_[device].push_back({opcode, header.timeout});
    uint64_t held = 0;
    for (Hold& hold : holds_[device]) {
        if (hold.opcode == opcode && hold.times != 0) {
            held = hold.milliseconds;
            if (hold.times > 0) {
                --hold.times;
            }
            // Only one hold applies to a command, so a single command never uses up two counts.
            break;
        }
    }
    // Executed under the lock, so targets see one command at a time. The lock is released before
    // virtual time moves on.
    const Platform::Sim::ScsiReply reply = target->Execute(command);
    guard.unlock();
    // A hold equal to the time-out still completes. Held for 5000 against a time-out of 3000, the
    // command advances the clock by 3000 and fails; held for 3000, it gets its reply.
    if (held > header.timeout) {
        // The kernel aborts the command at its time-out; the device, which
        // does not take the abort, has carried it out.
        Platform::AdvanceVirtualTime(header.timeout);
        header.host_status = 0x03; // DID_TIME_OUT
        return 0;
    }
    Platform::AdvanceVirtualTime(held);
    header.status = reply.status;
    header.host_status = 0;
    header.driver_status = 0;
    size_t moved = 0;
    if (command.direction == Platform::Sim::DataDirection::In) {
        // Never more than the caller's buffer holds. A 36-byte reply to a request for 96 moves 36
        // and leaves a residual of 60.
        moved = std::min<size_t>(reply.data.size(), header.dxfer_len);
        if (moved > 0) {
            std::memcpy(data, reply.data.data(), moved);
        }
    } else if (command.direction == Platform::Sim::DataDirection::Out) {
        // Outgoing data counts as taken in full, so the residual is 0 whatever the status.
        moved = header.dxfer_len;
    }
    header.resid = static_cast<int>(header.dxfer_len - moved);
    header.sb_len_wr = 0;
    if (reply.status != 0 && !reply.sense.empty()) {
        // Cut to the room the caller offered, which bounds the copy as well: 18 bytes of sense
        // with room for 32 report 18, with room for 8 only 8.
        header.sb_len_wr = static_cast<unsigned char>(std::min<size_t>(reply.sense.size(), header.mx_sb_len));
        std::memcpy(header.sbp, reply.sense.data(), header.sb_len_wr);
        header.driver_status = 0x08; // DRIVER_SENSE
    }
    return 0;
}

// The tree and the transport are in place before the back end is made, and the transport gets the
// same root, so that opened nodes resolve in the tree the back end reads.
void LinuxFixture::SetUp() {
    sysfs.reset(new FakeSysfs);
    transport = std::make_shared<FakeTransport>();
    transport->sysfsRoot = sysfs->Root();
    Platform::Linux::SetSysfsRootForTesting(sysfs->Root());
    Platform::Linux::SetSgTransportForTesting(transport);
    Platform::Linux::ForgetSaidLinesForTesting();
    Platform::InstallBackEnd(Platform::Linux::MakeLinuxBackEnd());
}

// Removes the device from the tree, then hangs up its nodes: a returned "sg3" is detached as
// "/dev/sg3", the path it must have been opened under. Descriptors already open stay open and poll
// a hang-up.
void LinuxFixture::TakeDeviceAway(const std::string& address) {
    for (const std::string& node : sysfs->RemoveDevice(address)) {
        transport->Detach("/dev/" + node);
    }
}

// The back end goes first, while the transport and the tree it works with still exist; the folder
// is deleted last.
void LinuxFixture::TearDown() {
    Platform::InstallBackEnd(nullptr);
    Platform::Linux::SetSgTransportForTesting(nullptr);
    Platform::Linux::SetSysfsRootForTesting("");
    sysfs.reset();
}

} // namespace LinuxTest
