// A PCI storage adapter of the simulated machine and its driver.
//
// The driver kind decides which requests the adapter serves:
//   ArrayController  IOCTL_SCSI_MINIPORT "VLMCISS" controller pass-through to the
//                    targets by 8-byte LUN address; "VLMCSMI" and "CSMIALL"
//                    driver information, controller configuration and status.
//   CsmiHba          IOCTL_SCSI_MINIPORT "CSMIALL" driver information,
//                    configuration and status; "CSMISAS" phy information, SMP
//                    pass-through to attached expanders, SSP pass-through to
//                    targets by phy and SAS address (directly attached or
//                    behind an expander), pause and resume I/O.
//   Nvme             IOCTL_SCSI_MINIPORT "NvmeMini" admin pass-through.
//   ScsiPort         IOCTL_SCSI_PASS_THROUGH_DIRECT to targets by path, target
//                    and LUN; IOCTL_ATA_PASS_THROUGH_DIRECT to ATA devices.
//   Pqi              IOCTL_SCSI_MINIPORT "CSMIALL" driver information,
//                    configuration and status; "CSMISAS" SSP pass-through to
//                    the targets by 8-byte LUN address (the LUN field, with
//                    the same 8 bytes as destination SAS address).
//   Sis              IOCTL_SCSI_MINIPORT "SISAPI": SCSI request-block
//                    pass-through to targets by path, target and LUN, the
//                    one-byte adapter control, and the adapter queries that
//                    report the virtual enclosure processor.
// Every kind accepts IOCTL_SCSI_RESCAN_BUS and, as the OS's port driver
// answers it whatever the miniport, IOCTL_SCSI_GET_INQUIRY_DATA: the logical
// units it holds by bus, target and LUN, with their standard INQUIRY data.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/addresses.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/os_devices/device_driver.h"
#include "platform/sim/request_log.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/scsi_target.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

enum class DriverKind { ArrayController, CsmiHba, Nvme, ScsiPort, Pqi, Sis };

const char* DriverKindName(DriverKind kind);

// What the OS knows of the adapter's device node.
struct AdapterInfo {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemDeviceId = 0;
    std::string instanceId;    // device instance id, e.g. "PCI\\VEN_...\\4&..."
    // The node's one hardware id when the adapter is no PCI device (a
    // loopback, iSCSI or virtual SCSI host, e.g. "ROOT\\VASKSCSI"); empty:
    // the PCI ids made of the fields above.
    std::string hardwareId;
    std::string service;       // driver service name
    std::string driverVersion; // the device node's driver version
    std::string description;
    std::string location;  // OS location text, e.g. "PCI bus 5, device 0, function 0"
    uint32_t uiNumber = 0; // slot number the OS reports (0: none)
    bool miniportProperty = true; // answers the exists query of the storage miniport property
};

// What the driver reports through CSMI.
struct CsmiInfo {
    std::string driverName;
    std::string driverDescription;
    uint16_t driverVersion[4] = {0, 0, 0, 0}; // major, minor, build, release
    uint16_t csmiVersion[2] = {0, 82};
    uint32_t status = 1; // CSMI_SAS_CNTLR_STATUS_*
    uint32_t offlineReason = 0;
    uint16_t failureCode = 0; // status bytes 0-1 of a failed controller
    std::string serialNumber;
    uint16_t firmwareVersion[4] = {0, 0, 0, 0};
    uint16_t biosVersion[4] = {0, 0, 0, 0};
    uint16_t slotNumber = 0;
    uint8_t pciBus = 0, pciDevice = 0, pciFunction = 0;
    uint16_t pciSegment = 0; // reported by the array-controller driver's form
    bool segmentValid = false;
    uint32_t boardId = 0;
    SasAddress sasAddress{}; // the adapter's own SAS address (phy information)
};

// What the SIS driver's adapter queries report.
struct SisInfo {
    bool sepPresent = true; // a virtual enclosure processor
    uint16_t sepBus = 0, sepTarget = 0, sepLun = 0;
    bool secondInfoPage = false; // the first information reply asks for a second
};

struct SasAttachment {
    uint8_t phy = 0;
    SasAddress address{};
    std::shared_ptr<ScsiTarget> target;
    bool paused = false; // set by pause I/O, cleared by resume
};

class Adapter : public DeviceDriver {
public:
    Adapter(DriverKind kind, const std::string& path);

    DriverKind Kind() const { return kind_; }
    const std::string& Path() const { return path_; }

    AdapterInfo info;
    CsmiInfo csmi;
    SisInfo sis;
    uint8_t phyCount = 8; // phys reported by CSMI phy information

    // Targets.
    void AddCissTarget(const LunAddress& lun, std::shared_ptr<ScsiTarget> target);
    std::shared_ptr<ScsiTarget> CissTarget(const LunAddress& lun) const;
    const std::map<LunAddress, std::shared_ptr<ScsiTarget>>& CissTargets() const {
        return cissTargets_;
    }
    SasAttachment& AddSasTarget(uint8_t phy, const SasAddress& address,
                                std::shared_ptr<ScsiTarget> target);
    SasAttachment* FindSasTarget(const SasAddress& address);
    const std::vector<SasAttachment>& SasTargets() const { return sasTargets_; }
    // An expander on one of the host bus adapter's phys (SMP pass-through;
    // SSP to the end devices behind it).
    void AttachExpander(uint8_t phy, std::shared_ptr<SasExpander> expander);
    const std::vector<std::pair<uint8_t, std::shared_ptr<SasExpander>>>& Expanders() const {
        return expanders_;
    }
    // Whether pause I/O holds the SAS address (attached directly or behind
    // an expander).
    bool IsPaused(const SasAddress& address) const;
    void AddScsiTarget(uint8_t bus, uint8_t target, uint8_t lun,
                       std::shared_ptr<ScsiTarget> device);
    const std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::shared_ptr<ScsiTarget>>&
    ScsiTargets() const {
        return scsiTargets_;
    }
    std::shared_ptr<ScsiTarget> ScsiTargetAt(uint8_t bus, uint8_t target, uint8_t lun) const;
    using ScsiAddress = std::tuple<uint8_t, uint8_t, uint8_t>;
    // The device at `from` is at `to` from now on (a processor that came back
    // as a new device after its restart); nothing when `from` holds none or
    // `to` holds another. Its home stays the address it was placed at.
    void MoveScsiTarget(const ScsiAddress& from, const ScsiAddress& to);
    // Where the device now at `address` was placed (its home: the machine's
    // state names it there); `address` itself when it never moved.
    ScsiAddress HomeOf(const ScsiAddress& address) const;
    void AddAtaDevice(uint8_t bus, uint8_t target, uint8_t lun, std::shared_ptr<AtaDevice> device);
    std::shared_ptr<AtaDevice> AtaDeviceAt(uint8_t bus, uint8_t target, uint8_t lun) const;
    const std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::shared_ptr<AtaDevice>>& AtaDevices() const {
        return ataDevices_;
    }
    // The reply of IOCTL_SCSI_GET_INQUIRY_DATA as given, byte for byte,
    // instead of the one made of the adapter's devices (a port driver's
    // listing that is cut, points outside itself or loops).
    void SetInquiryDataReply(const Bytes& reply) { inquiryDataReply_ = reply; }
    const std::optional<Bytes>& InquiryDataReply() const { return inquiryDataReply_; }
    // The listing the driver answers: the given reply, else buses 0 to the
    // highest bus of a device, each with its devices in target and LUN order
    // (8-byte aligned entries of 36 INQUIRY bytes after the bus table).
    Bytes InquiryData() const;
    void SetNvmeDevice(std::shared_ptr<NvmeDevice> device) { nvme_ = std::move(device); }
    std::shared_ptr<NvmeDevice> Nvme() const { return nvme_; }

    // Faults.
    // Opening fails with the error the next `times` times (kForever: always).
    void FailOpen(DWORD error, int times = kForever);
    // The next `times` requests of the kind fail in DeviceIoControl with the
    // error (e.g. ERROR_BUSY), before the driver looks at them.
    void FailRequests(RequestKind kind, DWORD error, int times = 1);
    // The next `times` miniport requests of the kind complete with the
    // ReturnCode and are not carried out.
    void SetReturnCode(RequestKind kind, DWORD returnCode, int times = 1);
    // The next `times` controller pass-throughs carrying a controller command
    // with the opcode fail in DeviceIoControl with the error.
    void FailControllerCommands(uint8_t opcode, DWORD error, int times = 1);
    void ClearFaults();

    unsigned RescanCount() const { return rescans_; }
    // The code bytes of the SIS adapter controls received, in order: the
    // last kDefaultLogEntries at least (request_log.h).
    const std::vector<uint8_t>& SisControlCodes() const { return sisControlCodes_; }

    void Describe(std::ostream& out) const;

    // Driver entry points (called by the machine with its lock held).
    DWORD Open(DWORD access) override;
    DWORD Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                  DWORD* bytesReturned, LoggedRequest& log) override;

private:
    // A command's data-out is held in a buffer the adapter lends to each
    // request and takes back after it (requests to one machine run one at a
    // time), so that a large transfer does not allocate afresh every time.
    class LentDataOut {
    public:
        LentDataOut(Bytes& buffer, Bytes& dataOut) : buffer_(buffer), dataOut_(dataOut) {
            dataOut_.swap(buffer_);
            dataOut_.clear();
        }
        ~LentDataOut() { dataOut_.swap(buffer_); }
        LentDataOut(const LentDataOut&) = delete;
        LentDataOut& operator=(const LentDataOut&) = delete;

    private:
        Bytes& buffer_;
        Bytes& dataOut_;
    };
    Bytes dataOutBuffer_;

    // The requests a fault answers; its answer is the OS error or the
    // return code.
    struct FaultMatch {
        RequestKind kind;
        bool returnCode; // else an OS error
        int controllerOpcode; // CissPassThrough: only commands with it
    };
    // controllerOpcode: the controller opcode the request carries, or -1.
    bool TakeFault(RequestKind kind, bool returnCode, DWORD& value, int controllerOpcode = -1);
    RequestKind Classify(DWORD code, const uint8_t* in, DWORD inSize) const;
    bool Serves(RequestKind kind) const;

    // Miniport requests: `request` is the header and the `size` - 28 bytes its
    // Length covers; each returns the ReturnCode to write.
    DWORD Miniport(RequestKind kind, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                   DWORD* bytesReturned, LoggedRequest& log);
    DWORD CissPassThrough(uint8_t* request, size_t size, LoggedRequest& log);
    DWORD CsmiDriverInfo(uint8_t* request, size_t size, bool vendorForm);
    DWORD CsmiControllerConfig(uint8_t* request, size_t size, bool vendorForm);
    DWORD CsmiControllerStatus(uint8_t* request, size_t size);
    DWORD CsmiPhyInfo(uint8_t* request, size_t size);
    DWORD CsmiSspPassThrough(uint8_t* request, size_t size, LoggedRequest& log);
    DWORD CsmiPauseResume(uint8_t* request, size_t size, bool pause, LoggedRequest& log);
    DWORD NvmePassThrough(uint8_t* request, size_t size, LoggedRequest& log);
    DWORD CsmiSmpPassThrough(uint8_t* request, size_t size, LoggedRequest& log);
    SasExpander* FindExpander(const SasAddress& address, uint8_t phy);

    // "SISAPI" requests: 0 or the OS error.
    DWORD Sisapi(RequestKind kind, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                 DWORD* bytesReturned, LoggedRequest& log);
    DWORD SisSrbPassThrough(uint8_t* request, size_t size, LoggedRequest& log);
    DWORD SisControl(uint8_t* request, const uint8_t* in);
    DWORD SisQuery(RequestKind kind, uint8_t* request);

    // Direct requests; each returns 0 or the OS error.
    DWORD ScsiPassThroughDirect(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                                DWORD* bytesReturned, LoggedRequest& log);
    DWORD AtaPassThroughDirect(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                               DWORD* bytesReturned, LoggedRequest& log);
    DWORD ScsiGetInquiryData(uint8_t* out, DWORD outSize, DWORD* bytesReturned);

    DriverKind kind_;
    std::string path_;
    std::map<LunAddress, std::shared_ptr<ScsiTarget>> cissTargets_;
    std::vector<SasAttachment> sasTargets_;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::shared_ptr<ScsiTarget>> scsiTargets_;
    std::map<ScsiAddress, ScsiAddress> homes_; // of the devices that moved: now -> placed
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::shared_ptr<AtaDevice>> ataDevices_;
    std::shared_ptr<NvmeDevice> nvme_;
    std::optional<Bytes> inquiryDataReply_;
    std::vector<std::pair<uint8_t, std::shared_ptr<SasExpander>>> expanders_;
    std::set<SasAddress> paused_;
    std::vector<uint8_t> sisControlCodes_;
    int openFailures_ = 0;
    DWORD openError_ = 0;
    FaultCountdown<DWORD, FaultMatch> faults_;
    unsigned rescans_ = 0;
};

} // namespace Sim
} // namespace Platform
