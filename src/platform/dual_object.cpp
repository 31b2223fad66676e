#include "platform/dual_object.h"

#include "interfaces/contract.h"

namespace quillbox {

ComPtr<ITypeInfo> LoadContractTypeInfo(REFIID iid) {
    ComPtr<ITypeLib> library;
    if (FAILED(LoadRegTypeLib(LIBID_QuillboxLib, 1, 0, LOCALE_NEUTRAL, library.put()))) {
        // The main module carries the library itself, and so works unregistered too.
        library = LoadModuleTypeLibrary();
    }
    ComPtr<ITypeInfo> info;
    Check(library->GetTypeInfoOfGuid(iid, info.put()));
    return info;
}

}  // namespace quillbox
