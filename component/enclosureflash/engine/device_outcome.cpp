/*
 * Turns a device record into two texts: a readable line for a report, and a marked line of JSON
 * that ReadRecordLine turns back into a record. Writing and reading go through the same word
 * functions, so the two directions cannot drift apart in their wording. Each JSON line carries a
 * version and a type, and a line where either differs is refused. A refused line leaves the
 * caller's object as it was.
 */
#include "component/enclosureflash/engine/device_outcome.h"

#include <nlohmann/json.hpp>

namespace Outcome {

// These words are part of the line format: FromWord finds a Kind again by comparing with them, so
// they must stay distinct. The return after the switch answers for a value outside the
// enumerators.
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
    switch (record.kind) {
    case Kind::Processor:
        if (record.wholeProduct) {
            return "every processor of the product";
        }
        // Only a processor with neither port nor box is placed by its unique id. With just one of
        // the two known, the port and box form is kept and the other prints empty.
        if (record.port.empty() && record.box.empty() && !record.uniqueId.empty()) {
            return "unique id " + record.uniqueId;
        }
        return "port " + record.port + ", box " + record.box;
    case Kind::Controller:
        // With slot "3" and unique id "ABC" this gives "slot 3, ABC"; with both empty it gives
        // "slot unknown".
        return "slot " + (record.slot.empty() ? std::string("unknown") : record.slot) +
               (record.uniqueId.empty() ? std::string() : ", " + record.uniqueId);
    case Kind::CacheModule: return "on " + record.owner;
    case Kind::Adapter: return "discovery";
    }
    return std::string();
}

bool Changed(const Record& record) {
    // A possible change counts as a change, so a device whose flash has no known end is not
    // reported as untouched.
    return record.result == Result::Updated || record.result == Result::Downgraded ||
           record.result == Result::PossiblyChanged;
}

namespace {

// The kind as a device's line names it.
const char* KindText(Kind kind) {
    switch (kind) {
    case Kind::Processor: return "processor";
    case Kind::Controller: return "controller";
    case Kind::CacheModule: return "cache module";
    case Kind::Adapter: return "adapter";
    }
    return "processor";
}

std::string InParentheses(const std::string& text) {
    return text.empty() ? std::string() : " (" + text + ")";
}

// What a device's line says of its outcome.
std::string OutcomeText(const Record& record) {
    switch (record.result) {
    case Result::Open: return "outcome not recorded";
    case Result::Updated:
    case Result::Downgraded:
        // An updated device that needs a reboot and has the cause "x" reads "updated - active
        // after reboot (x)"; an empty cause adds no parentheses.
        return std::string(ResultWord(record.result)) + (record.rebootRequired ? " - active after reboot" : "") +
               InParentheses(record.cause);
    case Result::Unchanged:
        return std::string(record.kind == Kind::Adapter ? "not fully read" : "not flashed") +
               InParentheses(record.cause);
    case Result::Failed:
    // Both results read "failed" here; the result word in the JSON line is what keeps them apart.
    case Result::PossiblyChanged: return "failed" + InParentheses(record.cause);
    }
    return "outcome not recorded";
}

const char* StageWord(Stage stage) {
    switch (stage) {
    case Stage::Found: return "found";
    case Stage::Chosen: return "chosen";
    case Stage::Requested: return "requested";
    case Stage::Answered: return "answered";
    case Stage::Decided: return "decided";
    }
    return "found";
}

// Tries the values 0 to Count - 1 and compares each one's word, so the enumerators must run from 0
// without gaps and Count must equal their number. An enumerator added without raising Count would
// be written but refused on reading. An unknown word leaves the value unchanged.
template <typename Enum, int Count>
bool FromWord(const std::string& word, const char* (*name)(Enum), Enum& value) {
    for (int i = 0; i < Count; ++i) {
        if (word == name(static_cast<Enum>(i))) {
            value = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

} // namespace

std::string DeviceLine(const Record& record, const std::vector<Record>& all) {
    // Two processors of a product in one place are told apart by their
    // unique ids.
    std::string place = PlaceText(record);
    // The record counts itself when it is in the list, so only a sum above 1 means that another
    // device shares the place. Two processors of one product at port 1, box 2 then read "port 1,
    // box 2, " and their own unique id. The id is not added when the place already contains it.
    int sharing = 0;
    for (const Record& other : all) {
        sharing += other.kind == record.kind && other.product == record.product && PlaceText(other) == place ? 1 : 0;
    }
    if (sharing > 1 && !record.uniqueId.empty() && place.find(record.uniqueId) == std::string::npos) {
        place += ", " + record.uniqueId;
    }
    return std::string(KindText(record.kind)) + " " + record.product + " (" + place + "): " + record.before +
           " -> " + record.after + ", " + OutcomeText(record);
}

std::vector<std::string> DeviceLines(const std::vector<Record>& records) {
    std::vector<std::string> lines;
    for (const Record& record : records) {
        lines.push_back(DeviceLine(record, records));
    }
    return lines;
}

std::string RecordLine(const Record& record) {
    // The keys must match those ReadRecordLine asks for, since it refuses a record when one is
    // missing. Their order does not matter, because they are looked up by name.
    const nlohmann::json object = {
        {"v", kRecordVersion},
        {"type", "device"},
        {"id", record.id},
        {"kind", KindWord(record.kind)},
        {"product", record.product},
        {"port", record.port},
        {"box", record.box},
        {"slot", record.slot},
        {"owner", record.owner},
        {"unique_id", record.uniqueId},
        {"whole_product", record.wholeProduct},
        {"before", record.before},
        {"target", record.target},
        {"after", record.after},
        {"stage", StageWord(record.stage)},
        {"result", ResultWord(record.result)},
        {"cause", record.cause},
        {"reboot_required", record.rebootRequired},
        {"below_minimum", record.belowMinimum},
        {"minimum", record.minimum},
    };
    // Any byte a device's text holds is escaped or kept as UTF-8 text; a
    // byte that is not UTF-8 is replaced, never an exception.
    return std::string(1, kRecordMark) +
           object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// The object of a line of this version and type; a discarded one else.
nlohmann::json ObjectOf(const std::string& line, const char* type) {
    // The mark and the line ending are optional here, so a line is accepted with or without them.
    std::string text = line;
    if (!text.empty() && text.front() == kRecordMark) {
        text.erase(0, 1);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // With exceptions switched off, text that is not JSON gives a discarded value, which fails the
    // object test below.
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    const auto version = object.is_object() ? object.find("v") : object.end();
    const auto kind = object.is_object() ? object.find("type") : object.end();
    // The order of the tests matters: the iterators are used only once the value is known to be an
    // object that has both keys, and each value is converted only after its type is checked.
    if (!object.is_object() || version == object.end() || kind == object.end() || !version->is_number_integer() ||
        version->get<int>() != kRecordVersion || !kind->is_string() || kind->get<std::string>() != type) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return object;
}

} // namespace

// The type "run" keeps a note apart from device lines: each reader refuses the other's type.
std::string RunNoteLine(const RunNote& note) {
    const nlohmann::json object = {{"v", kRecordVersion}, {"type", "run"}, {"refusal", note.refusal}};
    return std::string(1, kRecordMark) + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

bool ReadRunNoteLine(const std::string& line, RunNote& note) {
    const nlohmann::json object = ObjectOf(line, "run");
    if (object.is_discarded()) {
        return false;
    }
    const auto refusal = object.find("refusal");
    if (refusal == object.end() || !refusal->is_string()) {
        return false;
    }
    note.refusal = refusal->get<std::string>();
    return true;
}

bool ReadRecordLine(const std::string& line, Record& record) {
    const nlohmann::json object = ObjectOf(line, "device");
    if (object.is_discarded()) {
        return false;
    }
    try {
        // Fields are read into a local record and copied out only at the end, so a line that fails
        // halfway leaves the caller's record whole. A missing key or a wrong type throws and is
        // answered as false.
        Record read;
        read.id = object.at("id").get<uint32_t>();
        read.product = object.at("product").get<std::string>();
        read.port = object.at("port").get<std::string>();
        read.box = object.at("box").get<std::string>();
        read.slot = object.at("slot").get<std::string>();
        read.owner = object.at("owner").get<std::string>();
        read.uniqueId = object.at("unique_id").get<std::string>();
        read.wholeProduct = object.at("whole_product").get<bool>();
        read.before = object.at("before").get<std::string>();
        read.target = object.at("target").get<std::string>();
        read.after = object.at("after").get<std::string>();
        read.cause = object.at("cause").get<std::string>();
        read.rebootRequired = object.at("reboot_required").get<bool>();
        read.belowMinimum = object.at("below_minimum").get<bool>();
        read.minimum = object.at("minimum").get<std::string>();
        // The counts 4, 5 and 6 are the numbers of enumerators in Kind, Stage and Result and must
        // grow with them.
        if (!FromWord<Kind, 4>(object.at("kind").get<std::string>(), &KindWord, read.kind) ||
            !FromWord<Stage, 5>(object.at("stage").get<std::string>(), &StageWord, read.stage) ||
            !FromWord<Result, 6>(object.at("result").get<std::string>(), &ResultWord, read.result)) {
            return false;
        }
        record = read;
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace Outcome
