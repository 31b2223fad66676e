// The base of every dialog and property page whose client area is a WebBrowser control that shows
// an HTML page from its own module's resources. It routes the page's events to handlers of the
// derived page through a static event map, and offers helpers to find and change elements.
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <mshtmhst.h>
#include <mshtml.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pagedialog/dialog_resize.h"
#include "platform/dialog_window.h"
#include "platform/event_sink.h"
#include "platform/property_page.h"
#include "platform/variant.h"

namespace quillbox {

inline constexpr int kBrowserControlId = 1001;
// DISPID_HTMLELEMENTEVENTS_ONCLICK.
inline constexpr DISPID kClickEvent = -600;

enum class HtmlEventKind : UINT {
    // A document event whose source element's id equals the name; an event without a source
    // element matches any entry of this kind.
    EventById,
    // ... whose source element's class attribute, whole, equals the name.
    EventByClass,
    // ... whose source element's tag name equals the name, ignoring case.
    EventByTag,
    // An event fired by the element whose id or name is the name.
    ElementEvent,
    // An event of the ActiveX control inside the OBJECT element of that name.
    ControlEvent,
    EndOfMap,
};

class HtmlPageDialog;

// A handler's answer other than S_OK cancels the event's default action.
using HtmlElementHandler = HRESULT (HtmlPageDialog::*)(IHTMLElement* source);
// Takes a control event's arguments in the order that its description declares them.
using HtmlControlHandler = Variant (HtmlPageDialog::*)(std::span<const Variant> arguments);

struct HtmlEventMapEntry {
    HtmlEventKind kind;
    DISPID dispid;
    const wchar_t* name;
    HtmlElementHandler handler = nullptr;
    HtmlControlHandler controlHandler = nullptr;
};

// Map rows for a page class.
template <class Page>
constexpr HtmlEventMapEntry HtmlEvent(HtmlEventKind kind, DISPID dispid, const wchar_t* name,
                                      HRESULT (Page::*handler)(IHTMLElement*)) {
    return {kind, dispid, name, static_cast<HtmlElementHandler>(handler), nullptr};
}

template <class Page>
constexpr HtmlEventMapEntry HtmlControlEvent(DISPID dispid, const wchar_t* name,
                                             Variant (Page::*handler)(std::span<const Variant>)) {
    return {HtmlEventKind::ControlEvent, dispid, name, nullptr,
            static_cast<HtmlControlHandler>(handler)};
}

// The element's id; empty for none.
std::wstring ElementId(IHTMLElement* element);

// The check state word of ElementCheckState.
enum CheckState : UINT { Checked = 1, Indeterminate = 2 };

class HtmlPageDialog : public DialogWindow {
public:
    HtmlPageDialog();
    ~HtmlPageDialog() override;

    // The top-level document of control 1001; null before one has loaded.
    ComPtr<IHTMLDocument2> GetDocument() const;

    // The element, or the collection of the elements that share the name. Null when none.
    ComPtr<IDispatch> FindElement(const std::wstring& name, bool* isCollection = nullptr) const;
    template <class I>
    ComPtr<I> GetElement(const std::wstring& name) const {
        return Query<I>(FindElement(name));
    }
    // Null also when several elements share the name.
    ComPtr<IHTMLElement> GetHtmlElement(const std::wstring& name) const {
        return GetElement<IHTMLElement>(name);
    }
    void SetElementText(const std::wstring& name, const std::wstring& text) const;
    // Of a check box or radio button: get or set Checked and Indeterminate. A missing element
    // leaves the word as it was.
    void ElementCheckState(const std::wstring& name, UINT& state, bool get) const;

    // "res://<module path>/<id>".
    static std::wstring ResourceUrl(const std::wstring& modulePath, UINT id);

protected:
    // The template id, which is also the id of the HTML resource.
    virtual UINT GetResourceId() = 0;
    virtual std::span<const HtmlEventMapEntry> GetEventMap() { return {}; }
    // Answering true takes the document event away from the map, with `result` as the answer.
    virtual bool PreInvoke(HRESULT& result, DISPID, DISPPARAMS*, VARIANT*) {
        (void)result;
        return false;
    }

    virtual void OnBeforeNavigate(IDispatch* frame, const std::wstring& url);
    virtual void OnNavigateComplete(IDispatch* frame, const std::wstring& url);
    // Pages fill their elements here and end with the base call, which attaches the handlers.
    virtual void OnDocumentComplete(IDispatch* frame, const std::wstring& url);
    virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info);

    // WM_INITDIALOG and WM_DESTROY; everything else is left to the derived page.
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;

    void OnInitDialog();
    void NavigateToResource(UINT id);
    void Navigate(const std::wstring& url, LONG flags = 0, const wchar_t* targetFrame = nullptr,
                  const wchar_t* headers = nullptr, std::optional<std::string> postData = {});

    HRESULT AttachEventHandlers();
    void DetachEventHandlers();
    void DetachDocumentEvents();

    ComPtr<IWebBrowser2> GetBrowser() const;

private:
    class HostUiHandler;
    struct ElementHandlerSink {
        ComPtr<IUnknown> identity;
        ComPtr<EventSink> sink;
    };
    struct ControlSink {
        std::wstring name;
        ComPtr<ITypeInfo> events;
        ComPtr<EventSink> sink;
    };

    HRESULT OnBrowserEvent(DISPID id, DISPPARAMS* parameters);
    HRESULT OnDocumentEvent(DISPID id, DISPPARAMS* parameters, VARIANT* result);
    HRESULT OnElementEvent(IUnknown* element, DISPID id, VARIANT* result);
    HRESULT OnControlEvent(const std::wstring& name, ITypeInfo* events, DISPID id,
                           DISPPARAMS* parameters, VARIANT* result);
    const HtmlEventMapEntry* FindEventMapEntry(DISPID id, ComPtr<IHTMLElement>& source);
    ComPtr<IHTMLElement> EventSource() const;
    void ConnectControl(const std::wstring& name, IDispatch* control);

    ComPtr<EventSink> browserSink_;
    ComPtr<EventSink> documentSink_;
    ComPtr<HostUiHandler> uiHandler_;
    std::vector<ElementHandlerSink> elementHandlers_;
    std::vector<ControlSink> controlSinks_;
};

// An HTML page that is also a property page: the browser fills the page, which follows the size
// that its host gives it.
class HtmlPropertyPage : public PropertyPage<HtmlPageDialog> {
protected:
    explicit HtmlPropertyPage(UINT id) : PropertyPage(id), id_(id) {}

    UINT GetResourceId() override { return id_; }
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;

private:
    UINT id_;
    DialogResize resize_;
};

}  // namespace quillbox
