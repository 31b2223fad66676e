/*
 * Holds the fixed description of each detail column and its title text. A column's number is its
 * row in the table, and callers use that number for the titles and for the cells of a record
 * alike, so the rows must keep the order of the column constants.
 */
#include "folder/columns.h"

#include <array>

#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {

// MapColumnToSCID refuses a column with this value, so the shell is given no property identifier
// for it.
constexpr DWORD kNoProperty = 0;

const ColumnInfo kColumns[kColumnCount] = {
    {IDS_COLUMN_NAME, LVCFMT_LEFT, 24, SHCOLSTATE_TYPE_STR | SHCOLSTATE_ONBYDEFAULT, PID_STG_NAME},
    {IDS_COLUMN_ORIGINAL_SIZE, LVCFMT_RIGHT, 12, SHCOLSTATE_TYPE_INT | SHCOLSTATE_ONBYDEFAULT,
     PID_STG_SIZE},
    {IDS_COLUMN_TYPE, LVCFMT_LEFT, 20, SHCOLSTATE_TYPE_STR | SHCOLSTATE_ONBYDEFAULT,
     PID_STG_STORAGETYPE},
    {IDS_COLUMN_DATE, LVCFMT_LEFT, 20, SHCOLSTATE_TYPE_DATE | SHCOLSTATE_ONBYDEFAULT,
     PID_STG_WRITETIME},
    {IDS_COLUMN_COMPRESSED_SIZE, LVCFMT_RIGHT, 12, SHCOLSTATE_TYPE_INT | SHCOLSTATE_ONBYDEFAULT,
     kNoProperty},
    {IDS_COLUMN_RATIO, LVCFMT_RIGHT, 8, SHCOLSTATE_TYPE_INT | SHCOLSTATE_ONBYDEFAULT, kNoProperty},
    {IDS_COLUMN_METHOD, LVCFMT_LEFT, 14, SHCOLSTATE_TYPE_STR | SHCOLSTATE_ONBYDEFAULT, kNoProperty},
    {IDS_COLUMN_ATTRIBUTES, LVCFMT_LEFT, 8, SHCOLSTATE_TYPE_STR | SHCOLSTATE_ONBYDEFAULT,
     PID_STG_ATTRIBUTES},
    {IDS_COLUMN_CRC, LVCFMT_RIGHT, 12, SHCOLSTATE_TYPE_STR | SHCOLSTATE_ONBYDEFAULT, kNoProperty},
};

// The first call loads all the titles, and the language makes other threads wait until that is
// done. The number is not checked here: callers pass 0 to 8.
const StrRetCell& ColumnTitle(int column) {
    static const std::array<StrRetCell, kColumnCount> titles = [] {
        std::array<StrRetCell, kColumnCount> loaded;
        for (int index = 0; index < kColumnCount; ++index) {
            loaded[index].SetWide(LoadResourceString(kColumns[index].title));
        }
        return loaded;
    }();
    return titles[column];
}

}  // namespace quillbox
