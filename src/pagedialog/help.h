// The help file beside this module.
#pragma once

#include <windows.h>

#include <string>

namespace quillbox {

inline constexpr wchar_t kHelpFileName[] = L"Quillbox.chm";

// Shows a topic of the help file in this module's folder with the HTML Help control; throws when
// the control or the file is missing.
void ShowHelpTopic(HWND owner, const std::wstring& topic);

}  // namespace quillbox
