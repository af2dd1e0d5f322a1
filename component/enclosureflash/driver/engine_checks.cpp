#include "component/enclosureflash/driver/discovery_run.h"

// The per-device checks are bound here once they exist; until then the walk
// passes every device as having nothing to do.
EngineChecks DefaultEngineChecks() {
    return EngineChecks();
}
