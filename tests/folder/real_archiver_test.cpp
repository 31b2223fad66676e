// The commands on entries end to end, as Explorer has them: a registered copy of dist/ with the
// archiver bridge and the default archiver over 7-Zip, every change in the helper process, the
// real OLE clipboard and drag loop, and archives that the system's zip made and unzip checks; and
// the bridge driving an archiver program that sends to Explorer's window.

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "archive_folders.h"
#include "common/drop_files.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/entry_ids.h"
#include "folder/item_data_object.h"
#include "packerbridge/bridge_test.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/storage_medium.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

// Bytes of every value, so that a conversion of line ends or text would show.
std::string Binary(size_t size) {
    std::string bytes;
    for (size_t index = 0; index < size; ++index) bytes += static_cast<char>((index * 7919) >> 3);
    return bytes;
}

class RealArchiver : public InstalledTest {
protected:
    static ComPtr<IDropTarget> Background(IShellFolder& folder) {
        ComPtr<IDropTarget> target;
        Check(folder.CreateViewObject(nullptr, IID_PPV_ARGS(target.put())));
        return target;
    }

    static HRESULT Invoke(IContextMenu& menu, const char* verb) {
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = verb, .nShow = SW_SHOWNORMAL};
        return menu.InvokeCommand(&info);
    }

    static Texts Names(IShellFolder& folder) {
        ComPtr<IEnumIDList> enumerator;
        Check(folder.EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, enumerator.put()));
        Texts names;
        for (IdList list; enumerator->Next(1, list.put(), nullptr) == S_OK;) {
            names.push_back(PidlToPath(list.get()).value());
        }
        return names;
    }

    // A zip of these files, made by the system's zip.
    std::wstring MakeZip(const std::wstring& name, const Tree& files) {
        const std::wstring source = Path(L"zip-" + name);
        PutTree(source, files);
        Unix(L"zip -q -r ../" + name + L" .", source);
        ShellDelete(source, false);
        return Path(name);
    }

    // The files of an archive as unzip sees them.
    Tree Unzipped(const std::wstring& archive) {
        const std::wstring folder = Path(L"check");
        ShellDelete(folder, false);
        Unix(L"unzip -q '" + UnixPath(archive) + L"' -d check", Path());
        Tree tree = GetTree(folder);
        ShellDelete(folder, false);
        return tree;
    }

    // The extracted files by their name, with their bytes; each must lie in the extraction root.
    static Tree FilesOf(const Texts& paths) {
        const std::wstring root = JoinPath(GetTempFolder(), kExtractionFolder);
        Tree files;
        for (const std::wstring& path : paths) {
            EXPECT_TRUE(IsPathUnder(path, root)) << ToMultiByteLossy(path, CP_UTF8);
            files[GetFileName(path)] = GetFile(path);
        }
        return files;
    }
};

TEST_F(RealArchiver, CopyAndCutThroughTheClipboardGiveTheArchivedBytes) {
    const Tree files = {
        {L"a.txt", "alpha\r\n"}, {L"docs\\表 b.bin", Binary(700'000)}, {L"docs\\c.txt", "gamma"}};
    const std::wstring archive = MakeZip(L"a.zip", files);
    const auto docs = OpenFolder(archive, L"docs");
    for (const char* verb : {"CompressedFolder_copy", "CompressedFolder_cut"}) {
        SCOPED_TRACE(verb);
        ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*docs, {L"表 b.bin", L"c.txt"}), verb), S_OK);
        ComPtr<IDataObject> clipboard;
        ASSERT_EQ(OleGetClipboard(clipboard.put()), S_OK);
        EXPECT_EQ(FilesOf(GetExtractedPaths(*clipboard)),
                  (Tree{{L"表 b.bin", Binary(700'000)}, {L"c.txt", "gamma"}}));
        ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
    }
    // Taking the files out changed nothing in the archive.
    EXPECT_EQ(Unzipped(archive), files);
}

// The verbs that Explorer's view sends for Del, Ctrl+C and its command bar, as it sends them.
TEST_F(RealArchiver, ExplorersOwnVerbsDoWhatTheMenusItemsDoAndRefuseTheRest) {
    const Tree files = {{L"a.txt", "alpha"}, {L"b.txt", "beta"}, {L"docs\\c.txt", "gamma"}};
    const std::wstring archive = MakeZip(L"a.zip", files);
    const auto root = OpenFolder(archive);
    const std::wstring extractions = JoinPath(GetTempFolder(), kExtractionFolder);

    for (const char* verb : {"link", "paste", "LINK"}) {
        SCOPED_TRACE(verb);
        const Tree before = GetTree(extractions);
        EXPECT_TRUE(FAILED(Invoke(*UIObject<IContextMenu>(*root, {L"a.txt"}), verb)));
        EXPECT_EQ(GetTree(extractions), before) << "nothing is extracted";
    }

    for (const char* verb : {"copy", "cut"}) {
        SCOPED_TRACE(verb);
        ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"a.txt"}), verb), S_OK);
        ComPtr<IDataObject> clipboard;
        ASSERT_EQ(OleGetClipboard(clipboard.put()), S_OK);
        EXPECT_EQ(FilesOf(GetExtractedPaths(*clipboard)), (Tree{{L"a.txt", "alpha"}}));
        ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
    }

    // Shift+Del, with the verb in its wide form only.
    CMINVOKECOMMANDINFOEX info{.cbSize = sizeof info,
                               .fMask = CMIC_MASK_UNICODE | CMIC_MASK_SHIFT_DOWN,
                               .lpVerb = "",
                               .nShow = SW_SHOWNORMAL,
                               .lpVerbW = L"delete"};
    ASSERT_EQ(UIObject<IContextMenu>(*root, {L"b.txt"})
                  ->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info)),
              S_OK);
    ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*OpenFolder(archive, L"docs"), {L"c.txt"}), "delete"),
              S_OK);
    EXPECT_EQ(Unzipped(archive), (Tree{{L"a.txt", "alpha"}, {L"docs\\", ""}}));
    EXPECT_EQ(Names(*root), (Texts{L"a.txt", L"docs"})) << "the folder shows the change";
}

// A double-click: the menu's default item alone, then that item by its offset.
TEST_F(RealArchiver, ADoubleClickedFileEntryOpensItsExtractedCopy) {
    const std::wstring recorder = TestBuildPath(L"command_line_recorder.exe");
    const RegistryKey classes = RegistryKey::ClassesRoot();
    classes.Create(L".qbr").SetDefault(L"Quillbox.TestRecord");
    classes.Create(L"Quillbox.TestRecord\\shell\\open\\command")
        .SetDefault(L"\"" + recorder + L"\" opened \"%1\"");
    const ScopeExit removeKeys([&] {
        classes.DeleteTree(L".qbr");
        classes.DeleteTree(L"Quillbox.TestRecord");
    });
    const std::wstring record = Path(L"record.txt");
    SetEnvironmentVariableW(L"QUILLBOX_RECORD", record.c_str());
    const ScopeExit forget([] { SetEnvironmentVariableW(L"QUILLBOX_RECORD", nullptr); });

    const std::wstring archive = MakeZip(L"a.zip", {{L"docs\\my note.qbr", "note"}});
    const auto menu = UIObject<IContextMenu>(*OpenFolder(archive, L"docs"), {L"my note.qbr"});
    const Menu popup(CreatePopupMenu());
    ASSERT_TRUE(SUCCEEDED(menu->QueryContextMenu(popup.get(), 0, 100, 0x7FFF, CMF_DEFAULTONLY)));
    const UINT chosen = GetMenuDefaultItem(popup.get(), FALSE, 0);
    ASSERT_NE(chosen, static_cast<UINT>(-1));
    CMINVOKECOMMANDINFO info{
        .cbSize = sizeof info, .lpVerb = MAKEINTRESOURCEA(chosen - 100), .nShow = SW_SHOWNORMAL};
    ASSERT_EQ(menu->InvokeCommand(&info), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(record); }));

    const Texts lines = SplitString(FromMultiByte(GetFile(record), CP_UTF8), L"\n");
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring& line = lines[0];
    const size_t open = line.find(L"opened \"");
    ASSERT_NE(open, line.npos) << ToMultiByteLossy(line, CP_UTF8);
    ASSERT_TRUE(line.ends_with(L"\""));
    const std::wstring path = line.substr(open + 8, line.size() - open - 9);
    EXPECT_EQ(GetFileName(path), L"my note.qbr");
    EXPECT_TRUE(IsPathUnder(path, JoinPath(GetTempFolder(), kExtractionFolder)))
        << ToMultiByteLossy(path, CP_UTF8);
    EXPECT_EQ(GetFile(path), "note");
}

TEST_F(RealArchiver, AMoveBetweenArchivesLeavesEveryEntryInExactlyOneOfThem) {
    const Tree sourceFiles = {{L"a.txt", "alpha"}, {L"keep.txt", "kept"}};
    const Tree targetFiles = {{L"b.txt", "beta"}};
    enum class Failing { Nothing, Target, SourceRemove };
    for (const Failing failing : {Failing::Target, Failing::SourceRemove, Failing::Nothing}) {
        SCOPED_TRACE(static_cast<int>(failing));
        const std::wstring source = MakeZip(L"source.zip", sourceFiles);
        const std::wstring target = MakeZip(L"target.zip", targetFiles);
        const auto data = UIObject<IDataObject>(*OpenFolder(source), {L"a.txt"});
        const auto drop = Background(*OpenFolder(target));
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(drop->DragEnter(data.get(), MK_LBUTTON | MK_SHIFT, {}, &effect), S_OK);
        EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));

        // Another program holds the archive, so the archiver cannot read it.
        std::optional<File> held;
        if (failing == Failing::Target) held = File::OpenForReading(target);
        DialogDriver driver;
        if (failing == Failing::SourceRemove) {
            driver.Expect([&](HWND box) {
                held = File::OpenForReading(source);
                PressButton(box, IDYES);
            });
            driver.ExpectAndPress(IDOK);
        } else if (failing == Failing::Nothing) {
            driver.ExpectAndPress(IDYES);
        }
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        const HRESULT dropped = drop->Drop(data.get(), MK_SHIFT, {}, &effect);
        const auto seen = driver.Wait();
        held.reset();

        Tree expectedSource = sourceFiles, expectedTarget = targetFiles;
        if (failing == Failing::Target) {
            EXPECT_EQ(dropped, E_FAIL);
            EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
        } else {
            EXPECT_EQ(dropped, S_OK);
            EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen[0].text, L"移動元のファイルを削除しますか？");
            expectedTarget[L"a.txt"] = "alpha";
        }
        if (failing == Failing::SourceRemove) {
            // The entry is in both, and the user is told that the move did not finish.
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_NE(seen[1].text.find(L"削除できませんでした"), std::wstring::npos)
                << ToMultiByteLossy(seen[1].text, CP_UTF8);
        }
        if (failing == Failing::Nothing) expectedSource.erase(L"a.txt");
        EXPECT_EQ(Unzipped(source), expectedSource);
        EXPECT_EQ(Unzipped(target), expectedTarget);
        drop->DragLeave();
        DeleteFileW(source.c_str());
        DeleteFileW(target.c_str());
    }
}

TEST_F(RealArchiver, ADropOnAProgramEntryStartsItWithTheDroppedFiles) {
    const std::wstring archive =
        MakeZip(L"tools.zip",
                {{L"bin\\recorder.exe", GetFile(TestBuildPath(L"command_line_recorder.exe"))}});
    PutFile(Path(L"in\\a.txt"), "a");
    PutFile(Path(L"in\\my docs\\b.txt"), "b");
    const std::wstring record = Path(L"record.txt");
    SetEnvironmentVariableW(L"QUILLBOX_RECORD", record.c_str());
    const ScopeExit forget([] { SetEnvironmentVariableW(L"QUILLBOX_RECORD", nullptr); });

    class Files final : public DataObjectBase {
    public:
        explicit Files(const Texts& paths) { StoreGlobal(CF_HDROP, MakeDropFiles(paths, {})); }
    };
    const auto files = MakeCom<Files>(Texts{Path(L"in\\a.txt"), Path(L"in\\my docs\\b.txt")});
    const auto target = UIObject<IDropTarget>(*OpenFolder(archive, L"bin"), {L"recorder.exe"});
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->DragEnter(files.get(), MK_LBUTTON, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    ASSERT_EQ(target->Drop(files.get(), 0, {}, &effect), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(record); }));

    const Texts lines = SplitString(FromMultiByte(GetFile(record), CP_UTF8), L"\n");
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring& folder = lines[1];
    const std::wstring root = JoinPath(GetTempFolder(), kExtractionFolder);
    EXPECT_TRUE(IsPathUnder(folder, root)) << ToMultiByteLossy(folder, CP_UTF8);
    EXPECT_TRUE(lines[0].ends_with(L" " + Path(L"in\\a.txt") + L" \"" +
                                   Path(L"in\\my docs\\b.txt") + L"\""))
        << ToMultiByteLossy(lines[0], CP_UTF8);
    EXPECT_EQ(GetFile(JoinPath(folder, L"recorder.exe")),
              GetFile(TestBuildPath(L"command_line_recorder.exe")));
}

// Forwards to the folder's drop target and keeps what the drag loop asked.
class WatchedTarget final : public ComObject<IDropTarget> {
public:
    WatchedTarget(ComPtr<IDropTarget> inner, std::function<void()> onOver)
        : inner_(std::move(inner)), onOver_(std::move(onOver)) {}

    STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
        entered = true;
        return inner_->DragEnter(data, keys, point, effect);
    }
    STDMETHODIMP DragOver(DWORD keys, POINTL point, DWORD* effect) override {
        const HRESULT result = inner_->DragOver(keys, point, effect);
        lastEffect = *effect;
        onOver_();
        return result;
    }
    STDMETHODIMP DragLeave() override { return inner_->DragLeave(); }
    STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
        dropped = true;
        return inner_->Drop(data, keys, point, effect);
    }

    std::atomic<bool> entered = false, dropped = false;
    std::atomic<DWORD> lastEffect = DROPEFFECT_NONE;

private:
    ComPtr<IDropTarget> inner_;
    std::function<void()> onOver_;
};

// Drops when the left button is up.
class ButtonSource final : public ComObject<IDropSource> {
public:
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

void SendMouse(DWORD flags, int x = 0, int y = 0) {
    INPUT input = {.type = INPUT_MOUSE};
    input.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_MOVE) {
        input.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE;
        input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
        input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    SendInput(1, &input, sizeof input);
}

TEST_F(RealArchiver, OlesDragLoopCopiesEntriesIntoAnotherArchiveOnlyAtTheDrop) {
    const std::wstring source =
        MakeZip(L"source.zip", {{L"a.txt", "alpha"}, {L"b.bin", Binary(5000)}});
    const std::wstring target = MakeZip(L"target.zip", {{L"c.txt", "gamma"}});
    const auto data = UIObject<IDataObject>(*OpenFolder(source), {L"a.txt", L"b.bin"});

    // A static control is transparent to the hit test with which the loop finds its target.
    const WNDCLASSW windowClass = {.lpfnWndProc = DefWindowProcW,
                                   .hInstance = GetModuleHandleW(nullptr),
                                   .lpszClassName = L"QuillboxDropWindow"};
    RegisterClassW(&windowClass);
    const HWND window = CreateWindowW(windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 300,
                                      200, 200, 200, nullptr, nullptr, nullptr, nullptr);
    const ScopeExit destroy([&] { DestroyWindow(window); });
    Texts paths;
    bool extractedDuringDrag = false;
    const auto watched = MakeCom<WatchedTarget>(Background(*OpenFolder(target)), [&] {
        for (const std::wstring& path : paths) extractedDuringDrag |= PathExists(path);
    });
    ASSERT_EQ(RegisterDragDrop(window, watched.get()), S_OK);
    const ScopeExit revoke([&] { RevokeDragDrop(window); });
    SetForegroundWindow(window);

    SendMouse(MOUSEEVENTF_MOVE, 100, 100);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(WaitUntil([] { return GetKeyState(VK_LBUTTON) < 0; }, 10'000));
    // Where the files will be; with the button down, asking does not extract them.
    paths = ParseDropFiles(ReadGlobal(GetGlobalData(*data, CF_HDROP)->hGlobal));
    ASSERT_EQ(paths.size(), 2u);
    // The user, while the drag loop runs on this thread: over the window, then the button up.
    const DWORD loopThread = GetCurrentThreadId();
    std::jthread user([&] {
        const auto captured = [&] {
            GUITHREADINFO info = {.cbSize = sizeof info};
            return GetGUIThreadInfo(loopThread, &info) && info.hwndCapture;
        };
        if (!WaitUntil(captured, 10'000)) return SendMouse(MOUSEEVENTF_LEFTUP);
        for (int step = 1; step <= 10 && !watched->lastEffect; ++step) {
            SendMouse(MOUSEEVENTF_MOVE, 100 + step * 30, 100 + step * 20);
            static_cast<void>(
                WaitUntil([&] { return watched->lastEffect != DROPEFFECT_NONE; }, 500));
        }
        SendMouse(MOUSEEVENTF_LEFTUP);
    });
    const auto dragSource = MakeCom<ButtonSource>();
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result =
        DoDragDrop(data.get(), dragSource.get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    user.join();

    ASSERT_TRUE(watched->entered) << "the drag loop never reached the window";
    EXPECT_EQ(result, DRAGDROP_S_DROP);
    EXPECT_TRUE(watched->dropped);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_FALSE(extractedDuringDrag);
    EXPECT_EQ(Unzipped(target),
              (Tree{{L"a.txt", "alpha"}, {L"b.bin", Binary(5000)}, {L"c.txt", "gamma"}}));
    EXPECT_EQ(Unzipped(source), (Tree{{L"a.txt", "alpha"}, {L"b.bin", Binary(5000)}}));
}

// The bridge with an archiver program of our own, where the default archiver would be.
class ProgramArchiver : public BridgeTest {};

std::vector<WPARAM> enablings;

LRESULT CALLBACK ExplorerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENABLE) enablings.push_back(wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The archiver's progress window is owned by Explorer's, which it disables while it works: the
// thread that waits for the helper process answers it, or both processes wait for ever.
TEST_F(ProgramArchiver, ADeleteWhoseArchiverDisablesTheCallersWindowEnds) {
    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate;Remove\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") +
               L"\r\nLibraryPrefix=Script\r\n"
               L"[.Remove]\r\nModuleType=Executable\r\nExecutablePath=" +
               ModulePath(L"ScriptArchiver.exe") +
               L"\r\nCommandLine=owned d \"%ARCHIVE%\" %FILENAMES%\r\n");
    const std::wstring archive = Path(L"a.sar");
    PutArchive(archive, {L"a.txt|1", L"b.txt|2"});
    const auto menu = UIObject<IContextMenu>(*OpenFolder(archive), {L"a.txt"});

    const WNDCLASSW windowClass{.lpfnWndProc = ExplorerProcedure,
                                .hInstance = GetModuleHandleW(nullptr),
                                .lpszClassName = L"QuillboxExplorer"};
    ASSERT_TRUE(RegisterClassW(&windowClass)) << GetLastError();
    const ScopeExit unregister(
        [] { UnregisterClassW(L"QuillboxExplorer", GetModuleHandleW(nullptr)); });
    const HWND window =
        CreateWindowW(windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                      200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window) << GetLastError();
    const ScopeExit destroy([&] { DestroyWindow(window); });
    SetForegroundWindow(window);
    ASSERT_EQ(GetForegroundWindow(), window);
    PumpMessages();
    enablings.clear();

    // A wait that answers nothing never ends: the test ends instead, failed.
    const Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::jthread watchdog([&] {
        if (WaitForSingleObject(done.get(), 60'000) == WAIT_OBJECT_0) return;
        std::fputs("The delete did not end within 60 s.\n", stderr);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    });
    CMINVOKECOMMANDINFO info{
        .cbSize = sizeof info, .hwnd = window, .lpVerb = "delete", .nShow = SW_SHOWNORMAL};
    const HRESULT deleted = menu->InvokeCommand(&info);
    SetEvent(done.get());

    EXPECT_EQ(deleted, S_OK);
    EXPECT_EQ(GetFile(archive), "b.txt|2\r\n");
    // Answered while the caller waited, before it handled any of its queue.
    EXPECT_EQ(enablings, (std::vector<WPARAM>{FALSE, TRUE}));
    EXPECT_TRUE(IsWindowEnabled(window));
}

}  // namespace
}  // namespace quillbox
