// RunFlashEngine: one run of the engine over a program-style argument vector
// (the program's path first, not parsed): the device configuration and the
// package tags, the options, the discovery-and-flash run and the completion
// line. Answers the engine result (engine_state.h).
//
// The vector's pointers may be reordered by the option parser, and its texts
// must stay valid for the rest of the process (option_parser.h).
#pragma once

#include <cstdint>

int32_t RunFlashEngine(int argumentCount, char** arguments);

// Whether the last engine run ended at the help option.
bool EngineHelpWasShown();

// While on, every engine run clears gblFlashing after its options, so the run
// only looks (the install-status run), whatever its options asked for.
void HoldFlashingOff(bool on);

// FOR TESTS ONLY: runs `run` in place of RunDiscoveryAndFlash (null: the real one).
typedef int32_t (*DiscoveryRunFunction)();
void SetDiscoveryRunForTesting(DiscoveryRunFunction run);
