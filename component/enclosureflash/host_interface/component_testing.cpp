/*
 * Puts the component's process-wide state back between tests by calling each layer's own reset in
 * turn. It keeps no state itself, so a process-wide value added elsewhere carries over from one
 * test to the next until its reset is called here too.
 */
#include "component/enclosureflash/host_interface/component_testing.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_report.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/driver/flash_engine.h"
#include "component/enclosureflash/driver/option_parser.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/engine_state_values.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/package_tags.h"
#include "platform/process/machine_lock.h"

void ResetEnclosureFlashForTesting() {
    CloseDiscoveryReportForTesting();
    ENGINE_STATE_AT_LOAD(ENGINE_STATE_PUT_BACK)

    GetComponentLog() = ComponentLog();
    ReleaseComponentLogFiles();
    // The same teardown DllMain runs at detach, not a test-only one.
    DestroyDiscoveryInfo();
    ClearTagsForTesting();
    ClearDeviceCollectionForTesting();
    ClearSepFlashStateForTesting();
    ResetOptionParserForTesting();
    ResetVersionTextForTesting();
    SetReportSink(nullptr);
    HoldFlashingOff(false);
    SetDiscoveryRunForTesting(nullptr);
    ForgetEarlierDiscoveriesForTesting();
    // Let go last, so a lock the test took is still held while the state above is put back.
    Platform::ReleaseMachineLock();
}
