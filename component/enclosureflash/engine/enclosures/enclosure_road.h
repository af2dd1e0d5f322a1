// The enclosure road of one array controller or host bus adapter
// (processEnclosures): the scan (engine/enclosures/enclosure_scan.h), the choice of the
// versions to flash, then per product id to flash one worker
// (engine/enclosures/flash_worker.h) running its flash (engine/enclosures/product_flash.h), and
// the product's end line ("Updated:", "Failed Updating:", or left by the
// interrupt).
//
// An interrupt of the Install (engine/run_interrupt.h) stops the worker at
// once: the product is then not the controller's failure but left by the
// interrupt ("Not flashed (run interrupted)"), and no later product's worker
// starts. A worker whose work ended by an exception after it requested its
// flash is not: its images may have gone out, and its product is failed
// ("Failed Updating:"), as without the interrupt; never named left by it.
// A worker given up (out of budget and interrupted, still running) fails its
// product (8), and the run reads no device after it: the later products are
// named left by the interrupt and the walk ends (FlashWorkerGivenUp).
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>

// The enclosures and the processors outside them of the controller or
// adapter, examined, then flashed product by product. Answers an engine
// result.
int32_t processEnclosures(const Common::shared_ptr<Core::Device>& controller);

// Whether the last processEnclosures ended with a product whose flash failed
// (a worker's failure, a worker not started or stopped at its time budget).
// The engine's walk clears it before a controller's check and reads it
// after: a controller whose check failed only there does not end the walk.
bool EnclosureFlashFailed();
void SetEnclosureFlashFailed(bool failed);

// Tests only: the flashed WWIDs of the process and the two flags back to
// their values at load.
void ClearSepFlashStateForTesting();
