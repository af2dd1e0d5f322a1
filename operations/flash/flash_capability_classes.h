// Building blocks of the flash operations' capability trees: argument
// classes (cardinality single, action absolute), their maximum value and
// instances, and the chunk limit the owning controller's driver allows.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/attributes/capability.h"
#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <initializer_list>

namespace Operations {

// The largest WRITE BUFFER chunk: 258,048 bytes behind the "rezari.sys" and
// "sisraid" drivers of the owning array controller, else the largest 24-bit
// length (16,777,215). A device without an owning array controller gets
// the 24-bit limit.
uint32_t FlashTransferSizeMaximum(const Common::shared_ptr<Core::Device>& device);

// The transfer-size class of a chunked mode: numeric, open, maximum
// FlashTransferSizeMaximum of the device, one instance of `defaultSize`
// (unsigned 32 bits), default and current.
Common::shared_ptr<Core::Capability> FlashTransferSizeClass(
    const char* name, const Common::shared_ptr<Core::Device>& device, uint32_t defaultSize);

// One ATTR_NAME_FIRMWARE_FILE_NAME class (file, open) with an empty
// instance marked default, not current.
Common::shared_ptr<Core::Capability> FirmwareFileCapability();

// The WRITE BUFFER capability of the SEP and tape flashes: the buffer-id
// class (maximum 255, one unsigned-byte instance 0, default and current),
// then the mode class (string, closed) with one unmarked instance per mode
// in order. Under each mode but `bareMode` (0: none): for a chunked mode a
// transfer-size class (FlashTransferSizeClass with `defaultTransferSize`),
// the one buffer-address class shared by all modes, and a size class of its
// own (maximum: the chunk limit for whole-image modes, else 4,294,967,295).
Common::shared_ptr<Core::Capability> BufferIdAndModesCapability(
    const Common::shared_ptr<Core::Device>& device, std::initializer_list<uint8_t> modes,
    bool (*chunked)(uint8_t mode), uint8_t bareMode, uint32_t defaultTransferSize);

// A class for the argument, single and absolute, with the instance type and
// range given.
Common::shared_ptr<Core::Capability> FlashArgumentClass(const char* name, const char* instanceType,
                                                        const char* range);
// A numeric class with an open range.
Common::shared_ptr<Core::Capability> FlashNumericClass(const char* name);
// ATTR_NAME_MAXIMUM_VALUE as the decimal text of `maximum`.
void SetFlashMaximum(Core::Capability& capabilityClass, uint32_t maximum);
// An instance of the value, default and current both when `marked`.
void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool marked);
// An instance of the value with its own default and current flags.
void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool isDefault,
                      bool isCurrent);

} // namespace Operations
