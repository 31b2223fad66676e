// The plug-in object: the formats that the definition files declare, and the archives opened
// through them.
#pragma once

#include <mutex>
#include <string>

#include "interfaces/contract.h"
#include "packerbridge/keyed_table.h"
#include "platform/dual_object.h"

namespace quillbox {

// The class of the type library PackerBridgeLib.
inline constexpr CLSID CLSID_PackerBridgePlugin = {
    0x2292E152, 0xEB1B, 0x4F4B, {0x94, 0x63, 0x98, 0x5F, 0x90, 0x6E, 0x46, 0x60}};

// The folder of definition files beside this module.
std::wstring GetDefinitionFolder();

class PackerBridgePlugin : public DualObject<IPlugin> {
public:
    STDMETHODIMP get_Path(BSTR* value) override;
    STDMETHODIMP get_Version(LONG* value) override;
    STDMETHODIMP get_AvailableFormats(SAFEARRAY** value) override;
    STDMETHODIMP get_name(BSTR* value) override;
    STDMETHODIMP get_Author(BSTR* value) override;
    STDMETHODIMP get_SupportURL(BSTR* value) override;
    STDMETHODIMP get_PropertyPages(SAFEARRAY** value) override;
    STDMETHODIMP Open(BSTR fileName, IArchive** result) override;

    // The object that CreatePluginInstance hands out, the same for the whole process.
    static IPlugin* ProcessWide();

private:
    // Fills the format map once, when a definition declares a format.
    void ScanDefinitions();
    HRESULT OpenByExtension(const std::wstring& format, const std::wstring& fileName,
                            IArchive** result);
    TextTable Formats();

    std::mutex mutex_;
    // Format (lower case, no dot) to the definition file that declares it.
    TextTable formatMap_;
};

}  // namespace quillbox
