#include "tests/support/description_round_trip.h"

#include "platform/sim/description/machine_writer.h"
#include "platform/sim/machine_xml.h"

#include <gtest/gtest.h>

namespace SimTest {

using namespace Platform::Sim;

void ExpectWrittenBack(const std::string& text, const Machine& machine) {
    // The check's own reading is not checked again.
    static thread_local bool checking = false;
    if (checking) {
        return;
    }
    checking = true;
    std::string written, error;
    if (!WriteMachineXml(machine, written, error)) {
        ADD_FAILURE() << "a machine read from its description is not written: " << error << "\n" << text;
    } else if (std::shared_ptr<Machine> again = ReadMachineXml(written, error)) {
        EXPECT_EQ(again->Describe(), machine.Describe()) << "read from:\n" << text << "\nwritten:\n" << written;
        std::string twice;
        EXPECT_TRUE(WriteMachineXml(*again, twice, error)) << error;
        EXPECT_EQ(twice, written) << "read from:\n" << text;
    } else {
        ADD_FAILURE() << "a written machine does not read back: " << error << "\nread from:\n"
                      << text << "\nwritten:\n" << written;
    }
    checking = false;
}

namespace {

// Every description the tests read is checked as it is read, from the first
// test on (not the machines made while the program loads).
class WrittenBack : public ::testing::Environment {
public:
    void SetUp() override { SetDescriptionReadHook(ExpectWrittenBack); }
    void TearDown() override { SetDescriptionReadHook(nullptr); }
};

} // namespace

::testing::Environment* WriteBackEveryDescription() { return new WrittenBack; }

} // namespace SimTest
