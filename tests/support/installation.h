// A test with its own registered copy of the product.
#pragma once

#include <string>
#include <vector>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"
#include "support/scratch.h"

namespace quillbox {

// A file in dist/, or one that was built for the tests.
std::wstring DistPath(std::wstring_view name = {});
std::wstring TestBuildPath(std::wstring_view name);

// Copies a file, or a folder with all that it holds, into the folder.
void CopyInto(const std::wstring& source, const std::wstring& folder);

class InstalledTest : public ScratchTest {
protected:
    // Copies these files and folders, by default all of dist/, and registers the copy. It starts
    // without settings and associations.
    explicit InstalledTest(const std::vector<std::wstring>& files = {});
    // Fails the test when one of the module's objects is still alive.
    ~InstalledTest() override;

    // A path in the module's folder.
    std::wstring ModulePath(std::wstring_view relative = {}) const;

    // Each is a new one, which looks for plug-ins anew.
    static ComPtr<IManager> CreateManager();
    // Throws when the Manager does not open it.
    static ComPtr<IArchive> OpenArchive(const std::wstring& path);

    // The installed Quillbox.qbx, loaded for the whole test.
    HMODULE Module() const { return module_; }
    // Calls one of the module's exports that take no argument.
    HRESULT CallExport(const char* name) const;
    // Until the installed plug-in, where it is loaded, has written every cache file and holds no
    // object, so that it says it can be unloaded. False after the time-out.
    [[nodiscard]] bool AwaitPluginUnloadable(DWORD timeoutMilliseconds = 60'000) const;

private:
    HMODULE module_ = nullptr;
};

}  // namespace quillbox
