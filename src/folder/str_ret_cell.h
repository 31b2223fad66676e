// A text kept the way the shell takes it: a STRRET that owns what it points to.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <string_view>

namespace quillbox {

// Multi-byte text in place holds fewer than this many bytes with its zero.
inline constexpr size_t kInPlaceTextLimit = 129;

class StrRetCell {
public:
    StrRetCell() = default;
    StrRetCell(const StrRetCell& other);
    StrRetCell& operator=(const StrRetCell& other);
    ~StrRetCell() { Clear(); }

    // Text of the ANSI code page; fewer than 129 bytes stay in place, longer text becomes UTF-16.
    void SetAnsi(std::string_view text);
    // Fewer than 129 units go in place in the ANSI code page, also where a character does not
    // convert; the cell then keeps the text whole beside them for the shell and for reading.
    void SetWide(std::wstring_view text);
    void Clear();

    // As the form stands; a wide text is copied for the receiver.
    void CopyTo(STRRET& out) const;
    // The same, but text that the in-place bytes do not hold goes out wide.
    void CopyToShell(STRRET& out) const;

    std::string ToAnsiString() const;
    std::wstring ToWideString() const;

    const STRRET& get() const { return value_; }

private:
    STRRET value_ = {STRRET_CSTR, {}};
    // The text of in-place bytes that lost characters in the conversion; empty when they hold it.
    std::wstring exact_;
};

// The text for a STRRET out parameter of the shell, by the same rule.
void SetShellText(STRRET& out, std::wstring_view text);

}  // namespace quillbox
