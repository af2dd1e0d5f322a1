/*
 * Holds two plain booleans behind getters and setters; with no lock or atomic, writes must finish
 * before other threads read.
 */
#include "core/enumeration/startup_flags.h"

namespace {

bool reenumerateXmlDump = false;
bool operationTiming = false;

} // namespace

bool IsReenumerateXmlDumpOn() {
    return reenumerateXmlDump;
}

bool IsOperationTimingOn() {
    return operationTiming;
}

void SetReenumerateXmlDumpOn(bool on) {
    reenumerateXmlDump = on;
}

void SetOperationTimingOn(bool on) {
    operationTiming = on;
}
