// Every description a test reads, written back: the machine it made,
// written, read again and written again, is the same machine and the same
// text (platform/sim/description/machine_writer.h).
#pragma once

#include <string>

namespace testing {
class Environment;
}

namespace Platform {
namespace Sim {
class Machine;
}
} // namespace Platform

namespace SimTest {

// Adds a test failure naming the description where it does not write back.
void ExpectWrittenBack(const std::string& text, const Platform::Sim::Machine& machine);

// A test environment that checks so every description the suite reads
// (through SetDescriptionReadHook), for ::testing::AddGlobalTestEnvironment.
::testing::Environment* WriteBackEveryDescription();

} // namespace SimTest
