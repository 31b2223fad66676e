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

// The command word of RunDllMain that reads the file, followed by a blank and the file's name.
inline constexpr std::wstring_view kInvokeMenuCommandWord = L"InvokeMenuCommand";

// The largest selection that one command carries: 256 MiB of file, which a 32-bit process still
// reads whole.
inline constexpr size_t kMostHandedOverPaths = 131'072;

struct Handover {
    MenuSelection selection;
    std::wstring verb;

    // Throws E_FAIL for a text that does not fit its field, so nothing is ever cut.
    std::string Serialize() const;
    // Anything but a whole file in this layout throws E_FAIL.
    static Handover Parse(std::string_view bytes);
};

// The file of that name in the module's folder; an empty name is the first command's. Throws E_FAIL
// for a name that is not one of ours.
std::wstring GetHandoverPath(std::wstring_view name = {});

// Writes a file of its own for the command and starts the process that takes it, without waiting
// for it or for any other command. Throws E_FAIL when the file cannot be written or the process
// does not start, and then leaves no file.
void HandOver(const Handover& handover);

// In the command process: reads the named file and removes it before the command runs.
Handover TakeHandover(std::wstring_view name = {});

}  // namespace quillbox
