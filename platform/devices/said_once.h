// The lines a system back end says on standard error about what it finds
// (a host it reaches, a device it skips, a listing that failed): each once
// per process, so a run that lists again and again says each once.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// Each line that was not said before, as "vaskflash: <line>".
void SayOnce(const std::vector<std::string>& lines);

// FOR TESTS: forgets the lines said so far, so that each is said again.
void ForgetSaidLinesForTesting();

} // namespace Platform
