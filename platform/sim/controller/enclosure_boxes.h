// The simulated array controller's enclosures as it reports them: the
// enclosure count of IDENTIFY CONTROLLER (byte 160) and one bus-parameters
// record (opcode 0x65, 1,536 bytes) per box, keyed by the command's 32-bit
// parameter (high byte x 256 + box index). A box without a record answers
// CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB; a box scripted to
// fail answers CHECK CONDITION, HARDWARE ERROR 44h/00h.
//
// Records are written field by field at the record's byte offsets.
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/description/struct_fields.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

// IDENTIFY CONTROLLER: the number of enclosures.
constexpr size_t kIdentifyEnclosureCount = 160; // u8

// Bus-parameters record offsets.
constexpr size_t kBusRecordSize = 1536;
constexpr size_t kBusVendor = 8;            // 8 characters
constexpr size_t kBusProduct = 16;          // 16 characters
constexpr size_t kBusRevision = 32;         // 4 characters
constexpr size_t kBusInquiryValid = 36;     // u8
constexpr size_t kBusPhysicalBox = 105;     // u8
constexpr size_t kBusAlarmStatus = 107;     // u8
constexpr size_t kBusTempStatus = 108;      // u8
constexpr size_t kBusValidAlarmBits = 109;  // u8
constexpr size_t kBusConnectionFlags = 128; // u16
constexpr size_t kBusPhysicalPort = 214;    // 2 characters
constexpr size_t kBusBayCount = 266;        // u8
constexpr size_t kBusExpanderCount = 267;   // u8
constexpr size_t kBusChassisSerial = 268;   // 40 characters
constexpr size_t kBusSepCount = 324;        // u8
constexpr size_t kBusSepDeviceTypes = 325;  // u8 x 16
constexpr size_t kBusSepNumbers = 341;      // u16 x 16
constexpr size_t kBusExpanderNumbers = 373; // u16 x 16
constexpr size_t kBusTotalLength = 412;     // u16
constexpr size_t kBusPathPresentMap = 423;  // u8
constexpr size_t kBusPathFailureMap = 424;  // u8
constexpr size_t kBusActivePath = 425;      // u8
constexpr size_t kBusMultiPathPorts = 426;  // 2 characters x 8
constexpr size_t kBusMultiPathBoxes = 442;  // u8 x 8
constexpr size_t kBusPicApplication = 1190; // u8
constexpr size_t kBusPicBootloader = 1191;  // u8
constexpr size_t kBusPicType = 1192;        // u8
constexpr size_t kBusPicInBootloader = 1193; // u8
constexpr size_t kBusPicProduct = 1194;     // 16 characters
constexpr size_t kBusLongNames = 1210;      // 8 characters x 8

struct BoxSpec {
    bool inquiryValid = true;
    std::string vendor = "VASKSIM", product, revision;
    uint8_t physicalBox = 1;
    uint8_t alarmStatus = 0, tempStatus = 0, validAlarmBits = 0;
    uint16_t connectionFlags = 0;
    std::string physicalPort = "1I";
    uint8_t bayCount = 0;
    std::string chassisSerial;
    // The SEP and expander lists (at most 16 entries each are written); the
    // counts are the lists' sizes unless given (-1).
    std::vector<uint16_t> sepNumbers, expanderNumbers;
    std::vector<uint8_t> sepTypes;
    int sepCount = -1, expanderCount = -1;
    uint8_t pathPresentMap = 0, pathFailureMap = 0, activePath = 0;
    std::vector<std::string> pathPorts;  // 2 characters each, at most 8
    std::vector<uint8_t> pathBoxes;      // at most 8
    std::vector<std::string> longNames;  // 8 characters each, at most 8
    uint8_t picApplication = 0, picBootloader = 0, picType = 0, picInBootloader = 0;
    std::string picProduct;
};

// The attributes of a <box> given by its fields (docs/simulator.md).
const StructFields<BoxSpec>& BoxFields();

// The 1,536-byte record of a box, its length field 1,536.
Bytes BusParametersRecord(const BoxSpec& spec);

// Sets bEnclosureCount of an identify reply (grown to hold it).
void SetEnclosureCount(Bytes& identify, uint8_t count);

class EnclosureBoxes : public ControllerPart {
public:
    // Answers opcode 0x65 on the controller (replaces an earlier handler).
    static std::shared_ptr<EnclosureBoxes> Attach(ArrayController& controller);

    void Set(uint8_t boxIndex, const BoxSpec& spec, uint8_t highByte = 0);
    void Set(uint8_t boxIndex, const Bytes& record, uint8_t highByte = 0);
    // The box no longer answers (unplugged).
    void Remove(uint8_t boxIndex, uint8_t highByte = 0);
    // The next `times` senses of the box fail (kForever: all).
    void Fail(uint8_t boxIndex, int times, uint8_t highByte = 0);

    ScsiReply Answer(const ControllerCommand& command);

    // The box's record (empty when it has none).
    Bytes Record(uint8_t boxIndex, uint8_t highByte = 0) const;
    // <box index high-byte length> with each record's bytes.
    void Write(std::vector<XmlElement>& elements) const override;

private:
    SenseReplyTable records_; // by parameter
    std::map<uint32_t, int> failures_;
};

} // namespace Sim
} // namespace Platform
