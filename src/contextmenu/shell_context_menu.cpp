/*
 * Serves the shell's menu calls in their order: Initialize reads and classifies the selection,
 * QueryContextMenu turns the stored verb lists into items, HandleMenuMsg2 fills format submenus as
 * they open, and InvokeCommand hands the selection and the verb to another process. There
 * InvokeMenuCommand takes both and runs the command, without an Initialize before it. All of them
 * share selection_, and building a menu or invoking a command fails while it has no paths.
 * submenus_ and reservedIds_ link one QueryContextMenu to the submenus filled after it, so each
 * new query starts them afresh.
 */
#include "contextmenu/shell_context_menu.h"

#include "common/archives.h"
#include "common/drop_files.h"
#include "common/files.h"
#include "common/id_lists.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/menu_commands.h"
#include "host/manager.h"
#include "host/messages.h"
#include "platform/registry.h"
#include "platform/storage_medium.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

// Every folder class of ours begins so: CompressedFolder's and those made for single formats.
constexpr std::wstring_view kFolderClassPrefix = L"{17AD9C98-ED47-407B-BE36";

// What a submenu keeps for the items that it adds when it opens.
constexpr size_t kSubMenuIds = 20;

enum class FileKind { Archive, Other, Unhandled };

MenuModifier ModifierNow(UINT flags) {
    // The shell's flag for extended verbs counts as Shift even if the key is no longer down.
    // GetKeyState is negative while a key is held.
    const bool shift = (flags & CMF_EXTENDEDVERBS) || GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (shift) return ctrl ? MenuModifier::ShiftCtrl : MenuModifier::Shift;
    return ctrl ? MenuModifier::Ctrl : MenuModifier::None;
}

// Read when the command is invoked, apart from the modifier that chose the list. The mask bits let
// a caller ask for Shift or Ctrl without a key being pressed; Alt is taken from the keyboard
// alone.
DWORD KeyStateNow(const CMINVOKECOMMANDINFO& info) {
    DWORD keys = 0;
    if (GetKeyState(VK_SHIFT) < 0 || (info.fMask & CMIC_MASK_SHIFT_DOWN)) keys |= kShiftKey;
    if (GetKeyState(VK_CONTROL) < 0 || (info.fMask & CMIC_MASK_CONTROL_DOWN)) keys |= kCtrlKey;
    if (GetKeyState(VK_MENU) < 0) keys |= kAltKey;
    return keys;
}

}  // namespace

HRESULT ShellContextMenu::Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY progId) {
    return Entry([&] {
        ContextMenuBase::Initialize(folder, data, progId);
        Require(data, E_INVALIDARG);
        std::wstring dropFolder = folder ? GetIdListPath(folder) : L"";
        Require(dropFolder.size() <= kMaxPathLength, kPathTooLong);
        // The object's own reason when it delivers no paths.
        FORMATETC request = GlobalFormat(CF_HDROP);
        StorageMedium medium;
        Check(data->GetData(&request, &medium));
        // ReadGlobal needs a memory handle, and the medium that came back may be of another type
        // than the one requested.
        Require(medium.tymed == TYMED_HGLOBAL, DV_E_TYMED);
        std::vector<std::wstring> paths = ParseDropFiles(ReadGlobal(medium.hGlobal));
        // A path that the hand-over cannot carry would leave the command with another selection.
        std::erase(paths, L"");
        for (const std::wstring& path : paths) Require(path.size() <= kMaxPathLength, kPathTooLong);

        // The checks above come first, so a selection refused by them leaves the former one in
        // place. The assignment also resets every flag that is not named.
        selection_ = {.folder = std::move(dropFolder)};
        // Has to be set before the loop, because KindOfExtension and IsHandlerRegistered read it.
        // A folder without a path counts as the context menu too.
        selection_.isContextMenu = selection_.folder.empty();
        submenus_.clear();
        formats_.reset();
        // Keyed by the extension in lower case, so "A.ZIP" and "b.zip" cost one registry lookup
        // together.
        std::map<std::wstring, FileKind> kinds;
        for (std::wstring& path : paths) {
            if (PathIsDirectoryW(path.c_str())) {
                selection_.hasFolder = true;
            } else if (!selection_.hasOther || !selection_.hasArchive) {
                // Once both flags are set, no further file can change them, so the rest of a large
                // selection skips this work.
                const std::wstring extension = ToLowerAscii(GetExtension(path));
                auto known = kinds.find(extension);
                if (known == kinds.end()) {
                    known = kinds.emplace(extension, KindOfExtension(extension)).first;
                }
                selection_.hasArchive |= known->second.archive;
                selection_.hasOther |= known->second.other;
            }
            // Moved only now, since the tests above still need the path.
            selection_.paths.push_back(std::move(path));
        }
        // Fails for a selection that had nothing but empty paths, which were erased above.
        Require(!selection_.paths.empty());
    });
}

ShellContextMenu::FileKind ShellContextMenu::KindOfExtension(const std::wstring& extension) const {
    // An .exe starts as other, so one whose class is ours gets both the archive items and the
    // ordinary ones.
    FileKind kind{.other = extension == L".exe"};
    const RegistryKey root = RegistryKey::ClassesRoot();
    // Goes from the extension to its file type and from there to the type's CLSID, by the default
    // values under the classes root. A missing step gives an empty text, which lacks our prefix
    // and makes the file other.
    const std::wstring progId =
        extension.empty() ? L"" : root.Open(extension).GetString().value_or(L"");
    const std::wstring clsid =
        progId.empty() ? L"" : root.Open(progId + L"\\CLSID").GetString().value_or(L"");
    if (!clsid.starts_with(kFolderClassPrefix)) {
        kind.other = true;
    } else if (!selection_.isContextMenu || IsHandlerRegistered(progId)) {
        // For the context menu, a type of ours without a registered handler ends up as neither
        // kind and adds no items. The right-drag menu does not ask for the registration here.
        kind.archive = true;
    }
    return kind;
}

bool ShellContextMenu::IsHandlerRegistered(const std::wstring& fileType) const {
    const wchar_t* handlers =
        selection_.isContextMenu ? L"ContextMenuHandlers" : L"DragDropHandlers";
    // Only the key's existence counts. For "*" in the context menu it is
    // "*\shellex\ContextMenuHandlers\Quillbox.ShellContextMenu".
    return static_cast<bool>(RegistryKey::ClassesRoot().Open(fileType + L"\\shellex\\" + handlers +
                                                             L"\\Quillbox.ShellContextMenu"));
}

HRESULT ShellContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                           UINT flags) {
    return Entry([&] {
        BeginQueryContextMenu(menu, index, firstId, lastId);
        submenus_.clear();
        // All offered identifiers are open while the menu is built, because the right-drag menu
        // fills its submenus during the loop and FillFormatSubMenu stops at this number. It must
        // follow BeginQueryContextMenu, which receives the range.
        reservedIds_ = OfferedIdCount();
        Require(!selection_.paths.empty());
        // The shell wants only a default item or no verbs at all; the code 0 says that no
        // identifier was used.
        if (flags & (CMF_DEFAULTONLY | CMF_NOVERBS)) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);

        const ComPtr<IManager> manager = GetManager();
        const bool context = selection_.isContextMenu;
        const MenuModifier modifier = ModifierNow(flags);
        std::vector<std::wstring> verbs;
        const auto append = [&](MenuTarget target) {
            std::ranges::move(GetMenuOrder(context, target, modifier), std::back_inserter(verbs));
        };
        if (IsHandlerRegistered(L"*")) append(MenuTarget::All);
        // No test of the registration here: for the context menu KindOfExtension has already made
        // it part of hasArchive.
        if (selection_.hasArchive) append(MenuTarget::Archive);
        if (selection_.hasFolder && IsHandlerRegistered(L"directory")) append(MenuTarget::Folder);
        if (selection_.hasOther && IsHandlerRegistered(L"*")) append(MenuTarget::Other);
        // Without verbs there are no separators either, so a selection with nothing to offer
        // leaves the menu as it was.
        if (!verbs.empty()) {
            if (GetInsertSeparator(context, true)) verbs.insert(verbs.begin(), kSeparatorVerb);
            if (GetInsertSeparator(context, false)) verbs.push_back(kSeparatorVerb);
        }

        bool afterSeparator = false;
        std::vector<std::wstring> used;
        for (const std::wstring& verb : verbs) {
            if (EqualsIgnoringAsciiCase(verb, kSeparatorVerb)) {
                // Separators in a row, such as the last of one list and the first of the next,
                // give a single line.
                if (!afterSeparator) AddSeparator();
                afterSeparator = true;
                continue;
            }
            // Lists of a mixed selection overlap: an archive and a folder both bring CopyAs, and
            // only the first stays. The test comes before afterSeparator is cleared, so separators
            // on both sides of a dropped repeat still give one line.
            if (std::ranges::count(used, verb)) continue;
            used.push_back(verb);
            afterSeparator = false;
            // A stored word that is no verb is passed over.
            if (const auto item = MakeMenuItem(context, verb)) AddItem(*item);
        }

        // Never more than the shell offered: the identifiers above belong to other handlers.
        reservedIds_ = std::min(CommandCount() + kSubMenuIds * submenus_.size(), OfferedIdCount());
        // The shell reads the code as the number of identifiers taken and gives the following ones
        // to other handlers. With 6 commands and one submenu it is 26, or less if fewer were
        // offered.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, reservedIds_);
    });
}

void ShellContextMenu::AddItem(const MenuItem& item) {
    if (!item.submenu) {
        AddMenuItem(item.command, item.caption, item.help);
        return;
    }
    const HMENU submenu = AddSubMenu(item);
    // The right-drag menu sends no message when a submenu opens.
    if (submenu && !selection_.isContextMenu) FillFormatSubMenu(submenu, *item.submenu);
}

HMENU ShellContextMenu::AddSubMenu(const MenuItem& item) {
    Menu submenu(CreatePopupMenu());
    Require(submenu);
    // The popup entry takes a nameless command of its own. On this return and the next, the popup
    // is still held by the local object, not by the menu.
    if (!AddCommand({})) return nullptr;
    // With MF_POPUP the identifier argument carries the submenu's handle.
    if (!InsertItem(MF_POPUP, reinterpret_cast<UINT_PTR>(submenu.get()), item.caption.c_str())) {
        return nullptr;
    }
    // The menu owns it now.
    const HMENU inserted = submenu.release();
    // The placeholder keeps the popup from being empty and marks it as unfilled: FillFormatSubMenu
    // works only on a popup with exactly one item.
    if (const auto placeholder = AddCommand({})) {
        InsertMenuW(inserted, 0, MF_BYPOSITION | MF_STRING, *placeholder, L"");
    }
    submenus_[inserted] = item.submenu;
    return inserted;
}

HRESULT ShellContextMenu::HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM, LRESULT*) {
    return Entry([&] {
        if (message != WM_INITMENUPOPUP) return;
        // For this message wParam is the handle of the popup about to open. Popups that AddSubMenu
        // did not make are not in the map and are left alone.
        const auto found = submenus_.find(reinterpret_cast<HMENU>(wParam));
        if (found != submenus_.end()) FillFormatSubMenu(found->first, *found->second);
    });
}

bool ShellContextMenu::FillFormatSubMenu(HMENU submenu, const FormatCommand& command) {
    if (GetMenuItemCount(submenu) != 1) return false;
    DeleteMenu(submenu, 0, MF_BYPOSITION);
    // Without a format that can be made, or without a Manager, the popup stays empty: not even the
    // folder item, which would have nothing to offer beside it.
    std::vector<std::wstring> formats;
    if (FAILED(Try([&] { formats = CompressibleFormats(); })) || formats.empty()) return true;
    // A folder as the result is offered only if the selection has an archive to unpack. It is
    // inserted into a local copy, so the formats kept for the other submenus stay unchanged.
    if (command.makesFolders && selection_.hasArchive) {
        formats.insert(formats.begin(), std::wstring(kFolderFormat));
    }

    // The folder item counts towards the limit: with 20 formats behind it, the folder and the
    // first 19 are shown.
    for (size_t added = 0; added < formats.size() && added < kSubMenuIds; ++added) {
        // Submenus share what is left of the reserved identifiers; one that opens late may get
        // fewer items, but never an identifier of another handler.
        if (CommandCount() >= reservedIds_) break;
        const MenuItem item = MakeFormatItem(command, formats[added]);
        const auto id = AddCommand({item.command, item.help});
        if (!id) break;
        AppendMenuW(submenu, MF_STRING, *id, item.caption.c_str());
    }
    return true;
}

const std::vector<std::wstring>& ShellContextMenu::CompressibleFormats() {
    // An empty list is not taken as final: the next submenu asks again. A failure leaves by
    // exception, which FillFormatSubMenu catches.
    if (!formats_ || formats_->empty()) formats_ = GetCompressibleFormats(*GetManager());
    return *formats_;
}

HRESULT ShellContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    return Entry([&] {
        Require(info && !selection_.paths.empty());
        // Stored in the selection because that is what travels to the other process.
        selection_.keyState = KeyStateNow(*info);
        const std::wstring verb = VerbOf(*info);
        // Refuses a verb that is not ours, an empty one and the bare prefix;
        // "Quillbox_decompresshere" passes. These refusals show no message.
        Require(verb.size() > kCommandPrefix.size() && verb.starts_with(kCommandPrefix) &&
                verb.size() <= kMaxPathLength);
        // Explorer says nothing of a failed command, so the user is told here, unless the caller
        // asked for no window.
        const auto tell = [&](const std::wstring& text) {
            if (info->fMask & CMIC_MASK_FLAG_NO_UI) return;
            ShowMessage(text, MB_OK | MB_ICONEXCLAMATION, info->hwnd);
        };
        if (selection_.paths.size() > kMostHandedOverPaths) {
            tell(Format(LoadResourceString(IDS_SELECTION_TOO_LARGE),
                        FormatThousands(kMostHandedOverPaths)));
            Throw(E_FAIL);
        }
        // The failure is caught only to show the message, then thrown again so that the caller
        // still gets its code.
        if (const HRESULT result = Try([&] { HandOver({selection_, verb}); }); FAILED(result)) {
            tell(Format(LoadResourceString(IDS_HANDOVER_FAILED), GetModuleFolder()));
            Throw(result);
        }
    });
}

std::wstring ShellContextMenu::VerbOf(const CMINVOKECOMMANDINFO& info) const {
    // The shell's larger structure may carry the verb in UTF-16 only; it holds when it says so.
    const bool wide =
        info.cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info.fMask & CMIC_MASK_UNICODE);
    // Only a view of the same memory; its additional fields may be read only after the size test
    // above.
    const auto& extended = reinterpret_cast<const CMINVOKECOMMANDINFOEX&>(info);
    if (!wide || !extended.lpVerbW) return InvokedVerb(info);
    // A value whose upper bits are all zero is a command's offset and no pointer, so it must not
    // be read as text.
    if (!IS_INTRESOURCE(extended.lpVerbW)) return extended.lpVerbW;
    // A copy of the smaller structure with the offset in lpVerb, so that InvokedVerb resolves it
    // as it does a plain call.
    CMINVOKECOMMANDINFO byOffset = info;
    byOffset.lpVerb = reinterpret_cast<LPCSTR>(extended.lpVerbW);
    return InvokedVerb(byOffset);
}

HRESULT ShellContextMenu::InvokeMenuCommand(std::wstring_view handoverName) {
    return Entry([&] {
        Handover handover = TakeHandover(handoverName);
        // Only the selection is moved out; the verb is still needed on the next line.
        selection_ = std::move(handover.selection);
        return RunMenuCommand(selection_, handover.verb);
    });
}

}  // namespace quillbox
