// The sample machines kept as description files describe the machines their
// code builders make. VASK_WRITE_MACHINES=1 in the environment writes the
// files anew from the builders (read the diff before committing).
#include "platform/sim/default_machine.h"
#include "platform/sim/description/machine_writer.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/main_job_machine.h"
#include "platform/sim/sample_machines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

struct MachineFile {
    const char* name;
    std::function<std::shared_ptr<Machine>()> build;
    const char* file; // below the checkout
};

// One row per sample machine kept as a file.
const MachineFile kMachineFiles[] = {
    {"default", [] { return BuildDefaultMachine().machine; }, "platform/sim/machines/default.xml"},
    {"large", [] { return BuildLargeMachine(8); }, "platform/sim/machines/large.xml"},
};

bool Rewriting() {
    const char* flag = std::getenv("VASK_WRITE_MACHINES");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

TEST(MachineFiles, EachFileDescribesTheMachineItsBuilderMakes) {
    for (const MachineFile& row : kMachineFiles) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<Machine> built = row.build();
        const std::string path = std::string(VASK_SOURCE_DIR) + "/" + row.file;
        std::string error;
        if (Rewriting()) {
            std::string text;
            ASSERT_TRUE(WriteMachineXml(*built, text, error)) << error;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(out) << path;
            out << text;
        }
        std::shared_ptr<Machine> read = ReadMachineXmlFile(path, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->Describe(), built->Describe());
    }
}

// The library's default machine is the one the default file describes.
TEST(MachineFiles, TheLibraryRunsTheMachineOfTheDefaultFile) {
    std::string error;
    std::shared_ptr<Machine> file =
        ReadMachineXmlFile(std::string(VASK_SOURCE_DIR) + "/platform/sim/machines/default.xml", error);
    ASSERT_TRUE(file) << error;
    std::shared_ptr<Machine> library = MainJobMachine();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->Describe(), file->Describe());
    EXPECT_EQ(library->Describe(), BuildDefaultMachine().machine->Describe());
}

} // namespace
