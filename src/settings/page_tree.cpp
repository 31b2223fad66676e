#include "settings/page_tree.h"

#include <algorithm>

#include "common/text.h"

namespace quillbox {

std::vector<std::wstring> SplitPagePath(const std::wstring& path) {
    return SplitString(path, L"\\/");
}

void PageTree::AddPage(const std::wstring& title, size_t page) {
    const std::vector<std::wstring> pieces = SplitPagePath(title);
    std::vector<PageNode>* level = &roots_;
    PageNode* firstLevel = nullptr;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        auto found = std::ranges::find(*level, pieces[i], &PageNode::text);
        PageNode* node;
        if (found != level->end() && !last) {
            node = &*found;
        } else if (found != level->end()) {
            // A second page of the same full title goes directly after the first.
            node = &*level->insert(found + 1, PageNode{pieces[i], page});
        } else {
            node = &level->emplace_back(PageNode{pieces[i], page});
        }
        if (i == 0) firstLevel = node;
        if (i == 1) firstLevel->expanded = true;
        level = &node->children;
    }
}

std::optional<TreeLocation> PageTree::Find(const std::wstring& path) const {
    const std::vector<std::wstring> pieces = SplitPagePath(path);
    if (pieces.empty()) return std::nullopt;
    TreeLocation location;
    const std::vector<PageNode>* level = &roots_;
    for (const std::wstring& piece : pieces) {
        const auto found = std::ranges::find(*level, piece, &PageNode::text);
        if (found == level->end()) return std::nullopt;
        location.push_back(static_cast<size_t>(found - level->begin()));
        level = &found->children;
    }
    return location;
}

}  // namespace quillbox
