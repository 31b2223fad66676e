#include "settings/association_rows.h"
#include "settings/menu_lists.h"
#include "settings/page_tree.h"

namespace quillbox {
namespace {

std::wstring Dump(const std::vector<PageNode>& nodes, int depth = 0) {
    std::wstring text;
    for (const PageNode& node : nodes) {
        text += std::wstring(2 * depth, L' ') + node.text + L"=" + std::to_wstring(node.page) +
                (node.expanded ? L"+" : L"") + L"\n" + Dump(node.children, depth + 1);
    }
    return text;
}

TEST(PageTree, PlacesTitlesByTheirPieces) {
    PageTree tree;
    tree.AddPage(L"A", 0);
    tree.AddPage(L"X/Y", 1);
    tree.AddPage(L"A\\B\\C", 2);
    tree.AddPage(L"A\\B", 3);
    tree.AddPage(L"A", 4);
    tree.AddPage(L"\\", 5);
    tree.AddPage(L"", 6);
    // A node made for a leading piece carries the page that made it; a second page of the same
    // title goes directly after the first.
    EXPECT_EQ(Dump(tree.roots()), L"A=0+\n  B=2\n    C=2\n  B=3\nA=4\nX=1+\n  Y=1\n");

    EXPECT_EQ(tree.Find(L"A/B/C"), (TreeLocation{0, 0, 0}));
    EXPECT_EQ(tree.Find(L"//X\\Y\\"), (TreeLocation{2, 0}));
    EXPECT_FALSE(tree.Find(L"a"));
    EXPECT_FALSE(tree.Find(L"A\\Z"));
    EXPECT_FALSE(tree.Find(L"\\/"));
}

TEST(AssociationRows, BoxesReadAndShowTheFlagsOfTheirRow) {
    EXPECT_EQ(BuildAssociationRow(L"drive", 0x40),
              L"<tr><th class='FormatNameCell'><input class='CheckBox' type='checkbox' checked "
              L"id='drive_255'>ﾄﾞﾗｲﾌﾞ</th><td class='CheckCell'></td><td class='CheckCell'></td>"
              L"<td class='CheckCell'></td><td class='CheckCell'></td><td class='CheckCell'></td>"
              L"<td class='CheckCell'></td><td class='CheckCell'><input class='CheckBox' "
              L"type='checkbox' checked id='drive_64'></td></tr>");
    const std::wstring zip = BuildAssociationRow(L"zip", 0x08 | 0x04);
    EXPECT_NE(zip.find(L"id='zip_255'>ZIP</th>"), std::wstring::npos);
    // Box 10 stands for two flags and shows only when both are set.
    EXPECT_NE(zip.find(L"type='checkbox' id='zip_10'"), std::wstring::npos);
    EXPECT_NE(zip.find(L"checked id='zip_4'><input type='button' value=' ... ' id='zip_icon' "
                       L"class='SelectIcon' style='font-size:50%'></td>"),
              std::wstring::npos);
    EXPECT_EQ(zip.find(L"zip_64"), std::wstring::npos);

    EXPECT_TRUE(IsAllBoxChecked(L"exe", 0x2A));
    EXPECT_FALSE(IsAllBoxChecked(L"exe", 0x22));
    EXPECT_TRUE(IsAllBoxChecked(L"zip", 0xBF));
    EXPECT_FALSE(IsAllBoxChecked(L"zip", 0x3F));
    EXPECT_EQ(RowFlagsFromBoxes(L"zip", [](int column) { return column == 10 || column == 128; }),
              0x8A);
    EXPECT_EQ(RowFlagsFromBoxes(L"folder", [](int) { return true; }), 0x60);
}

TEST(AssociationRows, HeaderBoxesReachTheirColumn) {
    const std::vector<std::wstring> formats = {L"zip", L"", L"lzh", L"ZIP"};
    EXPECT_EQ(HeaderTargets(64, formats),
              (std::vector<std::wstring>{L"folder", L"drive", L"directory"}));
    EXPECT_EQ(
        HeaderTargets(255, formats),
        (std::vector<std::wstring>{L"folder", L"directory", L"file", L"exe", L"zip", L"lzh"}));
    EXPECT_EQ(HeaderTargets(10, formats), (std::vector<std::wstring>{L"exe", L"zip", L"lzh"}));
    EXPECT_EQ(HeaderTargets(16, formats), (std::vector<std::wstring>{L"zip", L"lzh"}));
}

TEST(AssociationRows, EachTargetHasOneRowAndIdsThatNeverCollide) {
    // A target's name is its own; "EXE" is the extension of the exe row, "File" is not "*".
    // An empty format would have the ids of the header row.
    EXPECT_EQ(TableRows(std::vector<std::wstring>{L"zip", L"Zip", L"", L"exe", L"EXE", L"File",
                                                  L"folder", L"tar_gz"}),
              (std::vector<std::wstring>{L"folder", L"drive", L"directory", L"file", L"exe", L"zip",
                                         L"File", L"tar_gz"}));
    const struct {
        const wchar_t* row;
        const wchar_t* id;
    } kCases[] = {
        {L"folder", L"folder"},
        {L"7z", L"7z"},
        {L"File", L"-0046ile"},
        {L"tar_gz", L"tar-005Fgz"},
        {L"a-b", L"a-002Db"},
        {L"x'y<z>\"&", L"x-0027y-003Cz-003E-0022-0026"},
        {L"", L""},
    };
    for (const auto& test : kCases) {
        EXPECT_EQ(RowId(test.row), test.id) << testing::PrintToString(std::wstring(test.row));
    }
    EXPECT_EQ(BoxId(L"tar_gz", 16), L"tar-005Fgz_16");
    EXPECT_NE(BuildAssociationRow(L"a'<b", 0).find(L"id='a-0027-003Cb_255'>A&#39;&lt;B</th>"),
              std::wstring::npos);
}

}  // namespace

void PrintTo(const MenuOption& option, std::ostream* out) {
    *out << testing::PrintToString(option.verb) << (option.selected ? "*" : "");
}

namespace {

MenuOptions Options(std::initializer_list<std::pair<const wchar_t*, bool>> entries) {
    MenuOptions options;
    for (const auto& [verb, selected] : entries) options.push_back({verb, selected});
    return options;
}

TEST(MenuLists, MovingStopsAtTheEndsAndAtSelectedNeighbours) {
    MenuOptions options = Options({{L"a", true}, {L"b", true}, {L"c", false}, {L"d", true}});
    MoveSelectedUp(options);
    EXPECT_EQ(options, Options({{L"a", true}, {L"b", true}, {L"d", true}, {L"c", false}}));
    MoveSelectedDown(options);
    EXPECT_EQ(options, Options({{L"c", false}, {L"a", true}, {L"b", true}, {L"d", true}}));
    MoveSelectedDown(options);
    EXPECT_EQ(options, Options({{L"c", false}, {L"a", true}, {L"b", true}, {L"d", true}}));
    MoveSelectedUp(options);
    EXPECT_EQ(options, Options({{L"a", true}, {L"b", true}, {L"d", true}, {L"c", false}}));
}

TEST(MenuLists, SeparatorsAreNeverAvailableTwiceNorGiveBack) {
    MenuOptions current = Options({{L"Separator", true}, {L"Compress", true}, {L"Copy", false}});
    MenuOptions available = Options({{L"Separator", false}});
    RemoveSelected(current, available);
    EXPECT_EQ(current, Options({{L"Copy", false}}));
    EXPECT_EQ(available, Options({{L"Separator", false}, {L"Compress", true}}));

    available[0].selected = true;
    AddSelected(current, available);
    AddSelected(current, available);
    EXPECT_EQ(current, Options({{L"Copy", false},
                                {L"Separator", false},
                                {L"Compress", false},
                                {L"Separator", false}}));
    EXPECT_EQ(available, Options({{L"Separator", true}}));
}

TEST(MenuLists, TextsOfOptionsAndDescriptions) {
    EXPECT_EQ(MenuOptionText(L"Copy", L"複製"), L"  複製" + std::wstring(12, L' '));
    EXPECT_EQ(MenuOptionText(L"X", L"0123456789abcdef"), L"  0123456789abcdef");
    EXPECT_EQ(MenuOptionText(L"Separator", L""), L" ━━━━━━━━━━");
    EXPECT_EQ(DescriptionHtml(L"a<b>&c\r\nd\ne"), L"a&lt;b&gt;&amp;c<br>d<br>e");
}

}  // namespace
}  // namespace quillbox
