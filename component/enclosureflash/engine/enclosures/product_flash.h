// The flash of one product's enclosure processors below one array controller
// or host bus adapter (FlashSEP): the processors of the product are chosen
// from the tree as it stands (a unique id, a version the selection keeps, not
// flashed earlier in the process), the image is read whole and the flash
// operation is performed once for all of them. After a flash whose image runs
// at once the processors' revisions are read back. FlashSEP runs on the
// product's worker (engine/enclosures/flash_worker.h), or on any thread that calls it.
#pragma once

#include "component/enclosureflash/engine/enclosures/enclosure_scan.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "core/devices/device.h"
#include "core/operations/operation_return.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

// The WWIDs of the processors flashed in this process (appended only).
extern std::list<std::string> gblFlashedWwids;

// What one product's flash is given besides its controller and tag.
struct SepFlashRequest {
    // The processors of the product the scan found; one FlashSEP no longer
    // finds below the controller (a re-read after an earlier product's flash
    // could not read its enclosure) is not flashed, and the product's flash
    // fails (10) with a log line naming it, also when the processors found
    // were flashed. Empty: none is looked for.
    std::vector<FlashedProcessor> expected;
    // The count the processors chosen are added to (the request line's
    // duration reads the sum).
    int32_t processorCount = 0;
    // Called just before the flash operation is performed: from then on its
    // images may reach the processors, whatever becomes of the call (the
    // worker marks its block, which outlives an exception out of FlashSEP).
    std::function<void()> onRequested;
};

// What one product's flash did.
struct SepFlashResult {
    // The engine result; a failure (8) until FlashSEP answers.
    int32_t code = EngineResult::ConfigurationError;
    // The flash operation was about to be performed: its images may have
    // gone out.
    bool requested = false;
    // The flash operation was performed (it returned).
    bool performed = false;
    // When an interrupt stopped the flash performed between two processors:
    // the chosen processors its failures name (none when a failure names no
    // processor: what it stands for is not known); empty otherwise.
    std::vector<FlashedProcessor> unflashed;
    // The request's count plus one per processor chosen: the processors the
    // duration of the request line counts ("this could take up to").
    int32_t processorCount = 0;
};

// The flash of one product below the controller, on the calling thread. The
// tag is the product id, padded or not.
SepFlashResult FlashSEP(const Common::shared_ptr<Core::Device>& controller, const std::string& tag,
                        const SepFlashRequest& request = SepFlashRequest());

// After a flash whose image runs at once (activated with the last segment,
// or downloaded and activated by the operation), the controller's tree is
// read again and each processor, found by unique id or WWID, must run the
// configured version. Answers success, or a failure list with one flash
// error per processor left at another revision or not found again, as a
// refused download reports it.
Core::OperationReturn CheckRunningRevisions(const Common::shared_ptr<Core::Device>& controller,
                                            const std::vector<FlashedProcessor>& processors,
                                            float configured);

// The whole file in a zero-filled buffer one byte longer than the file; the
// size is the file's. False when the file does not open, its size cannot be
// told or fewer bytes than its size could be read.
bool ReadWholeImage(const std::string& path, std::vector<uint8_t>& buffer, size_t& size);
