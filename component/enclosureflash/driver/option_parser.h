// The engine's command-line parser: long options in their long-only form
// (one prefix may name a long option), with "/" and "//" as prefixes beside
// "-" and "--", unique prefixes of long names, "=" or the next element as a
// long option's argument, and non-option elements moved behind the options
// unless "POSIXLY_CORRECT" is set in the environment (read once per process).
//
// Its position inside an element and the range of skipped non-options are
// process-wide and never reset: a later run continues inside the element an
// earlier run stopped in, so the argument texts handed to the parser must
// outlive every later call.
#pragma once

#include <cstddef>

// One long option: name, argument kind (0 none, 1 required), a flag that is
// always null here, and the result character.
struct LongOption {
    const char* name;
    int hasArgument;
    int* flag;
    int result;
};

// One engine run's parser state.
struct OptionParserState {
    const char* argument = nullptr; // the current option's argument
    int index = 1;                  // the next element to look at
    int reportErrors = 0;           // always 0: the parser prints nothing
    int errorOption = 0;            // the option of the last ':' or '?'
};

// ":cd:Ffeghi:k:Ll:moqst:u:v:x:z"
extern const char kEngineOptionString[];
// The thirteen long options, closed by an all-empty entry.
extern const LongOption kEngineLongOptions[];

// The next option's result character; ':' for a missing argument, '?' for an
// unknown, ambiguous or malformed option, -1 when no option is left. May
// reorder the pointers of the vector.
int GetNextOption(OptionParserState& state, int argumentCount, char** arguments,
                  const LongOption* longOptions);

// The longest argument of the discovery option ("-d <file>") the engine
// holds whole: its report path field keeps 255 characters. The engine
// refuses a longer one as an option error rather than cut the name.
constexpr std::size_t kLongestDiscoveryPath = 255;

// Whether the word, standing alone as the only element of a command line, is
// read by the parser as exactly one option and nothing more: "/s", "-q",
// "--silent", "//disc", "-d" (its argument missing). A word the parser reads
// otherwise is not: a letter with its argument inside the word ("/tmp/x.xml"
// is "-t" with "mp/x.xml"), several letters ("/sq"), an unknown or ambiguous
// name, a non-option ("out.xml", "C:\\r.xml"). The process-wide state is
// left as it was.
bool IsOneEngineOption(const char* word);

// Where the parser stands inside an element of an earlier run's vector (the
// text a later run continues in), null when it stands in none. An argument
// text it does not point into is no longer needed by any later run.
const char* OptionParserPosition();

// FOR TESTS ONLY: forgets the process-wide state (the environment is read
// again at the next use).
void ResetOptionParserForTesting();
