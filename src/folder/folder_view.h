// The view of an archive folder: the shell's own folder view, with the folder's refreshes and a
// way to find the selection when that view does not hand it out.
#pragma once

#include <vector>

#include "folder/compressed_folder.h"

namespace quillbox {

class FolderView : public ComObject<IShellView2> {
public:
    ~FolderView() override;

    void AttachFolder(CompressedFolder* folder);
    // The browser that the view window lives in; null before CreateViewWindow.
    ComPtr<IShellBrowser> GetBrowser() const { return browser_; }

    STDMETHODIMP GetWindow(HWND* window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;
    STDMETHODIMP UIActivate(UINT state) override;
    STDMETHODIMP Refresh() override;
    STDMETHODIMP CreateViewWindow(IShellView* previous, LPCFOLDERSETTINGS settings,
                                  IShellBrowser* browser, RECT* rectangle, HWND* window) override;
    STDMETHODIMP DestroyViewWindow() override;
    STDMETHODIMP GetCurrentInfo(LPFOLDERSETTINGS settings) override;
    STDMETHODIMP AddPropertySheetPages(DWORD reserved, LPFNSVADDPROPSHEETPAGE add,
                                       LPARAM parameter) override;
    STDMETHODIMP SaveViewState() override;
    STDMETHODIMP SelectItem(PCUITEMID_CHILD item, SVSIF flags) override;
    STDMETHODIMP GetItemObject(UINT which, REFIID iid, void** out) override;
    STDMETHODIMP GetView(SHELLVIEWID* id, ULONG type) override;
    STDMETHODIMP CreateViewWindow2(LPSV2CVW2_PARAMS parameters) override;
    STDMETHODIMP HandleRename(PCUITEMID_CHILD item) override;
    STDMETHODIMP SelectAndPositionItem(PCUITEMID_CHILD item, UINT flags, POINT* point) override;

protected:
    void* FindInterface(REFIID iid) override;

private:
    HRESULT AfterViewWindow(HRESULT created, IShellBrowser* browser);
    void Subclass(HWND window);
    void Unsubclass();

    ComPtr<CompressedFolder> folder_;
    ComPtr<IShellBrowser> browser_;
    ComPtr<IShellView2> inner_;
    HWND subclassed_ = nullptr;
};

// Which items GetItemObject takes from the view's list, as indices into it: the selected ones,
// all (the selected first unless in view order), or those with a state image.
std::vector<int> ChooseViewItems(UINT which, const std::vector<UINT>& states);

// The columns for shells that ask for IShellDetails.
class FolderDetails : public ComObject<IShellDetails>, public FolderItemObject {
public:
    STDMETHODIMP GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) override;
    STDMETHODIMP ColumnClick(UINT column) override;
};

}  // namespace quillbox
