// Every description a test reads, written back: the machine it made,
// written, read again and written again, is the same machine and the same
// text (platform/sim/description/machine_writer.h).
#pragma once

#include <string>

namespace Platform {
namespace Sim {
class Machine;
}
} // namespace Platform

namespace SimTest {

// Adds a test failure naming the description where it does not write back.
void ExpectWrittenBack(const std::string& text, const Platform::Sim::Machine& machine);

} // namespace SimTest
