// Pictures of windows, to be looked at by eye. They are taken only when QUILLBOX_SCREENSHOTS names
// a folder for them.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>

namespace quillbox {

// The folder for the pictures, or nothing when none are wanted.
std::optional<std::wstring> ScreenshotFolder();

// The part of the screen that the windows cover, with a margin, as a PNG file.
void Capture(std::span<const HWND> windows, const std::wstring& path);

// The same as the display shows it, for a dialog whose painting the screen's device context does
// not see.
void CaptureFromDisplay(HWND window, const std::wstring& path);

}  // namespace quillbox
