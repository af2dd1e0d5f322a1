// What every fuzz target shares: how a target is declared, how it states an
// expectation, and the scratch folder it reads its files from.
//
// A target is written once:
//
//     VASK_FUZZ_TARGET(config_xml) { ...; return 0; }
//
// Built for libFuzzer (VASK_FUZZ_LIBFUZZER defined, one target per
// executable) the body becomes LLVMFuzzerTestOneInput. Built without it (the
// replay suite, g++, every target in one executable) the body registers
// under its name, so the suite can run each saved input through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VaskFuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    Entry entry;
};

// Every target compiled into this executable, in registration order.
std::vector<Target>& Targets();

struct Registration {
    Registration(const char* name, Entry entry);
};

// Ends the process with the message when the condition fails: libFuzzer
// saves the input as a reproducer, the replay suite reports the file.
void Expect(bool condition, const char* what);

// A folder of its own made at the first call and removed at exit; it is the
// current directory and its sub-folder "sandbox" stands for the drives
// ("C:\x" is <scratch>/sandbox/c/x). Answers the folder.
const std::string& Scratch();

// Writes the bytes to a file below the scratch folder ("sandbox/c/a.inf").
void WriteScratchFile(const std::string& relativePath, const uint8_t* data, size_t size);

// Splits the bytes at every `separator` (at most `limit` pieces; the rest
// stays in the last one).
std::vector<std::string> Split(const uint8_t* data, size_t size, char separator, size_t limit);

} // namespace VaskFuzz

#ifdef VASK_FUZZ_LIBFUZZER
#define VASK_FUZZ_TARGET(name)                                                                     \
    static int VaskFuzzEntry_##name(const uint8_t* data, size_t size);                             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                      \
        return VaskFuzzEntry_##name(data, size);                                                   \
    }                                                                                              \
    static int VaskFuzzEntry_##name(const uint8_t* data, size_t size)
#else
#define VASK_FUZZ_TARGET(name)                                                                     \
    static int VaskFuzzEntry_##name(const uint8_t* data, size_t size);                             \
    static const ::VaskFuzz::Registration vaskFuzzRegistration_##name(#name, &VaskFuzzEntry_##name); \
    static int VaskFuzzEntry_##name(const uint8_t* data, size_t size)
#endif
