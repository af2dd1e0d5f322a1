// The simulated OS's file changes against a real system's: the same calls
// on the simulated files (in a sandbox of the test's own) and, on Windows,
// on the system's (Wine's under the test command), every answer the same.
#include "platform/host_files.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/files/files.h"
#include "platform/path_map.h"
#include "tests/platform/os/file_calls.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Platform;
using FileCompare::FileCalls;

// Each simulated path lies under this folder. The test makes it on the host as c/VaskFileCompare
// below the sandbox root before the first call.
const std::u16string kBase = u"C:\\VaskFileCompare";

// Turns a Win32 result into the 0-or-error form FileCalls uses. The call is written as the
// argument, so its error is read straight after it, before the temporary path strings are
// destroyed.
uint32_t Answer(BOOL done) {
    return done ? 0 : GetLastError();
}

class SimulatedFileCalls : public FileCalls {
public:
    // Writes through the mapped host path rather than the simulated calls, so the starting files
    // don't depend on the code being compared.
    void Seed(const std::u16string& path, const std::string& bytes) override {
        std::ofstream out(MapOsPath(Full(path)), std::ios::binary);
        out << bytes;
    }
    uint32_t Attributes(const std::u16string& path, uint32_t& attributes) override {
        attributes = GetFileAttributesW(Full(path).c_str());
        // On failure the out value stays INVALID_FILE_ATTRIBUTES, and Transcript writes it down,
        // so the other implementation has to leave the same value.
        return attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    }
    uint32_t Size(const std::u16string& path, uint64_t& size) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const BOOL done = GetFileAttributesExW(Full(path).c_str(), GetFileExInfoStandard, &data);
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301. A failed call leaves 0, which also ends up
        // in the transcript.
        size = done ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
        return Answer(done);
    }
    uint32_t Copy(const std::u16string& from, const std::u16string& to, bool failIfExists) override {
        return Answer(CopyFileW(Full(from).c_str(), Full(to).c_str(), failIfExists));
    }
    uint32_t Move(const std::u16string& from, const std::u16string& to, bool replace) override {
        return Answer(replace ? MoveFileExW(Full(from).c_str(), Full(to).c_str(), MOVEFILE_REPLACE_EXISTING)
                              : MoveFileW(Full(from).c_str(), Full(to).c_str()));
    }
    uint32_t Delete(const std::u16string& path) override { return Answer(DeleteFileW(Full(path).c_str())); }
    uint32_t MakeFolder(const std::u16string& path) override {
        return Answer(CreateDirectoryW(Full(path).c_str(), nullptr));
    }
    uint32_t SetAttributes(const std::u16string& path, uint32_t attributes) override {
        return Answer(SetFileAttributesW(Full(path).c_str(), attributes));
    }
    // Appends to names without clearing them, so a caller that reuses the vector empties it first.
    uint32_t Find(const std::u16string& pattern, std::vector<std::u16string>& names) override {
        WIN32_FIND_DATAW data{};
        const HANDLE find = FindFirstFileW(Full(pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return GetLastError();
        }
        // FindFirstFileW has already filled data with the first match, so the name is stored
        // before the next one is asked for.
        do {
            names.emplace_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        // Read before FindClose, which may set an error of its own. Running out of matches is the
        // normal end and becomes 0; another error is passed on.
        const DWORD end = GetLastError();
        FindClose(find);
        return end == ERROR_NO_MORE_FILES ? 0 : end;
    }

private:
    static std::u16string Full(const std::u16string& path) { return kBase + u"\\" + path; }
};

// The same calls on a system's files, each answer written down.
std::string Transcript(FileCalls& calls) {
    // The steps below build on one another: each works on the files the earlier ones left, so
    // moving or dropping one changes later answers.
    std::string said;
    auto note = [&said](const std::string& what, uint32_t answer) {
        said += what + " -> " + std::to_string(answer) + "\n";
    };
    auto attributes = [&](const std::u16string& path) {
        uint32_t value = 0;
        // A folder gives 16 and a read-only file 1; other bits, such as archive, are masked out.
        // On failure the value is written unmasked. The paths are narrowed character by character,
        // which holds only for ASCII names.
        const uint32_t answer = calls.Attributes(path, value);
        // Only what both systems set: read-only and folder.
        note("attributes " + std::string(path.begin(), path.end()) + " " +
                 std::to_string(answer == 0 ? value & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY) : value),
             answer);
    };
    auto size = [&](const std::u16string& path) {
        uint64_t value = 0;
        const uint32_t answer = calls.Size(path, value);
        note("size " + std::string(path.begin(), path.end()) + " " + std::to_string(value), answer);
    };
    // The contents differ in length (5, 7 and 3 bytes), so a later size tells whose bytes a file
    // holds.
    calls.Seed(u"one.txt", "first");
    calls.Seed(u"two.txt", "second!");
    calls.Seed(u"notes.log", "log");
    attributes(u"one.txt");
    attributes(u"missing.txt");
    // A missing file and a missing folder on the way to it are separate Win32 errors, so both are
    // asked.
    attributes(u"nowhere\\missing.txt");
    size(u"two.txt");
    size(u"missing.txt");

    note("make folder sub", calls.MakeFolder(u"sub"));
    // The other spelling checks that names are matched without regard to case.
    note("make folder sub again", calls.MakeFolder(u"SUB"));
    note("make folder below a missing one", calls.MakeFolder(u"nowhere\\deeper"));
    attributes(u"sub");

    note("copy one to three", calls.Copy(u"one.txt", u"three.txt", true));
    note("copy one onto two, failing if it exists", calls.Copy(u"one.txt", u"two.txt", true));
    // three.txt held the 5 bytes of one.txt; once overwritten it has the 7 of two.txt, which the
    // size below records.
    note("copy two onto three", calls.Copy(u"two.txt", u"three.txt", false));
    size(u"three.txt");
    note("copy a missing file", calls.Copy(u"missing.txt", u"four.txt", false));
    note("copy into a missing folder", calls.Copy(u"one.txt", u"nowhere\\one.txt", false));
    note("copy into a folder", calls.Copy(u"one.txt", u"sub\\one.txt", true));

    note("move three onto two", calls.Move(u"three.txt", u"two.txt", false));
    // The target is spelled in capitals to reach the existing two.txt by another case. The
    // attributes of three.txt afterwards show whether the source is gone.
    note("move three onto two, replacing", calls.Move(u"three.txt", u"TWO.txt", true));
    size(u"two.txt");
    attributes(u"three.txt");
    note("move a missing file", calls.Move(u"missing.txt", u"five.txt", false));

    note("set one read-only", calls.SetAttributes(u"one.txt", FILE_ATTRIBUTE_READONLY));
    attributes(u"one.txt");
    note("delete the read-only file", calls.Delete(u"one.txt"));
    // Windows refuses to delete a read-only file, so the attribute is cleared before the delete
    // that is meant to succeed.
    note("set one writable", calls.SetAttributes(u"one.txt", FILE_ATTRIBUTE_NORMAL));
    note("delete one", calls.Delete(u"ONE.TXT"));
    note("delete it again", calls.Delete(u"one.txt"));
    note("delete a folder as a file", calls.Delete(u"sub"));

    std::vector<std::u16string> names;
    const uint32_t found = calls.Find(u"*.TXT", names);
    // Sorted so that only the set of names and their spelling are compared. The pattern is in
    // capitals while the seeded names are not, and notes.log must stay out.
    std::sort(names.begin(), names.end()); // the order is the file system's
    std::string list;
    for (const std::u16string& name : names) {
        list += " " + std::string(name.begin(), name.end());
    }
    note("find *.TXT:" + list, found);
    names.clear();
    note("find *.none", calls.Find(u"*.none", names));
    names.clear();
    note("find in a missing folder", calls.Find(u"nowhere\\*", names));
    return said;
}

TEST(FileCompare, TheSimulatedFilesAnswerAsTheSystemsOwnDo) {
    const std::string root = TestSupport::MakeScratchFolder("vask-file-compare");
    ASSERT_FALSE(root.empty());
    const std::string before = GetSandboxRoot();
    SetSandboxRoot(root);
    // Made parent first, with host calls, because kBase has to exist before Seed can write into
    // it.
    ASSERT_TRUE(HostFiles::MakeFolder(root + "/c", 0777));
    ASSERT_TRUE(HostFiles::MakeFolder(root + "/c/VaskFileCompare", 0777));
    std::string simulated;
    {
        SimulatedFileCalls calls;
        simulated = Transcript(calls);
    }
    // The former root is put back before the scratch folder is removed, so later tests don't run
    // on a deleted sandbox.
    SetSandboxRoot(before);
    std::error_code ignored;
    // A file may still be read-only if a step above failed; giving the owner full access first
    // lets the removal go through. Errors here don't fail the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root, ignored);
    std::unique_ptr<FileCalls> system = FileCompare::MakeSystemFileCalls();
    // With nothing to compare against, only one known answer is checked, that the first folder was
    // made, and the test is then reported as skipped.
    if (!system) {
        EXPECT_NE(simulated.find("make folder sub -> 0\n"), std::string::npos) << simulated;
        GTEST_SKIP() << "no Win32 file calls to compare with on this system";
    }
    // Both transcripts come from the same function, so the first line that differs names the call
    // whose answers disagree.
    EXPECT_EQ(simulated, Transcript(*system));
}

} // namespace
