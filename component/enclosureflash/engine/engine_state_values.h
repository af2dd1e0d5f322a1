// The engine state's values at load, in one list: engine_state.cpp defines
// the variables with them, BeginEngineCall puts the counts of one call's run
// back to theirs, and the test reset puts every one back.
// X(type, name, value at load)
#pragma once

#include "component/enclosureflash/engine/engine_state.h"

// The options and texts: each call's command line sets those it names; they
// are kept from one call to the next.
#define ENGINE_STATE_OPTIONS_AT_LOAD(X)         \
    X(uint8_t, gblFlashing, 1)                  \
    X(uint8_t, gblDiscovery, 0)                 \
    X(uint8_t, gblDiscoveryWritten, 0)          \
    X(EngineText, gblDiscoveryPath, EngineText()) \
    X(int32_t, gblForceFlashing, 0)             \
    X(int32_t, gblAllowDowngrade, 0)            \
    X(int32_t, gblAllowReflash, 0)              \
    X(uint8_t, gblSkipBackplaneCheck, 0)        \
    X(uint8_t, gblZoneCheck, 0)                 \
    X(uint8_t, gblPukaSupport, 0)               \
    X(int32_t, gblForcedError, 0)               \
    X(int32_t, gblFlashTimeout, 900)            \
    X(EngineText, gblFirmwareType, EngineText("DKV")) \
    X(EngineText, gblRomVersion, EngineText())

// The counts of one call's run: the devices found, upgraded, downgraded,
// refreshed and flashed, the interrupt mark and the two result flags.
#define ENGINE_STATE_PER_CALL(X)                \
    X(int32_t, gblFound, 0)                     \
    X(int32_t, gblUpgrades, 0)                  \
    X(int32_t, gblDowngrades, 0)                \
    X(int32_t, gblRefresh, 0)                   \
    X(int32_t, gblFlashed, 0)                   \
    X(uint8_t, gblFlashInterrupt, 0)            \
    X(int32_t, gblSomeSucceeded, 0)             \
    X(int32_t, gblSomeFailed, 0)

#define ENGINE_STATE_AT_LOAD(X) ENGINE_STATE_OPTIONS_AT_LOAD(X) ENGINE_STATE_PER_CALL(X)

// An X that puts a variable of the lists back to its value at load.
#define ENGINE_STATE_PUT_BACK(type, name, value) name = value;
