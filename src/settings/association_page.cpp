#include "settings/association_page.h"

#include "common/archives.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/manager.h"
#include "host/messages.h"
#include "pagedialog/help.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "quillbox/resource.h"
#include "settings/association_rows.h"

namespace quillbox {
namespace {

enum IconDialogState { IconDialogIdle, IconDialogOpen, IconDialogOff };
// Guards against a second click while the icon dialog is open, not against other threads.
std::atomic<int> iconDialogState = IconDialogIdle;

bool IsOwnFileType(const std::wstring& type) {
    return EqualsIgnoringCase(type, L"Quillbox.CompressedFolder") ||
           EqualsIgnoringCase(type, L"Quillworks.CompressedFolder");
}

// The row's part of an id, before the first "_", and the column after it.
std::pair<std::wstring, std::wstring> SplitBoxId(const std::wstring& id) {
    const size_t separator = id.find(L'_');
    if (separator == std::wstring::npos) return {id, {}};
    return {id.substr(0, separator), id.substr(separator + 1)};
}

// Whether the key of HKEY_CLASSES_ROOT exists and may be changed.
bool IsWritableKey(const std::wstring& path) {
    RegistryKey key;
    return SUCCEEDED(Try([&] { key = RegistryKey::ClassesRoot().OpenForWriting(path); })) &&
           static_cast<bool>(key);
}

using PickIconFunction = int WINAPI(HWND, wchar_t*, UINT, int*);

}  // namespace

AssociationPage::AssociationPage() : HtmlPropertyPage(IDD_ASSOCIATION_PAGE) {}

std::wstring AssociationPage::Title() {
    return LoadResourceString(IDS_ASSOCIATION_TITLE);
}

void AssociationPage::ShowHelp() {
    // The page has help of its own, even where it cannot be shown: never the dialog's.
    Try([&] { ShowHelpTopic(window(), L"association.html"); });
}

std::span<const HtmlEventMapEntry> AssociationPage::GetEventMap() {
    static const HtmlEventMapEntry kMap[] = {
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"CheckBox",
                  &AssociationPage::OnAssociationClick),
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"SelectIcon",
                  &AssociationPage::OnSelectIcon),
        {HtmlEventKind::EndOfMap, 0, nullptr},
    };
    return kMap;
}

std::vector<std::wstring> AssociationPage::Formats() const {
    return AvailableFormats(*GetManager());
}

void AssociationPage::OnDocumentComplete(IDispatch* frame, const std::wstring& url) {
    const auto table = GetHtmlElement(L"AssociationTable");
    if (!table) return;
    Bstr head;
    table->get_innerHTML(head.put());
    std::vector<std::wstring> formats;
    if (FAILED(Try([&] { formats = Formats(); }))) return;

    const ComPtr<IManager> manager = GetManager();
    rows_ = TableRows(formats);
    std::wstring html = head.str();
    for (const std::wstring& row : rows_) {
        LONG flags = 0;
        if (FAILED(manager->get_AssociatedWith(Bstr(row).get(), &flags))) flags = 0;
        html += BuildAssociationRow(row, flags);
    }
    table->put_outerHTML(Bstr(L"<table id='AssociationTable'>" + html + L"</table>").get());
    HtmlPageDialog::OnDocumentComplete(frame, url);
}

bool AssociationPage::GetAssociationBox(const std::wstring& id) const {
    UINT state = 0;
    ElementCheckState(id, state, true);
    return state != 0;
}

void AssociationPage::SetAssociationBox(const std::wstring& id, bool checked) const {
    UINT state = checked ? UINT{Checked} : 0u;
    ElementCheckState(id, state, false);
}

std::optional<std::wstring> AssociationPage::RowOfId(const std::wstring& rowId) const {
    if (rowId.empty()) return std::wstring();
    const auto row = std::ranges::find(rows_, rowId, RowId);
    if (row == rows_.end()) return std::nullopt;
    return *row;
}

HRESULT AssociationPage::OnAssociationClick(IHTMLElement* source) {
    const auto [rowId, columnText] = SplitBoxId(ElementId(source));
    const std::optional<std::wstring> row = RowOfId(rowId);
    if (!row) return S_OK;
    const int column = _wtoi(columnText.c_str());
    const bool checked = GetAssociationBox(BoxId(*row, column));
    if (!row->empty()) return OnBoxClicked(*row, column);

    std::vector<std::wstring> formats;
    if (FAILED(Try([&] { formats = Formats(); }))) return S_OK;
    for (const std::wstring& target : HeaderTargets(column, formats)) {
        ToggleAssociationBox(target, column, checked);
    }
    return S_OK;
}

void AssociationPage::ToggleAssociationBox(const std::wstring& row, int column, bool checked) {
    const std::wstring id = BoxId(row, column);
    if (!GetElement<IHTMLOptionButtonElement>(id)) return;
    if (GetAssociationBox(id) == checked) return;
    SetAssociationBox(id, checked);
    // Nothing is recorded for a refused click, so the box must not show it either.
    if (OnBoxClicked(row, column) != S_OK) SetAssociationBox(id, !checked);
}

HRESULT AssociationPage::OnBoxClicked(const std::wstring& row, int column) {
    return Try([&] {
        const bool checked = GetAssociationBox(BoxId(row, column));
        if (checked && !IsFixedTarget(row) && !AcceptFileType(row)) return S_FALSE;

        const LONG flags =
            column == kAllColumn ? (checked ? 0xFF : 0) : RowFlagsFromBoxes(row, [&](int box) {
                return GetAssociationBox(BoxId(row, box));
            });
        pendingFlags_[row] = flags;
        SetAssociationBox(BoxId(row, kAllColumn), IsAllBoxChecked(row, flags));
        for (const int box : RowColumns(row)) {
            SetAssociationBox(BoxId(row, box), IsBoxChecked(box, flags));
        }
        return S_OK;
    });
}

bool AssociationPage::AcceptFileType(const std::wstring& format) {
    const RegistryKey extension = RegistryKey::ClassesRoot().Create(L"." + format);
    const std::wstring type = extension.GetString().value_or(L"");
    // A type that may not be changed is not endangered by the association: nothing to ask.
    if (type.empty() || IsOwnFileType(type) || EqualsIgnoringCase(type, format + L"file") ||
        !IsWritableKey(type)) {
        return true;
    }
    const std::wstring text =
        Format(LoadResourceString(IDS_FOREIGN_FILE_TYPE), ToUpperAscii(format), type, format);
    switch (ShowMessage(text, MB_YESNOCANCEL, window())) {
        case IDYES:
            return true;
        case IDNO:
            // The association goes on whether or not the type could be put back.
            Try([&] { extension.SetDefault(format + L"file"); });
            return true;
        default:
            return false;
    }
}

HRESULT AssociationPage::OnSelectIcon(IHTMLElement* source) {
    return Try([&] {
        const std::optional<std::wstring> row = RowOfId(SplitBoxId(ElementId(source)).first);
        if (!row || row->empty()) return S_OK;
        const std::wstring& format = *row;
        const RegistryKey extension = RegistryKey::ClassesRoot().Create(L"." + format);
        std::wstring type = extension.GetString().value_or(L"");
        if (type.empty() || IsOwnFileType(type)) type = format + L"file";
        const RegistryKey icon = RegistryKey::ClassesRoot().Create(type + L"\\DefaultIcon");

        // The index follows the last comma, as the shell reads it: a file's name may hold commas.
        const std::wstring current = icon.GetString().value_or(L"");
        const size_t comma = current.rfind(L',');
        std::wstring file = current.substr(0, comma);
        int index = comma == std::wstring::npos ? 0 : _wtoi(current.c_str() + comma + 1);

        if (iconDialogState == IconDialogOpen) {
            MessageBoxW(window(), LoadResourceString(IDS_ICON_DIALOG_OFF).c_str(), L"", MB_OK);
            iconDialogState = IconDialogOff;
        }
        if (iconDialogState != IconDialogIdle) return E_FAIL;
        iconDialogState = IconDialogOpen;

        // Room for the whole name: a name cut to fit would name another file once confirmed.
        std::wstring buffer = file;
        buffer.resize(std::max<size_t>(1024, file.size() + 1), L'\0');
        auto* pickIcon =
            FindExport<PickIconFunction>(GetModuleHandleW(L"shell32.dll"), MAKEINTRESOURCEA(62));
        const int chosen =
            pickIcon ? pickIcon(window(), buffer.data(), static_cast<UINT>(buffer.size()), &index)
                     : 0;
        int open = IconDialogOpen;
        iconDialogState.compare_exchange_strong(open, IconDialogIdle);
        // 0 is a cancel, and -1 a dialog that could not be shown.
        if (chosen <= 0) return S_OK;

        file = buffer.c_str();
        // The box follows the choice even when the choice could not be stored.
        Try([&] { icon.SetDefault(Format(L"%s,%d", file, index)); });
        ToggleAssociationBox(format, 4, EqualsIgnoringCase(file, GetModulePath()));
        return S_OK;
    });
}

void AssociationPage::ApplyChanges() {
    const ComPtr<IManager> manager = GetManager();
    bool written = false, failed = false;
    for (auto entry = pendingFlags_.begin(); entry != pendingFlags_.end();) {
        const Bstr row(entry->first);
        HRESULT result = manager->put_AssociatedWith(row.get(), 0);
        if (SUCCEEDED(result) && entry->second != 0) {
            result = manager->put_AssociatedWith(row.get(), entry->second);
        }
        written = true;
        // What could not be written stays pending for the next Apply.
        if (FAILED(result)) {
            failed = true;
            ++entry;
        } else {
            entry = pendingFlags_.erase(entry);
        }
    }
    if (written) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    Require(!failed, E_ACCESSDENIED);
}

}  // namespace quillbox
