#include "component/enclosureflash/discovery_report.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"
#include "core/devices/visitor_debug_xml.h"
#include "platform/path_map.h"
#include "platform/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The file created at the start of the run, open until its end.
FILE* gReportFile = nullptr;

// The report being written: under a temporary name in the folder of its
// own, to which the lines go instead of the discovery XML path the option
// set (given back when the report ends).
struct OpenReport {
    bool open = false;
    std::string finalPath;
    std::string temporaryPath;
    std::string optionPath;
};

OpenReport& Report() {
    static OpenReport report;
    return report;
}

bool ReportWanted() {
    return gblDiscovery != 0 && gblDiscoveryWritten == 0;
}

// Closes the temporary file and gives the lines their path back; with
// `drop`, removes the temporary file.
void CloseReport(bool drop) {
    OpenReport& report = Report();
    ReleaseComponentLogFiles();
    if (gReportFile != nullptr) {
        std::fclose(gReportFile);
        gReportFile = nullptr;
    }
    if (drop) {
        Platform::RemoveMappedFile(report.temporaryPath);
    }
    GetComponentLog().discoveryXmlPath = report.optionPath;
    report = OpenReport();
}

} // namespace

int32_t BeginDiscoveryReport() {
    if (!ReportWanted()) {
        return EngineResult::Success;
    }
    ComponentLog& log = GetComponentLog();
    // A report left open is abandoned before this one's file is made.
    if (Report().open) {
        CloseReport(true);
    }
    // Written under a temporary name of its own in the same folder and
    // renamed when complete: no reader ever sees half a report.
    std::string temporaryPath;
    FILE* file = Platform::CreateTemporaryFileBeside(gblDiscoveryPath.str(), temporaryPath);
    if (file == nullptr) {
        int error = errno;
        PrintToLog(log, "Failed to open XML output file %s - %s\n", gblDiscoveryPath.c_str(),
                   std::strerror(error));
        PrintToLog(log, "%s: Configuration error: %s\n", kEngineBanner, TimeStamp());
        PrintToLog(log, "%s\n", kEngineSeparator);
        return EngineResult::ConfigurationError;
    }
    gReportFile = file;
    // A report of an earlier run under the name is not this run's: gone
    // until this one is complete.
    Platform::RemoveMappedFile(gblDiscoveryPath.str());
    OpenReport& report = Report();
    report.open = true;
    report.finalPath = gblDiscoveryPath.str();
    report.temporaryPath = temporaryPath;
    report.optionPath = log.discoveryXmlPath;
    // The report's lines are appended to the file just created.
    log.discoveryXmlPath = temporaryPath;
    ReleaseComponentLogFiles();
    TakeDiscoveryXmlLoss();
    PrintToLog(log, "Writing Discovery XML to %s\n", gblDiscoveryPath.c_str());

    PrintToDiscoveryXml(log, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    PrintToDiscoveryXml(log, "<qz_rom_discovery version=\"2.0.0.0\">\n");
    if (!gblFirmwareType.empty()) {
        PrintToDiscoveryXml(log, "<type value=\"%s\"/>\n",
                            EscapeXmlText(gblFirmwareType.str()).c_str());
    }
    if (GetTags().empty()) {
        PrintToDiscoveryXml(log, "<alt_name value=\"ROM Flash for QZ Storage Controller, Enclosure "
                                 "and Sep firmware\"/>\n");
    } else {
        PrintToDiscoveryXml(
            log, "<alt_name value=\"ROM Flash for %s Controller, Enclosure and Sep firmware\"/>\n",
            EscapeXmlText(JoinTags()).c_str());
    }
    if (!gblRomVersion.empty()) {
        PrintToDiscoveryXml(log, "<version value=\"%s\" />\n",
                            EscapeXmlText(gblRomVersion.str()).c_str());
    }
    PrintToDiscoveryXml(log, "<takes_effect value=\"deferred\"/>\n");
    PrintToDiscoveryXml(log, "<devices>\n");
    return EngineResult::Success;
}

void WriteDiscoveryDevice(const std::string& productId, float configuredVersion,
                          const std::string& firmwareRevision) {
    if (!ReportWanted()) {
        return;
    }
    ComponentLog& log = GetComponentLog();
    std::string id = EscapeXmlText(TrimBlanksAndTabs(productId));
    float current = ParseVersionNumber(firmwareRevision);
    const char* action = VersionLess(current, configuredVersion)     ? "upgrade"
                         : VersionsEqual(current, configuredVersion) ? "rewrite"
                                                                     : "downgrade";
    PrintToDiscoveryXml(log, "<device>\n");
    PrintToDiscoveryXml(log, "<device_id value=\"%s\"/>\n", id.c_str());
    PrintToDiscoveryXml(log, "<product_id value=\"%s\"/>\n", id.c_str());
    PrintToDiscoveryXml(log, "<fw_item>\n");
    PrintToDiscoveryXml(log, "<type value=\"SEP Enclosure ROM\"/>\n");
    PrintToDiscoveryXml(log, "<version value=\"%0.2f\"/>\n",
                        static_cast<double>(configuredVersion));
    PrintToDiscoveryXml(log, "<active_version value=\"%s\"/>\n",
                        EscapeXmlText(firmwareRevision).c_str());
    PrintToDiscoveryXml(log, "<action value=\"%s\"/>\n", action);
    PrintToDiscoveryXml(log, "<duration value=\"%u\"/>\n", static_cast<unsigned>(gblFlashTimeout));
    PrintToDiscoveryXml(log, "<shared value=\"no\"/>\n");
    PrintToDiscoveryXml(log, "</fw_item>\n");
    PrintToDiscoveryXml(log, "</device>\n");
}

bool EndDiscoveryReport() {
    if (!ReportWanted()) {
        return true;
    }
    OpenReport& report = Report();
    if (!report.open) {
        return false;
    }
    ComponentLog& log = GetComponentLog();
    PrintToDiscoveryXml(log, "</devices>\n");
    PrintToDiscoveryXml(log, "</qz_rom_discovery>\n");
    ReleaseComponentLogFiles();
    // Every handle of the temporary file closed before its rename: Windows
    // renames no file that is open.
    if (gReportFile != nullptr) {
        std::fclose(gReportFile);
        gReportFile = nullptr;
    }
    int error = 0;
    if (TakeDiscoveryXmlLoss()) {
        error = EIO;
    } else if (!Platform::RenameMappedFile(report.temporaryPath, report.finalPath)) {
        error = errno;
    }
    const std::string finalPath = report.finalPath;
    CloseReport(error != 0);
    if (error != 0) {
        PrintToLog(log, "Failed to complete XML output file %s - %s\n", finalPath.c_str(),
                   std::strerror(error));
        PrintToLog(log, "%s: Configuration error: %s\n", kEngineBanner, TimeStamp());
        PrintToLog(log, "%s\n", kEngineSeparator);
    }
    return error == 0;
}

void AbandonDiscoveryReport() {
    OpenReport& report = Report();
    if (!report.open) {
        return;
    }
    const std::string finalPath = report.finalPath;
    CloseReport(true);
    PrintToLog(GetComponentLog(), "Discovery XML not completed, %s not written\n",
               finalPath.c_str());
}

void CloseDiscoveryReportForTesting() {
    if (gReportFile != nullptr) {
        std::fclose(gReportFile);
        gReportFile = nullptr;
    }
    Report() = OpenReport();
}
