/*
 * Reads the caption from the string resources at each call, then shows the box.
 */
#include "host/messages.h"

#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {

int ShowMessage(const std::wstring& text, UINT style, HWND owner) {
    return MessageBoxW(owner, text.c_str(), LoadResourceString(IDS_PROGRAM_NAME).c_str(), style);
}

}  // namespace quillbox
