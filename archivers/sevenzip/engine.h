// 7z.dll in this process: which archive a file is, what it holds, and whether its data is sound.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sevenarc {

// One item as the archive stores it, its name in UTF-16 with backslashes.
struct Item {
    std::wstring path;
    bool isFolder = false;
    uint64_t size = 0;
    uint64_t packedSize = 0;
    std::optional<uint32_t> crc;
    uint32_t attributes = 0;
    std::optional<FILETIME> modified;
    std::wstring method;
    bool encrypted = false;
};

// What an extraction does with the items' data, asked as the engine goes.
class ExtractTarget {
public:
    // The file that takes the item's data, or null to leave the item out.
    virtual HANDLE Begin(size_t index) = 0;
    // The item's data has ended, sound or not. Nothing is written through the handle afterwards.
    virtual void End(size_t index, bool sound) = 0;
    // How far the work got, in bytes of the engine's choice; false stops it.
    virtual bool Progress(uint64_t completed, uint64_t total) = 0;

protected:
    ~ExtractTarget() = default;
};

class EngineArchive {
public:
    // Null when the file is none of the formats that this archiver serves, or cannot be read.
    // An archive that needs a password to be listed is not opened: nobody would be asked for one.
    // Without `unpackTar`, a compressed tar archive is opened as the compressed file that it is.
    static std::unique_ptr<EngineArchive> Open(const std::wstring& path, bool unpackTar = true);
    ~EngineArchive();

    // The engine's name of the format ("7z", "zip", "tar", "Rar5", ...). A tar archive inside a
    // compressed single file is opened as the tar archive, under the outer format's name.
    const std::wstring& format() const { return format_; }
    // The file that holds the items: the archive itself, or the tar archive unpacked from it.
    const std::wstring& itemsPath() const { return temporary_.empty() ? path_ : temporary_; }
    // Whether opening met damage: a truncated or corrupted archive that still lists, or one that
    // spans several files of which one is not there.
    bool HasErrors() const;
    std::vector<Item> Items() const;
    size_t ItemCount() const;
    Item ItemAt(size_t index) const;
    // Reads every item's data and checks it. Encrypted items fail.
    bool TestAll() const;
    // Extracts the items of these indices, in ascending order, through the target. False when
    // the engine failed or was stopped; the target has then heard the end of every item begun.
    bool Extract(const std::vector<uint32_t>& indices, ExtractTarget& target) const;

private:
    struct Opened;
    EngineArchive(std::wstring format, std::wstring path, std::unique_ptr<Opened> opened);
    static std::unique_ptr<EngineArchive> OpenInnerTar(std::unique_ptr<EngineArchive> outer);

    std::wstring format_;
    std::wstring path_;
    // Deleted with this object.
    std::wstring temporary_;
    std::unique_ptr<Opened> opened_;
};

// 7-Zip's files beside this DLL.
std::wstring EngineFile(const wchar_t* name);

}  // namespace sevenarc
