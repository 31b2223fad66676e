// Finding plug-ins, and keeping a plug-in file loaded while anything from it is in use.
#pragma once

#include <vector>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"

namespace quillbox {

// The registered classes, then the *.qbp files beside the module. Those that fail are left out.
std::vector<ComPtr<IPlugin>> FindPlugins();

}  // namespace quillbox
