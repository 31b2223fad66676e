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

std::vector<std::wstring> TableRows(std::span<const std::wstring> formats) {
    std::vector<std::wstring> rows(std::begin(kFixedTargets), std::end(kFixedTargets));
    // The registry's names ignore case; the targets' names are compared exactly, and "exe" stands
    // for the entries of the extension .exe.
    const auto sameEntries = [](const std::wstring& row, const std::wstring& format) {
        if (!IsFixedTarget(row)) return EqualsIgnoringCase(row, format);
        return row == format || (row == L"exe" && EqualsIgnoringCase(format, L"exe"));
    };
    for (const std::wstring& format : formats) {
        // An empty name would give the row the header's ids, and its boxes the header's clicks.
        if (format.empty()) continue;
        if (std::ranges::none_of(
                rows, [&](const std::wstring& row) { return sameEntries(row, format); })) {
            rows.push_back(format);
        }
    }
    return rows;
}

std::wstring RowId(const std::wstring& row) {
    std::wstring id;
    for (const wchar_t c : row) {
        if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')) {
            id += c;
        } else {
            id += Format(L"-%04X", static_cast<unsigned>(c));
        }
    }
    return id;
}

std::wstring BoxId(const std::wstring& row, int column) {
    return RowId(row) + L"_" + std::to_wstring(column);
}

std::wstring IconButtonId(const std::wstring& row) {
    return RowId(row) + L"_icon";
}

std::wstring EscapeHtml(const std::wstring& text) {
    std::wstring escaped;
    for (const wchar_t c : text) {
        switch (c) {
            case L'&':
                escaped += L"&amp;";
                break;
            case L'<':
                escaped += L"&lt;";
                break;
            case L'>':
                escaped += L"&gt;";
                break;
            case L'\'':
                escaped += L"&#39;";
                break;
            case L'"':
                escaped += L"&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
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
    html += L"id='" + BoxId(row, kAllColumn) + L"'>" +
            (kind ? std::wstring(kind->label) : EscapeHtml(ToUpperAscii(row))) + L"</th>";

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
            html += L"'><input type='button' value=' ... ' id='" + IconButtonId(row) +
                    L"' class='SelectIcon' style='font-size:50%'></td>";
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
        const std::vector<std::wstring> table = TableRows(formats);
        for (const std::wstring& row : table) {
            if (!IsFixedTarget(row)) rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace quillbox
