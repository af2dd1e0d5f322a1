// The deployed host's side of the tests' hook (allocation_faults.h): the
// setting is never read, nothing is counted or failed, nothing forks.
#include "host/allocation_faults.h"

namespace Host {

void ReadAllocationFaultSetting() {}

LibraryCall::LibraryCall() = default;

LibraryCall::~LibraryCall() = default;

void SetSweepThreads(void (*)(), void (*)()) {}

void CallReadBegins(int, const char*) {}

void LibraryRunBegins() {}

int RunEnded(int status) {
    return status;
}

} // namespace Host
