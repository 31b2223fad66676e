#include "platform/event_sink.h"

namespace quillbox {

EventSink::EventSink(IUnknown* source, REFIID events, Handler handler)
    : events_(events), handler_(std::move(handler)) {
    const auto container = Query<IConnectionPointContainer>(source);
    if (!container || FAILED(container->FindConnectionPoint(events, point_.put())) || !point_) {
        point_.reset();
        return;
    }
    if (FAILED(point_->Advise(AsUnknown(), &cookie_))) {
        cookie_ = 0;
        point_.reset();
    }
}

EventSink::~EventSink() {
    Disconnect();
}

void EventSink::Disconnect() {
    handler_ = nullptr;
    if (!point_) return;
    // The point releases its reference to us, which may be our last but the caller's.
    const ComPtr<IConnectionPoint> point = std::move(point_);
    if (const DWORD cookie = std::exchange(cookie_, 0)) point->Unadvise(cookie);
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                          EXCEPINFO*, UINT*) {
    if (!handler_) return DISP_E_MEMBERNOTFOUND;
    // The handler may disconnect us and drop the source's reference while it runs.
    const ComPtr<IDispatch> self(this);
    const Handler handler = handler_;
    return Try([&] { return handler(id, parameters, result); });
}

void* EventSink::FindInterface(REFIID iid) {
    if (iid == events_) return static_cast<IDispatch*>(this);
    return ComObject::FindInterface(iid);
}

}  // namespace quillbox
