// The file that carries a chosen command from Explorer to the process that runs it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// The bits of the key state that a command reads.
inline constexpr DWORD kShiftKey = 4;
inline constexpr DWORD kCtrlKey = 8;
inline constexpr DWORD kAltKey = 0x20;

// What the user chose the command for.
struct MenuSelection {
    // The drop folder of the right-drag menu; empty in the context menu.
    std::wstring folder;
    std::vector<std::wstring> paths;
    bool hasFolder = false;
    bool hasArchive = false;
    bool hasOther = false;
    bool isContextMenu = true;
    DWORD keyState = 0;

    bool ShiftDown() const { return keyState & kShiftKey; }
};

// The command word of RunDllMain that reads the file.
inline constexpr std::wstring_view kInvokeMenuCommandWord = L"InvokeMenuCommand";

struct Handover {
    MenuSelection selection;
    std::wstring verb;

    // Throws E_FAIL for a text that does not fit its field, so nothing is ever cut.
    std::string Serialize() const;
    // Anything but a whole file in this layout throws E_FAIL.
    static Handover Parse(std::string_view bytes);
};

// The one file of the installation, in the module's folder.
std::wstring GetHandoverPath();

// Writes the file and starts the process that takes it, without waiting for it. A file that no
// process took yet is waited for, and replaced only once it is stale, so no command is lost. Throws
// E_FAIL when the file cannot be written or the process does not start, and then leaves no file.
void HandOver(const Handover& handover);

// In the command process: reads the file and removes it before the command runs.
Handover TakeHandover();

}  // namespace quillbox
