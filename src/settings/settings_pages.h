// The settings dialog and the host's own pages, as the module hands them to the Manager.
#pragma once

#include "host/manager.h"

namespace quillbox {

// The about page, the association page, the two pages of the menus' options and the forty pages
// of the menus' items, in the dialog's order.
std::vector<ComPtr<IUnknown>> CreateBuiltInPages();

SettingsProvider GetSettingsProvider();

}  // namespace quillbox
