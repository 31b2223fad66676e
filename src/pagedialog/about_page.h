// The page that shows the version and, for each format, whether it can be fully handled, created
// or only decompressed. The host and the plug-in each give it their own source of formats.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/archives.h"
#include "interfaces/contract.h"
#include "pagedialog/html_page_dialog.h"

namespace quillbox {

// What the page asks. Each member throws when it has nothing to give.
struct FormatSource {
    std::function<LONG()> version;
    std::function<std::vector<std::wstring>()> formats;
    // Null when the format's probe does not open.
    std::function<ComPtr<IArchive>(const std::wstring& format)> probe;
};

// A Manager or a plug-in as a source.
template <class Source>
FormatSource MakeFormatSource(ComPtr<Source> source) {
    return {
        [source] {
            LONG version = 0;
            Check(source->get_Version(&version));
            return version;
        },
        [source] { return AvailableFormats(*source); },
        [source](const std::wstring& format) { return ProbeFormat(*source, format); },
    };
}

struct FormatLists {
    // Upper case, separated by ", ".
    std::wstring fullSupport;
    std::wstring compress;
    std::wstring decompress;
};

// A format whose probe does not open is left out.
FormatLists SortFormats(const FormatSource& source);

// 0x01000203 as "1.0.2.3".
std::wstring FormatVersion(LONG version);

// The description in this module's version block: the name of the product that the page is about.
std::wstring GetModuleDescription();

class AboutPage : public HtmlPropertyPage {
public:
    // `source` is asked anew each time the page loads; it throws when there is none.
    AboutPage(UINT id, UINT title, std::function<FormatSource()> source);

protected:
    std::wstring Title() override;
    void ApplyChanges() override {}
    void OnDocumentComplete(IDispatch* frame, const std::wstring& url) override;

private:
    UINT title_;
    std::function<FormatSource()> source_;
};

}  // namespace quillbox
