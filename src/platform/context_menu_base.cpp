#include "platform/context_menu_base.h"

#include <algorithm>

#include "platform/code_page.h"

namespace quillbox {
namespace {

// The count goes back to the shell in the code field of an HRESULT.
constexpr size_t kMostIds = 0xFFFF;

template <class Unit>
void Fill(Unit* buffer, UINT size, const std::basic_string<Unit>& text) {
    std::fill(buffer + text.copy(buffer, size), buffer + size, Unit{});
}

// False when characters had to be cut off, or when `exact` asks for multi-byte text that reads back
// as the same text and the code page cannot give it.
bool CopyText(std::wstring text, bool wide, char* buffer, UINT size, bool exact = false) {
    Require(buffer, E_POINTER);
    Require(size > 0);
    if (!wide && exact && !ToMultiByte(text, CP_ACP)) {
        Fill(buffer, size, std::string());
        return false;
    }
    const size_t length = text.size();
    const auto multiByte = [&] { return ToMultiByteLossy(text, CP_ACP); };
    while ((wide ? text.size() : multiByte().size()) >= size) text.pop_back();
    if (wide) {
        Fill(reinterpret_cast<wchar_t*>(buffer), size, text);
    } else {
        Fill(buffer, size, multiByte());
    }
    return text.size() == length;
}

}  // namespace

HRESULT ContextMenuBase::Initialize(LPCITEMIDLIST, IDataObject*, HKEY) {
    position_ = 0;
    firstId_ = 0;
    commands_.clear();
    return S_OK;
}

HRESULT ContextMenuBase::GetCommandString(UINT_PTR offset, UINT type, UINT*, char* buffer,
                                          UINT size) {
    return Try([&] {
        Require(offset < commands_.size());
        const MenuCommand& command = commands_[offset];
        const bool wide = type & GCS_UNICODE;
        switch (type & ~GCS_UNICODE) {
            case GCS_VERBA:
                // A verb that came back as another one would run another command.
                return CopyText(command.verb, wide, buffer, size, true) ? S_OK : E_FAIL;
            case GCS_HELPTEXTA:
                CopyText(command.help, wide, buffer, size);
                return S_OK;
            case GCS_VALIDATEA:
                return command.verb.empty() ? S_FALSE : S_OK;
            default:
                return E_FAIL;
        }
    });
}

HRESULT ContextMenuBase::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) {
    return Try([&] {
        LRESULT result = 0;
        return HandleMenuMsg2(message, wParam, lParam, &result);
    });
}

void ContextMenuBase::BeginQueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId) {
    menu_ = menu;
    // Callers pass -1 for the end, from which counting on would wrap around to the start.
    position_ = std::min<UINT>(index, GetMenuItemCount(menu));
    firstId_ = firstId;
    offeredIds_ = lastId < firstId ? 0 : std::min<size_t>(lastId - firstId, kMostIds - 1) + 1;
    commands_.clear();
}

std::optional<UINT> ContextMenuBase::AddMenuItem(const std::wstring& verb,
                                                 const std::wstring& caption,
                                                 const std::wstring& help) {
    const auto id = AddCommand({verb, help});
    if (id) InsertItem(MF_STRING, *id, caption.c_str());
    return id;
}

std::optional<UINT> ContextMenuBase::AddSeparator() {
    const auto id = AddCommand({});
    if (id) InsertItem(MF_SEPARATOR, 0, nullptr);
    return id;
}

std::optional<UINT> ContextMenuBase::AddCommand(MenuCommand command) {
    if (!menu_ || commands_.size() >= offeredIds_) return {};
    commands_.push_back(std::move(command));
    return firstId_ + commands_.size() - 1;
}

bool ContextMenuBase::InsertItem(UINT flags, UINT_PTR id, const wchar_t* caption) {
    return InsertMenuW(menu_, position_++, MF_BYPOSITION | flags, id, caption);
}

std::wstring ContextMenuBase::InvokedVerb(const CMINVOKECOMMANDINFO& info) const {
    if (!IS_INTRESOURCE(info.lpVerb)) return FromMultiByte(info.lpVerb, CP_ACP);
    const auto offset = reinterpret_cast<UINT_PTR>(info.lpVerb);
    return offset < commands_.size() ? commands_[offset].verb : L"";
}

}  // namespace quillbox
