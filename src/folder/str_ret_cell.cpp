/*
 * Moves text between UTF-16, the ANSI code page and the forms of a STRRET. Text below
 * kInPlaceTextLimit can lie in the bytes of the struct, longer text in a task allocation that it
 * points to, and uType tells which of the two is live. The setters of a cell first call Clear,
 * which frees by that tag, while the copying methods allocate anew for the receiver. SetShellText
 * fills an out parameter directly, without a cell.
 */
#include "folder/str_ret_cell.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

wchar_t* DuplicateText(std::wstring_view text) {
    return CoTaskDupWide(text).release();
}

// Reads the in-place text no further than its field.
std::string_view InPlaceText(const STRRET& value) {
    return {value.cStr, strnlen(value.cStr, sizeof value.cStr)};
}

}  // namespace

// CopyTo overwrites its target without freeing anything, which is right here because value_ starts
// as empty in-place text.
StrRetCell::StrRetCell(const StrRetCell& other) : exact_(other.exact_) {
    other.CopyTo(value_);
}

StrRetCell& StrRetCell::operator=(const StrRetCell& other) {
    // Without this test, Clear would free the very text that CopyTo then reads.
    if (this != &other) {
        Clear();
        other.CopyTo(value_);
        exact_ = other.exact_;
    }
    return *this;
}

void StrRetCell::SetAnsi(std::string_view text) {
    Clear();
    if (text.size() < kInPlaceTextLimit) {
        // The zeroed field supplies the terminator, since copy writes none: 128 bytes stay in
        // place, 129 go wide.
        std::memset(value_.cStr, 0, sizeof value_.cStr);
        text.copy(value_.cStr, text.size());
        return;
    }
    value_.uType = STRRET_WSTR;
    value_.pOleStr = DuplicateText(FromMultiByte(text, CP_ACP));
}

void StrRetCell::SetWide(std::wstring_view text) {
    Clear();
    if (text.size() < kInPlaceTextLimit) {
        // Up to two bytes a unit, and the zero, fit the 260 bytes of the union.
        const std::string bytes = ToMultiByteLossy(text, CP_ACP).substr(0, sizeof value_.cStr - 1);
        std::memset(value_.cStr, 0, sizeof value_.cStr);
        bytes.copy(value_.cStr, bytes.size());
        // The way back shows any loss, also from the cut above: 128 units of three UTF-8 bytes
        // make 384 bytes, of which 259 stay, so exact_ takes the whole text.
        if (FromMultiByte(bytes, CP_ACP) != text) exact_ = text;
        return;
    }
    value_.uType = STRRET_WSTR;
    value_.pOleStr = DuplicateText(text);
}

void StrRetCell::Clear() {
    if (value_.uType == STRRET_WSTR) {
        CoTaskMemFree(value_.pOleStr);
        // The pointer shares its bytes with cStr, so nulling it also makes the in-place form read
        // as empty.
        value_.pOleStr = nullptr;
    }
    value_.uType = STRRET_CSTR;
    exact_.clear();
}

void StrRetCell::CopyTo(STRRET& out) const {
    out.uType = value_.uType;
    switch (value_.uType) {
        case STRRET_WSTR:
            out.pOleStr = value_.pOleStr ? DuplicateText(value_.pOleStr) : nullptr;
            break;
        case STRRET_OFFSET:
            out.uOffset = value_.uOffset;
            break;
        default:
            std::memcpy(out.cStr, value_.cStr, sizeof out.cStr);
    }
}

void StrRetCell::CopyToShell(STRRET& out) const {
    if (!exact_.empty()) {
        out.uType = STRRET_WSTR;
        out.pOleStr = DuplicateText(exact_);
        return;
    }
    CopyTo(out);
}

std::string StrRetCell::ToAnsiString() const {
    switch (value_.uType) {
        case STRRET_WSTR:
            return value_.pOleStr ? ToMultiByteLossy(value_.pOleStr, CP_ACP) : "";
        case STRRET_CSTR:
            return std::string(InPlaceText(value_));
        default:
            return {};
    }
}

std::wstring StrRetCell::ToWideString() const {
    switch (value_.uType) {
        case STRRET_WSTR:
            return value_.pOleStr ? value_.pOleStr : L"";
        case STRRET_CSTR:
            return exact_.empty() ? FromMultiByte(InPlaceText(value_), CP_ACP) : exact_;
        default:
            return {};
    }
}

void SetShellText(STRRET& out, std::wstring_view text) {
    // The shell asks for every cell that it shows, so no text is converted through the heap.
    if (text.size() < kInPlaceTextLimit) {
        if (IsAscii(text)) {
            out.uType = STRRET_CSTR;
            std::ranges::copy(text, out.cStr);
            out.cStr[text.size()] = '\0';
            return;
        }
        // In place when the code page gives the text back whole, as SetWide keeps it.
        const UINT codePage = GetACP();
        // Without the flag a similar character could stand in for one that the code page lacks.
        // For UTF-8 Windows rejects the flag and the call would fail.
        const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        const int bytes =
            WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                out.cStr, sizeof out.cStr - 1, nullptr, nullptr);
        wchar_t back[kInPlaceTextLimit];
        const int units =
            bytes > 0 ? MultiByteToWideChar(codePage, 0, out.cStr, bytes, back, std::size(back))
                      : 0;
        // A failed conversion leaves zero units, which do not match a text that has some, so that
        // text goes out wide below.
        if (std::wstring_view(back, std::max(units, 0)) == text) {
            out.uType = STRRET_CSTR;
            out.cStr[bytes] = '\0';
            return;
        }
    }
    out.uType = STRRET_WSTR;
    out.pOleStr = DuplicateText(text);
}

}  // namespace quillbox
