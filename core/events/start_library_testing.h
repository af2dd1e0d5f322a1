// FOR TESTS ONLY: start-up state and the event-source registry are
// process-wide and tests share one process. Nothing in the library calls
// these.
#pragma once

#include <string>
#include <vector>

// Clears the started flag and both start-up flags and empties the
// event-source registry.
void ResetStartLibraryForTesting();

// The names in the event-source registry, in registration order.
std::vector<std::string> EventSourceNamesForTesting();

// Empties the event-source registry (its creators are released).
void ResetEventSourceRegistryForTesting();
