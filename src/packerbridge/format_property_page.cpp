#include "packerbridge/format_property_page.h"

#include <commdlg.h>

#include <array>

#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/resource.h"
#include "pagedialog/folder_browser.h"
#include "pagedialog/help.h"
#include "platform/module.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr wchar_t kHelpTopic[] = L"pbd_setting.html";
// The value property of input elements.
constexpr DISPID kValueProperty = static_cast<DISPID>(0x800113ED);
constexpr LCID kLocale = 0x400;

// The operations in the order in which the page shows their groups.
constexpr std::array kGroupOrder = {L"Compress", L"Decompress", L"MakeSFX",     L"Remove",
                                    L"Rename",   L"Validate",   L"Reconstruct", L"Enumerate"};

const wchar_t* Caption(const std::wstring& operation) {
    static constexpr std::pair<const wchar_t*, const wchar_t*> kCaptions[] = {
        {L"", L"全般"},
        {L"Enumerate", L"列挙"},
        {L"Decompress", L"解凍"},
        {L"Compress", L"圧縮"},
        {L"Remove", L"削除"},
        {L"Rename", L"リネーム"},
        {L"Validate", L"チェック"},
        {L"Reconstruct", L"修復"},
        {L"MakeSFX", L"自己解凍書庫"},
    };
    for (const auto& [name, caption] : kCaptions) {
        if (operation == name) return caption;
    }
    return nullptr;
}

std::wstring EscapeAttribute(std::wstring text) {
    static constexpr std::pair<wchar_t, const wchar_t*> kEntities[] = {
        {L'&', L"&amp;"}, {L'"', L"&quot;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}};
    for (const auto& [c, entity] : kEntities) {
        std::wstring escaped;
        for (const wchar_t d : text) {
            if (d == c) {
                escaped += entity;
            } else {
                escaped += d;
            }
        }
        text = std::move(escaped);
    }
    return text;
}

// Calls a member of a script object by name: "get_X" and "put_X" reach the property X.
Variant LateBoundCall(IDispatch* object, const std::wstring& member, const Variant& argument = {}) {
    Require(object, E_POINTER);
    WORD flags = DISPATCH_METHOD;
    std::wstring name = member;
    if (member.starts_with(L"get_")) {
        flags = DISPATCH_PROPERTYGET;
        name.erase(0, 4);
    } else if (member.starts_with(L"put_")) {
        flags = DISPATCH_PROPERTYPUT;
        name.erase(0, 4);
    }
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {name.data()};
    Check(object->GetIDsOfNames(IID_NULL, names, 1, kLocale, &id));
    VARIANT arguments[1] = {argument};
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{};
    if (argument.vt != VT_EMPTY) {
        parameters.rgvarg = arguments;
        parameters.cArgs = 1;
    }
    if (flags == DISPATCH_PROPERTYPUT) {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    Variant result;
    Check(
        object->Invoke(id, IID_NULL, kLocale, flags, &parameters, result.put(), nullptr, nullptr));
    return result;
}

Variant GetProperty(IDispatch* object, DISPID id) {
    Require(object);
    DISPPARAMS none{};
    Variant result;
    Check(object->Invoke(id, IID_NULL, kLocale, DISPATCH_PROPERTYGET, &none, result.put(), nullptr,
                         nullptr));
    return result;
}

void PutProperty(IDispatch* object, DISPID id, const Variant& value) {
    Require(object);
    VARIANT arguments[1] = {value};
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{arguments, &named, 1, 1};
    Check(object->Invoke(id, IID_NULL, kLocale, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                         nullptr));
}

}  // namespace

FormatPropertyPage::FormatPropertyPage(const std::wstring& definitionPath,
                                       const std::wstring& format)
    : HtmlPropertyPage(IDD_FORMAT_PAGE), definition_(definitionPath, format) {}

std::wstring FormatPropertyPage::Title() {
    std::wstring title = LoadResourceString(IDS_FORMAT_TITLE);
    NameSet formats;
    definition_.ReadList(L"AvailableFormats", L"", formats);
    if (formats.size() >= 2) {
        title +=
            L"\\" + definition_.GetFormatString(
                        L"Name", L"", RemoveExtension(GetFileName(definition_.definitionPath())));
    }
    if (!definition_.format().empty()) title += L"\\" + ToUpperAscii(definition_.format());
    return title;
}

std::span<const HtmlEventMapEntry> FormatPropertyPage::GetEventMap() {
    static const HtmlEventMapEntry map[] = {
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"SelectFile",
                  &FormatPropertyPage::OnSelectFile),
        HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"SelectFolder",
                  &FormatPropertyPage::OnSelectFolder),
    };
    return map;
}

NameSet FormatPropertyPage::GroupOptions(const std::wstring& operation) const {
    NameSet options;
    definition_.ReadList(L"AvailableOptions", operation, options);
    if (!operation.empty()) {
        NameSet general;
        definition_.ReadList(L"AvailableOptions", L"", general);
        for (const std::wstring& name : general.Keys()) options.Remove(name);
    }
    return options;
}

std::wstring FormatPropertyPage::BuildPage() const {
    std::wstring html = L"<table id=\"RootTable\"><col><col><col style=\"width: 100%;\">";
    html += BuildGroup(L"");
    NameSet operations;
    definition_.ReadList(L"AvailableOperations", L"", operations);
    for (const wchar_t* operation : kGroupOrder) {
        if (operations.Remove(operation)) html += BuildGroup(operation);
    }
    return html + L"</table>";
}

std::wstring FormatPropertyPage::BuildGroup(const std::wstring& operation) const {
    const wchar_t* caption = Caption(operation);
    if (!caption) return {};
    const NameSet options = GroupOptions(operation);
    std::wstring html = L"<tr><td class=\"ToggleDisplayButtonCell\">";
    if (!options.empty()) {
        html += L"<div class=\"ToggleDisplayButton\" id=\"" + operation +
                L"ToggleButton\" onclick=\"ToggleDisplay('" + operation + L"')\">－</div>";
    } else {
        html += L"\u3000";
    }
    html += L"</td><td class=\"ClassifyCell\">" + std::wstring(caption) +
            L"</td><td class=\"ClassifyMarginCell\"></td></tr>";
    for (const std::wstring& option : options.Keys()) html += BuildOptionRow(operation, option);
    return html;
}

std::wstring FormatPropertyPage::BuildOptionRow(const std::wstring& operation,
                                                const std::wstring& option) const {
    const auto text = [&](const std::wstring& key, const std::wstring& fallback) {
        return definition_.GetFormatString(key, operation, fallback);
    };
    // The value itself falls back on the option's own default.
    const auto value = [&](const std::wstring& fallback) {
        return text(option, text(option + L".Default", fallback));
    };
    const auto integer = [&] {
        return definition_.GetFormatInteger(
            option, operation, definition_.GetFormatInteger(option + L".Default", operation, 0));
    };
    const std::wstring name = text(option + L".Name", L"");
    if (name.empty()) return {};
    const std::wstring id = operation + L"_" + option;
    const std::wstring type = text(option + L".Type", L"Text");
    const std::wstring rowClass = operation + L"Option";
    std::wstring control;
    if (type == L"Select") {
        control =
            L"<div class=\"SelectBox\"><select onchange=\"this.is_dirty=1\" is_dirty=\"0\" "
            L"class=\"Select\" id=\"" +
            id + L"\">";
        const long selected = integer();
        for (long i = 0; i < 100; ++i) {
            const std::wstring choice = text(option + L"." + std::to_wstring(i) + L".Text", L"");
            if (choice.empty()) break;
            control += L"<option value=\"" + std::to_wstring(i) + L"\"" +
                       (i == selected ? L" selected" : L"") + L">" + choice + L"</option>";
        }
        control += L"</select></div>";
        shownValues_.Set(id, value(L"0"));
    } else if (type == L"Check") {
        control = L"<input type=\"checkbox\" onclick=\"this.is_dirty=1\" is_dirty=\"0\"" +
                  std::wstring(integer() != 0 ? L" checked" : L"") + L" class=\"CheckBox\" id=\"" +
                  id + L"\">" + text(option + L".Text", L"有効にする");
        shownValues_.Set(id, value(L"0"));
    } else if (type == L"Text") {
        control = L"<input type=\"text\" onchange=\"this.is_dirty=1\" is_dirty=\"0\" id=\"" + id +
                  L"\" value=\"" + EscapeAttribute(value(L"")) + L"\" class=\"InputText\">";
        shownValues_.Set(id, value(L""));
    } else if (type == L"File" || type == L"Folder") {
        control = L"<table class=\"" + type +
                  L"Table\"><col style=\"width: 100%;\"><col><tr><td><input type=\"text\" "
                  L"onchange=\"this.is_dirty=1\" is_dirty=\"0\" id=\"" +
                  id + L"\" class=\"Input" + type + L"\" value=\"" + EscapeAttribute(value(L"")) +
                  L"\"></td><td><input type=\"button\" id=\"" + id + L"Button\" class=\"Select" +
                  type + L"\" value=\"....\"></td></tr></table>";
        shownValues_.Set(id, value(L""));
    }
    return L"<tr class=\"" + rowClass + L"\"><td class=\"LeftMarginCell " + rowClass +
           L"\"></td><td class=\"OptionNameCell " + rowClass + L"\">" + name +
           L"</td><td class=\"OptionValueCell " + rowClass + L"\">" + control + L"</td></tr>";
}

void FormatPropertyPage::OnDocumentComplete(IDispatch* frame, const std::wstring& url) {
    Try([&] {
        const auto root = GetHtmlElement(L"RootTable");
        Require(root);
        Check(root->put_outerHTML(Bstr(BuildPage()).get()));
    });
    HtmlPageDialog::OnDocumentComplete(frame, url);
}

std::vector<FormatPropertyPage::Option> FormatPropertyPage::Options() const {
    std::vector<std::wstring> operations = {L""};
    NameSet listed;
    definition_.ReadList(L"AvailableOperations", L"", listed);
    for (const std::wstring& operation : listed.Keys()) operations.push_back(operation);
    std::vector<Option> options;
    for (const std::wstring& operation : operations) {
        for (const std::wstring& name : GroupOptions(operation).Keys()) {
            options.push_back({operation, name});
        }
    }
    return options;
}

// Values stay in UTF-16 from the control to the configuration file, so that no code page of the
// system can change them on the way.
std::wstring FormatPropertyPage::CurrentValue(const std::wstring& id) const {
    const auto element = GetHtmlElement(id);
    if (const auto input = Query<IHTMLInputElement>(element)) {
        Bstr type;
        input->get_type(type.put());
        if (_wcsicmp(ToString(type.get()).c_str(), L"checkbox") == 0) {
            UINT state = 0;
            ElementCheckState(id, state, true);
            return state != 0 ? L"1" : L"0";
        }
        return AsString(GetProperty(FindElement(id).get(), kValueProperty)).value_or(L"");
    }
    const auto select = GetElement<IHTMLSelectElement>(id);
    if (!select) return {};
    Bstr value;
    if (FAILED(select->get_value(value.put())) || !value) return {};
    return ToString(value.get());
}

bool FormatPropertyPage::IsDirty(const std::wstring& id) const {
    const auto element = FindElement(id);
    Require(element);
    const Variant dirty = ChangeType(LateBoundCall(element.get(), L"get_is_dirty"), VT_I4);
    return dirty.lVal != 0;
}

void FormatPropertyPage::Refresh(const Option& option) {
    const std::wstring id = option.id();
    const std::wstring current = CurrentValue(id);
    if (IsDirty(id)) return;
    const std::wstring* shown = shownValues_.Find(id);
    if (current != (shown ? *shown : L"")) return;
    const auto text = [&](const std::wstring& fallback) {
        return definition_.GetFormatString(
            option.name, option.operation,
            definition_.GetFormatString(option.name + L".Default", option.operation, fallback));
    };
    const auto element = GetHtmlElement(id);
    if (const auto input = Query<IHTMLInputElement>(element)) {
        Bstr type;
        input->get_type(type.put());
        if (_wcsicmp(ToString(type.get()).c_str(), L"checkbox") == 0) {
            shownValues_.Set(id, text(L"0"));
            UINT state = static_cast<UINT>(definition_.GetFormatInteger(
                option.name, option.operation,
                definition_.GetFormatInteger(option.name + L".Default", option.operation, 0)));
            ElementCheckState(id, state, false);
            return;
        }
        const std::wstring value = text(L"");
        shownValues_.Set(id, value);
        PutProperty(FindElement(id).get(), kValueProperty, Variant(value));
        return;
    }
    const std::wstring value = text(L"0");
    shownValues_.Set(id, value);
    if (const auto select = GetElement<IHTMLSelectElement>(id)) {
        select->put_value(Bstr(value).get());
    }
}

STDMETHODIMP FormatPropertyPage::Activate(HWND parent, LPCRECT rect, BOOL modal) {
    if (!rect) return E_POINTER;
    return HtmlPropertyPage::Activate(parent, rect, modal);
}

STDMETHODIMP FormatPropertyPage::Move(LPCRECT rect) {
    if (!window()) return E_UNEXPECTED;
    return HtmlPropertyPage::Move(rect);
}

STDMETHODIMP FormatPropertyPage::Show(UINT command) {
    if (!window()) return E_UNEXPECTED;
    if (!IsWindowVisible(window()) && command != SW_HIDE) {
        Try([&] {
            for (const Option& option : Options()) Try([&] { Refresh(option); });
        });
    }
    ShowWindow(window(), static_cast<int>(command));
    return S_OK;
}

void FormatPropertyPage::ApplyChanges() {
    bool stored = true;
    for (const Option& option : Options()) {
        Try([&] {
            const std::wstring id = option.id();
            const std::wstring current = CurrentValue(id);
            const bool dirty = IsDirty(id);
            const std::wstring* shown = shownValues_.Find(id);
            if (!dirty && shown && current == *shown) return;
            if (!definition_.WriteValue(option.name, option.operation, definition_.format(),
                                        current) ||
                !definition_.WriteOverrides(option.name, option.operation, definition_.format(),
                                            current)) {
                // Kept as changed, so that the next Apply tries again.
                stored = false;
                return;
            }
            LateBoundCall(FindElement(id).get(), L"put_is_dirty", Variant(LONG{0}));
            shownValues_.Set(id, current);
        });
    }
    Require(stored, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

STDMETHODIMP FormatPropertyPage::Help(LPCOLESTR) {
    Try([&] { ShowHelpTopic(window(), kHelpTopic); });
    return S_OK;
}

STDMETHODIMP FormatPropertyPage::TranslateAccelerator(MSG* message) {
    if (!message || !window()) return S_FALSE;
    const UINT kind = message->message;
    const bool keyboard = kind >= 0x100 && kind <= 0x108;
    const bool mouse = kind >= 0x200 && kind <= 0x20A;
    if (!keyboard && !mouse) return S_FALSE;
    return IsDialogMessageW(window(), message) ? S_OK : S_FALSE;
}

namespace {

// The input that a "...." button fills: the button's id without "Button".
std::wstring InputOf(IHTMLElement* button) {
    Bstr id;
    if (!button || FAILED(button->get_id(id.put()))) return {};
    std::wstring name = ToString(id.get());
    return name.size() > 6 ? name.substr(0, name.size() - 6) : std::wstring();
}

}  // namespace

HRESULT FormatPropertyPage::OnSelectFile(IHTMLElement* button) {
    Try([&] {
        const std::wstring id = InputOf(button);
        std::wstring buffer =
            AsString(GetProperty(FindElement(id).get(), kValueProperty)).value_or(L"");
        buffer.resize(1024, L'\0');
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_ENABLESIZING;
        if (!GetOpenFileNameW(&dialog)) return;
        buffer.resize(wcslen(buffer.c_str()));
        PutProperty(FindElement(id).get(), kValueProperty, Variant(buffer));
    });
    return S_OK;
}

HRESULT FormatPropertyPage::OnSelectFolder(IHTMLElement* button) {
    Try([&] {
        const std::wstring id = InputOf(button);
        const std::wstring current =
            AsString(GetProperty(FindElement(id).get(), kValueProperty)).value_or(L"");
        FolderBrowser browser;
        if (browser.Browse(L"", current) != IDOK) return;
        PutProperty(FindElement(id).get(), kValueProperty, Variant(browser.GetFolder()));
    });
    return S_OK;
}

}  // namespace quillbox
