// The cases of the fault sweep: the control requests of a clean run, read
// from the machine's request list (platform/sim/request_fault.h: the lines
// "<n> <kind> <path> <target> <class> …" of vask-requests.txt or of
// DescribeControlRequests), which fault kinds can land on which of them, and
// the sample the suite runs. Shared by the host's sweep (a process per run,
// tests/host/fault_sweep_test.cpp) and its in-process variant, which reads
// the device tree after each run
// (tests/component/enclosureflash/main_job_fault_sweep_test.cpp).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace FaultSweep {

// One control request of the clean run: its number and its kind and class.
struct Request {
    size_t number = 0;
    std::string kind;
    std::string target;
    std::string command;
    // An SMP DISCOVER that lists an adapter processor for the first time in
    // the run (the request after it is the processor's first INQUIRY).
    bool firstListsAdapterProcessor = false;
};

inline bool IsAdapterProcessor(const Request& request) {
    return request.kind == "CsmiSspPassThrough" && request.target.find(":500A0B5E") != std::string::npos;
}

inline void MarkFirstListings(std::vector<Request>& requests) {
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
        const Request& next = requests[i + 1];
        if (requests[i].command != "smp-0x10" || !IsAdapterProcessor(next) || next.command != "scsi-0x12") {
            continue;
        }
        requests[i].firstListsAdapterProcessor =
            std::none_of(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i),
                         [&](const Request& before) { return before.target == next.target; });
    }
}

// The requests of the list; `total` is the count its "requests <n>" line
// gives (0 without one).
inline std::vector<Request> ReadRequests(const std::string& text, size_t& total) {
    std::vector<Request> requests;
    std::istringstream in(text);
    std::string line;
    total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "requests") {
            fields >> total;
            continue;
        }
        if (first.empty() || first == "fault" || !std::isdigit(static_cast<unsigned char>(first[0]))) {
            continue;
        }
        Request request;
        request.number = std::stoul(first);
        std::string path;
        fields >> request.kind >> path >> request.target >> request.command;
        requests.push_back(request);
    }
    MarkFirstListings(requests);
    return requests;
}

// Whether a fault of the kind can land on the request: an OS failure or an
// allocation that finds no memory on any; a driver failure code on miniport requests; the target's answers on
// requests that carry a SCSI command; a reply cut to nothing on those and on
// SMP requests.
inline bool CanLand(const std::string& kind, const Request& request) {
    if (kind == "failed" || kind == "throw") {
        return true;
    }
    const bool miniport = request.kind.compare(0, 4, "Csmi") == 0 || request.kind == "CissPassThrough";
    if (kind == "return-code") {
        return miniport;
    }
    if (kind == "short-reply" && request.kind == "CsmiSmpPassThrough") {
        return true;
    }
    return request.kind == "CissPassThrough" || request.kind == "CsmiSspPassThrough" ||
           request.kind == "ScsiPassThroughDirect";
}

// Classes of false success found by the full sweep and not mended yet, or
// that the host cannot tell from a true answer (docs/simulator.md, "Open
// classes"): a run of one of them that claims success is counted apart and
// printed, not failed. Every other false success fails the sweep. Empty when
// the case is of no open class.
inline std::string KnownOpenClass(const Request& request, const std::string& kind) {
    // A processor that leaves at the DISCOVER that would list it first is
    // away through both discoveries, which never see it: to the host an
    // empty slot. It is back, still old, after the flash.
    if (kind == "vanish" && request.firstListsAdapterProcessor) {
        return "an adapter processor no discovery saw";
    }
    return std::string();
}

struct Case {
    size_t request;
    std::string kind;
    // A SIGINT this many requests before the fault (0: none), so that the
    // run stops just after the fault's work began.
    size_t interruptBefore = 0;
};

// Whether the command is a WRITE BUFFER (a download or an activation).
inline bool IsWriteBuffer(const std::string& command) {
    return command.size() >= 5 && command.compare(command.size() - 5, 5, "-0x3B") == 0;
}

// The activation of the download-then-activate road: a WRITE BUFFER to the
// processor that the request before it downloaded to. Null when the run has
// none.
inline const Request* ActivationRequest(const std::vector<Request>& requests) {
    const Request* found = nullptr;
    for (size_t i = 1; i < requests.size(); ++i) {
        const Request& before = requests[i - 1];
        const Request& request = requests[i];
        if (IsWriteBuffer(request.command) && request.command == before.command &&
            request.target == before.target) {
            found = &request;
        }
    }
    return found;
}

// The suite's sample: three requests per kind among those the kind can land
// on, spread over the run and shifted per kind, and the activation (null:
// none) with every kind that can land on it, which the spread may miss.
inline std::vector<Case> SampleCases(const std::vector<Request>& requests,
                                     const std::vector<std::string>& kinds, const Request* activation) {
    std::vector<Case> cases;
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::vector<size_t> eligible;
        for (const Request& request : requests) {
            if (CanLand(kinds[k], request)) {
                eligible.push_back(request.number);
            }
        }
        for (size_t j = 0; j < 3 && !eligible.empty(); ++j) {
            size_t at = (eligible.size() * (2 * j + 1) / 6 + 7 * k) % eligible.size();
            cases.push_back({eligible[at], kinds[k]});
        }
        if (activation != nullptr && CanLand(kinds[k], *activation) &&
            std::none_of(cases.begin(), cases.end(), [&](const Case& c) {
                return c.request == activation->number && c.kind == kinds[k];
            })) {
            cases.push_back({activation->number, kinds[k]});
        }
    }
    return cases;
}

// The requests of a flash run's own discovery, the second one of the run
// (the install-status query sent the first): from where the run's first
// requests are sent again to the first WRITE BUFFER (or the list's end), as
// numbers [first, end).
// {0, 0} when the list has no second discovery.
inline std::pair<size_t, size_t> SecondDiscovery(const std::vector<Request>& requests) {
    const size_t kSame = 20; // requests that must repeat the run's first ones
    auto same = [](const Request& a, const Request& b) {
        return a.kind == b.kind && a.target == b.target && a.command == b.command;
    };
    for (size_t start = 1; start + kSame <= requests.size(); ++start) {
        if (!std::equal(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(kSame),
                        requests.begin() + static_cast<std::ptrdiff_t>(start), same)) {
            continue;
        }
        for (size_t i = start; i < requests.size(); ++i) {
            if (IsWriteBuffer(requests[i].command)) {
                return {requests[start].number, requests[i].number};
            }
        }
        return {requests[start].number, requests.back().number + 1};
    }
    return {0, 0};
}

// Cases of an allocation that finds no memory while the flash run's own
// discovery reads the machine, which the spread of SampleCases may miss:
// early in it (a sixteenth in) and before its middle (seven sixteenths in),
// where a cut tree still holds some processors but not all.
inline std::vector<Case> SecondDiscoveryThrows(const std::vector<Request>& requests) {
    const std::pair<size_t, size_t> discovery = SecondDiscovery(requests);
    if (discovery.second <= discovery.first) {
        return {};
    }
    const size_t span = discovery.second - discovery.first;
    return {{discovery.first + span / 16, "throw"}, {discovery.first + 7 * span / 16, "throw"}};
}

} // namespace FaultSweep
