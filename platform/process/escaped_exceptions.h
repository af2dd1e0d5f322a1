// Exceptions that would leave a piece of work where nothing above can catch
// them: a thread's body, the library's load and unload (static constructors
// and destructors), an export called by another program. Any of these ends
// the process through std::terminate, whatever the work had reported. Such
// places catch everything and say so on standard error instead, through
// these two calls, which allocate nothing: the exception may well be an
// allocation failure.
#pragma once

#include <initializer_list>

namespace Platform {

// The text of the exception being handled: its what(), or a fixed text for
// one that is no std::exception. Only inside a catch block.
const char* CurrentExceptionText();

// Writes the pieces to standard error as one line (they should end with
// "\n"), cut at 1 KiB, with one write and no allocation.
void WriteToStandardError(std::initializer_list<const char*> pieces);

} // namespace Platform
