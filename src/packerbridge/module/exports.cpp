// The exports of PackerBridge.qbp: the plug-in's binding, its class and its registration.

#include "packerbridge/archiver_library.h"
#include "packerbridge/plugin.h"
#include "packerbridge/resource.h"
#include "platform/com_server.h"
#include "platform/variant.h"

using namespace quillbox;

namespace {

const ServerClass kClasses[] = {
    {CLSID_PackerBridgePlugin, CreateAggregatable<PackerBridgePlugin>, IDR_PACKERBRIDGE_PLUGIN,
     true},
};

// IPlugin is the host's: its library registers it, and only it.
const ComServer kServer{L"{E90F96B5-5DEC-48cd-BC73-50F65716448C}", IDR_PACKERBRIDGE_MODULE,
                        kClasses, false};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Entry(plugin, [] { return ComPtr<IPlugin>(PackerBridgePlugin::ProcessWide()); });
}

STDAPI DllCanUnloadNow() {
    return ComServer::CanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return kServer.GetClassObject(clsid, iid, out);
}

STDAPI DllRegisterServer() {
    return Entry([] { kServer.Register(); });
}

STDAPI DllUnregisterServer() {
    return Entry([] { kServer.Unregister(); });
}
