#include "pagedialog/about_page.h"

#include "common/archives.h"
#include "common/text.h"
#include "platform/module.h"

namespace quillbox {

FormatLists SortFormats(const FormatSource& source) {
    FormatLists lists;
    const auto add = [](std::wstring& list, const std::wstring& name) {
        if (!list.empty()) list += L", ";
        list += name;
    };
    for (const std::wstring& format : source.formats()) {
        const ComPtr<IArchive> probe = source.probe(format);
        if (!probe) continue;
        const std::wstring name = ToUpperAscii(format);
        if (Supports(*probe, OperationCompress)) {
            add(lists.fullSupport, name);
        } else if (Supports(*probe, OperationCompress, CompressNewArchive)) {
            add(lists.compress, name);
        } else {
            add(lists.decompress, name);
        }
    }
    return lists;
}

std::wstring FormatVersion(LONG version) {
    const auto byte = [&](int shift) { return (static_cast<ULONG>(version) >> shift) & 0xFF; };
    return Format(L"%d.%d.%d.%d", byte(24), byte(16), byte(8), byte(0));
}

std::wstring GetModuleDescription() {
    const std::wstring path = GetModulePath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    Require(size, HRESULT_FROM_WIN32(GetLastError()));
    std::vector<BYTE> block(size);
    Require(GetFileVersionInfoW(path.c_str(), 0, size, block.data()),
            HRESULT_FROM_WIN32(GetLastError()));
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    Require(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length) &&
            length >= sizeof(Translation));
    const std::wstring name = Format(L"\\StringFileInfo\\%04x%04x\\FileDescription",
                                     translation->language, translation->codePage);
    wchar_t* text = nullptr;
    Require(VerQueryValueW(block.data(), name.c_str(), reinterpret_cast<void**>(&text), &length) &&
            text);
    return std::wstring(text, wcsnlen(text, length));
}

AboutPage::AboutPage(UINT id, UINT title, std::function<FormatSource()> source)
    : HtmlPropertyPage(id), title_(title), source_(std::move(source)) {}

std::wstring AboutPage::Title() {
    return LoadResourceString(title_);
}

void AboutPage::OnDocumentComplete(IDispatch* frame, const std::wstring& url) {
    // The host and the plug-in share the page; each puts its own name in.
    Try([&] {
        const std::wstring heading = GetModuleDescription() + L"について";
        SetElementText(L"AboutHeading", heading);
        if (const auto document = GetDocument()) document->put_title(Bstr(heading).get());
    });
    // What cannot be read leaves its element as the page has it.
    const HRESULT filled = Try([&] {
        const FormatSource source = source_();
        SetElementText(L"VersionCell", FormatVersion(source.version()));
        const FormatLists lists = SortFormats(source);
        SetElementText(L"FullSupport", lists.fullSupport);
        SetElementText(L"Compress", lists.compress);
        SetElementText(L"Decompress", lists.decompress);
    });
    if (SUCCEEDED(filled)) HtmlPageDialog::OnDocumentComplete(frame, url);
}

}  // namespace quillbox
