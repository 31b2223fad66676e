#include "common/drop_files.h"

#include <shlobj.h>

#include <cstddef>

#include "common/bytes.h"
#include "platform/code_page.h"
#include "platform/storage_medium.h"

namespace quillbox {
namespace {

// Read as it lies in memory, which is the same in 32-bit and 64-bit code.
static_assert(sizeof(DROPFILES) == 20 && offsetof(DROPFILES, pt) == 4 &&
              offsetof(DROPFILES, fNC) == 12 && offsetof(DROPFILES, fWide) == 16);

template <class Unit>
std::basic_string<Unit> ReadTerminated(ByteReader& reader) {
    std::basic_string<Unit> text;
    while (const auto unit = reader.Number<Unit>()) text += unit;
    return text;
}

}  // namespace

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
