/*
 * Builds a Machine from an XML description with expat. ReadMachineXml parses the whole text in one
 * call; OnStart and OnEnd pass each element to a Frame, which looks up a rule by the element's
 * name and parent and runs it on a DescriptionReader that holds the machine being built. The first
 * failure stops the parser, and the caller then gets a null machine and a message with a line
 * number.
 */
#include "platform/sim/machine_xml.h"

#include "platform/sim/builders/controller_flash_machine.h"
#include "platform/sim/builders/main_job_machine.h"
#include "platform/sim/description/description_reader.h"

#include <expat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace Platform {
namespace Sim {

namespace {

typedef std::map<std::string, std::string> Attributes;

// base="default": the description adds to the default machine;
// "controller-flash" to the two-controller machine of the controller and
// cache-module flashes, "controller-flash-no-cache" to the same with the
// cache module absent.
void StartMachine(DescriptionReader& r) {
    // An empty base is no error: r.machine then stays as the reader already had it.
    std::string base = r.Text("base");
    if (base == "default") {
        r.machine = MainJobMachine();
    } else if (base == "controller-flash" || base == "controller-flash-no-cache") {
        ControllerFlashMachineOptions options;
        options.cacheModuleInstalled = base == "controller-flash";
        r.machine = BuildControllerFlashMachine(options).machine;
        if (!r.machine) {
            r.machine = std::make_shared<Machine>();
            r.Fail("the default machine does not read");
        }
    } else if (!base.empty()) {
        r.Fail("unknown base '" + base + "'");
    }
}

// Bytes of the element above, given by `length` and <at> children.
void StartAt(DescriptionReader& r) {
    if (!r.At()) {
        r.Fail("unexpected element <at>");
    }
}

// Every element the description may hold, by its name and its parent's.
const std::map<std::pair<std::string, std::string>, ElementRule>& Rules() {
    // Built on first use and not changed after, so the pointers Find returns stay good. The parent
    // is part of the key: the entry below has an empty one, so it accepts machine as the root
    // element. If two rules share a pair, emplace keeps the first.
    static const std::map<std::pair<std::string, std::string>, ElementRule> table = [] {
        ElementRules rules = {{"machine", "", StartMachine, nullptr}};
        AddFaultRules(rules);
        AddOsRules(rules);
        AddAdapterRules(rules);
        AddDeviceRules(rules);
        AddControllerRules(rules);
        std::map<std::pair<std::string, std::string>, ElementRule> byPair;
        for (const ElementRule& rule : rules) {
            byPair.emplace(std::make_pair(std::string(rule.element), std::string(rule.parent)), rule);
        }
        return byPair;
    }();
    return table;
}

// The document's frame: each element handed to its rule, the attributes no
// rule read refused, a fault named with its line.
class Frame {
public:
    explicit Frame(XML_Parser parser) : parser_(parser) {
        // The callback captures this, so a Frame must stay where it was made. The line number is
        // read while expat is still at the failing element. XML_FALSE makes the stop final, and
        // XML_Parse then returns an error status.
        reader_.onFail = [this](const std::string& message) {
            std::ostringstream text;
            text << "line " << XML_GetCurrentLineNumber(parser_) << ": " << message;
            error_ = text.str();
            XML_StopParser(parser_, XML_FALSE);
        };
    }

    std::shared_ptr<Machine> machine() const { return reader_.machine; }
    const std::string& error() const { return error_; }
    bool failed() const { return reader_.failed(); }

    void Start(const std::string& name, const Attributes& attributes) {
        if (failed()) {
            return;
        }
        const std::vector<std::string>& stack = reader_.Stack();
        const std::string parent = stack.empty() ? std::string() : stack.back();
        reader_.Begin(name, attributes);
        const ElementRule* rule = Find(name, parent);
        if (rule == nullptr) {
            reader_.Fail("unexpected element <" + name + ">");
            return;
        }
        rule->start(reader_);
        // A rule has to read each attribute it accepts, or it is refused here. With bas="default"
        // on machine, StartMachine asks for base alone, so the result is "unknown attribute 'bas'
        // of <machine>".
        for (const auto& attribute : attributes) {
            if (!failed() && !reader_.Used().count(attribute.first)) {
                reader_.Fail("unknown attribute '" + attribute.first + "' of <" + name + ">");
            }
        }
    }

    // Expat may still report an element's end after a stop, so the end rule is skipped once
    // reading has failed. Close comes last because the rule is found from the top two names on the
    // stack.
    void End() {
        const std::vector<std::string>& stack = reader_.Stack();
        if (!stack.empty() && !failed()) {
            const ElementRule* rule =
                Find(stack.back(), stack.size() > 1 ? stack[stack.size() - 2] : std::string());
            if (rule != nullptr && rule->end != nullptr) {
                rule->end(reader_);
            }
        }
        reader_.Close();
    }

private:
    static const ElementRule* Find(const std::string& name, const std::string& parent) {
        // An at element may stand under any parent, so it bypasses the table, and StartAt decides
        // whether it fits.
        if (name == "at") {
            static const ElementRule at = {"at", "", StartAt, nullptr};
            return &at;
        }
        auto found = Rules().find(std::make_pair(name, parent));
        return found == Rules().end() ? nullptr : &found->second;
    }

    XML_Parser parser_;
    DescriptionReader reader_;
    std::string error_;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Attributes map;
    // Expat gives names and values in turn, ended by a null: {"base", "default", null} makes one
    // entry and stops at i = 2.
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        map[attributes[i]] = attributes[i + 1];
    }
    static_cast<Frame*>(data)->Start(name, map);
}

void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
    static_cast<Frame*>(data)->End();
}

std::atomic<DescriptionReadHook> theReadHook{nullptr};

} // namespace

void SetDescriptionReadHook(DescriptionReadHook hook) {
    theReadHook = hook;
}

std::shared_ptr<Machine> ReadMachineXml(const std::string& text, std::string& error) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    Frame frame(parser);
    XML_SetUserData(parser, &frame);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    std::shared_ptr<Machine> machine;
    // Asked before the status, because a stop by a rule also makes the status an error, and
    // expat's own text would only say that parsing was aborted.
    if (frame.failed()) {
        error = frame.error();
    } else if (status != XML_STATUS_OK) {
        std::ostringstream message;
        message << "line " << XML_GetCurrentLineNumber(parser) << ": "
                << XML_ErrorString(XML_GetErrorCode(parser));
        error = message.str();
    } else {
        error.clear();
        machine = frame.machine();
    }
    XML_ParserFree(parser);
    // Loaded once into a local, so the test and the call use the same hook even if another thread
    // changes it between them.
    if (const DescriptionReadHook hook = theReadHook.load()) {
        if (machine) {
            hook(text, *machine);
        }
    }
    return machine;
}

std::shared_ptr<Machine> ReadMachineXmlFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::ostringstream text;
    // An empty file gives an empty text, which the parser then refuses with its own message.
    text << file.rdbuf();
    return ReadMachineXml(text.str(), error);
}

} // namespace Sim
} // namespace Platform
