/*
 * Answers the shell's questions about the icon and the info tip of the first selected entry. The
 * icon comes in two steps: GetIconLocation names a file and an index, and where it leaves the name
 * empty, Extract makes the icon handles itself. Both go through EntryFileInfo, and the ANSI
 * variants convert their text and call the wide ones. The tip is put together from the cells of
 * the entry's listing record.
 */
#include "folder/item_icons.h"

#include <algorithm>

#include "common/paths.h"
#include "common/text.h"
#include "folder/entry_ids.h"
#include "platform/code_page.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

template <class Unit>
void CopyIntoBuffer(std::basic_string_view<Unit> text, Unit* buffer, UINT size) {
    // Clearing the whole buffer first supplies the terminator, since at most size - 1 units are
    // copied over it. With a size of 0 nothing is written.
    std::fill_n(buffer, size, Unit{});
    text.copy(buffer, size == 0 ? 0 : std::min<size_t>(text.size(), size - 1));
}

}  // namespace

bool EntryFileInfo(std::wstring_view name, DWORD attributes, UINT query, SHFILEINFOW& information) {
    const std::wstring probe = L"x" + GetExtension(name);
    // Callers pass an uninitialised structure and read it even after a failure; cleared, it then
    // gives a null icon and index 0.
    information = {};
    return SHGetFileInfoW(probe.c_str(), attributes, &information, sizeof information,
                          query | SHGFI_USEFILEATTRIBUTES) != 0;
}

std::pair<std::wstring, DWORD> ItemExtractIcon::Entry() const {
    Require(folder_ && !items_.empty(), E_UNEXPECTED);
    // Held in a local because the record found next is a reference that must not outlive its
    // listing.
    const auto listing = folder_->GetListing();
    const EntryRecord& record = folder_->FindEntryRecordForPidl(*listing, items_.front().get());
    return {PidlToPath(items_.front().get()).value_or(L""),
            record.IsFolder() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL};
}

STDMETHODIMP ItemExtractIcon::GetIconLocation(UINT flags, LPWSTR file, UINT size, int* index,
                                              UINT* flagsOut) {
    // Qualified, because the member Entry hides the namespace's function of that name in here.
    return quillbox::Entry([&] {
        Require(file && index, E_POINTER);
        const auto [name, attributes] = Entry();
        SHFILEINFOW information;
        UINT query = SHGFI_ICONLOCATION | SHGFI_USEFILEATTRIBUTES;
        if (flags & GIL_OPENICON) query |= SHGFI_OPENICON;
        // No place is no failure: the shell then asks Extract for the icons themselves.
        if (!EntryFileInfo(name, attributes, query, information)) information.szDisplayName[0] = 0;
        std::wstring_view location = information.szDisplayName;
        // A location cut short would name another file: hand out none, and Extract answers.
        if (location.size() >= size) location = {};
        CopyIntoBuffer(location, file, size);
        *index = information.iIcon;
        // Zero tells the caller that the location is a real file name with an icon index.
        if (flagsOut) *flagsOut = 0;
    });
}

STDMETHODIMP ItemExtractIcon::GetIconLocation(UINT flags, LPSTR file, UINT size, int* index,
                                              UINT* flagsOut) {
    return quillbox::Entry([&] {
        Require(file && index, E_POINTER);
        wchar_t wide[kMaxPathLength + 1];
        Require(SUCCEEDED(GetIconLocation(flags, wide, std::size(wide), index, flagsOut)));
        std::string location = ToMultiByte(wide, CP_ACP).value_or("");
        // Measured again after the conversion, since a multi-byte code page can need more bytes
        // than there were wide characters. Text that cannot be converted is empty as well, which
        // also leads to Extract.
        if (location.size() >= size) location.clear();
        CopyIntoBuffer<char>(location, file, size);
    });
}

STDMETHODIMP ItemExtractIcon::Extract(LPCWSTR file, UINT, HICON* large, HICON* small, UINT) {
    return quillbox::Entry([&] {
        // With a location given, S_FALSE leaves it to the caller to load the icon from that file.
        if (file && *file) return S_FALSE;
        const auto [name, attributes] = Entry();
        // Both or neither: the caller owns what it is given only when the call succeeds.
        Icon icons[2];
        const std::pair<HICON*, UINT> asked[] = {
            {large, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES},
            {small, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON}};
        // Every icon asked for is fetched before one is handed out; if the second lookup fails,
        // the first icon is still held by its owner here and the caller's handles are untouched.
        for (size_t index = 0; index < std::size(asked); ++index) {
            if (!asked[index].first) continue;
            SHFILEINFOW information;
            Require(EntryFileInfo(name, attributes, asked[index].second, information));
            icons[index].reset(information.hIcon);
        }
        for (size_t index = 0; index < std::size(asked); ++index) {
            if (asked[index].first) *asked[index].first = icons[index].release();
        }
        return S_OK;
    });
}

STDMETHODIMP ItemExtractIcon::Extract(LPCSTR file, UINT index, HICON* large, HICON* small,
                                      UINT sizes) {
    // A null name becomes an empty one, which the wide variant treats alike: both make it extract.
    const std::wstring wide = file ? FromMultiByte(file, CP_ACP) : L"";
    return Extract(wide.c_str(), index, large, small, sizes);
}

std::wstring FormatInfoTip(const EntryRecord& record) {
    // Copied into strings, because the cells of a record lie back to back with no terminator
    // between them. The order below is that of the placeholders in the resource text, not that of
    // the columns.
    const auto cell = [&](int column) { return std::wstring(record.Cell(column)); };
    return Format(LoadResourceString(IDS_INFO_TIP), cell(ColumnName), cell(ColumnOriginalSize),
                  cell(ColumnCompressedSize), cell(ColumnRatio), cell(ColumnType), cell(ColumnDate),
                  cell(ColumnMethod), cell(ColumnAttributes), cell(ColumnCrc));
}

STDMETHODIMP ItemQueryInfo::GetInfoTip(DWORD, LPWSTR* text) {
    return Entry([&] {
        Require(text, E_POINTER);
        *text = nullptr;
        Require(folder_ && !items_.empty(), E_UNEXPECTED);
        const auto listing = folder_->GetListing();
        const EntryRecord& record = folder_->FindEntryRecordForPidl(*listing, items_.front().get());
        const std::wstring tip = FormatInfoTip(record);
        // A failed allocation leaves the tip out, which is no failure of the call.
        const HRESULT copied = Try([&] { *text = CoTaskDupWide(tip).release(); });
        // Out of memory thus ends in success with a null text, while other failures are passed on.
        if (copied != E_OUTOFMEMORY) Check(copied);
    });
}

STDMETHODIMP ItemQueryInfo::GetInfoFlags(DWORD* flags) {
    return Try(flags, [] { return DWORD{0}; });
}

}  // namespace quillbox
