/*
 * Answers the NVRAM pass-through of an array controller from a map of 256-byte stores keyed by I2C
 * id. Attach fills the map and registers one handler per direction; both go through Addressed,
 * which accepts the block or turns it away before any content is touched. Pass-through writes and
 * SetContent change the same entries that reads and the XML description show.
 */
#include "platform/sim/controller/controller_nvram.h"

#include "platform/sim/description/xml_element.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

ScsiReply InvalidField() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

} // namespace

std::shared_ptr<ControllerNvram> ControllerNvram::Attach(ArrayController& controller,
                                                         const std::vector<uint8_t>& ids) {
    auto nvram = std::make_shared<ControllerNvram>();
    for (uint8_t id : ids) {
        // Indexing alone creates the entry, zeroed and with no writes; a repeated id changes
        // nothing.
        nvram->devices_[id];
    }
    std::weak_ptr<ControllerNvram> weak = nvram;
    controller.SetHandler(true, CONTROLLER_NVRAM_PASS_THROUGH,
                          [weak](const ControllerCommand& command) {
                              auto held = weak.lock();
                              return held ? held->Write(command) : InvalidField();
                          });
    controller.SetHandler(false, CONTROLLER_NVRAM_PASS_THROUGH,
                          [weak](const ControllerCommand& command) {
                              auto held = weak.lock();
                              return held ? held->Read(command) : InvalidField();
                          });
    controller.AddPart("nvram", nvram);
    return nvram;
}

void ControllerNvram::Write(std::vector<XmlElement>& elements) const {
    XmlElement nvram("nvram");
    std::vector<uint8_t> ids;
    for (const auto& entry : devices_) {
        ids.push_back(entry.first);
        // An all-zero NVRAM needs no content element, since its id in the list is enough to
        // recreate it.
        if (entry.second.content != Bytes(kNvramSize, 0)) {
            nvram.Add(XmlElement("content")).Number("id", entry.first).HexBytes("data", entry.second.content);
        }
    }
    nvram.Set("ids", NumberList(ids));
    elements.push_back(nvram);
}

Bytes ControllerNvram::Content(uint8_t id) const {
    auto found = devices_.find(id);
    return found == devices_.end() ? Bytes() : found->second.content;
}

// Creates the NVRAM when the id has none. Clearing first means 3 bytes of content leave 253 zeros
// behind them; the write count stays as it was.
void ControllerNvram::SetContent(uint8_t id, const Bytes& content) {
    Bytes& stored = devices_[id].content;
    stored.assign(kNvramSize, 0);
    std::copy(content.begin(), content.begin() + std::min(content.size(), kNvramSize),
              stored.begin());
}

int ControllerNvram::Writes(uint8_t id) const {
    auto found = devices_.find(id);
    return found == devices_.end() ? 0 : found->second.writes;
}

const ControllerNvram::Device* ControllerNvram::Addressed(const ControllerCommand& command,
                                                          uint8_t selector) const {
    const Bytes& cdb = command.cdb;
    if (cdb.size() < 10 || cdb[3] != selector || cdb[4] != 0 || cdb[5] != 0 || cdb[9] != 0) {
        return nullptr;
    }
    auto found = devices_.find(cdb[2]);
    return found == devices_.end() ? nullptr : &found->second;
}

ScsiReply ControllerNvram::Write(const ControllerCommand& command) {
    const Device* addressed = Addressed(command, 1);
    if (addressed == nullptr || command.dataOut.size() > kNvramSize ||
        command.dataOut.size() != command.transferLength) {
        return InvalidField();
    }
    const uint8_t id = command.cdb[2];
    // Addressed has found the id, so indexing cannot add a device here; this second lookup gives
    // write access to it.
    Device& device = devices_[id];
    // A short write keeps the rest: 16 bytes replace offsets 0 to 15, and 16 to 255 stay.
    std::copy(command.dataOut.begin(), command.dataOut.end(), device.content.begin());
    // The script is used up by one write that carries data: 0x5A is stored as 0xA5. An empty write
    // leaves it armed but still counts in writes.
    if (mismatches_[id] && !command.dataOut.empty()) {
        device.content[0] = static_cast<uint8_t>(~device.content[0]);
        mismatches_[id] = false;
    }
    ++device.writes;
    return ScsiReply();
}

ScsiReply ControllerNvram::Read(const ControllerCommand& command) const {
    const Device* addressed = Addressed(command, 0);
    if (addressed == nullptr) {
        return InvalidField();
    }
    ScsiReply reply;
    reply.data = addressed->content;
    return reply;
}

} // namespace Sim
} // namespace Platform
