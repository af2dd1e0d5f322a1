/*
 * Binds the walk's four check slots to the library's own functions; each lambda only forwards its
 * device, so a caller can swap in other checks without touching the walk.
 */
#include "component/enclosureflash/engine/checks.h"
#include "component/enclosureflash/driver/discovery_run.h"

EngineChecks DefaultEngineChecks() {
    EngineChecks checks;
    checks.checkArray = [](Common::shared_ptr<Core::Device> device) { return CheckArray(device); };
    checks.checkHba = [](Common::shared_ptr<Core::Device> device) { return CheckHBA(device); };
    checks.checkDrive = [](Common::shared_ptr<Core::Device> device) { return CheckDrive(device); };
    checks.checkFailedArray = [](Common::shared_ptr<Core::Device> device) {
        return CheckFailedArray(device);
    };
    return checks;
}
