// A host that loads the component library, asks its install status and
// unloads it, over and over in one process (an agent asking each
// component's install status every few minutes): the resident memory after
// each load, and whether every answer is the first one.
//
//   load_cycles            200 loads
//   load_cycles --loads N  N loads
//
// It runs in a folder of its own, made for it under the temporary folder and
// removed at its end, on virtual time: the library writes its debug log and
// the status query's discovery report in the current folder, and the
// sandbox is below it. Prints the
// resident memory (/proc/self/statm) after the first load and after every
// 50th, then the goals: the growth from the first load's to the last at most
// 4 MiB, and every answer (the call's and the record's) the first one's.
#include "host/component_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long kGrowthGoal = 4 * 1024 * 1024;

long long ResidentBytes() {
    long long size = 0;
    long long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

struct Answer {
    int32_t answered = -1;
    std::vector<char16_t> record;
};

bool LoadQueryUnload(Answer& answer) {
    Host::ComponentLibrary library;
    std::string error;
    if (!library.Load(VASK_COMPONENT_LIBRARY, error)) {
        std::fprintf(stderr, "load_cycles: %s\n", error.c_str());
        return false;
    }
    answer.record.assign(Host::kInstallStatusUnits, 0);
    answer.answered =
        library.getProperty(5, answer.record.data(), Host::kInstallStatusUnits, u"en");
    library.Unload();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int loads = 200;
    if (argc == 3 && std::strcmp(argv[1], "--loads") == 0) {
        loads = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: load_cycles [--loads N]\n");
        return 2;
    }
    if (loads < 1) {
        std::fprintf(stderr, "load_cycles: --loads takes a number of at least 1\n");
        return 2;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vaskflash-loads-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("load_cycles: mkdtemp");
        return 2;
    }
    const std::filesystem::path sandbox = std::filesystem::path(folder.data()) / "sandbox";
    std::filesystem::create_directories(sandbox);
    std::error_code moved;
    std::filesystem::current_path(folder.data(), moved);
    if (moved) {
        std::fprintf(stderr, "load_cycles: cannot work in %s: %s\n", folder.data(), moved.message().c_str());
        std::filesystem::remove_all(folder.data());
        return 2;
    }
    ::setenv("VASK_SANDBOX", sandbox.c_str(), 1);
    ::setenv("VASK_VIRTUAL_TIME", "1", 1);

    std::printf("Load, install-status query and unload of %s, %d times in one process\n",
                VASK_COMPONENT_LIBRARY, loads);
    Answer first;
    bool alike = true;
    long long afterFirst = 0;
    long long last = 0;
    int done = 0;
    for (int load = 1; load <= loads; ++load) {
        Answer answer;
        if (!LoadQueryUnload(answer)) {
            break;
        }
        ++done;
        if (load == 1) {
            first = answer;
        } else if (answer.answered != first.answered || answer.record != first.record) {
            alike = false;
        }
        last = ResidentBytes();
        if (load == 1) {
            afterFirst = last;
        }
        if (load == 1 || load % 50 == 0) {
            std::printf("  after load %4d: resident %8lld KiB\n", load, last / 1024);
        }
    }
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(folder.data());
    const long long growth = last - afterFirst;
    const bool measured = done == loads;
    std::printf("  answer of each load (%d, status %d)%s\n", first.answered,
                first.record.empty() ? -1 : static_cast<int>(first.record[0]),
                alike ? "" : ", changed on a later load");
    std::printf("  %-46s %s\n", "every answer the first one's",
                measured && alike ? "met" : "NOT met");
    std::printf("  %-46s %8lld KiB goal <= %lld KiB %s\n", "resident growth, first load to last",
                growth / 1024, kGrowthGoal / 1024,
                measured && growth <= kGrowthGoal ? "met" : "NOT met");
    return measured ? 0 : 1;
}
