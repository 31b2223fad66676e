// The handler of Explorer's context menu and of its right-drag menu, which hands each chosen
// command to a process of its own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contextmenu/menu_handover.h"
#include "contextmenu/menu_verbs.h"
#include "platform/context_menu_base.h"

namespace quillbox {

class ShellContextMenu final : public ContextMenuBase {
public:
    // A drop folder makes it the right-drag menu.
    STDMETHODIMP Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY progId) override;
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                  UINT flags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    // Fills a format submenu when it first opens.
    STDMETHODIMP HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam,
                                LRESULT* result) override;

    // In the command process: takes the hand-over file and runs its command.
    HRESULT InvokeMenuCommand(std::wstring_view handoverName = {});

    const MenuSelection& selection() const { return selection_; }

private:
    struct FileKind {
        bool archive = false;
        bool other = false;
    };
    // The same for every file of one extension, so a selection asks the registry once for each.
    FileKind KindOfExtension(const std::wstring& extension) const;
    bool IsHandlerRegistered(const std::wstring& fileType) const;
    // By name or by offset, in either of the shell's structures; empty when it names no command.
    std::wstring VerbOf(const CMINVOKECOMMANDINFO& info) const;

    void AddItem(const MenuItem& item);
    // Null when the menu had no identifier left for it.
    HMENU AddSubMenu(const MenuItem& item);
    // False when the submenu was filled before.
    bool FillFormatSubMenu(HMENU submenu, const FormatCommand& command);
    const std::vector<std::wstring>& CompressibleFormats();

    MenuSelection selection_;
    std::map<HMENU, const FormatCommand*> submenus_;
    std::optional<std::vector<std::wstring>> formats_;
    // The identifiers that the submenus may still take: those that the menu reserved.
    size_t reservedIds_ = 0;
};

}  // namespace quillbox
