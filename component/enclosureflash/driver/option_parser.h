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

// FOR TESTS ONLY: forgets the process-wide state (the environment is read
// again at the next use).
void ResetOptionParserForTesting();
