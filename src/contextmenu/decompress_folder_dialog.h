// The folder browser of the decompress command, with a choice of whether each archive gets a
// folder of its own.
#pragma once

#include <string>
#include <vector>

#include "pagedialog/folder_browser.h"

namespace quillbox {

class DecompressFolderDialog : public FolderBrowser {
public:
    void SetCreateFolderLabel(std::wstring label) { label_ = std::move(label); }
    void AddCreateFolderChoice(std::wstring choice) { choices_.push_back(std::move(choice)); }

    // Preset by the caller; after Browse, the one chosen last.
    int selectedChoice = 0;

protected:
    void OnBrowseCallback(UINT message, LPARAM parameter) override;
    std::optional<LRESULT> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;

private:
    std::wstring label_;
    std::vector<std::wstring> choices_;
};

}  // namespace quillbox
