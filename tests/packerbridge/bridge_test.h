// A registered copy of Quillbox with PackerBridge and the scriptable archiver beside it.
#pragma once

#include <string>
#include <vector>

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/owners.h"
#include "platform/variant.h"
#include "support/installation.h"

namespace quillbox {

class BridgeTest : public InstalledTest {
protected:
    BridgeTest()
        : InstalledTest({DistPath(L"Quillbox.qbx"), DistPath(L"PackerBridge.qbp"),
                         TestBuildPath(L"ScriptArchiver.dll"),
                         TestBuildPath(L"ScriptArchiver.exe")}) {}

    // Writes pbd\<name>.pbd; the definition is UTF-8 here and code page 932 on disk.
    void Define(const std::wstring& name, const std::wstring& text) {
        PutFile(ModulePath(L"pbd\\" + name + L".pbd"), ToMultiByte(text).value());
    }

    // The format "sar" through the DLL (or its program), every operation offered, and templates
    // that the scriptable archiver understands. `more` goes at the end, where the first of
    // several sections of one name still counts.
    void DefineArchiver(bool program = false, const std::wstring& more = {}) {
        std::wstring text =
            L"[Global]\r\nAvailableFormats=sar\r\n"
            L"AvailableOperations=Enumerate;Decompress;Compress;Remove;Rename;"
            L"Validate;MakeSFX\r\n"
            L"LibraryPath=" +
            ModulePath(L"ScriptArchiver.dll") +
            L"\r\n"
            L"LibraryPrefix=Script\r\n";
        if (program) {
            text += L"ModuleType=executable\r\nExecutablePath=" +
                    ModulePath(L"ScriptArchiver.exe") + L"\r\n";
        }
        text +=
            L"[.Decompress]\r\nCommandLine=x \"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n"
            L"[.Compress]\r\nCommandLine=a \"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n"
            L"[.Remove]\r\nCommandLine=d \"%ARCHIVE%\" %FILENAMES%\r\n"
            L"[.Rename]\r\nCommandLine=r \"%ARCHIVE%\" \"%OLDNAME%\" \"%NEWNAME%\"\r\n"
            L"[.MakeSFX]\r\nCommandLine=s \"%ARCHIVE%\" \"%DIR%\"\r\n" +
            more;
        Define(L"script", text);
    }

    // An archive of the scriptable archiver: one entry a line.
    void PutArchive(const std::wstring& path, const std::vector<std::wstring>& lines) {
        std::wstring text;
        for (const std::wstring& line : lines) text += line + L"\r\n";
        PutFile(path, ToMultiByte(text).value());
    }

    // Writes the archive anew with a last-write time 2 s ahead, so that a change is seen even
    // where the file system's times are coarse.
    void RewriteLater(const std::wstring& path, const std::vector<std::wstring>& lines) {
        PutArchive(path, lines);
        FILETIME later;
        GetSystemTimeAsFileTime(&later);
        reinterpret_cast<ULARGE_INTEGER&>(later).QuadPart += 20'000'000;
        const Handle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        SetFileTime(file.get(), nullptr, nullptr, &later);
    }

    std::vector<std::wstring> LogLines() {
        const std::wstring log = ModulePath(L"archiver.log");
        if (!PathExists(log)) return {};
        return SplitString(FromMultiByte(GetFile(log), CP_UTF8), L"\n");
    }

    void ClearLog() { DeleteFileW(ModulePath(L"archiver.log").c_str()); }

    // The runs, each as "dll|folder|command" or "exe|folder|command".
    std::vector<std::wstring> Runs() {
        std::vector<std::wstring> runs;
        for (const std::wstring& line : LogLines()) {
            if (line.starts_with(L"dll|") || line.starts_with(L"exe|")) runs.push_back(line);
        }
        return runs;
    }

    static std::vector<std::wstring> Paths(IArchive& archive, const std::wstring& folder = {},
                                           LONG flags = 0) {
        SafeArray entries;
        Check(archive.Enumerate(Bstr(folder).get(), flags, entries.put()));
        std::vector<std::wstring> paths;
        for (const auto& entry : ListObjects<ICompressedFileInfo>(entries.get())) {
            Bstr path;
            Check(entry->get_Path(path.put()));
            paths.push_back(path.str());
        }
        std::ranges::sort(paths);
        return paths;
    }
};

}  // namespace quillbox
