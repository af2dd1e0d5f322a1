// The report channel during Install: each report line reaches the host's
// text callback as the argument of "%s" (wide), always on the host's thread.
// Lines printed by a flash worker wait in a queue until the host's thread
// hands them over: between the slices of its wait for the worker, when it
// prints a report line itself, and when the engine run ends.
#pragma once

#include "component/framework/base_component.h"

// Routes the report channel to the callback; the calling thread is the
// host's thread. A null callback routes nothing.
void OpenReportChannel(Framework::HostTextCallback callback);
// Hands the queued lines over, then routes the channel nowhere.
void CloseReportChannel();
// On the host's thread: hands the queued lines over, oldest first.
// Elsewhere: nothing.
void DeliverQueuedReportLines();
