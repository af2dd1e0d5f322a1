/*
 * Turns one argument vector into a discovery-and-flash run and its result code. RunFlashEngine
 * first builds the device configuration and reads the package tags, then passes each option from
 * GetNextOption to HandleOption, which records it in the gbl variables and the shared log object.
 * Those settings have to be complete before the run starts, because RunDiscoveryAndFlash is called
 * without arguments. Help and command line errors return at once, with no run and no completion
 * line. An exception out of the run is turned into EngineResult::CriticalFailure.
 */
#include "component/enclosureflash/driver/flash_engine.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/driver/engine_help.h"
#include "component/enclosureflash/driver/option_parser.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/result_reporting.h"

#include <cstdlib>
#include <cstring>

// The -d length test uses the constant while the path is stored in an EngineText, so changing one
// without the other must stop the build.
static_assert(EngineText::Capacity() == kLongestDiscoveryPath,
              "the discovery option's limit is its report path field's room");

namespace {

// The "-x" extension option.
void HandleExtension(ComponentLog& log, const char* argument) {
    // The number follows the letter directly and is read with base 0, so -xd30 and -xd0x1e both
    // give 30.
    if (argument[0] == 'd') {
        gblFlashTimeout = static_cast<int32_t>(std::strtoul(argument + 1, nullptr, 0));
    } else if (argument[0] == '~') {
        PrintToVerboseLog(log, "Error Testing mode enabled: %.80s\n", argument + 1);
        // Base 16 here, unlike the timeout: -x~10 sets 16.
        gblForcedError = static_cast<int32_t>(std::strtoul(argument + 1, nullptr, 16));
        PrintToConsole(log, "0x%x\n", static_cast<unsigned>(gblForcedError));
    } else {
        PrintToVerboseLog(log, "Warning: Unknown extension option ignored: -x%s\n", argument);
    }
}

// Handles one option; answers -1 to go on, else the engine result to end with.
int32_t HandleOption(ComponentLog& log, int option, const OptionParserState& parser) {
    // An option without an argument leaves the pointer null; the empty text lets the cases below
    // measure and print it without a test of their own.
    const char* argument = parser.argument != nullptr ? parser.argument : "";
    switch (option) {
    case 'c': gblFlashing = 1; break;
    case 'd':
        // A report name the field cannot hold whole would be cut into
        // another file's name: refused like a missing argument.
        if (std::strlen(argument) > kLongestDiscoveryPath) {
            PrintToConsole(log, "%s: Command line error: parameter for option: -%c longer than %d characters\n",
                           kEngineBanner, 'd', static_cast<int>(kLongestDiscoveryPath));
            PrintToVerboseLog(log, "%s: Command line error: parameter for option: -%c longer than %d characters\n",
                              kEngineBanner, 'd', static_cast<int>(kLongestDiscoveryPath));
            return EngineResult::ConfigurationError;
        }
        gblDiscovery = 1;
        // Options take effect in the order they are read: -d after -c leaves flashing off, while
        // -c after -d turns it on again.
        gblFlashing = 0;
        log.silent = 1;
        gblDiscoveryPath = EngineText(argument);
        // Points into gblDiscoveryPath, so the assignment above has to come first and the path
        // must not be changed separately later.
        log.discoveryXmlPath = gblDiscoveryPath.c_str();
        break;
    case 'e': gblAllowReflash = 1; break;
    case 'f': gblForceFlashing = 1; break;
    case 'F': gblSkipBackplaneCheck = 1; break;
    case 'g': gblAllowDowngrade = 1; break;
    case 'h':
        for (const char* line : kEngineHelpLines) {
            PrintToConsole(log, "%s", line);
        }
        return EngineResult::Help;
    case 'i': PrintToConsole(log, "ROM Filename: %s\n", argument); break;
    case 'k': gblFirmwareType = EngineText(argument); break;
    case 'L': log.verbose = 1; break;
    case 'l':
        log.logPath = argument;
        PrintToConsole(log, "Logging to %s\n", argument);
        break;
    case 'm': PrintToConsole(log, "Parameter '%c' deprecated - ignoring\n", 'm'); break;
    case 'o':
        gblPukaSupport = 1;
        PrintToVerboseLog(log, "Looking for PUKA support\n");
        break;
    case 'q':
        gblFlashing = 0;
        log.silent = 1;
        break;
    case 's': log.silent = 1; break;
    case 't': AddTag(argument); break;
    case 'u': PrintToConsole(log, "Parameter '%c' XML file ignored (using defaults)\n", 'u'); break;
    case 'v': break; // accepted, not used
    case 'x': HandleExtension(log, argument); break;
    case 'z': gblZoneCheck = 1; break;
    case ':':
        PrintToConsole(log, "%s: Command line error: missing parameter for option: -%c\n",
                       kEngineBanner, parser.errorOption);
        PrintToVerboseLog(log, "%s: Command line error: missing parameter for option: -%c\n",
                          kEngineBanner, parser.errorOption);
        return EngineResult::ConfigurationError;
    case '?':
    default: PrintToVerboseLog(log, "%s: Warning: Unknown option ignored\n", kEngineBanner); break;
    }
    // No option value that ends the run may equal -1, since the caller's loop reads it as "go on".
    return -1;
}

bool helpShown = false;
DiscoveryRunFunction discoveryRunForTesting = nullptr;
bool flashingHeldOff = false;

} // namespace

bool EngineHelpWasShown() {
    return helpShown;
}

void SetDiscoveryRunForTesting(DiscoveryRunFunction run) {
    discoveryRunForTesting = run;
}

void HoldFlashingOff(bool on) {
    flashingHeldOff = on;
}

int32_t RunFlashEngine(int argumentCount, char** arguments) {
    // The log's files are opened afresh for every run and let go at its end.
    struct ReleaseLogFiles {
        // Being a local object, it also releases the files on the early returns for help and
        // command line errors.
        ReleaseLogFiles() { ReleaseComponentLogFiles(); }
        ~ReleaseLogFiles() { ReleaseComponentLogFiles(); }
    } releaseLogFiles;
    ComponentLog& log = GetComponentLog();
    DiscoveryInfo& configuration = GetDiscoveryInfo();
    if (argumentCount == 2) {
        PrintToVerboseLog(log, "\n no commandline argument passed \n");
    }
    configuration.createDeviceConfig();
    configuration.PrintDevices();
    readTagsFromComponentXML(configuration.GetComponentXmlName() + ".xml");
    // Set before the options are read so that -l can still replace it.
    log.logPath = kDefaultComponentLogPath;

    helpShown = false;
    OptionParserState parser;
    for (;;) {
        int option = GetNextOption(parser, argumentCount, arguments, kEngineLongOptions);
        if (option == -1) {
            break;
        }
        int32_t end = HandleOption(log, option, parser);
        if (end != -1) {
            // Every early end passes here, so a command line error leaves the flag false.
            helpShown = option == 'h';
            return end;
        }
    }
    // Has to follow the option loop, because a -c there would set gblFlashing to 1 again.
    if (flashingHeldOff) {
        gblFlashing = 0;
    }

    PrintToLog(log, "%s\n", kEngineSeparator);
    PrintToLog(log, "%s\n", kEngineSeparator);
    int32_t result;
    try {
        result = discoveryRunForTesting != nullptr ? discoveryRunForTesting() : RunDiscoveryAndFlash();
        // Reached only when the run returned normally; after an exception the flag keeps its
        // earlier value.
        gblDiscoveryWritten = 1;
    } catch (...) {
        PrintToVerboseLog(log, "The program has detected a serious error and must exit.\n");
        result = EngineResult::CriticalFailure;
    }
    PrintToVerboseLog(log, "%s: Completed with return code %d: %s\n", kEngineBanner, result,
                      TimeStamp());
    PrintToLog(log, "%s\n", kEngineSeparator);
    return result;
}
