// The property pages of the plug-in, for IPlugin::PropertyPages.
#pragma once

#include <vector>

#include "platform/variant.h"

namespace quillbox {

// Each page as VT_UNKNOWN; a page that cannot be made is left out.
std::vector<Variant> MakePluginPages();

}  // namespace quillbox
