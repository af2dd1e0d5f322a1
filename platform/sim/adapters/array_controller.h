// The array controller as a SCSI target of its driver.
//
// Controller commands arrive as a command block in the CDB (10 bytes, or 16
// for the commands that use the longer form):
//   byte 0     0x26 (sense: data from the controller) or 0x27 (every other
//              direction)
//   byte 1     unit number, low byte
//   bytes 2-5  parameter, most significant byte first
//   byte 6     opcode
//   bytes 7-8  transfer length, most significant byte first
//   byte 9     unit number, high byte
// A sense needs a data-in transfer and 0x27 any other; the controller moves
// at most the transfer length (0: nothing): a sense's reply is cut to it and
// a write's data too. Any other CDB is a SCSI command to the controller.
//
// Built-in commands, each used when no handler is set for it:
//   0x26 opcode 0x20 / 0x27 opcode 0x30: logical-drive read / write. Unit =
//     drive number, bytes 2-5 LBA 31:0, bytes 7-8 block count 15:0; the
//     16-byte form adds LBA 63:32 in bytes 10-13 and count 31:16 in 14-15.
//   0x27 opcode 0x68: a CSMI request wrapped in the data (sent both ways),
//     the parameter its control code: 24 SSP pass-through to the device of
//     the LUN field (offset 40) among the devices behind the controller, 23
//     SMP pass-through to one of its expanders by SAS address. The buffer
//     comes back with its ReturnCode and reply filled; the command's SCSI
//     status and sense are the wrapped device's. A wrapped buffer that does
//     not fit (header length, control code, Length beyond the transfer)
//     answers ILLEGAL REQUEST, INVALID FIELD IN PARAMETER LIST (26h); a
//     destination that does not answer, LOGICAL UNIT NOT SUPPORTED (25h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/addresses.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

class MaintenanceOperation;

constexpr uint8_t CISS_SCAN = 0x02;
constexpr uint8_t CONTROLLER_SENSE = 0x26;
constexpr uint8_t CONTROLLER_WRITE = 0x27;
constexpr uint8_t CONTROLLER_IDENTIFY_CONTROLLER = 0x11;
constexpr uint8_t CONTROLLER_READ_LOGICAL = 0x20;
constexpr uint8_t CONTROLLER_WRITE_LOGICAL = 0x30;
constexpr uint8_t CONTROLLER_CSMI_WRAPPED = 0x68;

// Command status values of the controller pass-through.
constexpr uint16_t COMMAND_STATUS_SUCCESS = 0;
constexpr uint16_t COMMAND_STATUS_TARGET_STATUS = 1; // see the SCSI status and sense
constexpr uint16_t COMMAND_STATUS_DATA_UNDERRUN = 2;
constexpr uint16_t COMMAND_STATUS_DATA_OVERRUN = 3;
constexpr uint16_t COMMAND_STATUS_INVALID = 4;

struct ControllerCommand {
    bool write = false; // byte 0 was 0x27
    uint8_t opcode = 0;
    uint16_t unit = 0;
    uint32_t parameter = 0;
    uint16_t transferLength = 0;
    Bytes cdb; // the whole command block
    DataDirection direction = DataDirection::None;
    Bytes dataOut;           // the data sent (handlers: cut to the transfer length)
    size_t dataInLength = 0; // the host's data-in room
};

// Decodes the command block; false when the CDB is no controller command.
bool DecodeControllerCommand(const ScsiCommand& command, ControllerCommand& out);

// A handler's answer: data for a sense, the SCSI status and sense, and the
// command status (-1: derived by the driver).
typedef std::function<ScsiReply(const ControllerCommand&)> ControllerCommandHandler;

// A firmware part of a controller (its own firmware, its cache module): the
// machine state reads its revision at unload and gives it back to the
// machine of a later process (platform/sim/firmware/machine_state.h).
struct ControllerFirmwarePart {
    std::string name; // one word: "firmware", "cache-module"
    std::function<std::string()> revision;
    std::function<void(const std::string&)> install;
};

// A CSMI request that reached the controller wrapped in opcode 0x68.
struct WrappedRequest {
    uint32_t controlCode = 0; // 24 SSP, 23 SMP
    LunAddress lun{};         // SSP: the LUN field
    SasAddress destination{}; // the destination SAS address
    Bytes frame;              // SSP: the CDB; SMP: the request frame
};

struct XmlElement;

// A part set up on a controller beside its built-in commands (a table of
// sense replies, its boxes, the SEPs behind it, ...). The controller keeps
// its parts (and so their command handlers' state) and writes them into its
// description, in the order they were added.
class ControllerPart {
public:
    virtual ~ControllerPart() = default;
    // The part's elements inside <array-controller> (docs/simulator.md).
    virtual void Write(std::vector<XmlElement>& elements) const = 0;
    // The adapter LUNs of the devices the part placed (written by the part).
    virtual void PlacedLuns(std::vector<LunAddress>& /*luns*/) const {}
};

// The part key of a sense command's replies.
std::string SensePartKey(uint8_t opcode);

class ArrayController : public ScsiDevice {
public:
    ArrayController();

    // Handler of one command; replaces an earlier one and a built-in.
    void SetHandler(bool write, uint8_t opcode, ControllerCommandHandler handler);
    // Passes every reply of the command's handler (a built-in one when none is
    // set) through `after`; the sense data kept for the description stays.
    void WrapHandler(bool write, uint8_t opcode, std::function<void(ScsiReply&)> after);
    // A sense command answering fixed data (kept for the description).
    void SetSenseData(uint8_t opcode, const Bytes& data);
    // The IDENTIFY CONTROLLER reply (opcode 0x11).
    void SetIdentifyController(const Bytes& data) {
        SetSenseData(CONTROLLER_IDENTIFY_CONTROLLER, data);
    }

    // Logical drives by number (the unit of the logical-drive commands).
    void AddLogicalDrive(uint16_t number, std::shared_ptr<LogicalDrive> drive);
    std::shared_ptr<LogicalDrive> LogicalDriveAt(uint16_t number) const;
    // Devices behind the controller by LUN address, for wrapped SSP requests.
    void AddLunTarget(const LunAddress& lun, std::shared_ptr<ScsiTarget> target);
    std::shared_ptr<ScsiTarget> LunTarget(const LunAddress& lun) const;
    // Expanders behind the controller, for wrapped SMP requests (cascaded
    // expanders are found through them).
    void AddExpander(std::shared_ptr<SasExpander> expander);

    // Adds a part; one added before under the same key (not empty) is
    // replaced in its place.
    void AddPart(const std::string& key, std::shared_ptr<ControllerPart> part);
    void RemovePart(const std::string& key);
    const std::vector<std::shared_ptr<ControllerPart>>& Parts() const { return parts_; }

    // Entries of the extended reports (platform/sim/reports/ciss_reports.h):
    // physical devices (C3 02) and logical devices (C2 01, C4 01). A
    // physical entry is written in the description where it was added; a
    // part's own entries (ListPhysicalDevice) are the part's to write.
    void ReportPhysicalDevice(const LunAddress& lun, uint8_t deviceType, uint8_t flags = 0);
    void ListPhysicalDevice(const LunAddress& lun, uint8_t deviceType, uint8_t flags = 0);
    // The physical report's LUNs in order; the same entries put in the order
    // given (false, nothing changed, when it is not an order of them).
    std::vector<LunAddress> PhysicalReportLuns() const;
    bool OrderPhysicalReport(const std::vector<LunAddress>& luns);
    void ReportLogicalDevice(const LunAddress& lun, const Bytes& identifier16);
    // The physical report lists the entries of `lun` only while the target
    // is present (a SEP restarting after an activation leaves and returns).
    void TieReportEntry(const LunAddress& lun, std::shared_ptr<ScsiTarget> target);

    // The next `times` controller commands with the opcode (kAnyOpcode: any)
    // complete with the command status and no data, without reaching their
    // handler: status 2 on a flash command (0xF7, 0x6C) is an underrun reply,
    // the controller took less than was sent and flashed nothing.
    void ScriptCommandStatus(uint16_t status, int times = 1, int opcode = kAnyOpcode);
    // The next `times` controller commands with the controller opcode answer
    // the reply (SCSI status, sense, command status; -1 lets the driver
    // derive it) instead of their handler (kForever: every one).
    void ScriptControllerReply(const ScsiReply& reply, int times = 1, int opcode = kAnyOpcode);

    // Firmware parts by name; a part of the same name is replaced.
    void AddFirmwarePart(ControllerFirmwarePart part);
    const std::vector<ControllerFirmwarePart>& FirmwareParts() const { return firmwareParts_; }

    // The maintenance state (platform/sim/controller/maintenance.h) for a
    // controller of `maxDrives` physical drives: from now on 0x17 answers it
    // and 0x16 stores it (a second call starts afresh). Null before.
    std::shared_ptr<MaintenanceOperation> EnableMaintenance(uint16_t maxDrives);
    std::shared_ptr<MaintenanceOperation> Maintenance() const { return maintenance_; }

    // Controller commands received, in order: the last kDefaultLogEntries at
    // least (request_log.h; older ones are let go as more come).
    const std::vector<ControllerCommand>& ReceivedControllerCommands() const { return commands_; }
    // The device scans (CDB 02h and fifteen 00h bytes, no data) answered.
    unsigned ScanCount() const { return scans_; }
    const std::vector<WrappedRequest>& ReceivedWrappedRequests() const { return wrapped_; }

    void Describe(std::ostream& out) const override;

    // What the description writer reads.
    const std::map<uint8_t, Bytes>& SenseData() const { return senseData_; }
    const std::vector<Bytes>& LogicalReport() const { return logicalReport_; }
    const std::map<uint16_t, std::shared_ptr<LogicalDrive>>& LogicalDrives() const {
        return logicalDrives_;
    }
    const std::map<LunAddress, std::shared_ptr<ScsiTarget>>& LunTargets() const { return lunTargets_; }
    const std::vector<std::shared_ptr<SasExpander>>& Expanders() const { return expanders_; }

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    ScsiReply BuiltIn(const ControllerCommand& command);
    ScsiReply LogicalTransfer(const ControllerCommand& command);
    ScsiReply Wrapped(const ControllerCommand& command);
    bool AnswerReport(const ScsiCommand& command, ScsiReply& reply) const;

    std::map<std::pair<bool, uint8_t>, ControllerCommandHandler> handlers_;
    std::map<uint8_t, Bytes> senseData_;
    std::map<uint16_t, std::shared_ptr<LogicalDrive>> logicalDrives_;
    std::map<LunAddress, std::shared_ptr<ScsiTarget>> lunTargets_;
    std::vector<std::shared_ptr<SasExpander>> expanders_;
    FaultCountdown<ScsiReply> statusFaults_; // by controller opcode
    std::vector<ControllerFirmwarePart> firmwareParts_;
    ScsiReply Scan(const ScsiCommand& command);

    std::vector<ControllerCommand> commands_;
    unsigned scans_ = 0;
    std::vector<WrappedRequest> wrapped_;
    std::vector<Bytes> physicalReport_; // 24-byte entries
    std::vector<Bytes> logicalReport_;
    std::map<LunAddress, std::weak_ptr<ScsiTarget>> reportTies_;
    std::shared_ptr<MaintenanceOperation> maintenance_;
    std::vector<std::shared_ptr<ControllerPart>> parts_;
    std::vector<std::string> partKeys_;
};

} // namespace Sim
} // namespace Platform
