// The shell interfaces that MinGW declares without an identifier for __uuidof.
#pragma once

#include <windows.h>

#include <shlobj.h>

__CRT_UUID_DECL(IExtractIconA, 0x000214EB, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
__CRT_UUID_DECL(IExtractIconW, 0x000214FA, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
__CRT_UUID_DECL(IShellDetails, 0x000214EC, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
__CRT_UUID_DECL(IQueryInfo, 0x00021500, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
