#include "pagedialog/html_page_dialog.h"

#include <exdispid.h>
#include <mshtmhst.h>

#include "common/text.h"
#include "platform/control_host.h"
#include "platform/module.h"

namespace quillbox {
namespace {

// The document's events; MinGW's uuid library lacks their identifier.
constexpr IID kHtmlDocumentEvents = {
    0x3050f260, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

constexpr DISPID kBeforeNavigate2 = 250;
constexpr DISPID kNavigateComplete2 = 252;
constexpr DISPID kDocumentComplete = 259;

constexpr ResizeMapEntry kPageResizeMap[] = {
    {kBrowserControlId, SizeX | SizeY},
    {-1, 0},
};

// The dispatch convention stores the arguments last first.
const VARIANT* Argument(const DISPPARAMS* parameters, UINT index) {
    if (!parameters || index >= parameters->cArgs) return nullptr;
    return &parameters->rgvarg[parameters->cArgs - 1 - index];
}

std::wstring ArgumentText(const DISPPARAMS* parameters, UINT index) {
    const VARIANT* argument = Argument(parameters, index);
    if (!argument) return {};
    Variant value;
    if (FAILED(VariantCopyInd(value.put(), const_cast<VARIANT*>(argument)))) return {};
    return AsString(value).value_or(L"");
}

ComPtr<IDispatch> ArgumentObject(const DISPPARAMS* parameters, UINT index) {
    const VARIANT* argument = Argument(parameters, index);
    if (!argument) return nullptr;
    Variant value;
    if (FAILED(VariantCopyInd(value.put(), const_cast<VARIANT*>(argument)))) return nullptr;
    return Query<IDispatch>(AsObject(value));
}

void SetResult(VARIANT* result, HRESULT answer) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = ToVariantBool(answer == S_OK);
}

}  // namespace

std::wstring ElementId(IHTMLElement* element) {
    Bstr id;
    if (!element || FAILED(element->get_id(id.put()))) return {};
    return id.str();
}

// Forwards the browser's host questions to the dialog while it lives.
class HtmlPageDialog::HostUiHandler final : public ComObject<IDocHostUIHandler> {
public:
    explicit HostUiHandler(HtmlPageDialog* owner) : owner_(owner) {}
    void Forget() { owner_ = nullptr; }

    STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override {
        return owner_ ? owner_->GetHostInfo(info) : E_NOTIMPL;
    }
    STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                        IOleInPlaceUIWindow*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP HideUI() override { return E_NOTIMPL; }
    STDMETHODIMP UpdateUI() override { return E_NOTIMPL; }
    STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
    STDMETHODIMP GetExternal(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP FilterDataObject(IDataObject*, IDataObject**) override { return E_NOTIMPL; }

private:
    HtmlPageDialog* owner_;
};

HtmlPageDialog::HtmlPageDialog() {
    RegisterControlHost(CLSID_WebBrowser);
}

HtmlPageDialog::~HtmlPageDialog() {
    DetachEventHandlers();
    if (documentSink_) documentSink_->Disconnect();
    if (browserSink_) browserSink_->Disconnect();
    if (uiHandler_) uiHandler_->Forget();
}

std::wstring HtmlPageDialog::ResourceUrl(const std::wstring& modulePath, UINT id) {
    return Format(L"res://%s/%d", modulePath, id);
}

ComPtr<IWebBrowser2> HtmlPageDialog::GetBrowser() const {
    if (!window()) return nullptr;
    return Query<IWebBrowser2>(GetHostedControl(GetDlgItem(window(), kBrowserControlId)));
}

ComPtr<IHTMLDocument2> HtmlPageDialog::GetDocument() const {
    const auto browser = GetBrowser();
    ComPtr<IDispatch> document;
    if (!browser || FAILED(browser->get_Document(document.put()))) return nullptr;
    return Query<IHTMLDocument2>(document);
}

ComPtr<IDispatch> HtmlPageDialog::FindElement(const std::wstring& name, bool* isCollection) const {
    if (isCollection) *isCollection = false;
    const auto document = GetDocument();
    ComPtr<IHTMLElementCollection> all;
    if (!document || FAILED(document->get_all(all.put())) || !all) return nullptr;
    Variant key(name);
    VARIANT index{};
    ComPtr<IDispatch> found;
    if (FAILED(all->item(key, index, found.put())) || !found) return nullptr;
    if (isCollection) *isCollection = static_cast<bool>(Query<IHTMLElementCollection>(found));
    return found;
}

void HtmlPageDialog::SetElementText(const std::wstring& name, const std::wstring& text) const {
    if (const auto element = GetHtmlElement(name)) element->put_innerText(Bstr(text).get());
}

void HtmlPageDialog::ElementCheckState(const std::wstring& name, UINT& state, bool get) const {
    const auto box = GetElement<IHTMLOptionButtonElement>(name);
    if (!box) return;
    if (get) {
        VARIANT_BOOL checked = VARIANT_FALSE, indeterminate = VARIANT_FALSE;
        box->get_checked(&checked);
        box->get_indeterminate(&indeterminate);
        state = (checked ? UINT{Checked} : 0u) | (indeterminate ? UINT{Indeterminate} : 0u);
        return;
    }
    if (SUCCEEDED(box->put_checked(ToVariantBool(state & Checked)))) {
        box->put_indeterminate(ToVariantBool(state & Indeterminate));
    }
}

std::optional<INT_PTR> HtmlPageDialog::ProcessWindowMessage(UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_DESTROY:
            DetachDocumentEvents();
            if (browserSink_) browserSink_->Disconnect();
            browserSink_.reset();
            if (uiHandler_) uiHandler_->Forget();
            uiHandler_.reset();
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void HtmlPageDialog::OnInitDialog() {
    if (const auto browser = GetBrowser()) {
        browserSink_ = MakeCom<EventSink>(browser.get(), DIID_DWebBrowserEvents2,
                                          [this](DISPID id, DISPPARAMS* parameters, VARIANT*) {
                                              return OnBrowserEvent(id, parameters);
                                          });
    }
}

void HtmlPageDialog::NavigateToResource(UINT id) {
    Try([&] { Navigate(ResourceUrl(GetModulePath(), id)); });
}

void HtmlPageDialog::Navigate(const std::wstring& url, LONG flags, const wchar_t* targetFrame,
                              const wchar_t* headers, std::optional<std::string> postData) {
    const auto browser = GetBrowser();
    if (!browser) return;
    Bstr address(url);
    Require(address, E_OUTOFMEMORY);
    Variant flagValue(flags);
    Variant target(std::wstring_view(targetFrame ? targetFrame : L""));
    Variant headerValue(std::wstring_view(headers ? headers : L""));
    Variant post;
    if (postData) {
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(postData->size()));
        Require(bytes, E_OUTOFMEMORY);
        void* data = nullptr;
        SafeArrayAccessData(bytes, &data);
        memcpy(data, postData->data(), postData->size());
        SafeArrayUnaccessData(bytes);
        post.vt = VT_ARRAY | VT_UI1;
        post.parray = bytes;
    } else {
        post.vt = VT_ERROR;
        post.scode = DISP_E_PARAMNOTFOUND;
    }
    browser->Navigate(address.get(), &flagValue, &target, &post, &headerValue);
}

HRESULT HtmlPageDialog::OnBrowserEvent(DISPID id, DISPPARAMS* parameters) {
    switch (id) {
        case kBeforeNavigate2:
            OnBeforeNavigate(ArgumentObject(parameters, 0).get(), ArgumentText(parameters, 1));
            return S_OK;
        case kNavigateComplete2:
            if (const auto custom = Query<ICustomDoc>(GetDocument())) {
                if (!uiHandler_) uiHandler_ = MakeCom<HostUiHandler>(this);
                custom->SetUIHandler(uiHandler_.get());
            }
            OnNavigateComplete(ArgumentObject(parameters, 0).get(), ArgumentText(parameters, 1));
            return S_OK;
        case kDocumentComplete:
            OnDocumentComplete(ArgumentObject(parameters, 0).get(), ArgumentText(parameters, 1));
            return S_OK;
        default:
            return S_OK;
    }
}

void HtmlPageDialog::OnBeforeNavigate(IDispatch*, const std::wstring&) {
    DetachDocumentEvents();
}

void HtmlPageDialog::OnNavigateComplete(IDispatch*, const std::wstring&) {
    const auto document = GetDocument();
    if (!document) return;
    if (documentSink_) documentSink_->Disconnect();
    documentSink_ = MakeCom<EventSink>(document.get(), kHtmlDocumentEvents,
                                       [this](DISPID id, DISPPARAMS* parameters, VARIANT* result) {
                                           return OnDocumentEvent(id, parameters, result);
                                       });
}

void HtmlPageDialog::OnDocumentComplete(IDispatch*, const std::wstring&) {
    AttachEventHandlers();
}

HRESULT HtmlPageDialog::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_THEME;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

void HtmlPageDialog::DetachDocumentEvents() {
    if (!GetDocument()) return;
    if (documentSink_) documentSink_->Disconnect();
    documentSink_.reset();
    DetachEventHandlers();
}

ComPtr<IHTMLElement> HtmlPageDialog::EventSource() const {
    const auto document = GetDocument();
    ComPtr<IHTMLWindow2> view;
    ComPtr<IHTMLEventObj> event;
    ComPtr<IHTMLElement> source;
    if (!document || FAILED(document->get_parentWindow(view.put())) || !view) return nullptr;
    if (FAILED(view->get_event(event.put())) || !event) return nullptr;
    if (FAILED(event->get_srcElement(source.put()))) return nullptr;
    return source;
}

HRESULT HtmlPageDialog::OnDocumentEvent(DISPID id, DISPPARAMS* parameters, VARIANT* result) {
    if (result) VariantInit(result);
    HRESULT answer = S_OK;
    if (PreInvoke(answer, id, parameters, result)) return answer;

    ComPtr<IHTMLElement> source;
    const HtmlEventMapEntry* entry = FindEventMapEntry(id, source);
    if (!entry || !entry->handler) return DISP_E_MEMBERNOTFOUND;
    answer = (this->*entry->handler)(source.get());
    SetResult(result, answer);
    return answer;
}

const HtmlEventMapEntry* HtmlPageDialog::FindEventMapEntry(DISPID id,
                                                           ComPtr<IHTMLElement>& source) {
    const auto map = GetEventMap();
    if (map.empty() || !GetDocument()) return nullptr;
    source = EventSource();

    std::optional<std::wstring> sourceId;
    for (const HtmlEventMapEntry& entry : map) {
        if (entry.kind == HtmlEventKind::EndOfMap) break;
        if (entry.dispid != id) continue;
        switch (entry.kind) {
            case HtmlEventKind::EventById: {
                if (!source) return &entry;
                if (!sourceId) sourceId = ElementId(source.get());
                if (!sourceId->empty() && entry.name && *sourceId == entry.name) return &entry;
                break;
            }
            case HtmlEventKind::EventByClass: {
                Bstr name;
                if (source && SUCCEEDED(source->get_className(name.put())) && name && entry.name &&
                    name.str() == entry.name) {
                    return &entry;
                }
                break;
            }
            case HtmlEventKind::EventByTag: {
                Bstr tag;
                if (source && SUCCEEDED(source->get_tagName(tag.put())) && tag && entry.name &&
                    EqualsIgnoringCase(tag.str(), entry.name)) {
                    return &entry;
                }
                break;
            }
            default:
                break;
        }
    }
    source.reset();
    return nullptr;
}

HRESULT HtmlPageDialog::OnElementEvent(IUnknown* element, DISPID id, VARIANT* result) {
    if (result) VariantInit(result);
    const std::wstring ownId = ElementId(Query<IHTMLElement>(element).get());
    const auto document = GetDocument();
    if (!document) return E_FAIL;
    ComPtr<IHTMLWindow2> view;
    ComPtr<IHTMLEventObj> event;
    ComPtr<IHTMLElement> source;
    if (HRESULT failed = document->get_parentWindow(view.put()); FAILED(failed)) return failed;
    if (!view) return E_FAIL;
    if (HRESULT failed = view->get_event(event.put()); FAILED(failed)) return failed;
    if (!event) return E_FAIL;
    if (HRESULT failed = event->get_srcElement(source.put()); FAILED(failed)) return failed;

    for (const HtmlEventMapEntry& entry : GetEventMap()) {
        if (entry.kind == HtmlEventKind::EndOfMap) break;
        if (entry.kind != HtmlEventKind::ElementEvent || entry.dispid != id || !entry.handler) {
            continue;
        }
        if (ownId.empty() || !entry.name || ownId != entry.name) continue;
        const HRESULT answer = (this->*entry.handler)(source.get());
        SetResult(result, answer);
        return answer;
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT HtmlPageDialog::OnControlEvent(const std::wstring& name, ITypeInfo* events, DISPID id,
                                       DISPPARAMS* parameters, VARIANT* result) {
    const HtmlEventMapEntry* found = nullptr;
    for (const HtmlEventMapEntry& entry : GetEventMap()) {
        if (entry.kind == HtmlEventKind::EndOfMap) break;
        if (entry.kind == HtmlEventKind::ControlEvent && entry.dispid == id && entry.name &&
            name == entry.name && entry.controlHandler) {
            found = &entry;
            break;
        }
    }
    if (!found) return DISP_E_MEMBERNOTFOUND;
    if (!events) return S_OK;

    // The arguments as the event's description declares them.
    TYPEATTR* attributes = nullptr;
    if (FAILED(events->GetTypeAttr(&attributes))) return S_OK;
    const UINT functions = attributes->cFuncs;
    events->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(events->GetFuncDesc(i, &function))) continue;
        const ScopeExit release([&] { events->ReleaseFuncDesc(function); });
        if (function->memid != id) continue;

        std::vector<Variant> arguments(static_cast<size_t>(function->cParams));
        for (UINT k = 0; k < arguments.size(); ++k) {
            const VARIANT* given = Argument(parameters, k);
            if (!given) continue;
            const VARTYPE type = function->lprgelemdescParam[k].tdesc.vt;
            if (type == VT_VARIANT || (type & VT_BYREF) || type == VT_PTR || type == given->vt) {
                arguments[k] = Variant(*given);
            } else if (FAILED(VariantChangeType(arguments[k].put(), const_cast<VARIANT*>(given), 0,
                                                type))) {
                return DISP_E_TYPEMISMATCH;
            }
        }
        Variant value = (this->*found->controlHandler)(arguments);
        if (result) {
            VariantClear(result);
            *result = value.release();
        }
        return S_OK;
    }
    return S_OK;
}

void HtmlPageDialog::ConnectControl(const std::wstring& name, IDispatch* control) {
    ControlSink entry{name, nullptr, nullptr};
    // The control's default source interface, from its class's description.
    ComPtr<ITypeInfo> classInfo;
    TYPEATTR* attributes = nullptr;
    const auto provider = Query<IProvideClassInfo>(control);
    if (provider && SUCCEEDED(provider->GetClassInfo(classInfo.put())) && classInfo &&
        SUCCEEDED(classInfo->GetTypeAttr(&attributes))) {
        const UINT count = attributes->cImplTypes;
        classInfo->ReleaseTypeAttr(attributes);
        for (UINT i = 0; i < count && !entry.events; ++i) {
            INT flags = 0;
            HREFTYPE reference = 0;
            if (FAILED(classInfo->GetImplTypeFlags(i, &flags)) ||
                (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
                    (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) ||
                FAILED(classInfo->GetRefTypeOfImplType(i, &reference))) {
                continue;
            }
            classInfo->GetRefTypeInfo(reference, entry.events.put());
        }
    }
    if (entry.events && SUCCEEDED(entry.events->GetTypeAttr(&attributes))) {
        const IID source = attributes->guid;
        entry.events->ReleaseTypeAttr(attributes);
        ITypeInfo* events = entry.events.get();
        entry.sink = MakeCom<EventSink>(
            control, source,
            [this, name, events](DISPID id, DISPPARAMS* parameters, VARIANT* result) {
                return OnControlEvent(name, events, id, parameters, result);
            });
    }
    controlSinks_.push_back(std::move(entry));
}

HRESULT HtmlPageDialog::AttachEventHandlers() {
    HRESULT last = S_OK;
    return Try([&] {
        for (const HtmlEventMapEntry& entry : GetEventMap()) {
            if (entry.kind == HtmlEventKind::EndOfMap) break;
            if (!entry.name) continue;
            if (entry.kind == HtmlEventKind::ElementEvent) {
                const auto element = FindElement(entry.name);
                const auto identity = Query<IUnknown>(element);
                if (!identity) continue;
                if (std::ranges::any_of(elementHandlers_, [&](const ElementHandlerSink& handler) {
                        return handler.identity == identity;
                    })) {
                    continue;
                }
                IUnknown* key = identity.get();
                auto sink =
                    MakeCom<EventSink>(element.get(), IID_IDispatch,
                                       [this, key](DISPID id, DISPPARAMS*, VARIANT* result) {
                                           return OnElementEvent(key, id, result);
                                       });
                last = sink->connected() ? S_OK : E_FAIL;
                if (sink->connected()) elementHandlers_.push_back({identity, std::move(sink)});
            } else if (entry.kind == HtmlEventKind::ControlEvent) {
                if (std::ranges::any_of(controlSinks_, [&](const ControlSink& sink) {
                        return sink.name == entry.name;
                    })) {
                    continue;
                }
                const auto object = GetElement<IHTMLObjectElement>(entry.name);
                ComPtr<IDispatch> control;
                if (!object || FAILED(object->get_object(control.put())) || !control) continue;
                ConnectControl(entry.name, control.get());
                last = controlSinks_.back().sink && controlSinks_.back().sink->connected() ? S_OK
                                                                                           : E_FAIL;
            }
        }
        return last;
    });
}

void HtmlPageDialog::DetachEventHandlers() {
    for (ElementHandlerSink& handler : elementHandlers_) handler.sink->Disconnect();
    for (ControlSink& sink : controlSinks_) {
        if (sink.sink) sink.sink->Disconnect();
    }
    elementHandlers_.clear();
    controlSinks_.clear();
}

std::optional<INT_PTR> HtmlPropertyPage::ProcessWindowMessage(UINT message, WPARAM wParam,
                                                              LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            resize_.Init(window(), kPageResizeMap, false, false);
            NavigateToResource(id_);
            return TRUE;
        default:
            if (auto answer = resize_.HandlePageMessage(message, wParam, lParam)) return answer;
            return HtmlPageDialog::ProcessWindowMessage(message, wParam, lParam);
    }
}

}  // namespace quillbox
