// The flash engine's process-wide state: options, counters and texts that the
// option handling sets, the per-device checks read and change, and the end
// rules of a discovery run turn into the engine result.
//
// Everything here lives from load to unload. The system puts back only the
// counts of one call's run, as each call begins (BeginEngineCall); a later
// engine run in the same process starts with the options and texts earlier
// runs left (only tests put everything back, see
// host_interface/component_testing.h). The state is not locked:
// the host's thread runs the engine and the one flash worker changes
// gblFlashed while that thread only waits for it.
#pragma once

#include "component/enclosureflash/fixed_text.h"

#include <cstdint>

// Engine results: a step's answer, passed upwards unchanged until the host
// mapping turns it into a status text and return value.
namespace EngineResult {
constexpr int32_t Success = 0;            // success, or nothing to do
constexpr int32_t Flashed = 1;            // flashed without failure; a solid-state drive
constexpr int32_t UpgradeCompleted = 2;   // no step answers it; the host maps it
constexpr int32_t Help = 3;               // help was asked for
constexpr int32_t DowngradeCompleted = 4; // no step answers it; the host maps it
constexpr int32_t NoDeviceFound = 5;      // nothing found, or an image file not opened
constexpr int32_t Interrupted = 6;        // flashing was interrupted
constexpr int32_t NotOffered = 7;         // the device does not offer the flash operation
constexpr int32_t ConfigurationError = 8; // option, report file, image, worker, test mode
constexpr int32_t CriticalFailure = 9;    // exception in the run; failure code bit 31
constexpr int32_t Failure = 10;           // a flash operation failed; operation missing
constexpr int32_t GeneralError = 11;      // no step answers it; the host maps it
constexpr int32_t DiscoveryWritten = 12;  // the discovery report was written
constexpr int32_t PartialSuccess = 13;    // some operations succeeded and some failed
} // namespace EngineResult

// The engine's texts: fixed 256-byte fields holding at most 255 characters.
typedef FixedText<256> EngineText;

// The program banner used in the engine's messages.
extern const char kEngineBanner[];   // "QZN Orvanel"
// A line of 70 "-" characters.
extern const char kEngineSeparator[];

// Byte flags hold 0 or 1; the 32-bit values are signed.
extern uint8_t gblFlashing;           // 1 at load
extern uint8_t gblDiscovery;
extern uint8_t gblDiscoveryWritten;
extern EngineText gblDiscoveryPath;
extern int32_t gblForceFlashing;
extern int32_t gblAllowDowngrade;
extern int32_t gblAllowReflash;
extern uint8_t gblSkipBackplaneCheck;
extern uint8_t gblZoneCheck;
extern uint8_t gblPukaSupport;
extern int32_t gblForcedError;
extern int32_t gblFlashTimeout;       // seconds, 900 at load
extern EngineText gblFirmwareType;    // "DKV" at load
extern EngineText gblRomVersion;
extern int32_t gblFound;
extern int32_t gblUpgrades;
extern int32_t gblDowngrades;
extern int32_t gblRefresh;
extern int32_t gblFlashed;
extern uint8_t gblFlashInterrupt;
extern int32_t gblSomeSucceeded;      // set by operation result reporting
extern int32_t gblSomeFailed;

// Puts the counts of one call's run back to their values at load: the
// devices found, upgraded, downgraded, refreshed and flashed, the interrupt
// mark and the two result flags (ENGINE_STATE_PER_CALL, the one list of
// their values in engine_state_values.h). A host may keep the library loaded
// and call it again and again: each call answers for its own run, never for
// what an earlier call flashed or failed (a clean Install after a failed one
// would otherwise answer a partial success). The options are set by each
// call's own command line.
void BeginEngineCall();

// A step of the walk that could not be done: counted as failed
// (gblSomeFailed) in a run that flashes; a discovery or query run reports
// through its result.
void CountFailedStep();
