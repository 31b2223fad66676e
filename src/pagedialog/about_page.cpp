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

AboutPage::AboutPage(UINT id, UINT title, std::function<FormatSource()> source)
    : HtmlPropertyPage(id), title_(title), source_(std::move(source)) {}

std::wstring AboutPage::Title() {
    return LoadResourceString(title_);
}

void AboutPage::OnDocumentComplete(IDispatch* frame, const std::wstring& url) {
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
