// A SAS expander answering SMP REPORT GENERAL (function 0x00) and DISCOVER
// (function 0x10).
//
// Request frame (CRC excluded): byte 0 frame type 0x40, byte 1 function,
// bytes 2-3 allocated response length and request length (not checked);
// DISCOVER asks for the phy in byte 9 and needs at least 12 bytes.
// Response frame: byte 0 0x41, byte 1 the function, byte 2 the function
// result, byte 3 the response length in dwords (CRC excluded), then:
//   REPORT GENERAL (68 bytes): 4-5 expander change count, 6-7 route
//     indexes, 9 number of phys, 12-19 enclosure logical identifier.
//   DISCOVER (116 bytes): 9 phy identifier, 12 attached device type (bits
//     6-4), 13 negotiated link rate (bits 3-0), 14 attached initiator bits,
//     15 attached target bits (0x01 SATA device, 0x02 SMP, 0x04 STP, 0x08
//     SSP), 16-23 the expander's SAS address, 24-31 attached SAS address,
//     32 attached phy identifier, 43 virtual phy (bit 7), 44 routing
//     attribute (bits 3-0).
// Function results: 0x00 accepted, 0x01 unknown function, 0x03 invalid
// request frame length, 0x10 phy does not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/sim/addresses.h"
#include "platform/sim/bytes.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

constexpr uint8_t SMP_FRAME_REQUEST = 0x40;
constexpr uint8_t SMP_FRAME_RESPONSE = 0x41;
constexpr uint8_t SMP_REPORT_GENERAL = 0x00;
constexpr uint8_t SMP_DISCOVER = 0x10;
constexpr uint8_t SMP_RESULT_ACCEPTED = 0x00;
constexpr uint8_t SMP_RESULT_UNKNOWN_FUNCTION = 0x01;
constexpr uint8_t SMP_RESULT_INVALID_FRAME_LENGTH = 0x03;
constexpr uint8_t SMP_RESULT_PHY_DOES_NOT_EXIST = 0x10;

// Attached device types (DISCOVER byte 12) and target protocol bits (byte 15).
constexpr uint8_t SAS_NO_DEVICE = 0x00;
constexpr uint8_t SAS_END_DEVICE = 0x10;
constexpr uint8_t SAS_EDGE_EXPANDER = 0x20;
constexpr uint8_t SAS_FANOUT_EXPANDER = 0x30;
constexpr uint8_t SAS_TARGET_SATA = 0x01;
constexpr uint8_t SAS_TARGET_SMP = 0x02;
constexpr uint8_t SAS_TARGET_STP = 0x04;
constexpr uint8_t SAS_TARGET_SSP = 0x08;

class SasExpander;

struct ExpanderPhy {
    uint8_t deviceType = SAS_NO_DEVICE;
    uint8_t initiators = 0; // DISCOVER byte 14
    uint8_t targets = 0;    // DISCOVER byte 15
    SasAddress address{};   // attached SAS address
    uint8_t attachedPhy = 0;
    uint8_t linkRate = 0x0A; // negotiated, when a device is attached (0x0A: 6 Gb/s)
    bool virtualPhy = false;
    uint8_t routing = 0;                   // 0 direct, 1 subtractive, 2 table
    std::shared_ptr<ScsiTarget> target;    // an end device reachable by SSP
    std::shared_ptr<SasExpander> expander; // a cascaded expander
    bool refuseDiscover = false;           // a DISCOVER of this phy fails (fault)
};

struct SmpResponse {
    Bytes frame; // from the frame type, CRC excluded
};

class SasExpander {
public:
    SasExpander(const SasAddress& address, uint8_t phyCount);

    const SasAddress& Address() const { return address_; }
    uint8_t PhyCount() const { return static_cast<uint8_t>(phys_.size()); }
    uint8_t deviceType = SAS_EDGE_EXPANDER; // how it shows where it is attached
    uint16_t changeCount = 0;
    SasAddress enclosureId{}; // REPORT GENERAL bytes 12-19
    bool refuseReportGeneral = false; // REPORT GENERAL fails (fault)

    // Whether a scripted fault refuses the request frame: the adapter then
    // answers it as a failed connection.
    bool Refuses(const uint8_t* request, size_t length) const;

    ExpanderPhy& Phy(uint8_t index) { return phys_.at(index); }
    const ExpanderPhy& Phy(uint8_t index) const { return phys_.at(index); }
    // An end device on a phy: SSP target (targets SAS_TARGET_SSP) or, with
    // SAS_TARGET_SATA, a SATA drive; reachable by SSP through the expander.
    ExpanderPhy& AttachDevice(uint8_t phy, const SasAddress& address,
                              std::shared_ptr<ScsiTarget> target, uint8_t targets = SAS_TARGET_SSP);
    // A cascaded expander on a phy.
    ExpanderPhy& AttachExpander(uint8_t phy, std::shared_ptr<SasExpander> expander);

    // Answers one SMP request frame.
    SmpResponse Execute(const uint8_t* request, size_t length);
    // Requests received, each as its request frame: the last
    // kDefaultLogEntries at least (request_log.h).
    const std::vector<Bytes>& Received() const { return received_; }

    // This expander or one cascaded below it with the SAS address; null if
    // none (a loop in the cascade is walked once).
    SasExpander* FindExpander(const SasAddress& address);
    // The end device with the SAS address attached here or below.
    std::shared_ptr<ScsiTarget> FindTarget(const SasAddress& address);

    void Describe(std::ostream& out) const;

private:
    // The expander's own answer (Execute lets a reply script replace it).
    SmpResponse Answer(const uint8_t* request, size_t length);
    SasExpander* FindExpander(const SasAddress& address, int depth);
    std::shared_ptr<ScsiTarget> FindTarget(const SasAddress& address, int depth);

    SasAddress address_;
    std::vector<ExpanderPhy> phys_;
    std::vector<Bytes> received_;
};

} // namespace Sim
} // namespace Platform
