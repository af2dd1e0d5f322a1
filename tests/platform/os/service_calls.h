// The service control manager's calls in plain types, for the comparison of
// the simulated OS's services with a real system's
// (service_compare_test.cpp). Each call answers 0 or its error; a handle is
// a number of the comparison's own (0: none, tests/platform/os/
// handle_numbers.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ServiceCompare {

struct Status {
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t controlsAccepted = 0;
};

class ServiceCalls {
public:
    virtual ~ServiceCalls() = default;
    virtual uint32_t OpenManager(uint64_t& manager) = 0;
    virtual uint32_t Open(uint64_t manager, const std::u16string& name, uint64_t& service) = 0;
    // A service of its own process, of that binary path, started on demand
    // or disabled.
    virtual uint32_t Create(uint64_t manager, const std::u16string& name, const std::u16string& binary,
                            bool disabled, uint64_t& service) = 0;
    // Never called on a service that would run.
    virtual uint32_t Start(uint64_t service) = 0;
    virtual uint32_t Query(uint64_t service, Status& status) = 0;
    virtual uint32_t Stop(uint64_t service) = 0;
    virtual uint32_t Delete(uint64_t service) = 0;
    virtual uint32_t Close(uint64_t handle) = 0;
};

// The system's own service control manager (Windows; under Wine, Wine's);
// null on a system without the Win32 calls.
std::unique_ptr<ServiceCalls> MakeSystemServiceCalls();

} // namespace ServiceCompare
