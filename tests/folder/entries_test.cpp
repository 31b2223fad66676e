// The commands on entries: the item menu, the data object with its extraction, the drop target and
// the property sheet, through the folder's COM interfaces and against real archives.

#include <commctrl.h>
#include <shlwapi.h>

#include <cstring>
#include <map>
#include <thread>
#include <tuple>

#include "archive_folders.h"
#include "common/drop_files.h"
#include "common/files.h"
#include "common/id_lists.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/columns.h"
#include "folder/entry_ids.h"
#include "folder/folder_drop_target.h"
#include "folder/item_context_menu.h"
#include "folder/item_data_object.h"
#include "folder/item_property_sheet.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/storage_medium.h"
#include "platform/variant.h"
#include "quillbox/resource.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "support/window_image.h"
#include "view_browser.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

// Seconds, milliseconds and the day of the week stay zero, so what is computed from such a time
// can rest only on the five values given.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    return time;
}

// A folder name is the day of the year in three digits, counted from 1, and the hour in two. 14
// February is day 31 + 14 = 45, so 10:30 gives 04510, and the purge keeps 04510 and 04509.
TEST(ItemDataObject, ThePurgeKeepsThisHourAndTheLast) {
    const SYSTEMTIME day45 = Time(2026, 2, 14, 10, 30);
    EXPECT_EQ(HourFolderName(day45), L"04510");
    EXPECT_TRUE(IsKeptByPurge(L"04510", day45));
    EXPECT_TRUE(IsKeptByPurge(L"04509", day45));
    // In turn: two hours ago, an hour ahead, a name without its hour, the same hour of the day
    // before, and a file that is no hour folder. A folder from the future is not kept either, so
    // the test is for two exact names and not for an age.
    for (const wchar_t* name : {L"04508", L"04511", L"045", L"04410", L"stray.txt"}) {
        EXPECT_FALSE(IsKeptByPurge(name, day45)) << name;
    }
    // Half past midnight, where the last hour belongs to the day before: the names kept are 04600
    // and 04523. Subtracting 1 from the number 04600 would give 04599, which names no hour.
    const SYSTEMTIME day46 = Time(2026, 2, 15, 0, 30);
    EXPECT_TRUE(IsKeptByPurge(L"04600", day46));
    EXPECT_TRUE(IsKeptByPurge(L"04523", day46));
    EXPECT_FALSE(IsKeptByPurge(L"04522", day46));
    // 2024 is a leap year, so its last day is number 366 and the name still fits five characters.
    EXPECT_EQ(HourFolderName(Time(2024, 12, 31, 23, 0)), L"36623");
}

// The result is 5 for a total below 500,000 and 4 from there on, with both sides of the limit
// checked. Zero and negative totals give 4 as well, so the small range has a lower end too. The
// last total is 4,294,967,396, of which 32 bits would keep just 100 and so answer 5.
TEST(ItemDataObject, ExtractsSmallSelectionsQuietlyWithSizesIn64Bits) {
    EXPECT_EQ(ExtractionFlags(300'000), 5);
    EXPECT_EQ(ExtractionFlags(499'999), 5);
    EXPECT_EQ(ExtractionFlags(500'000), 4);
    EXPECT_EQ(ExtractionFlags(0), 4);
    EXPECT_EQ(ExtractionFlags(-1), 4);
    // Two entries of 2 GiB and a small one would wrap to a small total in 32 bits.
    EXPECT_EQ(ExtractionFlags(int64_t{0x80000000} * 2 + 100), 4);
}

// The block is a DROPFILES header followed by the paths, each ended by a null, with one more null
// after the last. MakeDropFiles chooses between narrow and wide text for the whole block, and
// ParseDropFiles must give back the same paths from both forms.
TEST(ItemDataObject, DropFilesAreMultiByteOnlyWhereTheCodePageHoldsEveryPathInBothCodePages) {
    const Texts plain = {L"C:\\t\\a.txt", L"C:\\t\\b c.txt"};
    const std::string narrow = MakeDropFiles(plain, {3, 4});
    DROPFILES header;
    // The header is copied out, since the bytes of a string need not be aligned for a structure.
    std::memcpy(&header, narrow.data(), sizeof header);
    EXPECT_EQ(header.pFiles, 20u);
    EXPECT_EQ(header.pt.x, 3);
    EXPECT_TRUE(header.fNC);
    EXPECT_FALSE(header.fWide);
    // The length is given because the literal holds nulls and would otherwise end at the first
    // one: 10 characters and a null, 12 characters and a null, and the closing null make 25.
    EXPECT_EQ(narrow.substr(20), std::string("C:\\t\\a.txt\0C:\\t\\b c.txt\0\0", 25));
    EXPECT_EQ(ParseDropFiles(narrow), plain);

    // One path that the code page cannot hold makes the whole block wide, the plain path included,
    // because fWide applies to all the paths of a block.
    const Texts foreign = {L"C:\\t\\a.txt", L"C:\\t\\한.txt"};
    const std::string wide = MakeDropFiles(foreign, {});
    std::memcpy(&header, wide.data(), sizeof header);
    EXPECT_TRUE(header.fWide);
    EXPECT_EQ(ParseDropFiles(wide), foreign);

    const Texts japanese = {L"C:\\t\\表.txt"};
    // The temporary block lives until the end of this statement, long enough for the copy. In the
    // Japanese code page the second byte of this character is 0x5C, the same as a backslash, so
    // narrow text must be read character by character and not byte by byte.
    std::memcpy(&header, MakeDropFiles(japanese, {}).data(), sizeof header);
    EXPECT_EQ(header.fWide, GetACP() != kJapaneseCodePage);
}

// PathInside joins an entry's name to the extraction folder and throws for a name that could land
// elsewhere. The cases climb out directly or after going down first, name a drive with or without
// a root, name a server, or name a stream after a colon. A lone dot is refused too, as it names
// the folder itself and no entry in it.
TEST(ItemDataObject, AnEntryNameNeverLeadsOutOfTheFolder) {
    EXPECT_EQ(PathInside(L"C:\\t\\1", L"dir\\a.txt"), L"C:\\t\\1\\dir\\a.txt");
    for (const wchar_t* name : {L"..\\x", L"a\\..\\..\\x", L"C:x", L"D:\\x", L"\\\\server\\s\\x",
                                L"a.txt:stream", L".", L""}) {
        EXPECT_ANY_THROW(PathInside(L"C:\\t\\1", name)) << ToMultiByteLossy(name, CP_UTF8);
    }
}

// Without modifier keys the effect is a copy; Shift, Ctrl or Alt alone makes it a move, and the
// left button changes nothing. The paths refused are those already in the target folder or below
// it, the target itself, and a folder that holds the target. The check ignores case, so A.ZIP and
// a.zip are one archive.
TEST(FolderDropTarget, TheEffectRefusesADropIntoItselfOrItsOwnParents) {
    const std::wstring archive = L"C:\\d\\a.zip";
    EXPECT_EQ(DragEffect({L"C:\\x.txt"}, archive, 0), DROPEFFECT_COPY);
    EXPECT_EQ(DragEffect({L"C:\\x.txt"}, archive, MK_SHIFT), DROPEFFECT_MOVE);
    EXPECT_EQ(DragEffect({L"C:\\x.txt"}, archive, MK_CONTROL), DROPEFFECT_MOVE);
    EXPECT_EQ(DragEffect({L"C:\\x.txt"}, archive, MK_ALT), DROPEFFECT_MOVE);
    EXPECT_EQ(DragEffect({L"C:\\x.txt"}, archive, MK_LBUTTON), DROPEFFECT_COPY);
    EXPECT_EQ(DragEffect({L"C:\\d\\A.ZIP\\dir\\x.txt"}, L"C:\\d\\a.zip\\dir", 0), DROPEFFECT_NONE);
    EXPECT_EQ(DragEffect({L"C:\\d\\a.zip\\dir\\x.txt"}, L"C:\\d\\a.zip", 0), DROPEFFECT_NONE);
    EXPECT_EQ(DragEffect({L"C:\\d\\a.zip\\dir"}, L"C:\\d\\a.zip\\dir", 0), DROPEFFECT_NONE);
    EXPECT_EQ(DragEffect({L"C:\\d\\a.zip\\dir"}, L"C:\\d\\a.zip\\dir\\sub", 0), DROPEFFECT_NONE);
    // The names are compared as whole path parts: dir is a prefix of dir2 as text, but it is
    // another folder, so the copy is allowed.
    EXPECT_EQ(DragEffect({L"C:\\d\\a.zip\\dir\\x.txt"}, L"C:\\d\\a.zip\\dir2", 0), DROPEFFECT_COPY);
}

// Groups come in the order in which their folders first appear, and files keep their order within
// a group. C:\A joins C:\a because case is ignored, which makes three groups of four files. The
// root keeps its backslash, since C: alone would mean the current folder of that drive.
TEST(FolderDropTarget, GroupsDroppedFilesByFolderAndQuotesProgramArguments) {
    const auto groups =
        GroupBySourceFolder({L"C:\\a\\1.txt", L"C:\\b\\2.txt", L"C:\\A\\3.txt", L"C:\\4.txt"});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].folder, L"C:\\a");
    EXPECT_EQ(groups[0].names, (Texts{L"1.txt", L"3.txt"}));
    EXPECT_EQ(groups[1].names, Texts{L"2.txt"});
    EXPECT_EQ(groups[2].folder, L"C:\\");
    // Every path gets a space before it, the first one too, so that the text can follow a
    // program's name directly. The quotes go around the path that holds a space.
    EXPECT_EQ(ProgramParameters({L"C:\\a.txt", L"C:\\my docs\\b.txt"}),
              L" C:\\a.txt \"C:\\my docs\\b.txt\"");
}

TEST(ItemContextMenu, OrdersRegistryVerbsAsItsTableDoes) {
    VerbTable table;
    for (const wchar_t* verb : {L"open", L"edit", L"print", L"find", L"play"}) {
        table.Put(verb, std::wstring(verb) + L"!");
    }
    // A name already in the table in another case replaces the caption but keeps the first
    // spelling and the old place, which is why the list ends with open=again and has five lines,
    // not six.
    table.Put(L"OPEN", L"again");
    Texts order;
    for (const auto& verb : table.InOrder()) order.push_back(verb.name + L"=" + verb.caption);
    // Buckets 3, 9 and 10; within 10 the latest first.
    EXPECT_EQ(order,
              (Texts{L"play=play!", L"print=print!", L"find=find!", L"edit=edit!", L"open=again"}));
    // Removing and finding ignore case, and what is found carries the name as it was first put in.
    table.Remove(L"Edit");
    EXPECT_FALSE(table.Find(L"edit"));
    EXPECT_EQ(table.Find(L"Open")->name, L"open");

    RegistryVerbs verbs;
    verbs.table = table;
    // The choice goes in three steps. A default verb that the table holds wins, in the table's
    // spelling; otherwise open is taken; and without open it is the first verb in table order,
    // here play.
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"open");
    verbs.defaultVerb = L"PRINT";
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"print");
    verbs.defaultVerb = L"missing";
    // This removes the verb from the copy in verbs, so that neither the named default nor open can
    // be found and the last step decides.
    verbs.table.Remove(L"open");
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"play");
}

// The title joins the names with a space and a comma. A name of 32 characters stays whole, while
// one of 33 is cut to its first 30 with three dots added. The rest of the test describes records
// made by hand, without an archive.
TEST(ItemPropertySheet, TitlesAndShowsTheSelectionWithTotalsIn64Bits) {
    EXPECT_EQ(PropertiesTitle({L"a.txt", L"b.txt", L"c.txt"}), L"a.txt ,b.txt ,c.txtのプロパティ");
    EXPECT_EQ(PropertiesTitle({std::wstring(33, L'x')}),
              std::wstring(30, L'x') + L"...のプロパティ");
    EXPECT_EQ(PropertiesTitle({std::wstring(32, L'x')}), std::wstring(32, L'x') + L"のプロパティ");

    Listing listing;
    // The lambda below returns references into this container. Room for all four records keeps
    // them in place; if a later one made the storage grow, a, b and c would refer to freed memory.
    // Raise the number when adding a record.
    listing.records.reserve(4);
    const auto record = [&](const wchar_t* name, uint32_t original, uint32_t compressed,
                            uint32_t attributes, const wchar_t* type) -> const EntryRecord& {
        EntryRecord& made = listing.records.emplace_back();
        made.originalSize = original;
        made.compressedSize = compressed;
        made.attributes = attributes;
        // A date as a count of days, with the time of day as the fraction: day 45000 is 15 March
        // 2023 and .5 is noon, as the date text below shows.
        made.compressedTime = 45000.5;
        RecordTexts cells;
        FormatCells(made, name, L"deflate", cells);
        RecordTexts texts;
        // The cells are copied one by one in column order, with the type replaced by the text
        // given. The real type text depends on what is registered on the machine, so the
        // expectations could not name it. EndCell must follow every cell, even an empty one, or
        // the later cells would move up a column.
        for (int column = 0; column < kColumnCount; ++column) {
            texts.text.append(column == ColumnType ? std::wstring_view(type) : cells.Cell(column));
            texts.EndCell();
        }
        // The name follows the columns as one more cell.
        texts.text.append(name);
        texts.EndCell();
        listing.SetTexts(made, texts);
        return made;
    };
    const EntryRecord& a = record(L"a.txt", 2048, 1024, FILE_ATTRIBUTE_READONLY, L"テキスト");
    const EntryRecord& b = record(L"b.bmp", 1023, 0, FILE_ATTRIBUTE_READONLY | 2, L"ビットマップ");
    const EntryRecord& c = record(L"c.txt", 0, 0, 2, L"テキスト");
    const EntryRecord& big = record(L"big.iso", 3'000'000'000u, 2'000'000'000u, 0, L"");

    const EntryProperties one = DescribeEntries({&a}, L"C:\\x.zip\\dir");
    EXPECT_EQ(one.name, L"a.txt");
    EXPECT_EQ(one.type, L"テキスト");
    EXPECT_EQ(one.location, L"C:\\x.zip\\dir");
    // Sizes from 1,024 bytes up are shown in KB with the exact count behind. The ratio is the
    // compressed size over the original, 1024 / 2048 = 50%.
    EXPECT_EQ(one.originalSize, L"2 KB(2,048 バイト)");
    EXPECT_EQ(one.compressedSize, L"1 KB(1,024 バイト)");
    EXPECT_EQ(one.ratio, L"50%");
    EXPECT_EQ(one.method, L"deflate");
    EXPECT_EQ(one.date, L"2023年03月15日、12:00:00");
    EXPECT_EQ(one.readOnly, TriState::On);
    EXPECT_EQ(one.hidden, TriState::Off);
    // A size of 1,023 bytes stays below the KB limit and is shown in bytes alone.
    EXPECT_EQ(DescribeEntries({&b}, L"").originalSize, L"1,023 バイト");
    // An empty entry has nothing to divide by, and its ratio is given as 0%.
    EXPECT_EQ(DescribeEntries({&c}, L"").ratio, L"0%");

    // Names are joined, and differing types become one general text. The attribute 1 is set on a
    // and b but not on c, and 2 on b and c but not on a, so both boxes are mixed. The two pairs
    // after it show that a shared type keeps its text and that a shared attribute is plainly on.
    const EntryProperties several = DescribeEntries({&a, &b, &c}, L"");
    EXPECT_EQ(several.name, L"a.txt, b.bmp, c.txt");
    EXPECT_EQ(several.type, L"複数の種類");
    EXPECT_EQ(several.readOnly, TriState::Mixed);
    EXPECT_EQ(several.hidden, TriState::Mixed);
    EXPECT_EQ(DescribeEntries({&a, &c}, L"").type, L"テキスト");
    EXPECT_EQ(DescribeEntries({&b, &c}, L"").hidden, TriState::On);

    // The same record twice totals 6,000,000,000 bytes, more than 32 bits hold; a wrapped sum
    // would read 1,705,032,704. Divided by 1,024 it is exactly 5,859,375 KB. The ratio 4 / 6 is
    // 66.67% and is cut, not rounded, to 66%.
    const EntryProperties huge = DescribeEntries({&big, &big}, L"");
    EXPECT_EQ(huge.originalSize, L"5,859,375 KB(6,000,000,000 バイト)");
    EXPECT_EQ(huge.ratio, L"66%");
}

// The sheet's own procedure runs its window, and a page added while it is open joins it.
TEST(ItemPropertySheet, TakesItsWindowAndAddsPagesToTheOpenSheet) {
    ItemPropertyPage first, second;
    const PROPSHEETPAGEW page = first.Page();
    EXPECT_EQ(page.dwFlags, static_cast<DWORD>(PSP_USECALLBACK | PSP_USETITLE));
    EXPECT_TRUE(page.pfnCallback);
    ItemPropertySheet sheet(L"sheet", 0, nullptr);
    ASSERT_TRUE(sheet.AddPage(page));
    // A page without its dialog, which tells when it is released.
    static std::atomic<int> released = 0;
    // This starts as a copy of a good page and then names a template that the module does not
    // have, so that the creation of the page fails.
    PROPSHEETPAGEW missing = second.Page();
    missing.pszTemplate = MAKEINTRESOURCEW(9999);
    // The callback is a plain function with no place for captures, which is why the counter it
    // adds to is static. The nonzero answer to the creation message lets the page be made.
    struct Released {
        static UINT CALLBACK Count(HWND, UINT message, PROPSHEETPAGEW*) {
            if (message == PSPCB_RELEASE) ++released;
            return 1;
        }
    };
    missing.pfnCallback = &Released::Count;
    HMODULE owner = nullptr;
    // These start with values that the test would reject, so a handler that never ran cannot pass
    // for a success.
    bool added = false, addedMissing = true;
    int releasedAtOnce = -1;
    int tabs = 0;
    DialogDriver driver;
    driver.Expect([&](HWND window) {
        // The module is found from the address of the window's procedure. Its reference count is
        // left alone, so there is nothing to free afterwards.
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(GetWindowLongPtrW(window, GWLP_WNDPROC)), &owner);
        added = sheet.AddPage(second.Page());
        addedMissing = sheet.AddPage(missing);
        // The count is read while the sheet is still open. Later, the closing of the sheet could
        // have released the page, and the count would no longer show that the refusal did it.
        releasedAtOnce = released;
        tabs = TabCtrl_GetItemCount(PropSheet_GetTabControl(window));
        PressButton(window, IDCANCEL);
    });
    // This returns only after the handler above has cancelled the sheet, so the handler must be
    // registered first.
    sheet.DoModal(nullptr);
    driver.Wait();
    EXPECT_EQ(owner, GetModuleHandleW(nullptr)) << "the sheet's window has our procedure";
    EXPECT_TRUE(added);
    EXPECT_FALSE(addedMissing);
    EXPECT_EQ(releasedAtOnce, 1) << "the page that the sheet refused is destroyed";
    // The tabs are the page added before opening and the one added to the open sheet; the refused
    // page leaves no tab behind.
    EXPECT_EQ(tabs, 2);
}

// The two calls follow each other so closely that they can fall into the same tick, and the second
// must then find another name. The parent does not exist beforehand, so making a tick folder makes
// its parent too.
TEST(ItemDataObject, FoldersMadeInOneTickAreEachTheirOwn) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process identifier keeps test runs that overlap out of each other's folders.
    const std::wstring parent = JoinPath(temp, Format(L"ticks-%lX", GetCurrentProcessId()));
    const std::wstring first = MakeTickFolder(parent);
    const std::wstring second = MakeTickFolder(parent);
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsFolder(first) && IsFolder(second));
    EXPECT_EQ(GetFileName(first).size(), 8u);
    // NameTickFolder picks a free name in the same way but makes nothing, so the path must not
    // exist yet.
    const std::wstring named = NameTickFolder(parent);
    EXPECT_TRUE(named != first && named != second && !PathExists(named));
    ShellDelete(parent, false);
}

// Files on disk as a drag source offers them.
class FileList final : public DataObjectBase {
public:
    // The block is stored on construction, so the object can be dragged at once. A drop target
    // later writes the effect it performed into the same object, where EffectIn reads it.
    explicit FileList(const Texts& paths) { StoreGlobal(CF_HDROP, MakeDropFiles(paths, {})); }
};

// An object that a medium names to be released in place of its memory.
class ReleaseCounter final : public ComObject<IUnknown> {
public:
    // Release returns the count that is left, so taking a reference and giving it back yields the
    // current count unchanged.
    ULONG References() {
        AddRef();
        return Release();
    }
};

// An object that does not hold the format gives an empty result. This keeps "nothing was reported"
// apart from a reported DROPEFFECT_NONE, and the tests of failed drops rely on the difference.
std::optional<DWORD> EffectIn(IDataObject& data, const wchar_t* format) {
    const auto medium = GetGlobalData(data, RegisteredFormat(format));
    if (!medium) return {};
    return ReadDropEffect(*medium);
}

// The archive folder with the test plug-ins, and file types of its own for the item menu.
class Entries : public InstalledTest {
protected:
    // Two file types are registered for the item menu. The .qbt type has open and print and names
    // no default verb, while .qbe names edit as its default and gives it a caption of its own. The
    // keys are real ones under HKEY_CLASSES_ROOT, so the destructor has to take them away again.
    Entries()
        : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Listing.qbp"),
                         TestBuildPath(L"UnixArchiver.qbp"), TestBuildPath(L"Recording.qbp"),
                         TestBuildPath(L"MovableZip.qbp")}) {
        const RegistryKey root = RegistryKey::ClassesRoot();
        root.Create(L".qbt").SetDefault(L"Quillbox.TestText");
        root.Create(L"Quillbox.TestText").SetDefault(L"テスト文書");
        root.Create(L"Quillbox.TestText\\shell\\open\\command").SetDefault(L"x.exe \"%1\"");
        root.Create(L"Quillbox.TestText\\shell\\print\\command").SetDefault(L"x.exe /p \"%1\"");
        root.Create(L".qbe").SetDefault(L"Quillbox.TestEdit");
        root.Create(L"Quillbox.TestEdit").SetDefault(L"編集文書");
        const RegistryKey edit = root.Create(L"Quillbox.TestEdit\\shell");
        edit.SetDefault(L"edit");
        edit.Create(L"open\\command").SetDefault(L"x.exe \"%1\"");
        edit.Create(L"edit").SetDefault(L"編集する(&E)");
        edit.Create(L"edit\\command").SetDefault(L"x.exe /e \"%1\"");
    }
    // Whole trees are deleted, so the extra verb and the icon that single tests add below
    // Quillbox.TestText go with them.
    ~Entries() override {
        const RegistryKey root = RegistryKey::ClassesRoot();
        for (const wchar_t* key : {L".qbt", L"Quillbox.TestText", L".qbe", L"Quillbox.TestEdit"}) {
            root.DeleteTree(key);
        }
    }

    static Texts Names(IShellFolder& folder) {
        ComPtr<IEnumIDList> enumerator;
        Check(folder.EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, enumerator.put()));
        Texts names;
        // At the end Next answers S_FALSE, which is a success code too, so the loop compares with
        // S_OK and does not use SUCCEEDED. A list that has no path throws and fails the test.
        for (IdList list; enumerator->Next(1, list.put(), nullptr) == S_OK;) {
            names.push_back(PidlToPath(list.get()).value());
        }
        return names;
    }

    // One line per item: "-" for a separator, else "caption = verb", with " *" for the default.
    struct Shown {
        Texts lines;
        // The answer of QueryContextMenu. Separators take an identifier too, so it equals the
        // number of lines, and the index of a line is also the offset of its command.
        HRESULT result;
    };
    // Identifiers start at 100, so an item's offset is its identifier less 100. A lastId of 102
    // leaves room for three items, 100 to 102.
    Shown ShowMenu(IContextMenu& menu, UINT flags, UINT lastId = 0x7FFF) {
        const Menu popup(CreatePopupMenu());
        Shown shown;
        shown.result = menu.QueryContextMenu(popup.get(), 0, 100, lastId, flags);
        // Without a default item this is -1, which as an unsigned number matches no identifier, so
        // no line gets the star.
        const UINT defaultId = GetMenuDefaultItem(popup.get(), FALSE, 0);
        for (int index = 0; index < GetMenuItemCount(popup.get()); ++index) {
            wchar_t caption[256] = L"";
            // GetMenuItemInfoW overwrites cch with the length of the text, so the structure is
            // filled anew for every item. The 255 leaves room for the closing null.
            MENUITEMINFOW info{.cbSize = sizeof info,
                               .fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING,
                               .dwTypeData = caption,
                               .cch = 255};
            GetMenuItemInfoW(popup.get(), index, TRUE, &info);
            if (info.fType & MFT_SEPARATOR) {
                shown.lines.push_back(L"-");
                continue;
            }
            wchar_t verb[256] = L"";
            // The interface declares the buffer as char even for wide text; with GCS_VERBW the
            // size counts wide characters.
            menu.GetCommandString(info.wID - 100, GCS_VERBW, nullptr, reinterpret_cast<char*>(verb),
                                  256);
            shown.lines.push_back(std::wstring(caption) + L" = " + verb +
                                  (info.wID == defaultId ? L" *" : L""));
        }
        return shown;
    }

    static HRESULT Invoke(IContextMenu& menu, const char* verb) {
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = verb, .nShow = SW_SHOWNORMAL};
        return menu.InvokeCommand(&info);
    }

    // An offset travels in the pointer itself with its upper part zero, which is how InvokeCommand
    // tells a number from a verb's name. Callers write 2u and not 2 to select this overload.
    static HRESULT Invoke(IContextMenu& menu, UINT offset) {
        CMINVOKECOMMANDINFO info{
            .cbSize = sizeof info, .lpVerb = MAKEINTRESOURCEA(offset), .nShow = SW_SHOWNORMAL};
        return menu.InvokeCommand(&info);
    }

    // A zip archive of these files, written by the system's zip.
    std::wstring MakeZip(const std::wstring& name, const Tree& files) {
        // The source folder stays beside the archive under a name made from the archive's, so two
        // archives in one test do not mix their files. One test packs the folder a second time
        // with another archiver.
        const std::wstring source = Path(L"zip-source-" + name);
        PutTree(source, files);
        // The command runs inside the source folder, so that the archive holds names relative to
        // it; the archive itself is written one level up.
        Unix(L"zip -q -r ../" + name + L" .", source);
        return Path(name);
    }

    // The place below which extracted files must lie. The tests compare paths and folder contents
    // with it.
    static std::wstring ExtractionRoot() { return JoinPath(GetTempFolder(), kExtractionFolder); }

    // One entry to a line, with fields separated by tabs: name, original size, compressed size,
    // attributes, one more number, method and time. Lines may stop early, as all but the first and
    // last do. The folder dir has no line of its own and exists through dir\y.qbt, so the root
    // shows five entries.
    static constexpr char kListing[] =
        "x.qbt\t10\t5\t1\t0\tdeflate\t2021-02-03 04:05:06\n"
        "z.qbt\t2048\t1024\t3\n"
        "dir\\y.qbt\t5\n"
        "n.unknownext\t1\n"
        "e.qbe\t1\t0\t20\t0\tlzma\t2022-03-04 05:06:07\n";
};

// When these stand alone at the top of a menu, copy is offset 0, cut 1, the separator 2 and delete
// 3; the deletion test invokes them by these numbers.
const Texts kOwnCommands = {L"コピー(&C) = CompressedFolder_copy",
                            L"切り取り(&T) = CompressedFolder_cut", L"-",
                            L"削除(&D) = CompressedFolder_delete"};

TEST_F(Entries, TheMenuHoldsTheRegistryVerbsAndTheFolderCommandsForEachFlagInBothCodePages) {
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const auto root = OpenFolder(archive);
    const auto menu = UIObject<IContextMenu>(*root, {L"x.qbt"});
    // The open verb comes first and is the default, although the type names none. The separator at
    // the end divides the verbs from the folder's own commands, so it goes when nothing follows.
    const Texts verbs = {L"開く(&O) = open *", L"印刷(&P) = print", L"-",
                         L"解凍(&D)... = CompressedFolder_decompress", L"-"};
    const auto join = [](std::initializer_list<Texts> parts) {
        Texts all;
        for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Texts rename = {L"名前の変更(&M) = CompressedFolder_rename"};
    const Texts properties = {L"プロパティ(&R) = properties"};
    Shown shown = ShowMenu(*menu, CMF_NORMAL | CMF_CANRENAME);
    EXPECT_EQ(shown.lines, join({verbs, kOwnCommands, rename, properties}));
    // The number of identifiers used must count the separators, or another handler's items could
    // be given identifiers that are already taken here.
    EXPECT_EQ(shown.result, static_cast<HRESULT>(shown.lines.size()));
    EXPECT_EQ(ShowMenu(*menu, CMF_NORMAL).lines, join({verbs, kOwnCommands, properties}));
    // CMF_DEFAULTONLY thins out the verbs alone: print and the extract command go, while the
    // folder's own commands and the properties stay.
    EXPECT_EQ(ShowMenu(*menu, CMF_DEFAULTONLY).lines,
              join({{L"開く(&O) = open *", L"-"}, kOwnCommands, properties}));
    EXPECT_EQ(ShowMenu(*menu, CMF_NOVERBS).lines, join({kOwnCommands, properties}));
    // With nothing after the verbs the separator at their end is dropped, hence the end() - 1.
    EXPECT_EQ(ShowMenu(*menu, CMF_VERBSONLY).lines, Texts(verbs.begin(), verbs.end() - 1));
    // Without a default the open verb is not moved to the front, and the verbs stand in the order
    // of their table, in which print comes before open.
    EXPECT_EQ(ShowMenu(*menu, CMF_NODEFAULT | CMF_VERBSONLY).lines,
              (Texts{L"印刷(&P) = print", L"開く(&O) = open", L"-",
                     L"解凍(&D)... = CompressedFolder_decompress"}));
    // The extended flag adds openas behind the registered verbs, even though the type has an open
    // verb.
    EXPECT_EQ(ShowMenu(*menu, CMF_EXTENDEDVERBS | CMF_VERBSONLY).lines,
              (Texts{L"開く(&O) = open *", L"印刷(&P) = print",
                     L"アプリケーションから開く(&H)... = openas", L"-",
                     L"解凍(&D)... = CompressedFolder_decompress"}));

    // No item takes an identifier beyond the last one offered.
    shown = ShowMenu(*menu, CMF_NORMAL, 102);
    EXPECT_EQ(shown.lines, (Texts{L"開く(&O) = open *", L"印刷(&P) = print", L"-"}));
    EXPECT_EQ(shown.result, 3);

    // A type that names its default verb, and one without verbs.
    EXPECT_EQ(ShowMenu(*UIObject<IContextMenu>(*root, {L"e.qbe"}), CMF_VERBSONLY).lines,
              (Texts{L"編集する(&E) = edit *", L"開く(&O) = open", L"-",
                     L"解凍(&D)... = CompressedFolder_decompress"}));
    // An extension that is not registered has no verbs, so openas appears without the extended
    // flag and becomes the default.
    EXPECT_EQ(ShowMenu(*UIObject<IContextMenu>(*root, {L"n.unknownext"}), CMF_VERBSONLY).lines,
              (Texts{L"アプリケーションから開く(&H)... = openas *", L"-",
                     L"解凍(&D)... = CompressedFolder_decompress"}));

    // An archive that cannot change offers only copying.
    const std::wstring fixed = Path(L"readonly.lst");
    // The listing is the same as in a.lst, so the name alone sets this archive apart. Rename is
    // asked for below and must still be left out, along with cut and delete.
    PutFile(fixed, kListing);
    EXPECT_EQ(ShowMenu(*UIObject<IContextMenu>(*OpenFolder(fixed), {L"x.qbt"}),
                       CMF_NOVERBS | CMF_CANRENAME)
                  .lines,
              (Texts{L"コピー(&C) = CompressedFolder_copy", L"-", L"プロパティ(&R) = properties"}));

    char help[300];
    ASSERT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, help, sizeof help), S_OK);
}

// Commands are given by offset here. The separator at 2 and the first offset behind the menu must
// fail without touching the archive, before 3 deletes both selected entries.
TEST_F(Entries, DeletesEntriesAndRefusesOffsetsThatAreNoCommand) {
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const auto root = OpenFolder(archive);
    EXPECT_EQ(Names(*root).size(), 5u);
    const auto menu = UIObject<IContextMenu>(*root, {L"x.qbt", L"dir"});
    const Shown shown = ShowMenu(*menu, CMF_NOVERBS);
    EXPECT_EQ(Invoke(*menu, 2u), E_FAIL) << "a separator";
    EXPECT_EQ(Invoke(*menu, static_cast<UINT>(shown.lines.size())), E_FAIL);
    ASSERT_EQ(Invoke(*menu, 3u), S_OK) << "delete";
    // Deleting dir took its file dir\y.qbt along, and the lines that remain are unchanged byte for
    // byte.
    EXPECT_EQ(
        GetFile(archive),
        "z.qbt\t2048\t1024\t3\nn.unknownext\t1\ne.qbe\t1\t0\t20\t0\tlzma\t2022-03-04 05:06:07\n");
    // The folder object was opened before the deletion and still lists the new state, so it does
    // not hold on to its first listing.
    EXPECT_EQ(Names(*root), (Texts{L"z.qbt", L"n.unknownext", L"e.qbe"}));

    // A menu for no entries acts on nothing; a sheet or clipboard of nothing would be a success.
    DialogDriver driver;
    // The same verbs that work on a selection must be refused with E_INVALIDARG here, and the
    // archive is compared again afterwards.
    const auto nothing = UIObject<IContextMenu>(*root, {});
    for (const char* verb : {"properties", "copy", "cut", "CompressedFolder_copy",
                             "CompressedFolder_cut", "CompressedFolder_delete", "open"}) {
        EXPECT_EQ(Invoke(*nothing, verb), E_INVALIDARG) << verb;
    }
    EXPECT_EQ(
        GetFile(archive),
        "z.qbt\t2048\t1024\t3\nn.unknownext\t1\ne.qbe\t1\t0\t20\t0\tlzma\t2022-03-04 05:06:07\n");
}

TEST_F(Entries, AVerbWithoutAnExactMultiByteFormIsGivenOnlyWideInBothCodePages) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    // The new verb has no caption, so the menu shows its name in that place. The key lies in the
    // tree that the fixture's destructor deletes.
    root.Create(L"Quillbox.TestText\\shell\\編集\\command").SetDefault(L"x.exe \"%1\"");
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const auto menu = UIObject<IContextMenu>(*OpenFolder(archive), {L"x.qbt"});
    const Shown shown = ShowMenu(*menu, CMF_NORMAL);
    const auto found = std::ranges::find(shown.lines, L"編集 = 編集");
    ASSERT_NE(found, shown.lines.end());
    // The line's index serves as the offset, which holds because separators are counted too.
    const UINT offset = static_cast<UINT>(found - shown.lines.begin());
    // The text put here shows whether the call writes to the buffer: on failure it must be
    // emptied, so that a caller who ignores the result does not read an old verb.
    char verb[64] = "unchanged";
    const HRESULT narrow = menu->GetCommandString(offset, GCS_VERBA, nullptr, verb, sizeof verb);
    if (GetACP() == kJapaneseCodePage) {
        EXPECT_EQ(narrow, S_OK);
        EXPECT_EQ(FromMultiByte(verb, kJapaneseCodePage), L"編集");
    } else {
        // "??" would be taken for another verb.
        EXPECT_EQ(narrow, E_FAIL);
        EXPECT_STREQ(verb, "");
    }
    wchar_t wide[64] = L"";
    // The wide form has to work in both code pages, as it loses nothing.
    EXPECT_EQ(menu->GetCommandString(offset, GCS_VERBW, nullptr, reinterpret_cast<char*>(wide), 64),
              S_OK);
    EXPECT_STREQ(wide, L"編集");
}

TEST_F(Entries, ShowsThePropertiesOfOneEntryAndOfSeveralInBothCodePages) {
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const auto root = OpenFolder(archive);
    const auto screenshots = ScreenshotFolder();
    struct Expected {
        Texts names;
        std::wstring title;
        // Texts by control identifier. The handler reads just the controls named here, so a case
        // can leave one out: the second says nothing of the location.
        std::map<int, std::wstring> texts;
        UINT readOnly;
        UINT hidden;
        const wchar_t* picture;
    };
    // The line of z.qbt ends after its attributes, so the method and date expected here are what
    // the entry gets when the listing gives none. Its attributes 3 are read-only and hidden
    // together. For the three entries the sizes are 2048 + 10 + 1 = 2,059 and 1024 + 5 + 0 =
    // 1,029, which makes 49%.
    const Expected cases[] = {
        {{L"z.qbt"},
         L"z.qbtのプロパティ",
         {{IDC_ITEM_NAME, L"z.qbt"},
          {IDC_ITEM_TYPE, L"テスト文書"},
          {IDC_ITEM_LOCATION, archive},
          {IDC_ITEM_ORIGINAL_SIZE, L"2 KB(2,048 バイト)"},
          {IDC_ITEM_COMPRESSED_SIZE, L"1 KB(1,024 バイト)"},
          {IDC_ITEM_RATIO, L"50%"},
          {IDC_ITEM_METHOD, L"stored"},
          {IDC_ITEM_DATE, L"2024年05月06日、07:08:09"}},
         BST_CHECKED,
         BST_CHECKED,
         L"properties-one.png"},
        {{L"z.qbt", L"x.qbt", L"e.qbe"},
         L"z.qbt ,x.qbt ,e.qbeのプロパティ",
         {{IDC_ITEM_NAME, L"z.qbt, x.qbt, e.qbe"},
          {IDC_ITEM_TYPE, L"複数の種類"},
          {IDC_ITEM_ORIGINAL_SIZE, L"2 KB(2,059 バイト)"},
          {IDC_ITEM_COMPRESSED_SIZE, L"1 KB(1,029 バイト)"},
          {IDC_ITEM_RATIO, L"49%"},
          // Those of the first entry, which the others do not share.
          {IDC_ITEM_METHOD, L"stored"},
          {IDC_ITEM_DATE, L"2024年05月06日、07:08:09"}},
         BST_INDETERMINATE,
         BST_INDETERMINATE,
         L"properties-several.png"},
    };
    for (const Expected& test : cases) {
        DialogDriver driver;
        std::map<int, std::wstring> texts;
        // No button state has the value 99, so a sheet that was never read fails the comparison.
        UINT readOnly = 99, hidden = 99;
        std::wstring title;
        driver.Expect([&](HWND sheet) {
            title = WindowText(sheet);
            // The page is a child dialog of the sheet, and #32770 is the system's window class for
            // dialogs. The controls belong to the page and would not be found through the sheet
            // itself.
            const HWND page = FindWindowExW(sheet, nullptr, L"#32770", nullptr);
            Require(page);
            for (const auto& [id, text] : test.texts) texts[id] = WindowText(GetDlgItem(page, id));
            readOnly = IsDlgButtonChecked(page, IDC_ITEM_READ_ONLY);
            hidden = IsDlgButtonChecked(page, IDC_ITEM_HIDDEN);
            // The picture is optional; without a folder for it the checks run all the same.
            if (screenshots) CaptureFromDisplay(sheet, JoinPath(*screenshots, test.picture));
            PressButton(sheet, IDCANCEL);
        });
        // The verb does not return before its sheet is closed, so the handler above reads
        // everything and then cancels.
        EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*root, test.names), "properties"), S_OK);
        driver.Wait();
        EXPECT_EQ(title, test.title);
        EXPECT_EQ(texts, test.texts);
        EXPECT_EQ(readOnly, test.readOnly);
        EXPECT_EQ(hidden, test.hidden);
    }
}

// The shell takes no whole name of more than its 260 characters, so the page asks by the extension.
TEST_F(Entries, ThePropertiesOfAnEntryWithALongNameShowItsTypesIcon) {
    const RegistryKey icon = RegistryKey::ClassesRoot().Create(L"Quillbox.TestText\\DefaultIcon");
    icon.SetDefault(ModulePath(L"Quillbox.qbx") + L",0");
    // First comes the proof that the type's icon differs from that of a file without an extension.
    // If both were alike, the comparison at the end would pass with the wrong icon.
    const std::string typeIcon = TypeIconBits(L"x.qbt");
    const std::string plainIcon = TypeIconBits(L"x");
    ASSERT_FALSE(typeIcon.empty());
    ASSERT_FALSE(plainIcon.empty());
    ASSERT_TRUE(typeIcon != plainIcon) << "the type has an icon of its own";

    const std::wstring archive = Path(L"a.lst");
    // 300 characters and the extension make 304, beyond the 260 that the shell takes.
    const std::wstring longName = std::wstring(300, L'n') + L".qbt";
    PutFile(archive, ToMultiByteLossy(longName + L"\t1\n", CP_UTF8));
    DialogDriver driver;
    std::string shown;
    driver.Expect([&](HWND sheet) {
        const HWND page = FindWindowExW(sheet, nullptr, L"#32770", nullptr);
        Require(page);
        // The icon is read while the page is open, since the control and its icon may be gone once
        // the sheet has closed.
        shown = IconBits(
            reinterpret_cast<HICON>(SendDlgItemMessageW(page, IDC_ITEM_ICON, STM_GETICON, 0, 0)));
        PressButton(sheet, IDCANCEL);
    });
    EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*OpenFolder(archive), {longName}), "properties"),
              S_OK);
    driver.Wait();
    // Comparing inside EXPECT_TRUE keeps the raw bytes of the icons out of the message when this
    // fails.
    EXPECT_TRUE(shown == typeIcon) << "the page shows the type's icon";
}

TEST_F(Entries, TheDataObjectOffersTheShellsFormatsInBothCodePages) {
    // The archive's own name holds a Japanese character and a space, so the paths in the formats
    // below must carry both.
    const std::wstring archive = Path(L"表 a.lst");
    PutFile(archive, kListing);
    const auto root = OpenFolder(archive);
    const auto dir = OpenFolder(archive, L"dir");
    const auto data = UIObject<IDataObject>(*dir, {L"y.qbt"});

    ComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
    Texts names;
    for (FORMATETC format; formats->Next(1, &format, nullptr) == S_OK;) {
        // CF_HDROP is a predefined format without a registered name to ask for, so its name is
        // filled in beforehand.
        wchar_t name[100] = L"CF_HDROP";
        if (format.cfFormat != CF_HDROP) GetClipboardFormatNameW(format.cfFormat, name, 100);
        names.push_back(name);
        EXPECT_EQ(format.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    }
    EXPECT_EQ(names, (Texts{L"Preferred DropEffect", kSourceFilesFormat, L"CF_HDROP",
                            L"Shell IDList Array", L"FileGroupDescriptor"}));
    EXPECT_EQ(EffectIn(*data, L"Preferred DropEffect"), DROPEFFECT_COPY);

    const auto sources = GetGlobalData(*data, RegisteredFormat(kSourceFilesFormat));
    ASSERT_TRUE(sources);
    // This format names the entry by its path through the archive, as if the archive were a
    // folder. No such file exists on disk, which is why the format is kept apart from CF_HDROP.
    EXPECT_EQ(ParseDropFiles(ReadGlobal(sources->hGlobal)), Texts{archive + L"\\dir\\y.qbt"});

    const auto array = GetGlobalData(*data, RegisteredFormat(CFSTR_SHELLIDLIST));
    ASSERT_TRUE(array);
    const std::string ida = ReadGlobal(array->hGlobal);
    // The block starts with the number of items, the offset of the folder's ID list and the offset
    // of the first item's list. For one item these are three numbers of 4 bytes, so the folder's
    // list starts at 12 and the item's follows right behind it, at 12 + folderSize.
    UINT header[3];
    std::memcpy(header, ida.data(), sizeof header);
    EXPECT_EQ(header[0], 1u);
    EXPECT_EQ(header[1], 12u);
    IdList current;
    ASSERT_EQ(Query<IPersistFolder2>(dir)->GetCurFolder(current.put()), S_OK);
    const size_t folderSize = GetIdListSize(current.get());
    EXPECT_EQ(ida.substr(12, folderSize),
              std::string(reinterpret_cast<const char*>(current.get()), folderSize));
    EXPECT_EQ(header[2], 12 + folderSize);
    EXPECT_EQ(PidlToPath(reinterpret_cast<LPCITEMIDLIST>(ida.data() + header[2])), L"y.qbt");

    const auto group = GetGlobalData(*data, RegisteredFormat(CFSTR_FILEDESCRIPTORA));
    ASSERT_TRUE(group);
    const std::string descriptors = ReadGlobal(group->hGlobal);
    // The descriptors follow a count of 4 bytes, which is also why the descriptor is copied out
    // from offset 4.
    ASSERT_GE(descriptors.size(), 4 + sizeof(FILEDESCRIPTORA));
    FILEDESCRIPTORA descriptor;
    std::memcpy(&descriptor, descriptors.data() + 4, sizeof descriptor);
    EXPECT_EQ(descriptor.dwFlags, 0x406Cu);
    EXPECT_EQ(descriptor.nFileSizeLow, 5u);
    EXPECT_EQ(descriptor.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_STREQ(descriptor.cFileName, "y.qbt");
    SYSTEMTIME written;
    // The hour is 7, as on the property page for an entry without a time, so the time has not been
    // shifted by a time zone on its way.
    FileTimeToSystemTime(&descriptor.ftLastWriteTime, &written);
    EXPECT_EQ(written.wYear, 2024);
    EXPECT_EQ(written.wHour, 7);

    // Each request differs from a good one in a single field, and each gets the error code for
    // that field. A request that allows a stream besides memory is refused too, though memory is
    // among its choices.
    FORMATETC query = GlobalFormat(CF_HDROP);
    EXPECT_EQ(data->QueryGetData(&query), S_OK);
    query.tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
    EXPECT_EQ(data->QueryGetData(&query), DV_E_TYMED);
    query = GlobalFormat(CF_HDROP);
    query.dwAspect = DVASPECT_ICON;
    EXPECT_EQ(data->QueryGetData(&query), DV_E_DVASPECT);
    query = GlobalFormat(CF_HDROP);
    query.lindex = 0;
    StorageMedium medium;
    EXPECT_EQ(data->GetData(&query, &medium), DV_E_LINDEX);

    // What a consumer stores is kept; without release the caller keeps its own memory.
    StorageMedium mine(std::string("\x07\0\0\0", 4));
    FORMATETC custom = GlobalFormat(RegisteredFormat(L"Quillbox.Test"));
    ASSERT_EQ(data->SetData(&custom, &mine, FALSE), S_OK);
    EXPECT_EQ(ReadGlobal(mine.hGlobal), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(EffectIn(*data, L"Quillbox.Test"), 7u);

    // Memory given with a release object is copied into memory of the store's own, and what
    // GetData hands out is the receiver's to free: neither copy takes the release object.
    const auto owner = MakeCom<ReleaseCounter>();
    StorageMedium lent(std::string("\x09\0\0\0", 4));
    lent.pUnkForRelease = owner.get();
    ASSERT_EQ(data->SetData(&custom, &lent, FALSE), S_OK);
    // While this member is set, releasing the medium releases the named object in place of the
    // memory. Cleared, the medium frees its memory itself again.
    lent.pUnkForRelease = nullptr;
    EXPECT_EQ(owner->References(), 1u);
    StorageMedium copy;
    ASSERT_EQ(data->GetData(&custom, &copy), S_OK);
    EXPECT_EQ(copy.pUnkForRelease, nullptr);
    EXPECT_EQ(ReadGlobal(copy.hGlobal), std::string("\x09\0\0\0", 4));
}

TEST_F(Entries, AFailedExtractionIsTriedAgainAndMovesNothingOut) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"a.txt", "alpha"}});
    const auto root = OpenFolder(archive);
    const auto data = UIObject<IDataObject>(*root, {L"a.txt"});
    // The presence of this file beside the module makes decompressing fail; deleting it below
    // makes it work again.
    PutFile(ModulePath(L"fail-Decompress"), "");
    FORMATETC request = GlobalFormat(CF_HDROP);
    StorageMedium medium;
    EXPECT_EQ(data->GetData(&request, &medium), E_FAIL);
    // The receiver says that it moved what it never got.
    StorageMedium move(std::string("\x02\0\0\0", 4));
    FORMATETC logical = GlobalFormat(RegisteredFormat(CFSTR_LOGICALPERFORMEDDROPEFFECT));
    EXPECT_EQ(data->SetData(&logical, &move, FALSE), S_OK);

    DeleteFileW(ModulePath(L"fail-Decompress").c_str());
    // The same object is asked again and must extract this time, so a failure may not be stored as
    // the answer. The listing at the end shows that the reported move deleted nothing.
    const Texts paths = GetExtractedPaths(*data);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(IsPathUnder(paths[0], ExtractionRoot()));
    EXPECT_EQ(GetFile(paths[0]), "alpha");
    EXPECT_EQ(Names(*OpenFolder(archive)), Texts{L"a.txt"});
}

TEST_F(Entries, TheTempFolderIsMadeOnlyByAnExtraction) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"a.txt", "alpha"}});
    const auto root = OpenFolder(archive);
    // The folder is compared with its state before and not with an empty one, because earlier
    // extractions may have left something there.
    const Tree before = GetTree(ExtractionRoot());
    const auto data = UIObject<IDataObject>(*root, {L"a.txt"});
    EXPECT_TRUE(EffectIn(*data, L"Preferred DropEffect"));
    EXPECT_TRUE(GetGlobalData(*data, RegisteredFormat(kSourceFilesFormat)));
    EXPECT_EQ(GetTree(ExtractionRoot()), before) << "a drag that never drops leaves nothing";
    const Texts paths = GetExtractedPaths(*data);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(GetFile(paths[0]), "alpha");

    // Where no temp folder can be made, the entries can still be dragged into another archive.
    wchar_t temp[MAX_PATH] = L"";
    ASSERT_TRUE(GetEnvironmentVariableW(L"TMP", temp, MAX_PATH));
    // The restoring is set up before the change, so TMP comes back even if an assertion leaves the
    // test early.
    const ScopeExit restore([&] { SetEnvironmentVariableW(L"TMP", temp); });
    // A file with the folder's name stands in the way, which makes the creation fail whatever
    // rights the test has.
    PutFile(Path(L"blocked\\QW"), "a file where the folder would go");
    SetEnvironmentVariableW(L"TMP", Path(L"blocked").c_str());
    // The object is new, made after the change. Naming the sources needs no temp folder and must
    // succeed, while the request for files fails.
    const auto blocked = UIObject<IDataObject>(*root, {L"a.txt"});
    EXPECT_TRUE(GetGlobalData(*blocked, RegisteredFormat(kSourceFilesFormat)));
    FORMATETC request = GlobalFormat(CF_HDROP);
    StorageMedium medium;
    EXPECT_EQ(blocked->GetData(&request, &medium), E_FAIL);
}

TEST_F(Entries, CopyAndCutThroughTheClipboardGiveTheFilesInBothCodePages) {
    // The large entry brings the total to 600,009 bytes, above the limit of 500,000 at which
    // ExtractionFlags changes its answer. The other names bring a space and a Japanese character.
    const Tree files = {
        {L"a.txt", "alpha"}, {L"b c.txt", std::string(600'000, 'b')}, {L"表.txt", "hyou"}};
    const std::wstring archive = MakeZip(L"a.zip", files);
    const auto root = OpenFolder(archive);
    EXPECT_EQ(Names(*root).size(), 3u);
    for (const char* verb : {"CompressedFolder_copy", "CompressedFolder_cut"}) {
        const auto menu = UIObject<IContextMenu>(*root, {L"a.txt", L"b c.txt", L"表.txt"});
        ASSERT_EQ(Invoke(*menu, verb), S_OK);
        ComPtr<IDataObject> clipboard;
        ASSERT_EQ(OleGetClipboard(clipboard.put()), S_OK);
        EXPECT_EQ(EffectIn(*clipboard, L"Preferred DropEffect"),
                  std::string(verb).ends_with("cut") ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
        // The files are asked for through the clipboard's object, as a program that pastes would
        // do, and not through the object that the menu made.
        const Texts paths = GetExtractedPaths(*clipboard);
        ASSERT_EQ(paths.size(), 3u);
        Tree extracted;
        for (const std::wstring& path : paths) {
            EXPECT_TRUE(IsPathUnder(path, ExtractionRoot())) << ToMultiByteLossy(path, CP_UTF8);
            extracted[GetFileName(path)] = GetFile(path);
        }
        EXPECT_EQ(extracted, files);
        // Emptying the clipboard lets go of the first verb's data before the second one stores its
        // own.
        ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
    }
}

TEST_F(Entries, ADragWithTheButtonDownExtractsNothing) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"a.txt", "alpha"}});
    const auto data = UIObject<IDataObject>(*OpenFolder(archive), {L"a.txt"});
    // The window covers the point that is clicked, so the simulated press does not reach whatever
    // else is on the desktop.
    const HWND window = CreateWindowW(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300,
                                      nullptr, nullptr, nullptr, nullptr);
    const ScopeExit destroy([&] { DestroyWindow(window); });
    SetForegroundWindow(window);
    SetCursorPos(100, 100);
    const auto press = [&](DWORD flags, bool down) {
        INPUT input = {.type = INPUT_MOUSE};
        input.mi.dwFlags = flags;
        SendInput(1, &input, sizeof input);
        // GetKeyState changes as the thread takes its input messages, not at the moment of
        // SendInput, so the new state has to be waited for.
        return WaitUntil([&] { return (GetKeyState(VK_LBUTTON) < 0) == down; }, 10'000);
    };
    ASSERT_TRUE(press(MOUSEEVENTF_LEFTDOWN, true));
    FORMATETC request = GlobalFormat(CF_HDROP);
    StorageMedium during;
    // While the button is down the request succeeds and names the file to be, but the file is not
    // there yet. A target that only looks at the paths during the drag costs no extraction.
    ASSERT_EQ(data->GetData(&request, &during), S_OK);
    const Texts paths = ParseDropFiles(ReadGlobal(during.hGlobal));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_FALSE(PathExists(paths[0]));
    ASSERT_TRUE(press(MOUSEEVENTF_LEFTUP, false));
    // After the release the same object extracts to the very paths it named before, so a target
    // that remembered them finds the files.
    EXPECT_EQ(GetExtractedPaths(*data), paths);
    EXPECT_EQ(GetFile(paths[0]), "alpha");
}

TEST_F(Entries, ADropPacksTheFilesIntoTheFolderShownAndReportsTheEffect) {
    const std::wstring archive = MakeZip(L"a.zip", {{L"a.txt", "alpha"}});
    PutFile(Path(L"src\\new.txt"), "new");
    const auto root = OpenFolder(archive);
    ComPtr<IDropTarget> target;
    // This target belongs to the background of the folder's view, so files land in the folder that
    // is shown.
    ASSERT_EQ(root->CreateViewObject(nullptr, IID_PPV_ARGS(target.put())), S_OK);
    const auto source = MakeCom<FileList>(Texts{Path(L"src\\new.txt")});
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->DragEnter(source.get(), 0, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->DragOver(MK_SHIFT, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    // A source that allows only copying is told of a copy.
    effect = DROPEFFECT_COPY;
    // Shift asks for a move, but the source allows a copy alone, and the result must stay within
    // what it allows.
    ASSERT_EQ(target->Drop(source.get(), MK_SHIFT, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    // Both formats are set, since a source may read either one to learn whether it should delete
    // its files.
    EXPECT_EQ(EffectIn(*source, CFSTR_LOGICALPERFORMEDDROPEFFECT), DROPEFFECT_COPY);
    EXPECT_EQ(EffectIn(*source, CFSTR_PERFORMEDDROPEFFECT), DROPEFFECT_COPY);
    // Another program unpacks the archive, so the check does not depend on the plug-in that packed
    // it.
    Unix(L"unzip -q a.zip -d check", Path());
    EXPECT_EQ(GetTree(Path(L"check")), (Tree{{L"a.txt", "alpha"}, {L"new.txt", "new"}}));
    EXPECT_EQ(Names(*root), (Texts{L"a.txt", L"new.txt"}));

    // An entry of the archive over its own folder.
    const auto own = UIObject<IDataObject>(*root, {L"a.txt"});
    // DragEnter itself succeeds, and the refusal shows in the effect alone, so the drag goes on
    // and can find another target.
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(own.get(), 0, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));

    // An archive that cannot be written takes nothing.
    const std::wstring lzh = Path(L"a.lzh");
    // The archive is made from the files that MakeZip left in its source folder.
    Unix(L"cd zip-source-a.zip && jlha a ../a.lzh a.txt >/dev/null", Path());
    ASSERT_EQ(OpenFolder(lzh)->CreateViewObject(nullptr, IID_PPV_ARGS(target.put())), S_OK);
    effect = DROPEFFECT_COPY;
    ASSERT_EQ(target->DragEnter(source.get(), 0, {}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
}

TEST_F(Entries, ADropFromSeveralFoldersPacksEachAndReportsOnlyWhenAllSucceeded) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    PutFile(Path(L"one\\a.txt"), "a");
    PutFile(Path(L"two\\b.txt"), "b");
    PutFile(Path(L"one\\c.txt"), "c");
    // The folders alternate, so packing file by file would give three runs where grouping gives
    // two.
    const Texts dropped = {Path(L"one\\a.txt"), Path(L"two\\b.txt"), Path(L"one\\c.txt")};
    const auto drop = [&](const std::wstring& inner) {
        ComPtr<IDropTarget> target;
        Check(OpenFolder(archive, inner)->CreateViewObject(nullptr, IID_PPV_ARGS(target.put())));
        const auto source = MakeCom<FileList>(dropped);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        Check(target->DragEnter(source.get(), MK_CONTROL, {}, &effect));
        // DragEnter has written its answer into the variable, so the allowed effects must be put
        // back before the drop.
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        const HRESULT result = target->Drop(source.get(), MK_CONTROL, {}, &effect);
        return std::tuple(result, effect, EffectIn(*source, CFSTR_LOGICALPERFORMEDDROPEFFECT));
    };
    // The recording plug-in answers success and holds nothing afterwards: no move is reported.
    EXPECT_EQ(drop(L"dir\\sub"),
              std::tuple(E_FAIL, DWORD{DROPEFFECT_NONE}, std::optional<DWORD>()));
    const std::wstring log = FromMultiByte(GetFile(archive + L".log"), CP_UTF8);
    // One line for each folder, in the order of the first file from it, with both files of the
    // folder one in a single run. The second folder was still packed, though no move could be
    // confirmed afterwards.
    EXPECT_EQ(log, L"rundll32.exe: Compress|dir\\sub|" + Path(L"one") + L"|[a.txt,c.txt]|0\n" +
                       L"rundll32.exe: Compress|dir\\sub|" + Path(L"two") + L"|[b.txt]|0\n");

    PutFile(archive, "80004005");
    EXPECT_EQ(drop(L""), std::tuple(E_FAIL, DWORD{DROPEFFECT_NONE}, std::optional<DWORD>()));
}

// Explorer binds what a parsed name or a stored list names, dots and all.
TEST_F(Entries, AFolderNamedWithDotsStaysInsideItsArchive) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    // Lists that name the folder itself or climb above it are no folder below it, and none is made.
    for (const wchar_t* bound : {L"..", L"dir\\..\\..\\..", L"dir\\.\\sub\\..", L"."}) {
        SCOPED_TRACE(ToMultiByteLossy(bound, CP_UTF8));
        ComPtr<IShellFolder> child;
        EXPECT_EQ(OpenFolder(archive)->BindToObject(PathToPidl(bound).get(), nullptr,
                                                    IID_PPV_ARGS(child.put())),
                  E_INVALIDARG);
        EXPECT_FALSE(child);
    }

    // An entry named by dots alone is the folder itself, which no command takes as an entry.
    DeleteFileW((archive + L".log").c_str());
    const auto root = OpenFolder(archive);
    EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"."}), "CompressedFolder_delete"),
              E_INVALIDARG);
    const auto dir = OpenFolder(archive, L"dir");
    EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*dir, {L".."}), "CompressedFolder_delete"),
              E_INVALIDARG);
    // First the new name leads out of the folder, then the entry to be renamed does. Both are
    // checked, since either one could reach a place outside.
    EXPECT_EQ(dir->SetNameOf(nullptr, PathToPidl(L"a.txt").get(), L"..\\b.txt", 0, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(dir->SetNameOf(nullptr, PathToPidl(L"..").get(), L"b.txt", 0, nullptr), E_INVALIDARG);
    EXPECT_FALSE(PathExists(archive + L".log")) << "nothing reached the archive";
}

// A data object of exactly these formats and bytes.
class RawFormats final : public DataObjectBase {
public:
    // The bytes are stored as they are, with no check, so a case can offer blocks that
    // MakeDropFiles would not make.
    RawFormats(const std::vector<std::pair<CLIPFORMAT, std::string>>& formats) {
        for (const auto& [format, bytes] : formats) StoreGlobal(format, bytes);
    }
};

TEST_F(Entries, ADropThatFailsReportsNoEffectWhateverFailed) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    PutFile(Path(L"src\\new.txt"), "new");
    const std::string files = MakeDropFiles({Path(L"src\\new.txt")}, {});
    const CLIPFORMAT sources = RegisteredFormat(kSourceFilesFormat);
    // The three fail at different points: the files are not offered at all, the block is shorter
    // than its header and gives a start of 0x40 beyond its end, or a path has no folder to group
    // it by.
    const struct {
        const char* cause;
        std::vector<std::pair<CLIPFORMAT, std::string>> formats;
    } cases[] = {
        {"no CF_HDROP", {{sources, files}}},
        {"a malformed block", {{sources, files}, {CF_HDROP, std::string("\x40\0\0\0\0\0", 6)}}},
        {"a path without a folder", {{CF_HDROP, MakeDropFiles({L"new.txt"}, {})}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.cause);
        ComPtr<IDropTarget> target;
        ASSERT_EQ(OpenFolder(archive)->CreateViewObject(nullptr, IID_PPV_ARGS(target.put())), S_OK);
        const auto source = MakeCom<RawFormats>(test.formats);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        // Entering still promises a move in all three cases, so the failure first shows in the
        // drop.
        ASSERT_EQ(target->DragEnter(source.get(), MK_SHIFT, {}, &effect), S_OK);
        ASSERT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        // The drop must replace the allowed effects by none. If they were left in place, the
        // source would take the move as done and delete files that were never packed.
        EXPECT_TRUE(FAILED(target->Drop(source.get(), MK_SHIFT, {}, &effect)));
        EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "the source keeps its files";
        // Not even a "none" is written into the source; the format must be absent.
        EXPECT_EQ(EffectIn(*source, CFSTR_LOGICALPERFORMEDDROPEFFECT), std::nullopt);
    }
    EXPECT_FALSE(PathExists(archive + L".log")) << "nothing was compressed";
    EXPECT_EQ(GetFile(Path(L"src\\new.txt")), "new");
}

// Each search goes on behind the window found last, starting from a null window and ending when no
// further popup menu exists. Hidden ones are passed over. The photograph test below uses it from
// its second thread and to wait for the end of a menu.
std::vector<HWND> VisibleMenus() {
    std::vector<HWND> menus;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"#32768", nullptr));) {
        if (IsWindowVisible(window)) menus.push_back(window);
    }
    return menus;
}

TEST_F(Entries, PhotographsTheItemMenuOfOneEntryAndOfSeveral) {
    const auto folder = ScreenshotFolder();
    if (!folder) GTEST_SKIP() << "QUILLBOX_SCREENSHOTS names no folder";
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const auto root = OpenFolder(archive);
    const std::pair<Texts, const wchar_t*> cases[] = {
        {{L"x.qbt"}, L"item-menu.png"},
        {{L"x.qbt", L"dir", L"e.qbe"}, L"item-menu-several.png"},
    };
    for (const auto& [names, picture] : cases) {
        const auto menu = UIObject<IContextMenu>(*root, names);
        const Menu popup(CreatePopupMenu());
        ASSERT_TRUE(SUCCEEDED(
            menu->QueryContextMenu(popup.get(), 0, 1, 0x7FFF, CMF_NORMAL | CMF_CANRENAME)));
        const HWND owner = CreateWindowW(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1, 1, nullptr,
                                         nullptr, nullptr, nullptr);
        // The menu blocks this thread until it closes, so a second one takes the picture and then
        // cancels the menu through its owner. The picture's name, a structured binding, is
        // captured as a copy with its own name.
        std::jthread photographer([&, picture = picture] {
            EXPECT_TRUE(WaitUntil([&] { return !VisibleMenus().empty(); }, 10'000));
            const auto menus = VisibleMenus();
            Capture(menus, JoinPath(*folder, picture));
            PostMessageW(owner, WM_CANCELMODE, 0, 0);
        });
        SetForegroundWindow(owner);
        TrackPopupMenu(popup.get(), TPM_RETURNCMD, 200, 150, 0, owner, nullptr);
        // The thread posts to the owner window and reads local variables, so it has to end before
        // the window is destroyed.
        photographer.join();
        DestroyWindow(owner);
        // The next round starts as soon as it sees a visible menu. One left over from this round
        // would be taken for the new one and photographed.
        EXPECT_TRUE(WaitUntil([] { return VisibleMenus().empty(); }, 10'000));
    }
}

// What OLE's drag loop calls on a target, with Shift held for a move.
DWORD DragWithShift(IDataObject& data, IDropTarget& target) {
    // Every call writes its answer into this variable, so the allowed effects are put in again
    // before each of them.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    Check(target.DragEnter(&data, MK_LBUTTON | MK_SHIFT, {150, 150}, &effect));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    Check(target.DragOver(MK_LBUTTON | MK_SHIFT, {150, 150}, &effect));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // At the drop the button is up and Shift alone remains. The result is not checked here,
    // because a drop that fails is one of the cases, and the caller sees it in the effect.
    target.Drop(&data, MK_SHIFT, {150, 150}, &effect);
    return effect;
}

TEST_F(Entries, AMoveBetweenArchivesLeavesTheEntryInOneOfThem) {
    const auto entries = [&](const std::wstring& archive) {
        return Unix(L"zipinfo -1 " + GetFileName(archive), Path());
    };
    // The failing target comes first. In both rounds a.txt must end up in one archive and not be
    // lost or doubled.
    for (const bool targetFails : {true, false}) {
        const std::wstring source = MakeZip(L"source.qzp", {{L"a.txt", "alpha"}, {L"keep", "k"}});
        const std::wstring target = MakeZip(L"target.qzp", {{L"b.txt", "beta"}});
        if (targetFails) PutFile(ModulePath(L"fail-Compress"), "");
        const auto data = UIObject<IDataObject>(*OpenFolder(source), {L"a.txt"});
        ComPtr<IDropTarget> drop;
        ASSERT_EQ(OpenFolder(target)->CreateViewObject(nullptr, IID_PPV_ARGS(drop.put())), S_OK);
        DialogDriver driver;
        // The question about deleting comes only after packing has succeeded, so the failing round
        // expects no dialog.
        if (!targetFails) driver.ExpectAndPress(IDYES);
        const DWORD effect = DragWithShift(*data, *drop);
        const auto seen = driver.Wait();
        if (targetFails) {
            EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
            // A target that failed reports no effect, so the source keeps its entry.
            EXPECT_EQ(entries(source), "a.txt\nkeep\n");
            EXPECT_EQ(entries(target), "b.txt\n");
            DeleteFileW(ModulePath(L"fail-Compress").c_str());
        } else {
            EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, L"移動元のファイルを削除しますか？");
            // The answer yes has removed the moved entry from the source and left its neighbour
            // alone.
            EXPECT_EQ(entries(source), "keep\n");
            Unix(L"unzip -q target.qzp -d check", Path());
            EXPECT_EQ(GetTree(Path(L"check")), (Tree{{L"a.txt", "alpha"}, {L"b.txt", "beta"}}));
        }
        // Both rounds use the same names, and zip adds to an archive that exists, so the archives
        // and their source folders must go before the next round.
        DeleteFileW(source.c_str());
        DeleteFileW(target.c_str());
        ShellDelete(Path(L"zip-source-source.qzp"), false);
        ShellDelete(Path(L"zip-source-target.qzp"), false);
    }
}

TEST_F(Entries, ATargetEntryTakesFilesWhenItIsAFolderOrAProgram) {
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, "prog.EXE\t10\ndir\\y.txt\t5\nplain.txt\t1\n");
    PutFile(Path(L"src\\new.txt"), "new");
    const auto root = OpenFolder(archive);
    const auto source = MakeCom<FileList>(Texts{Path(L"src\\new.txt")});
    // Asks the target of a single entry what it would do with the files while Shift is held.
    const auto over = [&](const std::wstring& entry) {
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        Check(
            UIObject<IDropTarget>(*root, {entry})->DragEnter(source.get(), MK_SHIFT, {}, &effect));
        return effect;
    };
    // A folder follows the key and takes a move. A program gets a copy even with Shift, since it
    // is merely started with the paths, and its extension is recognised in capitals. A plain file
    // takes nothing.
    EXPECT_EQ(over(L"dir"), static_cast<DWORD>(DROPEFFECT_MOVE));
    EXPECT_EQ(over(L"prog.EXE"), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(over(L"plain.txt"), static_cast<DWORD>(DROPEFFECT_NONE));

    // This plug-in can neither pack nor extract: nothing is reported, nothing is started.
    for (const wchar_t* entry : {L"dir", L"prog.EXE"}) {
        const auto target = UIObject<IDropTarget>(*root, {entry});
        // Entering is still accepted, and the failure comes with the drop. The source is shared by
        // both rounds, so a report made in either one would be seen.
        DWORD effect = DROPEFFECT_COPY;
        ASSERT_EQ(target->DragEnter(source.get(), 0, {}, &effect), S_OK);
        EXPECT_EQ(target->Drop(source.get(), 0, {}, &effect), E_FAIL);
        EXPECT_FALSE(EffectIn(*source, CFSTR_LOGICALPERFORMEDDROPEFFECT));
    }
    EXPECT_EQ(GetFile(archive), "prog.EXE\t10\ndir\\y.txt\t5\nplain.txt\t1\n");
}

TEST_F(Entries, AThousandEntriesAreExtractedInOneRunThatFailsWhenAFileIsMissing) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    Texts names;
    for (int index = 0; index < 1000; ++index) names.push_back(Format(L"f%04d.txt", index));
    const auto data = UIObject<IDataObject>(*OpenFolder(archive), names);
    // The recording plug-in answers success and writes nothing.
    FORMATETC request = GlobalFormat(CF_HDROP);
    StorageMedium medium;
    EXPECT_EQ(data->GetData(&request, &medium), E_FAIL);
    const std::wstring log = FromMultiByte(GetFile(archive + L".log"), CP_UTF8);
    // One line in the log stands for one run, which must carry all 1,000 names. A run for each
    // entry would leave 1,000 lines.
    EXPECT_EQ(std::ranges::count(log, L'\n'), 1);
    // The field between the two bars is the inner folder, empty for the root. After it comes a
    // target below the extraction folder, and the line ends in 4, where extracting to a chosen
    // folder logs 0.
    EXPECT_TRUE(log.starts_with(L"rundll32.exe: Decompress||" + ExtractionRoot()));
    EXPECT_TRUE(log.ends_with(L"[" + JoinStrings(names, L",") + L"]|4\n"));
}

TEST_F(Entries, InAViewFoldersAreBrowsedInPlaceRenamedInTheListAndDeletedFromItInBothCodePages) {
    const std::wstring archive = Path(L"a.lst");
    PutFile(archive, kListing);
    const HWND window = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800,
                                      500, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const ScopeExit destroy([&] { DestroyWindow(window); });
    const auto root = OpenFolder(archive);
    ComPtr<IShellView> view;
    ASSERT_EQ(root->CreateViewObject(window, IID_PPV_ARGS(view.put())), S_OK);
    const auto browser = MakeCom<RecordingBrowser>(window);
    FOLDERSETTINGS settings = {FVM_DETAILS, 0};
    RECT area = {0, 0, 800, 500};
    HWND viewWindow = nullptr;
    ASSERT_EQ(view->CreateViewWindow(nullptr, &settings, browser.get(), &area, &viewWindow), S_OK);
    // Declared after the window's own guard and so run before it: the view goes first, then the
    // window that holds it.
    const ScopeExit destroyView([&] { view->DestroyViewWindow(); });
    PumpMessages();
    const HWND list = FindWindowExW(viewWindow, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(ListTexts(list).size(), 5u);

    for (const char* verb : {"open", "opennew", "explore"}) {
        // The selection holds a folder and a file, and the browser is asked to go to the folder
        // alone, once for each verb.
        EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"dir", L"x.qbt"}), verb), S_OK);
    }
    using Browsed = std::vector<std::pair<std::wstring, UINT>>;
    // The folder is named relative to the one shown, and each of the three verbs passes flags of
    // its own.
    EXPECT_EQ(browser->browsed,
              (Browsed{{L"dir", 0x08001011}, {L"dir", 0x08001012}, {L"dir", 0x08001021}}));

    // The menu's item and the verb of Explorer's command bar.
    for (const char* verb : {"CompressedFolder_rename", "rename"}) {
        // Renaming from the menu opens the list's own edit field, whose window is a child of the
        // list.
        EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"z.qbt"}), verb), S_OK);
        EXPECT_TRUE(
            WaitUntil([&] { return FindWindowExW(list, nullptr, L"Edit", nullptr); }, 10'000))
            << verb << ": the name is edited in place";
        // Editing is cancelled and its end awaited, so that the second verb cannot pass by finding
        // the first one's field.
        SendMessageW(list, LVM_CANCELEDITLABEL, 0, 0);
        EXPECT_TRUE(
            WaitUntil([&] { return !FindWindowExW(list, nullptr, L"Edit", nullptr); }, 10'000));
    }

    ASSERT_EQ(Invoke(*UIObject<IContextMenu>(*root, {L"x.qbt"}), "CompressedFolder_delete"), S_OK);
    // The list may change only after the command has returned, hence the wait. The folder comes
    // first and the rest by name, which is not the order of the archive.
    EXPECT_TRUE(WaitUntil([&] {
        return ListTexts(list) == Texts{L"dir", L"e.qbe", L"n.unknownext", L"z.qbt"};
    }));
}

TEST_F(Entries, DecompressesToTheChosenFolderAndNothingWhenCancelled) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    const auto dir = OpenFolder(archive, L"dir");
    {
        // Each dialog has a driver in a block of its own, so the expectations of one do not reach
        // into the other.
        DialogDriver driver;
        driver.ExpectAndPress(IDCANCEL);
        // Cancelling is no error: the command answers S_OK, and the missing log shows that the
        // plug-in was not called.
        EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*dir, {L"a.txt"}), "CompressedFolder_decompress"),
                  S_OK);
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find(L"展開先フォルダを選択してください。"), std::wstring::npos);
    }
    EXPECT_FALSE(PathExists(archive + L".log"));
    {
        DialogDriver driver;
        // Accepting without a choice takes the folder that the dialog starts with, which the log
        // shows to be the archive's own.
        driver.ExpectAndPress(IDOK);
        EXPECT_EQ(Invoke(*UIObject<IContextMenu>(*dir, {L"a.txt", L"b.txt"}),
                         "CompressedFolder_decompress"),
                  S_OK);
        driver.Wait();
    }
    // The inner folder is passed by itself, and the names are relative to it: dir and then a.txt,
    // not dir\a.txt. Both entries go in one run.
    EXPECT_EQ(FromMultiByte(GetFile(archive + L".log"), CP_UTF8),
              L"rundll32.exe: Decompress|dir|" + Path() + L"|[a.txt,b.txt]|0\n");
}

}  // namespace
}  // namespace quillbox
