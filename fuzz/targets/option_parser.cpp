// The option parser over two engine runs sharing its process-wide state: the
// input is the first run's elements, a 0x01 byte, the second run's, each
// split at NUL. Every argument handed out lies inside an element text of one
// of the runs, every result is one the engine knows, and the index stays
// inside the vector.
#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/driver/option_parser.h"
#include "platform/process/environment.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

struct Run {
    std::vector<std::string> texts;
    std::vector<char*> pointers; // exactly the elements, nothing after them
};

bool Inside(const std::list<Run>& runs, const char* argument) {
    for (const Run& run : runs) {
        for (const std::string& text : run.texts) {
            if (argument >= text.data() && argument <= text.data() + text.size()) {
                return true;
            }
        }
    }
    return false;
}

bool KnownResult(int result) {
    if (result == -1 || result == ':' || result == '?') {
        return true;
    }
    return result > 0 && result < 256 && result != ':' &&
           std::strchr(kEngineOptionString, result) != nullptr;
}

} // namespace

VASK_FUZZ_TARGET(option_parser) {
    Platform::UnsetEnvironmentText("POSIXLY_CORRECT");
    ResetOptionParserForTesting();
    std::vector<std::string> halves = VaskFuzz::Split(data, size, '\x01', 2);
    std::list<Run> runs; // the texts outlive both runs, as the component keeps them
    for (const std::string& half : halves) {
        Run& run = runs.emplace_back();
        run.texts.push_back("prog");
        std::vector<std::string> elements =
            VaskFuzz::Split(reinterpret_cast<const uint8_t*>(half.data()), half.size(), '\0', 64);
        if (!half.empty()) {
            run.texts.insert(run.texts.end(), elements.begin(), elements.end());
        }
        for (std::string& text : run.texts) {
            run.pointers.push_back(&text[0]);
        }
        const int count = static_cast<int>(run.pointers.size());
        // A run may go on inside an element of the run before.
        size_t characters = 0;
        for (const Run& earlier : runs) {
            for (const std::string& text : earlier.texts) {
                characters += text.size();
            }
        }
        OptionParserState state;
        int calls = 0;
        for (;;) {
            int result = GetNextOption(state, count, run.pointers.data(), kEngineLongOptions);
            VaskFuzz::Expect(KnownResult(result), "every result is one the engine handles");
            VaskFuzz::Expect(state.index >= 1 && state.index <= count,
                             "the index stays inside the vector");
            if (result == -1) {
                break;
            }
            VaskFuzz::Expect(state.argument == nullptr || Inside(runs, state.argument),
                             "an argument lies inside an element text");
            VaskFuzz::Expect(++calls <= static_cast<int>(characters) + count + 8,
                             "each call moves the parser on");
            if (result == ':' || (result == 'h')) {
                break; // the engine ends its run here
            }
        }
    }
    ResetOptionParserForTesting();
    return 0;
}
