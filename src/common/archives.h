// Plain C++ over the calls that everyone makes on a Manager, a plug-in or an archive.
#pragma once

#include <string>
#include <vector>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"

namespace quillbox {

// A Source is an IManager or an IPlugin. Throws when it has no list to give.
template <class Source>
std::vector<std::wstring> AvailableFormats(Source& source) {
    SafeArray formats;
    Check(source.get_AvailableFormats(formats.put()));
    Require(formats);
    return ListStrings(formats.get());
}

// Null when the file is not opened.
template <class Source>
ComPtr<IArchive> TryOpenArchive(Source& source, const std::wstring& path) {
    ComPtr<IArchive> archive;
    return SUCCEEDED(source.Open(Bstr(path).get(), archive.put())) ? archive : nullptr;
}

// An archive of the format that has no file, to be asked what it supports; null when there is none.
template <class Source>
ComPtr<IArchive> ProbeFormat(Source& source, const std::wstring& format) {
    return TryOpenArchive(source, L"." + format);
}

// False also when the question fails.
inline bool Supports(IArchive& archive, ArchiveOperation operation, LONG flags = 0) {
    VARIANT_BOOL supported = VARIANT_FALSE;
    return SUCCEEDED(archive.get_Support(operation, flags, nullptr, &supported)) && supported;
}

// The formats in which a new archive can be made. Opens a probe of each.
inline std::vector<std::wstring> GetCompressibleFormats(IManager& manager) {
    std::vector<std::wstring> formats = AvailableFormats(manager);
    std::erase_if(formats, [&](const std::wstring& format) {
        const ComPtr<IArchive> probe = ProbeFormat(manager, format);
        return !probe || !Supports(*probe, OperationCompress, CompressNewArchive);
    });
    return formats;
}

}  // namespace quillbox
