#include <exdisp.h>

#include "platform/com_ptr.h"
#include "platform/variant.h"
#include "support/stand_in_browser.h"

namespace quillbox {
namespace {

// Where a function called now has its frame.
[[gnu::noinline]] uintptr_t StackDepth() {
    volatile char here = 0;
    return reinterpret_cast<uintptr_t>(&here);
}

// In 32-bit code a COM method removes its own arguments from the stack, and a slot that leaves
// them there moves the caller's stack a little further with each call.
TEST(StandInBrowser, EveryKindOfSlotLeavesTheCallersStackAsItWas) {
    const StandInBrowserClass standIn;
    ComPtr<IWebBrowser2> browser;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(browser.put())));
    ComPtr<IOleObject> ole = Query<IOleObject>(browser.get());
    ASSERT_TRUE(ole);
    const uintptr_t before = StackDepth();
    for (int i = 0; i < 1000; ++i) {
        // Methods of its own, with few arguments and with many.
        ComPtr<IDispatch> document;
        ASSERT_HRESULT_SUCCEEDED(browser->get_Document(document.put()));
        ASSERT_HRESULT_SUCCEEDED(browser->Navigate(nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_HRESULT_SUCCEEDED(ole->SetClientSite(nullptr));
        // IUnknown's.
        browser->AddRef();
        browser->Release();
        ComPtr<IOleObject> again = Query<IOleObject>(browser.get());
        ASSERT_TRUE(again);
        // Generated ones, among them one that takes a VARIANT of 16 bytes by value.
        ASSERT_EQ(browser->put_Visible(VARIANT_TRUE), E_NOTIMPL);
        ASSERT_EQ(browser->PutProperty(nullptr, Variant()), E_NOTIMPL);
        DWORD status = 0;
        ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), E_NOTIMPL);
    }
    EXPECT_EQ(StackDepth(), before);
}

}  // namespace
}  // namespace quillbox
