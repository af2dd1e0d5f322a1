// The availability filter of the enclosure-processor flash and the product
// tests the flash, its filter and the processor reset share.
#pragma once

#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/shared_ptr.h"

#include <cstddef>

namespace Core {
class Device;
}

// Is the processor's product in the flash product table?
bool HasFlashProductInfo(Common::shared_ptr<Core::Device> sep);
// The minimum revision of the processor's product: false when the product
// has no minimum row.
bool MinimumSEPRevision(Common::shared_ptr<Core::Device> sep, float& minimum);
// Does its ATTR_NAME_FIRMWARE_REVISION (as a float, 0 when absent) reach its
// product's minimum? True when the product has no minimum row or minimum 0.
bool MeetsMinimumSEPRevision(Common::shared_ptr<Core::Device> sep);
// Both of the above, and the product is flashed with mode 0xEF.
bool SupportsSEPReset(Common::shared_ptr<Core::Device> sep);

// One row of a controller firmware rule list: the array controller's
// ATTR_NAME_CONTROLLER_NAME (read only when it reports a firmware version)
// or ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY equals `value`, and its
// ATTR_NAME_FIRMWARE_VERSION (as a float, 0 when absent) reaches `minimum`
// (negative: any version).
struct ControllerFirmwareRule {
    enum Key { NAME, FAMILY };
    Key key;
    const char* value;
    float minimum;
};

// The device's owning controller (FindOwningController). When it is not a
// host bus adapter, FilterControllerStatus applied to it (to the device when
// there is none) replaces the verdict; behind an adapter nothing is checked.
Common::shared_ptr<Core::Device> ApplyOwnerStatus(const Common::shared_ptr<Core::Device>& device,
                                                  Core::FilterReturn& verdict,
                                                  bool& behindAdapter);

// The owning controller itself when it is an array controller, else the
// first array controller below it; empty when there is none.
Common::shared_ptr<Core::Device>
FindArrayControllerDownwards(const Common::shared_ptr<Core::Device>& owner);

// Whether at least one rule holds for the first array controller found from
// `owner` itself downwards; false when there is none.
bool ControllerFirmwarePasses(const Common::shared_ptr<Core::Device>& owner,
                              const ControllerFirmwareRule* rules, size_t count);
// The nine rules of the enclosure-processor and SES flashes.
bool MeetsFlashControllerFirmware(const Common::shared_ptr<Core::Device>& owner);

// Offered on an array controller or a CSMI host bus adapter with a flashable
// processor below it, or on a flashable processor; behind an array controller
// the controller must pass the status filter and its firmware table.
class WriteFlashSEPFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
