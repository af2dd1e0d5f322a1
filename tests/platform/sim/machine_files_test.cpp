// The sample machines kept as description files describe the machines their
// code builders make. VASK_WRITE_MACHINES=1 in the environment writes the
// files anew from the builders (read the diff before committing).
#include "platform/sim/builders/controller_flash_machine.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/description/machine_writer.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/builders/main_job_machine.h"
#include "platform/sim/builders/sample_machines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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
    {"mixed", [] { return BuildMixedMachine(); }, "platform/sim/machines/mixed.xml"},
    {"plain", [] { return BuildPlainMachine(); }, "platform/sim/machines/plain.xml"},
    {"controller-flash", [] { return BuildControllerFlashMachine().machine; },
     "platform/sim/machines/controller-flash.xml"},
};

// Described while the test program is being loaded, as the library's load hook
// makes its machine: a builder must not lean on namespace-scope objects of
// other files, which may not be set up yet at that time (the objects of this
// file come first).
const std::string kDefaultDescribedAtLoad = BuildDefaultMachine().machine->Describe();
const std::string kLibraryDescribedAtLoad = [] {
    std::shared_ptr<Machine> machine = MainJobMachine();
    return machine ? machine->Describe() : std::string();
}();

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
        // Round trip: the machine read, written and read again, is the same
        // machine, and written it is the file's text.
        std::string written;
        ASSERT_TRUE(WriteMachineXml(*read, written, error)) << error;
        std::shared_ptr<Machine> again = ReadMachineXml(written, error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(again->Describe(), read->Describe());
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(written, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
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

TEST(MachineFiles, MachinesMadeWhileLoadingAreTheSame) {
    const std::string described = BuildDefaultMachine().machine->Describe();
    EXPECT_EQ(kDefaultDescribedAtLoad, described);
    EXPECT_EQ(kLibraryDescribedAtLoad, described);
}

} // namespace
