/*
 * Shows the properties of the selected entries in a property sheet. DescribeEntries turns their
 * listing records into texts and check box states, and ItemPropertyPage puts these into the
 * dialog's controls when it is initialised. ItemPropertySheet collects page handles and runs the
 * sheet. While the sheet is being made, its callback finds the object through a list kept per
 * thread; from then on a window property links the window to the object, whose window procedure
 * stands in front of the sheet's own until the window goes.
 */
#include "folder/item_property_sheet.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <set>

#include "common/text.h"
#include "folder/entry_ids.h"
#include "folder/item_icons.h"
#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

// The window property that holds the ItemPropertySheet pointer. Attach sets it, WindowProcedure
// looks the object up by it, and Detach checks it before undoing anything.
constexpr wchar_t kSheetProperty[] = L"Quillbox.ItemPropertySheet";

// The icon of a selection of several entries, in the shell's library.
constexpr UINT kSeveralEntriesIcon = 54;

// The conversions of strftime that the date format uses, each a field of the time in digits.
struct DateConversion {
    wchar_t letter;
    const wchar_t* digits;
    // A pointer to member, so that one loop can read whichever field the letter selects.
    WORD SYSTEMTIME::*field;
};

// Case matters here: m is the month and M the minute.
constexpr DateConversion kDateConversions[] = {
    {L'Y', L"%04u", &SYSTEMTIME::wYear},   {L'm', L"%02u", &SYSTEMTIME::wMonth},
    {L'd', L"%02u", &SYSTEMTIME::wDay},    {L'H', L"%02u", &SYSTEMTIME::wHour},
    {L'M', L"%02u", &SYSTEMTIME::wMinute}, {L'S', L"%02u", &SYSTEMTIME::wSecond},
};

// On text of any script, which strftime would read in the C library's code page.
std::wstring FormatDate(double date) {
    SYSTEMTIME time;
    // A date that cannot be converted is shown as empty text.
    if (!VariantTimeToSystemTime(date, &time)) return {};
    const std::wstring format = LoadResourceString(IDS_DATE_FORMAT);
    std::wstring text;
    for (size_t index = 0; index < format.size(); ++index) {
        // Ordinary characters are copied, and so is a percent sign at the very end, which has no
        // letter after it.
        if (format[index] != L'%' || index + 1 == format.size()) {
            text += format[index];
            continue;
        }
        const wchar_t letter = format[++index];
        const auto conversion =
            std::ranges::find(kDateConversions, letter, &DateConversion::letter);
        // A letter without a table entry stands for itself and loses its percent sign, so "%%"
        // gives "%". With "%d.%m.%Y", 5 March 2024 becomes "05.03.2024".
        text += conversion == std::end(kDateConversions)
                    ? std::wstring(1, letter)
                    : Format(conversion->digits, time.*conversion->field);
    }
    return text;
}

// Folds one more entry into a check box state; no state yet means that this is the first entry.
// Mixed equals neither On nor Off, so it stays once reached: present, absent, present gives On,
// Mixed, Mixed.
TriState Merge(std::optional<TriState> state, bool present) {
    const TriState now = present ? TriState::On : TriState::Off;
    return !state || *state == now ? now : TriState::Mixed;
}

}  // namespace

std::wstring FormatSize(uint64_t size) {
    const auto grouped = [](uint64_t value) {
        // FormatThousands takes a signed number, so a larger value is held at INT64_MAX instead of
        // turning negative.
        return FormatThousands(static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX)));
    };
    // From 1024 bytes up both figures are shown, the kilobytes rounded down: 1234567 gives 1205
    // and 1234567. A size of 1023 is shown in bytes alone.
    if (size >= 1024)
        return Format(LoadResourceString(IDS_SIZE_KB), grouped(size / 1024), grouped(size));
    return Format(LoadResourceString(IDS_SIZE_BYTES), grouped(size));
}

EntryProperties DescribeEntries(const std::vector<const EntryRecord*>& entries,
                                const std::wstring& location) {
    EntryProperties shown;
    shown.location = location;
    // Besides leaving all but the location blank, this guards the first entry and the two optional
    // states read below, which need at least one pass of the loop.
    if (entries.empty()) return shown;
    const EntryRecord& first = *entries.front();
    uint64_t original = 0, compressed = 0;
    std::optional<TriState> readOnly, hidden;
    std::set<std::wstring> types;
    std::vector<std::wstring> names;
    for (const EntryRecord* entry : entries) {
        names.emplace_back(entry->Cell(ColumnName));
        types.emplace(entry->Cell(ColumnType));
        original += entry->originalSize;
        compressed += entry->compressedSize;
        const std::wstring_view letters = entry->Cell(ColumnAttributes);
        readOnly = Merge(readOnly, letters.find(L'R') != letters.npos);
        hidden = Merge(hidden, letters.find(L'H') != letters.npos);
    }
    shown.name = JoinStrings(names, L", ");
    // The set holds each type text once, so many entries of one type still show that type.
    shown.type = types.size() == 1 ? *types.begin() : LoadResourceString(IDS_SEVERAL_TYPES);
    shown.originalSize = FormatSize(original);
    shown.compressedSize = FormatSize(compressed);
    // Taken from the totals, not averaged over the entries: 100 bytes packed to 50 and 900 packed
    // to 90 give 140 of 1000, so 14%. The fraction is cut off, and an original total of 0 shows 0%
    // instead of dividing by it.
    const long double ratio = original ? 100.0L * compressed / original : 0;
    shown.ratio = Format(L"%I64u%%", static_cast<uint64_t>(ratio));
    // Method and date are those of the first entry, even when several are selected.
    shown.method = first.Cell(ColumnMethod);
    shown.date = FormatDate(first.compressedTime);
    shown.readOnly = *readOnly;
    shown.hidden = *hidden;
    return shown;
}

PROPSHEETPAGEW ItemPropertyPage::Page() {
    // Kept in a member because the page structure only points to the text, which must still be
    // there when the page is made from it.
    title_ = LoadResourceString(IDS_PAGE_GENERAL);
    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USECALLBACK | PSP_USETITLE;
    page.pfnCallback = PageCallback;
    page.hInstance = ThisModule();
    page.pszTemplate = MAKEINTRESOURCEW(IDD_ITEM_PROPERTIES);
    page.pszTitle = title_.c_str();
    page.pfnDlgProc = DialogProcedure;
    // The way back from the static dialog procedure to this object.
    page.lParam = reinterpret_cast<LPARAM>(this);
    return page;
}

// The page lives in the scope of the command that shows it, so the sheet may always make it.
UINT CALLBACK ItemPropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW*) {
    return message == PSPCB_CREATE ? 1 : 0;
}

INT_PTR CALLBACK ItemPropertyPage::DialogProcedure(HWND dialog, UINT message, WPARAM,
                                                   LPARAM lParam) {
    if (message != WM_INITDIALOG) return FALSE;
    // For a property page, the lParam of WM_INITDIALOG is the page's PROPSHEETPAGEW, whose own
    // lParam holds the pointer stored by Page.
    auto* page = reinterpret_cast<ItemPropertyPage*>(
        reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
    // Try keeps exceptions from travelling through the system's dialog code.
    Try([&] { page->OnInitDialog(dialog); });
    return FALSE;
}

void ItemPropertyPage::OnInitDialog(HWND dialog) {
    Require(folder_ && !items_.empty(), E_UNEXPECTED);
    // Must stay alive to the end of this method, since the collected pointers refer to its
    // records.
    const auto listing = folder_->GetListing();
    std::vector<const EntryRecord*> entries;
    for (const IdList& item : items_) {
        entries.push_back(&folder_->FindEntryRecordForPidl(*listing, item.get()));
    }
    const EntryProperties shown = DescribeEntries(entries, folder_->GetFullPath());
    if (entries.size() == 1) {
        SHFILEINFOW information;
        const std::wstring name = PidlToPath(items_.front().get()).value_or(L"");
        const bool found = EntryFileInfo(
            name, entries.front()->IsFolder() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
            SHGFI_ICON | SHGFI_USEFILEATTRIBUTES, information);
        // What the shell could not find shows no icon.
        icon_.reset(found ? information.hIcon : nullptr);
    } else {
        icon_.reset(ExtractIconW(ThisModule(), L"shell32.dll", kSeveralEntriesIcon));
    }
    // The control does not take ownership of the icon, so icon_ has to keep it for as long as the
    // page is shown.
    SendDlgItemMessageW(dialog, IDC_ITEM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon_.get()),
                        0);
    const std::pair<int, const std::wstring*> texts[] = {
        {IDC_ITEM_NAME, &shown.name},
        {IDC_ITEM_TYPE, &shown.type},
        {IDC_ITEM_LOCATION, &shown.location},
        {IDC_ITEM_ORIGINAL_SIZE, &shown.originalSize},
        {IDC_ITEM_COMPRESSED_SIZE, &shown.compressedSize},
        {IDC_ITEM_RATIO, &shown.ratio},
        {IDC_ITEM_METHOD, &shown.method},
        {IDC_ITEM_DATE, &shown.date},
    };
    for (const auto& [id, text] : texts) SetDlgItemTextW(dialog, id, text->c_str());
    // The states are defined as the BST_ values, so the cast is all the conversion needed. Mixed
    // shows only on a three-state check box.
    CheckDlgButton(dialog, IDC_ITEM_READ_ONLY, static_cast<UINT>(shown.readOnly));
    CheckDlgButton(dialog, IDC_ITEM_HIDDEN, static_cast<UINT>(shown.hidden));
}

ItemPropertySheet::ItemPropertySheet(std::wstring caption, UINT startPage, HWND parent)
    : caption_(std::move(caption)), startPage_(startPage), parent_(parent) {}

ItemPropertySheet::~ItemPropertySheet() {
    Detach();
    // What is left here was never handed to a sheet, so nobody else destroys it.
    for (const HPROPSHEETPAGE page : pages_) DestroyPropertySheetPage(page);
}

bool ItemPropertySheet::AddPage(const PROPSHEETPAGEW& page) {
    const HPROPSHEETPAGE made = CreatePropertySheetPageW(&page);
    if (!made) return false;
    if (!window_) {
        pages_.push_back(made);
        return true;
    }
    // Once the sheet is shown, the page goes straight to it. If the sheet takes it, the sheet owns
    // it; if not, the handle is still ours to destroy.
    if (!SendMessageW(window_, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(made))) {
        DestroyPropertySheetPage(made);
        return false;
    }
    return true;
}

INT_PTR ItemPropertySheet::DoModal(HWND owner) {
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_USECALLBACK;
    // The parent given at construction goes before the owner passed in.
    header.hwndParent = parent_ ? parent_ : owner;
    header.hInstance = ThisModule();
    header.pszCaption = caption_.c_str();
    header.nPages = pages_.size();
    header.nStartPage = startPage_;
    header.phpage = pages_.data();
    header.pfnCallback = SheetCallback;
    modeless_ = (header.dwFlags & PSH_MODELESS) != 0;
    // Must come before PropertySheetW, which calls SheetCallback while it runs; the entry is
    // removed as soon as the call returns.
    Sheets().push_back(this);
    const INT_PTR result = PropertySheetW(&header);
    std::erase(Sheets(), this);
    // The sheet destroyed the pages that it was given.
    pages_.clear();
    return result;
}

std::vector<ItemPropertySheet*>& ItemPropertySheet::Sheets() {
    // The sheet callback names no object, so the one being made on this thread is looked up.
    thread_local std::vector<ItemPropertySheet*> sheets;
    return sheets;
}

int CALLBACK ItemPropertySheet::SheetCallback(HWND window, UINT message, LPARAM) {
    // The last object in the list is the sheet being made, also when it is opened from within
    // another one on this thread. The check of window_ keeps a sheet that already has its window
    // from being attached twice.
    if (message == PSCB_INITIALIZED && !Sheets().empty() && !Sheets().back()->window_) {
        Sheets().back()->Attach(window);
    }
    return 0;
}

void ItemPropertySheet::Attach(HWND window) {
    window_ = window;
    // Set before the procedure is replaced, because WindowProcedure finds the object through this
    // property and without it would pass messages to DefWindowProcW, past the sheet's own
    // procedure.
    SetPropW(window, kSheetProperty, this);
    previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ItemPropertySheet::WindowProcedure)));
    // The sheet owns them now.
    pages_.clear();
}

void ItemPropertySheet::Detach() {
    if (!window_) return;
    // The window is touched only while it exists and still carries this object's property. Calling
    // Detach again does nothing, as window_ is null by then, so the destructor may follow
    // WM_NCDESTROY.
    if (IsWindow(window_) && GetPropW(window_, kSheetProperty) == this) {
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        RemovePropW(window_, kSheetProperty);
    }
    window_ = nullptr;
}

LRESULT CALLBACK ItemPropertySheet::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
    auto* sheet = static_cast<ItemPropertySheet*>(GetPropW(window, kSheetProperty));
    if (!sheet) return DefWindowProcW(window, message, wParam, lParam);
    const WNDPROC previous = sheet->previous_;
    // This is the last message a window gets, so the link is undone now, before the object can go.
    // The message still reaches the sheet's own procedure through the copy taken above.
    if (message == WM_NCDESTROY) sheet->Detach();
    const LRESULT result = CallWindowProcW(previous, window, message, wParam, lParam);
    // A modal sheet is ended by PropertySheet itself; a modeless one closes once no page is left.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) &&
        sheet->modeless_ && !SendMessageW(window, PSM_GETCURRENTPAGEHWND, 0, 0)) {
        DestroyWindow(window);
    }
    return result;
}

}  // namespace quillbox
