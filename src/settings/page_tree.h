// Where the pages go in the settings dialog's tree: a page's title is a path whose pieces, split at
// "\" and "/", are the levels of the tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillbox {

struct PageNode {
    std::wstring text;
    // The page that the node shows: for a node made for a leading piece, the page that made it.
    size_t page;
    // A first-level node below which a page of two or more pieces was placed.
    bool expanded = false;
    std::vector<PageNode> children;
};

// The node's position: the index among the root's children, then among that node's, and so on.
using TreeLocation = std::vector<size_t>;

class PageTree {
public:
    // A title without pieces adds nothing.
    void AddPage(const std::wstring& title, size_t page);

    // The node that the whole path names, compared exactly. Nothing when a piece is not found or
    // the path has no pieces.
    std::optional<TreeLocation> Find(const std::wstring& path) const;

    const std::vector<PageNode>& roots() const { return roots_; }

private:
    std::vector<PageNode> roots_;
};

std::vector<std::wstring> SplitPagePath(const std::wstring& path);

}  // namespace quillbox
