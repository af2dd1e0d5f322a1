// The engine's meeting with the library: the one-time library set-up and one
// discovery-and-flash run (re-enumeration from the root, the walk of the
// root's children through the per-device checks, the end rules).
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The per-device checks of the walk (which also flash): each takes the device
// and answers an engine result.
struct EngineChecks {
    typedef std::function<int32_t(Common::shared_ptr<Core::Device>)> Check;
    Check checkArray;
    Check checkHba;
    Check checkDrive;
    Check checkFailedArray;
};

// The library's own checks (CheckArray, CheckHBA, CheckDrive,
// CheckFailedArray).
EngineChecks DefaultEngineChecks();

// The (device type, operation) pairs the set-up allows, in order.
struct AllowedOperationPair {
    const char* deviceType;
    const char* operation;
};
extern const AllowedOperationPair kAllowedOperationPairs[22];

// Once per process: the structure dictionary, library start-up, the
// registration of every operation and every flash operation, the debug log
// "vasklog.txt" (truncated, mask 1) and the 22 allowed pairs.
void SetUpLibrary();

// One discovery-and-flash run with the library's checks. A run that flashes
// and whose re-enumeration ended by an exception walks nothing and flashes
// nothing: it answers a failure (EngineResult::Failure).
int32_t RunDiscoveryAndFlash();
// The same with the given checks.
int32_t RunDiscoveryAndFlash(const EngineChecks& checks);

// The walk over the root's children (in order) with its run result. Once
// the run was interrupted (NoticeInterrupt), a controller's or adapter's
// answer is not kept and ends nothing: the walk goes on to name what is
// left, and answers 0. Once a check gave up a flash worker that could not
// end (FlashWorkerGivenUp, engine/enclosures/flash_worker.h), the walk ends after that check,
// "The walk stops: a flash thread still runs": the worker may hold the
// tree's lock.
int32_t WalkRootChildren(const std::vector<Common::shared_ptr<Core::Device>>& children,
                         const EngineChecks& checks);

// The end rules applied to the walk's result, with the trace lines.
int32_t ApplyEndRules(int32_t result);

// Logs "Discovery of <adapter path> incomplete, could not read: <commands>"
// for every adapter whose discovery in the latest run had a failed command
// or no longer listed a processor (or an unread device) that a discovery of
// this process had listed before, and "Discovery incomplete, could not read:
// the rest of the machine, the discovery ended by an exception (<what>)"
// when the latest run's re-enumeration ended by an exception; counts each as
// a failed step (gblSomeFailed). Answers their number.
int32_t ReportIncompleteDiscovery();
// Whether the latest run's discovery was incomplete so: IsDiscoveryIncomplete
// (engine/discovery_state.h).

// "QZ TERNIX KR4400": the tags that ask for the SAS-switch advisory.
extern const char kSasSwitchProductId[];

// FOR TESTS ONLY: the set-up is to do again (the library's own tables are
// reset by their owners' test resets).
void ResetLibrarySetUpForTesting();
// FOR TESTS ONLY: forgets the devices earlier discoveries of the process
// listed (a fresh machine).
void ForgetEarlierDiscoveriesForTesting();
// Whether the set-up is still to do.
bool IsLibrarySetUpPending();
