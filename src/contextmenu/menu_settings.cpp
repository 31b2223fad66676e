/*
 * Reads and writes the settings of the two menus through the manager's Configurations, with one
 * name prefix for each menu. The readers all go through GetMenuSetting and choose their own
 * fallback when it returns an empty value; the writers all go through PutMenuSetting, which throws
 * when the manager refuses. Nothing is cached here, so each read asks the manager again.
 * GetMenuOrder also depends on the verb table: its built-in lists are cut down to what
 * GetAvailableVerbs offers for the menu and target.
 */
#include "contextmenu/menu_settings.h"

#include "common/text.h"
#include "contextmenu/menu_verbs.h"
#include "host/manager.h"

namespace quillbox {
namespace {

constexpr wchar_t kDefaultFormat[] = L"zip";
constexpr wchar_t kDefaultOpenNames[] =
    L"readme.txt;readme.htm;readme.html;index.htm;index.html;*.hlp;*.chm;*.htm;*.html;*.txt";

// One row for each MenuTarget, in the order of the enum, because ListsOf uses the enum's value as
// the index. The name is a suffix of the setting's name and brings its own dot.
struct TargetLists {
    const wchar_t* name;
    // The built-in lists, without and with a modifier key.
    const wchar_t* plain;
    const wchar_t* modified;
};

// By MenuTarget. The right-drag menu leaves out the verbs that it does not offer.
constexpr TargetLists kTargets[] = {
    {L".All", L"", L""},
    {L".Archive", L"Decompress;DecompressHere;CopyAsFolder;CopyAs",
     L"Decompress;DecompressHere;Copy;Validate;MakeSFX;Setting"},
    {L".Folder", L"Compress;CompressAs;CopyAs", L"Compress;CompressHere;Copy"},
    {L".Other", L"Compress;CompressAs", L"Compress;CompressHere"},
};

// By MenuModifier.
constexpr const wchar_t* kModifierNames[] = {L"", L".None", L".Shift", L".Ctrl", L".ShiftCtrl"};

// The key "CompressAsFormat" becomes "ShellContextMenu.CompressAsFormat" or
// "ShellDragDropHandler.CompressAsFormat", so the two menus never share a value.
Bstr MenuSettingName(bool isContextMenu, const std::wstring& key) {
    return Bstr((isContextMenu ? L"ShellContextMenu." : L"ShellDragDropHandler.") + key);
}

// Nothing for a value that names no target.
const TargetLists* ListsOf(MenuTarget target) {
    // A negative value turns into a huge one by the cast, so the single comparison below catches
    // both ends of the range.
    const auto index = static_cast<size_t>(target);
    return index < std::size(kTargets) ? &kTargets[index] : nullptr;
}

// A value without a name adds nothing to the name.
std::wstring MenuOrderName(MenuTarget target, MenuModifier modifier) {
    // Archive with Shift gives "MenuOrder.Archive.Shift"; Archive with Any gives
    // "MenuOrder.Archive", as the first modifier name is empty.
    const TargetLists* lists = ListsOf(target);
    const auto modifierIndex = static_cast<size_t>(modifier);
    return std::wstring(L"MenuOrder") + (lists ? lists->name : L"") +
           (modifierIndex < std::size(kModifierNames) ? kModifierNames[modifierIndex] : L"");
}

// The misspelling is part of the stored names.
std::wstring AutomaticalyOpenName(const std::wstring& what) {
    return L"AutomaticalyOpen" + what;
}

const wchar_t* InsertSeparatorName(bool first) {
    return first ? L"InsertSeparatorFirst" : L"InsertSeparatorLast";
}

// Nothing when the setting is absent; the empty text when it is no text.
std::optional<std::wstring> GetText(bool isContextMenu, const std::wstring& key) {
    const Variant value = GetMenuSetting(isContextMenu, key);
    // Tested before the conversion to keep an absent setting apart from one that is no text: only
    // the absent one lets a caller's value_or step in.
    if (value.vt == VT_EMPTY) return {};
    return AsString(value).value_or(L"");
}

bool GetFlag(bool isContextMenu, const std::wstring& key, bool fallback) {
    const Variant value = GetMenuSetting(isContextMenu, key);
    // The fallback serves twice, for an absent value and for one that is no integer. Any stored
    // number but 0 counts as true.
    return value.vt == VT_EMPTY ? fallback : AsInteger(value).value_or(fallback) != 0;
}

std::wstring DocumentsFolder() {
    // SHGetSpecialFolderPathW is given no length and expects room for MAX_PATH characters. FALSE
    // keeps it from creating the folder; a failure gives the empty text.
    wchar_t path[MAX_PATH];
    return SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, FALSE) ? path : L"";
}

}  // namespace

Variant GetMenuSetting(bool isContextMenu, const std::wstring& key) {
    Variant value;
    // The result is not examined: a call that fails without filling the value looks like a missing
    // setting, and the readers then use their fallbacks.
    GetManager()->get_Configurations(MenuSettingName(isContextMenu, key).get(), &value);
    return value;
}

void PutMenuSetting(bool isContextMenu, const std::wstring& key, const Variant& value) {
    Check(GetManager()->put_Configurations(MenuSettingName(isContextMenu, key).get(), value));
}

std::wstring GetFormat(bool isContextMenu, const std::wstring& operation) {
    const std::wstring format = GetText(isContextMenu, operation + L"Format").value_or(L"");
    // A stored empty text counts as missing here, so callers always get a format that is not
    // empty.
    return format.empty() ? kDefaultFormat : format;
}

void PutFormat(bool isContextMenu, const std::wstring& operation, const std::wstring& format) {
    PutMenuSetting(isContextMenu, operation + L"Format", Variant(format));
}

bool GetAutomaticalyOpen(bool isContextMenu, const std::wstring& what) {
    return GetFlag(isContextMenu, AutomaticalyOpenName(what), false);
}

void PutAutomaticalyOpen(bool isContextMenu, const std::wstring& what, bool open) {
    PutMenuSetting(isContextMenu, AutomaticalyOpenName(what), Variant(LONG{open}));
}

std::wstring GetAutomaticalyOpenNames(bool isContextMenu, const std::wstring& what) {
    // Unlike in GetFormat, a stored empty text is kept, so a user can clear the list without
    // getting the default patterns back.
    return GetText(isContextMenu, AutomaticalyOpenName(what) + L"Names")
        .value_or(kDefaultOpenNames);
}

void PutAutomaticalyOpenNames(bool isContextMenu, const std::wstring& what,
                              const std::wstring& names) {
    PutMenuSetting(isContextMenu, AutomaticalyOpenName(what) + L"Names", Variant(names));
}

std::wstring GetLocation(bool isContextMenu, const std::wstring& operation) {
    const auto stored = GetText(isContextMenu, operation + L"Location");
    // The documents folder is looked up only when nothing is stored. A stored empty text is
    // returned as it is.
    return stored ? *stored : DocumentsFolder();
}

void PutLocation(bool isContextMenu, const std::wstring& operation, const std::wstring& folder) {
    PutMenuSetting(isContextMenu, operation + L"Location", Variant(folder));
}

bool GetInsertSeparator(bool isContextMenu, bool first) {
    // By default the last separator is on in both menus, the first one only in the context menu.
    return GetFlag(isContextMenu, InsertSeparatorName(first), isContextMenu || !first);
}

void PutInsertSeparator(bool isContextMenu, bool first, bool insert) {
    PutMenuSetting(isContextMenu, InsertSeparatorName(first), Variant(LONG{insert}));
}

LONG GetFormatIndex(bool isContextMenu) {
    // An absent setting needs no test of its own: whether it converts to 0 or not at all, the
    // result is 0.
    return AsInteger(GetMenuSetting(isContextMenu, L"FormatIndex")).value_or(0);
}

void PutFormatIndex(bool isContextMenu, ULONG index) {
    Variant value;
    value.vt = VT_UI4;
    value.ulVal = index;
    PutMenuSetting(isContextMenu, L"FormatIndex", value);
}

CreateFolderMode GetCreateFolderMode(bool isContextMenu) {
    const Variant stored = GetMenuSetting(isContextMenu, L"CreateFolderMode");
    // Nothing would convert to 0.
    const LONG mode = stored.vt == VT_EMPTY ? CreateFolderAsNeeded
                                            : AsInteger(stored).value_or(CreateFolderAsNeeded);
    // Checked before the cast, so a stored 3 or -1 never becomes a CreateFolderMode. The bounds
    // are the first and last enumerators; a mode added outside them would be read as
    // CreateFolderAsNeeded.
    return mode < CreateFolderArchiveName || mode > CreateFolderNever
               ? CreateFolderAsNeeded
               : static_cast<CreateFolderMode>(mode);
}

void PutCreateFolderMode(bool isContextMenu, CreateFolderMode mode) {
    PutMenuSetting(isContextMenu, L"CreateFolderMode", Variant(LONG{mode}));
}

std::vector<std::wstring> GetMenuOrder(bool isContextMenu, MenuTarget target,
                                       MenuModifier modifier) {
    // Stored text is used without the filter below, and an empty one still counts as stored, so
    // the built-in list does not return.
    if (const auto stored = GetText(isContextMenu, MenuOrderName(target, modifier))) {
        return SplitString(*stored, L";");
    }
    const TargetLists* lists = ListsOf(target);
    if (!lists) return {};
    // Relies on the order of MenuModifier: Any and None come first and take the plain list, while
    // Shift, Ctrl and ShiftCtrl take the modified one.
    auto verbs = SplitString(modifier > MenuModifier::None ? lists->modified : lists->plain, L";");
    const auto offered = GetAvailableVerbs(isContextMenu, target);
    // For an archive in the right-drag menu without a key, "Decompress" is dropped and
    // DecompressHere, CopyAsFolder and CopyAs remain, in the order of the list.
    std::erase_if(verbs, [&](const auto& verb) { return !std::ranges::count(offered, verb); });
    return verbs;
}

void PutMenuOrder(bool isContextMenu, MenuTarget target, MenuModifier modifier,
                  std::span<const std::wstring> verbs) {
    std::wstring text;
    // Each verb gets a ";" behind it, also the last: Compress and Copy are stored as
    // "Compress;Copy;". An empty span stores the empty text, which hides the built-in list instead
    // of restoring it.
    for (const std::wstring& verb : verbs) text += verb + L";";
    PutMenuSetting(isContextMenu, MenuOrderName(target, modifier), Variant(text));
}

}  // namespace quillbox
