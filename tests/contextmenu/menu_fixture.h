// Drives the menu handler as Explorer does: through COM, on real files and real menus.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "contextmenu/menu_handover.h"
#include "platform/variant.h"
#include "support/dialog_driver.h"
#include "support/installation.h"

namespace quillbox {

class MenuTest : public InstalledTest {
protected:
    // Archives are the formats of the plug-in, by default "rec" of the recording one, bound to the
    // menus as a user would bind them.
    explicit MenuTest(const std::wstring& plugin = L"Recording.qbp",
                      const std::vector<std::wstring>& formats = {L"rec"});
    // Installs these files and folders beside the module.
    MenuTest(const std::vector<std::wstring>& plugins, const std::vector<std::wstring>& formats);

    // A data object of the shell's own that delivers the paths.
    static ComPtr<IDataObject> MakeDataObject(const std::vector<std::wstring>& paths);
    // A handler initialised as Explorer does for the selection, and for a drop onto `dropFolder`.
    static ComPtr<IContextMenu3> OpenHandler(const std::vector<std::wstring>& paths,
                                             const std::wstring& dropFolder = {});

    struct Shown {
        // One line per item: "-" for a separator, "caption >" for a submenu, else
        // "caption = verb".
        std::vector<std::wstring> lines;
        HRESULT result;
        std::vector<HMENU> submenus;
    };
    // Fills a new menu below two items of Explorer's own, from identifier 100 to `lastId`.
    Shown ShowMenu(IContextMenu3& handler, UINT flags = CMF_NORMAL, UINT lastId = 0x7FFF);
    std::vector<std::wstring> Describe(IContextMenu3& handler, HMENU menu);

    // Chooses the verb as Explorer does for a string verb, and waits until the command process
    // has ended.
    HRESULT Choose(IContextMenu3& handler, const std::string& verb, bool shift = false);
    HRESULT Run(const std::vector<std::wstring>& paths, const std::string& verb, bool shift = false,
                const std::wstring& dropFolder = {});

    // Waits until every command process (rundll32) that this one started has ended.
    static void AwaitCommands();

    // What the recording plug-in was asked to do with the archive, one line each.
    static std::wstring Log(const std::wstring& archive);
    // Waits until that holds `lines` lines.
    static std::wstring AwaitLog(const std::wstring& archive, size_t lines = 1);

    std::wstring HandoverFile() const { return ModulePath(L"ShellContextMenuTempFile.tmp"); }
    void PutSetting(const std::wstring& name, const Variant& value);

    HMENU menu_ = nullptr;
};

}  // namespace quillbox
