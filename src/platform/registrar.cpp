#include "platform/registrar.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

constexpr HRESULT kBadScript = DISP_E_EXCEPTION;

struct ScriptNode {
    enum class Kind { Key, KeptKey, ReplacedKey, Value };

    Kind kind = Kind::Key;
    std::wstring name;
    std::optional<std::wstring> data;
    bool isNumber = false;
    std::vector<ScriptNode> children;
};

class ScriptParser {
public:
    ScriptParser(std::wstring_view script, const ScriptVariables& variables)
        : rest_(script), variables_(variables) {}

    std::vector<ScriptNode> ParseRoots() {
        std::vector<ScriptNode> roots;
        while (!PeekWord().empty()) roots.push_back(ParseNode());
        return roots;
    }

private:
    static constexpr wchar_t kBlanks[] = L" \t\r\n";

    ScriptNode ParseNode() {
        ScriptNode node;
        if (Accept(L"NoRemove")) {
            node.kind = ScriptNode::Kind::KeptKey;
        } else if (Accept(L"ForceRemove")) {
            node.kind = ScriptNode::Kind::ReplacedKey;
        } else if (Accept(L"val")) {
            node.kind = ScriptNode::Kind::Value;
        }
        node.name = ReadText();
        if (Accept(L"=")) {
            node.isNumber = Accept(L"d");
            Require(node.isNumber || Accept(L"s"), kBadScript);
            node.data = ReadText();
        }
        if (Accept(L"{")) {
            while (!Accept(L"}")) node.children.push_back(ParseNode());
        }
        return node;
    }

    std::wstring_view PeekWord() {
        rest_.remove_prefix(std::min(rest_.find_first_not_of(kBlanks), rest_.size()));
        return rest_.substr(0, rest_.find_first_of(kBlanks));
    }

    bool Accept(std::wstring_view word) {
        if (PeekWord() != word) return false;
        rest_.remove_prefix(word.size());
        return true;
    }

    // Variables are put in after the text was delimited, so their content is never syntax.
    std::wstring ReadText() {
        const std::wstring_view word = PeekWord();
        Require(!word.empty(), kBadScript);
        if (word.front() != L'\'') {
            rest_.remove_prefix(word.size());
            return Expand(word);
        }
        std::wstring text;
        while (true) {
            const size_t end = rest_.find(L'\'', 1);
            Require(end != rest_.npos, kBadScript);
            text += rest_.substr(1, end - 1);
            rest_.remove_prefix(end + 1);
            if (!rest_.starts_with(L'\'')) return Expand(text);
            text += L'\'';
        }
    }

    std::wstring Expand(std::wstring_view text) const {
        std::wstring expanded;
        for (size_t start; (start = text.find(L'%')) != text.npos;) {
            const size_t end = text.find(L'%', start + 1);
            Require(end != text.npos, kBadScript);
            const std::wstring_view name = text.substr(start + 1, end - start - 1);
            const auto variable = variables_.find(name);
            Require(name.empty() || variable != variables_.end(), kBadScript);
            expanded += text.substr(0, start);
            expanded += name.empty() ? L"%" : variable->second;
            text.remove_prefix(end + 1);
        }
        return expanded += text;
    }

    std::wstring_view rest_;
    const ScriptVariables& variables_;
};

RegistryKey RootKey(const ScriptNode& root) {
    if (root.name == L"HKCR") return RegistryKey(HKEY_CLASSES_ROOT);
    if (root.name == L"HKLM") return RegistryKey(HKEY_LOCAL_MACHINE);
    Throw(kBadScript);
}

void WriteData(const RegistryKey& key, const std::wstring& name, const ScriptNode& node) {
    if (!node.data) return;
    if (node.isNumber) {
        key.SetDword(name, std::stoul(*node.data, nullptr, 0));
    } else {
        key.SetString(name, *node.data);
    }
}

void Write(const RegistryKey& parent, const ScriptNode& node) {
    if (node.kind == ScriptNode::Kind::Value) return WriteData(parent, node.name, node);
    if (node.kind == ScriptNode::Kind::ReplacedKey) parent.DeleteTree(node.name);
    const RegistryKey key = parent.Create(node.name);
    WriteData(key, {}, node);
    for (const ScriptNode& child : node.children) Write(key, child);
}

void Remove(const RegistryKey& parent, const ScriptNode& node) {
    if (node.kind == ScriptNode::Kind::Value) {
        parent.DeleteValue(node.name);
    } else if (node.kind == ScriptNode::Kind::ReplacedKey) {
        parent.DeleteTree(node.name);
    } else if (const RegistryKey key = parent.OpenForWriting(node.name)) {
        for (const ScriptNode& child : node.children) Remove(key, child);
        if (node.kind == ScriptNode::Kind::Key && key.SubkeyNames().empty()) {
            parent.DeleteTree(node.name);
        }
    }
}

void RunScript(std::wstring_view script, const ScriptVariables& variables,
               void (*apply)(const RegistryKey&, const ScriptNode&)) {
    for (const ScriptNode& root : ScriptParser(script, variables).ParseRoots()) {
        for (const ScriptNode& node : root.children) apply(RootKey(root), node);
    }
}

}  // namespace

void RegisterScript(std::wstring_view script, const ScriptVariables& variables) {
    RunScript(script, variables, Write);
}

void UnregisterScript(std::wstring_view script, const ScriptVariables& variables) {
    RunScript(script, variables, Remove);
}

}  // namespace quillbox
