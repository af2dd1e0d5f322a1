#include "component/enclosureflash/engine/device_outcome.h"

namespace Outcome {

const char* KindWord(Kind kind) {
    switch (kind) {
    case Kind::Processor: return "processor";
    case Kind::Controller: return "controller";
    case Kind::CacheModule: return "cache_module";
    case Kind::Adapter: return "adapter";
    }
    return "processor";
}

const char* ResultWord(Result result) {
    switch (result) {
    case Result::Open: return "open";
    case Result::Updated: return "updated";
    case Result::Downgraded: return "downgraded";
    case Result::Unchanged: return "unchanged";
    case Result::Failed: return "failed";
    case Result::PossiblyChanged: return "possibly_changed";
    }
    return "open";
}

std::string PlaceText(const Record& record) {
    std::string place;
    const auto add = [&place](const std::string& text) {
        if (!text.empty()) {
            place += (place.empty() ? "" : ", ") + text;
        }
    };
    switch (record.kind) {
    case Kind::Processor:
        add(record.port.empty() ? std::string() : "port " + record.port);
        add(record.box.empty() ? std::string() : "box " + record.box);
        if (place.empty()) {
            add(record.uniqueId.empty() ? std::string() : "unique id " + record.uniqueId);
        }
        break;
    case Kind::Controller:
    case Kind::Adapter:
        add(record.slot.empty() ? std::string() : "slot " + record.slot);
        add(record.uniqueId);
        break;
    case Kind::CacheModule:
        add(record.owner.empty() ? std::string() : "on controller " + record.owner);
        add(record.slot.empty() ? std::string() : "slot " + record.slot);
        break;
    }
    return place;
}

bool Changed(const Record& record) {
    return record.result == Result::Updated || record.result == Result::Downgraded ||
           record.result == Result::PossiblyChanged;
}

} // namespace Outcome
