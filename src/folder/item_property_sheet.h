// The property sheet of entries in an archive folder: one page that describes the selection from
// the listing, and changes nothing.
#pragma once

#include <windows.h>

#include <prsht.h>

#include <string>
#include <vector>

#include "folder/compressed_folder.h"

namespace quillbox {

// A check box state: unchecked, checked, or the entries differ.
enum class TriState : UINT { Off = BST_UNCHECKED, On = BST_CHECKED, Mixed = BST_INDETERMINATE };

// What the page shows.
struct EntryProperties {
    std::wstring name;
    std::wstring type;
    std::wstring location;
    std::wstring originalSize;
    std::wstring compressedSize;
    std::wstring ratio;
    std::wstring method;
    std::wstring date;
    TriState readOnly = TriState::Off;
    TriState hidden = TriState::Off;
};

// Totals are summed in 64 bits and shown in full.
EntryProperties DescribeEntries(const std::vector<const EntryRecord*>& entries,
                                const std::wstring& location);
std::wstring FormatSize(uint64_t size);

class ItemPropertyPage : public FolderItemObject {
public:
    ItemPropertyPage() = default;
    ItemPropertyPage(const ItemPropertyPage&) = delete;
    ItemPropertyPage& operator=(const ItemPropertyPage&) = delete;

    // The page to hand to a sheet; it refers to this object, which must outlive the sheet.
    PROPSHEETPAGEW Page();

private:
    static UINT CALLBACK PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
    static INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    void OnInitDialog(HWND dialog);

    Icon icon_;
    std::wstring title_;
};

class ItemPropertySheet {
public:
    ItemPropertySheet(std::wstring caption, UINT startPage, HWND parent);
    ~ItemPropertySheet();
    ItemPropertySheet(const ItemPropertySheet&) = delete;
    ItemPropertySheet& operator=(const ItemPropertySheet&) = delete;

    // False when the page could not be made, or not added to the sheet already shown; such a page
    // is destroyed again.
    bool AddPage(const PROPSHEETPAGEW& page);
    INT_PTR DoModal(HWND owner);

private:
    static int CALLBACK SheetCallback(HWND window, UINT message, LPARAM lParam);
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    static std::vector<ItemPropertySheet*>& Sheets();
    void Attach(HWND window);
    void Detach();

    std::wstring caption_;
    UINT startPage_;
    HWND parent_;
    // Pages made before the sheet exists; from then on the sheet owns them.
    std::vector<HPROPSHEETPAGE> pages_;
    // The sheet's window while it lives, with its own procedure.
    HWND window_ = nullptr;
    WNDPROC previous_ = nullptr;
    bool modeless_ = false;
};

}  // namespace quillbox
