#include "platform/control_host.h"

#include <ocidl.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/com_object.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

// The container's side of one control: its client site, in-place site and frame.
class ControlSite final : public ComObject<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
public:
    explicit ControlSite(HWND window) : window_(window) {}

    void CreateControl(REFCLSID clsid) {
        control_ = CreateInstance<IUnknown>(clsid);
        object_ = Query<IOleObject>(control_);
        Require(object_, E_NOINTERFACE);
        Check(object_->SetClientSite(this));
        if (const auto persist = Query<IPersistStreamInit>(control_)) persist->InitNew();
        RECT rect = ClientRect();
        Check(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, window_, &rect));
        inPlace_ = Query<IOleInPlaceObject>(control_);
    }

    const ComPtr<IUnknown>& control() const { return control_; }

    void Resize() {
        const RECT rect = ClientRect();
        if (inPlace_) inPlace_->SetObjectRects(&rect, &rect);
    }

    // Deactivates and drops the control, which may hold references to us.
    void Close() {
        if (const auto inPlace = std::move(inPlace_)) inPlace->InPlaceDeactivate();
        if (const auto object = std::move(object_)) {
            object->Close(OLECLOSE_NOSAVE);
            object->SetClientSite(nullptr);
        }
        control_.reset();
        window_ = nullptr;
    }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = window_;
        return window_ ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker) *moniker = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        if (container) *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return window_ ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                  LPRECT position, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO info) override {
        if (!frame || !document || !position || !clip || !info) return E_POINTER;
        *frame = this;
        AddRef();
        *document = nullptr;
        *position = *clip = ClientRect();
        info->fMDIApp = FALSE;
        info->hwndFrame = GetAncestor(window_, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT rect) override {
        if (inPlace_ && rect) inPlace_->SetObjectRects(rect, rect);
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: the control gets no tools, menus or status line.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    RECT ClientRect() const {
        RECT rect{};
        if (window_) GetClientRect(window_, &rect);
        return rect;
    }

    HWND window_;
    ComPtr<IUnknown> control_;
    ComPtr<IOleObject> object_;
    ComPtr<IOleInPlaceObject> inPlace_;
};

ControlSite* SiteOf(HWND window) {
    return reinterpret_cast<ControlSite*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A control that cannot be made leaves an empty window: the dialog still works.
void CreateHostedControl(HWND window) {
    auto site = MakeCom<ControlSite>(window);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromString(name, &clsid)) &&
        SUCCEEDED(Try([&] { site->CreateControl(clsid); }))) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(site.release()));
    } else {
        site->Close();
    }
}

LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Nothing may unwind through user32.
            Try([&] { CreateHostedControl(window); });
            return 0;
        case WM_SIZE:
            if (ControlSite* site = SiteOf(window)) site->Resize();
            return 0;
        case WM_ERASEBKGND:
            if (SiteOf(window)) return 1;
            break;
        case WM_DESTROY:
            if (ControlSite* site = SiteOf(window)) {
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                site->Close();
                site->Release();
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Window classes die with the process, not with the module: a later copy of the module must not
// find a class whose procedure has been unloaded.
class HostClasses {
public:
    ~HostClasses() {
        for (const std::wstring& name : names_) UnregisterClassW(name.c_str(), ThisModule());
    }

    void Register(REFCLSID clsid) {
        const std::wstring name = GuidText(clsid);
        const std::lock_guard lock(mutex_);
        if (names_.contains(name)) return;
        WNDCLASSEXW windowClass{sizeof(windowClass)};
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = HostProcedure;
        windowClass.hInstance = ThisModule();
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = name.c_str();
        Require(RegisterClassExW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS,
                HRESULT_FROM_WIN32(GetLastError()));
        names_.insert(name);
    }

private:
    std::mutex mutex_;
    std::set<std::wstring> names_;
};

HostClasses hostClasses;

}  // namespace

void RegisterControlHost(REFCLSID clsid) {
    hostClasses.Register(clsid);
}

ComPtr<IUnknown> GetHostedControl(HWND host) {
    const ControlSite* site = host ? SiteOf(host) : nullptr;
    return site ? site->control() : nullptr;
}

}  // namespace quillbox
