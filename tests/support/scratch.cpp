/*
 * Builds and inspects folder trees on disk for tests, holding a tree in memory as a map from
 * relative path to bytes. Collect walks a folder depth first to fill that map, and PutTree writes
 * such a map back, so the two share one convention for paths. The fixture's constructor prepares
 * the folders, points TMP and TEMP at one of them and empties Wine's trash, where IsInRecycleBin
 * later looks.
 */
#include "support/scratch.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/file.h"

namespace quillbox {
namespace {

void Collect(const std::wstring& folder, const std::wstring& prefix, Tree& tree) {
    const std::vector<FolderEntry> entries = ListFolder(JoinPath(folder, prefix));
    // Indexing alone makes the entry, with no bytes. The root has an empty prefix and gets none,
    // so an empty root gives an empty tree.
    if (entries.empty() && !prefix.empty()) tree[prefix];
    for (const FolderEntry& entry : entries) {
        if (entry.IsFolder()) {
            Collect(folder, prefix + entry.name + L"\\", tree);
        } else {
            tree[prefix + entry.name] = GetFile(JoinPath(folder, prefix + entry.name));
        }
    }
}

// Wine uses the desktop's trash, which the scripts put into the build folder.
// Wine's recycle bin is the desktop's trash: the items in files/, what it knows of them in info/.
std::wstring TrashFolder(const wchar_t* part) {
    const wchar_t* dataHome = _wgetenv(L"XDG_DATA_HOME");
    if (!dataHome) dataHome = _wgetenv(L"WINEXDG_DATA_HOME");
    Require(dataHome);
    // Z: is Wine's drive for the Unix root: a data home of /b/home gives Z:/b/home/Trash/files
    // before it is normalized.
    return NormalizePath(Format(L"Z:%s/Trash/%s", dataHome, part));
}

std::wstring RecycleBinFolder() {
    return TrashFolder(L"files");
}

}  // namespace

void PutFile(const std::wstring& path, std::string_view bytes) {
    CreateDirectories(RemoveFileSpec(path));
    File::Create(path).Write(bytes);
}

std::string GetFile(const std::wstring& path) {
    File file = File::OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    // A failed read is recorded but does not stop the test, which goes on with an empty string.
    EXPECT_TRUE(file) << "cannot read " << testing::PrintToString(path);
    return file ? file.ReadAll() : "";
}

Tree GetTree(const std::wstring& folder) {
    Tree tree;
    Collect(folder, L"", tree);
    return tree;
}

void PutTree(const std::wstring& folder, const Tree& tree) {
    for (const auto& [path, bytes] : tree) {
        if (path.ends_with(L'\\')) {
            Require(CreateDirectories(JoinPath(folder, path)));
        } else {
            PutFile(JoinPath(folder, path), bytes);
        }
    }
}

bool IsInRecycleBin(const std::wstring& name) {
    return PathExists(JoinPath(RecycleBinFolder(), name));
}

ScratchTest::ScratchTest()
    : root_(MakeUniquePath(Format(L"C:\\scratch\\%lX", GetTickCount()), true)) {
    // Beside Path(), so that temporary files do not turn up in a tree taken of the test's folder.
    const std::wstring temp = PathBeside(L"temp");
    Require(CreateDirectories(Path()) && CreateDirectories(temp));
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    // An item's name stays taken while its info is left, and the next one gets another.
    for (const wchar_t* part : {L"files", L"info"}) {
        for (const FolderEntry& entry : ListFolder(TrashFolder(part))) {
            ShellDelete(JoinPath(TrashFolder(part), entry.name), false);
        }
    }
}

std::wstring ScratchTest::Path(std::wstring_view relative) const {
    return JoinPath(PathBeside(L"files"), relative);
}

std::wstring ScratchTest::PathBeside(std::wstring_view relative) const {
    return JoinPath(root_, relative);
}

}  // namespace quillbox
