// The nine detail columns of an archive folder.
#pragma once

#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include "folder/listing.h"
#include "folder/str_ret_cell.h"

namespace quillbox {

// The properties of the columns, of the storage property set.
enum StorageProperty : DWORD {
    PID_STG_STORAGETYPE = 4,
    PID_STG_NAME = 10,
    PID_STG_SIZE = 12,
    PID_STG_ATTRIBUTES = 13,
    PID_STG_WRITETIME = 14,
    PID_STG_CREATETIME = 15,
};

inline constexpr GUID kStorageProperties = {
    0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
inline constexpr GUID kShellDetailsProperties = {
    0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};

struct ColumnInfo {
    UINT title;
    int format;  // LVCFMT_LEFT or LVCFMT_RIGHT
    int width;   // in characters
    SHCOLSTATEF state;
    DWORD property;  // of FMTID_Storage; 0 for none
};

extern const ColumnInfo kColumns[kColumnCount];

// Loaded from the string table once.
const StrRetCell& ColumnTitle(int column);

}  // namespace quillbox
