#include "settings/menu_lists.h"

#include "contextmenu/menu_verbs.h"

namespace quillbox {
namespace {

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
    for (size_t at = text.find(from); at != std::wstring::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

void MoveSelectedUp(MenuOptions& options) {
    size_t top = 0;
    for (size_t i = 0; i < options.size(); ++i) {
        if (!options[i].selected) continue;
        if (i == top) {
            ++top;
        } else {
            std::swap(options[i - 1], options[i]);
        }
    }
}

void MoveSelectedDown(MenuOptions& options) {
    if (options.empty()) return;
    size_t bottom = options.size() - 1;
    for (size_t i = options.size(); i-- > 0;) {
        if (!options[i].selected) continue;
        if (i == bottom) {
            if (bottom == 0) break;
            --bottom;
        } else {
            std::swap(options[i], options[i + 1]);
        }
    }
}

void RemoveSelected(MenuOptions& current, MenuOptions& available) {
    MenuOptions kept;
    for (MenuOption& option : current) {
        if (!option.selected) {
            kept.push_back(std::move(option));
        } else if (option.verb != kSeparatorVerb) {
            available.push_back(std::move(option));
        }
    }
    current = std::move(kept);
}

void AddSelected(MenuOptions& current, MenuOptions& available) {
    MenuOptions kept;
    for (MenuOption& option : available) {
        if (!option.selected) {
            kept.push_back(std::move(option));
        } else if (option.verb == kSeparatorVerb) {
            current.push_back({kSeparatorVerb, false});
            kept.push_back(std::move(option));
        } else {
            current.push_back({std::move(option.verb), false});
        }
    }
    available = std::move(kept);
}

std::wstring MenuOptionText(const std::wstring& verb, const std::wstring& caption) {
    if (verb == kSeparatorVerb) return L" " + std::wstring(10, L'\x2501');
    std::wstring text = L"  " + caption;
    if (text.size() < 16) text.resize(16, L' ');
    return text;
}

std::wstring DescriptionHtml(const std::wstring& text) {
    std::wstring html = text;
    ReplaceAll(html, L"&", L"&amp;");
    ReplaceAll(html, L">", L"&gt;");
    ReplaceAll(html, L"<", L"&lt;");
    ReplaceAll(html, L"\r\n", L"<br>");
    ReplaceAll(html, L"\n", L"<br>");
    return html;
}

}  // namespace quillbox
