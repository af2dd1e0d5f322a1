// CBaseComponent: the object through which the deployment host talks to an
// installable component. It reads the package files at initialisation,
// answers the host's property requests (the install status with its
// prerequisite checks among them) and installs legacy or plug-and-play
// drivers from INF files.
//
// Its virtual operations are the slot table, declared in slot order; the base
// calls every one of them virtually, so a derived class that replaces a slot
// changes the base's own algorithms too (Initialise runs after construction,
// when the derived table is in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "component/framework/cstr.h"
#include "component/framework/package_files.h"
#include "component/framework/xml_reader.h"

namespace Framework {

// The host's buffer for the install status: a status code and a wide text of
// (length - 2) units. The host gives at least 2,052 units.
struct InstallStatusRecord {
    int32_t status;
    char16_t text[2050];
};
constexpr std::size_t InstallStatusMinimumLength = 2052;

// The host's text callback, a wide printf-style function.
typedef int (*HostTextCallback)(const char16_t* format, ...);

class CBaseComponent {
public:
    CBaseComponent();
    CBaseComponent(const CBaseComponent&) = delete;
    CBaseComponent& operator=(const CBaseComponent&) = delete;

    // Slots 0-33.
    virtual ~CBaseComponent();
    virtual int Initialise();
    virtual void ReleasePackageReader();
    virtual int ParsePackageFile(const char16_t* fileName);
    virtual int ParseInstallFile(const char16_t* fileName);
    virtual int FindPackageFile(char16_t* buffer, std::size_t length);
    virtual int Install(int32_t first, HostTextCallback callback, char16_t* buffer, int32_t second,
                        const char16_t* language);
    virtual int InstallLegacyInf(int32_t first, HostTextCallback callback, char16_t* buffer,
                                 int32_t second, const char16_t* language);
    virtual int InstallPnpDrivers(int32_t first, HostTextCallback callback, char16_t* buffer,
                                  int32_t second, const char16_t* language);
    virtual int GetProperty(int32_t type, void* buffer, std::size_t length, const char16_t* extra);
    virtual int GetPackageName(char16_t* buffer, std::size_t length, const char16_t* language);
    virtual int GetPackageDescription(char16_t* buffer, std::size_t length, const char16_t* language);
    virtual int GetVersionText(char16_t* buffer, std::size_t length);
    virtual int GetPackageVersion(char16_t* buffer, std::size_t length);
    virtual int GetInstallStatus(InstallStatusRecord* record, std::size_t length,
                                 const char16_t* language);
    virtual int GetProperty6();
    virtual int GetProperty7();
    virtual int GetProperty8();
    virtual int CheckOperatingSystem();
    virtual int CheckDiskSpace(const char16_t* directory);
    virtual int CheckHardwarePresent();
    virtual int CheckInstalled();
    virtual int CheckMarkedForDeletion();
    virtual int CompareInstalledVersion();
    virtual int CheckDependencies(char16_t* text, std::size_t length, const char16_t* language);
    virtual void SetSilent(int32_t value);
    virtual void SetRequiredDiskSpace(uint32_t kilobytes);
    virtual void SetRebootRequired(int32_t value);
    virtual void SetExpectedPath(const char16_t* path);
    virtual void SetInfFile(const char16_t* fileName, int32_t infType);
    virtual void AddSupportedHardwareId(const CStr& id);
    virtual void AddSupportedOperatingSystem(const SupportedOsRecord& record);
    virtual CStr GetInfFileName();
    virtual int Is64BitOperatingSystem();

    // How many present devices' first ids contain `id` (lower case); collects
    // the present ids with the first-id variant first.
    int CountPresentDevices(const CStr& id);
    // Whether some present id contains `id`; an empty id matches nothing.
    int IsHardwareIdPresent(const CStr& id);
    // Fills presentHardwareIds: every id of every present device (filtering
    // out "&REV" and "&CC"), or only the first id of each.
    void CollectPresentHardwareIds(bool firstIdOnly);

    const std::vector<CStr>& GetPresentHardwareIds() const { return presentHardwareIds; }
    const ComponentPackageSettings& GetPackageSettings() const { return package; }
    int32_t GetDependencyChecked() const { return dependencyChecked; }
    int32_t GetDependencySatisfied() const { return dependencySatisfied; }
    int32_t GetIs64BitOs() const { return is64BitOs; }
    const CVlmXMLReader* GetPackageReader() const { return packageReader.get(); }

protected:
    // The plug-and-play instance check of an installed service.
    int CheckPnpInstances(const CStr& service);

    CStr installedFilePath;
    int32_t dependencyChecked = 0;
    int32_t dependencySatisfied = 1;
    // What the package files fill: infFileName, infSection, serviceName,
    // infType, packageFileName, shellExecuteFile, shellExecuteDirectory,
    // silent, rebootRequired, requiredDiskSpaceKb, expectedPath,
    // supportedOperatingSystems, supportedHardwareIds, scsiIds.
    ComponentPackageSettings package;
    int32_t is64BitOs = 0;
    std::unique_ptr<CVlmXMLReader> packageReader;
    std::vector<CStr> presentHardwareIds;
};

} // namespace Framework
