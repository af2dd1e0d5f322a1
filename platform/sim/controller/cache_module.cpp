/*
 * Makes a cache module's single revision byte reachable in three ways on an array controller: the
 * flash command that replaces it, the firmware part that reads or sets it, and the cache status
 * reply that carries it. Attach registers the first two and hands the module to the controller;
 * ReportInCacheStatus adds the third to a module that exists already. The registered callbacks
 * hold weak pointers, so they do not keep the module alive by themselves.
 */
#include "platform/sim/controller/cache_module.h"

#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"
#include "platform/sim/firmware/firmware_changes.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/sense.h"

#include <cstdlib>
#include <string>

namespace Platform {
namespace Sim {

std::shared_ptr<CacheModule> CacheModule::Attach(ArrayController& controller, uint8_t revision) {
    auto module = std::make_shared<CacheModule>();
    module->revision_ = revision;
    std::weak_ptr<CacheModule> weak = module;
    controller.SetHandler(true, CONTROLLER_FLASH_PASS_THROUGH,
                          [weak](const ControllerCommand& command) {
                              auto held = weak.lock();
                              return held ? held->Take(command)
                                          : CheckCondition(0x05, 0x24, 0x00);
                          });
    // The setter stores a revision without an image, so flashes_ does not count it; it reports the
    // change itself through NoteFirmwareChange.
    controller.AddFirmwarePart(ControllerFirmwarePart{
        "cache-module",
        [weak] {
            auto held = weak.lock();
            return held ? std::to_string(held->revision_) : std::string();
        },
        [weak](const std::string& revision) {
            if (auto held = weak.lock()) {
                held->revision_ = static_cast<uint8_t>(std::strtoul(revision.c_str(), nullptr, 10));
                NoteFirmwareChange();
            }
        }});
    controller.AddPart("cache-module", module);
    return module;
}

void CacheModule::ReportInCacheStatus(ArrayController& controller,
                                      const std::shared_ptr<CacheModule>& module) {
    module->inCacheStatus_ = true;
    std::weak_ptr<CacheModule> weak = module;
    controller.WrapHandler(false, CONTROLLER_CACHE_STATUS, [weak](ScsiReply& reply) {
        auto held = weak.lock();
        // An error reply passes through unaltered, as does every reply once the module is gone.
        if (held && reply.status == SCSI_STATUS_GOOD) {
            held->PutRevision(reply.data);
        }
    });
}

const StructFields<CacheModuleSettings>& CacheModuleFields() {
    typedef CacheModuleSettings C;
    static const StructFields<C> fields = StructFields<C>(FieldReading::Plain)
                                              .Number("revision", &C::revision)
                                              .Required()
                                              .Always()
                                              .Flag("cache-status", &C::inCacheStatus);
    return fields;
}

void CacheModule::Write(std::vector<XmlElement>& elements) const {
    XmlElement element("cache-module");
    // The braces fill CacheModuleSettings in declaration order, so a field moved there must be
    // moved here too.
    CacheModuleFields().Write(CacheModuleSettings{revision_, inCacheStatus_}, element);
    elements.push_back(element);
}

ScsiReply CacheModule::Take(const ControllerCommand& command) {
    // Block bytes 2-5 (parameter) and 9 address the cache module only when 0.
    if (command.parameter != 0 || command.cdb.size() < 10 || command.cdb[9] != 0) {
        return CheckCondition(0x05, 0x24, 0x00);
    }
    std::string revision;
    if (CheckFirmwareImage(command.dataOut, revision) != ImageCheck::Complete) {
        return CheckCondition(0x05, 0x26, 0x00);
    }
    const uint8_t before = revision_;
    // Base 10 keeps leading zeros from meaning octal: "0010" gives 10, not 8. The cast keeps the
    // low byte, so 256 would store 0.
    revision_ = static_cast<uint8_t>(std::strtoul(revision.c_str(), nullptr, 10));
    if (!KeepFirmwareChange()) {
        revision_ = before; // the module keeps its old firmware
        return FirmwareWriteError();
    }
    ++flashes_;
    return ScsiReply();
}

void CacheModule::PutRevision(Bytes& cacheReply) const {
    // Offset 221 exists only from 222 bytes on; a shorter reply is left as it is.
    if (cacheReply.size() > kCacheAutoRevisionOffset) {
        cacheReply[kCacheAutoRevisionOffset] = revision_;
    }
}

} // namespace Sim
} // namespace Platform
