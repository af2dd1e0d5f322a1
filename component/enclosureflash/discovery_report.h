// The discovery XML report: the enclosure processors a discovery run found,
// with the configured version and the action a flash run would take.
//
// The report is written under a temporary name of its own in the folder of
// the file named by gblDiscoveryPath (platform/temporary_file.h: unique to
// the writer, short whatever the report's name), created at the start of
// the run and held open until its end, and renamed to its name
// once its closing lines are written: no reader ever sees half a report. A
// report of an earlier run under the name is removed at the start. Every
// line is appended through the component log's discovery XML printer (whose
// path names the temporary file meanwhile). A report that is not completed
// (an interrupted run, an exception, a line not written) leaves no file,
// under either name. Nothing is written unless gblDiscovery is set and
// gblDiscoveryWritten is not (the first discovery run of the process).
// Values are XML-escaped.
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

// The document's closing lines; closes the file opened by
// BeginDiscoveryReport and gives it its name: true. False when a line was
// not written or the rename failed: the temporary file is removed and three
// log lines say so ("Failed to complete XML output file %s - %s"). True
// when no report is wanted.
bool EndDiscoveryReport();

// A report begun and not ended: closed and removed, with a log line
// ("Discovery XML not completed, %s not written"). Nothing when none is open.
void AbandonDiscoveryReport();

// FOR TESTS ONLY: closes a discovery report file a test left open.
void CloseDiscoveryReportForTesting();
