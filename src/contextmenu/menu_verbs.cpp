/*
 * Keeps one table of all menu verbs and answers every question about them from it. MakeMenuItem
 * looks up a verb's row and MakeItem builds the item according to the row's kind; items that carry
 * a format are built by MakeFormatItem, which callers can also use to fill a submenu. The table
 * itself is constant, but the formats and locations shown in items are read from the menu settings
 * each time an item is made. GetAvailableVerbs and the two text functions read the same rows, so a
 * new verb needs a row here before it can be offered, described or shown.
 */
#include "contextmenu/menu_verbs.h"

#include "common/text.h"
#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

// The name becomes the middle of a command such as "Quillbox_compressas_zip". The last field is
// false here alone: compressing never offers a folder as its result, converting and copying do.
constexpr FormatCommand kCompressAs{L"compressas", IDS_MENU_COMPRESS_AS, IDS_HELP_COMPRESS_AS,
                                    false};
constexpr FormatCommand kConvertAs{L"convertas", IDS_MENU_CONVERT_AS, IDS_HELP_CONVERT_AS, true};
constexpr FormatCommand kCopyAs{L"copyas", IDS_MENU_COPY_AS, IDS_HELP_COPY_AS, true};

// Decides which fields of a row MakeItem reads; the others are left null or 0 in the table.
enum class ItemKind {
    Separator,
    // The command is the verb in lower case.
    Plain,
    // The same, with the stored location and format in its help text.
    Ordinary,
    // The format is the one stored under the verb's own name, so "CopyAs" reads the setting
    // "CopyAsFormat".
    StoredFormat,
    // Like StoredFormat, but with kFolderFormat in place of a stored format.
    ToFolder,
    // The item has a caption and a FormatCommand, but no command of its own.
    SubMenu,
};

// One bit per MenuTarget.
constexpr unsigned TargetBit(MenuTarget target) {
    const auto index = static_cast<unsigned>(target);
    // Shifting a 32-bit value by 32 or more is undefined, so such an index gives no bit. An index
    // from 4 to 31 gives a bit that no row has set.
    return index < 32 ? 1u << index : 0;
}
// A value that names no target has no bit in it.
constexpr unsigned kAnything = 0xF;
// Archive has the value 1 and Folder 2, so these masks are 2 and 6. The 0xF above covers exactly
// the four present targets and would have to grow with a fifth.
constexpr unsigned kArchives = TargetBit(MenuTarget::Archive);
constexpr unsigned kArchivesAndFolders = kArchives | TargetBit(MenuTarget::Folder);

// Only GetAvailableVerbs looks at this. MakeMenuItem builds an item for a ContextOnly verb in
// either menu.
enum class Menus { ContextOnly, Both };

struct MenuVerb {
    // Also part of stored names and, in lower case, of the command, so renaming a verb cuts it off
    // from the lists, formats and locations already stored.
    const wchar_t* name;
    unsigned targets;
    Menus menus;
    ItemKind kind;
    // Must be set for StoredFormat and ToFolder, which dereference it, and for SubMenu, whose item
    // would otherwise pass for one without a submenu.
    const FormatCommand* command;
    UINT caption;
    UINT help;
    const wchar_t* pageCaption;
    const wchar_t* description;
};

using enum ItemKind;
using enum Menus;

// clang-format off
constexpr MenuVerb kVerbs[] = {
    {kSeparatorVerb, kAnything, Both, Separator, nullptr, 0, 0,
     L"区切り線",
     L"メニューの区切り線を挿入します。"},
    {L"Setting", kAnything, ContextOnly, Plain, nullptr, IDS_MENU_SETTING, IDS_HELP_SETTING,
     L"Quillboxの設定...",
     L"Quillboxの設定ダイアログを表示します。"},
    {L"Compress", kAnything, ContextOnly, Plain, nullptr, IDS_MENU_COMPRESS, IDS_HELP_COMPRESS,
     L"ファイル名を指定して圧縮...",
     L"ファイル名選択ダイアログが表示され、選んだファイル名で圧縮します。"},
    {L"CompressOrdinary", kAnything, ContextOnly, Ordinary, nullptr,
     IDS_MENU_COMPRESS_ORDINARY, IDS_HELP_COMPRESS_ORDINARY,
     L"いつもの場所に圧縮",
     L"コンテキストメニューの設定で選択した場所に圧縮します。"},
    {L"CompressAs", kAnything, Both, StoredFormat, &kCompressAs, 0, 0,
     L"～～に圧縮",
     L"コンテキストメニューの設定で選択した形式で圧縮します。"
     L"Shift を押しながら圧縮すると、選択したファイルを個別に圧縮します。"},
    {L"CompressHere", kAnything, Both, SubMenu, &kCompressAs, IDS_MENU_COMPRESS_HERE, 0,
     L"形式を指定して圧縮...",
     L"サブメニューに個別の形式がでます。\r\nそれぞれが「～～に圧縮」と同じ機能です。"},
    {L"Decompress", kArchives, ContextOnly, Plain, nullptr,
     IDS_MENU_DECOMPRESS, IDS_HELP_DECOMPRESS,
     L"場所を指定して解凍...",
     L"フォルダ選択ダイアログが表示され、選んだ場所に解凍します。"},
    {L"DecompressOrdinary", kArchives, ContextOnly, Ordinary, nullptr,
     IDS_MENU_DECOMPRESS_ORDINARY, IDS_HELP_DECOMPRESS_ORDINARY,
     L"いつもの場所に解凍",
     L"コンテキストメニューの設定で選択した場所に解凍します。"},
    {L"DecompressHere", kArchives, Both, Plain, nullptr,
     IDS_MENU_DECOMPRESS_HERE, IDS_HELP_DECOMPRESS_HERE,
     L"その場に解凍",
     L"書庫のある場所に解凍します。\r\n"
     L"Shift を押しながら解凍すると、必要に応じて書庫名でフォルダが作成されます。"},
    {L"Convert", kArchivesAndFolders, Both, SubMenu, &kConvertAs, IDS_MENU_CONVERT, 0,
     L"形式を指定して変換...",
     L"サブメニューに個別の形式がでます。\r\nそれぞれが「～～に変換」と同じ機能です。"},
    {L"ConvertAs", kArchivesAndFolders, Both, StoredFormat, &kConvertAs, 0, 0,
     L"～～に変換",
     L"コンテキストメニューの設定で選択した形式に変換します。\r\n"
     L"元の書庫・フォルダは削除されます。\r\n"
     L"Shift を押すと「～～に複製」と同じように元の書庫・フォルダを削除しません。"},
    {L"ConvertAsFolder", kArchives, Both, ToFolder, &kConvertAs, 0, 0,
     L"フォルダに変換",
     L"書庫をフォルダに変換します。\r\n元の書庫は削除されます。\r\n"
     L"Shift を押すと「フォルダに複製」と同じように元の書庫を削除しません。"},
    {L"Copy", kArchivesAndFolders, Both, SubMenu, &kCopyAs, IDS_MENU_COPY, 0,
     L"形式を指定して複製...",
     L"サブメニューに個別の形式がでます。\r\nそれぞれが「～～に複製」と同じ機能です。"},
    {L"CopyAs", kArchivesAndFolders, Both, StoredFormat, &kCopyAs, 0, 0,
     L"～～に複製",
     L"コンテキストメニューの設定で選択した形式に複製します。\r\n"
     L"元の書庫・フォルダは削除されません。\r\n"
     L"Shift を押すと「～～に変換」と同じように元の書庫・フォルダを削除します。"},
    {L"CopyAsFolder", kArchives, Both, ToFolder, &kCopyAs, 0, 0,
     L"フォルダに複製",
     L"書庫をフォルダに複製します。\r\n元の書庫は削除されません。\r\n"
     L"Shift を押すと「フォルダに変換」と同じように元の書庫を削除します。"},
    {L"Validate", kArchives, ContextOnly, Plain, nullptr, IDS_MENU_VALIDATE, IDS_HELP_VALIDATE,
     L"書庫をチェック",
     L"書庫が完全かどうか検査します。\r\n検査結果はメッセージボックスで表示されます。"},
    {L"MakeSFX", kArchives, Both, Plain, nullptr, IDS_MENU_MAKE_SFX, IDS_HELP_MAKE_SFX,
     L"自己解凍書庫を作成...",
     L"書庫から自己解凍書庫を作成します。\r\n形式によってはダイアログで細かい設定が出来ます。"},
};
// clang-format on

std::wstring PageText(std::wstring_view verb, const wchar_t* MenuVerb::*text) {
    // The projection yields a plain pointer, but the comparison with a string view goes by
    // content. It minds case, unlike the lookup in MakeMenuItem.
    const auto row = std::ranges::find(kVerbs, verb, &MenuVerb::name);
    return row == std::end(kVerbs) ? L"" : row->*text;
}

MenuItem MakePlainItem(const MenuVerb& verb) {
    // "DecompressHere" becomes the command "Quillbox_decompresshere".
    return {std::wstring(kCommandPrefix) + ToLowerAscii(verb.name),
            LoadResourceString(verb.caption), LoadResourceString(verb.help)};
}

MenuItem MakeItem(bool isContextMenu, const MenuVerb& verb) {
    switch (verb.kind) {
        case Plain:
            return MakePlainItem(verb);
        case Ordinary: {
            MenuItem item = MakePlainItem(verb);
            // The loaded help text is a pattern for two values. The verb's name is the key for
            // both: CompressOrdinary reads "CompressOrdinaryLocation" and
            // "CompressOrdinaryFormat".
            item.help = Format(item.help, GetLocation(isContextMenu, verb.name),
                               ToUpperAscii(GetFormat(isContextMenu, verb.name)));
            return item;
        }
        case StoredFormat:
            return MakeFormatItem(*verb.command, GetFormat(isContextMenu, verb.name));
        case ToFolder:
            return MakeFormatItem(*verb.command, kFolderFormat);
        case SubMenu:
            // The pointer refers to one of the constants above, so it stays valid after the item
            // is gone.
            return {.caption = LoadResourceString(verb.caption), .submenu = verb.command};
        default:
            // Reached for Separator: an item with all fields empty is the form that MenuItem
            // defines for it.
            return {};
    }
}

}  // namespace

std::vector<std::wstring> GetAvailableVerbs(bool isContextMenu, MenuTarget target) {
    std::vector<std::wstring> verbs;
    for (const MenuVerb& verb : kVerbs) {
        // A folder in the right-drag menu gets Separator, CompressAs, CompressHere, Convert,
        // ConvertAs, Copy and CopyAs.
        if ((verb.targets & TargetBit(target)) && (isContextMenu || verb.menus == Both)) {
            verbs.push_back(verb.name);
        }
    }
    return verbs;
}

std::wstring GetVerbCaption(std::wstring_view verb) {
    return PageText(verb, &MenuVerb::pageCaption);
}

std::wstring GetVerbDescription(std::wstring_view verb) {
    return PageText(verb, &MenuVerb::description);
}

std::optional<MenuItem> MakeMenuItem(bool isContextMenu, std::wstring_view verb) {
    for (const MenuVerb& row : kVerbs) {
        // Neither the target nor the menu is checked here; choosing fitting verbs is left to
        // whoever made the list.
        if (EqualsIgnoringAsciiCase(row.name, verb)) return MakeItem(isContextMenu, row);
    }
    return {};
}

MenuItem MakeFormatItem(const FormatCommand& command, const std::wstring& format) {
    const std::wstring upper = ToUpperAscii(format);
    const std::wstring shown =
        command.makesFolders && format == kFolderFormat ? L"フォルダ" : upper;
    // For kCopyAs and "zip" the command is "Quillbox_copyas_zip", and the caption receives "ZIP"
    // and "Z". The command keeps the format's own spelling. For a folder the caption shows the
    // Japanese word, but the single letter still comes from the upper-case format and is "F".
    return {std::wstring(kCommandPrefix) + command.name + L"_" + format,
            Format(LoadResourceString(command.caption), shown, upper[0]),
            Format(LoadResourceString(command.help), shown)};
}

}  // namespace quillbox
