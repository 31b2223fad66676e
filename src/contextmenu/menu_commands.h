// The commands of Explorer's menus, as they run in a process of their own on a handed-over
// selection. Each answers S_OK once it has tried every item; the user is told of the items that
// failed.
#pragma once

#include <string>

#include "contextmenu/menu_handover.h"

namespace quillbox {

// E_NOTIMPL for a verb that names no command.
HRESULT RunMenuCommand(MenuSelection& selection, const std::wstring& verb);

HRESULT Compress(const MenuSelection& selection);
HRESULT CompressAs(const MenuSelection& selection, const std::wstring& format);
HRESULT CompressOrdinary(MenuSelection& selection);

HRESULT Decompress(const MenuSelection& selection);
HRESULT DecompressHere(const MenuSelection& selection);
HRESULT DecompressOrdinary(MenuSelection& selection);

// `format` may be kFolderFormat. A copy keeps the source unless Shift was down; a conversion
// deletes it unless Shift was down.
HRESULT ConvertAs(const MenuSelection& selection, const std::wstring& format, bool copy);

HRESULT Validate(const MenuSelection& selection);
HRESULT MakeSFX(const MenuSelection& selection);
HRESULT Setting();

// Opens a result with the shell when the settings ask for it. `kind` is "Compressed",
// "Decompressed" or "Converted".
void OpenAutomatically(bool isContextMenu, const std::wstring& kind, const std::wstring& path);

}  // namespace quillbox
