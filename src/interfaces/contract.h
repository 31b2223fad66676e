// The automation interfaces, and the constants that travel in their integer arguments.
#pragma once

#include <windows.h>

#include "quillbox_idl.h"

namespace quillbox {

// Each value is the dispatch identifier of the IArchive method.
enum ArchiveOperation : LONG {
    OperationEnumerate = 0x81,
    OperationDecompress = 0x82,
    OperationCompress = 0x83,
    OperationRemove = 0x84,
    OperationRename = 0x85,
    OperationValidate = 0x86,
    OperationReconstruct = 0x87,
    OperationMakeSFX = 0x88,
};

// Two 2-bit fields; 0 or 3 in a field leaves the choice to the plug-in.
enum OperationFlags : LONG {
    ProgressOff = 0x1,
    ProgressOn = 0x2,
    ProgressMask = 0x3,
    ConfirmationOff = 0x4,
    ConfirmationOn = 0x8,
    ConfirmationMask = 0xC,
    CompressNewArchive = 0x10000,
};

enum EnumerateFlags : LONG {
    EnumerateAll = 0,
    EnumerateFiles = 0x10000,
    EnumerateFolders = 0x20000,
    EnumerateChildren = 0x30000,
};

enum ValidateFlags : LONG {
    ValidateFull = 0,
    ValidateBasic = 0x10000,
    ValidateRapid = 0x20000,
    ValidateMask = 0x30000,
};

enum AssociationFlags : LONG {
    AssocTypeName = 0x01,
    AssocFolderClsid = 0x02,
    AssocIcon = 0x04,
    AssocExploreVerb = 0x08,
    AssocOpenAsFolder = 0x10,
    AssocContextMenu = 0x20,
    AssocDragDropMenu = 0x40,
    AssocInfoTip = 0x80,
};

// The Method of every folder entry.
inline constexpr wchar_t kFolderMethod[] = L"folder";

// The export through which a plug-in file is bound.
using CreatePluginInstanceFunction = HRESULT WINAPI(IPlugin** plugin);

}  // namespace quillbox
