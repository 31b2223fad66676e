#include "host/associations.h"

#include <algorithm>

#include "common/text.h"
#include "interfaces/contract.h"
#include "platform/code_page.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr wchar_t kInfoTip[] =
    L"複数の圧縮ファイルが含まれています。ファイルを保存するにはこのアイコンにドラッグします。";
constexpr wchar_t kBackupSuffix[] = L"QWBackup";
constexpr wchar_t kContextMenuKey[] = L"shellex\\ContextMenuHandlers\\Quillbox.ShellContextMenu";
constexpr wchar_t kDragDropMenuKey[] = L"shellex\\DragDropHandlers\\Quillbox.ShellContextMenu";
constexpr wchar_t kExploreKey[] = L"shell\\explore";
constexpr DWORD kFolderAttributes = 0xA0000123;

constexpr LONG kHandlerBits = AssocContextMenu | AssocDragDropMenu;
constexpr LONG kFolderBits = AssocFolderClsid | AssocExploreVerb;

struct TargetKind {
    const wchar_t* name;
    // Null when the key is the file type that the extension names.
    const wchar_t* key;
    LONG acceptedBits;
    // The bits that have a meaning for it.
    LONG knownBits;
};

constexpr TargetKind kTargetKinds[] = {
    {L"drive", L"drive", AssocDragDropMenu, kHandlerBits},
    {L"directory", L"directory", kHandlerBits, kHandlerBits},
    {L"folder", L"folder", kHandlerBits, kHandlerBits},
    {L"file", L"*", AssocContextMenu, kHandlerBits},
    {L"exe", nullptr, kFolderBits | AssocContextMenu, kFolderBits | kHandlerBits},
};
constexpr TargetKind kFormatKind{nullptr, nullptr, ~AssocDragDropMenu, ~0};

const TargetKind& KindOf(const std::wstring& target) {
    const auto found = std::ranges::find(kTargetKinds, target, &TargetKind::name);
    return found != std::end(kTargetKinds) ? *found : kFormatKind;
}

struct FileType {
    std::wstring format;
    std::wstring progId;
    RegistryKey key;
};

// Our text in another program's value. What it replaces is kept beside it until it is cleared.

void SetValueWithBackup(const RegistryKey& key, const std::wstring& name,
                        const std::wstring& text) {
    const auto present = key.GetString(name);
    if (present == text) return;
    // With its type: as REG_SZ, the %SystemRoot% of an icon's path would no longer be expanded.
    if (present) key.SetValue(name + kBackupSuffix, key.GetValue(name).value());
    key.SetString(name, text);
}

void RestoreValueFromBackup(const RegistryKey& key, const std::wstring& name) {
    const std::wstring backup = name + kBackupSuffix;
    if (key.GetString(backup)) {
        key.SetValue(name, key.GetValue(backup).value());
        key.DeleteValue(backup);
    } else {
        key.DeleteValue(name);
    }
}

std::wstring DefaultOf(const RegistryKey& parent, const std::wstring& subkey) {
    return parent.Open(subkey).GetString().value_or(L"");
}

std::wstring TypeName(const FileType& type) {
    return Format(LoadResourceString(IDS_ARCHIVE_TYPE_NAME), ToUpperAscii(type.format));
}

bool HasOurIcon(const FileType& type) {
    // The path itself may hold a comma, so it is not enough to cut at the first one.
    const std::wstring ours = GetModulePath() + L",";
    return EqualsIgnoringCase((DefaultOf(type.key, L"DefaultIcon") + L",").substr(0, ours.size()),
                              ours);
}

void SetFolderClass(const FileType& type) {
    const std::wstring clsid = MakeFormatClsid(type.format);
    const RegistryKey key = RegistryKey::ClassesRoot().Create(L"CLSID\\" + clsid);
    key.SetString(L"AppID", kAppId);
    key.Create(L"ProgID").SetDefault(type.progId);
    const RegistryKey server = key.Create(L"InprocServer32");
    server.SetDefault(GetModulePath());
    server.SetString(L"ThreadingModel", L"Apartment");
    key.Create(L"TypeLib").SetDefault(GuidText(LIBID_QuillboxLib));
    key.Create(L"ShellFolder").SetDword(L"Attributes", kFolderAttributes);
    key.Create(L"Implemented Categories\\{00021490-0000-0000-C000-000000000046}");
    SetValueWithBackup(type.key.Create(L"CLSID"), {}, clsid);
}

void ClearFolderClass(const FileType& type) {
    RestoreValueFromBackup(type.key.OpenForWriting(L"CLSID"), {});
    RegistryKey::ClassesRoot().DeleteTree(L"CLSID\\" + MakeFormatClsid(type.format));
}

struct ExploreCommand {
    const wchar_t* command;
    const wchar_t* ddeCommand;
};

constexpr ExploreCommand kWithTree{L"explorer.exe /e,/idlist,%I,%L",
                                   L"[ExploreFolder(\"%l\", %I, %S)]"};
constexpr ExploreCommand kWithoutTree{L"explorer.exe /idlist,%I,%L",
                                      L"[ViewFolder(\"%l\", %I, %S)]"};

void SetExploreVerb(const FileType& type) {
    if (type.format == L"exe") {
        // Otherwise the new verb could become what a double-click on any program does.
        const RegistryKey shell = type.key.OpenForWriting(L"shell");
        if (shell && shell.GetString().value_or(L"").empty()) shell.SetDefault(L"open");
    }
    const bool foldersShowTree =
        EqualsIgnoringCase(DefaultOf(RegistryKey::ClassesRoot(), L"folder\\shell"), L"explore");
    const ExploreCommand& explore = foldersShowTree ? kWithTree : kWithoutTree;

    const RegistryKey verb = type.key.Create(kExploreKey);
    verb.Create(L"command").SetDefault(explore.command);
    const RegistryKey dde = verb.Create(L"ddeexec");
    dde.SetDefault(explore.ddeCommand);
    dde.SetString(L"NoActiveHandler", L"");
    dde.Create(L"application").SetDefault(L"Folders");
    dde.Create(L"ifexec").SetDefault(L"[]");
    dde.Create(L"topic").SetDefault(L"AppProperties");
}

void ClearExploreVerb(const FileType& type) {
    const std::wstring command = DefaultOf(type.key.Open(kExploreKey), L"command");
    if (command != kWithTree.command && command != kWithoutTree.command) return;
    type.key.DeleteTree(kExploreKey);
    type.key.DeleteTree(L"shell\\open with explorer");
}

struct AssociationBit {
    AssociationFlags flag;
    bool (*isSet)(const FileType&);
    void (*set)(const FileType&);
    void (*clear)(const FileType&);
};

template <const wchar_t* handlerKey>
constexpr AssociationBit HandlerBit(AssociationFlags flag) {
    return {flag, [](const FileType& type) { return static_cast<bool>(type.key.Open(handlerKey)); },
            [](const FileType& type) {
                type.key.Create(handlerKey).SetDefault(GuidText(CLSID_ShellContextMenu));
            },
            [](const FileType& type) { type.key.DeleteTree(handlerKey); }};
}

// In the order in which they are written.
constexpr AssociationBit kBits[] = {
    {AssocTypeName, [](auto& type) { return type.key.GetString() == TypeName(type); },
     [](auto& type) { SetValueWithBackup(type.key, {}, TypeName(type)); },
     [](auto& type) { RestoreValueFromBackup(type.key, {}); }},

    {AssocInfoTip, [](auto& type) { return type.key.GetString(L"InfoTip") == kInfoTip; },
     [](auto& type) { SetValueWithBackup(type.key, L"InfoTip", kInfoTip); },
     [](auto& type) { RestoreValueFromBackup(type.key, L"InfoTip"); }},

    {AssocIcon, HasOurIcon,
     [](auto& type) { SetValueWithBackup(type.key.Create(L"DefaultIcon"), {}, GetModulePath()); },
     [](auto& type) { RestoreValueFromBackup(type.key.Create(L"DefaultIcon"), {}); }},

    {AssocOpenAsFolder,
     [](auto& type) { return EqualsIgnoringCase(DefaultOf(type.key, L"shell"), L"explore"); },
     [](auto& type) { SetValueWithBackup(type.key.Create(L"shell"), {}, L"explore"); },
     [](auto& type) { RestoreValueFromBackup(type.key.OpenForWriting(L"shell"), {}); }},

    {AssocFolderClsid,
     [](auto& type) {
         return EqualsIgnoringCase(DefaultOf(type.key, L"CLSID"), MakeFormatClsid(type.format));
     },
     SetFolderClass, ClearFolderClass},

    {AssocExploreVerb, [](auto& type) { return static_cast<bool>(type.key.Open(kExploreKey)); },
     SetExploreVerb, ClearExploreVerb},

    HandlerBit<kContextMenuKey>(AssocContextMenu),
    HandlerBit<kDragDropMenuKey>(AssocDragDropMenu),
};

// The file type that the format's extension names, if that exists and is not an old one of ours.
std::optional<std::wstring> FindProgId(const std::wstring& format) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    const std::wstring progId = DefaultOf(root, L"." + format);
    if (progId.empty() || IsOwnProgId(progId) || !root.Open(progId)) return {};
    return progId;
}

std::wstring EnsureProgId(const std::wstring& format) {
    const RegistryKey extension = RegistryKey::ClassesRoot().Create(L"." + format);
    if (const auto progId = FindProgId(format)) return *progId;
    const std::wstring named = extension.GetString().value_or(L"");
    if (EqualsIgnoringCase(named, format + L"file")) return named;
    extension.SetDefault(format + L"file");
    return format + L"file";
}

FileType OpenForChanging(const std::wstring& target, const TargetKind& kind) {
    FileType type{target};
    Try([&] {
        type.progId = kind.key ? kind.key : EnsureProgId(target);
        type.key = RegistryKey::ClassesRoot().Create(type.progId);
    });
    Require(type.key);
    return type;
}

}  // namespace

LONG ReadAssociation(const std::wstring& target) {
    const TargetKind& kind = KindOf(target);
    const auto progId = kind.key ? kind.key : FindProgId(target);
    if (!progId) return 0;
    const FileType type{target, *progId, RegistryKey::ClassesRoot().Open(*progId)};
    LONG flags = 0;
    for (const AssociationBit& bit : kBits) {
        if ((kind.knownBits & bit.flag) && bit.isSet(type)) flags |= bit.flag;
    }
    return flags;
}

bool WriteAssociation(const std::wstring& target, LONG flags) {
    const TargetKind& kind = KindOf(target);
    flags &= kind.acceptedBits;
    const LONG changed = ReadAssociation(target) ^ flags;
    if (changed == 0) return false;

    const FileType type = OpenForChanging(target, kind);
    for (const AssociationBit& bit : kBits) {
        if (changed & bit.flag) (flags & bit.flag ? bit.set : bit.clear)(type);
    }
    return true;
}

bool IsOwnProgId(const std::wstring& progId) {
    return EqualsIgnoringCase(progId, L"Quillbox.CompressedFolder") ||
           EqualsIgnoringCase(progId, L"Quillworks.CompressedFolder");
}

std::wstring MakeFormatClsid(const std::wstring& format) {
    CLSID clsid = CLSID_CompressedFolder;
    std::string bytes = ToMultiByteLossy(format);
    bytes.resize(6);
    std::ranges::transform(bytes, clsid.Data4 + 2,
                           [](unsigned char byte) { return byte < 0x80 ? byte : 0xFF; });
    return GuidText(clsid);
}

}  // namespace quillbox
