/*
 * Routes a flash command to the cache module, the carriers or a backplane according to block byte
 * 3, and handles backplane images itself. Backplanes are kept by box index with their version,
 * last image and flash count, and have to be added before they can be flashed. An accepted image
 * updates that entry first and then runs its callback, which for a box backplane writes the new
 * version into the box's record.
 */
#include "platform/sim/controller/flash_pass_through.h"

#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"

#include "platform/sim/firmware/firmware_image.h"

#include <cstdlib>
#include <string>

namespace Platform {
namespace Sim {

namespace {

// Values of block byte 3, the target selector in Answer.
constexpr uint8_t kCacheModule = 0;
constexpr uint8_t kCarrier = 1;
constexpr uint8_t kBackplane = 2;

// BackplaneImage returns a reference, so an unknown box needs an empty image that outlives the
// call.
const Bytes kNoImage;

ScsiReply InvalidField() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

} // namespace

// The handler's weak pointer does not keep the router alive; if the router is gone, commands are
// refused as an invalid field.
std::shared_ptr<FlashPassThrough> FlashPassThrough::Attach(ArrayController& controller) {
    auto router = std::make_shared<FlashPassThrough>();
    std::weak_ptr<FlashPassThrough> weak = router;
    controller.SetHandler(true, CONTROLLER_FLASH_PASS_THROUGH,
                          [weak](const ControllerCommand& command) {
                              auto held = weak.lock();
                              return held ? held->Answer(command) : InvalidField();
                          });
    controller.AddPart("flash", router);
    return router;
}

void FlashPassThrough::AddBoxBackplane(uint8_t boxIndex, uint8_t applicationVersion,
                                       std::shared_ptr<EnclosureBoxes> boxes) {
    // The callback shares ownership of the boxes and edits the current record at flash time, so
    // other changes made to it since are kept. A removed box yields an empty record and is
    // skipped. Adding the backplane does not itself touch the record.
    AddBackplane(boxIndex, applicationVersion, [boxes, boxIndex](uint8_t version) {
        Bytes record = boxes->Record(boxIndex);
        if (record.size() > kBusPicApplication) {
            record[kBusPicApplication] = version;
            boxes->Set(boxIndex, record);
        }
    });
    // Has to follow AddBackplane, which creates the entry. The flag lets Write tell this kind of
    // backplane from one with another callback.
    backplanes_[boxIndex].updatesBox = true;
}

const StructFields<BackplaneSettings>& BackplaneFields() {
    typedef BackplaneSettings B;
    static const StructFields<B> fields = StructFields<B>(FieldReading::Plain)
                                              .Number("box-index", &B::boxIndex)
                                              .Required()
                                              .Always()
                                              .Number("version", &B::version)
                                              .Always()
                                              .Flag("updates-box", &B::updatesBox);
    return fields;
}

// Describes the present setup: the cache module appears only while its object still exists.
// Backplane images and flash counts are left out, but the version is the current one, after any
// flashes.
void FlashPassThrough::Write(std::vector<XmlElement>& elements) const {
    XmlElement element("flash-pass-through");
    if (carriers_) {
        element.Flag("carriers", true);
    }
    if (!cacheModule_.expired()) {
        element.Flag("cache-module", true);
    }
    for (const auto& entry : backplanes_) {
        BackplaneFields().Write(BackplaneSettings{entry.first, entry.second.version, entry.second.updatesBox},
                                element.Add(XmlElement("backplane")));
    }
    elements.push_back(element);
}

// Adding the same index again replaces version and callback but keeps the stored image and flash
// count.
void FlashPassThrough::AddBackplane(uint8_t boxIndex, uint8_t applicationVersion,
                                    std::function<void(uint8_t)> onFlash) {
    Backplane& backplane = backplanes_[boxIndex];
    backplane.version = applicationVersion;
    backplane.onFlash = std::move(onFlash);
}

// Gives 0 for an unknown box, which a caller cannot tell from a backplane whose version is 0.
uint8_t FlashPassThrough::BackplaneVersion(uint8_t boxIndex) const {
    auto found = backplanes_.find(boxIndex);
    return found == backplanes_.end() ? 0 : found->second.version;
}

const Bytes& FlashPassThrough::BackplaneImage(uint8_t boxIndex) const {
    auto found = backplanes_.find(boxIndex);
    return found == backplanes_.end() ? kNoImage : found->second.image;
}

int FlashPassThrough::BackplaneFlashes(uint8_t boxIndex) const {
    auto found = backplanes_.find(boxIndex);
    return found == backplanes_.end() ? 0 : found->second.flashes;
}

ScsiReply FlashPassThrough::Answer(const ControllerCommand& command) {
    // Ten bytes are needed because the backplane path reads up to byte 9. The data must match the
    // announced length before any target sees it.
    if (command.cdb.size() < 10 || command.dataOut.size() != command.transferLength) {
        return InvalidField();
    }
    switch (command.cdb[3]) {
    case kCacheModule: {
        // Locking once holds the module alive for the whole of Take.
        std::shared_ptr<CacheModule> module = cacheModule_.lock();
        return module ? module->Take(command) : InvalidField();
    }
    case kCarrier: {
        return carriers_ ? carriers_->TakeCarrierImage(command) : InvalidField();
    }
    case kBackplane:
        return TakeBackplaneImage(command);
    default:
        return InvalidField();
    }
}

ScsiReply FlashPassThrough::TakeBackplaneImage(const ControllerCommand& command) {
    // Block bytes 4, 5 and 9 carry nothing for a backplane.
    auto found = backplanes_.find(command.cdb[2]);
    if (found == backplanes_.end() || command.cdb[4] != 0 || command.cdb[5] != 0 ||
        command.cdb[9] != 0) {
        return InvalidField();
    }
    std::string revision;
    // The image is checked before the entry is touched, so a refused one leaves version, image and
    // count unchanged.
    if (CheckFirmwareImage(command.dataOut, revision) != ImageCheck::Complete) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
    }
    Backplane& backplane = found->second;
    backplane.image = command.dataOut;
    // Only the leading decimal digits count: "2.05" gives version 2, and text that starts with no
    // number gives 0.
    backplane.version = static_cast<uint8_t>(std::strtoul(revision.c_str(), nullptr, 10));
    ++backplane.flashes;
    // Runs last, when the entry already shows the new version. A backplane added with an empty
    // callback simply skips this.
    if (backplane.onFlash) {
        backplane.onFlash(backplane.version);
    }
    return ScsiReply();
}

} // namespace Sim
} // namespace Platform
