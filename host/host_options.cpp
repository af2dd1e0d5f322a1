#include "host/host_options.h"

#include "component/enclosureflash/driver/argument_rewrites.h"
#include "component/enclosureflash/driver/option_parser.h"
#include "platform/devices/system_devices.h"
#include "platform/process/load_settings.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Host {

namespace {

bool IsPrefix(char c) { return c == '-' || c == '/'; }

bool IsOptionElement(const std::string& element) {
    return element.size() >= 2 && IsPrefix(element[0]);
}

// The host's own help spellings, which the component's parser would not
// know: "-?", "/?" and their doubled forms ("--?", "//?", "-/?", "/-?").
bool IsHostHelpSpelling(const std::string& argument) {
    return argument.size() >= 2 && argument.back() == '?' && IsPrefix(argument[0]) &&
           (argument.size() == 2 || (argument.size() == 3 && IsPrefix(argument[1])));
}

// The component's own rewriting of whole arguments, and the host's help
// spellings as "-h": both keep each element an option element of the same
// kind, so the elements are consumed exactly as the component consumes the
// originals.
std::string AsTheComponentReadsIt(const std::string& argument) {
    if (const char* rewritten = InstallArgumentRewrite(argument.c_str())) {
        return rewritten;
    }
    if (IsHostHelpSpelling(argument)) {
        return "-h";
    }
    return argument;
}

// What the component makes of a whole argument it rewrites (Install's
// rewrite, the install-status query's blanking); empty when neither does.
std::string ComponentRewrite(const std::string& argument) {
    const char* installed = InstallArgumentRewrite(argument.c_str());
    const bool blanked = StatusArgumentRewrite(argument.c_str()) != nullptr;
    if (installed != nullptr) {
        return "\"" + std::string(installed) + "\"" + (blanked ? " (and the install-status query blanks it)" : "");
    }
    return blanked ? "an empty argument in the install-status query" : std::string();
}

// The long name an option element spells: after one prefix character and at
// most one more, up to an "=".
std::string LongName(const std::string& element) {
    size_t from = 1;
    if (element.size() > 1 && IsPrefix(element[1])) {
        from = 2;
    }
    size_t end = element.find('=', from);
    return element.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool IsAmbiguous(const std::string& name) {
    int matches = 0;
    for (const LongOption* option = kEngineLongOptions; option->name != nullptr; ++option) {
        if (name == option->name) {
            return false;
        }
        if (!name.empty() && std::strncmp(option->name, name.c_str(), name.size()) == 0) {
            ++matches;
        }
    }
    return matches > 1;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

CommandLine UsageError(const std::string& error) {
    CommandLine line;
    line.kind = CommandKind::UsageError;
    line.error = error;
    return line;
}

// Runs the component's parser over `built` (the arguments as the component
// reads them). `pathTooLong` tells that the answer is the refusal of a
// discovery report name the component cannot hold.
CommandLine Parse(const std::vector<std::string>& arguments, std::vector<std::string> built,
                  bool& pathTooLong) {
    CommandLine line;
    // The parser may reorder the pointers and keeps a position inside the
    // texts across calls (its state is the process's): the copy it read
    // stays alive for the process.
    struct KeptCopy {
        std::vector<std::string> texts;
        std::vector<char*> vector;
    };
    static std::vector<std::unique_ptr<KeptCopy>> keptCopies;
    keptCopies.push_back(std::make_unique<KeptCopy>());
    std::vector<std::string>& texts = keptCopies.back()->texts;
    std::vector<char*>& vector = keptCopies.back()->vector;
    texts = std::move(built);
    for (std::string& text : texts) {
        vector.push_back(&text[0]);
    }
    const int count = static_cast<int>(vector.size());
    std::string flashing; // the "-c" element, if any
    OptionParserState parser;
    for (;;) {
        const int before = parser.index;
        const int option = GetNextOption(parser, count, vector.data(), kEngineLongOptions);
        if (option == -1) {
            break;
        }
        // The element this answer came from: the first option element at or
        // after the index the call started from (the parser only skips
        // non-options before it, and moves nothing at or after it).
        std::string element;
        for (int i = before; i < count && element.empty(); ++i) {
            if (IsOptionElement(vector[i])) {
                element = vector[i];
            }
        }
        // An argument that is a whole element is given back as it was
        // written when a help spelling was rewritten in the copy; the
        // component's own rewrites ("-force" as "/f") are what it reads.
        std::string argument = parser.argument != nullptr ? parser.argument : "";
        std::string rewrite; // what the component makes of a whole-element argument
        bool wholeElement = false;
        for (size_t i = 1; i < texts.size(); ++i) {
            if (parser.argument == texts[i].c_str()) {
                wholeElement = true;
                if (texts[i] == "-h" && arguments[i] != "-h") {
                    argument = arguments[i];
                }
                rewrite = ComponentRewrite(arguments[i]);
                if (!rewrite.empty()) {
                    argument = arguments[i];
                }
            }
        }
        // An option's argument that the component reads as another word
        // (an option, or nothing): "-d -force" would write the report to
        // a file named "/f" at the root.
        if (!rewrite.empty() && option != ':' && option != '?' && option != 'h') {
            line.kind = CommandKind::UsageError;
            line.error = "option " + Quoted(element) + " cannot take " + Quoted(argument) +
                         " as its argument: the component reads that word as " + rewrite;
            return line;
        }
        // A whole-element argument that asks for the host's help: "-l -?"
        // is no log file named "-?" (the run would flash), "-d /?" no report.
        if (wholeElement && IsHostHelpSpelling(argument) && option != ':' && option != '?' &&
            option != 'h') {
            line.kind = CommandKind::UsageError;
            line.error = "option " + Quoted(element) + " cannot take " + Quoted(argument) +
                         " as its argument: that word asks for the host's help";
            return line;
        }
        // A whole-element argument that is itself one of the component's
        // options: its own argument was left out ("-d /q" would write the
        // report to "/q" at the root).
        if (wholeElement && IsOneEngineOption(argument.c_str())) {
            line.kind = CommandKind::UsageError;
            line.error = "option " + Quoted(element) + " cannot take " + Quoted(argument) +
                         " as its argument: that word is itself an option of the component";
            return line;
        }
        switch (option) {
        case 'h':
            line.kind = CommandKind::Help;
            return line;
        case ':':
            line.kind = CommandKind::UsageError;
            line.error = "option " + Quoted(element) + " needs an argument";
            return line;
        case '?':
            line.kind = CommandKind::UsageError;
            if (parser.errorOption != 0 && element.find('=') != std::string::npos &&
                !LongName(element).empty()) {
                line.error = "option " + Quoted(element) + " takes no argument";
            } else if (parser.errorOption == 0 && IsAmbiguous(LongName(element))) {
                line.error = "ambiguous option " + Quoted(element) +
                             ": it begins more than one long option";
            } else if (parser.errorOption != 0 && element.size() > 2) {
                line.error = "unknown option " + Quoted(element) + ": '" +
                             std::string(1, static_cast<char>(parser.errorOption)) +
                             "' is not an option letter";
            } else {
                line.error = "unknown option " + Quoted(element);
            }
            return line;
        case 'd':
            // The component refuses a longer name rather than cut it.
            if (argument.size() > kLongestDiscoveryPath) {
                pathTooLong = true;
                return UsageError("discovery report path of " + std::to_string(argument.size()) +
                                  " bytes: the component holds at most " +
                                  std::to_string(kLongestDiscoveryPath) + " bytes: " +
                                  Quoted(argument.substr(0, 40) + "..."));
            }
            line.discovery = true;
            line.discoveryTarget = argument;
            break;
        case 'q': line.query = true; break;
        case 'f': line.force = true; break;
        case 'g': line.downgrade = true; break;
        case 'e': line.reflash = true; break;
        case 'c': flashing = element; break;
        case 'l': line.logPath = argument; break;
        case 't': line.tagGiven = true; break;
        case 'x':
            // The component ignores an extension it does not know.
            if (argument.empty() || (argument[0] != 'd' && argument[0] != '~')) {
                line.kind = CommandKind::UsageError;
                line.error = "unknown extension " + Quoted(element) +
                             ": \"-x\" takes d<seconds> or ~<code>";
                return line;
            }
            break;
        default: break;
        }
    }
    // "-c" turns flashing on after a discovery report or a listing turned
    // it off: a run that says it only looked would flash.
    if (!flashing.empty() && (line.discovery || line.query)) {
        line.kind = CommandKind::UsageError;
        line.error = "option " + Quoted(flashing) +
                     " (flash) cannot go with a discovery report (-d) or a hardware listing (-q)";
        return line;
    }
    // Elements that are no option nor an option's argument (after the
    // options, or behind "--"/"//"): the component would ignore them.
    if (parser.index < count) {
        line.kind = CommandKind::UsageError;
        line.error = "unexpected argument " + Quoted(vector[parser.index]) +
                     ": options begin with \"-\" or \"/\"";
        return line;
    }
    return line;
}

} // namespace

PlatformOption TakePlatformOption(std::vector<std::string>& arguments) {
    static const std::string kOption = "--platform";
    PlatformOption option;
    std::vector<std::string> left;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool plain = argument == kOption;
        const bool withValue = argument.compare(0, kOption.size() + 1, kOption + "=") == 0;
        if (i == 0 || (!plain && !withValue)) {
            left.push_back(argument);
            continue;
        }
        if (option.taken) {
            option.error = "option \"--platform\" given twice";
            return option;
        }
        option.taken = true;
        option.value = plain ? std::string() : argument.substr(kOption.size() + 1);
        if (option.value.empty()) {
            option.error = "option " + Quoted(argument) +
                           " needs a value: --platform=sim, --platform=linux or --platform=windows";
            return option;
        }
        const Platform::DevicePlatform chosen = Platform::PlatformOfSetting(option.value.c_str());
        if (chosen == Platform::DevicePlatform::Unknown) {
            option.error = "option " + Quoted(argument) + ": " + Platform::NoPlatformText(option.value);
            return option;
        }
        const std::string notHere = Platform::PlatformNotHereText(chosen);
        if (!notHere.empty()) {
            option.error = "option " + Quoted(argument) + ": " + notHere;
            return option;
        }
    }
    arguments.swap(left);
    return option;
}

std::string PlatformSettingProblem() {
    const char* value = std::getenv(Platform::kPlatformVariable);
    const Platform::DevicePlatform chosen = Platform::PlatformOfSetting(value);
    if (chosen == Platform::DevicePlatform::Unknown) {
        return std::string(Platform::kPlatformVariable) + " " + Platform::NoPlatformText(value);
    }
    const std::string notHere = Platform::PlatformNotHereText(chosen);
    return notHere.empty() ? std::string() : std::string(Platform::kPlatformVariable) + ": " + notHere;
}

std::string SystemPlatformName() {
    switch (Platform::PlatformOfSetting(std::getenv(Platform::kPlatformVariable))) {
    case Platform::DevicePlatform::Linux:
        return "linux";
    case Platform::DevicePlatform::Windows:
        return "windows";
    default:
        return std::string();
    }
}

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.size() > kMostArguments + 1) {
        return UsageError("too many arguments: " + std::to_string(arguments.size() - 1) +
                          " given, the component reads at most " + std::to_string(kMostArguments));
    }
    std::string tooLong; // the first argument the component would cut
    std::vector<std::string> built;
    for (const std::string& argument : arguments) {
        if (argument.size() > kLongestArgument && tooLong.empty()) {
            tooLong = "argument longer than " + std::to_string(kLongestArgument) +
                      " bytes: " + Quoted(argument.substr(0, 40) + "...");
        }
        built.push_back(built.empty() ? argument : AsTheComponentReadsIt(argument));
    }
    // A cut argument is refused whatever else the line holds, but a
    // discovery report name is refused at its own, lower limit.
    bool pathTooLong = false;
    CommandLine line = Parse(arguments, std::move(built), pathTooLong);
    if (!tooLong.empty() && !pathTooLong) {
        return UsageError(tooLong);
    }
    return line;
}

} // namespace Host
