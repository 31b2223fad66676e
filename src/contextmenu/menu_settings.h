// The settings of the context menu and of the right-drag menu, which each have a set of their own.
// Readers fall back to their default; writers throw when the value was not stored.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace quillbox {

// The kind of selected object that a list of menu items is for.
enum class MenuTarget { All, Archive, Folder, Other };

// The keys held while the menu opens. Any is the settings page's list for all of them.
enum class MenuModifier { Any, None, Shift, Ctrl, ShiftCtrl };

enum CreateFolderMode : LONG {
    CreateFolderArchiveName = 0,
    // Unless the archive holds one folder and nothing beside it.
    CreateFolderAsNeeded = 1,
    CreateFolderNever = 2,
};

// Empty when nothing is stored.
Variant GetMenuSetting(bool isContextMenu, const std::wstring& key);
void PutMenuSetting(bool isContextMenu, const std::wstring& key, const Variant& value);

// `operation` is "CompressAs", "ConvertAs", "CopyAs" or "CompressOrdinary".
std::wstring GetFormat(bool isContextMenu, const std::wstring& operation);
void PutFormat(bool isContextMenu, const std::wstring& operation, const std::wstring& format);

// `what` is "Compressed", "Converted" or "Decompressed", and then "Archive", "Folder" or "File".
bool GetAutomaticalyOpen(bool isContextMenu, const std::wstring& what);
void PutAutomaticalyOpen(bool isContextMenu, const std::wstring& what, bool open);

// File-name patterns, separated by ";".
std::wstring GetAutomaticalyOpenNames(bool isContextMenu, const std::wstring& what);
void PutAutomaticalyOpenNames(bool isContextMenu, const std::wstring& what,
                              const std::wstring& names);

// `operation` is "CompressOrdinary" or "DecompressOrdinary".
std::wstring GetLocation(bool isContextMenu, const std::wstring& operation);
void PutLocation(bool isContextMenu, const std::wstring& operation, const std::wstring& folder);

bool GetInsertSeparator(bool isContextMenu, bool first);
void PutInsertSeparator(bool isContextMenu, bool first, bool insert);

// The row of the save dialog's type list that was chosen last, counted from 1; 0 when none was.
LONG GetFormatIndex(bool isContextMenu);
void PutFormatIndex(bool isContextMenu, ULONG index);

// A stored value that is no mode reads as CreateFolderAsNeeded.
CreateFolderMode GetCreateFolderMode(bool isContextMenu);
void PutCreateFolderMode(bool isContextMenu, CreateFolderMode mode);

// The verbs of one list: those stored, or the built-in ones while nothing is stored.
std::vector<std::wstring> GetMenuOrder(bool isContextMenu, MenuTarget target,
                                       MenuModifier modifier);
// Stores the one list, also for MenuModifier::Any.
void PutMenuOrder(bool isContextMenu, MenuTarget target, MenuModifier modifier,
                  std::span<const std::wstring> verbs);

}  // namespace quillbox
