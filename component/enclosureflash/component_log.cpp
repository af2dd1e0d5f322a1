#include "component/enclosureflash/component_log.h"

#include "platform/crt/append_file.h"
#include "platform/path_map.h"
#include "platform/process/log_lines.h"
#include "platform/process/process_objects.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// A line formatted whole before it is written: short lines on the stack.
class FormattedLine {
public:
    FormattedLine(const char* format, va_list arguments) {
        va_list measure;
        va_copy(measure, arguments);
        int length = std::vsnprintf(small_, sizeof(small_), format, measure);
        va_end(measure);
        if (length < 0) {
            return; // nothing formatted, nothing written
        }
        size_ = static_cast<size_t>(length);
        if (size_ >= sizeof(small_)) {
            large_.resize(size_ + 1);
            std::vsnprintf(&large_[0], large_.size(), format, arguments);
        }
    }
    const char* Data() const { return size_ >= sizeof(small_) ? large_.data() : small_; }
    size_t Size() const { return size_; }

private:
    char small_[512];
    std::string large_;
    size_t size_ = 0;
};

// A file the log appends to. Each line reaches the file with one write on a
// descriptor opened for appending (as mode "a+" opens it), so it is on disk
// before the next step and a line printed from another thread lands whole
// before or after it. The descriptor is kept from line to line while the
// name and the sandbox stay the same; the name is mapped and opened again
// after ReleaseComponentLogFiles (every engine run starts and ends with it),
// when either changes, and after a write fails. A name that does not open
// drops the line and is tried again with the next one.
//
// The component log is held to more: it is opened only as a regular file
// (never through a link, never waiting on a FIFO; anything else drops its
// lines and is told as a file that lost a write), and each of its lines
// also goes to the host that loaded the library, when it asked for them
// (platform/process/log_lines.h), whatever became of the file write: the
// host tells what the run did from them, and the file may be renamed, cut
// or replaced meanwhile.
class HeldFile {
public:
    explicit HeldFile(bool isComponentLog = false) : isComponentLog_(isComponentLog) {}

    // `nameOf` turns the path into the name that is opened (null: the path).
    void Append(const std::string& path, std::string (*nameOf)(const std::string&),
                const char* format, va_list arguments) {
        FormattedLine line(format, arguments);
        std::lock_guard<std::mutex> hold(lock_);
        if (isComponentLog_) {
            Platform::SendLogLine(line.Data(), line.Size());
        }
        std::string root = Platform::GetSandboxRoot();
        if (!file_.IsOpen() || path != path_ || root != root_) {
            CloseLocked();
            const std::string name = nameOf != nullptr ? nameOf(path) : path;
            if (!(isComponentLog_ ? file_.OpenRegular(name) : file_.Open(name))) {
                lost_ = true;
                return;
            }
            path_ = path;
            root_ = root;
        }
        if (!file_.Append(line.Data(), line.Size())) {
            lost_ = true;
            CloseLocked(); // the rest of the line is lost, as with a failed write before
        }
    }

    // Whether a line was lost since the last call.
    bool TakeLoss() {
        std::lock_guard<std::mutex> hold(lock_);
        bool lost = lost_;
        lost_ = false;
        return lost;
    }

    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        CloseLocked();
    }

private:
    void CloseLocked() {
        file_.Close();
        path_.clear();
        root_.clear();
    }

    const bool isComponentLog_;
    std::mutex lock_;
    Platform::Crt::AppendFile file_;
    std::string path_; // the path the file was opened for
    std::string root_; // the sandbox root it was mapped under
    bool lost_ = false;
};

// One per file channel; kept until the library is unloaded.
HeldFile& LogFile() {
    static HeldFile* file = Platform::MakeProcessObject<HeldFile>(true);
    return *file;
}
HeldFile& ReportFile() {
    static HeldFile* file = Platform::MakeProcessObject<HeldFile>();
    return *file;
}
HeldFile& DiscoveryXmlFile() {
    static HeldFile* file = Platform::MakeProcessObject<HeldFile>();
    return *file;
}

void AppendToLog(const std::string& path, const char* format, va_list arguments) {
    LogFile().Append(path, nullptr, format, arguments);
}

void WriteToConsole(const char* format, va_list arguments) {
    std::vfprintf(stdout, format, arguments);
    std::fflush(stdout);
}

} // namespace

void ReleaseComponentLogFiles() {
    LogFile().Release();
    ReportFile().Release();
    DiscoveryXmlFile().Release();
}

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
    AppendToLog(log.logPath, format, arguments);
    va_end(arguments);
}

void PrintToVerboseLog(ComponentLog& log, const char* format, ...) {
    if (log.verbose == 0 || log.logPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    AppendToLog(log.logPath, format, arguments);
    va_end(arguments);
}

void PrintToLogAndConsole(ComponentLog& log, const char* format, ...) {
    if (!log.logPath.empty()) {
        va_list arguments;
        va_start(arguments, format);
        AppendToLog(log.logPath, format, arguments);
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
ReportDelivery reportDelivery = nullptr;
} // namespace

void SetReportSink(ReportSink sink, ReportDelivery delivery) {
    reportSink = sink;
    reportDelivery = delivery;
}

void DeliverReportLines() {
    if (reportDelivery != nullptr) {
        reportDelivery();
    }
}

void PrintToReport(ComponentLog& log, const char* format, ...) {
    if (reportSink != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        FormattedLine formatted(format, arguments);
        va_end(arguments);
        std::string line(formatted.Data(), formatted.Size());
        reportSink(line);
        return;
    }
    if (log.reportPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    ReportFile().Append(log.reportPath, nullptr, format, arguments);
    va_end(arguments);
}

void PrintToDiscoveryXml(ComponentLog& log, const char* format, ...) {
    if (log.discoveryXmlPath.empty()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    DiscoveryXmlFile().Append(log.discoveryXmlPath, &DoubleBackslashes, format, arguments);
    va_end(arguments);
}

bool TakeDiscoveryXmlLoss() {
    return DiscoveryXmlFile().TakeLoss();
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
