/*
 * Reads an argument vector one option per call, in the manner of getopt_long_only. The caller's
 * OptionParserState holds the index, the argument and the offending option, while
 * ParserProcessState holds the position inside a bundle and the range of skipped non-options, and
 * is shared by the whole process. GetNextOption first moves past non-options, then tries the
 * element as a long name through MatchLongOption and falls back to short letters. Because the
 * shared state outlives a run, a new run clamps it to its own index, and IsOneEngineOption saves
 * and restores it around its trial parse.
 */
#include "component/enclosureflash/driver/option_parser.h"

#include "platform/process/environment.h"

#include <cstring>
#include <string>

// A colon after a letter means that the letter takes an argument: k does, q does not.
const char kEngineOptionString[] = ":cd:Ffeghi:k:Ll:moqst:u:v:x:z";

// Each entry gives name, argument need, flag and result, where the result is the matching short
// letter, so HandleOption needs one case for both forms. The null name ends the search loops.
const LongOption kEngineLongOptions[] = {
    {"silent", 0, nullptr, 's'},   {"discover", 1, nullptr, 'd'}, {"query", 0, nullptr, 'q'},
    {"force", 0, nullptr, 'f'},    {"downgrade", 0, nullptr, 'g'}, {"reflash", 0, nullptr, 'e'},
    {"logfile", 1, nullptr, 'l'},  {"verbose", 0, nullptr, 'L'},  {"zoneflash", 0, nullptr, 'z'},
    {"help", 0, nullptr, 'h'},     {"image", 1, nullptr, 'i'},    {"version", 1, nullptr, 'v'},
    {"tag", 1, nullptr, 't'},      {nullptr, 0, nullptr, 0},
};

namespace {

enum class Ordering { RequireOrder, Permute };

// What lives on from one engine run to the next.
struct ParserProcessState {
    bool initialised = false;
    Ordering ordering = Ordering::Permute;
    // Null or at a terminator when the next call should start a new element.
    const char* next = nullptr; // position inside the current element
    // Half-open range [firstNonOption, lastNonOption) of non-options already skipped; equal values
    // mean none.
    int firstNonOption = 1;
    int lastNonOption = 1;
};

ParserProcessState& Process() {
    static ParserProcessState state;
    return state;
}

// Must differ from -1, from 0 and from every option character, which are real answers.
constexpr int kReadAsShortOptions = -2;

// A slash counts like a dash, so a word such as /q is an option, not an operand.
bool IsPrefix(char c) { return c == '-' || c == '/'; }

bool IsNonOption(const char* element) {
    // An empty element and a lone prefix character both count as non-options.
    return !IsPrefix(element[0]) || element[1] == '\0';
}

bool IsEndMarker(const char* element) {
    return std::strcmp(element, "--") == 0 || std::strcmp(element, "//") == 0;
}

// Moves the skipped non-options [first, last) behind the options [last, index).
void Exchange(char** arguments, ParserProcessState& process, int index) {
    int bottom = process.firstNonOption;
    int middle = process.lastNonOption;
    int top = index;
    // Each pass swaps the shorter block into its final place, so no buffer is needed. With a b x y
    // z at 1 to 5, bottom 1, middle 3 and top 6, the order becomes y z x a b, then x z y a b, then
    // x y z a b.
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int length = middle - bottom;
            for (int i = 0; i < length; ++i) {
                char* swap = arguments[bottom + i];
                arguments[bottom + i] = arguments[top - length + i];
                arguments[top - length + i] = swap;
            }
            top -= length;
        } else {
            int length = top - middle;
            for (int i = 0; i < length; ++i) {
                char* swap = arguments[bottom + i];
                arguments[bottom + i] = arguments[middle + i];
                arguments[middle + i] = swap;
            }
            bottom += length;
        }
    }
    // The range slides up by the number of options moved ahead of it: in the example from [1,3) to
    // [4,6).
    process.firstNonOption += index - process.lastNonOption;
    process.lastNonOption = index;
}

// Matches the name at `process.next` against the long options. Answers the
// result, or kReadAsShortOptions when a single-prefix element should be read
// as short options.
int MatchLongOption(OptionParserState& state, int argumentCount, char** arguments,
                    const LongOption* longOptions, bool doubled, ParserProcessState& process) {
    const char* name = process.next;
    const char* nameEnd = name;
    while (*nameEnd != '\0' && *nameEnd != '=') {
        ++nameEnd;
    }
    size_t nameLength = static_cast<size_t>(nameEnd - name);
    const LongOption* found = nullptr;
    // A full name wins before abbreviations are considered.
    for (const LongOption* option = longOptions; option->name != nullptr; ++option) {
        if (std::strncmp(option->name, name, nameLength) == 0 &&
            std::strlen(option->name) == nameLength) {
            found = option;
            break;
        }
    }
    if (found == nullptr) {
        // An abbreviation must fit one name only: -verb means verbose, but -ver also fits version
        // and is refused.
        bool ambiguous = false;
        for (const LongOption* option = longOptions; option->name != nullptr; ++option) {
            if (std::strncmp(option->name, name, nameLength) == 0) {
                if (found == nullptr) {
                    found = option;
                } else {
                    ambiguous = true; // long-only: any second prefix match
                }
            }
        }
        if (ambiguous) {
            process.next = nullptr;
            ++state.index;
            state.errorOption = 0;
            return '?';
        }
    }
    if (found == nullptr) {
        if (doubled || std::strchr(kEngineOptionString, *name) == nullptr) {
            process.next = nullptr;
            ++state.index;
            state.errorOption = 0;
            return '?';
        }
        // Index and position stay untouched, so the caller can read the same element again, as
        // with -kAB.
        return kReadAsShortOptions;
    }
    // Advanced before the argument is fetched, so the index already names the following element.
    ++state.index;
    process.next = nullptr;
    if (*nameEnd == '=') {
        if (found->hasArgument != 0) {
            state.argument = nameEnd + 1;
        } else {
            state.errorOption = found->result;
            return '?';
        }
    } else if (found->hasArgument == 1) {
        if (state.index < argumentCount) {
            // Taken whatever it looks like: --logfile -q makes "-q" the log path.
            state.argument = arguments[state.index++];
        } else {
            state.errorOption = found->result;
            return ':';
        }
    }
    if (found->flag != nullptr) {
        *found->flag = found->result;
        return 0;
    }
    return found->result;
}

} // namespace

int GetNextOption(OptionParserState& state, int argumentCount, char** arguments,
                  const LongOption* longOptions) {
    ParserProcessState& process = Process();
    if (argumentCount < 1) {
        return -1;
    }
    state.argument = nullptr;
    if (state.index >= argumentCount && process.next != nullptr) {
        // The element an earlier run stopped inside lies beyond this vector:
        // nothing is left to read.
        process.next = nullptr;
    }
    // Later tests compare the index with the count for equality, so a larger one would read past
    // the vector.
    if (state.index > argumentCount) {
        state.index = argumentCount;
    }
    if (state.index == 0 || !process.initialised) {
        if (state.index == 0) {
            state.index = 1;
        }
        process.firstNonOption = process.lastNonOption = state.index;
        process.next = nullptr;
        // The variable is looked up only at this set-up; when present, the first non-option ends
        // the options.
        process.ordering = Platform::GetEnvironmentText("POSIXLY_CORRECT") != nullptr
                               ? Ordering::RequireOrder
                               : Ordering::Permute;
        process.initialised = true;
    }

    if (process.next == nullptr || *process.next == '\0') {
        // A range left by an earlier run may lie beyond this run's index.
        if (process.lastNonOption > state.index) {
            process.lastNonOption = state.index;
        }
        if (process.firstNonOption > state.index) {
            process.firstNonOption = state.index;
        }
        if (process.ordering == Ordering::Permute) {
            // For "prog a -q b", the second call finds a skipped at 1 and -q read at 2, and
            // reorders to "prog -q a b". It then skips b and ends with the index at 2, the first
            // non-option.
            if (process.firstNonOption != process.lastNonOption &&
                process.lastNonOption != state.index) {
                Exchange(arguments, process, state.index);
            } else if (process.lastNonOption != state.index) {
                process.firstNonOption = state.index;
            }
            while (state.index < argumentCount && IsNonOption(arguments[state.index])) {
                ++state.index;
            }
            process.lastNonOption = state.index;
        }
        if (state.index != argumentCount && IsEndMarker(arguments[state.index])) {
            ++state.index;
            if (process.firstNonOption != process.lastNonOption &&
                process.lastNonOption != state.index) {
                Exchange(arguments, process, state.index);
            } else if (process.firstNonOption == process.lastNonOption) {
                process.firstNonOption = state.index;
            }
            // Everything behind the marker counts as non-option, even words with a prefix.
            process.lastNonOption = argumentCount;
            state.index = argumentCount;
        }
        if (state.index == argumentCount) {
            if (process.firstNonOption != process.lastNonOption) {
                state.index = process.firstNonOption;
            }
            return -1;
        }
        if (IsNonOption(arguments[state.index])) {
            return -1; // in order: the first non-option ends the options
        }

        const char* element = arguments[state.index];
        bool doubled = IsPrefix(element[1]);
        process.next = element + (doubled ? 2 : 1);
        // A single known letter skips the long names, so -q is the short option; -qu abbreviates
        // query, and -r, which is no short letter, abbreviates reflash.
        if (longOptions != nullptr &&
            (doubled || element[2] != '\0' || std::strchr(kEngineOptionString, element[1]) == nullptr)) {
            int result = MatchLongOption(state, argumentCount, arguments, longOptions, doubled, process);
            if (result != kReadAsShortOptions) {
                return result;
            }
            process.next = element + 1;
        }
    }

    // Short options.
    char c = *process.next++;
    const char* known = std::strchr(kEngineOptionString, c);
    // The index moves on only after a bundle's last letter: -qs answers q, then s, from one
    // element.
    if (*process.next == '\0') {
        ++state.index;
    }
    // The colon occurs in the option string as a mark, so finding it there does not make it an
    // option.
    if (known == nullptr || c == ':' || c == ';') {
        state.errorOption = static_cast<unsigned char>(c);
        return '?';
    }
    if (known[1] == ':') {
        // -kAB takes AB from the same element; -k AB takes the next one, to which the index has
        // already moved.
        if (*process.next != '\0') {
            state.argument = process.next;
            ++state.index;
        } else if (state.index == argumentCount) {
            state.errorOption = static_cast<unsigned char>(c);
            c = ':';
        } else {
            state.argument = arguments[state.index++];
        }
        process.next = nullptr;
    }
    return static_cast<unsigned char>(c);
}

// The trial vector ends after the word, so an option that needs an argument answers ':'. Thus -q
// and -k give true, while -kAB (argument inside), -qs (two options) and abc (no option) give
// false.
bool IsOneEngineOption(const char* word) {
    const ParserProcessState saved = Process();
    ParserProcessState fresh;
    if (saved.initialised) {
        fresh.initialised = true;
        fresh.ordering = saved.ordering;
    }
    Process() = fresh;
    std::string program;
    std::string element(word);
    char* elements[] = {&program[0], &element[0]};
    OptionParserState state;
    const int result = GetNextOption(state, 2, elements, kEngineLongOptions);
    // One answer that used the whole word, with no argument taken from it
    // (a missing argument still names an option).
    const bool one = result != -1 && result != '?' && state.index == 2 &&
                     (result == ':' || state.argument == nullptr);
    // Must happen before returning: the shared position may point into the local copy of the word,
    // and a parse in progress needs its own back.
    Process() = saved;
    return one;
}

const char* OptionParserPosition() {
    // Null after a long option or a short one with an argument; after a bundle's last letter it
    // points at the terminator.
    return Process().next;
}

void ResetOptionParserForTesting() {
    // Also clears the initialised mark, so the next parse looks up POSIXLY_CORRECT again.
    Process() = ParserProcessState();
}
