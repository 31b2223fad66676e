#include <cstring>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/shell_context_menu.h"
#include "menu_fixture.h"
#include "platform/com_object.h"
#include "platform/variant.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Lines = std::vector<std::wstring>;

class ContextMenu : public MenuTest {
protected:
    ContextMenu() {
        PutFile(archive_, "");
        PutFile(text_, "text");
        CreateDirectories(folder_);
    }

    // Every identifier of the menu and its submenus.
    static std::vector<UINT> IdsOf(HMENU menu) {
        std::vector<UINT> ids;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            if (const HMENU submenu = GetSubMenu(menu, i)) {
                std::ranges::copy(IdsOf(submenu), std::back_inserter(ids));
            } else if (const UINT id = GetMenuItemID(menu, i); id != 0 && id >= 100) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    bool PluginLoaded() const { return GetModuleHandleW(ModulePath(L"Recording.qbp").c_str()); }

    const std::wstring archive_ = Path(L"a.rec");
    const std::wstring text_ = Path(L"b.txt");
    const std::wstring folder_ = Path(L"d");
};

const wchar_t kDecompress[] = L"場所を指定して解凍(&D)... = Quillbox_decompress";
const wchar_t kDecompressHere[] = L"その場に解凍(&H) = Quillbox_decompresshere";
const wchar_t kCopyAsFolder[] = L"フォルダ に複製(&F) = Quillbox_copyas_folder";
const wchar_t kCopyAsZip[] = L"ZIP に複製(&Z) = Quillbox_copyas_zip";
const wchar_t kCompress[] = L"ファイル名を指定して圧縮(&C)... = Quillbox_compress";
const wchar_t kCompressAsZip[] = L"ZIP で圧縮(&Z) = Quillbox_compressas_zip";

TEST_F(ContextMenu, ShowsTheListsOfTheSelectedKinds) {
    // Without the handler for its type, an archive is of no kind at all.
    Check(CreateManager()->put_AssociatedWith(Bstr(L"log2").get(), AssocFolderClsid));
    PutFile(Path(L"unbound.log2"), "");
    // A program is another file, and also an archive once programs open as archives.
    Check(CreateManager()->put_AssociatedWith(Bstr(L"exe").get(),
                                              AssocFolderClsid | AssocContextMenu));
    PutFile(Path(L"SFX.EXE"), "");
    const struct {
        std::vector<std::wstring> paths;
        Lines lines;
    } cases[] = {
        {{archive_, text_, folder_},
         {L"Open", L"-", kDecompress, kDecompressHere, kCopyAsFolder, kCopyAsZip, kCompress,
          kCompressAsZip, L"-", L"Properties"}},
        {{archive_},
         {L"Open", L"-", kDecompress, kDecompressHere, kCopyAsFolder, kCopyAsZip, L"-",
          L"Properties"}},
        {{folder_, L"C:\\"},
         {L"Open", L"-", kCompress, kCompressAsZip, kCopyAsZip, L"-", L"Properties"}},
        {{Path(L"noextension")}, {L"Open", L"-", kCompress, kCompressAsZip, L"-", L"Properties"}},
        {{Path(L"unbound.log2")}, {L"Open", L"Properties"}},
        {{Path(L"SFX.EXE")},
         {L"Open", L"-", kDecompress, kDecompressHere, kCopyAsFolder, kCopyAsZip, kCompress,
          kCompressAsZip, L"-", L"Properties"}},
    };
    PutFile(Path(L"noextension"), "");
    for (const auto& [paths, lines] : cases) {
        const auto handler = OpenHandler(paths);
        const Shown shown = ShowMenu(*handler);
        EXPECT_EQ(shown.lines, lines) << testing::PrintToString(paths);
        EXPECT_EQ(shown.result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, lines.size() - 2));
    }
    EXPECT_FALSE(PluginLoaded()) << "a right-click must not load plug-ins";
}

TEST_F(ContextMenu, StoredListsAreCleanedUpAndAnEmptyOneShowsNothing) {
    PutSetting(L"ShellContextMenu.MenuOrder.Other.None",
               Variant(L"Compress;;Separator;Separator;Compress;compress;Unknown"));
    PutSetting(L"ShellContextMenu.MenuOrder.Archive.None", Variant(L""));
    const auto handler = OpenHandler({text_, archive_});
    EXPECT_EQ(ShowMenu(*handler).lines, (Lines{L"Open", L"-", kCompress, L"-",
                                               L"ファイル名を指定して圧縮(&C)... = "
                                               L"Quillbox_compress",
                                               L"-", L"Properties"}));

    PutSetting(L"ShellContextMenu.InsertSeparatorFirst", Variant(LONG{0}));
    PutSetting(L"ShellContextMenu.InsertSeparatorLast", Variant(LONG{0}));
    PutSetting(L"ShellContextMenu.MenuOrder.Other.None", Variant(L"Compress;Separator"));
    EXPECT_EQ(ShowMenu(*handler).lines, (Lines{L"Open", kCompress, L"-", L"Properties"}));
}

TEST_F(ContextMenu, ModifierKeysChooseTheirLists) {
    PutSetting(L"ShellContextMenu.MenuOrder.Other.Ctrl", Variant(L"CompressAs"));
    PutSetting(L"ShellContextMenu.MenuOrder.Other.ShiftCtrl", Variant(L"Compress"));
    const auto handler = OpenHandler({text_});
    EXPECT_EQ(ShowMenu(*handler, CMF_EXTENDEDVERBS).lines,
              (Lines{L"Open", L"-", kCompress, L"形式を指定して圧縮(&A) >", L"-", L"Properties"}));

    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    EXPECT_EQ(ShowMenu(*handler).lines,
              (Lines{L"Open", L"-", kCompressAsZip, L"-", L"Properties"}));
    EXPECT_EQ(ShowMenu(*handler, CMF_EXTENDEDVERBS).lines,
              (Lines{L"Open", L"-", kCompress, L"-", L"Properties"}));
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
}

TEST_F(ContextMenu, SubmenusAreFilledOnceWhenTheyOpen) {
    const auto handler = OpenHandler({archive_, folder_});
    const Shown shown = ShowMenu(*handler, CMF_EXTENDEDVERBS);
    EXPECT_EQ(shown.lines,
              (Lines{L"Open", L"-", kDecompress, kDecompressHere, L"形式を指定して複製(&U) >",
                     L"書庫をチェック(&V) = Quillbox_validate",
                     L"自己解凍書庫を作成(&S)... = Quillbox_makesfx",
                     L"Quillboxの設定 = Quillbox_setting", kCompress, L"形式を指定して圧縮(&A) >",
                     L"-", L"Properties"}));
    // Twelve items and twenty identifiers for each submenu.
    EXPECT_EQ(shown.result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 52));
    ASSERT_EQ(shown.submenus.size(), 2u);
    const HMENU copy = shown.submenus[0], compress = shown.submenus[1];
    EXPECT_EQ(Describe(*handler, copy), (Lines{L" = "}));
    EXPECT_FALSE(PluginLoaded());

    for (int time = 0; time < 2; ++time) {
        EXPECT_EQ(
            handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(copy), 0, nullptr),
            S_OK);
        EXPECT_EQ(Describe(*handler, copy),
                  (Lines{kCopyAsFolder, L"REC に複製(&R) = Quillbox_copyas_rec",
                         L"LOG2 に複製(&L) = Quillbox_copyas_log2"}));
    }
    EXPECT_EQ(handler->HandleMenuMsg(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(compress), 0),
              S_OK);
    EXPECT_EQ(Describe(*handler, compress), (Lines{L"REC で圧縮(&R) = Quillbox_compressas_rec",
                                                   L"LOG2 で圧縮(&L) = Quillbox_compressas_log2"}));
    for (const UINT id : IdsOf(menu_)) EXPECT_LT(id, 100u + 52);
}

TEST_F(ContextMenu, ASubmenuOpensEmptyWhenNoFormatCanBeMade) {
    const auto handler = OpenHandler({archive_, folder_});
    const Shown shown = ShowMenu(*handler, CMF_EXTENDEDVERBS);
    ASSERT_EQ(shown.submenus.size(), 2u);
    // No plug-in any more, so no format and nothing to convert into, not even a folder.
    ASSERT_TRUE(
        MoveFileW(ModulePath(L"Recording.qbp").c_str(), ModulePath(L"Recording.qbp_off").c_str()));
    for (const HMENU submenu : shown.submenus) {
        EXPECT_EQ(handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(submenu), 0,
                                          nullptr),
                  S_OK);
        EXPECT_EQ(Describe(*handler, submenu), Lines{});
    }
}

TEST_F(ContextMenu, TakesNoIdentifierBeyondTheShellsLast) {
    for (const UINT lastId : {105u, 113u, 160u}) {
        const auto handler = OpenHandler({archive_, folder_});
        const Shown shown = ShowMenu(*handler, CMF_EXTENDEDVERBS, lastId);
        EXPECT_EQ(shown.result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, std::min(52u, lastId - 99)));
        for (const HMENU submenu : shown.submenus) {
            handler->HandleMenuMsg2(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(submenu), 0,
                                    nullptr);
        }
        for (const UINT id : IdsOf(menu_)) {
            EXPECT_LE(id, lastId);
            EXPECT_LT(id, 100 + HRESULT_CODE(shown.result));
        }
    }
}

TEST_F(ContextMenu, TheDropMenuHasItsOwnListsAndFillsSubmenusAtOnce) {
    const std::wstring drop = Path(L"drop");
    CreateDirectories(drop);
    const auto handler = OpenHandler({archive_}, drop);
    EXPECT_EQ(ShowMenu(*handler).lines,
              (Lines{L"Open", kDecompressHere, kCopyAsFolder, kCopyAsZip, L"-", L"Properties"}));
    const Shown shown = ShowMenu(*handler, CMF_EXTENDEDVERBS);
    EXPECT_EQ(shown.lines,
              (Lines{L"Open", kDecompressHere, L"形式を指定して複製(&U) >",
                     L"自己解凍書庫を作成(&S)... = Quillbox_makesfx", L"-", L"Properties"}));
    ASSERT_EQ(shown.submenus.size(), 1u);
    EXPECT_EQ(Describe(*handler, shown.submenus[0]).size(), 3u);
}

TEST_F(ContextMenu, AnswersForItsCommandsOnly) {
    const auto handler = OpenHandler({archive_});
    ASSERT_EQ(ShowMenu(*handler).result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    char buffer[300];
    const auto ask = [&](UINT_PTR offset, UINT type, UINT size = 300) {
        return handler->GetCommandString(offset, type, nullptr, buffer, size);
    };
    EXPECT_EQ(ask(0, GCS_VALIDATEW), S_FALSE);
    EXPECT_EQ(ask(1, GCS_VALIDATEA), S_OK);
    for (const UINT type : {3u, 7u}) EXPECT_EQ(ask(1, type), E_FAIL);
    EXPECT_EQ(ask(6, GCS_VERBW), E_FAIL);
    EXPECT_EQ(ask(2, GCS_VERBA), S_OK);
    EXPECT_STREQ(buffer, "Quillbox_decompresshere");
    EXPECT_EQ(ask(2, GCS_HELPTEXTW, 150), S_OK);
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(buffer)),
              L"書庫内のファイルを書庫があるフォルダに解凍します。Shift "
              L"キーを押すと、必要に応じてフォルダを作成します。");
    // A verb that does not fit is refused rather than cut into another.
    EXPECT_EQ(ask(2, GCS_VERBA, 10), E_FAIL);

    EXPECT_EQ(ShowMenu(*handler, CMF_DEFAULTONLY).lines, (Lines{L"Open", L"Properties"}));
    EXPECT_EQ(ask(0, GCS_VERBW), E_FAIL);
}

// Delivers nothing, and says why in its own words.
class RefusingData final : public ComObject<IDataObject> {
public:
    STDMETHODIMP GetData(FORMATETC*, STGMEDIUM*) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC*) override { return S_OK; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

TEST_F(ContextMenu, AFailedGetDataIsAnsweredWithItsResultAndKeepsTheSelection) {
    const auto handler = OpenHandler({archive_});
    const Lines before = ShowMenu(*handler).lines;
    EXPECT_EQ(
        Query<IShellExtInit>(handler)->Initialize(nullptr, MakeCom<RefusingData>().get(), nullptr),
        STG_E_ACCESSDENIED);
    EXPECT_EQ(ShowMenu(*handler).lines, before);
}

TEST_F(ContextMenu, TheKeysHeldWhenACommandIsChosenAreHandedOver) {
    // In this process, where the command is refused before anything is written.
    const auto handler = MakeCom<ShellContextMenu>();
    ASSERT_EQ(handler->Initialize(nullptr, MakeDataObject({archive_}).get(), nullptr), S_OK);
    struct Case {
        std::vector<int> keys;
        DWORD mask;
        DWORD keyState;
    };
    for (const Case& c :
         {Case{{}, 0, 0}, Case{{VK_SHIFT}, 0, kShiftKey}, Case{{VK_CONTROL}, 0, kCtrlKey},
          Case{{VK_MENU}, 0, kAltKey},
          Case{{VK_SHIFT, VK_CONTROL, VK_MENU}, 0, kShiftKey | kCtrlKey | kAltKey},
          Case{{}, CMIC_MASK_SHIFT_DOWN | CMIC_MASK_CONTROL_DOWN, kShiftKey | kCtrlKey}}) {
        BYTE keys[256] = {};
        for (const int key : c.keys) keys[key] = 0x80;
        SetKeyboardState(keys);
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .fMask = c.mask, .lpVerb = "openas"};
        EXPECT_EQ(handler->InvokeCommand(&info), E_FAIL);
        EXPECT_EQ(handler->selection().keyState, c.keyState) << c.keys.size() << " " << c.mask;
    }
    const BYTE released[256] = {};
    SetKeyboardState(const_cast<BYTE*>(released));
}

TEST_F(ContextMenu, RefusesASelectionWithoutFiles) {
    const auto init = CreateInstance<IShellExtInit>(CLSID_ShellContextMenu);
    EXPECT_HRESULT_FAILED(init->Initialize(nullptr, MakeDataObject({}).get(), nullptr));
    EXPECT_HRESULT_FAILED(init->Initialize(nullptr, nullptr, nullptr));
    HMENU menu = CreatePopupMenu();
    EXPECT_HRESULT_FAILED(Query<IContextMenu>(init)->QueryContextMenu(menu, 0, 1, 100, CMF_NORMAL));
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    DestroyMenu(menu);
}

class CommandHandover : public MenuTest {
protected:
    static std::wstring HandoverName(int number) {
        return number == 1 ? L"ShellContextMenuTempFile.tmp"
                           : L"ShellContextMenuTempFile (" + std::to_wstring(number) + L").tmp";
    }
    // As if written that many seconds ago.
    static void MakeOlder(const std::wstring& path, ULONGLONG seconds) {
        const Handle file(NullIfInvalid(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)));
        ASSERT_TRUE(file);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        time.QuadPart -= seconds * 10'000'000;
        const FILETIME before{time.LowPart, time.HighPart};
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &before));
    }
    std::vector<std::wstring> HandoverFilesLeft() const {
        std::vector<std::wstring> names;
        for (const FolderEntry& entry : ListFolder(ModulePath(), L"ShellContextMenuTempFile*")) {
            names.push_back(entry.name);
        }
        std::ranges::sort(names);
        return names;
    }
};

// Processes that were killed, or whose session ended, before they took their files.
TEST_F(CommandHandover, FilesThatNoProcessTookAreReclaimedAndStopNoLaterCommand) {
    PutFile(Path(L"a.rec"), "");
    for (int number = 1; number <= 1001; ++number) {
        PutFile(ModulePath(HandoverName(number)), "left");
        MakeOlder(ModulePath(HandoverName(number)), 3600);
    }
    // Written moments ago, for a process that is still to take it.
    PutFile(ModulePath(HandoverName(1002)), "pending");
    MakeOlder(ModulePath(HandoverName(1002)), 60);
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompresshere"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a.rec")), L"rundll32.exe: Decompress||" + Path() + L"|0\n");
    EXPECT_EQ(HandoverFilesLeft(), Lines{HandoverName(1002)});
}

// Every name held by a file that a process is still to take, or a selection too large: the user
// is told, unless the caller asked for no window.
TEST_F(CommandHandover, ACommandThatCannotBeHandedOverSaysSoUnlessNoWindowIsWanted) {
    PutFile(Path(L"a.rec"), "");
    for (int number = 1; number <= 1000; ++number) PutFile(ModulePath(HandoverName(number)), "");
    std::vector<std::wstring> tooMany;
    for (size_t i = 0; i <= kMostHandedOverPaths; ++i) {
        tooMany.push_back(Path((i % 2 ? L"a\\" : L"b\\") + std::to_wstring(i) + L".rec"));
    }
    const struct {
        std::vector<std::wstring> paths;
        std::wstring said;
    } cases[] = {
        {{Path(L"a.rec")}, ModulePath()},
        {tooMany, FormatThousands(kMostHandedOverPaths)},
    };
    for (const auto& [paths, said] : cases) {
        const auto handler = OpenHandler(paths);
        DialogDriver driver;
        driver.ExpectAndPress(IDOK);
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = "Quillbox_validate"};
        EXPECT_EQ(handler->InvokeCommand(&info), E_FAIL);
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), 1u) << paths.size();
        EXPECT_EQ(seen[0].title, L"Quillbox");
        EXPECT_NE(seen[0].text.find(said), std::wstring::npos) << seen[0].text;

        info.fMask = CMIC_MASK_FLAG_NO_UI;
        EXPECT_EQ(handler->InvokeCommand(&info), E_FAIL);
        EXPECT_EQ(driver.Wait().size(), 0u) << paths.size();
    }
    EXPECT_EQ(HandoverFilesLeft().size(), 1000u);
}

// 256 MiB of file, which a 32-bit process neither writes nor reads as one block.
TEST_F(CommandHandover, TheLargestSelectionIsHandedOverAndTakenWhole) {
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < kMostHandedOverPaths; ++i) {
        // Of two folders, so that they need not exist.
        paths.push_back(Path((i % 2 ? L"a\\" : L"b\\") + std::to_wstring(i) + L".rec"));
    }
    const auto handler = OpenHandler(paths);
    // A command that the process refuses once it has read the file.
    CMINVOKECOMMANDINFO info{
        .cbSize = sizeof info, .fMask = CMIC_MASK_FLAG_NO_UI, .lpVerb = "Quillbox_unknown"};
    EXPECT_EQ(handler->InvokeCommand(&info), S_OK);
    AwaitCommands();
    EXPECT_EQ(HandoverFilesLeft(), Lines{});

    // Written here field by field, and taken in this process, whose folder is this program's.
    const std::wstring name = L"ShellContextMenuTempFile (9).tmp";
    {
        const Handle file(NullIfInvalid(CreateFileW(GetHandoverPath(name).c_str(), GENERIC_WRITE, 0,
                                                    nullptr, CREATE_ALWAYS, 0, nullptr)));
        ASSERT_TRUE(file);
        const auto put = [&](const std::string& bytes) {
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(file.get(), bytes.data(), bytes.size(), &written, nullptr));
        };
        const auto field = [](const std::wstring& text) {
            std::string bytes(2048, '\0');
            std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
            return bytes;
        };
        const uint32_t count = paths.size();
        put(field(L"") + std::string("\0\0\1\1\0\0\0\0", 8) +
            std::string(reinterpret_cast<const char*>(&count), 4));
        std::string block;
        for (size_t i = 0; i < paths.size(); ++i) {
            block += field(paths[i]);
            if (block.size() >= (1 << 20) || i + 1 == paths.size()) {
                put(block);
                block.clear();
            }
        }
        put(field(L"Quillbox_validate"));
    }
    const auto taken = TakeHandover(name);
    EXPECT_EQ(taken.selection.paths, paths);
    EXPECT_TRUE(taken.selection.hasOther);
    EXPECT_EQ(taken.verb, L"Quillbox_validate");
    EXPECT_FALSE(PathExists(GetHandoverPath(name)));
}

// Taking a file deletes what lies under its name: only a plain file is taken, never a folder nor
// what a link there points to.
TEST_F(CommandHandover, OnlyAPlainFileIsTaken) {
    const std::wstring folder = GetHandoverPath(L"ShellContextMenuTempFile (7).tmp");
    ASSERT_TRUE(CreateDirectories(folder));
    EXPECT_THROW(TakeHandover(L"ShellContextMenuTempFile (7).tmp"), ComError);
    EXPECT_TRUE(IsFolder(folder));
    RemoveDirectoryW(folder.c_str());

    const std::wstring target = Path(L"precious.txt");
    PutFile(target, "keep");
    const std::wstring link = GetHandoverPath(L"ShellContextMenuTempFile (8).tmp");
    CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "this system makes no symbolic link here";
    }
    const ScopeExit removeLink([&] { DeleteFileW(link.c_str()); });
    EXPECT_THROW(TakeHandover(L"ShellContextMenuTempFile (8).tmp"), ComError);
    EXPECT_EQ(GetFile(target), "keep");
}

}  // namespace
}  // namespace quillbox
