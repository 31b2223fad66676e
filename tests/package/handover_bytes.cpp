// The command hand-over file of one architecture, for the other to read:
//   handover_bytes write FILE   writes the hand-over of a command with every field set
//   handover_bytes check FILE   reads FILE, which must hold that hand-over, and writes it again
//                               byte for byte; ends with 1 otherwise, saying what differs
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "contextmenu/menu_handover.h"

namespace quillbox {
namespace {

Handover Expected() {
    Handover handover;
    handover.selection.folder = L"C:\\users\\Public\\落とし先 フォルダ";
    handover.selection.paths = {L"C:\\users\\Public\\書類\\報告書.txt", L"D:\\archives\\a b.zip",
                                L"\\\\server\\share\\x.lzh"};
    handover.selection.hasFolder = true;
    handover.selection.hasArchive = true;
    handover.selection.hasOther = false;
    handover.selection.isContextMenu = false;
    handover.selection.keyState = kShiftKey | kCtrlKey;
    handover.verb = L"ExtractTo";
    return handover;
}

bool Same(const Handover& a, const Handover& b) {
    return a.selection.folder == b.selection.folder && a.selection.paths == b.selection.paths &&
           a.selection.hasFolder == b.selection.hasFolder &&
           a.selection.hasArchive == b.selection.hasArchive &&
           a.selection.hasOther == b.selection.hasOther &&
           a.selection.isContextMenu == b.selection.isContextMenu &&
           a.selection.keyState == b.selection.keyState && a.verb == b.verb;
}

int Run(int count, wchar_t** arguments) {
    if (count != 3) return 2;
    const std::wstring command = arguments[1];
    const wchar_t* file = arguments[2];
    if (command == L"write") {
        const std::string bytes = Expected().Serialize();
        std::ofstream(file, std::ios::binary).write(bytes.data(), bytes.size());
        return 0;
    }
    if (command != L"check") return 2;
    std::ifstream input(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(input), {}};
    Handover read;
    try {
        read = Handover::Parse(bytes);
    } catch (...) {
        std::puts("the file does not parse");
        return 1;
    }
    if (!Same(read, Expected())) {
        std::puts("the file holds another hand-over");
        return 1;
    }
    if (read.Serialize() != bytes) {
        std::puts("the hand-over is written in other bytes");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace quillbox

int wmain(int count, wchar_t** arguments) {
    return quillbox::Run(count, arguments);
}
