#include "component/enclosureflash/component_log.h"

#include "platform/path_map.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Opens the file in mode "a+", formats the line into it and closes it; a file
// that does not open drops the line.
void AppendToFile(const std::string& path, const char* format, va_list arguments) {
    FILE* file = Platform::OpenMappedFile(path, "a+");
    if (file == nullptr) {
        return;
    }
    std::vfprintf(file, format, arguments);
    std::fclose(file);
}

void WriteToConsole(const char* format, va_list arguments) {
    std::vfprintf(stdout, format, arguments);
    std::fflush(stdout);
}

} // namespace

const char kDefaultComponentLogPath[] = "C:\\vlmsystem\\log\\R2470.log";

ComponentLog& GetComponentLog() {
    static ComponentLog log;
    return log;
}

void PrintToConsole(ComponentLog& log, const char* format, ...) {
    if (log.silent != 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    WriteToConsole(format, arguments);
    va_end(arguments);
}

void PrintToLog(ComponentLog& log, const char* format, ...) {
    if (log.logPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    AppendToFile(log.logPath, format, arguments);
    va_end(arguments);
}

void PrintToVerboseLog(ComponentLog& log, const char* format, ...) {
    if (log.verbose == 0 || log.logPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    AppendToFile(log.logPath, format, arguments);
    va_end(arguments);
}

void PrintToLogAndConsole(ComponentLog& log, const char* format, ...) {
    if (!log.logPath.empty()) {
        va_list arguments;
        va_start(arguments, format);
        AppendToFile(log.logPath, format, arguments);
        va_end(arguments);
    }
    if (log.silent == 0) {
        va_list arguments;
        va_start(arguments, format);
        WriteToConsole(format, arguments);
        va_end(arguments);
    }
}

namespace {
ReportSink reportSink = nullptr;
} // namespace

void SetReportSink(ReportSink sink) {
    reportSink = sink;
}

void PrintToReport(ComponentLog& log, const char* format, ...) {
    if (reportSink != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        va_list measure;
        va_copy(measure, arguments);
        int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        std::string line;
        if (length > 0) {
            line.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(&line[0], line.size(), format, arguments);
            line.resize(static_cast<size_t>(length));
        }
        va_end(arguments);
        reportSink(line);
        return;
    }
    if (log.reportPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    AppendToFile(log.reportPath, format, arguments);
    va_end(arguments);
}

void PrintToDiscoveryXml(ComponentLog& log, const char* format, ...) {
    if (log.discoveryXmlPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    AppendToFile(DoubleBackslashes(log.discoveryXmlPath), format, arguments);
    va_end(arguments);
}

std::string DoubleBackslashes(const std::string& path) {
    std::string doubled;
    doubled.reserve(path.size() * 2);
    for (char c : path) {
        doubled += c;
        if (c == '\\') {
            doubled += c;
        }
    }
    return doubled;
}
