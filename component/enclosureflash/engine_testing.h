// FOR TESTS ONLY: the engine's state is process-wide and never reset by the
// system, while tests share one process. Nothing in the library calls this.
#pragma once

// Puts the engine state, the component log, the device configuration, the
// tag list, the device collection and the version set back to their values
// at load, and closes a discovery report left open.
void ResetEnclosureFlashForTesting();

// Closes a discovery report file a test left open (discovery_report.cpp).
void CloseDiscoveryReportForTesting();
