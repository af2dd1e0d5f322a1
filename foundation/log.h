// The library's debug log.
//
// One process-wide list of (level mask, stream) registrations. A message
// carries a level mask and goes to every registered stream whose mask shares
// a bit with it, as one line: "[" date and time "] " text "\n". With nothing
// registered every call returns at once without formatting.
//
// Callers make an empty Log on the stack; all state is process-wide. Any
// thread may log: whole messages are serialised by the log's own mutex, which
// is a leaf lock (no other library lock is taken while it is held).
#pragma once

#include "foundation/output_stream.h"
#include "foundation/shared_ptr.h"

#include <cstdint>

namespace Common {

class Log {
public:
    // Registers a stream for the given level mask, after those registered
    // before. The log keeps its own share of the stream until the process
    // ends; there is no removal.
    void AddStream(int mask, Common::shared_ptr<Common::OutputStream> stream);

    // True when at least one stream is registered.
    bool IsOn() const;

    // Printf with level mask 1.
    void Print(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

    // Formats into a 2,048-byte buffer (a longer message is cut to 2,047
    // characters) and writes it as one time-stamped line.
    void Printf(int mask, const char* format, ...) __attribute__((format(gnu_printf, 3, 4)));

    // Writes a header line, a rule and rows of 16 bytes (offset, hex bytes,
    // printable characters), each as its own time-stamped line.
    void HexDump(int mask, const unsigned char* data, int32_t count);

    // Writes one message: "[" time "] " when timeStamp, the text, and "\n"
    // when newline, each piece as a separate write to each matching stream.
    void Write(int mask, const char* text, bool timeStamp, bool newline);
};

} // namespace Common
