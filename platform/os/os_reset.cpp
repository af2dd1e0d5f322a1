/*
 * Runs the reset of each simulated part in turn. ResetOs holds no lock across the calls, so
 * another thread could see some parts at their defaults and others not yet; call it while nothing
 * else uses the simulation.
 */
#include "platform/os/os_reset.h"

#include "platform/os/files/file_operations.h"
#include "platform/os/files/files.h"
#include "platform/os/newdev.h"
#include "platform/os/processes.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"
#include "platform/os/setupapi.h"
#include "platform/os/shell.h"
#include "platform/os/system_info.h"
#include "platform/os/files/version_resource.h"
#include "platform/os/wmi.h"

namespace Platform {
namespace Os {

void ResetOs() {
    ResetRegistry();
    ResetFileVersionResources();
    ResetFiles();
    ResetSystemFacts();
    ResetProcesses();
    ResetServices();
    ResetWmi();
    ResetFileOperations();
    ResetSetup();
    ResetNewdev();
    ResetShell();
}

} // namespace Os
} // namespace Platform
