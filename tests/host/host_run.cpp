/*
 * Builds the folder and environment a host run works in, and turns what the run leaves behind into
 * values a test can compare. A RunFolder fills its folder on construction and removes it on
 * destruction; in between, ChildEnvironment points the child at the sandbox inside it. The free
 * functions parse the run's results: the state and request lists under sandbox/, and the device
 * list and verdict in its output. Request numbers found by NthRequest in one run can be put into a
 * machine description by StopAtRequest to stop a later one.
 */
#include "host_run.h"
#include "tests/support/scratch_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace HostTest {

// Binary mode keeps the bytes as they are, line ends included. A file that does not open leaves
// the stream failed, so both iterators are equal at once and the string is empty.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunFolder::RunFolder(const std::vector<std::string>& leaveOut) {
    Fill(VASK_PACKAGE_FOLDER, leaveOut);
}

RunFolder::RunFolder(const std::string& package, const std::vector<std::string>& leaveOut) {
    Fill(std::filesystem::path(VASK_PACKAGES_FOLDER) / package, leaveOut);
}

void RunFolder::Fill(const std::filesystem::path& package,
                     const std::vector<std::string>& leaveOut) {
    // An empty name means the folder was not made. ADD_FAILURE records that without ending the
    // test, and path_ stays empty.
    const std::string made = TestSupport::MakeScratchFolder("vaskflash-run");
    if (made.empty()) {
        ADD_FAILURE() << "no run folder";
        return;
    }
    path_ = made;
    // Only the package's top level is walked, and copy_file throws on a folder, so a package must
    // be flat. Names in leaveOut must match a whole file name; one that matches nothing has no
    // effect.
    for (const auto& entry : std::filesystem::directory_iterator(package)) {
        std::string name = entry.path().filename().string();
        bool left = false;
        for (const std::string& out : leaveOut) {
            left = left || out == name;
        }
        if (!left) {
            std::filesystem::copy_file(entry.path(), path_ / name);
        }
    }
    std::filesystem::create_directories(path_ / "sandbox/c/vlmsystem/log");
}

RunFolder::~RunFolder() {
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string RunFolder::Read(const std::string& name) const {
    return ReadAll(path_ / name);
}

void RunFolder::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << content;
}

// The order decides who wins: inherited variables first, then the run's own, then those from
// SetEnvironment, which replace either.
std::vector<std::string> RunFolder::ChildEnvironment(const std::vector<std::string>& inherited,
                                                     const std::string& machine) const {
    std::vector<std::string> environment;
    for (const std::string& text : inherited) {
        // rfind with position 0 tests for a prefix. "VASK_" drops the whole family, so settings of
        // the shell running the tests do not reach the child.
        if (text.rfind("VASK_", 0) != 0 && text.rfind("POSIXLY_CORRECT=", 0) != 0) {
            environment.push_back(text);
        }
    }
    environment.push_back("VASK_SANDBOX=" + (path_ / "sandbox").u8string());
    environment.push_back("VASK_VIRTUAL_TIME=1");
    environment.push_back(std::string("VASK_LIBRARY=") + VASK_COMPONENT_LIBRARY);
    if (!machine.empty()) {
        Write("machine.xml", machine);
        environment.push_back("VASK_MACHINE=" + (path_ / "machine.xml").u8string());
    }
    // The "=" in the prefix limits the match to the exact name: replacing VASK_MACHINE would leave
    // a VASK_MACHINE_X alone. Removing the old entries first leaves one entry per name.
    for (const auto& setting : environment_) {
        const std::string prefix = setting.first + "=";
        for (auto it = environment.begin(); it != environment.end();) {
            it = it->rfind(prefix, 0) == 0 ? environment.erase(it) : it + 1;
        }
        environment.push_back(prefix + setting.second);
    }
    return environment;
}

const std::map<std::string, std::string> kDefaultMachineOldRevisions = {
    {"\\\\.\\Scsi0:/CISS:0000000000001001", "1.50"},
    {"\\\\.\\Scsi0:/CISS:0000000000001101", "1.50"},
    {"\\\\.\\Scsi0:/CISS:0000000000001201", "1.40"},
    {"\\\\.\\Scsi0:/CISS:0000000000001301", "1.40"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0", "1.50"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0", "1.40"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0", "1.30"},
};

// Has the same seven keys as the revisions table above; keep the two in step.
const std::map<std::string, std::string> kDefaultMachineProducts = {
    {"\\\\.\\Scsi0:/CISS:0000000000001001", "SEP-PRODUCT-02"},
    {"\\\\.\\Scsi0:/CISS:0000000000001101", "SEP-PRODUCT-02"},
    {"\\\\.\\Scsi0:/CISS:0000000000001201", "SEP-PRODUCT-01"},
    {"\\\\.\\Scsi0:/CISS:0000000000001301", "SEP-PRODUCT-01"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0", "SEP-PRODUCT-02"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0", "SEP-PRODUCT-01"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0",
     "SEP-PRODUCT-20"},
};

std::map<std::string, std::string> ReadMachineState(const RunFolder& folder) {
    std::map<std::string, std::string> state;
    std::istringstream in(folder.Read("sandbox/vask-machine-state.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the last blank lets a key hold blanks, but not a value. A line without a
        // blank is skipped, and a later line for the same key replaces the earlier one.
        std::string::size_type blank = line.rfind(' ');
        if (blank != std::string::npos) {
            state[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return state;
}

std::string SampleMachine(const std::string& name) {
    const std::string text = ReadAll(std::filesystem::path(VASK_PACKAGES_FOLDER) /
                                     "../platform/sim/machines" / (name + ".xml"));
    EXPECT_FALSE(text.empty()) << name << ".xml not read";
    return text;
}

// Inserts at the last closing tag: "<machine></machine>" with "%" becomes "<machine>%</machine>".
// Without a tag the description comes back unchanged.
std::string WithInside(std::string description, const std::string& inside) {
    const size_t end = description.rfind("</machine>");
    EXPECT_NE(end, std::string::npos) << "no </machine> in the description";
    return end == std::string::npos ? description : description.insert(end, inside);
}

std::string StopAtRequest(size_t request) {
    return "<machine base=\"default\"><request-fault request=\"" + std::to_string(request) +
           "\" kind=\"signal\" signal=\"STOP\"/></machine>";
}

size_t ThirdDownloadOfADefaultRun() {
    RunFolder clean;
    const HostRun run = clean.Run({});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // The number fits another run only while that run sends the same requests up to this one.
    return run.exitCode == 3 ? NthRequest(clean.Read("sandbox/vask-requests.txt"),
                                          "\\\\.\\Scsi0:", "ciss-scsi-0x3B", 3)
                             : 0;
}

size_t NthRequest(const std::string& requests, const std::string& path, const std::string& what,
                  int n, size_t after) {
    std::istringstream in(requests);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, kind, at, target, name;
        fields >> number >> kind >> at >> target >> name;
        // Lines that do not start with a digit are not requests.
        if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) ||
            std::stoul(number) <= after) {
            continue;
        }
        // The countdown comes last in the condition, so only matching lines lower n; with n = 3
        // the third match brings it to 0.
        if (at == path && (kind == what || name == what) && --n == 0) {
            return std::stoul(number);
        }
    }
    return 0;
}

std::string ChangedDevice(const std::string& name, const std::string& version) {
    char number[32];
    // Text that is not a number becomes "0.00".
    std::snprintf(number, sizeof(number), "%.2f", std::atof(version.c_str()));
    return name + " -> " + number;
}

DeviceList ReadDeviceList(const std::string& out) {
    DeviceList list;
    std::istringstream in(out);
    std::string line;
    const std::string heading = "Devices the run acted on";
    while (std::getline(in, line)) {
        if (!list.listed) {
            if (line.rfind(heading, 0) == 0) {
                list.listed = true;
                // 13 is the length of " (incomplete:".
                list.incomplete = line.compare(heading.size(), 13, " (incomplete:") == 0;
            }
            continue;
        }
        if (line.rfind("  ", 0) != 0) {
            break; // the list ended
        }
        // "  <name> (<place>): <before> -> <after>, <outcome>"
        const size_t place = line.find(" (");
        const size_t arrow = line.find(" -> ");
        // The comma is sought after the arrow because the place may hold one. "  processor
        // SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated" gives the name "processor
        // SEP-PRODUCT-01", after "2.00" and outcome "updated".
        const size_t comma =
            arrow == std::string::npos ? std::string::npos : line.find(", ", arrow);
        if (place == std::string::npos || comma == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(2, place - 2);
        list.named.push_back(name);
        const std::string outcome = line.substr(comma + 2);
        const std::string after = line.substr(arrow + 4, comma - arrow - 4);
        // Prefixes are compared because an outcome may go on, as in "updated - active after
        // reboot".
        if (outcome.rfind("updated", 0) == 0 || outcome.rfind("downgraded", 0) == 0) {
            list.changed.push_back(ChangedDevice(name, after));
        }
        // Wider than the test above: "1.40 -> 2.00, failed (...)" counts here but is not in
        // changed.
        if (after != "unchanged" && outcome.rfind("not flashed", 0) != 0 &&
            outcome.rfind("not fully read", 0) != 0 && outcome != "outcome not recorded") {
            ++list.namingAChange;
        }
    }
    // Sorting makes comparisons independent of the printed order; devices of the same name stay as
    // repeated entries.
    std::sort(list.named.begin(), list.named.end());
    std::sort(list.changed.begin(), list.changed.end());
    return list;
}

bool HasSanitizerReport(const std::string& err) {
    return err.find("AddressSanitizer") != std::string::npos ||
           err.find("LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

std::vector<std::string> TemporaryFiles(const RunFolder& folder) {
    std::vector<std::string> found;
    // Not recursive, so files under sandbox/ are not reported.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

std::string ResultWord(const std::string& out) {
    const std::string mark = "Result: ";
    if (out.empty() || out.back() != '\n') {
        return std::string();
    }
    // Starting at size - 2 skips the closing newline. For "a\nResult: partial\n" (18 characters)
    // it finds 1, so start is 2 and the word is the 7 characters from 10. For a lone "\n" the
    // position wraps to the largest value, the search finds 0, and the empty last line fails the
    // comparison.
    const size_t lineStart = out.rfind('\n', out.size() - 2);
    const size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (out.compare(start, mark.size(), mark) != 0) {
        return std::string();
    }
    return out.substr(start + mark.size(), out.size() - 1 - start - mark.size());
}

// Several words share a status (failed, no-device and interrupted all give 1), so a status alone
// does not identify the word.
int ExitStatusOfWord(const std::string& word) {
    static const std::map<std::string, int> table = {
        {"updated", 0},     {"nothing-to-do", 0}, {"newer-installed", 0},
        {"discovered", 0},  {"help", 0},          {"updated-reboot-required", 3},
        {"partial", 4},     {"failed", 1},        {"no-device", 1},
        {"interrupted", 1}, {"usage-error", 2},   {"setup-error", 5},
    };
    auto found = table.find(word);
    return found == table.end() ? -1 : found->second;
}

} // namespace HostTest
