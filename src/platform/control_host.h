// Hosts ActiveX controls in dialogs: a dialog item whose class is a class identifier in braces
// becomes a window that creates that control and activates it in place over its client area.
#pragma once

#include <windows.h>

#include <objbase.h>

#include "platform/com_ptr.h"

namespace quillbox {

// Lets this module's dialog templates name the control by its identifier. Idempotent.
void RegisterControlHost(REFCLSID clsid);

// The control inside a host window; null when it could not be created.
ComPtr<IUnknown> GetHostedControl(HWND host);

}  // namespace quillbox
