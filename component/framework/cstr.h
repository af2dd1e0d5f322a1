// CStr: the wide text of the component framework.
//
// Units are 2 bytes (char16_t), so lengths and byte sizes count as the
// framework's records, registry values and host buffers do. Besides the
// standard string it offers a writable buffer that a system call can fill and
// that is then taken back into the text.
#pragma once

#include <string>

namespace Framework {

class CStr : public std::u16string {
public:
    CStr();
    CStr(const CStr& other);
    CStr(const char16_t* text);
    CStr(const std::u16string& text);
    CStr& operator=(const CStr& other);
    CStr& operator=(const char16_t* text);
    virtual ~CStr();

    // The zero-terminated text.
    const char16_t* GetText() const { return c_str(); }

    // A writable buffer of `size` units (0: the text's length plus one)
    // holding the text, cut to size - 1 units and terminated. An earlier
    // buffer is freed.
    char16_t* GetBuffer(std::size_t size);
    // Takes the buffer back: its first `length` units (at most the buffer's
    // size), or for 0 the units up to its terminator; when no terminator lies
    // inside the buffer its last unit is zeroed first. Frees the buffer.
    void ReleaseBuffer(std::size_t length);

    CStr Mid(std::size_t start, std::size_t count) const;
    void TrimLeft();
    void TrimRight();
    // Case-insensitive comparison (negative, 0, positive); a null text gives 1.
    int CompareNoCase(const char16_t* text) const;
    // Position of the first occurrence, both in lower case, or -1; an empty
    // text is found at 0, a null one nowhere.
    int FindNoCase(const char16_t* text) const;
    void MakeUpper();
    void MakeLower();

private:
    void FreeBuffer();

    char16_t* buffer_ = nullptr;
    std::size_t bufferSize_ = 0;
};

// Unit helpers of the runtime's wide classes.
char16_t ToLowerUnit(char16_t c);
char16_t ToUpperUnit(char16_t c);
bool IsSpaceUnit(char16_t c);

} // namespace Framework
