/*
 * Builds the context menu for entries selected in an archive folder and carries out the chosen
 * command. To fill the menu it turns the entries' types into registry shell keys, reads their
 * verbs into a table, picks a default, and adds the folder's own commands as the selection's
 * attributes allow. To run a command it resolves the verb's name, translates or refuses Explorer's
 * verbs, then tries browsing in place, the folder's own commands, and last the verb on extracted
 * copies. Both paths work on `items_` and need `folder_` set first.
 */
#include "folder/item_context_menu.h"

#include <shlobj.h>

#include <algorithm>
#include <set>

#include "common/paths.h"
#include "common/text.h"
#include "folder/entry_ids.h"
#include "folder/folder_view.h"
#include "folder/item_data_object.h"
#include "folder/item_property_sheet.h"
#include "host/messages.h"
#include "pagedialog/folder_browser.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr wchar_t kDecompressVerb[] = L"CompressedFolder_decompress";
constexpr wchar_t kCopyVerb[] = L"CompressedFolder_copy";
constexpr wchar_t kCutVerb[] = L"CompressedFolder_cut";
constexpr wchar_t kDeleteVerb[] = L"CompressedFolder_delete";
constexpr wchar_t kRenameVerb[] = L"CompressedFolder_rename";
constexpr wchar_t kPropertiesVerb[] = L"properties";
constexpr wchar_t kOpenAsVerb[] = L"openas";

// The folder's own items: verb, caption, help.
struct OwnCommand {
    const wchar_t* verb;
    UINT caption;
    UINT help;
};

constexpr OwnCommand kOwnCommands[] = {
    {kDecompressVerb, IDS_MENU_ENTRY_DECOMPRESS, IDS_HELP_ENTRY_DECOMPRESS},
    {kCopyVerb, IDS_MENU_ENTRY_COPY, IDS_HELP_ENTRY_COPY},
    {kCutVerb, IDS_MENU_ENTRY_CUT, IDS_HELP_ENTRY_CUT},
    {kDeleteVerb, IDS_MENU_ENTRY_DELETE, IDS_HELP_ENTRY_DELETE},
    {kRenameVerb, IDS_MENU_ENTRY_RENAME, IDS_HELP_ENTRY_RENAME},
    {kPropertiesVerb, IDS_MENU_ENTRY_PROPERTIES, IDS_HELP_ENTRY_PROPERTIES},
};

// Captions of verbs whose key has none; a verb without a row shows its own name.
struct VerbCaption {
    const wchar_t* verb;
    UINT caption;  // 0: the verb is left out
};

// Rows are consulted when the registry gives a verb no text. Then `print` gets IDS_VERB_PRINT,
// `edit` has no row and shows as `edit`, and `printto` is dropped; a `printto` key that does have
// text is still listed.
constexpr VerbCaption kVerbCaptions[] = {
    {L"open", IDS_VERB_OPEN}, {L"opennew", IDS_VERB_OPEN_NEW}, {L"runas", IDS_VERB_RUN_AS},
    {L"find", IDS_VERB_FIND}, {L"explore", IDS_VERB_EXPLORE},  {L"print", IDS_VERB_PRINT},
    {L"printto", 0},
};

constexpr const wchar_t* kDefaultVerbs[] = {L"open", L"opennew", L"explore", L"edit"};

// How folder entries are browsed in place.
struct BrowseVerb {
    const wchar_t* verb;
    UINT flags;
};

// SBSP_RELATIVE is what lets an item's own ID list, relative to the shown folder, go to
// BrowseObject without the folder's full list in front.
constexpr BrowseVerb kBrowseVerbs[] = {
    {L"open", SBSP_SAMEBROWSER | SBSP_OPENMODE | SBSP_RELATIVE | SBSP_WRITENOHISTORY},
    {L"opennew", SBSP_NEWBROWSER | SBSP_OPENMODE | SBSP_RELATIVE | SBSP_WRITENOHISTORY},
    {L"explore", SBSP_SAMEBROWSER | SBSP_EXPLOREMODE | SBSP_RELATIVE | SBSP_WRITENOHISTORY},
};

// The verbs that Explorer's view and command bar send for its keys and buttons (Del, Ctrl+C,
// Ctrl+X, F2, Alt+Enter), with the folder's own verb that does the same. None marks a verb that
// names something the menu cannot do for entries; it is refused, never run on extracted copies.
struct CanonicalVerb {
    const wchar_t* verb;
    const wchar_t* own;
};

// `properties` maps to itself so that another casing ends up in the exact spelling that later
// comparisons expect. The menu's own properties item therefore also counts as coming from
// Explorer, without effect, because the delete branch alone looks at that.
constexpr CanonicalVerb kCanonicalVerbs[] = {
    {L"delete", kDeleteVerb},
    {L"copy", kCopyVerb},
    {L"cut", kCutVerb},
    {L"rename", kRenameVerb},
    {L"properties", kPropertiesVerb},
    {L"paste", nullptr},
    {L"pastelink", nullptr},
    {L"link", nullptr},
    {L"copyto", nullptr},
    {L"moveto", nullptr},
};

constexpr size_t kMostTitleNames = 32;

// Upper-casing first puts spellings that differ in ASCII case into one bucket, in line with the
// table's lookups. The sum wraps at 32 bits. With 17 buckets `print` falls into bucket 9, while
// `open` (2928498) and `edit` (2556198) both fall into bucket 10.
uint32_t VerbHash(std::wstring_view name) {
    uint32_t hash = 0;
    for (const wchar_t unit : ToUpperAscii(name)) hash = hash * 33 + unit;
    return hash;
}

bool IsPrime(size_t number) {
    for (size_t divisor = 2; divisor * divisor <= number; ++divisor) {
        if (number % divisor == 0) return false;
    }
    return number > 1;
}

// The caption of a verb whose key gives none; nothing for a verb that is left out.
std::optional<std::wstring> DefaultCaption(const std::wstring& verb) {
    for (const VerbCaption& row : kVerbCaptions) {
        if (verb == row.verb) {
            if (row.caption == 0) return {};
            return LoadResourceString(row.caption);
        }
    }
    return verb;
}

std::wstring Text(UINT id) {
    return LoadResourceString(id);
}

std::wstring TextOrEmpty(const char* ansi, const wchar_t* wide, bool unicode) {
    if (unicode && wide) return wide;
    return ansi ? FromMultiByte(ansi, CP_ACP) : L"";
}

}  // namespace

// A repeated name changes the caption in place and keeps its sequence number, so overriding a verb
// from a later key does not move it within its bucket.
void VerbTable::Put(const std::wstring& name, const std::wstring& caption) {
    for (Entry& entry : verbs_) {
        if (EqualsIgnoringCase(entry.verb.name, name)) {
            entry.verb.caption = caption;
            return;
        }
    }
    verbs_.push_back({{name, caption}, nextSequence_++});
    // A table that grows past 38 entries spreads them over more buckets.
    if (verbs_.size() > 38 && verbs_.size() * 3 > buckets_ * 4) {
        // At 39 entries 117 > 68 holds, and 39 * 4 / 3 + 1 gives 53, already a prime. The next
        // growth comes at 71 entries (213 > 212), where 95 is raised to 97. A new count moves
        // verbs to other buckets and so changes the listed order.
        buckets_ = verbs_.size() * 4 / 3 + 1;
        while (!IsPrime(buckets_)) ++buckets_;
    }
}

std::optional<VerbTable::Verb> VerbTable::Find(const std::wstring& name) const {
    for (const Entry& entry : verbs_) {
        if (EqualsIgnoringCase(entry.verb.name, name)) return entry.verb;
    }
    return {};
}

void VerbTable::Remove(const std::wstring& name) {
    std::erase_if(verbs_,
                  [&](const Entry& entry) { return EqualsIgnoringCase(entry.verb.name, name); });
}

// Sequence numbers are unique, so the sort has no ties and repeated calls agree. `open`, `print`
// and `edit`, put in this order, come out as `print` (bucket 9), `edit`, `open` (both bucket 10,
// the later one first).
std::vector<VerbTable::Verb> VerbTable::InOrder() const {
    std::vector<const Entry*> sorted;
    for (const Entry& entry : verbs_) sorted.push_back(&entry);
    std::ranges::sort(sorted, [&](const Entry* left, const Entry* right) {
        const size_t leftBucket = VerbHash(left->verb.name) % buckets_;
        const size_t rightBucket = VerbHash(right->verb.name) % buckets_;
        if (leftBucket != rightBucket) return leftBucket < rightBucket;
        return left->sequence > right->sequence;
    });
    std::vector<Verb> verbs;
    for (const Entry* entry : sorted) verbs.push_back(entry->verb);
    return verbs;
}

// The order matters because ReadRegistryVerbs lets later keys override earlier ones: an extension
// comes before the type it names, and `*` comes last. `visited` covers extensions and types alike.
// Entries `a.txt` and `b.TXT` of type `txtfile` give the extension's key, `txtfile\shell` and
// `*\shell`, once each.
std::vector<std::wstring> ShellKeysOf(const std::vector<const EntryRecord*>& entries) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    std::set<std::wstring, LessIgnoringCase> visited;
    std::vector<std::wstring> keys;
    const auto visit = [&](const std::wstring& type) {
        if (visited.insert(type).second) keys.push_back(type + L"\\shell");
    };
    for (const EntryRecord* entry : entries) {
        if (entry->IsFolder()) {
            visit(L"folder");
            continue;
        }
        const std::wstring extension = GetExtension(entry->Cell(ColumnName));
        if (extension.empty() || !visited.insert(extension).second) continue;
        keys.push_back(extension + L"\\shell");
        const auto type = root.Open(extension).GetString();
        if (type && !type->empty() && type->find_first_of({L"\0", 1}) == type->npos) visit(*type);
    }
    visit(L"*");
    return keys;
}

// Keys that do not exist are skipped. A later key's default verb replaces an earlier one, and so
// does its caption for the same verb, even when that key has no text and the verb gets its stock
// caption.
RegistryVerbs ReadRegistryVerbs(const std::vector<std::wstring>& shellKeys) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    RegistryVerbs verbs;
    for (const std::wstring& path : shellKeys) {
        const RegistryKey shell = root.Open(path);
        if (!shell) continue;
        if (const auto named = shell.GetString(); named && !named->empty()) {
            verbs.defaultVerb = named->c_str();
        }
        for (const std::wstring& verb : shell.SubkeyNames()) {
            const auto own = shell.Open(verb).GetString();
            if (own && !own->empty() && !std::wstring_view(own->c_str()).empty()) {
                verbs.table.Put(verb, own->c_str());
            } else if (const auto caption = DefaultCaption(verb)) {
                verbs.table.Put(verb, *caption);
            }
        }
    }
    return verbs;
}

// A verb named by the registry counts if the table holds it; otherwise the fixed preferences are
// tried in turn, then the first verb in table order. The result has the table's spelling, and an
// empty table gives an empty string.
std::wstring ChooseDefaultVerb(const RegistryVerbs& verbs) {
    if (!verbs.defaultVerb.empty()) {
        if (const auto named = verbs.table.Find(verbs.defaultVerb)) return named->name;
    }
    for (const wchar_t* verb : kDefaultVerbs) {
        if (const auto found = verbs.table.Find(verb)) return found->name;
    }
    const auto ordered = verbs.table.InOrder();
    return ordered.empty() ? L"" : ordered.front().name;
}

// The limit counts UTF-16 units of the joined text, not names: 32 units stay whole, 33 are cut to
// the first 30 and three dots.
std::wstring PropertiesTitle(const std::vector<std::wstring>& names) {
    std::wstring text = JoinStrings(names, L" ,");
    if (text.size() > kMostTitleNames) text = text.substr(0, kMostTitleNames - 2) + L"...";
    return Format(Text(IDS_PROPERTIES_TITLE), text);
}

std::vector<std::wstring> ItemContextMenu::Names() const {
    std::vector<std::wstring> names;
    for (const IdList& item : items_) {
        const auto name = PidlToPath(item.get());
        // An empty name would stand for the folder itself.
        Require(name && !name->empty(), E_INVALIDARG);
        names.push_back(*name);
    }
    return names;
}

SafeArray ItemContextMenu::NameList() const {
    // An empty list would mean every entry of the folder.
    const std::vector<std::wstring> names = Names();
    Require(!names.empty(), E_INVALIDARG);
    return MakeList(names);
}

void ItemContextMenu::AddRegistryVerbs(HMENU menu, UINT flags) {
    const auto listing = folder_->GetListing();
    std::vector<const EntryRecord*> entries;
    for (const IdList& item : items_) {
        entries.push_back(&folder_->FindEntryRecordForPidl(*listing, item.get()));
    }
    RegistryVerbs verbs = ReadRegistryVerbs(ShellKeysOf(entries));
    // The second condition guarantees that the table has at least one verb from here on, so an
    // entry of an unregistered type still gets a default item.
    if ((flags & CMF_EXTENDEDVERBS) || verbs.table.empty()) {
        verbs.table.Put(kOpenAsVerb, Text(IDS_VERB_OPEN_AS));
    }
    if (!(flags & CMF_NODEFAULT)) {
        // The default verb is added first and then taken out of the table, or the loop below would
        // list it a second time. Under CMF_NODEFAULT it keeps its place in table order.
        const std::wstring verb = ChooseDefaultVerb(verbs);
        const auto chosen = verbs.table.Find(verb);
        if (chosen) {
            if (const auto id = AddMenuItem(chosen->name, chosen->caption, chosen->caption)) {
                SetMenuDefaultItem(menu, *id, FALSE);
            }
            verbs.table.Remove(verb);
        }
    }
    if (flags & CMF_DEFAULTONLY) return;
    for (const VerbTable::Verb& verb : verbs.table.InOrder()) {
        AddMenuItem(verb.name, verb.caption, verb.caption);
    }
    AddSeparator();
    AddMenuItem(kDecompressVerb, Text(IDS_MENU_ENTRY_DECOMPRESS), Text(IDS_HELP_ENTRY_DECOMPRESS));
}

void ItemContextMenu::AddFolderCommands(UINT flags) {
    const auto add = [&](const wchar_t* verb) {
        for (const OwnCommand& command : kOwnCommands) {
            if (std::wstring_view(command.verb) == verb) {
                AddMenuItem(verb, Text(command.caption), Text(command.help));
            }
        }
    };
    std::vector<LPCITEMIDLIST> lists;
    for (const IdList& item : items_) lists.push_back(item.get());
    SFGAOF attributes = 0;
    if (SUCCEEDED(folder_->GetAttributesOf(lists.size(), lists.data(), &attributes))) {
        const bool canCopy = attributes & SFGAO_CANCOPY;
        const bool canDelete = attributes & SFGAO_CANDELETE;
        if (canCopy) add(kCopyVerb);
        // A cut is a copy followed by a removal from the archive, so it needs both rights.
        if (canCopy && canDelete) add(kCutVerb);
        if (canCopy) AddSeparator();
        if (canDelete) add(kDeleteVerb);
        if ((flags & CMF_CANRENAME) && (attributes & SFGAO_CANRENAME)) add(kRenameVerb);
    }
    add(kPropertiesVerb);
}

// BeginQueryContextMenu has to run before the first item is added, since it receives the menu,
// position and ID range. CMF_NOVERBS drops the registry part, CMF_VERBSONLY the folder's commands,
// and the separator between them is added when both are wanted.
STDMETHODIMP ItemContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                               UINT flags) {
    return Entry([&] {
        Require(folder_, E_UNEXPECTED);
        BeginQueryContextMenu(menu, index, firstId, lastId);
        if (!(flags & CMF_NOVERBS)) {
            AddRegistryVerbs(menu, flags);
            if (!(flags & CMF_VERBSONLY)) AddSeparator();
        }
        if (!(flags & CMF_VERBSONLY)) AddFolderCommands(flags);
        // The success code carries the number of commands, from which the host knows which IDs are
        // taken: 9 commands give 0x00000009.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(CommandCount()));
    });
}

STDMETHODIMP ItemContextMenu::HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT*) {
    return S_OK;
}

STDMETHODIMP ItemContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    return Entry([&] {
        Require(info, E_INVALIDARG);
        Require(folder_, E_UNEXPECTED);
        // The wide fields lie beyond the basic structure, so the size and the flag must both vouch
        // for them before `extended` is read.
        const bool unicode =
            info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info->fMask & CMIC_MASK_UNICODE);
        const auto* extended = reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(info);
        std::wstring verb = unicode && !IS_INTRESOURCE(extended->lpVerbW)
                                ? std::wstring(extended->lpVerbW)
                                : InvokedVerb(*info);
        if (verb.empty()) return E_FAIL;
        // Every verb acts on the selection; a menu for nothing has nothing to act on.
        Require(!items_.empty(), E_INVALIDARG);
        // Explorer sends its verbs for a key that the user may have hit by mistake; the menu's own
        // items were chosen.
        bool fromExplorer = false;
        // `DELETE` becomes the folder's own delete verb with `fromExplorer` set. The menu's delete
        // item already carries the own verb, matches no row, and so is carried out without a
        // question.
        for (const CanonicalVerb& canonical : kCanonicalVerbs) {
            if (!EqualsIgnoringCase(verb, canonical.verb)) continue;
            if (!canonical.own) return E_FAIL;
            verb = canonical.own;
            fromExplorer = true;
            break;
        }

        if (const ComPtr<FolderView> view = folder_->GetView()) {
            for (const BrowseVerb& browse : kBrowseVerbs) {
                if (verb != browse.verb) continue;
                const auto listing = folder_->GetListing();
                // The first item decides for the whole selection. If it is not a folder, the loop
                // ends and a verb such as `open` goes on to RunOnCopies.
                if (!folder_->FindEntryRecordForPidl(*listing, items_.front().get()).IsFolder()) {
                    break;
                }
                const ComPtr<IShellBrowser> browser = view->GetBrowser();
                Require(browser, E_UNEXPECTED);
                return browser->BrowseObject(items_.front().get(), browse.flags);
            }
        }
        if (verb == kDecompressVerb) return Decompress();
        if (verb == kPropertiesVerb) return ShowProperties();
        if (verb == kDeleteVerb) {
            // What is removed from an archive goes for good, without a recycle bin.
            if (fromExplorer && !(info->fMask & CMIC_MASK_FLAG_NO_UI) &&
                ShowMessage(Format(Text(IDS_ASK_DELETE_ENTRIES), NameLines(Names())),
                            MB_YESNO | MB_ICONWARNING, info->hwnd) != IDYES) {
                return S_OK;
            }
            return Delete();
        }
        if (verb == kRenameVerb) {
            const ComPtr<FolderView> view = folder_->GetView();
            if (!view) return S_OK;
            const HRESULT renaming = view->HandleRename(items_.front().get());
            // A view without HandleRename still edits the name of a selected item.
            if (renaming != E_NOTIMPL) return renaming;
            return view->SelectItem(items_.front().get(), SVSI_SELECT | SVSI_DESELECTOTHERS |
                                                              SVSI_FOCUSED | SVSI_ENSUREVISIBLE |
                                                              SVSI_EDIT);
        }
        if (verb == kCopyVerb || verb == kCutVerb) {
            const auto data = MakeCom<ItemDataObject>();
            data->SetFolder(folder_.get());
            for (const IdList& item : items_) data->AddItem(item.get());
            data->SetCommand();
            const DWORD effect = verb == kCutVerb ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
            // The object starts out with the copy effect, so just a move has to be set, and that
            // before OleSetClipboard shows the object to others. OLE takes its own reference, so
            // the object outlives `data`.
            if (effect == DROPEFFECT_MOVE) data->SetPreferredDropEffect(effect);
            Check(OleSetClipboard(data.get()));
            if (const ComPtr<FolderView> view = folder_->GetView()) {
                HWND window = nullptr;
                if (SUCCEEDED(view->GetWindow(&window)) && window) {
                    SHShellFolderView_Message(window, SFVM_SETCLIPBOARD, effect);
                }
            }
            return S_OK;
        }
        return RunOnCopies(verb, *info);
    });
}

HRESULT ItemContextMenu::Decompress() {
    FolderBrowser browser;
    const std::wstring start = RemoveFileSpec(folder_->GetArchivePath());
    if (browser.Browse(Text(IDS_CHOOSE_ENTRY_DESTINATION), start) != IDOK) return S_OK;
    const std::wstring inner = folder_->GetInnerPath();
    const std::wstring destination = browser.GetFolder();
    // An empty inner path is passed as null. The Bstr and list temporaries live until the end of
    // this statement, which keeps their pointers valid for the whole call; pointers stored in
    // variables beforehand would dangle.
    return folder_->GetArchive()->Decompress(inner.empty() ? nullptr : Bstr(inner).get(),
                                             Bstr(destination).get(), NameList().get(), 0);
}

HRESULT ItemContextMenu::Delete() {
    const std::wstring inner = folder_->GetInnerPath();
    // A failed removal leaves the method here, with the listing untouched. After a successful one
    // the listing is invalidated first, so that the notified windows and the refreshed view do not
    // work from the old entries.
    Check(folder_->GetArchive()->Remove(inner.empty() ? nullptr : Bstr(inner).get(),
                                        NameList().get(), ConfirmationOff));
    folder_->InvalidateListing();
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folder_->GetFullPidl().get(), nullptr);
    folder_->RefreshView();
    return S_OK;
}

HRESULT ItemContextMenu::ShowProperties() {
    // Declared before `sheet` and so destroyed after it. DoModal returns when the sheet is closed,
    // so the page lasts for as long as it is shown.
    ItemPropertyPage page;
    page.SetFolder(folder_.get());
    for (const IdList& item : items_) page.AddItem(item.get());
    ItemPropertySheet sheet(PropertiesTitle(Names()), 0, nullptr);
    sheet.AddPage(page.Page());
    sheet.DoModal(GetActiveWindow());
    return S_OK;
}

// Builds the same kind of data object as a copy does and asks it for its files, which sets off the
// extraction. A failure there ends the command with E_FAIL before a program is started.
HRESULT ItemContextMenu::RunOnCopies(const std::wstring& verb, const CMINVOKECOMMANDINFO& info) {
    const auto data = MakeCom<ItemDataObject>();
    data->SetFolder(folder_.get());
    for (const IdList& item : items_) data->AddItem(item.get());
    data->SetCommand();
    std::vector<std::wstring> paths;
    if (FAILED(Try([&] { paths = GetExtractedPaths(*data); }))) return E_FAIL;

    const bool unicode =
        info.cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info.fMask & CMIC_MASK_UNICODE);
    const auto& extended = reinterpret_cast<const CMINVOKECOMMANDINFOEX&>(info);
    const std::wstring parameters =
        TextOrEmpty(info.lpParameters, unicode ? extended.lpParametersW : nullptr, unicode);
    const std::wstring directory =
        TextOrEmpty(info.lpDirectory, unicode ? extended.lpDirectoryW : nullptr, unicode);
    for (const std::wstring& path : paths) {
        // Only what the extraction made is started.
        if (!IsPathUnder(path, data->GetTempFolder())) continue;
        if (verb == kOpenAsVerb) {
            const Library shell(LoadLibraryW(L"shell32.dll"));
            using OpenAs = void WINAPI(HWND, HINSTANCE, LPCWSTR, int);
            if (auto* openAs =
                    shell ? FindExport<OpenAs>(shell.get(), "OpenAs_RunDLLW") : nullptr) {
                openAs(info.hwnd, ThisModule(), path.c_str(), info.nShow);
            }
            continue;
        }
        // The quotes keep a path with spaces in one piece. The result is not looked at, so a copy
        // that does not start does not hold up the rest.
        ShellExecuteW(info.hwnd, verb.c_str(), (L"\"" + path + L"\"").c_str(), parameters.c_str(),
                      directory.c_str(), info.nShow);
    }
    // The copies stay on disk because the started programs may still be reading them; a later
    // PurgeTempFolders clears them away.
    return S_OK;
}

}  // namespace quillbox
