// The engine's per-device checks: for each array controller and host bus
// adapter the walk meets, compare controller, cache-module and
// enclosure-processor firmware with "Config.xml", record what was seen and
// flash what needs it. Controller and cache-module flashes run on the calling
// thread; enclosure processors are flashed by one worker per product while the
// calling thread waits (see engine/enclosures/enclosure_road.h).
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

// The controller check: zoning, package applicability of the subsystem key,
// the bucket-0 record, the controller flash, then the cache-module road or
// the drives and enclosures. Answers an engine result.
int32_t CheckArray(const Common::shared_ptr<Core::Device>& controller);

// A controller that discovery published as failed: when the package holds a
// record it could match (the controller firmware for an applicable subsystem
// key, the cache module for the cache-module models), logs the controller,
// its status and what could not be read, counts a failed step and answers 10;
// otherwise answers 0.
int32_t CheckFailedArray(const Common::shared_ptr<Core::Device>& controller);

// "CheckHBA" and the enclosures of the adapter.
int32_t CheckHBA(const Common::shared_ptr<Core::Device>& adapter);

// The controller firmware flash with the bucket-0 image: 0, 7 refused, 8
// image or test mode, else the reported operation result.
int32_t FlashArray(const Common::shared_ptr<Core::Device>& controller, const std::string& model);

// Reads a whole ROM image: 0 (the buffer holds the file) or 8.
int32_t ReadRomImage(const std::string& path, std::vector<uint8_t>& buffer);

// Display-name rules of a controller name constant.
std::string StorageSystemName(const std::string& text);
std::string ControllerModel(const std::string& text);

// The subsystem id (decimal text of the unsigned 32-bit PCI subsystem id as
// controller discovery writes it, subsystem vendor in the high 16 bits) as
// the key matched against the package tags: subsystem vendor then subsystem
// device, four upper-case hexadecimal digits each (E9B0:3304 gives
// "E9B03304"); empty when the id has no vendor part.
std::string SubsystemKey(const std::string& subsystemIdText);

// The cache-module road of a controller. A controller that does not offer the
// cache-module flash has nothing to do only when its information was read
// whole and says it has no module; otherwise (a command of its discovery
// failed, its status is not OK) the module's revision is unknown: a log line
// and a failed step.
int32_t checkArrayForFBWC(const Common::shared_ptr<Core::Device>& controller,
                          const std::string& name);
// The cache-module flash.
int32_t FlashPIC(const Common::shared_ptr<Core::Device>& controller, const std::string& tag);
// 0 when the device offers the operation (it is then performed without
// arguments), 10 when it does not.
int32_t OperationProbe(const Common::shared_ptr<Core::Device>& device,
                       const std::string& operationName);

// Counts and marks the physical drives of a controller.
void CheckArrayDrives(const Common::shared_ptr<Core::Device>& controller, const std::string& model);
// 1 for a drive whose interface text contains "SSD" (case-sensitive), else 0.
int32_t CheckDrive(const Common::shared_ptr<Core::Device>& drive);
