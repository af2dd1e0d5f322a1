// Captures the debug log's lines together with the level mask each was written
// at. Log registrations cannot be removed, so one set of capturing streams (one
// per mask bit) is registered for the whole test process; a TraceLogCapture
// sees the lines written during its lifetime.
#pragma once

#include "foundation/log.h"
#include "foundation/output_stream.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace TestSupport {

struct LoggedLine {
    int mask;
    std::string text; // without the time stamp and the line feed

    bool operator==(const LoggedLine& other) const {
        return mask == other.mask && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const LoggedLine& line) {
    return out << "{0x" << std::hex << line.mask << std::dec << ", \"" << line.text << "\"}";
}

class TraceLogCapture {
public:
    TraceLogCapture() : start(Entries().size()) { Register(); }

    // The lines written since construction, in order, each with the mask
    // rebuilt from the bit streams that received it.
    std::vector<LoggedLine> Lines() const {
        std::vector<LoggedLine> lines;
        int previousBit = 32;
        const std::vector<Entry>& entries = Entries();
        for (std::size_t i = start; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (lines.empty() || entry.bit <= previousBit || lines.back().text != entry.text) {
                lines.push_back(LoggedLine{0, entry.text});
            }
            lines.back().mask |= 1 << entry.bit;
            previousBit = entry.bit;
        }
        return lines;
    }

    // Only the texts of the lines written at a mask sharing a bit with `mask`.
    std::vector<std::string> Texts(int mask) const {
        std::vector<std::string> texts;
        for (const LoggedLine& line : Lines()) {
            if ((line.mask & mask) != 0) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

private:
    struct Entry {
        int bit;
        std::string text;
    };

    class BitStream : public Common::OutputStream {
    public:
        explicit BitStream(int bit) : bit(bit) {}
        using Common::OutputStream::Write;
        void Write(const void* bytes, const uint64_t* count) override {
            pending.append(static_cast<const char*>(bytes), static_cast<std::size_t>(*count));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::size_t stamp = line.find("] ");
                if (!line.empty() && line[0] == '[' && stamp != std::string::npos) {
                    line.erase(0, stamp + 2);
                }
                Entries().push_back(Entry{bit, line});
            }
        }

    private:
        int bit;
        std::string pending;
    };

    static std::vector<Entry>& Entries() {
        static std::vector<Entry> entries;
        return entries;
    }

    static void Register() {
        static bool registered = false;
        if (registered) {
            return;
        }
        registered = true;
        Common::Log log;
        for (int bit = 0; bit < 31; ++bit) {
            log.AddStream(1 << bit, Common::shared_ptr<Common::OutputStream>(new BitStream(bit)));
        }
    }

    std::size_t start;
};

} // namespace TestSupport
