// A data object that keeps whatever formats are put into it, for derived classes to fill on demand.
#pragma once

#include <objidl.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/storage_medium.h"

namespace quillbox {

class DataObjectBase : public ComObject<IDataObject> {
public:
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP QueryGetData(FORMATETC* format) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                         DWORD* connection) override;
    STDMETHODIMP DUnadvise(DWORD connection) override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** out) override;

    // "Preferred DropEffect", which tells a receiver whether the source means to copy or to move.
    void SetPreferredDropEffect(DWORD effect);

protected:
    ~DataObjectBase() override;

    // Called before the store is read by the queries and the enumeration.
    virtual HRESULT EnsureFormats() { return S_OK; }
    // Called by GetData before the store is read.
    virtual HRESULT OnGetData(const FORMATETC&) { return S_OK; }

    // Puts a block of global memory in, as SetData with release set would.
    void StoreGlobal(CLIPFORMAT format, std::string_view bytes);

private:
    struct StoredFormat {
        FORMATETC format;
        STGMEDIUM medium;
    };

    StoredFormat* Find(CLIPFORMAT format);

    // In the order in which the formats first came.
    std::vector<StoredFormat> store_;
    ComPtr<IDataAdviseHolder> adviseHolder_;
};

// The 4-byte effect that a drop effect format holds, or nothing.
std::optional<DWORD> ReadDropEffect(const STGMEDIUM& medium);

// A copy that the receiver releases; throws DV_E_TYMED for a medium that cannot be copied.
STGMEDIUM CopyMedium(const STGMEDIUM& medium, CLIPFORMAT format);

}  // namespace quillbox
