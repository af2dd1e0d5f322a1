/*
 * Performs one-time start-up: sets the two switches and registers the tree-delta event source. A
 * later call changes nothing, even with other arguments: after (true, false), a call with (false,
 * true) leaves the dump on and timing off.
 */
#include "core/events/start_library.h"

#include "core/constants/names.h"
#include "core/events/event_source_creator.h"
#include "core/events/event_source_registry.h"
#include "core/events/start_library_testing.h"
#include "core/events/tree_delta_event_source.h"
#include "core/enumeration/startup_flags.h"
#include "foundation/shared_ptr.h"

namespace {

bool started = false;

} // namespace

void StartLibrary(const bool& xmlDump, const bool& timing) {
    if (started) {
        return;
    }
    started = true;
    SetReenumerateXmlDumpOn(xmlDump);
    SetOperationTimingOn(timing);
    Common::shared_ptr<EventSourceCreatorBase> creator(
        new EventSourceCreator<EventSourceVASKModTreeDelta>());
    RegisterEventSourceCreator(EVENT_SOURCE_VASKMOD_TREE_DELTA, creator);
}

// Clears started together with the registry; were started still true, the next StartLibrary would
// return without registering the source again.
void ResetStartLibraryForTesting() {
    started = false;
    SetReenumerateXmlDumpOn(false);
    SetOperationTimingOn(false);
    ResetEventSourceRegistryForTesting();
}
