/*
 * Turns an outcome record into readable text, and into one-line JSON that can be read back into a
 * record. The readable line joins a device's place, versions, result and cause. For JSON,
 * LineWriter appends members as finished text; on the way back ReadFlat drives FlatObject through
 * the parser's events, and TextOf, NumberOf and FlagOf take typed members from it. Device,
 * progress and run lines share this frame and differ in their type member. Member names are
 * spelled out in both writer and reader, so a rename has to be made in both.
 */
#include "component/enclosureflash/engine/outcome/device_outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace Outcome {

// These words go into the device line and are matched again by FromWord when it is read, so they
// have to stay distinct and a changed word makes lines written before unreadable. The return after
// the switch serves a value outside the enumerators.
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

// DeviceLine also compares these texts to find processors sharing a place, so equal text here
// means the same place there.
std::string PlaceText(const Record& record) {
    switch (record.kind) {
    case Kind::Processor:
        // Tested first: a record that stands for the whole product has no single port or box to
        // show.
        if (record.wholeProduct) {
            return "every processor of the product";
        }
        if (record.port.empty() && record.box.empty() && !record.uniqueId.empty()) {
            return "unique id " + record.uniqueId;
        }
        // Behind a plain adapter: its path and the processor's bus, target
        // and LUN.
        if (record.box.compare(0, 5, "SCSI:") == 0) {
            // A box "SCSI:0:3:1" behind port "P" gives "P, SCSI:0:3:1", without the words port and
            // box. A box shorter than five characters simply fails the comparison.
            return record.port + ", " + record.box;
        }
        return "port " + record.port + ", box " + record.box;
    case Kind::Controller:
        return "slot " + (record.slot.empty() ? std::string("unknown") : record.slot) +
               (record.uniqueId.empty() ? std::string() : ", " + record.uniqueId);
    case Kind::CacheModule: return "on " + record.owner;
    case Kind::Adapter: return "discovery";
    }
    return std::string();
}

// PossiblyChanged counts as a change, because the device may no longer run what it ran before.
bool Changed(const Record& record) {
    return record.result == Result::Updated || record.result == Result::Downgraded ||
           record.result == Result::PossiblyChanged;
}

bool WaitsForReboot(const Record& record) {
    // PossiblyChanged is left out although Changed counts it: a reboot is only announced for an
    // image known to have been taken.
    return record.rebootRequired && (record.result == Result::Updated || record.result == Result::Downgraded);
}

const char* OutcomeWord(const Record& record) {
    if (record.result != Result::Open) {
        return ResultWord(record.result);
    }
    // An open record is judged by how far it got: at Chosen it answers "unchanged", at Requested
    // or Answered "possibly_changed", since images may have gone out by then. The comparison needs
    // the Stage enumerators to be declared in the order of progress.
    return record.stage >= Stage::Requested ? ResultWord(Result::PossiblyChanged) : ResultWord(Result::Unchanged);
}

std::string RunsAfter(const Record& record) {
    if (Changed(record)) {
        // The after text can be the word "unchanged" instead of a version. With before "1.10" and
        // after "unchanged" the answer is "1.10", so the caller gets a version and not the word.
        return record.after == "unchanged" ? record.before : record.after;
    }
    return record.before;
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
    // An empty cause adds nothing, not even the space, so the line does not end in " ()".
    return text.empty() ? std::string() : " (" + text + ")";
}

// What a device's line says of its outcome.
std::string OutcomeText(const Record& record) {
    switch (record.result) {
    case Result::Open: return "outcome not recorded";
    case Result::Updated:
    case Result::Downgraded:
        return std::string(ResultWord(record.result)) + (record.rebootRequired ? " - active after reboot" : "") +
               InParentheses(record.cause);
    case Result::Unchanged:
        // An adapter is not itself flashed here; its record tells of discovery, hence the other
        // wording.
        return std::string(record.kind == Kind::Adapter ? "not fully read" : "not flashed") +
               InParentheses(record.cause);
    // The readable line says "failed" for both, while the JSON line keeps them apart as "failed"
    // and "possibly_changed".
    case Result::Failed:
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

// Finds the enumerator by asking the naming function for the word of each value from 0 to Count -
// 1. The enumerators therefore have to run from 0 without gaps, and Count has to grow with the
// enum, or the word of a new last value is not recognised. The value is left untouched when no
// word matches.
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
    // The record is expected to be in the list and then counts itself, so only a sum above 1 means
    // that another one shares its place.
    int sharing = 0;
    for (const Record& other : all) {
        sharing += other.kind == record.kind && other.product == record.product && PlaceText(other) == place ? 1 : 0;
    }
    // Two processors at port 1I, box 1 with ids A1 and A2 become "port 1I, box 1, A1" and "port
    // 1I, box 1, A2". The search keeps an id out that PlaceText has already put into the text.
    if (sharing > 1 && !record.uniqueId.empty() && place.find(record.uniqueId) == std::string::npos) {
        place += ", " + record.uniqueId;
    }
    return std::string(KindText(record.kind)) + " " + record.product + " (" + place + "): " + record.before +
           " -> " + record.after + ", " + OutcomeText(record);
}

std::vector<std::string> DeviceLines(const std::vector<Record>& records) {
    std::vector<std::string> lines;
    for (const Record& record : records) {
        // Each line gets the whole list, because whether the id is shown depends on the other
        // records.
        lines.push_back(DeviceLine(record, records));
    }
    return lines;
}

namespace {

// A text as a JSON string, escaped by the library: any byte a device's text
// holds is escaped or kept as UTF-8 text; one that is not UTF-8 is replaced,
// never an exception. Only string values are made: destroying a JSON array
// or object allocates (the library flattens it on a heap stack), which ends
// the process when memory has run out, so no record is ever one.
std::string Quoted(const std::string& text) {
    // The -1 asks for compact output, and a newline inside the text comes out escaped, so a record
    // stays on one line whatever a device reports.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line of members: kRecordMark, {"v":1,"type":<type>, <members>} and a
// newline.
class LineWriter {
public:
    explicit LineWriter(const char* type) {
        // The version and type are written before anything else, which lets Member put a comma in
        // front of each further member without a test for the first.
        line_ = std::string(1, kRecordMark) + "{\"v\":" + std::to_string(kRecordVersion) + ",\"type\":" + Quoted(type);
    }
    LineWriter& Text(const char* key, const std::string& value) { return Member(key, Quoted(value)); }
    LineWriter& Flag(const char* key, bool value) { return Member(key, value ? "true" : "false"); }
    LineWriter& Number(const char* key, uint64_t value) { return Member(key, std::to_string(value)); }
    std::string End() { return line_ + "}\n"; }

private:
    // The value is appended as it stands and must already be valid JSON: quoted text, true, false
    // or digits. Only the key is quoted here.
    LineWriter& Member(const char* key, const std::string& value) {
        line_ += "," + Quoted(key) + ":" + value;
        return *this;
    }
    std::string line_;
};

// The members of one flat object, read by the library's event parser: no
// JSON value is built (see Quoted). A nested value, a repeated member or a
// value of another kind refuses the line.
class FlatObject : public nlohmann::json_sax<nlohmann::json> {
public:
    struct Value {
        enum class Kind { Text, Flag, Number } kind;
        std::string text;
        bool flag = false;
        uint64_t number = 0;
    };
    // Kept in the order read and searched one by one; key() refuses repeats, so a name has at most
    // one entry.
    std::vector<std::pair<std::string, Value>> members;

    const Value* Find(const std::string& key) const {
        for (const auto& member : members) {
            if (member.first == key) {
                return &member.second;
            }
        }
        return nullptr;
    }

    // A false from one of these events stops the parser and makes the whole parse answer false.
    bool null() override { return false; }
    bool boolean(bool value) override { return Add({Value::Kind::Flag, std::string(), value, 0}); }
    // The parser reports negative numbers here and the others through number_unsigned. A negative
    // one is refused, as the cast would turn -1 into a huge count.
    bool number_integer(number_integer_t value) override {
        return value >= 0 && Add({Value::Kind::Number, std::string(), false, static_cast<uint64_t>(value)});
    }
    bool number_unsigned(number_unsigned_t value) override { return Add({Value::Kind::Number, std::string(), false, value}); }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& value) override { return Add({Value::Kind::Text, value, false, 0}); }
    bool binary(binary_t&) override { return false; }
    // The outermost object finds depth 0 and raises it to 1; one nested inside finds 1 and is
    // refused.
    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool key(string_t& value) override {
        key_ = value;
        // The name is held in key_ until its value arrives and Add stores the two together.
        return Find(key_) == nullptr;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    // Malformed text is answered with false like a refused value, so the readers need no exception
    // handling.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool Add(Value value) {
        // A line holding a bare value such as 5 reaches Add at depth 0, with no key to store it
        // under.
        if (depth_ != 1) {
            return false;
        }
        members.emplace_back(key_, std::move(value));
        return true;
    }
    int depth_ = 0;
    std::string key_;
};

// The members of a line of this version and type; false for any other.
bool ReadFlat(const std::string& line, const char* type, FlatObject& object) {
    std::string text = line;
    // The mark and the line ending are both optional, so a line can be handed in with or without
    // them.
    if (!text.empty() && text.front() == kRecordMark) {
        text.erase(0, 1);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // The last argument makes the parse strict: anything but white space after the closing brace
    // refuses the line.
    if (!nlohmann::json::sax_parse(text, &object, nlohmann::json::input_format_t::json, true)) {
        return false;
    }
    const FlatObject::Value* version = object.Find("v");
    const FlatObject::Value* kind = object.Find("type");
    // The kinds are checked before the contents, so a version written as the text "1" is refused
    // and not read as a number.
    return version != nullptr && version->kind == FlatObject::Value::Kind::Number &&
           version->number == static_cast<uint64_t>(kRecordVersion) && kind != nullptr &&
           kind->kind == FlatObject::Value::Kind::Text && kind->text == type;
}

// The member's value when it is of the kind; false when it is missing or of
// another kind.
template <typename T>
bool MemberOf(const FlatObject& object, const char* key, FlatObject::Value::Kind kind, T FlatObject::Value::*field,
              T& value) {
    const FlatObject::Value* found = object.Find(key);
    if (found == nullptr || found->kind != kind) {
        return false;
    }
    // The pointer to member picks the field that belongs to the kind asked for; callers have to
    // pass a matching pair, as the three functions below do.
    value = found->*field;
    return true;
}

bool TextOf(const FlatObject& object, const char* key, std::string& value) {
    return MemberOf(object, key, FlatObject::Value::Kind::Text, &FlatObject::Value::text, value);
}

bool NumberOf(const FlatObject& object, const char* key, uint64_t& value) {
    return MemberOf(object, key, FlatObject::Value::Kind::Number, &FlatObject::Value::number, value);
}

bool FlagOf(const FlatObject& object, const char* key, bool& value) {
    return MemberOf(object, key, FlatObject::Value::Kind::Flag, &FlatObject::Value::flag, value);
}

} // namespace

// ReadRecordLine requires each of these members, so empty texts are written too and not left out.
// End returns a string of its own, which outlives the temporary writer.
std::string RecordLine(const Record& record) {
    return LineWriter("device")
        .Number("id", record.id)
        .Text("kind", KindWord(record.kind))
        .Text("product", record.product)
        .Text("port", record.port)
        .Text("box", record.box)
        .Text("slot", record.slot)
        .Text("owner", record.owner)
        .Text("unique_id", record.uniqueId)
        .Flag("whole_product", record.wholeProduct)
        .Text("before", record.before)
        .Text("target", record.target)
        .Text("after", record.after)
        .Text("stage", StageWord(record.stage))
        .Text("result", ResultWord(record.result))
        .Text("cause", record.cause)
        .Flag("reboot_required", record.rebootRequired)
        .Flag("below_minimum", record.belowMinimum)
        .Text("minimum", record.minimum)
        .End();
}

std::string ProgressLine(const Progress& progress) {
    return LineWriter("progress")
        .Text("event", progress.event == Progress::Event::Waiting ? "waiting" : "download")
        .Text("product", progress.product)
        .Text("place", progress.place)
        .Number("sent", progress.sent)
        .Number("total", progress.total)
        .Flag("chunk_outstanding", progress.chunkOutstanding)
        .Number("milliseconds", progress.milliseconds)
        .Number("bound", progress.bound)
        .End();
}

bool ReadProgressLine(const std::string& line, Progress& progress) {
    FlatObject object;
    // Members are gathered in a local copy, so a line refused halfway leaves the caller's progress
    // as it was.
    Progress read;
    std::string event;
    if (!ReadFlat(line, "progress", object) || !TextOf(object, "event", event) ||
        !TextOf(object, "product", read.product) || !TextOf(object, "place", read.place) ||
        !NumberOf(object, "sent", read.sent) || !NumberOf(object, "total", read.total) ||
        !FlagOf(object, "chunk_outstanding", read.chunkOutstanding) ||
        !NumberOf(object, "milliseconds", read.milliseconds) || !NumberOf(object, "bound", read.bound) ||
        (event != "download" && event != "waiting")) {
        return false;
    }
    // The check above let only the two event words through, so whatever is not "waiting" is a
    // download.
    read.event = event == "waiting" ? Progress::Event::Waiting : Progress::Event::Download;
    progress = read;
    return true;
}

std::string RunNoteLine(const RunNote& note) {
    return LineWriter("run").Text("refusal", note.refusal).Text("cause", note.cause).End();
}

// The members go straight into the caller's note, so its contents count only when the answer is
// true.
bool ReadRunNoteLine(const std::string& line, RunNote& note) {
    FlatObject object;
    if (!ReadFlat(line, "run", object) || !TextOf(object, "refusal", note.refusal)) {
        return false;
    }
    // Cleared first, so that a note used again does not keep an earlier cause when the line has
    // none. A missing cause is accepted; one that is not text refuses the line.
    note.cause.clear();
    return object.Find("cause") == nullptr || TextOf(object, "cause", note.cause);
}

bool ReadRecordLine(const std::string& line, Record& record) {
    FlatObject object;
    if (!ReadFlat(line, "device", object)) {
        return false;
    }
    Record read;
    const FlatObject::Value* id = object.Find("id");
    std::string kind;
    std::string stage;
    std::string result;
    // The id is checked against the 32-bit range before it is narrowed below: 4294967296 would
    // otherwise become id 0 and be taken for another record. The counts 4, 5 and 6 are those of
    // Kind, Stage and Result and have to follow their enums. Members not asked for here are
    // ignored.
    if (id == nullptr || id->kind != FlatObject::Value::Kind::Number || id->number > UINT32_MAX ||
        !TextOf(object, "kind", kind) || !TextOf(object, "product", read.product) ||
        !TextOf(object, "port", read.port) || !TextOf(object, "box", read.box) ||
        !TextOf(object, "slot", read.slot) || !TextOf(object, "owner", read.owner) ||
        !TextOf(object, "unique_id", read.uniqueId) || !FlagOf(object, "whole_product", read.wholeProduct) ||
        !TextOf(object, "before", read.before) || !TextOf(object, "target", read.target) ||
        !TextOf(object, "after", read.after) || !TextOf(object, "stage", stage) ||
        !TextOf(object, "result", result) || !TextOf(object, "cause", read.cause) ||
        !FlagOf(object, "reboot_required", read.rebootRequired) ||
        !FlagOf(object, "below_minimum", read.belowMinimum) || !TextOf(object, "minimum", read.minimum) ||
        !FromWord<Kind, 4>(kind, &KindWord, read.kind) || !FromWord<Stage, 5>(stage, &StageWord, read.stage) ||
        !FromWord<Result, 6>(result, &ResultWord, read.result)) {
        return false;
    }
    read.id = static_cast<uint32_t>(id->number);
    // Reached only when each member was read, so the caller's record is replaced whole or not at
    // all.
    record = read;
    return true;
}

} // namespace Outcome
