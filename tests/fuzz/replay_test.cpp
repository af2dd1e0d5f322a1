// Every seed of fuzz/corpus/<target>/ and every saved reproducer of
// fuzz/reproducers/<target>/ run through its target's entry, so that a fault
// the fuzzer once found stays fixed without fuzzing. A failed expectation
// ends the process; the file being replayed is printed first.
#include "fuzz/fuzz_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzFolder = VASK_FUZZ_DIR;

// A missing folder gives an empty list instead of an exception, which lets a target have no
// reproducers folder. Subfolders are neither listed nor entered.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ignored;
    if (fs::is_directory(folder, ignored)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    // directory_iterator promises no order, so sorting keeps the replay sequence the same from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const VaskFuzz::Target& target : VaskFuzz::Targets()) {
        names.push_back(target.name);
    }
    return names;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, SeedsAndReproducersRunClean) {
    const VaskFuzz::Target* target = nullptr;
    for (const VaskFuzz::Target& candidate : VaskFuzz::Targets()) {
        if (GetParam() == candidate.name) {
            target = &candidate;
        }
    }
    // ASSERT leaves the test here, before a null target could be dereferenced in the loop.
    ASSERT_NE(target, nullptr);
    std::vector<fs::path> seeds = FilesIn(kFuzzFolder / "corpus" / GetParam());
    EXPECT_FALSE(seeds.empty()) << "every target has seeds";
    std::vector<fs::path> files = seeds;
    std::vector<fs::path> reproducers = FilesIn(kFuzzFolder / "reproducers" / GetParam());
    files.insert(files.end(), reproducers.begin(), reproducers.end());
    for (const fs::path& file : files) {
        std::fprintf(stderr, "replaying %s\n", file.string().c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static const uint8_t kNothing = 0; // libFuzzer never hands out a null pointer
        // data() of an empty vector may be null, so an empty file is passed as the address of a
        // real byte with size 0. A non-zero return ends this target's replay, and its later files
        // are not run.
        ASSERT_EQ(0, target->entry(bytes.empty() ? &kNothing : bytes.data(), bytes.size())) << file;
    }
}

// The target's name becomes the test's suffix, so gtest needs it to be unique and made of ASCII
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(FuzzReplayFolders, EveryCorpusAndReproducerFolderHasATarget) {
    std::vector<std::string> names = TargetNames();
    std::set<std::string> known(names.begin(), names.end());
    // The set drops duplicates: three names with one repeated would give 2 against 3.
    EXPECT_EQ(known.size(), names.size()) << "target names are unique";
    for (const char* kind : {"corpus", "reproducers"}) {
        std::error_code ignored;
        if (!fs::is_directory(kFuzzFolder / kind, ignored)) {
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(kFuzzFolder / kind)) {
            // Replay looks folders up by target name, so one left behind by a renamed target would
            // silently go unread. Loose files directly under corpus or reproducers fail here too,
            // because entries are not filtered by type.
            EXPECT_TRUE(known.count(entry.path().filename().string()) == 1)
                << kind << "/" << entry.path().filename().string() << " names no target";
        }
    }
}

} // namespace
