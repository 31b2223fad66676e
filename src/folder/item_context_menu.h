// The context menu of entries in an archive folder: the verbs that the registry gives their types,
// run on extracted copies, and the folder's own commands. A double-click runs its default item.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "folder/compressed_folder.h"
#include "platform/context_menu_base.h"
#include "platform/variant.h"

namespace quillbox {

// The registry's verbs for a menu, by name ignoring case, listed in the order of a hash table of
// 17 buckets: by bucket, and within a bucket the verb put in last first.
class VerbTable {
public:
    struct Verb {
        std::wstring name;
        std::wstring caption;
    };

    // A verb that is there keeps its spelling and takes the new caption.
    void Put(const std::wstring& name, const std::wstring& caption);
    // The verb as it is spelt in the table, or nothing.
    std::optional<Verb> Find(const std::wstring& name) const;
    void Remove(const std::wstring& name);
    bool empty() const { return verbs_.empty(); }

    std::vector<Verb> InOrder() const;

private:
    struct Entry {
        Verb verb;
        size_t sequence;
    };

    std::vector<Entry> verbs_;
    size_t nextSequence_ = 0;
    size_t buckets_ = 17;
};

// The verbs of the shell keys in their order, and the default verb that the last of them names.
struct RegistryVerbs {
    VerbTable table;
    std::wstring defaultVerb;
};

// The shell keys of the entries' types, in the order in which the menu reads them.
std::vector<std::wstring> ShellKeysOf(const std::vector<const EntryRecord*>& entries);
RegistryVerbs ReadRegistryVerbs(const std::vector<std::wstring>& shellKeys);

// The folder's default verb when the registry names none that the menu has.
std::wstring ChooseDefaultVerb(const RegistryVerbs& verbs);

// The title of the property sheet for these names.
std::wstring PropertiesTitle(const std::vector<std::wstring>& names);

class ItemContextMenu final : public ContextMenuBase, public FolderItemObject {
public:
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                  UINT flags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    STDMETHODIMP HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam,
                                LRESULT* result) override;

private:
    void AddRegistryVerbs(HMENU menu, UINT flags);
    void AddFolderCommands(UINT flags);
    std::vector<std::wstring> Names() const;
    SafeArray NameList() const;

    HRESULT Decompress();
    HRESULT Delete();
    HRESULT ShowProperties();
    HRESULT RunOnCopies(const std::wstring& verb, const CMINVOKECOMMANDINFO& info);
};

}  // namespace quillbox
