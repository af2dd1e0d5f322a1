/*
 * Sends a firmware image to an enclosure processor and, for one kind of worker, resets it and
 * looks for it again. The Mode 7 and Mode E workers do everything in one run between a pause and a
 * resume; the ModeEF worker pauses and downloads in its run and leaves Reset, Rediscover and the
 * resume to its caller, in separate calls. The stages communicate through `result`: the download
 * fills it, and the ModeEF Reset and Rediscover read it first and go on only after a success or a
 * flash error. The ModeEF constructor records identity and location before the download, because
 * Rediscover compares them with fresh identify replies.
 */
#include "operations/flash/sep/sep_flash_threadable.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/flash/execute_and_record_scsi_command.h"
#include "operations/flash/sep/flash_product_table.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/firmware_downloads.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace Operations {

namespace {

namespace SysMod = Interface::SysMod;

// The identify-physical-drive reply fields the ModeEF worker reads.
constexpr std::size_t kProductId = 20;     // 16 characters (model bytes 8-23)
constexpr std::size_t kFirmware = 92;      // 8 characters
constexpr std::size_t kPort = 112;         // 2 characters
constexpr std::size_t kBox = 114;          // 0 and 0xFF: none
constexpr std::size_t kWwid = 142;         // the first 8 bytes
constexpr std::size_t kPathMap = 1736;     // bit n: path n present
constexpr std::size_t kActivePath = 1738;  // index of the active path
// Eight paths of two characters fill 1739 to 1754, which is why the path boxes begin at 1755.
constexpr std::size_t kPathPorts = 1739;   // 2 characters per path
constexpr std::size_t kPathBoxes = 1755;   // one byte per path
constexpr std::size_t kWwidBytes = 8;
// The kind under which Rediscover picks its candidates from the controller's device map.
constexpr unsigned short kSepKind = 6;
constexpr Platform::DWORD kChunk = 4096;
constexpr Platform::DWORD kSRecordModeE = 0x10E;
constexpr Platform::DWORD kModeE = 0x0E;
constexpr Platform::DWORD kModeF = 0x0F;
constexpr float kShiftedWwidRevision = 1.42f;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

void SetText(Core::OperationReturn& result, const char* name, const std::string& text) {
    result.SetAttributeIfNotEmpty(Attribute(name, Core::AttributeValue(text)), false);
}

// Kept apart from other failures because the ModeEF worker still resets and searches for the SEP
// after this status.
bool IsFlashError(const Core::OperationReturn& result) {
    return result.AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
}

// A port text names a port unless it is empty, two blanks or "??".
bool IsKnownPort(const std::string& port) {
    return !port.empty() && port != "  " && port != "??";
}

// Fields that hold a box use 0 for "unknown", so a value refused here is not stored and the field
// keeps its 0.
bool IsKnownBox(uint8_t box) { return box != 0 && box != 0xFF; }

// The identify reply of one device number, through the controller.
struct IdentifyReply {
    PhysicalDriveRecord record;
    Core::OperationReturn result;

    const unsigned char* Bytes() const { return record.Bytes(); }
    std::size_t Size() const { return static_cast<std::size_t>(record.ByteSize()); }
    std::string Text(std::size_t offset, std::size_t width) const {
        return ReplyText(Bytes(), Size(), offset, width);
    }
    uint8_t Byte(std::size_t offset) const { return ReplyValue<uint8_t>(Bytes(), Size(), offset); }
    std::string Wwid() const { return ReplyHex(Bytes(), Size(), kWwid, kWwidBytes); }
    // Path n's port and box when n is below 8 and present in the map.
    bool ActivePath(std::string& port, uint8_t& box) const {
        uint8_t path = Byte(kActivePath);
        // The range test comes first so that the shift stays within the map's eight bits. On
        // false, port and box are left untouched.
        if (path >= 8 || ((Byte(kPathMap) >> path) & 1u) == 0) {
            return false;
        }
        // With active path 2 and map 0x04, the port is read at 1739 + 4 = 1743 and the box at 1755
        // + 2 = 1757.
        port = Text(kPathPorts + 2u * path, 2);
        box = Byte(kPathBoxes + path);
        return true;
    }
};

void Identify(Common::shared_ptr<Core::Device> controller, Platform::WORD number,
              IdentifyReply& reply) {
    // The result starts as a success on each call, so a reply object can be reused for the next
    // device without carrying over an old failure.
    reply.result = Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    BMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(controller.get());
    // The cast also yields null for an empty controller pointer. The record then keeps its
    // previous content, so callers must look at the result before trusting the bytes.
    if (bmic == nullptr) {
        reply.result = Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
        return;
    }
    IdentifyPhysicalDrive(reply.result, controller, *bmic, number, reply.record);
}

// The 8 bytes a 16-digit WWID text spells, the last moved by `delta`.
std::string ShiftLastByte(const std::string& wwidText, int delta) {
    if (wwidText.size() != 2 * kWwidBytes) {
        return std::string();
    }
    std::string bytes = Common::HexStringToBytes(wwidText);
    if (bytes.size() != kWwidBytes) {
        return std::string();
    }
    // The sum is cut back to one byte with no carry into the byte before: with delta 8, a last
    // byte of 0x10 becomes 0x18 and 0xFC becomes 0x04.
    bytes[kWwidBytes - 1] = static_cast<char>(static_cast<uint8_t>(bytes[kWwidBytes - 1]) + delta);
    return Common::BytesToHexString(bytes.data(), bytes.size());
}

// Narrowing to float makes the text "1.42" compare equal to kShiftedWwidRevision, which the
// inclusive comparison in Rediscover depends on.
float TextAsFloat(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

} // namespace

// ------------------------------------------------------------------ the base

SEPFlashThreadable::SEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                                       const std::string& productKey, const uint8_t* image,
                                       uint32_t imageSize, SepRoute route)
    : result(ATTR_VALUE_STATUS_SUCCESS),
      device(device),
      productKey(productKey),
      image(image),
      imageSize(imageSize),
      viaArrayController(route == SepRoute::ArrayController),
      viaPlainAdapter(route == SepRoute::PlainAdapter),
      sep(dynamic_cast<Schema::SEP*>(device.get())),
      uniqueId(device ? device->GetAttributeText(ATTR_NAME_UNIQUE_ID) : std::string()),
      failedResult(ATTR_VALUE_STATUS_FAILURE) {
    SetText(failedResult, ATTR_NAME_UNIQUE_ID, uniqueId);
}

SEPFlashThreadable::~SEPFlashThreadable() = default;

void SEPFlashThreadable::operator()() { Flash(); }

void SEPFlashThreadable::PauseActivity() {
    // The two route tests leave the CSMI adapter. The pointer test covers a device that is not a
    // SEP, for which the cast in the constructor gave null.
    if (!viaArrayController && !viaPlainAdapter && sep != nullptr) {
        SysMod::CSMIPauseResumeActivity pause(1);
        SysMod::CSMIPauseResumeActivity::Send(pause, *sep);
    }
}

void SEPFlashThreadable::ResumeActivity() {
    // The condition has to stay the same as in PauseActivity, or a paused SEP could be left
    // without its resume.
    if (!viaArrayController && !viaPlainAdapter && sep != nullptr) {
        SysMod::CSMIPauseResumeActivity resume(0);
        SysMod::CSMIPauseResumeActivity::Send(resume, *sep);
    }
}

// The Mode 7 and Mode E workers inherit this and the Rediscover below, so a caller can run the
// same sequence on any worker.
void SEPFlashThreadable::Reset() {}

bool SEPFlashThreadable::Rediscover() { return true; }

void SEPFlashThreadable::SetUniqueId() { SetText(result, ATTR_NAME_UNIQUE_ID, uniqueId); }

void SEPFlashThreadable::RecordFailure(const char* status) {
    // The whole result is replaced, attributes included, so the id has to be set again afterwards.
    result = Core::OperationReturn(status);
    SetUniqueId();
}

void SEPFlashThreadable::Failed() noexcept {
    // The prepared failure is moved out, so it serves for one call.
    result = std::move(failedResult);
}

void SEPFlashThreadable::DownloadAroundPause(Platform::DWORD mode, Platform::DWORD chunkSize) {
    // The command is built before the pause, which keeps the paused time down to the transfer
    // itself.
    SysMod::FlashSESFirmware command(mode, image, imageSize, chunkSize, 0);
    PauseActivity();
    Common::Log().Printf(2, "Flash started");
    // The sep pointer is not owning; the `device` member keeps the object alive for as long as the
    // worker exists.
    ExecuteAndRecordScsiCommand(command, sep, result);
    ResumeActivity();
    Common::Log().Printf(2, result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    // The id is set after the download has recorded its outcome, so success and failure both carry
    // it.
    SetUniqueId();
}

// ------------------------------------------------------------ Mode 7, Mode E

Mode7SEPFlashThreadable::Mode7SEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                                                 const std::string& productKey,
                                                 const uint8_t* image, uint32_t imageSize,
                                                 SepRoute route)
    : SEPFlashThreadable(device, productKey, image, imageSize, route) {}

void Mode7SEPFlashThreadable::Flash() { DownloadAroundPause(7, kChunk); }

ModeESEPFlashThreadable::ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                                                 const std::string& productKey,
                                                 const uint8_t* image, uint32_t imageSize,
                                                 uint32_t chunkSize, SepRoute route)
    : SEPFlashThreadable(device, productKey, image, imageSize, route),
      chunkSize(chunkSize) {}

void ModeESEPFlashThreadable::Flash() { DownloadAroundPause(kModeE, chunkSize); }

// ------------------------------------------------------------------- ModeEF

ModeEFSEPFlashThreadable::ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                                                   const std::string& productKey,
                                                   const uint8_t* image, uint32_t imageSize,
                                                   SepRoute route)
    : SEPFlashThreadable(device, productKey, image, imageSize, route) {
    // Without a device the fields keep their defaults: no WWID known, empty ports and box 0.
    if (!device) {
        return;
    }
    if (!viaArrayController) {
        wwidText = device->GetAttributeText(ATTR_NAME_WWID);
        wwidKnown = !wwidText.empty();
        port = device->GetAttributeText(ATTR_NAME_PORT);
        // The plain adapter's box is a text and not a number, so `box` stays 0 and LocationText
        // uses boxText instead.
        if (viaPlainAdapter) {
            boxText = device->GetAttributeText(ATTR_NAME_BOX);
        } else {
            box = Common::ParseDecimalUInt8(device->GetAttributeText(ATTR_NAME_BOX));
        }
        // Off the array-controller route there is no path map to read, so the multipath pair
        // repeats the plain location. Rediscover returns false on these routes, so nothing
        // captured here takes part in matching.
        multipathPort = port;
        multipathBox = box;
        firmwareRevision = TextAsFloat(device->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
        return;
    }
    Common::shared_ptr<Core::Device> controller = FindOwningController(device);
    IdentifyReply reply;
    // A device that is not a SEP has no node address number here and is asked for as number 0.
    Identify(controller, sep != nullptr ? sep->GetNodeAddressNumber() : 0, reply);
    // The command's outcome decides whether the WWID counts, not its content; the zeros filled in
    // below keep the text at 16 digits but are not compared.
    wwidKnown = reply.result.IsSuccess();
    wwidText = reply.Wwid();
    if (wwidText.empty()) {
        wwidText = std::string(2 * kWwidBytes, '0');
    }
    std::string portText = reply.Text(kPort, 2);
    // An unusable port or box is dropped, leaving the empty text or 0 that later tests read as
    // "unknown".
    if (IsKnownPort(portText)) {
        port = portText;
    }
    if (IsKnownBox(reply.Byte(kBox))) {
        box = reply.Byte(kBox);
    }
    // The active path is of use only beside a known location, since Rediscover compares locations
    // only when both port and box are set.
    if (!port.empty() && box != 0) {
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
        Common::shared_ptr<Core::Device> found = finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
        std::string pathPort;
        uint8_t pathBox = 0;
        // If any of these conditions fails, the multipath pair stays empty and Rediscover compares
        // the plain port and box instead.
        if (found &&
            found->AttributeEquals(ATTR_NAME_MULTI_PATH_SUPPORTED,
                                   ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE) &&
            reply.ActivePath(pathPort, pathBox)) {
            // Port and box are taken separately, but Rediscover uses the pair only when both are
            // known; one alone has the same effect as none.
            if (IsKnownPort(pathPort)) {
                multipathPort = pathPort;
            }
            if (IsKnownBox(pathBox)) {
                multipathBox = pathBox;
            }
        }
    }
    // This is the one product whose revision matters later, for the direction in which its WWID
    // moves.
    if (productKey == ShiftedWwidProduct()) {
        firmwareRevision = TextAsFloat(reply.Text(kFirmware, 8));
    }
}

// Unlike the other workers, this one does not resume: the pause stays in force through Reset and
// Rediscover until the caller invokes ResumeActivity.
void ModeEFSEPFlashThreadable::operator()() {
    PauseActivity();
    Flash();
}

std::string ModeEFSEPFlashThreadable::LocationText() const {
    if (viaPlainAdapter) {
        return port + ", " + boxText;
    }
    // Port and box fall back to the multipath values independently. Port "1I" with box 3 gives
    // "1I:3"; with nothing known the text is ":0".
    std::string text = port.empty() ? multipathPort : port;
    text += ":";
    // Converting as unsigned int prints the box as a number; a uint8_t is a character type to the
    // standard streams.
    text += Common::NumberToString<unsigned int>(box != 0 ? box : multipathBox);
    return text;
}

void ModeEFSEPFlashThreadable::WriteLine(const char* text) const {
    Common::Log().Write(2, (std::string(text) + LocationText()).c_str(), true, true);
}

void ModeEFSEPFlashThreadable::Flash() {
    // The product table chooses the mode, so a product missing from BinaryModeEProducts is sent
    // with the S-record mode.
    Platform::DWORD mode = IsProductIn(BinaryModeEProducts(), productKey) ? kModeE : kSRecordModeE;
    SysMod::FlashSESFirmware command(mode, image, imageSize, kChunk, 0);
    WriteLine("Flash started (Mode E) : SEP at ");
    ExecuteAndRecordScsiCommand(command, sep, result);
    WriteLine("Flash finished (Mode E) : SEP at ");
    // The additional status lives in the command object, so it has to be copied into the result
    // before Flash returns.
    if (IsFlashError(result)) {
        SetText(result, ATTR_NAME_ADDITIONAL_STATUS,
                Common::NumberToString<unsigned int>(command.GetAdditionalStatus()));
        Common::Log().Printf(2, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    }
    if (result.IsSuccess()) {
        WriteLine("Flash succeeded (Mode E) : SEP at ");
    } else {
        // A failed download gets its id here because Reset does not add one to it. After a
        // success, Reset sets the id once it has put its own outcome into `result`.
        SetUniqueId();
        WriteLine("Flash failed (Mode E) : SEP at ");
    }
}

void ModeEFSEPFlashThreadable::Reset() {
    // Any failure other than a flash error ends here, and the SEP is not reset.
    if (!result.IsSuccess() && !IsFlashError(result)) {
        return;
    }
    // The reset has an outcome of its own, so that a successful reset cannot hide the flash error
    // already in `result`.
    Core::OperationReturn reset(ATTR_VALUE_STATUS_SUCCESS);
    // Mode F carries no data, hence the null image and the size 0.
    SysMod::FlashSESFirmware command(kModeF, nullptr, 0, kChunk, 0);
    WriteLine("Resetting SEP (Mode F) : SEP at ");
    ExecuteAndRecordScsiCommand(command, sep, reset);
    // After a good download the reset decides the final outcome: if it fails, the whole operation
    // is reported as failed.
    if (result.IsSuccess()) {
        result = reset;
        SetUniqueId();
    }
    WriteLine(reset.IsSuccess() ? "Reset succeeded (Mode F) : SEP at "
                                : "Reset failed (Mode F) : SEP at ");
}

bool ModeEFSEPFlashThreadable::Rediscover() {
    // The same test as in Reset, but on the result Reset left behind: a good download followed by
    // a failed reset usually stops here.
    if (!result.IsSuccess() && !IsFlashError(result)) {
        return false;
    }
    // Behind a host bus adapter no controller carries the identify command.
    if (!viaArrayController) {
        return false;
    }
    Common::shared_ptr<Core::Device> controller = FindOwningController(device);
    SysMod::ConcreteSCSIDevice* scsi = dynamic_cast<SysMod::ConcreteSCSIDevice*>(controller.get());
    if (scsi == nullptr) {
        return false;
    }
    Common::Log().Printf(2, "Discovering SEP after reset");
    // Asked anew: a list the command cache kept from before the SEP left
    // would never show it back.
    SysMod::ControllerDeviceMap map;
    SysMod::DiscoverUnmaskedPhysicalDevices(scsi->GetNodeAddress(), map);
    IdentifyReply reply;
    // Set so that the check at the head of the loop lets the first candidate through, before any
    // identify has run.
    reply.result = Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    for (auto it = map.BeginOfKind(kSepKind); it != map.EndOfKind(kSepKind); ++it) {
        if (!reply.result.IsSuccess()) {
            break;
        }
        // A temporary device, built for the node address number that the identify command needs.
        Schema::SEP candidate(*it, 0, "");
        Identify(controller, candidate.GetNodeAddressNumber(), reply);
        // A candidate that did not answer is not compared: its all-zero reply
        // would match a SEP whose own capture failed.
        if (!reply.result.IsSuccess()) {
            break;
        }
        std::string product = reply.Text(kProductId, 16);
        std::string wwid = reply.Wwid();
        // The tests run from the strongest evidence to the weakest: same WWID, same product where
        // the table allows that, shifted WWID, and finally location.
        bool match = wwidKnown && wwid == wwidText;
        // For the products in this table the product text alone identifies the SEP, so the first
        // candidate of that product is accepted.
        if (!match && IsProductIn(SameProductMatchProducts(), productKey)) {
            match = product == productKey;
        }
        if (!match && wwidKnown && productKey == ShiftedWwidProduct()) {
            // The revision is the one from before the download. At 1.42 or below the new WWID is
            // the old one plus 8: captured ...10 matches a candidate ...18. Above 1.42 it is the
            // reverse: captured ...18 matches ...10. A revision of 0 tries neither.
            if (firmwareRevision > 0 && firmwareRevision <= kShiftedWwidRevision) {
                match = ShiftLastByte(wwidText, 8) == wwid;
            } else if (firmwareRevision > kShiftedWwidRevision) {
                match = ShiftLastByte(wwid, 8) == wwidText;
            }
        }
        std::string candidatePort = reply.Text(kPort, 2);
        uint8_t candidateBox = reply.Byte(kBox);
        // Location counts only together with the same product, and only when port and box are
        // known on both sides; otherwise two blank locations could pass for a match.
        if (!match && product == productKey && !port.empty() && box != 0 &&
            IsKnownBox(candidateBox) && IsKnownPort(candidatePort)) {
            if (!multipathPort.empty() && multipathBox != 0) {
                std::string pathPort;
                uint8_t pathBox = 0;
                // Once an active path was captured, it alone decides. A candidate without a valid
                // active path is not a match, even if its plain port and box agree.
                match = reply.ActivePath(pathPort, pathBox) && pathPort == multipathPort &&
                        pathBox == multipathBox;
            } else {
                match = candidatePort == port && candidateBox == box;
            }
        }
        if (match) {
            return true;
        }
    }
    return false;
}

} // namespace Operations
