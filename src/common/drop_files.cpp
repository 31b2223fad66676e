#include "common/drop_files.h"

#include <shlobj.h>

#include <cstddef>

#include "common/bytes.h"
#include "platform/code_page.h"
#include "platform/storage_medium.h"

namespace quillbox {
namespace {

// Read and written as it lies in memory, which is the same in 32-bit and 64-bit code.
static_assert(sizeof(DROPFILES) == 20 && offsetof(DROPFILES, pt) == 4 &&
              offsetof(DROPFILES, fNC) == 12 && offsetof(DROPFILES, fWide) == 16);

template <class Unit>
std::basic_string<Unit> ReadTerminated(ByteReader& reader) {
    std::basic_string<Unit> text;
    while (const auto unit = reader.Number<Unit>()) text += unit;
    return text;
}

}  // namespace

std::string MakeDropFiles(const std::vector<std::wstring>& paths, POINT point) {
    std::vector<std::string> narrow;
    for (const std::wstring& path : paths) {
        auto bytes = ToMultiByte(path, CP_ACP);
        if (!bytes) break;
        narrow.push_back(std::move(*bytes));
    }
    const bool wide = narrow.size() != paths.size();
    DROPFILES header = {};
    header.pFiles = sizeof header;
    header.pt = point;
    header.fNC = TRUE;
    header.fWide = wide;
    std::string block(reinterpret_cast<const char*>(&header), sizeof header);
    for (size_t index = 0; index < paths.size(); ++index) {
        if (wide) {
            block.append(reinterpret_cast<const char*>(paths[index].c_str()),
                         (paths[index].size() + 1) * sizeof(wchar_t));
        } else {
            block.append(narrow[index]).push_back('\0');
        }
    }
    block.append(wide ? sizeof(wchar_t) : 1, '\0');
    return block;
}

std::vector<std::wstring> ParseDropFiles(std::string_view block) {
    DROPFILES header;
    std::memcpy(&header, ByteReader(block).Bytes(sizeof header).data(), sizeof header);

    ByteReader reader(block);
    reader.Bytes(header.pFiles);
    std::vector<std::wstring> paths;
    while (true) {
        std::wstring path = header.fWide ? ReadTerminated<wchar_t>(reader)
                                         : FromMultiByte(ReadTerminated<char>(reader), CP_ACP);
        if (path.empty()) return paths;
        paths.push_back(std::move(path));
    }
}

std::optional<std::vector<std::wstring>> ReadDroppedPaths(IDataObject& data) {
    const auto medium = GetGlobalData(data, CF_HDROP);
    if (!medium) return {};
    return ParseDropFiles(ReadGlobal(medium->hGlobal));
}

}  // namespace quillbox
