#include "settings/association_rows.h"

#include <algorithm>

#include "common/text.h"

namespace quillbox {
namespace {

struct RowKind {
    const wchar_t* key;
    // The first cell's text; a format shows its name.
    const wchar_t* label;
    std::span<const int> columns;
};

constexpr int kFolderColumns[] = {32, 64};
constexpr int kDriveColumns[] = {64};
constexpr int kFileColumns[] = {32};
constexpr int kExeColumns[] = {10, 32};
constexpr int kFormatColumns[] = {10, 16, 128, 1, 4, 32};

constexpr RowKind kRowKinds[] = {
    {L"folder", L"ﾌｫﾙﾀﾞ", kFolderColumns},
    {L"drive", L"ﾄﾞﾗｲﾌﾞ", kDriveColumns},
    {L"directory", L"ﾃﾞｨﾚｸﾄﾘ", kFolderColumns},
    {L"file", L"ﾌｧｲﾙ", kFileColumns},
    {L"exe", L"EXE", kExeColumns},
};

const RowKind* FixedKind(const std::wstring& row) {
    for (const RowKind& kind : kRowKinds) {
        if (row == kind.key) return &kind;
    }
    return nullptr;
}

}  // namespace

bool IsFixedTarget(const std::wstring& row) {
    return FixedKind(row) != nullptr;
}

std::span<const int> RowColumns(const std::wstring& row) {
    const RowKind* kind = FixedKind(row);
    return kind ? kind->columns : std::span<const int>(kFormatColumns);
}

std::wstring BoxId(const std::wstring& row, int column) {
    return row + L"_" + std::to_wstring(column);
}

LONG ColumnFlags(int column) {
    return column == 10 ? 0x0A : column;
}

bool IsBoxChecked(int column, LONG flags) {
    const LONG bits = ColumnFlags(column);
    return (flags & bits) == bits;
}

bool IsAllBoxChecked(const std::wstring& row, LONG flags) {
    LONG mask = 0;
    for (const int column : RowColumns(row)) mask |= ColumnFlags(column);
    return (flags & mask) == mask;
}

LONG RowFlagsFromBoxes(const std::wstring& row, const std::function<bool(int column)>& checked) {
    LONG flags = 0;
    for (const int column : RowColumns(row)) {
        if (checked(column)) flags |= ColumnFlags(column);
    }
    return flags;
}

std::wstring BuildAssociationRow(const std::wstring& row, LONG flags) {
    const RowKind* kind = FixedKind(row);
    const auto checked = [](bool on) { return on ? L"checked " : L""; };
    std::wstring html = L"<tr><th class='FormatNameCell'><input class='CheckBox' type='checkbox' ";
    html += checked(IsAllBoxChecked(row, flags));
    html += L"id='" + row + L"_255'>" + (kind ? kind->label : ToUpperAscii(row)) + L"</th>";

    const std::span<const int> columns = RowColumns(row);
    for (const int column : kAssociationColumns) {
        if (std::ranges::find(columns, column) == columns.end()) {
            html += L"<td class='CheckCell'></td>";
            continue;
        }
        html += L"<td class='CheckCell'><input class='CheckBox' type='checkbox' ";
        html += checked(IsBoxChecked(column, flags));
        html += L"id='" + BoxId(row, column);
        if (column == 4 && !kind) {
            html += L"'><input type='button' value=' ... ' id='" + row +
                    L"_icon' class='SelectIcon' style='font-size:50%'></td>";
        } else {
            html += L"'></td>";
        }
    }
    return html + L"</tr>";
}

std::vector<std::wstring> HeaderTargets(int column, std::span<const std::wstring> formats) {
    std::vector<std::wstring> rows;
    if (column == 64) {
        rows = {L"folder", L"drive", L"directory"};
    } else {
        if (column == kAllColumn || column == 32) rows = {L"folder", L"directory", L"file", L"exe"};
        if (column == 10) rows = {L"exe"};
        rows.insert(rows.end(), formats.begin(), formats.end());
    }
    std::vector<std::wstring> boxes;
    for (const std::wstring& row : rows) boxes.push_back(BoxId(row, column));
    return boxes;
}

}  // namespace quillbox
