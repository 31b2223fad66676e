#include "host/helper_process.h"

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "host/manager.h"
#include "platform/file.h"
#include "platform/process.h"

namespace quillbox {
namespace {

struct RequestFile {
    std::wstring path;
    File file;
};

// Creating it exclusively is what keeps two callers from sharing a name.
RequestFile CreateRequestFile() {
    const std::wstring preferred = JoinPath(GetModuleFolder(), L"InvokeNewProcess.tmp");
    // A name whose file is just being deleted answers "access denied", as does a read-only folder.
    for (int refusals = 0; refusals < 10;) {
        std::wstring path = MakeUniquePath(preferred, false);
        if (File file = File::CreateNew(path)) return {std::move(path), std::move(file)};
        if (GetLastError() != ERROR_FILE_EXISTS) Sleep(++refusals);
    }
    Throw(E_FAIL);
}

// Only these are ever sent. Anything else is answered without opening the archive.
bool ChangesFiles(LONG operation) {
    switch (operation) {
        case OperationDecompress:
        case OperationCompress:
        case OperationRemove:
        case OperationRename:
        case OperationReconstruct:
        case OperationMakeSFX:
            return true;
        default:
            return false;
    }
}

HRESULT Perform(const InvokeRequest& request, IArchive& archive) {
    const Bstr inFolder(request.inFolder);
    const Bstr outFolder(request.outFolder);
    const Bstr destPath(request.destPath);
    const SafeArray files = MakeList(request.files);
    switch (request.operation) {
        case OperationDecompress:
            return archive.Decompress(inFolder.get(), outFolder.get(), files.get(), request.flags);
        case OperationCompress:
            return archive.Compress(inFolder.get(), outFolder.get(), files.get(), request.flags);
        case OperationRemove:
            return archive.Remove(inFolder.get(), files.get(), request.flags);
        case OperationRename:
            return archive.Rename(inFolder.get(), Bstr(request.currentName).get(),
                                  Bstr(request.newName).get(), request.flags);
        case OperationReconstruct:
            return archive.Reconstruct(destPath.get(), request.flags);
        case OperationMakeSFX:
            return archive.MakeSFX(destPath.get(), request.flags);
        default:
            return E_FAIL;
    }
}

}  // namespace

Handle StartRunDll(std::wstring_view commandLine) {
    // By its full path: a search would also look into the caller's current folder.
    return StartProcess({
        .program = JoinPath(GetSystemFolder(), L"rundll32.exe"),
        .commandLine = L"rundll32.exe Quillbox.qbx,RunDllMain " + std::wstring(commandLine),
        .currentFolder = GetModuleFolder(),
        .inheritHandles = true,
    });
}

HRESULT InvokeInNewProcess(const InvokeRequest& request) {
    const std::string bytes = request.Serialize();
    RequestFile pending = CreateRequestFile();
    const ScopeExit removeFile([&] {
        pending.file = {};
        DeleteFileW(pending.path.c_str());
    });
    pending.file.Write(bytes);
    pending.file = {};

    WaitForProcess(StartRunDll(std::wstring(kInvokeNewProcessWord) + pending.path));
    return ParseAnswer(File::OpenForReading(pending.path).ReadAll());
}

void RunInvokedOperation(const std::wstring& requestPath) {
    const auto request = InvokeRequest::Parse(File::OpenForReading(requestPath).ReadAll());
    if (!ChangesFiles(request.operation)) {
        File::Create(requestPath).Write(SerializeAnswer(E_FAIL));
        return;
    }
    const ComPtr<IManager> manager = GetManager();
    const ComPtr<IArchive> archive = TryOpenArchive(*manager, request.archivePath);
    Require(archive);
    const HRESULT result = Perform(request, *archive);
    File::Create(requestPath).Write(SerializeAnswer(result));
}

}  // namespace quillbox
