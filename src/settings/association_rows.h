// The association table's rows: which boxes each target has, how they read as flags, and the
// markup of a row. Functions of values only, so that they can be checked without a browser.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <windows.h>

namespace quillbox {

// The columns of the table, by their key, in their order. 10 stands for two flags, 255 is the
// row's all box.
inline constexpr int kAssociationColumns[] = {10, 16, 128, 1, 4, 32, 64};
inline constexpr int kAllColumn = 255;

// The targets that are not formats, in the table's order.
inline constexpr const wchar_t* kFixedTargets[] = {L"folder", L"drive", L"directory", L"file",
                                                   L"exe"};

bool IsFixedTarget(const std::wstring& row);

// The single boxes of a row, in column order.
std::span<const int> RowColumns(const std::wstring& row);

// The rows of the table: the fixed targets, then each format once; an empty format has none. A
// format that names the registry entries of an earlier row shares that row: two rows of one target
// would undo each other on Apply.
std::vector<std::wstring> TableRows(std::span<const std::wstring> formats);

// The part of an element id that names a row: ASCII lower-case letters and digits as they are,
// every other character as "-" and four upper-case hexadecimal digits. No "_", quote or markup
// gets in, and no two rows share it, even where ids are compared ignoring case.
std::wstring RowId(const std::wstring& row);

// "folder_32"; the header row has the empty key.
std::wstring BoxId(const std::wstring& row, int column);
std::wstring IconButtonId(const std::wstring& row);

LONG ColumnFlags(int column);
bool IsBoxChecked(int column, LONG flags);
bool IsAllBoxChecked(const std::wstring& row, LONG flags);

// The row's flags from its single boxes.
LONG RowFlagsFromBoxes(const std::wstring& row, const std::function<bool(int column)>& checked);

std::wstring BuildAssociationRow(const std::wstring& row, LONG flags);

// The rows whose box of the column a header box sets, given the formats of the table.
std::vector<std::wstring> HeaderTargets(int column, std::span<const std::wstring> formats);

// The text with "&", "<", ">", "'" and '"' as references, for markup.
std::wstring EscapeHtml(const std::wstring& text);

}  // namespace quillbox
