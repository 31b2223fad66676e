// The plug-in object that each test plug-in hands out: a name, formats, pages and a way to open
// an archive. What a plug-in leaves out answers E_NOTIMPL.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "interfaces/contract.h"
#include "platform/dual_object.h"
#include "platform/variant.h"

namespace quillbox {

struct TestPluginTraits {
    std::wstring name;
    std::vector<std::wstring> formats;
    // The formats as an array of BSTR, where the interface asks for one of VARIANT.
    bool formatsAsTexts = false;
    // A null element after the formats, which is no text.
    bool nullFormat = false;
    // Fails for a file that the plug-in does not take.
    std::function<ComPtr<IArchive>(const std::wstring& path)> open;
    std::function<std::vector<Variant>()> pages;
};

// An entry that a test plug-in lists with no more than its path, name and method, and perhaps its
// attributes. What it leaves out answers E_NOTIMPL.
class TestEntry final : public DualObject<ICompressedFileInfo> {
public:
    TestEntry(std::wstring path, std::wstring name, std::wstring method,
              std::optional<LONG> attributes = {}, std::optional<LONG> size = {})
        : path_(std::move(path)),
          name_(std::move(name)),
          method_(std::move(method)),
          attributes_(attributes),
          size_(size) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(path_); });
    }
    STDMETHODIMP get_name(BSTR* value) override {
        return Try(value, [&] { return Bstr(name_); });
    }
    STDMETHODIMP get_OriginalSize(LONG* value) override {
        if (!size_) return E_NOTIMPL;
        return Try(value, [&] { return *size_; });
    }
    STDMETHODIMP get_CompressedSize(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_CRC(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Ratio(float*) override { return E_NOTIMPL; }
    STDMETHODIMP get_CompressedTime(DATE*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Method(BSTR* value) override {
        return Try(value, [&] { return Bstr(method_); });
    }
    STDMETHODIMP get_Attributes(LONG* value) override {
        if (!attributes_) return E_NOTIMPL;
        return Try(value, [&] { return *attributes_; });
    }

private:
    std::wstring path_;
    std::wstring name_;
    std::wstring method_;
    std::optional<LONG> attributes_;
    std::optional<LONG> size_;
};

class TestPlugin final : public DualObject<IPlugin> {
public:
    explicit TestPlugin(TestPluginTraits traits) : traits_(std::move(traits)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [] { return Bstr(GetModulePath()); });
    }
    STDMETHODIMP get_Version(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_AvailableFormats(SAFEARRAY** value) override {
        if (traits_.nullFormat) {
            return Try(value, [&] {
                std::vector<Variant> formats;
                for (const std::wstring& format : traits_.formats) formats.emplace_back(format);
                formats.emplace_back().vt = VT_NULL;
                return MakeList(std::move(formats));
            });
        }
        if (!traits_.formatsAsTexts) return Try(value, [&] { return MakeList(traits_.formats); });
        if (!value) return E_POINTER;
        SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, traits_.formats.size());
        if (!list) return E_OUTOFMEMORY;
        for (LONG index = 0; index < static_cast<LONG>(traits_.formats.size()); ++index) {
            SafeArrayPutElement(list, &index, Bstr(traits_.formats[index]).get());
        }
        *value = list;
        return S_OK;
    }
    STDMETHODIMP get_name(BSTR* value) override {
        return Try(value, [&] { return Bstr(traits_.name); });
    }
    STDMETHODIMP get_Author(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_SupportURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_PropertyPages(SAFEARRAY** value) override {
        if (!traits_.pages) return E_NOTIMPL;
        return Try(value, [&] { return MakeList(traits_.pages()); });
    }
    STDMETHODIMP Open(BSTR fileName, IArchive** result) override {
        if (!traits_.open) return E_NOTIMPL;
        return Try(result, [&] { return traits_.open(ToString(fileName)); });
    }

private:
    const TestPluginTraits traits_;
};

// Whether the path's extension is one of the formats, in any case.
inline bool HasExtensionOf(const std::wstring& path, const std::vector<std::wstring>& formats) {
    const std::wstring extension = GetExtension(path);
    return !extension.empty() && std::ranges::any_of(formats, [&](const std::wstring& format) {
        return EqualsIgnoringAsciiCase(extension.substr(1), format);
    });
}

}  // namespace quillbox
