#include "sysmod/cache/command_cache.h"

#include "sysmod/senders.h"

namespace Interface {
namespace SysMod {

bool CachedSCSIRead(const std::string& path, TransportRequest& request, bool /*bypass*/,
                    bool /*noStore*/) {
    return SendSCSIRequest(path, request);
}

bool ForwardATARequest(const std::string& path, ATARequest& request, bool /*bypass*/,
                       bool /*noStore*/) {
    return SendATARequest(path, request);
}

bool ForwardCSMIRequest(const std::string& path, const Platform::BYTE* payload) {
    if (payload == nullptr) {
        return false; // no code to send: neither a pause nor a resume
    }
    return SendCSMIRequest(path, payload[0]);
}

bool ForwardNVMERequest(const std::string& path, NVMERequest& request) {
    return SendNVMERequest(path, request);
}

bool ForwardSMPRequest(const std::string& path, SMPRequest& request) {
    return SendSMPRequest(path, request);
}

bool ForwardLogicalIORequest(const std::string& path, LogicalIORequest& request) {
    return SendLogicalIORequest(path, request);
}

} // namespace SysMod
} // namespace Interface
