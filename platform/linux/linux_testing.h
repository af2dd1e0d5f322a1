// FOR TESTS: what the Linux back end reads and opens, replaced, so that it
// runs without a kernel's SCSI stack. Never set from outside input.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/sg_transport.h"

namespace Platform {
namespace Linux {

// The folder that stands for "/sys" (empty: "/sys" again).
void SetSysfsRootForTesting(const std::string& root);

// The transport to the sg nodes (null: the real one again).
void SetSgTransportForTesting(std::shared_ptr<SgTransport> transport);

// Forgets the lines said so far, so that each is said again.
void ForgetSaidLinesForTesting();

} // namespace Linux
} // namespace Platform
