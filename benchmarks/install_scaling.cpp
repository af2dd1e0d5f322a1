// How an Install and a discovery run ("/d") grow with the machine, each run
// in a fresh process of this program (the engine's state, the device
// collection and the library's tree are a fresh process's), on virtual
// time, in a run folder of its own with the machine's package. Two series:
//
//   copies  k copies of the default machine's two adapters (k = 1, 2, 4,
//           ..., 32), with the sample package (package/);
//   large   the large sample machine in eighths (1, 2, 4, 8: one eighth to
//           the whole, controllers and adapters in proportion;
//           platform/sim/builders/sample_machines.h) with its package
//           (packages/large/), beside the default machine itself with
//           package/ for the cost per processor;
//   plain   one plain SCSI adapter with 8, 64 and 512 processors at
//           "SCSI:bus:target:lun", 64 targets a bus (BuildPlainAdapterMachine),
//           with packages/plain/.
//
//   install_scaling                  both series, every size and each kind
//                                    of run, three times each, then the
//                                    tables and ratios
//   install_scaling --series copies|large|plain
//                                    one series only
//   install_scaling --runs N         N times each, 8/k times as often below
//                                    k = 8 in the copies series (the
//                                    fastest time is kept)
//   install_scaling --max K          copies series up to K copies
//   install_scaling --one KIND MACHINE SIZE
//                                    one run in this process; KIND install,
//                                    discovery, install-terse,
//                                    install-unlogged, or install-requests /
//                                    discovery-requests (the request log
//                                    kept whole: repeated requests counted);
//                                    MACHINE copies, large, plain or
//                                    default;
//                                    prints the line "figures: size
//                                    processors flashed seconds cpu_seconds
//                                    peak_kib heap_kib requests repeats
//                                    log_lines result"
//
// Goals (copies: the mean of the five doublings from k = 1 to 32; large: the
// mean of the three doublings from one eighth to the whole): time and peak
// memory at most 2.15 per doubling, the same requests per processor at every
// size; on the large series also the cost per flashed processor (Install) or
// per processor found (discovery) of the whole large machine over the
// default machine's, at most 1.5; on the plain series (8, 64, 512: two
// eightfold steps) linear growth: time, CPU time and requests per processor
// at most 1.25 times the step before's, peak memory at most eightfold per
// step. The time is given as wall time and as the
// process's CPU time (every thread): on a shared machine the wall time of a
// run that hands the processor from thread to thread (the flash worker, the
// virtual clock) moves with the load.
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
// the machine served during the timed call; repeats (the "-requests" kinds
// only, else -1) are those of them equal to an earlier one of the call (same
// path, control code, target, CDB and request bytes); flashed are the
// processors that took an image (running it, or holding it for their next
// power-on); log lines are the lines the timed call added to the component
// log. As in the library, the machine writes its state file in the run
// folder after each request that changed a device's firmware
// (platform/sim/firmware/state_file.h), within the timed call.
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/threads/clock.h"
#include "platform/process/command_line.h"
#include "platform/process/load_settings.h"
#include "platform/process/module_entry.h"
#include "platform/path_map.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/firmware/state_file.h"
#include "platform/sim/machine.h"
#include "platform/sim/builders/sample_machines.h"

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
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
    unsigned copies = 0; // the size: copies, eighths, or 1 for the default machine
    double processors = 0;
    double flashed = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakKib = 0;
    double heapKib = 0;
    double requests = 0;
    double repeats = -1;
    double logLines = 0;
};

std::shared_ptr<Platform::Sim::Machine> BuildMachine(const std::string& machine, unsigned size) {
    if (machine == "large") {
        return Platform::Sim::BuildLargeMachine(size);
    }
    if (machine == "default") {
        return Platform::Sim::BuildDefaultMachine().machine;
    }
    if (machine == "plain") {
        return Platform::Sim::BuildPlainAdapterMachine(size);
    }
    return Platform::Sim::BuildDefaultMachineCopies(size);
}

std::string PackageFolder(const std::string& machine) {
    if (machine == "large" || machine == "plain") {
        return std::string(VASK_SAMPLE_PACKAGES) + "/" + machine;
    }
    return std::string(VASK_PACKAGE_FOLDER);
}

// The requests of the log equal to an earlier one.
size_t RepeatedRequests(const std::vector<Platform::Sim::LoggedRequest>& log) {
    std::set<std::string> seen;
    size_t repeats = 0;
    for (const Platform::Sim::LoggedRequest& request : log) {
        if (request.ioControlCode == 0) {
            continue; // an open
        }
        std::string key = request.path + '\0' + std::to_string(request.ioControlCode) + '\0' +
                          request.target + '\0' +
                          std::string(request.cdb.begin(), request.cdb.end()) + '\0' +
                          std::string(request.request.begin(), request.request.end());
        repeats += seen.insert(key).second ? 0 : 1;
    }
    return repeats;
}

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
int RunOne(std::string kind, const std::string& machineName, unsigned copies) {
    const bool keepLog = kind.size() > 9 && kind.compare(kind.size() - 9, 9, "-requests") == 0;
    if (keepLog) {
        kind.resize(kind.size() - 9);
    }
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "install-scaling-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = name.data();
    for (const auto& entry : fs::directory_iterator(PackageFolder(machineName))) {
        fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    fs::create_directories(folder / "sandbox/c/vlmsystem/log");
    fs::current_path(folder);
    Platform::SetSandboxRoot((folder / "sandbox").string());
    Platform::SetVirtualTime(true);
    fs::path logFile = folder / "sandbox/c/vlmsystem/log/R2470.log";

    size_t heapBefore = HeapInUse();
    std::shared_ptr<Platform::Sim::Machine> machine = BuildMachine(machineName, copies);
    unsigned processors = 0;
    Platform::Sim::ForEachSep(*machine, [&](const std::string&, Platform::Sim::Sep&) { ++processors; });
    // The machine writes its state file as each flash finishes, as the
    // library's machine does (the timed call pays for those writes).
    Platform::Sim::KeepStateFile(*machine, (folder / "sandbox" / Platform::kMachineStateFileName).string());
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
    if (keepLog) {
        machine->SetRequestLogLimits(Platform::Sim::kKeepAll, 512);
        machine->ClearRequestLog();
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
    long repeats = keepLog ? static_cast<long>(RepeatedRequests(machine->RequestLog())) : -1;
    unsigned flashed = 0;
    Platform::Sim::ForEachSep(*machine, [&](const std::string&, Platform::Sim::Sep& sep) {
        flashed += sep.Firmware().Activations() > 0 || !sep.Firmware().DeferredRevision().empty();
    });

    std::printf("\nfigures: %u %u %u %.6f %.6f %ld %.1f %llu %ld %zu %d\n", copies, processors, flashed,
                std::chrono::duration<double>(end - start).count(), cpu, usage.ru_maxrss,
                heapAfter > heapBefore ? static_cast<double>(heapAfter - heapBefore) / 1024.0 : 0.0,
                static_cast<unsigned long long>(requests), repeats, lines, result);
    std::fflush(stdout);
    // The process ends here: no unload, the folder removed.
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(folder, ignored);
    std::_Exit(0);
}

// Runs this program for one run and reads its line.
bool RunChild(const char* self, const std::string& kind, const std::string& machine, unsigned copies,
              Figures& figures, int& result) {
    std::string command =
        std::string("'") + self + "' --one " + kind + " " + machine + " " + std::to_string(copies);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    unsigned processors = 0, flashed = 0;
    long peak = 0, repeats = -1;
    unsigned long long requests = 0;
    size_t lines = 0;
    int read = 0;
    // The engine's console lines come first; the figures follow their mark.
    char text[4096];
    while (read != 11 && std::fgets(text, sizeof(text), pipe) != nullptr) {
        read = std::sscanf(text, "figures: %u %u %u %lf %lf %ld %lf %llu %ld %zu %d", &figures.copies,
                           &processors, &flashed, &figures.seconds, &figures.cpuSeconds, &peak,
                           &figures.heapKib, &requests, &repeats, &lines, &result);
    }
    int status = ::pclose(pipe);
    if (read != 11 || status != 0) {
        return false;
    }
    figures.processors = static_cast<double>(processors);
    figures.flashed = static_cast<double>(flashed);
    figures.repeats = static_cast<double>(repeats);
    figures.peakKib = static_cast<double>(peak);
    figures.requests = static_cast<double>(requests);
    figures.logLines = static_cast<double>(lines);
    return true;
}

// The mean of a figure's ratios per doubling of the size; prints them.
double Doublings(const std::vector<Figures>& rows, const char* label, double Figures::*field, double goal) {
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
        return 0;
    }
    double mean = sum / count;
    std::printf("   mean %5.2f", mean);
    if (goal > 0) {
        std::printf("   goal <= %.2f %s", goal, mean <= goal ? "met" : "NOT met");
    }
    std::printf("\n");
    return mean;
}

double PerProcessor(const Figures& f, double Figures::*field) {
    return f.processors > 0 ? f.*field / f.processors : 0;
}

void PrintRow(const char* label, const Figures& f) {
    std::printf("  %-7s %6.0f %7.0f %10.1f %10.1f %10.0f %10.0f %10.2f %10.0f\n", label, f.processors,
                f.flashed, f.seconds * 1e3, f.cpuSeconds * 1e3, f.peakKib, f.heapKib,
                PerProcessor(f, &Figures::requests), f.logLines);
}

// Linear growth over steps of any factor: the figure per processor over the
// step before's (at most `goal`), or the figure itself over the step
// before's against the step's factor (`perProcessor` false: at most the
// factor times `goal`).
void Steps(const std::vector<Figures>& rows, const char* label, double Figures::*field, bool perProcessor,
           double goal) {
    std::printf("  %-22s", label);
    bool met = true;
    for (size_t i = 1; i < rows.size(); ++i) {
        const double before = perProcessor ? PerProcessor(rows[i - 1], field) : rows[i - 1].*field;
        const double now = perProcessor ? PerProcessor(rows[i], field) : rows[i].*field;
        const double factor = rows[i - 1].processors > 0 ? rows[i].processors / rows[i - 1].processors : 0;
        if (before <= 0) {
            continue;
        }
        const double ratio = now / before;
        std::printf(" %6.2f", ratio);
        met = met && ratio <= (perProcessor ? goal : goal * factor);
    }
    if (perProcessor) {
        std::printf("   per processor, goal <= %.2f a step %s\n", goal, met ? "met" : "NOT met");
    } else {
        std::printf("   goal <= the step's factor %s\n", met ? "met" : "NOT met");
    }
}

// The plain series: linear in the processors at every step.
void ReportLinear(const std::string& kind, const std::vector<Figures>& rows) {
    std::printf("\n%s (the fastest of the runs)\n", kind.c_str());
    std::printf("  %-7s %6s %7s %10s %10s %10s %10s %10s %10s\n", "procs", "procs", "flashed", "wall ms",
                "cpu ms", "peak KiB", "heap KiB", "req/proc", "log lines");
    for (const Figures& f : rows) {
        PrintRow(std::to_string(f.copies).c_str(), f);
    }
    if (kind != "install" && kind != "discovery") {
        return;
    }
    std::printf("  per step:\n");
    Steps(rows, "wall time", &Figures::seconds, true, 1.25);
    Steps(rows, "cpu time", &Figures::cpuSeconds, true, 1.25);
    Steps(rows, "requests", &Figures::requests, true, 1.25);
    Steps(rows, "peak memory", &Figures::peakKib, false, 1.0);
}

// `sizeName` names the size column ("k" copies, "eighths").
void Report(const std::string& kind, const char* sizeName, const std::vector<Figures>& rows,
            const Figures* reference) {
    std::printf("\n%s (the fastest of the runs)\n", kind.c_str());
    std::printf("  %-7s %6s %7s %10s %10s %10s %10s %10s %10s\n", sizeName, "procs", "flashed", "wall ms",
                "cpu ms", "peak KiB", "heap KiB", "req/proc", "log lines");
    for (const Figures& f : rows) {
        PrintRow(std::to_string(f.copies).c_str(), f);
    }
    if (reference != nullptr) {
        PrintRow("default", *reference);
    }
    std::printf("  per doubling:\n");
    bool goals = kind == "install" || kind == "discovery";
    Doublings(rows, "wall time", &Figures::seconds, goals ? 2.15 : 0);
    Doublings(rows, "cpu time", &Figures::cpuSeconds, goals ? 2.15 : 0);
    Doublings(rows, "peak memory", &Figures::peakKib, goals ? 2.15 : 0);
    Doublings(rows, "heap after the run", &Figures::heapKib, 0);
    Doublings(rows, "log lines", &Figures::logLines, 0);
    // The large machine's one eighth has one adapter with half an adapter's
    // cascades (an adapter's own requests are shared by half the
    // processors): its sizes in proportion start at two eighths.
    const size_t first = reference != nullptr && rows.size() > 1 ? 1 : 0;
    bool equal = true;
    for (size_t i = first; i < rows.size(); ++i) {
        equal = equal && PerProcessor(rows[i], &Figures::requests) == PerProcessor(rows[first], &Figures::requests);
    }
    std::printf("  requests per processor equal at every %s%s: %s\n", sizeName,
                first == 0 ? "" : " from two eighths", equal ? "met" : "NOT met");
    if (reference == nullptr || rows.empty() || !goals) {
        return;
    }
    if (PerProcessor(*reference, &Figures::requests) > 0) {
        double ratio = PerProcessor(rows.back(), &Figures::requests) / PerProcessor(*reference, &Figures::requests);
        std::printf("  requests per processor, whole / default: %.2f   goal <= 1.00 %s\n", ratio,
                    ratio <= 1.0 ? "met" : "NOT met");
    }
    // The whole machine against the default one, per processor: flashed
    // for Install, found for the discovery run.
    const Figures& whole = rows.back();
    double Figures::*count = kind == "install" ? &Figures::flashed : &Figures::processors;
    if (whole.*count > 0 && reference->*count > 0) {
        for (auto time : {std::make_pair("wall", &Figures::seconds), std::make_pair("cpu", &Figures::cpuSeconds)}) {
            double ratio = (whole.*(time.second) / whole.*count) / (reference->*(time.second) / reference->*count);
            std::printf("  %s time per %s processor, whole / default: %.2f   goal <= 1.50 %s\n", time.first,
                        kind == "install" ? "flashed" : "found", ratio, ratio <= 1.5 ? "met" : "NOT met");
        }
    }
}

// The request log of one Install and one discovery run at each size (the
// log kept whole, untimed): requests and repeated requests per processor.
bool ReportRequests(const char* self, const std::string& machine, const std::vector<unsigned>& sizes,
                    const char* sizeName) {
    std::printf("\nrequests per processor found, from the request log (kept whole)\n");
    std::printf("  %-7s %6s %12s %12s %12s %12s\n", sizeName, "procs", "install", "repeated", "discovery",
                "repeated");
    std::vector<std::pair<std::string, unsigned>> runs;
    for (unsigned size : sizes) {
        runs.emplace_back(machine, size);
    }
    runs.emplace_back("default", 1);
    for (const auto& run : runs) {
        Figures install, discovery;
        int result = 0;
        if (!RunChild(self, "install-requests", run.first, run.second, install, result) ||
            !RunChild(self, "discovery-requests", run.first, run.second, discovery, result)) {
            std::fprintf(stderr, "install_scaling: the request-log run on %s %u failed\n", run.first.c_str(),
                         run.second);
            return false;
        }
        std::printf("  %-7s %6.0f %12.2f %12.2f %12.2f %12.2f\n",
                    run.first == "default" ? "default" : std::to_string(run.second).c_str(), install.processors,
                    PerProcessor(install, &Figures::requests), PerProcessor(install, &Figures::repeats),
                    PerProcessor(discovery, &Figures::requests), PerProcessor(discovery, &Figures::repeats));
    }
    return true;
}

// Runs every kind at every size of the series, `runs` times each (more
// often for small sizes of the copies series), and reports.
bool RunSeries(const char* self, const std::string& machine, const std::vector<unsigned>& sizes, int runs,
               const char* sizeName) {
    for (const std::string kind : {"install", "discovery", "install-terse", "install-unlogged"}) {
        std::vector<Figures> rows;
        std::vector<std::pair<std::string, unsigned>> all;
        for (unsigned size : sizes) {
            all.emplace_back(machine, size);
        }
        if (machine == "large") {
            all.emplace_back("default", 1);
        }
        Figures reference;
        for (const auto& run : all) {
            Figures best;
            // Small machines run more often: their runs are short, and a
            // burst of load on the shared machine covers a short run whole.
            int times = runs * static_cast<int>(machine == "copies" ? std::max(1u, 8 / run.second) : 1u);
            for (int attempt = 0; attempt < times; ++attempt) {
                Figures figures;
                int result = 0;
                if (!RunChild(self, kind, run.first, run.second, figures, result)) {
                    std::fprintf(stderr, "install_scaling: the run of %s on %s %u failed\n", kind.c_str(),
                                 run.first.c_str(), run.second);
                    return false;
                }
                if (attempt == 0 || figures.seconds < best.seconds) {
                    best = figures;
                }
                if (attempt == 0) {
                    std::printf("  %s %s %u: result %d\n", kind.c_str(), run.first.c_str(), run.second, result);
                }
            }
            if (run.first == "default") {
                reference = best;
            } else {
                rows.push_back(best);
            }
        }
        if (machine == "plain") {
            ReportLinear(kind, rows);
        } else {
            Report(kind, sizeName, rows, machine == "large" ? &reference : nullptr);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        return RunOne(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    }
    int runs = 3;
    unsigned maxCopies = 32;
    std::string series = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--max") == 0) {
            maxCopies = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--series") == 0) {
            series = argv[i + 1];
        }
    }
    if (series == "all" || series == "copies") {
        std::printf("Install and discovery on k copies of the default machine's adapters, %d run%s each\n",
                    runs, runs == 1 ? "" : "s");
        std::vector<unsigned> sizes;
        for (unsigned copies = 1; copies <= maxCopies; copies *= 2) {
            sizes.push_back(copies);
        }
        if (!RunSeries(argv[0], "copies", sizes, runs, "k")) {
            return 1;
        }
    }
    if (series == "all" || series == "large") {
        std::printf("\nInstall and discovery on the large machine in eighths and on the default machine, "
                    "%d run%s each\n",
                    runs, runs == 1 ? "" : "s");
        const std::vector<unsigned> eighths = {1, 2, 4, 8};
        if (!RunSeries(argv[0], "large", eighths, runs, "eighths") ||
            !ReportRequests(argv[0], "large", eighths, "eighths")) {
            return 1;
        }
    }
    if (series == "all" || series == "plain") {
        std::printf("\nInstall and discovery on a plain adapter of 8, 64 and 512 processors, %d run%s each\n",
                    runs, runs == 1 ? "" : "s");
        if (!RunSeries(argv[0], "plain", {8, 64, 512}, runs, "procs")) {
            return 1;
        }
    }
    return 0;
}
