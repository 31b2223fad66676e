// Pictures of windows, to be looked at after a run.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>

namespace quillbox {

// Writes what the window shows, frame included, as a 24-bit BMP file.
void SaveWindowImage(HWND window, const std::wstring& path);

// The bytes of an icon's colour and mask pictures, to tell whether two icons look alike; empty for
// no icon.
std::string IconBits(HICON icon);

// Those of the icon that the shell shows for a file of this name, that of its type; empty when it
// gives none.
std::string TypeIconBits(const wchar_t* name);

}  // namespace quillbox

// For comparing and printing rectangles in tests; RECT's namespace is the global one.
inline bool operator==(const RECT& left, const RECT& right) {
    return EqualRect(&left, &right);
}

inline void PrintTo(const RECT& rect, std::ostream* out) {
    *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom
         << "}";
}
