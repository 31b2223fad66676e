#include "host/helper_process.h"

#include <optional>

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "host/manager.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr std::wstring_view kRequestStem = L"InvokeNewProcess";
constexpr std::wstring_view kRequestExtension = L".tmp";
// Both ends hold the file at once, and nobody may delete it under them.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// "InvokeNewProcess.tmp" or "InvokeNewProcess (<n>).tmp", as the unique name makes them.
bool IsRequestName(std::wstring_view name) {
    if (!name.starts_with(kRequestStem) || !name.ends_with(kRequestExtension)) return false;
    name = name.substr(kRequestStem.size(),
                       name.size() - kRequestStem.size() - kRequestExtension.size());
    if (name.empty()) return true;
    if (!name.starts_with(L" (") || !name.ends_with(L")") || name.size() < 4) return false;
    name = name.substr(2, name.size() - 3);
    return name.find_first_not_of(L"0123456789") == name.npos;
}

Handle OpenShared(const std::wstring& path, DWORD disposition) {
    return Handle(NullIfInvalid(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing,
                                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

struct RequestFile {
    std::wstring path;
    Handle file;
};

// Creating it exclusively is what keeps two callers from sharing a name.
RequestFile CreateRequestFile() {
    const std::wstring folder = GetModuleFolder();
    // An operation may run for hours, but its file is held open all the while, by its caller and
    // by the helper: only the file of a caller that died while it waited goes.
    RemoveAbandonedFiles(folder, kRequestStem, kRequestExtension, IsRequestName);
    const std::wstring preferred =
        JoinPath(folder, std::wstring(kRequestStem) + std::wstring(kRequestExtension));
    // A name whose file is just being deleted answers "access denied", as does a read-only folder.
    for (int refusals = 0; refusals < 10;) {
        std::wstring path = MakeUniquePath(preferred, false);
        if (Handle file = OpenShared(path, CREATE_NEW)) return {std::move(path), std::move(file)};
        if (GetLastError() != ERROR_FILE_EXISTS) Sleep(++refusals);
    }
    Throw(E_FAIL);
}

void WriteAll(HANDLE file, std::string_view bytes) {
    DWORD written = 0;
    Require(WriteFile(file, bytes.data(), bytes.size(), &written, nullptr) &&
            written == bytes.size());
}

void Rewind(HANDLE file) {
    Require(SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
}

// The whole file, unless it is larger than `most`: then nothing.
std::optional<std::string> ReadWhole(HANDLE file, uint64_t most) {
    Rewind(file);
    LARGE_INTEGER size;
    Require(GetFileSizeEx(file, &size));
    if (static_cast<uint64_t>(size.QuadPart) > most) return std::nullopt;
    std::string bytes(size.QuadPart, '\0');
    DWORD read = 0;
    Require(ReadFile(file, bytes.data(), bytes.size(), &read, nullptr) && read == bytes.size());
    return bytes;
}

// What the plug-in said of its failure on this thread.
void TakeErrorInfo(InvokeAnswer& answer) {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return;
    Bstr source, description;
    if (SUCCEEDED(info->GetSource(source.put()))) answer.source = ToString(source.get());
    if (SUCCEEDED(info->GetDescription(description.put())))
        answer.description = ToString(description.get());
}

// Says on the caller's thread what the plug-in said on the helper's, and nothing that an earlier
// call left when it said nothing.
void PassOnErrorInfo(const InvokeAnswer& answer) {
    ComPtr<IErrorInfo> info;
    ComPtr<ICreateErrorInfo> created;
    if (!(answer.source.empty() && answer.description.empty()) &&
        SUCCEEDED(CreateErrorInfo(created.put()))) {
        created->SetSource(const_cast<LPOLESTR>(answer.source.c_str()));
        created->SetDescription(const_cast<LPOLESTR>(answer.description.c_str()));
        info = Query<IErrorInfo>(created);
    }
    SetErrorInfo(0, info.get());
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
    WriteAll(pending.file.get(), bytes);

    WaitForProcess(StartRunDll(std::wstring(kInvokeNewProcessWord) + pending.path));
    // A helper that wrote no answer leaves the request, which may be large: it is not read.
    const auto answered = ReadWhole(pending.file.get(), kMostAnswerSize);
    const InvokeAnswer answer = answered ? ParseAnswer(*answered) : InvokeAnswer();
    PassOnErrorInfo(answer);
    return answer.result;
}

void RunInvokedOperation(const std::wstring& requestPath) {
    // Held until the answer is in it, so that it is never taken for abandoned meanwhile.
    const Handle file = OpenShared(requestPath, OPEN_EXISTING);
    Require(file);
    const auto request = InvokeRequest::Parse(ReadWhole(file.get(), MAXLONG).value());
    const auto answer = [&](const InvokeAnswer& answer) {
        const std::string bytes = SerializeAnswer(answer);
        Rewind(file.get());
        Require(SetEndOfFile(file.get()));
        WriteAll(file.get(), bytes);
    };
    if (!ChangesFiles(request.operation)) return answer({.result = E_FAIL});

    const ComPtr<IManager> manager = GetManager();
    const ComPtr<IArchive> archive = TryOpenArchive(*manager, request.archivePath);
    Require(archive);
    SetErrorInfo(0, nullptr);
    InvokeAnswer result{.result = Perform(request, *archive)};
    if (FAILED(result.result)) TakeErrorInfo(result);
    answer(result);
}

}  // namespace quillbox
