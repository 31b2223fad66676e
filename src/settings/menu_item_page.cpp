#include "settings/menu_item_page.h"

#include <algorithm>

#include "common/paths.h"
#include "contextmenu/menu_verbs.h"
#include "pagedialog/help.h"
#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr wchar_t kCurrentItems[] = L"CurrentItems";
constexpr wchar_t kAvailableItems[] = L"AvailableItems";
constexpr UINT_PTR kCurrentTimer = 1;
constexpr UINT_PTR kAvailableTimer = 2;

constexpr MenuModifier kModifiers[] = {MenuModifier::Any, MenuModifier::None, MenuModifier::Shift,
                                       MenuModifier::Ctrl, MenuModifier::ShiftCtrl};

}  // namespace

MenuItemPage::MenuItemPage(bool isContextMenu, MenuTarget target, MenuModifier modifier)
    : HtmlPropertyPage(IDD_MENU_ITEM_PAGE),
      isContextMenu_(isContextMenu),
      target_(target),
      modifier_(modifier) {}

std::wstring MenuItemPage::Title() {
    std::wstring title = LoadResourceString(isContextMenu_ ? IDS_CONTEXT_MENU : IDS_DRAG_DROP_MENU);
    for (const UINT piece : {IDS_TARGET_FIRST + static_cast<UINT>(target_),
                             IDS_MODIFIER_FIRST + static_cast<UINT>(modifier_)}) {
        const std::wstring text = LoadResourceString(piece);
        if (!text.empty()) title += L"\\" + text;
    }
    return title;
}

void MenuItemPage::ShowHelp() {
    // The page has help of its own, even where it cannot be shown: never the dialog's.
    Try([&] { ShowHelpTopic(window(), L"menu_item.html"); });
}

std::span<const HtmlEventMapEntry> MenuItemPage::GetEventMap() {
    static const HtmlEventMapEntry kMap[] = {
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"EditButton",
                  &MenuItemPage::OnButtonClick),
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"MenuList",
                  &MenuItemPage::OnListClick),
        {HtmlEventKind::EndOfMap, 0, nullptr},
    };
    return kMap;
}

std::optional<INT_PTR> MenuItemPage::ProcessWindowMessage(UINT message, WPARAM wParam,
                                                          LPARAM lParam) {
    if (message == WM_TIMER) {
        ShowVerbInfo(wParam);
        return 0;
    }
    return HtmlPropertyPage::ProcessWindowMessage(message, wParam, lParam);
}

std::optional<MenuOptions> MenuItemPage::ReadList(const std::wstring& name) const {
    const auto list = GetElement<IHTMLSelectElement>(name);
    LONG length = 0;
    if (!list || FAILED(list->get_length(&length))) return std::nullopt;
    MenuOptions options;
    for (LONG i = 0; i < length; ++i) {
        Variant index(i);
        VARIANT none{};
        ComPtr<IDispatch> item;
        if (FAILED(list->item(index, none, item.put()))) return std::nullopt;
        const auto option = Query<IHTMLOptionElement>(item);
        Bstr value;
        VARIANT_BOOL selected = VARIANT_FALSE;
        if (!option || FAILED(option->get_value(value.put()))) return std::nullopt;
        option->get_selected(&selected);
        options.push_back({value.str(), selected != VARIANT_FALSE});
    }
    return options;
}

void MenuItemPage::WriteList(const std::wstring& name, const MenuOptions& options) const {
    const auto list = GetElement<IHTMLSelectElement>(name);
    const auto document = GetDocument();
    if (!list || !document) return;
    LONG length = 0;
    list->get_length(&length);
    while (length-- > 0) list->remove(length);
    for (const MenuOption& entry : options) {
        ComPtr<IHTMLElement> element;
        if (FAILED(document->createElement(Bstr(L"option").get(), element.put()))) continue;
        const auto option = Query<IHTMLOptionElement>(element);
        if (!option) continue;
        option->put_value(Bstr(entry.verb).get());
        option->put_text(Bstr(MenuOptionText(entry.verb, GetVerbCaption(entry.verb))).get());
        VARIANT atEnd{};
        atEnd.vt = VT_ERROR;
        atEnd.scode = DISP_E_PARAMNOTFOUND;
        list->add(element.get(), atEnd);
        option->put_selected(ToVariantBool(entry.selected));
    }
    // The list is as high as its options, and hidden when it has none.
    list->put_size(static_cast<LONG>(options.size()));
    ComPtr<IHTMLStyle> style;
    if (const auto styled = Query<IHTMLElement2>(list);
        styled && SUCCEEDED(styled->get_runtimeStyle(style.put())) && style) {
        style->put_display(Bstr(options.empty() ? L"none" : L"inline").get());
    }
}

void MenuItemPage::OnDocumentComplete(IDispatch* frame, const std::wstring& url) {
    Try([&] {
        MenuOptions current;
        std::vector<std::wstring> offered = GetAvailableVerbs(isContextMenu_, target_);
        for (const std::wstring& verb : GetMenuOrder(isContextMenu_, target_, modifier_)) {
            current.push_back({verb, false});
            if (verb != kSeparatorVerb) std::erase(offered, verb);
        }
        MenuOptions available;
        for (const std::wstring& verb : offered) available.push_back({verb, false});
        WriteList(kCurrentItems, current);
        WriteList(kAvailableItems, available);
    });
    HtmlPageDialog::OnDocumentComplete(frame, url);
}

HRESULT MenuItemPage::OnListClick(IHTMLElement* source) {
    SetTimer(window(), ElementId(source) == kCurrentItems ? kCurrentTimer : kAvailableTimer, 100,
             nullptr);
    return S_OK;
}

void MenuItemPage::ShowVerbInfo(UINT_PTR timer) {
    KillTimer(window(), timer);
    const std::optional<MenuOptions> options =
        ReadList(timer == kCurrentTimer ? kCurrentItems : kAvailableItems);
    if (!options) return;
    const auto selected = std::ranges::find(*options, true, &MenuOption::selected);
    if (selected == options->end()) return;
    if (const auto name = GetHtmlElement(L"VerbName")) {
        name->put_outerHTML(
            Bstr(L"<div id='VerbName'>" + GetVerbCaption(selected->verb) + L"</div>").get());
    }
    if (const auto help = GetHtmlElement(L"VerbHelp")) {
        help->put_outerHTML(Bstr(L"<div id='VerbHelp'>" +
                                 DescriptionHtml(GetVerbDescription(selected->verb)) + L"</div>")
                                .get());
    }
}

HRESULT MenuItemPage::OnButtonClick(IHTMLElement* source) {
    const std::wstring id = ElementId(source);
    std::optional<MenuOptions> currentList = ReadList(kCurrentItems);
    std::optional<MenuOptions> availableList = ReadList(kAvailableItems);
    // Without both lists a move would lose what it moves.
    if (!currentList || !availableList) return S_OK;
    MenuOptions& current = *currentList;
    MenuOptions& available = *availableList;
    if (id == L"MoveUpButton") {
        MoveSelectedUp(current);
    } else if (id == L"MoveDownButton") {
        MoveSelectedDown(current);
    } else if (id == L"RemoveButton") {
        RemoveSelected(current, available);
    } else if (id == L"AddButton") {
        AddSelected(current, available);
    }
    WriteList(kCurrentItems, current);
    if (id == L"RemoveButton" || id == L"AddButton") WriteList(kAvailableItems, available);
    dirty_ = true;
    return S_OK;
}

void MenuItemPage::ApplyChanges() {
    if (!dirty_) return;
    // A list that is no longer on the page is not an empty menu: nothing is written.
    const std::optional<MenuOptions> current = ReadList(kCurrentItems);
    if (!current) return;
    std::vector<std::wstring> verbs;
    for (const MenuOption& option : *current) verbs.push_back(option.verb);
    // The page for every modifier also sets the list of each of them.
    if (modifier_ == MenuModifier::Any) {
        for (const MenuModifier modifier : kModifiers) {
            PutMenuOrder(isContextMenu_, target_, modifier, verbs);
        }
    } else {
        PutMenuOrder(isContextMenu_, target_, modifier_, verbs);
    }
    dirty_ = false;
}

}  // namespace quillbox
