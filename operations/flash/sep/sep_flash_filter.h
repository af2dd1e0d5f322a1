// The availability filter of the enclosure-processor flash and the product
// tests the flash, its filter and the processor reset share.
#pragma once

#include "core/filter.h"
#include "core/filter_return.h"
#include "foundation/shared_ptr.h"

namespace Core {
class Device;
}

// Is the processor's product in the flash product table?
bool HasFlashProductInfo(Common::shared_ptr<Core::Device> sep);
// Does its ATTR_NAME_FIRMWARE_REVISION (as a float, 0 when absent) reach its
// product's minimum? True when the product has no minimum row or minimum 0.
bool MeetsMinimumSEPRevision(Common::shared_ptr<Core::Device> sep);
// Both of the above, and the product is flashed with mode 0xEF.
bool SupportsSEPReset(Common::shared_ptr<Core::Device> sep);

// Offered on an array controller or a CSMI host bus adapter with a flashable
// processor below it, or on a flashable processor; behind an array controller
// the controller must pass the status filter and its firmware table.
class WriteFlashSEPFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
