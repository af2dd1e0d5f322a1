// The temperature sensors of one array controller, read once when built: one
// SenseSensorInfoTemps (0x78, byte 9 = 1) sent with a result of its own that
// is dropped. The count is read from the reply whatever the outcome (the
// buffer starts zeroed); a count above 32 (what the reply can hold) is
// refused whole: count 0, no records.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Schema {
class ArrayController;
}

class SensorData : public Core::AttributePublisher {
public:
    // One 47-byte record kept exactly as received.
    struct SensorInfo {
        static constexpr std::size_t kSize = 47;
        unsigned char bytes[kSize];

        std::uint32_t CurrentValue() const;        // offset 4
        unsigned char Location() const;            // offset 10
        std::uint16_t ReadingPresent() const;      // offset 13
        std::uint32_t MaximumSincePowerOn() const; // offset 15
    };

    static constexpr std::uint32_t kMaxSensors = 32;

    // The device must be an array controller.
    explicit SensorData(Common::shared_ptr<Core::Device> controller);
    ~SensorData() override;
    SensorData(const SensorData&) = delete;
    SensorData& operator=(const SensorData&) = delete;

    std::uint32_t GetSensorCount() const { return count_; }
    // Null at or past the records held.
    const SensorInfo* GetSensor(std::uint32_t position) const;

private:
    void LoadSensors();

    Schema::ArrayController* controller_;
    std::uint32_t count_ = 0;
    std::vector<SensorInfo*> records_;
};
