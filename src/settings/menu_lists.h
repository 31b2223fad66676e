// What the buttons of the menu item page do to its two lists, as functions of the lists.
#pragma once

#include <string>
#include <vector>

namespace quillbox {

struct MenuOption {
    std::wstring verb;
    bool selected = false;
    bool operator==(const MenuOption&) const = default;
};

using MenuOptions = std::vector<MenuOption>;

// Each selected option moves one place, unless it is blocked by the end or by selected options
// already at that end.
void MoveSelectedUp(MenuOptions& options);
void MoveSelectedDown(MenuOptions& options);

// Selected options go to the end of `available`, still selected; separators are dropped.
void RemoveSelected(MenuOptions& current, MenuOptions& available);
// Selected options move, unselected, to the end of `current`. A selected separator stays
// available and adds a new one.
void AddSelected(MenuOptions& current, MenuOptions& available);

// The text of an option in either list.
std::wstring MenuOptionText(const std::wstring& verb, const std::wstring& caption);

// A description as HTML: "<", ">" and "&" shown as they are, line breaks as "<br>".
std::wstring DescriptionHtml(const std::wstring& text);

}  // namespace quillbox
