#include "support/html_tree.h"

#include <algorithm>
#include <cwctype>

namespace quillbox {
namespace {

bool IsVoid(const std::wstring& tag) {
    for (const wchar_t* name : {L"input", L"br", L"meta", L"link", L"col", L"img", L"hr"}) {
        if (tag == name) return true;
    }
    return false;
}

// A start tag that closes an open element of one of these tags.
bool ClosesOpen(const std::wstring& tag, const std::wstring& open) {
    if (tag == L"tr") return open == L"tr" || open == L"td" || open == L"th";
    if (tag == L"td" || tag == L"th") return open == L"td" || open == L"th";
    if (tag == L"option" || tag == L"li" || tag == L"p" || tag == L"dt" || tag == L"dd") {
        return open == tag || (tag == L"dt" && open == L"dd") || (tag == L"dd" && open == L"dt");
    }
    return false;
}

std::wstring Lower(std::wstring text) {
    std::ranges::transform(text, text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

std::wstring DecodeEntities(const std::wstring& text) {
    static const std::pair<const wchar_t*, const wchar_t*> kEntities[] = {
        {L"&amp;", L"&"}, {L"&lt;", L"<"},        {L"&gt;", L">"},       {L"&quot;", L"\""},
        {L"&#39;", L"'"}, {L"&copy;", L"\x00A9"}, {L"&nbsp;", L"\x00A0"}};
    std::wstring result;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == L'&') {
            for (const auto& [entity, character] : kEntities) {
                if (text.compare(i, wcslen(entity), entity) == 0) {
                    result += character;
                    i += wcslen(entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) result += text[i++];
    }
    return result;
}

std::wstring Escape(const std::wstring& text, bool attribute) {
    std::wstring result;
    for (const wchar_t c : text) {
        if (c == L'&') {
            result += L"&amp;";
        } else if (c == L'<') {
            result += L"&lt;";
        } else if (c == L'>') {
            result += L"&gt;";
        } else if (attribute && c == L'"') {
            result += L"&quot;";
        } else {
            result += c;
        }
    }
    return result;
}

void StartState(HtmlNode& node) {
    node.checked = node.HasAttribute(L"checked");
    node.selected = node.HasAttribute(L"selected");
}

}  // namespace

bool HtmlNode::HasAttribute(const std::wstring& name) const {
    return std::ranges::any_of(attributes, [&](const auto& entry) { return entry.first == name; });
}

std::wstring HtmlNode::Attribute(const std::wstring& name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return value;
    }
    return {};
}

void HtmlNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
    for (auto& [key, existing] : attributes) {
        if (key == name) {
            existing = value;
            return;
        }
    }
    attributes.emplace_back(name, value);
}

std::wstring HtmlNode::InnerText() const {
    if (tag.empty()) return text;
    if (tag == L"br") return L"\r\n";
    std::wstring result;
    for (const auto& child : children) result += child->InnerText();
    return result;
}

HtmlNodes ParseHtml(const std::wstring& html) {
    HtmlNode root;
    std::vector<HtmlNode*> open = {&root};
    const auto append = [&](std::shared_ptr<HtmlNode> node) {
        node->parent = open.back();
        open.back()->children.push_back(node);
        return node.get();
    };
    size_t i = 0;
    while (i < html.size()) {
        if (html[i] != L'<') {
            const size_t end = html.find(L'<', i);
            const std::wstring text = html.substr(i, end - i);
            i = end == std::wstring::npos ? html.size() : end;
            auto node = std::make_shared<HtmlNode>();
            node->text = DecodeEntities(text);
            append(node);
            continue;
        }
        if (html.compare(i, 4, L"<!--") == 0) {
            const size_t end = html.find(L"-->", i);
            i = end == std::wstring::npos ? html.size() : end + 3;
            continue;
        }
        if (html.compare(i, 2, L"<!") == 0) {
            i = std::min(html.find(L'>', i), html.size() - 1) + 1;
            continue;
        }
        if (html.compare(i, 2, L"</") == 0) {
            const size_t end = std::min(html.find(L'>', i), html.size() - 1);
            const std::wstring tag = Lower(html.substr(i + 2, end - i - 2));
            i = end + 1;
            const auto match = std::find_if(open.rbegin(), open.rend() - 1,
                                            [&](const HtmlNode* node) { return node->tag == tag; });
            if (match != open.rend() - 1) open.erase(match.base() - 1, open.end());
            continue;
        }
        // A start tag with its attributes.
        size_t at = i + 1;
        const auto skipBlanks = [&] {
            while (at < html.size() && std::iswspace(html[at])) ++at;
        };
        const auto word = [&] {
            const size_t start = at;
            while (at < html.size() && !std::iswspace(html[at]) && html[at] != L'>' &&
                   html[at] != L'=' &&
                   !(html[at] == L'/' && at + 1 < html.size() && html[at + 1] == L'>')) {
                ++at;
            }
            return html.substr(start, at - start);
        };
        auto node = std::make_shared<HtmlNode>();
        node->tag = Lower(word());
        for (;;) {
            skipBlanks();
            if (at >= html.size() || html[at] == L'>') break;
            if (html[at] == L'/') {
                ++at;
                continue;
            }
            const std::wstring name = Lower(word());
            std::wstring value;
            skipBlanks();
            if (at < html.size() && html[at] == L'=') {
                ++at;
                skipBlanks();
                if (at < html.size() && (html[at] == L'"' || html[at] == L'\'')) {
                    const wchar_t quote = html[at++];
                    const size_t end = html.find(quote, at);
                    value = html.substr(at, end - at);
                    at = end == std::wstring::npos ? html.size() : end + 1;
                } else {
                    value = word();
                }
            }
            if (name.empty()) {
                ++at;
                continue;
            }
            node->attributes.emplace_back(name, DecodeEntities(value));
        }
        i = std::min(at, html.size() - 1) + 1;
        StartState(*node);
        while (open.size() > 1 && ClosesOpen(node->tag, open.back()->tag)) open.pop_back();
        HtmlNode* added = append(node);
        if (node->tag == L"script" || node->tag == L"style") {
            const std::wstring close = L"</" + node->tag;
            size_t end = i;
            while (end < html.size() && Lower(html.substr(end, close.size())) != close) ++end;
            auto text = std::make_shared<HtmlNode>();
            text->text = html.substr(i, end - i);
            text->parent = added;
            added->children.push_back(text);
            i = std::min(html.find(L'>', end), html.size() - 1) + 1;
            continue;
        }
        if (!IsVoid(node->tag)) open.push_back(added);
    }
    for (const auto& child : root.children) child->parent = nullptr;
    return root.children;
}

std::wstring WriteChildren(const HtmlNode& node) {
    std::wstring html;
    for (const auto& child : node.children) html += WriteHtml(*child);
    return html;
}

std::wstring WriteHtml(const HtmlNode& node) {
    if (node.tag.empty()) {
        const bool raw =
            node.parent && (node.parent->tag == L"script" || node.parent->tag == L"style");
        return raw ? node.text : Escape(node.text, false);
    }
    std::wstring html = L"<" + node.tag;
    for (const auto& [name, value] : node.attributes) {
        if (name == L"checked" || name == L"selected") continue;
        html += L" " + name + L"=\"" + Escape(value, true) + L"\"";
    }
    // The current state, so that what is written shows what the user sees.
    if (node.checked) html += L" checked";
    if (node.selected) html += L" selected";
    html += L">";
    if (IsVoid(node.tag)) return html;
    return html + WriteChildren(node) + L"</" + node.tag + L">";
}

void AppendChildren(HtmlNode& parent, HtmlNodes children) {
    for (auto& child : children) {
        child->parent = &parent;
        parent.children.push_back(std::move(child));
    }
}

void ReplaceNode(HtmlNode& node, HtmlNodes replacement) {
    HtmlNode* parent = node.parent;
    if (!parent) return;
    auto& siblings = parent->children;
    const auto at =
        std::ranges::find_if(siblings, [&](const auto& child) { return child.get() == &node; });
    if (at == siblings.end()) return;
    for (auto& child : replacement) child->parent = parent;
    const auto position = siblings.erase(at);
    siblings.insert(position, replacement.begin(), replacement.end());
}

std::vector<HtmlNode*> FindByName(HtmlNode& root, const std::wstring& name) {
    std::vector<HtmlNode*> found;
    ForEachElement(root, [&](HtmlNode& node) {
        if (node.Attribute(L"id") == name || node.Attribute(L"name") == name)
            found.push_back(&node);
    });
    return found;
}

}  // namespace quillbox
