// What the latest discovery of the process could not read: the run
// (driver/discovery_run.h) writes it as the tree is read, the engine reads it
// where a product's end line must not claim the machine whole.
#pragma once

#include "component/enclosureflash/engine/engine_state.h"
#include "sysmod/command_failures.h"

// The adapters whose discovery in the latest run could not read something:
// its failed commands and the devices seen before and no longer listed.
Interface::SysMod::CommandFailureList& IncompleteAdapters();

// What ended the latest run's re-enumeration before it finished (the text of
// the exception out of it); empty when it finished. A fixed field: it is set
// when memory may have run out.
EngineText& DiscoveryEndedBy();

// Whether the latest run's discovery was incomplete so.
bool IsDiscoveryIncomplete();
