// An IDispatch subscribed to one connection point of an object, handing each call to a function.
#pragma once

#include <ocidl.h>

#include <functional>

#include "platform/com_object.h"

namespace quillbox {

class EventSink final : public ComObject<IDispatch> {
public:
    // Takes the dispatch identifier, the call's parameters and its result variant (may be null).
    using Handler = std::function<HRESULT(DISPID, DISPPARAMS*, VARIANT*)>;

    // Unconnected when the source has no such connection point or refuses the subscription.
    EventSink(IUnknown* source, REFIID events, Handler handler);
    ~EventSink() override;

    bool connected() const { return cookie_ != 0; }
    // Ends the subscription; no call reaches the handler afterwards.
    void Disconnect();

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                        EXCEPINFO*, UINT*) override;

protected:
    // Also answers the events' own identifier, as some sources ask for it.
    void* FindInterface(REFIID iid) override;

private:
    IID events_;
    Handler handler_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

}  // namespace quillbox
