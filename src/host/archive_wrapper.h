// One shared archive object per plug-in file and path, which runs changes in a helper process.
#pragma once

#include <string>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"

namespace quillbox {

// On until it is turned off. A process that exists only to do our work needs no helper.
void SetUseNewProcess(bool use);

// The archive that was opened last under this path and is still held, or null.
ComPtr<IArchive> FindOpenArchive(const std::wstring& path);

// `opener` is the plug-in's own object; the archive holds `owner`, which keeps its library loaded.
// Throws the plug-in's failure.
ComPtr<IArchive> OpenSharedArchive(IPlugin& owner, IPlugin& opener, const std::wstring& path);

}  // namespace quillbox
