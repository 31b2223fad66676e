#include "support/installation.h"

#include "common/files.h"
#include "common/paths.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// What earlier tests left in the shared registry. The file types are those that an association
// makes for an extension that had none.
void RemoveSettingsAndAssociations() {
    const RegistryKey root = RegistryKey::ClassesRoot();
    root.DeleteTree(L"Quillbox");
    root.DeleteTree(L"Quillbox.Plugin");
    for (const std::wstring format : {L"zip", L"7z", L"tar", L"lzh", L"rar", L"cab", L"gz", L"tgz",
                                      L"bz2", L"xz", L"iso", L"rec", L"log2"}) {
        root.DeleteTree(L"." + format);
        root.DeleteTree(format + L"file");
    }
    for (const std::wstring type : {L"*", L"folder", L"directory", L"drive", L"exefile"}) {
        root.DeleteTree(type + L"\\shellex\\ContextMenuHandlers\\Quillbox.ShellContextMenu");
        root.DeleteTree(type + L"\\shellex\\DragDropHandlers\\Quillbox.ShellContextMenu");
    }
    root.DeleteTree(L"exefile\\CLSID");
    root.DeleteTree(L"exefile\\shell\\explore");
}

}  // namespace

void CopyInto(const std::wstring& source, const std::wstring& folder) {
    const std::wstring target = JoinPath(folder, GetFileName(source));
    Require(CreateDirectories(folder));
    if (!IsFolder(source)) return Require(CopyFileW(source.c_str(), target.c_str(), TRUE));
    for (const auto& entry : ListFolder(source)) CopyInto(JoinPath(source, entry.name), target);
}

std::wstring DistPath(std::wstring_view name) {
    return JoinPath(TestBuildPath(L"..\\dist"), name);
}

std::wstring TestBuildPath(std::wstring_view name) {
    return JoinPath(GetModuleFolder(), name);
}

InstalledTest::InstalledTest(const std::vector<std::wstring>& files) {
    for (const std::wstring& file : files) CopyInto(file, ModulePath());
    if (files.empty()) {
        for (const auto& entry : ListFolder(DistPath()))
            CopyInto(DistPath(entry.name), ModulePath());
    }
    RemoveSettingsAndAssociations();
    module_ = LoadLibraryW(ModulePath(L"Quillbox.qbx").c_str());
    Require(module_);
    Check(CallExport("DllRegisterServer"));
}

InstalledTest::~InstalledTest() {
    // Each module stays locked while it writes the cache files of its listings, for a while, and
    // the test's process does not end in the middle of such a write.
    EXPECT_TRUE(WaitUntil([&] { return CallExport("DllCanUnloadNow") == S_OK; }, 30'000))
        << "an object was leaked";
    EXPECT_TRUE(AwaitPluginUnloadable(30'000)) << "an object of the plug-in was leaked";
}

std::wstring InstalledTest::ModulePath(std::wstring_view relative) const {
    // With all that a path should not be upset by.
    return JoinPath(PathBeside(L"it's 表 box"), relative);
}

ComPtr<IManager> InstalledTest::CreateManager() {
    return CreateInstance<IManager>(CLSID_Manager);
}

ComPtr<IArchive> InstalledTest::OpenArchive(const std::wstring& path) {
    ComPtr<IArchive> archive;
    Check(CreateManager()->Open(Bstr(path).get(), archive.put()));
    return archive;
}

HRESULT InstalledTest::CallExport(const char* name) const {
    return FindExport<HRESULT WINAPI()>(module_, name)();
}

bool InstalledTest::AwaitPluginUnloadable(DWORD timeoutMilliseconds) const {
    // Held meanwhile, so that the Manager cannot unload it under the call.
    HMODULE plugin = nullptr;
    if (!GetModuleHandleExW(0, ModulePath(L"PackerBridge.qbp").c_str(), &plugin)) return true;
    const auto canUnload = FindExport<HRESULT WINAPI()>(plugin, "DllCanUnloadNow");
    const bool unloadable = WaitUntil([&] { return canUnload() == S_OK; }, timeoutMilliseconds);
    FreeLibrary(plugin);
    return unloadable;
}

}  // namespace quillbox
