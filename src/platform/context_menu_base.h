// What context-menu handlers share: inserting items, and the table of commands behind them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com_object.h"

namespace quillbox {

// A separator or a submenu has neither text.
struct MenuCommand {
    std::wstring verb;
    std::wstring help;
};

// The command at offset i owns the identifier that is i above the first one that the shell offered.
class ContextMenuBase : public ComObject<IShellExtInit, IContextMenu3> {
public:
    STDMETHODIMP Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY progId) override;
    // A help text that does not fit is cut. A verb is refused when it does not fit or has no exact
    // multi-byte form, since what came back would name another verb.
    STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, char* buffer,
                                  UINT size) override;
    STDMETHODIMP HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void BeginQueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId);

    // Each answers the identifier that it took. Without a menu or a free identifier it answers
    // nothing and changes nothing.
    std::optional<UINT> AddMenuItem(const std::wstring& verb, const std::wstring& caption,
                                    const std::wstring& help);
    std::optional<UINT> AddSeparator();
    // For an item that the caller inserts itself.
    std::optional<UINT> AddCommand(MenuCommand command);

    // Takes InsertMenu's arguments, inserts behind the previous item and takes no identifier.
    bool InsertItem(UINT flags, UINT_PTR id, const wchar_t* caption);

    size_t CommandCount() const { return commands_.size(); }
    // How many identifiers the shell offered, those in use included.
    size_t OfferedIdCount() const { return offeredIds_; }

    // By name or by offset; empty for an offset that is no command.
    std::wstring InvokedVerb(const CMINVOKECOMMANDINFO& info) const;

private:
    HMENU menu_ = nullptr;
    UINT position_ = 0;
    UINT firstId_ = 0;
    size_t offeredIds_ = 0;
    std::vector<MenuCommand> commands_;
};

}  // namespace quillbox
