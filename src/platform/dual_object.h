// IDispatch for the dual interfaces of the contract, served from the type library QuillboxLib.
#pragma once

#include "platform/com_object.h"

namespace quillbox {

ComPtr<ITypeInfo> LoadContractTypeInfo(REFIID iid);

template <class I>
class DualObject : public ComObject<I> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        return Try(count, [] { return 1u; });
    }

    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        return Try(out, [&] {
            Require(index == 0, DISP_E_BADINDEX);
            return TypeInfo();
        });
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return Try([&] { return TypeInfo()->GetIDsOfNames(names, count, ids); });
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                        VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override {
        return Try([&] {
            return TypeInfo()->Invoke(static_cast<I*>(this), id, flags, parameters, result,
                                      exception, badArgument);
        });
    }

private:
    static const ComPtr<ITypeInfo>& TypeInfo() {
        static const ComPtr<ITypeInfo> info = LoadContractTypeInfo(__uuidof(I));
        return info;
    }
};

}  // namespace quillbox
