// A program for drops on a program entry: it writes its command line and its current folder, one
// to a line in UTF-8, to the file that QUILLBOX_RECORD names, and ends.

#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

}  // namespace

int wmain() {
    wchar_t record[1024] = L"";
    wchar_t folder[1024] = L"";
    if (!GetEnvironmentVariableW(L"QUILLBOX_RECORD", record, 1024)) return 2;
    GetCurrentDirectoryW(1024, folder);
    const std::string text = Utf8(GetCommandLineW()) + "\n" + Utf8(folder) + "\n";
    // Written under another name and renamed, so that a reader never sees half of it.
    const std::wstring partial = std::wstring(record) + L".part";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
