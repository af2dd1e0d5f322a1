// The library's two process-wide start-up switches.
//
// Both are off until library start-up sets them: the XML dump writes the whole
// device tree after every re-enumeration, and operation timing adds
// ATTR_NAME_PERFORM_TIME to perform and re-enumeration results (and makes a
// perform log its result's attributes). They are plain flags: written once on
// the host's thread before the library starts threads, read by any thread
// afterwards.
#pragma once

bool IsReenumerateXmlDumpOn();
bool IsOperationTimingOn();

// Writers for library start-up (and tests); nothing else changes the flags.
void SetReenumerateXmlDumpOn(bool on);
void SetOperationTimingOn(bool on);
