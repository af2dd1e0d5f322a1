// The process command line the Windows way: one wide text, split into
// arguments by the OS rules.
//
// On this platform the text is built from the process's own arguments, each
// quoted as the splitter reads it back, so that splitting gives exactly the
// arguments the process was started with. Tests may replace the text and
// make the splitter fail.
#pragma once

#include "platform/os/wide_text.h"

#include <string>
#include <vector>

namespace Platform {

// The command line of the process: the override when one is set, else the
// process's own arguments joined by QuoteCommandLineArguments. The text stays
// valid until the override changes.
const WCHAR* GetCommandLineW();

// Splits a command line by the OS rules. The first argument, the program,
// runs to the next blank or tab, or, when it starts with a quote, to the next
// quote. In the others, blanks and tabs separate outside quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or
// closes quoting; 2n+1 backslashes before a quote give n backslashes and a
// literal quote; inside quotes a doubled quote is a literal quote; other
// backslashes are literal. An empty line gives the program's path alone.
// Answers one block (freed with LocalFree) holding the pointer array and the
// texts, and the count; null with ERROR_INVALID_PARAMETER for a null count,
// or with ERROR_NOT_ENOUGH_MEMORY while the failure switch is on.
WCHAR** CommandLineToArgvW(const WCHAR* commandLine, int* argumentCount);

// The block is freed with LocalFree (platform/os/security.h), which hands
// blocks it did not allocate itself to this: true when the block was one of
// CommandLineToArgvW's and is now freed.
bool ReleaseArgumentBlock(void* block);

// Quotes each argument when it is empty or holds a blank, tab or quote, so
// that CommandLineToArgvW gives it back unchanged, and joins them with blanks.
std::u16string QuoteCommandLineArguments(const std::vector<std::u16string>& arguments);
// One argument (not the program) quoted so that the splitter reads it back.
std::u16string QuoteCommandLineArgument(const std::u16string& argument);

// FOR TESTS: replaces the command line (ClearCommandLineOverride returns to
// the process's own), and switches the splitter's failure on or off.
void SetCommandLineOverride(const std::u16string& commandLine);
void ClearCommandLineOverride();
void SetCommandLineToArgvFailure(bool fail);

} // namespace Platform
