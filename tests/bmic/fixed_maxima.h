// A controller-command transport with fixed maxima that sends nothing, for
// the tests of the maps and views that size themselves by the controller.
#pragma once

#include "bmic/bmic_device.h"
#include "platform/types.h"

namespace BmicTests {

class Maxima : public BMICDevice {
public:
    Maxima(Platform::WORD logical, Platform::WORD physical) : logical_(logical), physical_(physical) {}
    Platform::WORD GetMaxLogicalDrives() override { return logical_; }
    Platform::WORD GetMaxPhysicalDrives() override { return physical_; }
    bool Execute(BmicCommand&) override { return false; }
    Platform::DWORD GetTransferSize(const Interface::SysMod::TransportRequest&) override { return 0; }
    void SetTransferSize(const Interface::SysMod::TransportRequest&, Platform::DWORD) override {}

private:
    Platform::WORD logical_, physical_;
};

} // namespace BmicTests
