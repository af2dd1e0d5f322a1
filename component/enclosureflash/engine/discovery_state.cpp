/*
 * Keeps two process-wide values, each created on first use; discovery counts as incomplete while
 * either is not empty.
 */
#include "component/enclosureflash/engine/discovery_state.h"

Interface::SysMod::CommandFailureList& IncompleteAdapters() {
    static Interface::SysMod::CommandFailureList adapters;
    return adapters;
}

EngineText& DiscoveryEndedBy() {
    static EngineText cause;
    return cause;
}

bool IsDiscoveryIncomplete() {
    return !IncompleteAdapters().empty() || !DiscoveryEndedBy().empty();
}
