// Device replies to every sender on the default machine: the input is the
// reply script of a fresh default machine (platform/sim/reply_script.h: one
// chunk per control request, then the devices' own answers or empty ones),
// and the component runs as the host runs it (fuzz/host_run.h): the
// install-status query (a discovery that reads the controllers, arrays,
// logical drives, drives, enclosures, expanders, phys and adapter
// properties) and one Install of the sample package (package/).
#include "fuzz/fuzz_support.h"
#include "fuzz/host_run.h"

#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/builders/main_job_machine.h"

namespace {

size_t ProcessorsOf(const Platform::Sim::Machine& machine) {
    size_t count = 0;
    Platform::Sim::ForEachSep(machine, [&](const std::string&, Platform::Sim::Sep&) { ++count; });
    return count;
}

} // namespace

VASK_FUZZ_TARGET(device_replies) {
    static const VaskFuzz::HostMachine machine{&Platform::Sim::MainJobMachine, VASK_PACKAGE_DIR,
                                               ProcessorsOf(*Platform::Sim::MainJobMachine())};
    return VaskFuzz::RunDeviceReplies(machine, data, size);
}
