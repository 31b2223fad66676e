// The clipboard format CF_HDROP: a list of paths on disk.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// The DROPFILES block: multi-byte text when the system's code page holds every path, else wide.
std::string MakeDropFiles(const std::vector<std::wstring>& paths, POINT point);

// The paths of a DROPFILES block, in one pass. A malformed block throws E_FAIL.
std::vector<std::wstring> ParseDropFiles(std::string_view block);

// Nothing when the object does not deliver CF_HDROP.
std::optional<std::vector<std::wstring>> ReadDroppedPaths(IDataObject& data);

}  // namespace quillbox
