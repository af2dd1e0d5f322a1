// The process-wide table of event-source creators, by name, under its own
// recursive lock (made on first use).
#pragma once

#include "core/events/event_source_creator.h"
#include "foundation/shared_ptr.h"

#include <string>

// Appends {name, creator} unless the name is registered already, in which
// case the table keeps its first creator and the given one is only released.
void RegisterEventSourceCreator(const std::string& name,
                                Common::shared_ptr<EventSourceCreatorBase> creator);
