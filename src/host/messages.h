// Message boxes under the program's name.
#pragma once

#include <windows.h>

#include <string>

namespace quillbox {

// Takes MessageBox's style and returns its answer.
int ShowMessage(const std::wstring& text, UINT style, HWND owner = nullptr);

}  // namespace quillbox
