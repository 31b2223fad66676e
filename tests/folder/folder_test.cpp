/*
 * Tests the archive folder from its smallest parts up to its windows. Plain calls come first: ID
 * lists, path hashes, STRRET texts, the enumerator, cell formatting, the listing's index and the
 * choice of view items. Then the cache file is checked by offset, and finally the registered
 * folder is driven through its COM interfaces as the shell would do it. Folder tests write an
 * archive of tab-separated lines, open it, compare names and cells, and count the lines of a log
 * beside it to tell whether the plug-in, memory or the cache file answered. Waiting for cache
 * writes requires releasing the test's folder objects first.
 */
#include <shlwapi.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <thread>

#include "common/drop_files.h"
#include "common/files.h"
#include "common/id_lists.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/cache_file.h"
#include "folder/columns.h"
#include "folder/data_object_base.h"
#include "folder/entry_ids.h"
#include "folder/folder_view.h"
#include "folder/item_enumerator.h"
#include "folder/shell_interfaces.h"
#include "folder/str_ret_cell.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/wait.h"
#include "support/window_image.h"
#include "view_browser.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

// The bytes of the items as a string, so that lists compare byte for byte with their inner zeros.
// The zero size that closes a list is not part of it: a list of "dir" gives 10 bytes here,
// although the list takes 12.
std::string Items(LPCITEMIDLIST list) {
    return std::string(IdListItems(list));
}

// Takes the bytes as they are, without a check, so that a test can build lists that no path would
// give, such as items of odd size.
IdList RawList(std::string items) {
    return MakeIdList(items);
}

// Builds by hand the item expected for one name: a 16-bit size, the UTF-16 text and a 16-bit zero.
// "a" gives 06 00 61 00 00 00. It does not use PathToPidl, so a mistake there cannot hide in the
// expected bytes.
std::string Item(std::wstring_view name) {
    // The size counts itself and the closing zero, hence 2 + 2n + 2. It must fit in 16 bits, which
    // limits a name to 32765 characters; the longest used here has 1024.
    const auto size = static_cast<USHORT>(4 + 2 * name.size());
    std::string item(reinterpret_cast<const char*>(&size), 2);
    item.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    return item.append(2, '\0');
}

TEST(EntryIds, PathsAndListsConvertBothWays) {
    // The items that a path becomes, and the path that those items give back. The two differ where
    // the path has dots: they are kept as items and resolved only on the way back.
    struct Case {
        std::wstring path;
        std::vector<std::wstring> items;
        std::wstring back;
    };
    // Both slashes separate names, and runs of them leave no empty item: "\\a//b\\" becomes the
    // items "a" and "b" and comes back as "a\b". In "..\..\x" both climbs at the root are dropped,
    // which leaves "x".
    const Case cases[] = {
        {L"", {}, L""},
        {L"a/b\\c", {L"a", L"b", L"c"}, L"a\\b\\c"},
        {L"\\\\a//b\\\\", {L"a", L"b"}, L"a\\b"},
        {L"dir\\a.txt", {L"dir", L"a.txt"}, L"dir\\a.txt"},
        {L"日本語のフォルダ名です", {L"日本語のフォルダ名です"}, L"日本語のフォルダ名です"},
        // Dots are resolved, and nothing climbs above the archive's root.
        {L"a\\.\\b", {L"a", L".", L"b"}, L"a\\b"},
        {L"a\\b\\..\\c", {L"a", L"b", L"..", L"c"}, L"a\\c"},
        {L"..\\..\\x", {L"..", L"..", L"x"}, L"x"},
        {L"a\\..", {L"a", L".."}, L""},
        {L"...\\.a", {L"...", L".a"}, L"...\\.a"},
    };
    for (const Case& test : cases) {
        const IdList list = PathToPidl(test.path);
        std::string expected;
        for (const std::wstring& name : test.items) expected += Item(name);
        EXPECT_EQ(Items(list.get()), expected) << ToMultiByteLossy(test.path, CP_UTF8);
        EXPECT_EQ(PidlToPath(list.get()), test.back);
    }
    // "dir" takes 4 + 6 = 10 bytes and "a.txt" 4 + 10 = 14. With the two bytes of the closing zero
    // size that makes 26.
    EXPECT_EQ(GetIdListSize(PathToPidl(L"dir\\a.txt").get()), 26u);
    EXPECT_EQ(Items(PathToPidl(L"x").get())[0], 6);
    // Eleven characters of two bytes each and the four extra bytes give 26, still small enough to
    // read from the first byte of the size alone.
    EXPECT_EQ(Items(PathToPidl(L"日本語のフォルダ名です").get())[0], 4 + 2 * 11);
}

TEST(EntryIds, AListThatIsNotOursIsNoPath) {
    const std::string good = Item(L"a");
    // Each list breaks one rule of an item: an even size, a closing zero, a name that is not
    // empty, no separator inside the name. The last has a good first item, so one bad item spoils
    // the whole list and no partial path comes back.
    const std::string cases[] = {
        std::string("\x05\x00\x61\x00\x00", 5),      // odd size
        std::string("\x06\x00\x61\x00\x62\x00", 6),  // no zero inside the item
        std::string("\x02\x00", 2) + good,           // no name
        Item(L"a\\b"),
        Item(L"a/b"),
        good + std::string("\x03\x00\x00", 3),
    };
    for (const std::string& items : cases) {
        EXPECT_EQ(PidlToPath(RawList(items).get()), std::nullopt);
    }
    EXPECT_EQ(PidlToPath(nullptr), std::nullopt);
    // The limit is 1023 characters, which with a zero fill 1024. A name of 1024 is refused rather
    // than cut short, and the next line shows that 1023 comes back whole.
    EXPECT_EQ(PidlToPath(RawList(Item(std::wstring(1024, L'x'))).get()), std::nullopt);
    EXPECT_EQ(PidlToPath(RawList(Item(std::wstring(1023, L'x'))).get())->size(), 1023u);
}

TEST(EntryIds, AppendKeepsBothInputs) {
    // The first list has two items and none of them is a path below an archive, so appending works
    // on the items and does not go through a path.
    const IdList first = RawList(Item(L"C:") + Item(L"a.lst"));
    const IdList second = PathToPidl(L"dir");
    const IdList both = AppendPidl(first.get(), second.get());
    EXPECT_EQ(Items(both.get()), Item(L"C:") + Item(L"a.lst") + Item(L"dir"));
    // The inputs are compared again after the call: the result is a list of its own, and neither
    // input may be extended in place.
    EXPECT_EQ(Items(first.get()), Item(L"C:") + Item(L"a.lst"));
    EXPECT_EQ(PidlToPath(second.get()), L"dir");
}

TEST(EntryIds, HashIgnoresAsciiCaseAndReadsBytesAsSigned) {
    // The hash multiplies by 33 and adds the letter in upper case: 65 * 33 + 66 = 2211, and 2211 *
    // 33 + 67 = 73030. "ABC" gives the same number.
    EXPECT_EQ(HashPath("abc"), 73030u);
    EXPECT_EQ(HashPath("ABC"), 73030u);
    EXPECT_EQ(HashPath(""), 0u);
    // Byte 0x82 counts as -126, not as 130, and the sum wraps around as an unsigned number. These
    // hashes are stored in the cache file, so reading bytes as unsigned would change the format
    // for names outside ASCII.
    EXPECT_EQ(HashPath("\x82"), static_cast<uint32_t>(-126));
    EXPECT_EQ(HashPath("a\x82"), 65u * 33 - 126);
}

TEST(StrRetCell, KeepsShortTextInPlaceInTheAnsiCodePageAndLongTextWideInBothCodePages) {
    const bool japanese = GetACP() == kJapaneseCodePage;
    StrRetCell cell;
    // 128 characters is the last length kept in place. Even at two bytes each they take 256 bytes,
    // which with the zero fit in the 260 bytes of cStr; from 129 on the text goes wide.
    cell.SetAnsi(std::string(128, 'a'));
    EXPECT_EQ(cell.get().uType, STRRET_CSTR);
    cell.SetAnsi(std::string(129, 'b'));
    ASSERT_EQ(cell.get().uType, STRRET_WSTR);
    STRRET copy;
    cell.CopyTo(copy);
    // Clearing the cell before the copy is read shows that the copy has memory of its own. The
    // test must then free that memory itself.
    cell.Clear();
    ASSERT_EQ(copy.uType, STRRET_WSTR);
    EXPECT_EQ(std::wstring(copy.pOleStr), std::wstring(129, L'b'));
    CoTaskMemFree(copy.pOleStr);
    // Long text is read in the system's code page, where 0xE9 is "é" in 1252.
    cell.SetAnsi(std::string(129, '\xE9'));
    ASSERT_EQ(cell.get().uType, STRRET_WSTR);
    // In the Japanese code page a run of 0xE9 bytes is not a run of "é", so there only the form of
    // the text is checked.
    if (!japanese) {
        EXPECT_EQ(cell.ToWideString(), std::wstring(129, L'é'));
    }

    cell.SetWide(std::wstring(128, L'漢'));
    EXPECT_EQ(cell.get().uType, STRRET_CSTR);
    // The Japanese code page holds the character in two bytes. Elsewhere each becomes one
    // substitute byte, so the size is 128, yet ToWideString on the next line still gives the
    // original text.
    EXPECT_EQ(cell.ToAnsiString().size(), japanese ? 256u : 128u);
    EXPECT_EQ(cell.ToWideString(), std::wstring(128, L'漢'));
    cell.SetWide(std::wstring(129, L'漢'));
    EXPECT_EQ(cell.get().uType, STRRET_WSTR);

    // The in-place bytes are those of the code page, also where a character does not fit; the
    // cell still gives the text whole, and the shell gets it wide.
    for (const std::wstring& text : {std::wstring(L"한é"), std::wstring(L"é")}) {
        cell.SetWide(text);
        EXPECT_EQ(cell.get().uType, STRRET_CSTR);
        EXPECT_EQ(cell.ToAnsiString(), ToMultiByteLossy(text, CP_ACP));
        EXPECT_EQ(cell.ToWideString(), text);
        // Goes through a copy of the cell, so the wide text must travel with the copy. Were only
        // the in-place bytes copied, a character that the code page lacks would be lost here.
        const StrRetCell copied = cell;
        STRRET shown;
        copied.CopyToShell(shown);
        // Decides which form the shell must get. A text that the code page holds exactly is passed
        // as its bytes; any other is passed wide in task memory, which the receiver frees.
        const bool fits = ToMultiByte(text, CP_ACP).has_value();
        if (fits) {
            ASSERT_EQ(shown.uType, STRRET_CSTR);
            EXPECT_EQ(FromMultiByte(shown.cStr, CP_ACP), text);
        } else {
            ASSERT_EQ(shown.uType, STRRET_WSTR);
            EXPECT_EQ(std::wstring(shown.pOleStr), text);
            CoTaskMemFree(shown.pOleStr);
        }
    }
}

TEST(StrRetCell, HandsTheShellWideTextWhereItsCodePageWouldMisreadInBothCodePages) {
    STRRET out;
    // ASCII text has the same bytes in both code pages, so it is handed over in place and there is
    // nothing to free.
    SetShellText(out, L"plain.txt");
    EXPECT_EQ(out.uType, STRRET_CSTR);
    EXPECT_STREQ(out.cStr, "plain.txt");
    SetShellText(out, L"日本.txt");
    // The Japanese code page holds this name, so the bytes in place are enough and no memory is
    // allocated. Only the other branch has a string to free.
    if (GetACP() == kJapaneseCodePage) {
        EXPECT_EQ(out.uType, STRRET_CSTR);
    } else {
        ASSERT_EQ(out.uType, STRRET_WSTR);
        EXPECT_EQ(std::wstring(out.pOleStr), L"日本.txt");
        CoTaskMemFree(out.pOleStr);
    }

    // The same form and text as a cell that keeps the text, whatever the code page holds of it.
    for (const std::wstring& text :
         {std::wstring(), std::wstring(L"名前.txt"), std::wstring(128, L'日'),
          std::wstring(129, L'日'), std::wstring(129, L'a'), std::wstring(L"café Ω"),
          std::wstring(L"\U0001F600.txt"), std::wstring(127, L'a') + L"é"}) {
        // The cell serves as the reference: SetShellText has to choose the same form without a
        // cell. The texts lie on both sides of 128 characters and of what a code page holds, such
        // as 127 letters and an "é".
        StrRetCell cell;
        cell.SetWide(text);
        STRRET expected, shell;
        cell.CopyToShell(expected);
        SetShellText(shell, text);
        ASSERT_EQ(shell.uType, expected.uType) << text.size();
        if (shell.uType == STRRET_WSTR) {
            EXPECT_EQ(std::wstring(shell.pOleStr), text);
            // Two answers for the same text must not share a string, since both are freed below; a
            // shared pointer would be freed twice.
            EXPECT_NE(shell.pOleStr, expected.pOleStr);
            CoTaskMemFree(shell.pOleStr);
            CoTaskMemFree(expected.pOleStr);
        } else {
            EXPECT_STREQ(shell.cStr, expected.cStr) << text.size();
        }
    }
}

// An enumerator of the three lists a, b and c, the middle one added as a path. The tests move its
// position, which starts at the first list for each test because the fixture is built anew.
class Enumerator : public testing::Test {
protected:
    // Lists kept as copies and lists made from a path lie side by side.
    Enumerator() {
        enumerator_->Add(PathToPidl(L"a").get());
        enumerator_->AddPath(L"b");
        enumerator_->Add(PathToPidl(L"c").get());
    }

    // The names that Next hands out, and its answer.
    std::pair<Texts, HRESULT> Next(ULONG count, IEnumIDList& from) {
        std::vector<LPITEMIDLIST> lists(count);
        // Starts at a number that no call here fetches, so that a Next which leaves the count
        // unset is not taken for one that fetched nothing.
        ULONG fetched = 99;
        const HRESULT result = from.Next(count, lists.data(), &fetched);
        Texts names;
        for (ULONG index = 0; index < fetched; ++index) {
            // A list that does not convert back to a path makes value() throw, which fails the
            // test. The lists handed out belong to the caller and are freed one by one.
            names.push_back(PidlToPath(lists[index]).value());
            CoTaskMemFree(lists[index]);
        }
        return {names, result};
    }

    const ComPtr<ItemEnumerator> enumerator_ = MakeCom<ItemEnumerator>();
};

TEST_F(Enumerator, NextSkipResetAndClone) {
    // Asking for ten gives the three that are there and S_FALSE, since fewer came than were asked
    // for. The next call starts at the end and gives none.
    EXPECT_EQ(Next(10, *enumerator_), (std::pair<Texts, HRESULT>{{L"a", L"b", L"c"}, S_FALSE}));
    EXPECT_EQ(Next(1, *enumerator_), (std::pair<Texts, HRESULT>{{}, S_FALSE}));
    EXPECT_EQ(enumerator_->Reset(), S_OK);
    EXPECT_EQ(enumerator_->Skip(2), S_OK);
    EXPECT_EQ(Next(1, *enumerator_), (std::pair<Texts, HRESULT>{{L"c"}, S_OK}));
    enumerator_->Reset();
    // Skipping exactly to the end succeeds although nothing is left; only a skip past the end, as
    // with four below, answers S_FALSE. A skip of zero succeeds even at the end.
    EXPECT_EQ(enumerator_->Skip(3), S_OK);
    EXPECT_EQ(Next(1, *enumerator_).second, S_FALSE);
    enumerator_->Reset();
    EXPECT_EQ(enumerator_->Skip(4), S_FALSE);
    EXPECT_EQ(enumerator_->Skip(0), S_OK);

    enumerator_->Reset();
    Next(1, *enumerator_);
    ComPtr<IEnumIDList> clone;
    // The clone starts where the original stands, after "a", and then moves on its own: reading
    // "b" from it leaves "b" still to come from the original.
    ASSERT_EQ(enumerator_->Clone(clone.put()), S_OK);
    EXPECT_EQ(Next(1, *clone).first, Texts{L"b"});
    EXPECT_EQ(Next(2, *enumerator_).first, (Texts{L"b", L"c"}));

    LPITEMIDLIST one = nullptr;
    // The count of fetched lists may be left out only when a single list is asked for. With two,
    // the caller could not tell how many came, so the call is refused.
    EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK);
    CoTaskMemFree(one);
    EXPECT_EQ(clone->Next(2, &one, nullptr), E_INVALIDARG);
}

TEST_F(Enumerator, HandsOutEachListByteForByteAsItWasAdded) {
    const ComPtr<ItemEnumerator> enumerator = MakeCom<ItemEnumerator>();
    // The empty path stands for an empty list, which must still be handed out as an entry and not
    // be taken for the end. Odd positions are added as lists and even ones as paths, so both ways
    // of keeping them alternate.
    const std::vector<std::wstring> paths = {L"dir\\sub\\name.txt", L"x", L"", L"長い名前/two"};
    for (size_t index = 0; index < paths.size(); ++index) {
        if (index % 2) {
            enumerator->Add(PathToPidl(paths[index]).get());
        } else {
            enumerator->AddPath(paths[index]);
        }
    }
    for (const std::wstring& path : paths) {
        LPITEMIDLIST list = nullptr;
        ASSERT_EQ(enumerator->Next(1, &list, nullptr), S_OK);
        // Takes ownership at once, so that the list is freed also when an assertion leaves the
        // test early.
        const IdList handed(list);
        const IdList expected = PathToPidl(path);
        // The sizes are compared first, because comparing the memory of a shorter list by the
        // expected length would read past its end.
        ASSERT_EQ(ILGetSize(handed.get()), ILGetSize(expected.get())) << path;
        EXPECT_EQ(std::memcmp(handed.get(), expected.get(), ILGetSize(expected.get())), 0) << path;
    }
    LPITEMIDLIST none = nullptr;
    EXPECT_EQ(enumerator->Next(1, &none, nullptr), S_FALSE);
}

// The nine cells of the values.
RecordTexts FormatCells(const EntryRecord& record, std::wstring_view name,
                        std::wstring_view method) {
    RecordTexts texts;
    FormatCells(record, name, method, texts);
    return texts;
}

// Gives a record of the listing the cells of its values and its path.
void SetCells(Listing& listing, EntryRecord& record, std::wstring_view name,
              std::wstring_view method, std::wstring_view path) {
    // The path goes in as one more text behind the nine cells, closed with EndCell like the
    // others. The order matters, as texts are found by their position.
    RecordTexts texts = FormatCells(record, name, method);
    texts.text.append(path);
    texts.EndCell();
    listing.SetTexts(record, texts);
}

TEST(Cells, FormatTheValuesAsTheColumnsShowThem) {
    // Each attribute bit that has a letter adds it: 0x821 is 0x800, 0x20 and 0x01 and gives three
    // letters. 0x4000 has none, so the text is empty rather than a number.
    EXPECT_EQ(FormatAttributes(0x821), L"RaC");
    EXPECT_EQ(FormatAttributes(0x410), L"DE");
    EXPECT_EQ(FormatAttributes(0x4000), L"");
    EntryRecord record;
    // Above the largest signed 32-bit number, so a size treated as signed would show as negative.
    record.originalSize = 3'000'000'000u;
    // The percentage is cut and not rounded: 45.6 shows as 45%. The ends of the range, 1 and 0,
    // are checked below as 100% and 0%.
    record.ratio = 0.456f;
    record.crc = 0x1A2B;
    // Days since 30 December 1899 with the time as the fraction, as in an OLE date: day 45000 is
    // 15 March 2023 and .5 is noon.
    record.compressedTime = 45000.5;
    const auto cells = FormatCells(record, L"a.txt", L"m");
    EXPECT_EQ(cells.Cell(ColumnOriginalSize), L"3,000,000,000");
    EXPECT_EQ(cells.Cell(ColumnRatio), L"45%");
    EXPECT_EQ(cells.Cell(ColumnCrc), L"00001A2B");
    EXPECT_EQ(cells.Cell(ColumnDate), L"2023/03/15 12:00:00");
    record.ratio = 1;
    EXPECT_EQ(FormatCells(record, L"a", L"").Cell(ColumnRatio), L"100%");
    record.ratio = 0;
    EXPECT_EQ(FormatCells(record, L"a", L"").Cell(ColumnRatio), L"0%");
}

// Lookups in a listing whose folders are interleaved, with a path twice and stream names.
TEST(ListingIndex, FindsEachPathAndEachFoldersChildrenInListingOrder) {
    Listing listing;
    // Before the index is built lookups already have an answer. An unknown path gives a reference
    // to one shared empty record, so callers need no null check, and the tests compare its
    // address.
    EXPECT_EQ(&listing.Find(L"a"), &EmptyEntryRecord());
    EXPECT_TRUE(listing.Children(L"").empty());
    const Texts paths = {L"a",   L"Dir\\x",      L"b",   L"dir\\y",   L"a",
                         L"Dir", L"dir\\sub\\w", L"c:s", L"dir\\z:s", L"\\r"};
    // Enough records besides that their paths share slots of the table.
    constexpr uint32_t kMany = 5000;
    listing.records.reserve(paths.size() + kMany);
    const auto add = [&](const std::wstring& path) {
        EntryRecord& record = listing.records.emplace_back();
        // The record's own position is kept in its CRC field, which lets the checks below tell
        // which record a lookup returned, even for equal paths.
        record.crc = static_cast<uint32_t>(listing.records.size() - 1);
        SetCells(listing, record, GetFileName(path), L"", path);
    };
    for (const std::wstring& path : paths) add(path);
    for (uint32_t index = 0; index < kMany; ++index) {
        add(Format(L"many%u\\%u", index % 7, index));
    }
    listing.BuildIndex();

    const auto children = [&](std::wstring_view folder) {
        const auto found = listing.Children(folder);
        return std::vector<uint32_t>(found.begin(), found.end());
    };
    EXPECT_EQ(listing.Find(L"a").crc, 0u) << "the first of a path";
    EXPECT_EQ(listing.Find(L"dir\\y").crc, 3u);
    EXPECT_EQ(listing.Find(L"Dir").Cell(ColumnName), L"Dir");
    // Find compares case exactly: there is "dir\y" and "Dir", but no "DIR\y" and no "dir".
    // "dir\sub" and "many0" occur only as the folder part of other paths, and that alone gives
    // them no record.
    for (const wchar_t* unknown : {L"DIR\\y", L"dir", L"", L"dir\\sub", L"many0"}) {
        EXPECT_EQ(&listing.Find(unknown), &EmptyEntryRecord()) << unknown;
    }
    // Position 9 is "\r", whose folder part is empty, so it belongs to the root. Position 7,
    // "c:s", names a stream and is left out. Both records of the path "a" are listed, although
    // Find gives only the first.
    EXPECT_EQ(children(L""), (std::vector<uint32_t>{0, 2, 4, 5, 9}));
    // A folder is looked up without regard to case, unlike a path in Find: "Dir\x" and "dir\y" are
    // both children of "DIR". The stream "dir\z:s" is left out again.
    EXPECT_EQ(children(L"DIR"), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(children(L"dir\\SUB"), (std::vector<uint32_t>{6}));
    EXPECT_EQ(children(L"dir\\sub\\w"), (std::vector<uint32_t>{}));
    EXPECT_EQ(children(L"many9"), (std::vector<uint32_t>{}));
    for (uint32_t index = 0; index < kMany; ++index) {
        const uint32_t record = static_cast<uint32_t>(paths.size()) + index;
        ASSERT_EQ(listing.Find(Format(L"many%u\\%u", index % 7, index)).crc, record);
    }
    const auto many = children(L"MANY3");
    // Of the 5000 numbers those that leave 3 when divided by 7 are 3, 10 and so on up to 4994,
    // which makes 714. The first is number 3, behind the ten paths added before.
    ASSERT_EQ(many.size(), 714u);
    EXPECT_TRUE(std::ranges::is_sorted(many));
    EXPECT_EQ(many.front(), paths.size() + 3);
}

TEST(FolderViewFallback, ChoosesItemsFromTheList) {
    // The position in the vector is the item's number in the list. Bits other than LVIS_SELECTED,
    // here 0x1000 on item 3, must not keep an item from counting as selected.
    const std::vector<UINT> states = {0, LVIS_SELECTED, 0, LVIS_SELECTED | 0x1000, 0};
    EXPECT_EQ(ChooseViewItems(SVGIO_SELECTION, states), (std::vector<int>{1, 3}));
    // All items, but the selected ones 1 and 3 come first and the others follow in their order.
    // The flag for the view's order turns this off.
    EXPECT_EQ(ChooseViewItems(SVGIO_ALLVIEW, states), (std::vector<int>{1, 3, 0, 2, 4}));
    EXPECT_EQ(ChooseViewItems(SVGIO_ALLVIEW | SVGIO_FLAG_VIEWORDER, states),
              (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ChooseViewItems(3, states), (std::vector<int>{3}));
    // Checked items, the selected ones first unless the view's order is asked for.
    const std::vector<UINT> checked = {0x1000, LVIS_SELECTED, 0x2000, LVIS_SELECTED | 0x1000};
    // Items 0, 2 and 3 have 0x1000 or 0x2000 set, and either counts. Item 1 is selected but has
    // neither, so it is left out; item 3 is selected as well and moves to the front.
    EXPECT_EQ(ChooseViewItems(3, checked), (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(ChooseViewItems(3 | SVGIO_FLAG_VIEWORDER, checked), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(ChooseViewItems(SVGIO_BACKGROUND, states), (std::vector<int>{}));
}

// A listing as the cache file holds it, with its archive.
class CacheFile : public ScratchTest {
protected:
    // The members below are already made when this body runs. It writes an archive of 7 bytes,
    // fills and indexes a listing of a folder and a file in it, and saves that, so each test
    // starts with a good cache file.
    CacheFile() {
        PutFile(archive_, "archive");
        listing_.canRename = true;
        for (const wchar_t* path : {L"dir", L"dir\\名前.txt"}) {
            EntryRecord& record = listing_.records.emplace_back();
            record.attributes = std::wstring(path) == L"dir" ? 0x10 : 0x20;
            record.originalSize = 1234;
            SetCells(listing_, record, GetFileName(path), L"m", path);
        }
        listing_.BuildIndex();
        // The stamp must be taken after the archive is written and before the listing is saved,
        // since the file is valid only for the archive with this stamp.
        stamp_ = ArchiveStamp::OfFile(archive_);
        // Puts the time of the cache file clearly after that of the archive, rather than within
        // the same tick of the clock.
        Sleep(20);
        SaveCacheFile(file_, stamp_, listing_);
    }

    void Patch(size_t offset, std::string_view bytes) {
        // Replaces as many bytes as it puts in, so the file keeps its size and a refused load
        // comes from the content. The range must lie inside the file, or the content would grow.
        std::string content = GetFile(file_);
        content.replace(offset, bytes.size(), bytes);
        PutFile(file_, content);
    }

    // Declared before the file's name, which is derived from it; members are made in the order of
    // their declaration.
    const std::wstring archive_ = Path(L"Arc.lst");
    const std::wstring file_ = ListingCacheFileName(archive_);
    Listing listing_;
    ArchiveStamp stamp_;
};

TEST_F(CacheFile, HoldsTheRecordsByteForByteAndReadsThemBack) {
    const std::string bytes = GetFile(file_);
    // 1060 bytes of header and 3440 for each record, without compression or padding. The tests
    // below rely on these numbers for their offsets.
    ASSERT_EQ(bytes.size(), kListingHeaderSize + 2 * kListingRecordSize);
    EXPECT_EQ(bytes.substr(0, archive_.size()), ToMultiByte(archive_).value());
    EXPECT_EQ(bytes[1032], 5);
    EXPECT_EQ(bytes[1044], 1);
    EXPECT_EQ(bytes[1056], 2);
    // The second record, after the header and the whole first record. Its path has a folder part,
    // which the first one's does not.
    const std::string_view second = std::string_view(bytes).substr(1060 + 3440);
    // A cell starts with a 32-bit form, always 2 here, and its text follows. The name takes 8
    // bytes in the Japanese code page, two for each of its first two characters, and the zero
    // makes 9.
    EXPECT_EQ(second.substr(0, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(second.substr(4, 9), ToMultiByte(L"名前.txt").value() + '\0');
    EXPECT_EQ(second.substr(2376, 13),
              std::string("dir\\") + ToMultiByte(L"名前.txt").value() + '\0');
    uint32_t parentHash;
    // Copied and not read through a cast pointer, because the bytes in the string need not be
    // aligned for a 32-bit number.
    std::memcpy(&parentHash, second.data() + 3436, 4);
    EXPECT_EQ(parentHash, HashPath("dir"));

    const auto read = LoadCacheFile(file_, stamp_);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->canRename);
    EXPECT_FALSE(read->canRemove);
    EXPECT_EQ(read->Find(L"dir\\名前.txt").Cell(ColumnName), L"名前.txt");
    EXPECT_EQ(read->Find(L"dir\\名前.txt").Cell(ColumnOriginalSize), L"1,234");
    ASSERT_EQ(read->Children(L"DIR").size(), 1u);
    // The lookup of the path keeps to the exact case although Children above found the folder as
    // "DIR". The answer is the empty record, whose path is empty.
    EXPECT_EQ(read->Find(L"DIR\\名前.txt").Path(), L"");
}

// Every field where the file format puts it, written by hand and read by hand.
TEST_F(CacheFile, PinsEveryFieldByItsOffset) {
    Listing listing;
    listing.canRename = true;
    listing.canCompress = true;
    EntryRecord& record = listing.records.emplace_back();
    // The four bytes of this number differ, as do those of the compressed size, so bytes stored in
    // the wrong order or at a shifted offset show up in the checks.
    record.originalSize = 0x01020304;
    record.compressedTime = 45000.25;
    record.compressedSize = 0x0A0B0C0D;
    record.ratio = 0.5f;
    record.attributes = 0x21;
    record.crc = 0xDEADBEEF;
    const auto cells = FormatCells(record, L"名前.txt", L"deflate");
    SetCells(listing, record, L"名前.txt", L"deflate", L"dir\\名前.txt");
    listing.BuildIndex();
    SaveCacheFile(file_, stamp_, listing);

    const std::string bytes = GetFile(file_);
    ASSERT_EQ(bytes.size(), 1060u + 3440u);
    // The value passed in only gives the type to read and is then overwritten. Copying is needed
    // because some fields, such as the 64-bit time at 1036, are not aligned.
    const auto at = [&](size_t offset, auto value) {
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    };
    const std::string path = ToMultiByte(archive_).value();
    // The rest of the path field is compared as well: it has to be filled with zeros, not with
    // whatever memory held before.
    EXPECT_EQ(bytes.substr(0, 1024), path + std::string(1024 - path.size(), '\0'));
    EXPECT_EQ(at(1024, uint64_t{}), 7u) << "the archive's size";
    EXPECT_EQ(at(1032, uint32_t{}), 5u) << "the version";
    EXPECT_EQ(at(1036, uint64_t{}), stamp_.lastWriteTime);
    EXPECT_EQ(at(1044, uint32_t{}), 1u);
    EXPECT_EQ(at(1048, uint32_t{}), 0u);
    EXPECT_EQ(at(1052, uint32_t{}), 1u);
    EXPECT_EQ(at(1056, uint32_t{}), 1u) << "the records";
    constexpr size_t kRecord = 1060;
    // Nine cells of 264 bytes, 4 for the form and 260 for the text, end at 2376, where the path
    // begins. Its 1024 bytes lead to the numbers at 3400.
    for (size_t column = 0; column < kColumnCount; ++column) {
        const size_t cell = kRecord + column * 264;
        EXPECT_EQ(at(cell, uint32_t{}), 2u) << column;
        const std::string text = ToMultiByte(cells.Cell(column)).value();
        EXPECT_EQ(bytes.substr(cell + 4, text.size() + 1), text + '\0') << column;
    }
    const std::string entry = "dir\\" + ToMultiByte(L"名前.txt").value();
    EXPECT_EQ(bytes.substr(kRecord + 2376, entry.size() + 1), entry + '\0');
    EXPECT_EQ(at(kRecord + 3400, uint32_t{}), 0x01020304u);
    EXPECT_EQ(at(kRecord + 3404, double{}), 45000.25);
    EXPECT_EQ(at(kRecord + 3412, int32_t{}), 0);
    EXPECT_EQ(at(kRecord + 3416, uint32_t{}), 0x0A0B0C0Du);
    EXPECT_EQ(at(kRecord + 3420, float{}), 0.5f);
    EXPECT_EQ(at(kRecord + 3424, uint32_t{}), 0x21u);
    EXPECT_EQ(at(kRecord + 3428, uint32_t{}), 0xDEADBEEFu);
    // The last two fields are hashes of the path's bytes in the Japanese code page and of its
    // folder part. They end the record at 3440.
    EXPECT_EQ(at(kRecord + 3432, uint32_t{}), HashPath(entry));
    EXPECT_EQ(at(kRecord + 3436, uint32_t{}), HashPath("dir"));

    // Values put in by hand are read from the same places.
    const auto number = [](auto value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    // The three flags follow each other as 32-bit numbers. The pattern 0, 1, 0 is the opposite of
    // the saved 1, 0, 1, so a flag read from a neighbour's place gives the wrong answer.
    Patch(1044, number(uint32_t{0}) + number(uint32_t{1}) + number(uint32_t{0}));
    // The zero goes in with the text and ends it there, so that bytes of the former text behind it
    // are not read. The form in front of the cell stays as it was.
    Patch(kRecord + 4, std::string("other.bin\0", 10));
    Patch(kRecord + 2376, std::string("sub\\other.bin\0", 14));
    // These 32 bytes run from 3400 up to 3432 and stop before the two hashes, which still belong
    // to the former path.
    Patch(kRecord + 3400, number(uint32_t{77}) + number(36526.5) + number(int32_t{0}) +
                              number(uint32_t{66}) + number(0.25f) + number(uint32_t{0x10}) +
                              number(uint32_t{0x12345678}));
    const auto read = LoadCacheFile(file_, stamp_);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->canRename);
    EXPECT_TRUE(read->canRemove);
    EXPECT_FALSE(read->canCompress);
    ASSERT_EQ(read->records.size(), 1u);
    const EntryRecord& back = read->records[0];
    EXPECT_EQ(back.Path(), L"sub\\other.bin");
    EXPECT_EQ(back.Cell(ColumnName), L"other.bin");
    // The method was not patched and comes back unchanged, and no cell is patched for the new
    // sizes: the texts and the numbers are stored side by side.
    EXPECT_EQ(back.Cell(ColumnMethod), L"deflate");
    EXPECT_EQ(back.originalSize, 77u);
    EXPECT_EQ(back.compressedTime, 36526.5);
    EXPECT_EQ(back.compressedSize, 66u);
    EXPECT_EQ(back.ratio, 0.25f);
    EXPECT_EQ(back.attributes, 0x10u);
    EXPECT_EQ(back.crc, 0x12345678u);
    // The patched path is found under "sub" although the stored hashes are those of "dir": the
    // loaded listing is indexed by its paths.
    EXPECT_EQ(read->Children(L"sub").size(), 1u);
}

TEST_F(CacheFile, ABadFileIsOnlyAMiss) {
    const std::string good = GetFile(file_);
    const auto number = [](uint32_t value) {
        return std::string(reinterpret_cast<char*>(&value), 4);
    };
    // Each patch spoils one thing in an otherwise good file. The large count times 3440 does not
    // fit in 32 bits, so a check of the size in 32-bit arithmetic could be passed by mistake. The
    // two long texts fill their fields completely and leave no room for a zero.
    const std::pair<size_t, std::string> patches[] = {
        {1024, "\x01"},     // size
        {1032, number(4)},  // version
        {1036, "\x01"},     // last-write time
        {0, "c"},           // the path, in another case
        {1056, number(3)},  // more records than the file holds
        {1056, number(0x7FFFFFFF)},
        {1060, number(0)},                  // a cell of another form
        {1060 + 4, std::string(260, 'x')},  // a text without its zero
        {1060 + 2376, std::string(1024, 'x')},
    };
    for (const auto& [offset, bytes] : patches) {
        Patch(offset, bytes);
        EXPECT_FALSE(LoadCacheFile(file_, stamp_)) << offset;
        // Puts the good file back, so that the next patch is tested alone and not on top of this
        // one.
        PutFile(file_, good);
    }
    // One byte short: the size has to match the number of records exactly, or the last record
    // would be read past the end.
    PutFile(file_, good.substr(0, good.size() - 1));
    EXPECT_FALSE(LoadCacheFile(file_, stamp_));

    // Written before the archive changed.
    PutFile(file_, good);
    Sleep(20);
    // The content is the same, so the archive keeps its size and only the time can tell that it
    // was written again.
    PutFile(archive_, "archive");
    EXPECT_FALSE(LoadCacheFile(file_, ArchiveStamp::OfFile(archive_)));
}

TEST_F(CacheFile, AListingThatTheFormatCannotHoldThrows) {
    // Whether each text fits: a cell holds 128 bytes, the path 1023, each with its zero.
    const std::tuple<std::wstring, std::wstring, bool> entries[] = {
        {std::wstring(129, L'x'), L"a", false},
        {L"한", L"a", false},
        {L"a", std::wstring(1024, L'd'), false},
        {L"a", std::wstring(1023, L'd'), true},
        {L"名", std::wstring(1021, L'd') + L"\\名", false},
        {std::wstring(128, L'x'), L"a", true},
    };
    // The limits count bytes of the Japanese code page, not characters. 1021 letters, a separator
    // and a character of two bytes make 1024 bytes although they are only 1023 characters. A
    // character that the code page lacks is refused too, instead of being replaced.
    for (const auto& [name, path, fits] : entries) {
        Listing listing;
        SetCells(listing, listing.records.emplace_back(), name, L"", path);
        if (fits) {
            EXPECT_NO_THROW(SaveCacheFile(file_, stamp_, listing)) << path.size();
        } else {
            EXPECT_ANY_THROW(SaveCacheFile(file_, stamp_, listing)) << path.size();
        }
    }
    // The longest path that the field holds, with its zero.
    Listing listing;
    // 1014 letters, a separator and the name's 8 bytes make 1023, and the zero fills the field.
    const std::wstring longest = std::wstring(1014, L'd') + L"\\名前.txt";
    SetCells(listing, listing.records.emplace_back(), L"名前.txt", L"", longest);
    // Saved without BuildIndex: writing needs only the records. The lookup below uses the listing
    // that was loaded.
    SaveCacheFile(file_, stamp_, listing);
    const auto read = LoadCacheFile(file_, stamp_);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Find(longest).Cell(ColumnName), L"名前.txt");
}

TEST_F(CacheFile, ASaveOnAnotherDayPurgesTheOthers) {
    const std::wstring folder = JoinPath(GetTempFolder(), kListingCacheFolder);
    // Leaves a folder such as another day's save would have made, and a loose file beside it. The
    // next save must remove both.
    PutFile(JoinPath(folder, L"001\\old.fic"), "old");
    PutFile(JoinPath(folder, L"stray.txt"), "stray");
    SaveCacheFile(file_, stamp_, listing_);
    Texts names;
    for (const FolderEntry& entry : ListFolder(folder)) names.push_back(entry.name);
    // What remains is the one subfolder that holds the file. Its name is cut out of the full path,
    // where the added 1 skips the separator.
    EXPECT_EQ(names, Texts{RemoveFileSpec(file_).substr(folder.size() + 1)});
}

// The archive folder, registered with the listing plug-in.
class ArchiveFolder : public InstalledTest {
protected:
    ArchiveFolder() : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Listing.qbp")}) {}

    // One entry a line: path, original size, compressed size, attributes and CRC in hexadecimal,
    // method, date. Fields at the end may be missing. "dir" and "dir\sub" have no line of their
    // own and are known only from the paths in them, whereas "dir2" is a line with the attribute
    // 10.
    static constexpr char kSample[] =
        "dir\\sub\\deep.txt\t5\n"
        "dir\\名前.txt\t3000000000\t1500000000\t21\t1A2B\tdeflate\t2024-01-02 03:04:05\n"
        "b.exe\t10\t8\n"
        "x.EXE\n"
        "a.txt\t100\t45\t1\n"
        "dir2\t0\t0\t10\n";

    // Asks the shell itself for the absolute list of a file, which must exist already. Folders are
    // initialized with such a list, not with one from PathToPidl.
    static IdList PidlOf(const std::wstring& path) {
        IdList list;
        Check(SHParseDisplayName(path.c_str(), nullptr, list.put(), 0, nullptr));
        return list;
    }

    ComPtr<IShellFolder2> OpenFolder(const std::wstring& archive) {
        return OpenFolder(PidlOf(archive).get());
    }

    // Follows the shell's own order: the object is created empty and learns its archive through
    // IPersistFolder before anything else is asked of it.
    ComPtr<IShellFolder2> OpenFolder(LPCITEMIDLIST archive) {
        const auto folder = CreateInstance<IShellFolder2>(CLSID_CompressedFolder);
        Check(Query<IPersistFolder>(folder)->Initialize(archive));
        return folder;
    }

    // The path may have several names, as "dir\sub" does, and is then bound in one step.
    ComPtr<IShellFolder2> Bind(IShellFolder& folder, const std::wstring& path) {
        ComPtr<IShellFolder2> child;
        Check(folder.BindToObject(PathToPidl(path).get(), nullptr, IID_PPV_ARGS(child.put())));
        return child;
    }

    // Reads the whole enumeration one list at a time, in the order that the folder gives, so tests
    // can check that order as well. An item that is no path of ours makes value() throw.
    static Texts Names(IShellFolder& folder, SHCONTF flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS) {
        ComPtr<IEnumIDList> enumerator;
        Check(folder.EnumObjects(nullptr, flags, enumerator.put()));
        Texts names;
        for (IdList list; enumerator->Next(1, list.put(), nullptr) == S_OK;) {
            names.push_back(PidlToPath(list.get()).value());
        }
        return names;
    }

    // StrRetToStrW frees a wide text in the STRRET as it converts it, so a result can be read
    // through this function once only.
    static std::wstring Text(STRRET& text) {
        TaskString out;
        Check(StrRetToStrW(&text, nullptr, out.put()));
        return out.get();
    }

    // An empty name passes a null list, which asks for the title of the column instead of a cell.
    // The temporary list lives until the call is over.
    static std::wstring Cell(IShellFolder2& folder, const std::wstring& item, UINT column) {
        SHELLDETAILS details = {};
        Check(
            folder.GetDetailsOf(item.empty() ? nullptr : PathToPidl(item).get(), column, &details));
        return Text(details.str);
    }

    // The owners are kept in a vector of their own because the call needs an array of bare
    // pointers, and the lists must live until it returns. No names at all ask about the folder
    // itself.
    static SFGAOF Attributes(IShellFolder& folder, const Texts& items) {
        std::vector<IdList> owned;
        std::vector<LPCITEMIDLIST> lists;
        for (const std::wstring& item : items) {
            owned.push_back(PathToPidl(item));
            lists.push_back(owned.back().get());
        }
        // Only this bit is asked for, yet the tests compare the whole answer: the folder returns
        // the other attributes that it knows as well.
        SFGAOF attributes = SFGAO_FOLDER;
        Check(folder.GetAttributesOf(lists.size(), lists.data(), &attributes));
        return attributes;
    }

    static HRESULT Compare(IShellFolder& folder, LPARAM column, const std::wstring& first,
                           const std::wstring& second) {
        return folder.CompareIDs(column, PathToPidl(first).get(), PathToPidl(second).get());
    }

    // The plug-in leaves a line in the log beside the archive for each time it lists it. An
    // unchanged count therefore shows that memory or the cache file answered; without a log it was
    // never asked.
    int Enumerations(const std::wstring& archive) {
        const std::wstring log = archive + L".log";
        if (!PathExists(log)) return 0;
        const std::string text = GetFile(log);
        return std::count(text.begin(), text.end(), '\n');
    }

    // As another program would: while a reader holds the archive, writing fails and is tried again.
    void Write(const std::wstring& archive, std::string_view content) {
        // Moves the clock on, so that the archive's last-write time differs from that of the
        // previous write.
        Sleep(20);
        ASSERT_TRUE(WaitUntil([&] {
            File file = File::Create(archive);
            return file && SUCCEEDED(Try([&] { file.Write(content); }));
        }));
    }

    // Until every cache file is written: the writer holds the module, so it answers S_OK only
    // afterwards, once the test has let go of its objects too.
    void AwaitCacheWrites() {
        // Callers leave the scope of their folders before they call this. An object that is still
        // held keeps the module in use, and the wait would run out.
        ASSERT_TRUE(WaitUntil([&] { return CallExport("DllCanUnloadNow") == S_OK; }));
    }

    // Gives the archive back the last-write time that it had, as a file system whose times are
    // coarse would show it after a change.
    static void KeepLastWriteTime(const std::wstring& archive, uint64_t time) {
        const Handle file(CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        // A FILETIME is the same 64 bits with the low half first. The two null arguments below
        // leave the times of creation and access alone.
        const auto written = std::bit_cast<FILETIME>(time);
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
    }

    // The first character ends in the byte of a backslash in the Japanese code page, so a path
    // that is split byte by byte breaks here. The space tests quoting.
    const std::wstring archive_ = Path(L"表 a.lst");
};

TEST_F(ArchiveFolder, ListsTheChildrenOfEachFolderWithTheirColumnsInBothCodePages) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    // In the order of the archive's lines. "dir" comes first because the first line lies in it,
    // and shows once although two lines do.
    EXPECT_EQ(Names(*root), (Texts{L"dir", L"b.exe", L"x.EXE", L"a.txt", L"dir2"}));
    EXPECT_EQ(Names(*root, SHCONTF_FOLDERS), (Texts{L"dir", L"dir2"}));
    EXPECT_EQ(Names(*root, SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
              (Texts{L"b.exe", L"x.EXE", L"a.txt"}));

    const auto dir = Bind(*root, L"dir");
    // "sub" comes from the path of the file in it, and that file is not listed here, since only
    // direct children are.
    EXPECT_EQ(Names(*dir), (Texts{L"sub", L"名前.txt"}));
    EXPECT_EQ(Names(*Bind(*root, L"dir\\sub")), Texts{L"deep.txt"});
    EXPECT_EQ(Names(*Bind(*dir, L"sub")), Texts{L"deep.txt"});

    const Texts cells = {L"名前.txt",
                         L"3,000,000,000",
                         Cell(*dir, L"名前.txt", ColumnType),
                         L"2024/01/02 03:04:05",
                         L"1,500,000,000",
                         L"50%",
                         L"deflate",
                         L"Ra",
                         L"00001A2B"};
    for (UINT column = 0; column < kColumnCount; ++column) {
        EXPECT_EQ(Cell(*dir, L"名前.txt", column), cells[column]) << column;
    }
    EXPECT_FALSE(cells[ColumnType].empty());
    // A folder known only from the paths in it gets a record with a method and an attribute text
    // of its own, just as an entry with a line has.
    EXPECT_EQ(Cell(*root, L"dir", ColumnMethod), L"folder");
    EXPECT_EQ(Cell(*root, L"dir", ColumnAttributes), L"D");

    SHELLDETAILS title = {};
    ASSERT_EQ(root->GetDetailsOf(nullptr, ColumnName, &title), S_OK);
    EXPECT_EQ(Text(title.str), L"名前");
    EXPECT_EQ(title.fmt, LVCFMT_LEFT);
    EXPECT_EQ(title.cxChar, 24);
    EXPECT_EQ(Cell(*root, L"", ColumnRatio), L"圧縮率");
    // The nine columns are numbered from 0, so 9 is the first that does not exist. The shell finds
    // the end of the columns by this failure.
    EXPECT_EQ(root->GetDetailsOf(nullptr, 9, &title), E_FAIL);

    // An entry that is not there, and an item ID of somebody else's, are unknown entries.
    EXPECT_EQ(Cell(*root, L"DIR", ColumnName), L"");
    SHELLDETAILS details = {};
    ASSERT_EQ(root->GetDetailsOf(RawList(std::string("\x07\x00xyz\x00\x00", 7)).get(),
                                 ColumnOriginalSize, &details),
              S_OK);
    EXPECT_EQ(Text(details.str), L"");
}

TEST_F(ArchiveFolder, NamesItsItemsAndItselfInBothCodePages) {
    PutFile(archive_, kSample);
    // The shell's list of the file, which the folder keeps as it is.
    const IdList archiveList = PidlOf(archive_);
    // The root folder is a temporary and is released at once, so the subfolder has to keep what it
    // needs of the archive itself.
    const auto dir = Bind(*OpenFolder(archiveList.get()), L"dir");
    STRRET name;
    ASSERT_EQ(dir->GetDisplayNameOf(PathToPidl(L"名前.txt").get(), SHGDN_NORMAL, &name), S_OK);
    EXPECT_EQ(Text(name), L"名前.txt");
    ASSERT_EQ(dir->GetDisplayNameOf(PathToPidl(L"sub\\deep.txt").get(), SHGDN_FORADDRESSBAR, &name),
              S_OK);
    // The address bar gets the whole path from the archive down. With SHGDN_INFOLDER added, the
    // same flag gives the last name only.
    EXPECT_EQ(Text(name), archive_ + L"\\dir\\sub\\deep.txt");
    ASSERT_EQ(dir->GetDisplayNameOf(PathToPidl(L"sub").get(), SHGDN_FORADDRESSBAR | SHGDN_INFOLDER,
                                    &name),
              S_OK);
    EXPECT_EQ(Text(name), L"sub");

    IdList current;
    ASSERT_EQ(Query<IPersistFolder2>(Bind(*dir, L"sub"))->GetCurFolder(current.put()), S_OK);
    // The subfolder's absolute list is the shell's list of the archive, byte for byte, with one
    // item for each step below it.
    EXPECT_EQ(Items(current.get()), Items(archiveList.get()) + Item(L"dir") + Item(L"sub"));

    PERSIST_FOLDER_TARGET_INFO target = {};
    ASSERT_EQ(Query<IPersistFolder3>(dir)->GetFolderTargetInfo(&target), S_OK);
    // The list in the answer is allocated for the caller; the owner frees it also when a check
    // fails.
    const IdList targetList(target.pidlTargetFolder);
    EXPECT_EQ(std::wstring(target.szTargetParsingName), archive_ + L"\\dir");
    EXPECT_EQ(target.dwAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(target.csidl, -1);

    const IdList entry = PathToPidl(L"名前.txt");
    SHCOLUMNID key = {kStorageProperties, PID_STG_SIZE};
    Variant value;
    ASSERT_EQ(dir->GetDetailsEx(entry.get(), &key, value.put()), S_OK);
    // The size is given as the text of its cell, with its separators, and not as a number.
    EXPECT_EQ(AsString(value), L"3,000,000,000");
    key = {kShellDetailsProperties, PID_FINDDATA};
    ASSERT_EQ(dir->GetDetailsEx(entry.get(), &key, value.put()), S_OK);
    ASSERT_EQ(value.vt, VT_ARRAY | VT_UI1);
    // The array holds a whole WIN32_FIND_DATAW, 592 bytes. The size must match before the bytes
    // are copied into the structure below.
    ASSERT_EQ(value.parray->rgsabound[0].cElements, 592u);
    WIN32_FIND_DATAW found;
    std::memcpy(&found, value.parray->pvData, sizeof found);
    EXPECT_EQ(std::wstring(found.cFileName), L"名前.txt");
    EXPECT_EQ(found.nFileSizeLow, 3'000'000'000u);
    EXPECT_EQ(found.dwFileAttributes, 0x21u);
    key = {kStorageProperties, 99};
    EXPECT_EQ(dir->GetDetailsEx(entry.get(), &key, value.put()), E_NOTIMPL);

    CLSID clsid;
    ASSERT_EQ(Query<IPersist>(dir)->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CompressedFolder);

    IdList parsed;
    ULONG eaten = 0, attributes = 0;
    ASSERT_EQ(dir->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(L"sub/deep.txt"), &eaten,
                                    parsed.put(), &attributes),
              S_OK);
    EXPECT_EQ(PidlToPath(parsed.get()), L"sub\\deep.txt");
    // All 12 characters of "sub/deep.txt" are used. The slash is accepted as a separator and comes
    // back as a backslash.
    EXPECT_EQ(eaten, 12u);
    EXPECT_EQ(attributes,
              SFGAO_CANCOPY | SFGAO_CANRENAME | SFGAO_CANMOVE | SFGAO_CANDELETE | SFGAO_DROPTARGET);
}

// Entries whose last name is dots or nothing name a folder that is shown already, or none: a child
// of that name would lead back up, and a search down the folders would never end.
TEST_F(ArchiveFolder, NoChildNamesTheFolderItselfOrItsParent) {
    // The first three lines end in "..", "." and an empty name, which must not show as children of
    // "up". The last lies under "up\..", and is not shown at the root either.
    PutFile(archive_,
            "up\\..\t0\t0\t10\nup\\.\t0\t0\t10\nup\\\t1\nup\\a.txt\t1\n"
            "up\\..\\b.txt\t1\n");
    const auto root = OpenFolder(archive_);
    Texts walked;
    // A std::function, so that the walk can call itself. It binds each child and goes down where
    // that succeeds; a file does not bind, which ends that branch.
    const std::function<void(IShellFolder&, const std::wstring&, int)> walk =
        [&](IShellFolder& folder, const std::wstring& prefix, int depth) {
            // The real tree is two levels deep. The limit turns a folder that leads back up into a
            // failed test instead of a walk without end.
            ASSERT_LT(depth, 4) << "the folders lead back up";
            ComPtr<IEnumIDList> enumerator;
            ASSERT_EQ(
                folder.EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, enumerator.put()),
                S_OK);
            for (IdList child; enumerator->Next(1, child.put(), nullptr) == S_OK;) {
                const std::wstring path = prefix + PidlToPath(child.get()).value();
                walked.push_back(path);
                ComPtr<IShellFolder> inner;
                if (SUCCEEDED(
                        folder.BindToObject(child.get(), nullptr, IID_PPV_ARGS(inner.put())))) {
                    walk(*inner, path + L"\\", depth + 1);
                }
            }
        };
    walk(*root, L"", 0);
    std::ranges::sort(walked);
    EXPECT_EQ(walked, (Texts{L"up", L"up\\a.txt"}));

    // Nor does a list of such names bind, or come out of a parsed name.
    ComPtr<IShellFolder> bound;
    EXPECT_EQ(root->BindToObject(PathToPidl(L"up\\..").get(), nullptr, IID_PPV_ARGS(bound.put())),
              E_INVALIDARG);
    EXPECT_EQ(root->BindToObject(PathToPidl(L"").get(), nullptr, IID_PPV_ARGS(bound.put())),
              E_INVALIDARG);
    EXPECT_FALSE(bound);
    IdList parsed;
    ULONG eaten = 0;
    ASSERT_EQ(
        root->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(L"up\\..\\up\\.\\a.txt"),
                               &eaten, parsed.put(), nullptr),
        S_OK);
    EXPECT_EQ(Items(parsed.get()), Item(L"up") + Item(L"a.txt"));
    // The count is that of the resolved path "up\a.txt", 8 characters, and not of the 16 that were
    // passed in.
    EXPECT_EQ(eaten, 8u);
}

TEST_F(ArchiveFolder, EveryFormatClassIsServedByTheFolder) {
    const auto getClassObject =
        FindExport<HRESULT WINAPI(REFCLSID, REFIID, void**)>(Module(), "DllGetClassObject");
    // Agrees with the registered class in the first ten bytes and differs in the rest, yet gets
    // the same folder, which reports its usual class. The class further down differs earlier, in
    // its third field, and is refused.
    const CLSID zipFolder = {0x17AD9C98, 0xED47, 0x407B, {0xBE, 0x36, 0x7A, 0x69, 0x70, 0, 0, 0}};
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(zipFolder, IID_PPV_ARGS(factory.put())), S_OK);
    ComPtr<IPersistFolder> folder;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(folder.put())), S_OK);
    CLSID clsid;
    ASSERT_EQ(folder->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CompressedFolder);
    const CLSID other = {0x17AD9C98, 0xED47, 0x407C, {}};
    const auto attributes = RegistryKey::ClassesRoot()
                                .Open(L"CLSID\\{17AD9C98-ED47-407B-BE36-9BD544784B05}\\ShellFolder")
                                .GetValue(L"Attributes");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->bytes, std::string("\x23\x01\x00\xA0", 4));
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE)
                  .Open(L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved")
                  .GetString(L"{17AD9C98-ED47-407B-BE36-9BD544784B05}"),
              L"圧縮フォルダ");
    EXPECT_EQ(getClassObject(other, IID_PPV_ARGS(factory.put())), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ArchiveFolder, AttributesFollowWhatTheArchiveSupports) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    // The first constant is what a folder always has here, a drop target included; the second is
    // copying, moving, renaming and deleting, which need an archive that can be changed, except
    // for copying.
    constexpr SFGAOF kFolder = 0xA0000100, kChanges = 0x33;
    EXPECT_EQ(Attributes(*root, {}), kFolder | kChanges | SFGAO_DROPTARGET);

    const std::wstring readOnly = Path(L"readonly.lst");
    PutFile(readOnly, kSample);
    const auto fixed = OpenFolder(readOnly);
    EXPECT_EQ(Attributes(*fixed, {}), kFolder | SFGAO_CANCOPY);
    EXPECT_EQ(Attributes(*fixed, {L"dir"}), kFolder | SFGAO_CANCOPY);
    // In an archive that cannot be changed a program still takes files dropped on it. The
    // extension is compared in its exact case, so "x.EXE" does not.
    EXPECT_EQ(Attributes(*fixed, {L"b.exe"}), SFGAO_DROPTARGET | SFGAO_CANCOPY);
    EXPECT_EQ(Attributes(*fixed, {L"x.EXE"}), SFGAO_CANCOPY);
    // Several items have only what all of them share: "dir" loses its folder bits beside "b.exe",
    // while both are drop targets.
    EXPECT_EQ(Attributes(*fixed, {L"dir", L"b.exe"}), SFGAO_DROPTARGET | SFGAO_CANCOPY);
    EXPECT_EQ(Attributes(*fixed, {L"missing"}), SFGAO_CANCOPY);
    // An empty list, and one that comes back to where it starts, name the folder itself.
    EXPECT_EQ(Attributes(*fixed, {L""}), kFolder | SFGAO_CANCOPY);
    EXPECT_EQ(Attributes(*fixed, {L"b.exe\\.."}), kFolder | SFGAO_CANCOPY);
    EXPECT_EQ(Attributes(*fixed, {L"b.exe\\."}), SFGAO_DROPTARGET | SFGAO_CANCOPY);
}

TEST_F(ArchiveFolder, ACountWithoutItsListsGetsNoObject) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    const IdList item = PathToPidl(L"a.txt");
    // The count says two, but the second list is null. A folder that looks only at the first would
    // miss it.
    LPCITEMIDLIST withHole[] = {item.get(), nullptr};
    for (const IID& iid :
         {IID_IContextMenu, IID_IDataObject, IID_IDropTarget, IID_IExtractIconW, IID_IQueryInfo}) {
        for (LPCITEMIDLIST* lists : {static_cast<LPCITEMIDLIST*>(nullptr), withHole}) {
            // Starts as something other than null, to show that a failing call clears the result;
            // a caller might otherwise release a pointer that was never set.
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(root->GetUIObjectOf(nullptr, 2, lists, iid, nullptr, &object), E_INVALIDARG);
            EXPECT_EQ(object, nullptr);
        }
    }
}

TEST_F(ArchiveFolder, SortsFoldersFirstAndThenByTheColumnInBothCodePages) {
    PutFile(archive_,
            "a\t0\nbig\t4294967295\nc\t0\t0\t10\nD\t7\n\xE3\x81\x82\t1\n"
            "\xED\x95\x9C\t1\n\xEA\xB0\x80\t1\n");
    const auto root = OpenFolder(archive_);
    // 4294967295 against 0: the sizes have to be compared as unsigned numbers, for a signed
    // difference would be -1 and turn the order around.
    EXPECT_EQ(Compare(*root, ColumnOriginalSize, L"big", L"a"), 1);
    // The answer is in the low 16 bits of the HRESULT, where -1 reads as 0xFFFF. The value is
    // still a success code.
    EXPECT_EQ(Compare(*root, ColumnOriginalSize, L"a", L"big"), 0xFFFF);
    // Flags may stand above the low 16 bits; only the low part names the column.
    EXPECT_EQ(Compare(*root, 0x10000 | ColumnOriginalSize, L"big", L"a"), 1);
    // "c" is a folder and comes before the file "a" whatever the names say.
    EXPECT_EQ(Compare(*root, ColumnName, L"c", L"a"), 0xFFFF);
    EXPECT_EQ(Compare(*root, ColumnName, L"a", L"c"), 1);
    // Names are ordered by their bytes, and "a" is 0x61 while "D" is 0x44, so lower case comes
    // after upper case.
    EXPECT_EQ(Compare(*root, ColumnName, L"a", L"D"), 1);
    EXPECT_EQ(Compare(*root, ColumnName, L"a", L"a"), 0);
    // In the bytes of the Japanese code page, whatever the system's is.
    EXPECT_EQ(Compare(*root, ColumnName, L"あ", L"big"), 1);
    // Both are "?" in that code page, yet two items.
    EXPECT_EQ(Compare(*root, ColumnName, L"한", L"가"), 1);
    EXPECT_EQ(Compare(*root, ColumnName, L"가", L"한"), 0xFFFF);
    EXPECT_EQ(Compare(*root, 9, L"a", L"big"), E_FAIL);
}

// Two lists compare equal only when they name one entry, in every mode; the view's shell takes two
// items that compare equal for one.
TEST_F(ArchiveFolder, ComparesEqualOnlyWhatNamesOneEntry) {
    PutFile(archive_, "p\\sub\t0\t0\t10\nq\\sub\t0\t0\t10\na\t0\nc\t0\n");
    const auto root = OpenFolder(archive_);
    // Each with the resolved path it names; the last is a list of somebody else's.
    const std::pair<IdList, std::wstring> lists[] = {
        {PathToPidl(L"p\\sub"), L"p\\sub"},
        {PathToPidl(L"q\\sub"), L"q\\sub"},
        {PathToPidl(L"p\\.\\sub"), L"p\\sub"},
        {PathToPidl(L"p"), L"p"},
        {PathToPidl(L"q\\..\\p"), L"p"},
        {PathToPidl(L"a"), L"a"},
        {PathToPidl(L"c"), L"c"},
        {PathToPidl(L"missing"), L"missing"},
        {PathToPidl(L"gone"), L"gone"},
        {PathToPidl(L"p\\missing"), L"p\\missing"},
        {PathToPidl(L"a\\.."), L""},
        {RawList(std::string("\x07\x00xyz\x00\x00", 7)), L"?"},
    };
    // The flags of the modes in the high bits, which a 32-bit LPARAM holds as a negative number.
    const LPARAM modes[] = {ColumnName,
                            ColumnOriginalSize,
                            ColumnDate,
                            static_cast<LPARAM>(SHCIDS_CANONICALONLY),
                            static_cast<LPARAM>(SHCIDS_ALLFIELDS),
                            static_cast<LPARAM>(SHCIDS_ALLFIELDS | ColumnRatio)};
    // Every list is compared with every list, itself included, in both directions. The three
    // checks together demand that equal paths give 0 and that swapping the lists swaps 1 and
    // 0xFFFF, without which a sort is not stable in its result.
    for (const LPARAM mode : modes) {
        for (const auto& [one, onePath] : lists) {
            for (const auto& [other, otherPath] : lists) {
                const HRESULT forth = root->CompareIDs(mode, one.get(), other.get());
                const HRESULT back = root->CompareIDs(mode, other.get(), one.get());
                SCOPED_TRACE(ToMultiByteLossy(onePath + L" | " + otherPath, CP_UTF8) + " " +
                             std::to_string(mode));
                EXPECT_EQ(forth == 0, onePath == otherPath);
                EXPECT_EQ(forth, onePath == otherPath ? 0 : forth == 1 ? 1 : 0xFFFF);
                EXPECT_EQ(back, forth == 0 ? 0 : forth == 1 ? 0xFFFF : 1);
            }
        }
    }
    // The folder that names them first, and a folder before what lies in it.
    EXPECT_EQ(Compare(*root, SHCIDS_CANONICALONLY, L"p\\sub", L"q\\sub"), 0xFFFF);
    EXPECT_EQ(Compare(*root, ColumnOriginalSize, L"q\\sub", L"p\\sub"), 1);
    EXPECT_EQ(Compare(*root, ColumnName, L"p", L"p\\sub"), 0xFFFF);
    // What ties under the column goes by its name.
    EXPECT_EQ(Compare(*root, ColumnOriginalSize, L"a", L"c"), 0xFFFF);
    EXPECT_EQ(Compare(*root, ColumnName, L"gone", L"missing"), 0xFFFF);
}

TEST_F(ArchiveFolder, TheListingIsSharedAndItsFileSparesThePlugin) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    Names(*root);
    Names(*Bind(*root, L"dir"));
    // The same file under a path in other letters must find the same listing, so the count below
    // stays at 1.
    const std::wstring upper = ToUpperAscii(archive_);
    Names(*OpenFolder(upper));
    EXPECT_EQ(Enumerations(archive_), 1);
    // Written after the listing, and whole once it is there.
    const std::wstring file = ListingCacheFileName(archive_);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(file); }));
    // Read as any other process may, sharing it: the writer's rename can still hold it a moment.
    EXPECT_EQ(GetFile(file).size(), kListingHeaderSize + 8 * kListingRecordSize);

    // Eight other archives push it out of the list, and its file answers, also while another
    // process reads it.
    for (int index = 0; index < 8; ++index) {
        const std::wstring other = Path(Format(L"other%d.lst", index));
        PutFile(other, "x\n");
        Names(*OpenFolder(other));
    }
    // Held open until the end of the test and without sharing for writing, so the load must ask
    // for reading only and must itself share reading.
    const File otherReader = File::OpenForReading(file, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(otherReader);
    EXPECT_EQ(Names(*OpenFolder(archive_)).size(), 5u);
    EXPECT_EQ(Enumerations(archive_), 1);
}

TEST_F(ArchiveFolder, TheListingsOfTheLastEightArchivesStayInMemory) {
    PutFile(archive_, kSample);
    Names(*OpenFolder(archive_));
    const auto openOthers = [&](int first, int count) {
        for (int index = first; index < first + count; ++index) {
            const std::wstring other = Path(Format(L"other%d.lst", index));
            PutFile(other, "x\n");
            Names(*OpenFolder(other));
        }
    };
    // Without its file, only the list in memory spares the plug-in.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(ListingCacheFileName(archive_)); }));
    // The writer has to be finished before the file is deleted, hence the wait above; otherwise
    // the file could appear afterwards and answer in place of memory.
    ASSERT_TRUE(DeleteFileW(ListingCacheFileName(archive_).c_str()));
    openOthers(0, 7);
    // Seven others and this one make eight. Opening it again also makes it the one used last, so
    // the next round needs eight more archives to push it out.
    EXPECT_EQ(Names(*OpenFolder(archive_)).size(), 5u);
    EXPECT_EQ(Enumerations(archive_), 1) << "seven archives later it is still known";
    openOthers(7, 8);
    EXPECT_EQ(Names(*OpenFolder(archive_)).size(), 5u);
    EXPECT_EQ(Enumerations(archive_), 2) << "eight archives later it is listed again";
}

TEST_F(ArchiveFolder, ReloadsAfterAnotherProgramChangedTheArchiveInBothCodePages) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    EXPECT_EQ(Names(*root).size(), 5u);
    Sleep(20);
    // Another process writes the archive, so nothing in this one is told of the change.
    Unix(L"printf 'new.txt\\t1\\n' > '" + UnixPath(archive_) + L"'", Path());
    // The folder that stays open keeps what it showed until the shell opens the archive again.
    EXPECT_EQ(Names(*root).size(), 5u);
    EXPECT_EQ(Names(*OpenFolder(archive_)), Texts{L"new.txt"});
    EXPECT_EQ(Enumerations(archive_), 2);
}

// The shell asks for every column of one item before the next: each answer is still that of the
// list's own bytes, in the folder's place and in the listing of the moment.
TEST_F(ArchiveFolder, EachCellIsOfTheItemInTheCurrentListingAndPlace) {
    PutFile(archive_, "a.txt\t1\nb.txt\t3\ndir\\a.txt\t2\n");
    const auto root = OpenFolder(archive_);
    const auto dir = Bind(*root, L"dir");
    EXPECT_EQ(Cell(*root, L"a.txt", ColumnOriginalSize), L"1");
    // Both folders have an entry "a.txt" with an equal list. The answer has to depend on the
    // folder as well as on the list.
    EXPECT_EQ(Cell(*dir, L"a.txt", ColumnOriginalSize), L"2");

    // The same list's bytes changed in place name another entry.
    const IdList list = PathToPidl(L"a.txt");
    SHELLDETAILS details = {};
    ASSERT_EQ(root->GetDetailsOf(list.get(), ColumnOriginalSize, &details), S_OK);
    EXPECT_EQ(Text(details.str), L"1");
    // Byte 2 is the low byte of the first character, behind the 16-bit size, so the list now names
    // "b.txt" at the same address. An answer remembered by the pointer alone would still be 1.
    reinterpret_cast<BYTE*>(list.get())[2] = 'b';
    ASSERT_EQ(root->GetDetailsOf(list.get(), ColumnOriginalSize, &details), S_OK);
    EXPECT_EQ(Text(details.str), L"3");
    EXPECT_EQ(Attributes(*root, {L"dir"}) & SFGAO_FOLDER, SFGAO_FOLDER);
    EXPECT_EQ(Attributes(*root, {L"b.txt"}) & SFGAO_FOLDER, 0u);

    // A folder started again at the root is asked about the root's entries.
    Check(Query<IPersistFolder>(dir)->Initialize(PidlOf(archive_).get()));
    EXPECT_EQ(Cell(*dir, L"a.txt", ColumnOriginalSize), L"1");

    // Once another program changed the archive and a window opened it again, a folder that stayed
    // open answers from the new listing.
    EXPECT_EQ(Cell(*root, L"a.txt", ColumnOriginalSize), L"1");
    Sleep(20);
    Unix(L"printf 'a.txt\\t7\\n' > '" + UnixPath(archive_) + L"'", Path());
    EXPECT_EQ(Names(*OpenFolder(archive_)), Texts{L"a.txt"});
    EXPECT_EQ(Cell(*root, L"a.txt", ColumnOriginalSize), L"7");
    // The entry is missing from the new listing, so its cell is empty rather than the 3 of the
    // former one.
    EXPECT_EQ(Cell(*root, L"b.txt", ColumnOriginalSize), L"");
}

TEST_F(ArchiveFolder, AFailedListingIsNotKeptAndIsTriedAgain) {
    PutFile(archive_, "fail\n");
    const auto root = OpenFolder(archive_);
    EXPECT_EQ(Names(*root), Texts{});
    EXPECT_EQ(Cell(*root, L"a.txt", ColumnName), L"");
    EXPECT_EQ(Enumerations(archive_), 1) << "a lookup does not ask again";
    EXPECT_FALSE(PathExists(ListingCacheFileName(archive_)));

    PutFile(archive_, kSample);
    // The same folder object lists again on the next enumeration, because a failure was not stored
    // as an empty listing.
    EXPECT_EQ(Names(*root).size(), 5u);
    EXPECT_TRUE(WaitUntil([&] { return PathExists(ListingCacheFileName(archive_)); }));

    // An archive that no plug-in opens is still an empty folder.
    const std::wstring unknown = Path(L"unknown.zzz");
    PutFile(unknown, "");
    EXPECT_EQ(Names(*OpenFolder(unknown)), Texts{});
}

// One window lists the archive while another renames an entry, and the listing was read before the
// rename: it is shown once, but never kept as the archive's state, nor written to its file.
TEST_F(ArchiveFolder, AListingThatARenameOvertookIsNotKept) {
    PutFile(archive_, kSample);
    // While this file exists the plug-in has begun its listing but does not finish it. That gives
    // the rename a moment in which the other thread's listing is already read.
    const std::wstring hold = archive_ + L".hold";
    PutFile(hold, "");
    // Noted before the rename, to be put back after it.
    const uint64_t listed = ArchiveStamp::OfFile(archive_).lastWriteTime;
    const Texts renamed = {L"dir", L"b.exe", L"x.EXE", L"c.txt", L"dir2"};
    {
        const auto root = OpenFolder(archive_);
        // The thread enters COM for itself, as it creates a folder object of its own.
        std::jthread lister([&] {
            const OleScope ole;
            Names(*OpenFolder(archive_));
        });
        // Declared after the thread, so it runs before the thread's destructor joins. If an
        // assertion fails earlier, the join would otherwise wait for a listing that is still held.
        const ScopeExit release([&] { DeleteFileW(hold.c_str()); });
        // A line in the log shows that the listing has begun; a rename before that would not be
        // overtaking anything.
        ASSERT_TRUE(WaitUntil([&] { return Enumerations(archive_) == 1; }));
        // The same length and time, so that neither the archive's size nor its time tells.
        ASSERT_EQ(root->SetNameOf(nullptr, PathToPidl(L"a.txt").get(), L"c.txt", 0, nullptr), S_OK);
        KeepLastWriteTime(archive_, listed);
        DeleteFileW(hold.c_str());
        lister.join();
        // Enumerated anew, both by the folder that made the rename and by one opened now. The new
        // name stands where the old one stood.
        EXPECT_EQ(Names(*root), renamed);
        EXPECT_EQ(Names(*OpenFolder(archive_)), renamed);
    }
    AwaitCacheWrites();
    // Read with the archive's present stamp. Size and time are equal before and after the rename,
    // so the stamp would accept a file of the old listing too, and only the names tell them apart.
    const auto written =
        LoadCacheFile(ListingCacheFileName(archive_), ArchiveStamp::OfFile(archive_));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Find(L"c.txt").Path(), L"c.txt");
    EXPECT_EQ(written->Find(L"a.txt").Path(), L"");
}

// The user waits for the listing only: its cache file is written afterwards by another thread,
// under a name of its own until it is whole.
TEST_F(ArchiveFolder, ShowsTheListingBeforeItsFileIsWrittenAndTheFileAppearsOnlyWhole) {
    constexpr int kFiles = 5000;
    std::string lines;
    for (int index = 0; index < kFiles; ++index) lines += "dir\\" + std::to_string(index) + "\n";
    PutFile(archive_, lines);
    const std::wstring file = ListingCacheFileName(archive_);
    // One record more than there are files, for the folder "dir", which has no line of its own.
    const uint64_t whole = kListingHeaderSize + (kFiles + 1) * kListingRecordSize;
    // Every size that the file has under its own name.
    std::vector<uint64_t> sizes;
    std::atomic<bool> watching = false, done = false;
    std::thread watcher([&] {
        // The flag is set by the thread itself, so the test goes on only when the watching has
        // really begun. The thread polls without a pause to catch sizes that last a short time.
        for (watching = true; !done;) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) continue;
            const uint64_t size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
            // Notes a size only when it changes. The vector needs no lock, because the test reads
            // it after the thread has been joined.
            if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return watching.load(); }));
    {
        const auto root = OpenFolder(archive_);
        // Made after the folder and so released before it. The check for the file relies on the
        // writer not getting through while this lives.
        const LoaderHeld held;
        EXPECT_EQ(Names(*root), Texts{L"dir"});
        EXPECT_FALSE(PathExists(file)) << "written before the listing was shown";
    }
    AwaitCacheWrites();
    done = true;
    watcher.join();
    // One size, the whole one: the file never stood under its own name empty or half written.
    EXPECT_EQ(sizes, std::vector<uint64_t>{whole});
    // Nothing but the file itself is left in the day's folder.
    Texts names;
    for (const FolderEntry& entry : ListFolder(RemoveFileSpec(file))) names.push_back(entry.name);
    EXPECT_EQ(names, Texts{GetFileName(file)});
    // Eight other archives push it out of the list, and its file answers.
    for (int index = 0; index < 8; ++index) {
        const std::wstring other = Path(Format(L"other%d.lst", index));
        PutFile(other, "x\n");
        Names(*OpenFolder(other));
    }
    EXPECT_EQ(Names(*Bind(*OpenFolder(archive_), L"dir")).size(), size_t{kFiles});
    EXPECT_EQ(Enumerations(archive_), 1);
}

// A change to the archive deletes its cache file, and a file of the listing before the change that
// was still waiting to be written does not come back, also where the archive's size and time do not
// tell the change.
TEST_F(ArchiveFolder, AFileOfTheListingBeforeAChangeIsNotWrittenAfterIt) {
    PutFile(archive_, kSample);
    const std::wstring file = ListingCacheFileName(archive_);
    const uint64_t listed = ArchiveStamp::OfFile(archive_).lastWriteTime;
    {
        const auto root = OpenFolder(archive_);
        const LoaderHeld held;
        EXPECT_EQ(Names(*root).size(), 5u);
        // The same length, so that the archive's size does not tell.
        ASSERT_EQ(root->SetNameOf(nullptr, PathToPidl(L"a.txt").get(), L"c.txt", 0, nullptr), S_OK);
        // Put back while the write is still held off, so that size and time already look unchanged
        // when the writer gets its turn.
        KeepLastWriteTime(archive_, listed);
    }
    AwaitCacheWrites();
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(Names(*OpenFolder(archive_)), (Texts{L"dir", L"b.exe", L"x.EXE", L"c.txt", L"dir2"}));
    // The old listing was dropped from memory as well as from the disk, so opening the archive
    // again asks the plug-in a second time.
    EXPECT_EQ(Enumerations(archive_), 2);
}

// A command of a menu changes the archive through the Manager, in the helper process, and its size
// and time stay: a folder of the archive that is opened afterwards lists it anew.
TEST_F(ArchiveFolder, AChangeByAnotherProcessThatKeepsTheArchivesSizeAndTimeIsListedAnew) {
    PutFile(archive_, kSample);
    const std::wstring file = ListingCacheFileName(archive_);
    const uint64_t listed = ArchiveStamp::OfFile(archive_).lastWriteTime;
    EXPECT_EQ(Names(*OpenFolder(archive_)).size(), 5u);
    AwaitCacheWrites();
    ASSERT_TRUE(PathExists(file));

    // Goes through the archive object and not through a folder. The cached file must be gone as
    // soon as the call returns, and not only at the next listing.
    ASSERT_EQ(OpenArchive(archive_)->Rename(Bstr(L"").get(), Bstr(L"a.txt").get(),
                                            Bstr(L"c.txt").get(), 0),
              S_OK);
    KeepLastWriteTime(archive_, listed);
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(Names(*OpenFolder(archive_)), (Texts{L"dir", L"b.exe", L"x.EXE", L"c.txt", L"dir2"}));
    EXPECT_EQ(Enumerations(archive_), 2);
}

// The user's next commands run while the file is written, and the writer opens the archive with
// every kind of sharing: a program that holds it open for reading does not stop the write.
TEST_F(ArchiveFolder, AProgramThatReadsTheArchiveWhileItsFileIsWrittenSharesIt) {
    PutFile(archive_, kSample);
    const std::wstring file = ListingCacheFileName(archive_);
    // Optional, so that the reader can outlive the inner scope and still be closed before the
    // archive is opened again.
    std::optional<File> reader;
    {
        const auto root = OpenFolder(archive_);
        const LoaderHeld held;
        EXPECT_EQ(Names(*root).size(), 5u);
        // Shares reading only. The writer of the cache file opens the archive too, and can do so
        // beside this reader only if it does not ask to write.
        reader = File::OpenForReading(archive_, FILE_SHARE_READ);
        ASSERT_TRUE(*reader);
    }
    AwaitCacheWrites();
    EXPECT_EQ(reader->ReadAll(), kSample);
    reader.reset();
    EXPECT_TRUE(PathExists(file));
    EXPECT_EQ(Names(*OpenFolder(archive_)).size(), 5u);
    EXPECT_EQ(Enumerations(archive_), 1) << "the second open took the file";
}

// A folder whose archive no plug-in opens cannot say what it takes, and says so with no effect.
TEST_F(ArchiveFolder, ADragOverAnArchiveThatNoPluginOpensHasNoEffect) {
    // The least that a drag from the shell offers: a data object with the dropped path as
    // CF_HDROP.
    class Dropped final : public DataObjectBase {
    public:
        explicit Dropped(const std::wstring& path) {
            StoreGlobal(CF_HDROP, MakeDropFiles({path}, {}));
        }
    };
    const std::wstring unknown = Path(L"unknown.zzz");
    PutFile(unknown, "");
    PutFile(Path(L"new.txt"), "new");
    ComPtr<IDropTarget> target;
    ASSERT_EQ(OpenFolder(unknown)->CreateViewObject(nullptr, IID_PPV_ARGS(target.put())), S_OK);
    const auto source = MakeCom<Dropped>(Path(L"new.txt"));
    // Set again before each call, because each has to clear it by itself; the value left by the
    // call before would hide one that does not.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_TRUE(FAILED(target->DragEnter(source.get(), MK_SHIFT, {}, &effect)));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_TRUE(FAILED(target->DragOver(MK_SHIFT, {}, &effect)));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_TRUE(FAILED(target->Drop(source.get(), MK_SHIFT, {}, &effect)));
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    target->DragLeave();
}

TEST_F(ArchiveFolder, RenamesInPlaceThroughTheHelperProcessInBothCodePages) {
    PutFile(archive_, kSample);
    const auto dir = Bind(*OpenFolder(archive_), L"dir");
    // Not null at the start, to show that the call clears it: the folder gives no new list back,
    // and the caller must not free something that was never set.
    PITEMID_CHILD renamed = reinterpret_cast<PITEMID_CHILD>(1);
    ASSERT_EQ(dir->SetNameOf(nullptr, PathToPidl(L"名前.txt").get(), L"新しい.txt", SHGDN_INFOLDER,
                             &renamed),
              S_OK);
    EXPECT_EQ(renamed, nullptr);
    EXPECT_FALSE(PathExists(ListingCacheFileName(archive_)));
    // The same folder object shows the new name at once and in the old place, without being opened
    // again.
    EXPECT_EQ(Names(*dir), (Texts{L"sub", L"新しい.txt"}));
    EXPECT_EQ(dir->SetNameOf(nullptr, PathToPidl(L"missing").get(), L"x", 0, nullptr), E_FAIL);
}

TEST_F(ArchiveFolder, GivesIconsAndInfoTipsInBothCodePages) {
    PutFile(archive_, kSample);
    const auto dir = Bind(*OpenFolder(archive_), L"dir");
    const IdList item = PathToPidl(L"名前.txt");
    LPCITEMIDLIST items[] = {item.get()};
    ComPtr<IQueryInfo> info;
    ASSERT_EQ(dir->GetUIObjectOf(nullptr, 1, items, IID_IQueryInfo, nullptr,
                                 reinterpret_cast<void**>(info.put())),
              S_OK);
    TaskString tip;
    ASSERT_EQ(info->GetInfoTip(0, tip.put()), S_OK);
    // The text of the type depends on the system's registry, so it is taken from the cell; the tip
    // has to show the same one.
    const std::wstring type = Cell(*dir, L"名前.txt", ColumnType);
    EXPECT_EQ(
        std::wstring(tip.get()),
        L"ファイル名:\t名前.txt\r\n元のサイズ:\t3,000,000,000\r\n圧縮サイズ:\t1,500,000,000\r\n"
        L" 圧 縮 率 :\t50%\r\n　種　類　:\t" +
            type +
            L"\r\n圧縮日時:\t2024/01/02 03:04:05\r\n"
            L"圧縮方法:\tdeflate\r\n　属　性　:\tRa\r\n　C R C　;\t00001A2B");
    DWORD flags = 1;
    EXPECT_EQ(info->GetInfoFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);

    // A folder entry has the folder's icon, open or closed; a file its type's.
    const auto iconOf = [&](const std::wstring& name, UINT flags) {
        // Asks for the icon's place and, where the folder names no file, for the icon itself. The
        // starting values -1 and 7 are none that a correct answer leaves standing, and the pair
        // returned is compared with the shell's own.
        const IdList list = PathToPidl(name);
        LPCITEMIDLIST lists[] = {list.get()};
        ComPtr<IExtractIconW> icon;
        Check(dir->GetUIObjectOf(nullptr, 1, lists, IID_IExtractIconW, nullptr,
                                 reinterpret_cast<void**>(icon.put())));
        wchar_t file[MAX_PATH];
        int index = -1;
        UINT out = 7;
        Check(icon->GetIconLocation(flags, file, MAX_PATH, &index, &out));
        EXPECT_EQ(out, 0u);
        HICON large = nullptr, small = nullptr;
        if (!*file) {
            EXPECT_EQ(icon->Extract(file, index, &large, &small, 0), S_OK);
            EXPECT_TRUE(large && small);
            DestroyIcon(large);
            DestroyIcon(small);
        }
        return std::pair(std::wstring(file), index);
    };
    const auto expected = [](const wchar_t* name, DWORD attributes, UINT flags) {
        SHFILEINFOW information = {};
        // SHGFI_USEFILEATTRIBUTES makes the shell answer from the name and the attributes alone,
        // as the entries do not exist on the disk.
        SHGetFileInfoW(name, attributes, &information, sizeof information,
                       SHGFI_ICONLOCATION | SHGFI_USEFILEATTRIBUTES | flags);
        return std::pair(std::wstring(information.szDisplayName), information.iIcon);
    };
    EXPECT_EQ(iconOf(L"sub", 0), expected(L"sub", FILE_ATTRIBUTE_DIRECTORY, 0));
    EXPECT_EQ(iconOf(L"sub", GIL_OPENICON),
              expected(L"sub", FILE_ATTRIBUTE_DIRECTORY, SHGFI_OPENICON));
    EXPECT_EQ(iconOf(L"名前.txt", 0), expected(L"名前.txt", FILE_ATTRIBUTE_NORMAL, 0));

    int index = -1;
    EXPECT_EQ(Query<IShellIcon>(dir)->GetIconOf(PathToPidl(L"sub").get(), 0, &index), S_OK);
    EXPECT_GE(index, 0);

    ComPtr<IContextMenu> menu;
    EXPECT_EQ(dir->GetUIObjectOf(nullptr, 1, items, IID_IContextMenu, nullptr,
                                 reinterpret_cast<void**>(menu.put())),
              S_OK);
}

// What the shell answers for a type that the registry describes, not what the folder asks it.
TEST_F(ArchiveFolder, TypesAndIconsAreThoseThatTheRegistryGivesAKnownExtension) {
    const RegistryKey classes = RegistryKey::ClassesRoot();
    // Registers a type just for this test, so that the name, the icon file and the index are known
    // and do not depend on the system.
    classes.Create(L".qbi").SetDefault(L"Quillbox.TestIcon");
    classes.Create(L"Quillbox.TestIcon").SetDefault(L"テスト画像");
    const std::wstring library = JoinPath(GetSystemFolder(), L"shell32.dll");
    classes.Create(L"Quillbox.TestIcon\\DefaultIcon").SetDefault(library + L",3");
    const ScopeExit removeKeys([&] {
        classes.DeleteTree(L".qbi");
        classes.DeleteTree(L"Quillbox.TestIcon");
    });
    // 304 characters, more than the MAX_PATH of the shell's functions, though the extension at its
    // end is still the registered one.
    const std::wstring longName = std::wstring(300, L'n') + L".qbi";
    PutFile(archive_, ToMultiByteLossy(longName + L"\t1\na.qbi\t1\n", CP_UTF8));
    const auto root = OpenFolder(archive_);
    EXPECT_EQ(Cell(*root, L"a.qbi", ColumnType), L"テスト画像");

    const auto extractIcon = [&](const std::wstring& name) {
        const IdList list = PathToPidl(name);
        LPCITEMIDLIST lists[] = {list.get()};
        ComPtr<IExtractIconW> icon;
        Check(root->GetUIObjectOf(nullptr, 1, lists, IID_IExtractIconW, nullptr,
                                  reinterpret_cast<void**>(icon.put())));
        return icon;
    };
    // The long name has its type's icon as the short one has.
    const std::string typeIcon = TypeIconBits(L"a.qbi");
    ASSERT_FALSE(typeIcon.empty());
    for (const std::wstring& name : {std::wstring(L"a.qbi"), longName}) {
        SCOPED_TRACE(name.size());
        wchar_t file[MAX_PATH] = L"";
        int index = -1;
        UINT out = 0;
        ASSERT_EQ(extractIcon(name)->GetIconLocation(0, file, MAX_PATH, &index, &out), S_OK);
        EXPECT_TRUE(EqualsIgnoringCase(file, library)) << ToMultiByteLossy(file, CP_UTF8);
        EXPECT_EQ(index, 3);
        char ansi[MAX_PATH] = "";
        ASSERT_EQ(Query<IExtractIconA>(extractIcon(name))
                      ->GetIconLocation(0, ansi, MAX_PATH, &index, &out),
                  S_OK);
        EXPECT_TRUE(EqualsIgnoringCase(FromMultiByte(ansi, CP_ACP), library));
        HICON large = nullptr, small = nullptr;
        // Called on a new object with an empty file name: the extractor works from its item and
        // needs neither an earlier GetIconLocation nor its answer.
        ASSERT_EQ(extractIcon(name)->Extract(L"", 0, &large, &small, 0), S_OK);
        EXPECT_TRUE(IconBits(large) == typeIcon) << "the type's own icon";
        EXPECT_TRUE(small);
        DestroyIcon(large);
        DestroyIcon(small);
    }
    const IdList list = PathToPidl(L"a.qbi");

    // A name too long for the shell, asked for first, answers nothing for the other names.
    SHFILEINFOW information = {};
    ASSERT_TRUE(SHGetFileInfoW(L"a.qbi", FILE_ATTRIBUTE_NORMAL, &information, sizeof information,
                               SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES));
    int first = -1, second = -1;
    // The long name comes first on purpose: if its failure were remembered for the extension, the
    // short name would get no icon either.
    ASSERT_EQ(Query<IShellIcon>(root)->GetIconOf(PathToPidl(longName).get(), 0, &first), S_OK);
    ASSERT_EQ(Query<IShellIcon>(root)->GetIconOf(list.get(), 0, &second), S_OK);
    EXPECT_EQ(first, information.iIcon) << "the long name has its type's icon";
    EXPECT_EQ(second, information.iIcon);
}

TEST_F(ArchiveFolder, AViewThatNeverGotAWindowLetsTheFolderGo) {
    PutFile(archive_, kSample);
    const auto root = OpenFolder(archive_);
    ComPtr<IShellView> view;
    // The view is created but never gets a window, so DestroyViewWindow is not called and a plain
    // release has to break every tie between view and folder.
    ASSERT_EQ(root->CreateViewObject(nullptr, IID_PPV_ARGS(view.put())), S_OK);
    EXPECT_TRUE(Query<IShellView2>(view));
    ComPtr<IShellDetails> details;
    ASSERT_EQ(root->CreateViewObject(nullptr, IID_PPV_ARGS(details.put())), S_OK);
    SHELLDETAILS title = {};
    ASSERT_EQ(details->GetDetailsOf(nullptr, ColumnCrc, &title), S_OK);
    EXPECT_EQ(Text(title.str), L"CRC");
    EXPECT_EQ(details->ColumnClick(0), S_FALSE);
    // The fixture's end checks that nothing is left alive.
}

// Shows a folder's view in details mode inside `window`; null when that fails.
HWND ShowView(IShellFolder& folder, HWND window, ComPtr<IShellView>& view,
              ComPtr<RecordingBrowser> browser = {}) {
    // These are expectations and not assertions, since an assertion cannot leave a function that
    // returns a value. A caller therefore has to check the window it gets.
    EXPECT_EQ(folder.CreateViewObject(window, IID_PPV_ARGS(view.put())), S_OK);
    if (!view) return nullptr;
    if (!browser) browser = MakeCom<RecordingBrowser>(window);
    FOLDERSETTINGS settings = {FVM_DETAILS, 0};
    RECT area = {0, 0, 800, 500};
    HWND viewWindow = nullptr;
    EXPECT_EQ(view->CreateViewWindow(nullptr, &settings, browser.get(), &area, &viewWindow), S_OK);
    // The view fills its list by messages; without pumping them the list would still be empty when
    // the caller reads it.
    PumpMessages();
    return viewWindow;
}

TEST_F(ArchiveFolder, AViewInAWindowIsRefreshedAfterARenameInBothCodePages) {
    PutFile(archive_, kSample);
    const HWND window = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 500, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    // Declared before the folder and the view, so the window is destroyed after both have been
    // released.
    const ScopeExit destroy([&] { DestroyWindow(window); });
    const auto root = OpenFolder(archive_);
    ComPtr<IShellView> view;
    const auto browser = MakeCom<RecordingBrowser>(window);
    const HWND viewWindow = ShowView(*root, window, view, browser);
    ASSERT_TRUE(viewWindow);
    const HWND list = FindWindowExW(viewWindow, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(ListTexts(list), (Texts{L"a.txt", L"b.exe", L"dir", L"dir2", L"x.EXE"}));

    ASSERT_EQ(root->SetNameOf(window, PathToPidl(L"a.txt").get(), L"ゼット.txt", 0, nullptr), S_OK);
    // The refresh reaches the list by messages some time after SetNameOf has returned, so the test
    // waits and does not look just once.
    EXPECT_TRUE(WaitUntil([&] {
        return ListTexts(list) == Texts{L"b.exe", L"dir", L"dir2", L"x.EXE", L"ゼット.txt"};
    }));

    EXPECT_EQ(view->DestroyViewWindow(), S_OK);
    EXPECT_FALSE(IsWindow(viewWindow));
    // Without its window the view refreshes nothing, and the folder no longer knows it: a folder
    // entry opened from the menu is not browsed in the window that is gone.
    ASSERT_EQ(root->SetNameOf(window, PathToPidl(L"b.exe").get(), L"c.exe", 0, nullptr), S_OK);
    const IdList dir = PathToPidl(L"dir");
    LPCITEMIDLIST items[] = {dir.get()};
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(root->GetUIObjectOf(nullptr, 1, items, IID_IContextMenu, nullptr,
                                  reinterpret_cast<void**>(menu.put())),
              S_OK);
    CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = "open"};
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL) << "this plug-in extracts nothing";
    // The browser would have noted a request to browse. An empty record shows that the command did
    // not go through the closed view.
    EXPECT_TRUE(browser->browsed.empty());
}

TEST_F(ArchiveFolder, AFolderInitializedAgainNoLongerRefreshesItsFormerView) {
    PutFile(archive_, kSample);
    const std::wstring other = Path(L"other.lst");
    PutFile(other, "one.txt\n");
    const HWND window = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 500, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const ScopeExit destroy([&] { DestroyWindow(window); });
    const auto root = OpenFolder(archive_);
    ComPtr<IShellView> view;
    const HWND viewWindow = ShowView(*root, window, view);
    ASSERT_TRUE(viewWindow);
    // Runs before the host window is destroyed, so the view can take its own window down in the
    // proper order.
    const ScopeExit destroyView([&] { view->DestroyViewWindow(); });
    const HWND list = FindWindowExW(viewWindow, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_TRUE(list);
    const Texts shown = {L"a.txt", L"b.exe", L"dir", L"dir2", L"x.EXE"};
    ASSERT_EQ(ListTexts(list), shown);

    // The folder now belongs to the other archive, while the view's window still shows the first
    // one.
    ASSERT_EQ(Query<IPersistFolder>(root)->Initialize(PidlOf(other).get()), S_OK);
    ASSERT_EQ(root->SetNameOf(window, PathToPidl(L"one.txt").get(), L"two.txt", 0, nullptr), S_OK);
    EXPECT_EQ(Names(*root), Texts{L"two.txt"});
    PumpMessages();
    // Its texts come from the folder, but the change of the other archive does not refresh it.
    EXPECT_EQ(ListView_GetItemCount(list), 5);
}

TEST_F(ArchiveFolder, AViewReleasedWithItsWindowStillOpenUnhooksTheWindow) {
    PutFile(archive_, kSample);
    const HWND window = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 500, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const ScopeExit destroy([&] { DestroyWindow(window); });
    HWND viewWindow = nullptr;
    LONG_PTR hooked = 0;
    {
        const auto root = OpenFolder(archive_);
        ComPtr<IShellView> view;
        viewWindow = ShowView(*root, window, view);
        ASSERT_TRUE(viewWindow);
        // Noted while the view is alive; comparing it later shows whether the view put the former
        // window procedure back.
        hooked = GetWindowLongPtrW(viewWindow, GWLP_WNDPROC);
        // Released without DestroyViewWindow: the window outlives the view, and may outlive us.
    }
    PumpMessages();
    // The window is the browser's child and lives on with it.
    ASSERT_TRUE(IsWindow(viewWindow));
    const ScopeExit destroyView([&] { DestroyWindow(viewWindow); });
    EXPECT_NE(GetWindowLongPtrW(viewWindow, GWLP_WNDPROC), hooked);
    // The former procedure is kept in this property of the window. It must be removed with the
    // hook, or a later view would find a stale one.
    EXPECT_FALSE(GetPropW(viewWindow, L"Quillbox.FolderView.PreviousProcedure"));
    // Messages to it reach no view that is gone.
    SendMessageW(viewWindow, WM_SIZE, 0, MAKELPARAM(400, 300));
    // The fixture's end checks that the module can unload.
}

TEST_F(ArchiveFolder, SeveralThreadsBrowseWhileTheArchiveChanges) {
    PutFile(archive_, kSample);
    std::atomic<bool> stop = false;
    std::vector<std::jthread> threads;
    // Before the threads are joined, also when the test fails.
    const ScopeExit stopping([&] { stop = true; });
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([&] {
            const OleScope ole;
            while (!stop) {
                const auto root = OpenFolder(archive_);
                const Texts names = Names(*root);
                // An archive that is being written cannot be listed, and shows as empty.
                ASSERT_TRUE(names.size() == 5 || names.size() == 1 || names.empty());
                for (const std::wstring& name : names) {
                    for (UINT column = 0; column < kColumnCount; ++column)
                        Cell(*root, name, column);
                }
                // Only the sample has the folder "dir", so nothing is bound for the other two
                // results.
                if (names.size() == 5) Names(*Bind(*root, L"dir"));
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        // Even rounds write the short archive and odd ones the sample. Write waits until the
        // threads let go of the file, and the enumeration after it makes this thread list the new
        // state too.
        Write(archive_, round % 2 ? kSample : "only.txt\n");
        Names(*OpenFolder(archive_));
    }
}

}  // namespace
}  // namespace quillbox
