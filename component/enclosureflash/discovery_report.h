// The discovery XML report: the enclosure processors a discovery run found,
// with the configured version and the action a flash run would take.
//
// The file named by gblDiscoveryPath is created (emptied) at the start of the
// run and held open until its end; every line is appended through the
// component log's discovery XML printer. Nothing is written unless
// gblDiscovery is set and gblDiscoveryWritten is not (the first discovery
// run of the process). Values are XML-escaped.
#pragma once

#include <cstdint>
#include <string>

// Creates the report file and writes the document's head: 0. When the file
// cannot be created: three log lines and 8. Nothing to do (no discovery, or
// already written): 0 and nothing written.
int32_t BeginDiscoveryReport();

// One device element for a supported enclosure processor: its product id,
// the configured version and its firmware revision text as read.
void WriteDiscoveryDevice(const std::string& productId, float configuredVersion,
                          const std::string& firmwareRevision);

// The document's closing lines; closes the file opened by BeginDiscoveryReport.
void EndDiscoveryReport();
