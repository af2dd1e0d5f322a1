// SEPPing: recognises an enclosure processor behind an array controller
// again after a download. The constructor captures the processor's identity
// as the controller reports it (IDENTIFY PHYSICAL DRIVE, opcode 0x15); Ping
// asks whether a processor with that identity is listed behind the
// controller now. A node matches by its WWID, or by location: port and box,
// or, for a processor captured on a multi-path controller, the port and box
// of its active path.
//
// Nothing unknown ever matches: a WWID the capture could not read is left
// empty and matches no node, and a node whose identify fails is not compared
// (the walk ends there), so an all-zero reply never reads as the processor.
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

class SEPPing {
public:
    // Captures the identity; behind a host bus adapter nothing is sent.
    // Never fails and touches no operation result.
    explicit SEPPing(Common::shared_ptr<Core::Device> sep);

    // True when a processor with the captured identity is listed behind the
    // owning controller now. Each call walks a freshly discovered list of the
    // controller's enclosure processors (kind 6); always false behind a host
    // bus adapter.
    bool Ping();

    const std::string& WwidText() const { return wwidText; }
    const std::string& Port() const { return port; }
    const std::string& MultipathPort() const { return multipathPort; }
    uint8_t Box() const { return box; }
    uint8_t MultipathBox() const { return multipathBox; }
    bool ViaArrayController() const { return viaArrayController; }

private:
    Common::shared_ptr<Core::Device> device;
    // 16 upper-case hex digits of the first 8 WWID bytes; empty = unknown.
    std::string wwidText;
    // Port texts (at most 2 characters); empty = unknown.
    std::string port;
    std::string multipathPort;
    // Boxes; 0 = unknown.
    uint8_t box = 0;
    uint8_t multipathBox = 0;
    bool viaArrayController = false;
};
