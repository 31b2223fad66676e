// The few parts of HTML that our pages use, as a tree: parsed, searched and written out again.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbox {

struct HtmlNode {
    // Lower case; empty for a text node.
    std::wstring tag;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::wstring text;
    std::vector<std::shared_ptr<HtmlNode>> children;
    HtmlNode* parent = nullptr;

    // The state of form elements, which their attributes only start.
    bool checked = false;
    bool indeterminate = false;
    bool selected = false;

    bool HasAttribute(const std::wstring& name) const;
    std::wstring Attribute(const std::wstring& name) const;
    void SetAttribute(const std::wstring& name, const std::wstring& value);
    std::wstring InnerText() const;
};

using HtmlNodes = std::vector<std::shared_ptr<HtmlNode>>;

// Tolerant of what browsers tolerate in our pages: void elements, unclosed cells and options.
HtmlNodes ParseHtml(const std::wstring& html);
std::wstring WriteHtml(const HtmlNode& node);
std::wstring WriteChildren(const HtmlNode& node);

void AppendChildren(HtmlNode& parent, HtmlNodes children);
// Replaces the node in its parent by the given ones.
void ReplaceNode(HtmlNode& node, HtmlNodes replacement);

// The elements below the root, in document order, whose id or name equals the text.
std::vector<HtmlNode*> FindByName(HtmlNode& root, const std::wstring& name);
void ForEachElement(HtmlNode& root, const auto& action) {
    for (const auto& child : root.children) {
        if (child->tag.empty()) continue;
        action(*child);
        ForEachElement(*child, action);
    }
}

}  // namespace quillbox
