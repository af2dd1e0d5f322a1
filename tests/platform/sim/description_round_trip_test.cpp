// Every description the project ships, read, written and read again, is the
// same machine and written again the same text: the sample machines, the
// processor the real-kernel test serves to its guest and the fuzz corpus's
// machines (those that read; the corpus holds refused ones too). The descriptions the tests write are checked as they are read
// (description_round_trip.cpp).
#include "tests/support/description_round_trip.h"

#include "platform/sim/machine_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Platform::Sim;

std::vector<std::string> XmlFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VASK_SOURCE_DIR) + "/" + folder)) {
        if (entry.path().extension() == ".xml") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DescriptionRoundTrip, EveryShippedDescriptionWritesBackAsItself) {
    size_t read = 0;
    for (const char* folder :
         {"platform/sim/machines", "tests/real_kernel", "fuzz/corpus/machine_xml"}) {
        for (const std::string& path : XmlFilesIn(folder)) {
            SCOPED_TRACE(path);
            std::string error;
            std::shared_ptr<Machine> machine = ReadMachineXmlFile(path, error);
            if (std::string(folder) != "fuzz/corpus/machine_xml") {
                ASSERT_TRUE(machine) << error;
            }
            if (machine) {
                std::ifstream in(path, std::ios::binary);
                SimTest::ExpectWrittenBack(std::string(std::istreambuf_iterator<char>(in), {}), *machine);
                ++read;
            }
        }
    }
    // The five sample machines, the real-kernel test's processor and the
    // corpus's readable ones.
    EXPECT_GE(read, 9u);
}

} // namespace
