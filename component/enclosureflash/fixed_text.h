// FixedText<N>: a NUL-terminated text in a fixed field of N bytes, holding at
// most N - 1 characters; a longer text is cut to fit, never written past the
// field. Zero (empty) when default-constructed, so process-wide fields of
// this type are empty at load.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

template <std::size_t N> class FixedText {
    static_assert(N > 0, "a fixed text needs room for its terminator");

public:
    constexpr FixedText() : bytes_() {}
    // Constant-initialised, so a process-wide field holds its value at load.
    constexpr explicit FixedText(const char* text) : bytes_() {
        for (std::size_t i = 0; text != nullptr && i < N - 1 && text[i] != '\0'; ++i) {
            bytes_[i] = text[i];
        }
    }

    // Keeps the first N - 1 characters of the text (up to its first NUL).
    void Set(const std::string& text) { Set(text.c_str()); }
    void Set(const char* text) {
        std::size_t length = 0;
        if (text != nullptr) {
            while (length < N - 1 && text[length] != '\0') {
                ++length;
            }
            std::memcpy(bytes_, text, length);
        }
        std::memset(bytes_ + length, 0, N - length);
    }
    FixedText& operator=(const std::string& text) {
        Set(text);
        return *this;
    }

    const char* c_str() const { return bytes_; }
    std::string str() const { return std::string(bytes_); }
    bool empty() const { return bytes_[0] == '\0'; }
    static constexpr std::size_t Capacity() { return N - 1; }

private:
    char bytes_[N];
};
