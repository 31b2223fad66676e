/*
 * Wraps a plug-in's archive so that callers share one open object and its work can run in another
 * process. OpenSharedArchive returns the wrapper registered for an owner and path or opens a new
 * one, and FindOpenArchive searches by path alone. Queries, enumeration and validation go straight
 * to the wrapped archive. Extraction, changes and copies look at useNewProcess: they either run
 * here under an ArchiveClaim or travel as an InvokeRequest to InvokeInNewProcess.
 */
#include "host/archive_wrapper.h"

#include <atomic>

#include "common/cache_files.h"
#include "common/cache_writes.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/archive_claim.h"
#include "host/helper_process.h"
#include "host/shared_objects.h"
#include "platform/dual_object.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

struct ArchiveKey {
    // Held without a reference of its own: the wrapper that carries the key keeps the owner alive
    // through plugin_.
    const IPlugin* owner;
    std::wstring path;

    bool operator<(const ArchiveKey& other) const {
        // One path under two owners makes two keys. std::less orders unrelated pointers, for which
        // the built-in operator promises no order.
        if (owner != other.owner) return std::less()(owner, other.owner);
        return CompareIgnoringCase(path, other.path) < 0;
    }
};

class ArchiveWrapper;
SharedObjects<ArchiveKey, ArchiveWrapper, std::less<>> openArchivesByPlugin;
// Holds one wrapper for a path, the one opened last, even when several owners have the path open.
SharedObjects<std::wstring, ArchiveWrapper, LessIgnoringCase> openArchivesByPath;

std::atomic<bool> useNewProcess = true;

// The helper starts in the module's folder, where a relative path would name another file.
std::wstring PathForHelper(const wchar_t* path) {
    // Null or empty stays empty, so the null outFolder that Remove passes does not turn into a
    // real folder in the request.
    return path && *path ? GetFullPath(path) : std::wstring();
}

class ArchiveWrapper final : public DualObject<IArchive> {
public:
    ArchiveWrapper(IPlugin& owner, ComPtr<IArchive> archive, const std::wstring& path)
        : key_{&owner, path}, plugin_(&owner), archive_(std::move(archive)) {}

    ~ArchiveWrapper() override {
        // Runs before the members go, so the owner's address in the key still belongs to a living
        // plug-in. The path entry may meanwhile stand for another owner's wrapper, hence `this`
        // goes along.
        openArchivesByPlugin.Remove(key_, this);
        openArchivesByPath.Remove(key_.path, this);
    }

    STDMETHODIMP get_Path(BSTR* value) override { return archive_->get_Path(value); }
    STDMETHODIMP get_format(BSTR* value) override { return archive_->get_format(value); }
    STDMETHODIMP get_Plugin(IPlugin** value) override {
        // This is the owner given to OpenSharedArchive, which can differ from the plug-in that
        // opened the archive.
        return Try(value, [&] { return plugin_; });
    }
    STDMETHODIMP get_Support(LONG operation, LONG flags, LONG* availableFlags,
                             VARIANT_BOOL* value) override {
        return archive_->get_Support(operation, flags, availableFlags, value);
    }
    STDMETHODIMP get_FileInfo(BSTR parentFolder, BSTR file, ICompressedFileInfo** value) override {
        return archive_->get_FileInfo(parentFolder, file, value);
    }
    STDMETHODIMP Enumerate(BSTR parentFolder, LONG flags, SAFEARRAY** result) override {
        return archive_->Enumerate(parentFolder, flags, result);
    }
    STDMETHODIMP Validate(LONG flags, VARIANT_BOOL* result) override {
        return archive_->Validate(flags, result);
    }

    STDMETHODIMP Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override {
        if (!useNewProcess) {
            // Extraction takes the claim but leaves the cached listing alone, unlike the three
            // changes that follow.
            return Claimed([&] { return archive_->Decompress(inFolder, outFolder, files, flags); });
        }
        return TransferInHelper(OperationDecompress, inFolder, outFolder, files, flags);
    }

    STDMETHODIMP Compress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override {
        if (!useNewProcess) {
            return ClaimedChange(
                [&] { return archive_->Compress(inFolder, outFolder, files, flags); });
        }
        return TransferInHelper(OperationCompress, inFolder, outFolder, files, flags);
    }

    STDMETHODIMP Remove(BSTR inFolder, SAFEARRAY* files, LONG flags) override {
        if (!useNewProcess) {
            return ClaimedChange([&] { return archive_->Remove(inFolder, files, flags); });
        }
        return TransferInHelper(OperationRemove, inFolder, nullptr, files, flags);
    }

    STDMETHODIMP Rename(BSTR inFolder, BSTR currentName, BSTR newName, LONG flags) override {
        if (!useNewProcess) {
            return ClaimedChange(
                [&] { return archive_->Rename(inFolder, currentName, newName, flags); });
        }
        return RunInHelper(OperationRename, flags, [&](InvokeRequest& request) {
            request.inFolder = ToString(inFolder);
            request.currentName = ToString(currentName);
            request.newName = ToString(newName);
        });
    }

    STDMETHODIMP Reconstruct(BSTR destPath, LONG flags) override {
        if (!useNewProcess) {
            // The output goes to destPath, so the cached listing of this archive is kept.
            return Claimed([&] { return archive_->Reconstruct(destPath, flags); });
        }
        return WriteCopyInHelper(OperationReconstruct, destPath, flags);
    }

    STDMETHODIMP MakeSFX(BSTR destPath, LONG flags) override {
        if (!useNewProcess) {
            return Claimed([&] { return archive_->MakeSFX(destPath, flags); });
        }
        return WriteCopyInHelper(OperationMakeSFX, destPath, flags);
    }

private:
    // Where the plug-in runs, whatever process that is, the call waits for any other change of the
    // archive to end. The helper's caller takes no claim: the helper does.
    template <class Call>
    HRESULT Claimed(Call call) {
        return Try([&] {
            // Declared before the call and released after its result is known. If the claim
            // throws, the call does not run and Try turns the exception into the HRESULT.
            const ArchiveClaim claim(key_.path);
            return call();
        });
    }

    // A change, whether it worked or not, may keep the archive's size and time, by which the
    // folders' listing of it would still look current.
    template <class Call>
    HRESULT ClaimedChange(Call call) {
        return Claimed([&] {
            // Lives inside the claim's scope, so the cache file is dealt with before the next
            // holder gets the archive, also when the call throws.
            const ScopeExit discard([&] {
                // An exception that left this clean-up would end the process. The result of this
                // Try is dropped, so the caller still gets the HRESULT of the change itself.
                Try([&] {
                    DeleteCacheFileForChange(
                        MakeCacheFilePath(kListingCacheFolder, GetFullPath(key_.path)));
                });
            });
            return call();
        });
    }

    template <class FillArguments>
    HRESULT RunInHelper(ArchiveOperation operation, LONG flags, FillArguments fill) {
        return Entry([&] {
            // Holds what the operations have in common; `fill` adds the arguments of one
            // operation, and fields that it leaves alone keep their defaults.
            InvokeRequest request{.archivePath = PathForHelper(key_.path.c_str()),
                                  .operation = operation,
                                  .flags = flags};
            fill(request);
            return InvokeInNewProcess(request);
        });
    }

    HRESULT TransferInHelper(ArchiveOperation operation, BSTR inFolder, BSTR outFolder,
                             SAFEARRAY* files, LONG flags) {
        return RunInHelper(operation, flags, [&](InvokeRequest& request) {
            // Only outFolder is made a full path; inFolder is sent as given.
            request.inFolder = ToString(inFolder);
            request.outFolder = PathForHelper(outFolder);
            request.files = ListFileNames(files);
        });
    }

    HRESULT WriteCopyInHelper(ArchiveOperation operation, BSTR destPath, LONG flags) {
        return RunInHelper(operation, flags, [&](InvokeRequest& request) {
            request.destPath = PathForHelper(destPath);
        });
    }

    ArchiveKey key_;
    // In this order, so that the archive is released while its library is still loaded.
    ComPtr<IPlugin> plugin_;
    ComPtr<IArchive> archive_;
};

}  // namespace

void SetUseNewProcess(bool use) {
    // Takes effect for wrappers that are already open too, as they read the flag at each
    // operation; a call past its test goes on as it began.
    useNewProcess = use;
}

ComPtr<IArchive> FindOpenArchive(const std::wstring& path) {
    // The path is looked up as given, without being made full, and the result is null when nothing
    // is found.
    return openArchivesByPath.Find(path);
}

ComPtr<IArchive> OpenSharedArchive(IPlugin& owner, IPlugin& opener, const std::wstring& path) {
    const ArchiveKey key{&owner, path};
    if (auto open = openArchivesByPlugin.Find(key)) return open;

    ComPtr<IArchive> archive;
    Check(opener.Open(Bstr(path).get(), archive.put()));
    // A plug-in may report success and still give no archive; the wrapper forwards its calls
    // without a null test.
    Require(archive);
    // Another thread may have opened the same archive since the search above, so from here on the
    // wrapper that Share returns counts, not the one passed in, and both maps get that one.
    auto wrapper = openArchivesByPlugin.Share(key, MakeCom<ArchiveWrapper>(owner, archive, path));
    openArchivesByPath.Replace(path, wrapper.get());
    return wrapper;
}

}  // namespace quillbox
