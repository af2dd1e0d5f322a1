// How an Install and a discovery run ("/d") grow with the machine: machines
// of k copies of the default machine's two adapters (k = 1, 2, 4, ..., 32),
// each run in a fresh process of this program (the engine's state, the
// device collection and the library's tree are a fresh process's), on
// virtual time, in a run folder of its own with the sample package.
//
//   install_scaling                  every k and each kind of run, three
//                                    times each, then the tables and ratios
//   install_scaling --runs N         N times each, 8/k times as often below
//                                    k = 8 (the fastest time is kept)
//   install_scaling --max K          up to K copies
//   install_scaling --one install|discovery|install-terse|install-unlogged K
//                                    one run in this process; prints the line
//                                    "figures: k processors seconds
//                                    cpu_seconds peak_kib heap_kib requests
//                                    log_lines result"
//
// Goals (mean of the five doublings from k = 1 to 32): time and peak memory
// at most 2.15 per doubling, the same requests per processor at every k. The
// time is given as wall time and as the process's CPU time (every thread):
// on a shared machine the wall time of a run that hands the processor from
// thread to thread (the flash worker, the virtual clock) moves with the load.
//
// The Install run is what the deployment host does: the install-status
// property first (not timed), then Install. The install-status run turns the
// verbose log on for the rest of the process, so the Install writes its
// verbose lines too. For explanation, "install-terse" is the Install alone
// (no status run before it, so no verbose lines): the same walk, selection
// and flashes without the verbose log's content, whose amount grows with the
// square of the machine (the selection prints every record against every
// version, the flash worker every WWID flashed before). "install-unlogged"
// is the Install run with the log option naming no file ("-l" with an empty
// name): the same runs with the verbose flag set, every log line dropped
// before it is formatted; what it saves against "install" is what the log's
// lines cost. The time is the Install's (or
// the discovery run's) wall time; the peak is the process's resident peak
// (getrusage); the heap is what glibc has in use after the run less what it
// had before the machine was built; requests are the DeviceIoControl calls
// the machine served during the timed call; log lines are the lines the
// timed call added to the component log.
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/module_entry.h"
#include "platform/path_map.h"
#include "platform/sim/default_machine.h"
#include "platform/sim/machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kProcessorsPerCopy = 7; // four behind the controller, three behind the adapter

struct Figures {
    unsigned copies = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakKib = 0;
    double heapKib = 0;
    double requests = 0;
    double logLines = 0;
};

int Callback(const char16_t* /*format*/, ...) {
    return 0;
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run in this process, in a fresh run folder below the temporary folder.
int RunOne(const std::string& kind, unsigned copies) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "install-scaling-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = name.data();
    for (const auto& entry : fs::directory_iterator(VASK_PACKAGE_FOLDER)) {
        fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    fs::create_directories(folder / "sandbox/c/vlmsystem/log");
    fs::current_path(folder);
    Platform::SetSandboxRoot((folder / "sandbox").string());
    Platform::SetVirtualTime(true);
    fs::path logFile = folder / "sandbox/c/vlmsystem/log/R2470.log";

    size_t heapBefore = HeapInUse();
    std::shared_ptr<Platform::Sim::Machine> machine = Platform::Sim::BuildDefaultMachineCopies(copies);
    Platform::Sim::InstallMachine(machine);
    DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);

    bool discovery = kind == "discovery";
    Platform::SetCommandLineOverride(discovery                      ? u"host.exe /d out.xml"
                                     : kind == "install-unlogged" ? u"host.exe -l \"\""
                                                                  : u"host.exe");
    if (kind == "install" || kind == "install-unlogged") {
        std::vector<char16_t> record(2052, 0);
        GetProperty(5, record.data(), static_cast<int32_t>(record.size()), u"en");
    }
    size_t linesBefore = 0;
    {
        std::string text = ReadAll(logFile);
        linesBefore = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    uint64_t requestsBefore = machine->RequestCount();
    std::vector<char16_t> buffer(64 * 1024, 0);
    double cpuStart = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    int32_t result = Install(0, &Callback, buffer.data(), 0, u"en");
    auto end = std::chrono::steady_clock::now();
    double cpu = CpuSeconds() - cpuStart;
    uint64_t requests = machine->RequestCount() - requestsBefore;
    std::string text = ReadAll(logFile);
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - linesBefore;
    size_t heapAfter = HeapInUse();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("\nfigures: %u %u %.6f %.6f %ld %.1f %llu %zu %d\n", copies, copies * kProcessorsPerCopy,
                std::chrono::duration<double>(end - start).count(), cpu, usage.ru_maxrss,
                heapAfter > heapBefore ? static_cast<double>(heapAfter - heapBefore) / 1024.0 : 0.0,
                static_cast<unsigned long long>(requests), lines, result);
    std::fflush(stdout);
    // The process ends here: no unload, no state file, the folder removed.
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(folder, ignored);
    std::_Exit(0);
}

// Runs this program for one run and reads its line.
bool RunChild(const char* self, const std::string& kind, unsigned copies, Figures& figures,
              int& result) {
    std::string command = std::string("'") + self + "' --one " + kind + " " + std::to_string(copies);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    unsigned processors = 0;
    long peak = 0;
    unsigned long long requests = 0;
    size_t lines = 0;
    int read = 0;
    // The engine's console lines come first; the figures follow their mark.
    char text[4096];
    while (read != 9 && std::fgets(text, sizeof(text), pipe) != nullptr) {
        read = std::sscanf(text, "figures: %u %u %lf %lf %ld %lf %llu %zu %d", &figures.copies,
                           &processors, &figures.seconds, &figures.cpuSeconds, &peak,
                           &figures.heapKib, &requests, &lines, &result);
    }
    int status = ::pclose(pipe);
    if (read != 9 || status != 0) {
        return false;
    }
    figures.peakKib = static_cast<double>(peak);
    figures.requests = static_cast<double>(requests);
    figures.logLines = static_cast<double>(lines);
    return true;
}

void Report(const std::string& kind, const std::vector<Figures>& rows) {
    std::printf("\n%s (the fastest of the runs)\n", kind.c_str());
    std::printf("  %4s %6s %10s %10s %10s %10s %10s %10s\n", "k", "procs", "wall ms", "cpu ms",
                "peak KiB", "heap KiB", "req/proc", "log lines");
    for (const Figures& f : rows) {
        std::printf("  %4u %6u %10.1f %10.1f %10.0f %10.0f %10.2f %10.0f\n", f.copies,
                    f.copies * kProcessorsPerCopy, f.seconds * 1e3, f.cpuSeconds * 1e3, f.peakKib,
                    f.heapKib, f.requests / (f.copies * kProcessorsPerCopy), f.logLines);
    }
    auto doublings = [&](const char* label, double Figures::*field, double goal) {
        std::printf("  %-22s", label);
        double sum = 0;
        int count = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].copies != 2 * rows[i - 1].copies || rows[i - 1].*field <= 0) {
                continue;
            }
            double ratio = rows[i].*field / (rows[i - 1].*field);
            std::printf(" %6.2f", ratio);
            sum += ratio;
            ++count;
        }
        if (count == 0) {
            std::printf("\n");
            return;
        }
        double mean = sum / count;
        std::printf("   mean %5.2f", mean);
        if (goal > 0) {
            std::printf("   goal <= %.2f %s", goal, mean <= goal ? "met" : "NOT met");
        }
        std::printf("\n");
    };
    std::printf("  per doubling:\n");
    bool goals = kind == "install" || kind == "discovery";
    doublings("wall time", &Figures::seconds, goals ? 2.15 : 0);
    doublings("cpu time", &Figures::cpuSeconds, goals ? 2.15 : 0);
    doublings("peak memory", &Figures::peakKib, goals ? 2.15 : 0);
    doublings("heap after the run", &Figures::heapKib, 0);
    doublings("log lines", &Figures::logLines, 0);
    bool equal = true;
    for (const Figures& f : rows) {
        double perProcessor = f.requests / (f.copies * kProcessorsPerCopy);
        double first = rows.front().requests / (rows.front().copies * kProcessorsPerCopy);
        equal = equal && perProcessor == first;
    }
    std::printf("  requests per processor equal at every k: %s\n", equal ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
        return RunOne(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    }
    int runs = 3;
    unsigned maxCopies = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--max") == 0) {
            maxCopies = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    std::printf("Install and discovery on k copies of the default machine's adapters, %d run%s each\n",
                runs, runs == 1 ? "" : "s");
    for (const std::string kind : {"install", "discovery", "install-terse", "install-unlogged"}) {
        std::vector<Figures> rows;
        for (unsigned copies = 1; copies <= maxCopies; copies *= 2) {
            Figures best;
            // Small machines run more often: their runs are short, and a
            // burst of load on the shared machine covers a short run whole.
            int times = runs * static_cast<int>(std::max(1u, 8 / copies));
            for (int run = 0; run < times; ++run) {
                Figures figures;
                int result = 0;
                if (!RunChild(argv[0], kind, copies, figures, result)) {
                    std::fprintf(stderr, "install_scaling: the run of %s on %u copies failed\n",
                                 kind.c_str(), copies);
                    return 1;
                }
                if (run == 0 || figures.seconds < best.seconds) {
                    best = figures;
                }
                if (run == 0) {
                    std::printf("  %s k=%u: result %d\n", kind.c_str(), copies, result);
                }
            }
            rows.push_back(best);
        }
        Report(kind, rows);
    }
    return 0;
}
