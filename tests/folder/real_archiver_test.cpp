// The commands on entries end to end, as Explorer has them: a registered copy of dist/ with the
// archiver bridge and the default archiver over 7-Zip, every change in the helper process, the
// real OLE clipboard and drag loop, and archives that the system's zip made and unzip checks; and
// the bridge driving an archiver program that sends to Explorer's window.

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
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

    // Pastes what the clipboard holds into the folder as Explorer does: moved when the object
    // prefers a move, which the shell then tells it. Returns the effect that it performed.
    static DWORD PasteInto(const std::wstring& folder) {
        ComPtr<IDataObject> clipboard;
        Check(OleGetClipboard(clipboard.put()));
        const DWORD effect =
            EffectIn(*clipboard, CFSTR_PREFERREDDROPEFFECT).value_or(0) == DROPEFFECT_MOVE
                ? DROPEFFECT_MOVE
                : DROPEFFECT_COPY;
        CreateDirectories(folder);
        for (const std::wstring& path : GetExtractedPaths(*clipboard)) {
            const std::wstring to = JoinPath(folder, GetFileName(path));
            if (effect == DROPEFFECT_MOVE) {
                Require(MoveFileW(path.c_str(), to.c_str()));
            } else {
                Unix(L"cp -r '" + UnixPath(path) + L"' '" + UnixPath(to) + L"'", folder);
            }
        }
        const ComPtr<IDataObject> source = ClipboardSource(*clipboard);
        for (const wchar_t* format :
             {CFSTR_PERFORMEDDROPEFFECT, CFSTR_LOGICALPERFORMEDDROPEFFECT, CFSTR_PASTESUCCEEDED}) {
            TellEffect(*source, format, effect);
        }
        return effect;
    }

    // The object that the clipboard holds, which hears what a paste did. Windows' clipboard
    // object passes SetData on to it; Wine's answers E_NOTIMPL, and keeps the object marshalled
    // in a format of its own.
    static ComPtr<IDataObject> ClipboardSource(IDataObject& clipboard) {
        FORMATETC request = GlobalFormat(RegisteredFormat(L"Quillbox.Test.Probe"));
        STGMEDIUM medium = {};
        if (clipboard.SetData(&request, &medium, FALSE) != E_NOTIMPL) return &clipboard;
        Require(OpenClipboard(nullptr));
        const ScopeExit close([] { CloseClipboard(); });
        const HGLOBAL marshalled =
            GetClipboardData(RegisterClipboardFormatW(L"Wine Marshalled DataObject"));
        Require(marshalled);
        ComPtr<IStream> stream;
        Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
        const void* bytes = GlobalLock(marshalled);
        Check(stream->Write(bytes, GlobalSize(marshalled), nullptr));
        GlobalUnlock(marshalled);
        Check(stream->Seek({}, STREAM_SEEK_SET, nullptr));
        ComPtr<IDataObject> source;
        Check(CoUnmarshalInterface(stream.get(), IID_PPV_ARGS(source.put())));
        return source;
    }

    static void TellEffect(IDataObject& data, const wchar_t* format, DWORD effect) {
        GlobalMemory memory(GlobalAlloc(GMEM_FIXED, sizeof effect));
        std::memcpy(memory.get(), &effect, sizeof effect);
        FORMATETC request = GlobalFormat(RegisteredFormat(format));
        STGMEDIUM medium = {.tymed = TYMED_HGLOBAL};
        medium.hGlobal = memory.get();
        Check(data.SetData(&request, &medium, TRUE));
        static_cast<void>(memory.release());
    }

    static std::optional<DWORD> EffectIn(IDataObject& data, const wchar_t* format) {
        const auto medium = GetGlobalData(data, RegisteredFormat(format));
        if (!medium) return {};
        return ReadDropEffect(*medium);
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

// The verbs that Explorer's view sends for Del, Ctrl+C, Ctrl+X and its command bar, as it sends
// them, with Explorer's paste at the other end of the clipboard.
TEST_F(RealArchiver, ExplorersOwnVerbsDoWhatTheMenusItemsDoAndRefuseTheRest) {
    const Tree files = {{L"a.txt", "alpha"},
                        {L"b.txt", "beta"},
                        {L"c.txt", "gamma"},
                        {L"d\\e.txt", "e"},
                        {L"docs\\f.txt", "f"}};
    const std::wstring archive = MakeZip(L"a.zip", files);
    const auto root = OpenFolder(archive);
    const std::wstring extractions = JoinPath(GetTempFolder(), kExtractionFolder);

    for (const char* verb : {"link", "paste", "LINK"}) {
        SCOPED_TRACE(verb);
        const Tree before = GetTree(extractions);
        EXPECT_TRUE(FAILED(Invoke(*UIObject<IContextMenu>(*root, {L"a.txt"}), verb)));
        EXPECT_EQ(GetTree(extractions), before) << "nothing is extracted";
    }

    // A copy leaves the entries; a cut takes them out once the paste has moved them, with the
    // user's yes.
    ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"a.txt"}), "copy"), S_OK);
    EXPECT_EQ(PasteInto(Path(L"copied")), static_cast<DWORD>(DROPEFFECT_COPY));
    ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"c.txt", L"d"}), "cut"), S_OK);
    {
        DialogDriver driver;
        driver.ExpectAndPress(IDYES);
        EXPECT_EQ(PasteInto(Path(L"moved")), static_cast<DWORD>(DROPEFFECT_MOVE));
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, L"移動元のファイルを削除しますか？");
    }
    ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
    EXPECT_EQ(GetTree(Path(L"copied")), (Tree{{L"a.txt", "alpha"}}));
    EXPECT_EQ(GetTree(Path(L"moved")), (Tree{{L"c.txt", "gamma"}, {L"d\\e.txt", "e"}}));
    EXPECT_EQ(Unzipped(archive),
              (Tree{{L"a.txt", "alpha"}, {L"b.txt", "beta"}, {L"docs\\f.txt", "f"}}));

    // Del asks first, naming the entries, since they go for good; No keeps them. Shift+Del comes
    // with the verb in its wide form only.
    CMINVOKECOMMANDINFOEX info{.cbSize = sizeof info,
                               .fMask = CMIC_MASK_UNICODE | CMIC_MASK_SHIFT_DOWN,
                               .lpVerb = "",
                               .nShow = SW_SHOWNORMAL,
                               .lpVerbW = L"delete"};
    for (const int answer : {IDNO, IDYES}) {
        DialogDriver driver;
        driver.ExpectAndPress(answer);
        ASSERT_EQ(UIObject<IContextMenu>(*root, {L"a.txt", L"b.txt"})
                      ->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info)),
                  S_OK);
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find(L"a.txt\nb.txt"), std::wstring::npos)
            << ToMultiByteLossy(seen[0].text, CP_UTF8);
        if (answer == IDNO) {
            EXPECT_EQ(Names(*root), (Texts{L"a.txt", L"b.txt", L"docs"}));
        }
    }
    // A caller that allows no window is asked nothing.
    CMINVOKECOMMANDINFO quiet{.cbSize = sizeof quiet,
                              .fMask = CMIC_MASK_FLAG_NO_UI,
                              .lpVerb = "delete",
                              .nShow = SW_SHOWNORMAL};
    ASSERT_EQ(
        UIObject<IContextMenu>(*OpenFolder(archive, L"docs"), {L"f.txt"})->InvokeCommand(&quiet),
        S_OK);
    EXPECT_EQ(Unzipped(archive), (Tree{{L"docs\\", ""}}));
    EXPECT_EQ(Names(*root), (Texts{L"docs"})) << "the folder shows the change";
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

// Bytes that no archiver makes smaller, so that packing them takes a while.
std::string Noise(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Two windows change one archive while a large file goes in: each change goes to a helper process
// of its own, and each waits for the one before instead of replacing the archive with a copy that
// it made before that one ended.
TEST_F(RealArchiver, ChangesOfOneArchiveAtOnceAreAllKept) {
    const std::wstring archive = MakeZip(L"two.zip", {{L"old.txt", "old"}, {L"gone.txt", "gone"}});
    const std::string large = Noise(48 << 20);
    PutFile(Path(L"large\\large.bin"), large);
    PutFile(Path(L"small\\small.txt"), "small");
    const auto compress = [&](const wchar_t* folder, const wchar_t* name) {
        const OleScope ole;
        EXPECT_EQ(OpenArchive(archive)->Compress(nullptr, Bstr(Path(folder)).get(),
                                                 MakeList(Texts{name}).get(), ProgressOff),
                  S_OK)
            << ToMultiByteLossy(name, CP_UTF8);
    };
    std::vector<std::jthread> changes;
    changes.emplace_back(compress, L"large", L"large.bin");
    // The archiver works on a copy beside the archive once it has begun.
    ASSERT_TRUE(WaitUntil([&] { return !ListFolder(Path(), L"two.zip?*").empty(); }));
    changes.emplace_back(compress, L"small", L"small.txt");
    changes.emplace_back([&] {
        const OleScope ole;
        EXPECT_EQ(OpenArchive(archive)->Remove(nullptr, MakeList(Texts{L"gone.txt"}).get(),
                                               ProgressOff | ConfirmationOff),
                  S_OK);
    });
    changes.clear();
    Tree archived = Unzipped(archive);
    EXPECT_TRUE(archived[L"large.bin"] == large) << "the large file is in, whole";
    archived.erase(L"large.bin");
    EXPECT_EQ(archived, (Tree{{L"old.txt", "old"}, {L"small.txt", "small"}}));
}

// Files dropped from a search, which hands over files of several folders: two of one name would
// be one entry, and a name that the archive holds is replaced only with the user's yes.
TEST_F(RealArchiver, AMoveDropNeverCostsAnOriginalItsEntry) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"b.txt", "old b"}});
    PutFile(Path(L"s1\\a.txt"), "first");
    PutFile(Path(L"s2\\A.TXT"), "second");
    PutFile(Path(L"s3\\b.txt"), "new b");
    PutFile(Path(L"s3\\c.txt"), "c");
    PutFile(Path(L"s4\\d.txt"), "d");

    class Files final : public DataObjectBase {
    public:
        explicit Files(const Texts& paths) { StoreGlobal(CF_HDROP, MakeDropFiles(paths, {})); }
    };
    struct Case {
        Texts dropped;
        int answer;  // 0: no question
        const char* text;
        HRESULT result;
        DWORD effect;
        Tree archived;
    };
    const Case cases[] = {
        {{Path(L"s1\\a.txt"), Path(L"s2\\A.TXT")},
         IDOK,
         "a.txt",
         E_FAIL,
         DROPEFFECT_NONE,
         {{L"b.txt", "old b"}}},
        {{Path(L"s3\\b.txt"), Path(L"s3\\c.txt")},
         IDNO,
         "b.txt",
         S_OK,
         DROPEFFECT_NONE,
         {{L"b.txt", "old b"}}},
        {{Path(L"s3\\b.txt"), Path(L"s3\\c.txt")},
         IDYES,
         "b.txt",
         S_OK,
         DROPEFFECT_MOVE,
         {{L"b.txt", "new b"}, {L"c.txt", "c"}}},
        // Files of two folders, each packed by a request of its own.
        {{Path(L"s1\\a.txt"), Path(L"s4\\d.txt")},
         0,
         "",
         S_OK,
         DROPEFFECT_MOVE,
         {{L"a.txt", "first"}, {L"b.txt", "new b"}, {L"c.txt", "c"}, {L"d.txt", "d"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const auto files = MakeCom<Files>(test.dropped);
        const auto drop = Background(*OpenFolder(archive));
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(drop->DragEnter(files.get(), MK_LBUTTON | MK_SHIFT, {}, &effect), S_OK);
        ASSERT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
        DialogDriver driver;
        if (test.answer) driver.ExpectAndPress(test.answer);
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_EQ(drop->Drop(files.get(), MK_SHIFT, {}, &effect), test.result);
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), test.answer ? 1u : 0u);
        if (test.answer) {
            EXPECT_NE(seen[0].text.find(FromMultiByte(test.text, CP_UTF8)), std::wstring::npos)
                << ToMultiByteLossy(seen[0].text, CP_UTF8);
        }
        EXPECT_EQ(effect, test.effect);
        EXPECT_EQ(EffectIn(*files, CFSTR_PERFORMEDDROPEFFECT),
                  test.effect ? std::optional<DWORD>(test.effect) : std::nullopt);
        EXPECT_EQ(Unzipped(archive), test.archived);
        drop->DragLeave();
    }
}

// A folder that holds twins of one name in two cases, which one file on disk could hold: the
// default archiver lists the later twin under a name of its own, so a cut moves both, each whole,
// and takes out of the archive only what it moved.
TEST_F(RealArchiver, ACutOfAFolderWithCaseTwinsLosesNoEntry) {
    Unix(
        L"mkdir -p zip-twins/d && cd zip-twins && printf upper > d/README.txt && "
        L"printf lower! > d/readme.txt && printf other > d/other.txt && printf top > top.txt && "
        L"printf kept > kept.txt && zip -q -r ../twins.zip . && cd .. && rm -r zip-twins",
        Path());
    const std::wstring archive = Path(L"twins.zip");
    const auto root = OpenFolder(archive);
    ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"d", L"top.txt"}), "cut"), S_OK);
    {
        DialogDriver driver;
        driver.ExpectAndPress(IDYES);
        PasteInto(Path(L"moved"));
        EXPECT_EQ(driver.Wait().size(), 1u);
    }
    ASSERT_EQ(OleSetClipboard(nullptr), S_OK);

    // Which twin keeps the name depends on the order in which zip found them.
    Tree moved = GetTree(Path(L"moved"));
    std::multiset<std::string> twins;
    for (auto entry = moved.begin(); entry != moved.end();) {
        const std::wstring name = ToLowerAscii(entry->first);
        if (name == L"d\\readme.txt" || name == L"d\\readme~2.txt") {
            twins.insert(entry->second);
            entry = moved.erase(entry);
        } else {
            ++entry;
        }
    }
    EXPECT_EQ(twins, (std::multiset<std::string>{"lower!", "upper"}));
    EXPECT_EQ(moved, (Tree{{L"d\\other.txt", "other"}, {L"top.txt", "top"}}));
    EXPECT_EQ(Unzipped(archive), (Tree{{L"kept.txt", "kept"}}));
}

// Another process may make a folder of the name that an object chose for its extraction before
// the extraction: the object takes a folder by making it, and extracts into one of its own.
TEST_F(RealArchiver, AFolderTakenByAnotherProcessDoesNotStopTheExtraction) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"a.txt", "alpha"}});
    const DWORD first = GetTickCount();
    const auto data = UIObject<IDataObject>(*OpenFolder(archive), {L"a.txt"});
    FORMATETC request = GlobalFormat(CF_HDROP);
    ASSERT_EQ(data->QueryGetData(&request), S_OK);
    const DWORD last = GetTickCount();
    // The other process, which takes every name of those ticks that is still free.
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring hour =
        JoinPath(JoinPath(GetTempFolder(), kExtractionFolder), HourFolderName(now));
    CreateDirectories(hour);
    Texts taken;
    for (DWORD tick = first; tick <= last + 100; ++tick) {
        const std::wstring folder = JoinPath(hour, Format(L"%08lX", tick));
        if (CreateDirectoryW(folder.c_str(), nullptr)) taken.push_back(folder);
    }
    const ScopeExit remove([&] {
        for (const std::wstring& folder : taken) RemoveDirectoryW(folder.c_str());
    });
    const Texts paths = GetExtractedPaths(*data);
    EXPECT_EQ(FilesOf(paths), (Tree{{L"a.txt", "alpha"}}));
    for (const std::wstring& folder : taken) EXPECT_TRUE(ListFolder(folder).empty());
}

// The bridge with an archiver program of our own, where the default archiver would be.
class ProgramArchiver : public BridgeTest {};

// An archiver whose Compress exits 0 and writes nothing: a Shift-drop fails and tells the source of
// no move, so its original stays, also where an entry of that name and size was there already.
TEST_F(ProgramArchiver, AMoveDropOnAnArchiverThatWritesNothingKeepsTheOriginal) {
    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate;Compress\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") +
               L"\r\nLibraryPrefix=Script\r\n"
               L"[.Compress]\r\nModuleType=Executable\r\nExecutablePath=" +
               ModulePath(L"ScriptArchiver.exe") + L"\r\nCommandLine=ok\r\n");
    PutFile(Path(L"in\\new.txt"), "new");
    PutFile(Path(L"in\\same.txt"), "12345");
    class Files final : public DataObjectBase {
    public:
        explicit Files(const Texts& paths) { StoreGlobal(CF_HDROP, MakeDropFiles(paths, {})); }
    };
    // The entry of the second is as large as the file, and older.
    for (const wchar_t* name : {L"new.txt", L"same.txt"}) {
        SCOPED_TRACE(ToMultiByteLossy(name, CP_UTF8));
        const std::wstring archive = Path(L"a.sar");
        PutArchive(archive, {L"same.txt|5|5|0|0|10273|0"});
        const auto files = MakeCom<Files>(Texts{Path(L"in\\") + name});
        ComPtr<IDropTarget> drop;
        ASSERT_EQ(OpenFolder(archive)->CreateViewObject(nullptr, IID_PPV_ARGS(drop.put())), S_OK);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(drop->DragEnter(files.get(), MK_LBUTTON | MK_SHIFT, {}, &effect), S_OK);
        ASSERT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
        DialogDriver driver;
        if (std::wstring_view(name) == L"same.txt") driver.ExpectAndPress(IDYES);
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_TRUE(FAILED(drop->Drop(files.get(), MK_SHIFT, {}, &effect)));
        driver.Wait();
        EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
        const auto performed = GetGlobalData(*files, RegisteredFormat(CFSTR_PERFORMEDDROPEFFECT));
        EXPECT_FALSE(performed) << "no effect is told to the source";
        EXPECT_TRUE(PathExists(Path(L"in\\") + name));
        drop->DragLeave();
    }
}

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
    CMINVOKECOMMANDINFO info{.cbSize = sizeof info,
                             .fMask = CMIC_MASK_FLAG_NO_UI,
                             .hwnd = window,
                             .lpVerb = "delete",
                             .nShow = SW_SHOWNORMAL};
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
