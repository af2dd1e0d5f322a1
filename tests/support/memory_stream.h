// An in-memory output stream for tests: keeps every write as a separate piece
// and the concatenated text. Not synchronised: read it only once the writers
// are done (the debug log writes under its own mutex).
#pragma once

#include "foundation/output_stream.h"

#include <string>
#include <vector>

namespace TestSupport {

class MemoryStream : public Common::OutputStream {
public:
    using Common::OutputStream::Write;
    void Write(const void* bytes, const uint64_t* count) override {
        std::string piece(static_cast<const char*>(bytes), static_cast<size_t>(*count));
        pieces.push_back(piece);
        text += piece;
    }

    // The written text split at line feeds (the last, unterminated part is
    // dropped when empty).
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (start < text.size()) {
            lines.push_back(text.substr(start));
        }
        return lines;
    }

    std::vector<std::string> pieces;
    std::string text;
};

} // namespace TestSupport
