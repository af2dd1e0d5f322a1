// ComponentLog: the engine's own output channels, apart from the library's
// debug log: the console, the log file, the report file and the discovery XML
// file.
//
// Every file line is formatted whole and appended with one write, so each
// line is on disk as soon as it is written and lines printed by the engine
// thread and the flash worker never mix. The file is opened for appending
// (as mode "a+" opens it) at its first line and kept open for the lines
// after it while its name and the sandbox stay the same; every engine run
// starts and ends by letting it go (ReleaseComponentLogFiles), so a file
// removed or renamed between runs is created afresh. A file that does not
// open loses the line without any message and is tried again for the next.
// Files are named the Windows way and reach the disk through the platform's
// path mapping.
#pragma once

// kDefaultComponentLogPath: the log file every engine run names before its
// options are read.
#include "component/enclosureflash/component_log_path.h"

#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define COMPONENT_LOG_PRINTF __attribute__((format(gnu_printf, 2, 3)))
#else
#define COMPONENT_LOG_PRINTF
#endif

struct ComponentLog {
    // Set by the silent, query and discovery options; never cleared.
    uint8_t silent = 0;
    // Set by the verbose-log option and the install-status request; never cleared.
    uint8_t verbose = 0;
    // Set to the default name by every engine run, replaced by the log option.
    std::string logPath;
    // Nothing sets it, so report lines are dropped.
    std::string reportPath;
    // Set by the discovery option.
    std::string discoveryXmlPath;
};

// The one process-wide log, created empty at first use.
ComponentLog& GetComponentLog();

// Standard output, unless silent.
void PrintToConsole(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;
// The log file, when its path is set.
void PrintToLog(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;
// The log file, when verbose and its path is set.
void PrintToVerboseLog(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;
// The log file when its path is set, then standard output unless silent.
void PrintToLogAndConsole(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;
// The report channel: the report sink when one is set (the host's callback
// during Install), else the report file when its path is set.
void PrintToReport(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;

// Receives each formatted report line; called on the thread that printed it.
typedef void (*ReportSink)(const std::string& line);
// Hands over the lines a sink keeps back (the report channel keeps a flash
// worker's lines until the host's thread asks for them).
typedef void (*ReportDelivery)();
// Sets the report sink and its delivery (null: none). Not locked: set them
// while no flash worker runs.
void SetReportSink(ReportSink sink, ReportDelivery delivery = nullptr);
// The sink's delivery, when it has one: called by the thread that waits for
// a flash worker between the slices of its wait.
void DeliverReportLines();
// The discovery XML file, when its path is set; every backslash of the path is
// doubled before the file is opened (the mapping reads a run of separators as
// one, so the text reaches the file the discovery run created).
void PrintToDiscoveryXml(ComponentLog& log, const char* format, ...) COMPONENT_LOG_PRINTF;

// Whether a discovery XML line was lost (its file did not open, or the write
// failed) since the last call; the mark is cleared.
bool TakeDiscoveryXmlLoss();

// Closes the files the printers keep open; the next line of each opens its
// file again (mapping its name afresh).
void ReleaseComponentLogFiles();

// The path with every backslash written twice.
std::string DoubleBackslashes(const std::string& path);
