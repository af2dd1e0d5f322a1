/*
 * Holds the process's command line and turns it into arguments and back. Quoting and splitting
 * mirror each other, so a change to the escapes on one side needs the same change on the other.
 * The override, the cached own line, the failure switch and the set of live argument blocks share
 * one state under one lock. A block made by the splitter stays in that set until it is released.
 */
#include "platform/process/command_line.h"

#include "platform/process/command_line_os.h"

#include "platform/process/process.h"
#include "platform/types.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace Platform {

namespace {

struct CommandLineState {
    std::mutex lock;
    bool overridden = false;
    bool failSplit = false;
    std::u16string own;
    // A separate flag, so that an own line that came back empty is not read again.
    bool ownRead = false;
    std::u16string current;
    std::set<void*> blocks; // answered by CommandLineToArgvW, not yet freed
};

CommandLineState& State() {
    static CommandLineState state;
    return state;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The arguments of a command line by the rules of CommandLineToArgvW.
std::vector<std::u16string> Split(const std::u16string& line) {
    std::vector<std::u16string> arguments;
    size_t i = 0;
    // The program: to the closing quote or to the first blank.
    std::u16string program;
    if (i < line.size() && line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"') {
            program += line[i++];
        }
        if (i < line.size()) {
            ++i;
        }
    } else {
        while (i < line.size() && !IsBlank(line[i])) {
            program += line[i++];
        }
    }
    arguments.push_back(program);
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::u16string argument;
        bool quoted = false;
        // Quotes may open and close in the middle of an argument: a" "b is the one argument a b.
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] == u'\\') {
                size_t count = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    argument.append(count / 2, u'\\');
                    // With 3 backslashes one is kept and the quote is literal; with 2 one is kept
                    // and the quote stays unread, so the next turn takes it as opening or closing.
                    if (count % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument.append(count, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                // The argument stays quoted after a doubled quote: "a""b" reads as a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += line[i++];
        }
        // Added even when empty, so a bare "" counts as an argument.
        arguments.push_back(argument);
    }
    return arguments;
}

} // namespace

std::u16string QuoteCommandLineArgument(const std::u16string& argument) {
    bool needs = argument.empty();
    for (char16_t c : argument) {
        if (IsBlank(c) || c == u'"') {
            needs = true;
        }
    }
    if (!needs) {
        return argument;
    }
    std::u16string quoted = u"\"";
    // The run of backslashes is held back, because how it is written depends on whether a quote
    // follows it.
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Doubled plus one: a\"b has one backslash before its quote and gets three, which the
        // splitter halves to one and a literal quote.
        if (c == u'"') {
            quoted.append(backslashes * 2 + 1, u'\\');
        } else {
            quoted.append(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

std::u16string QuoteCommandLineArguments(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += u' ';
        }
        if (i == 0) {
            // The program is read to the closing quote, without escapes.
            bool needs = arguments[0].empty();
            for (char16_t c : arguments[0]) {
                needs = needs || IsBlank(c);
            }
            line += needs ? u"\"" + arguments[0] + u"\"" : arguments[0];
        } else {
            line += QuoteCommandLineArgument(arguments[i]);
        }
    }
    return line;
}

const WCHAR* GetCommandLineW() {
    CommandLineState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.overridden) {
        return state.current.c_str();
    }
    // The own line is read once and then left unchanged, so pointers to it stay valid through
    // later overrides.
    if (!state.ownRead) {
        state.own = OwnCommandLine();
        state.ownRead = true;
    }
    return state.own.c_str();
}

WCHAR** CommandLineToArgvW(const WCHAR* commandLine, int* argumentCount) {
    {
        // The lock is held for the check alone; it is not recursive and is taken again below. The
        // switch is tested first, so it decides the error even for a null count.
        std::lock_guard<std::mutex> guard(State().lock);
        if (State().failSplit) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    if (argumentCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string line = WideFrom(commandLine);
    std::vector<std::u16string> arguments;
    if (line.empty()) {
        arguments.push_back(WidenText(GetModuleFileNameA()));
    } else {
        arguments = Split(line);
    }
    // One block: the pointer array (with a closing null), then the texts.
    size_t units = 0;
    for (const std::u16string& argument : arguments) {
        units += argument.size() + 1;
    }
    // The pointers come first, where malloc's alignment suits them. For the arguments a and b c
    // with 8-byte pointers, 24 bytes of pointers precede 6 units of text, the second text starting
    // 2 units in.
    size_t pointerBytes = (arguments.size() + 1) * sizeof(WCHAR*);
    char* block = static_cast<char*>(std::malloc(pointerBytes + units * sizeof(WCHAR)));
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    WCHAR** pointers = reinterpret_cast<WCHAR**>(block);
    WCHAR* text = reinterpret_cast<WCHAR*>(block + pointerBytes);
    for (size_t i = 0; i < arguments.size(); ++i) {
        pointers[i] = text;
        std::memcpy(text, arguments[i].data(), arguments[i].size() * sizeof(WCHAR));
        text[arguments[i].size()] = 0;
        text += arguments[i].size() + 1;
    }
    pointers[arguments.size()] = nullptr;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().blocks.insert(block);
    }
    *argumentCount = static_cast<int>(arguments.size());
    return pointers;
}

bool ReleaseArgumentBlock(void* block) {
    {
        std::lock_guard<std::mutex> guard(State().lock);
        // Taken out of the set before it is freed: once freed, another thread's split may get the
        // same address and record it as its own. A second release of one block finds nothing and
        // gives false.
        if (State().blocks.erase(block) == 0) {
            return false;
        }
    }
    std::free(block);
    return true;
}

void SetCommandLineOverride(const std::u16string& commandLine) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().overridden = true;
    // Pointers handed out for an earlier override may dangle from here on.
    State().current = commandLine;
}

void ClearCommandLineOverride() {
    std::lock_guard<std::mutex> guard(State().lock);
    // The flag decides, not the text, so an empty override still counts as one until it is cleared
    // here.
    State().overridden = false;
    State().current.clear();
}

void SetCommandLineToArgvFailure(bool fail) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().failSplit = fail;
}

} // namespace Platform
