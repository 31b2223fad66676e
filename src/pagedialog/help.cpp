#include "pagedialog/help.h"

#include <htmlhelp.h>

#include "common/paths.h"
#include "platform/module.h"

namespace quillbox {

void ShowHelpTopic(HWND owner, const std::wstring& topic) {
    using HtmlHelpFunction = HWND WINAPI(HWND, const wchar_t*, UINT, DWORD_PTR);
    // Loaded once and kept: the help window outlives the call that opened it.
    static const HMODULE control = LoadLibraryW(JoinPath(GetSystemFolder(), L"hhctrl.ocx").c_str());
    Require(control, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    auto* htmlHelp = FindExport<HtmlHelpFunction>(control, "HtmlHelpW");
    Require(htmlHelp, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    const std::wstring file = JoinPath(GetModuleFolder(), kHelpFileName);
    Require(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES,
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const std::wstring address = file + L"::/" + topic;
    Require(htmlHelp(owner, address.c_str(), HH_DISPLAY_TOPIC, 0));
}

}  // namespace quillbox
