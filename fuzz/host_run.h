// What the device-reply targets share: the component run as the host runs
// it (the install-status query, then one Install) on a fresh machine whose
// device replies come from a reply script (platform/sim/reply_script.h) of
// fuzz input, with the package of that machine in the current directory.
//
// Every reply buffer is read only within what was received; the sanitizers
// catch a read past it. Checked on every input: the status record and
// Install's answers are values the component gives; the Install text ends
// inside the host's 65,536 units and nothing is written past them. The empty
// input runs the devices' own answers, which install the package on every
// processor, records them as a script and plays that back: the same status,
// result and revisions. With VASK_RECORD_REPLIES=<prefix> set, the empty
// input also writes the recorded script as seeds "<prefix>-01", "-02", ...
// of at most 64 KB: each the devices' own answers up to its window of
// recorded replies (the seeds "recorded-window-*").
#pragma once

#include "platform/sim/machine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VaskFuzz {

struct HostMachine {
    // Makes the machine afresh for each run.
    std::function<std::shared_ptr<Platform::Sim::Machine>()> build;
    // The folder of the package that suits it; every file of it is copied.
    std::string package;
    // Enclosure processors the machine holds.
    size_t processors = 0;
};

// The body of a device-reply target: `data` is the reply script of a fresh
// machine (the empty input: the devices' own answers, recorded and played
// back). Answers 0.
int RunDeviceReplies(const HostMachine& machine, const uint8_t* data, size_t size);

// A recorded script (flags byte, then chunks) cut into seeds of at most
// `limit` bytes that together hold every recorded chunk: each seed gives the
// devices' own answers (an empty chunk each) to the requests before its
// window, then the recorded chunks of its window; the requests after it get
// the devices' own answers, as the script ends there (flags byte 0). A
// chunk longer than the limit makes a seed of its own.
std::vector<Platform::Sim::Bytes> ReplyWindows(const Platform::Sim::Bytes& recorded, size_t limit);

} // namespace VaskFuzz
