/*
 * Answers the archive methods below with E_FAIL and hands out one static object that does so.
 */
#include "folder/null_archive.h"

#include "platform/dual_object.h"

namespace quillbox {
namespace {

class NullArchive : public DualObject<IArchive> {
public:
    // The out parameters are left as they were, here and in the methods below, so a caller goes by
    // the HRESULT and sets its own variables beforehand.
    STDMETHODIMP get_Path(BSTR*) override { return E_FAIL; }
    STDMETHODIMP get_format(BSTR*) override { return E_FAIL; }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_FAIL; }
    STDMETHODIMP get_Support(LONG, LONG, LONG*, VARIANT_BOOL*) override { return E_FAIL; }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_FAIL; }
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY**) override { return E_FAIL; }
    STDMETHODIMP Decompress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_FAIL; }
    STDMETHODIMP Compress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_FAIL; }
    STDMETHODIMP Remove(BSTR, SAFEARRAY*, LONG) override { return E_FAIL; }
    STDMETHODIMP Rename(BSTR, BSTR, BSTR, LONG) override { return E_FAIL; }
    STDMETHODIMP Validate(LONG, VARIANT_BOOL*) override { return E_FAIL; }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_FAIL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_FAIL; }
};

}  // namespace

ComPtr<IArchive> GetNullArchive() {
    // Made on the first call, which C++ runs once even when threads race for it; later calls
    // return the same object.
    static StaticObject<NullArchive> archive;
    return &archive;
}

}  // namespace quillbox
