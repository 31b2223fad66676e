// The automation object through which everything reaches plug-ins, archives and settings.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/contract.h"
#include "platform/dual_object.h"
#include "platform/variant.h"

namespace quillbox {

// The settings dialog and its built-in pages are built on the host, so the module hands them in.
struct SettingsProvider {
    std::vector<ComPtr<IUnknown>> (*createPages)();
    void (*showDialog)(const std::wstring& activePage);
};

void SetSettingsProvider(const SettingsProvider& provider);

// The Manager that was made last, while anyone holds it; else a new one.
ComPtr<IManager> GetManager();

class Manager : public DualObject<IManager> {
public:
    Manager();
    ~Manager() override;

    STDMETHODIMP get_Path(BSTR* value) override;
    STDMETHODIMP get_Version(LONG* value) override;
    STDMETHODIMP get_AvailableFormats(SAFEARRAY** value) override;
    STDMETHODIMP get_Plugins(SAFEARRAY** value) override;
    STDMETHODIMP get_AssociatedWith(BSTR format, LONG* value) override;
    STDMETHODIMP put_AssociatedWith(BSTR format, LONG value) override;
    STDMETHODIMP get_Configurations(BSTR name, VARIANT* value) override;
    STDMETHODIMP put_Configurations(BSTR name, VARIANT value) override;
    STDMETHODIMP get_PropertyPages(SAFEARRAY** value) override;
    STDMETHODIMP Open(BSTR fileName, IArchive** result) override;
    STDMETHODIMP ShowProperties(BSTR activePage) override;

private:
    const std::vector<ComPtr<IPlugin>>& Plugins();
    ComPtr<IArchive> OpenThroughPlugins(const std::wstring& path);

    // Fills `list` on first use. `build` calls plug-ins, so it runs outside the lock.
    template <class List, class Build>
    const List& Keep(std::optional<List>& list, Build build);

    std::mutex mutex_;
    std::optional<std::vector<ComPtr<IPlugin>>> plugins_;
    std::optional<std::vector<Variant>> formats_;
};

}  // namespace quillbox
