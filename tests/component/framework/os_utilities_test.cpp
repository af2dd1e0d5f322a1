// OS utilities of the framework over the simulated OS.
#include "component/framework/os_utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <unistd.h>

#include "framework_fixture.h"
#include "platform/os/files/files.h"
#include "platform/os/processes.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/system_info.h"
#include "platform/process/process.h"
#include "platform/threads/clock.h"
#include "tests/support/system.h"

using namespace Framework;

namespace {

using OsUtilitiesTest = FrameworkTest::FrameworkFixture;

// Runs the framework's OS helpers against a simulated OS. Each test first sets up what the helper
// will ask for, such as files under a mapped drive C:, system facts, process scripts, registry
// values or device names, then calls the helper and compares its answer. The helpers report
// failure as 0, with no exception or further detail. Waiting times are read from the platform's
// own clock, and the module handle is shared state that a test must put back.
TEST_F(OsUtilitiesTest, ModuleDirectoryNamesTheLibraryNotTheProgram) {
    char16_t folder[260] = {0};
    ASSERT_EQ(1, GetModuleDirectory(folder, 260));
    std::string program = Platform::GetModuleFileNameA();
    EXPECT_EQ(program.substr(0, program.find_last_of("/\\")), Platform::NarrowText(folder));

    // A handle inside a shared library names that library's folder.
    VASK_NEEDS_POSIX("the C library's functions at the address of its own shared library");
    // The address of a C library function stands in for a module handle, because the lookup
    // accepts an address inside a loaded library.
    const void* inLibrary = reinterpret_cast<const void*>(&std::fopen);
    std::string library = Platform::GetModuleFileNameOf(inLibrary);
    // If both names were equal, the folder check below could not tell the library from the
    // program.
    ASSERT_NE(program, library);
    SetModuleHandle(inLibrary);
    ASSERT_EQ(1, GetModuleDirectory(folder, 260));
    EXPECT_EQ(library.substr(0, library.rfind('/')), Platform::NarrowText(folder));
    // Filled without a terminator, so the result shows that the call writes one itself: three
    // units of the path plus the null fill the buffer, and the call still returns 1.
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    ASSERT_EQ(1, GetModuleDirectory(small, 4));
    EXPECT_EQ(3u, std::u16string(small).size());
    // The handle outlives this call, so it is cleared to make later lookups name the program
    // again.
    SetModuleHandle(nullptr);
}

TEST_F(OsUtilitiesTest, FilesThroughTheMappedPaths) {
    box_.MakeFolder("drives/c/vlmsystem");
    box_.Write("drives/c/vlmsystem/a.txt", "x");
    // Doubled separators and different letter case still reach the file written as a.txt.
    EXPECT_EQ(1, FileExists(u"C:\\\\VLMSYSTEM\\A.TXT"));
    // The first ".." goes back to the drive's root and the next two stay there, so the path ends
    // at the same file.
    EXPECT_EQ(1, FileExists(u"C:\\vlmsystem\\..\\..\\..\\vlmsystem//a.txt"));
    EXPECT_EQ(1, FileExists(u"\\vlmsystem\\a.txt")); // the system drive
    EXPECT_EQ(0, FileExists(u"C:\\vlmsystem"));      // a folder
    EXPECT_EQ(0, FileExists(u"C:\\vlmsystem\\b.txt"));
    EXPECT_EQ(0, FileExists(nullptr));
    // ".." never leaves the drive folder: the file beside the drives is not reached.
    box_.Write("outside.txt", "x");
    EXPECT_EQ(0, FileExists(u"C:\\..\\..\\outside.txt"));
    // Finding the file by its relative name proves that it exists, so the 0 above comes from the
    // drive boundary.
    EXPECT_EQ(1, FileExists(u"outside.txt")); // relative: the current directory

    Platform::WIN32_FIND_DATAW found;
    box_.Write("drives/c/vlmsystem/B.txt", "yy");
    Platform::HANDLE find = Platform::FindFirstFileW(u"c:\\VLMSYSTEM\\*.TXT", &found);
    ASSERT_NE(Platform::INVALID_HANDLE_VALUE, find);
    // The order ignores case; by character code "B.txt" would come before "a.txt".
    EXPECT_EQ(u"a.txt", std::u16string(found.cFileName));
    ASSERT_EQ(1, Platform::FindNextFileW(find, &found));
    EXPECT_EQ(u"B.txt", std::u16string(found.cFileName));
    EXPECT_EQ(2u, found.nFileSizeLow);
    EXPECT_EQ(0, Platform::FindNextFileW(find, &found));
    // The error code tells the normal end of the listing from a real failure.
    EXPECT_EQ(Platform::ERROR_NO_MORE_FILES, Platform::GetLastError());
    Platform::FindClose(find);
}

TEST_F(OsUtilitiesTest, FreeDiskSpace) {
    EXPECT_EQ(100ull << 30, GetFreeDiskSpace(nullptr)); // "C:\" of the system directory
    Platform::Os::SetFreeDiskSpace(5000);
    EXPECT_EQ(5000u, GetFreeDiskSpace(u"C:"));
    EXPECT_EQ(0u, GetFreeDiskSpace(u"C:\\absent")); // no such folder
    // The second argument makes the query fail, so the 5000 bytes given with it must not show up
    // in the answer.
    Platform::Os::SetFreeDiskSpace(5000, true);
    EXPECT_EQ(0u, GetFreeDiskSpace(nullptr)); // a failed query counts as nothing free
}

TEST_F(OsUtilitiesTest, RunProcessAndWait) {
    Platform::Os::ProcessScript script;
    script.exitCode = 3;
    script.durationMilliseconds = 5000;
    Platform::Os::ScriptProcess(u"setup.exe", script);
    box_.MakeFolder("work");
    char before[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(before, sizeof(before)));

    // The process runs for 5000 ms and ends with 3. A timeout of 0 or 1000 expires first: the exit
    // code reads -1 and just the timeout is waited. With 10000 or INFINITE the wait ends at 5000,
    // when the process does.
    struct Case {
        uint32_t timeout;
        int32_t exitCode;
        uint64_t waited;
    } cases[] = {{0, -1, 0}, {1000, -1, 1000}, {10000, 3, 5000}, {Platform::INFINITE, 3, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // A value that no case expects, so the -1 after a timeout must have been written by the
        // call.
        int32_t exitCode = 99;
        uint64_t start = Platform::TickMilliseconds();
        std::u16string work = WidePath("work");
        // The call returns 1 even when the wait times out; the result says that the process was
        // started, and the exit code says whether it ended.
        EXPECT_EQ(1, RunProcessAndWait(u"\"setup.exe\" /s", work.c_str(), &exitCode, c.timeout));
        EXPECT_EQ(c.exitCode, exitCode);
        EXPECT_EQ(c.waited, Platform::TickMilliseconds() - start);
        char after[PATH_MAX];
        ASSERT_NE(nullptr, ::getcwd(after, sizeof(after)));
        EXPECT_STREQ(before, after); // the current directory comes back
    }
    std::vector<Platform::Os::StartedProcess> started = Platform::Os::StartedProcesses();
    // The two runs that timed out count as started too.
    ASSERT_EQ(4u, started.size());
    EXPECT_EQ(u"\"setup.exe\" /s", started[0].commandLine);
    EXPECT_EQ(WidePath("work"), started[0].currentDirectory);
    EXPECT_EQ(Platform::CREATE_NEW_CONSOLE | Platform::NORMAL_PRIORITY_CLASS,
              started[0].creationFlags);
    EXPECT_EQ(0, started[0].inheritHandles);

    Platform::Os::ProcessScript broken;
    broken.failsToStart = true;
    Platform::Os::ScriptProcess(u"missing.exe", broken);
    int32_t exitCode = 0;
    // A process that cannot start gives 0, unlike a timeout. The three calls after it show that
    // the command line, the directory and the exit code pointer must each be non-null.
    EXPECT_EQ(0, RunProcessAndWait(u"missing.exe", u"", &exitCode, 0));
    EXPECT_EQ(0, RunProcessAndWait(nullptr, u"", &exitCode, 0));
    EXPECT_EQ(0, RunProcessAndWait(u"setup.exe", nullptr, &exitCode, 0));
    EXPECT_EQ(0, RunProcessAndWait(u"setup.exe", u"", nullptr, 0));
}

TEST_F(OsUtilitiesTest, EditionTests) {
    EXPECT_EQ(1, IsTerminalServicesInstalled());
    EXPECT_EQ(1, IsProductSuiteInstalled("Terminal Server"));
    // The suite name must match as a whole; a leading part is not enough.
    EXPECT_EQ(0, IsProductSuiteInstalled("Terminal"));
    EXPECT_EQ(0, IsProductSuiteInstalled(nullptr));

    // The terminal services answer needs both the suite bit and a recent enough version: without
    // the bit it is 0, and with the bit version 4 still gives 0 while version 6 gives 1.
    Platform::Os::SystemFacts facts;
    facts.suiteMask = 0;
    Platform::Os::SetSystemFacts(facts);
    EXPECT_EQ(0, IsTerminalServicesInstalled());
    facts.suiteMask = Platform::VER_SUITE_TERMINAL;
    facts.majorVersion = 4;
    Platform::Os::SetSystemFacts(facts);
    EXPECT_EQ(0, IsTerminalServicesInstalled());
    facts.majorVersion = 6;
    Platform::Os::SetSystemFacts(facts);
    EXPECT_EQ(1, IsTerminalServicesInstalled());
    // The facts still describe an installed system here, so the 0 comes from the absent export
    // alone.
    Platform::Os::RemoveModuleExport("ntdll.dll", "VerSetConditionMask");
    EXPECT_EQ(0, IsTerminalServicesInstalled());

    // The suite names are read from this registry value, and without it no suite is reported.
    Platform::Os::LocalRegistry().RemoveValue("SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                              "ProductSuite");
    EXPECT_EQ(0, IsProductSuiteInstalled("Terminal Server"));
}

TEST_F(OsUtilitiesTest, HealthDriverByItsDeviceName) {
    EXPECT_EQ(0, IsHealthDriverPresent());
    Platform::Os::AddPlainDevice("\\\\.\\Vlmhlth");
    EXPECT_EQ(0, IsHealthDriverPresent()); // with terminal services the global name counts
    Platform::Os::AddPlainDevice("\\\\.\\GLOBAL\\vlmhlth");
    EXPECT_EQ(1, IsHealthDriverPresent());

    CDeviceHandle device;
    // The plain name opens because it was registered above, although the presence check passed
    // over it.
    ASSERT_EQ(1, device.Open("\\\\.\\Vlmhlth"));
    uint8_t buffer[16] = {0};
    Platform::DWORD returned = 7;
    // A plain device answers no control codes, so the request fails and leaves
    // ERROR_INVALID_FUNCTION as the last error.
    EXPECT_EQ(
        0, device.IoControlEx(0x222000, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned));
    EXPECT_EQ(Platform::ERROR_INVALID_FUNCTION, Platform::GetLastError());
    device.Close();
    EXPECT_EQ(0, device.IsValid());
    EXPECT_EQ(0, device.Open("\\\\.\\Nothing"));
}

} // namespace
