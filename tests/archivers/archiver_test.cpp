// The default archiver, driven through its exports as an archiver bridge drives it, over archives
// that other tools made and check.

#include <cstring>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace quillbox {
namespace {

#pragma pack(push, 1)
struct EntryRecord {
    DWORD originalSize;
    DWORD compressedSize;
    DWORD crc;
    UINT flags;
    UINT systemType;
    WORD ratio;
    WORD date;
    WORD time;
    char name[513];
    char reserved[3];
    char attributes[8];
    char method[8];
};
#pragma pack(pop)
static_assert(sizeof(EntryRecord) == 558);

// One entry as the exports report it, the name in code page 932.
struct Listed {
    std::string name;
    DWORD size;
    DWORD packedSize;
    DWORD crc;
    int attributes;
    WORD ratio;
    WORD date;
    WORD time;
    std::string method;
    std::string recordName;
};

// The exports, bound by name from the copy of the DLL that the test installs.
class Archiver {
public:
    explicit Archiver(const std::wstring& path)
        : library_(LoadLibraryA(ToMultiByte(path).value().c_str())) {
        Require(library_);
        Bind(main_, "");
        Bind(check_, "CheckArchive");
        Bind(open_, "OpenArchive");
        Bind(close_, "CloseArchive");
        Bind(findFirst_, "FindFirst");
        Bind(findNext_, "FindNext");
        Bind(fileName_, "GetFileName");
        Bind(method_, "GetMethod");
        Bind(originalSize_, "GetOriginalSize");
        Bind(compressedSize_, "GetCompressedSize");
        Bind(ratio_, "GetRatio");
        Bind(date_, "GetDate");
        Bind(time_, "GetTime");
        Bind(crc_, "GetCRC");
        Bind(attribute_, "GetAttribute");
    }

    // Nothing when OpenArchive refuses the file.
    std::optional<std::vector<Listed>> List(const std::wstring& archive) const {
        const HANDLE handle = open_(nullptr, Ansi(archive).c_str(), 0x08802202);
        if (!handle) return std::nullopt;
        std::vector<Listed> entries;
        EntryRecord record{};
        for (int found = findFirst_(handle, "*", &record); found == 0;
             found = findNext_(handle, &record)) {
            char name[1024] = {}, method[1024] = {};
            EXPECT_EQ(fileName_(handle, name, sizeof name), 0);
            EXPECT_EQ(method_(handle, method, sizeof method), 0);
            entries.push_back({name, originalSize_(handle), compressedSize_(handle), crc_(handle),
                               attribute_(handle), ratio_(handle), date_(handle), time_(handle),
                               method, record.name});
            EXPECT_EQ(record.originalSize, entries.back().size);
            EXPECT_EQ(record.crc, entries.back().crc);
            EXPECT_EQ(record.date, entries.back().date);
        }
        EXPECT_EQ(close_(handle), 0);
        std::sort(entries.begin(), entries.end(),
                  [](const Listed& left, const Listed& right) { return left.name < right.name; });
        return entries;
    }

    bool Check(const std::wstring& archive, int mode) const {
        return check_(Ansi(archive).c_str(), mode);
    }

    // The main entry's result; `output` gets what it wrote.
    int Run(const std::wstring& commandLine, std::string* output = nullptr) const {
        std::string buffer(16384, '\0');
        const int result = main_(nullptr, Ansi(commandLine).c_str(), buffer.data(), buffer.size());
        if (output) *output = buffer.c_str();
        return result;
    }

    static std::string Ansi(const std::wstring& text) { return ToMultiByte(text).value(); }

private:
    template <class Function>
    void Bind(Function*& slot, const char* name) {
        slot = FindExport<Function>(library_.get(), ("SevenArc" + std::string(name)).c_str());
        Require(slot);
    }

    Library library_;
    int(WINAPI* main_)(HWND, LPCSTR, LPSTR, DWORD) = nullptr;
    BOOL(WINAPI* check_)(LPCSTR, int) = nullptr;
    HANDLE(WINAPI* open_)(HWND, LPCSTR, DWORD) = nullptr;
    int(WINAPI* close_)(HANDLE) = nullptr;
    int(WINAPI* findFirst_)(HANDLE, LPCSTR, EntryRecord*) = nullptr;
    int(WINAPI* findNext_)(HANDLE, EntryRecord*) = nullptr;
    int(WINAPI* fileName_)(HANDLE, LPSTR, int) = nullptr;
    int(WINAPI* method_)(HANDLE, LPSTR, int) = nullptr;
    DWORD(WINAPI* originalSize_)(HANDLE) = nullptr;
    DWORD(WINAPI* compressedSize_)(HANDLE) = nullptr;
    WORD(WINAPI* ratio_)(HANDLE) = nullptr;
    WORD(WINAPI* date_)(HANDLE) = nullptr;
    WORD(WINAPI* time_)(HANDLE) = nullptr;
    DWORD(WINAPI* crc_)(HANDLE) = nullptr;
    int(WINAPI* attribute_)(HANDLE) = nullptr;
};

DWORD Crc(std::string_view bytes) {
    static auto* compute = FindExport<DWORD WINAPI(DWORD, const void*, DWORD)>(
        GetModuleHandleW(L"ntdll"), "RtlComputeCrc32");
    return compute(0, bytes.data(), bytes.size());
}

// 2021-03-04 05:06:08 local time, as the tools stamp the files below.
constexpr WORD kDosDate = (41 << 9) | (3 << 5) | 4;
constexpr WORD kDosTime = (5 << 11) | (6 << 5) | 4;
const wchar_t kStamp[] = L"find . -exec touch -h -d '2021-03-04 05:06:08' {} +";

// The archiver installed in a folder of its own, as dist/pbd is copied, and loaded from another
// current folder: it must find 7-Zip beside itself.
class DefaultArchiver : public ScratchTest {
protected:
    DefaultArchiver() : installed_(CopyInstallation()), archiver_(installed_) {}
    ~DefaultArchiver() override { SetCurrentDirectoryW(L"C:\\"); }

    std::wstring CopyInstallation() {
        const std::wstring folder = PathBeside(L"installed\\pbd");
        for (const wchar_t* name : {L"SevenArc.dll", L"SevenArc.pbd", L"7z.dll", L"7z.exe",
                                    L"7zCon.sfx", L"License.txt"}) {
            PutFile(JoinPath(folder, name), GetFile(DistPath(JoinPath(L"pbd", name))));
        }
        CreateDirectories(PathBeside(L"elsewhere"));
        SetCurrentDirectoryW(PathBeside(L"elsewhere").c_str());
        return JoinPath(folder, L"SevenArc.dll");
    }

    // The usual content: files at the root and in a folder, an empty folder and an empty file.
    void MakeSource(const std::wstring& folder) {
        PutTree(folder, {{L"root.txt", "at the root\n"},
                         {L"docs\\inner.txt", std::string(5000, 'x') + "inner"},
                         {L"docs\\empty.txt", ""},
                         {L"void\\", ""}});
        Unix(kStamp, folder);
    }

    std::vector<std::string> Names(const std::wstring& archive) {
        const auto listed = archiver_.List(archive);
        EXPECT_TRUE(listed);
        std::vector<std::string> names;
        for (const Listed& entry : listed.value_or(std::vector<Listed>{}))
            names.push_back(entry.name);
        return names;
    }

    std::wstring installed_;
    Archiver archiver_;
};

using Names = std::vector<std::string>;

struct MadeBy {
    const wchar_t* file;
    // Run in the folder "src", which holds the usual content; makes ..\<file>.
    const wchar_t* command;
    bool hasFolders;
    bool hasCrc;
};

TEST_F(DefaultArchiver, ListsWhatOtherToolsMadeWithSizesCrcsDatesAndFolders) {
    const MadeBy kTools[] = {
        {L"a.zip", L"zip -qr ../a.zip .", true, true},
        {L"a.tar", L"bsdtar -cf ../a.tar root.txt docs void", true, false},
        {L"a.7z", L"bsdtar --format 7zip -cf ../a.7z root.txt docs void", true, true},
        {L"a.lzh", L"jlha a ../a.lzh root.txt docs void", true, false},
        {L"a.iso", L"bsdtar --format iso9660 -cf ../a.iso root.txt docs void", true, false},
    };
    MakeSource(Path(L"src"));
    for (const MadeBy& tool : kTools) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(tool.file)));
        Unix(tool.command, Path(L"src"));
        const auto listed = archiver_.List(Path(tool.file));
        ASSERT_TRUE(listed);
        std::map<std::string, Listed> byName;
        for (const Listed& entry : *listed) byName[entry.name] = entry;
        ASSERT_TRUE(byName.contains("docs\\inner.txt"))
            << testing::PrintToString(Names(Path(tool.file)));
        const Listed& inner = byName["docs\\inner.txt"];
        EXPECT_EQ(inner.size, 5005u);
        if (tool.hasCrc) {
            EXPECT_EQ(inner.crc, Crc(std::string(5000, 'x') + "inner"));
        }
        EXPECT_EQ(inner.date, kDosDate);
        EXPECT_EQ(inner.time, kDosTime);
        EXPECT_EQ(inner.attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        EXPECT_EQ(byName["root.txt"].size, 12u);
        ASSERT_TRUE(byName.contains("docs\\empty.txt"));
        EXPECT_EQ(byName["docs\\empty.txt"].size, 0u);
        EXPECT_EQ(byName["docs\\empty.txt"].ratio, 1000);
        if (tool.hasFolders) {
            ASSERT_TRUE(byName.contains("void"));
            EXPECT_NE(byName["void"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        }
    }
}

}  // namespace
}  // namespace quillbox
