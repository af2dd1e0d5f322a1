/*
 * Collects a firmware image in numbered segments, joins and checks it on the flash command, and
 * then reports the new revision through the controller's identify reply. The segment map and its
 * count N are shared by the collect, flash and free commands, so a client frees, collects and then
 * flashes. The revision and the identify reply must change together, which is why each change of
 * revision_ is followed by PublishIdentify. A flash that cannot be kept is rolled back to the
 * previous image and revision.
 */
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/request_log.h"

#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"
#include "platform/sim/firmware/firmware_changes.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

namespace {

ScsiReply InvalidFieldInCdb() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

// Cuts or blank-pads to exactly four characters: "2.5" becomes "2.5 " and "12.345" becomes "12.3".
// PublishIdentify reads revision_[0] to revision_[3], so revision_ must be set through this
// function.
std::string FourCharacters(const std::string& revision) {
    std::string text = revision.substr(0, 4);
    text.resize(4, ' ');
    return text;
}

} // namespace

std::shared_ptr<ControllerFirmware> ControllerFirmware::Attach(ArrayController& controller,
                                                               const Bytes& identify,
                                                               const std::string& revision) {
    // The constructor is private, so std::make_shared could not reach it. The object keeps a
    // reference to the controller, which therefore has to outlive its use.
    std::shared_ptr<ControllerFirmware> firmware(new ControllerFirmware(controller));
    firmware->identify_ = identify;
    firmware->revision_ = FourCharacters(revision);
    firmware->PublishIdentify();
    // The two callbacks below hold a weak pointer and do not keep the object alive; once it is
    // gone, reading gives an empty string and setting does nothing.
    std::weak_ptr<ControllerFirmware> weak = firmware;
    controller.AddFirmwarePart(ControllerFirmwarePart{
        "firmware",
        [weak] {
            auto held = weak.lock();
            return held ? held->revision_ : std::string();
        },
        [weak](const std::string& revision) {
            // Setting the revision this way changes what is reported but leaves installed_ as it
            // was, since no image is involved.
            if (auto held = weak.lock()) {
                held->revision_ = FourCharacters(revision);
                held->PublishIdentify();
                NoteFirmwareChange();
            }
        }});
    // The handlers share the object; the controller keeps it alive.
    controller.SetHandler(true, CONTROLLER_FREE_COLLECTED_BUFFER,
                          [firmware](const ControllerCommand& command) {
                              // Resetting count_ along with the segments lets the next collection
                              // name a different N.
                              return firmware->NoData(command, [&firmware] {
                                  firmware->segments_.clear();
                                  firmware->count_ = 0;
                              });
                          });
    controller.SetHandler(true, CONTROLLER_COLLECT_BUFFER,
                          [firmware](const ControllerCommand& command) {
                              return firmware->Collect(command);
                          });
    controller.SetHandler(true, CONTROLLER_FLASH_FIRMWARE,
                          [firmware](const ControllerCommand& command) {
                              return firmware->Flash(command);
                          });
    controller.SetHandler(true, CONTROLLER_TOGGLE_ACTIVE_ROM,
                          [firmware](const ControllerCommand& command) {
                              return firmware->NoData(command, [&firmware] { ++firmware->toggles_; });
                          });
    controller.SetHandler(true, CONTROLLER_SOFT_RESET, [firmware](const ControllerCommand& command) {
        return firmware->NoData(command, [&firmware] { ++firmware->softResets_; });
    });
    controller.AddPart("controller-firmware", firmware);
    return firmware;
}

const StructFields<ControllerFirmwareSettings>& ControllerFirmwareFields() {
    static const StructFields<ControllerFirmwareSettings> fields =
        StructFields<ControllerFirmwareSettings>(FieldReading::Plain)
            .Text("revision", &ControllerFirmwareSettings::revision)
            .Required()
            .Always();
    return fields;
}

// Writes the four-character form, including padding blanks. Collected segments, the installed
// image and the counters are not part of the description.
void ControllerFirmware::Write(std::vector<XmlElement>& elements) const {
    XmlElement element("controller-firmware");
    ControllerFirmwareFields().Write(ControllerFirmwareSettings{revision_}, element);
    elements.push_back(element);
}

// Shared by the free, toggle and reset commands. The direction is checked before the effect runs,
// so a refused command changes nothing.
ScsiReply ControllerFirmware::NoData(const ControllerCommand& command,
                                     const std::function<void()>& effect) {
    if (command.direction != DataDirection::None) {
        return InvalidFieldInCdb();
    }
    effect();
    return ScsiReply();
}

void ControllerFirmware::FailSegment(uint16_t segment, const ScsiReply& reply, int times) {
    faults_.Add(segment, times, reply);
}

// Copies revision_ into the kept identify bytes and hands the whole reply to the controller. A
// reply shorter than 9 bytes (offset 5 plus 4) is grown with zeros first.
void ControllerFirmware::PublishIdentify() {
    if (identify_.size() < kIdentifyRunningFirmwareRevision + 4) {
        identify_.resize(kIdentifyRunningFirmwareRevision + 4, 0);
    }
    for (size_t i = 0; i < 4; ++i) {
        identify_[kIdentifyRunningFirmwareRevision + i] = static_cast<uint8_t>(revision_[i]);
    }
    controller_.SetIdentifyController(identify_);
}

ScsiReply ControllerFirmware::Collect(const ControllerCommand& command) {
    const Bytes& cdb = command.cdb;
    // The high bytes come first, then the low bytes: block bytes 2 to 5 of 01 00 02 05 give count
    // 0x0102 = 258 and segment 0x0005 = 5.
    const uint16_t count = static_cast<uint16_t>(cdb[2] << 8 | cdb[4]);
    const uint16_t segment = static_cast<uint16_t>(cdb[3] << 8 | cdb[5]);
    // Taken before the checks below, so a scripted reply also answers a malformed command for that
    // segment, and nothing is stored.
    if (std::optional<ScsiReply> fault =
            faults_.TakeIf([segment](uint16_t match) { return match == segment; })) {
        return *fault;
    }
    // A count of 0 cannot pass, because a segment of at least 1 would exceed it. So count_ is 0
    // exactly when no segment is held, and the first accepted segment fixes N for the rest.
    if (command.direction != DataDirection::Out || segment == 0 || segment > count ||
        command.dataOut.empty() || command.dataOut.size() > kControllerSegmentSize ||
        (count_ != 0 && count != count_)) {
        return InvalidFieldInCdb();
    }
    count_ = count;
    // Segments may arrive in any order, and sending one again replaces its bytes.
    segments_[segment] = command.dataOut;
    return ScsiReply();
}

ScsiReply ControllerFirmware::Flash(const ControllerCommand& command) {
    if (command.direction != DataDirection::None ||
        (command.parameter != 0 && command.parameter != 2)) {
        return InvalidFieldInCdb();
    }
    // Noted before the collection is examined, so a flash refused below for a missing segment or a
    // bad image is recorded too.
    KeepRecent(flashParameters_, uint32_t(command.parameter));
    bool complete = count_ != 0 && segments_.size() == count_;
    Bytes image;
    // Joins the segments in number order while checking sizes. With N = 3, segments 1 and 2 must
    // be full and the last may be shorter: 16,384 + 16,384 + 100 gives an image of 32,868 bytes.
    for (uint16_t n = 1; complete && n <= count_; ++n) {
        auto found = segments_.find(n);
        complete = found != segments_.end() &&
                   (n == count_ || found->second.size() == kControllerSegmentSize);
        if (complete) {
            image.insert(image.end(), found->second.begin(), found->second.end());
        }
    }
    // The segments are kept on refusal, so a client can send the missing one and flash again
    // without starting over.
    if (!complete) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x2C, 0x00);
    }
    std::string revision;
    if (CheckFirmwareImage(image, revision) != ImageCheck::Complete) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
    }
    // After the swap installed_ holds the new image and installedBefore the old one, ready for the
    // rollback.
    Bytes installedBefore = image;
    installedBefore.swap(installed_);
    const std::string revisionBefore = revision_;
    revision_ = FourCharacters(revision);
    PublishIdentify();
    // Asked only after the new state is in place; on false, image, revision and identify reply all
    // go back, while the collection and the noted parameter stay.
    if (!KeepFirmwareChange()) {
        // The flash did not stay: the controller runs its old firmware.
        installed_.swap(installedBefore);
        revision_ = revisionBefore;
        PublishIdentify();
        return FirmwareWriteError();
    }
    return ScsiReply();
}

} // namespace Sim
} // namespace Platform
