/*
 * Builds fixed-size box records from field descriptions and answers the controller's 0x65 command
 * from them. A record is made by BusParametersRecord, or handed over ready-made, and kept in a
 * table under one number combining box index and high byte. Scripted failures are counted in a
 * separate map under the same number. A command first meets the failure map and then the table, so
 * setting, removing and failing a box take effect at the next command.
 */
#include "platform/sim/controller/enclosure_boxes.h"

#include "platform/sim/description/xml_element.h"

#include "platform/sim/controller/record_fields.h"
#include "platform/sim/sense.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t kHardwareError = 0x04;
// These caps match the room in the record: sixteen one-byte SEP types starting at 325 end just
// before 341, where the SEP numbers begin.
constexpr size_t kListEntries = 16;
constexpr size_t kPaths = 8;

// Makes the key shared by records_ and failures_, in the same form as the parameter a command
// carries. Box 3 with high byte 1 gives 1 x 256 + 3 = 259.
uint32_t Parameter(uint8_t boxIndex, uint8_t highByte) {
    return static_cast<uint32_t>(highByte) * 256u + boxIndex;
}

} // namespace

// Ties each attribute name to a BoxSpec member. The table is built on the first call and lives
// until the program ends, so callers may keep the reference. List limits are the ones
// BusParametersRecord applies when it writes.
const StructFields<BoxSpec>& BoxFields() {
    static const StructFields<BoxSpec> fields =
        StructFields<BoxSpec>()
            .Flag("inquiry-valid", &BoxSpec::inquiryValid)
            .Text("vendor", &BoxSpec::vendor)
            .Text("product", &BoxSpec::product)
            .Text("revision", &BoxSpec::revision)
            .Number("physical-box", &BoxSpec::physicalBox)
            .Number("alarm-status", &BoxSpec::alarmStatus)
            .Number("temperature-status", &BoxSpec::tempStatus)
            .Number("valid-alarm-bits", &BoxSpec::validAlarmBits)
            .Number("connection-flags", &BoxSpec::connectionFlags)
            .Text("physical-port", &BoxSpec::physicalPort)
            .Number("bays", &BoxSpec::bayCount)
            .Text("chassis-serial", &BoxSpec::chassisSerial)
            .List("sep-numbers", &BoxSpec::sepNumbers, kListEntries)
            .List("sep-types", &BoxSpec::sepTypes, kListEntries)
            .List("expander-numbers", &BoxSpec::expanderNumbers, kListEntries)
            .Number("sep-count", &BoxSpec::sepCount)
            .Number("expander-count", &BoxSpec::expanderCount)
            .Number("path-present-map", &BoxSpec::pathPresentMap)
            .Number("path-failure-map", &BoxSpec::pathFailureMap)
            .Number("active-path", &BoxSpec::activePath)
            .TextList("path-ports", &BoxSpec::pathPorts, kPaths)
            .List("path-boxes", &BoxSpec::pathBoxes, kPaths)
            .TextList("long-names", &BoxSpec::longNames, kPaths)
            .Number("pic-application", &BoxSpec::picApplication)
            .Number("pic-bootloader", &BoxSpec::picBootloader)
            .Number("pic-type", &BoxSpec::picType)
            .Number("pic-in-bootloader", &BoxSpec::picInBootloader)
            .Text("pic-product", &BoxSpec::picProduct);
    return fields;
}

Bytes BusParametersRecord(const BoxSpec& spec) {
    // Starting from zeros means that bytes no field below covers read as 0.
    Bytes record(kBusRecordSize, 0);
    PutRecordText(record, kBusVendor, 8, spec.vendor);
    PutRecordText(record, kBusProduct, 16, spec.product);
    PutRecordText(record, kBusRevision, 4, spec.revision);
    record[kBusInquiryValid] = spec.inquiryValid ? 1 : 0;
    record[kBusPhysicalBox] = spec.physicalBox;
    record[kBusAlarmStatus] = spec.alarmStatus;
    record[kBusTempStatus] = spec.tempStatus;
    record[kBusValidAlarmBits] = spec.validAlarmBits;
    PutLE16(&record[kBusConnectionFlags], spec.connectionFlags);
    PutRecordText(record, kBusPhysicalPort, 2, spec.physicalPort);
    record[kBusBayCount] = spec.bayCount;
    // A negative count stands for the list's own size: three expanders with -1 give 3, while an
    // explicit 5 is written as 5 whatever the list holds. This lets a test report a count that
    // differs from the list.
    record[kBusExpanderCount] = static_cast<uint8_t>(
        spec.expanderCount < 0 ? spec.expanderNumbers.size() : static_cast<size_t>(spec.expanderCount));
    PutRecordText(record, kBusChassisSerial, 40, spec.chassisSerial);
    // Numbers and types are separate lists that may differ in length, so the longer one decides:
    // two numbers and three types give 3.
    record[kBusSepCount] = static_cast<uint8_t>(
        spec.sepCount < 0 ? std::max(spec.sepNumbers.size(), spec.sepTypes.size())
                          : static_cast<size_t>(spec.sepCount));
    PutRecordBytes(record, kBusSepDeviceTypes, spec.sepTypes, kListEntries);
    // Each number takes two bytes, so entry 2 lands at 341 + 4 = 345. Stopping at 16 entries ends
    // the area at 373, where the expander numbers start; a longer list would overwrite them.
    for (size_t i = 0; i < spec.sepNumbers.size() && i < kListEntries; ++i) {
        PutLE16(&record[kBusSepNumbers + 2 * i], spec.sepNumbers[i]);
    }
    for (size_t i = 0; i < spec.expanderNumbers.size() && i < kListEntries; ++i) {
        PutLE16(&record[kBusExpanderNumbers + 2 * i], spec.expanderNumbers[i]);
    }
    PutLE16(&record[kBusTotalLength], static_cast<uint16_t>(kBusRecordSize));
    record[kBusPathPresentMap] = spec.pathPresentMap;
    record[kBusPathFailureMap] = spec.pathFailureMap;
    record[kBusActivePath] = spec.activePath;
    // Eight ports of two characters fill 426 to 441, directly before the path boxes at 442.
    PutRecordTexts(record, kBusMultiPathPorts, 2, spec.pathPorts, kPaths);
    PutRecordBytes(record, kBusMultiPathBoxes, spec.pathBoxes, kPaths);
    record[kBusPicApplication] = spec.picApplication;
    record[kBusPicBootloader] = spec.picBootloader;
    record[kBusPicType] = spec.picType;
    record[kBusPicInBootloader] = spec.picInBootloader;
    PutRecordText(record, kBusPicProduct, 16, spec.picProduct);
    PutRecordTexts(record, kBusLongNames, 8, spec.longNames, kPaths);
    return record;
}

// Changes just the bytes passed in; the caller still has to hand the reply to the controller for
// the count to be reported.
void SetEnclosureCount(Bytes& identify, uint8_t count) {
    // Offset 160 needs at least 161 bytes, hence the "or equal". A longer reply keeps its size and
    // its other bytes.
    if (identify.size() <= kIdentifyEnclosureCount) {
        identify.resize(kIdentifyEnclosureCount + 1, 0);
    }
    identify[kIdentifyEnclosureCount] = count;
}

// The handler holds a shared pointer, so the boxes stay alive as long as the handler does, even if
// the caller drops the returned one.
std::shared_ptr<EnclosureBoxes> EnclosureBoxes::Attach(ArrayController& controller) {
    auto boxes = std::make_shared<EnclosureBoxes>();
    controller.SetHandler(false, 0x65, [boxes](const ControllerCommand& command) {
        return boxes->Answer(command);
    });
    controller.AddPart("boxes", boxes);
    return boxes;
}

// Reads the table directly instead of going through Answer, so looking at a record does not use up
// a scripted failure. The result is a copy; to change a box, edit it and pass it back to Set.
Bytes EnclosureBoxes::Record(uint8_t boxIndex, uint8_t highByte) const {
    auto found = records_.Replies().find(std::make_pair(kAnyUnit, static_cast<int64_t>(Parameter(boxIndex, highByte))));
    return found == records_.Replies().end() ? Bytes() : found->second;
}

// Splits each key back into its two parts: 259 becomes index 3 and high byte 1. Scripted failures
// are not written.
void EnclosureBoxes::Write(std::vector<XmlElement>& elements) const {
    for (const auto& entry : records_.Replies()) {
        XmlElement box("box");
        box.Number("index", static_cast<uint64_t>(entry.first.second) & 0xFF);
        box.NumberIf("high-byte", (static_cast<uint64_t>(entry.first.second) >> 8) & 0xFF, 0);
        box.SparseBytes(entry.second);
        elements.push_back(box);
    }
}

void EnclosureBoxes::Set(uint8_t boxIndex, const BoxSpec& spec, uint8_t highByte) {
    Set(boxIndex, BusParametersRecord(spec), highByte);
}

// Stores the bytes as given, without going through BoxSpec, so a record of unusual length or
// content can be served.
void EnclosureBoxes::Set(uint8_t boxIndex, const Bytes& record, uint8_t highByte) {
    records_.Set(record, kAnyUnit, Parameter(boxIndex, highByte));
}

// Takes away the record alone. A failure count scripted for the box stays in failures_ and is
// still consulted first by Answer.
void EnclosureBoxes::Remove(uint8_t boxIndex, uint8_t highByte) {
    records_.Remove(kAnyUnit, Parameter(boxIndex, highByte));
}

// Replaces an earlier count instead of adding to it: 5 followed by 2 leaves 2. The box needs no
// record for this.
void EnclosureBoxes::Fail(uint8_t boxIndex, int times, uint8_t highByte) {
    failures_[Parameter(boxIndex, highByte)] = times;
}

ScsiReply EnclosureBoxes::Answer(const ControllerCommand& command) {
    // Tested before the table, so a scripted box fails whether or not it has a record.
    if (TakeScriptedFailure(failures_, command.parameter)) {
        return CheckCondition(kHardwareError, 0x44, 0x00);
    }
    return records_.Answer(command);
}

} // namespace Sim
} // namespace Platform
