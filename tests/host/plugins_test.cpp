/*
 * Drives the manager, its plug-ins and the helper process in an installation that each fixture
 * sets up in a folder of its own. A recording plug-in writes the names it is asked to open to a
 * file named opens, and its operations to a log beside the archive, so tests read these files to
 * learn what ran and where. The text of an archive file scripts the operation's result. The later
 * tests follow a request from the caller through a temporary file to rundll32.exe, and the answer
 * back through the same file.
 */
#include <functional>
#include <optional>
#include <thread>

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/invoke_request.h"
#include "packerbridge/bridge_test.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/installation.h"
#include "support/programs.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

class Plugins : public InstalledTest {
protected:
    Plugins() : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Recording.qbp")}) {}

    // The bytes are the same under each name, but another path is another module to the loader,
    // with its own handle and its own state.
    void AddCopyOfPlugin(const std::wstring& name) {
        PutFile(ModulePath(name), GetFile(ModulePath(L"Recording.qbp")));
    }

    static std::vector<ComPtr<IPlugin>> PluginsOf(IManager& manager) {
        SafeArray list;
        Check(manager.get_Plugins(list.put()));
        return ListObjects<IPlugin>(list.get());
    }

    // GetModuleHandleW adds no reference, so asking does not itself keep the library loaded. The
    // full path tells the copies of the plug-in apart.
    bool IsLoaded(const std::wstring& name) { return GetModuleHandleW(ModulePath(name).c_str()); }
};

TEST_F(Plugins, ThoseThatDoNotBindAreLeftOutAndUnloaded) {
    for (const wchar_t* name : {L"Second.qbp", L"broken.qbp", L"empty.qbp"}) AddCopyOfPlugin(name);
    PutFile(ModulePath(L"text.qbp"), "no library");
    PutFile(ModulePath(L"noexport.qbp"), GetFile(DistPath(L"Quillbox.qbx")));
    // Their short names end in .QBP, which the pattern *.qbp also matches.
    for (const wchar_t* name : {L"Disabled.qbp_off", L"Longer.qbpx"}) AddCopyOfPlugin(name);
    // Beside the DefaultIcon that registration puts there: a class that is not there, and a
    // name that is no class.
    ASSERT_TRUE(RegistryKey::ClassesRoot().Open(L"Quillbox.Plugin\\DefaultIcon"));
    for (const wchar_t* name : {L"{4B1D0000-0000-0000-0000-000000000001}", L"NoClass"}) {
        RegistryKey::ClassesRoot().Create(L"Quillbox.Plugin\\" + std::wstring(name));
    }

    const auto manager = CreateManager();
    // Two plug-ins bind, Recording.qbp and Second.qbp, and each gives rec and log2. Equal formats
    // are not merged, so a third pair here would mean that a file meant to be left out was taken
    // in.
    EXPECT_EQ(AvailableFormats(*manager), (Texts{L"rec", L"log2", L"rec", L"log2"}));
    // The manager is still held here, so these must have been unloaded while the list was made,
    // not when the manager went.
    for (const wchar_t* name :
         {L"broken.qbp", L"empty.qbp", L"noexport.qbp", L"Disabled.qbp_off", L"Longer.qbpx"}) {
        EXPECT_FALSE(IsLoaded(name));
    }

    // The list is made once for each Manager, and all of them share the loaded files.
    AddCopyOfPlugin(L"Third.qbp");
    // The manager that already has its list stays at two after Third.qbp appears, while a new one
    // finds three.
    ASSERT_EQ(PluginsOf(*manager).size(), 2u);
    const auto later = PluginsOf(*CreateManager());
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[0], PluginsOf(*manager)[0]);
}

// While the archive is held, a path that differs only in case must give the same object. The reset
// drops the last reference, since the second one was a temporary, and the library must go with it.
TEST_F(Plugins, AnArchiveIsSharedWhileHeldAndKeepsItsLibraryLoaded) {
    auto archive = OpenArchive(Path(L"a.rec"));
    EXPECT_EQ(OpenArchive(Path(L"A.REC")), archive);
    EXPECT_TRUE(IsLoaded(L"Recording.qbp"));
    archive.reset();
    EXPECT_FALSE(IsLoaded(L"Recording.qbp"));

    OpenArchive(Path(L"A.REC"));
    // Three calls but two lines: the second call was answered with the held archive and never
    // reached the plug-in. The third came after the release and had to open anew.
    EXPECT_EQ(GetFile(ModulePath(L"opens")), "a.rec\nA.REC\n");
}

TEST_F(Plugins, AreAskedByExtensionAndThenAll) {
    const auto manager = CreateManager();
    ComPtr<IArchive> archive;
    EXPECT_EQ(manager->Open(Bstr(Path(L"refuse.REC")).get(), archive.put()), E_FAIL);
    EXPECT_EQ(manager->Open(Bstr(Path(L"refuse.txt")).get(), archive.put()), E_FAIL);
    EXPECT_EQ(manager->Open(Bstr(Path(L"plain")).get(), archive.put()), S_OK);
    // refuse.REC is there twice, asked once for its extension, whatever its case, and once more
    // when all plug-ins are tried. refuse.txt and plain match no format, so only the last round
    // asks for them.
    EXPECT_EQ(GetFile(ModulePath(L"opens")), "refuse.REC\nrefuse.REC\nrefuse.txt\nplain\n");
}

TEST_F(Plugins, OneWhoseFormatsAreNoListOfVariantsIsStillAskedAtTheEnd) {
    AddCopyOfPlugin(L"texts.qbp");
    // With the original gone, only texts.qbp can open anything, so a success cannot come from a
    // plug-in with readable formats.
    DeleteFileW(ModulePath(L"Recording.qbp").c_str());
    const auto manager = CreateManager();
    for (const wchar_t* name : {L"plain", L"a.rec"}) {
        ComPtr<IArchive> archive;
        EXPECT_EQ(manager->Open(Bstr(Path(name)).get(), archive.put()), S_OK) << name;
    }
    EXPECT_EQ(GetFile(ModulePath(L"opens")), "plain\na.rec\n");
}

// Sharing is by plug-in as well as by path: two plug-ins give two archives for a.rec. Releasing
// the first must take away only its own entry, or the search by path would miss the second, which
// is still held.
TEST_F(Plugins, AClosedArchiveLeavesAnotherOfTheSamePathFindable) {
    AddCopyOfPlugin(L"Second.qbp");
    const auto plugins = PluginsOf(*CreateManager());
    auto first = TryOpenArchive(*plugins.at(0), Path(L"a.rec"));
    const auto second = TryOpenArchive(*plugins.at(1), Path(L"a.rec"));
    EXPECT_NE(first, second);
    first.reset();
    EXPECT_EQ(OpenArchive(Path(L"a.rec")), second);

    ComPtr<IPlugin> owner;
    EXPECT_EQ(second->get_Plugin(owner.put()), S_OK);
    EXPECT_EQ(owner, plugins[1]);
}

TEST_F(Plugins, SeveralThreadsOpenAndReleaseOneArchive) {
    const auto shared = CreateManager();
    // Declared after the shared manager, so that the threads are joined before it is released.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
        // Even threads use the shared manager and odd ones make a new one each round. No thread
        // keeps its archive beyond a round, so the last release in one thread can meet an open in
        // another. The flag is copied because i goes on changing.
        threads.emplace_back([&, ownManagers = i % 2] {
            // COM is initialised for each thread, and the scope must outlive the objects made in
            // the rounds.
            const OleScope ole;
            for (int round = 0; round < 300; ++round) {
                const auto manager = ownManagers ? CreateManager() : shared;
                const auto archive = TryOpenArchive(*manager, Path(L"a.rec"));
                ASSERT_TRUE(archive && Supports(*archive, OperationRemove));
            }
        });
    }
}

// The real plug-in, whose pages run its code and lock its module.
class PluginLibrary : public InstalledTest {
protected:
    PluginLibrary() : InstalledTest({DistPath(L"Quillbox.qbx"), DistPath(L"PackerBridge.qbp")}) {}

    bool IsLoaded() { return GetModuleHandleW(ModulePath(L"PackerBridge.qbp").c_str()); }

    static std::vector<ComPtr<IPropertyPage>> PagesOf(IManager& manager) {
        SafeArray list;
        Check(manager.get_PropertyPages(list.put()));
        return ListObjects<IPropertyPage>(list.get());
    }
};

TEST_F(PluginLibrary, APageHeldAfterTheManagerKeepsItsLibraryLoadedUntilItGoes) {
    auto pages = PagesOf(*CreateManager());
    ASSERT_FALSE(pages.empty());
    // The last page is the plug-in's, after the built-in ones.
    ComPtr<IPropertyPage> page = pages.back();
    // The manager was a temporary and is gone already, so from here the single page is all that
    // can hold the library.
    pages.clear();
    ASSERT_TRUE(IsLoaded());
    PROPPAGEINFO info{sizeof(info)};
    ASSERT_HRESULT_SUCCEEDED(page->GetPageInfo(&info));
    EXPECT_EQ(std::wstring_view(info.pszTitle).substr(0, 12), L"PackerBridge");
    // The page allocates these texts and the caller owns them. CoTaskMemFree accepts null for
    // those the page leaves out.
    for (void* text : {info.pszTitle, info.pszDocString, info.pszHelpFile}) CoTaskMemFree(text);

    // Once the page is gone too, the library goes with the next Manager at the latest, so that
    // its file can be replaced.
    page.reset();
    EXPECT_FALSE(PagesOf(*CreateManager()).empty());
    EXPECT_FALSE(IsLoaded());
}

TEST_F(PluginLibrary, TheLibraryGoesWithTheManagerWhenNothingOfItIsHeld) {
    // Both temporaries end with this statement, the pages first and the manager after them, so the
    // next line may already expect the library to be gone.
    EXPECT_FALSE(PagesOf(*CreateManager()).empty());
    EXPECT_FALSE(IsLoaded());
}

// The real plug-in registered as a class, in a folder of its own with the default archiver, beside
// a plug-in file in the module's folder.
class RegisteredPlugin : public Plugins {
protected:
    // The library registers its own class with COM, and the key under Quillbox.Plugin then names
    // that class as a plug-in. It is loaded from the copy in folder_, not from the module's
    // folder, so the manager can find it only through the registry.
    RegisteredPlugin() {
        CopyInto(DistPath(L"PackerBridge.qbp"), folder_);
        CopyInto(DistPath(L"pbd"), folder_);
        library_.reset(LoadLibraryW(JoinPath(folder_, L"PackerBridge.qbp").c_str()));
        Require(library_);
        Check(FindExport<HRESULT WINAPI()>(library_.get(), "DllRegisterServer")());
        RegistryKey::ClassesRoot().Create(L"Quillbox.Plugin\\" + std::wstring(kClass));
    }
    // The body runs before library_ is destroyed, so the export can still be called. COM keeps its
    // own load of a class's library until it is asked to free those no longer in use.
    ~RegisteredPlugin() override {
        FindExport<HRESULT WINAPI()>(library_.get(), "DllUnregisterServer")();
        CoFreeUnusedLibraries();
    }

    static constexpr wchar_t kClass[] = L"{2292E152-EB1B-4f4b-9463-985F906E4660}";
    const std::wstring folder_ = Path(L"registered");
    Library library_;
};

TEST_F(RegisteredPlugin, ComesFirstAndItsArchivesAreNotShared) {
    PutFile(Path(L"src\\a.txt"), "text");
    Unix(L"zip -q ../a.zip a.txt", Path(L"src"));
    const auto manager = CreateManager();
    const auto plugins = PluginsOf(*manager);
    ASSERT_EQ(plugins.size(), 2u);
    Bstr name;
    ASSERT_HRESULT_SUCCEEDED(plugins[0]->get_name(name.put()));
    EXPECT_EQ(ToString(name.get()), L"PackerBridge");
    name.reset();
    ASSERT_HRESULT_SUCCEEDED(plugins[1]->get_name(name.put()));
    EXPECT_NE(ToString(name.get()), L"PackerBridge");

    const auto first = TryOpenArchive(*manager, Path(L"a.zip"));
    ASSERT_TRUE(first);
    // The first archive must still be held for this comparison: once it was released, a new object
    // could get the same address.
    EXPECT_NE(TryOpenArchive(*manager, Path(L"a.zip")), first);
    // A plug-in file's archives are, and the registered class leaves them to it.
    const auto shared = TryOpenArchive(*manager, Path(L"a.rec"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(TryOpenArchive(*manager, Path(L"a.rec")), shared);
}

// What the calling thread's error information says, or nothing when there is none.
std::optional<std::pair<std::wstring, std::wstring>> TakeErrorInfo() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so a second call without a new error
    // gives nothing.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;
    Bstr source, description;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    return std::pair(source.str(), description.str());
}

class HelperProcess : public Plugins {
protected:
    // Runs after every test of the fixture: no request file may stay in the module's folder. A
    // test that puts such files there itself must delete them before it ends.
    void TearDown() override { EXPECT_TRUE(ListFolder(ModulePath(), L"*.tmp").empty()); }

    std::wstring Log() {
        return PathExists(path_ + L".log") ? FromMultiByte(GetFile(path_ + L".log"), CP_UTF8) : L"";
    }

    // A Korean and an accented Latin letter together: passed through a Korean or a Western code
    // page, the path would lose one of them. It is declared before archive_, which is opened with
    // it.
    const std::wstring path_ = Path(L"한é.rec");
    const ComPtr<IArchive> archive_ = OpenArchive(path_);
};

TEST_F(HelperProcess, EveryOperationThatChangesFilesRunsThereWithItsArguments) {
    const Bstr inner(L"内"), outer(L"C:\\out");
    const SafeArray files = MakeList(Texts{L"a", L"한"});
    VARIANT_BOOL valid;
    // Makes the relative name given to Reconstruct visible: it must be completed with the caller's
    // current folder before it is sent, as C:\windows\relative in the log.
    SetCurrentDirectoryW(L"C:\\windows");
    EXPECT_EQ(archive_->Decompress(inner.get(), outer.get(), nullptr, 5), S_OK);
    EXPECT_EQ(archive_->Compress(nullptr, outer.get(), files.get(), CompressNewArchive), S_OK);
    EXPECT_EQ(archive_->Remove(inner.get(), files.get(), 4), S_OK);
    EXPECT_EQ(archive_->Rename(inner.get(), Bstr(L"old").get(), Bstr(L"new").get(), 1), S_OK);
    EXPECT_EQ(archive_->Reconstruct(Bstr(L"relative").get(), 2), S_OK);
    EXPECT_EQ(archive_->MakeSFX(nullptr, 8), S_OK);
    EXPECT_EQ(archive_->Validate(0, &valid), S_OK);
    // The program at the start of each line tells where the operation ran. Validate changes no
    // files and stays in the test's own process. A null text is logged as empty and a null list as
    // [].
    EXPECT_EQ(Log(),
              L"rundll32.exe: Decompress|内|C:\\out|[]|5\n"
              L"rundll32.exe: Compress||C:\\out|[a,한]|10000\n"
              L"rundll32.exe: Remove|内|[a,한]|4\n"
              L"rundll32.exe: Rename|内|old|new|1\n"
              L"rundll32.exe: Reconstruct|C:\\windows\\relative|2\n"
              L"rundll32.exe: MakeSFX||8\n"
              L"host_test.exe: Validate|0\n");
}

TEST_F(HelperProcess, ItsResultComesBackAndACrashIsAFailure) {
    // The script is the result in hexadecimal. S_FALSE shows that a success other than S_OK is
    // kept, and a crash, which leaves no answer, must come back as E_FAIL.
    const std::pair<const char*, HRESULT> cases[] = {
        {"80004001", E_NOTIMPL}, {"1", S_FALSE}, {"crash", E_FAIL}};
    for (const auto& [script, result] : cases) {
        PutFile(path_, script);
        EXPECT_EQ(archive_->MakeSFX(nullptr, 0), result);
    }
}

TEST_F(HelperProcess, WhatAFailureSaysComesBackToTheCallersThread) {
    // Left by an earlier call: a call whose failure says nothing must not seem to say it.
    const auto leaveErrorInfo = [] {
        ComPtr<ICreateErrorInfo> created;
        ASSERT_HRESULT_SUCCEEDED(CreateErrorInfo(created.put()));
        created->SetDescription(const_cast<LPOLESTR>(L"stale"));
        SetErrorInfo(0, Query<IErrorInfo>(created).get());
    };
    // The words after the result are the names that the operation reports, which arrive as one
    // description with a line for each.
    PutFile(path_, "80004005 one.txt sub\\두.txt");
    leaveErrorInfo();
    EXPECT_EQ(archive_->Remove(nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(TakeErrorInfo(), std::pair(std::wstring(), std::wstring(L"one.txt\nsub\\두.txt")));
    // A failure without names and a success: both must clear the stale text.
    for (const char* script : {"80004001", "0"}) {
        PutFile(path_, script);
        leaveErrorInfo();
        archive_->MakeSFX(nullptr, 0);
        EXPECT_EQ(TakeErrorInfo(), std::nullopt) << script;
    }
}

// PackerBridge's word on a failure: the names that the archiver says it did not make.
class BridgedHelperProcess : public BridgeTest {};

TEST_F(BridgedHelperProcess, TheNamesOfAFailureReachTheCaller) {
    DefineArchiver(false, L"[sar.MakeSFX]\r\nCommandLine=say one.txt sub\\two.txt\r\n");
    PutArchive(Path(L"a.sar"), {L"one.txt"});
    EXPECT_EQ(OpenArchive(Path(L"a.sar"))->MakeSFX(nullptr, 0), E_FAIL);
    // The line ends are those of the plug-in's own text, carried over unchanged.
    EXPECT_EQ(TakeErrorInfo(), std::pair(std::wstring(), std::wstring(L"one.txt\r\nsub\\two.txt")));
    EXPECT_EQ(Runs(), std::vector<std::wstring>{L"dll||say one.txt sub\\two.txt"});
}

// The answer's bytes are the same in both builds, and its reader takes no count on trust.
TEST(HelperAnswer, CarriesWhatAFailureSaidWithinBounds) {
    const std::string said = SerializeAnswer({E_FAIL, L"PB", L"a\r\nb"});
    // The result comes first, low byte first, then each text as a count of UTF-16 units and the
    // units themselves: 4 bytes, 4 + 2 * 2 for PB, and 4 + 4 * 2 for the description, 24 in all.
    // The length is given because the literal contains zero bytes.
    EXPECT_EQ(said, std::string("\x05\x40\x00\x80"
                                "\2\0\0\0P\0B\0"
                                "\4\0\0\0a\0\r\0\n\0b\0",
                                4 + 8 + 12));
    const InvokeAnswer read = ParseAnswer(said);
    EXPECT_EQ(std::tuple(read.result, read.source, read.description),
              std::tuple(E_FAIL, std::wstring(L"PB"), std::wstring(L"a\r\nb")));
    // A success says nothing more, nor does a failure that said nothing.
    EXPECT_EQ(SerializeAnswer({S_OK, L"PB", L"a"}).size(), 4u);
    EXPECT_EQ(SerializeAnswer({E_NOTIMPL}).size(), 4u);

    // Too many names keep the whole lines that fit.
    std::wstring names;
    for (int i = 0; names.size() <= kMostDescriptionUnits; ++i) names += Format(L"name%d\r\n", i);
    const InvokeAnswer cut = ParseAnswer(SerializeAnswer({E_FAIL, {}, names}));
    ASSERT_LE(cut.description.size(), kMostDescriptionUnits);
    EXPECT_TRUE(cut.description.ends_with(L"\r\n…")) << cut.description.substr(0, 40);
    // Without the closing ellipsis the rest must be an exact beginning of the names. As it ends
    // with a line end, no name is cut in the middle.
    EXPECT_TRUE(names.starts_with(cut.description.substr(0, cut.description.size() - 1)));

    // Overwrites bytes in place, so the length stays right and only the value is wrong.
    const auto damaged = [&](size_t offset, std::string_view bytes) {
        return said.substr(0, offset) + std::string(bytes) + said.substr(offset + bytes.size());
    };
    // Offset 12 holds the description's count: first a huge one, which would overflow when
    // doubled, then 5 where 4 units follow. Offset 4 holds the source's count, made 65537, which
    // would pass for 1 if cut to 16 bits. Then come a byte too many, a byte too few, an end inside
    // the first count, and a success followed by texts. Each must read as a bare E_FAIL.
    for (const std::string& bytes :
         {damaged(12, std::string("\xFF\xFF\xFF\xFF", 4)), damaged(12, std::string("\5\0\0\0", 4)),
          damaged(4, std::string("\1\0\1\0", 4)), said + "x", said.substr(0, said.size() - 1),
          said.substr(0, 6), SerializeAnswer({S_OK}) + said.substr(4)}) {
        const InvokeAnswer answer = ParseAnswer(bytes);
        EXPECT_EQ(std::tuple(answer.result, answer.source, answer.description),
                  std::tuple(E_FAIL, std::wstring(), std::wstring()))
            << bytes.size();
    }
}

// A window of the caller's thread, whose procedure sees what the helper process sends it.
void MakeCallerWindow(WNDPROC procedure, HWND& caller) {
    const WNDCLASSW windowClass{.lpfnWndProc = procedure,
                                .hInstance = GetModuleHandleW(nullptr),
                                .lpszClassName = L"QuillboxCaller"};
    // A fatal assertion needs a function returning void, so the window comes back through the
    // parameter, and callers must check for a fatal failure themselves.
    ASSERT_TRUE(RegisterClassW(&windowClass)) << GetLastError();
    caller = CreateWindowW(L"QuillboxCaller", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(caller) << GetLastError();
}

void DestroyCallerWindow(HWND caller) {
    // The window goes first, as a class with a window cannot be unregistered. The class must go
    // too, or the next test's registration under the same name would fail. Only the thread that
    // made the window can destroy it.
    DestroyWindow(caller);
    UnregisterClassW(L"QuillboxCaller", GetModuleHandleW(nullptr));
}

std::vector<UINT> handledByCaller;

LRESULT CALLBACK CallerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Leaves out the system's own messages, such as those of the window's creation, so the list
    // can be compared exactly.
    if (message >= WM_APP) handledByCaller.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(HelperProcess, AnOperationThatSendsToTheCallersWindowEnds) {
    HWND caller = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeCallerWindow(CallerProcedure, caller));
    PutFile(path_, "send");
    // The helper's send returns only when this thread handles the message. A wait that did not let
    // sent messages in would leave both processes waiting for each other.
    EXPECT_EQ(archive_->MakeSFX(nullptr, 0), S_OK);
    // The message sent was answered while the caller waited; the one posted waits for its turn.
    EXPECT_EQ(handledByCaller, std::vector<UINT>{WM_APP + 1});
    MSG posted;
    EXPECT_TRUE(PeekMessageW(&posted, caller, WM_APP + 2, WM_APP + 2, PM_REMOVE));
    DestroyCallerWindow(caller);
}

void SetBack(const std::wstring& path, int minutes) {
    // Backup semantics are needed to open a folder, and the full sharing lets the file of a
    // running operation be opened while others hold it.
    const Handle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    // File times count units of 100 nanoseconds, 10,000,000 to the second: 11 minutes are
    // 6,600,000,000.
    reinterpret_cast<ULARGE_INTEGER&>(time).QuadPart -= minutes * 60ull * 10'000'000;
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
}

std::function<void()> onCallerMessage;

LRESULT CALLBACK RunningCallerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The helper is blocked in its send until this returns, so the operation is certainly still
    // running during the callback.
    if (message == WM_APP + 1) onCallerMessage();
    return DefWindowProcW(window, message, wParam, lParam);
}

// A caller that died while it waited leaves its file, which the next call reclaims once it is old.
// The file of an operation that runs is held, however long it runs.
TEST_F(HelperProcess, AbandonedRequestsAreReclaimedAndRunningOnesKept) {
    const std::wstring abandoned = ModulePath(L"InvokeNewProcess (7).tmp");
    const std::wstring recent = ModulePath(L"InvokeNewProcess (8).tmp");
    const std::wstring folder = ModulePath(L"InvokeNewProcess (9).tmp");
    const std::wstring other = ModulePath(L"InvokeNewProcess (x).tmp");
    for (const auto& path : {abandoned, recent, other}) PutFile(path, "left over");
    CreateDirectories(folder);
    // Only the file numbered 7 is old, numbered and a file. The one numbered 8 is recent, 9 is a
    // folder, and x is no number, so these three must stay.
    for (const auto& path : {abandoned, folder, other}) SetBack(path, 11);

    HWND caller = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeCallerWindow(RunningCallerProcedure, caller));
    // While the first operation runs, its file looks old, and another call reclaims.
    const std::wstring running = ModulePath(L"InvokeNewProcess.tmp");
    bool keptWhileRunning = false;
    onCallerMessage = [&] {
        SetBack(running, 11);
        // This thread is inside the call that waits, so the second call is made from another one.
        // The join makes sure that it has finished, reclaiming included, before the first file is
        // looked for.
        std::jthread([&] {
            const OleScope ole;
            PutFile(Path(L"second.rec"), "0");
            EXPECT_EQ(OpenArchive(Path(L"second.rec"))->MakeSFX(nullptr, 0), S_OK);
        }).join();
        keptWhileRunning = PathExists(running);
    };
    PutFile(path_, "send");
    EXPECT_EQ(archive_->MakeSFX(nullptr, 0), S_OK);
    EXPECT_TRUE(keptWhileRunning);
    DestroyCallerWindow(caller);

    EXPECT_FALSE(PathExists(abandoned));
    for (const auto& path : {recent, folder, other}) EXPECT_TRUE(PathExists(path)) << path;
    // The check after each test counts everything that matches *.tmp, the folder too.
    for (const auto& path : {recent, other}) DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(HelperProcess, NothingRunsWhenANameCannotBeSent) {
    Variant null;
    null.vt = VT_NULL;
    // A null is no text, and 1024 units fill the 2048 bytes that a request has for a name, with no
    // room for the closing zero.
    for (const Variant& name : {null, Variant(std::wstring(1024, L'x'))}) {
        EXPECT_EQ(archive_->Remove(nullptr, MakeList({name}).get(), 0), E_FAIL);
    }
    EXPECT_EQ(Log(), L"");
}

TEST_F(HelperProcess, SimultaneousCallsAndLeftoversDoNotShareAFile) {
    PutFile(ModulePath(L"InvokeNewProcess.tmp"), "left over");
    std::vector<std::jthread> threads;
    // Each archive scripts a different success code, so an answer read from another call's file
    // would show as the wrong number.
    for (LONG result = 1; result <= 6; ++result) {
        threads.emplace_back([&, result] {
            const OleScope ole;
            const std::wstring path = Path(std::to_wstring(result) + L".rec");
            PutFile(path, std::to_string(result));
            EXPECT_EQ(OpenArchive(path)->MakeSFX(nullptr, 0), result);
        });
    }
    // Joins the threads, so that every call has ended before the leftover is examined.
    threads.clear();
    EXPECT_EQ(GetFile(ModulePath(L"InvokeNewProcess.tmp")), "left over");
    DeleteFileW(ModulePath(L"InvokeNewProcess.tmp").c_str());
}

TEST_F(HelperProcess, AProgramInTheCurrentFolderIsNotTakenForIt) {
    // A program of our own: for a copy of one of its programs Wine runs its built-in one.
    PutFile(Path(L"rundll32.exe"), GetFile(TestBuildPath(L"command_line_recorder.exe")));
    // A search for a bare program name looks in the current folder before the system's, so the
    // planted program would be found first.
    SetCurrentDirectoryW(Path().c_str());
    EXPECT_EQ(archive_->MakeSFX(nullptr, 0), S_OK);
}

TEST_F(HelperProcess, ADamagedOrUnknownRequestRunsNothing) {
    const auto answerTo = [&](const std::string& request) {
        PutFile(Path(L"request"), request);
        // The helper gets the path joined directly to the entry's name, and writes its answer over
        // the request in the same file.
        RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain InvokeNewProcess" + Path(L"request"),
                   ModulePath());
        return GetFile(Path(L"request"));
    };
    InvokeRequest request{
        .archivePath = path_, .operation = OperationRemove, .flags = 4, .files = {L"a"}};
    const std::string bytes = request.Serialize();
    // A fixed head of 12300 bytes, then 2048 for each file name. The head has the archive's path,
    // the operation at 2048, five text slots from 2052 on, the flags at 12292 and the number of
    // files at 12296.
    ASSERT_EQ(bytes.size(), 12300u + 2048);
    EXPECT_EQ(bytes.substr(2048, 4), std::string("\x84\0\0\0", 4));
    EXPECT_EQ(bytes.substr(12292, 12), std::string("\4\0\0\0\1\0\0\0a\0\0\0", 12));
    // The five text slots, each in its place whether or not the operation reads it.
    const InvokeRequest texts{.archivePath = L"p",
                              .operation = OperationRename,
                              .inFolder = L"i",
                              .outFolder = L"o",
                              .currentName = L"c",
                              .newName = L"n",
                              .destPath = L"d"};
    const std::string slots = texts.Serialize();
    ASSERT_EQ(slots.size(), 12300u);
    for (const auto& [offset, text] :
         {std::pair{0, "p"}, std::pair{2052, "i"}, std::pair{4100, "o"}, std::pair{6148, "c"},
          std::pair{8196, "n"}, std::pair{10244, "d"}}) {
        EXPECT_EQ(slots.substr(offset, 4), std::string(text) + std::string(3, '\0')) << offset;
    }
    EXPECT_EQ(InvokeRequest::Parse(slots).currentName, L"c");
    EXPECT_EQ(InvokeRequest::Parse(slots).destPath, L"d");

    // The fixture has already opened its archive, so the log is compared with its present state,
    // not with an empty one.
    const std::string opens = GetFile(ModulePath(L"opens"));
    // Only the head: it still announces one file, but no name follows.
    EXPECT_EQ(ParseAnswer(answerTo(bytes.substr(0, 12300))).result, E_FAIL);
    request.operation = OperationValidate;
    // Compared as bytes, because ParseAnswer gives E_FAIL for anything it cannot read, and so
    // could not show that the helper really answered.
    EXPECT_EQ(answerTo(request.Serialize()), std::string("\x05\x40\x00\x80", 4));
    EXPECT_EQ(Log(), L"");
    EXPECT_EQ(GetFile(ModulePath(L"opens")), opens);
    // The whole request, serialized before the operation was changed, does run, so the refusals
    // above come from what was altered.
    EXPECT_EQ(ParseAnswer(answerTo(bytes)).result, S_OK);
}

}  // namespace
}  // namespace quillbox
