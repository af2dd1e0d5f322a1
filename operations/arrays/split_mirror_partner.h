// The other half of a split mirror.
#pragma once

#include "foundation/shared_ptr.h"

namespace Core {
class Device;
}

// For a logical drive carrying both ATTR_NAME_SIGNATURE and
// ATTR_NAME_SIGNATURE_OTHER: the first logical drive below its owning
// controller (FindOwningController) whose ATTR_NAME_SIGNATURE is the text of
// this drive's ATTR_NAME_SIGNATURE_OTHER. Empty otherwise, and when the drive
// has no owning controller.
Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> logicalDrive);
