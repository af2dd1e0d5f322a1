// CInf: one INF file opened through SetupAPI and installed for a legacy
// (non plug-and-play) driver: its file lists (copied, deleted and renamed
// here with the INF's destination directories), the other section
// directives, the services, the software settings, the root-enumerated
// legacy device and, on the oldest system generation, Start-menu links.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "component/framework/cstr.h"
#include "platform/os/registry/registry.h"
#include "platform/os/setupapi.h"

namespace Framework {

class CInf {
public:
    explicit CInf(const char16_t* fileName);
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    // The virtual operations, in slot order.
    virtual ~CInf();
    virtual int IsOpen();
    virtual int InstallAll(int* rebootNeeded);
    virtual int InstallSection(const char16_t* section, int* rebootNeeded, int ignoreDeletionErrors);
    virtual int InstallLegacyDevice(int* rebootNeeded);
    virtual int InstallFromSection(const char16_t* section, Platform::HKEY rootKey);
    virtual int InstallServices(const char16_t* section);
    virtual int InstallSoftwareSettings(const char16_t* section);
    virtual int CopyFileList(const char16_t* section);
    virtual void CreateStartMenuItems();
    virtual const char16_t* GetSignature();
    virtual const char16_t* GetClassName();
    virtual const char16_t* GetClassGuid();
    virtual int GetServiceName(const char16_t* section, char16_t* buffer, Platform::DWORD size);
    virtual int GetServiceStartType(const char16_t* section, Platform::DWORD* startType);
    virtual int ProcessCopyFiles(const char16_t* section);
    virtual int ProcessDelFiles(const char16_t* section);
    virtual int ProcessRenFiles(const char16_t* section);
    virtual int DeleteFileList(const char16_t* section);
    virtual int RenameFileList(const char16_t* section);
    virtual int CreateLegacyDeviceInfo(Platform::HDEVINFO* set, Platform::SP_DEVINFO_DATA* data,
                                       const char16_t* deviceName);
    virtual int ReadVersion();
    virtual void CollectCopyFilesSections();
    virtual void CollectAddServiceSections();
    virtual void CollectSoftwareSettingsSections();
    virtual int LoadDestinationDirs();
    virtual int EnsureDirectoryForFile(const char16_t* path);
    virtual int CreateDirectoryTree(const char16_t* path);
    virtual int CopyToTemporaryFile(const char16_t* source, CStr& temporaryPath);
    virtual int GetDestinationDir(const char16_t* section, CStr& directory);
    virtual void GetDirectoryForDirId(int id, CStr& directory);

    int GetRebootFlag() const { return rebootNeeded_; }
    const CStr& GetFullPath() const { return fullPath_; }
    const CStr& GetDirectory() const { return directory_; }
    const std::vector<CStr>& GetCopyFilesSections() const { return copyFilesSections_; }
    const std::vector<CStr>& GetAddServiceSections() const { return addServiceSections_; }
    const std::vector<CStr>& GetSoftwareSettingsSections() const { return softwareSettingsSections_; }

    // Process-wide state shared by every CInf.
    static std::vector<CStr>& ErrorList();
    static int& IgnoreDeletionErrors();
    static int& FailureFlag();
    static int& MediaRequests();
    // The file-queue callback with a CInf as its context.
    static Platform::UINT FileQueueCallback(void* context, Platform::UINT notification,
                                            uintptr_t param1, uintptr_t param2);

private:
    // Section names of the INF read as a profile file.
    std::vector<CStr> SectionNames();
    void CollectSections(const char16_t* key, std::vector<CStr>& into);
    // A string field of a line; 0 when it is missing or longer than size - 1.
    static int ReadField(const Platform::INFCONTEXT& line, Platform::DWORD index, CStr& text,
                         Platform::DWORD size);
    int InstallLegacyDeviceWhenMissing(int* rebootNeeded);
    // Runs `handle` (line, destination directory) for each line of a file
    // list until one fails: 0 then, or when there is no destination.
    int ForEachListLine(const char16_t* section, bool emptyListNeedsDirectory,
                        const std::function<bool(const Platform::INFCONTEXT&, const CStr&)>& handle);
    int FinishInstall(int result, int* rebootNeeded);

    Platform::HINF inf_;
    int rebootNeeded_ = 0;
    CStr signature_;
    CStr className_;
    CStr classGuid_;
    CStr fullPath_;
    CStr directory_;
    std::vector<CStr> copyFilesSections_;
    std::vector<CStr> addServiceSections_;
    std::vector<CStr> softwareSettingsSections_;
    std::vector<std::pair<CStr, CStr>> destinationDirs_;
};

// Joins a directory and a name with one "\\" between them.
CStr JoinPath(const CStr& directory, const CStr& name);

} // namespace Framework
