#include "folder/data_object_base.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "platform/error.h"

namespace quillbox {
namespace {

// The target device is the caller's memory and is not kept.
FORMATETC WithoutDevice(const FORMATETC& format) {
    FORMATETC copy = format;
    copy.ptd = nullptr;
    return copy;
}

}  // namespace

std::optional<DWORD> ReadDropEffect(const STGMEDIUM& medium) {
    if (medium.tymed != TYMED_HGLOBAL || !medium.hGlobal) return {};
    if (GlobalSize(medium.hGlobal) < sizeof(DWORD)) return {};
    const void* block = GlobalLock(medium.hGlobal);
    if (!block) return {};
    DWORD effect;
    std::memcpy(&effect, block, sizeof effect);
    GlobalUnlock(medium.hGlobal);
    return effect;
}

STGMEDIUM CopyMedium(const STGMEDIUM& medium, CLIPFORMAT format) {
    STGMEDIUM copy = medium;
    switch (medium.tymed) {
        case TYMED_HGLOBAL:
            copy.hGlobal = OleDuplicateData(medium.hGlobal, format, GMEM_FIXED);
            Require(copy.hGlobal, E_OUTOFMEMORY);
            // The duplicate is the receiver's own: with a release object, ReleaseStgMedium would
            // leave it allocated.
            copy.pUnkForRelease = nullptr;
            return copy;
        case TYMED_ISTREAM:
            if (medium.pstm) medium.pstm->AddRef();
            break;
        case TYMED_ISTORAGE:
            if (medium.pstg) medium.pstg->AddRef();
            break;
        default:
            Throw(DV_E_TYMED);
    }
    if (copy.pUnkForRelease) copy.pUnkForRelease->AddRef();
    return copy;
}

DataObjectBase::~DataObjectBase() {
    for (StoredFormat& stored : store_) ReleaseStgMedium(&stored.medium);
}

DataObjectBase::StoredFormat* DataObjectBase::Find(CLIPFORMAT format) {
    const auto found = std::ranges::find(
        store_, format, [](const StoredFormat& stored) { return stored.format.cfFormat; });
    return found == store_.end() ? nullptr : &*found;
}

STDMETHODIMP DataObjectBase::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return Entry([&] {
        Require(format && medium, E_POINTER);
        *medium = {};
        if (format->lindex != -1) return DV_E_LINDEX;
        if (FAILED(OnGetData(*format))) return E_FAIL;
        const StoredFormat* stored = Find(format->cfFormat);
        if (!stored) return DV_E_FORMATETC;
        *medium = CopyMedium(stored->medium, format->cfFormat);
        return S_OK;
    });
}

STDMETHODIMP DataObjectBase::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return E_NOTIMPL;
}

STDMETHODIMP DataObjectBase::QueryGetData(FORMATETC* format) {
    return Entry([&] {
        Require(format, E_POINTER);
        if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (FAILED(EnsureFormats())) return E_FAIL;
        const StoredFormat* stored = Find(format->cfFormat);
        if (!stored) return DV_E_FORMATETC;
        return format->tymed == stored->format.tymed ? S_OK : DV_E_TYMED;
    });
}

STDMETHODIMP DataObjectBase::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
    return Entry([&] {
        Require(in && out, E_POINTER);
        if (FAILED(EnsureFormats())) return E_FAIL;
        *out = WithoutDevice(*in);
        const StoredFormat* stored = Find(in->cfFormat);
        if (!stored) return DV_E_FORMATETC;
        out->tymed = stored->format.tymed;
        return S_OK;
    });
}

STDMETHODIMP DataObjectBase::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    return Entry([&] {
        Require(format && medium, E_POINTER);
        STGMEDIUM kept = release ? *medium : CopyMedium(*medium, format->cfFormat);
        if (StoredFormat* stored = Find(format->cfFormat)) {
            ReleaseStgMedium(&stored->medium);
            stored->format = WithoutDevice(*format);
            stored->medium = kept;
        } else {
            store_.push_back({WithoutDevice(*format), kept});
        }
    });
}

STDMETHODIMP DataObjectBase::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
    return Entry([&] {
        Require(out, E_POINTER);
        *out = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        if (FAILED(EnsureFormats())) return E_FAIL;
        std::vector<FORMATETC> formats;
        for (const StoredFormat& stored : store_) formats.push_back(stored.format);
        return SHCreateStdEnumFmtEtc(formats.size(), formats.data(), out);
    });
}

STDMETHODIMP DataObjectBase::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                                     DWORD* connection) {
    return Entry([&] {
        if (!adviseHolder_) Check(CreateDataAdviseHolder(adviseHolder_.put()));
        return adviseHolder_->Advise(this, format, flags, sink, connection);
    });
}

STDMETHODIMP DataObjectBase::DUnadvise(DWORD connection) {
    return Entry([&] {
        if (!adviseHolder_) return OLE_E_NOCONNECTION;
        return adviseHolder_->Unadvise(connection);
    });
}

STDMETHODIMP DataObjectBase::EnumDAdvise(IEnumSTATDATA** out) {
    return Entry([&] {
        Require(out, E_POINTER);
        *out = nullptr;
        if (!adviseHolder_) return E_FAIL;
        return adviseHolder_->EnumAdvise(out);
    });
}

void DataObjectBase::StoreGlobal(CLIPFORMAT format, std::string_view bytes) {
    GlobalMemory memory(GlobalAlloc(GMEM_FIXED, bytes.size()));
    Require(memory, E_OUTOFMEMORY);
    std::memcpy(memory.get(), bytes.data(), bytes.size());
    FORMATETC request = GlobalFormat(format);
    STGMEDIUM medium = {};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory.get();
    Check(SetData(&request, &medium, TRUE));
    static_cast<void>(memory.release());
}

void DataObjectBase::SetPreferredDropEffect(DWORD effect) {
    static const auto format =
        static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT));
    StoreGlobal(format, {reinterpret_cast<const char*>(&effect), sizeof effect});
}

}  // namespace quillbox
