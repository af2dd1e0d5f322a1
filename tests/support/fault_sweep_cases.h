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
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace FaultSweep {

// One control request of the clean run: its number and its kind and class.
struct Request {
    size_t number = 0;
    std::string kind;
    std::string path; // the adapter's
    std::string target;
    std::string command;
    // An SMP DISCOVER that lists an adapter processor for the first time in
    // the run (the request after it is the processor's first INQUIRY), or a
    // plain adapter's first listing of its logical units.
    bool firstListsAdapterProcessor = false;
};

inline bool IsAdapterProcessor(const Request& request) {
    return request.kind == "CsmiSspPassThrough" && request.target.find(":500A0B5E") != std::string::npos;
}

inline void MarkFirstListings(std::vector<Request>& requests) {
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].kind == "ScsiGetInquiryData") {
            requests[i].firstListsAdapterProcessor =
                std::none_of(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i),
                             [&](const Request& before) {
                                 return before.kind == requests[i].kind && before.path == requests[i].path;
                             });
        }
    }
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
        fields >> request.kind >> request.path >> request.target >> request.command;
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
    // A plain adapter's listing of its units: cut to its bus count, or the
    // first unit it would list gone from the bus.
    if ((kind == "short-reply" || kind == "vanish") && request.kind == "ScsiGetInquiryData") {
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
    // A processor that leaves at the DISCOVER (or the plain adapter's
    // listing) that would list it first is away through both discoveries,
    // which never see it: to the host an empty slot. It is back, still old,
    // after the flash.
    if (kind == "vanish" && request.firstListsAdapterProcessor) {
        return "an adapter processor no discovery saw";
    }
    return std::string();
}

// A stop signal a run gets as a request arrives, before it is carried out
// (a request fault of kind "signal", docs/simulator.md).
struct Signal {
    size_t before = 0;        // this many requests before the case's request (0: at it)
    std::string name = "INT"; // INT, TERM, HUP or XCPU
};

struct Case {
    Case() = default;
    Case(size_t at, std::string faultKind, std::vector<Signal> stops = {}, std::vector<std::string> options = {})
        : request(at), kind(std::move(faultKind)), signals(std::move(stops)), arguments(std::move(options)) {}

    size_t request = 0;
    // The request fault's kind; empty: none, the run has only its signals.
    std::string kind;
    // Stop signals around the fault, so that the run stops just after the
    // fault's work began, or as it lands; two at one request are one stop
    // sent twice at once (as `timeout` sends its TERM).
    std::vector<Signal> signals;
    // The host's options for the run ("-xd1": a flash budget of a second per
    // processor, run out before the flash ends).
    std::vector<std::string> arguments;
};

// "request 753 throw with TERM at request 752": the case as a run's label.
inline std::string Label(const Case& c) {
    std::string label = "request " + std::to_string(c.request) + " " + (c.kind.empty() ? "(no fault)" : c.kind);
    for (const Signal& signal : c.signals) {
        if (signal.before < c.request) {
            label += " with " + signal.name + " at request " + std::to_string(c.request - signal.before);
        }
    }
    for (const std::string& argument : c.arguments) {
        label += " " + argument;
    }
    return label;
}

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

// The plain road's window: the listings of the plain adapters' units, the
// SCSI pass-through to their processors (on an adapter's path "\\.\Scsi…",
// not an OS disk's "\\?\disk#…"), and the requests to the processor
// straight on a CSMI adapter's phy (its SAS address 500A0B5E0002....).
inline bool InPlainWindow(const Request& request) {
    const bool onAdapter = request.path.compare(0, 8, "\\\\.\\Scsi") == 0;
    return (onAdapter && (request.kind == "ScsiGetInquiryData" || request.kind == "ScsiPassThroughDirect")) ||
           (request.kind.compare(0, 4, "Csmi") == 0 && request.target.find("500A0B5E0002") != std::string::npos);
}

// The window's sample: three requests per kind among those of the window it
// can land on (as SampleCases spreads them), each alone and with a stop one
// request before; and each WRITE BUFFER of the window (a download or an
// activation) with every kind that can land on it, alone, which the spread
// may miss (a stop one request before one mostly keeps it from being sent).
inline std::vector<Case> WindowCases(const std::vector<Request>& requests, const std::vector<std::string>& kinds,
                                     bool (*inWindow)(const Request&)) {
    std::vector<Request> window;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(window), inWindow);
    std::vector<Case> cases;
    for (const Case& alone : SampleCases(window, kinds, nullptr)) {
        cases.push_back(alone);
        cases.push_back({alone.request, alone.kind, {{1, "INT"}}});
    }
    for (const Request& request : window) {
        for (const std::string& kind : kinds) {
            if (IsWriteBuffer(request.command) && CanLand(kind, request) &&
                std::none_of(cases.begin(), cases.end(), [&](const Case& c) {
                    return c.request == request.number && c.kind == kind && c.signals.empty();
                })) {
                cases.push_back({request.number, kind});
            }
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

// The first request of the run's flash: its first WRITE BUFFER, or a
// controller's pause before its flash ("ciss-0x27-0x98"), whichever comes
// first; 0 when the list has neither.
inline size_t FlashStart(const std::vector<Request>& requests) {
    for (const Request& request : requests) {
        if (IsWriteBuffer(request.command) || request.command == "ciss-0x27-0x98") {
            return request.number;
        }
    }
    return 0;
}

// The stop signals the host takes for an interrupt (XCPU: the CPU-time
// limit's soft limit).
const char* const kStopSignals[] = {"INT", "TERM", "HUP", "XCPU"};

// Every kind with a stop signal one request before its fault and with one at
// the same request, in the run's flash (after FlashStart): a request per
// case among those the kind can land on, spread over the flash and shifted
// per kind, the signal taken in turn from the four stops. Empty when the run
// has no flash.
inline std::vector<Case> InterruptedCases(const std::vector<Request>& requests,
                                          const std::vector<std::string>& kinds) {
    std::vector<Case> cases;
    const size_t start = FlashStart(requests);
    const size_t slots = 2 * kinds.size();
    for (size_t k = 0; k < kinds.size() && start != 0; ++k) {
        std::vector<size_t> eligible;
        for (const Request& request : requests) {
            if (request.number > start && CanLand(kinds[k], request)) {
                eligible.push_back(request.number);
            }
        }
        for (size_t before : {size_t{1}, size_t{0}}) {
            const size_t slot = 2 * k + 1 - before;
            if (!eligible.empty()) {
                const size_t at = eligible[eligible.size() * (2 * slot + 1) / (2 * slots)];
                cases.push_back({at, kinds[k], {{before, kStopSignals[slot % 4]}}});
            }
        }
    }
    return cases;
}

// The end of the run's first download, a flash worker's processors taking
// their images: the last WRITE BUFFER of the first run of them and the
// request after it (the default machine's 752 and 753, the controller's
// resume), each an allocation failure with a TERM one request before. Empty
// when the list has no WRITE BUFFER.
inline std::vector<Case> FirstDownloadThrows(const std::vector<Request>& requests) {
    std::vector<Case> cases;
    for (size_t first = 0; first < requests.size() && cases.empty(); ++first) {
        if (!IsWriteBuffer(requests[first].command)) {
            continue;
        }
        size_t last = first;
        while (last + 1 < requests.size() && IsWriteBuffer(requests[last + 1].command)) {
            ++last;
        }
        for (size_t at = last; at <= last + 1 && at < requests.size(); ++at) {
            cases.push_back({requests[at].number, "throw", {{1, "TERM"}}});
        }
    }
    return cases;
}

// The request after each controller firmware flash ("ciss-0x27-0xF7", then
// the controller's resume), an allocation failure: the flash was requested
// and the run never saw its end.
inline std::vector<Case> AfterControllerFlashThrows(const std::vector<Request>& requests) {
    std::vector<Case> cases;
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
        if (requests[i].command == "ciss-0x27-0xF7") {
            cases.push_back({requests[i + 1].number, "throw"});
        }
    }
    return cases;
}

// Two TERMs at one request, the tenth after the flash's start (on the
// default machine the re-read after the first product's flash, 760): one
// stop sent twice at once. Empty when the run has no flash.
inline std::vector<Case> DoubleStop(const std::vector<Request>& requests) {
    const size_t start = FlashStart(requests);
    if (start == 0) {
        return {};
    }
    return {{start + 10, std::string(), {{0, "TERM"}, {0, "TERM"}}}};
}

// An interrupt alone at `count` requests spread evenly from the flash's
// start to the run's last request, each run with the host's `arguments`.
inline std::vector<Case> SpreadInterrupts(const std::vector<Request>& requests, size_t count,
                                          const std::vector<std::string>& arguments) {
    std::vector<Case> cases;
    const size_t start = FlashStart(requests);
    if (start == 0 || requests.empty()) {
        return cases;
    }
    const size_t span = requests.back().number - start;
    for (size_t i = 0; i < count; ++i) {
        cases.push_back({start + span * i / count, std::string(), {{0, "INT"}}, arguments});
    }
    return cases;
}

// The list with the requests its log no longer held put back before its
// first line (numbers 1 on), their kind unknown: only the kinds that land on
// any request land there (CanLand).
inline std::vector<Request> WithUnloggedHead(const std::vector<Request>& requests) {
    std::vector<Request> whole;
    const size_t first = requests.empty() ? 1 : requests.front().number;
    for (size_t number = 1; number < first; ++number) {
        Request unknown;
        unknown.number = number;
        whole.push_back(unknown);
    }
    whole.insert(whole.end(), requests.begin(), requests.end());
    return whole;
}

} // namespace FaultSweep
