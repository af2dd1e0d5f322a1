/*
 * Copies a controller's sensor records into heap objects during construction, so later lookups
 * send no command. The constructor casts the device and runs LoadSensors, which fills count_ and
 * records_ together; GetSensor then lends out pointers that stay valid only while this object
 * lives.
 */
#include "operations/controllers/sensor_data.h"

#include "bmic/named_commands.h"
#include "bmic/record_command.h"
#include "core/operations/operation_return.h"
#include "schema/array_controller.h"

#include <cstring>

namespace {

constexpr std::size_t kCountOffset = 0;
constexpr std::size_t kRecordsOffset = 12;

// Copies bytes rather than casting the pointer, because fields such as those at 13 and 15 are not
// aligned. There is no bounds check here, so the caller must know the bytes exist.
template <class T> T Field(const unsigned char* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

} // namespace

std::uint32_t SensorData::SensorInfo::CurrentValue() const {
    return Field<std::uint32_t>(bytes, 4);
}
unsigned char SensorData::SensorInfo::Location() const {
    return bytes[10];
}
std::uint16_t SensorData::SensorInfo::ReadingPresent() const {
    return Field<std::uint16_t>(bytes, 13);
}
std::uint32_t SensorData::SensorInfo::MaximumSincePowerOn() const {
    return Field<std::uint32_t>(bytes, 15);
}

// The cast gives null for a device of another type, and LoadSensors then leaves the object empty.
SensorData::SensorData(Common::shared_ptr<Core::Device> controller)
    : controller_(dynamic_cast<Schema::ArrayController*>(controller.get())) {
    LoadSensors();
}

SensorData::~SensorData() {
    for (SensorInfo* record : records_) {
        delete record;
    }
}

const SensorData::SensorInfo* SensorData::GetSensor(std::uint32_t position) const {
    return position < records_.size() ? records_[position] : nullptr;
}

void SensorData::LoadSensors() {
    if (controller_ == nullptr) {
        return;
    }
    SenseSensorInfoTemps command;
    Core::OperationReturn dropped;
    ExecuteAndRecordCommand(command, *controller_, dropped);

    const unsigned char* reply = command.Bytes();
    std::size_t size = static_cast<std::size_t>(command.GetBuffer().ByteSize());
    count_ = 0;
    if (size >= kCountOffset + 4) {
        count_ = Field<std::uint32_t>(reply, kCountOffset);
    }
    if (count_ > kMaxSensors) {
        count_ = 0;
        return;
    }
    for (std::uint32_t i = 0; i < count_; ++i) {
        // Record 0 starts at 12 and record 1 at 59, so a 100-byte reply claiming two keeps one:
        // the second would end at 106.
        std::size_t at = kRecordsOffset + SensorInfo::kSize * i;
        if (at + SensorInfo::kSize > size) {
            // A reply shorter than its count claims: keep what arrived.
            count_ = i;
            break;
        }
        SensorInfo* record = new SensorInfo;
        std::memcpy(record->bytes, reply + at, SensorInfo::kSize);
        records_.push_back(record);
    }
}
