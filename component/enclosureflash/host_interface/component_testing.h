// FOR TESTS ONLY: the component's state is process-wide, while tests share
// one process. Nothing in the library calls this. It resets every layer
// (engine/, driver/, host_interface/), so it lives in the top one.
#pragma once

// Puts the engine state, the component log, the device configuration, the
// tag list, the device collection, the version set, the option parser's
// process-wide state and the version text back to their values at load,
// routes the report channel nowhere, releases the flashing hold and the
// discovery-run stand-in, lets the machine lock go (as the end of a host
// process would), and closes a discovery report left open.
void ResetEnclosureFlashForTesting();
