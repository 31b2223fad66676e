// The commands on entries: the item menu, the data object with its extraction, the drop target and
// the property sheet, through the folder's COM interfaces and against real archives.

#include <commctrl.h>
#include <shlwapi.h>

#include <cstring>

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
#include "screenshot.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    return time;
}

TEST(ItemDataObject, ThePurgeKeepsThisHourAndTheLast) {
    const SYSTEMTIME day45 = Time(2026, 2, 14, 10, 30);
    EXPECT_EQ(HourFolderName(day45), L"04510");
    EXPECT_TRUE(IsKeptByPurge(L"04510", day45));
    EXPECT_TRUE(IsKeptByPurge(L"04509", day45));
    for (const wchar_t* name : {L"04508", L"04511", L"045", L"04410", L"stray.txt"}) {
        EXPECT_FALSE(IsKeptByPurge(name, day45)) << name;
    }
    const SYSTEMTIME day46 = Time(2026, 2, 15, 0, 30);
    EXPECT_TRUE(IsKeptByPurge(L"04600", day46));
    EXPECT_TRUE(IsKeptByPurge(L"04523", day46));
    EXPECT_FALSE(IsKeptByPurge(L"04522", day46));
    EXPECT_EQ(HourFolderName(Time(2024, 12, 31, 23, 0)), L"36623");
}

TEST(ItemDataObject, ExtractsSmallSelectionsQuietlyWithSizesIn64Bits) {
    EXPECT_EQ(ExtractionFlags(300'000), 5);
    EXPECT_EQ(ExtractionFlags(499'999), 5);
    EXPECT_EQ(ExtractionFlags(500'000), 4);
    EXPECT_EQ(ExtractionFlags(0), 4);
    EXPECT_EQ(ExtractionFlags(-1), 4);
    // Two entries of 2 GiB and a small one would wrap to a small total in 32 bits.
    EXPECT_EQ(ExtractionFlags(int64_t{0x80000000} * 2 + 100), 4);
}

TEST(ItemDataObject, DropFilesAreMultiByteOnlyWhereTheCodePageHoldsEveryPathInBothCodePages) {
    const Texts plain = {L"C:\\t\\a.txt", L"C:\\t\\b c.txt"};
    const std::string narrow = MakeDropFiles(plain, {3, 4});
    DROPFILES header;
    std::memcpy(&header, narrow.data(), sizeof header);
    EXPECT_EQ(header.pFiles, 20u);
    EXPECT_EQ(header.pt.x, 3);
    EXPECT_TRUE(header.fNC);
    EXPECT_FALSE(header.fWide);
    EXPECT_EQ(narrow.substr(20), std::string("C:\\t\\a.txt\0C:\\t\\b c.txt\0\0", 25));
    EXPECT_EQ(ParseDropFiles(narrow), plain);

    const Texts foreign = {L"C:\\t\\a.txt", L"C:\\t\\한.txt"};
    const std::string wide = MakeDropFiles(foreign, {});
    std::memcpy(&header, wide.data(), sizeof header);
    EXPECT_TRUE(header.fWide);
    EXPECT_EQ(ParseDropFiles(wide), foreign);

    const Texts japanese = {L"C:\\t\\表.txt"};
    std::memcpy(&header, MakeDropFiles(japanese, {}).data(), sizeof header);
    EXPECT_EQ(header.fWide, GetACP() != kJapaneseCodePage);
}

TEST(ItemDataObject, AnEntryNameNeverLeadsOutOfTheFolder) {
    EXPECT_EQ(PathInside(L"C:\\t\\1", L"dir\\a.txt"), L"C:\\t\\1\\dir\\a.txt");
    for (const wchar_t* name : {L"..\\x", L"a\\..\\..\\x", L"C:x", L"D:\\x", L"\\\\server\\s\\x",
                                L"a.txt:stream", L".", L""}) {
        EXPECT_ANY_THROW(PathInside(L"C:\\t\\1", name)) << ToMultiByteLossy(name, CP_UTF8);
    }
}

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
    EXPECT_EQ(DragEffect({L"C:\\d\\a.zip\\dir\\x.txt"}, L"C:\\d\\a.zip\\dir2", 0), DROPEFFECT_COPY);
}

TEST(FolderDropTarget, GroupsDroppedFilesByFolderAndQuotesProgramArguments) {
    const auto groups =
        GroupBySourceFolder({L"C:\\a\\1.txt", L"C:\\b\\2.txt", L"C:\\A\\3.txt", L"C:\\4.txt"});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].folder, L"C:\\a");
    EXPECT_EQ(groups[0].names, (Texts{L"1.txt", L"3.txt"}));
    EXPECT_EQ(groups[1].names, Texts{L"2.txt"});
    EXPECT_EQ(groups[2].folder, L"C:\\");
    EXPECT_EQ(ProgramParameters({L"C:\\a.txt", L"C:\\my docs\\b.txt"}),
              L" C:\\a.txt \"C:\\my docs\\b.txt\"");
}

TEST(ItemContextMenu, OrdersRegistryVerbsAsItsTableDoes) {
    VerbTable table;
    for (const wchar_t* verb : {L"open", L"edit", L"print", L"find", L"play"}) {
        table.Put(verb, std::wstring(verb) + L"!");
    }
    table.Put(L"OPEN", L"again");
    Texts order;
    for (const auto& verb : table.InOrder()) order.push_back(verb.name + L"=" + verb.caption);
    // Buckets 3, 9 and 10; within 10 the latest first.
    EXPECT_EQ(order,
              (Texts{L"play=play!", L"print=print!", L"find=find!", L"edit=edit!", L"open=again"}));
    table.Remove(L"Edit");
    EXPECT_FALSE(table.Find(L"edit"));
    EXPECT_EQ(table.Find(L"Open")->name, L"open");

    RegistryVerbs verbs;
    verbs.table = table;
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"open");
    verbs.defaultVerb = L"PRINT";
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"print");
    verbs.defaultVerb = L"missing";
    verbs.table.Remove(L"open");
    EXPECT_EQ(ChooseDefaultVerb(verbs), L"play");
}

TEST(ItemPropertySheet, TitlesAndShowsTheSelectionWithTotalsIn64Bits) {
    EXPECT_EQ(PropertiesTitle({L"a.txt", L"b.txt", L"c.txt"}), L"a.txt ,b.txt ,c.txtのプロパティ");
    EXPECT_EQ(PropertiesTitle({std::wstring(33, L'x')}),
              std::wstring(30, L'x') + L"...のプロパティ");
    EXPECT_EQ(PropertiesTitle({std::wstring(32, L'x')}), std::wstring(32, L'x') + L"のプロパティ");

    const auto record = [](const wchar_t* name, uint32_t original, uint32_t compressed,
                           uint32_t attributes, const wchar_t* type) {
        EntryRecord made;
        made.originalSize = original;
        made.compressedSize = compressed;
        made.attributes = attributes;
        made.compressedTime = 45000.5;
        auto cells = FormatCells(made, name, L"deflate");
        cells[ColumnType] = type;
        made.SetTexts(cells, name);
        return made;
    };
    const EntryRecord a = record(L"a.txt", 2048, 1024, FILE_ATTRIBUTE_READONLY, L"テキスト");
    const EntryRecord b = record(L"b.bmp", 1023, 0, FILE_ATTRIBUTE_READONLY | 2, L"ビットマップ");
    const EntryRecord c = record(L"c.txt", 0, 0, 2, L"テキスト");
    const EntryRecord big = record(L"big.iso", 3'000'000'000u, 2'000'000'000u, 0, L"");

    const EntryProperties one = DescribeEntries({&a}, L"C:\\x.zip\\dir");
    EXPECT_EQ(one.name, L"a.txt");
    EXPECT_EQ(one.type, L"テキスト");
    EXPECT_EQ(one.location, L"C:\\x.zip\\dir");
    EXPECT_EQ(one.originalSize, L"2 KB(2,048 バイト)");
    EXPECT_EQ(one.compressedSize, L"1 KB(1,024 バイト)");
    EXPECT_EQ(one.ratio, L"50%");
    EXPECT_EQ(one.method, L"deflate");
    EXPECT_EQ(one.date, L"2023年03月15日、12:00:00");
    EXPECT_EQ(one.readOnly, TriState::On);
    EXPECT_EQ(one.hidden, TriState::Off);
    EXPECT_EQ(DescribeEntries({&b}, L"").originalSize, L"1,023 バイト");
    EXPECT_EQ(DescribeEntries({&c}, L"").ratio, L"0%");

    const EntryProperties several = DescribeEntries({&a, &b, &c}, L"");
    EXPECT_EQ(several.name, L"a.txt, b.bmp, c.txt");
    EXPECT_EQ(several.type, L"複数の種類");
    EXPECT_EQ(several.readOnly, TriState::Mixed);
    EXPECT_EQ(several.hidden, TriState::Mixed);
    EXPECT_EQ(DescribeEntries({&a, &c}, L"").type, L"テキスト");
    EXPECT_EQ(DescribeEntries({&b, &c}, L"").hidden, TriState::On);

    const EntryProperties huge = DescribeEntries({&big, &big}, L"");
    EXPECT_EQ(huge.originalSize, L"5,859,375 KB(6,000,000,000 バイト)");
    EXPECT_EQ(huge.ratio, L"66%");
}

TEST(ItemDataObject, FoldersMadeInOneTickAreEachTheirOwn) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring parent = JoinPath(temp, Format(L"ticks-%lX", GetCurrentProcessId()));
    const std::wstring first = MakeTickFolder(parent);
    const std::wstring second = MakeTickFolder(parent);
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsFolder(first) && IsFolder(second));
    EXPECT_EQ(GetFileName(first).size(), 8u);
    ShellDelete(parent, false);
}

}  // namespace
}  // namespace quillbox
