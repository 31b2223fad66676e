// The words of which the menus' lists are made, and the item that each of them stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contextmenu/menu_settings.h"

namespace quillbox {

inline constexpr wchar_t kSeparatorVerb[] = L"Separator";

// The start of every command verb.
inline constexpr std::wstring_view kCommandPrefix = L"Quillbox_";

// In place of a format: the result is a folder.
inline constexpr wchar_t kFolderFormat[] = L"folder";

// The verbs that the user may put into a list, in the order of the table.
std::vector<std::wstring> GetAvailableVerbs(bool isContextMenu, MenuTarget target);

// The texts of the settings page; empty unless the verb is spelt exactly.
std::wstring GetVerbCaption(std::wstring_view verb);
std::wstring GetVerbDescription(std::wstring_view verb);

// A command that is given a format.
struct FormatCommand {
    const wchar_t* name;
    UINT caption;
    UINT help;
    bool makesFolders;
};

// With all fields empty, a separator.
struct MenuItem {
    std::wstring command;
    std::wstring caption;
    std::wstring help;
    // The item opens a submenu with this command for each format.
    const FormatCommand* submenu = nullptr;
};

// Ignores case. Nothing for an unknown verb.
std::optional<MenuItem> MakeMenuItem(bool isContextMenu, std::wstring_view verb);

MenuItem MakeFormatItem(const FormatCommand& command, const std::wstring& format);

}  // namespace quillbox
